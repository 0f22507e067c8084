/*
 * Reads and writes files through a fixed pool of ten stream slots. Each slot either passes bytes
 * straight to stdio or translates them to and from a 64-character text form. Armoured writing
 * emits a frame line, turns every three bytes gathered in the slot's group into four characters
 * with lines wrapped at 64, and on close pads the last partial group and writes the frame again.
 * Reading decodes four characters at a time back into the group and hands its bytes out across
 * calls. Open claims a free slot and close releases it.
 */
#include "crypto/armour/armour.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace mordan {

namespace {

constexpr int kSlots = 10;
constexpr int kLineChars = 64;
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kFrame[] = "-- --";

// Alphabet position of a character, or -1.
int position_of(int ch) {
    // Positions follow kAlphabet: 'A' is 0, 'a' is 26, '0' is 52.
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return -1;
}

}  // namespace

class B64Stream {
public:
    bool in_use = false;
    FILE* file = nullptr;
    bool writing = false;
    int form = kFormBinary;
    uint32_t group_count = 0;  // bytes waiting in the group (writing) or still to deliver (reading)
    uint32_t group_next = 0;   // reading: index of the next byte of the group to deliver
    uint32_t line_chars = 0;
    uint64_t delivered = 0;
    bool end_mark = false;
    bool failed = false;  // a write was refused
    uint8_t group[3] = {0, 0, 0};

    bool put(const char* text, size_t n) {
        if (std::fwrite(text, 1, n, file) != n) failed = true;
        return !failed;
    }

    void put_char(char ch) {
        // A CRLF goes in before any character that would pass 64 on a line, so no encoded line is
        // longer than kLineChars.
        if (line_chars >= kLineChars) {
            put("\r\n", 2);
            line_chars = 0;
        }
        put(&ch, 1);
        ++line_chars;
    }

    void encode_group() {
        uint8_t b0 = group[0], b1 = group[1], b2 = group[2];
        // Bits go out low first: the first character takes the low six bits of b0, the second the
        // top two of b0 with the low four of b1, and so on. Example: a lone byte 0x41 (65) gives
        // positions 1 and 1, so finish_armour writes "BB==".
        put_char(kAlphabet[b0 & 0x3F]);
        put_char(kAlphabet[(b0 >> 6) | ((b1 & 0x0F) << 2)]);
        put_char(kAlphabet[(b1 >> 4) | ((b2 & 0x03) << 4)]);
        put_char(kAlphabet[b2 >> 2]);
        group_count = 0;
    }

    void finish_armour() {
        if (group_count != 0) {
            // One waiting byte gives two characters and two "="; two bytes give three characters
            // and one "=".
            uint8_t b0 = group[0], b1 = group_count == 2 ? group[1] : 0;
            char out[4];
            out[0] = kAlphabet[b0 & 0x3F];
            out[1] = kAlphabet[(b0 >> 6) | ((b1 & 0x0F) << 2)];
            out[2] = group_count == 2 ? kAlphabet[b1 >> 4] : '=';
            out[3] = '=';
            if (line_chars > kLineChars - 1) put("\r\n", 2);
            put(out, 4);
            group_count = 0;
        }
        put("\r\n", 2);
        put(kFrame, 5);
        put("\r\n", 2);
    }

    // Decodes the next group into `group`; false at the end of the data or an invalid group.
    bool next_group() {
        int ch = std::getc(file);
        while (ch == '\r' || ch == '\n') ch = std::getc(file);
        char g[4];
        for (int i = 0; i < 4; ++i) {
            if (ch == EOF) return false;
            g[i] = static_cast<char>(ch);
            if (i < 3) ch = std::getc(file);
        }
        if (std::memcmp(g, "----", 4) == 0) {
            end_mark = true;
            return false;
        }
        int p = position_of(g[0]), q = position_of(g[1]);
        if (p < 0 || q < 0) return false;
        // This is the inverse of encode_group: with p and q both 1, group[0] is 1 | 64 = 65.
        group[0] = static_cast<uint8_t>(p | (q << 6));
        // A "=" in the third place requires one in the fourth and leaves one byte; a "=" only in
        // the fourth leaves two.
        if (g[2] == '=') {
            if (g[3] != '=') return false;
            group_count = 1;
        } else {
            int r = position_of(g[2]);
            if (r < 0) return false;
            group[1] = static_cast<uint8_t>((q >> 2) | (r << 4));
            if (g[3] == '=') {
                group_count = 2;
            } else {
                int s = position_of(g[3]);
                if (s < 0) return false;
                group[2] = static_cast<uint8_t>((r >> 4) | (s << 2));
                group_count = 3;
            }
        }
        group_next = 0;
        return true;
    }
};

namespace {
B64Stream g_streams[kSlots];
}

B64Stream* B64_Open(const char* path, const char* mode, int form) {
    if (path == nullptr || path[0] == '\0' || mode == nullptr) return nullptr;
    return B64_OpenFile(std::fopen(path, mode), mode, form);
}

B64Stream* B64_OpenFile(FILE* f, const char* mode, int form) {
    // Once f is non-null this function owns it and closes it when mode is null or all ten slots
    // are taken.
    if (f == nullptr) return nullptr;
    if (mode == nullptr) {
        std::fclose(f);
        return nullptr;
    }
    B64Stream* slot = nullptr;
    for (B64Stream& s : g_streams) {
        if (!s.in_use) {
            slot = &s;
            break;
        }
    }
    if (slot == nullptr) {
        std::fclose(f);
        return nullptr;
    }
    *slot = B64Stream{};
    slot->in_use = true;
    slot->file = f;
    slot->writing = mode[0] == 'w';
    // kFormDetect counts as binary for writing. For reading it starts as binary and may switch
    // below.
    slot->form = form == kFormArmoured ? kFormArmoured : kFormBinary;
    if (slot->writing) {
        if (slot->form == kFormArmoured) {
            slot->put(kFrame, 5);
            slot->put("\r\n", 2);
        }
    } else if (form == kFormDetect) {
        char head[5];
        // If the first five bytes equal kFrame the file is read armoured from there on; otherwise
        // it is rewound and read as binary.
        if (std::fread(head, 1, 5, f) == 5 && std::memcmp(head, kFrame, 5) == 0) {
            slot->form = kFormArmoured;
        } else {
            std::rewind(f);
        }
    }
    return slot;
}

uint32_t B64_Read(void* buf, uint32_t size, uint32_t count, B64Stream* s) {
    if (s == nullptr || size == 0) return 0;
    if (s->form == kFormBinary) return static_cast<uint32_t>(std::fread(buf, size, count, s->file));
    uint64_t want = static_cast<uint64_t>(size) * count;
    uint8_t* out = static_cast<uint8_t*>(buf);
    uint64_t got = 0;
    while (got < want) {
        // A new group is decoded only when the last one is used up, so leftover bytes carry over
        // to the next call.
        if (s->group_count == 0 && !s->next_group()) break;
        while (s->group_count > 0 && got < want) {
            out[got++] = s->group[s->group_next++];
            --s->group_count;
        }
    }
    s->delivered += got;
    // Only whole items are counted: with size 4, count 2 and six bytes available, got is 6 and 1
    // is returned, though all six were consumed.
    return static_cast<uint32_t>(got / size);
}

uint32_t B64_Write(const void* buf, uint32_t size, uint32_t count, B64Stream* s) {
    if (s == nullptr || size == 0) return 0;
    if (s->form == kFormBinary) return static_cast<uint32_t>(std::fwrite(buf, size, count, s->file));
    const uint8_t* in = static_cast<const uint8_t*>(buf);
    uint64_t total = static_cast<uint64_t>(size) * count;
    for (uint64_t i = 0; i < total && !s->failed; ++i) {
        // Bytes wait in group until three are there; a partial group carries over to the next call
        // or to B64_Close.
        s->group[s->group_count++] = in[i];
        if (s->group_count == 3) s->encode_group();
    }
    // After a refused write the result is 0 even if some bytes already went out.
    return s->failed ? 0 : count;
}

int B64_Close(B64Stream* s) {
    if (s == nullptr || !s->in_use) return -1;
    if (s->writing && s->form == kFormArmoured) s->finish_armour();
    bool ok = !s->failed;
    if (std::fclose(s->file) != 0) ok = false;
    // Both the group bytes and the whole slot are cleared, which makes the slot free for
    // B64_OpenFile.
    std::memset(s->group, 0, sizeof s->group);
    *s = B64Stream{};
    return ok ? 0 : -1;
}

void remove_partial_output(const char* path) noexcept {
    struct stat st {};
    // lstat does not follow a final symbolic link, and only a regular file is unlinked; a missing
    // path or any other file type is left alone.
    if (path != nullptr && path[0] != '\0' && ::lstat(path, &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path);
}

}  // namespace mordan
