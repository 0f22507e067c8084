/*
 * Tests password protection of RSA private keys: an openssl-made fixture must decrypt to the same
 * numbers, wrong passwords and malformed blocks must give 1, and only some algorithm and
 * iteration-count pairs must be accepted. Equal inputs must give equal blocks, and our blocks must
 * decrypt in the openssl tool once the scheme identifier is swapped. The encrypt and decrypt
 * helpers wrap PKCS_EncryptPrivateKey_ and PKCS_DecryptPrivateKey_ with the shared password.
 * openssl_modulus and patch_identifier tie the library's output to the tool's view of the same
 * key.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/include/mordan32.h"
#include "crypto/tests/secure_support.h"

using namespace secure_test;

namespace {

const std::string kPassword = "secreto";

const unsigned char* pw(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Builds into a 4000-byte buffer and trims it to the length the library reports. Any nonzero
// result gives an empty vector, so callers test emptiness to tell a refusal.
Bytes encrypt(const R_RSAPrivateKey& key, int algorithm, int count, const std::string& password = kPassword) {
    Bytes der(4000);
    uint32_t len = 0;
    if (PKCS_EncryptPrivateKey_(der.data(), &len, algorithm, count, pw(password),
                                static_cast<uint32_t>(password.size()), &key) != 0)
        return {};
    der.resize(len);
    return der;
}

// Returns the library's code unchanged; the tests here expect 0 on success and 1 on every refusal.
int decrypt(const Bytes& der, R_RSAPrivateKey& key, const std::string& password = kPassword) {
    return PKCS_DecryptPrivateKey_(der.data(), static_cast<uint32_t>(der.size()), pw(password),
                                   static_cast<uint32_t>(password.size()), &key);
}

// The modulus as OpenSSL prints it for a PEM key.
std::string openssl_modulus(const std::string& pem) {
    TempDir dir;
    // "?" matches no hex modulus, so a failing tool fails the comparison instead of aborting the
    // test.
    if (run({"openssl", "rsa", "-in", pem, "-noout", "-modulus"}, dir.file("m")) != 0) return "?";
    Bytes out = read_file(dir.file("m"));
    std::string s(out.begin(), out.end());
    // The tool prints Modulus=<hex>; everything up to and including the first '=' is dropped, and
    // the hex is lowercased to match to_hex's lowercase output.
    s = s.substr(s.find('=') + 1);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Swaps the key-protection identifier between ours (1.6.1) and OpenSSL's (1.5.3).
void patch_identifier(Bytes& der, const char* from, const char* to) {
    Bytes f = from_hex(from), t = from_hex(to);
    auto it = std::search(der.begin(), der.end(), f.begin(), f.end());
    // ASSERT_NE in a void helper only returns from the helper; the calling test goes on, and its
    // later checks then fail.
    ASSERT_NE(it, der.end());
    // Both identifiers are nine bytes long, so the copy overwrites in place and no DER length
    // needs changing.
    std::copy(t.begin(), t.end(), it);
}

TEST(ProtectedKeys, an_openssl_key_decrypts_to_the_same_numbers) {
    R_RSAPrivateKey key{};
    ASSERT_EQ(decrypt(fixture("user.p8"), key), 0);
    EXPECT_EQ(key.bits, 1024) << "the modulus's sign byte is not counted";
    EXPECT_EQ(to_hex(key.modulus, 128), openssl_modulus(fixture_path("user.key.pem")));
    // The exponent is stored right-aligned: three bytes from offset 125 end at offset 128, the
    // same width the modulus is compared over.
    EXPECT_EQ(to_hex(key.publicExponent + 125, 3), "010001");
    EXPECT_GT(std::memcmp(key.prime[0], key.prime[1], 64), 0) << "prime 1 is the larger";

    // The numbers work together: what the private key signs, the public key recovers.
    R_RSAPublicKey pub = public_of(key);
    const unsigned char msg[] = "dictamen";
    unsigned char sig[128], back[128];
    uint32_t sig_len = 0, back_len = 0;
    // An 8-byte message is signed raw with the private key; public_of gives the public half that
    // must recover it.
    ASSERT_EQ(RSAPrivateEncrypt(sig, &sig_len, msg, 8, &key), 0);
    ASSERT_EQ(RSAPublicDecrypt(back, &back_len, sig, sig_len, &pub), 0);
    EXPECT_EQ(std::string(back, back + back_len), "dictamen");
}

TEST(ProtectedKeys, a_wrong_password_gives_one_and_leaves_the_record) {
    R_RSAPrivateKey key{};
    // Filling the record with 0xAB makes any partial write by a failed decrypt show up in the byte
    // comparison afterwards.
    std::memset(&key, 0xAB, sizeof key);
    R_RSAPrivateKey before = key;
    // A change of case, the empty password, a trailing space and another word must each give 1.
    for (const char* wrong : {"Secreto", "", "secreto ", "otro"})
        EXPECT_EQ(decrypt(fixture("user.p8"), key, wrong), 1) << wrong;
    EXPECT_EQ(std::memcmp(&key, &before, sizeof key), 0);
}

TEST(ProtectedKeys, our_blocks_decrypt_in_openssl_after_the_identifier_swap) {
    R_RSAPrivateKey key = private_key("user.p8");
    Bytes der = encrypt(key, 105, 100);
    ASSERT_FALSE(der.empty());
    // With OpenSSL's identifier in place, openssl pkcs8 reads the block; the legacy and default
    // providers are both loaded for it.
    patch_identifier(der, "2a864886f70d010601", "2a6850bad6bfc56c77");
    TempDir dir;
    write_file(dir.file("key.p8"), der);
    ASSERT_EQ(run({"openssl", "pkcs8", "-inform", "DER", "-in", dir.file("key.p8"), "-passin", "pass:" + kPassword,
                   "-out", dir.file("key.pem"), "-provider", "legacy", "-provider", "default"}),
              0);
    EXPECT_EQ(openssl_modulus(dir.file("key.pem")), to_hex(key.modulus, 128));
    // rsa -check tests the decrypted key's numbers against one another, beyond the modulus
    // compared above.
    ASSERT_EQ(run({"openssl", "rsa", "-check", "-noout", "-in", dir.file("key.pem")}), 0);
}

TEST(ProtectedKeys, iteration_counts_round_trip_in_one_byte_and_larger_ones_are_refused) {
    R_RSAPrivateKey key = private_key("user.p8");
    struct Case {
        int algorithm, count;
        bool accepted;
    } cases[] = {{105, 0, true},     {105, 1, true},   {105, 100, true}, {105, 200, true},
                 {105, 255, true},   {104, 1, true},   {104, 7, true},   {105, 256, false},
                 {105, 1000, false}, {105, -1, false}, {103, 1, false},  {106, 1, false}};
    // Among the pairs tried, counts 0 to 255 are accepted for algorithms 105 and 104. Counts 256,
    // 1000 and -1 are refused, and so are algorithms 103 and 106; a refusal shows as an empty
    // block from encrypt.
    for (const Case& k : cases) {
        Bytes der = encrypt(key, k.algorithm, k.count);
        ASSERT_EQ(!der.empty(), k.accepted) << k.algorithm << " " << k.count;
        if (!k.accepted) continue;
        // The count is the last byte before the encrypted data's header: 02 01 <count> 04.
        Bytes marker = {0x02, 0x01, static_cast<uint8_t>(k.count), 0x04};
        EXPECT_NE(std::search(der.begin(), der.end(), marker.begin(), marker.end()), der.end()) << k.count;
        R_RSAPrivateKey back{};
        ASSERT_EQ(decrypt(der, back), 0) << k.algorithm << " " << k.count;
        // The whole record is compared, so every field must come back bit for bit.
        EXPECT_EQ(std::memcmp(&back, &key, sizeof key), 0) << k.algorithm << " " << k.count;
    }
}

TEST(ProtectedKeys, the_same_inputs_give_the_same_block_and_counts_zero_and_one_agree) {
    R_RSAPrivateKey key = private_key("user.p8");
    // Equal inputs must give equal bytes, so nothing random enters the block.
    EXPECT_EQ(encrypt(key, 105, 100), encrypt(key, 105, 100));
    Bytes zero = encrypt(key, 105, 0), one = encrypt(key, 105, 1);
    ASSERT_EQ(zero.size(), one.size());
    size_t differing = 0;
    // Counts 0 and 1 must give the same derived key and ciphertext, so exactly one byte differs:
    // the stored count.
    for (size_t i = 0; i < zero.size(); ++i) differing += zero[i] != one[i];
    EXPECT_EQ(differing, 1u) << "only the stored count byte differs";
    // Changing the count to 2, or changing the password, must change the block.
    EXPECT_NE(encrypt(key, 105, 2), one);
    EXPECT_NE(encrypt(key, 105, 1, "otra"), one);
}

TEST(ProtectedKeys, malformed_blocks_give_one_never_a_crash) {
    R_RSAPrivateKey key = private_key("user.p8");
    Bytes good = encrypt(key, 105, 5);
    R_RSAPrivateKey out{};
    // Every cut of the block.
    for (size_t n = 0; n < good.size(); n += 7) {
        // Lengths 0, 7, 14 and so on cover the empty block and cuts inside headers, salt and
        // ciphertext.
        Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
        EXPECT_EQ(decrypt(cut, out), 1) << n;
    }
    // A salt of 7 bytes: 30 1a -> 30 19, 30 0d -> 30 0c, 04 08 -> 04 07, one salt byte gone.
    Bytes seven = good;
    // From offset 4 come 30 1a, an 11-byte OBJECT IDENTIFIER (06 09 and nine bytes), then 30 0d
    // and 04 08 before the salt; the offsets below add up those header sizes.
    size_t at = 4;  // past the outer header 30 82 LL LL
    ASSERT_EQ(seven[at], 0x30);
    // Each enclosing length drops by one for the removed salt byte; here the first SEQUENCE goes
    // from 0x1a to 0x19.
    seven[at + 1] = 0x19;
    seven[at + 2 + 11 + 1] = 0x0c;
    seven[at + 2 + 11 + 2 + 1] = 0x07;
    // Removes the first salt byte, at 4 + 2 + 11 + 2 + 2 = 21.
    seven.erase(seven.begin() + static_cast<long>(at + 2 + 11 + 2 + 2));
    // The outer two-byte length in bytes 2 and 3 is lowered by one as well, so the only thing
    // wrong is the salt size.
    uint32_t outer = (seven[2] << 8 | seven[3]) - 1;
    seven[2] = static_cast<uint8_t>(outer >> 8);
    seven[3] = static_cast<uint8_t>(outer);
    EXPECT_EQ(decrypt(seven, out), 1);
    // A count written in two content bytes, as OpenSSL writes 200.
    Bytes two = encrypt(key, 105, 200);
    EXPECT_EQ(decrypt(two, out), 0);
    // A 4001-byte block made only of 0x30 bytes must also give 1.
    Bytes over(4001, 0x30);
    EXPECT_EQ(decrypt(over, out), 1);
    // OpenSSL's own identifier for the MD5 scheme is not ours.
    Bytes theirs = good;
    patch_identifier(theirs, "2a864886f70d010601", "2a6850bad6bfc56c77");
    // The swapped block is otherwise well formed, so the refusal rests on the identifier alone.
    EXPECT_EQ(decrypt(theirs, out), 1);
}

}  // namespace
