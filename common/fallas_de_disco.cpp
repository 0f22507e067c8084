#include "common/fallas_de_disco.h"

#include <cerrno>

namespace korvel::common {

std::string falla_de_disco(int causa, const std::string& ruta) {
    switch (causa) {
        case EROFS:
        case EACCES:
        case EPERM:
            return "no se puede escribir en " + ruta +
                   ": la carpeta o el disco es de solo lectura, o no tiene permiso para escribir en él";
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return "no se pudo escribir " + ruta + ": el disco está lleno, no queda espacio para el archivo";
        case ENAMETOOLONG:
            return "no se puede escribir " + ruta + ": su nombre es más largo de lo que admite el disco";
        default:
            return {};
    }
}

std::string falla_de_disco(const VbError& error) {
    if (error.cause() == 0 || error.item().empty()) return {};
    return falla_de_disco(error.cause(), error.item());
}

}  // namespace korvel::common
