/*
 * Words the refusals and holder names of a workbook's lock file in Spanish. negativa_de_libro
 * tries the lock site's kinds in a fixed order: first a foreign object at the lock path, then an
 * unplaceable, unreadable or abandoned lock file, then another name of the same file, then a held
 * lock file. The first kind that applies decides the message. The helpers turn an errno value into
 * a cause and decide whether a holder's fields are fit to show.
 */
#include "common/workbook_lock.h"

#include <cerrno>
#include <regex>

#include "platform/text/cp1252.h"

namespace korvel::common {

namespace {

// What stands at a lock name that is not a lock file, in words; "" for a lock file or nothing.
std::string que_hay(const xl::LockSite& s) {
    using K = xl::LockSite::Kind;
    // The empty answer for the remaining kinds is what lets negativa_de_libro tell a foreign
    // object at the lock path from the cases it handles later.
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
        case K::Unplaceable:
        case K::Abandoned:
        case K::OtherName: break;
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
        case ENOLCK:
            return "el sistema de archivos de la carpeta no admite bloqueos de archivos, sin los cuales dos programas "
                   "podrían abrir el libro a la vez; copie el libro a una carpeta en un disco de este equipo";
        // Unlisted errno values show their number.
        default: return "error del sistema número " + std::to_string(error);
    }
}


// Why a stale lock file stays, in words.
std::string por_que_queda(int error) {
    // Permission errors are read as another user's file in a folder where users remove only their
    // own; any other error falls back to causa.
    if (error == EPERM || error == EACCES)
        return "es de otro usuario, y en su carpeta cada usuario solo puede retirar sus propios archivos";
    if (error == EROFS) return "el disco es de solo lectura";
    return causa(error);
}

// Whether a lock file's holder reads as someone: a user and a host of printable text as a
// program writes them, and a time of its form. Anything else (random bytes, say) names nobody.
bool nombra_a_alguien(const xl::LockHolder& h) {
    // User and host must be at most 64 bytes and come back unchanged from shown_text. The static
    // regex is built once and must match the whole time: two digits, point, two digits, point,
    // four digits, a blank, then hh:mm.
    constexpr std::size_t kMaximo = 64;
    const auto legible = [](const std::string& t) { return t.size() <= kMaximo && text::shown_text(t, kMaximo) == t; };
    static const std::regex hora(R"(\d{2}\.\d{2}\.\d{4} \d{2}:\d{2})");
    return legible(h.user) && legible(h.host) && (h.when.empty() || std::regex_match(h.when, hora));
}

}  // namespace

std::string quien(const xl::LockHolder& h) {
    // Each part is added only when present: user "u1" and host "pc" with no time give "u1 en el
    // equipo pc", and an empty user reads "otro usuario".
    std::string texto = h.user.empty() ? std::string("otro usuario") : h.user;
    if (!h.host.empty()) texto += " en el equipo " + h.host;
    if (!h.when.empty()) texto += " desde " + h.when;
    return texto;
}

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
    if (s.kind == xl::LockSite::Kind::Abandoned) {
        // The holder is named, and the request addressed to its user, only when its fields read as
        // someone; an empty user leaves the request to the administrator alone.
        const bool alguien = s.holder && nombra_a_alguien(*s.holder);
        return "No se puede abrir el libro: su archivo de bloqueo " + s.path.string() +
               " lo dejó un programa que ya no está en ejecución" +
               (alguien ? " (lo tenía abierto " + quien(*s.holder) + ")" : std::string()) +
               ", y no se puede retirar: " + por_que_queda(s.error) + ". Pida " +
               (alguien && !s.holder->user.empty() ? "a " + s.holder->user + " o al" : std::string("al")) +
               " administrador del equipo que retire ese archivo y vuelva a intentarlo.";
    }
    if (s.kind == xl::LockSite::Kind::OtherName)
        return mostrado +
               "\n\nOtro programa lo tiene abierto con otro de sus nombres: el archivo tiene más de un nombre en el "
               "disco (enlaces duros).";
    // A site with no lock file (None) returns the shown message unchanged.
    if (s.kind != xl::LockSite::Kind::LockFile) return mostrado;
    // A missing holder, or one that names nobody, gets the advice to remove the file if nobody has
    // the workbook open, instead of a name.
    if (!s.holder || !nombra_a_alguien(*s.holder))
        return mostrado + "\n\nSu archivo de bloqueo " + s.path.string() +
               " no dice quién lo tiene abierto. Si nadie tiene abierto el libro, retire ese archivo y vuelva a "
               "intentarlo.";
    return mostrado + "\n\nLo tiene abierto " + quien(*s.holder) + ".";
}

}  // namespace korvel::common
