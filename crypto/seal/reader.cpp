// The sealed-file reader. The content is streamed in 32768-byte chunks through
// decryption, digest and output; recipient entries, certificates and signer entries are
// read one at a time into a bounded work buffer and parsed there. Every length read from
// the file is checked against the one that encloses it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "crypto/armour/armour.h"
#include "crypto/bytes/bytes.h"
#include "crypto/cert/cert.h"
#include "crypto/der/der.h"
#include "crypto/des/des.h"
#include "crypto/digest/digest.h"
#include "crypto/include/mordan32.h"
#include "crypto/keys/keys.h"
#include "crypto/rsa/rsa.h"
#include "crypto/seal/seal.h"
#include "crypto/sets/sets.h"

namespace mordan {
namespace {

using namespace set_names;

constexpr uint32_t kEntryRoom = 6;  // free bytes in front of an entry for its fresh header
constexpr uint32_t kEntryMax = kSealWorkBuffer - kEntryRoom;
constexpr int kRecordedCertificates = 10;
constexpr uint32_t kSerialMax = 23;

const uint8_t kPkcs7Base[8] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07};

enum Kind { kData = 1, kSigned = 2, kEnveloped = 3, kSignedEnveloped = 4 };

// Work memory of one call; zeroed before it is given back.
struct OpenWork {
    uint8_t entry[kSealWorkBuffer];
    uint8_t chunk[kSealChunk];
    uint8_t chunk_out[kSealChunk];
    uint8_t signature[kSealWorkBuffer];
    R_RSAPrivateKey private_key;
    uint8_t content_key[8];
    uint8_t content_iv[8];
    R_DigestContext digest;
    DES_CBCContext des;
    struct Recorded {
        uint8_t serial[kSerialMax];
        uint32_t serial_len;
        R_RSAPublicKey key;
    } recorded[kRecordedCertificates];
    int recorded_count;
    ~OpenWork() { secure_zero(this, sizeof *this); }
};

// The PKCS #7 type of an OBJECT IDENTIFIER (1.2.840.113549.1.7.<n>), 0 when it is none.
int pkcs7_type(DerItem oid) {
    if (oid.len != 9 || std::memcmp(oid.data, kPkcs7Base, 8) != 0) return 0;
    return oid.data[8];
}

class Reader {
public:
    Reader(OpenWork& w, B64Stream* in, B64Stream* out) : w_(w), in_(in), out_(out) {}
    int32_t run(int32_t skip);

private:
    // Reads a header of `tag`; adds its bytes and length to `used`.
    bool header(uint32_t tag, uint32_t& length, uint64_t* used = nullptr) {
        uint32_t t = 0;
        uint32_t n = DERPopHeaderFromStream(in_, t, length);
        read_ += n;
        if (n == 0 || t != tag) return false;
        if (used != nullptr) *used += n + uint64_t(length);
        return true;
    }
    // A primitive value of `tag` into `scratch`.
    bool value(uint32_t tag, DerItem& item, uint8_t* scratch, uint32_t room, uint64_t* used = nullptr) {
        uint32_t t = 0;
        uint32_t n = DERPopTLVFromStream(in_, t, item, scratch, room);
        read_ += n;
        if (n == 0 || t != tag) return false;
        if (used != nullptr) *used += n;
        return true;
    }
    bool skip_bytes(uint64_t n) {
        while (n > 0) {
            uint32_t step = n < kSealWorkBuffer ? static_cast<uint32_t>(n) : kSealWorkBuffer;
            if (read(w_.entry, step) != step) return false;
            n -= step;
        }
        return true;
    }
    // Reads up to `n` bytes of the message, counted.
    uint32_t read(uint8_t* to, uint32_t n) {
        uint32_t got = B64_Read(to, 1, n, in_);
        read_ += got;
        return got;
    }
    // Reads one SEQUENCE entry into the work buffer behind a fresh header; `entry` is the
    // whole DER of it. `used` grows by the bytes read.
    bool read_entry(DerItem& entry, uint64_t& used);

    int32_t recipient_infos();
    int32_t digest_algorithms();
    int32_t content_info();
    int32_t content();
    int32_t certificates();
    int32_t signer_infos();
    int32_t verify_signer(DerItem entry);

    bool signed_kind() const { return kind_ == kSigned || kind_ == kSignedEnveloped; }
    bool enveloped_kind() const { return kind_ == kEnveloped || kind_ == kSignedEnveloped; }

    OpenWork& w_;
    B64Stream* in_;
    B64Stream* out_;
    int kind_ = 0;
    uint32_t content_len_ = 0;
    uint8_t md2_[16] = {};
    uint64_t read_ = 0;  // bytes of the message read so far
};

bool Reader::read_entry(DerItem& entry, uint64_t& used) {
    uint32_t length = 0;
    if (!header(kTagSequence, length, &used) || length > kEntryMax) return false;
    if (length != 0 && read(w_.entry + kEntryRoom, length) != length) return false;
    DerCoder c;
    c.buf = w_.entry;
    c.size = kEntryRoom + length;
    c.pos = kEntryRoom;
    if (DERPushHeader(c, kTagSequence, length) == 0) return false;
    entry = c.written();
    return true;
}

int32_t Reader::recipient_infos() {
    uint32_t set_len = 0;
    if (!header(kTagSet, set_len)) return PKCS_RESULT_SOURCE_FORMAT;
    const uint8_t* key = nullptr;
    const uint8_t* password = nullptr;
    uint32_t key_len = 0, password_len = 0;
    SET_GetItem(kUserPrivateKey, 1, key, key_len);
    SET_GetItem(kUserPassword, 1, password, password_len);
    if (key == nullptr || password == nullptr ||
        decrypt_private_key(key, key_len, password, password_len - 1, w_.private_key) != 0)
        return PKCS_RESULT_PRIVATE_KEY;
    bool have_key = false;
    uint64_t used = 0;
    while (used < set_len) {
        DerItem entry;
        if (!read_entry(entry, used) || used > set_len) return PKCS_RESULT_SOURCE_FORMAT;
        if (SET_AddItem(kRecipientInfos, entry.data, entry.len) != kSetOk) return PKCS_RESULT_MEMORY;
        DerCoder c;
        c.set_read(const_cast<uint8_t*>(entry.data), entry.len);
        uint32_t len = 0, tag = 0;
        DerItem version, skipped, serial, encrypted;
        if (DERExpect(c, kTagSequence, len) == 0 || DERPopInteger(c, version) == 0 || version.len != 1 ||
            version.data[0] != 0 || DERExpect(c, kTagSequence, len) == 0 || DERPopTLV(c, tag, skipped) == 0 ||
            tag != kTagSequence)
            return PKCS_RESULT_SOURCE_FORMAT;
        c.pos += skipped.len;
        if (DERPopInteger(c, serial) == 0 || DERPopTLV(c, tag, skipped) == 0 || tag != kTagSequence)
            return PKCS_RESULT_SOURCE_FORMAT;
        c.pos += skipped.len;
        if (DERPopTLV(c, tag, encrypted) == 0 || tag != kTagOctetString) return PKCS_RESULT_SOURCE_FORMAT;
        if (!have_key) {
            uint8_t plain[MORDAN_MAX_RSA_MODULUS_LEN];
            uint32_t plain_len = 0;
            if (rsa_private_decrypt(plain, &plain_len, encrypted.data, encrypted.len, w_.private_key) == 0 &&
                plain_len == 16) {
                std::memcpy(w_.content_key, plain, 8);
                std::memcpy(w_.content_iv, plain + 8, 8);
                have_key = true;
            }
            secure_zero(plain, sizeof plain);
        }
    }
    secure_zero(&w_.private_key, sizeof w_.private_key);
    if (used != set_len) return PKCS_RESULT_SOURCE_FORMAT;
    if (!have_key) return PKCS_RESULT_PRIVATE_KEY;
    if (SET_AddItem(kEnvelopeKey, w_.content_key, 8) != kSetOk || SET_AddItem(kEnvelopeKey, w_.content_iv, 8) != kSetOk)
        return PKCS_RESULT_MEMORY;
    return PKCS_RESULT_SUCCESS;
}

int32_t Reader::digest_algorithms() {
    uint32_t set_len = 0;
    if (!header(kTagSet, set_len)) return PKCS_RESULT_SOURCE_FORMAT;
    uint64_t used = 0;
    while (used < set_len) {
        uint32_t seq_len = 0;
        DerItem oid, null_item;
        uint64_t inner = 0;
        if (!header(kTagSequence, seq_len, &used)) return PKCS_RESULT_SOURCE_FORMAT;
        if (!value(kTagOid, oid, w_.entry, kSealWorkBuffer, &inner) || oid.len != 8 ||
            !value(kTagNull, null_item, w_.entry, kSealWorkBuffer, &inner) || inner != seq_len)
            return PKCS_RESULT_SOURCE_FORMAT;
    }
    return used == set_len ? PKCS_RESULT_SUCCESS : PKCS_RESULT_SOURCE_FORMAT;
}

// Inner ContentInfo or EncryptedContentInfo, up to the OCTET STRING header.
int32_t Reader::content_info() {
    uint32_t len = 0;
    DerItem oid;
    if (!header(kTagSequence, len) || !value(kTagOid, oid, w_.entry, kSealWorkBuffer)) return PKCS_RESULT_SOURCE_FORMAT;
    int type = pkcs7_type(oid);
    if (type < 1 || type > 6) return PKCS_RESULT_SOURCE_FORMAT;
    if (enveloped_kind()) {
        if (!header(kTagSequence, len) || !skip_bytes(len)) return PKCS_RESULT_SOURCE_FORMAT;
    }
    if (!header(kTagContext0, len) || !header(kTagOctetString, content_len_)) return PKCS_RESULT_SOURCE_FORMAT;
    return PKCS_RESULT_SUCCESS;
}

int32_t Reader::content() {
    if (signed_kind() && digest_init(w_.digest, kAlgMd2) != 0) return PKCS_RESULT_SOURCE_FORMAT;
    if (enveloped_kind()) {
        if (content_len_ == 0 || content_len_ % 8 != 0) return PKCS_RESULT_SOURCE_FORMAT;
        des_cbc_init(w_.des, w_.content_key, w_.content_iv, false);
    }
    uint32_t left = content_len_;
    while (left > 0) {
        uint32_t want = left < kSealChunk ? left : kSealChunk;
        uint32_t n = read(w_.chunk, want);
        if (n != want) return PKCS_RESULT_SOURCE_FORMAT;
        left -= n;
        const uint8_t* plain = w_.chunk;
        if (enveloped_kind()) {
            if (des_cbc_update(w_.des, w_.chunk_out, w_.chunk, n) != 0) return PKCS_RESULT_SOURCE_FORMAT;
            plain = w_.chunk_out;
            if (left == 0) {
                uint32_t pad = w_.chunk_out[n - 1];
                if (pad > n) return PKCS_RESULT_SOURCE_FORMAT;
                n -= pad;
            }
        }
        if (signed_kind() && n != 0 && digest_update(w_.digest, plain, n) != 0) return PKCS_RESULT_SOURCE_FORMAT;
        if (out_ != nullptr && n != 0 && B64_Write(plain, 1, n, out_) != n) return PKCS_RESULT_WRITE;
    }
    if (signed_kind()) {
        uint32_t len = 0;
        if (digest_final(w_.digest, md2_, &len) != 0) return PKCS_RESULT_SOURCE_FORMAT;
    }
    return PKCS_RESULT_SUCCESS;
}

int32_t Reader::certificates() {
    uint32_t a0_len = 0;
    if (!header(kTagContext0, a0_len)) return PKCS_RESULT_SOURCE_FORMAT;
    uint64_t used = 0;
    while (used < a0_len) {
        DerItem entry;
        if (!read_entry(entry, used) || used > a0_len) return PKCS_RESULT_SOURCE_FORMAT;
        if (SET_AddItem(kCertificates, entry.data, entry.len) != kSetOk) return PKCS_RESULT_SOURCE_FORMAT;
        CertificateView cert;
        int32_t verified = 0;
        if (!decode_certificate(entry.data, entry.len, nullptr, cert, verified)) return PKCS_RESULT_SIGNER_CERTIFICATE;
        if (w_.recorded_count < kRecordedCertificates) {
            OpenWork::Recorded& r = w_.recorded[w_.recorded_count++];
            r.serial_len = cert.serial.len < kSerialMax ? cert.serial.len : kSerialMax;
            std::memcpy(r.serial, cert.serial.data, r.serial_len);
            r.key = cert.key;
        }
    }
    return PKCS_RESULT_SUCCESS;
}

int32_t Reader::verify_signer(DerItem entry) {
    DerCoder c;
    c.set_read(const_cast<uint8_t*>(entry.data), entry.len);
    uint32_t len = 0, tag = 0;
    DerItem version, skipped, serial, encrypted;
    if (DERExpect(c, kTagSequence, len) == 0 || DERPopInteger(c, version) == 0 || version.len != 1 ||
        version.data[0] != 1 || DERExpect(c, kTagSequence, len) == 0 || DERPopTLV(c, tag, skipped) == 0 ||
        tag != kTagSequence)
        return PKCS_RESULT_SOURCE_FORMAT;
    c.pos += skipped.len;
    if (DERPopInteger(c, serial) == 0) return PKCS_RESULT_SOURCE_FORMAT;
    const R_RSAPublicKey* key = nullptr;
    for (int i = 0; i < w_.recorded_count && key == nullptr; ++i) {
        const OpenWork::Recorded& r = w_.recorded[i];
        if (r.serial_len == serial.len && std::memcmp(r.serial, serial.data, serial.len) == 0) key = &r.key;
    }
    if (key == nullptr) return PKCS_RESULT_SIGNATURE;
    if (DERPopTLV(c, tag, skipped) == 0 || tag != kTagSequence) return PKCS_RESULT_SOURCE_FORMAT;
    c.pos += skipped.len;
    uint32_t before = c.pos;
    if (DERPopTLV(c, tag, skipped) == 0) return PKCS_RESULT_SOURCE_FORMAT;
    if (tag == kTagContext0) {
        c.pos += skipped.len;  // authenticated attributes
    } else {
        c.pos = before;
    }
    if (DERPopTLV(c, tag, skipped) == 0 || tag != kTagSequence) return PKCS_RESULT_SOURCE_FORMAT;
    c.pos += skipped.len;
    if (DERPopTLV(c, tag, encrypted) == 0 || tag != kTagOctetString) return PKCS_RESULT_SOURCE_FORMAT;

    DerItem signature = encrypted;
    if (kind_ == kSignedEnveloped) {
        if (encrypted.len == 0) return PKCS_RESULT_SIGNING;
        des_cbc_init(w_.des, w_.content_key, w_.content_iv, false);
        if (des_cbc_update(w_.des, w_.signature, encrypted.data, encrypted.len) != 0) return PKCS_RESULT_SIGNING;
        uint32_t pad = w_.signature[encrypted.len - 1];
        if (pad > encrypted.len) return PKCS_RESULT_SOURCE_FORMAT;
        signature = {w_.signature, encrypted.len - pad};
    }
    if (signature.len > MORDAN_MAX_RSA_MODULUS_LEN) return PKCS_RESULT_SOURCE_FORMAT;
    uint8_t recovered[MORDAN_MAX_RSA_MODULUS_LEN], expected[128];
    uint32_t recovered_len = 0;
    if (rsa_public_decrypt(recovered, &recovered_len, signature.data, signature.len, *key) != 0)
        return PKCS_RESULT_SIGNATURE;
    uint32_t expected_len = digest_info(kAlgMd2, md2_, 16, expected);
    if (recovered_len != expected_len) return PKCS_RESULT_SOURCE_FORMAT;
    return std::memcmp(recovered, expected, expected_len) == 0 ? PKCS_RESULT_SUCCESS : PKCS_RESULT_SIGNATURE;
}

int32_t Reader::signer_infos() {
    uint32_t set_len = 0;
    if (!header(kTagSet, set_len)) return PKCS_RESULT_SOURCE_FORMAT;
    uint64_t used = 0;
    while (used < set_len) {
        DerItem entry;
        if (!read_entry(entry, used) || used > set_len) return PKCS_RESULT_SOURCE_FORMAT;
        if (SET_AddItem(kSignerInfos, entry.data, entry.len) != kSetOk) return PKCS_RESULT_SOURCE_FORMAT;
        int32_t r = verify_signer(entry);
        if (r != PKCS_RESULT_SUCCESS) return r;
    }
    return PKCS_RESULT_SUCCESS;
}

int32_t Reader::run(int32_t skip) {
    for (uint32_t left = skip > 0 ? static_cast<uint32_t>(skip) : 0; left > 0;) {
        uint32_t step = left < kSealWorkBuffer ? left : kSealWorkBuffer;
        uint32_t n = B64_Read(w_.entry, 1, step, in_);
        left -= n;
        if (n < step) break;
    }
    uint32_t outer_len = 0, explicit_len = 0, tag = 0;
    DerItem oid;
    if (!header(kTagSequence, outer_len)) return PKCS_RESULT_SOURCE_FORMAT;
    const uint64_t outer_start = read_;
    if (!value(kTagOid, oid, w_.entry, kSealWorkBuffer)) return PKCS_RESULT_SOURCE_FORMAT;
    kind_ = pkcs7_type(oid);
    if (kind_ < kData || kind_ > kSignedEnveloped) return PKCS_RESULT_SOURCE_FORMAT;
    if (!header(kTagContext0, explicit_len)) return PKCS_RESULT_SOURCE_FORMAT;
    const uint64_t explicit_start = read_;
    uint32_t next_len = 0;
    const uint32_t next_header = DERPopHeaderFromStream(in_, tag, next_len);
    if (next_header == 0) return PKCS_RESULT_SOURCE_FORMAT;
    read_ += next_header;
    const uint64_t inner_start = read_;
    // Each enclosing length must cover exactly what it encloses: a file whose stated lengths
    // disagree with its content is not the message it claims to be.
    auto lengths_agree = [&] {
        return read_ - outer_start == outer_len && read_ - explicit_start == explicit_len &&
               read_ - inner_start == next_len;
    };
    int32_t r = PKCS_RESULT_SUCCESS;
    if (kind_ == kData) {
        if (tag != kTagOctetString) return PKCS_RESULT_SOURCE_FORMAT;
        content_len_ = next_len;
    } else {
        DerItem version;
        if (tag != kTagSequence || !value(kTagInteger, version, w_.entry, kSealWorkBuffer) || version.len != 1 ||
            version.data[0] != (kind_ == kEnveloped ? 0 : 1))
            return PKCS_RESULT_SOURCE_FORMAT;
        if (enveloped_kind() && (r = recipient_infos()) != PKCS_RESULT_SUCCESS) return r;
        if (signed_kind() && (r = digest_algorithms()) != PKCS_RESULT_SUCCESS) return r;
        if ((r = content_info()) != PKCS_RESULT_SUCCESS) return r;
    }
    if ((r = content()) != PKCS_RESULT_SUCCESS) return r;
    if (signed_kind()) {
        if ((r = certificates()) != PKCS_RESULT_SUCCESS) return r;
        if ((r = signer_infos()) != PKCS_RESULT_SUCCESS) return r;
    }
    return lengths_agree() ? PKCS_RESULT_SUCCESS : PKCS_RESULT_SOURCE_FORMAT;
}

// Where the opened content goes. A destination that is a regular file, or none yet, receives it
// through a private temporary in its folder that takes its name only once the whole message has
// been read and verified: a refused file leaves what stood there as it was. A link is never
// written through; a device is written directly, as asked. A named pipe or a socket is refused:
// opening one waits, with no end, for a program at its other end.
class Output {
public:
    Output() = default;
    ~Output() {
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
        if (fd_ >= 0) ::close(fd_);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Opens `out` for `destination`; false when it cannot be opened or is a link.
    bool open(const char* destination, B64File& out) {
        struct stat st {};
        if (::lstat(destination, &st) == 0) {
            if (S_ISLNK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return false;
            if (!S_ISREG(st.st_mode)) return out.open(destination, "wb", kFormBinary);
        }
        const char* slash = std::strrchr(destination, '/');
        std::string name = slash != nullptr ? std::string(destination, slash + 1) : std::string();
        name += ".abierto-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0) return false;
        temporary_ = name;
        destination_ = destination;
        fd_ = ::dup(fd);
        FILE* f = ::fdopen(fd, "wb");
        if (f == nullptr) {
            ::close(fd);
            return false;
        }
        return fd_ >= 0 && out.open(f, "wb", kFormBinary);
    }

    // Gives the verified content the destination's name (once `out` is closed); false when it
    // cannot be made durable or renamed.
    bool commit() {
        if (temporary_.empty()) return true;
        if (::fsync(fd_) != 0 || ::rename(temporary_.c_str(), destination_.c_str()) != 0) return false;
        temporary_.clear();
        return true;
    }

private:
    std::string temporary_, destination_;
    int fd_ = -1;
};

// Opens `source` for reading with the form detected; false unless it is a regular file. The
// open does not wait: a pipe or a device is refused at once instead of blocking on its writer.
bool open_source(const char* source, B64File& in) {
    if (source == nullptr || source[0] == '\0') return false;
    const int fd = ::open(source, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return false;
    }
    FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr) {
        ::close(fd);
        return false;
    }
    return in.open(f, "rb", kFormDetect);
}

// Reads the message of `source` into `output` (nothing when `destination` is empty). The
// message is read by its own lengths: whatever follows it in the file is left unread, in
// either form (a stored file may carry a signature record or a line end after it).
int32_t read_message(const char* source, const char* destination, int32_t skip, Output& output) {
    auto work = std::unique_ptr<OpenWork>(new (std::nothrow) OpenWork());
    if (!work) return PKCS_RESULT_MEMORY;
    B64File in;
    if (!open_source(source, in)) return PKCS_RESULT_SOURCE_OPEN;
    B64File out;
    if (destination != nullptr && destination[0] != '\0' && !output.open(destination, out))
        return PKCS_RESULT_DESTINATION_OPEN;
    int32_t r = Reader(*work, in.get(), out.get()).run(skip);
    in.close();
    if (out.close() != 0 && r == PKCS_RESULT_SUCCESS) r = PKCS_RESULT_WRITE;
    return r;
}

}  // namespace

int32_t open_sealed_file(const char* source, const char* destination, const unsigned char* reference_certificate,
                         const unsigned char* key, const char* password, int32_t& status, int32_t skip) {
    status = 2;
    SET_Init();
    const char* text = password != nullptr ? password : "";
    uint32_t key_len = DERSequenceLength(key);
    int32_t r = PKCS_RESULT_SUCCESS;
    // A key whose header states more than any key the library reads is refused before it is copied.
    if (SET_Reset(kUserPrivateKey) != kSetOk || key_len == 0 || key_len > kKeyDerMax ||
        SET_AddItem(kUserPrivateKey, key, key_len) != kSetOk)
        r = PKCS_RESULT_PRIVATE_KEY;
    else if (SET_Reset(kUserPassword) != kSetOk ||
             SET_AddItem(kUserPassword, reinterpret_cast<const uint8_t*>(text), std::strlen(text) + 1) != kSetOk)
        r = PKCS_RESULT_MEMORY;
    else if (DERSequenceLength(reference_certificate) == 0)
        r = PKCS_RESULT_CALLER_CERTIFICATE;

    const char* const kMessageSets[] = {kSignerInfos, kCertificates, kRecipientInfos, kEnvelopeKey};
    Output output;  // the content takes the destination's name only once everything is checked
    if (r == PKCS_RESULT_SUCCESS) {
        for (const char* set : kMessageSets) {
            SET_Destroy(set);
            SET_Create(set);
        }
        r = read_message(source, destination, skip, output);
        if (r != PKCS_RESULT_SUCCESS)
            for (const char* set : kMessageSets) SET_Destroy(set);
    }
    // Secrets do not outlive the call.
    for (const char* set : {kUserPassword, kUserPrivateKey, kEnvelopeKey}) SET_Destroy(set);
    if (r != PKCS_RESULT_SUCCESS) return r;

    CertificateView reference;
    int32_t verified = 0;
    if (!decode_certificate(reference_certificate, nullptr, reference, verified)) return PKCS_RESULT_CALLER_CERTIFICATE;
    if (!output.commit()) return PKCS_RESULT_WRITE;
    status = 0;
    uint32_t n = 0;
    SET_Count(kCertificates, n);
    for (uint32_t i = 1; i <= n; ++i) {
        const uint8_t* der = nullptr;
        uint32_t len = 0;
        SET_GetItem(kCertificates, i, der, len);
        CertificateView carried;
        int32_t ok = 0;
        if (!decode_certificate(der, len, &reference.key, carried, ok)) {
            status = 2;
            break;
        }
        status = 1;
    }
    return PKCS_RESULT_SUCCESS;
}

}  // namespace mordan

extern "C" int32_t PKCS_OpenFile_BI(const char* source, const char* destination,
                                    const unsigned char* referenceCertificate, const unsigned char* key,
                                    const char* password, int32_t* status, int32_t skip) {
    int32_t local = 0;
    int32_t r = mordan::open_sealed_file(source, destination, referenceCertificate, key, password,
                                         status != nullptr ? *status : local, skip);
    return r;
}
