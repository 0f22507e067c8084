// Opens arbitrary bytes as a sealed file with the fixtures' recipient key.
#include <cstdio>

#include "crypto/include/mordan32.h"
#include "crypto/tests/fuzz/fuzz_support.h"

// Writes each input to a per-process scratch file and opens it as a sealed file, with ca.cer as
// the reference and ca.p8 as the key, skipping no leading bytes. VB_SET_Destroy_All then empties
// the library's sets, and both scratch files are removed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> reference = fuzz::fixture("ca.cer");
    static const std::vector<uint8_t> key = fuzz::fixture("ca.p8");
    static const std::string source = fuzz::scratch("sealed"), destination = fuzz::scratch("opened");
    fuzz::write(source, data, size);
    int32_t status = 0;
    PKCS_OpenFile_BI(source.c_str(), destination.c_str(), reference.data(), key.data(), "secreto", &status, 0);
    VB_SET_Destroy_All();
    std::remove(source.c_str());
    std::remove(destination.c_str());
    return 0;
}
