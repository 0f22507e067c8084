// RSA key-pair generation: size limits, seeding, the properties every pair must have, a
// check of a generated key by `openssl rsa -check`, and determinism.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/bignum/mp.h"
#include "crypto/include/mordan32.h"
#include "crypto/keygen/keygen.h"
#include "toolkit_support.h"

using namespace mordan;
using namespace toolkit_test;

namespace {

// Feeds exactly 256 pseudo-random bytes, the count R_GetRandomBytesNeeded starts from in the
// random tests, so the returned context is ready to generate; the same seed always rebuilds the
// same context, which the determinism tests depend on.
R_RandomContext seeded_random(uint32_t seed) {
    R_RandomContext r;
    R_RandomInit(&r);
    const Bytes s = pseudo_random(256, seed);
    R_RandomUpdate(&r, s.data(), 256);
    return r;
}

// Twice MP_MAX_DIGITS digits wide so that MP_Multiply of two MP_MAX_DIGITS-digit operands has room
// for its double-length product; the zero initialiser leaves the high digits clean when fewer
// bytes are read in.
struct Number {
    MPDigit d[2 * MP_MAX_DIGITS] = {};
    // Converts big-endian bytes into the low MP_MAX_DIGITS digits only.
    explicit Number(const unsigned char* bytes, uint32_t len) { MP_FromBytes(d, MP_MAX_DIGITS, bytes, len); }
    Number() = default;
};

// Finds the first nonzero byte of a big-endian value and adds 8 bits for each byte after it to the
// significant bits MP_DigitBits reports for that byte; for {0x00, 0x05}, with 3 bits in 5, the
// result is 0 * 8 + 3 = 3, and an all-zero input gives 0.
uint32_t bit_length(const unsigned char* bytes, size_t len) {
    for (size_t i = 0; i < len; ++i)
        if (bytes[i] != 0) return uint32_t((len - i - 1) * 8 + MP_DigitBits(bytes[i]));
    return 0;
}

// DER INTEGER of an unsigned big-endian field.
Bytes der_integer(const unsigned char* bytes, size_t len) {
    // Skips leading zero bytes but always keeps at least one, so an all-zero field is encoded with
    // the single content byte 0x00.
    size_t start = 0;
    while (start + 1 < len && bytes[start] == 0) ++start;
    Bytes content(bytes + start, bytes + len);
    // A DER INTEGER is signed, so content whose top bit is set would read as negative; a 0x00 is
    // put in front, e.g. the byte 0x80 encodes as 02 02 00 80.
    if (content[0] & 0x80) content.insert(content.begin(), 0);
    Bytes out = {0x02};
    // Short-form length for up to 127 content bytes, otherwise 0x81 and one length byte, which
    // reaches 255; the largest field here is 128 bytes plus a sign byte, so 129.
    if (content.size() < 128) {
        out.push_back(uint8_t(content.size()));
    } else {
        out.push_back(0x81);
        out.push_back(uint8_t(content.size()));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

}  // namespace

// The table ends with a 0 entry; the test expects 1027 primes before it, the first 3 and the last
// 8191.
TEST(KeyGen, small_odd_primes_table) {
    size_t count = 0;
    while (RSA_SmallOddPrimes[count] != 0) ++count;
    EXPECT_EQ(count, 1027u);
    EXPECT_EQ(RSA_SmallOddPrimes[0], 3u);
    EXPECT_EQ(RSA_SmallOddPrimes[1026], 8191u);
}

TEST(KeyGen, sizes_outside_508_to_1024_and_unseeded_structures_are_refused) {
    R_RSAPublicKey pub;
    R_RSAPrivateKey priv;
    // The 0x5A fill and the copies let the test prove that refused requests leave both output
    // records byte-for-byte untouched.
    std::memset(&pub, 0x5A, sizeof pub);
    std::memset(&priv, 0x5A, sizeof priv);
    const R_RSAPublicKey pub_before = pub;
    const R_RSAPrivateKey priv_before = priv;
    R_RandomContext random = seeded_random(1);
    // 507 and 1025 are the values just outside the accepted range 508 to 1024; 0 and 2048 lie far
    // outside it.
    for (uint32_t bits : {0u, 507u, 1025u, 2048u}) {
        const R_RSAKeyRequest request{bits, 1};
        EXPECT_EQ(R_GeneratePEMKeys(&pub, &priv, &request, &random), MORDAN_BAD_MODULUS_BITS) << bits;
    }
    // Initialised but never updated, this context still needs 256 seed bytes, so generation must
    // stop with MORDAN_NEEDS_RANDOM.
    R_RandomContext unseeded;
    R_RandomInit(&unseeded);
    const R_RSAKeyRequest request{512, 1};
    EXPECT_EQ(R_GeneratePEMKeys(&pub, &priv, &request, &unseeded), MORDAN_NEEDS_RANDOM);
    // Checked after both the size refusals and the unseeded refusal, so no refused call may have
    // written anything.
    EXPECT_EQ(std::memcmp(&pub, &pub_before, sizeof pub), 0);
    EXPECT_EQ(std::memcmp(&priv, &priv_before, sizeof priv), 0);
}

TEST(KeyGen, generated_pairs_have_every_required_property) {
    struct Case {
        uint32_t bits;
        int32_t large_exponent;
    };
    // The cases cover both ends of the range, odd and even sizes, and both exponent choices.
    for (const Case c : {Case{508, 0}, Case{520, 1}, Case{1023, 0}, Case{1024, 1}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, large exponent " << c.large_exponent);
        // Seeding by the bit count gives each case a different pair, yet the same one on every
        // run.
        R_RandomContext random = seeded_random(c.bits);
        R_RSAPublicKey pub;
        R_RSAPrivateKey priv;
        const R_RSAKeyRequest request{c.bits, c.large_exponent};
        ASSERT_EQ(R_GeneratePEMKeys(&pub, &priv, &request, &random), 0);

        EXPECT_EQ(pub.bits, c.bits);
        EXPECT_EQ(priv.bits, c.bits);
        // A bit length over all 128 bytes equal to the request means the modulus has exactly that
        // many bits, its top bit set.
        EXPECT_EQ(bit_length(pub.modulus, 128), c.bits) << "top bit of the modulus set";
        EXPECT_EQ(std::memcmp(pub.modulus, priv.modulus, 128), 0);
        EXPECT_EQ(std::memcmp(pub.exponent, priv.publicExponent, 128), 0);
        // The exponent is right-aligned in 128 bytes: its last 3 bytes hold 65537 or 3, and the
        // next check requires the 125 bytes before them to be zero.
        EXPECT_EQ(to_hex(pub.exponent + 125, 3), c.large_exponent ? "010001" : "000003");
        EXPECT_EQ(bit_length(pub.exponent, 125), 0u);
        // Prime 1 takes the larger half of the bits: 1023 gives 512, 508 gives 254.
        EXPECT_EQ(bit_length(priv.prime[0], 64), (c.bits + 1) / 2);

        // Every operand uses MP_MAX_DIGITS digits; the doubled width of Number is what keeps p
        // times q from overflowing.
        const uint32_t n = MP_MAX_DIGITS;
        Number p(priv.prime[0], 64), q(priv.prime[1], 64), modulus(pub.modulus, 128), d(priv.exponent, 128),
            dp(priv.primeExponent[0], 64), dq(priv.primeExponent[1], 64), u(priv.coefficient, 64), e(pub.exponent, 128);
        EXPECT_GT(MP_Compare(p.d, q.d, n), 0) << "prime 1 is the larger";
        Number product, one, p1, q1, t;
        MP_Multiply(product.d, p.d, q.d, n);
        EXPECT_EQ(MP_Compare(product.d, modulus.d, n), 0);
        one.d[0] = 1;
        MP_Subtract(p1.d, p.d, one.d, n);
        MP_Subtract(q1.d, q.d, one.d, n);
        MP_Mod(t.d, d.d, n, p1.d, n);
        EXPECT_EQ(MP_Compare(t.d, dp.d, n), 0) << "dP = d mod (p - 1)";
        MP_Mod(t.d, d.d, n, q1.d, n);
        EXPECT_EQ(MP_Compare(t.d, dq.d, n), 0) << "dQ = d mod (q - 1)";
        // u is the CRT coefficient, the inverse of q modulo p.
        MP_ModMultiply(t.d, u.d, q.d, p.d, n);
        EXPECT_EQ(MP_Compare(t.d, one.d, n), 0) << "coefficient · q = 1 mod p";
        // e · d = 1 modulo (p - 1) and (q - 1).
        MP_ModMultiply(t.d, e.d, d.d, p1.d, n);
        EXPECT_EQ(MP_Compare(t.d, one.d, n), 0);
        MP_ModMultiply(t.d, e.d, d.d, q1.d, n);
        EXPECT_EQ(MP_Compare(t.d, one.d, n), 0);
        // 65537 is prime, so p - 1 not being a multiple of it means e is invertible modulo p - 1;
        // for e = 3, a prime above 3 must be 2 mod 3, since 1 mod 3 would make 3 divide p - 1.
        if (c.large_exponent) {
            Number f4, r;
            f4.d[0] = 65537;
            MP_Mod(r.d, p1.d, n, f4.d, n);
            EXPECT_FALSE(MP_IsZero(r.d, n)) << "p - 1 not a multiple of 65537";
            MP_Mod(r.d, q1.d, n, f4.d, n);
            EXPECT_FALSE(MP_IsZero(r.d, n));
        } else {
            Number three, r;
            three.d[0] = 3;
            MP_Mod(r.d, p.d, n, three.d, n);
            EXPECT_EQ(r.d[0], 2u);
            MP_Mod(r.d, q.d, n, three.d, n);
            EXPECT_EQ(r.d[0], 2u);
        }

        // The pair works: public encryption opened by the private key, and a signature.
        const Bytes data = pseudo_random(40, c.bits);
        // 128-byte buffers fit the largest modulus; 40 data bytes fit even at 508 bits, where k is
        // 64 bytes and at most 64 - 11 = 53 bytes can be encrypted.
        unsigned char enc[128], back[128];
        uint32_t len = 0, back_len = 0;
        ASSERT_EQ(RSAPublicEncrypt(enc, &len, data.data(), 40, &pub, &random), 0);
        ASSERT_EQ(RSAPrivateDecrypt(back, &back_len, enc, len, &priv), 0);
        EXPECT_EQ(Bytes(back, back + back_len), data);
        // The private encryption is the deterministic type 1 block, checked here as a signature
        // opened by the public key.
        ASSERT_EQ(RSAPrivateEncrypt(enc, &len, data.data(), 40, &priv), 0);
        ASSERT_EQ(RSAPublicDecrypt(back, &back_len, enc, len, &pub), 0);
        EXPECT_EQ(Bytes(back, back + back_len), data);
    }
}

TEST(KeyGen, the_same_random_state_gives_the_same_pair) {
    // Two contexts from the same seed must give identical records, compared byte for byte.
    R_RandomContext a = seeded_random(77), b = seeded_random(77);
    R_RSAPublicKey pa, pb;
    R_RSAPrivateKey ka, kb;
    const R_RSAKeyRequest request{600, 1};
    ASSERT_EQ(R_GeneratePEMKeys(&pa, &ka, &request, &a), 0);
    ASSERT_EQ(R_GeneratePEMKeys(&pb, &kb, &request, &b), 0);
    EXPECT_EQ(std::memcmp(&ka, &kb, sizeof ka), 0);
    EXPECT_EQ(std::memcmp(&pa, &pb, sizeof pa), 0);
}

TEST(KeyGen, a_fixed_random_state_gives_the_known_pair) {
    // The pair from a fixed seed, recorded once: a faster prime search or exponentiation must
    // find exactly the same primes.
    struct Case {
        uint16_t bits;
        int large_exponent;
        const char* modulus_tail;  // last 16 bytes of the modulus
        const char* prime_tail;    // last 8 bytes of prime 1
    };
    const Case cases[] = {
        {1024, 1, "39ea27b3a5af7c89fc06fc644284c91d", "da4f45dcef22aa99"},
        {512 + 100, 0, "f37c9efc1675767bc359aeca9bfc1c9b", "962bc7b03a94ee03"},
    };
    for (const auto& c : cases) {
        // A fresh context from seed 2024 for each case, so both cases start from the same state.
        R_RandomContext random = seeded_random(2024);
        R_RSAPublicKey pub;
        R_RSAPrivateKey priv;
        const R_RSAKeyRequest request{c.bits, c.large_exponent};
        ASSERT_EQ(R_GeneratePEMKeys(&pub, &priv, &request, &random), 0);
        // The last 16 bytes of the 128-byte modulus field and the last 8 of the 64-byte prime
        // field.
        EXPECT_EQ(to_hex(pub.modulus + 112, 16), c.modulus_tail) << c.bits;
        EXPECT_EQ(to_hex(priv.prime[0] + 56, 8), c.prime_tail) << c.bits;
    }
}

// Builds a PKCS #1 RSAPrivateKey in DER, a SEQUENCE of version 0 and then n, e, d, p, q, dP, dQ
// and qInv in that order, and lets `openssl rsa -check` judge it.
TEST(KeyGenOracle, openssl_accepts_a_generated_key) {
    if (!have_program("openssl")) GTEST_SKIP() << "openssl missing";
    R_RandomContext random = seeded_random(5);
    R_RSAPublicKey pub;
    R_RSAPrivateKey priv;
    const R_RSAKeyRequest request{1024, 1};
    ASSERT_EQ(R_GeneratePEMKeys(&pub, &priv, &request, &random), 0);
    const unsigned char zero = 0;
    // Version 0 is encoded from one zero byte as 02 01 00.
    Bytes body = der_integer(&zero, 1);
    for (const auto& [field, len] : std::vector<std::pair<const unsigned char*, size_t>>{{priv.modulus, 128},
                                                                                         {priv.publicExponent, 128},
                                                                                         {priv.exponent, 128},
                                                                                         {priv.prime[0], 64},
                                                                                         {priv.prime[1], 64},
                                                                                         {priv.primeExponent[0], 64},
                                                                                         {priv.primeExponent[1], 64},
                                                                                         {priv.coefficient, 64}}) {
        const Bytes i = der_integer(field, len);
        body.insert(body.end(), i.begin(), i.end());
    }
    // SEQUENCE tag with the 0x82 long form, a two-byte big-endian length, since the body of a
    // 1024-bit key runs to hundreds of bytes.
    Bytes der = {0x30, 0x82, uint8_t(body.size() >> 8), uint8_t(body.size())};
    der.insert(der.end(), body.begin(), body.end());
    korvel::testing::TempDir dir;
    write_file(dir / "key.der", der);
    // Success needs both a zero exit status and the text "RSA key ok" in the output written to
    // check.txt.
    ASSERT_EQ(run({"openssl", "rsa", "-inform", "DER", "-in", (dir / "key.der").string(), "-check", "-noout"},
                  dir / "check.txt"),
              0);
    const Bytes text = read_file(dir / "check.txt");
    EXPECT_NE(std::string(text.begin(), text.end()).find("RSA key ok"), std::string::npos);
}
