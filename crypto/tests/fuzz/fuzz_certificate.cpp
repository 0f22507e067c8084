// Decodes arbitrary bytes as a certificate (checked and unchecked) and as a request.
#include "crypto/include/mordan32.h"
#include "crypto/tests/fuzz/fuzz_support.h"

// Feeds each input to the certificate decoder twice, first with no issuer key and then with the
// public key of the ca.cer fixture, and then to the certification-request decoder. The issuer key
// is read once per process, guarded by the static ready flag, by running VB_PKCS_GetPKey over the
// fixture. The name and serial items that this read fills are handed to VB_CleanArray straight
// away, so only the key is kept between inputs. After each decode, every name, attribute and
// serial output that the decoder may fill goes to VB_CleanArray the same way. The return codes are
// discarded, and every input returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> ca = fuzz::fixture("ca.cer");
    static R_RSAPublicKey issuer{};
    static bool ready = false;
    if (!ready) {
        DataItem reserved{}, serial{};
        DistinguishedName a{}, b{};
        char from[40], to[40];
        int32_t algorithm = 0, verified = 0;
        ExtendedAttributes attributes{};
        VB_PKCS_GetPKey(ca.data(), static_cast<uint32_t>(ca.size()), &reserved, &serial, 0, &a, from, to, &b,
                        &algorithm, &issuer, &verified, &attributes);
        VB_CleanArray(a.attr, MORDAN_NAME_SLOTS);
        VB_CleanArray(b.attr, MORDAN_NAME_SLOTS);
        VB_CleanArray(&serial, 1);
        ready = true;
    }
    std::vector<uint8_t> der(data, data + size);  // an exact-size copy so overreads show
    uint32_t len = static_cast<uint32_t>(size);
    const R_RSAPublicKey* keys[] = {nullptr, &issuer};
    for (const R_RSAPublicKey* key : keys) {
        DataItem reserved{}, serial{};
        DistinguishedName issuer_name{}, subject{};
        char from[40], to[40];
        int32_t algorithm = 0, verified = 0;
        R_RSAPublicKey subject_key{};
        ExtendedAttributes attributes{};
        PKCS_DeCodeCertificate_(der.data(), len, &reserved, &serial, 0, &issuer_name, from, to, &subject, &algorithm,
                                &subject_key, key, &verified, &attributes);
        VB_CleanArray(issuer_name.attr, MORDAN_NAME_SLOTS);
        VB_CleanArray(subject.attr, MORDAN_NAME_SLOTS);
        VB_CleanArray(attributes.attr, MORDAN_ATTRIBUTE_SLOTS);
        VB_CleanArray(&serial, 1);
    }
    DistinguishedName subject{};
    ExtendedAttributes attributes{};
    R_RSAPublicKey key{};
    int32_t algorithm = 0, verified = 0;
    PKCS_DeCodeCertificationRequest_(der.data(), len, &algorithm, &subject, &key, &verified, &attributes);
    VB_CleanArray(subject.attr, MORDAN_NAME_SLOTS);
    VB_CleanArray(attributes.attr, MORDAN_ATTRIBUTE_SLOTS);
    return 0;
}
