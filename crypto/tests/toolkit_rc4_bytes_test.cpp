// RC4 (RFC 6229 and classic vectors, stream continuity, long keys, openssl -rc4-40) and the
// exported byte helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/include/mordan32.h"
#include "toolkit_support.h"

using namespace toolkit_test;

namespace {

// XORing a zero buffer in place with RC4XUpdate leaves the key stream itself.
Bytes keystream(const Bytes& key, size_t len) {
    RC4Context context;
    RC4Init(&context, key.data(), uint32_t(key.size()));
    Bytes out(len, 0);
    RC4XUpdate(&context, out.data(), uint32_t(len));
    return out;
}

}  // namespace

TEST(Rc4, published_vectors) {
    struct Vector {
        Bytes key;
        Bytes plain;
        const char* cipher;
    };
    const Vector vectors[] = {
        // RFC 6229, first 32 key-stream bytes for the 40-, 64- and 128-bit keys.
        {from_hex("0102030405"), Bytes(32, 0), "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
        {from_hex("0102030405060708"), Bytes(32, 0),
         "97ab8a1bf0afb96132f2f67258da15a88263efdb45c4a18684ef87e6b19e5b09"},
        {from_hex("0102030405060708090a0b0c0d0e0f10"), Bytes(32, 0),
         "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c"},
        {ascii("Key"), ascii("Plaintext"), "bbf316e8d940af0ad3"},
        {ascii("Wiki"), ascii("pedia"), "1021bf0420"},
        {ascii("Secret"), ascii("Attack at dawn"), "4543cb48deea40ac797757fb1333"},
    };
    for (const auto& v : vectors) {
        RC4Context context;
        RC4Init(&context, v.key.data(), uint32_t(v.key.size()));
        Bytes out(v.plain.size());
        // RC4Update returns the number of bytes it processed, here the full length.
        EXPECT_EQ(RC4Update(&context, out.data(), v.plain.data(), uint32_t(v.plain.size())), v.plain.size());
        EXPECT_EQ(to_hex(out), v.cipher);
    }
}

TEST(Rc4, stream_continues_across_calls_and_restores_the_plain_text) {
    const Bytes key = ascii("a key"), plain = pseudo_random(10, 4);
    RC4Context one, two;
    RC4Init(&one, key.data(), uint32_t(key.size()));
    RC4Init(&two, key.data(), uint32_t(key.size()));
    Bytes whole(10), pieces(10);
    RC4Update(&one, whole.data(), plain.data(), 10);
    // Splitting 10 bytes into calls of 4 and 6 must continue the same key stream as one call.
    RC4Update(&two, pieces.data(), plain.data(), 4);
    RC4Update(&two, pieces.data() + 4, plain.data() + 4, 6);
    EXPECT_EQ(pieces, whole);
    // Length 0 returns 0 and leaves the state alone.
    const RC4Context before = two;
    EXPECT_EQ(RC4Update(&two, pieces.data(), plain.data(), 0), 0u);
    EXPECT_EQ(RC4XUpdate(&two, pieces.data(), 0), 0u);
    EXPECT_EQ(std::memcmp(&two, &before, sizeof two), 0);
    // The same key stream applied again gives the plain bytes back.
    RC4Context fresh;
    RC4Init(&fresh, key.data(), uint32_t(key.size()));
    EXPECT_EQ(RC4XUpdate(&fresh, whole.data(), 10), 10u);
    EXPECT_EQ(whole, plain);
}

TEST(Rc4, keys_longer_than_256_bytes_use_their_first_256) {
    const Bytes long_key = pseudo_random(300, 8);
    const Bytes first(long_key.begin(), long_key.begin() + 256);
    // Only the first 256 key bytes affect the stream, so a 300-byte key and its first 256 bytes
    // give the same output.
    EXPECT_EQ(keystream(long_key, 64), keystream(first, 64));
}

TEST(Rc4Oracle, forty_bit_keys_agree_with_openssl) {
    if (!have_program("openssl")) GTEST_SKIP() << "openssl missing";
    korvel::testing::TempDir dir;
    for (uint32_t seed : {1u, 2u, 3u}) {
        // Plain text lengths of 1077, 1154 and 1231 bytes.
        const Bytes key = pseudo_random(5, seed), plain = pseudo_random(1000 + seed * 77, seed + 100);
        write_file(dir / "plain", plain);
        // -rc4-40 needs the legacy provider, and -K passes the raw 5-byte key in hex, so there is
        // no salt or derived key.
        ASSERT_EQ(run({"openssl", "enc", "-rc4-40", "-provider", "legacy", "-provider", "default", "-K", to_hex(key),
                       "-in", (dir / "plain").string(), "-out", (dir / "cipher").string()}),
                  0);
        RC4Context context;
        RC4Init(&context, key.data(), 5);
        Bytes ours(plain.size());
        // Given at odd cut points.
        RC4Update(&context, ours.data(), plain.data(), 333);
        RC4Update(&context, ours.data() + 333, plain.data() + 333, uint32_t(plain.size() - 333));
        EXPECT_EQ(to_hex(ours), to_hex(read_file(dir / "cipher")));
    }
}

TEST(Bytes, memcmp_returns_the_difference_of_the_first_unequal_bytes) {
    struct Case {
        const char* a;
        const char* b;
        uint32_t len;
        int32_t result;
    };
    // The difference is taken on unsigned byte values, so 0xFF against 0x01 gives 254 and the
    // reverse -254; a length of 2 compares only "ab" and "ab", and a length of 0 always gives 0.
    const Case cases[] = {
        {"ab", "ac", 2, -1},  {"\xff", "\x01", 1, 254}, {"\x01", "\xff", 1, -254},
        {"abc", "abd", 2, 0}, {"x", "y", 0, 0},         {"same", "same", 4, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(R_memcmp(c.a, c.b, c.len), c.result) << c.a << " " << c.b;
}

TEST(Bytes, memset_uses_the_low_byte_and_memcpy_copies_forwards) {
    unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Only the low byte 0xFE of 0x1FE is written, to bytes 1 to 3.
    R_memset(buffer + 1, 0x1FE, 3);
    EXPECT_EQ(to_hex(buffer, 8), "01fefefe05060708");
    // Copying upwards one byte at a time over an overlapping range smears the first bytes.
    unsigned char smear[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    // Going forwards, smear[4] gets smear[2], already overwritten with 'a', and smear[5] gets 'b',
    // so the result is "ababab".
    R_memcpy(smear + 2, smear, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(smear), 6), "ababab");
    // A zero length writes nothing, so buffer[0] keeps its 1.
    R_memset(buffer, 0, 0);
    EXPECT_EQ(buffer[0], 1);
}
