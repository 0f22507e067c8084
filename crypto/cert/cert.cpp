/*
 * Encodes and decodes the DER of version-1 certificates, extended certificates and certification
 * requests, and signs or verifies a DER block with RSA over a DigestInfo. Writers use a DerCoder
 * whose cursor moves backwards, so each structure pushes its last field first and its header after
 * its content. Readers move forwards and check that each inner length ends exactly where its
 * enclosing one does. Decoded views hold DerItems that point into the input, so the input must
 * outlive them. decode_certificate and decode_request chain the name, key, attribute and algorithm
 * readers in field order and end with DERVerifyBlock.
 */
#include "crypto/cert/cert.h"

#include <cstring>

#include "crypto/bytes/bytes.h"
#include "crypto/digest/digest.h"
#include "crypto/rsa/rsa.h"

namespace mordan {
namespace {

// Attribute type of each name slot: 2.5.4.<n>.
const uint8_t kNameAttribute[MORDAN_NAME_SLOTS] = {10, 11, 3, 12, 9, 17, 6, 8, 7, 45, 5};
// Slot 9 is the only slot whose value DERPushName writes as a BIT STRING instead of a
// PrintableString.
constexpr int kUniqueIdentifierSlot = 9;

// PKCS #9 attributes: 1.2.840.113549.1.9.<n>.
const uint8_t kPkcs9Base[8] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09};
// These are the last arcs handled here: e-mail maps to attribute slot 0 and challenge password to
// slot 1, while extended certificate attributes only marks the wrapper in a request.
constexpr uint8_t kEmailAddress = 1;
constexpr uint8_t kChallengePassword = 7;
constexpr uint8_t kExtendedCertificateAttributes = 9;

// True only for a 9-byte OID that starts with the PKCS #9 base. The one arc after the base goes to
// `which`, so an arc that needs two bytes fails the length test.
bool pkcs9(DerItem oid, uint8_t& which) {
    if (oid.len != 9 || std::memcmp(oid.data, kPkcs9Base, 8) != 0) return false;
    which = oid.data[8];
    return true;
}

// Pushes the OID TLV and folds its size into `p`. The result is p.ok, so the caller can stop at
// the first failure.
bool push_pkcs9_oid(DerCoder& c, uint8_t which, DerPushed& p) {
    uint8_t oid[9];
    std::memcpy(oid, kPkcs9Base, 8);
    oid[8] = which;
    p += DERPushTLV(c, kTagOid, {oid, 9});
    return p.ok;
}

// Reads a header of `tag` whose content must end no later than `end`.
bool expect_within(DerCoder& c, uint32_t tag, uint32_t end, uint32_t& length) {
    // DERExpect already keeps the content inside the buffer; the second test also keeps it inside
    // the enclosing structure. For example, a header claiming 10 bytes at pos 50 fails when end is
    // 58.
    return DERExpect(c, tag, length) != 0 && c.pos + length <= end;
}

// SET { one or more values of tag 19 or 22 }, the last one kept.
bool pop_attribute_values(DerCoder& c, uint32_t end, DerItem& value) {
    uint32_t set_len = 0;
    if (!expect_within(c, kTagSet, end, set_len)) return false;
    uint32_t set_end = c.pos + set_len;
    // Each value must be a PrintableString or an IA5String and end inside the SET. Later values
    // overwrite earlier ones, so a SET of two strings reports the second.
    while (c.pos < set_end) {
        uint32_t tag = 0;
        DerItem v;
        if (DERPopTLV(c, tag, v) == 0 || c.pos > set_end) return false;
        if (tag != kTagPrintableString && tag != kTagIa5String) return false;
        value = v;
    }
    // An empty SET passes and leaves `value` as it was, so the slot stays null.
    return c.pos == set_end;
}

}  // namespace

// The view is reset first, so an attribute that is not found stays null. Each member is a SEQUENCE
// that must lie inside the outer SET and be used up by its OID and value SET. Any attribute other
// than e-mail or challenge password fails the whole SET, and a repeated one replaces the earlier
// value.
bool DERPopExtendedAttributes(DerCoder& c, AttributesView& out) {
    out = AttributesView{};
    uint32_t set_len = 0;
    if (DERExpect(c, kTagSet, set_len) == 0) return false;
    uint32_t end = c.pos + set_len;
    while (c.pos < end) {
        uint32_t seq_len = 0, tag = 0;
        DerItem oid;
        uint8_t which = 0;
        if (!expect_within(c, kTagSequence, end, seq_len)) return false;
        uint32_t seq_end = c.pos + seq_len;
        if (DERPopTLV(c, tag, oid) == 0 || tag != kTagOid || !pkcs9(oid, which)) return false;
        int slot = which == kEmailAddress ? 0 : which == kChallengePassword ? 1 : -1;
        if (slot < 0) return false;
        if (!pop_attribute_values(c, seq_end, out.slot[slot]) || c.pos != seq_end) return false;
    }
    return c.pos == end;
}

// Rows are pushed in table order into a backward buffer. Each row pushes value, SET header, OID
// and SEQUENCE header, so it reads forward as SEQUENCE { OID, SET { value } }.
uint32_t DERPushExtendedAttributes(DerCoder& c, const AttributesView& a, bool with_password) {
    DerPushed all;
    const struct {
        int slot;
        uint8_t which;
        uint32_t tag;
    } rows[] = {{0, kEmailAddress, kTagIa5String}, {1, kChallengePassword, kTagPrintableString}};
    bool any = false;
    for (const auto& r : rows) {
        // With with_password false the password is skipped even when present.
        if (r.slot == 1 && !with_password) continue;
        const DerItem& v = a.slot[r.slot];
        if (v.data == nullptr) continue;
        any = true;
        DerPushed one;
        one += DERPushTLV(c, r.tag, v);
        one += DERPushHeader(c, kTagSet, one.total);
        if (!one.ok || !push_pkcs9_oid(c, r.which, one)) return 0;
        one += DERPushHeader(c, kTagSequence, one.total);
        if (!one.ok) return 0;
        all += one.total;
    }
    // With nothing pushed no empty SET is written, so callers cannot tell absence from overflow by
    // the 0.
    if (!any) return 0;
    all += DERPushHeader(c, kTagSet, all.total);
    return all.ok ? all.total : 0;
}

namespace {

// At most kValidityTextMax bytes are accepted, so that copy_text can add a terminator in a 40-byte
// buffer.
bool copy_validity(DerCoder& c, DerItem& text) {
    uint32_t tag = 0;
    return DERPopTLV(c, tag, text) != 0 && tag == kTagUtcTime && text.len <= kValidityTextMax;
}

// TBSCertificate; `tbs` receives its whole DER (the signed bytes).
bool pop_certificate_info(DerCoder& c, CertificateView& out, DerItem& tbs) {
    uint32_t start = c.pos, len = 0, vlen = 0;
    if (DERExpect(c, kTagSequence, len) == 0) return false;
    uint32_t end = c.pos + len;
    tbs = {c.buf + start, end - start};
    // The inner AlgorithmIdentifier must parse, but its id is dropped; only the outer one is kept.
    // No version field is read.
    int inner_algorithm = 0;
    if (DERPopInteger(c, out.serial) == 0) return false;
    if (DERPopAlgorithmIdentifier(c, inner_algorithm) == 0) return false;
    if (DERPopName(c, out.issuer) == 0) return false;
    if (!expect_within(c, kTagSequence, end, vlen)) return false;
    uint32_t vend = c.pos + vlen;
    // The validity SEQUENCE must hold exactly two UTCTimes, from and then to.
    if (!copy_validity(c, out.valid_from) || !copy_validity(c, out.valid_to) || c.pos != vend) return false;
    if (DERPopName(c, out.subject) == 0) return false;
    if (DERPopPublicKey(c, out.key) == 0) return false;
    // Any bytes left inside the TBSCertificate after the key make the decode fail.
    return c.pos == end;
}

// Certificate: TBSCertificate, signatureAlgorithm, BIT STRING signature; checked with the key.
bool pop_certificate(DerCoder& c, const R_RSAPublicKey* key, CertificateView& out, int32_t& verified) {
    uint32_t len = 0, tag = 0;
    DerItem tbs, signature;
    if (DERExpect(c, kTagSequence, len) == 0) return false;
    uint32_t end = c.pos + len;
    if (!pop_certificate_info(c, out, tbs)) return false;
    if (DERPopAlgorithmIdentifier(c, out.signature_algorithm) == 0) return false;
    if (DERPopTLV(c, tag, signature) == 0 || tag != kTagBitString) return false;
    // DERPopTLV leaves the cursor at the first signature byte after the unused-bits octet, so the
    // signature content is skipped by hand.
    c.pos += signature.len;
    if (c.pos != end) return false;
    // Without a key `verified` is left alone. With a key, a bad signature sets it to -1 and fails
    // the decode.
    if (key != nullptr) {
        verified = DERVerifyBlock(out.signature_algorithm, tbs, signature, *key) ? 1 : -1;
        if (verified != 1) return false;
    }
    return true;
}

// ExtendedCertificate: SEQUENCE { SEQUENCE { version, Certificate, attributes },
// signatureAlgorithm, BIT STRING }.
bool pop_extended_certificate(DerCoder& c, const R_RSAPublicKey* key, CertificateView& out, int32_t& verified) {
    uint32_t len = 0, info_len = 0, tag = 0;
    DerItem version, signature;
    if (DERExpect(c, kTagSequence, len) == 0) return false;
    uint32_t end = c.pos + len;
    uint32_t info_start = c.pos;
    if (DERExpect(c, kTagSequence, info_len) == 0) return false;
    uint32_t info_end = c.pos + info_len;
    if (DERPopInteger(c, version) == 0) return false;
    // The embedded certificate is decoded and, with a key, verified against that same key before
    // the outer signature is checked.
    if (!pop_certificate(c, key, out, verified)) return false;
    if (!DERPopExtendedAttributes(c, out.attributes) || c.pos != info_end) return false;
    // `info` covers the inner SEQUENCE's header and content, which are the bytes the outer
    // signature covers.
    DerItem info{c.buf + info_start, info_end - info_start};
    int inner_signature = 0;
    if (DERPopAlgorithmIdentifier(c, inner_signature) == 0) return false;
    if (DERPopTLV(c, tag, signature) == 0 || tag != kTagBitString) return false;
    c.pos += signature.len;
    if (c.pos != end) return false;
    if (key != nullptr) {
        verified = DERVerifyBlock(inner_signature, info, signature, *key) ? 1 : -1;
        if (verified != 1) return false;
    }
    // The outer algorithm replaces the embedded certificate's in the view, just as `verified` ends
    // with the outer result.
    out.signature_algorithm = inner_signature;
    out.extended = true;
    return true;
}

// Returns 0 for any id other than the three RSA signature ids, and DERSignBlock and DERVerifyBlock
// treat 0 as unsupported.
int digest_of_signature(int algorithm) {
    switch (algorithm) {
        case kAlgMd2WithRsa: return kAlgMd2;
        case kAlgMd4WithRsa: return kAlgMd4;
        case kAlgMd5WithRsa: return kAlgMd5;
        default: return 0;
    }
}

}  // namespace

// Copies pointers only, so the view is valid only as long as the caller's name data is.
NameView name_view(const DistinguishedName* name) {
    NameView v{};
    if (name == nullptr) return v;
    for (int i = 0; i < MORDAN_NAME_SLOTS; ++i)
        if (name->attr[i].Data != nullptr) v.slot[i] = {name->attr[i].Data, name->attr[i].len};
    return v;
}

AttributesView attributes_view(const ExtendedAttributes* attributes) {
    AttributesView v{};
    if (attributes == nullptr) return v;
    for (int i = 0; i < MORDAN_ATTRIBUTE_SLOTS; ++i)
        if (attributes->attr[i].Data != nullptr) v.slot[i] = {attributes->attr[i].Data, attributes->attr[i].len};
    return v;
}

// Slots are pushed from 0 upwards into a backward buffer. An empty view still writes the two-byte
// empty SEQUENCE and returns 2.
uint32_t DERPushName(DerCoder& c, const NameView& name) {
    DerPushed all;
    for (int i = 0; i < MORDAN_NAME_SLOTS; ++i) {
        const DerItem& v = name.slot[i];
        if (v.data == nullptr) continue;
        DerPushed one;
        if (i == kUniqueIdentifierSlot) {
            // For a BIT STRING, DERPushTLV writes only the unused-bits octet and the header, so
            // the bits themselves are pushed first here.
            DERPushContent(c, v, one);
            if (!one.ok) return 0;
            one += DERPushTLV(c, kTagBitString, v);
        } else {
            one += DERPushTLV(c, kTagPrintableString, v);
        }
        // Every arc in kNameAttribute is below 128, so each attribute OID is three content bytes.
        const uint8_t oid[3] = {0x55, 0x04, kNameAttribute[i]};
        one += DERPushTLV(c, kTagOid, {oid, 3});
        // Read forward, each attribute is SET { SEQUENCE { OID, value } }, with one attribute per
        // SET.
        one += DERPushHeader(c, kTagSequence, one.total);
        one += DERPushHeader(c, kTagSet, one.total);
        if (!one.ok) return 0;
        all += one.total;
    }
    uint32_t h = DERPushHeader(c, kTagSequence, all.total);
    if (!all.ok || h == 0) return 0;
    return all.total + h;
}

// Returns the bytes consumed, or 0. After the outer header, a failure leaves the cursor inside the
// name.
uint32_t DERPopName(DerCoder& c, NameView& name) {
    name = NameView{};
    uint32_t start = c.pos, len = 0;
    if (DERExpect(c, kTagSequence, len) == 0) return 0;
    uint32_t end = c.pos + len;
    while (c.pos < end) {
        uint32_t set_len = 0, seq_len = 0, tag = 0;
        DerItem oid, value;
        if (!expect_within(c, kTagSet, end, set_len)) return 0;
        uint32_t set_end = c.pos + set_len;
        if (!expect_within(c, kTagSequence, set_end, seq_len)) return 0;
        uint32_t seq_end = c.pos + seq_len;
        if (DERPopTLV(c, tag, oid) == 0 || tag != kTagOid || c.pos > seq_end) return 0;
        int slot = -1;
        // An OID outside kNameAttribute rejects the whole name instead of being skipped.
        if (oid.len == 3 && oid.data[0] == 0x55 && oid.data[1] == 0x04)
            for (int i = 0; i < MORDAN_NAME_SLOTS; ++i)
                if (kNameAttribute[i] == oid.data[2]) slot = i;
        if (slot < 0) return 0;
        if (DERPopTLV(c, tag, value) == 0) return 0;
        // DERPopTLV stops after a BIT STRING's unused-bits octet, so its content is skipped here.
        // The stored value excludes that octet.
        if (tag == kTagBitString) {
            c.pos += value.len;
        } else if (tag != kTagPrintableString) {
            return 0;
        }
        // One attribute per set: the value must end both the SEQUENCE and the SET.
        if (c.pos != seq_end || c.pos != set_end) return 0;
        // A repeated attribute type replaces the earlier one.
        name.slot[slot] = value;
    }
    if (c.pos != end) return 0;
    return c.pos - start;
}

// The exponent is pushed before the modulus, so the RSAPublicKey reads modulus first. The exponent
// is unsigned, while the modulus gets a 0x00 prefix when its top bit is set; DERPushInteger trims
// the fixed fields' leading zeros from both.
uint32_t DERPushPublicKey(DerCoder& c, int algorithm, const R_RSAPublicKey& key) {
    DerPushed inner;
    inner += DERPushInteger(c, {key.exponent, sizeof key.exponent}, 1);
    inner += DERPushInteger(c, {key.modulus, sizeof key.modulus}, 0);
    inner += DERPushHeader(c, kTagSequence, inner.total);
    if (!inner.ok) return 0;
    DerPushed all;
    // The inner bytes are already in the buffer; counting them here makes the outer SEQUENCE
    // length cover them. For a BIT STRING, DERPushTLV uses only the length, so the null data below
    // is not read.
    all += inner.total;
    all += DERPushTLV(c, kTagBitString, {nullptr, inner.total});
    all += DERPushAlgorithmIdentifier(c, algorithm);
    all += DERPushHeader(c, kTagSequence, all.total);
    return all.ok ? all.total : 0;
}

uint32_t DERPopPublicKey(DerCoder& c, R_RSAPublicKey& key) {
    std::memset(&key, 0, sizeof key);
    uint32_t start = c.pos, len = 0, tag = 0, inner_len = 0;
    int algorithm = 0;
    DerItem bits, modulus, exponent;
    if (DERExpect(c, kTagSequence, len) == 0) return 0;
    uint32_t end = c.pos + len;
    // The key's algorithm is read only to move past it, and any known id passes.
    if (DERPopAlgorithmIdentifier(c, algorithm) == 0) return 0;
    if (DERPopTLV(c, tag, bits) == 0 || tag != kTagBitString) return 0;
    uint32_t bits_end = c.pos + bits.len;
    if (!expect_within(c, kTagSequence, bits_end, inner_len)) return 0;
    if (DERPopInteger(c, modulus) == 0 || DERPopInteger(c, exponent) == 0) return 0;
    // Modulus and exponent must fill the BIT STRING exactly, and the BIT STRING must end the
    // SubjectPublicKeyInfo.
    if (c.pos != bits_end || c.pos != end) return 0;
    // Both values are right-aligned in the key zeroed above. A value longer than its field, apart
    // from one leading 0x00, fails.
    if (DERCopyInteger(modulus, key.modulus, sizeof key.modulus) != 0) return 0;
    if (DERCopyInteger(exponent, key.exponent, sizeof key.exponent) != 0) return 0;
    // The count is in whole bytes: a 129-byte INTEGER 00 C3 ... gives 128 bytes and bits 1024.
    uint32_t mlen = modulus.len;
    if (mlen > 0 && modulus.data[0] == 0) --mlen;
    key.bits = static_cast<uint16_t>(8 * mlen);
    return c.pos - start;
}

// Writes backwards from the end of `out`, then moves the result to the front. For a 16-byte MD5
// digest this is an 18-byte OCTET STRING plus a 14-byte AlgorithmIdentifier plus a 2-byte header,
// 34 bytes in all.
uint32_t digest_info(int digest_id, const uint8_t* digest, uint32_t digest_len, uint8_t out[128]) {
    DerCoder c;
    c.set_write(out, 128);
    DerPushed p;
    p += DERPushTLV(c, kTagOctetString, {digest, digest_len});
    p += DERPushAlgorithmIdentifier(c, digest_id);
    p += DERPushHeader(c, kTagSequence, p.total);
    if (!p.ok) return 0;
    // After the backward writes, c.pos is where the DigestInfo starts; memmove handles the
    // overlap.
    std::memmove(out, out + c.pos, p.total);
    return p.total;
}

bool DERSignBlock(int algorithm, DerItem block, const R_RSAPrivateKey& key, uint8_t* signature,
                  uint32_t& signature_len) {
    int digest_id = digest_of_signature(algorithm);
    if (digest_id == 0) return false;
    uint8_t digest[20], info[128];
    uint32_t digest_len = 0;
    // `ok` gates each later step, so the buffers below are zeroed on every path.
    bool ok = digest_block(digest, &digest_len, block.data, block.len, digest_id) == 0;
    uint32_t info_len = ok ? digest_info(digest_id, digest, digest_len, info) : 0;
    ok = info_len != 0 && rsa_private_encrypt(signature, &signature_len, info, info_len, key) == 0;
    secure_zero(digest, sizeof digest);
    secure_zero(info, sizeof info);
    return ok;
}

bool DERVerifyBlock(int algorithm, DerItem block, DerItem signature, const R_RSAPublicKey& key) {
    int digest_id = digest_of_signature(algorithm);
    // A signature longer than the largest modulus is refused before any RSA work.
    if (digest_id == 0 || signature.len > MORDAN_MAX_RSA_MODULUS_LEN) return false;
    uint8_t digest[20], expected[128], recovered[128];
    uint32_t digest_len = 0, recovered_len = 0;
    if (digest_block(digest, &digest_len, block.data, block.len, digest_id) != 0) return false;
    uint32_t expected_len = digest_info(digest_id, digest, digest_len, expected);
    if (expected_len == 0) return false;
    if (rsa_public_decrypt(recovered, &recovered_len, signature.data, signature.len, key) != 0) return false;
    // The whole recovered DigestInfo is compared, so a different digest algorithm or encoding
    // fails even when the hash matches.
    return recovered_len == expected_len && std::memcmp(recovered, expected, expected_len) == 0;
}

bool decode_certificate(const uint8_t* der, uint32_t len, const R_RSAPublicKey* issuer_key, CertificateView& out,
                        int32_t& verified) {
    if (der == nullptr || len == 0 || len > kCertMax) return false;
    DerCoder c;
    c.set_read(const_cast<uint8_t*>(der), len);
    out = CertificateView{};
    // The plain form is tried first; on failure the cursor and view are reset and the extended
    // form is parsed from the start. If the first try reached a failing signature check,
    // `verified` keeps -1 when the second try fails earlier.
    if (pop_certificate(c, issuer_key, out, verified)) return true;
    c.set_read(const_cast<uint8_t*>(der), len);
    out = CertificateView{};
    if (pop_extended_certificate(c, issuer_key, out, verified)) return true;
    out = CertificateView{};
    return false;
}

bool decode_certificate(const uint8_t* der, const R_RSAPublicKey* issuer_key, CertificateView& out, int32_t& verified) {
    // The length comes from the outer header; a 0 from a bad header is rejected by the other
    // overload.
    return decode_certificate(der, DERSequenceLength(der), issuer_key, out, verified);
}

bool decode_request(const uint8_t* der, uint32_t len, RequestView& out) {
    out = RequestView{};
    if (der == nullptr || len == 0 || len > kCertMax) return false;
    DerCoder c;
    c.set_read(const_cast<uint8_t*>(der), len);
    uint32_t outer = 0, info_len = 0, tag = 0;
    DerItem version, signature;
    if (DERExpect(c, kTagSequence, outer) == 0) return false;
    uint32_t end = c.pos + outer;
    uint32_t info_start = c.pos;
    if (DERExpect(c, kTagSequence, info_len) == 0) return false;
    uint32_t info_end = c.pos + info_len;
    if (DERPopInteger(c, version) == 0) return false;
    if (DERPopName(c, out.subject) == 0) return false;
    if (DERPopPublicKey(c, out.key) == 0) return false;
    uint32_t before = c.pos, set_len = 0;
    // Optional attributes are a SET that holds a PKCS #9 OID directly. Unless the info ends there,
    // the OID is followed by the SET that DERPopExtendedAttributes reads, which is the layout
    // PKCS_CodeCertificationRequest_ writes.
    if (c.pos < info_end && DERExpect(c, kTagSet, set_len) != 0) {
        DerItem oid;
        uint8_t which = 0;
        if (DERPopTLV(c, tag, oid) == 0 || tag != kTagOid || !pkcs9(oid, which)) return false;
        if (which != kEmailAddress && which != kChallengePassword && which != kExtendedCertificateAttributes)
            return false;
        if (c.pos != info_end && !DERPopExtendedAttributes(c, out.attributes)) return false;
    } else {
        // Without a SET the cursor stays where the key ended, so the end check below applies to
        // the info with no attributes.
        c.pos = before;
    }
    if (c.pos != info_end) return false;
    DerItem info{c.buf + info_start, info_end - info_start};
    if (DERPopAlgorithmIdentifier(c, out.signature_algorithm) == 0) return false;
    if (DERPopTLV(c, tag, signature) == 0 || tag != kTagBitString) return false;
    c.pos += signature.len;
    if (c.pos != end) return false;
    // The request is checked with its own key, and that result decides the decode.
    return DERVerifyBlock(out.signature_algorithm, info, signature, out.key);
}

}  // namespace mordan
