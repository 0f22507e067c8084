/*
 * Tests the sealed-file writer PKCS_BuildFile_ and the reader PKCS_OpenFile_BI end to end, through
 * files in a temporary folder. The SealedFiles fixture loads a signer (user) and a recipient (ca)
 * certificate and key, plus a 10000-byte patterned source; seal and open write their inputs to
 * fixed names in that folder and read back the output and the result code. A small DER walker and
 * writer of the tests' own lets checks look inside files and build messages by hand, while openssl
 * and nettle-hash serve as outside references for RSA, DES-CBC and MD2. Refusals give codes from
 * 1000 to 1014, success gives 2000, and TearDown empties the library's sets and restores the seed
 * source after each test.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "crypto/include/mordan32.h"
#include "crypto/pool/pool.h"
#include "crypto/sets/sets.h"
#include "crypto/tests/secure_support.h"

using namespace secure_test;

namespace {

const std::string kPassword = "secreto";
// The set names checked by no_secret_outlives_a_call: each must be absent after a build, and again
// after VB_SET_Destroy_All.
const char* const kAllSetNames[] = {"newsignercertificates", "privatekeys",    "passwords",   "recipientcertificates",
                                    "recipientinfos",        "signatures",     "envelopekey", "signerinfos",
                                    "certificates",          "userprivatekey", "userpassword"};

// A minimal DER walker and writer of the tests' own, independent of the library's coder.
struct Node {
    uint8_t tag = 0;
    // start is the offset of the tag, header counts the tag and length bytes, and length is the
    // content length the header states; end() is one past the content.
    size_t start = 0, header = 0, length = 0;
    size_t end() const { return start + header + length; }
};

// Reads the short form (a length byte below 0x80) or the long form, where the low seven bits count
// the big-endian length bytes that follow; 30 82 01 f4 gives header 4 and length 500. Tags are
// taken as one byte, and b.at throws std::out_of_range past the buffer's end instead of reading
// beyond it.
Node node_at(const Bytes& b, size_t at) {
    Node n;
    n.start = at;
    n.tag = b.at(at);
    uint8_t first = b.at(at + 1);
    if (first < 0x80) {
        n.header = 2;
        n.length = first;
    } else {
        n.header = 2 + (first & 0x7f);
        for (size_t i = 2; i < n.header; ++i) n.length = n.length << 8 | b.at(at + i);
    }
    return n;
}

std::vector<Node> children(const Bytes& b, const Node& parent) {
    std::vector<Node> out;
    // Walks siblings from the parent's first content byte until its stated end. A child that runs
    // past that end is still added and stops the loop.
    for (size_t at = parent.start + parent.header; at < parent.end();) {
        out.push_back(node_at(b, at));
        at = out.back().end();
    }
    return out;
}

// content_of gives only the content bytes; whole below also keeps the tag and length header.
Bytes content_of(const Bytes& b, const Node& n) {
    return Bytes(b.begin() + static_cast<long>(n.start + n.header), b.begin() + static_cast<long>(n.end()));
}
Bytes whole(const Bytes& b, const Node& n) {
    return Bytes(b.begin() + static_cast<long>(n.start), b.begin() + static_cast<long>(n.end()));
}

// The length is short form below 128; above that come minimal big-endian length bytes after 0x80
// plus their count, so 300 bytes of content give 82 01 2c. Empty content gives length 0, as in the
// NULL used by algorithm.
Bytes tlv(uint8_t tag, const Bytes& content) {
    Bytes out = {tag};
    size_t n = content.size();
    if (n < 128) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        Bytes len;
        for (; n != 0; n >>= 8) len.insert(len.begin(), static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes oid(const char* hex) { return tlv(0x06, from_hex(hex)); }
const char* const kOidData = "2a864886f70d010701";
const char* const kOidMd2 = "2a864886f70d0202";
const char* const kOidRsa = "2a864886f70d010101";
// An algorithm identifier: a SEQUENCE of the OBJECT IDENTIFIER and a NULL parameter.
Bytes algorithm(const char* hex) { return tlv(0x30, cat({oid(hex), tlv(0x05, {})})); }
// The hex of md2_of's 16-byte digest is appended to this prefix to form the DigestInfo that the
// tests expect a signature to carry.
const std::string kMd2InfoPrefix = "3020300c06082a864886f70d020205000410";

// issuerAndSerialNumber of a certificate, its issuer Name copied as it stands.
Bytes issuer_and_serial(const Bytes& cert) {
    // The outer SEQUENCE's first child is the signed part; its child 2 is copied as the issuer and
    // child 0 as the serial, in issuer-then-serial order.
    std::vector<Node> tbs = children(cert, children(cert, node_at(cert, 0))[0]);
    return tlv(0x30, cat({whole(cert, tbs[2]), whole(cert, tbs[0])}));
}

struct Sealed {
    int32_t code = 0;
    Bytes file;
};

class SealedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        signer_cert_ = fixture("user.cer");
        signer_key_ = fixture("user.p8");
        recipient_cert_ = fixture("ca.cer");
        recipient_key_ = fixture("ca.p8");
        source_.resize(10000);
        // The pattern i*7 + i/32 keeps neighbouring blocks from repeating, so a misplaced or
        // reordered block changes the bytes compared.
        for (size_t i = 0; i < source_.size(); ++i) source_[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
    }
    void TearDown() override {
        VB_SET_Destroy_All();
        mordan::set_seed_source(nullptr);
    }

    Sealed seal(int kind, const Bytes& source, int armour = 1, const std::string& password = kPassword) {
        write_file(dir_.file("source"), source);
        Sealed s;
        // Any earlier output is removed first, so a failed build can never hand back an older file
        // as if this call had written it.
        std::remove(dir_.file("sealed").c_str());
        s.code = PKCS_BuildFile_(dir_.file("source").c_str(), dir_.file("sealed").c_str(), armour, signer_cert_.data(),
                                 signer_key_.data(), password.c_str(), recipient_cert_.data(), kind);
        s.file = read_file(dir_.file("sealed"));
        return s;
    }

    struct Opened {
        // status starts at -1, so a status the reader never set is visible.
        int32_t code = 0, status = -1;
        Bytes content;
        bool destination_exists = false;
    };
    // reference and key default to the recipient's certificate and key; skip is the count of
    // leading bytes passed on to the reader unchanged.
    Opened open(const Bytes& file, const std::string& password = kPassword, const Bytes* reference = nullptr,
                int32_t skip = 0, const Bytes* key = nullptr) {
        write_file(dir_.file("to_open"), file);
        std::remove(dir_.file("opened").c_str());
        Opened o;
        o.code = PKCS_OpenFile_BI(dir_.file("to_open").c_str(), dir_.file("opened").c_str(),
                                  (reference ? *reference : recipient_cert_).data(),
                                  (key ? *key : recipient_key_).data(), password.c_str(), &o.status, skip);
        // Existence is recorded before reading, so tests can tell a refusal that created no file
        // from one that left an empty file.
        o.destination_exists = std::filesystem::exists(dir_.file("opened"));
        o.content = read_file(dir_.file("opened"));
        return o;
    }

    // Binary form of a sealed file (decoding the armour when there is one).
    Bytes binary(const Bytes& file) {
        write_file(dir_.file("maybe_armoured"), file);
        B64_TO_BIN(dir_.file("maybe_armoured").c_str(), dir_.file("binary").c_str());
        return read_file(dir_.file("binary"));
    }

    std::string md2_of(const Bytes& data) {
        write_file(dir_.file("md2_in"), data);
        // The digest comes from nettle-hash rather than the library under test, and --raw gives
        // the binary digest that is then written as hex.
        run({"nettle-hash", "-a", "md2", "--raw"}, dir_.file("md2_out"), dir_.file("md2_in"));
        return to_hex(read_file(dir_.file("md2_out")));
    }

    std::string pub_pem(const std::string& key_pem) {
        std::string out = dir_.file(key_pem + ".pub");
        // The public PEM is written next to the temporary files, named after the key file with
        // ".pub" added.
        run({"openssl", "rsa", "-in", fixture_path(key_pem), "-pubout", "-out", out});
        return out;
    }

    // key_iv holds the 8-byte DES key and then the 8-byte IV. openssl enc adds PKCS#7 padding on
    // encrypt and strips it on decrypt, and an empty result means the tool failed.
    Bytes des_cbc(bool decrypt, const Bytes& data, const Bytes& key_iv) {
        write_file(dir_.file("des_in"), data);
        std::vector<std::string> args = {"openssl",
                                         "enc",
                                         decrypt ? "-d" : "-e",
                                         "-des-cbc",
                                         "-K",
                                         to_hex(key_iv.data(), 8),
                                         "-iv",
                                         to_hex(key_iv.data() + 8, 8),
                                         "-in",
                                         dir_.file("des_in"),
                                         "-out",
                                         dir_.file("des_out"),
                                         "-provider",
                                         "legacy",
                                         "-provider",
                                         "default"};
        if (run(args) != 0) return {};
        return read_file(dir_.file("des_out"));
    }

    Bytes pkeyutl(const std::vector<std::string>& options, const Bytes& input) {
        write_file(dir_.file("pk_in"), input);
        std::vector<std::string> args = {"openssl", "pkeyutl"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-in", dir_.file("pk_in"), "-out", dir_.file("pk_out")});
        // The old output is removed so that a failing run cannot leave the previous result behind
        // to be read.
        std::remove(dir_.file("pk_out").c_str());
        if (run(args) != 0) return {};
        return read_file(dir_.file("pk_out"));
    }

    TempDir dir_;
    Bytes signer_cert_, signer_key_, recipient_cert_, recipient_key_, source_;
};

// What an outside toolkit recovers from one of our files.
struct Recovered {
    Bytes content, digest_info, key_iv;
    bool shaped = false;
};

// Each parameter is a pair of armour (1 binary, 2 armoured) and kind (0 to 3).
class SealedFilesOracle : public SealedFiles, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(SealedFilesOracle, an_outside_toolkit_recovers_content_key_and_signature) {
    const int armour = std::get<0>(GetParam()), kind = std::get<1>(GetParam());
    std::string ca_key = fixture_path("ca.key.pem");
    std::string user_pub = pub_pem("user.key.pem");
    std::string expected_info = kMd2InfoPrefix + md2_of(source_);
    Sealed s = seal(kind, source_, armour);
    ASSERT_EQ(s.code, 2000);
    // The armoured form must open and close with these marker lines, ending in CRLF.
    if (armour == 2) {
        std::string text(s.file.begin(), s.file.end());
        EXPECT_EQ(text.substr(0, 7), "-- --\r\n");
        EXPECT_EQ(text.substr(text.size() - 9), "\r\n-- --\r\n");
    }
    Bytes der = binary(s.file);
    write_file(dir_.file("der"), der);
    // asn1parse must accept the whole binary form as DER.
    EXPECT_EQ(run({"openssl", "asn1parse", "-inform", "DER", "-in", dir_.file("der")}, dir_.file("parse")), 0);
    Node outer = node_at(der, 0);
    // The outer element must cover the file exactly, with no trailing bytes.
    EXPECT_EQ(outer.end(), der.size());
    std::vector<Node> top = children(der, outer);
    static const char* const kKindOids[] = {"2a864886f70d010701", "2a864886f70d010702", "2a864886f70d010703",
                                            "2a864886f70d010704"};
    // top[0] is the content type, which must be the identifier at index kind in kKindOids.
    EXPECT_EQ(to_hex(content_of(der, top[0])), kKindOids[kind]);
    // Kind 0 holds the source directly as the content of the explicit [0].
    if (kind == 0) {
        EXPECT_EQ(content_of(der, children(der, top[1])[0]), source_);
        return;
    }
    // The body is the SEQUENCE inside the explicit [0]; i starts at 1 to step past its version
    // field.
    std::vector<Node> body = children(der, children(der, top[1])[0]);
    size_t i = 1;
    Bytes key_iv;
    if (kind >= 2) {
        // Kinds 2 and 3 carry one recipient entry, whose last field is the RSA-encrypted key and
        // IV; openssl decrypts it with ca's key into 16 bytes.
        std::vector<Node> ri = children(der, children(der, body[i++])[0]);
        key_iv = pkeyutl({"-decrypt", "-inkey", ca_key}, content_of(der, ri.back()));
        ASSERT_EQ(key_iv.size(), 16u);
        // Each of the eight DES key bytes must have an odd number of set bits.
        for (int b = 0; b < 8; ++b) EXPECT_EQ(__builtin_popcount(key_iv[b]) % 2, 1) << "odd parity";
    }
    // The signed kinds 1 and 3 carry this fixed set at this place; kind 2 has none.
    if (kind != 2) {
        EXPECT_EQ(to_hex(whole(der, body[i++])), "310e300c06082a864886f70d02020500");
    }
    // The encrypted kinds put the cipher identifier at child 1; in every kind the last child wraps
    // the content.
    std::vector<Node> content_info = children(der, body[i++]);
    if (kind >= 2) {
        EXPECT_EQ(to_hex(whole(der, content_info[1])), "300d06092a864886f70d0107010500")
            << "the content cipher is written as the data type";
    }
    Bytes content = content_of(der, children(der, content_info.back())[0]);
    // For kinds 2 and 3 the content is decrypted with the recovered key and IV before being
    // compared with the source.
    EXPECT_EQ(kind >= 2 ? des_cbc(true, content, key_iv) : content, source_);
    if (kind == 2) return;
    // The carried certificate must be the signer's certificate byte for byte.
    EXPECT_EQ(content_of(der, body[i++]), signer_cert_);
    std::vector<Node> signer = children(der, children(der, body[i++])[0]);
    Bytes signature = content_of(der, signer.back());
    // Kind 3 also encrypts the signature under the content key and IV, so it is decrypted before
    // verifying.
    if (kind == 3) signature = des_cbc(true, signature, key_iv);
    // verifyrecover with the user's public key must yield the MD2 DigestInfo of the source,
    // proving the signature covers the plain content.
    EXPECT_EQ(to_hex(pkeyutl({"-verifyrecover", "-pubin", "-inkey", user_pub}, signature)), expected_info);
    // Every field of the body has been visited and none is left over.
    EXPECT_EQ(i, body.size());
}

// Two forms times four kinds give eight instances.
INSTANTIATE_TEST_SUITE_P(BinaryAndArmouredKinds, SealedFilesOracle,
                         ::testing::Combine(::testing::Values(1, 2), ::testing::Values(0, 1, 2, 3)));

TEST_F(SealedFiles, our_files_open_again_with_their_content_and_the_issuer_status) {
    Bytes other = fixture("other.cer");
    struct Case {
        int kind;
        int32_t status_with_issuer;
    } cases[] = {{1, 1}, {2, 0}, {3, 1}};
    for (int armour : {1, 2}) {
        for (const Case& k : cases) {
            SCOPED_TRACE("armour " + std::to_string(armour) + " kind " + std::to_string(k.kind));
            Sealed s = seal(k.kind, source_, armour);
            ASSERT_EQ(s.code, 2000);
            Opened o = open(s.file);
            EXPECT_EQ(o.code, 2000);
            EXPECT_EQ(o.status, k.status_with_issuer);
            EXPECT_EQ(o.content, source_);
            Opened wrong_reference = open(s.file, kPassword, &other);
            EXPECT_EQ(wrong_reference.code, 2000);
            // Kind 2 has no signature, so its status stays 0 whatever the reference; the signed
            // kinds give 2 when the reference is an unrelated certificate.
            EXPECT_EQ(wrong_reference.status, k.kind == 2 ? 0 : 2);
        }
    }
    // A self-signed signer: its own certificate is the reference.
    signer_cert_ = fixture("ca.cer");
    signer_key_ = fixture("ca.p8");
    Sealed s = seal(1, source_);
    Bytes self = fixture("ca.cer");
    EXPECT_EQ(open(s.file, kPassword, &self).status, 1);
}

TEST_F(SealedFiles, the_reader_opens_files_assembled_from_openssl_parts) {
    // The first 8 bytes are the DES key and the last 8 the IV, the layout des_cbc and the
    // recipient entry both use.
    Bytes key_iv = from_hex(
        "0123456789abcdef"
        "f1e2d3c4b5a69788");
    // pkeyutl encrypts with RSA PKCS#1 v1.5 padding by default, giving a block as long as the
    // 128-byte modulus.
    Bytes ek = pkeyutl({"-encrypt", "-pubin", "-inkey", pub_pem("ca.key.pem")}, key_iv);
    Bytes info = from_hex(kMd2InfoPrefix + md2_of(source_));
    Bytes signature = pkeyutl({"-sign", "-inkey", fixture_path("user.key.pem")}, info);
    ASSERT_EQ(ek.size(), 128u);
    ASSERT_EQ(signature.size(), 128u);
    // Recipient entry: version 0, ca's issuer and serial, the RSA algorithm, and the encrypted key
    // and IV.
    Bytes ri = tlv(0x30, cat({tlv(0x02, {0}), issuer_and_serial(recipient_cert_), algorithm(kOidRsa), tlv(0x04, ek)}));
    // Signer entry: version 1, user's issuer and serial, MD2, RSA, then the signature passed in,
    // so the plain and encrypted variants share one builder.
    auto signer_info = [&](const Bytes& sig) {
        return tlv(0x30, cat({tlv(0x02, {1}), issuer_and_serial(signer_cert_), algorithm(kOidMd2), algorithm(kOidRsa),
                              tlv(0x04, sig)}));
    };
    // The DES-CBC identifier with its vector, as other toolkits write it, is skipped unread.
    Bytes des_alg = tlv(0x30, cat({oid("2b0e030207"), tlv(0x04, Bytes(key_iv.begin() + 8, key_iv.end()))}));
    Bytes encrypted_content =
        tlv(0x30, cat({oid(kOidData), des_alg, tlv(0xa0, tlv(0x04, des_cbc(false, source_, key_iv)))}));
    // Fields in order: version, recipient set, digest set, encrypted content, the [0] certificate,
    // and a signer set whose signature is DES-encrypted like the writer's kind 3.
    Bytes body = tlv(0x30, cat({tlv(0x02, {1}), tlv(0x31, ri), tlv(0x31, algorithm(kOidMd2)), encrypted_content,
                                tlv(0xa0, signer_cert_), tlv(0x31, signer_info(des_cbc(false, signature, key_iv)))}));
    Bytes file = tlv(0x30, cat({oid("2a864886f70d010704"), tlv(0xa0, body)}));
    Opened o = open(file);
    EXPECT_EQ(o.code, 2000);
    // Status 1 because the reference defaults to ca.cer, the signer's issuer.
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.content, source_);

    // A signed-only message with the content in clear and a plain signature.
    Bytes signed_body = tlv(0x30, cat({tlv(0x02, {1}), tlv(0x31, algorithm(kOidMd2)),
                                       tlv(0x30, cat({oid(kOidData), tlv(0xa0, tlv(0x04, source_))})),
                                       tlv(0xa0, signer_cert_), tlv(0x31, signer_info(signature))}));
    Bytes signed_file = tlv(0x30, cat({oid("2a864886f70d010702"), tlv(0xa0, signed_body)}));
    EXPECT_EQ(open(signed_file).code, 2000);

    // The same with a certificate the library cannot read, or a signer it does not carry.
    Bytes v3 = fixture("v3.cer");
    Bytes bad_cert =
        tlv(0x30, cat({oid("2a864886f70d010702"),
                       tlv(0xa0, tlv(0x30, cat({tlv(0x02, {1}), tlv(0x31, algorithm(kOidMd2)),
                                                tlv(0x30, cat({oid(kOidData), tlv(0xa0, tlv(0x04, source_))})),
                                                tlv(0xa0, v3), tlv(0x31, signer_info(signature))})))}));
    // The signer's certificate slot holds v3.cer, which the reader cannot decode, giving 1005.
    EXPECT_EQ(open(bad_cert).code, 1005);
    Bytes other = fixture("other.cer");
    Bytes no_signer =
        tlv(0x30, cat({oid("2a864886f70d010702"),
                       tlv(0xa0, tlv(0x30, cat({tlv(0x02, {1}), tlv(0x31, algorithm(kOidMd2)),
                                                tlv(0x30, cat({oid(kOidData), tlv(0xa0, tlv(0x04, source_))})),
                                                tlv(0xa0, other), tlv(0x31, signer_info(signature))})))}));
    // The carried certificate is other.cer while the signer entry names user's issuer and serial,
    // giving 1006.
    EXPECT_EQ(open(no_signer).code, 1006);
    // An encrypted signature that is not whole DES blocks.
    Bytes odd_sig = des_cbc(false, signature, key_iv);
    // The 128-byte signature is padded to 136 bytes by des_cbc; dropping one byte leaves 135,
    // which is not a multiple of 8.
    odd_sig.pop_back();
    Bytes body_odd = tlv(0x30, cat({tlv(0x02, {1}), tlv(0x31, ri), tlv(0x31, algorithm(kOidMd2)), encrypted_content,
                                    tlv(0xa0, signer_cert_), tlv(0x31, signer_info(odd_sig))}));
    EXPECT_EQ(open(tlv(0x30, cat({oid("2a864886f70d010704"), tlv(0xa0, body_odd)}))).code, 1010);
}

TEST_F(SealedFiles, openssl_smime_outputs_give_the_expected_codes) {
    std::string src = dir_.file("smime_src");
    write_file(src, source_);
    std::string ca_pem = dir_.file("ca.pem"), user_pem = dir_.file("user.pem");
    run({"openssl", "x509", "-inform", "DER", "-in", fixture_path("ca.cer"), "-out", ca_pem});
    run({"openssl", "x509", "-inform", "DER", "-in", fixture_path("user.cer"), "-out", user_pem});
    struct Case {
        std::vector<std::string> args;
        int32_t code;
    } cases[] = {
        // A plain DES envelope carries an 8-byte key: no recipient entry gives the 16 bytes.
        {{"-encrypt", "-des", "-provider", "legacy", "-provider", "default", ca_pem}, 1003},
        // Signatures over another digest than MD2.
        {{"-sign", "-md", "md5", "-nodetach", "-noattr", "-signer", user_pem, "-inkey", fixture_path("user.key.pem")},
         1006},
        {{"-sign", "-md", "sha256", "-nodetach", "-noattr", "-signer", user_pem, "-inkey",
          fixture_path("user.key.pem")},
         1002},
    };
    for (const Case& k : cases) {
        // -binary keeps the source bytes free of line-end translation, so the content compares
        // exactly; DER output gives the binary form.
        std::vector<std::string> args = {"openssl", "smime", "-binary", "-outform",           "DER",
                                         "-in",     src,     "-out",    dir_.file("smime.p7")};
        args.insert(args.end(), k.args.begin(), k.args.end());
        ASSERT_EQ(run(args), 0) << k.args[0];
        EXPECT_EQ(open(read_file(dir_.file("smime.p7"))).code, k.code) << k.args[0] << " " << k.args[2];
    }
}

TEST_F(SealedFiles, a_changed_content_byte_fails_the_signature_and_leaves_no_content) {
    for (int kind : {1, 3}) {
        Sealed s = seal(kind, source_);
        Bytes tampered = s.file;
        // In both kinds the middle byte falls within the roughly 10000 content bytes, which the
        // signature covers.
        size_t middle = tampered.size() / 2;
        tampered[middle] ^= 0x01;
        Opened o = open(tampered);
        EXPECT_EQ(o.code, 1006) << kind;
        EXPECT_FALSE(o.destination_exists) << "content that fails its signature is not handed on";
    }
}

// The content reaches the destination only once the whole file is verified, and never through a
// link: a tampered file leaves an existing destination as it was and a link with its target
// untouched; a genuine one replaces the existing file; a destination that is a link is refused.
TEST_F(SealedFiles, the_destination_is_replaced_only_by_verified_content_and_never_through_a_link) {
    Sealed s = seal(1, source_);
    Bytes tampered = s.file;
    // The tampered copy is used in two cases below, beside the genuine file in two others.
    tampered[tampered.size() / 2] ^= 0x01;
    const std::string destination = dir_.file("opened"), target = dir_.file("target");
    const Bytes before = text_bytes("trabajo anterior del usuario");
    const struct {
        const char* what;
        const Bytes* file;
        bool link;
        int32_t code;
    } cases[] = {
        {"tampered, over an existing file", &tampered, false, 1006},
        {"tampered, through a link", &tampered, true, 1001},
        {"genuine, through a link", &s.file, true, 1001},
        {"genuine, over an existing file", &s.file, false, 2000},
    };
    // Each case rebuilds the destination and resets the target to the same bytes, so no case
    // depends on the one before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // On a symlink, std::filesystem::remove removes the link, not the file it points to.
        std::filesystem::remove(destination);
        write_file(target, before);
        if (c.link)
            std::filesystem::create_symlink(target, destination);
        else
            write_file(destination, before);
        write_file(dir_.file("to_open"), *c.file);
        int32_t status = -1;
        EXPECT_EQ(PKCS_OpenFile_BI(dir_.file("to_open").c_str(), destination.c_str(), recipient_cert_.data(),
                                   recipient_key_.data(), kPassword.c_str(), &status, 0),
                  c.code);
        EXPECT_EQ(read_file(target), before) << "a link's target is never written";
        EXPECT_EQ(std::filesystem::is_symlink(destination), c.link);
        EXPECT_EQ(read_file(destination), c.code == 2000 ? source_ : before);
        // A name starting with '.' in the folder is taken as a temporary the reader failed to
        // clean up.
        for (const auto& e : std::filesystem::directory_iterator(dir_.file("")))
            EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "a temporary was left: " << e.path();
    }
}

TEST_F(SealedFiles, a_wrong_password_writes_nothing) {
    Sealed s = seal(3, source_);
    // A wrong password fails to decrypt the recipient key and gives 1003 before any output exists.
    Opened o = open(s.file, "otra");
    EXPECT_EQ(o.code, 1003);
    EXPECT_FALSE(o.destination_exists);
    EXPECT_TRUE(o.content.empty());
    // At sealing time the same password decrypts the signer key; since seal removed any older
    // output first, the missing file shows nothing was created.
    Sealed w = seal(3, source_, 1, "otra");
    EXPECT_EQ(w.code, 1003);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("sealed"))) << "no destination before the key decrypts";
}

// Bytes before the message are skipped as asked.
TEST_F(SealedFiles, leading_bytes_are_skipped) {
    Sealed s = seal(3, source_);
    // The prefix is 100 bytes of 0x41.
    Bytes prefixed = cat({Bytes(100, 0x41), s.file});
    Opened o = open(prefixed, kPassword, nullptr, 100);
    EXPECT_EQ(o.code, 2000);
    EXPECT_EQ(o.content, source_);
    // Skipping 99 bytes leaves one 0x41 in front of the message, and the reader gives 1002; a skip
    // beyond the file's end gives 1002 too.
    EXPECT_EQ(open(prefixed, kPassword, nullptr, 99).code, 1002);
    EXPECT_EQ(open(s.file, kPassword, nullptr, static_cast<int32_t>(s.file.size() + 5000)).code, 1002);
    // Without a destination the signatures are still checked.
    write_file(dir_.file("to_open"), s.file);
    int32_t status = -1;
    // An empty destination path still runs every check: the code is 2000 and the status 1.
    EXPECT_EQ(PKCS_OpenFile_BI(dir_.file("to_open").c_str(), "", recipient_cert_.data(), recipient_key_.data(),
                               kPassword.c_str(), &status, 0),
              2000);
    EXPECT_EQ(status, 1);
}

// The message is read by its own lengths: what follows it (a line end, a stored file's 46-byte
// signature record) is left unread, and the binary and armoured forms give the same answer.
TEST_F(SealedFiles, bytes_after_the_message_are_left_unread_in_both_forms) {
    const Bytes crlf = {0x0D, 0x0A};
    // The 46-byte record starts with 0x30, so it opens like a DER SEQUENCE.
    Bytes record(46, 0x7a);
    record[0] = 0x30;
    for (int armour : {1, 2}) {
        const Bytes sealed = seal(3, source_, armour).file;
        const Bytes prefixed = cat({Bytes(100, 0x41), sealed});  // skipped leading bytes: binary only
        // Three trailers in turn: a CRLF line end, the record, and a single zero byte.
        for (const Bytes& after : {crlf, record, Bytes(1, 0x00)}) {
            SCOPED_TRACE("armour " + std::to_string(armour) + ", " + std::to_string(after.size()) + " bytes after");
            Opened o = open(cat({sealed, after}));
            EXPECT_EQ(o.code, 2000);
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.content, source_);
            if (armour == 1) EXPECT_EQ(open(cat({prefixed, after}), kPassword, nullptr, 100).code, 2000);
        }
    }
    // Bytes after the message inside the armour itself (an armoured copy of a binary file
    // carrying them) are left unread as well.
    write_file(dir_.file("with_record"), cat({seal(3, source_).file, record}));
    // The binary file is armoured together with its trailing record, so the extra bytes sit inside
    // the armour.
    BIN_TO_64(dir_.file("with_record").c_str(), dir_.file("armoured").c_str());
    Opened inside = open(read_file(dir_.file("armoured")));
    EXPECT_EQ(inside.code, 2000);
    EXPECT_EQ(inside.content, source_);
}

// A source that is not a regular file is refused at once, a pipe without waiting for a writer.
TEST_F(SealedFiles, a_source_that_is_not_a_regular_file_is_refused_at_once) {
    // Opening a FIFO for reading blocks until a writer appears, so the refusal must come before
    // any open.
    ASSERT_EQ(::mkfifo(dir_.file("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(dir_.file("folder"));
    for (const char* name : {"pipe", "folder"}) {
        SCOPED_TRACE(name);
        int32_t status = -1;
        ::alarm(20);  // a guard against a hang, never reached when the pipe is refused
        // SIGALRM's default action ends the process, so a blocked open fails the run instead of
        // stalling it, and alarm(0) cancels the guard.
        const int32_t r = PKCS_OpenFile_BI(dir_.file(name).c_str(), dir_.file("opened").c_str(), recipient_cert_.data(),
                                           recipient_key_.data(), kPassword.c_str(), &status, 0);
        ::alarm(0);
        // The pipe and the folder both give 1000 and create no destination.
        EXPECT_EQ(r, 1000);
        EXPECT_FALSE(std::filesystem::exists(dir_.file("opened")));
    }
}

// A destination that is a named pipe is refused at once, never waiting for a reader at its
// other end.
TEST_F(SealedFiles, a_destination_that_is_a_pipe_is_refused_at_once) {
    write_file(dir_.file("to_open"), seal(3, source_).file);
    ASSERT_EQ(::mkfifo(dir_.file("pipe").c_str(), 0600), 0);
    int32_t status = -1;
    ::alarm(20);  // a guard against a hang, never reached when the pipe is refused
    // The same alarm guard covers an open of the FIFO for writing, which blocks until a reader
    // appears.
    const int32_t r = PKCS_OpenFile_BI(dir_.file("to_open").c_str(), dir_.file("pipe").c_str(), recipient_cert_.data(),
                                       recipient_key_.data(), kPassword.c_str(), &status, 0);
    ::alarm(0);
    EXPECT_EQ(r, PKCS_RESULT_DESTINATION_OPEN);
}

TEST_F(SealedFiles, content_is_padded_to_whole_blocks) {
    struct Case {
        size_t source, content;
    } cases[] = {{1, 8}, {16, 24}, {17, 24}, {32768, 32776}, {32769, 32776}, {70000, 70008}};
    for (const Case& k : cases) {
        Bytes data(k.source, 0x33);
        Sealed s = seal(3, data);
        ASSERT_EQ(s.code, 2000);
        // Into the explicit [0] and its body SEQUENCE, whose fourth field in kind 3 (after
        // version, recipients and digest set) is the content info.
        std::vector<Node> body = children(s.file, children(s.file, node_at(s.file, 0))[1]);
        body = children(s.file, body[0]);
        // The last child of the content info wraps the encrypted OCTET STRING, whose stated length
        // is compared.
        Node content = children(s.file, children(s.file, body[3]).back())[0];
        EXPECT_EQ(content.length, k.content) << k.source;
        EXPECT_EQ(open(s.file).content, data) << k.source;
    }
}

TEST_F(SealedFiles, envelopes_differ_every_time_signatures_do_not_and_a_fixed_seed_repeats) {
    // Each envelope gets a fresh content key, so kinds 3 and 2 differ between calls, while kind 1
    // signatures repeat exactly.
    EXPECT_NE(seal(3, source_).file, seal(3, source_).file);
    EXPECT_NE(seal(2, source_).file, seal(2, source_).file);
    EXPECT_EQ(seal(1, source_).file, seal(1, source_).file);
    // A seed source that writes 0, 1, 2 and so on makes the content key, and so the whole kind 3
    // file, repeat; TearDown sets the source back to nullptr.
    mordan::set_seed_source([](uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i);
        return true;
    });
    EXPECT_EQ(seal(3, source_).file, seal(3, source_).file);
    uint8_t key[8], iv[8];
    ASSERT_TRUE(mordan::PKCS_NewContentKey(key, iv));
    // The key drawn from the fixed seed must still have odd parity in every byte.
    for (uint8_t b : key) EXPECT_EQ(__builtin_popcount(b) % 2, 1);
    // A seed source that reports failure makes sealing give 1008.
    mordan::set_seed_source([](uint8_t*, size_t) { return false; });
    EXPECT_EQ(seal(3, source_).code, 1008) << "no content key without seed";
}

TEST_F(SealedFiles, an_armoured_source_is_sealed_as_its_decoded_bytes) {
    write_file(dir_.file("plain"), source_);
    BIN_TO_64(dir_.file("plain").c_str(), dir_.file("armoured").c_str());
    Bytes armoured = read_file(dir_.file("armoured"));
    // The armoured copy is sealed, yet opening gives back the decoded bytes, not the armour text.
    Sealed s = seal(1, armoured);
    ASSERT_EQ(s.code, 2000);
    EXPECT_EQ(open(s.file).content, source_);
}

TEST_F(SealedFiles, no_secret_outlives_a_call) {
    Sealed s = seal(3, source_);
    uint32_t count = 0;
    // After sealing, none of the sets may exist.
    for (const char* name : kAllSetNames) EXPECT_EQ(mordan::SET_Count(name, count), mordan::kSetNotFound) << name;
    ASSERT_EQ(open(s.file).code, 2000);
    // After opening, the password, private key and envelope key sets are gone.
    for (const char* name : {"userpassword", "userprivatekey", "envelopekey"})
        EXPECT_EQ(mordan::SET_Count(name, count), mordan::kSetNotFound) << name;
    // The certificate, signer and recipient sets each keep one entry until VB_SET_Destroy_All,
    // which must return 0 and remove every set.
    for (const char* name : {"certificates", "signerinfos", "recipientinfos"}) {
        EXPECT_EQ(mordan::SET_Count(name, count), mordan::kSetOk) << name;
        EXPECT_EQ(count, 1u) << name;
    }
    EXPECT_EQ(VB_SET_Destroy_All(), 0);
    for (const char* name : kAllSetNames) EXPECT_EQ(mordan::SET_Count(name, count), mordan::kSetNotFound) << name;
}

TEST_F(SealedFiles, every_writer_result_code) {
    // A complete DER INTEGER, not the SEQUENCE that a certificate or key begins with.
    Bytes not_der = from_hex("020100");
    Bytes v3 = fixture("v3.cer");
    R_RSAPrivateKey small = private_key("user.p8");
    // A 256-bit modulus is too short for an MD2 DigestInfo in a PKCS #1 block.
    std::memset(small.modulus, 0, 96);
    // With the first 96 bytes zeroed, setting the top bit of byte 96 leaves a full 256-bit
    // modulus; the other fields keep user's values.
    small.modulus[96] |= 0x80;
    Bytes small_key(4000);
    uint32_t small_len = 0;
    ASSERT_EQ(PKCS_EncryptPrivateKey_(small_key.data(), &small_len, 105, 1,
                                      reinterpret_cast<const unsigned char*>(kPassword.data()), 7, &small),
              0);
    small_key.resize(small_len);
    std::string missing_folder = dir_.file("no/such/folder");
    // An empty source file, which gives 1009.
    write_file(dir_.file("empty"), {});
    write_file(dir_.file("source"), source_);
    struct Case {
        const char* what;
        std::string source, destination;
        const Bytes* cert;
        const Bytes* key;
        const Bytes* recipient;
        int kind;
        int32_t code;
    } cases[] = {
        {"empty source path", "", dir_.file("out"), &signer_cert_, &signer_key_, &recipient_cert_, 3, 1000},
        {"missing source", dir_.file("missing"), dir_.file("out"), &signer_cert_, &signer_key_, &recipient_cert_, 1,
         1000},
        {"destination folder missing", dir_.file("source"), missing_folder, &signer_cert_, &signer_key_,
         &recipient_cert_, 3, 1001},
        {"key not DER", dir_.file("source"), dir_.file("out"), &signer_cert_, &not_der, &recipient_cert_, 3, 1003},
        {"signer certificate not DER", dir_.file("source"), dir_.file("out"), &not_der, &signer_key_, &recipient_cert_,
         1, 1005},
        {"recipient certificate not DER", dir_.file("source"), dir_.file("out"), &signer_cert_, &signer_key_, &not_der,
         2, 1007},
        {"recipient certificate unreadable", dir_.file("source"), dir_.file("out"), &signer_cert_, &signer_key_, &v3, 3,
         1007},
        {"signer certificate unreadable", dir_.file("source"), dir_.file("out"), &v3, &signer_key_, &recipient_cert_, 1,
         1007},
        {"unknown kind", dir_.file("source"), dir_.file("out"), &signer_cert_, &signer_key_, &recipient_cert_, 4, 1008},
        {"empty source", dir_.file("empty"), dir_.file("out"), &signer_cert_, &signer_key_, &recipient_cert_, 3, 1009},
        {"signing refused", dir_.file("source"), dir_.file("out"), &signer_cert_, &small_key, &recipient_cert_, 1,
         1010},
        {"disk full", dir_.file("source"), "/dev/full", &signer_cert_, &signer_key_, &recipient_cert_, 3, 1014},
        {"success", dir_.file("source"), dir_.file("out"), &signer_cert_, &signer_key_, &recipient_cert_, 3, 2000},
    };
    for (const Case& k : cases) {
        std::remove(dir_.file("out").c_str());
        EXPECT_EQ(PKCS_BuildFile_(k.source.c_str(), k.destination.c_str(), 1, k.cert->data(), k.key->data(),
                                  kPassword.c_str(), k.recipient->data(), k.kind),
                  k.code)
            << k.what;
        // These refusals must come before the destination is created; the other codes are not
        // checked for a leftover file.
        if (k.code == 1009 || k.code == 1003 || k.code == 1005) {
            EXPECT_FALSE(std::filesystem::exists(dir_.file("out"))) << k.what;
        }
    }
}

// A certificate or key is given without a length: a 9-byte buffer whose header states 256 MB
// (or just past what the library reads) is refused by its header alone, in every role, and
// nothing past the buffer is read (the sanitizer build sees every byte read).
TEST_F(SealedFiles, a_credential_header_stating_more_than_the_library_reads_is_refused_unread) {
    write_file(dir_.file("source"), source_);
    // 30 84 10 00 00 00 states 0x10000000 bytes (256 MB) in a 9-byte buffer; 30 82 0f a1 states
    // 4001 in a 7-byte buffer.
    for (const char* header : {"308410000000020100", "30820fa1020100"}) {
        SCOPED_TRACE(header);
        const Bytes huge = from_hex(header);
        const struct {
            const char* what;
            const Bytes *cert, *key, *recipient;
            int32_t code;
        } roles[] = {
            {"signer certificate", &huge, &signer_key_, &recipient_cert_, 1005},
            {"key", &signer_cert_, &huge, &recipient_cert_, 1003},
            {"recipient certificate", &signer_cert_, &signer_key_, &huge, 1007},
        };
        for (const auto& r : roles) {
            std::remove(dir_.file("out").c_str());
            EXPECT_EQ(PKCS_BuildFile_(dir_.file("source").c_str(), dir_.file("out").c_str(), 1, r.cert->data(),
                                      r.key->data(), kPassword.c_str(), r.recipient->data(), 3),
                      r.code)
                << r.what;
            EXPECT_FALSE(std::filesystem::exists(dir_.file("out"))) << r.what;
        }
        const Sealed s = seal(3, source_);
        ASSERT_EQ(s.code, 2000);
        // The same headers are tried on the reader: as its key they give 1003, and as its
        // reference 1007.
        EXPECT_EQ(open(s.file, kPassword, nullptr, 0, &huge).code, 1003);
        EXPECT_EQ(open(s.file, kPassword, &huge).code, 1007);
    }
}

// Holds the size of any file this process writes to `limit` bytes: a full disk, even for a
// user whom permissions do not stop.
class FileSizeLimit {
public:
    // Only the soft limit changes; what was there before is kept for the destructor to restore.
    explicit FileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        // Ignoring SIGXFSZ turns a write past the limit into a failed write instead of a killed
        // process.
        handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit r = before_;
        r.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        ::signal(SIGXFSZ, handler_);
    }

private:
    rlimit before_{};
    sighandler_t handler_;
};

TEST_F(SealedFiles, a_full_disk_leaves_no_partial_output_behind) {
    // At 200000 bytes the sealed output, binary or armoured, is far larger than the 64 KiB limit
    // set below.
    const Bytes big(200000, 0x5A);
    Sealed ok = seal(3, big);
    ASSERT_EQ(ok.code, 2000);
    write_file(dir_.file("to_open"), ok.file);
    write_file(dir_.file("source"), big);
    for (int armour : {1, 2}) {
        // The limit holds only inside each loop pass, so the sealing and writing done above are
        // not affected.
        FileSizeLimit limit(64 * 1024);
        EXPECT_EQ(
            PKCS_BuildFile_(dir_.file("source").c_str(), dir_.file("sealed_full").c_str(), armour, signer_cert_.data(),
                            signer_key_.data(), kPassword.c_str(), recipient_cert_.data(), 3),
            1014)
            << armour;
        // Both the writer and the reader must remove what they had written once the write fails.
        EXPECT_FALSE(std::filesystem::exists(dir_.file("sealed_full"))) << armour;
        int32_t status = -1;
        EXPECT_EQ(PKCS_OpenFile_BI(dir_.file("to_open").c_str(), dir_.file("opened_full").c_str(),
                                   recipient_cert_.data(), recipient_key_.data(), kPassword.c_str(), &status, 0),
                  1014);
        EXPECT_FALSE(std::filesystem::exists(dir_.file("opened_full")));
    }
}

TEST_F(SealedFiles, every_reader_result_code) {
    // A kind 3 file serves the key cases; a kind 1 file serves the reference cases, since only
    // signed files need a reference.
    Sealed s3 = seal(3, source_);
    Sealed s1 = seal(1, source_);
    write_file(dir_.file("s3"), s3.file);
    write_file(dir_.file("s1"), s1.file);
    write_file(dir_.file("garbage"), text_bytes("this is not a sealed file at all"));
    Bytes not_der = from_hex("020100");
    Bytes v3 = fixture("v3.cer");
    Bytes other_key = fixture("other.p8");
    struct Case {
        const char* what;
        std::string source, destination;
        const Bytes* reference;
        const Bytes* key;
        int32_t code;
    } cases[] = {
        {"empty source path", "", dir_.file("out"), &recipient_cert_, &recipient_key_, 1000},
        {"missing source", dir_.file("missing"), dir_.file("out"), &recipient_cert_, &recipient_key_, 1000},
        {"destination folder missing", dir_.file("s3"), dir_.file("no/such/out"), &recipient_cert_, &recipient_key_,
         1001},
        {"not a sealed file", dir_.file("garbage"), dir_.file("out"), &recipient_cert_, &recipient_key_, 1002},
        {"key not DER", dir_.file("s3"), dir_.file("out"), &recipient_cert_, &not_der, 1003},
        {"not a recipient", dir_.file("s3"), dir_.file("out"), &recipient_cert_, &other_key, 1003},
        {"reference not DER", dir_.file("s1"), dir_.file("out"), &not_der, &recipient_key_, 1007},
        {"reference unreadable", dir_.file("s1"), dir_.file("out"), &v3, &recipient_key_, 1007},
        {"disk full", dir_.file("s3"), "/dev/full", &recipient_cert_, &recipient_key_, 1014},
        {"success", dir_.file("s3"), dir_.file("out"), &recipient_cert_, &recipient_key_, 2000},
    };
    for (const Case& k : cases) {
        int32_t status = -1;
        EXPECT_EQ(PKCS_OpenFile_BI(k.source.c_str(), k.destination.c_str(), k.reference->data(), k.key->data(),
                                   kPassword.c_str(), &status, 0),
                  k.code)
            << k.what;
        // Only the out destination is checked for leftovers; /dev/full always exists.
        if (k.code != 2000 && k.destination == dir_.file("out")) {
            EXPECT_FALSE(std::filesystem::exists(k.destination)) << k.what << ": a refusal leaves no output";
        }
        // out is removed between cases, so a file left by one case cannot be seen by the next.
        std::filesystem::remove(dir_.file("out"));
    }
}

TEST_F(SealedFiles, cut_or_damaged_files_give_a_code_never_a_crash) {
    Sealed s = seal(3, Bytes(300, 0x44));
    ASSERT_EQ(s.code, 2000);
    // Cuts at every 13th length, starting with the empty file; none may open.
    for (size_t n = 0; n < s.file.size(); n += 13) {
        Opened o = open(Bytes(s.file.begin(), s.file.begin() + static_cast<long>(n)));
        EXPECT_NE(o.code, 2000) << n;
    }
    // Flips the top bit of every other byte in the first 200; each must still open or give a code
    // from 1000 to 1014.
    for (size_t at = 0; at < 200; at += 2) {
        Bytes damaged = s.file;
        damaged[at] ^= 0x80;
        Opened o = open(damaged);
        EXPECT_TRUE(o.code == 2000 || (o.code >= 1000 && o.code <= 1014)) << at;
    }
}

}  // namespace

namespace {

// The header at `at`: its size and the length it states.
std::pair<size_t, uint64_t> header_at(const Bytes& der, size_t at) {
    // Returns the header size and the stated length; 30 84 10 00 00 00 gives size 6 and length
    // 0x10000000.
    const uint8_t first = der.at(at + 1);
    if (first < 0x80) return {2, first};
    const size_t n = first & 0x7f;
    uint64_t length = 0;
    for (size_t i = 0; i < n; ++i) length = (length << 8) | der.at(at + 2 + i);
    return {2 + n, length};
}

// `der` with the header at `at` stating `length` instead, in the four-byte long form.
Bytes with_length(const Bytes& der, size_t at, uint64_t length) {
    // Always writes 0x84 and four length bytes, keeping the low 32 bits of length. Only the header
    // at at changes, so 30 82 LL LL grows by two bytes and no enclosing length is adjusted.
    const size_t size = header_at(der, at).first;
    Bytes out(der.begin(), der.begin() + static_cast<long>(at));
    out.push_back(der[at]);
    out.push_back(0x84);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(length >> shift));
    out.insert(out.end(), der.begin() + static_cast<long>(at + size), der.end());
    return out;
}

}  // namespace

// The lengths that enclose a message (the outer ContentInfo, its explicit content and the
// content's own header) must agree with what they enclose: a file claiming 2 GB in 200
// bytes, or one byte more or less than it holds, is not the message it claims to be.
TEST_F(SealedFiles, a_file_whose_stated_lengths_disagree_with_it_is_refused) {
    // A data message of 200 bytes of 0x41, with no encryption or signature.
    const Bytes data_message = tlv(0x30, cat({oid(kOidData), tlv(0xa0, tlv(0x04, Bytes(200, 0x41)))}));
    std::vector<std::pair<std::string, Bytes>> messages = {{"data", data_message}};
    for (int kind : {1, 2, 3}) {
        Sealed s = seal(kind, source_);
        ASSERT_EQ(s.code, 2000);
        messages.push_back({"kind " + std::to_string(kind), s.file});
    }
    for (const auto& [what, file] : messages) {
        SCOPED_TRACE(what);
        EXPECT_EQ(open(file).code, 2000);
        // Rewriting only the outer header in the four-byte long form keeps the message valid.
        EXPECT_EQ(open(with_length(file, 0, header_at(file, 0).second)).code, 2000) << "the long form alone is fine";
        const size_t outer = 0;
        // The type's OBJECT IDENTIFIER takes 11 bytes (06 09 and nine bytes), after which comes
        // the explicit [0].
        const size_t explicit_at = header_at(file, outer).first + 11;  // past the type's OBJECT IDENTIFIER
        // The first header inside the explicit [0]: the content's own header.
        const size_t inner = explicit_at + header_at(file, explicit_at).first;
        for (size_t at : {outer, explicit_at, inner}) {
            const uint64_t real = header_at(file, at).second;
            // Each header in turn claims about 2 GB, one byte more than it holds, or one byte
            // fewer; every claim must give 1002.
            for (uint64_t claimed : {uint64_t{0x7fffffff}, real + 1, real - 1}) {
                SCOPED_TRACE("header at " + std::to_string(at) + " claiming " + std::to_string(claimed));
                Opened o = open(with_length(file, at, claimed));
                EXPECT_EQ(o.code, 1002);
                EXPECT_FALSE(o.destination_exists) << "a refused file leaves no decrypted content";
            }
        }
    }
}
