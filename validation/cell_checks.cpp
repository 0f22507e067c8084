// Cell checks of the report workbook against its template copy and its own declarations.
#include <array>
#include <optional>

#include "common/globals.h"
#include "common/log.h"
#include "common/value_check.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/workbook.h"
#include "validation/ceros.h"
#include "validation/validacion.h"

namespace korvel::validation {
namespace {

// CX and CY hold a row's own declared type and length; ValidaDatosN and LlenaArchivoError prefer
// them over the column's TD/NC workbook names.
constexpr int32_t kColTipoFila = 102;  // CX
constexpr int32_t kColLongFila = 103;  // CY
constexpr int32_t kColControl = 104;   // CZ: CZ3 last column, CZ4 last row
constexpr const char* kSinDatos = "En esta celda no pueden haber datos.";
constexpr const char* kRenglonesMinimos =
    "Los renglones del dictamen no son los mínimos requeridos en el formato guia.";

// The data sheets, their progress text and the block of technical columns compared with the
// template copy.
struct HojaDatos {
    const char* nombre;
    const char* progreso;
    int fila1;
    int16_t col1, col2;
};
// IniciaValidaciones matches a sheet to a row by exact name. fila1 is the first row and col1 to
// col2 the columns that BuscarDifeArchRen compares; for example, Contador is compared in columns 4
// to 7 from row 12 down.
constexpr std::array<HojaDatos, 5> kHojasDatos = {{
    {"Contribuyente", "Se están validando los datos del Contribuyente", 12, 4, 6},
    {"Contador", "Se están validando los datos del Contador", 12, 4, 7},
    {"Representante", "Se están validando los datos del Representante", 12, 4, 7},
    {"Generales", "Se están validando los datos Generales", 11, 4, 6},
    {"Carta", "Se están validando los datos de la Carta", 4, 3, 10},
}};

// `texto` cut to `ancho` characters and filled with blanks to that width.
std::string Ajusta(const std::string& texto, long ancho) { return Rellena(text::left(texto, ancho), ancho); }

// A row or column number with at least two digits, as Format(n, "00") writes it.
std::string Dos(long n) {
    // Example: 7 gives "07" and 123 gives "123"; negative numbers go through the "00" format
    // instead of the manual padding.
    if (n < 0) return text::format(Variant(static_cast<double>(n)), "00");
    return n < 10 ? "0" + std::to_string(n) : std::to_string(n);
}

// Sheets whose name reads as a number, such as "10", are treated as annexes; "Generales" is not.
bool EsAnexo(const std::string& nombre) { return text::is_numeric(Variant(nombre)); }

// Plain substring search over the formula text, so "=#REF!+A1" matches anywhere in it.
bool MarcaDeError(const std::string& formula) {
    for (const char* m : {"#REF", "#NOM", "#!VAL"})
        if (formula.find(m) != std::string::npos) return true;
    return false;
}

// The value of a workbook name as text, or nothing when the workbook lacks the name.
std::optional<std::string> ValorNombre(xl::Workbook& wb, const std::string& nombre) {
    // Callers turn the empty optional into "" with value_or, so a missing name and an empty one
    // give the same message.
    if (!wb.find_name(nombre)) return std::nullopt;
    return wb.name_range(nombre).value().text_or_empty();
}

}  // namespace

// Throws vb_error(91) when there is no Excel application or no active workbook. Otherwise it drops
// the last four characters of the full name and appends ".err", so "dictamen.xls" gives
// "dictamen.err"; a name shorter than four characters gives just ".err".
std::filesystem::path Validacion::ArchivoErrLibro() {
    if (!objExcel.ExcApp || !objExcel.ExcApp->active_workbook()) throw vb_error(91);
    const std::string libro = objExcel.ExcApp->active_workbook()->full_name();
    return text::left(libro, std::max(0L, text::len(libro) - 4)) + ".err";
}

void Validacion::EscribeErr(const std::string& linea) {
    // Outside a walk the file is closed again after this line.
    struct Cierra {
        ArchivoReporte& f;
        bool cerrar;
        ~Cierra() {
            if (cerrar) f.cierra();
        }
    } cierra{err_, !recorrido_err_};
    // The header (workbook name, date and time) is written only when the .err file did not exist
    // before abre, so it appears once per file.
    if (!err_.abierto()) {
        const std::filesystem::path err = ArchivoErrLibro();
        const bool nuevo = !std::filesystem::exists(err);
        err_.abre(err);
        if (nuevo) {
            const OleDate ahora = text::now();
            err_.escribe("");
            err_.escribe("Resúmen de inconsistencias en el archivo : " + objExcel.ExcApp->active_workbook()->name());
            err_.escribe("Fecha validación : " + text::format(Variant(ahora), "dd/mm/yyyy") +
                         " Hora : " + text::format(Variant(ahora), "hh:nn:ss"));
            err_.escribe("");
        }
    }
    err_.escribe(linea);
}

// The message is chosen in this order: the explicit texto; then, for a non-annex sheet, the
// declared type and length in columns D and E of the row; then, for an annex, the row's CX/CY or
// else the column's TD/NC names.
void Validacion::LlenaArchivoError(int32_t fila, int16_t columna, const std::string& nombre, xl::Worksheet& hoja,
                                   const std::string* texto) {
    std::string error;
    if (texto) {
        error = *texto;
    } else if (!EsAnexo(nombre)) {
        const std::string tipo = hoja.cells(fila, 4).value().text_or_empty();
        const std::string largo = hoja.cells(fila, 5).value().text_or_empty();
        // Example: D and E both blank give kSinDatos; E holding "13" gives the type message
        // followed by " con una longitud maxima de 13 posiciones."
        error = tipo.empty() && largo.empty() ? kSinDatos
                                              : common::fnMensajeTipoDato(hoja.cells(fila, 4).value()) +
                                                    " con una longitud maxima de " + largo + " posiciones.";
    } else {
        xl::Workbook& wb = hoja.workbook();
        const std::string cx = hoja.cells(fila, kColTipoFila).value().text_or_empty();
        const std::string cy = hoja.cells(fila, kColLongFila).value().text_or_empty();
        // Example: column 5 of sheet "12" gives the suffix "5_12", so the names looked up are
        // TD5_12 and NC5_12.
        const std::string sufijo = std::to_string(columna) + "_" + nombre;
        const std::string td = ValorNombre(wb, "TD" + sufijo).value_or("");
        const std::string nc = ValorNombre(wb, "NC" + sufijo).value_or("");
        // The row's declaration wins as soon as either CX or CY is non-empty, even if the other
        // one is blank.
        if (cx.empty() && cy.empty() && td.empty() && nc.empty())
            error = kSinDatos;
        else if (cx.empty() && cy.empty())
            error = common::fnMensajeTipoDato(Variant(td)) + " con una longitud maxima de " + nc + " posiciones.";
        else
            error = common::fnMensajeTipoDato(Variant(cx)) + " con una longitud maxima de " + cy + " posiciones.";
    }
    // The line has fixed widths: the name is padded or cut to 25 characters, row and column get at
    // least two digits (row 7, column 3 gives "07,03"), and the error is padded or cut to 70.
    // Valor is the cell's displayed text.
    EscribeErr("ERROR en hoja/anexo : " + Ajusta(nombre, 25) + " celda : " + Dos(fila) + "," + Dos(columna) +
               " Valor : " + hoja.cells(fila, columna).text() + " Error : " + Ajusta(error, 70));
}

// Every template sheet is looked up by name in the report and the loop does not stop early, so
// each missing sheet gets its own line. Sheets that exist only in the report are not reported.
bool Validacion::HojasDelFormato() {
    common::pfEscribeLog("Se está verificando que el dictamen tenga todas las hojas del formato guia", false);
    xl::Workbook& libro = *objExcel.ExcApp->active_workbook();
    xl::Workbook& guia = *appPlantilla->active_workbook();
    bool completas = true;
    for (int i = 1; i <= guia.sheet_count(); ++i) {
        const std::string nombre = guia.sheet(i).name();
        if (libro.find_sheet(nombre)) continue;
        EscribeErr("ERROR en hoja/anexo : " + Ajusta(nombre, 25) +
                   " Error : Falta la hoja del formato guia; si se le cambió el nombre, devuélvale el nombre " +
                   nombre + ".");
        completas = false;
    }
    common::pfEscribeLog(completas ? "..... Ok" : "..... No Exitoso", true);
    return completas;
}

bool Validacion::IniciaValidaciones() {
    // The walk keeps the .err file open from its first line to its end.
    struct Recorrido {
        Validacion& v;
        explicit Recorrido(Validacion& v) : v(v) { v.recorrido_err_ = true; }
        ~Recorrido() {
            v.recorrido_err_ = false;
            v.err_.cierra();
        }
    } recorrido(*this);
    try {
        bool fallo = false;
        xl::Workbook& libro = *objExcel.ExcApp->active_workbook();
        for (int i = 1; i <= libro.sheet_count(); ++i) {
            xl::Worksheet& hoja = libro.sheet(i);
            sHoja = hoja.name();
            const HojaDatos* datos = nullptr;
            for (const auto& d : kHojasDatos)
                if (sHoja == d.nombre) datos = &d;
            if (datos) {
                common::pfEscribeLog(datos->progreso, false);
                const bool estructura = BuscarDifeArchRen(datos->fila1, datos->col1, datos->col2);
                // Cell checks run only when the structure matches the template, so a structure
                // difference produces that single line and nothing more for the sheet.
                const bool celdas = estructura && BusErrDatGen(hoja);
                if (!celdas) {
                    common::pfEscribeLog("..... No Exitoso", true);
                    return false;
                }
                // H9 of Contribuyente is stored only after that sheet passes; ValidaDatMin reads
                // the same cell again for its own checks.
                if (sHoja == "Contribuyente") common::giContribEspecial = text::cint(hoja.cells(9, 8).value());
                common::pfEscribeLog("..... Ok", true);
            } else if (EsAnexo(sHoja)) {
                common::pfEscribeLog("Se están validando los datos del anexo " + sHoja, false);
                xl::Worksheet* en_guia = appPlantilla->active_workbook()->find_sheet(sHoja);
                if (!en_guia) {
                    // An annex the template does not have (a renamed sheet) is named; nothing
                    // of it can be checked.
                    const std::string texto = "El anexo no existe en el formato guia.";
                    LlenaArchivoError(4, kColControl, sHoja, hoja, &texto);
                    common::pfEscribeLog("..... No Exitoso", true);
                    fallo = true;
                    continue;
                }
                xl::Worksheet& guia = *en_guia;
                // Compares the report's CZ4 (last row) with the template's. For example, 40 rows
                // against a template's 45 writes one line and stops the whole walk.
                if (text::val(hoja.cells(4, kColControl).value().text_or_empty()) <
                    text::cint(guia.cells(4, kColControl).value())) {
                    // The line names the annex and its row count, as a structure difference does.
                    const std::string texto =
                        "Tiene menos renglones que el formato guia, que contiene: " + guia.cells(4, kColControl).text();
                    LlenaArchivoError(4, kColControl, sHoja, hoja, &texto);
                    common::pfEscribeLog("..... No Exitoso", true);
                    common::pfEscribeLog(kRenglonesMinimos, false);
                    return false;
                }
                const bool ok = BusErrAne(hoja);
                common::pfEscribeLog(ok ? "..... Ok" : "..... No Exitoso", true);
                if (!ok) fallo = true;
            }
        }
        // False when any annex recorded a failure, even though the walk went through every sheet.
        return !fallo;
    } catch (const std::exception&) {
        return false;
    }
}

// First compares the last-row cell (row 3, column 8, or column 7 for Carta); a mismatch ends the
// check there. Then it walks column by column from fila1 to the report's last row, comparing
// trimmed uppercase text. The first difference is written and the method returns false, so one
// call writes at most one line.
bool Validacion::BuscarDifeArchRen(double fila1, int16_t col1, int16_t col2) {
    xl::Worksheet& hoja = Hoja(sHoja);
    xl::Worksheet& guia = appPlantilla->active_workbook()->sheet(sHoja);
    const int32_t col_ultima = sHoja == "Carta" ? 7 : 8;
    const int16_t ultima = text::cint(hoja.cells(3, col_ultima).value());
    const int16_t ultima_guia = text::cint(guia.cells(3, col_ultima).value());
    // A difference names the cell and what the template holds there.
    const auto diferencia = [&](int32_t fila, int32_t col) {
        const std::string texto = "Difiere del formato guia, que contiene: " + guia.cells(fila, col).text();
        LlenaArchivoError(fila, static_cast<int16_t>(col), sHoja, hoja, &texto);
        return false;
    };
    if (ultima != ultima_guia) return diferencia(3, col_ultima);
    const double anio = text::val(common::gsEjercicio);
    for (int32_t col = col1; col <= col2; ++col)
        for (int32_t fila = text::clng(Variant(fila1)); fila <= ultima; ++fila) {
            const std::string a = text::ucase(text::trim(hoja.cells(fila, col).value().text_or_empty()));
            const std::string b = text::ucase(text::trim(guia.cells(fila, col).value().text_or_empty()));
            if (a == b) continue;
            // For fiscal years before 2003, a report cell holding "*", or one whose right
            // neighbour holds per_col, per_del or per_pob, may differ from the template.
            if (anio < 2003) {
                const std::string siguiente = hoja.cells(fila, col + 1).value().text_or_empty();
                if (a == "*" || siguiente == "per_col" || siguiente == "per_del" || siguiente == "per_pob") continue;
            }
            return diferencia(fila, col);
        }
    return true;
}

// Values sit in column 2 from row 11 (row 4 for Carta) to the last row given in H3 (G3 for Carta).
// Every row is checked even after a failure, so each bad cell gets its own line.
bool Validacion::BusErrDatGen(xl::Worksheet& hoja) {
    sHoja = hoja.name();
    const bool carta = text::ucase(sHoja) == "CARTA";
    const int16_t ultima = text::cint(hoja.cells(3, carta ? 7 : 8).value());
    bool respuesta = true;
    for (int32_t fila = carta ? 4 : 11; fila <= ultima; ++fila)
        if (!ValidaDatGen(fila, 2, sHoja, hoja)) respuesta = false;
    return respuesta;
}

// The declared type and length come from columns D and E of the same row, on the sheet that
// Hoja(nombre) returns. An error mark is written but checking goes on; an empty value ends the
// check with the result so far.
bool Validacion::ValidaDatGen(int32_t fila, int16_t columna, std::string& nombre, xl::Worksheet& hoja) {
    bool respuesta = true;
    try {
        xl::Range celda = hoja.cells(fila, columna);
        if (MarcaDeError(celda.formula())) {
            LlenaArchivoError(fila, columna, nombre, hoja);
            respuesta = false;
        }
        const Variant v = celda.value();
        if (v.is_empty()) return respuesta;
        std::string valor = text::trim(v.text_or_empty());
        xl::Worksheet& declarada = Hoja(nombre);
        const Variant tipo_celda = declarada.cells(fila, 4).value();
        if (!tipo_celda.is_empty() && !text::is_numeric(tipo_celda)) {
            const std::string texto = "El tipo de dato declarado para esta celda no es un número.";
            LlenaArchivoError(fila, columna, nombre, hoja, &texto);
            return false;
        }
        const int16_t tipo = text::cint(tipo_celda);
        const int32_t maximo = text::clng(declarada.cells(fila, 5).value());
        int16_t error = 0;
        // valor is passed both as input and as output, so the length check below measures valor as
        // it stands after this call.
        common::fnValidaDato(valor, tipo, valor, error);
        if (error != 0) {
            // The representative's placeholder RFC is accepted in its own row.
            if (nombre == "Representante" && fila == 11 && valor == "REXT990101XXX") return respuesta;
            LlenaArchivoError(fila, columna, nombre, hoja);
            respuesta = false;
        }
        // Length is counted in characters by text::len. A cell can produce two lines here: one for
        // a bad type and one for exceeding the length.
        if (text::len(valor) > maximo) {
            LlenaArchivoError(fila, columna, nombre, hoja);
            respuesta = false;
        }
        return respuesta;
    } catch (const std::exception&) {
        return false;
    }
}

// Checks columns 3 to CZ3 of rows 3 to CZ4 and writes one "." progress tick per row. Every cell is
// checked even after a failure.
bool Validacion::BusErrAne(xl::Worksheet& hoja) {
    const int16_t tipo = TipoDictamen();
    // A sheet has at most 16,384 columns but up to 1,048,576 rows: the last row is read as 32-bit.
    const int16_t ultima_col = text::cint(hoja.cells(3, kColControl).value());
    const int32_t ultima_fila = text::clng(hoja.cells(4, kColControl).value());
    sHoja = hoja.name();
    // The annex number comes from the sheet name ("10" gives 10); together with TipoDictamen it
    // selects the sign rules in ceros.
    const int16_t anexo = text::cint(Variant(text::val(sHoja)));
    // Sign rules apply only to fiscal years after 2003.
    const bool signos = text::val(common::gsEjercicio) > 2003;
    bool respuesta = true;
    // The workbook does not change during the walk, so each column's names are read once.
    std::map<int16_t, Declaracion> declaraciones;
    // declaraciones_ points at this local map only while this call runs, and Suelta resets it to
    // null on every exit. A ValidaDatosN call made at any other time therefore reads the workbook
    // names on each cell.
    declaraciones_ = &declaraciones;
    struct Suelta {
        std::map<int16_t, Declaracion>*& p;
        ~Suelta() { p = nullptr; }
    } suelta{declaraciones_};
    for (int32_t fila = 3; fila <= ultima_fila; ++fila) {
        common::pfEscribeLog(".", true);
        const std::string clave = hoja.cells(fila, 1).value().text_or_empty();
        for (int32_t col = 3; col <= ultima_col; ++col) {
            if (!ValidaDatosN(fila, static_cast<int16_t>(col), sHoja, hoja)) respuesta = false;
            // Thanks to the && chain, ValidaCeros runs only for non-empty keys that have a rule,
            // and only when sign checks apply.
            if (signos && !clave.empty() && ceros::TieneRegla(tipo, anexo, static_cast<int16_t>(col), clave) &&
                !ValidaCeros(tipo, anexo, static_cast<int16_t>(col), clave,
                             hoja.cells(fila, col).value().text_or_empty()))
                respuesta = false;
        }
    }
    return respuesta;
}

// Same flow as ValidaDatGen, but the declaration comes from the row's CX/CY or from the column's
// TD/NC names, and error marks are also looked for in text constants.
bool Validacion::ValidaDatosN(int32_t fila, int16_t columna, std::string& nombre, xl::Worksheet& hoja) {
    bool respuesta = true;
    try {
        xl::Range celda = hoja.cells(fila, columna);
        const Variant v = celda.value();
        // The formula text of a constant is the constant as typed: only text can hold a mark.
        if ((celda.has_formula() && MarcaDeError(celda.formula())) || (v.is_string() && MarcaDeError(v.str()))) {
            LlenaArchivoError(fila, columna, nombre, hoja);
            respuesta = false;
        }
        if (v.is_empty()) return respuesta;
        std::string valor = v.text_or_empty();
        // The row's own declaration (CX, CY), else the column's names.
        Variant tipo_celda = hoja.cells(fila, kColTipoFila).value(), largo_celda;
        // A non-empty CX selects the row's own declaration, and CY is then used even if it is
        // blank.
        if (!tipo_celda.text_or_empty().empty()) {
            largo_celda = hoja.cells(fila, kColLongFila).value();
        } else {
            const Declaracion* d = nullptr;
            if (declaraciones_) {
                const auto hallada = declaraciones_->find(columna);
                if (hallada != declaraciones_->end()) d = &hallada->second;
            }
            Declaracion leida;
            if (!d) {
                const std::string sufijo = std::to_string(columna) + "_" + nombre;
                xl::Workbook& wb = hoja.workbook();
                leida.existe = wb.find_name("TD" + sufijo) && wb.find_name("NC" + sufijo);
                if (leida.existe) {
                    leida.tipo = wb.name_range("TD" + sufijo).value();
                    leida.largo = wb.name_range("NC" + sufijo).value();
                }
                // Found and missing declarations are both cached. A column without names is
                // reported on every non-empty cell, but its names are looked up only once per
                // BusErrAne call.
                d = declaraciones_ ? &((*declaraciones_)[columna] = leida) : &leida;
            }
            // The column counts as undeclared unless both TD and NC names exist. Returning here
            // skips the type and length checks for the cell.
            if (!d->existe) {
                const std::string sufijo = std::to_string(columna) + "_" + nombre;
                const std::string texto =
                    "La columna no declara su tipo de dato ni su longitud (TD" + sufijo + ", NC" + sufijo + ").";
                LlenaArchivoError(fila, columna, nombre, hoja, &texto);
                return false;
            }
            tipo_celda = d->tipo;
            largo_celda = d->largo;
        }
        if (!tipo_celda.is_empty() && !text::is_numeric(tipo_celda)) {
            const std::string texto = "El tipo de dato declarado para esta celda no es un número.";
            LlenaArchivoError(fila, columna, nombre, hoja, &texto);
            return false;
        }
        const int16_t tipo = text::cint(tipo_celda);
        const int32_t maximo = text::clng(largo_celda);
        int16_t error = 0;
        common::fnValidaDato(valor, tipo, valor, error);
        if (error != 0) {
            LlenaArchivoError(fila, columna, nombre, hoja);
            respuesta = false;
        }
        if (text::len(valor) > maximo) {
            LlenaArchivoError(fila, columna, nombre, hoja);
            respuesta = false;
        }
        return respuesta;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace korvel::validation
