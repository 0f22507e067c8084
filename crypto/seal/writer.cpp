// The sealed-file writer. The source is read twice and never held whole: once to digest
// and measure it (DER lengths come first), once to encrypt or copy it. Every header is
// built backwards into a bounded buffer before the destination is opened.
#include <cstring>
#include <memory>
#include <new>

#include "crypto/armour/armour.h"
#include "crypto/bytes/bytes.h"
#include "crypto/cert/cert.h"
#include "crypto/der/der.h"
#include "crypto/des/des.h"
#include "crypto/digest/digest.h"
#include "crypto/include/mordan32.h"
#include "crypto/keys/keys.h"
#include "crypto/pool/pool.h"
#include "crypto/random/random.h"
#include "crypto/rsa/rsa.h"
#include "crypto/seal/seal.h"
#include "crypto/sets/sets.h"

namespace mordan {
namespace {

using namespace set_names;

// Chunk size for the first pass and for plain copying; any read shorter than this is taken as the
// end of the source.
constexpr uint32_t kCopyChunk = 4000;
constexpr uint32_t kSignatureMax = kSealWorkBuffer - 8;  // room for the pad bytes of kind 3

// Identifiers of the message kinds: 1.2.840.113549.1.7.<n>.
const uint8_t kPkcs7Oid[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

// Returns the message-kind identifier with its last byte set to `which`; the item points into
// `out`, so `out` must outlive every use of the returned item.
DerItem kind_oid(uint8_t which, uint8_t out[9]) {
    std::memcpy(out, kPkcs7Oid, 9);
    out[8] = which;
    return {out, 9};
}

// Work memory of one call; zeroed before it is given back (it holds the private key).
struct SealWork {
    // Holds a decrypted signer key only between decrypt_private_key and the wipe in sign.
    R_RSAPrivateKey private_key;
    uint8_t cipher[kSealWorkBuffer];
    uint8_t read[kSealWorkBuffer];
    uint8_t body[kSealWorkBuffer];
    uint8_t signer[kSealWorkBuffer];
    uint8_t recipient[kSealWorkBuffer];
    uint8_t certificate_header[50];
    uint8_t outer[100];
    // The extra 8 bytes leave room for the pad block that add_pad appends to the last chunk.
    uint8_t chunk[kSealChunk + 8];
    uint8_t chunk_out[kSealChunk + 8];
    uint8_t content_key[8];
    uint8_t content_iv[8];
    R_DigestContext digest;
    DES_CBCContext des;
    // Wiping the whole struct means private_key, content_key and content_iv do not outlive the
    // call.
    ~SealWork() { secure_zero(this, sizeof *this); }
};

struct Item {
    const uint8_t* bytes = nullptr;
    uint32_t len = 0;
};

// SET_GetItem clears its outputs first, so a missing set or position yields a null pointer and
// length 0 rather than stale values.
Item set_item(const char* set, uint32_t position) {
    Item it;
    SET_GetItem(set, position, it.bytes, it.len);
    return it;
}

// A missing set counts as 0, since SET_Count zeroes the count before looking the set up.
uint32_t set_count(const char* set) {
    uint32_t n = 0;
    SET_Count(set, n);
    return n;
}

// Pads `len` bytes of `buf` to a multiple of 8 with 1 to 8 bytes holding the count.
uint32_t add_pad(uint8_t* buf, uint32_t len) {
    // Example: len 13 gives pad 3 and a result of 16; len 16 gives a full block of 8 and a result
    // of 24. The buffer needs 8 spare bytes past len.
    uint32_t pad = 8 - len % 8;
    std::memset(buf + len, static_cast<int>(pad), pad);
    return len + pad;
}

// Adds a DER value given without a length to a set. Its length is its outer header's: a
// header stating more than `max` (more than the library reads of that kind) is refused before
// any byte past it is read, so that a short buffer claiming megabytes is never copied.
// Returns false when it is not a SEQUENCE, is too long, or the set refused it.
bool add_der(const char* set, const unsigned char* der, uint32_t max) {
    uint32_t len = DERSequenceLength(der);
    return len != 0 && len <= max && SET_AddItem(set, der, len) == kSetOk;
}

// Runs one sealing in steps that fill its members in turn; each header is a DerItem pointing into
// a buffer of w_, so the SealWork must stay alive while write_all reads them.
class Writer {
public:
    Writer(SealWork& w, const char* source, const char* destination, int32_t armour, int32_t kind)
        : w_(w), source_(source), destination_(destination), armour_(armour), kind_(kind) {}

    int32_t run();

private:
    bool signed_kind() const { return kind_ == kSealSigned || kind_ == kSealSignedEnveloped; }
    bool enveloped_kind() const { return kind_ == kSealEnveloped || kind_ == kSealSignedEnveloped; }

    int32_t content_key();
    int32_t recipient_info(Item certificate, DerItem& out);
    int32_t measure_source();
    int32_t content_header();
    int32_t sign(uint32_t signer);
    int32_t signer_infos();
    int32_t headers();
    int32_t write_all();
    // A zero-length part counts as written, so the empty body and outer headers of kind 0 cost no
    // write.
    bool put(B64Stream* out, const void* bytes, uint32_t len) {
        return len == 0 || B64_Write(bytes, 1, len, out) == len;
    }

    SealWork& w_;
    const char* source_;
    const char* destination_;
    int32_t armour_;
    int32_t kind_;

    // Decoded length of the source from the first pass; write_all compares its own count with it.
    uint64_t source_len_ = 0;
    uint32_t content_len_ = 0;  // length of the OCTET STRING's content
    uint8_t md2_[16] = {};
    // Each refers into its own SealWork buffer (read, signer, body, outer, certificate_header), is
    // filled once and is read by write_all.
    DerItem content_header_, signer_set_, body_header_, outer_header_, certificate_header_;
    uint64_t certificates_len_ = 0;
};

int32_t Writer::content_key() {
    // With no items in kEnvelopeKey a fresh key and IV are made; otherwise the set must hold
    // exactly the key at position 1 and the IV at position 2, 8 bytes each. seal_with_sets
    // recreates this set empty, so a new key is made there.
    uint32_t n = set_count(kEnvelopeKey);
    if (n == 0) return PKCS_NewContentKey(w_.content_key, w_.content_iv) ? PKCS_RESULT_SUCCESS : PKCS_RESULT_INTERNAL;
    Item key = set_item(kEnvelopeKey, 1), iv = set_item(kEnvelopeKey, 2);
    if (n != 2 || key.len != 8 || iv.len != 8) return PKCS_RESULT_INTERNAL;
    std::memcpy(w_.content_key, key.bytes, 8);
    std::memcpy(w_.content_iv, iv.bytes, 8);
    return PKCS_RESULT_SUCCESS;
}

// RecipientInfo { 0, issuerAndSerialNumber, rsaEncryption, OCTET STRING RSA(key || iv) }.
int32_t Writer::recipient_info(Item certificate, DerItem& out) {
    CertificateView cert;
    int32_t verified = 0;
    if (!decode_certificate(certificate.bytes, certificate.len, nullptr, cert, verified))
        return PKCS_RESULT_CALLER_CERTIFICATE;
    // The RSA block carries the content key followed by the IV, 16 bytes in all.
    uint8_t key_and_iv[16], encrypted[MORDAN_MAX_RSA_MODULUS_LEN];
    uint32_t encrypted_len = 0;
    std::memcpy(key_and_iv, w_.content_key, 8);
    std::memcpy(key_and_iv + 8, w_.content_iv, 8);
    R_RandomContext* pool = R_LibraryRandom();
    int32_t status = pool == nullptr ? MORDAN_NEEDS_RANDOM
                                     : rsa_public_encrypt(encrypted, &encrypted_len, key_and_iv, 16, cert.key, *pool);
    // The plain key copy is wiped and the random pool finished whatever the encryption result.
    secure_zero(key_and_iv, sizeof key_and_iv);
    if (pool != nullptr) random_final(*pool);
    if (status != 0) return PKCS_RESULT_CALLER_CERTIFICATE;
    static const uint8_t kZero = 0;
    DerCoder c;
    c.set_write(w_.recipient, kSealWorkBuffer);
    DerPushed p, ias;
    // The coder writes backwards, so fields go in last first: the encrypted block, the algorithm,
    // issuerAndSerialNumber, then version 0 and the SEQUENCE header over p.total.
    p += DERPushTLV(c, kTagOctetString, {encrypted, encrypted_len});
    p += DERPushAlgorithmIdentifier(c, kAlgRsaEncryption);
    DERPushContent(c, cert.serial, ias);
    ias += DERPushTLV(c, kTagInteger, cert.serial);
    ias += DERPushName(c, cert.issuer);
    ias += DERPushHeader(c, kTagSequence, ias.total);
    // The issuer-and-serial part counts toward p only when all its pushes succeeded.
    p += ias.ok ? ias.total : 0;
    p += DERPushInteger(c, {&kZero, 1}, 1);
    p += DERPushHeader(c, kTagSequence, p.total);
    // Any failed push clears p.ok, so this one test covers every field.
    if (!p.ok) return PKCS_RESULT_CALLER_CERTIFICATE;
    out = c.written();
    return PKCS_RESULT_SUCCESS;
}

// First pass: the length of the (decoded) source and, for signed kinds, its MD2 digest.
int32_t Writer::measure_source() {
    // kFormDetect reads armoured and binary sources alike, so every length here is of the decoded
    // bytes.
    B64File in(source_, "rb", kFormDetect);
    if (!in) return PKCS_RESULT_SOURCE_OPEN;
    if (signed_kind() && digest_init(w_.digest, kAlgMd2) != 0) return PKCS_RESULT_INTERNAL;
    for (;;) {
        uint32_t n = B64_Read(w_.read, 1, kCopyChunk, in.get());
        if (signed_kind() && n != 0 && digest_update(w_.digest, w_.read, n) != 0) return PKCS_RESULT_INTERNAL;
        source_len_ += n;
        // A short read ends the pass; a source of exactly 8000 bytes takes a third read that
        // returns 0.
        if (n < kCopyChunk) break;
    }
    // An empty source is refused before any header is built.
    if (source_len_ == 0) return PKCS_RESULT_SOURCE_EMPTY;
    if (signed_kind()) {
        uint32_t len = 0;
        if (digest_final(w_.digest, md2_, &len) != 0) return PKCS_RESULT_INTERNAL;
    }
    // Enveloped content is padded to the next multiple of 8, always adding 1 to 8 bytes: 13 bytes
    // give 16, and 16 give 24.
    uint64_t content = enveloped_kind() ? (source_len_ / 8 + 1) * 8 : source_len_;
    // Every length of the message must fit in 32 bits, headers included.
    if (content > 0xFFFFFFFFull - 0x10000) return PKCS_RESULT_INTERNAL;
    content_len_ = static_cast<uint32_t>(content);
    return PKCS_RESULT_SUCCESS;
}

// SEQUENCE { data, [AlgorithmIdentifier], [0] { OCTET STRING header } } for the content.
int32_t Writer::content_header() {
    uint8_t oid[9];
    DerCoder c;
    // The result stays in w_.read, which measure_source has finished with and nothing later
    // writes, so content_header_ stays valid until write_all.
    c.set_write(w_.read, kSealWorkBuffer);
    uint64_t covered = content_len_;
    // Pushed backwards: the OCTET STRING header, the [0] header over it, the algorithm for
    // enveloped kinds, the data identifier and the SEQUENCE header. covered adds each pushed
    // header to content_len_, so every outer length includes all that lies inside it.
    uint32_t h = DERPushHeader(c, kTagOctetString, content_len_);
    covered += h;
    uint32_t a = DERPushHeader(c, kTagContext0, static_cast<uint32_t>(covered));
    covered += a;
    // For kinds without an envelope, alg is 1 only so that the zero test below does not take the
    // skipped push for a failure.
    uint32_t alg = enveloped_kind() ? DERPushAlgorithmIdentifier(c, kAlgSealedContent) : 1;
    covered += enveloped_kind() ? alg : 0;
    uint32_t o = DERPushTLV(c, kTagOid, kind_oid(1, oid));
    covered += o;
    uint32_t s = DERPushHeader(c, kTagSequence, static_cast<uint32_t>(covered));
    if (h == 0 || a == 0 || alg == 0 || o == 0 || s == 0) return PKCS_RESULT_INTERNAL;
    content_header_ = c.written();
    return PKCS_RESULT_SUCCESS;
}

// Signature of signer i: RSA block type 1 over DigestInfo(MD2), DES-encrypted for kind 3.
int32_t Writer::sign(uint32_t signer) {
    uint8_t info[128];
    // The digest info wraps the MD2 value from measure_source, so sign must run after it.
    uint32_t info_len = digest_info(kAlgMd2, md2_, 16, info);
    Item key = set_item(kPrivateKeys, signer), password = set_item(kPasswords, signer);
    if (info_len == 0 || key.bytes == nullptr || password.bytes == nullptr) return PKCS_RESULT_INTERNAL;
    // The stored password ends with the NUL that seal_file appended, so len - 1 is the text
    // length. An empty password is stored as a single NUL, which SET_AddItem accepts where it
    // would refuse 0 bytes.
    if (decrypt_private_key(key.bytes, key.len, password.bytes, password.len - 1, w_.private_key) != 0)
        return PKCS_RESULT_PRIVATE_KEY;
    uint32_t len = 0;
    int32_t status = rsa_private_encrypt(w_.cipher, &len, info, info_len, w_.private_key);
    // The decrypted key is wiped as soon as it has been used, before the status is checked.
    secure_zero(&w_.private_key, sizeof w_.private_key);
    if (status != 0) return PKCS_RESULT_SIGNING;
    if (kind_ == kSealSignedEnveloped) {
        // Padding adds up to 8 bytes, so a block longer than kSignatureMax would not fit in
        // w_.cipher.
        if (len > kSignatureMax) return PKCS_RESULT_MEMORY;
        len = add_pad(w_.cipher, len);
        des_cbc_init(w_.des, w_.content_key, w_.content_iv, true);
        // Encrypts in place on a chain started from the content IV, separate from the content's
        // own chain in write_all.
        if (des_cbc_update(w_.des, w_.cipher, w_.cipher, len) != 0) return PKCS_RESULT_INTERNAL;
    }
    // Signatures are appended in signer order, so position i matches certificate i.
    return SET_AddItem(kSignatures, w_.cipher, len) == kSetOk ? PKCS_RESULT_SUCCESS : PKCS_RESULT_INTERNAL;
}

// SET OF SignerInfo { 1, issuerAndSerialNumber, md2, rsaEncryption, OCTET STRING signature }.
int32_t Writer::signer_infos() {
    static const uint8_t kOne = 1;
    DerCoder c;
    c.set_write(w_.signer, kSealWorkBuffer);
    DerPushed all;
    // Signers are pushed from last to first so that, written backwards, they come out in order 1
    // to n; with no signers i starts at 0 and the loop does not run.
    for (uint32_t i = set_count(kNewSignerCertificates); i >= 1; --i) {
        Item signature = set_item(kSignatures, i), certificate = set_item(kNewSignerCertificates, i);
        DerPushed p;
        p += DERPushTLV(c, kTagOctetString, {signature.bytes, signature.len});
        p += DERPushAlgorithmIdentifier(c, kAlgRsaEncryption);
        p += DERPushAlgorithmIdentifier(c, kAlgMd2);
        CertificateView cert;
        int32_t verified = 0;
        if (!decode_certificate(certificate.bytes, certificate.len, nullptr, cert, verified))
            return PKCS_RESULT_CALLER_CERTIFICATE;
        DerPushed ias;
        DERPushContent(c, cert.serial, ias);
        ias += DERPushTLV(c, kTagInteger, cert.serial);
        ias += DERPushName(c, cert.issuer);
        ias += DERPushHeader(c, kTagSequence, ias.total);
        p += ias.ok ? ias.total : 0;
        p += DERPushInteger(c, {&kOne, 1}, 1);
        p += DERPushHeader(c, kTagSequence, p.total);
        if (!p.ok) return PKCS_RESULT_INTERNAL;
        all += p.total;
    }
    // Entries of kSignerInfos are pushed after the new ones and so come before them in the output;
    // seal_with_sets recreates this set empty.
    for (uint32_t i = set_count(kSignerInfos); i >= 1; --i) {
        Item entry = set_item(kSignerInfos, i);
        DERPushContent(c, {entry.bytes, entry.len}, all);
    }
    // The SET header covers the new signers and the kept entries together.
    all += DERPushHeader(c, kTagSet, all.total);
    if (!all.ok) return PKCS_RESULT_INTERNAL;
    signer_set_ = c.written();
    return PKCS_RESULT_SUCCESS;
}

// Certificate header, body header and outer ContentInfo header.
int32_t Writer::headers() {
    static const uint8_t kZero = 0, kOne = 1;
    DerCoder c;
    if (signed_kind()) {
        // The certificate length sums both sets; write_all writes the same items under this
        // header, kCertificates first, then kNewSignerCertificates.
        for (const char* set : {kNewSignerCertificates, kCertificates})
            for (uint32_t i = 1, n = set_count(set); i <= n; ++i) certificates_len_ += set_item(set, i).len;
        if (certificates_len_ > 0xFFFFFFFFull) return PKCS_RESULT_INTERNAL;
        c.set_write(w_.certificate_header, sizeof w_.certificate_header);
        if (DERPushHeader(c, kTagContext0, static_cast<uint32_t>(certificates_len_)) == 0) return PKCS_RESULT_INTERNAL;
        certificate_header_ = c.written();
    }
    // Kind 0 needs no body or outer header: its message is the content header followed by the
    // source.
    if (kind_ == kSealData) return PKCS_RESULT_SUCCESS;

    // The body covers what is pushed here plus the content and, for signed kinds, the
    // certificates and signer entries.
    uint64_t covered = uint64_t(content_header_.len) + content_len_;
    if (signed_kind()) covered += certificate_header_.len + certificates_len_ + signer_set_.len;
    c.set_write(w_.body, kSealWorkBuffer);
    DerPushed p;
    // After backwards pushing the fields read version, recipient infos, digest algorithms; the
    // digest set is pushed only for signed kinds and the recipient set only for enveloped ones.
    if (kind_ != kSealEnveloped) {
        DerPushed set;
        set += DERPushAlgorithmIdentifier(c, kAlgMd2);
        set += DERPushHeader(c, kTagSet, set.total);
        p += set.ok ? set.total : 0;
    }
    if (kind_ != kSealSigned) {
        DerPushed set;
        // Recipients are pushed last first so that they keep their order in the output.
        for (uint32_t i = set_count(kRecipientInfos); i >= 1; --i) {
            Item entry = set_item(kRecipientInfos, i);
            DERPushContent(c, {entry.bytes, entry.len}, set);
        }
        if (!set.ok) return PKCS_RESULT_INTERNAL;
        uint32_t h = DERPushHeader(c, kTagSet, set.total);
        if (h == 0) return PKCS_RESULT_MEMORY;
        p += set.total + h;
    }
    // Version 0 for enveloped data, 1 for the signed kinds.
    p += DERPushInteger(c, {kind_ == kSealEnveloped ? &kZero : &kOne, 1}, 1);
    if (!p.ok) return PKCS_RESULT_INTERNAL;
    covered += p.total;
    // Leaves room within 32 bits for the body's own SEQUENCE header.
    if (covered > 0xFFFFFFFFull - 16) return PKCS_RESULT_INTERNAL;
    uint32_t h = DERPushHeader(c, kTagSequence, static_cast<uint32_t>(covered));
    if (h == 0) return PKCS_RESULT_INTERNAL;
    covered += h;
    body_header_ = c.written();

    uint8_t oid[9];
    c.set_write(w_.outer, sizeof w_.outer);
    // The outer ContentInfo wraps the body: a [0] header, the kind identifier whose last byte is 1
    // + kind (kind 3 gives 4) and a SEQUENCE header over everything.
    uint32_t a = DERPushHeader(c, kTagContext0, static_cast<uint32_t>(covered));
    covered += a;
    uint32_t o = DERPushTLV(c, kTagOid, kind_oid(static_cast<uint8_t>(1 + kind_), oid));
    covered += o;
    if (covered > 0xFFFFFFFFull) return PKCS_RESULT_INTERNAL;
    uint32_t s = DERPushHeader(c, kTagSequence, static_cast<uint32_t>(covered));
    if (a == 0 || o == 0 || s == 0) return PKCS_RESULT_INTERNAL;
    outer_header_ = c.written();
    return PKCS_RESULT_SUCCESS;
}

// Second pass: headers, content, certificates and signer entries to the destination.
int32_t Writer::write_all() {
    // The source is opened again rather than kept from the first pass, so it is never held whole.
    B64File in(source_, "rb", kFormDetect);
    if (!in) return PKCS_RESULT_SOURCE_OPEN;
    B64File out(destination_, "wb", armour_);
    if (!out) return PKCS_RESULT_DESTINATION_OPEN;
    B64Stream* o = out.get();
    // Written outermost first; for kind 0 the first two are empty.
    if (!put(o, outer_header_.data, outer_header_.len) || !put(o, body_header_.data, body_header_.len) ||
        !put(o, content_header_.data, content_header_.len))
        return PKCS_RESULT_WRITE;

    uint64_t copied = 0;
    if (enveloped_kind()) {
        // The chain restarts from the content IV here, apart from the chain sign used for kind 3.
        des_cbc_init(w_.des, w_.content_key, w_.content_iv, true);
        for (;;) {
            uint32_t n = B64_Read(w_.chunk, 1, kSealChunk, in.get());
            copied += n;
            // The short read is the last chunk. A source that is a multiple of 32768 bytes ends
            // with a read of 0, which becomes one full pad block, as content_len_ assumed: 65536
            // bytes give 65544.
            bool last = n < kSealChunk;
            if (last) n = add_pad(w_.chunk, n);
            // chunk_out receives the encrypted bytes, and each chunk continues the same CBC chain.
            if (des_cbc_update(w_.des, w_.chunk_out, w_.chunk, n) != 0) return PKCS_RESULT_INTERNAL;
            if (!put(o, w_.chunk_out, n)) return PKCS_RESULT_WRITE;
            if (last) break;
        }
    } else {
        for (;;) {
            uint32_t n = B64_Read(w_.chunk, 1, kCopyChunk, in.get());
            copied += n;
            if (!put(o, w_.chunk, n)) return PKCS_RESULT_WRITE;
            if (n < kCopyChunk) break;
        }
    }
    // A source that changed between the passes no longer matches the lengths written.
    if (copied != source_len_) return PKCS_RESULT_INTERNAL;

    if (signed_kind()) {
        // Certificates follow the content and come before the signer SET, matching the lengths
        // summed in headers.
        if (!put(o, certificate_header_.data, certificate_header_.len)) return PKCS_RESULT_WRITE;
        for (const char* set : {kCertificates, kNewSignerCertificates})
            for (uint32_t i = 1, n = set_count(set); i <= n; ++i) {
                Item cert = set_item(set, i);
                if (!put(o, cert.bytes, cert.len)) return PKCS_RESULT_WRITE;
            }
        if (!put(o, signer_set_.data, signer_set_.len)) return PKCS_RESULT_WRITE;
    }
    // A failed close of the destination is reported as a write error.
    in.close();
    return out.close() == 0 ? PKCS_RESULT_SUCCESS : PKCS_RESULT_WRITE;
}

int32_t Writer::run() {
    int32_t r = PKCS_RESULT_SUCCESS;
    // The content key and recipient infos come first; headers later reads kRecipientInfos.
    if (enveloped_kind()) {
        if ((r = content_key()) != PKCS_RESULT_SUCCESS) return r;
        for (uint32_t i = 1, n = set_count(kRecipientCertificates); i <= n; ++i) {
            DerItem info;
            if ((r = recipient_info(set_item(kRecipientCertificates, i), info)) != PKCS_RESULT_SUCCESS) return r;
            if (SET_AddItem(kRecipientInfos, info.data, info.len) != kSetOk) return PKCS_RESULT_INTERNAL;
        }
    }
    // Lengths and the digest must be known before any header or signature is built.
    if ((r = measure_source()) != PKCS_RESULT_SUCCESS) return r;
    if ((r = content_header()) != PKCS_RESULT_SUCCESS) return r;
    if (signed_kind()) {
        // One signature per signer certificate, made with the key and password at the same
        // position.
        for (uint32_t i = 1, n = set_count(kNewSignerCertificates); i <= n; ++i)
            if ((r = sign(i)) != PKCS_RESULT_SUCCESS) return r;
        if ((r = signer_infos()) != PKCS_RESULT_SUCCESS) return r;
    }
    if ((r = headers()) != PKCS_RESULT_SUCCESS) return r;
    r = write_all();
    // A write that failed (a full disk) leaves no partial sealed file behind.
    if (r == PKCS_RESULT_WRITE) remove_partial_output(destination_);
    return r;
}

// Every set the writer uses; all are destroyed after the run, whatever its result.
const char* const kWriterSets[] = {kNewSignerCertificates, kPrivateKeys,    kPasswords,
                                   kRecipientCertificates, kRecipientInfos, kSignatures,
                                   kEnvelopeKey,           kSignerInfos,    kCertificates};

int32_t seal_with_sets(const char* source, const char* destination, int32_t armour, int32_t kind) {
    // Results of an earlier call are dropped, so this message carries none of their entries.
    for (const char* set : {kSignerInfos, kCertificates, kRecipientInfos, kEnvelopeKey}) SET_Destroy(set);
    SET_Destroy(kSignatures);
    // Creating a set that exists returns kSetExists and keeps its items, so the inputs seal_file
    // stored survive while the sets just destroyed start empty.
    for (const char* set : kWriterSets) SET_Create(set);
    // SealWork lives on the heap; a failed allocation returns PKCS_RESULT_MEMORY without running
    // the writer.
    auto work = std::unique_ptr<SealWork>(new (std::nothrow) SealWork());
    int32_t r = PKCS_RESULT_MEMORY;
    if (work) r = Writer(*work, source, destination, armour, kind).run();
    // The work memory is wiped and freed before the sets are destroyed.
    work.reset();
    for (const char* set : kWriterSets) SET_Destroy(set);
    return r;
}

}  // namespace

int32_t seal_file(const char* source, const char* destination, int32_t armour, const unsigned char* signer_certificate,
                  const unsigned char* signer_key, const char* password, const unsigned char* recipient_certificate,
                  int32_t kind) {
    // Kind and armour are checked before any set is touched.
    if (kind < kSealData || kind > kSealSignedEnveloped || (armour != kFormBinary && armour != kFormArmoured))
        return PKCS_RESULT_INTERNAL;
    // SET_Init wipes and frees every set, including any left by an earlier call.
    SET_Init();
    int32_t r = PKCS_RESULT_SUCCESS;
    // The signer certificate and key are required for every kind, data included; the first input
    // that fails decides the result.
    if (SET_Reset(kNewSignerCertificates) != kSetOk || !add_der(kNewSignerCertificates, signer_certificate, kCertMax))
        r = PKCS_RESULT_SIGNER_CERTIFICATE;
    else if (SET_Reset(kPrivateKeys) != kSetOk || !add_der(kPrivateKeys, signer_key, kKeyDerMax))
        r = PKCS_RESULT_PRIVATE_KEY;
    if (r == PKCS_RESULT_SUCCESS) {
        // A null password is stored as empty; the NUL is kept so the item is never 0 bytes long.
        const char* text = password != nullptr ? password : "";
        if (SET_Reset(kPasswords) != kSetOk ||
            SET_AddItem(kPasswords, reinterpret_cast<const uint8_t*>(text), std::strlen(text) + 1) != kSetOk)
            r = PKCS_RESULT_INTERNAL;
    }
    // Only enveloped kinds read the recipient certificate.
    if (r == PKCS_RESULT_SUCCESS && (kind == kSealEnveloped || kind == kSealSignedEnveloped)) {
        SET_Destroy(kRecipientCertificates);
        if (SET_Create(kRecipientCertificates) != kSetOk ||
            !add_der(kRecipientCertificates, recipient_certificate, kCertMax))
            r = PKCS_RESULT_CALLER_CERTIFICATE;
    }
    if (r == PKCS_RESULT_SUCCESS) return seal_with_sets(source, destination, armour, kind);
    // After any input failure every set is destroyed, so none is left in use.
    SET_Destroy_All();
    return r;
}

}  // namespace mordan

// C entry point that passes its arguments unchanged to seal_file.
extern "C" int32_t PKCS_BuildFile_(const char* source, const char* destination, int32_t armour,
                                   const unsigned char* signerCertificate, const unsigned char* signerKey,
                                   const char* password, const unsigned char* recipientCertificate, int32_t kind) {
    return mordan::seal_file(source, destination, armour, signerCertificate, signerKey, password, recipientCertificate,
                             kind);
}
