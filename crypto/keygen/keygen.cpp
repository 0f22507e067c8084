#include "crypto/keygen/keygen.h"

#include "crypto/bytes/bytes.h"
#include "crypto/random/random.h"

namespace mordan {
namespace {

constexpr std::array<MPDigit, 1028> make_small_odd_primes() {
    std::array<MPDigit, 1028> primes{};
    size_t count = 0;
    for (MPDigit candidate = 3; candidate <= 8191; candidate += 2) {
        bool prime = true;
        for (MPDigit divisor = 3; divisor * divisor <= candidate; divisor += 2)
            if (candidate % divisor == 0) {
                prime = false;
                break;
            }
        if (prime) primes[count++] = candidate;
    }
    primes[count] = 0;
    return primes;
}

template <uint32_t N = MP_MAX_DIGITS>
struct Number {
    MPDigit d[N];
    ~Number() { secure_zero(d, sizeof d); }
    operator MPDigit*() noexcept { return d; }
};

// a mod s for a single-digit s, digit by digit from the top.
MPDigit remainder_by_digit(const MPDigit* a, uint32_t n, MPDigit s) noexcept {
    uint64_t r = 0;
    for (uint32_t i = n; i-- > 0;) r = ((r << 32) | a[i]) % s;
    return static_cast<MPDigit>(r);
}

constexpr uint32_t kMinBits = 508;
constexpr uint32_t kMaxBits = 1024;

}  // namespace

const std::array<MPDigit, 1028> RSA_SmallOddPrimes = make_small_odd_primes();
static_assert(make_small_odd_primes()[1026] == 8191 && make_small_odd_primes()[1027] == 0,
              "1027 odd primes from 3 to 8191, then 0");

int RSA_IsProbablePrime(const MPDigit* a, uint32_t n) noexcept {
    const uint32_t a_digits = MP_Length(a, n);
    // Trial division: most composites end here at the cost of one-digit remainders.
    for (size_t k = 0; RSA_SmallOddPrimes[k] != 0; ++k) {
        const MPDigit s = RSA_SmallOddPrimes[k];
        if (a_digits == 1 && a[0] == s) break;
        if (remainder_by_digit(a, a_digits, s) == 0) return 0;
    }
    // Fermat test to base 2.
    Number<> two, result;
    MP_Zero(two, a_digits);
    two.d[0] = 2;
    MP_ModPower(result, two, a, a_digits, a, a_digits);
    return MP_Compare(result, two, a_digits) == 0 ? 1 : 0;
}

int RSA_ExponentCoprime(const MPDigit* p, uint32_t n, const MPDigit* e) noexcept {
    Number<> one, p_minus_1, g;
    MP_Zero(one, n);
    one.d[0] = 1;
    MP_Subtract(p_minus_1, p, one, n);
    MP_Gcd(g, p_minus_1, e, n);
    return MP_Compare(g, one, n) == 0 ? 1 : 0;
}

int32_t RSA_FindPrime(MPDigit* a, const MPDigit* b, const MPDigit* c, const MPDigit* d, uint32_t n,
                      R_RandomContext& random) noexcept {
    unsigned char bytes[4 * MP_MAX_DIGITS];
    if (const int32_t status = random_generate(bytes, 4 * n, random)) return status;
    MP_FromBytes(a, n, bytes, 4 * n);
    secure_zero(bytes, sizeof bytes);

    Number<> one, range, t;
    MP_Zero(one, n);
    one.d[0] = 1;
    // a = b + (a mod (c - b + 1))
    MP_Subtract(range, c, b, n);
    MP_Add(range, range, one, n);
    MP_Mod(a, a, n, range, n);
    MP_Add(a, a, b, n);
    // a = a - (a mod d) + 1, kept within [b, c]
    MP_Mod(t, a, n, d, n);
    MP_Subtract(a, a, t, n);
    MP_Add(a, a, one, n);
    if (MP_Compare(a, b, n) < 0) MP_Add(a, a, d, n);
    if (MP_Compare(a, c, n) > 0) MP_Subtract(a, a, d, n);

    MP_Subtract(t, c, d, n);
    if (MP_Length(a, n) < 2) {
        // Tiny ranges: the plain test, which knows a small prime is prime.
        while (!RSA_IsProbablePrime(a, n)) {
            if (MP_Compare(a, t, n) > 0) return MORDAN_BAD_DATA;
            MP_Add(a, a, d, n);
        }
        return MORDAN_OK;
    }
    // Sieve: the remainders of a by the small primes are kept up to date as a steps by d, so
    // that trial division costs one addition per prime instead of a long division. A candidate
    // of two or more digits is never one of the small primes, so the test is the same.
    constexpr size_t kPrimes = RSA_SmallOddPrimes.size() - 1;
    uint16_t residue[kPrimes], step_residue[kPrimes];
    const uint32_t a_digits = MP_Length(a, n);
    const uint32_t d_digits = MP_Length(d, n);
    for (size_t k = 0; k < kPrimes; ++k) {
        residue[k] = static_cast<uint16_t>(remainder_by_digit(a, a_digits, RSA_SmallOddPrimes[k]));
        step_residue[k] = static_cast<uint16_t>(remainder_by_digit(d, d_digits, RSA_SmallOddPrimes[k]));
    }
    Number<> two, result;
    MP_Zero(two, n);
    two.d[0] = 2;
    for (;;) {
        bool divisible = false;
        for (size_t k = 0; k < kPrimes; ++k)
            if (residue[k] == 0) {
                divisible = true;
                break;
            }
        if (!divisible) {
            // Fermat test to base 2, as RSA_IsProbablePrime does.
            const uint32_t digits = MP_Length(a, n);
            MP_ModPower(result, two, a, digits, a, digits);
            if (MP_Compare(result, two, digits) == 0) return MORDAN_OK;
        }
        if (MP_Compare(a, t, n) > 0) return MORDAN_BAD_DATA;
        MP_Add(a, a, d, n);
        for (size_t k = 0; k < kPrimes; ++k) {
            const uint32_t r = uint32_t(residue[k]) + step_residue[k];
            const uint32_t s = RSA_SmallOddPrimes[k];
            residue[k] = static_cast<uint16_t>(r >= s ? r - s : r);
        }
    }
}

int32_t generate_key_pair(R_RSAPublicKey& public_key, R_RSAPrivateKey& private_key, const R_RSAKeyRequest& request,
                          R_RandomContext& random) noexcept {
    const uint32_t bits = request.bits;
    if (bits < kMinBits || bits > kMaxBits) return MORDAN_BAD_MODULUS_BITS;
    const uint32_t nd = (bits + 31) / 32;
    const uint32_t pd = (nd + 1) / 2;
    const uint32_t p_bits = (bits + 1) / 2;
    const uint32_t q_bits = bits - p_bits;

    Number<> e, p, q, lower, upper, step, one, t, u, d, d_p, d_q, p_minus_1, q_minus_1;
    Number<2 * MP_MAX_DIGITS> n, phi;
    MP_Zero(e, MP_MAX_DIGITS);
    e.d[0] = request.largeExponent != 0 ? 65537 : 3;
    MP_Zero(one, MP_MAX_DIGITS);
    one.d[0] = 1;
    MP_Zero(step, MP_MAX_DIGITS);
    step.d[0] = 2;

    // Each prime lies in [3 * 2^(k-2), 2^k - 1] for its bit length k, so the product has
    // exactly the requested length.
    auto find = [&](MPDigit* prime, uint32_t prime_bits) -> int32_t {
        MP_SetPowerOfTwo(lower, prime_bits - 1, pd);
        MP_SetPowerOfTwo(t, prime_bits - 2, pd);
        MP_Add(lower, lower, t, pd);
        MP_SetPowerOfTwo(upper, prime_bits, pd);  // zero when prime_bits = 32 * pd: then minus 1 wraps to 2^k - 1
        MP_Subtract(upper, upper, one, pd);
        do {
            if (const int32_t status = RSA_FindPrime(prime, lower, upper, step, pd, random)) return status;
        } while (!RSA_ExponentCoprime(prime, pd, e));
        return MORDAN_OK;
    };
    if (const int32_t status = find(p, p_bits)) return status;
    if (const int32_t status = find(q, q_bits)) return status;
    if (MP_Compare(p, q, pd) < 0) {
        MP_Copy(t, p, pd);
        MP_Copy(p, q, pd);
        MP_Copy(q, t, pd);
    }

    MP_Zero(n, 2 * MP_MAX_DIGITS);
    MP_Multiply(n, p, q, pd);
    MP_ModInverse(u, q, p, pd);
    MP_Subtract(p_minus_1, p, one, pd);
    MP_Subtract(q_minus_1, q, one, pd);
    MP_Zero(phi, 2 * MP_MAX_DIGITS);
    MP_Multiply(phi, p_minus_1, q_minus_1, pd);
    MP_ModInverse(d, e, phi, nd);
    MP_Mod(d_p, d, nd, p_minus_1, pd);
    MP_Mod(d_q, d, nd, q_minus_1, pd);

    public_key.bits = static_cast<uint16_t>(bits);
    MP_ToBytes(public_key.modulus, sizeof public_key.modulus, n, nd);
    MP_ToBytes(public_key.exponent, sizeof public_key.exponent, e, 1);
    private_key.bits = static_cast<uint16_t>(bits);
    mem_copy(private_key.modulus, public_key.modulus, sizeof private_key.modulus);
    mem_copy(private_key.publicExponent, public_key.exponent, sizeof private_key.publicExponent);
    MP_ToBytes(private_key.exponent, sizeof private_key.exponent, d, nd);
    MP_ToBytes(private_key.prime[0], MORDAN_MAX_RSA_PRIME_LEN, p, pd);
    MP_ToBytes(private_key.prime[1], MORDAN_MAX_RSA_PRIME_LEN, q, pd);
    MP_ToBytes(private_key.primeExponent[0], MORDAN_MAX_RSA_PRIME_LEN, d_p, pd);
    MP_ToBytes(private_key.primeExponent[1], MORDAN_MAX_RSA_PRIME_LEN, d_q, pd);
    MP_ToBytes(private_key.coefficient, MORDAN_MAX_RSA_PRIME_LEN, u, pd);
    return MORDAN_OK;  // every intermediate is zeroed as it goes out of scope
}

}  // namespace mordan
