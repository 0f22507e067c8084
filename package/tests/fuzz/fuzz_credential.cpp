// Any bytes as each credential file the signature takes: the check before the cryptographic
// library either refuses them with one Spanish sentence naming the file, or hands the library
// exactly the file's bytes, which it then decodes as the check said.
#include <string>

#include "package/generation/binary_files.h"
#include "package/signature/credenciales.h"
#include "package/tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvel;
    const std::string ruta = fuzz::programa() + "credencial.der";
    const std::string entrada(reinterpret_cast<const char*>(data), size);
    package::binary_files::escribe_archivo(ruta, entrada);
    for (const auto tipo :
         {package::Credencial::Certificado, package::Credencial::Llave, package::Credencial::Destinatario}) {
        std::string bytes;
        const std::string motivo = package::LeeCredencial(ruta, tipo, bytes);
        if (motivo.empty() ? bytes != entrada
                           : !bytes.empty() || motivo.find(ruta + " no se puede usar: ") == std::string::npos)
            __builtin_trap();
        std::vector<std::string> sujeto;
        // A certificate the check passes is one the library decodes.
        if (motivo.empty() && tipo != package::Credencial::Llave && !package::SujetoSegunBiblioteca(bytes, sujeto))
            __builtin_trap();
    }
    return 0;
}
