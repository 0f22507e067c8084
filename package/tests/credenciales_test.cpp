// The signature component with credential files it must refuse before the cryptographic library
// reads them: every fault in every role ends with a Spanish cause naming the file, nothing written
// and nothing left behind; the password's holder may not be dumped.
#include "package/signature/credenciales.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "package/generation/binary_files.h"
#include "package/signature/firmante.h"
#include "package/signature/signature_component.h"
#include "package/tests/certificados_prueba.h"
#include "platform/files/files.h"
#include "testing/run_quiet.h"
#include "testing/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using package::binary_files::escribe_archivo;
using package::binary_files::lee_archivo;

const std::string& kDatos = testing::kDatosFirma;
const std::string kClave = "secreto";

// A DER value of `tag` around `contenido`.
std::string tlv(unsigned char tag, const std::string& contenido) {
    std::string largo;
    for (std::size_t n = contenido.size(); n > 0; n >>= 8) largo.insert(largo.begin(), static_cast<char>(n & 0xFF));
    std::string t(1, static_cast<char>(tag));
    if (contenido.size() < 128)
        t += static_cast<char>(contenido.size());
    else
        t += static_cast<char>(0x80 | largo.size()) + largo;
    return t + contenido;
}
// The header's size of the DER value at `pos` of `d`, and its content's size.
std::pair<std::size_t, std::size_t> cabeza(const std::string& d, std::size_t pos) {
    const unsigned char n = static_cast<unsigned char>(d[pos + 1]);
    if (!(n & 0x80)) return {2, n};
    std::size_t largo = 0;
    for (std::size_t i = 0; i < (n & 0x7Fu); ++i) largo = (largo << 8) | static_cast<unsigned char>(d[pos + 2 + i]);
    return {2 + (n & 0x7F), largo};
}
// The content of the DER value `d`, and the whole values it holds.
std::string dentro(const std::string& d) { return d.substr(cabeza(d, 0).first, cabeza(d, 0).second); }
std::vector<std::string> partes(const std::string& d) {
    std::vector<std::string> r;
    for (std::size_t pos = cabeza(d, 0).first; pos < d.size();) {
        const auto [h, n] = cabeza(d, pos);
        r.push_back(d.substr(pos, h + n));
        pos += h + n;
    }
    return r;
}
std::string une(const std::vector<std::string>& v) {
    std::string t;
    for (const auto& x : v) t += x;
    return t;
}

std::vector<std::string> contenido(const fs::path& carpeta) {
    std::vector<std::string> nombres;
    for (const auto& e : fs::directory_iterator(carpeta)) nombres.push_back(e.path().filename().string());
    std::sort(nombres.begin(), nombres.end());
    return nombres;
}

// The faulty credentials, made once with OpenSSL: certificates issued by the fixtures' authority
// over the taxpayer's key (so that only the fault named refuses them), a 2048-bit key protected
// as the library's keys are, and damaged copies of the fixtures.
class Credenciales : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testing::TempDir();
        const std::string d = dir_->path().string() + "/";
        auto openssl = [](std::vector<std::string> args) {
            args.insert(args.begin(), "openssl");
            ASSERT_EQ(testing::run_quiet(args), 0) << args[1];
        };
        auto emite = [&](const std::string& llave, const std::string& desde, const std::string& hasta,
                         const std::string& salida, const std::string& resumen = "md5") {
            ASSERT_TRUE(testing::emite_certificado(d, llave, "/CN=Juan Perez/serialNumber=PEJJ800101AAA", desde, hasta,
                                                   d + salida, resumen))
                << salida;
        };
        const std::time_t hoy = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&hoy, &utc);
        const int anio = utc.tm_year + 1900 + 5;
        emite(kDatos + "user.key.pem", "20000101000000Z", "20011231235959Z", "vencido.cer");
        emite(kDatos + "user.key.pem", std::to_string(anio) + "0101000000Z", std::to_string(anio + 2) + "1231000000Z",
              "futuro.cer");
        emite(kDatos + "user.key.pem", "20200101000000Z", "20511231000000Z", "2051.cer");
        openssl({"genrsa", "-out", d + "2048.pem", "2048"});
        emite(d + "2048.pem", "20200101000000Z", "20401231000000Z", "2048.cer");
        // PBE-MD5-DES, under the identifier the library's keys carry (…1.6.1, not …1.5.3).
        openssl({"pkcs8", "-topk8", "-v1", "PBE-MD5-DES", "-iter", "100", "-in", d + "2048.pem", "-outform", "DER",
                 "-passout", "pass:" + kClave, "-provider", "legacy", "-provider", "default", "-out", d + "2048.key"});
        std::string llave = lee_archivo(d + "2048.key");
        const auto oid = llave.find(std::string("\x2A\x86\x48\x86\xF7\x0D\x01\x05\x03", 9));
        ASSERT_NE(oid, std::string::npos);
        llave.replace(oid + 7, 2, "\x06\x01");
        escribe_archivo(d + "2048.key", llave);
        // Keys OpenSSL protects as the library's keys are, but for 2048 and 200 iterations
        // (written in two bytes), and one under the scheme's standard identifier.
        for (const char* iter : {"2048", "200"}) {
            const std::string archivo = d + "iter" + iter + ".key";
            openssl({"pkcs8", "-topk8", "-v1", "PBE-MD5-DES", "-iter", iter, "-in", kDatos + "user.key.pem", "-outform",
                     "DER", "-passout", "pass:" + kClave, "-provider", "legacy", "-provider", "default", "-out",
                     archivo});
            std::string k = lee_archivo(archivo);
            const auto o = k.find(std::string("\x2A\x86\x48\x86\xF7\x0D\x01\x05\x03", 9));
            ASSERT_NE(o, std::string::npos);
            k.replace(o + 7, 2, "\x06\x01");
            escribe_archivo(archivo, k);
        }
        openssl({"pkcs8", "-topk8", "-v1", "PBE-MD5-DES", "-iter", "100", "-in", kDatos + "user.key.pem", "-outform",
                 "DER", "-passout", "pass:" + kClave, "-provider", "legacy", "-provider", "default", "-out",
                 d + "estandar.key"});
        openssl({"pkcs8", "-topk8", "-nocrypt", "-in", kDatos + "user.key.pem", "-outform", "DER", "-out",
                 d + "sin_clave.key"});
        // The library's own key with a 7-byte salt, and with encrypted data cut to no whole block.
        {
            const auto p8 = partes(lee_archivo(kDatos + "user.p8"));
            const auto algoritmo = partes(p8[0]);
            const auto parametros = partes(algoritmo[1]);
            const std::string sal7 =
                tlv(0x30, algoritmo[0] + tlv(0x30, tlv(0x04, dentro(parametros[0]).substr(0, 7)) + parametros[1]));
            escribe_archivo(d + "sal7.key", tlv(0x30, sal7 + p8[1]));
            escribe_archivo(d + "bloques.key", tlv(0x30, p8[0] + tlv(0x04, dentro(p8[1]).substr(3))));
        }
        // Certificates of forms the library does not read: signed with SHA-1 or SHA-256, with an
        // e-mail address in the subject, with dates of 2026 to 2035 written as GeneralizedTime.
        emite(kDatos + "user.key.pem", "20200101000000Z", "20401231000000Z", "sha1.cer", "sha1");
        emite(kDatos + "user.key.pem", "20200101000000Z", "20401231000000Z", "sha256.cer", "sha256");
        ASSERT_TRUE(testing::emite_certificado(d, kDatos + "user.key.pem",
                                               "/CN=Juan Perez/serialNumber=PEJJ800101AAA/emailAddress=juan@correo.mx",
                                               "20200101000000Z", "20401231000000Z", d + "correo.cer"));
        emite(kDatos + "user.key.pem", "20260101000000Z", "20351231000000Z", "2026.cer");
        {
            const auto cert = partes(lee_archivo(d + "2026.cer"));
            auto campos = partes(cert[0]);
            campos[3] = tlv(0x30, tlv(0x18, "20260101000000Z") + tlv(0x18, "20351231000000Z"));
            escribe_archivo(d + "generalizada.cer", tlv(0x30, tlv(0x30, une(campos)) + cert[1] + cert[2]));
        }
        // A key and a certificate each in the other's box; a certificate whose name holds the
        // text that begins a PEM file.
        fs::copy_file(kDatos + "user.cer", d + "certificado.key");
        fs::copy_file(kDatos + "user.p8", d + "llave.cer");
        ASSERT_TRUE(testing::emite_certificado(d, kDatos + "user.key.pem",
                                               "/CN=-----BEGIN CERTIFICATE-----/serialNumber=PEJJ800101AAA",
                                               "20200101000000Z", "20401231000000Z", d + "begin.cer"));
        // Signer certificates of 3,998 bytes (the largest the library reads back out of a signed
        // file), 3,999 and 4,000: 46 organizational units of 64 letters, and one more whose
        // length sets the size.
        auto grande = [&](std::size_t ultima, const std::string& salida) {
            std::string sujeto = "/CN=Juan Perez/serialNumber=PEJJ800101AAA";
            for (int i = 0; i < 46; ++i) sujeto += "/OU=" + std::string(64, 'A');
            sujeto += "/OU=" + std::string(ultima, 'B');
            EXPECT_TRUE(testing::emite_certificado(d, kDatos + "user.key.pem", sujeto, "20200101000000Z",
                                                   "20401231000000Z", d + salida));
            return package::binary_files::largo_archivo_o_cero(d + salida);
        };
        const std::uintmax_t base = grande(10, "base.cer");
        for (const std::uintmax_t largo : {3998, 3999, 4000}) {
            grande(10 + largo - base, std::to_string(largo) + ".cer");
            ASSERT_EQ(package::binary_files::largo_archivo(d + std::to_string(largo) + ".cer"), largo);
        }
        // The fixtures in PEM, cut short, and a 9-byte file whose header states 256 MB.
        openssl({"base64", "-in", kDatos + "user.p8", "-out", d + "p8.b64"});
        escribe_archivo(d + "pem.key", "-----BEGIN ENCRYPTED PRIVATE KEY-----\n" + lee_archivo(d + "p8.b64") +
                                           "-----END ENCRYPTED PRIVATE KEY-----\n");
        openssl({"x509", "-inform", "DER", "-in", kDatos + "user.cer", "-out", d + "pem.cer"});
        escribe_archivo(d + "cortado.cer", lee_archivo(kDatos + "user.cer").substr(0, 300));
        escribe_archivo(d + "cortado.key", lee_archivo(kDatos + "user.p8").substr(0, 300));
        escribe_archivo(d + "enorme.der", std::string("\x30\x84\x10\x00\x00\x00\x02\x01\x00", 9));
        // A pipe, which no one writes: read as a file it would never end.
        ASSERT_EQ(::mkfifo((d + "tubo.der").c_str(), 0600), 0);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string fixture(const std::string& nombre) { return dir_->path().string() + "/" + nombre; }

    // A private temporary folder for the component's scratch files, so that what it leaves shows.
    Credenciales() {
        const char* antes = std::getenv("TMPDIR");
        tmpdir_antes_ = antes ? antes : "";
        hubo_tmpdir_ = antes != nullptr;
        fs::create_directory(trabajo_.path() / "tmp");
        fs::create_directory(trabajo_.path() / "salida");
        setenv("TMPDIR", (trabajo_.path() / "tmp").c_str(), 1);
        escribe_archivo(entrada(), "PK\x03\x04 un paquete");
    }
    ~Credenciales() override {
        if (hubo_tmpdir_)
            setenv("TMPDIR", tmpdir_antes_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        files::set_checkpoint_hook({});
    }
    std::string entrada() const { return (trabajo_.path() / "salida" / "paquete.dic").string(); }
    std::string salida() const { return (trabajo_.path() / "salida" / "paquete.sb1").string(); }

    static testing::TempDir* dir_;
    testing::TempDir trabajo_;
    std::string tmpdir_antes_;
    bool hubo_tmpdir_ = false;
};
testing::TempDir* Credenciales::dir_ = nullptr;

// Each fault in each role it can take: the operation fails without a crash (the sanitizer build
// sees every byte the library reads), names the file and the fault, writes no output and leaves
// nothing in the output's folder or the temporary folder.
TEST_F(Credenciales, every_unusable_credential_is_refused_naming_the_file_and_its_fault) {
    enum Rol { kCertificado = 1, kLlave = 2, kDestinatario = 4 };
    const struct {
        const char* que;
        std::string archivo;
        int roles;
        std::vector<std::string> causa;
    } casos[] = {
        {"a header stating more than the file holds",
         "enorme.der",
         kCertificado | kLlave | kDestinatario,
         {"está incompleto: su encabezado declara 268435462 bytes y el archivo tiene 9."}},
        {"a pipe", "tubo.der", kCertificado | kLlave | kDestinatario, {"el archivo no se puede leer."}},
        {"cut short", "cortado.cer", kCertificado | kDestinatario, {"está incompleto", "el archivo tiene 300."}},
        {"cut short", "cortado.key", kLlave, {"está incompleto", "el archivo tiene 300."}},
        {"PEM", "pem.cer", kCertificado | kDestinatario, {"formato PEM"}},
        {"PEM", "pem.key", kLlave, {"formato PEM"}},
        {"a 2048-bit key", "2048.cer", kCertificado | kDestinatario, {"es de 2048 bits", "1,024 bits"}},
        {"a 2048-bit key", "2048.key", kLlave, {"de más de 1,024 bits"}},
        {"dates past 2049", "2051.cer", kCertificado | kDestinatario, {"del 01/01/2020 al 31/12/2051", "1950 a 2049"}},
        {"expired", "vencido.cer", kCertificado | kDestinatario, {"del 01/01/2000 al 31/12/2001", "ya venció"}},
        {"not yet valid", "futuro.cer", kCertificado | kDestinatario, {"aún no está vigente"}},
        {"2048 iterations",
         "iter2048.key",
         kLlave,
         {"su número de iteraciones es 2048, escrito en 2 bytes", "un byte"}},
        {"200 iterations, with a sign byte",
         "iter200.key",
         kLlave,
         {"su número de iteraciones es 200, escrito en 2 bytes", "escrito en un byte (de 0 a 127)"}},
        {"a 7-byte salt", "sal7.key", kLlave, {"su sal (salt) mide 7 bytes", "8 bytes"}},
        {"encrypted data of no whole blocks", "bloques.key", kLlave, {"no son bloques enteros de 8 bytes"}},
        {"the standard identifier", "estandar.key", kLlave, {"bajo el identificador 1.2.840.113549.1.5.3", "1.6.1"}},
        {"no password", "sin_clave.key", kLlave, {"sin contraseña (no está cifrada)"}},
        {"a certificate for the key", "certificado.key", kLlave, {"es un certificado y no una llave privada."}},
        {"a key for the certificate",
         "llave.cer",
         kCertificado | kDestinatario,
         {"es una llave privada y no un certificado."}},
        {"GeneralizedTime dates",
         "generalizada.cer",
         kCertificado | kDestinatario,
         {"del 01/01/2026 al 31/12/2035, con fechas escritas en la forma GeneralizedTime", "UTCTime"}},
        {"signed with SHA-1",
         "sha1.cer",
         kCertificado | kDestinatario,
         {"está firmado con SHA-1 con RSA", "MD5 con RSA"}},
        {"signed with SHA-256", "sha256.cer", kCertificado | kDestinatario, {"está firmado con SHA-256 con RSA"}},
        {"a signer's certificate of 3,999 bytes",
         "3999.cer",
         kCertificado,
         {"mide 3999 bytes, más de los 3998 que la firma puede leer de vuelta dentro de un archivo firmado."}},
        {"a signer's certificate of 4,000 bytes", "4000.cer", kCertificado, {"mide 4000 bytes, más de los 3998"}},
        {"an e-mail address",
         "correo.cer",
         kCertificado | kDestinatario,
         {"su sujeto lleva el atributo emailAddress (1.2.840.113549.1.9.1)"}},
    };
    const std::string cer = kDatos + "user.cer", key = kDatos + "user.p8", dest = kDatos + "ca.cer";
    const auto antes = contenido(trabajo_.path() / "salida");
    for (const auto& c : casos) {
        for (const Rol rol : {kCertificado, kLlave, kDestinatario}) {
            if (!(c.roles & rol)) continue;
            const std::string malo = fixture(c.archivo);
            SCOPED_TRACE(std::string(c.que) + ", " + c.archivo + " as " +
                         (rol == kCertificado ? "the signer's certificate"
                          : rol == kLlave     ? "the key"
                                              : "the recipient"));
            const std::string& usa_cer = rol == kCertificado ? malo : cer;
            const std::string& usa_key = rol == kLlave ? malo : key;
            const std::string& usa_dest = rol == kDestinatario ? malo : dest;
            const std::string nombre = rol == kCertificado ? "La garantía/certificado "
                                       : rol == kLlave     ? "La llave privada "
                                                           : "La garantía/certificado del destinatario ";
            auto firma = package::CreaFirmaAvanzada();
            std::vector<std::string> motivos;
            EXPECT_NE(firma->FirmaEnsobreta(usa_cer, usa_key, kClave, entrada(), 3, salida(), 1, usa_dest), 0);
            motivos.push_back(firma->Motivo());
            if (rol != kDestinatario) {
                EXPECT_NE(firma->ValidaCredencial(usa_cer, usa_key, kClave), 0);
                motivos.push_back(firma->Motivo());
            }
            for (const std::string& motivo : motivos) {
                EXPECT_TRUE(motivo.starts_with(nombre + malo + " no se puede usar: ")) << motivo;
                for (const std::string& parte : c.causa) EXPECT_NE(motivo.find(parte), std::string::npos) << motivo;
            }
            EXPECT_EQ(contenido(trabajo_.path() / "salida"), antes) << "nothing written beside the output";
            EXPECT_TRUE(fs::is_empty(trabajo_.path() / "tmp")) << "nothing left in the temporary folder";
        }
    }
}

// Good credentials sign and pass the test with no cause told; a wrong password or a key that is
// not the certificate's keeps no cause of the file's, so that the window tells its own text.
TEST_F(Credenciales, good_files_sign_and_a_wrong_password_or_key_names_no_file) {
    const std::string cer = kDatos + "user.cer", key = kDatos + "user.p8", dest = kDatos + "ca.cer";
    auto firma = package::CreaFirmaAvanzada();
    EXPECT_EQ(firma->ValidaCredencial(cer, key, kClave), 0);
    EXPECT_EQ(firma->Motivo(), "");
    EXPECT_EQ(firma->ValidaCredencial(cer, key, "secretO"), 1);
    EXPECT_EQ(firma->Motivo(), "");
    EXPECT_EQ(firma->ValidaCredencial(cer, kDatos + "other.p8", kClave), 1);
    EXPECT_EQ(firma->Motivo(), "");
    // A refusal's cause does not outlive the next operation.
    EXPECT_NE(firma->ValidaCredencial(fixture("vencido.cer"), key, kClave), 0);
    EXPECT_NE(firma->Motivo(), "");
    EXPECT_EQ(firma->FirmaEnsobreta(cer, key, kClave, entrada(), 3, salida(), 1, dest), 0);
    EXPECT_EQ(firma->Motivo(), "");
    EXPECT_TRUE(fs::exists(salida()));
    // The largest signer's certificate the library reads back passes the test and signs; as
    // anyone's recipient, a certificate of 4,000 bytes seals too.
    EXPECT_EQ(firma->ValidaCredencial(fixture("3998.cer"), key, kClave), 0) << firma->Motivo();
    EXPECT_EQ(firma->FirmaEnsobreta(fixture("3998.cer"), key, kClave, entrada(), 3, salida(), 1, fixture("4000.cer")),
              0)
        << firma->Motivo();
    // A certificate whose name holds "-----BEGIN" is DER all the same: it passes the test, signs,
    // and names its holder.
    EXPECT_EQ(firma->ValidaCredencial(fixture("begin.cer"), key, kClave), 0) << firma->Motivo();
    EXPECT_EQ(firma->FirmaEnsobreta(fixture("begin.cer"), key, kClave, entrada(), 3, salida(), 1, dest), 0)
        << firma->Motivo();
    EXPECT_EQ(package::ObtenTipoFirmante(fixture("begin.cer"), "PEJJ800101AAA", ""), "1");
}

// A signature the library cannot make for a reason of the files it is given names that file: an
// input that is empty or missing, an output whose folder is missing.
TEST_F(Credenciales, a_failed_signature_names_its_input_or_output) {
    const std::string cer = kDatos + "user.cer", key = kDatos + "user.p8", dest = kDatos + "ca.cer";
    const std::string vacio = (trabajo_.path() / "vacio.dic").string();
    escribe_archivo(vacio, "");
    const std::string sin_carpeta = (trabajo_.path() / "no" / "x.sb1").string();
    const struct {
        std::string entrada, salida, motivo;
    } casos[] = {
        {vacio, salida(), "El archivo " + vacio + " que se firma está vacío."},
        {vacio + ".no", salida(), "El archivo " + vacio + ".no que se firma no se puede leer."},
        {entrada(), sin_carpeta,
         "No se puede escribir " + sin_carpeta + ": la carpeta " + (trabajo_.path() / "no").string() + " no existe."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.motivo);
        auto firma = package::CreaFirmaAvanzada();
        EXPECT_NE(firma->FirmaEnsobreta(cer, key, kClave, c.entrada, 3, c.salida, 1, dest), 0);
        EXPECT_TRUE(firma->Motivo().starts_with(c.motivo)) << firma->Motivo();
        EXPECT_FALSE(fs::exists(salida()));
    }
}

// While an operation holds the password (and the library the decrypted key), the process can
// leave no core dump and no other process of the user can read its memory; afterwards the
// process is as it was.
TEST_F(Credenciales, the_process_is_not_dumpable_while_it_holds_the_password) {
    ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
    std::vector<int> vistos;
    files::set_checkpoint_hook([&](std::string_view punto) {
        if (punto.starts_with("contraseña en uso")) vistos.push_back(::prctl(PR_GET_DUMPABLE));
    });
    auto firma = package::CreaFirmaAvanzada();
    EXPECT_EQ(firma->ValidaCredencial(kDatos + "user.cer", kDatos + "user.p8", kClave), 0);
    EXPECT_EQ(firma->FirmaEnsobreta(kDatos + "user.cer", kDatos + "user.p8", kClave, entrada(), 3, salida(), 1,
                                    kDatos + "ca.cer"),
              0);
    EXPECT_EQ(vistos, (std::vector<int>{0, 0}));
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 1);
}

}  // namespace
}  // namespace korvel
