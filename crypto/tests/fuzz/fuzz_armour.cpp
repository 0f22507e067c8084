// Converts arbitrary bytes from the armoured form (or copies them when they are not armour).
#include <cstdio>

#include "crypto/include/mordan32.h"
#include "crypto/tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string source = fuzz::scratch("armour"), destination = fuzz::scratch("binary");
    fuzz::write(source, data, size);
    B64_TO_BIN(source.c_str(), destination.c_str());
    std::remove(source.c_str());
    std::remove(destination.c_str());
    return 0;
}
