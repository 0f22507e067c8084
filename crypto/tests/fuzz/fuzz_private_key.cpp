// Decrypts arbitrary bytes as a protected private key.
#include "crypto/include/mordan32.h"
#include "crypto/tests/fuzz/fuzz_support.h"

// Copies the input into an exact-size vector and decrypts it as a protected private key under the
// fixed seven-byte password, ignoring the result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> der(data, data + size);
    R_RSAPrivateKey key{};
    PKCS_DecryptPrivateKey_(der.data(), static_cast<uint32_t>(der.size()),
                            reinterpret_cast<const unsigned char*>("secreto"), 7, &key);
    return 0;
}
