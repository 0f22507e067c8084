// Seals an 8 MB file as kind 3 and opens it again, each direction timed over a few runs,
// and measures MD2 alone over the same bytes: MD2 runs once per direction and bounds both.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/include/mordan32.h"

namespace {

// Reads the whole fixture file from the source tree's crypto test data; if the file cannot be
// opened, the stream range is empty and so is the returned vector.
std::vector<unsigned char> fixture(const char* name) {
    std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/crypto/tests/data/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    // 8u << 20 is 8,388,608 bytes, which is why `mb` below comes out as exactly 8.0.
    constexpr size_t kSize = 8u << 20;
    constexpr int kRuns = 3;
    // The process id in the prefix keeps simultaneous runs apart; the three files share it and
    // differ only by suffix.
    std::string dir = "/tmp/korvel-bench-" + std::to_string(getpid());
    std::string source = dir + ".src", sealed = dir + ".sb1", opened = dir + ".out";
    std::vector<unsigned char> data(kSize);
    // A fixed multiplicative pattern, so every run seals the same bytes. For example, i = 1 gives
    // 2654435761 >> 13 = 324027, whose low byte is 187.
    for (size_t i = 0; i < kSize; ++i) data[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    {
        std::ofstream out(source, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    std::vector<unsigned char> cert = fixture("user.cer"), key = fixture("user.p8");
    std::vector<unsigned char> recipient = fixture("ca.cer"), recipient_key = fixture("ca.p8");

    // Starting at 1e9 lets the first run's time always replace each best; std::min then keeps the
    // fastest of kRuns.
    double best_md2 = 1e9, best_seal = 1e9, best_open = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        auto t = std::chrono::steady_clock::now();
        MD2Context md2;
        unsigned char digest[16];
        MD2Init(&md2);
        // MD2 runs over the buffer in memory with no file I/O, giving the floor that both
        // directions are compared against.
        MD2Update(&md2, data.data(), static_cast<uint32_t>(data.size()));
        MD2Final(digest, &md2);
        best_md2 = std::min(best_md2, seconds_since(t));

        t = std::chrono::steady_clock::now();
        int32_t r =
            PKCS_BuildFile_(source.c_str(), sealed.c_str(), 1, cert.data(), key.data(), "secreto", recipient.data(), 3);
        best_seal = std::min(best_seal, seconds_since(t));
        // 2000 is the only return treated as success; any other code ends the benchmark with
        // status 1.
        if (r != 2000) {
            std::fprintf(stderr, "seal failed: %d\n", r);
            return 1;
        }
        t = std::chrono::steady_clock::now();
        int32_t status = 0;
        r = PKCS_OpenFile_BI(sealed.c_str(), opened.c_str(), recipient.data(), recipient_key.data(), "secreto", &status,
                             0);
        best_open = std::min(best_open, seconds_since(t));
        // Runs after every open, before its result is checked.
        VB_SET_Destroy_All();
        if (r != 2000 || status != 1) {
            std::fprintf(stderr, "open failed: %d status %d\n", r, status);
            return 1;
        }
    }
    // The ratios divide by the MD2 time: a seal of 0.60 s against MD2's 0.50 s prints 1.20 x.
    double mb = kSize / 1048576.0;
    std::printf("MD2 alone:     %.3f s  (%.1f MB/s)\n", best_md2, mb / best_md2);
    std::printf("seal kind 3:   %.3f s  (%.1f MB/s, %.2f x MD2 time)\n", best_seal, mb / best_seal,
                best_seal / best_md2);
    std::printf("open kind 3:   %.3f s  (%.1f MB/s, %.2f x MD2 time)\n", best_open, mb / best_open,
                best_open / best_md2);
    // Reached only when every run succeeded; the early returns above leave the three files in
    // /tmp.
    std::remove(source.c_str());
    std::remove(sealed.c_str());
    std::remove(opened.c_str());
    return 0;
}
