#include "common/text_utils.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "platform/files/files.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/calc/calc.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel::common {

namespace fs = std::filesystem;
using namespace korvel::text;

namespace {

constexpr const char* kEstados[] = {
    "AGUASCALIENTES",  "BAJA CALIFORNIA NORTE", "BAJA CALIFORNIA SUR", "CAMPECHE",
    "COAHUILA",        "COLIMA",                "CHIAPAS",             "CHIHUAHUA",
    "DISTRITO FEDERAL", "DURANGO",              "GUANAJUATO",          "GUERRERO",
    "HIDALGO",         "JALISCO",               "ESTADO DE MEXICO",    "MICHOACAN",
    "MORELOS",         "NAYARIT",               "NUEVO LEON",          "OAXACA",
    "PUEBLA",          "QUERETARO",             "QUINTANA ROO",        "SAN LUIS POTOSI",
    "SINALOA",         "SONORA",                "TABASCO",             "TAMAULIPAS",
    "TLAXCALA",        "VERACRUZ",              "YUCATAN",             "ZACATECAS",
};

[[noreturn]] void invalid_call() { throw vb_error(kErrInvalidProcedureCall); }

// Writes all of `bytes` to `fd`; false on a write error.
bool write_all(int fd, const std::vector<uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int16_t CuantosCaracteresTiene(const std::string& CADENA, const std::string& Cual) {
    long count = 0;
    if (Cual.empty()) {
        count = len(CADENA) + 1;
    } else {
        for (std::size_t at = CADENA.find(Cual); at != std::string::npos; at = CADENA.find(Cual, at + 1)) ++count;
    }
    if (count > 32767) throw vb_error(kErrOverflow);
    return static_cast<int16_t>(count);
}

std::string QuitaCadena(const std::string& CADENA, const std::string& que, const std::string& PonCadena) {
    if (que.empty()) return CADENA;
    const bool grows_forever = PonCadena.find(que) != std::string::npos;
    std::string copia = CADENA;
    std::size_t from = 0;
    for (std::size_t at = copia.find(que, from); at != std::string::npos; at = copia.find(que, from)) {
        copia.replace(at, que.size(), PonCadena);
        // Nothing before `at` matched, so a new match can only begin within que.size() - 1 bytes
        // before the replacement.
        from = grows_forever ? at + PonCadena.size() : (at >= que.size() - 1 ? at - (que.size() - 1) : 0);
    }
    return copia;
}

std::string fnBuscaCaracter(const std::string& texto, std::string& despues, const std::string& caracter) {
    if (texto.empty()) return "";
    const std::size_t at = caracter.empty() ? std::string::npos : texto.rfind(caracter);
    if (at == std::string::npos) {
        MsgBox("Se presento el error: Invalid procedure call or argument", vbInformation, gsTitulo);
        return "";
    }
    despues = texto.substr(at + caracter.size());
    return texto.substr(0, at);
}

std::string fnCortaTexto(std::string& texto, const Variant&, int16_t ancho) {
    const std::string t = trim(texto);
    if (len(t) <= ancho) return "";
    for (long p = ancho; p >= 1; --p) {
        if (mid(t, p, 1) == " ") {
            texto = mid(t, p + 1);
            return left(t, p);
        }
    }
    invalid_call();
}

std::string fnNombreEstado(int16_t estado) {
    return (estado >= 1 && estado <= 32) ? kEstados[estado - 1] : "";
}

int16_t fnDiaSemana(const std::string& fecha) {
    const std::string dia_primero = mid(fecha, 4, 2) + "/" + mid(fecha, 1, 2) + "/" + mid(fecha, 7, 4);
    return static_cast<int16_t>(weekday(cdate(Variant(dia_primero))));
}

void fnVersionWindows(std::string& version, std::string& build) {
    int parts[3] = {0, 0, 0};
    utsname u{};
    if (::uname(&u) == 0) std::sscanf(u.release, "%d.%d.%d", &parts[0], &parts[1], &parts[2]);
    const int numero = parts[2] & 0xFFFF;
    version = " " + std::to_string(parts[0] & 0xFF) + ". " + std::to_string(parts[1] & 0xFF);
    build = " " + std::to_string(numero >> 8) + ". " + std::to_string(numero & 0xFF);
}

std::string fnRutaAplicacion() {
    std::string ruta = trim(default_program_folder());
    while (ruta.size() > 1 && ruta.back() == '/') ruta.pop_back();
    if (ruta != "/") ruta += '/';
    return ruta;
}

Variant pfCreaRuta(const std::string& ruta) {
    const std::string t = trim(ruta);
    if (len(t) < 4 || t[0] != '/' || t.find("//") != std::string::npos) return Variant(int16_t(1));
    // Usually every level is there already, spelled as given: the deepest one settles it.
    std::error_code ec;
    if (const std::size_t ultimo = t.rfind('/'); ultimo == 0 || fs::is_directory(t.substr(0, ultimo), ec))
        return Variant(int16_t(0));
    // Every level that a "/" follows, from the left; the root itself exists.
    for (std::size_t slash = t.find('/', 1); slash != std::string::npos; slash = t.find('/', slash + 1)) {
        const fs::path nivel = resolve_path(t.substr(0, slash));
        if (fs::is_directory(nivel, ec)) continue;
        // A level made here is its owner's only: report folders hold a taxpayer's data.
        if (!files::create_private_folders(nivel)) return Variant(int16_t(1));
    }
    return Variant(int16_t(0));
}

std::string fnCampoAArchivo(const Variant& campo, const std::string& archivo) {
    pfEscribeLog(".", true);
    std::string nombre = archivo.empty() ? archivo : resolve_path(archivo).string();
    int fd = -1;
    if (nombre.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvelXXXXXX";
        fd = ::mkstemp(pattern.data());
        nombre = pattern;
    } else {
        fd = ::open(nombre.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        MsgBox(std::string("ERROR: ") + (errno == ENOENT ? "Path not found" : "Permission denied"), vbOKOnly, "");
        return "";
    }
    std::vector<uint8_t> bytes;
    if (campo.type() == VarType::Binary) bytes = campo.bytes();
    else if (!campo.is_null() && !campo.is_empty()) {
        const std::string s = campo.to_string();
        bytes.assign(s.begin(), s.end());
    }
    const bool ok = write_all(fd, bytes);
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed) {
        MsgBox("ERROR: Device I/O error", vbOKOnly, "");
        return "";
    }
    return nombre;
}

int16_t fnLeeIndiceFT(const std::string& clave) {
    try {
        std::string k = clave;
        if (ucase(left(k, 3)) == "(FT") {
            const long t = instr(2, k, "T");
            k = mid(k, t + 1);
            k = mid(k, instr(k, ")") + 1);
            k = mid(k, instr(k, ")") + 1);
        }
        k = QuitaCadena(k, ".", "");
        return cint(Variant(val(k)));
    } catch (const VbError&) {
        return 1;
    }
}

std::optional<std::string> sin_xls(const std::string& nombre) {
    for (size_t i = 0; i + 4 <= nombre.size(); ++i)
        if (nombre[i] == '.' && (nombre[i + 1] | 0x20) == 'x' && (nombre[i + 2] | 0x20) == 'l' &&
            (nombre[i + 3] | 0x20) == 's')
            return nombre.substr(0, i);
    return std::nullopt;
}

std::string fnLetraColumna(int16_t columna) {
    if (columna < 1) invalid_call();
    return xl::calc::column_name(columna);
}

}  // namespace korvel::common
