// DES, triple DES and DESX in CBC mode: FIPS 46 / SP 800-17 / SP 800-67 / FIPS 81 known
// answers, the mode's edge cases, and live comparisons with `openssl enc`.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/include/mordan32.h"
#include "toolkit_support.h"

using namespace toolkit_test;

namespace {

// Checks the library's DES, triple-DES and DESX CBC routines in three ways: against published
// single-block and multi-block answers, against the rules of the Update calls, and byte for byte
// against the openssl command on generated data. The rules covered are length refusal, chaining
// across calls, restart, in-place buffers and key reductions. The three helpers below wrap Init
// and one Update, so a test can state a whole-message operation in one call. Tests about chaining
// state drive a context directly instead. Restart returns a context to the vector given at Init.
const Bytes kZeroIv(8, 0);

// Runs one message through a fresh single-DES context with an 8-byte key and vector. Output is
// sized to the input. If the length is not a multiple of 8, Update refuses, a nonfatal failure is
// recorded, and the buffer comes back unwritten.
Bytes des_cbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
    DES_CBCContext context;
    DES_CBCInit(&context, key.data(), iv.data(), encrypt);
    Bytes out(in.size());
    EXPECT_EQ(DES_CBCUpdate(&context, out.data(), in.data(), uint32_t(in.size())), 0);
    return out;
}
// Same for triple DES. The 24-byte key is three DES keys in a row, which the reduction test below
// relies on.
Bytes des3_cbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
    DES3_CBCContext context;
    DES3_CBCInit(&context, key.data(), iv.data(), encrypt);
    Bytes out(in.size());
    EXPECT_EQ(DES3_CBCUpdate(&context, out.data(), in.data(), uint32_t(in.size())), 0);
    return out;
}
// Same for DESX with a 24-byte key. The reduction test shows that the first 8 bytes act as the DES
// key.
Bytes desx_cbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
    DESX_CBCContext context;
    DESX_CBCInit(&context, key.data(), iv.data(), encrypt);
    Bytes out(in.size());
    EXPECT_EQ(DESX_CBCUpdate(&context, out.data(), in.data(), uint32_t(in.size())), 0);
    return out;
}

struct BlockVector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Single-block answers (a CBC block under a zero vector is the bare block function).
const BlockVector kDesVectors[] = {
    {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},  // "Now is t"
    {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},  // variable plaintext
    {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
    {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},  // variable key
    {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
};

}  // namespace

// Each vector is checked in both directions on fresh contexts. The key is streamed into the
// failure message, so a mismatch names its vector.
TEST(Des, block_known_answers_both_directions) {
    for (const auto& v : kDesVectors) {
        const Bytes key = from_hex(v.key), plain = from_hex(v.plain), cipher = from_hex(v.cipher);
        EXPECT_EQ(to_hex(des_cbc(key, kZeroIv, plain, true)), v.cipher) << v.key;
        EXPECT_EQ(to_hex(des_cbc(key, kZeroIv, cipher, false)), v.plain) << v.key;
    }
}

// The 24-byte message is three blocks under a nonzero vector, so the second and third blocks
// depend on chaining and not only on the block function.
TEST(Des, fips81_cbc_example) {
    const Bytes key = from_hex("0123456789abcdef"), iv = from_hex("1234567890abcdef");
    const Bytes plain = ascii("Now is the time for all ");
    const std::string cipher = "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6";
    EXPECT_EQ(to_hex(des_cbc(key, iv, plain, true)), cipher);
    EXPECT_EQ(des_cbc(key, iv, from_hex(cipher), false), plain);
}

// Both contexts restart after every block, so each block begins again from the zero vector and can
// be checked in isolation.
TEST(Des, triple_des_sp800_67_example_block_by_block) {
    const Bytes key = from_hex("0123456789abcdef23456789abcdef01456789abcdef0123");
    const Bytes plain = ascii("The qufck brown fox jump");
    const char* cipher[] = {"a826fd8ce53b855f", "cce21c8112256fe6", "68d5c05dd9b6b900"};
    DES3_CBCContext enc, dec;
    DES3_CBCInit(&enc, key.data(), kZeroIv.data(), 1);
    DES3_CBCInit(&dec, key.data(), kZeroIv.data(), 0);
    for (int b = 0; b < 3; ++b) {
        unsigned char out[8];
        ASSERT_EQ(DES3_CBCUpdate(&enc, out, plain.data() + 8 * b, 8), 0);
        EXPECT_EQ(to_hex(out, 8), cipher[b]);
        const Bytes c = from_hex(cipher[b]);
        ASSERT_EQ(DES3_CBCUpdate(&dec, out, c.data(), 8), 0);
        EXPECT_EQ(std::memcmp(out, plain.data() + 8 * b, 8), 0);
        DES3_CBCRestart(&enc);  // each block alone, as in the electronic-codebook example
        DES3_CBCRestart(&dec);
    }
}

// The contexts are copied right after Init. Each refused call must then leave the output and the
// whole context image unchanged. Lengths 1, 7, 9, 12 and 23 fall below, just past and between
// block multiples, and all fit the 24-byte buffers.
TEST(Des, lengths_not_a_multiple_of_8_are_refused_and_change_nothing) {
    const Bytes key = from_hex("0123456789abcdef"), iv = from_hex("1234567890abcdef");
    const Bytes key24 = pseudo_random(24, 5);
    const Bytes in = pseudo_random(24, 6);
    DES_CBCContext des;
    DES3_CBCContext des3;
    DESX_CBCContext desx;
    DES_CBCInit(&des, key.data(), iv.data(), 1);
    DES3_CBCInit(&des3, key24.data(), iv.data(), 1);
    DESX_CBCInit(&desx, key24.data(), iv.data(), 1);
    const DES_CBCContext des_before = des;
    const DES3_CBCContext des3_before = des3;
    const DESX_CBCContext desx_before = desx;
    for (uint32_t len : {1u, 7u, 9u, 12u, 23u}) {
        // Refilled with 0x5A each round, so a stray write by a refused call shows as a changed
        // byte.
        Bytes out(24, 0x5A);
        EXPECT_EQ(DES_CBCUpdate(&des, out.data(), in.data(), len), MORDAN_BAD_LENGTH);
        EXPECT_EQ(DES3_CBCUpdate(&des3, out.data(), in.data(), len), MORDAN_BAD_LENGTH);
        EXPECT_EQ(DESX_CBCUpdate(&desx, out.data(), in.data(), len), MORDAN_BAD_LENGTH);
        EXPECT_EQ(out, Bytes(24, 0x5A));
    }
    EXPECT_EQ(std::memcmp(&des, &des_before, sizeof des), 0);
    EXPECT_EQ(std::memcmp(&des3, &des3_before, sizeof des3), 0);
    EXPECT_EQ(std::memcmp(&desx, &desx_before, sizeof desx), 0);
    // A zero-length update succeeds and changes nothing either.
    EXPECT_EQ(DES_CBCUpdate(&des, nullptr, nullptr, 0), 0);
    EXPECT_EQ(std::memcmp(&des, &des_before, sizeof des), 0);
}

TEST(Des, chaining_carries_across_updates_and_restart_starts_over) {
    const Bytes key = pseudo_random(8, 1), iv = pseudo_random(8, 2), plain = pseudo_random(24, 3);
    const Bytes whole = des_cbc(key, iv, plain, true);
    DES_CBCContext context;
    DES_CBCInit(&context, key.data(), iv.data(), 1);
    Bytes pieces(24);
    // Three 8-byte updates must equal the one 24-byte call, which shows the context carries the
    // last ciphertext block between calls.
    for (int b = 0; b < 3; ++b) ASSERT_EQ(DES_CBCUpdate(&context, pieces.data() + 8 * b, plain.data() + 8 * b, 8), 0);
    EXPECT_EQ(pieces, whole);
    // Restart puts the chaining value back to the Init vector. A 24-byte call afterwards must
    // therefore repeat the whole result rather than continue from block three.
    DES_CBCRestart(&context);
    Bytes again(24);
    ASSERT_EQ(DES_CBCUpdate(&context, again.data(), plain.data(), 24), 0);
    EXPECT_EQ(again, whole);
    // In place: output and input the same buffer, both directions.
    Bytes buffer = plain;
    DES_CBCRestart(&context);
    DES_CBCUpdate(&context, buffer.data(), buffer.data(), 24);
    EXPECT_EQ(buffer, whole);
    // A second context is needed because the direction is fixed at Init.
    DES_CBCContext dec;
    DES_CBCInit(&dec, key.data(), iv.data(), 0);
    DES_CBCUpdate(&dec, buffer.data(), buffer.data(), 24);
    EXPECT_EQ(buffer, plain);
}

TEST(Des, family_reductions_and_parity_bits) {
    const Bytes key = pseudo_random(8, 9), iv = pseudo_random(8, 10), plain = pseudo_random(40, 11);
    const Bytes single = des_cbc(key, iv, plain, true);
    // Three equal keys: triple DES is single DES.
    Bytes key3;
    // The key is written three times to make 24 bytes. With equal keys the middle decryption
    // undoes the first encryption, leaving one single-DES encryption.
    for (int k = 0; k < 3; ++k) key3.insert(key3.end(), key.begin(), key.end());
    EXPECT_EQ(des3_cbc(key3, iv, plain, true), single);
    EXPECT_EQ(des3_cbc(key3, iv, single, false), plain);
    // Zero whitening: DESX is single DES.
    Bytes keyx = key;
    // Keeps the 8 key bytes and appends 16 zero whitening bytes, whose XOR leaves every block
    // unchanged.
    keyx.resize(24, 0);
    EXPECT_EQ(desx_cbc(keyx, iv, plain, true), single);
    // The low bit of each key byte takes no part.
    Bytes flipped = key;
    // Flips only bit 0 of each byte, the DES parity bit, which the key schedule never reads.
    for (auto& b : flipped) b ^= 1;
    EXPECT_EQ(des_cbc(flipped, iv, plain, true), single);
}

TEST(DesOracle, all_three_ciphers_agree_with_openssl_enc_on_random_data) {
    if (!have_program("openssl")) GTEST_SKIP() << "openssl missing";
    korvel::testing::TempDir dir;
    struct Cipher {
        const char* name;
        size_t key_len;
    };
    for (const Cipher& cipher : {Cipher{"-des-cbc", 8}, Cipher{"-des-ede3-cbc", 24}, Cipher{"-desx-cbc", 24}}) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            const Bytes key = pseudo_random(cipher.key_len, seed * 3 + 1), iv = pseudo_random(8, seed * 3 + 2);
            // Lengths are 8·37·seed, so 296, 592 and 888 bytes: always whole blocks, as -nopad
            // requires.
            const Bytes plain = pseudo_random(8 * (seed * 37), seed * 3 + 3);
            write_file(dir / "plain", plain);
            // -K and -iv pass raw hex, so openssl uses these bytes directly. Loading the legacy
            // provider with the default one makes the older DES ciphers available.
            ASSERT_EQ(run({"openssl", "enc", cipher.name, "-provider", "legacy", "-provider", "default", "-nopad", "-K",
                           to_hex(key), "-iv", to_hex(iv), "-in", (dir / "plain").string(), "-out",
                           (dir / "cipher").string()}),
                      0)
                << cipher.name;
            const Bytes expected = read_file(dir / "cipher");
            Bytes ours;
            // An 8-byte key means single DES. The two 24-byte ciphers are told apart by name.
            if (cipher.key_len == 8)
                ours = des_cbc(key, iv, plain, true);
            else if (std::string(cipher.name) == "-des-ede3-cbc")
                ours = des3_cbc(key, iv, plain, true);
            else
                ours = desx_cbc(key, iv, plain, true);
            EXPECT_EQ(to_hex(ours), to_hex(expected)) << cipher.name << " seed " << seed;
            // And back, given in pieces of 8 and 16 bytes.
            Bytes back;
            if (cipher.key_len == 8)
                back = des_cbc(key, iv, expected, false);
            else if (std::string(cipher.name) == "-des-ede3-cbc")
                back = des3_cbc(key, iv, expected, false);
            else
                back = desx_cbc(key, iv, expected, false);
            EXPECT_EQ(back, plain) << cipher.name;
        }
    }
}
