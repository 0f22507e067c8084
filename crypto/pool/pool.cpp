/*
 * Holds one library-wide random pool, g_pool. R_LibraryRandom re-initialises it and seeds it again
 * from the current seed source on every call, so a second call discards what the first set up.
 * PKCS_NewContentKey draws 16 bytes from it for a DES key and vector and finalises it afterwards.
 */
#include "crypto/pool/pool.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "crypto/bytes/bytes.h"
#include "crypto/random/random.h"

namespace mordan {
namespace {

constexpr size_t kSeedBytes = 256;

bool os_seed(uint8_t* out, size_t n) {
    size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted; the loop retries on EINTR and
    // fails on any other error.
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

SeedSource g_source = os_seed;
R_RandomContext g_pool;

}  // namespace

void set_seed_source(SeedSource source) { g_source = source != nullptr ? source : os_seed; }

R_RandomContext* R_LibraryRandom() {
    random_init(g_pool);
    uint8_t seed[kSeedBytes];
    bool ok = g_source(seed, sizeof seed);
    if (ok) random_update(g_pool, seed, sizeof seed);
    secure_zero(seed, sizeof seed);
    // A pool that still reports bytes needed after the 256-byte seed is not returned.
    return ok && random_bytes_needed(g_pool) == 0 ? &g_pool : nullptr;
}

bool PKCS_NewContentKey(uint8_t key[8], uint8_t iv[8]) {
    R_RandomContext* pool = R_LibraryRandom();
    if (pool == nullptr) return false;
    uint8_t bytes[16];
    bool ok = random_generate(bytes, sizeof bytes, *pool) == 0;
    random_final(*pool);
    if (ok) {
        std::memcpy(key, bytes, 8);
        std::memcpy(iv, bytes + 8, 8);
        // The same odd-parity rule as in key derivation: a byte with an even number of ones has
        // its low bit flipped.
        for (int i = 0; i < 8; ++i)
            if (__builtin_popcount(key[i]) % 2 == 0) key[i] ^= 1;
    }
    secure_zero(bytes, sizeof bytes);
    return ok;
}

}  // namespace mordan
