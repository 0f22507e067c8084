// Any bytes as a first-signature file for the second signature: its signed part and its record
// are checked whole, in bounded time, without a crash; a file the check passes has one whole DER
// value before its record.
#include <string>

#include "package/generation/binary_files.h"
#include "package/signature/credenciales.h"
#include "package/signature/firmante.h"
#include "package/tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvel;
    const std::string ruta = fuzz::programa() + "primera.sb1";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    package::binary_files::escribe_archivo(ruta, bytes);
    if (package::FallaPrimeraFirma(ruta).empty()) {
        const std::string firmado = bytes.substr(0, bytes.size() - package::kLargoFolioFirma);
        if (package::FallaArbolDer(firmado, 64) != firmado.size()) __builtin_trap();
    }
    package::FallaFolioFirma(package::ObtenFolio(ruta));
    package::FallaFolioFirma(bytes);
    return 0;
}
