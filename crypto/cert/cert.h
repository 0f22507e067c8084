// Version-1 X.509 certificates, extended certificates (read only) and certification
// requests: their DER form, and signing and verifying DER blocks with RSA over MD2, MD4
// or MD5. Names hold a fixed set of 11 attributes; request attributes a fixed set of 2.
//
// The views below point into the DER they were decoded from and own nothing; the
// exports copy what they hand to a caller.
#pragma once

#include <cstdint>

#include "crypto/der/der.h"
#include "crypto/include/mordan32.h"

namespace mordan {

constexpr uint32_t kCertMax = 4000;        // DER of a certificate or request, either direction
constexpr uint32_t kValidityTextMax = 39;  // characters of a validity text (buffers of 40)

// A name: one value per attribute slot (see MORDAN_NAME_SLOTS); absent slots are null.
struct NameView {
    DerItem slot[MORDAN_NAME_SLOTS];
};

// Request and extended-certificate attributes: slot 0 e-mail, slot 1 challenge password.
struct AttributesView {
    DerItem slot[MORDAN_ATTRIBUTE_SLOTS];
};

struct CertificateView {
    DerItem serial;               // the INTEGER's content bytes as they stand
    int signature_algorithm = 0;  // outer signatureAlgorithm
    NameView issuer{};
    NameView subject{};
    DerItem valid_from, valid_to;  // UTCTime contents
    R_RSAPublicKey key{};
    AttributesView attributes{};  // extended certificates only
    bool extended = false;
};

struct RequestView {
    int signature_algorithm = 0;
    NameView subject{};
    R_RSAPublicKey key{};
    AttributesView attributes{};
};

// Name view of a caller's DistinguishedName / ExtendedAttributes (slots with null Data absent).
NameView name_view(const DistinguishedName* name);
AttributesView attributes_view(const ExtendedAttributes* attributes);

// Writes a Name in front: one SET { SEQUENCE { OID, value } } per present slot, slot 10
// first in the file and slot 0 last. Returns the bytes pushed, 0 when out of room.
uint32_t DERPushName(DerCoder& c, const NameView& name);
// Reads a Name; every length must fit its enclosing one and the counts must use it up.
uint32_t DERPopName(DerCoder& c, NameView& name);
// Request attributes: SEQUENCE { emailAddress, SET { IA5String } } and, with_password,
// SEQUENCE { challengePassword, SET { PrintableString } }, under a SET header (the
// password first in the file). Returns 0 when both are absent or out of room.
uint32_t DERPushExtendedAttributes(DerCoder& c, const AttributesView& a, bool with_password);
// Reads such a SET; only those two attributes, with PrintableString or IA5String values.
bool DERPopExtendedAttributes(DerCoder& c, AttributesView& out);
// SubjectPublicKeyInfo with the AlgorithmIdentifier of `algorithm`.
uint32_t DERPushPublicKey(DerCoder& c, int algorithm, const R_RSAPublicKey& key);
uint32_t DERPopPublicKey(DerCoder& c, R_RSAPublicKey& key);

// Signs `block` with algorithm 101 to 103: RSA block type 1 over DigestInfo. `signature`
// receives up to 128 bytes. Returns false for another id or an RSA refusal.
bool DERSignBlock(int algorithm, DerItem block, const R_RSAPrivateKey& key, uint8_t* signature,
                  uint32_t& signature_len);
bool DERVerifyBlock(int algorithm, DerItem block, DerItem signature, const R_RSAPublicKey& key);

// Builds a DigestInfo SEQUENCE { AlgorithmIdentifier, OCTET STRING digest } into `out`
// (at most 128 bytes). Returns its length, 0 for an unknown digest id.
uint32_t digest_info(int digest_id, const uint8_t* digest, uint32_t digest_len, uint8_t out[128]);

// Decodes a certificate (or an extended certificate) of at most 4000 bytes. With an
// issuer key the signature is checked: `verified` becomes 1 or -1 (a decoding failure
// before the signature leaves it as it was). The view points into `der`.
bool decode_certificate(const uint8_t* der, uint32_t len, const R_RSAPublicKey* issuer_key, CertificateView& out,
                        int32_t& verified);
// The same for a certificate given without a length (taken from its outer header).
bool decode_certificate(const uint8_t* der, const R_RSAPublicKey* issuer_key, CertificateView& out, int32_t& verified);

// Decodes a request and checks its signature with its own key.
bool decode_request(const uint8_t* der, uint32_t len, RequestView& out);

}  // namespace mordan
