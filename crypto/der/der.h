// DER coder of the secure-file layer: writes structures backwards into a bounded buffer
// (so every length is known when its header goes in front) and reads them forwards,
// checking every length against the bytes that remain.
#pragma once

#include <cstdint>

namespace mordan {

class B64Stream;

// Tag numbers used by the library. SEQUENCE and SET gain the constructed bit when written.
enum DerTag : uint32_t {
    kTagInteger = 2,
    kTagBitString = 3,
    kTagOctetString = 4,
    kTagNull = 5,
    kTagOid = 6,
    kTagSequence = 16,
    kTagSet = 17,
    kTagPrintableString = 19,
    kTagIa5String = 22,
    kTagUtcTime = 23,
    kTagContext0 = 0xA0,  // written unchanged, read back as 160
};

// Algorithm ids of the library and their object identifiers.
enum AlgorithmId : int {
    kAlgNone = 0,
    kAlgMd2 = 2,
    kAlgMd4 = 4,
    kAlgMd5 = 5,
    kAlgRsaEncryption = 100,
    kAlgMd2WithRsa = 101,
    kAlgMd4WithRsa = 102,
    kAlgMd5WithRsa = 103,
    kAlgPbeMd2Des = 104,
    kAlgPbeMd5Des = 105,
    kAlgSealedContent = 106,
};

// A byte range: into a coder's buffer (read) or the caller's bytes (write).
struct DerItem {
    const uint8_t* data = nullptr;
    uint32_t len = 0;
};

// The coder: one buffer, its size and a position. Writing moves the position from the
// size towards 0; reading moves it from 0 towards the size. Copy it to save its state.
struct DerCoder {
    uint8_t* buf = nullptr;
    uint32_t size = 0;
    uint32_t pos = 0;

    // Write mode over buf[0, size): nothing written yet.
    void set_write(uint8_t* b, uint32_t n) {
        buf = b;
        size = n;
        pos = n;
    }
    // Read mode over buf[0, size).
    void set_read(uint8_t* b, uint32_t n) {
        buf = b;
        size = n;
        pos = 0;
    }
    // Bytes written so far (write mode): from the position to the end.
    DerItem written() const { return {buf + pos, size - pos}; }
    // Bytes not yet read (read mode).
    uint32_t remaining() const { return size - pos; }
};

// Sums the counts of a run of pushes; one failed push (a count of 0) spoils the run.
struct DerPushed {
    uint32_t total = 0;
    bool ok = true;
    DerPushed& operator+=(uint32_t n) {
        if (n == 0) ok = false;
        total += n;
        return *this;
    }
};

// Pushes put bytes in front and return how many; 0 means no room (or an unknown id).
uint32_t DERPushBytes(DerCoder& c, DerItem item);
uint32_t DERPushByte(DerCoder& c, uint8_t byte);
// Pushes the bytes of a content (possibly empty) and adds them to the run.
void DERPushContent(DerCoder& c, DerItem item, DerPushed& run);
uint32_t DERPushHeader(DerCoder& c, uint32_t tag, uint32_t length);
// INTEGER, BIT STRING, SEQUENCE and SET: header only (the content is already in front;
// a BIT STRING also gets its pad-bit count byte 0). Other tags: the bytes and the header.
uint32_t DERPushTLV(DerCoder& c, uint32_t tag, DerItem item);
// INTEGER of unsigned big-endian bytes, leading zeros dropped (one kept). With
// unsigned_flag 0 a 0 byte goes in front of a first byte with its top bit set.
uint32_t DERPushInteger(DerCoder& c, DerItem item, int unsigned_flag);
// SEQUENCE { OID of the id, NULL }; 0 for an id outside the table.
uint32_t DERPushAlgorithmIdentifier(DerCoder& c, int id);

// Pops return the bytes consumed; 0 is a failure (end of data, wrong tag, a length that
// runs past the end of the buffer).
uint32_t DERPopHeader(DerCoder& c, uint32_t& tag, uint32_t& length);
// INTEGER-like tags: the content is handed out as a pointer into the buffer. BIT STRING:
// the pad-bit byte must be 0, the item is the content after it, left unread. SEQUENCE and
// SET: only the header is read; the item covers the content, left unread.
uint32_t DERPopTLV(DerCoder& c, uint32_t& tag, DerItem& item);
// Hands out the next `item.len` bytes (fewer at the end of the buffer) and moves past them.
uint32_t DERPopBytes(DerCoder& c, DerItem& item);
uint32_t DERPopByte(DerCoder& c, uint8_t& byte);
// An INTEGER's content.
uint32_t DERPopInteger(DerCoder& c, DerItem& item);
// SEQUENCE { OID known to the table, NULL }.
uint32_t DERPopAlgorithmIdentifier(DerCoder& c, int& id);
// Reads a header of the given tag number and returns its length through `length`.
uint32_t DERExpect(DerCoder& c, uint32_t tag, uint32_t& length);

// Copies an INTEGER's content right-aligned into a fixed field; one extra leading 0 byte
// is dropped. Returns 0, or 1 when the content does not fit.
int DERCopyInteger(DerItem item, uint8_t* field, uint32_t field_size);

// Maps an OBJECT IDENTIFIER's content bytes to an algorithm id (kAlgNone when unknown),
// and an id to its content bytes (empty when unknown).
int DERAlgorithmFromOid(DerItem oid);
DerItem DEROidOfAlgorithm(int id);

// Reading headers from a stream (the sealed-file reader). Fails at the end of the stream
// and for the high-tag-number form.
uint32_t DERPopHeaderFromStream(B64Stream* s, uint32_t& tag, uint32_t& length);
// Header from the stream; for primitive tags the content too, into `scratch` (which must
// hold `scratch_size` bytes; a longer content fails). SEQUENCE and SET: header only.
uint32_t DERPopTLVFromStream(B64Stream* s, uint32_t& tag, DerItem& item, uint8_t* scratch, uint32_t scratch_size);

// Length of a DER value from its outer header, looked for within its first 129 bytes:
// the low five bits of the first byte must be 16. Returns 0 when it is not such a header.
uint32_t DERSequenceLength(const uint8_t* der);

}  // namespace mordan
