// The library's own random pool, from which content keys, their vectors and the pad
// bytes of the RSA blocks that carry them are drawn. It is seeded afresh from the
// operating system's generator at every use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/include/mordan32.h"

namespace mordan {

// Fills `out` with n bytes of seed material. Returns false when none could be had.
using SeedSource = bool (*)(uint8_t* out, size_t n);

// Re-initialises the pool, seeds it with 256 bytes from the seed source and returns it.
// Returns null when the source fails (the pool then stays unseeded and unusable).
R_RandomContext* R_LibraryRandom();

// A fresh 8-byte DES key (odd parity in every byte) and 8-byte vector. Returns false when
// the pool could not be seeded.
bool PKCS_NewContentKey(uint8_t key[8], uint8_t iv[8]);

// Test seam: replaces the seed source (null restores the operating system's generator)
// so that outputs can be compared byte for byte.
void set_seed_source(SeedSource source);

}  // namespace mordan
