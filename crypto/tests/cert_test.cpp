/*
 * Tests coding and decoding of certificates and certification requests against fixture files and
 * the openssl command-line tool. Decoded runs the certificate decoder into every output and frees
 * the decoder's buffers when it goes out of scope. make_certificate and make_request run the
 * coders into a 4000-byte buffer, cut to the length written. Certificates made here are checked by
 * openssl verify, or for MD4 by recovering the signature block and comparing it with a DigestInfo
 * built from the TBS bytes. Slot values are indexes into the name arrays, and the same order shows
 * in the encoded subject checked below.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/include/mordan32.h"
#include "crypto/tests/secure_support.h"

using namespace secure_test;

namespace {

enum Slot { kO = 0, kOU = 1, kCN = 2, kC = 6, kUid = 9, kSerialNumber = 10 };

// Everything a certificate decodes into; gives its buffers back on destruction.
struct Decoded {
    DataItem reserved{}, serial{};
    DistinguishedName issuer{}, subject{};
    char from[40] = {}, to[40] = {};
    // verified starts at 77 so a test can see that the decoder wrote it; result starts at -1 so a
    // decode that never ran cannot read as 0 or 1.
    int32_t algorithm = 0, verified = 77;
    R_RSAPublicKey key{};
    ExtendedAttributes attributes{};
    int32_t result = -1;

    // issuer_key may be nullptr, which decodes without a signature check.
    Decoded(const Bytes& der, const R_RSAPublicKey* issuer_key) {
        result = PKCS_DeCodeCertificate_(der.data(), static_cast<uint32_t>(der.size()), &reserved, &serial, 0, &issuer,
                                         from, to, &subject, &algorithm, &key, issuer_key, &verified, &attributes);
    }
    // The decoder allocates the name, attribute and serial buffers. Freeing them here covers the
    // case where an ASSERT ends the test early.
    ~Decoded() {
        VB_CleanArray(issuer.attr, MORDAN_NAME_SLOTS);
        VB_CleanArray(subject.attr, MORDAN_NAME_SLOTS);
        VB_CleanArray(attributes.attr, MORDAN_ATTRIBUTE_SLOTS);
        VB_CleanArray(&serial, 1);
    }
};

DataItem item(const std::string& s) {
    // The item borrows the string's bytes without copying them, so the string must outlive every
    // use of the item.
    return DataItem{reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())), static_cast<uint32_t>(s.size())};
}

struct Made {
    Bytes der;
    int32_t result = 0;
};

// A certificate made by the library for `subject_key`, issued and signed with `issuer_key`.
Made make_certificate(const DistinguishedName& issuer, const DistinguishedName& subject, const Bytes& serial,
                      const R_RSAPublicKey& subject_key, const R_RSAPrivateKey& issuer_key, int algorithm = 103) {
    Made m;
    // The coder reports the bytes written in len, and the vector is then cut to that length.
    m.der.resize(4000);
    uint32_t len = 0;
    DataItem s{const_cast<uint8_t*>(serial.data()), static_cast<uint32_t>(serial.size())};
    // The two validity times are UTCTime strings of the form YYMMDDHHMMSSZ, 13 characters each.
    m.result = PKCS_CodeCertificate_(m.der.data(), &len, 0, &s, algorithm, &issuer, "250101000000Z", "351231235959Z",
                                     &subject, 100, &subject_key, &issuer_key);
    m.der.resize(len);
    return m;
}

std::string pem_of(const TempDir& dir, const std::string& name, const Bytes& der) {
    write_file(dir.file(name + ".der"), der);
    // The DER file is converted to PEM for the later openssl x509 and verify calls.
    run({"openssl", "x509", "-inform", "DER", "-in", dir.file(name + ".der"), "-out", dir.file(name + ".pem")});
    return dir.file(name + ".pem");
}

// The TBSCertificate bytes of a certificate: the first element of its outer SEQUENCE.
Bytes tbs_of(const Bytes& der) {
    // A length byte with its top bit set is long form: its low seven bits count the length bytes
    // that follow, so the inner element starts after them. For example, 30 82 .. .. gives at = 2 +
    // 2 = 4.
    size_t at = der[1] & 0x80 ? 2 + (der[1] & 0x7f) : 2;
    size_t hdr = der[at + 1] & 0x80 ? 2 + (der[at + 1] & 0x7f) : 2;
    // In short form the length is the byte itself; in long form the loop gathers the length bytes
    // big-endian. For example, 30 82 01 50 at at gives hdr 4 and len 0x150, and the slice holds 4
    // + 0x150 bytes.
    size_t len = hdr == 2 ? der[at + 1] : 0;
    for (size_t i = 2; i < hdr; ++i) len = len << 8 | der[at + i];
    return Bytes(der.begin() + static_cast<long>(at), der.begin() + static_cast<long>(at + hdr + len));
}

std::string recovered_digest_info(const TempDir& dir, const Bytes& der, const std::string& issuer_pem) {
    // The last 128 bytes are the signature, the size of one block of the 1024-bit keys these
    // fixtures use.
    write_file(dir.file("sig"), Bytes(der.end() - 128, der.end()));
    run({"openssl", "rsa", "-in", fixture_path(issuer_pem), "-pubout", "-out", dir.file("issuer.pub")});
    // verifyrecover removes the PKCS #1 padding with the issuer's public key and leaves the signed
    // block, which is returned as hex.
    run({"openssl", "pkeyutl", "-verifyrecover", "-pubin", "-inkey", dir.file("issuer.pub"), "-in", dir.file("sig"),
         "-pkeyopt", "rsa_padding_mode:pkcs1", "-out", dir.file("recovered")});
    return to_hex(read_file(dir.file("recovered")));
}

std::string md4_digest_info(const TempDir& dir, const Bytes& der) {
    write_file(dir.file("tbs"), tbs_of(der));
    // MD4 is available only from OpenSSL's legacy provider, so both providers are loaded.
    run({"openssl", "dgst", "-md4", "-binary", "-provider", "legacy", "-provider", "default", "-out", dir.file("md4"),
         dir.file("tbs")});
    // The fixed prefix goes in front of the 16-byte MD4 digest, so the whole string can equal the
    // recovered block.
    return "3020300c06082a864886f70d020405000410" + to_hex(read_file(dir.file("md4")));
}

TEST(Certificates, openssl_version_1_certificates_decode_and_verify_under_their_issuer) {
    R_RSAPublicKey ca = public_of(private_key("ca.p8"));
    R_RSAPublicKey user = public_of(private_key("user.p8"));
    struct Case {
        const char* file;
        int algorithm;
        const char* serial;
        bool verifies;
    } cases[] = {{"user.cer", 103, "00c51234", true}, {"user_md4.cer", 102, "0102", false}};
    for (const Case& k : cases) {
        // OpenSSL 3.0 signs MD4 over a DigestInfo that names 1.2.840.113549.2.3 instead of MD4's
        // 1.2.840.113549.2.4, so its MD4 certificates decode but do not verify.
        Decoded d(fixture(k.file), k.verifies ? &ca : nullptr);
        ASSERT_EQ(d.result, 1) << k.file;
        EXPECT_EQ(d.verified, k.verifies ? 1 : 0);
        EXPECT_EQ(d.algorithm, k.algorithm);
        EXPECT_EQ(to_hex(d.serial.Data, d.serial.len), k.serial) << "serial bytes as they stand";
        // The serial buffer holds one byte past len, and that byte is a NUL.
        EXPECT_EQ(d.serial.Data[d.serial.len], 0) << "handed out with a closing NUL";
        EXPECT_EQ(slot_text(d.issuer.attr[kO]), "Autoridad Certificadora");
        EXPECT_EQ(slot_text(d.issuer.attr[kOU]), "Pruebas");
        EXPECT_EQ(slot_text(d.issuer.attr[kCN]), "AC de pruebas");
        EXPECT_EQ(slot_text(d.subject.attr[kCN]), "Juan Perez");
        EXPECT_EQ(slot_text(d.subject.attr[kSerialNumber]), "PEJJ800101AAA");
        EXPECT_EQ(slot_text(d.subject.attr[kC]), "MX");
        EXPECT_EQ(slot_text(d.subject.attr[kOU]), "<null>");
        // A UTCTime is 13 characters and ends in Z.
        EXPECT_EQ(std::strlen(d.from), 13u);
        EXPECT_EQ(d.from[12], 'Z');
        EXPECT_EQ(d.key.bits, 1024);
        EXPECT_EQ(std::memcmp(d.key.modulus, user.modulus, 128), 0);
        EXPECT_EQ(std::memcmp(d.key.exponent, user.exponent, 128), 0);
    }
    // The CA certificate is self-signed, so it decodes under its own key.
    Decoded self(fixture("ca.cer"), &ca);
    EXPECT_EQ(self.result, 1);
    EXPECT_EQ(to_hex(self.serial.Data, self.serial.len), "008a1b2c3d");
}

TEST(Certificates, a_wrong_issuer_key_gives_zero_and_flag_minus_one_and_no_key_flag_zero) {
    R_RSAPublicKey other = public_of(private_key("other.p8"));
    // With a key that is not the signer's, the decode fails: result 0, verified -1, and the serial
    // left empty.
    Decoded wrong(fixture("user.cer"), &other);
    EXPECT_EQ(wrong.result, 0);
    EXPECT_EQ(wrong.verified, -1);
    EXPECT_EQ(wrong.serial.Data, nullptr) << "nothing is handed out on failure";

    Bytes der = fixture("user.cer");
    DataItem reserved{}, serial{};
    DistinguishedName issuer{}, subject{};
    char from[40], to[40];
    int32_t algorithm = 0, verified = 5;
    R_RSAPublicKey key{};
    ExtendedAttributes attributes{};
    // VB_PKCS_GetPKey takes no issuer key, so it decodes fully but sets verified to 0.
    EXPECT_EQ(VB_PKCS_GetPKey(der.data(), uint32_t(der.size()), &reserved, &serial, 0, &issuer, from, to, &subject,
                              &algorithm, &key, &verified, &attributes),
              1);
    EXPECT_EQ(verified, 0);
    // The item helpers read what the decoder handed out.
    unsigned char buffer[64] = {};
    // GetItem is given kCN + 1, a slot number counted from one, and returns the count it copied:
    // 10 bytes for the CN.
    EXPECT_EQ(GetItem(subject.attr, kCN + 1, buffer), 10u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 10), "Juan Perez");
    Get_Item_Stream(&subject.attr[kC], buffer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "MX");
    // Both names were allocated by the decoder, so both are freed; afterwards every subject slot
    // is null.
    VB_CleanArray(issuer.attr, MORDAN_NAME_SLOTS);
    VB_CleanArray(subject.attr, MORDAN_NAME_SLOTS);
    for (const DataItem& a : subject.attr) EXPECT_EQ(a.Data, nullptr);
    VB_CleanArray(subject.attr, MORDAN_NAME_SLOTS);  // all empty: nothing happens
    VB_CleanVariable(serial.Data, 0, 0);             // count 0 gives nothing back
    VB_CleanVariable(serial.Data, 0, 1);
}

TEST(Certificates, forms_outside_version_1_are_refused) {
    // Each fixture is named for its form: a version 3 certificate, UTF8 names, and a SHA-256
    // signature. The decoder gives 0 for each.
    for (const char* file : {"v3.cer", "utf8.cer", "sha256.cer"}) {
        Decoded d(fixture(file), nullptr);
        EXPECT_EQ(d.result, 0) << file;
    }
    // A subject holding an e-mail address attribute.
    TempDir dir;
    ASSERT_EQ(run({"openssl", "req", "-new", "-key", fixture_path("other.key.pem"), "-subj",
                   "/CN=Con correo/emailAddress=a@b.mx", "-out", dir.file("r.csr")}),
              0);
    // The certificate is self-signed with other.key.pem, uses MD5 and is written as DER; the
    // decoder must refuse it.
    ASSERT_EQ(run({"openssl", "x509", "-req", "-in", dir.file("r.csr"), "-signkey", fixture_path("other.key.pem"),
                   "-md5", "-outform", "DER", "-out", dir.file("mail.cer")}),
              0);
    Decoded mail(read_file(dir.file("mail.cer")), nullptr);
    EXPECT_EQ(mail.result, 0);
    // Cut and oversized inputs.
    Bytes good = fixture("user.cer");
    // Every eleventh prefix length, from 0 up to short of the whole file, must be refused, so no
    // cut point reads as a full certificate.
    for (size_t n = 0; n < good.size(); n += 11) {
        Decoded cut(Bytes(good.begin(), good.begin() + static_cast<long>(n)), nullptr);
        EXPECT_EQ(cut.result, 0) << n;
    }
    // An input of 4001 bytes, all 0x30, is refused.
    Bytes big(4001, 0x30);
    Decoded over(big, nullptr);
    EXPECT_EQ(over.result, 0);
}

TEST(Certificates, ours_round_trip_and_pass_openssl_verify) {
    R_RSAPrivateKey ca_key = private_key("ca.p8"), user_key = private_key("user.p8");
    R_RSAPublicKey ca_pub = public_of(ca_key), user_pub = public_of(user_key);
    std::string o = "Autoridad de Pruebas", cn = "AC Korvel", c = "MX", ucn = "Maria Lopez", rfc = "LOMM800101XYZ";
    DistinguishedName ca_name{}, user_name{};
    ca_name.attr[kO] = item(o);
    ca_name.attr[kCN] = item(cn);
    ca_name.attr[kC] = item(c);
    user_name.attr[kCN] = item(ucn);
    user_name.attr[kSerialNumber] = item(rfc);
    user_name.attr[kC] = item(c);

    TempDir dir;
    Made ca = make_certificate(ca_name, ca_name, from_hex("01"), ca_pub, ca_key);
    ASSERT_EQ(ca.result, 1);
    std::string ca_pem = pem_of(dir, "ca", ca.der);
    // Algorithms 103 and 102 are the ids the first test reads from the openssl fixtures for MD5
    // and MD4.
    for (int algorithm : {103, 102}) {
        Made user = make_certificate(ca_name, user_name, from_hex("00f00d"), user_pub, ca_key, algorithm);
        ASSERT_EQ(user.result, 1) << algorithm;
        std::string user_pem = pem_of(dir, "user" + std::to_string(algorithm), user.der);
        EXPECT_EQ(run({"openssl", "x509", "-in", user_pem, "-text", "-noout"}, dir.file("text")), 0);
        if (algorithm == 103) {
            // -auth_level 0 lets openssl accept the 1024-bit key and the old digest that a higher
            // security level would reject.
            EXPECT_EQ(run({"openssl", "verify", "-auth_level", "0", "-CAfile", ca_pem, user_pem}), 0);
        } else {
            // OpenSSL's MD4 DigestInfo is not the standard one (see above): recover the signature
            // block with the CA's public key and compare it with DigestInfo(MD4) of the TBS bytes.
            EXPECT_EQ(recovered_digest_info(dir, user.der, "ca.key.pem"), md4_digest_info(dir, user.der));
        }

        Decoded d(user.der, &ca_pub);
        ASSERT_EQ(d.result, 1);
        EXPECT_EQ(d.verified, 1);
        EXPECT_EQ(d.algorithm, algorithm);
        EXPECT_EQ(to_hex(d.serial.Data, d.serial.len), "00f00d");
        EXPECT_STREQ(d.from, "250101000000Z");
        EXPECT_STREQ(d.to, "351231235959Z");
        // Every slot, including the empty ones, must decode back exactly as written.
        for (int s = 0; s < MORDAN_NAME_SLOTS; ++s) {
            EXPECT_EQ(slot_text(d.issuer.attr[s]), slot_text(ca_name.attr[s])) << s;
            EXPECT_EQ(slot_text(d.subject.attr[s]), slot_text(user_name.attr[s])) << s;
        }
        EXPECT_EQ(std::memcmp(&d.key, &user_pub, sizeof user_pub), 0);
        // Checking against the subject's own key fails, giving result 0 and flag -1.
        Decoded wrong(user.der, &user_pub);
        EXPECT_EQ(wrong.result, 0);
        EXPECT_EQ(wrong.verified, -1);
    }
    // The modulus (first byte with its top bit set) gets its sign byte: 02 81 81 00.
    Made user = make_certificate(ca_name, user_name, from_hex("02"), user_pub, ca_key);
    // 02 81 81 00: the INTEGER tag, long form with one length byte, 0x81 = 129 content bytes (the
    // 128-byte modulus plus the zero sign byte), then the modulus's first byte.
    Bytes marker = {0x02, 0x81, 0x81, 0x00, user_pub.modulus[0]};
    ASSERT_GE(user_pub.modulus[0], 0x80);
    EXPECT_NE(std::search(user.der.begin(), user.der.end(), marker.begin(), marker.end()), user.der.end());
    // Asking for algorithm 100 as the signature algorithm makes the coder fail with 0.
    EXPECT_EQ(make_certificate(ca_name, user_name, from_hex("02"), user_pub, ca_key, 100).result, 0);
}

TEST(Certificates, names_are_written_one_attribute_per_set_slot_ten_first) {
    R_RSAPrivateKey key = private_key("user.p8");
    R_RSAPublicKey pub = public_of(key);
    std::string cn = "Solo", o = "Org";
    DistinguishedName only_cn{}, two{};
    only_cn.attr[kCN] = item(cn);
    two.attr[kCN] = item(cn);
    two.attr[kO] = item(o);
    std::string uid = "\x01\x02";
    two.attr[kUid] = item(uid);
    // only_cn is the issuer and two is the subject; both are signed with the user key.
    Made m = make_certificate(only_cn, two, from_hex("05"), pub, key);
    ASSERT_EQ(m.result, 1);
    // Issuer: SEQUENCE { SET { SEQUENCE { 2.5.4.3, PrintableString "Solo" } } }.
    Bytes issuer = from_hex("300f310d300b0603550403130453 6f6c6f");
    EXPECT_NE(std::search(m.der.begin(), m.der.end(), issuer.begin(), issuer.end()), m.der.end());
    // Subject: uniqueIdentifier (slot 9, a BIT STRING), then CN, then O.
    Bytes subject = from_hex(
        "302b"
        "310c300a060355042d0303000102"
        "310d300b0603550403130453 6f6c6f"
        "310c300a060355040a13034f7267");
    // The uniqueIdentifier is a BIT STRING of content 00 01 02, a zero pad-bit byte before the two
    // bytes given.
    EXPECT_NE(std::search(m.der.begin(), m.der.end(), subject.begin(), subject.end()), m.der.end());
    Decoded d(m.der, &pub);
    ASSERT_EQ(d.result, 1);
    // The decoder gives the uniqueIdentifier back without its pad byte.
    EXPECT_EQ(to_hex(d.subject.attr[kUid].Data, d.subject.attr[kUid].len), "0102");
    // An empty name is an empty SEQUENCE.
    DistinguishedName empty{};
    Made e = make_certificate(empty, empty, from_hex("05"), pub, key);
    ASSERT_EQ(e.result, 1);
    Decoded de(e.der, &pub);
    EXPECT_EQ(de.result, 1);
}

// Requests ---------------------------------------------------------------------------------

struct Request {
    Bytes der;
    int32_t result = 0;
};

// The request is signed with user.p8 and carries its public key; the coder's result is kept so
// tests can expect failure.
Request make_request(const DistinguishedName& subject, const ExtendedAttributes& attributes, int algorithm = 103) {
    R_RSAPrivateKey key = private_key("user.p8");
    R_RSAPublicKey pub = public_of(key);
    Request r;
    r.der.resize(4000);
    uint32_t len = 0;
    r.result = PKCS_CodeCertificationRequest_(r.der.data(), &len, algorithm, &subject, &pub, &key, &attributes);
    r.der.resize(len);
    return r;
}

TEST(Requests, round_trip_with_their_attributes_and_verify_with_openssl) {
    std::string cn = "Juan Perez", mail = "juan@example.mx", challenge = "clave";
    DistinguishedName subject{};
    subject.attr[kCN] = item(cn);
    ExtendedAttributes attributes{};
    attributes.attr[0] = item(mail);
    attributes.attr[1] = item(challenge);
    Request r = make_request(subject, attributes, 103);
    ASSERT_EQ(r.result, 1);

    DistinguishedName back{};
    ExtendedAttributes back_attributes{};
    R_RSAPublicKey key{};
    int32_t algorithm = 0, verified = 0;
    // For requests the tests expect 0 when the request decodes and its signature checks. A request
    // that decodes but fails the check gives 1 with verified 0.
    ASSERT_EQ(PKCS_DeCodeCertificationRequest_(r.der.data(), uint32_t(r.der.size()), &algorithm, &back, &key, &verified,
                                               &back_attributes),
              0);
    EXPECT_EQ(verified, 1);
    EXPECT_EQ(algorithm, 103);
    EXPECT_EQ(slot_text(back.attr[kCN]), cn);
    EXPECT_EQ(slot_text(back_attributes.attr[0]), mail);
    EXPECT_EQ(slot_text(back_attributes.attr[1]), challenge);
    R_RSAPublicKey expected = public_of(private_key("user.p8"));
    EXPECT_EQ(std::memcmp(&key, &expected, sizeof key), 0);
    VB_CleanArray(back.attr, MORDAN_NAME_SLOTS);
    VB_CleanArray(back_attributes.attr, MORDAN_ATTRIBUTE_SLOTS);

    // Structure: the key's algorithm is the signature algorithm; the attribute block is a SET
    // holding extendedCertificateAttributes, the challenge password before the e-mail address.
    TempDir dir;
    write_file(dir.file("req.der"), r.der);
    ASSERT_EQ(run({"openssl", "asn1parse", "-inform", "DER", "-in", dir.file("req.der")}, dir.file("parse")), 0);
    Bytes parse = read_file(dir.file("parse"));
    std::string text(parse.begin(), parse.end());
    EXPECT_NE(text.find("md5WithRSAEncryption"), std::string::npos);
    // The trailing newline makes the search match only a line ending in "rsaEncryption".
    // md5WithRSAEncryption therefore does not count, and no plain rsaEncryption identifier may
    // appear.
    EXPECT_EQ(text.find("rsaEncryption\n"), std::string::npos) << text;
    size_t ext = text.find(":extendedCertificateAttributes");
    size_t pass = text.find("challengePassword"), email = text.find("emailAddress");
    ASSERT_NE(ext, std::string::npos) << text;
    // In the dump the extendedCertificateAttributes identifier comes first, then the challenge
    // password, then the e-mail address, although the e-mail address was given in attr[0].
    EXPECT_LT(ext, pass);
    EXPECT_LT(pass, email);

    // Signature: cut out the CertificationRequestInfo and the signature bytes.
    uint32_t info_off = r.der[1] & 0x80 ? 2 + (r.der[1] & 0x7f) : 2;
    uint32_t info_hdr = r.der[info_off + 1] & 0x80 ? 2 + (r.der[info_off + 1] & 0x7f) : 2;
    uint32_t info_len = 0;
    for (uint32_t i = 2; i < info_hdr; ++i) info_len = info_len << 8 | r.der[info_off + i];
    if (info_hdr == 2) info_len = r.der[info_off + 1];
    Bytes info(r.der.begin() + info_off, r.der.begin() + info_off + info_hdr + info_len);
    // The request ends with the 128-byte signature made by the 1024-bit user key.
    Bytes signature(r.der.end() - 128, r.der.end());
    write_file(dir.file("info"), info);
    write_file(dir.file("sig"), signature);
    ASSERT_EQ(run({"openssl", "rsa", "-in", fixture_path("user.key.pem"), "-pubout", "-out", dir.file("pub.pem")}), 0);
    // openssl dgst hashes the info bytes with MD5 and checks the signature against the user's
    // public key; exit status 0 means it verified.
    EXPECT_EQ(run({"openssl", "dgst", "-md5", "-verify", dir.file("pub.pem"), "-signature", dir.file("sig"),
                   dir.file("info")},
                  dir.file("verify")),
              0);
}

TEST(Requests, without_attributes_there_is_no_block_and_id_100_cannot_sign) {
    std::string cn = "Sin atributos";
    DistinguishedName subject{};
    subject.attr[kCN] = item(cn);
    ExtendedAttributes none{};
    Request r = make_request(subject, none, 101);
    ASSERT_EQ(r.result, 1);
    Bytes ext = from_hex("2a864886f70d010909");
    // These identifier bytes must appear nowhere in the request, so no attribute block was
    // written.
    EXPECT_EQ(std::search(r.der.begin(), r.der.end(), ext.begin(), ext.end()), r.der.end());
    DistinguishedName back{};
    ExtendedAttributes attributes{};
    attributes.attr[0] = item("stale");
    R_RSAPublicKey key{};
    int32_t algorithm = 0, verified = 0;
    ASSERT_EQ(PKCS_DeCodeCertificationRequest_(r.der.data(), uint32_t(r.der.size()), &algorithm, &back, &key, &verified,
                                               &attributes),
              0);
    EXPECT_EQ(algorithm, 101);
    // The decoder empties both attribute slots when the request carries none, so what the caller
    // held in them is gone.
    EXPECT_EQ(attributes.attr[0].Data, nullptr);
    EXPECT_EQ(attributes.attr[1].Data, nullptr);
    VB_CleanArray(back.attr, MORDAN_NAME_SLOTS);

    // Algorithm 100 cannot sign, so the request coder fails with 0.
    EXPECT_EQ(make_request(subject, none, 100).result, 0);

    // A changed byte breaks the signature: result 1, flag 0.
    Bytes tampered = r.der;
    // Flipping the low bit of a middle byte keeps the DER readable but breaks the signature.
    tampered[tampered.size() / 2] ^= 1;
    verified = 9;
    // A null attribute array is accepted when the caller does not want the attributes.
    EXPECT_EQ(PKCS_DeCodeCertificationRequest_(tampered.data(), uint32_t(tampered.size()), &algorithm, &back, &key,
                                               &verified, nullptr),
              1);
    EXPECT_EQ(verified, 0);
    VB_CleanArray(back.attr, MORDAN_NAME_SLOTS);
}

}  // namespace
