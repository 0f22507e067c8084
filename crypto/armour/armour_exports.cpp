// Whole-file conversions between binary and the armoured form.
#include <cstdio>

#include "crypto/armour/armour.h"
#include "crypto/include/mordan32.h"

using namespace mordan;

namespace {

constexpr uint32_t kBlock = 1024;

// Copies in 1024-byte blocks until a read returns fewer bytes than asked, which is the end of the
// data or an invalid armour group. A write that takes fewer bytes also stops the copy, and an
// empty read writes nothing.
void copy_stream(B64Stream* from, B64Stream* to) {
    unsigned char block[kBlock];
    for (;;) {
        uint32_t n = B64_Read(block, 1, kBlock, from);
        if (n != 0 && B64_Write(block, 1, n, to) != n) break;
        if (n < kBlock) break;
    }
}

}  // namespace

extern "C" {

int32_t BIN_TO_64(const char* source, const char* destination) {
    B64File in(source, "rb", kFormBinary);
    if (!in) return 0;
    // The destructors close out before in, which writes the last armour group and the closing
    // line.
    B64File out(destination, "wb", kFormArmoured);
    if (!out) return 0;
    copy_stream(in.get(), out.get());
    return 0;
}

void B64_TO_BIN(const char* source, const char* destination) {
    B64File in(source, "rb", kFormDetect);
    if (!in) return;
    B64File out(destination, "wb", kFormBinary);
    if (!out) return;
    copy_stream(in.get(), out.get());
}

}  // extern "C"
