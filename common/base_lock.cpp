#include "common/base_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "common/lock_table.h"
#include "common/path_resolver.h"
#include "platform/text/cp1252.h"

namespace korvel {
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

void write_header(const std::string& path, const unsigned char (&buf)[kHeader]) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t n = ::pwrite(fd, buf, kHeader, 0);
    ::close(fd);
}

void complementa(unsigned char (&buf)[kHeader]) {
    for (auto& b : buf) b = static_cast<unsigned char>(255 - b);
}

void sustituye_resto(unsigned char (&buf)[kHeader], int16_t direccion) {
    const auto& tabla = direccion == 1 ? kTablaBloqueo : kTablaDesbloqueo;
    for (std::size_t k = 1; k < kHeader; ++k) buf[k] = static_cast<unsigned char>(tabla[buf[k]]);
}

// The header transform itself, on a file that no connection of ours holds.
void protege(const std::string& path, int16_t desbloquea) {
    unsigned char buf[kHeader];
    if (!read_header(path, buf)) return;  // missing, unreadable or shorter than the header
    if (desbloquea != 0) {
        int m = indice_marca(buf[0]);
        if (m >= 0) {
            buf[0] = static_cast<unsigned char>(255 - m);
            sustituye_resto(buf, 0);
        }
        if (buf[0] < 250) return;  // not locked
        complementa(buf);
    } else {
        if (indice_marca(buf[0]) >= 0) return;  // already locked
        if (buf[0] > 250) return;
        complementa(buf);
        if (buf[0] >= 251) {
            buf[0] = kMarcas[255 - buf[0]];
            sustituye_resto(buf, 1);
        }
    }
    write_header(path, buf);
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

void pfProtegeBase(const std::string& ruta, int16_t desbloquea) {
    try {
        if (fnExisteArchivo(ruta).empty()) return;
        std::string path = resolve_path(ruta).string();
        if (desbloquea != 0) {
            if (db::is_open_in_process(path)) {
                // Open here, so its header is plain; a lock kept for its close is void now.
                db::cancel_when_closed(path);
                return;
            }
            protege(path, desbloquea);
        } else {
            db::when_closed(path, [path] { protege(path, 0); });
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
            if (coincide(name) && archivo_normal(entry.path()))
                names.push_back(name);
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

std::string fnCodifica(std::string_view texto, int16_t direccion) {
    if (direccion == 1) {
        std::string bytes = text::ucase_cp1252(text::utf8_to_cp1252(texto));
        return trim_blanks(fnCodificaCadena(bytes, 1));
    }
    return text::cp1252_to_utf8(trim_blanks(fnCodificaCadena(texto, direccion)));
}

BaseAbierta::BaseAbierta(const std::string& ruta, db::OpenOptions opciones) {
    std::string path = resolve_path(ruta).string();
    pfProtegeBase(path, 1);
    try {
        db_ = db::Database::open(path, opciones);
    } catch (...) {
        pfProtegeBase(path, 0);
        throw;
    }
}

BaseAbierta::~BaseAbierta() { close(); }

void BaseAbierta::close() {
    if (db_.is_open()) CierraBase(db_);
}

CabeceraAbierta::CabeceraAbierta(std::string ruta) : ruta_(std::move(ruta)) {
    pfProtegeBase(ruta_, 1);
}

CabeceraAbierta::~CabeceraAbierta() { pfProtegeBase(ruta_, 0); }

}  // namespace korvel
