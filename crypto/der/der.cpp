/*
 * Reads and writes DER headers, TLVs, integers and RSA and PKCS algorithm identifiers on a
 * DerCoder. Writing runs backwards: each push lowers c.pos and stores bytes just below it, so
 * content is pushed before its header. Pushes return the bytes added, or 0 when they do not fit.
 * Reading runs forwards and checks each header's length against the rest of the buffer; the
 * SEQUENCE, SET and BIT STRING readers leave the cursor at the content so the caller can descend
 * into it. A parallel pair reads headers and TLVs from a B64Stream into caller scratch.
 */
#include "crypto/der/der.h"

#include <cstring>

#include "crypto/armour/armour.h"

namespace mordan {
namespace {

// Object identifiers, content bytes only.
const uint8_t kOidRsaBase[8] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01};  // 1.2.840.113549.1.1
const uint8_t kOidPkcsBase[7] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01};       // 1.2.840.113549.1
const uint8_t kOidDigestBase[7] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02};     // 1.2.840.113549.2

// Maps an algorithm id to its OID content bytes; DEROidOfAlgorithm searches the table in order.
struct OidRow {
    int id;
    uint8_t bytes[9];
    uint32_t len;
};

const OidRow kOids[] = {
    {kAlgMd2, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02}, 8},
    {kAlgMd4, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x04}, 8},
    {kAlgMd5, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05}, 8},
    {kAlgRsaEncryption, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}, 9},
    {kAlgMd2WithRsa, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x02}, 9},
    {kAlgMd4WithRsa, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x03}, 9},
    {kAlgMd5WithRsa, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04}, 9},
    {kAlgPbeMd2Des, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x01}, 9},
    {kAlgPbeMd5Des, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x06, 0x01}, 9},
    {kAlgSealedContent, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01}, 9},
};

// Builds a header into `out` (at most 6 bytes) and returns its length.
uint32_t encode_header(uint32_t tag, uint32_t length, uint8_t out[6]) {
    uint32_t n = 0;
    // SEQUENCE and SET get the constructed bit. Long form uses as few bytes as needed: length 300
    // is written 82 01 2C, and at most a tag, 0x84 and four bytes are written.
    out[n++] = static_cast<uint8_t>((tag == kTagSequence || tag == kTagSet) ? (tag | 0x20) : tag);
    if (length < 128) {
        out[n++] = static_cast<uint8_t>(length);
        return n;
    }
    uint32_t bytes = 0;
    for (uint32_t v = length; v != 0; v >>= 8) ++bytes;
    out[n++] = static_cast<uint8_t>(0x80 | bytes);
    for (uint32_t i = bytes; i-- > 0;) out[n++] = static_cast<uint8_t>(length >> (8 * i));
    return n;
}

// Tag number of a tag byte: its low five bits, or the whole byte when those are 0.
// Returns false for the high-tag-number form.
bool tag_number(uint8_t byte, uint32_t& tag) {
    // A tag byte of 0x30 gives 16, dropping the constructed bit, while a byte such as 0xA0 is
    // returned whole.
    uint32_t low = byte & 0x1F;
    if (low == 0x1F) return false;
    tag = low != 0 ? low : byte;
    return true;
}

}  // namespace

// Returns 0 when the bytes do not fit below the cursor, as it also does for a zero-length item.
// memmove is used because the source may lie in the same buffer.
uint32_t DERPushBytes(DerCoder& c, DerItem item) {
    if (item.len > c.pos) return 0;
    c.pos -= item.len;
    if (item.len != 0) std::memmove(c.buf + c.pos, item.data, item.len);
    return item.len;
}

// Like DERPushBytes, but the outcome goes into `run`, so a caller can push raw content and test
// run.ok once.
void DERPushContent(DerCoder& c, DerItem item, DerPushed& run) {
    if (item.len > c.pos) {
        run.ok = false;
        return;
    }
    DERPushBytes(c, item);
    run.total += item.len;
}

uint32_t DERPushByte(DerCoder& c, uint8_t byte) {
    if (c.pos == 0) return 0;
    c.buf[--c.pos] = byte;
    return 1;
}

uint32_t DERPushHeader(DerCoder& c, uint32_t tag, uint32_t length) {
    uint8_t h[6];
    uint32_t n = encode_header(tag, length, h);
    return DERPushBytes(c, {h, n});
}

// For INTEGER, SEQUENCE and SET the content is taken as already pushed, and only a header of
// item.len is written. A BIT STRING likewise gets an unused-bits octet of 0 and a header of
// item.len + 1.
uint32_t DERPushTLV(DerCoder& c, uint32_t tag, DerItem item) {
    switch (tag) {
        case kTagInteger:
        case kTagSequence:
        case kTagSet: return DERPushHeader(c, tag, item.len);
        case kTagBitString: {
            if (DERPushByte(c, 0) == 0) return 0;
            uint32_t h = DERPushHeader(c, tag, item.len + 1);
            return h == 0 ? 0 : h + 1;
        }
        default: {
            uint32_t b = DERPushBytes(c, item);
            if (b != item.len) return 0;
            uint32_t h = DERPushHeader(c, tag, item.len);
            return h == 0 ? 0 : h + b;
        }
    }
}

// Leading zero bytes are dropped down to one, and an empty value becomes a single 0. With
// unsigned_flag 0 a 0x00 is added when the top bit is set, so 00 00 C3 is written as 02 02 00 C3.
uint32_t DERPushInteger(DerCoder& c, DerItem item, int unsigned_flag) {
    static const uint8_t kZero = 0;
    DerItem v = item;
    while (v.len > 1 && v.data[0] == 0) {
        ++v.data;
        --v.len;
    }
    if (v.len == 0) v = {&kZero, 1};
    if (DERPushBytes(c, v) != v.len) return 0;
    uint32_t n = v.len;
    if (unsigned_flag == 0 && (v.data[0] & 0x80) != 0) {
        if (DERPushByte(c, 0) == 0) return 0;
        ++n;
    }
    uint32_t h = DERPushHeader(c, kTagInteger, n);
    return h == 0 ? 0 : h + n;
}

// Pushing NULL, then OID, then the header reads forward as SEQUENCE { OID, NULL }. An id missing
// from kOids returns 0.
uint32_t DERPushAlgorithmIdentifier(DerCoder& c, int id) {
    DerItem oid = DEROidOfAlgorithm(id);
    if (oid.len == 0) return 0;
    uint32_t n = DERPushHeader(c, kTagNull, 0);
    if (n == 0) return 0;
    uint32_t o = DERPushTLV(c, kTagOid, oid);
    if (o == 0) return 0;
    n += o;
    uint32_t h = DERPushHeader(c, kTagSequence, n);
    return h == 0 ? 0 : h + n;
}

// Up to four length bytes are taken. On any failure the cursor is restored and 0 returned;
// otherwise the header size is returned.
uint32_t DERPopHeader(DerCoder& c, uint32_t& tag, uint32_t& length) {
    uint32_t start = c.pos;
    if (c.remaining() < 2) return 0;
    if (!tag_number(c.buf[c.pos], tag)) return 0;
    uint8_t first = c.buf[c.pos + 1];
    c.pos += 2;
    if (first < 0x80) {
        length = first;
    } else {
        uint32_t n = first & 0x7F;
        if (n > 4 || c.remaining() < n) {
            c.pos = start;
            return 0;
        }
        length = 0;
        for (uint32_t i = 0; i < n; ++i) length = (length << 8) | c.buf[c.pos++];
    }
    // Whatever the header covers must lie inside the buffer.
    if (length > c.remaining()) {
        c.pos = start;
        return 0;
    }
    return c.pos - start;
}

// A BIT STRING must start with a 0 unused-bits octet, which is skipped and left out of the item,
// with the cursor left at the first content byte. Only values that are neither SEQUENCE, SET nor
// BIT STRING move the cursor past their content.
uint32_t DERPopTLV(DerCoder& c, uint32_t& tag, DerItem& item) {
    uint32_t start = c.pos;
    uint32_t length = 0;
    uint32_t h = DERPopHeader(c, tag, length);
    if (h == 0) return 0;
    if (tag == kTagBitString) {
        if (length == 0 || c.buf[c.pos] != 0) {
            c.pos = start;
            return 0;
        }
        ++c.pos;
        item = {c.buf + c.pos, length - 1};
        return h + 1;
    }
    if (tag == kTagSequence || tag == kTagSet) {
        item = {c.buf + c.pos, length};
        return h;
    }
    item = {c.buf + c.pos, length};
    c.pos += length;
    return h + length;
}

uint32_t DERPopBytes(DerCoder& c, DerItem& item) {
    // item.len on entry is the count wanted, and at most what remains is taken.
    uint32_t n = item.len < c.remaining() ? item.len : c.remaining();
    item = {c.buf + c.pos, n};
    c.pos += n;
    return n;
}

uint32_t DERPopByte(DerCoder& c, uint8_t& byte) {
    if (c.remaining() == 0) return 0;
    byte = c.buf[c.pos++];
    return 1;
}

uint32_t DERPopInteger(DerCoder& c, DerItem& item) {
    uint32_t start = c.pos;
    uint32_t tag = 0;
    uint32_t n = DERPopTLV(c, tag, item);
    if (n == 0 || tag != kTagInteger) {
        c.pos = start;
        return 0;
    }
    return n;
}

uint32_t DERExpect(DerCoder& c, uint32_t tag, uint32_t& length) {
    uint32_t start = c.pos;
    uint32_t t = 0;
    uint32_t n = DERPopHeader(c, t, length);
    if (n == 0 || t != tag) {
        c.pos = start;
        return 0;
    }
    return n;
}

uint32_t DERPopAlgorithmIdentifier(DerCoder& c, int& id) {
    uint32_t start = c.pos;
    uint32_t length = 0;
    uint32_t tag = 0;
    DerItem oid, null_item;
    if (DERExpect(c, kTagSequence, length) == 0 || DERPopTLV(c, tag, oid) == 0 || tag != kTagOid) {
        c.pos = start;
        return 0;
    }
    id = DERAlgorithmFromOid(oid);
    if (id == kAlgNone || DERPopTLV(c, tag, null_item) == 0 || tag != kTagNull) {
        c.pos = start;
        return 0;
    }
    return c.pos - start;
}

// Copies a big-endian INTEGER right-aligned into `field` and returns 0, or 1 when it does not fit.
// Bytes to the left are not touched, so the caller zeroes the field first. One extra leading 0x00
// is allowed, so 129 bytes 00 C3 ... fit a 128-byte field.
int DERCopyInteger(DerItem item, uint8_t* field, uint32_t field_size) {
    DerItem v = item;
    if (v.len > field_size) {
        if (v.len != field_size + 1 || v.data[0] != 0) return 1;
        ++v.data;
        --v.len;
    }
    if (v.len != 0) std::memcpy(field + (field_size - v.len), v.data, v.len);
    return 0;
}

// Inverts kOids by arithmetic, so kAlgRsaEncryption through the three ...WithRsa ids, and the
// three PBE and sealed ids, must each be consecutive in table order. A digest's arc (2, 4 or 5) is
// returned as the id itself.
int DERAlgorithmFromOid(DerItem oid) {
    const uint8_t* b = oid.data;
    if (oid.len == 9 && std::memcmp(b, kOidRsaBase, 8) == 0 && b[8] >= 1 && b[8] <= 4)
        return kAlgRsaEncryption + (b[8] - 1);
    if (oid.len == 9 && std::memcmp(b, kOidPkcsBase, 7) == 0 && b[8] == 1 && b[7] >= 5 && b[7] <= 7)
        return kAlgPbeMd2Des + (b[7] - 5);
    if (oid.len == 8 && std::memcmp(b, kOidDigestBase, 7) == 0 && (b[7] == 2 || b[7] == 4 || b[7] == 5)) return b[7];
    return kAlgNone;
}

DerItem DEROidOfAlgorithm(int id) {
    for (const OidRow& row : kOids)
        if (row.id == id) return {row.bytes, row.len};
    return {};
}

// Applies the same header rules as DERPopHeader but has no buffer to bound the length. A short
// read returns 0 after consuming stream bytes.
uint32_t DERPopHeaderFromStream(B64Stream* s, uint32_t& tag, uint32_t& length) {
    uint8_t b[2];
    if (B64_Read(b, 1, 2, s) != 2) return 0;
    if (!tag_number(b[0], tag)) return 0;
    uint32_t n = 2;
    if (b[1] < 0x80) {
        length = b[1];
        return n;
    }
    uint32_t count = b[1] & 0x7F;
    if (count > 4) return 0;
    uint8_t lb[4];
    if (count != 0 && B64_Read(lb, 1, count, s) != count) return 0;
    length = 0;
    for (uint32_t i = 0; i < count; ++i) length = (length << 8) | lb[i];
    return n + count;
}

// SEQUENCE and SET return a null item carrying their length so the caller can descend. Other
// content is read whole into `scratch` and fails beyond scratch_size, and a BIT STRING keeps its
// unused-bits octet in the item.
uint32_t DERPopTLVFromStream(B64Stream* s, uint32_t& tag, DerItem& item, uint8_t* scratch, uint32_t scratch_size) {
    uint32_t length = 0;
    uint32_t h = DERPopHeaderFromStream(s, tag, length);
    if (h == 0) return 0;
    if (tag == kTagSequence || tag == kTagSet) {
        item = {nullptr, length};
        return h;
    }
    if (length > scratch_size) return 0;
    if (length != 0 && B64_Read(scratch, 1, length, s) != length) return 0;
    item = {scratch, length};
    return h + length;
}

// Gives the total size from the outer header alone: 30 82 01 F4 gives 2 + 2 + 500 = 504. Returns 0
// for another tag, for 0x80, for more than four length bytes, or on overflow.
uint32_t DERSequenceLength(const uint8_t* der) {
    if (der == nullptr || (der[0] & 0x1F) != kTagSequence) return 0;
    uint8_t first = der[1];
    if (first < 0x80) return 2 + first;
    uint32_t n = first & 0x7F;
    if (n == 0 || n > 4) return 0;
    uint32_t length = 0;
    for (uint32_t i = 0; i < n; ++i) length = (length << 8) | der[2 + i];
    if (length > 0xFFFFFFFFu - 2 - n) return 0;
    return 2 + n + length;
}

}  // namespace mordan
