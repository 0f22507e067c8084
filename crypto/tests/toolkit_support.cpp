/*
 * Supplies the test helpers declared in the header: converting between bytes and hex text, a
 * repeatable byte generator driven by a seed, whole-file binary reads and writes, and launching
 * outside programs directly by argument vector with their standard streams redirected.
 * have_program lets a caller check PATH before run, which reports a program that cannot be started
 * only as -1.
 */
#include "toolkit_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace toolkit_test {

Bytes from_hex(const std::string& hex) {
    Bytes out;
    // high holds the first nibble of a pending pair, or -1 when none is pending; separators are
    // skipped even between the two nibbles, so "a:b" gives the byte 0xab.
    int high = -1;
    for (char ch : hex) {
        if (std::isspace(static_cast<unsigned char>(ch)) || ch == ':') continue;
        // Characters that are neither digits nor letters a to f land outside 0..15: 'G' gives 16
        // and '!' gives -54, and both are rejected below.
        const int v = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : std::tolower(ch) - 'a' + 10;
        if (v < 0 || v > 15) throw std::invalid_argument("bad hex");
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high * 16 + v));
            high = -1;
        }
    }
    // A leftover nibble means an odd count of hex digits, as in "abc".
    if (high >= 0) throw std::invalid_argument("odd hex");
    return out;
}

std::string to_hex(const unsigned char* data, size_t len) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t k = 0; k < len; ++k) {
        // Each byte gives two lowercase digits with the high nibble first, so 0x3f gives "3f".
        out += digits[data[k] >> 4];
        out += digits[data[k] & 15];
    }
    return out;
}

Bytes ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes pseudo_random(size_t len, uint32_t seed) {
    Bytes out(len);
    // Equal seeds give equal byte sequences, and seed 0 still starts from a nonzero state.
    uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Each output byte is bits 24..31 of the state after one xorshift step.
        b = static_cast<unsigned char>(x >> 24);
    }
    return out;
}

void write_file(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // The stream state is checked after the write, so a file that could not be opened also raises
    // here.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file yields an empty vector, not an error.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int run(const std::vector<std::string>& argv, const std::filesystem::path& stdout_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without a path the child inherits this process's standard output.
    if (!stdout_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error and input go to /dev/null, so the child prints no diagnostics and never waits
    // on input.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A program that is not found or cannot be started gives a nonzero rc, reported as -1.
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A child ended by a signal also gives -1, the same value as a failure to start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string all = path;
    size_t start = 0;
    // The `<=` test lets the component after the last ':' be checked as well.
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        // With PATH "/usr/bin:/bin" and name "tool", this tries /usr/bin/tool and then /bin/tool.
        const auto candidate = std::filesystem::path(all.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace toolkit_test
