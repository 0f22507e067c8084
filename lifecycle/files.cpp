#include "lifecycle/files.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "package/generation/archivo_plano.h"
#include "platform/db/errors.h"
#include "platform/files/files.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"

namespace fs = std::filesystem;

namespace korvel::lifecycle {
namespace {

VbError error_archivo(long numero, const std::string& ruta) { return vb_error(numero, ruta); }

bool ends_with_txt(const std::string& name) {
    if (name.size() < 4) return false;
    return text::same_name(std::string_view(name).substr(name.size() - 4), ".TXT");
}

std::string read_bytes(const std::string& ruta) { return files::read_file(resolved_path(ruta)); }

}  // namespace

void BorraArchivo(const std::string& ruta) {
    try {
        if (ruta.find_first_of("*?") == std::string::npos) {
            std::error_code ec;
            const fs::path p = common::resolve_path(ruta);
            if (!fs::is_directory(p, ec)) fs::remove(p, ec);
            return;
        }
        const fs::path carpeta = common::resolve_path(fs::path(ruta).parent_path());
        // Each round deletes the first match; a file that cannot be deleted ends the work.
        for (std::string nombre = common::fnExisteArchivo(ruta); !nombre.empty();
             nombre = common::fnExisteArchivo(ruta)) {
            std::error_code ec;
            if (!fs::remove(carpeta / nombre, ec)) break;
        }
    } catch (...) {
    }
}

std::string resolved_path(const std::string& ruta) { return common::resolve_path(ruta).string(); }

bool file_exists(const std::string& ruta) {
    if (ruta.empty()) return false;
    std::error_code ec;
    return fs::is_regular_file(common::resolve_path(ruta), ec);
}

bool pfCargaTextos(const std::string& carpeta) {
    const fs::path dir = common::resolve_path(carpeta);
    const fs::path sub = common::resolve_path(dir / "txt");
    std::error_code ec;
    if (!fs::is_directory(sub, ec)) {
        fs::create_directory(sub, ec);
        if (ec) throw error_archivo(kErrPathFileAccess, sub.string());
    }
    // Names in order, taken once: every handled file leaves the folder.
    std::vector<std::string> nombres;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (e.is_regular_file() && ends_with_txt(n)) nombres.push_back(n);
    }
    std::sort(nombres.begin(), nombres.end());
    for (const auto& nombre : nombres) {
        const std::string ruta = (dir / nombre).string();
        if (!package::fnValidaSuma(ruta)) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox("El archivo " + carpeta + nombre + " no es válido, favor de verificar", vbOKOnly,
                   common::kTituloAplicacion);
            return false;
        }
        const std::vector<std::string> lineas = package::fnLineasPlano(read_bytes(ruta));
        std::vector<std::string> claras;
        for (size_t i = 0; i + 1 < lineas.size(); ++i) claras.push_back(common::fnCodifica(lineas[i], 2));
        const std::string paso = (dir / "Paso.Tmp").string();
        BorraArchivo(paso);
        write_text_lines(paso, claras);
        // The decoded copy takes the file's place in txt/, replacing one of the same name.
        fs::path destino = sub / nombre;
        for (const auto& e : fs::directory_iterator(sub))
            if (text::same_name(e.path().filename().string(), nombre)) fs::remove(e.path(), ec);
        rename_over(paso, destino.string());
        fs::remove(ruta, ec);
        if (ec) throw error_archivo(kErrPermissionDenied, ruta);
    }
    return true;
}

void rename_over(const std::string& origen, const std::string& destino) {
    std::error_code ec;
    fs::rename(origen, destino, ec);
    if (ec) throw error_archivo(vb_error_for_errno(ec.value()), destino);
}

std::string through_link(const std::string& nombre) {
    std::error_code ec;
    const auto propio = fs::symlink_status(nombre, ec);
    if (fs::is_symlink(propio)) {
        try {
            if (const fs::path lleva_a = files::followed_link(nombre); fs::is_regular_file(lleva_a, ec))
                return lleva_a.string();
        } catch (const VbError&) {
            // A link to nothing, or in a loop: no file of the user's stands behind it.
        }
        return nombre;
    }
    if (fs::exists(propio) && !fs::is_regular_file(propio))
        throw VbError(kErrPathFileAccess, "No se puede reemplazar " + nombre + ": no es un archivo.", 0, nombre);
    return nombre;
}

void move_over(const std::string& origen, const std::string& destino) {
    std::error_code ec;
    fs::rename(origen, destino, ec);
    if (!ec) return;
    if (ec.value() != EXDEV) throw error_archivo(vb_error_for_errno(ec.value()), destino);
    files::copy_file(origen, destino);
    fs::remove(origen, ec);
}

void copy_file_replacing(const std::string& origen, const std::string& destino) {
    const fs::path src = common::resolve_path(origen);
    std::error_code ec;
    if (!fs::is_regular_file(src, ec)) throw error_archivo(kErrVbFileNotFound, origen);
    const fs::path dst = common::resolve_path(destino);
    if (!fs::is_directory(dst.parent_path(), ec)) throw error_archivo(kErrPathNotFound, destino);
    files::copy_file(src, dst);
}

std::vector<std::string> read_text_lines(const std::string& ruta) {
    const std::string bytes = read_bytes(ruta);
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            out.push_back(text::cp1252_to_utf8(cur));
            cur.clear();
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(text::cp1252_to_utf8(cur));
    return out;
}

void write_text_lines(const std::string& ruta, const std::vector<std::string>& lineas) {
    const fs::path dst = common::resolve_path(ruta);
    std::error_code ec;
    if (!fs::is_directory(dst.parent_path(), ec)) throw error_archivo(kErrPathNotFound, ruta);
    std::string bytes;
    for (const auto& l : lineas) bytes += text::utf8_to_cp1252(l) + "\r\n";
    files::write_file(dst, bytes);
}

bool respuesta_del_programa(const fs::path& ruta) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(ruta, ec))) return false;
    std::ifstream in(ruta, std::ios::binary);
    std::string t(8, '\0');
    in.read(t.data(), static_cast<std::streamsize>(t.size()));
    t.resize(static_cast<size_t>(in.gcount()));
    return t == "0\r\n" || t == "1\r\n";
}

void escribe_respuesta(const std::string& valor) {
    const fs::path ruta = common::resolve_path(common::program_path(common::kArchivoRespuesta));
    std::error_code ec;
    if (fs::exists(fs::symlink_status(ruta, ec)) && !respuesta_del_programa(ruta)) return;
    write_text_lines(ruta.string(), {valor});
}

void append_private(const std::string& ruta, const std::string& bytes) {
    // A failure keeps its cause, so that a full disk is told for what it is.
    std::FILE* f = files::open_private(resolved_path(ruta), "ab");
    if (!f) throw vb_error(75, ruta, errno);
    int causa = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() ? 0 : (errno ? errno : EIO);
    if (std::fclose(f) != 0 && causa == 0) causa = errno ? errno : EIO;
    if (causa != 0) throw vb_error(75, ruta, causa);
}

}  // namespace korvel::lifecycle
