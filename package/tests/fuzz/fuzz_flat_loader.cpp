// Any bytes as a package given to the flat-file loader. Nothing may be written outside the
// program folder.
#include <filesystem>
#include <string>

#include "package/generation/binary_files.h"
#include "package/loader/flat_loader.h"
#include "package/tests/fuzz/fuzz_support.h"
#include "platform/db/database.h"
#include "platform/interaction/interaction.h"

namespace {

// Every message box is answered OK.
struct Aceptar final : korvel::MessageBoxes {
    int16_t show(const std::string&, int, const std::string&) override { return korvel::vbOK; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvel;
    namespace fs = std::filesystem;
    const std::string programa = fuzz::programa();
    static const bool fuente = [&] {
        db::Database::create(programa + "Fuente.mdb").close();
        return true;
    }();
    (void)fuente;
    for (const char* sub : {"Deplano", "Aplano"}) {
        fs::remove_all(programa + sub);
        fs::create_directories(programa + sub);
    }
    package::binary_files::escribe_archivo(programa + "PLANO/p.dic",
                                           std::string(reinterpret_cast<const char*>(data), size));
    static Aceptar aceptar;
    static InteractionScope usuario(Interaction{&aceptar});
    std::string destino;
    try {
        package::pfCargaDePlano("p.dic", destino, 1);
    } catch (const std::exception&) {  // a value a table refuses: reported by the caller
    }
    // Members are taken flat into Deplano: no file lands beside the program folder.
    const fs::path programa_sin_barra = fs::path(programa).parent_path();
    for (const auto& e : fs::directory_iterator(programa_sin_barra.parent_path()))
        if (e.path() != programa_sin_barra) __builtin_trap();
    return 0;
}
