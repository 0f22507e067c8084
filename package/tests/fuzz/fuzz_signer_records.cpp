// Any bytes as a signed file (its signature record read and cut off, the .sb2 name formed) and
// as a certificate subject. A formed name never leaves its folder.
#include <string>

#include "package/generation/binary_files.h"
#include "package/signature/firmante.h"
#include "package/signature/nombre_sb2.h"
#include "package/tests/fuzz/fuzz_support.h"
#include "platform/text/vb_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvel;
    const std::string ruta = fuzz::programa() + "firmado.sb1";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    package::binary_files::escribe_archivo(ruta, bytes);
    const std::string folio = package::ObtenFolio(ruta);
    const std::string nombre = package::ObtenNombreSB2(folio);
    if (nombre.find('/') != std::string::npos || nombre.find("..") != std::string::npos) __builtin_trap();
    package::QuitaFolio(ruta);
    try {
        package::ValoresSujetoCertificado(bytes);
    } catch (const VbError&) {
    }
    return 0;
}
