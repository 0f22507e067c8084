// Helpers of the secure-file layer's tests: fixture files, scratch folders and running
// the OpenSSL and nettle command-line oracles (argument vectors, no shell).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/include/mordan32.h"
#include "testing/temp_dir.h"

namespace secure_test {

using Bytes = std::vector<uint8_t>;

inline std::string fixture_path(const std::string& name) {
    return std::string(KORVEL_SOURCE_DIR) + "/crypto/tests/data/" + name;
}

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes fixture(const std::string& name) { return read_file(fixture_path(name)); }

inline Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes from_hex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == ' ') {
            --i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string to_hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }

// The shared scratch folder, with the path of a file in it as text (what the C interface takes).
class TempDir : public korvel::testing::TempDir {
public:
    std::string file(const std::string& name) const { return (*this / name).string(); }
};

// Runs a program with an argument vector; stdout goes to `out_path` when given, stdin
// comes from `in_path` when given. Returns the exit status (-1 when it did not run).
inline int run(const std::vector<std::string>& args, const std::string& out_path = "",
               const std::string& in_path = "") {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (!out_path.empty()) {
            FILE* f = std::fopen(out_path.c_str(), "wb");
            if (f == nullptr) _exit(127);
            dup2(fileno(f), 1);
        }
        if (!in_path.empty()) {
            FILE* f = std::fopen(in_path.c_str(), "rb");
            if (f == nullptr) _exit(127);
            dup2(fileno(f), 0);
        }
        FILE* null_err = std::fopen("/dev/null", "wb");
        if (null_err != nullptr) dup2(fileno(null_err), 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The fixtures' RSA private key, decrypted from its protected file ("secreto").
inline R_RSAPrivateKey private_key(const std::string& p8_name) {
    Bytes der = fixture(p8_name);
    R_RSAPrivateKey key{};
    const char pw[] = "secreto";
    if (PKCS_DecryptPrivateKey_(der.data(), static_cast<uint32_t>(der.size()),
                                reinterpret_cast<const unsigned char*>(pw), 7, &key) != 0)
        std::abort();
    return key;
}

inline R_RSAPublicKey public_of(const R_RSAPrivateKey& k) {
    R_RSAPublicKey p{};
    p.bits = k.bits;
    std::copy(std::begin(k.modulus), std::end(k.modulus), p.modulus);
    std::copy(std::begin(k.publicExponent), std::end(k.publicExponent), p.exponent);
    return p;
}

// A name slot as text, "<null>" when absent.
inline std::string slot_text(const DataItem& item) {
    return item.Data == nullptr ? std::string("<null>")
                                : std::string(reinterpret_cast<const char*>(item.Data), item.len);
}

}  // namespace secure_test
