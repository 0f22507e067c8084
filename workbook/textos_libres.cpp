#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/text_utils.h"
#include "data/sheet_columns.h"
#include "platform/files/files.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/control.h"
#include "platform/xl/worksheet.h"
#include "workbook/cls_excel_n.h"

// Finishing a report workbook: the five free texts go from their files into the text boxes of
// the text sheets, and the lock pass turns every worksheet into a locked, protected view.

namespace korvel::workbook {

namespace {

// "txt" + the sheet name; a name with a blank loses every "ormación " first.
std::string nombre_caja(const std::string& hoja) {
    const std::string nombre = hoja.find(' ') == std::string::npos ? hoja : common::QuitaCadena(hoja, "ormación ", "");
    return "txt" + nombre;
}

// The whole file as text: each byte one Windows-1252 character, nothing trimmed or split.
std::string lee_archivo(const std::string& ruta) {
    std::ifstream in(ruta, std::ios::binary);
    if (!in) throw vb_error(53);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) throw vb_error(57);
    return text::cp1252_to_utf8(bytes);
}

// Creates the file empty when it does not exist.
void asegura_archivo(const std::string& ruta) {
    std::error_code ec;
    if (std::filesystem::exists(ruta, ec)) return;
    std::FILE* nuevo = files::open_private(ruta, "ab");
    if (!nuevo) throw vb_error(75);
    std::fclose(nuevo);
}

// The first words of a text, on one line: up to about 60 characters, cut between words, with
// "..." when more follows.
std::string primeras_palabras(const std::string& texto) {
    std::string plano;
    for (const char c : texto) plano += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
    std::string resto = text::trim(plano);
    std::string r;
    while (!resto.empty()) {
        const std::size_t fin = resto.find(' ');
        const std::string palabra = resto.substr(0, fin);
        if (!r.empty() && text::len(r) + 1 + text::len(palabra) > 60) return r + "...";
        r += (r.empty() ? "" : " ") + palabra;
        resto = fin == std::string::npos ? "" : text::trim(resto.substr(fin));
    }
    return r;
}

constexpr std::string_view kCuestionarios = "CDF-CMPT-CPRMPT-Cuestionario DF-Cuestionario PT-MPT-RCPRMPT";

// The leading number of a limit cell's text, rounded to a 32-bit integer (6 on overflow): an
// annex may hold more than 32,767 rows.
int32_t limite(xl::Worksheet& hoja, int32_t fila, int32_t columna) {
    return text::clng(Variant(text::val(text::cstr(hoja.cells(fila, columna).value()))));
}

}  // namespace

int16_t clsExcelN::pfObtenInfArch(const std::string& sRuta, bool sin_hoja) {
    try {
        if (text::len(sRuta) < 4) throw vb_error(5);
        const std::string base = text::left(sRuta, text::len(sRuta) - 4);
        // The free-text files of a report, named after its database, found whatever their case.
        for (const common::TextoLibre& t : common::kTextosLibres) {
            const std::string archivo = common::resolve_path(common::free_text_name(base, t.sufijo)).string();
            asegura_archivo(archivo);
            sHoja = std::string(t.hoja);
            const std::string caja = nombre_caja(sHoja);
            std::string texto = lee_archivo(archivo);
            // The save ends every text with one line end of its own; the box shows the text.
            if (texto.size() >= 2 && texto.compare(texto.size() - 2, 2, "\r\n") == 0) texto.resize(texto.size() - 2);
            // Without a sheet of its own in this workbook, a text is listed when asked.
            xl::Worksheet* hoja = !sin_hoja                             ? &hoja_actual()
                                  : ExcApp && ExcApp->active_workbook() ? ExcApp->active_workbook()->find_sheet(sHoja)
                                                                        : nullptr;
            xl::Control* control = hoja ? hoja->control(caja) : nullptr;
            if (!control && sin_hoja) {
                if (!text::trim(texto).empty())
                    no_puestos.push_back("Hoja " + sHoja + ", texto libre: " + primeras_palabras(texto) +
                                         " (la hoja no está en el libro del ejercicio nuevo)");
                continue;
            }
            if (!control) throw VbError(1004, "Unable to get the OLEObjects property: " + caja);
            control->set_text(texto);
        }
        return 0;
    } catch (const std::exception& e) {
        common::log_error("clsExcelN:pfObtenInfArch", e);
        return 1;
    }
}

int16_t clsExcelN::pfDesHabilitaH() {
    try {
        if (!ExcApp) throw vb_error(91);
        ExcApp->set_screen_updating(false);
        auto libro = ExcApp->active_workbook();
        if (!libro) throw VbError(1004, "No workbook is open");
        const int16_t columnas_generales = text::val(common::gsEjercicio) == 2008 ? 3 : 2;
        for (int i = 1; i <= libro->sheet_count(); ++i) {
            xl::Worksheet& hoja = libro->sheet(i);
            sHoja = hoja.name();
            DesProtege(sHoja);
            int32_t ultima_fila = 0, ultima_columna = columnas_generales;
            if (text::is_numeric(Variant(sHoja)) || kCuestionarios.find(sHoja) != std::string_view::npos) {
                ultima_fila = limite(hoja, 4, data::kColControl);
                ultima_columna = limite(hoja, 3, data::kColControl);
            } else if (sHoja == "Carta") {
                ultima_fila = limite(hoja, 3, 7);
            } else {
                ultima_fila = limite(hoja, 3, 8);
            }
            Bloqueo(1, 1, ultima_fila, ultima_columna);
            for (xl::Control* control : hoja.controls()) {
                control->set_enabled(false);
                std::this_thread::yield();
            }
            Protege(sHoja);
        }
        return 0;
    } catch (const std::exception& e) {
        common::log_error("clsExcelN:pfDesHabilitaH", e);
        return 1;
    }
}

}  // namespace korvel::workbook
