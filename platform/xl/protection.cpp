// Protection hashes (SHA-512 over salt and password, as Office Open XML files store them)
// and the colour palette of tabs and cell fills.
#include <sys/random.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/text/vb_error.h"
#include "platform/xl/detail.h"

namespace korvel::xl::detail {

namespace {

// SHA-512 (FIPS 180-4).
class Sha512 {
public:
    Sha512() { reset(); }
    // Copies bytes into the 128-byte buffer and compresses each full buffer into h_ at once, so
    // used_ stays below 128 between calls; total_ counts every byte for the length field.
    void update(const uint8_t* p, size_t n) {
        total_ += n;
        while (n > 0) {
            size_t take = std::min(n, sizeof buf_ - used_);
            std::memcpy(buf_ + used_, p, take);
            used_ += take;
            p += take;
            n -= take;
            if (used_ == sizeof buf_) {
                block(buf_);
                used_ = 0;
            }
        }
    }
    // Pads and returns the 64-byte digest: a 0x80 byte, zeros, then the bit length big-endian in
    // the block's last eight bytes. For a 100-byte message, used_ becomes 101, bytes 101..119 are
    // zeroed and the length 800 fills bytes 120..127, all in one block.
    std::array<uint8_t, 64> final() {
        const uint64_t bits = total_ * 8;
        buf_[used_++] = 0x80;
        // With 112 bytes buffered, the 0x80 makes used_ 113, so this block is closed with zeros
        // and a second, all-zero block carries the length.
        if (used_ > 112) {  // no room for the length: it goes into one more block
            std::memset(buf_ + used_, 0, sizeof buf_ - used_);
            block(buf_);
            used_ = 0;
        }
        std::memset(buf_ + used_, 0, 120 - used_);  // the length's upper half is zero too
        for (int i = 0; i < 8; ++i) buf_[127 - i] = static_cast<uint8_t>(bits >> (8 * i));
        block(buf_);
        std::array<uint8_t, 64> out{};
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) out[i * 8 + j] = static_cast<uint8_t>(h_[i] >> (56 - 8 * j));
        // Resetting lets the same object hash again at once, which each round of hash_password
        // relies on.
        reset();
        return out;
    }

private:
    static uint64_t rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }
    // One round: d and h take the new values; the caller rotates the names.
    static void round(uint64_t a, uint64_t b, uint64_t c, uint64_t& d, uint64_t e, uint64_t f, uint64_t g, uint64_t& h,
                      uint64_t kw) {
        // t1 adds h, Sigma1 of e, the choose function (bits of f where e has 1, of g where e has
        // 0) and kw, the round constant plus schedule word.
        uint64_t t1 = h + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) + (g ^ (e & (f ^ g))) + kw;
        // t2 is Sigma0 of a plus the bitwise majority of a, b and c.
        uint64_t t2 = (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + ((a & b) | (c & (a | b)));
        d += t1;
        h = t1 + t2;
    }
    void reset() {
        static const uint64_t init[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                         0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                         0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
        std::memcpy(h_, init, sizeof h_);
        used_ = 0;
        total_ = 0;
    }
    void block(const uint8_t* p) {
        static const uint64_t k[80] = {
            0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
            0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
            0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
            0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
            0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
            0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
            0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
            0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
            0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
            0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
            0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
            0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
            0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
            0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
            0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
            0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
            0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
            0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
            0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
            0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};
        uint64_t w[80];
        for (int i = 0; i < 16; ++i) {
            uint64_t be;
            std::memcpy(&be, p + i * 8, 8);
            w[i] = __builtin_bswap64(be);
        }
        // Words 16..79 each mix w[i-16], w[i-7] and the sigma functions of w[i-15] and w[i-2].
        for (int i = 16; i < 80; ++i) {
            uint64_t s0 = rotr(w[i - 15], 1) ^ rotr(w[i - 15], 8) ^ (w[i - 15] >> 7);
            uint64_t s1 = rotr(w[i - 2], 19) ^ rotr(w[i - 2], 61) ^ (w[i - 2] >> 6);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint64_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
        // Eight rounds per pass with the working variables renamed instead of shifted.
        for (int i = 0; i < 80; i += 8) {
            // After this call d holds the new e and h the new a, so the next call passes h in a's
            // place; after eight calls the names line up with a..h again.
            round(a, b, c, d, e, f, g, h, k[i] + w[i]);
            round(h, a, b, c, d, e, f, g, k[i + 1] + w[i + 1]);
            round(g, h, a, b, c, d, e, f, k[i + 2] + w[i + 2]);
            round(f, g, h, a, b, c, d, e, k[i + 3] + w[i + 3]);
            round(e, f, g, h, a, b, c, d, k[i + 4] + w[i + 4]);
            round(d, e, f, g, h, a, b, c, k[i + 5] + w[i + 5]);
            round(c, d, e, f, g, h, a, b, k[i + 6] + w[i + 6]);
            round(b, c, d, e, f, g, h, a, k[i + 7] + w[i + 7]);
        }
        h_[0] += a;
        h_[1] += b;
        h_[2] += c;
        h_[3] += d;
        h_[4] += e;
        h_[5] += f;
        h_[6] += g;
        h_[7] += h;
    }

    uint64_t h_[8];
    uint8_t buf_[128];
    // Bytes waiting in buf_ for a full block.
    size_t used_ = 0;
    // Bytes passed to update since the last reset.
    uint64_t total_ = 0;
};

// The standard base64 alphabet; a character's position here is its 6-bit value.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes each 3 bytes as 4 characters and pads a short last group with '='. A 16-byte salt gives
// 24 characters ending in "==", a 64-byte digest 88 characters ending in "==".
std::string base64(const uint8_t* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = p[i] << 16;
        if (i + 1 < n) v |= p[i + 1] << 8;
        if (i + 2 < n) v |= p[i + 2];
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += i + 1 < n ? kB64[(v >> 6) & 63] : '=';
        out += i + 2 < n ? kB64[v & 63] : '=';
    }
    return out;
}

// Gathers 6 bits per alphabet character and takes out a byte whenever 8 are collected; '=' and
// characters outside the alphabet are skipped, and leftover bits at the end are dropped. For
// "QQ==": 16 then 16 give 12 bits, value 1040, and the byte 1040 >> 4 = 65.
std::vector<uint8_t> unbase64(std::string_view s) {
    std::vector<uint8_t> out;
    uint32_t v = 0;
    int bits = 0;
    for (char ch : s) {
        const char* pos = std::strchr(kB64, ch);
        // strchr also finds the terminating zero of kB64, so the zero character must be excluded
        // by hand.
        if (ch == '=' || !pos || ch == 0) continue;
        v = (v << 6) | static_cast<uint32_t>(pos - kB64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(v >> bits));
        }
    }
    return out;
}

// UTF-8 to UTF-16LE bytes, as the hash is defined over the password's UTF-16 form.
std::vector<uint8_t> utf16le(const std::string& s) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = static_cast<uint8_t>(s[i]);
        // The lead byte sets the number of continuation bytes: 3 from 0xF0, 2 from 0xE0, 1 from
        // 0xC0; any other byte is taken as a code point of its own value.
        int extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
        if (extra) cp &= (0x3F >> extra);
        ++i;
        // Each continuation byte adds its low 6 bits, stopping at the string's end. "é" (C3 A9)
        // gives (0x03 << 6) | 0x29 = 0xE9, written E9 00.
        for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (s[i] & 0x3F);
        auto put = [&](uint32_t u) {
            out.push_back(static_cast<uint8_t>(u));
            out.push_back(static_cast<uint8_t>(u >> 8));
        };
        // Code points past U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
        // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

// Kept moderate: the engine protects and unprotects sheets many times per build.
constexpr uint32_t kSpinCount = 1000;

// Derived hashes already computed in this process, keyed by the first round's digest (which
// stands for password and salt together, so no password is kept) and the round count. Only in
// memory; the salt and count of every protection stay as stored.
class DerivedHashes {
public:
    bool find(const std::string& key, std::string& out) {
        std::lock_guard lock(mutex_);
        auto it = map_.find(key);
        if (it == map_.end()) return false;
        out = it->second;
        return true;
    }
    void put(std::string key, std::string value) {
        std::lock_guard lock(mutex_);
        // At 256 entries the whole map is emptied rather than one entry evicted; emplace leaves an
        // existing value for the same key as it is.
        if (map_.size() >= 256) map_.clear();
        map_.emplace(std::move(key), std::move(value));
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::string> map_;
};

DerivedHashes& derived_hashes() {
    static DerivedHashes cache;
    return cache;
}

// H0 = SHA-512(salt, UTF-16LE password), then spin times H = SHA-512(H, i as 4 little-endian
// bytes) for i from 0, and the last H in base64. The password enters only through H0, which is why
// H0 plus the count can key the cache.
std::string hash_password(const std::vector<uint8_t>& salt, const std::string& password, uint32_t spin) {
    Sha512 sha;
    sha.update(salt.data(), salt.size());
    auto pw = utf16le(password);
    sha.update(pw.data(), pw.size());
    auto h = sha.final();
    std::fill(pw.begin(), pw.end(), uint8_t{0});
    std::string key(reinterpret_cast<const char*>(h.data()), h.size());
    // The count's bytes go in host byte order; the key only has to tell counts apart within this
    // process.
    key.append(reinterpret_cast<const char*>(&spin), sizeof spin);
    if (std::string cached; derived_hashes().find(key, cached)) return cached;
    // final reset sha, so each round hashes exactly the 64-byte digest and the 4-byte counter.
    for (uint32_t i = 0; i < spin; ++i) {
        sha.update(h.data(), h.size());
        uint8_t it[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i >> 16),
                         static_cast<uint8_t>(i >> 24)};
        sha.update(it, 4);
        h = sha.final();
    }
    std::string out = base64(h.data(), h.size());
    // The next call with the same salt, password and count skips every round.
    derived_hashes().put(std::move(key), out);
    return out;
}

}  // namespace

// Lowercase hex of the SHA-512 digest, high nibble first: 64 bytes give 128 characters.
std::string sha512_hex(std::string_view data) {
    Sha512 sha;
    sha.update(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    auto h = sha.final();
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (uint8_t b : h) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

Protection make_protection(const std::string& password, const Protection& previous) {
    // Protecting again with the password of the last (or current) protection keeps its salt and
    // count: the stored hash is then the same one, and its derivation is already known.
    if (previous.algorithm == "SHA-512" && !previous.hash.empty() && !previous.salt.empty() &&
        hash_password(unbase64(previous.salt), password, previous.spin) == previous.hash) {
        // The copy keeps algorithm, salt, count and hash, and only switches protection on.
        Protection p = previous;
        p.on = true;
        return p;
    }
    return make_protection(password);
}

Protection make_protection(const std::string& password) {
    std::vector<uint8_t> salt(16);
    size_t got = 0;
    // getrandom may return fewer bytes than asked, so the loop asks again for the rest; a failure
    // or zero return throws rather than leave the salt partly filled.
    while (got < salt.size()) {
        ssize_t n = getrandom(salt.data() + got, salt.size() - got, 0);
        if (n <= 0) throw VbError(1004, "No random source for the protection salt.");
        got += static_cast<size_t>(n);
    }
    Protection p;
    p.on = true;
    p.algorithm = "SHA-512";
    p.salt = base64(salt.data(), salt.size());
    p.spin = kSpinCount;
    p.hash = hash_password(salt, password, p.spin);
    return p;
}

bool protection_matches(const Protection& p, const std::string& password) {
    if (!p.on) return true;
    if (p.hash.empty()) return true;             // protected without a password: any password undoes it
    if (p.algorithm != "SHA-512") return false;  // a hash we cannot check never matches
    return hash_password(unbase64(p.salt), password, p.spin) == p.hash;
}

namespace {
// The default 56-colour palette, index 1..56.
constexpr uint32_t kPalette[56] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
                                   0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
                                   0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
                                   0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
                                   0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
                                   0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
                                   0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333};
}  // namespace

// The table's 24-bit value for index 1..56; any other index gives 0.
uint32_t palette_rgb(int index) {
    if (index < 1 || index > 56) return 0;
    return kPalette[index - 1];
}

// An exact match wins; otherwise the entry with the least sum of squared differences over rgb's
// three low bytes. The comparison is strict, so a tie keeps the lower index, and best_distance -1
// marks that nothing has been compared yet.
int palette_nearest(uint32_t rgb) {
    if (int exact = palette_index(rgb)) return exact;
    auto channel = [](uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
    int best = 1;
    long best_distance = -1;
    for (int i = 0; i < 56; ++i) {
        long d = 0;
        for (int shift : {0, 8, 16}) {
            long delta = channel(rgb, shift) - channel(kPalette[i], shift);
            d += delta * delta;
        }
        if (best_distance < 0 || d < best_distance) {
            best_distance = d;
            best = i + 1;
        }
    }
    return best;
}

// The first index whose entry equals rgb's low 24 bits, or 0; rgb's top byte is ignored, and a
// value listed more than once gives its first index.
int palette_index(uint32_t rgb) {
    for (int i = 0; i < 56; ++i)
        if (kPalette[i] == (rgb & 0xFFFFFF)) return i + 1;
    return 0;
}

}  // namespace korvel::xl::detail
