// Exports of certificates and certification requests: they build the DER in bounded work
// buffers and copy out what the caller receives (names, serials, attributes as buffers of
// their own, given back with VB_CleanArray / VB_CleanVariable).
#include <cstring>
#include <memory>

#include "crypto/bytes/bytes.h"
#include "crypto/cert/cert.h"
#include "crypto/include/mordan32.h"
#include "crypto/items/items.h"

using namespace mordan;

namespace {

// A 4000-byte work buffer, zeroed before it is given back.
struct WorkBuffer {
    uint8_t bytes[kCertMax];
    // Zeroing in the destructor covers every return path, including the early failures.
    ~WorkBuffer() { secure_zero(bytes, sizeof bytes); }
};

// A null text becomes an empty item, so a missing validity date is written as an empty UTCTime.
DerItem text_item(const char* text) {
    static const char kEmpty[] = "";
    if (text == nullptr) text = kEmpty;
    return {reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text))};
}

// Signs `tbs` and writes SEQUENCE { tbs, AlgorithmIdentifier, BIT STRING signature } into
// `out`, copying the DER to the caller. Returns false when anything does not fit.
bool sign_and_wrap(DerItem tbs, int algorithm, const R_RSAPrivateKey& key, unsigned char* der, uint32_t* der_len) {
    uint8_t signature[MORDAN_MAX_RSA_MODULUS_LEN];
    uint32_t signature_len = 0;
    if (!DERSignBlock(algorithm, tbs, key, signature, signature_len)) return false;
    // The certificate is built in a second work buffer, backwards: signature, BIT STRING header,
    // algorithm, TBS bytes, then the outer SEQUENCE header. `der` must have room for up to
    // kCertMax bytes, and `der_len` is only written.
    auto out = std::make_unique<WorkBuffer>();
    DerCoder c;
    c.set_write(out->bytes, kCertMax);
    DerPushed p;
    // For a BIT STRING, DERPushTLV writes only the unused-bits octet and the header, so the
    // signature bytes are pushed first.
    DERPushContent(c, {signature, signature_len}, p);
    p += DERPushTLV(c, kTagBitString, {signature, signature_len});
    p += DERPushAlgorithmIdentifier(c, algorithm);
    DERPushContent(c, tbs, p);
    p += DERPushHeader(c, kTagSequence, p.total);
    if (!p.ok) return false;
    DerItem w = c.written();
    std::memcpy(der, w.data, w.len);
    *der_len = w.len;
    return true;
}

// A null output means the caller did not ask for it. Each slot is cleared before its copy; after a
// failed copy the earlier slots stay allocated, so the caller must release them.
bool assign_name(DistinguishedName* out, const NameView& v) {
    if (out == nullptr) return true;
    for (int i = 0; i < MORDAN_NAME_SLOTS; ++i) {
        out->attr[i] = DataItem{nullptr, 0};
        if (v.slot[i].data != nullptr && !item_assign(out->attr[i], v.slot[i].data, v.slot[i].len)) return false;
    }
    return true;
}

bool assign_attributes(ExtendedAttributes* out, const AttributesView& v) {
    if (out == nullptr) return true;
    for (int i = 0; i < MORDAN_ATTRIBUTE_SLOTS; ++i) {
        out->attr[i] = DataItem{nullptr, 0};
        if (v.slot[i].data != nullptr && !item_assign(out->attr[i], v.slot[i].data, v.slot[i].len)) return false;
    }
    return true;
}

// Used after a failed copy to give back what was allocated so far.
void release_name(DistinguishedName* n) {
    if (n != nullptr)
        for (DataItem& item : n->attr) item_release(item);
}
void release_attributes(ExtendedAttributes* a) {
    if (a != nullptr)
        for (DataItem& item : a->attr) item_release(item);
}

// Writes text.len bytes and a terminator, so `out` needs kValidityTextMax + 1 bytes, the most
// copy_validity lets through.
void copy_text(char* out, DerItem text) {
    if (out == nullptr) return;
    std::memcpy(out, text.data, text.len);
    out[text.len] = '\0';
}

// Shared by both certificate decode exports; returns 1 on success and 0 on failure. The view
// points into `work`, which is zeroed and freed on return, so every result is copied out first.
int32_t decode_certificate_export(const unsigned char* der, uint32_t der_len, DataItem* serial,
                                  DistinguishedName* issuer, char* valid_from, char* valid_to,
                                  DistinguishedName* subject, int32_t* algorithm, R_RSAPublicKey* subject_key,
                                  const R_RSAPublicKey* issuer_key, int32_t* verified, ExtendedAttributes* attributes) {
    // Both attribute slots are cleared up front, so the caller sees empty attributes even after an
    // early failure.
    if (attributes != nullptr) attributes->attr[0] = attributes->attr[1] = DataItem{nullptr, 0};
    // A zero length passes here and is rejected by decode_certificate.
    if (der == nullptr || der_len > kCertMax) return 0;
    // The DER is decoded from a work copy, as a caller's buffer may be longer than its value.
    auto work = std::make_unique<WorkBuffer>();
    std::memcpy(work->bytes, der, der_len);
    CertificateView v;
    // Without an issuer key `verified` becomes 0. With one, it starts from the caller's value, so
    // a decode that fails before the signature check hands that value back.
    int32_t flag = verified != nullptr ? *verified : 0;
    if (issuer_key == nullptr) flag = 0;
    bool ok = decode_certificate(work->bytes, der_len, issuer_key, v, flag);
    if (verified != nullptr) *verified = flag;
    if (!ok) return 0;
    // Cleared so that the release below acts on a known value if item_assign fails.
    if (serial != nullptr) *serial = DataItem{nullptr, 0};
    bool copied = (serial == nullptr || item_assign(*serial, v.serial.data, v.serial.len)) &&
                  assign_name(issuer, v.issuer) && assign_name(subject, v.subject) &&
                  assign_attributes(attributes, v.attributes);
    // On any failed copy the outputs are released and 0 returned. The dates, algorithm and key are
    // written only after every copy succeeds.
    if (!copied) {
        if (serial != nullptr) item_release(*serial);
        release_name(issuer);
        release_name(subject);
        release_attributes(attributes);
        return 0;
    }
    copy_text(valid_from, v.valid_from);
    copy_text(valid_to, v.valid_to);
    if (algorithm != nullptr) *algorithm = v.signature_algorithm;
    if (subject_key != nullptr) *subject_key = v.key;
    return 1;
}

}  // namespace

extern "C" {

// The TBSCertificate is pushed last field first: key, subject, validity, issuer, algorithm,
// serial. It therefore reads forward with the serial first and no version field. Returns 1 on
// success and 0 on failure.
int32_t PKCS_CodeCertificate_(unsigned char* der, uint32_t* derLen, int32_t /*reserved*/, const DataItem* serialNumber,
                              int32_t signatureAlgorithm, const DistinguishedName* issuer, const char* validFrom,
                              const char* validTo, const DistinguishedName* subject, int32_t subjectKeyAlgorithm,
                              const R_RSAPublicKey* subjectKey, const R_RSAPrivateKey* issuerKey) {
    if (der == nullptr || derLen == nullptr || subjectKey == nullptr || issuerKey == nullptr) return 0;
    auto tbs = std::make_unique<WorkBuffer>();
    DerCoder c;
    c.set_write(tbs->bytes, kCertMax);
    DerPushed p;
    p += DERPushPublicKey(c, subjectKeyAlgorithm, *subjectKey);
    p += DERPushName(c, name_view(subject));
    DerPushed validity;
    // validTo is pushed before validFrom, so validFrom comes first in the output.
    validity += DERPushTLV(c, kTagUtcTime, text_item(validTo));
    validity += DERPushTLV(c, kTagUtcTime, text_item(validFrom));
    validity += DERPushHeader(c, kTagSequence, validity.total);
    p += validity.ok ? validity.total : 0;
    p += DERPushName(c, name_view(issuer));
    p += DERPushAlgorithmIdentifier(c, signatureAlgorithm);
    // A null serial gives an empty INTEGER, 02 00. The caller's bytes are written as they stand,
    // without the trimming or sign byte that DERPushInteger would apply.
    DerItem serial = serialNumber != nullptr && serialNumber->Data != nullptr
                         ? DerItem{serialNumber->Data, serialNumber->len}
                         : DerItem{};
    DERPushContent(c, serial, p);
    p += DERPushTLV(c, kTagInteger, serial);
    p += DERPushHeader(c, kTagSequence, p.total);
    if (!p.ok) return 0;
    // c.written() points into `tbs`, which stays alive until sign_and_wrap has copied it.
    return sign_and_wrap(c.written(), signatureAlgorithm, *issuerKey, der, derLen) ? 1 : 0;
}

int32_t PKCS_DeCodeCertificate_(const unsigned char* der, uint32_t derLen, DataItem* /*reservedOut*/,
                                DataItem* serialNumber, int32_t /*reserved*/, DistinguishedName* issuer,
                                char* validFrom, char* validTo, DistinguishedName* subject, int32_t* signatureAlgorithm,
                                R_RSAPublicKey* subjectKey, const R_RSAPublicKey* issuerKey, int32_t* verified,
                                ExtendedAttributes* attributes) {
    return decode_certificate_export(der, derLen, serialNumber, issuer, validFrom, validTo, subject, signatureAlgorithm,
                                     subjectKey, issuerKey, verified, attributes);
}

// The same decode with no issuer key, so there is no signature check and `verified` becomes 0.
int32_t VB_PKCS_GetPKey(const unsigned char* der, uint32_t derLen, DataItem* /*reservedOut*/, DataItem* serialNumber,
                        int32_t /*reserved*/, DistinguishedName* issuer, char* validFrom, char* validTo,
                        DistinguishedName* subject, int32_t* signatureAlgorithm, R_RSAPublicKey* subjectKey,
                        int32_t* verified, ExtendedAttributes* attributes) {
    return decode_certificate_export(der, derLen, serialNumber, issuer, validFrom, validTo, subject, signatureAlgorithm,
                                     subjectKey, nullptr, verified, attributes);
}

int32_t PKCS_CodeCertificationRequest_(unsigned char* der, uint32_t* derLen, int32_t signatureAlgorithm,
                                       const DistinguishedName* subject, const R_RSAPublicKey* publicKey,
                                       const R_RSAPrivateKey* privateKey, const ExtendedAttributes* attributes) {
    if (der == nullptr || derLen == nullptr || publicKey == nullptr || privateKey == nullptr) return 0;
    auto info = std::make_unique<WorkBuffer>();
    DerCoder c;
    c.set_write(info->bytes, kCertMax);
    DerPushed p;
    AttributesView a = attributes_view(attributes);
    // The attribute block is written only when e-mail or password is present; otherwise the info
    // has no attributes at all.
    if (a.slot[0].data != nullptr || a.slot[1].data != nullptr) {
        // SET { extendedCertificateAttributes, SET { attributes } }
        DerPushed block;
        block += DERPushExtendedAttributes(c, a, true);
        // This is the PKCS #9 base with last arc 9, which decode_request accepts as
        // kExtendedCertificateAttributes. It is pushed after the attribute SET, so it comes before
        // it in the output.
        static const uint8_t kOid[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x09};
        block += DERPushTLV(c, kTagOid, {kOid, 9});
        block += DERPushHeader(c, kTagSet, block.total);
        p += block.ok ? block.total : 0;
    }
    // The key's AlgorithmIdentifier uses signatureAlgorithm.
    p += DERPushPublicKey(c, signatureAlgorithm, *publicKey);
    p += DERPushName(c, name_view(subject));
    // Version 0 is pushed last, so the info reads version, subject, key, attributes.
    static const uint8_t kVersion = 0;
    p += DERPushInteger(c, {&kVersion, 1}, 1);
    p += DERPushHeader(c, kTagSequence, p.total);
    if (!p.ok) return 0;
    return sign_and_wrap(c.written(), signatureAlgorithm, *privateKey, der, derLen) ? 1 : 0;
}

// Returns 0 on success and 1 on failure, the opposite of the certificate exports. `verified`
// becomes 1 only when decode_request succeeds, and that includes its signature check.
int32_t PKCS_DeCodeCertificationRequest_(const unsigned char* der, uint32_t derLen, int32_t* signatureAlgorithm,
                                         DistinguishedName* subject, R_RSAPublicKey* publicKey, int32_t* verified,
                                         ExtendedAttributes* attributes) {
    if (verified != nullptr) *verified = 0;
    if (der == nullptr || derLen > kCertMax) return 1;
    auto work = std::make_unique<WorkBuffer>();
    // Decoding a work copy keeps the views valid until the copies below are made; the copy is
    // zeroed when `work` goes out of scope.
    std::memcpy(work->bytes, der, derLen);
    RequestView v;
    if (!decode_request(work->bytes, derLen, v)) return 1;
    if (!assign_name(subject, v.subject) || !assign_attributes(attributes, v.attributes)) {
        release_name(subject);
        release_attributes(attributes);
        return 1;
    }
    if (signatureAlgorithm != nullptr) *signatureAlgorithm = v.signature_algorithm;
    if (publicKey != nullptr) *publicKey = v.key;
    if (verified != nullptr) *verified = 1;
    return 0;
}

}  // extern "C"
