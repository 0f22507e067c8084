// The printed relation of the files of a package folder.
#include <fnmatch.h>

#include <ctime>
#include <filesystem>

#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/text_utils.h"
#include "package/generation/detail.h"
#include "package/generation/genera_dic.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"

namespace korvel::package {

namespace fs = std::filesystem;

namespace {

constexpr int kAncho = 96;

// Overwrites `linea` from position `desde` (1-based) with at most `max` characters of `texto`.
void pon(std::string& linea, int desde, const std::string& texto, int max) {
    const std::string t = text::left(texto, max);
    linea.replace(static_cast<std::size_t>(desde - 1), t.size(), t);
}

std::string agrupado(double n) {
    const std::string s = text::format(Variant(n), "###,###,###");
    return s;
}

// "(9 - length) blanks + text"; a text longer than nine characters cannot be aligned.
std::string a_nueve(const std::string& s) {
    if (s.size() > 9) throw vb_error(5, "size field too long");
    return std::string(9 - s.size(), ' ') + s;
}

std::string centrado(const std::string& t, int ancho) {
    const int margen = (ancho - static_cast<int>(text::len(t))) / 2;
    if (margen < 0) throw vb_error(5, "text too long to centre");
    return std::string(static_cast<std::size_t>(margen), ' ') + t;
}

// The normal files of `carpeta` matching `patron` as a DOS pattern (a name without a point also
// matches as if it ended in one), upper-cased, in listing order.
std::vector<std::pair<std::string, std::uintmax_t>> archivos(const std::string& carpeta, const std::string& patron) {
    std::vector<std::pair<std::string, std::uintmax_t>> out;
    const std::string p = text::ucase(patron);
    for (const auto& e : fs::directory_iterator(common::resolve_path(carpeta))) {
        const std::string n = e.path().filename().string();
        if (!e.is_regular_file() || n.empty() || n[0] == '.') continue;
        const std::string u = text::ucase(n);
        if (fnmatch(p.c_str(), u.c_str(), FNM_NOESCAPE) != 0 &&
            (u.find('.') != std::string::npos || fnmatch(p.c_str(), (u + ".").c_str(), FNM_NOESCAPE) != 0))
            continue;
        out.emplace_back(u, e.file_size());
    }
    return out;
}

}  // namespace

bool clsGeneraDic::ImprimeRelacion(const std::string& titulo, const std::string& carpeta, const std::string& patron,
                                   const std::string& nombrada) {
    detail::linea("Imprimiendo datos de " + text::lcase(titulo));
    detail::agrega(".");
    try {
        if (!impresora) throw VbError(482, "Printer error: no printer");
        ImpresoraTexto& p = *impresora;
        p.Documento(nombre_dictamen_.empty() ? titulo : nombre_dictamen_ + " - " + titulo);
        auto etiqueta = [&](const std::string& rotulo, const std::string& valor) {
            p.Negrita(true);
            p.Imprime(
                "   " + rotulo + std::string(static_cast<std::size_t>(std::max<long>(0, 18 - text::len(rotulo))), ' '),
                true);
            p.Negrita(false);
            p.Imprime(valor);
            p.Imprime("");
        };
        const auto lista = archivos(carpeta, patron);
        if (lista.empty()) throw vb_error(53, carpeta + patron);
        p.Fuente("Courier New");
        p.Tamano(14);
        p.Negrita(true);
        p.Imprime("");
        p.Imprime(centrado(text::ucase(titulo), 68));
        p.Tamano(10);
        p.Negrita(false);
        const std::string programa = text::val(common::gsEjercicio) <= 1996
                                         ? "KORVEL " + text::format(Variant(common::gsEjercicio), "2000")
                                         : "KORVEL '" + common::gsEjercicio;
        p.Imprime(std::string(static_cast<std::size_t>(std::max<long>(0, kAncho - text::len(programa))), ' ') +
                  programa);
        const std::time_t ahora = std::time(nullptr);
        std::tm t{};
        localtime_r(&ahora, &t);
        char fecha[16], hora[8];
        std::strftime(fecha, sizeof fecha, "%d%m%Y", &t);
        std::strftime(hora, sizeof hora, "%H:%M", &t);
        const std::string sello =
            text::format(Variant(static_cast<int32_t>(t.tm_wday + 1)), "00") + "-" + fecha + "-" + hora;
        p.Imprime(std::string(kAncho - sello.size(), ' ') + sello);
        p.Imprime("");
        p.Imprime("");
        p.Negrita(true);
        p.Imprime(centrado(sNomContribuyente, kAncho));
        p.Imprime("");
        p.Negrita(false);
        p.Imprime(centrado(sRfcContribuyente, kAncho));
        p.Imprime("");
        etiqueta("DOMICILIO:", sDomContribuyente);
        etiqueta("COLONIA:", sColContribuyente);
        etiqueta("DELEG/MUN:", sDelContribuyente);
        etiqueta("POBLACION:", sPobContribuyente);
        const int16_t estado = static_cast<int16_t>(text::val(sEdoContribuyente) + 1);
        etiqueta("ESTADO:", text::format(Variant(estado), "00") + " - " + common::fnNombreEstado(estado));
        etiqueta("CODIGO POSTAL:", text::format(Variant(sCodContribuyente), "00000"));
        p.Negrita(true);
        p.Imprime("");
        p.Imprime("");
        p.Imprime(std::string(20, ' ') + "NOMBRE" + std::string(32, ' ') + "TAMAÑO BYTES" + std::string(14, ' ') +
                  "NUMERO");
        p.Imprime("");
        p.Negrita(false);
        int16_t numero = 1;
        int32_t total = 0;
        const std::string carpeta_mayus = text::ucase(nombrada.empty() ? carpeta : nombrada);
        for (std::size_t i = 0; i < lista.size(); ++i) {
            if (i > 0) detail::agrega(".");
            const auto& [nombre, tamano] = lista[i];
            std::string l(kAncho, ' ');
            pon(l, 9, carpeta_mayus + nombre, 48);
            pon(l, 58, a_nueve(agrupado(static_cast<double>(tamano))), 12);
            pon(l, 87, text::format(Variant(numero), "00"), 6);
            p.Imprime(l);
            if (tamano > static_cast<std::uintmax_t>(INT32_MAX - total)) throw vb_error(6);
            total += static_cast<int32_t>(tamano);
            ++numero;
        }
        p.Imprime("");
        p.Negrita(true);
        std::string l(kAncho, ' ');
        pon(l, 9, "TOTALES: ", 9);
        pon(l, 58, a_nueve(agrupado(total)) + " BYTES", 18);
        pon(l, 83, text::format(Variant(static_cast<int16_t>(numero - 1)), "00") + " ARCHIVOS", 11);
        p.Imprime(l);
        p.Imprime("");
        p.Imprime("");
        std::string version, build;
        common::fnVersionWindows(version, build);
        p.Imprime("   VERSION DE WINDOWS:", true);
        p.Negrita(false);
        p.Imprime("   " + version);
        for (int i = 0; i < 6; ++i) p.Imprime("");
        p.Imprime("   " + std::string(53, '_'));
        p.Negrita(true);
        p.Imprime("   CONTADOR PUBLICO");
        p.Imprime("   C.P.: ", true);
        p.Negrita(false);
        p.Imprime(sNomContador);
        p.Negrita(true);
        p.Imprime("   No.CPR: ", true);
        p.Negrita(false);
        p.Imprime(text::format(Variant(sRegContador), "00000"));
        p.Termina();
        detail::agrega(".");
        detail::agrega("..... Ok");
        if (const std::string pdf = p.Destino(); !pdf.empty()) detail::linea("Sin impresora: guardada en " + pdf);
        return true;
    } catch (const std::exception& e) {
        common::log_error("clsGeneraDic:ImprimeRelacion", e);
        detail::agrega("..... No Exitoso");
        return false;
    }
}

}  // namespace korvel::package
