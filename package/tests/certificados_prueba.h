#pragma once
// Test certificates of the signature's tests, issued with OpenSSL by the crypto fixtures'
// authority: version 1, PrintableString names, MD5 with RSA, for any validity dates.
#include <string>
#include <vector>

#include "package/generation/binary_files.h"
#include "testing/run_quiet.h"

namespace korvel::testing {

inline const std::string kDatosFirma = std::string(KORVEL_SOURCE_DIR) + "/crypto/tests/data/";

// Issues for `sujeto` ("/CN=…/serialNumber=…") over the PEM key `llave`, valid from `desde` to
// `hasta` (YYYYMMDDHHMMSSZ; years from 2050 on are written as OpenSSL writes them, in the
// four-digit form), into `salida` as DER, signed with the digest `resumen`. `carpeta` (ending in
// "/") takes OpenSSL's work files. False when OpenSSL fails.
inline bool emite_certificado(const std::string& carpeta, const std::string& llave, const std::string& sujeto,
                              const std::string& desde, const std::string& hasta, const std::string& salida,
                              const std::string& resumen = "md5") {
    namespace bf = package::binary_files;
    const std::string c = carpeta;
    bf::escribe_archivo(c + "ca.cnf", "[ca]\ndefault_ca = d\n[d]\ndatabase = " + c + "index.txt\nnew_certs_dir = " + c +
                                          "\nserial = " + c + "serial\ndefault_md = " + resumen +
                                          "\npolicy = p\nunique_subject = no\nstring_mask = nombstr\n"
                                          "[p]\ncommonName = optional\nserialNumber = optional\n"
                                          "organizationName = optional\ncountryName = optional\n"
                                          "[req]\ndistinguished_name = dn\nstring_mask = nombstr\nprompt = no\n[dn]\n");
    if (bf::largo_archivo_o_cero(c + "serial") == 0) bf::escribe_archivo(c + "serial", "10\n");
    if (bf::largo_archivo_o_cero(c + "index.txt") == 0) bf::escribe_archivo(c + "index.txt", "");
    return run_quiet({"openssl", "req", "-new", "-config", c + "ca.cnf", "-key", llave, "-subj", sujeto, "-out",
                      c + "r.csr"}) == 0 &&
           run_quiet({"openssl", "ca", "-batch", "-config", c + "ca.cnf", "-in", c + "r.csr", "-cert",
                      kDatosFirma + "ca.cer", "-keyfile", kDatosFirma + "ca.key.pem", "-startdate", desde, "-enddate",
                      hasta, "-preserveDN", "-notext", "-out", c + "c.pem"}) == 0 &&
           run_quiet({"openssl", "x509", "-in", c + "c.pem", "-outform", "DER", "-out", salida}) == 0;
}

}  // namespace korvel::testing
