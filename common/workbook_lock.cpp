#include "common/workbook_lock.h"

#include <cerrno>

namespace korvel::common {

namespace {

// What stands at a lock name that is not a lock file, in words; "" for a lock file or nothing.
std::string que_hay(const xl::LockSite& s) {
    using K = xl::LockSite::Kind;
    switch (s.kind) {
        case K::Link: return "un enlace simbólico a " + s.target;
        case K::DanglingLink: return "un enlace simbólico roto (apunta a " + s.target + ", que no existe)";
        case K::LinkLoop: return "un enlace simbólico que forma un ciclo (" + s.target + ")";
        case K::Fifo: return "una tubería con nombre (FIFO)";
        case K::Folder: return "una carpeta";
        case K::Other: return "un archivo especial o que no se puede examinar";
        case K::None:
        case K::LockFile:
        case K::Unreadable:
        case K::Unplaceable: break;
    }
    return {};
}

// Why a lock file could not be put in place, in words.
std::string causa(int error) {
    switch (error) {
        case ENOSPC: return "el disco está lleno";
        case EDQUOT: return "se agotó el espacio en disco asignado al usuario";
        case ENAMETOOLONG:
            return "el nombre del libro es demasiado largo para el nombre de su archivo de bloqueo; dé al libro "
                   "un nombre más corto";
        case EIO: return "falló la lectura o escritura en el disco";
        case EMFILE:
        case ENFILE: return "hay demasiados archivos abiertos";
        case ENOMEM: return "no hay memoria suficiente";
        case EBUSY: return "la carpeta está ocupada por otro programa";
        case EMLINK: return "la carpeta no admite más archivos";
        default: return "error del sistema número " + std::to_string(error);
    }
}

}  // namespace

std::string negativa_de_libro(const xl::LockSite& s, const std::string& mostrado) {
    if (const std::string que = que_hay(s); !que.empty())
        return "No se puede abrir el libro: en lugar de su archivo de bloqueo " + s.path.string() + " hay " + que +
               ". Retírelo y vuelva a intentarlo.";
    if (s.kind == xl::LockSite::Kind::Unplaceable)
        return "No se puede abrir el libro: no se pudo poner su archivo de bloqueo " + s.path.string() + ": " +
               causa(s.error) + ".";
    if (s.kind == xl::LockSite::Kind::Unreadable)
        return "No se puede abrir el libro: su archivo de bloqueo " + s.path.string() +
               " no se puede leer, así que no se sabe quién lo tiene abierto (el archivo es de " + s.owner +
               " y es del " + s.since + "). Si nadie tiene abierto el libro, retire ese archivo y vuelva a intentarlo.";
    if (s.kind != xl::LockSite::Kind::LockFile) return mostrado;
    if (!s.holder)
        return mostrado + "\n\nSu archivo de bloqueo " + s.path.string() + " no dice quién lo tiene abierto.";
    const xl::LockHolder& quien = *s.holder;
    std::string texto = "\n\nLo tiene abierto " + (quien.user.empty() ? std::string("otro usuario") : quien.user);
    if (!quien.host.empty()) texto += " en el equipo " + quien.host;
    if (!quien.when.empty()) texto += " desde " + quien.when;
    return mostrado + texto + ".";
}

}  // namespace korvel::common
