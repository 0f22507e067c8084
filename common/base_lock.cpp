#include "common/base_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "common/fallas_de_disco.h"
#include "common/lock_table.h"
#include "platform/db/errors.h"
#include "common/path_resolver.h"
#include "platform/text/cp1252.h"

namespace korvel::common {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kHeader = 256;

// The marks of a locked first byte, by the complemented first byte 255, 254, ... 251.
constexpr std::array<unsigned char, 5> kMarcas = {'#', '@', '/', '+', '*'};

int indice_marca(unsigned char c) {
    for (std::size_t k = 0; k < kMarcas.size(); ++k)
        if (kMarcas[k] == c) return static_cast<int>(k);
    return -1;
}

bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

bool read_header(const std::string& path, unsigned char (&buf)[kHeader]) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = ::pread(fd, buf, kHeader, 0);
    ::close(fd);
    return n == static_cast<ssize_t>(kHeader);
}

// 0 when the header was written, else the errno that stopped it.
int write_header(const std::string& path, const unsigned char (&buf)[kHeader]) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const ssize_t n = ::pwrite(fd, buf, kHeader, 0);
    const int err = n == static_cast<ssize_t>(kHeader) ? 0 : n < 0 ? errno : EIO;
    ::close(fd);
    return err;
}

void complementa(unsigned char (&buf)[kHeader]) {
    for (auto& b : buf) b = static_cast<unsigned char>(255 - b);
}

void sustituye_resto(unsigned char (&buf)[kHeader], int16_t direccion) {
    const auto& tabla = direccion == 1 ? kTablaBloqueo : kTablaDesbloqueo;
    for (std::size_t k = 1; k < kHeader; ++k) buf[k] = static_cast<unsigned char>(tabla[buf[k]]);
}

// The header transform on a header in memory. True when it changed it.
bool protege_en_memoria(unsigned char (&buf)[kHeader], int16_t desbloquea) {
    if (desbloquea != 0) {
        int m = indice_marca(buf[0]);
        if (m >= 0) {
            buf[0] = static_cast<unsigned char>(255 - m);
            sustituye_resto(buf, 0);
        }
        if (buf[0] < 250) return false;  // not locked
        complementa(buf);
    } else {
        if (indice_marca(buf[0]) >= 0) return false;  // already locked
        if (buf[0] > 250) return false;
        complementa(buf);
        if (buf[0] >= 251) {
            buf[0] = kMarcas[255 - buf[0]];
            sustituye_resto(buf, 1);
        }
    }
    return true;
}

// The header transform on the file. True when the header was changed; a header that needed
// the change but could not be written puts the errno in `falla`.
bool protege(const std::string& path, int16_t desbloquea, int* falla = nullptr) {
    unsigned char buf[kHeader];
    if (!read_header(path, buf)) return false;  // missing, unreadable or shorter than the header
    if (!protege_en_memoria(buf, desbloquea)) return false;
    const int err = write_header(path, buf);
    if (falla) *falla = err;
    return err == 0;
}

}  // namespace

void desbloquea_en_memoria(Cabecera& cabecera) { protege_en_memoria(cabecera.bytes, 1); }

namespace {

// The file's header is one of our databases' headers, locked.
bool cabecera_nuestra_bloqueada(const std::string& path) {
    unsigned char buf[kHeader];
    return read_header(path, buf) && protege_en_memoria(buf, 1) && db::is_database_header(buf);
}

}  // namespace

// pfProtegeBase's unlock, giving the header as it was when this call changed it. A file that
// this process holds open is unlocked too: another program may have locked it since it was
// opened here, and the next open of it would otherwise fail.
std::optional<Cabecera> desbloquea(const std::string& ruta, int* falla) {
    try {
        if (fnExisteArchivo(ruta).empty()) return std::nullopt;
        const std::string path = resolve_path(ruta).string();
        db::cancel_when_closed(path);  // a lock kept for its close is void now
        db::FileStep paso(path);
        Cabecera antes;
        if (!read_header(path, antes.bytes)) return std::nullopt;
        if (!protege(path, 1, falla)) return std::nullopt;
        return antes;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// Puts back the header a guard found, unless the file was replaced or changed meanwhile.
void restaura(const std::string& ruta, const Cabecera& antes) {
    try {
        const std::string path = resolve_path(ruta).string();
        Cabecera ahora, esperada = antes;
        if (!read_header(path, ahora.bytes)) return;
        if (protege_en_memoria(esperada.bytes, 1) && std::equal(ahora.bytes, ahora.bytes + kHeader, esperada.bytes))
            write_header(path, antes.bytes);
    } catch (...) {
    }
}

// A regular, visible file, as the platform's file test counts one.
bool archivo_normal(const fs::path& p) {
    std::string name = p.filename().string();
    if (name.empty() || name.front() == '.') return false;
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string trim_blanks(std::string s) {
    std::size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    std::size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

}  // namespace

void pfProtegeBase(const std::string& ruta, int16_t desbloqueo) {
    try {
        if (fnExisteArchivo(ruta).empty()) return;
        std::string path = resolve_path(ruta).string();
        if (desbloqueo != 0) {
            desbloquea(path);
        } else {
            db::when_closed(path, [path] {
                // Another program that holds the file open locks it after its own last close.
                db::FileStep paso(path);
                if (!db::open_in_other_process(path)) protege(path, 0);
            });
        }
    } catch (...) {
    }
}

void CierraBase(db::Database& MiBaseDatos) {
    std::string nombre;
    try {
        nombre = MiBaseDatos.name();
    } catch (...) {
    }
    try {
        MiBaseDatos.close();
    } catch (...) {
    }
    try {
        MiBaseDatos = db::Database();
    } catch (...) {
    }
    if (!nombre.empty()) pfProtegeBase(nombre, 0);
}

std::string fnExisteArchivo(const std::string& ruta) {
    try {
        if (blank(ruta)) return {};
        fs::path p(ruta);
        std::string patron = p.filename().string();
        if (patron.empty()) return {};
        if (patron.find_first_of("*?") == std::string::npos) {
            fs::path found = resolve_path(p);
            return archivo_normal(found) ? found.filename().string() : std::string();
        }
        fs::path folder = p.parent_path().empty() ? fs::path(".") : resolve_path(p.parent_path());
        std::string upper_pattern = text::ucase(patron);
        std::vector<std::string> names;
        // As in a DOS pattern, a name without a point is matched as if it ended in one, so
        // "*.*" takes every file and "LEEME.*" takes "LEEME".
        auto coincide = [&](const std::string& name) {
            std::string upper = text::ucase(name);
            if (fnmatch(upper_pattern.c_str(), upper.c_str(), FNM_NOESCAPE) == 0) return true;
            return upper.find('.') == std::string::npos &&
                   fnmatch(upper_pattern.c_str(), (upper + ".").c_str(), FNM_NOESCAPE) == 0;
        };
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            if (coincide(name) && archivo_normal(entry.path())) names.push_back(name);
        }
        if (names.empty()) return {};
        std::sort(names.begin(), names.end());
        return names.front();
    } catch (...) {
        return {};
    }
}

int16_t fnExisteTabla(const std::string& ruta, const std::string& tabla) {
    if (fnExisteArchivo(ruta).empty() || ruta.empty() || tabla.empty()) return 0;
    // A name with "]" cannot be a table's and would end the bracketed name early.
    if (tabla.find(']') != std::string::npos) return 0;
    try {
        BaseAbierta base(ruta);
        std::string nombre = tabla;
        std::string sql = "SELECT * FROM [" + nombre + "]";
        base->open_recordset(sql, db::RecordsetType::Dynaset);
        return 1;
    } catch (...) {
        return 0;
    }
}

std::string fnCodificaCadena(std::string_view texto, int16_t direccion) {
    const auto& tabla = direccion == 1 ? kTablaBloqueo : kTablaDesbloqueo;
    std::string out(texto.size(), '\0');
    for (std::size_t k = 0; k < texto.size(); ++k)
        out[k] = static_cast<char>(tabla[static_cast<unsigned char>(texto[k])]);
    return out;
}

std::string fnComplemento(std::string_view caracter) {
    unsigned char c = caracter.empty() ? 0 : static_cast<unsigned char>(caracter.front());
    return std::string(1, static_cast<char>(255 - c));
}

void fnCodificaAgrega(std::string_view texto, std::string& out) {
    // Upper-casing then locking, as one table. Only the blank codes to a blank (both steps keep
    // it and move nothing onto it), so trimming the text's blanks is trimming the coded ones.
    static const std::array<char, 256> mayuscula_bloqueada = [] {
        std::array<char, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[c] = static_cast<char>(kTablaBloqueo[text::ucase_cp1252_byte(static_cast<unsigned char>(c))]);
        return t;
    }();
    // Coded where it lands, in one pass: each character's Windows-1252 byte (never more bytes
    // than its UTF-8) mapped as it is written; then the blanks at the ends go.
    const std::size_t inicio = out.size();
    out.resize(inicio + texto.size());
    char* const desde = out.data() + inicio;
    char* o = desde;
    for (std::size_t i = 0; i < texto.size();) {
        const auto c = static_cast<unsigned char>(texto[i]);
        *o++ = mayuscula_bloqueada[c < 0x80 ? (++i, c) : text::cp1252_byte_at(texto, i)];
    }
    char* a = desde;
    while (a < o && *a == ' ') ++a;
    while (o > a && o[-1] == ' ') --o;
    if (a > desde) std::memmove(desde, a, static_cast<std::size_t>(o - a));
    out.resize(inicio + static_cast<std::size_t>(o - a));
}

std::string fnCodifica(std::string_view texto, int16_t direccion) {
    if (direccion == 1) {
        std::string bytes;
        fnCodificaAgrega(texto, bytes);
        return bytes;
    }
    return text::cp1252_to_utf8(trim_blanks(fnCodificaCadena(texto, direccion)));
}

BaseAbierta::BaseAbierta(const std::string& ruta, db::OpenOptions opciones) {
    std::string path = resolve_path(ruta).string();
    // Unlock and open are one step for other programs: none locks the header in between.
    db::FileStep paso(path);
    int falla = 0;
    const std::optional<Cabecera> antes = desbloquea(path, &falla);
    // A locked header that cannot be written back open keeps the file shut for writing: the
    // engine would call it a file of unknown format. Say instead that the disk or folder refuses
    // the write. A read needs no unlocked header: the engine never reads it, so one of ours
    // locked is read as it lies (a master database on a read-only disk is read).
    if (falla != 0)
        if (const std::string motivo = falla_de_disco(falla, path); !motivo.empty()) {
            if (!opciones.read_only || !cabecera_nuestra_bloqueada(path))
                throw VbError(db::kErrUnrecognizedFormat, "No se puede abrir la base de datos: " + motivo, falla,
                              path);
            opciones.header_as_found = true;
        }
    // A journal beside the file is a write that a killed program left half done. A reading
    // connection cannot roll it back and fails on the first read, so a file that can be written
    // is opened to write: the open rolls the write back (a live writer's journal is left alone).
    // An exclusive read stays one: written to, it would shut other programs' reads out.
    if (opciones.read_only && !opciones.exclusive && !opciones.header_as_found &&
        ::access((path + "-journal").c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) == 0)
        opciones.read_only = false;
    try {
        db_ = db::Database::open(path, opciones);
    } catch (...) {
        // Only a header this guard unlocked is put back, exactly as it was found: a file that
        // is not one of our databases (a workbook, say) comes out of a failed open unchanged.
        if (antes) restaura(path, *antes);
        throw;
    }
}

BaseAbierta::~BaseAbierta() { close(); }

void BaseAbierta::close() {
    if (db_.is_open()) CierraBase(db_);
}

CabeceraAbierta::CabeceraAbierta(std::string ruta) : ruta_(std::move(ruta)) {
    try {
        const std::string path = resolve_path(ruta_).string();
        db::FileStep paso(path);
        antes_ = desbloquea(path);
        // Held as an open file is, so that another program's close does not lock it meanwhile.
        hold_ = std::make_unique<db::FileHold>(path);
    } catch (...) {
    }
}

CabeceraAbierta::~CabeceraAbierta() {
    try {
        if (db::has_database_prefix(resolve_path(ruta_)))
            pfProtegeBase(ruta_, 0);
        else if (antes_)
            restaura(ruta_, *antes_);  // not one of our databases: as it was found
    } catch (...) {
    }
    hold_.reset();  // the lock kept for the hold's end is done now
}

}  // namespace korvel::common
