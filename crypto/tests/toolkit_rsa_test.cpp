// RSA with PKCS #1 v1.5: the published 1024-bit examples, the block checks of both
// decryptions, length limits, and live comparisons with `openssl pkeyutl` in four directions
// for 512-, 1017-, 1020- and 1024-bit keys.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "crypto/bignum/mp.h"
#include "crypto/include/mordan32.h"
#include "crypto/rsa/rsa.h"
#include "toolkit_support.h"

using namespace toolkit_test;
using namespace mordan;

namespace {

// Leading zero bytes are dropped only while the value is wider than the field; the value is then
// right-aligned and the rest zero-filled. An oversized value fails the ASSERT, which returns from
// this helper only, so the caller goes on.
void put(unsigned char* field, size_t width, const std::string& hex) {
    Bytes b = from_hex(hex);
    while (b.size() > width && b.front() == 0) b.erase(b.begin());  // a sign byte in front
    ASSERT_LE(b.size(), width);
    std::memset(field, 0, width);
    std::memcpy(field + width - b.size(), b.data(), b.size());
}

// Value-initialised, so every byte a test does not set is zero.
struct KeyPair {
    R_RSAPublicKey pub{};
    R_RSAPrivateKey priv{};
};

// The modulus and public exponent are written into both records; 128-byte fields take n, e and d,
// 64-byte fields the prime-sized values, in PKCS #1 order.
KeyPair make_key(uint16_t bits, const std::string& n, const std::string& e, const std::string& d, const std::string& p,
                 const std::string& q, const std::string& dp, const std::string& dq, const std::string& qinv) {
    KeyPair k;
    k.pub.bits = k.priv.bits = bits;
    put(k.pub.modulus, 128, n);
    put(k.pub.exponent, 128, e);
    put(k.priv.modulus, 128, n);
    put(k.priv.publicExponent, 128, e);
    put(k.priv.exponent, 128, d);
    put(k.priv.prime[0], 64, p);
    put(k.priv.prime[1], 64, q);
    put(k.priv.primeExponent[0], 64, dp);
    put(k.priv.primeExponent[1], 64, dq);
    put(k.priv.coefficient, 64, qinv);
    return k;
}

// The 1024-bit key of the PKCS #1 v1.5 signature examples.
KeyPair signature_example_key() {
    return make_key(
        1024,
        "a56e4a0e701017589a5187dc7ea841d156f2ec0e36ad52a44dfeb1e61f7ad991d8c51056ffedb162b4c0f283a12a88a394dff526ab72"
        "91cbb307ceabfce0b1dfd5cd9508096d5b2b8b6df5d671ef6377c0921cb23c270a70e2598e6ff89d19f105acc2d3f0cb35f29280e138"
        "6b6f64c4ef22e1e1f20d0ce8cffb2249bd9a2137",
        "010001",
        "33a5042a90b27d4f5451ca9bbbd0b44771a101af884340aef9885f2a4bbe92e894a724ac3c568c8f97853ad07c0266c8c6a3ca0929f1"
        "e8f11231884429fc4d9ae55fee896a10ce707c3ed7e734e44727a39574501a532683109c2abacaba283c31b4bd2f53c3ee37e352cee3"
        "4f9e503bd80c0622ad79c6dcee883547c6a3b325",
        "e7e8942720a877517273a356053ea2a1bc0c94aa72d55c6e86296b2dfc967948c0a72cbccca7eacb35706e09a1df55a1535bd9b3cc34"
        "160b3b6dcd3eda8e6443",
        "b69dca1cf7d4d7ec81e75b90fcca874abcde123fd2700180aa90479b6e48de8d67ed24f9f19d85ba275874f542cd20dc723e6963364a"
        "1f9425452b269a6799fd",
        "28fa13938655be1f8a159cbaca5a72ea190c30089e19cd274a556f36c4f6e19f554b34c077790427bbdd8dd3ede2448328f385d81b30"
        "e8e43b2fffa027861979",
        "1a8b38f398fa712049898d7fb79ee0a776687912 99cdfa09efc0e507acb21ed74301ef5bfd48be455eaeb6e16782558275 80a8e4e8e1"
        "4151d1510a82a3f2e729",
        "27156aba4126d24a81f3a528cbfb27f56886f840a9f6e86e17a44b94fe9319584b8e22fdde1e5a2e3bd8aa5ba8d8584194eb2190acf8"
        "32b847f13a3d24a79f4d");
}

// The 1024-bit key of the PKCS #1 v1.5 encryption examples.
KeyPair encryption_example_key() {
    return make_key(
        1024,
        "a8b3b284af8eb50b387034a860f146c4919f318763cd6c5598c8ae4811a1e0abc4c7e0b082d693a5e7fced675cf4668512772c0cbc64"
        "a742c6c630f533c8cc72f62ae833c40bf25842e984bb78bdbf97c0107d55bdb662f5c4e0fab9845cb5148ef7392dd3aaff93ae1e6b66"
        "7bb3d4247616d4f5ba10d4cfd226de88d39f16fb",
        "010001",
        "53339cfdb79fc8466a655c7316aca85c55fd8f6dd898fdaf119517ef4f52e8fd8e258df93fee180fa0e4ab29693cd83b152a553d4ac4"
        "d1812b8b9fa5af0e7f55fe7304df41570926f3311f15c4d65a732c483116ee3d3d2d0af3549ad9bf7cbfb78ad884f84d5beb04724dc7"
        "369b31def37d0cf539e9cfcdd3de653729ead5d1",
        "d32737e7267ffe1341b2d5c0d150a81b586fb3132bed2f8d5262864a9cb9f30af38be448598d413a172efb802c21acf1c11c520c2f26"
        "a471dcad212eac7ca39d",
        "cc8853d1d54da630fac004f471f281c7b8982d8224a490edbeb33d3e3d5cc93c4765703d1dd791642f1f116a0dd852be2419b2af72bf"
        "e9a030e860b0288b5d77",
        "0e12bf1718e9cef5599ba1c3882fe8046a90874eefce8f2ccc20e4f2741fb0a33a3848aec9c9305fbecbd2d76819967d4671acc6431e"
        "4037968db37878e695c1",
        "95297b0f95a2fa67d00707d609dfd4fc05c89dafc2ef6d6ea55bec771ea333734d9251e79082ecda866efef13c459e1a631386b7e354"
        "c899f5f112ca85d71583",
        "4f456c502493bdc0ed2ab756a3a6ed4d67352a697d4216e93212b127a63d5411ce6fa98d5dbefd73263e3728142743818166ed7dd636"
        "87dd2a8ca1d2f4fbd8e1");
}

// Seeds all 256 bytes, so public encryption has its random padding available.
R_RandomContext seeded_random(uint32_t seed) {
    R_RandomContext r;
    R_RandomInit(&r);
    const Bytes s = pseudo_random(256, seed);
    R_RandomUpdate(&r, s.data(), 256);
    return r;
}

// A raw block b^d mod n (what a private-key holder would send), built with the plain
// exponent so that any block, well-formed or not, can be fed to the public decryption.
Bytes raw_private(const KeyPair& k, const Bytes& block) {
    // 128 bytes fit the largest modulus; the output is cut down to the length actually returned,
    // and EXPECT lets a failure still return a buffer.
    Bytes out(128);
    uint32_t len = 0;
    EXPECT_EQ(RSA_RawPrivate(out.data(), &len, block.data(), uint32_t(block.size()), k.priv), 0);
    out.resize(len);
    return out;
}
// The raw b^e mod n, so hand-made type 2 blocks, valid or not, can be given to the private
// decryption.
Bytes raw_public(const KeyPair& k, const Bytes& block) {
    Bytes out(128);
    uint32_t len = 0;
    EXPECT_EQ(RSA_RawPublic(out.data(), &len, block.data(), uint32_t(block.size()), k.pub), 0);
    out.resize(len);
    return out;
}

// Lays out 00, type, the pad bytes, 00 and the data, which must total k; e.g. k = 128 with 8 pad
// bytes leaves 128 - 11 = 117 data bytes.
Bytes type_block(size_t k, unsigned char type, size_t pad, unsigned char pad_byte, const Bytes& data) {
    Bytes b = {0x00, type};
    b.insert(b.end(), pad, pad_byte);
    b.push_back(0x00);
    b.insert(b.end(), data.begin(), data.end());
    EXPECT_EQ(b.size(), k);
    return b;
}

}  // namespace

TEST(Rsa, signature_example_1_1_signs_and_verifies) {
    const KeyPair key = signature_example_key();
    // DigestInfo of the example message (SHA-1), signed as raw data.
    const Bytes digest_info = from_hex("3021300906052b0e03021a05000414cd8b6538cb8e8de566b68bd067569dbf1ee2718e");
    const std::string signature =
        "6bc3a06656842930a247e30d5864b4d819236ba7c68965862ad7dbc4e24af28e86bb531f03358be5fb74777c6086f850caef893f0d6f"
        "cc2d0c91ec013693b4ea00b80cd49aac4ecb5f8911afe539ada4a8f3823d1d13e472d1490547c659c7617f3d24087ddb6f2b72096167"
        "fc097cab18e9a458fcb634cdce8ee35894c484d7";
    unsigned char out[128];
    uint32_t len = 0;
    // Type 1 padding is deterministic, so the block signed from the DigestInfo must match the
    // published signature byte for byte.
    ASSERT_EQ(RSAPrivateEncrypt(out, &len, digest_info.data(), uint32_t(digest_info.size()), &key.priv), 0);
    EXPECT_EQ(len, 128u);
    EXPECT_EQ(to_hex(out, len), signature);
    const Bytes sig = from_hex(signature);
    unsigned char recovered[128];
    ASSERT_EQ(RSAPublicDecrypt(recovered, &len, sig.data(), 128, &key.pub), 0);
    EXPECT_EQ(to_hex(recovered, len), to_hex(digest_info));
}

TEST(Rsa, encryption_example_1_1_decrypts) {
    const KeyPair key = encryption_example_key();
    const Bytes cipher = from_hex(
        "50b4c14136bd198c2f3c3ed243fce036e168d56517984a263cd66492b80804f169d210f2b9bdfb48b12f9ea05009c77da257cc600cce"
        "fe3a6283789d8ea0e607ac58e2690ec4ebc10146e8cbaa5ed4d5cce6fe7b0ff9efc1eabb564dbf498285f449ee61dd7b42ee5b5892cb"
        "90601f30cda07bf26489310bcd23b528ceab3c31");
    unsigned char out[128];
    uint32_t len = 0;
    ASSERT_EQ(RSAPrivateDecrypt(out, &len, cipher.data(), uint32_t(cipher.size()), &key.priv), 0);
    EXPECT_EQ(to_hex(out, len), "6628194e12073db03ba94cda9ef9532397d50dba79b987004afefe34");
}

TEST(Rsa, crt_private_operation_equals_the_plain_exponentiation) {
    const KeyPair key = encryption_example_key();
    for (uint32_t seed : {1u, 2u, 3u}) {
        Bytes c = pseudo_random(128, seed);
        c[0] &= 0x7F;  // below the modulus
        MPDigit cn[MP_MAX_DIGITS], d[MP_MAX_DIGITS], n[MP_MAX_DIGITS], m[MP_MAX_DIGITS];
        MP_FromBytes(cn, MP_MAX_DIGITS, c.data(), 128);
        MP_FromBytes(d, MP_MAX_DIGITS, key.priv.exponent, 128);
        MP_FromBytes(n, MP_MAX_DIGITS, key.priv.modulus, 128);
        // The plain c^d mod n over the full modulus, the reference the private operation must
        // match.
        MP_ModPower(m, cn, d, 32, n, 32);
        unsigned char expected[128];
        MP_ToBytes(expected, 128, m, 32);
        EXPECT_EQ(to_hex(raw_private(key, c)), to_hex(expected, 128));
    }
}

TEST(Rsa, round_trips_for_every_input_length) {
    const KeyPair key = encryption_example_key();
    R_RandomContext random = seeded_random(9);
    // Lengths 0 to 5 step by 1, then 12, 19 and onwards by 7 up to 110, then 117, the maximum for
    // a 128-byte modulus, after which 118 ends the loop.
    for (uint32_t len = 0; len <= 117; len += (len < 5 || len > 112) ? 1 : 7) {
        const Bytes data = pseudo_random(len, len);
        unsigned char c[128], back[128];
        uint32_t clen = 0, blen = 0;
        // The type 1 path takes even an empty input.
        ASSERT_EQ(RSAPrivateEncrypt(c, &clen, data.data(), len, &key.priv), 0) << len;
        ASSERT_EQ(RSAPublicDecrypt(back, &blen, c, clen, &key.pub), 0) << len;
        EXPECT_EQ(Bytes(back, back + blen), data);
        ASSERT_EQ(RSAPublicEncrypt(c, &clen, data.data(), len, &key.pub, &random), 0);
        if (len == 0) {
            // The type 2 separator is then the last byte, which does not count.
            EXPECT_EQ(RSAPrivateDecrypt(back, &blen, c, clen, &key.priv), MORDAN_BAD_DATA);
        } else {
            ASSERT_EQ(RSAPrivateDecrypt(back, &blen, c, clen, &key.priv), 0) << len;
            EXPECT_EQ(Bytes(back, back + blen), data);
        }
    }
}

TEST(Rsa, length_limits_and_modulus_sizes) {
    struct Case {
        uint16_t bits;
        uint32_t k;
    };
    // The byte length is the bit count rounded up to whole bytes: 1017 and 1020 give 128, 1016
    // gives 127; above 1024 it returns 0.
    for (const Case c : {Case{1024, 128}, Case{1020, 128}, Case{1017, 128}, Case{1016, 127}, Case{512, 64}})
        EXPECT_EQ(rsa_modulus_len(c.bits), c.k) << c.bits;
    EXPECT_EQ(rsa_modulus_len(1025), 0u);

    const KeyPair key = encryption_example_key();
    R_RandomContext random = seeded_random(1);
    unsigned char out[128];
    uint32_t len = 0;
    const Bytes big(129, 1);
    // 118 is one byte over the 117-byte limit for k = 128; the decryptions are given 129 bytes,
    // one more than k.
    EXPECT_EQ(RSAPublicEncrypt(out, &len, big.data(), 118, &key.pub, &random), MORDAN_BAD_LENGTH);
    EXPECT_EQ(RSAPrivateEncrypt(out, &len, big.data(), 118, &key.priv), MORDAN_BAD_LENGTH);
    EXPECT_EQ(RSAPublicDecrypt(out, &len, big.data(), 129, &key.pub), MORDAN_BAD_LENGTH);
    EXPECT_EQ(RSAPrivateDecrypt(out, &len, big.data(), 129, &key.priv), MORDAN_BAD_LENGTH);

    // A record claiming more than 1024 bits is refused, never read past its fields.
    KeyPair wide = key;
    wide.pub.bits = wide.priv.bits = 2048;
    // Refusal comes from the bits field alone, whatever the stored fields hold.
    EXPECT_EQ(RSAPublicEncrypt(out, &len, big.data(), 10, &wide.pub, &random), MORDAN_BAD_LENGTH);
    EXPECT_EQ(RSAPrivateEncrypt(out, &len, big.data(), 10, &wide.priv), MORDAN_BAD_LENGTH);
    EXPECT_EQ(RSAPublicDecrypt(out, &len, big.data(), 128, &wide.pub), MORDAN_BAD_LENGTH);
    EXPECT_EQ(RSAPrivateDecrypt(out, &len, big.data(), 128, &wide.priv), MORDAN_BAD_LENGTH);
}

TEST(Rsa, public_encryption_with_an_unseeded_structure_returns_1032_and_consumes_nothing) {
    const KeyPair key = encryption_example_key();
    R_RandomContext random;
    R_RandomInit(&random);
    // 255 seed bytes leave one byte needed, so the random context cannot yet give padding.
    const Bytes seed = pseudo_random(255, 4);
    R_RandomUpdate(&random, seed.data(), 255);
    const R_RandomContext before = random;
    unsigned char out[128];
    std::memset(out, 0x77, sizeof out);
    uint32_t len = 0;
    EXPECT_EQ(RSAPublicEncrypt(out, &len, seed.data(), 10, &key.pub, &random), MORDAN_NEEDS_RANDOM);
    // The refusal leaves the context untouched and writes nothing to the output.
    EXPECT_EQ(std::memcmp(&random, &before, sizeof random), 0);
    EXPECT_EQ(out[0], 0x77);
}

TEST(Rsa, decryptions_check_the_block_strictly) {
    const KeyPair key = signature_example_key();
    const size_t k = 128;
    const Bytes data = pseudo_random(20, 5);
    // 00 02 followed by 126 bytes of 0x44: no zero separator anywhere after the type byte.
    Bytes no_separator = {0x00, 0x02};
    no_separator.insert(no_separator.end(), k - 2, 0x44);
    Bytes zero_only_last = no_separator;
    // The only zero is the last byte, giving an empty payload, which is refused as in the
    // zero-length round trip.
    zero_only_last[k - 1] = 0x00;
    Bytes all_ff = {0x00, 0x01};
    all_ff.insert(all_ff.end(), k - 2, 0xFF);
    struct Case {
        const char* what;
        Bytes block;
        int32_t status;
    };
    // Type 1 blocks, given to the public decryption.
    const Case type1[] = {
        {"8 bytes 0xFF", type_block(k, 1, 8, 0xFF, pseudo_random(k - 11, 1)), 0},
        {"7 bytes 0xFF", type_block(k, 1, 7, 0xFF, pseudo_random(k - 10, 1)), MORDAN_BAD_DATA},
        {"a type 2 block", type_block(k, 2, 105, 0x33, data), MORDAN_BAD_DATA},
        {"a pad byte other than 0xFF", type_block(k, 1, 105, 0xFE, data), MORDAN_BAD_DATA},
        {"no separator", all_ff, MORDAN_BAD_DATA},
    };
    for (const auto& c : type1) {
        unsigned char out[128];
        uint32_t len = 0;
        // Raw private exponentiation of the hand-made block, so the public decryption sees exactly
        // that block.
        const Bytes sig = raw_private(key, c.block);
        EXPECT_EQ(RSAPublicDecrypt(out, &len, sig.data(), uint32_t(sig.size()), &key.pub), c.status) << c.what;
        if (c.status == 0) {
            // Offset 11 is where the data starts only because the accepted cases have exactly 8
            // pad bytes.
            EXPECT_EQ(Bytes(out, out + len), Bytes(c.block.begin() + 11, c.block.end()));
        }
    }
    // Type 2 blocks, given to the private decryption.
    const Case type2[] = {
        {"8 pad bytes", type_block(k, 2, 8, 0x5A, pseudo_random(k - 11, 2)), 0},
        {"7 pad bytes", type_block(k, 2, 7, 0x5A, pseudo_random(k - 10, 2)), MORDAN_BAD_DATA},
        {"a type 1 block", type_block(k, 1, 105, 0xFF, data), MORDAN_BAD_DATA},
        {"no 0x00 after position 1", no_separator, MORDAN_BAD_DATA},
        {"the only 0x00 in the last byte", zero_only_last, MORDAN_BAD_DATA},
    };
    for (const auto& c : type2) {
        unsigned char out[128];
        uint32_t len = 0;
        const Bytes enc = raw_public(key, c.block);
        EXPECT_EQ(RSAPrivateDecrypt(out, &len, enc.data(), uint32_t(enc.size()), &key.priv), c.status) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(Bytes(out, out + len), Bytes(c.block.begin() + 11, c.block.end()));
        }
    }
}

TEST(Rsa, inputs_not_below_the_modulus_and_foreign_signatures_give_1025) {
    const KeyPair key = signature_example_key(), other = encryption_example_key();
    unsigned char out[128];
    std::memset(out, 0x77, sizeof out);
    uint32_t len = 0;
    // The modulus itself is not below the modulus, and neither is 128 bytes of 0xFF, so the input
    // is refused before any exponentiation result is used.
    EXPECT_EQ(RSAPublicDecrypt(out, &len, key.pub.modulus, 128, &key.pub), MORDAN_BAD_DATA);
    EXPECT_EQ(RSAPrivateDecrypt(out, &len, key.pub.modulus, 128, &key.priv), MORDAN_BAD_DATA);
    const Bytes all_ones(128, 0xFF);
    EXPECT_EQ(RSAPublicDecrypt(out, &len, all_ones.data(), 128, &key.pub), MORDAN_BAD_DATA);
    EXPECT_EQ(out[0], 0x77) << "nothing written on failure";
    // Signed with one key, opened with the other.
    const Bytes data = pseudo_random(36, 6);
    unsigned char sig[128];
    ASSERT_EQ(RSAPrivateEncrypt(sig, &len, data.data(), 36, &other.priv), 0);
    // Opened with the wrong public key, the block the test expects back is not a valid type 1
    // block, so it gets MORDAN_BAD_DATA.
    EXPECT_EQ(RSAPublicDecrypt(out, &len, sig, 128, &key.pub), MORDAN_BAD_DATA);
}

TEST(Rsa, a_512_bit_key_takes_up_to_53_bytes) {
    // Any odd 512-bit modulus serves for the length checks, which come before the arithmetic.
    KeyPair key{};
    key.pub.bits = key.priv.bits = 512;
    // Filling the low 64 bytes with 0xC5 gives a modulus of exactly 512 bits, top bit set and odd;
    // 53 = 64 - 11 is the largest input.
    std::memset(key.pub.modulus + 64, 0xC5, 64);
    key.pub.exponent[127] = 3;
    std::memcpy(key.priv.modulus, key.pub.modulus, 128);
    R_RandomContext random = seeded_random(3);
    const Bytes data(54, 0x21);
    unsigned char out[128];
    uint32_t len = 0;
    EXPECT_EQ(RSAPublicEncrypt(out, &len, data.data(), 53, &key.pub, &random), 0);
    EXPECT_EQ(len, 64u);
    EXPECT_EQ(RSAPublicEncrypt(out, &len, data.data(), 54, &key.pub, &random), MORDAN_BAD_LENGTH);
    EXPECT_EQ(RSAPrivateEncrypt(out, &len, data.data(), 54, &key.priv), MORDAN_BAD_LENGTH);
    // 65 bytes are one more than k = 64.
    EXPECT_EQ(RSAPublicDecrypt(out, &len, data.data(), 65, &key.pub), MORDAN_BAD_LENGTH);
}

namespace {

// An OpenSSL key read back from `openssl rsa -text`, with prime 1 the larger prime.
std::map<std::string, std::string> read_openssl_key(const korvel::testing::TempDir& dir, const std::string& pem) {
    std::map<std::string, std::string> fields;
    // A failed openssl run returns an empty map, which the caller then rejects.
    if (run({"openssl", "rsa", "-in", pem, "-text", "-noout"}, dir / "key.txt") != 0) return fields;
    const Bytes text = read_file(dir / "key.txt");
    std::istringstream in(std::string(text.begin(), text.end()));
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // A line that does not start with a space names a field by the text before its colon; the
        // indented lines after it are appended to that field as they stand.
        if (line[0] != ' ') {
            current = line.substr(0, line.find(':'));
            if (current == "publicExponent") {
                // The public exponent stands on its own header line inside "(0x...)"; an odd digit
                // count is padded, so 10001 becomes 010001.
                const auto open = line.find("(0x");
                std::string hex = line.substr(open + 3, line.find(')') - open - 3);
                if (hex.size() % 2) hex = "0" + hex;
                fields[current] = hex;
                current.clear();
            }
            continue;
        }
        if (!current.empty()) fields[current] += line;
    }
    return fields;
}

}  // namespace

// Parameterised by the modulus size in bits.
class RsaOracle : public testing::TestWithParam<uint16_t> {};

TEST_P(RsaOracle, four_directions_with_an_openssl_key) {
    if (!have_program("openssl")) GTEST_SKIP() << "openssl missing";
    korvel::testing::TempDir dir;
    {
        const uint16_t bits = GetParam();
        const std::string pem = (dir / "key.pem").string();
        std::map<std::string, std::string> f;
        // The private operation wants prime 1 to be the larger prime: draw keys until it is.
        for (int attempt = 0; attempt < 40; ++attempt) {
            ASSERT_EQ(run({"openssl", "genrsa", "-out", pem, std::to_string(bits)}), 0);
            f = read_openssl_key(dir, pem);
            ASSERT_FALSE(f["prime1"].empty());
            const Bytes p = from_hex(f["prime1"]), q = from_hex(f["prime2"]);
            MPDigit pd[MP_MAX_DIGITS], qd[MP_MAX_DIGITS];
            MP_FromBytes(pd, MP_MAX_DIGITS, p.data(), uint32_t(p.size()));
            MP_FromBytes(qd, MP_MAX_DIGITS, q.data(), uint32_t(q.size()));
            if (MP_Compare(pd, qd, MP_MAX_DIGITS) > 0) break;
            f.clear();
        }
        ASSERT_FALSE(f.empty()) << "no key with prime 1 > prime 2";
        const KeyPair key = make_key(bits, f["modulus"], f["publicExponent"], f["privateExponent"], f["prime1"],
                                     f["prime2"], f["exponent1"], f["exponent2"], f["coefficient"]);
        // Rounded up to whole bytes: 1017 bits give 128, 512 give 64.
        const uint32_t k = (bits + 7) / 8;
        R_RandomContext random = seeded_random(bits);
        // 1 byte, 53 bytes, and the maximum k - 11; for 512 bits the last two are both 53.
        for (uint32_t len : {1u, 53u, k - 11}) {
            const Bytes data = pseudo_random(len, bits + len);
            write_file(dir / "data", data);
            const std::string tag = std::to_string(bits) + " bits, " + std::to_string(len) + " bytes";

            // 1. Raw type 1 signature: deterministic, so the bytes must match. (pkeyutl signs at
            // most 64 bytes of raw input.)
            unsigned char ours[128], back[128];
            uint32_t ours_len = 0, back_len = 0;
            ASSERT_EQ(RSAPrivateEncrypt(ours, &ours_len, data.data(), len, &key.priv), 0) << tag;
            // Only short inputs get the signature comparison in both directions; encryption is
            // checked at every length.
            if (len <= 64) {
                ASSERT_EQ(run({"openssl", "pkeyutl", "-sign", "-inkey", pem, "-in", (dir / "data").string(), "-out",
                               (dir / "sig").string()}),
                          0)
                    << tag;
                EXPECT_EQ(to_hex(ours, ours_len), to_hex(read_file(dir / "sig"))) << tag;

                // 2. Verify-recover of our signature by OpenSSL, and of OpenSSL's by us.
                write_file(dir / "oursig", Bytes(ours, ours + ours_len));
                ASSERT_EQ(run({"openssl", "pkeyutl", "-verifyrecover", "-inkey", pem, "-in", (dir / "oursig").string(),
                               "-out", (dir / "recovered").string()}),
                          0)
                    << tag;
                EXPECT_EQ(read_file(dir / "recovered"), data) << tag;
                const Bytes theirs = read_file(dir / "sig");
                ASSERT_EQ(RSAPublicDecrypt(back, &back_len, theirs.data(), uint32_t(theirs.size()), &key.pub), 0)
                    << tag;
                EXPECT_EQ(Bytes(back, back + back_len), data) << tag;
            }

            // 3. Our public encryption, opened by OpenSSL.
            ASSERT_EQ(RSAPublicEncrypt(ours, &ours_len, data.data(), len, &key.pub, &random), 0) << tag;
            write_file(dir / "ourenc", Bytes(ours, ours + ours_len));
            ASSERT_EQ(run({"openssl", "pkeyutl", "-decrypt", "-inkey", pem, "-in", (dir / "ourenc").string(), "-out",
                           (dir / "opened").string()}),
                      0)
                << tag;
            EXPECT_EQ(read_file(dir / "opened"), data) << tag;

            // 4. OpenSSL's public encryption, opened by us.
            ASSERT_EQ(run({"openssl", "pkeyutl", "-encrypt", "-inkey", pem, "-in", (dir / "data").string(), "-out",
                           (dir / "enc").string()}),
                      0);
            // OpenSSL's ciphertext is read back as a file and checked only through our private
            // decryption.
            const Bytes enc = read_file(dir / "enc");
            ASSERT_EQ(RSAPrivateDecrypt(back, &back_len, enc.data(), uint32_t(enc.size()), &key.priv), 0) << tag;
            EXPECT_EQ(Bytes(back, back + back_len), data) << tag;
        }
    }
}

// Test names come out as bits_512, bits_1017, bits_1020 and bits_1024.
INSTANTIATE_TEST_SUITE_P(KeySizes, RsaOracle, testing::Values(512, 1017, 1020, 1024),
                         [](const testing::TestParamInfo<uint16_t>& info) {
                             return "bits_" + std::to_string(info.param);
                         });
