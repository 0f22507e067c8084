// bench_first_signature: an 8 MB package signed and enveloped by the first-signature action of
// the submission window (checks, work copy, signer identification, signature, record), against
// PKCS_BuildFile_ sealing the same bytes alone; best of a few runs each, and their ratio.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/primera_firma.h"
#include "common/globals.h"
#include "crypto/include/mordan32.h"
#include "package/generation/binary_files.h"
#include "package/generation/encabezado.h"
#include "package/window/envio_recepcion.h"
#include "platform/components/components.h"
#include "platform/interaction/interaction.h"
#include "platform/settings/settings.h"

namespace fs = std::filesystem;
using namespace korvel;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Answers every box with OK, so the action never waits on a user, and echoes only prompts other
// than the success message, so stderr shows just the unexpected ones.
struct Mensajes final : MessageBoxes {
    int16_t show(const std::string& prompt, int, const std::string&) override {
        if (prompt != "El archivo ha sido correctamente procesado")
            std::fprintf(stderr, "message: %s\n", prompt.c_str());
        return vbOK;
    }
};

}  // namespace

int main() {
    Mensajes mensajes;
    // The scope keeps this interaction in place for the rest of main, covering every run of the
    // action.
    InteractionScope usuario(Interaction{.messages = &mensajes, .title = "Korvel"});
    const fs::path dir = fs::temp_directory_path() / ("korvel-bench-signature-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The trailing slash matters, because every path below is built by plain concatenation onto
    // this value.
    common::gsRutaInstalacion = dir.string() + "/";
    // The submission window remembers its folders in the settings: a benchmark keeps its own.
    set_settings_folder(dir / "config");
    common::gsRutaPlano = common::gsRutaInstalacion + "PLANO/";
    common::gsTitulo = "Korvel";
    const std::string datos = std::string(KORVEL_SOURCE_DIR) + "/crypto/tests/data/";

    package::EnvioRecepcion ventana;
    // Form_Load runs before the copies, so the Remitente and Destinatario folders must exist by
    // then; fs::copy_file throws if a target folder is missing.
    ventana.Form_Load();
    fs::copy_file(datos + "user.cer", dir / "Remitente/Certificado/c.cer");
    fs::copy_file(datos + "user.p8", dir / "Remitente/Llave/c.key");
    fs::copy_file(datos + "ca.cer", dir / "Destinatario/NUR.cer");

    // The package: a header, 8 MB of archive bytes, and a trailer naming the fixture's RFC.
    const std::string paquete = common::gsRutaInstalacion + "Entrada/ACME.dic";
    // The same 8 MB pattern as the sealing benchmark, written after a 242-byte header placeholder
    // of 'H' characters.
    std::string cuerpo(8u << 20, '\0');
    for (size_t i = 0; i < cuerpo.size(); ++i) cuerpo[i] = static_cast<char>((i * 2654435761u) >> 13);
    package::binary_files::escribe_archivo(paquete, std::string(242, 'H') + cuerpo);
    package::CamposDictamen d;
    d.sRfcContribuyente = "PEJJ800101AAA";
    d.sRfcContador = "PELM700202CD2";
    d.sFecIni = "01012008";
    d.sFecFin = "31122008";
    d.sEjercicio = "2008";
    d.sTipoDictamen = "01";
    d.sAutoridad = "2";
    d.sAlaf = "61";
    d.sContribEspecial = "0";
    // A header that cannot be added ends the benchmark before any timing.
    if (!package::AgregaEncabezadoF(d, paquete)) return 1;

    // The same fixtures copied into the window's folders, so the action and the direct call sign
    // with identical credentials.
    const std::string cer = package::binary_files::lee_archivo(datos + "user.cer"),
                      key = package::binary_files::lee_archivo(datos + "user.p8"),
                      dest = package::binary_files::lee_archivo(datos + "ca.cer");
    // The sealing function is looked up by name and typed from the PKCS_BuildFile_ declaration.
    LateBoundLibrary lib("Mordan32");
    auto* build = lib.function<decltype(PKCS_BuildFile_)>("PKCS_BuildFile_");
    // Views a string's bytes as unsigned char; the strings are locals of main, so they outlive
    // every call.
    auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };

    constexpr int kRuns = 3;
    double best_action = 1e9, best_library = 1e9;
    const std::string salida = common::gsRutaInstalacion + "Salida/ACME.sb1";
    for (int run = 0; run < kRuns; ++run) {
        // Removing the output first means the existence check below proves that this run wrote it.
        fs::remove(salida);
        bench::pide_primera_firma(ventana, paquete, salida);
        auto t = std::chrono::steady_clock::now();
        // Only the action itself is timed, not the field setup just before it.
        ventana.cmdEjecutar_Click();
        best_action = std::min(best_action, seconds_since(t));
        if (!fs::exists(salida)) {
            std::fprintf(stderr, "the first signature wrote nothing\n");
            return 1;
        }
        const std::string sola = common::gsRutaInstalacion + "solo.sb1";
        t = std::chrono::steady_clock::now();
        // Same kind 3 and password as the action; any return other than 2000 ends the benchmark
        // and leaves the folder behind.
        if (build(paquete.c_str(), sola.c_str(), 1, u(cer), u(key), "secreto", u(dest), 3) != 2000) return 1;
        best_library = std::min(best_library, seconds_since(t));
        fs::remove(sola);
    }
    // For example, an action of 1.50 s against 1.20 s for the library alone prints a ratio of
    // 1.25.
    std::printf("first signature (action) %.3f s\nPKCS_BuildFile_ alone    %.3f s\nratio %.2f\n", best_action,
                best_library, best_action / best_library);
    fs::remove_all(dir);
    return 0;
}
