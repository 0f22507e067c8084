// Message digests: RFC and FIPS known answers, the dispatch by id, context hygiene, and
// live comparisons with openssl (MD4, MD5) and nettle-hash (MD2) on random data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "crypto/digest/digest.h"
#include "crypto/include/mordan32.h"
#include "toolkit_support.h"

using namespace toolkit_test;

namespace {

// Checks the digest layer: the id-based dispatch, the one-call R_DigestBlock and the exported MD2,
// MD4 and MD5 functions, all against published answers. It then checks that cutting a message
// anywhere gives the same digest, that unknown ids are refused with nothing written, and that
// Final wipes its context. It also checks that separate contexts stay independent and that results
// match external programs. Ids 2, 4 and 5 give 16-byte digests and id 3 gives the 20-byte SHS
// digest. Init must come before Update.
const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz";
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// 80 characters, more than one 64-byte block.
const std::string kDigits80 = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
// 56 characters is 448 bits. With the 9 bytes of padding the total reaches 65, so a second block
// is needed.
const std::string k448Bits = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// One published answer: the dispatch id, the message text and the expected digest in lowercase
// hex.
struct KnownAnswer {
    int32_t id;
    std::string message;
    const char* digest;
};

// RFC 1319, 1320 and 1321 appendix suites; SHS values of the standard as first published.
const KnownAnswer kKnownAnswers[] = {
    {2, "", "8350e5a3e24c153df2275c9f80692773"},
    {2, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
    {2, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
    {2, kAlphabet, "4e8ddff3650292ab5a4108c3aa47940b"},
    {2, kAlnum, "da33def2a42df13975352846c30338cd"},
    {2, kDigits80, "d5976f79d83d3a0dc9806c3c66f3efd8"},
    {4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {4, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {4, "message digest", "d9130a8164549fe818874806e1c7014b"},
    {4, kAlphabet, "d79e1c308aa5bbcdeea8ed63df412da9"},
    {4, kAlnum, "043f8582f241db351ce627e153e7f0e4"},
    {4, kDigits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
    {5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {5, kAlphabet, "c3fcd3d76192e4007dfb496cca67e13b"},
    {5, kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {5, kDigits80, "57edf4a22be3c955ac49da2e2107b67a"},
    {3, "", "f96cea198ad1dd5617ac084a3d92c6107708c0ef"},
    {3, "abc", "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880"},
    {3, k448Bits, "d2516ee1acfa5baf33dfc1c471e438449ef134c8"},
    {3, std::string(1000000, 'a'), "3232affa48628a26653b5aaa44541fd90d690603"},
};

// out holds 20 bytes, the largest digest. The length the library reports decides how many bytes
// become hex, so a wrong length shows as a wrong string. The optional pointer lets a caller also
// check that length.
std::string digest_of(int32_t id, const Bytes& message, uint32_t* length = nullptr) {
    unsigned char out[20];
    uint32_t len = 0;
    EXPECT_EQ(R_DigestBlock(out, &len, message.data(), uint32_t(message.size()), id), 0);
    if (length) *length = len;
    return to_hex(out, len);
}

// Digest through the dispatch with the message cut into the given piece lengths (the last
// piece takes whatever is left).
std::string digest_in_pieces(int32_t id, const Bytes& message, const std::vector<size_t>& pieces) {
    R_DigestContext context;
    EXPECT_EQ(R_DigestInit(&context, id), 0);
    size_t at = 0;
    for (size_t piece : pieces) {
        // Clamping keeps at inside the message, so a cut list longer than the message turns into
        // zero-length updates. For the 113-byte case, 10, 100 and 3 reach exactly 113.
        piece = std::min(piece, message.size() - at);
        EXPECT_EQ(R_DigestUpdate(&context, message.data() + at, uint32_t(piece)), 0);
        at += piece;
    }
    // Feeds the remainder, which may be zero bytes, so empty updates are exercised too. For 1000
    // bytes cut {10, 100, 3}, this is the last 887 bytes.
    EXPECT_EQ(R_DigestUpdate(&context, message.data() + at, uint32_t(message.size() - at)), 0);
    unsigned char out[20];
    uint32_t len = 0;
    EXPECT_EQ(R_DigestFinal(&context, out, &len), 0);
    return to_hex(out, len);
}

// Byte scan used to check that a context was wiped.
bool all_zero(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t k = 0; k < n; ++k)
        if (b[k] != 0) return false;
    return true;
}

}  // namespace

TEST(Digest, known_answers_through_the_dispatch) {
    for (const auto& c : kKnownAnswers) {
        uint32_t len = 0;
        EXPECT_EQ(digest_of(c.id, ascii(c.message), &len), c.digest) << "id " << c.id << " len " << c.message.size();
        // SHS reports 20 bytes and the other three report 16.
        EXPECT_EQ(len, c.id == 3 ? 20u : 16u);
    }
}

// Calls the per-algorithm exports directly, without the dispatch. Their Final takes the output
// buffer before the context.
TEST(Digest, exported_md_functions_give_the_known_answers) {
    const Bytes abc = ascii("message digest");
    unsigned char out[16];
    MD2Context md2;
    MD2Init(&md2);
    MD2Update(&md2, abc.data(), uint32_t(abc.size()));
    MD2Final(out, &md2);
    EXPECT_EQ(to_hex(out, 16), "ab4f496bfb2a530b219ff33031fe06b0");
    MD4Context md4;
    MD4Init(&md4);
    MD4Update(&md4, abc.data(), uint32_t(abc.size()));
    MD4Final(out, &md4);
    EXPECT_EQ(to_hex(out, 16), "d9130a8164549fe818874806e1c7014b");
    MD5Context md5;
    MD5Init(&md5);
    MD5Update(&md5, abc.data(), uint32_t(abc.size()));
    MD5Final(out, &md5);
    EXPECT_EQ(to_hex(out, 16), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(Digest, message_split_at_odd_points_gives_the_same_digest) {
    const Bytes message = pseudo_random(1000, 7);
    // The cuts sit around the 64-byte block. {63, 1, 64} completes a block with one byte and then
    // feeds a full block. {55, 9} ends exactly on 64. {15, 17, 0, 33} includes an empty piece.
    const std::vector<std::vector<size_t>> cuts = {{10, 100, 3}, {1, 1, 1}, {63, 1, 64}, {15, 17, 0, 33}, {55, 9}};
    for (int32_t id : {2, 3, 4, 5}) {
        const std::string whole = digest_of(id, message);
        for (const auto& pieces : cuts) EXPECT_EQ(digest_in_pieces(id, message, pieces), whole) << "id " << id;
    }
    // The 113-byte SHS case: updates of 10, 100 and 3 bytes.
    const Bytes m113(message.begin(), message.begin() + 113);
    EXPECT_EQ(digest_in_pieces(3, m113, {10, 100, 3}), digest_of(3, m113));
}

TEST(Digest, shs_padding_boundaries_match_a_byte_at_a_time_digest) {
    // 55 bytes end in one block, 56 to 64 need a second one; feeding byte by byte walks every
    // fill point of the buffer.
    for (size_t len : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128}) {
        const Bytes m = pseudo_random(len, uint32_t(len));
        // Gives len pieces of one byte each. For len 0 the list is empty, and only the closing
        // zero-length update runs.
        EXPECT_EQ(digest_in_pieces(3, m, std::vector<size_t>(len, 1)), digest_of(3, m)) << len;
    }
}

// Init refuses an unknown id but still stores it, so Update, Final and Block refuse too. Final
// reports length 16 yet leaves all 20 sentinel bytes untouched.
TEST(Digest, unknown_ids_are_refused_with_1026) {
    for (int32_t id : {0, 1, 6, -1, 100}) {
        R_DigestContext context;
        EXPECT_EQ(R_DigestInit(&context, id), MORDAN_BAD_DIGEST_ID);
        EXPECT_EQ(context.digestAlgorithm, id);
        EXPECT_EQ(R_DigestUpdate(&context, reinterpret_cast<const unsigned char*>("x"), 1), MORDAN_BAD_DIGEST_ID);
        unsigned char out[20];
        std::memset(out, 0xAB, sizeof out);
        uint32_t len = 0;
        EXPECT_EQ(R_DigestFinal(&context, out, &len), MORDAN_BAD_DIGEST_ID);
        EXPECT_EQ(len, 16u);
        EXPECT_TRUE(std::all_of(out, out + 20, [](unsigned char b) { return b == 0xAB; })) << "no digest written";
        EXPECT_EQ(R_DigestBlock(out, &len, out, 4, id), MORDAN_BAD_DIGEST_ID);
    }
}

// Final must clear all per-algorithm state. For the dispatch context only the inner context is
// zeroed, and the id stays 3.
TEST(Digest, every_final_leaves_the_context_zeroed) {
    const Bytes m = pseudo_random(77, 3);
    unsigned char out[20];
    MD2Context md2;
    MD2Init(&md2);
    MD2Update(&md2, m.data(), 77);
    MD2Final(out, &md2);
    EXPECT_TRUE(all_zero(&md2, sizeof md2));
    MD4Context md4;
    MD4Init(&md4);
    MD4Update(&md4, m.data(), 77);
    MD4Final(out, &md4);
    EXPECT_TRUE(all_zero(&md4, sizeof md4));
    MD5Context md5;
    MD5Init(&md5);
    MD5Update(&md5, m.data(), 77);
    MD5Final(out, &md5);
    EXPECT_TRUE(all_zero(&md5, sizeof md5));
    R_DigestContext shs;
    R_DigestInit(&shs, 3);
    R_DigestUpdate(&shs, m.data(), 77);
    uint32_t len = 0;
    R_DigestFinal(&shs, out, &len);
    EXPECT_EQ(shs.digestAlgorithm, 3);
    EXPECT_TRUE(all_zero(&shs.context, sizeof shs.context));
}

TEST(Digest, two_contexts_interleaved_do_not_disturb_each_other) {
    // The compression works in locals only: two digests fed alternately give their own answers.
    const Bytes a = pseudo_random(300, 1), b = pseudo_random(300, 2);
    R_DigestContext ca, cb;
    R_DigestInit(&ca, 3);
    R_DigestInit(&cb, 3);
    // Six rounds of 50 bytes, alternating between contexts, so any shared state would mix the two
    // messages before either finishes.
    for (size_t k = 0; k < 300; k += 50) {
        R_DigestUpdate(&ca, a.data() + k, 50);
        R_DigestUpdate(&cb, b.data() + k, 50);
    }
    unsigned char da[20], db[20];
    uint32_t len;
    R_DigestFinal(&ca, da, &len);
    R_DigestFinal(&cb, db, &len);
    EXPECT_EQ(to_hex(da, 20), digest_of(3, a));
    EXPECT_EQ(to_hex(db, 20), digest_of(3, b));
}

// Five lengths from empty to 4099 bytes, each compared with the library fed through its own odd
// cut list per algorithm.
TEST(DigestOracle, md2_md4_md5_agree_with_nettle_and_openssl_on_random_data) {
    if (!have_program("openssl") || !have_program("nettle-hash")) GTEST_SKIP() << "oracle programs missing";
    korvel::testing::TempDir dir;
    for (size_t len : {0, 1, 17, 64, 4099}) {
        const Bytes data = pseudo_random(len, uint32_t(len) + 11);
        const auto in = dir / "data.bin";
        write_file(in, data);
        const auto out = dir / "digest.bin";
        ASSERT_EQ(run({"nettle-hash", "-a", "md2", "--raw", in.string()}, out), 0);
        const Bytes nettle = read_file(out);  // "<file>: " and then the raw digest
        // At least 16 bytes must be present before the last 16 are taken as the digest after the
        // file-name prefix.
        ASSERT_GE(nettle.size(), 16u);
        EXPECT_EQ(digest_in_pieces(2, data, {3, 13, 1}), to_hex(nettle.data() + nettle.size() - 16, 16))
            << "md2 " << len;
        // The legacy provider is loaded alongside the default one for MD4. -binary writes the raw
        // digest, which is compared as hex.
        ASSERT_EQ(run({"openssl", "dgst", "-md4", "-provider", "legacy", "-provider", "default", "-binary", "-out",
                       out.string(), in.string()}),
                  0);
        EXPECT_EQ(digest_in_pieces(4, data, {5, 61, 7}), to_hex(read_file(out))) << "md4 " << len;
        ASSERT_EQ(run({"openssl", "dgst", "-md5", "-binary", "-out", out.string(), in.string()}), 0);
        EXPECT_EQ(digest_in_pieces(5, data, {9, 63, 1}), to_hex(read_file(out))) << "md5 " << len;
    }
}
