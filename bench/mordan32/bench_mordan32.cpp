// Speed of the toolkit beside OpenSSL and nettle: MD2, MD5, DES-CBC, the RSA-1024 private
// operation and 1024-bit key generation (against the same algorithm on OpenSSL's bignums).
// Prints each figure and the ratio.
#include <nettle/cbc.h>
#include <nettle/des.h>
#include <nettle/md2.h>
#include <nettle/md5.h>
#include <openssl/bn.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "crypto/include/mordan32.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds per call of fn, repeated until at least min_seconds have passed.
double per_call(const std::function<void()>& fn, double min_seconds = 0.5) {
    fn();
    size_t calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        fn();
        ++calls;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < min_seconds);
    return elapsed / double(calls);
}

void row(const char* what, const char* unit, double ours, const char* other_name, double other, bool higher_better) {
    const double ratio = higher_better ? other / ours : ours / other;
    std::printf("%-28s ours %10.2f %-6s %-8s %10.2f %-6s  ours/ref time ratio %.2f\n", what, ours, unit, other_name,
                other, unit, ratio);
}

R_RandomContext seeded() {
    R_RandomContext r;
    R_RandomInit(&r);
    unsigned char seed[256];
    for (int k = 0; k < 256; ++k) seed[k] = static_cast<unsigned char>(k * 7 + 1);
    R_RandomUpdate(&r, seed, 256);
    return r;
}

// The same key generation as ours written with OpenSSL's bignum functions, its floor: each
// prime a random odd start in [3 * 2^(k-2), 2^k - 1], stepped by 2 past a sieve of the odd
// primes up to 8191 kept by remainders, until a Fermat test to base 2 passes and p - 1 is prime
// to e; then n, d, d mod (p - 1), d mod (q - 1) and q^-1 mod p.
class BignumKeys {
public:
    BignumKeys() {
        for (BN_ULONG c = 3; c <= 8191; c += 2) {
            bool prime = true;
            for (BN_ULONG k = 3; k * k <= c; k += 2)
                if (c % k == 0) {
                    prime = false;
                    break;
                }
            if (prime) primes_.push_back(c);
        }
        BN_set_word(e_, 65537);
    }
    ~BignumKeys() {
        for (BIGNUM* b : {e_, p_, q_, n_, d_, dp_, dq_, u_, t_, lower_, range_, r_}) BN_free(b);
        BN_MONT_CTX_free(mont_);
        BN_CTX_free(ctx_);
    }
    void generate(int bits) {
        find(p_, (bits + 1) / 2);
        find(q_, bits - (bits + 1) / 2);
        if (BN_cmp(p_, q_) < 0) BN_swap(p_, q_);
        BN_mul(n_, p_, q_, ctx_);
        BN_mod_inverse(u_, q_, p_, ctx_);
        BIGNUM* p1 = BN_dup(p_);
        BIGNUM* q1 = BN_dup(q_);
        BN_sub_word(p1, 1);
        BN_sub_word(q1, 1);
        BN_mul(t_, p1, q1, ctx_);
        BN_mod_inverse(d_, e_, t_, ctx_);
        BN_mod(dp_, d_, p1, ctx_);
        BN_mod(dq_, d_, q1, ctx_);
        BN_free(p1);
        BN_free(q1);
    }

private:
    void find(BIGNUM* a, int bits) {
        for (;;) {
            BN_zero(lower_);
            BN_set_bit(lower_, bits - 1);
            BN_set_bit(lower_, bits - 2);  // 3 * 2^(k-2)
            BN_zero(range_);
            BN_set_bit(range_, bits);
            BN_sub(range_, range_, lower_);  // 2^k - lower: the count of values up to 2^k - 1
            BN_rand_range(a, range_);
            BN_add(a, a, lower_);
            BN_set_bit(a, 0);
            residues_.resize(primes_.size());
            for (size_t k = 0; k < primes_.size(); ++k) residues_[k] = BN_mod_word(a, primes_[k]);
            for (;;) {
                bool divisible = false;
                for (BN_ULONG r : residues_)
                    if (r == 0) {
                        divisible = true;
                        break;
                    }
                if (!divisible) {
                    BN_MONT_CTX_set(mont_, a, ctx_);
                    BN_mod_exp_mont_word(r_, 2, a, a, ctx_, mont_);
                    if (BN_is_word(r_, 2)) break;
                }
                BN_add_word(a, 2);
                for (size_t k = 0; k < primes_.size(); ++k) {
                    residues_[k] += 2;
                    if (residues_[k] >= primes_[k]) residues_[k] -= primes_[k];
                }
            }
            BN_copy(t_, a);
            BN_sub_word(t_, 1);
            BN_gcd(r_, t_, e_, ctx_);
            if (BN_is_one(r_)) return;
        }
    }
    std::vector<BN_ULONG> primes_, residues_;
    BN_CTX* ctx_ = BN_CTX_new();
    BN_MONT_CTX* mont_ = BN_MONT_CTX_new();
    BIGNUM *e_ = BN_new(), *p_ = BN_new(), *q_ = BN_new(), *n_ = BN_new(), *d_ = BN_new(), *dp_ = BN_new(),
           *dq_ = BN_new(), *u_ = BN_new(), *t_ = BN_new(), *lower_ = BN_new(), *range_ = BN_new(), *r_ = BN_new();
};

}  // namespace

int main() {
    std::vector<unsigned char> data(1 << 20);
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<unsigned char>(k * 131 + 7);
    const double mb = double(data.size()) / 1e6;
    unsigned char digest[20];

    // MD2
    const double md2_ours = mb / per_call([&] {
                                MD2Context c;
                                MD2Init(&c);
                                MD2Update(&c, data.data(), uint32_t(data.size()));
                                MD2Final(digest, &c);
                            });
    const double md2_nettle = mb / per_call([&] {
                                  md2_ctx c;
                                  md2_init(&c);
                                  md2_update(&c, data.size(), data.data());
                                  md2_digest(&c, 16, digest);
                              });
    row("MD2", "MB/s", md2_ours, "nettle", md2_nettle, true);

    // MD5
    const double md5_ours = mb / per_call([&] {
                                MD5Context c;
                                MD5Init(&c);
                                MD5Update(&c, data.data(), uint32_t(data.size()));
                                MD5Final(digest, &c);
                            });
    const double md5_openssl = mb / per_call([&] {
                                   unsigned int len = 0;
                                   EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
                               });
    const double md5_nettle = mb / per_call([&] {
                                  md5_ctx c;
                                  md5_init(&c);
                                  md5_update(&c, data.size(), data.data());
                                  md5_digest(&c, 16, digest);
                              });
    row("MD5", "MB/s", md5_ours, "openssl", md5_openssl, true);
    row("MD5", "MB/s", md5_ours, "nettle", md5_nettle, true);

    // DES-CBC encryption
    std::vector<unsigned char> out(data.size());
    const unsigned char key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const unsigned char iv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};
    const double des_ours = mb / per_call([&] {
                                DES_CBCContext c;
                                DES_CBCInit(&c, key, iv, 1);
                                DES_CBCUpdate(&c, out.data(), data.data(), uint32_t(data.size()));
                            });
    const double des_openssl =
        mb / per_call([&] {
            DES_key_schedule schedule;
            DES_cblock k, v;
            std::memcpy(k, key, 8);
            std::memcpy(v, iv, 8);
            DES_set_key_unchecked(&k, &schedule);
            DES_ncbc_encrypt(data.data(), out.data(), long(data.size()), &schedule, &v, DES_ENCRYPT);
        });
    const double des_nettle = mb / per_call([&] {
                                  des_ctx c;
                                  des_set_key(&c, key);
                                  unsigned char v[8];
                                  std::memcpy(v, iv, 8);
                                  cbc_encrypt(&c, reinterpret_cast<nettle_cipher_func*>(des_encrypt), 8, v, data.size(),
                                              out.data(), data.data());
                              });
    row("DES-CBC", "MB/s", des_ours, "openssl", des_openssl, true);
    row("DES-CBC", "MB/s", des_ours, "nettle", des_nettle, true);

    // RSA-1024: key generation and the private operation.
    R_RandomContext random = seeded();
    R_RSAPublicKey pub;
    R_RSAPrivateKey priv;
    const R_RSAKeyRequest request{1024, 1};
    const double keygen_ours = per_call([&] { R_GeneratePEMKeys(&pub, &priv, &request, &random); }, 10.0) * 1e3;
    RSA* rsa = RSA_new();
    BIGNUM* e = BN_new();
    BN_set_word(e, 65537);
    // The time of a key depends on how far each prime lies from its random start: many keys are
    // averaged (at least ten seconds each) so that both sides meet the same spread.
    BignumKeys same_algorithm;
    const double keygen_bignum = per_call([&] { same_algorithm.generate(1024); }, 10.0) * 1e3;
    row("RSA-1024 key generation", "ms", keygen_ours, "bignum", keygen_bignum, false);
    const double keygen_openssl = per_call([&] { RSA_generate_key_ex(rsa, 1024, e, nullptr); }, 3.0) * 1e3;
    std::printf("(OpenSSL's own key generation, 64 Miller-Rabin rounds per prime: %.2f ms)\n", keygen_openssl);

    unsigned char block[128], sig[128];
    uint32_t sig_len = 0;
    std::memset(block, 0x42, sizeof block);
    const double private_ours = per_call([&] { RSAPrivateEncrypt(sig, &sig_len, block, 36, &priv); }) * 1e3;
    const double private_openssl = per_call([&] { RSA_private_encrypt(36, block, sig, rsa, RSA_PKCS1_PADDING); }) * 1e3;
    row("RSA-1024 private operation", "ms", private_ours, "openssl", private_openssl, false);
    const double public_ours = per_call([&] { RSAPublicDecrypt(block, &sig_len, sig, 128, &pub); }) * 1e3;
    (void)public_ours;
    std::printf("RSA-1024 public operation    ours %10.4f ms\n", public_ours);
    RSA_free(rsa);
    BN_free(e);
    return 0;
}
