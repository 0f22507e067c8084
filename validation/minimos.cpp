// Minimum data of a report up to 2007.
#include "validation/minimos.h"

#include <array>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/program_names.h"
#include "common/text_utils.h"
#include "common/value_check.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/control.h"
#include "platform/xl/workbook.h"
#include "validation/validacion.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel::validation {
namespace minimos {

// Pads or cuts "En la hoja X:" to 26 characters so messages line up. For example, "Generales"
// gives 21 characters followed by 5 blanks.
std::string Prefijo(const std::string& hoja) {
    return text::left(Rellena("En la hoja " + hoja + ":", 26), 26);
}

// Special case 3 is never wrong. Cases 1 and 2 need the start and end years to be equal, and any
// other case needs both to equal the fiscal year. For example, with ejercicio "2006", start "2005"
// and end "2006" is wrong in every case except 3.
bool PeriodoIncorrecto(const std::string& inicio, const std::string& fin, int especial, const std::string& ejercicio) {
    if (especial == 3) return false;
    if (especial == 1 || especial == 2) return inicio != fin;
    return inicio != ejercicio || fin != ejercicio;
}

// An unreadable date throws, and ValidaDatMin reports that as a missing date.
std::string AnioDe(const std::string& fecha) {
    return std::to_string(text::date_parts(text::cdate(Variant(text::trim(fecha)))).year);
}

}  // namespace minimos

namespace {

using minimos::Prefijo;

// A person column counts as missing when it holds the empty text; Null is no finding.
bool Vacio(const db::Recordset& rs, const char* campo) {
    // Example: a Null field passes, while "" fails.
    const Variant& v = rs[campo];
    return v.is_string() && v.str().empty();
}

// The opinion cells of a report type on Generales: first row, column, last offset.
struct Opinion {
    int tipo;
    int fila, col, ultimo;
};
// Each entry gives the opinion rows fila to fila+ultimo in column col. For example, type 2 reads
// B27 to B32.
constexpr std::array<Opinion, 12> kOpiniones = {{{1, 39, 2, 5}, {10, 39, 2, 5}, {2, 27, 2, 5}, {3, 36, 2, 5},
                                                  {4, 36, 2, 5}, {5, 36, 2, 5}, {6, 36, 2, 5}, {7, 36, 2, 5},
                                                  {9, 36, 2, 5}, {8, 40, 2, 5}, {15, 35, 2, 5}, {16, 41, 2, 5}}};

}  // namespace

// The text box is named "txt" plus the sheet name, with "ormación " removed when the name has a
// space; "Información Adicional" gives "txtInfAdicional". A missing control throws vb_error(9).
// The text passes at 100 characters or more.
bool Validacion::BusErrInfAdi(xl::Worksheet& hoja) {
    sHoja = hoja.name();
    std::string nombre = sHoja;
    if (nombre.find(' ') != std::string::npos) nombre = text::replace_all(nombre, "ormación ", "");
    xl::Control* caja = hoja.control("txt" + nombre);
    if (!caja) throw vb_error(9, "txt" + nombre);
    return text::len(caja->value().text_or_empty()) >= 100;
}

// Returns true only after writing the opinion line, that is, when none of the type's cells shows
// "SI". It returns false when one does, or when the type has no opinion cells.
bool Validacion::ValidaTipoOpinion(int16_t tipo) {
    const Opinion* o = nullptr;
    for (const auto& x : kOpiniones)
        if (x.tipo == tipo) o = &x;
    if (!o) return false;  // no opinion cells for this type
    xl::Worksheet& g = Hoja("Generales");
    for (int i = 0; i <= o->ultimo; ++i)
        if (g.cells(o->fila + i, o->col).text() == "SI") return false;
    reporte.escribe("En la hoja Generales:     Indique el tipo de opinión conforme al boletín 4010 de normas y "
                    "procedimientos de auditoría.");
    return true;
}

// Writes one line to reporte for each missing item and returns true only when no counted line was
// written. Checks run in order: people from the master database, the Generales answers, the
// authorities and special situations, the year's required indices, and finally the free texts.
bool Validacion::ValidaDatMin() {
    bool falla = false;
    const auto linea = [&](const std::string& hoja, const std::string& texto, bool cuenta = true) {
        reporte.escribe(Prefijo(hoja) + texto);
        if (cuenta) falla = true;
    };
    const double anio = text::val(common::gsEjercicio);
    xl::Worksheet& contribuyente = Hoja("Contribuyente");
    // From 2007 on, the RFCs sit in row 11; before that, in row 12, or row 14 for the
    // representative.
    const int32_t fila_rfc = anio > 2006 ? 11 : 12;
    const std::string rfc_e = contribuyente.cells(fila_rfc, 2).text();
    const std::string rfc_c = Hoja("Contador").cells(fila_rfc, 2).text();
    const std::string rfc_r = Hoja("Representante").cells(anio > 2006 ? 11 : 14, 2).text();
    common::giContribEspecial = text::cint(contribuyente.cells(9, 8).value());

    {
        // The master database stays open only for the person queries below and is closed
        // explicitly before the Generales work.
        common::BaseAbierta master(common::path_in(common::fnRutaAplicacion(), common::master_name(common::gsEjercicio)));
        common::pfEscribeLog(".", true);
        // The person of kind `tpo` with that RFC, read through a bound parameter.
        const auto persona = [&](const std::string& rfc, const char* tpo) {
            const std::vector<Variant> p{Variant(rfc), Variant(std::string(tpo))};
            return master->open_recordset("SELECT TOP 1 * FROM PERSONA WHERE PER_RFC=? AND PER_TPO=?",
                                          db::RecordsetType::Snapshot, p);
        };
        // Taxpayer.
        db::Recordset rs;
        // An RFC shorter than 11 characters skips the query, so rs stays unopened (or closed from
        // the previous person) and the missing-data line is written.
        if (text::len(rfc_e) >= 11) rs = persona(rfc_e, "E");
        if (!rs.is_open() || rs.eof()) {
            linea("Contribuyente", "Debe capturar los datos del contribuyente");
        } else {
            const std::pair<const char*, const char*> campos[] = {
                {"PER_NOM", "Debe capturar el nombre del contribuyente"},
                {"PER_TEL", "Debe capturar el teléfono del contribuyente"},
                {"PER_DOM", "Debe capturar el domicilio del contribuyente"},
                {"PER_COL", "Debe capturar la colonia del contribuyente"},
                {"PER_DEL", "Debe capturar la delegación o municipio del contribuyente"},
                {"PER_EDO", "Debe capturar el estado del contribuyente"},
                {"PER_COD", "Debe capturar el código postal del contribuyente"}};
            for (const auto& [campo, texto] : campos)
                if (Vacio(rs, campo)) linea("Contribuyente", texto);
        }
        rs.close();
        const int16_t tipo = TipoDictamen();
        // The activity in B22 is required only for fiscal years after 2005.
        if (anio > 2005 && contribuyente.cells(22, 2).value().text_or_empty().empty())
            linea("Contribuyente", "Debe capturar la actividad del contribuyente");
        // Accountant.
        if (text::len(rfc_c) >= 11) rs = persona(rfc_c, "C");
        if (!rs.is_open() || rs.eof()) {
            linea("Contador", "Debe capturar los datos del contador");
        } else {
            if (Vacio(rs, "PER_NOM")) linea("Contador", "Debe capturar el nombre del contador");
            if (Vacio(rs, "PER_EXT")) linea("Contador", "Debe capturar el número de registro del contador");
            // The accountant's phone is not required for 2007.
            if (anio != 2007 && Vacio(rs, "PER_TEL")) linea("Contador", "Debe capturar el teléfono del contador");
        }
        rs.close();
        // Legal representative: a missing name is reported but does not fail the report.
        if (text::len(rfc_r) >= 11) rs = persona(rfc_r, "R");
        if (!rs.is_open() || rs.eof()) {
            linea("Representante", "Debe capturar los datos del representante legal");
        } else if (Vacio(rs, "PER_NOM")) {
            linea("Representante", "Debe capturar el nombre del represenatnte legal", false);
        }
        rs.close();
        master.close();

        // Generales: its keys are searched with their hidden columns shown.
        sHoja = "Generales";
        objExcel.DesProtege("Generales");
        xl::Worksheet& g = Hoja("Generales");
        g.activate();
        const auto columnas = [&g]() {
            return g.range("D11:F" + text::cstr(Variant(text::val(g.cells(3, 8).value().text_or_empty()))));
        };
        columnas().set_entire_column_hidden(false);
        // Index 0 is the start date and index 1 the end date; index 2 onwards are SI answers. For
        // type 16, index 3 (CUA_CONTR) marks a controlled company.
        const std::vector<std::string> claves =
            tipo == 16 ? std::vector<std::string>{"CUA_FECINI", "CUA_FECFIN", "CUA_CONTRA", "CUA_CONTR", "CUA_DIC3"}
                       : std::vector<std::string>{"CUA_FECINI", "CUA_FECFIN", "CUA_DIC1", "CUA_DIC2",
                                                  "CUA_DIC3",   "CUA_DIC4",   "CUA_DICO"};
        std::string inicio, fin;
        int si = 0;
        bool falta_respuesta = false, controlada = false;
        xl::FindOptions buscar;
        buscar.match_case = true;
        for (size_t i = 0; i < claves.size(); ++i) {
            common::pfEscribeLog(".", true);
            auto celda = g.find(claves[i], buscar);
            // A key that is not on the sheet is skipped without counting as a missing answer.
            if (!celda) continue;
            celda->activate();
            const int32_t fila = objExcel.ExcApp->active_cell().row();
            const int16_t codigo = text::cint(g.cells(fila, 4).value());
            std::string respuesta = g.cells(fila, 2).value().text_or_empty();
            std::string prueba = respuesta;
            int16_t error = 0;
            common::fnValidaDato(prueba, codigo, prueba, error);
            // Valid means non-blank and accepted by fnValidaDato under the code declared in column
            // D of the key's row.
            const bool valida = !text::trim(respuesta).empty() && error == 0;
            if (valida) {
                // A date answer that cannot be read is reported as a missing date.
                try {
                    if (i == 0) inicio = minimos::AnioDe(respuesta);
                    if (i == 1) fin = minimos::AnioDe(respuesta);
                } catch (const VbError&) {
                    linea("Generales", i == 0 ? "Debe capturar la fecha de inicio del ejercicio Fiscal"
                                              : "Debe capturar la fecha de fin del ejercicio Fiscal");
                }
                // Exactly one SI is required among the answers. For example, SI under both
                // CUA_DIC1 and CUA_DIC3 makes si 2 and triggers the message below.
                if (i >= 2 && respuesta == "SI") ++si;
            } else if (i == 0) {
                linea("Generales", "Debe capturar la fecha de inicio del ejercicio Fiscal");
            } else if (i == 1) {
                linea("Generales", "Debe capturar la fecha de fin del ejercicio Fiscal");
            } else {
                falta_respuesta = true;
            }
            if (i == 3 && respuesta == "SI") controlada = true;
        }
        // The period is checked only when both years could be read.
        if (!inicio.empty() && !fin.empty() && minimos::PeriodoIncorrecto(inicio, fin, common::giContribEspecial, common::gsEjercicio))
            linea("Generales", "El periodo señalado no corresponde al formato guia con el cual se genero su dictamen.");
        if (tipo != 16 && (falta_respuesta || si != 1))
            linea("Generales",
                  "Indique si es Contribuyente Obligado de conformidad con la Fracción correspondiente del Artículo "
                  "32-A del C.F.F., o bien, si opta por hacer Dictaminar sus Estados Financieros.");
        if (ValidaTipoOpinion(tipo)) falla = true;
        if (tipo == 16 && (falta_respuesta || si != 1)) linea("Generales", "Indique si es Controladora o Controlada.");
        if (tipo == 16 && controlada) {
            // The controlling company's name row is 23 for 2007 and 22 otherwise, with its RFC in
            // the row below.
            const int32_t fila_nombre = anio == 2007 ? 23 : 22;
            if (g.cells(fila_nombre, 2).text().empty())
                linea("Generales", "Si es Controlada indique el Nombre de la Empresa Controladora.");
            if (g.cells(fila_nombre + 1, 2).text().empty())
                linea("Generales", "Si es Controlada indique el RFC de la Empresa Controladora.");
        }
        columnas().set_entire_column_hidden(true);
        g.range("A1").select();
        objExcel.Protege("Generales");

        // Authorities and the special situation.
        if (anio <= 2003) {
            xl::Worksheet& carta = Hoja("Carta");
            if (carta.cells(4, 2).text().empty())
                linea("Carta", "La autoridad competente no ha sido capturada dentro del formato 40 (carta)");
            if (carta.cells(6, 2).text().empty())
                linea("Carta", "La Administración Local no ha sido capturada dentro del formato 40 (carta)");
        } else {
            if (g.cells(11, 2).text().empty()) linea("Generales", "La Autoridad Competente no ha sido capturada");
            if (g.cells(13, 2).text().empty()) linea("Generales", "La Administración Local no ha sido capturada");
            // Special situation 4 needs SI under FIDEICOMISO, which is row 21 for type 2 and row
            // 25 otherwise.
            if (common::giContribEspecial == 4 && g.cells(tipo == 2 ? 21 : 25, 2).text() != "SI")
                linea("Generales", "Debe de capturar SI en el campo FIDEICOMISO, ya que asi se creo el archivo del "
                                   "dictamen.");
            // The association row is 22 for type 2 and 26 for types 1 and 3; 0 means the type has
            // no such field and the check is skipped.
            const int32_t fila_asoc = tipo == 2 ? 22 : (tipo == 1 || tipo == 3) ? 26 : 0;
            if (common::giContribEspecial == 5 && fila_asoc != 0 && g.cells(fila_asoc, 2).text() != "SI")
                linea("Generales", "Debe de capturar SI en el campo FORMA PARTE DE UNA ASOCIACIÓN EN "
                                   "PARTICIPACIÓN, ya que asi se creo el archivo del dictamen.");
        }

        // The year's required-index rules.
        bool reglas = true;
        // Only fiscal years 2004 to 2007 have rules; any other year leaves reglas true.
        if (anio == 2004)
            reglas = ValidaIndicesRequeridos(tipo);
        else if (anio == 2005)
            reglas = ValidaIndicesRequeridos2005(tipo);
        else if (anio == 2006)
            reglas = ValidaIndicesRequeridos2006(tipo);
        else if (anio == 2007)
            reglas = ValidaIndicesRequeridos2007(tipo);
        if (!reglas) falla = true;
    }

    // Free texts.
    xl::Workbook& libro = *objExcel.ExcApp->active_workbook();
    for (int i = 1; i <= libro.sheet_count(); ++i) {
        xl::Worksheet& h = libro.sheet(i);
        const std::string& n = h.name();
        // Free-text sheets are matched by exact name. Each one under 100 characters gets a line
        // and fails the report.
        if (n != "Notas" && n != "Declaratoria" && n != "Opinion" && n != "Informe") continue;
        if (!BusErrInfAdi(h)) {
            reporte.escribe(text::left("En la hoja " + n + ":" + std::string(20, ' '), 26) +
                            "El dato debe ser alfanumérico con una longitud mayor de 100 posiciones");
            falla = true;
        }
    }
    return !falla;
}

}  // namespace korvel::validation
