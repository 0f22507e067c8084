/*
 * Tests the DER coder. A DerCoder set to write fills a caller's buffer so that each push lands in
 * front of what is already written: content is pushed first and its header after, and written()
 * gives the finished span. Set to read, the pop functions walk forward from pos. The cases cover
 * length forms, INTEGER sign bytes, room checks, algorithm identifiers, the limits on header and
 * TLV reads, integer copying and the outer SEQUENCE length.
 */
#include "crypto/der/der.h"

#include <gtest/gtest.h>

#include <functional>

#include "crypto/tests/secure_support.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

using namespace mordan;
using secure_test::Bytes;
using secure_test::from_hex;
using secure_test::to_hex;

namespace {

// Returns the written bytes as hex; if count is given, it receives push's return value, which is
// the number of bytes written.
std::string pushed(uint32_t size, const std::function<uint32_t(DerCoder&)>& push, uint32_t* count = nullptr) {
  std::vector<uint8_t> buf(size);
  DerCoder c;
  c.set_write(buf.data(), size);
  uint32_t n = push(c);
  if (count != nullptr) *count = n;
  DerItem w = c.written();
  return to_hex(w.data, w.len);
}

TEST(Der, header_lengths_take_the_shortest_form) {
  struct Case {
    uint32_t tag, length;
    const char* hex;
  } cases[] = {
      {kTagOctetString, 0, "0400"},
      {kTagOctetString, 127, "047f"},
      {kTagOctetString, 128, "048180"},
      {kTagOctetString, 255, "0481ff"},
      {kTagOctetString, 256, "04820100"},
      {kTagOctetString, 0x01000000, "048401000000"},
      {kTagSequence, 3, "3003"},
      {kTagSet, 3, "3103"},
      {kTagContext0, 5, "a005"},
  };
  // Lengths up to 127 fit in the length byte. From 128 on, the byte is 0x80 plus the count of
  // big-endian length bytes, as few as hold the value: 128 and 255 take one, 256 two, 0x01000000
  // four.
  for (const Case& k : cases) {
    uint32_t n = 0;
    EXPECT_EQ(pushed(16, [&](DerCoder& c) { return DERPushHeader(c, k.tag, k.length); }, &n), k.hex)
        << k.length;
    // Each hex pair is one byte, so the returned count must be half the string: six bytes for the
    // 0x01000000 case.
    EXPECT_EQ(n * 2, std::string(k.hex).size());
  }
}

TEST(Der, integers_drop_leading_zeros_and_add_a_sign_byte_only_for_flag_zero) {
  struct Case {
    const char* bytes;
    int unsigned_flag;
    const char* hex;
  } cases[] = {
      {"0000c3", 0, "020200c3"}, {"000043", 0, "020143"}, {"c3", 1, "0201c3"},
      {"000000", 1, "020100"},   {"000000", 0, "020100"}, {"80", 0, "02020080"},
      {"0102", 1, "02020102"},
  };
  // Leading zero bytes are dropped, leaving at least one byte. With flag 0, a 00 is put back when
  // the first kept byte has its top bit set: 0000c3 becomes 00c3 and 80 becomes 0080. With flag 1,
  // c3 stays a single byte, and all zeros give one 00.
  for (const Case& k : cases) {
    Bytes b = from_hex(k.bytes);
    EXPECT_EQ(pushed(16, [&](DerCoder& c) {
                return DERPushInteger(c, {b.data(), uint32_t(b.size())}, k.unsigned_flag);
              }),
              k.hex)
        << k.bytes << " flag " << k.unsigned_flag;
  }
}

TEST(Der, pushing_more_than_the_room_left_fails) {
  Bytes ten(10, 7);
  std::vector<uint8_t> buf(9);
  DerCoder c;
  c.set_write(buf.data(), 9);
  // A push that does not fit returns 0 and uses none of the room, so the 9-byte push after it fits
  // exactly; once the buffer is full, even one byte fails.
  EXPECT_EQ(DERPushBytes(c, {ten.data(), 10}), 0u);
  EXPECT_EQ(DERPushBytes(c, {ten.data(), 9}), 9u);
  EXPECT_EQ(DERPushByte(c, 1), 0u);
  EXPECT_EQ(DERPushHeader(c, kTagNull, 0), 0u);
}

TEST(Der, tlv_push_writes_headers_over_content_already_in_front) {
  Bytes bits = from_hex("a1b2");
  // BIT STRING: the content is in front; the push adds the pad-bit byte and the header.
  EXPECT_EQ(pushed(16, [&](DerCoder& c) {
              DERPushBytes(c, {bits.data(), 2});
              return DERPushTLV(c, kTagBitString, {bits.data(), 2});
            }),
            "030300a1b2");
  // For a PrintableString the TLV push writes the content itself as well as the header.
  EXPECT_EQ(pushed(16, [&](DerCoder& c) { return DERPushTLV(c, kTagPrintableString, {bits.data(), 2}); }),
            "1302a1b2");
  // For a SEQUENCE only the header is written and the data pointer is not read, so null is
  // accepted with a length of 40.
  EXPECT_EQ(pushed(16, [&](DerCoder& c) { return DERPushTLV(c, kTagSequence, {nullptr, 40}); }), "3028");
}

TEST(Der, algorithm_identifiers_round_trip_and_unknown_ones_map_to_nothing) {
  const int ids[] = {2, 4, 5, 100, 101, 102, 103, 104, 105, 106};
  for (int id : ids) {
    std::vector<uint8_t> buf(32);
    DerCoder c;
    c.set_write(buf.data(), 32);
    ASSERT_NE(DERPushAlgorithmIdentifier(c, id), 0u) << id;
    DerItem w = c.written();
    DerCoder r;
    r.set_read(const_cast<uint8_t*>(w.data), w.len);
    int back = 0;
    // The pop returns the bytes it consumed, which must be the whole identifier just written.
    EXPECT_EQ(DERPopAlgorithmIdentifier(r, back), w.len);
    EXPECT_EQ(back, id);
  }
  EXPECT_EQ(to_hex(DEROidOfAlgorithm(105).data, 9), "2a864886f70d010601");
  EXPECT_EQ(to_hex(DEROidOfAlgorithm(106).data, 9), "2a864886f70d010701");
  std::vector<uint8_t> buf(32);
  DerCoder c;
  c.set_write(buf.data(), 32);
  // Id 3 has no identifier, so the push writes nothing and returns 0.
  EXPECT_EQ(DERPushAlgorithmIdentifier(c, 3), 0u);
  // 1.2.840.113549.1.5.3, 1.2.840.113549.1.1.11 (SHA-256 with RSA), 1.2.840.113549.2.3.
  for (const char* oid : {"2a864886f70d010503", "2a864886f70d01010b", "2a864886f70d0203"}) {
    Bytes b = from_hex(oid);
    EXPECT_EQ(DERAlgorithmFromOid({b.data(), uint32_t(b.size())}), kAlgNone) << oid;
  }
}

TEST(Der, header_reading_takes_tag_numbers_and_refuses_the_high_tag_form) {
  struct Case {
    const char* hex;
    uint32_t consumed, tag, length;
  } cases[] = {
      {"a10100", 2, 1, 1},         {"3000", 2, 16, 0},       {"3100", 2, 17, 0},
      {"a000", 2, 160, 0},         {"04817f" "00", 0, 0, 0},  // 127 in long form, 1 byte left
      {"048100", 3, 4, 0},         {"1f0100", 0, 0, 0},      {"0480", 2, 4, 0},
      {"0485ffffffffff", 0, 0, 0}, {"0403aabb", 0, 0, 0},    {"04", 0, 0, 0},
  };
  for (const Case& k : cases) {
    Bytes b = from_hex(k.hex);
    DerCoder c;
    c.set_read(b.data(), uint32_t(b.size()));
    uint32_t tag = 0, length = 0;
    // The refused cases: 81 7f is long form for a length that fits the short form, 1f is the
    // high-tag form, 85 asks for five length bytes, 0403aabb claims more content than remains, and
    // a lone 04 has no length byte.
    EXPECT_EQ(DERPopHeader(c, tag, length), k.consumed) << k.hex;
    if (k.consumed != 0) {
      EXPECT_EQ(tag, k.tag) << k.hex;
      EXPECT_EQ(length, k.length) << k.hex;
    } else {
      // A refused header leaves pos where it was, so the caller can read the same bytes again.
      EXPECT_EQ(c.pos, 0u) << "a failed read moves nothing: " << k.hex;
    }
  }
}

TEST(Der, tlv_reading_never_runs_past_the_buffer) {
  struct Case {
    const char* hex;
    bool ok;
    uint32_t item_len;
  } cases[] = {
      {"0403010203", true, 3},  {"0404010203", false, 0}, {"03020007", true, 1},
      {"03020107", false, 0},   {"0300", false, 0},       {"3005020100", false, 0},
      {"3003020100", true, 3},  {"0500", true, 0},
  };
  for (const Case& k : cases) {
    Bytes b = from_hex(k.hex);
    DerCoder c;
    c.set_read(b.data(), uint32_t(b.size()));
    uint32_t tag = 0;
    DerItem item;
    uint32_t n = DERPopTLV(c, tag, item);
    // 03020007 is a BIT STRING with pad byte 00, and its item length of 1 leaves the pad byte out.
    // A nonzero pad byte (03020107), a missing pad byte (0300) and a length past the buffer
    // (3005...) are all refused.
    EXPECT_EQ(n != 0, k.ok) << k.hex;
    if (k.ok) {
      EXPECT_EQ(item.len, k.item_len) << k.hex;
      EXPECT_LE(c.pos, b.size());
    }
  }
}

TEST(Der, integer_copy_right_aligns_and_accepts_only_one_extra_zero_byte) {
  struct Case {
    const char* content;
    int result;
    const char* field;  // a 4-byte field that starts as ee ee ee ee
  } cases[] = {
      {"0102", 0, "eeee0102"},       {"01020304", 0, "01020304"}, {"0001020304", 0, "01020304"},
      {"0101020304", 1, "eeeeeeee"}, {"000001020304", 1, "eeeeeeee"},
  };
  for (const Case& k : cases) {
    Bytes b = from_hex(k.content);
    uint8_t field[4] = {0xee, 0xee, 0xee, 0xee};
    // Content shorter than the field is right-aligned and leaves the leading field bytes as they
    // were. One extra leading 00 is allowed and dropped; a nonzero extra byte or two zeros give 1
    // and leave the field untouched.
    EXPECT_EQ(DERCopyInteger({b.data(), uint32_t(b.size())}, field, 4), k.result) << k.content;
    EXPECT_EQ(to_hex(field, 4), k.field) << k.content;
  }
}

TEST(Der, outer_sequence_length_is_read_from_the_header) {
  // The result is header plus content: 30 03 gives 2 + 3 = 5, and 30 82 01 00 gives 4 + 256.
  EXPECT_EQ(DERSequenceLength(from_hex("3003020100").data()), 5u);
  EXPECT_EQ(DERSequenceLength(from_hex("30820100").data()), 4u + 256u);
  // 0x10 equals 0x30 in its low five bits, so it reads as a SEQUENCE; an INTEGER tag or a null
  // pointer gives 0.
  EXPECT_EQ(DERSequenceLength(from_hex("1003").data()), 5u);  // only the low five bits count
  EXPECT_EQ(DERSequenceLength(from_hex("0203010203").data()), 0u);
  EXPECT_EQ(DERSequenceLength(nullptr), 0u);
}

}  // namespace
