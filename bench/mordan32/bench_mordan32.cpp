// Speed of the toolkit beside OpenSSL and nettle: MD2, MD5, DES-CBC, the RSA-1024 private
// operation and 1024-bit key generation. Prints each figure and the ratio.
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
    const double keygen_ours = per_call([&] { R_GeneratePEMKeys(&pub, &priv, &request, &random); }, 3.0) * 1e3;
    RSA* rsa = RSA_new();
    BIGNUM* e = BN_new();
    BN_set_word(e, 65537);
    const double keygen_openssl = per_call([&] { RSA_generate_key_ex(rsa, 1024, e, nullptr); }, 3.0) * 1e3;
    row("RSA-1024 key generation", "ms", keygen_ours, "openssl", keygen_openssl, false);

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
