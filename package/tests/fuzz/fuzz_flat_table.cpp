// A flat table file of any bytes: its check line verified, every line decoded and split.
#include <string>

#include "package/generation/archivo_plano.h"
#include "package/generation/binary_files.h"
#include "package/tests/fuzz/fuzz_support.h"
#include "platform/text/vb_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvel;
    const std::string ruta = fuzz::programa() + "PLANO/tabla.txt";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    package::binary_files::escribe_archivo(ruta, bytes);
    try {
        package::fnValidaSuma(ruta);
    } catch (const VbError&) {  // a line over 32767 characters
    }
    for (const auto& linea : package::fnLineasPlano(bytes)) package::fnCamposPlano(linea);
    return 0;
}
