#include "package/signature/signature_component.h"

#include <filesystem>
#include <optional>
#include <vector>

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
        binary_files::escribe_archivo(fuente, "Prueba\r\n");
        if (build_(fuente.c_str(), sellado.c_str(), 1, u(cer), u(key), contrasena.c_str(), u(cer), 3) !=
            kResultadoExito)
            return 1;
        int32_t estado = 0;
        if (open_(sellado.c_str(), abierto.c_str(), u(cer), u(key), contrasena.c_str(), &estado, 0) != kResultadoExito)
            return 1;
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
        std::optional<files::TempFile> temporal;
        try {
            temporal.emplace(fs::absolute(salida));
        } catch (const VbError& e) {
            motivo_ = no_escrito + " (" + e.description() + ").";
            return 1;
        }
        const int32_t r = build_(entrada.c_str(), temporal->path().c_str(), codificacion, u(cer), u(key),
                                 contrasena.c_str(), u(dest), tipo);
        if (r != kResultadoExito) {
            motivo_ = motivo_de_resultado(r, entrada, no_escrito + ".");
            return r;
        }
        try {
            temporal->commit();
        } catch (const VbError& e) {
            motivo_ = no_escrito + " (" + e.description() + ").";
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
