// Stream layer for the library's files: bytes pass through unchanged (binary) or are
// converted to and from the library's armoured Base64 text, framed by "-- --" lines.
// Readers detect the form themselves. At most ten streams are open at once.
//
// The armour takes each 3-byte group from its least significant bits first, so it is
// not standard Base64: "abc" is written "hJ2Y".
#pragma once

#include <cstdint>
#include <cstdio>

namespace mordan {

enum B64Form : int { kFormDetect = 0, kFormBinary = 1, kFormArmoured = 2 };

class B64Stream;

// Opens `path` with the fopen `mode` (a mode starting with "w" writes, any other reads).
// Reading with kFormDetect looks for the opening line and falls back to binary. Writing
// armoured writes the opening line. Returns null for an empty path, a file that does not
// open or a full stream table. The stream belongs to the caller until B64_Close.
B64Stream* B64_Open(const char* path, const char* mode, int form);

// The same over a file the caller opened (fopen or fdopen): the stream takes it over and closes
// it in B64_Close; on failure it is closed at once.
B64Stream* B64_OpenFile(FILE* file, const char* mode, int form);

// Delivers up to size*count bytes (decoded when armoured); returns the whole items
// delivered. A short count is the end of the data (or an invalid armour group).
uint32_t B64_Read(void* buf, uint32_t size, uint32_t count, B64Stream* s);

// Writes size*count bytes (encoded when armoured); returns the item count, or fewer
// when the file refused bytes.
uint32_t B64_Write(const void* buf, uint32_t size, uint32_t count, B64Stream* s);

// Armoured writing: writes the last partial group and the closing line. Closes the file
// and frees the slot. Returns 0, or -1 when a final write or the close failed.
int B64_Close(B64Stream* s);

// Removes the output file at `path` that a failed write left behind, when it is a regular
// file; a device ("/dev/full") or a link is never removed.
void remove_partial_output(const char* path) noexcept;

// Owns an open stream and closes it on destruction.
class B64File {
public:
    B64File() = default;
    B64File(const char* path, const char* mode, int form) : s_(B64_Open(path, mode, form)) {}
    ~B64File() { close(); }
    B64File(const B64File&) = delete;
    B64File& operator=(const B64File&) = delete;

    // Opens `path` (closing what was open); false when B64_Open fails.
    bool open(const char* path, const char* mode, int form) {
        close();
        s_ = B64_Open(path, mode, form);
        return s_ != nullptr;
    }
    // Opens over `file` (closing what was open); false when B64_OpenFile fails.
    bool open(FILE* file, const char* mode, int form) {
        close();
        s_ = B64_OpenFile(file, mode, form);
        return s_ != nullptr;
    }
    B64Stream* get() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }
    // Closes now; returns B64_Close's result (0 when nothing was open).
    int close() {
        int r = s_ ? B64_Close(s_) : 0;
        s_ = nullptr;
        return r;
    }

private:
    B64Stream* s_ = nullptr;
};

}  // namespace mordan
