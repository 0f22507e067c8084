// Any bytes as a report package: its trailer read and checked, its header removed, and the
// archive cut from what follows it.
#include <string>

#include "package/generation/binary_files.h"
#include "package/generation/encabezado.h"
#include "package/loader/flat_loader.h"
#include "package/tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvel;
    const std::string ruta = fuzz::programa() + "PLANO/paquete.dic";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    package::binary_files::escribe_archivo(ruta, bytes);
    package::ObtenEncabezadoF(ruta);
    package::ValidaEncabezado(ruta);
    package::SoloArchivo(bytes);
    package::pfQuitaEncabezado(ruta);
    const std::string resto = package::binary_files::lee_archivo(ruta);
    if (resto != (size > package::kLargoEncabezadoDic ? bytes.substr(package::kLargoEncabezadoDic) : std::string()))
        __builtin_trap();  // the header removal must drop exactly the first 242 bytes
    return 0;
}
