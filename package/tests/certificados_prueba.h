#pragma once
// Test certificates of the signature's tests, issued with OpenSSL by the crypto fixtures'
// authority: version 1, PrintableString names, MD5 with RSA, for any validity dates.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "crypto/include/mordan32.h"
#include "package/generation/binary_files.h"
#include "platform/components/components.h"
#include "testing/run_quiet.h"

namespace korvel::testing {

inline const std::string kDatosFirma = std::string(KORVEL_SOURCE_DIR) + "/crypto/tests/data/";

// Opens a sealed file with the recipient's certificate and key (the fixtures' authority, password
// "secreto"), its work file in `dir`: the opened bytes, or "" when the library refuses it.
inline std::string abre_sellado(const std::string& sellado, const std::string& dir) {
    static LateBoundLibrary lib("Mordan32");
    auto* abre = lib.function<decltype(PKCS_OpenFile_BI)>("PKCS_OpenFile_BI");
    const std::string cer = package::binary_files::lee_archivo(kDatosFirma + "ca.cer"),
                      key = package::binary_files::lee_archivo(kDatosFirma + "ca.p8");
    const std::string salida = dir + "/abierto.bin";
    int32_t estado = 0;
    if (abre(sellado.c_str(), salida.c_str(), reinterpret_cast<const unsigned char*>(cer.data()),
             reinterpret_cast<const unsigned char*>(key.data()), "secreto", &estado, 0) != 2000)
        return "";
    return package::binary_files::lee_archivo(salida);
}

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

// Runs `args` (no shell) with its standard input from `entrada` and its standard output into
// `salida`; its exit status, -1 when it did not exit normally.
inline int corre_a_archivo(const std::vector<std::string>& args, const std::string& entrada,
                           const std::string& salida) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, entrada.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A DER element of tag `tag` around `contenido`.
inline std::string der(unsigned char tag, const std::string& contenido) {
    std::string largo;
    if (contenido.size() < 128) {
        largo = std::string(1, static_cast<char>(contenido.size()));
    } else {
        for (std::size_t n = contenido.size(); n > 0; n >>= 8) largo.insert(largo.begin(), static_cast<char>(n & 0xFF));
        largo.insert(largo.begin(), static_cast<char>(0x80 | largo.size()));
    }
    return std::string(1, static_cast<char>(tag)) + largo + contenido;
}

// Protects the PEM key `llave` with the password `clave` (its bytes as given: Windows-1252 for
// the program's keys) under PBE with MD5 and DES (OpenSSL, under the identifier the library
// reads) or with MD2 and DES (which OpenSSL here lacks: the key derivation's MD2 by nettle-hash,
// the DES by OpenSSL), `iteraciones` times (1 to 127), into `salida` as DER. `carpeta` (ending
// in "/") takes the work files. False when a tool fails.
inline bool protege_llave(const std::string& carpeta, const std::string& llave, const std::string& clave, bool md2,
                          int iteraciones, const std::string& salida) {
    namespace bf = package::binary_files;
    const std::string c = carpeta;
    const std::vector<std::string> legado = {"-provider", "legacy", "-provider", "default"};
    const auto con_legado = [&](std::vector<std::string> a) {
        a.insert(a.end(), legado.begin(), legado.end());
        return a;
    };
    if (!md2) {
        bf::escribe_archivo(c + "clave.txt", clave + "\n");
        if (run_quiet(con_legado({"openssl", "pkcs8", "-topk8", "-v1", "PBE-MD5-DES", "-iter",
                                  std::to_string(iteraciones), "-in", llave, "-outform", "DER", "-passout",
                                  "file:" + c + "clave.txt", "-out", c + "llave.der"})) != 0)
            return false;
        std::string d = bf::lee_archivo(c + "llave.der");
        const std::string estandar("\x2A\x86\x48\x86\xF7\x0D\x01\x05\x03", 9);
        const auto i = d.find(estandar);
        if (i == std::string::npos) return false;
        d[i + 7] = 0x06;
        d[i + 8] = 0x01;
        bf::escribe_archivo(salida, d);
        return true;
    }
    // PBKDF1: T = MD2(clave || sal), then MD2(T) again for each further iteration; the DES key
    // is T's first 8 bytes and its IV the last 8.
    const std::string sal("\x5A\x11\xC3\x07\x9E\x42\x3B\xD8", 8);
    bf::escribe_archivo(c + "t.bin", clave + sal);
    for (int i = 0; i < iteraciones; ++i) {
        if (corre_a_archivo({"nettle-hash", "-a", "md2", "--raw"}, c + "t.bin", c + "t2.bin") != 0) return false;
        bf::escribe_archivo(c + "t.bin", bf::lee_archivo(c + "t2.bin"));
    }
    const std::string t = bf::lee_archivo(c + "t.bin");
    if (t.size() != 16) return false;
    const auto hex = [](const std::string& b) {
        std::string h;
        for (const unsigned char x : b) h += "0123456789abcdef"[x >> 4], h += "0123456789abcdef"[x & 15];
        return h;
    };
    if (run_quiet({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", llave, "-outform", "DER", "-out",
                   c + "info.der"}) != 0 ||
        run_quiet(con_legado({"openssl", "enc", "-des-cbc", "-K", hex(t.substr(0, 8)), "-iv", hex(t.substr(8)), "-in",
                              c + "info.der", "-out", c + "cifrada.bin"})) != 0)
        return false;
    const std::string pbe_md2("\x2A\x86\x48\x86\xF7\x0D\x01\x05\x01", 9);
    bf::escribe_archivo(
        salida, der(0x30, der(0x30, der(0x06, pbe_md2) +
                                        der(0x30, der(0x04, sal) + der(0x02, std::string(1, char(iteraciones))))) +
                              der(0x04, bf::lee_archivo(c + "cifrada.bin"))));
    return true;
}

}  // namespace korvel::testing
