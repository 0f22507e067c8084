#include "package/signature/signature_component.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/fallas_de_disco.h"
#include "crypto/include/mordan32.h"
#include "package/generation/binary_files.h"
#include "package/signature/credenciales.h"
#include "platform/components/components.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "platform/text/vb_error.h"

namespace korvel::package {

namespace {

namespace fs = std::filesystem;

// The library's result of a successful sealed-file operation.
constexpr int32_t kResultadoExito = 2000;

using BuildFile = int32_t(const char*, const char*, int32_t, const unsigned char*, const unsigned char*, const char*,
                          const unsigned char*, int32_t);
using OpenFile = int32_t(const char*, const char*, const unsigned char*, const unsigned char*, const char*, int32_t*,
                         int32_t);

LateBoundLibrary& mordan32() {
    static LateBoundLibrary lib("Mordan32");
    return lib;
}

const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Overwrites a secret copy before it is released.
struct Borra {
    std::string& s;
    ~Borra() {
        volatile char* p = s.data();
        for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    }
};

// The cause of a library result that names a file, "" for the others (a wrong password or a
// key that does not match its certificate among them: the caller's own text tells those).
std::string motivo_de_resultado(int32_t r, const std::string& entrada, const std::string& no_escrito) {
    switch (r) {
        case PKCS_RESULT_SOURCE_OPEN: return "El archivo " + entrada + " que se firma no se puede leer.";
        case PKCS_RESULT_SOURCE_EMPTY: return "El archivo " + entrada + " que se firma está vacío.";
        case PKCS_RESULT_DESTINATION_OPEN:
        case PKCS_RESULT_WRITE: return no_escrito;
        default: return "";
    }
}

// A cause as a sentence of its own: "no se pudo escribir …" becomes "No se pudo escribir … .".
std::string oracion(std::string causa) {
    if (!causa.empty() && causa[0] >= 'a' && causa[0] <= 'z') causa[0] = static_cast<char>(causa[0] - 'a' + 'A');
    return causa + ".";
}

// Why the library could not write `archivo` for the bytes of `entrada`: the disk's cause it left
// in `causa` (errno), else a full disk when the disk of `archivo` has no room left for what it
// writes (the input and an envelope around it); "" for any other cause.
std::string falla_escritura(int causa, const std::string& archivo, const std::string& entrada) {
    if (std::string disco = common::falla_de_disco(causa, archivo); !disco.empty()) return disco;
    std::error_code ec;
    const std::uintmax_t largo = fs::file_size(entrada, ec);
    const fs::space_info espacio = fs::space(fs::absolute(archivo).parent_path(), ec);
    if (!ec && espacio.available < (largo == static_cast<std::uintmax_t>(-1) ? 0 : largo) + 65536)
        return common::falla_de_disco(ENOSPC, archivo);
    return {};
}

class FirmaMordan32 final : public FirmaAvanzada {
public:
    FirmaMordan32()
        : build_(mordan32().function<BuildFile>("PKCS_BuildFile_")),
          open_(mordan32().function<OpenFile>("PKCS_OpenFile_BI")) {}

    int32_t ValidaCredencial(const std::string& certificado, const std::string& llave,
                             const std::string& contrasena) override {
        motivo_.clear();
        const process::SecretHeld guarda;
        // A small file sealed to the signer's own certificate must open again with the key.
        std::string cer, key;
        Borra b{key};
        if (!lee(certificado, Credencial::Certificado, cer) || !lee(llave, Credencial::Llave, key)) return 1;
        files::checkpoint(kPruebaDeCredencial);
        const fs::path dir = fs::temp_directory_path();
        const std::string fuente = binary_files::archivo_temporal(dir.string());
        const std::string sellado = binary_files::archivo_temporal(dir.string());
        const std::string abierto = binary_files::archivo_temporal(dir.string());
        struct Limpia {
            std::vector<std::string> f;
            ~Limpia() {
                std::error_code ec;
                for (const auto& x : f) fs::remove(x, ec);
            }
        } limpia{{fuente, sellado, abierto}};
        // The test's files lie in the temporary folder: one it cannot write is told for what it
        // is, never as a wrong password.
        const auto sin_espacio = [&](const std::string& archivo) {
            motivo_ = falla_escritura(errno, archivo, fuente);
            if (!motivo_.empty())
                motivo_ = "No se pudo probar la llave privada en la carpeta temporal " + dir.string() + ": " + motivo_ +
                          ".";
            return 1;
        };
        try {
            binary_files::escribe_archivo(fuente, "Prueba\r\n");
        } catch (const VbError& e) {
            errno = e.cause();
            return sin_espacio(fuente);
        }
        errno = 0;
        const int32_t sella = build_(fuente.c_str(), sellado.c_str(), 1, u(cer), u(key), contrasena.c_str(), u(cer), 3);
        if (sella == PKCS_RESULT_DESTINATION_OPEN || sella == PKCS_RESULT_WRITE) return sin_espacio(sellado);
        if (sella != kResultadoExito) return 1;
        int32_t estado = 0;
        errno = 0;
        const int32_t abre = open_(sellado.c_str(), abierto.c_str(), u(cer), u(key), contrasena.c_str(), &estado, 0);
        if (abre == PKCS_RESULT_DESTINATION_OPEN || abre == PKCS_RESULT_WRITE) return sin_espacio(abierto);
        if (abre != kResultadoExito) return 1;
        return binary_files::lee_archivo(abierto) == "Prueba\r\n" ? 0 : 1;
    }

    int32_t FirmaEnsobreta(const std::string& certificado, const std::string& llave, const std::string& contrasena,
                           const std::string& entrada, int32_t tipo, const std::string& salida, int32_t codificacion,
                           const std::string& destinatario) override {
        motivo_.clear();
        const process::SecretHeld guarda;
        std::string cer, key, dest;
        Borra b{key};
        if (!lee(certificado, Credencial::Certificado, cer) || !lee(llave, Credencial::Llave, key) ||
            !lee(destinatario, Credencial::Destinatario, dest))
            return 1;
        files::checkpoint("contraseña en uso: firma");
        // Written under a private name beside the output and renamed only when whole and
        // flushed (with its folder after the rename), so that a failure never touches a file an
        // earlier run left at `salida` and a signed file reported as made survives a power cut.
        const std::string no_escrito = "El archivo firmado " + salida + " no se pudo escribir en su carpeta";
        // A disk's cause (full, read-only) is told in its words, never in the layer's.
        const auto no_escrito_por = [&](const VbError& e) {
            const std::string disco = common::falla_de_disco(e.cause(), salida);
            return disco.empty() ? no_escrito + " (" + e.description() + ")." : oracion(disco);
        };
        std::optional<files::TempFile> temporal;
        try {
            temporal.emplace(fs::absolute(salida));
        } catch (const VbError& e) {
            motivo_ = no_escrito_por(e);
            return 1;
        }
        errno = 0;
        const int32_t r = build_(entrada.c_str(), temporal->path().c_str(), codificacion, u(cer), u(key),
                                 contrasena.c_str(), u(dest), tipo);
        if (r != kResultadoExito) {
            const std::string disco = r == PKCS_RESULT_DESTINATION_OPEN || r == PKCS_RESULT_WRITE
                                          ? falla_escritura(errno, salida, entrada)
                                          : std::string();
            motivo_ = disco.empty() ? motivo_de_resultado(r, entrada, no_escrito + ".") : oracion(disco);
            return r;
        }
        try {
            temporal->commit();
        } catch (const VbError& e) {
            motivo_ = no_escrito_por(e);
            return 1;
        }
        return 0;
    }

    std::string Motivo() const override { return motivo_; }

private:
    // The checked bytes of a credential file; false, with the cause kept, when the library may
    // not be given them.
    bool lee(const std::string& ruta, Credencial tipo, std::string& bytes) {
        motivo_ = LeeCredencial(ruta, tipo, bytes);
        return motivo_.empty();
    }

    BuildFile* build_;
    OpenFile* open_;
    std::string motivo_;
};

}  // namespace

std::unique_ptr<FirmaAvanzada> CreaFirmaAvanzada() { return std::make_unique<FirmaMordan32>(); }

}  // namespace korvel::package
