#pragma once
// The advanced-signature component: signs and envelopes a file for a recipient, and tests that
// a certificate, a private key and its password belong together. Its two operations take
// paths, never file contents. Ours hands the library a credential only when it is a whole DER
// file of a kind the library reads and, for a certificate, valid today (credenciales.h): anything
// else fails naming the file and its fault; and the process may not be dumped while an
// operation holds the password. Ours works over the cryptographic library Mordan32, whose
// functions are bound by name on first use: a missing library raises VbError 53 and a missing
// entry point VbError 453, each with its own description.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvel::package {

// The work checkpoint ValidaCredencial passes while it holds the password: a test, not work in
// the program folder, so it takes no turn.
inline constexpr std::string_view kPruebaDeCredencial = "contraseña en uso: prueba de credencial";

class FirmaAvanzada {
public:
    virtual ~FirmaAvanzada() = default;
    // A password (`contrasena`) is handed over as the key's protection takes it: 8-bit
    // Windows-1252 bytes, as the window converts what its user typed.
    // 0 when the certificate at `certificado`, the encrypted private key at `llave` and
    // `contrasena` belong together; any other value otherwise (a missing file included).
    virtual int32_t ValidaCredencial(const std::string& certificado, const std::string& llave,
                                     const std::string& contrasena) = 0;
    // Signs `entrada` with the signer's certificate and key and envelopes it for the recipient
    // certificate into `salida`: `tipo` 3 signed and enveloped, `codificacion` 1 binary, 2
    // Base64. 0 exactly when `salida` was written and flushed to disk; a failure leaves whatever
    // was at `salida` untouched.
    virtual int32_t FirmaEnsobreta(const std::string& certificado, const std::string& llave,
                                   const std::string& contrasena, const std::string& entrada, int32_t tipo,
                                   const std::string& salida, int32_t codificacion,
                                   const std::string& destinatario) = 0;
    // Why the last operation failed, in Spanish, naming the file at fault: "" after a success
    // and after a failure with no cause more precise than a wrong password or a key that does
    // not match its certificate.
    virtual std::string Motivo() const { return {}; }
};

// The component over Mordan32 (looked for beside the program, then in the program folder).
std::unique_ptr<FirmaAvanzada> CreaFirmaAvanzada();

}  // namespace korvel::package
