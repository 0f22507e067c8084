// Sealed files: any file turned into a PKCS #7 v1.5 message (data, signed, enveloped, or
// signed and enveloped) for one signer and one recipient, and read back again.
//
// The message keeps the forms that peers expect: the content-encryption algorithm is
// written as the data type identifier, the RSA block for the recipient carries the 8-byte
// DES key followed by the 8-byte vector, and the digest is always MD2. For kind 3 the
// signature is also DES-CBC encrypted under the content key.
#pragma once

#include <cstdint>

namespace mordan {

enum SealKind : int32_t { kSealData = 0, kSealSigned = 1, kSealEnveloped = 2, kSealSignedEnveloped = 3 };

constexpr uint32_t kSealWorkBuffer = 4000;
constexpr uint32_t kSealChunk = 32768;

// Names of the sets where the writer and the reader keep inputs and intermediate results.
namespace set_names {
inline constexpr char kNewSignerCertificates[] = "newsignercertificates";
inline constexpr char kPrivateKeys[] = "privatekeys";
inline constexpr char kPasswords[] = "passwords";
inline constexpr char kRecipientCertificates[] = "recipientcertificates";
inline constexpr char kRecipientInfos[] = "recipientinfos";
inline constexpr char kSignatures[] = "signatures";
inline constexpr char kEnvelopeKey[] = "envelopekey";
inline constexpr char kSignerInfos[] = "signerinfos";
inline constexpr char kCertificates[] = "certificates";
inline constexpr char kUserPrivateKey[] = "userprivatekey";
inline constexpr char kUserPassword[] = "userpassword";
}  // namespace set_names

// Writes `source` (binary or armoured) as a sealed file of `kind` to `destination`
// (armour 1 binary, 2 armoured). The certificates and key are DER without a length (taken
// from their outer headers; one stating more than 4000 bytes, more than the library reads, is
// refused as not DER before it is copied). Returns a CodigoResultadoPKCS; no named set is left
// in use.
int32_t seal_file(const char* source, const char* destination, int32_t armour, const unsigned char* signer_certificate,
                  const unsigned char* signer_key, const char* password, const unsigned char* recipient_certificate,
                  int32_t kind);

// Opens a sealed file after skipping `skip` leading bytes (the key and reference certificate
// taken as seal_file takes them), reading the message by its own
// lengths and nothing after it (1000 when the source is not a regular file): decrypts with the caller's key,
// verifies every signature, writes the content to `destination` (nothing when it is empty)
// and sets `status` to 0 (no certificates), 1 (all issued under the reference
// certificate) or 2. Returns a CodigoResultadoPKCS. The password, the content key and
// the decrypted private key are wiped before it returns; the sets "recipientinfos",
// "certificates" and "signerinfos" stay in use after a success until VB_SET_Destroy_All.
int32_t open_sealed_file(const char* source, const char* destination, const unsigned char* reference_certificate,
                         const unsigned char* key, const char* password, int32_t& status, int32_t skip);

}  // namespace mordan
