// Minimum data of a 2008 report: person rules from CAMPOS_MINIMOS, CURPs, Generales answers
// by key, and the catalogue's rule sets.
#include <algorithm>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/person_queries.h"
#include "common/program_names.h"
#include "common/text_utils.h"
#include "common/value_check.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/workbook.h"
#include "validation/minimos.h"
#include "validation/validacion.h"

namespace korvel::validation {
namespace {

using minimos::Prefijo;

// The person queries of 2008: PERSONA joined with the person's own extra table.
constexpr const char* kPersonaE =
    "SELECT TOP 1  T1.*, T4.contri_sector FROM PERSONA T1 LEFT JOIN ADICONTRI T4 ON T1.PER_RFC = T4.PER_RFC "
    "WHERE T1.PER_RFC=? AND T1.PER_TPO='E'";
// The accountant row also carries the firm's fields, joined through the person's DES_DES.
constexpr const char* kPersonaC =
    "SELECT TOP 1  T1.*, T2.des_col, T2.des_nom FROM PERSONA T1 LEFT JOIN DESPACHO T2 ON T1.DES_DES = T2.DES_RFC "
    "WHERE T1.PER_RFC=? AND T1.PER_TPO='C'";
// The representative row also carries the notarial and certification fields from ADIREPR.
constexpr const char* kPersonaR =
    "SELECT TOP 1  T1.*, T3.repr_noescritura, T3.repr_nonotaria, T3.repr_entidadnot, T3.repr_feccertpod, "
    "T3.repr_fecapostilla FROM PERSONA T1 LEFT JOIN ADIREPR T3 ON T1.PER_RFC = T3.PER_RFC "
    "WHERE T1.PER_RFC=? AND T1.PER_TPO='R'";

// Only an empty string counts as missing; a non-string value such as a number passes as captured.
bool Vacio(const Variant& v) { return v.is_string() && v.str().empty(); }

}  // namespace

// Scans column `col_busca` from row 1, comparing upper-cased cell text with the upper-cased key,
// and returns the `col_valor` value of the first match. With an empty key no row is scanned. On a
// miss it shows a message box and returns the empty text, so callers cannot tell a missing key
// from an empty answer, and they then write their own report line as well.
std::string Validacion::BuscaCampoHoja(const std::string& clave, int32_t col_busca, const std::string& hoja,
                                       int32_t col_valor) {
    xl::Worksheet& h = Hoja(hoja);
    const std::string buscada = text::ucase(clave);
    // Rows below the used range show nothing and cannot hold the key.
    const int32_t limite = std::min<int32_t>(500, h.used_range().last_row() + 1);
    for (int32_t fila = 1; !buscada.empty() && fila < limite; ++fila)
        if (text::ucase(h.cells(fila, col_busca).text()) == buscada)
            return h.cells(fila, col_valor).value().text_or_empty();
    MsgBox("El campo " + clave + " no fue encontrado en la hoja " + hoja, vbOKOnly, "");
    return "";
}

// Each failure is a report line. The result is true only when no line was written and neither
// sub-check reported a failure. Any std::exception shows a message box and returns false, and the
// lines written before it stay in the report.
bool Validacion::ValidaDatMin2008() {
    bool falla = false;
    // Writing a line and marking the failure always happen together, so a failure with no line is
    // possible only through the sub-checks.
    const auto linea = [&](const std::string& texto) {
        reporte.escribe(texto);
        falla = true;
    };
    try {
        // The last two digits of the fiscal year pick the master and catalogue files.
        const std::string yy = text::right(common::gsEjercicio, 2);
        common::BaseAbierta master(common::path_in(common::fnRutaAplicacion(), common::master_name(yy)));
        common::BaseAbierta catalogo(common::path_in(common::fnRutaAplicacion(), common::catalogue_name(yy)));
        // The year's rules below read this same connection.
        catalogo_ = &*catalogo;
        // Presta is declared after `catalogo`, so it is destroyed first. That clears `catalogo_`
        // before the connection goes away, even when an exception leaves the block.
        struct Presta {
            db::Database*& p;
            ~Presta() { p = nullptr; }
        } presta{catalogo_};
        xl::Worksheet& contribuyente = Hoja("Contribuyente");
        const int16_t tipo = TipoDictamen();
        common::pfEscribeLog(".", true);

        // The field rules of one kind of person; no rows means no rules.
        const auto reglas_campos = [&](const db::Recordset& persona, const char* tpo) {
            // Each CAMPOS_MINIMOS row for this year, report type and person kind names a column of
            // the person row in CAM_CAMPO. When that field is empty, its CAM_MENSAJE is written as
            // it stands.
            db::Recordset rs =
                catalogo->open_recordset("SELECT * FROM CAMPOS_MINIMOS WHERE CAM_EJERCICIO=" +
                                             std::to_string(text::cint(Variant(common::gsEjercicio))) +
                                             " AND CAM_DICTAMEN=" + std::to_string(tipo) + " AND CAM_PERSONA=?",
                                         db::RecordsetType::Snapshot, std::vector<Variant>{Variant(std::string(tpo))});
            for (; !rs.eof(); rs.move_next())
                if (Vacio(persona[rs["CAM_CAMPO"].text_or_empty()])) linea(rs["CAM_MENSAJE"].text_or_empty());
        };
        const auto persona = [&](const char* sql, const std::string& rfc) {
            return master->open_recordset(sql, db::RecordsetType::Snapshot, std::vector<Variant>{Variant(rfc)});
        };

        // Taxpayer.
        const std::string rfc_e = contribuyente.cells(10, 3).text();
        {
            db::Recordset rs;
            // RFCs shorter than 11 characters are never queried. `rs` stays unopened, so the
            // missing-data line is written instead. For example, "ABC" gives that line.
            if (text::len(rfc_e) >= 11) rs = persona(kPersonaE, rfc_e);
            if (!rs.is_open() || rs.eof()) {
                linea("En la hoja Contribuyente: Debe capturar los datos del contribuyente");
            } else {
                reglas_campos(rs, "E");
                // This reads the global giTipoDictamen, not the local `tipo`.
                const bool curp =
                    (common::giTipoDictamen == 1 || common::giTipoDictamen == 3 || common::giTipoDictamen == 8);
                // A CURP shorter than 18 characters is reported, except for taxpayer RFCs that
                // start with '-' or '_'.
                if (curp && text::len(rs["PER_CURP"].text_or_empty()) < 18 && !rfc_e.starts_with("-") &&
                    !rfc_e.starts_with("_"))
                    linea("En la hoja Contribuyente: Debe capturar la CURP del contribuyente");
            }
        }
        // Accountant.
        {
            const std::string rfc = Hoja("Contador").cells(10, 3).text();
            db::Recordset rs;
            if (text::len(rfc) >= 11) rs = persona(kPersonaC, rfc);
            if (!rs.is_open() || rs.eof())
                linea("En la hoja Contador: Debe capturar los datos del contador");
            else
                reglas_campos(rs, "C");
        }
        // Legal representative: for taxpayers without an RFC of their own, and in report type 2.
        const std::string rfc_e2 = contribuyente.cells(10, 3).text();
        // The cell is read again here. It is the same cell as `rfc_e`.
        if (rfc_e2.starts_with("-") || rfc_e2.starts_with("_") || tipo == 2) {
            const std::string rfc = Hoja("Representante").cells(10, 3).text();
            db::Recordset rs;
            if (text::len(rfc) >= 11) rs = persona(kPersonaR, rfc);
            if (!rs.is_open() || rs.eof()) {
                linea("En la hoja Representante: Debe capturar los datos del representante legal");
            } else {
                reglas_campos(rs, "R");
                // A national representative (the flag that every year stores for NACIONAL) has a CURP.
                if (common::es_nacional(rs["PER_RES"]) && text::len(rs["PER_CURP"].text_or_empty()) < 18)
                    linea("En la hoja Representante: Debe capturar la CURP del representante legal");
            }
        }
        // After this point only the catalogue and the workbook are read.
        master.close();

        // Generales: the keys are searched with their hidden column shown.
        sHoja = "Generales";
        // The sheet stays unprotected and column F stays shown until the re-hide and Protege
        // below. An exception in between skips both.
        objExcel.DesProtege("Generales");
        xl::Worksheet& g = Hoja("Generales");
        g.activate();
        // The range is rebuilt on each call from the number in H3. For example, 250 gives
        // F11:F250, and a non-numeric H3 gives F11:F0.
        const auto columna_f = [&g]() {
            return g.range("F11:F" + text::cstr(Variant(text::val(g.cells(3, 8).value().text_or_empty()))));
        };
        columna_f().set_entire_column_hidden(false);
        // Indices 0 and 1 are the dates. Only type 16 adds index 2 and index 3, and the controlled
        // flag reads index 3.
        std::vector<std::string> claves{"CUA_FECINI", "CUA_FECFIN"};
        if (tipo == 16) claves.insert(claves.end(), {"CUA_CONTRA", "CUA_CONTR"});
        std::string inicio, fin;
        bool controlada = false;
        xl::FindOptions buscar;
        buscar.match_case = true;
        for (size_t i = 0; i < claves.size(); ++i) {
            common::pfEscribeLog(".", true);
            // The search is case-sensitive. A key that is not found writes no line and leaves its
            // year empty, which also skips the period check below.
            auto celda = g.find(claves[i], buscar);
            if (!celda) continue;
            celda->activate();
            // The key's row comes from the active cell, so the activation above must come first.
            const int32_t fila = objExcel.ExcApp->active_cell().row();
            // Column D holds the validation code of the answer and column C holds the answer
            // itself. fnValidaDato works on a copy of the answer.
            const int16_t codigo = text::cint(g.cells(fila, 4).value());
            const std::string respuesta = g.cells(fila, 3).value().text_or_empty();
            std::string prueba = respuesta;
            int16_t error = 0;
            common::fnValidaDato(prueba, codigo, prueba, error);
            bool valida = !text::trim(respuesta).empty() && error == 0;
            // Only the two dates need a year. A non-date answer makes AnioDe throw, and that
            // becomes the same "must capture" line as a blank answer.
            if (valida && i < 2) {
                try {
                    (i == 0 ? inicio : fin) = minimos::AnioDe(respuesta);
                } catch (const VbError&) {
                    valida = false;
                }
            }
            if (!valida && i == 0)
                linea(Prefijo("Generales") + "Debe capturar la fecha de inicio del ejercicio Fiscal");
            if (!valida && i == 1) linea(Prefijo("Generales") + "Debe capturar la fecha de fin del ejercicio Fiscal");
            // The comparison is exact: "SI", not "si".
            if (i == 3 && respuesta == "SI") controlada = true;
        }
        // The special situation is stored globally from H9 of Contribuyente. It drives the period
        // rule below and the fideicomiso and association checks further down.
        common::giContribEspecial = text::cint(contribuyente.cells(9, 8).value());
        if (!inicio.empty() && !fin.empty() &&
            minimos::PeriodoIncorrecto(inicio, fin, common::giContribEspecial, common::gsEjercicio))
            linea(Prefijo("Generales") +
                  "El periodo señalado no corresponde al formato guia con el cual se genero su dictamen.");

        // Minimum blocks and conditional indices (they answer true on failure).
        const bool bloques = ValidaBloquesMinimos(*catalogo, tipo);
        const bool condicionales = ValidaIndicesCondicionales(*catalogo, tipo);
        // These two sub-checks write their own lines, so here their result only marks the failure.
        if (bloques || condicionales) falla = true;

        // This runs while column F is still shown, and only when the type-16 key CUA_CONTR
        // answered "SI".
        if (tipo == 16 && controlada) {
            if (BuscaCampoHoja("CUA_CONDORA", 6, "Generales", 3).empty())
                linea("En la hoja Generales:     Si es Controlada indique el Nombre de la Empresa Controladora.");
            if (BuscaCampoHoja("CUA_RFCDORA", 6, "Generales", 3).empty())
                linea("En la hoja Generales:     Si es Controlada indique el RFC de la Empresa Controladora.");
        }
        columna_f().set_entire_column_hidden(true);
        g.range("A1").select();
        objExcel.Protege("Generales");

        if (BuscaCampoHoja("CUA_AUTOCOM", 6, "Generales", 3).empty())
            linea("En la hoja Generales:     La Autoridad Competente no ha sido capturada");
        if (BuscaCampoHoja("CUA_ALAF", 6, "Generales", 3).empty())
            linea("En la hoja Generales:     La Administración Local no ha sido capturada");
        // With situation 4, any answer other than exactly "SI" is reported. A missing key counts
        // as well, because it returns the empty text.
        if (common::giContribEspecial == 4 && BuscaCampoHoja("CUA_FIDEICO", 6, "Generales", 3) != "SI")
            linea(Prefijo("Generales") +
                  "Debe de capturar SI en el campo FIDEICOMISO, ya que asi se creo el archivo del dictamen.");
        if (common::giContribEspecial == 5 && (tipo == 1 || tipo == 2 || tipo == 3) &&
            BuscaCampoHoja("CUA_FORASPA", 6, "Generales", 3) != "SI")
            linea(Prefijo("Generales") +
                  "Debe de capturar SI en el campo FORMA PARTE DE UNA ASOCIACIÓN EN "
                  "PARTICIPACIÓN, ya que asi se creo el archivo del dictamen.");

        // Unlike the two sub-checks above, this one answers true on success. It runs only when the
        // fiscal year's numeric value is 2008.
        if (text::val(common::gsEjercicio) == 2008 && !ValidaIndicesRequeridos2008(tipo)) falla = true;
        // The member is cleared before the connection closes, the same as Presta does on the
        // exception path.
        catalogo_ = nullptr;
        catalogo.close();

        // Every sheet of the active workbook is visited, but only Notas, Declaratoria, Opinion and
        // Informe are checked.
        xl::Workbook& libro = *objExcel.ExcApp->active_workbook();
        for (int i = 1; i <= libro.sheet_count(); ++i) {
            xl::Worksheet& h = libro.sheet(i);
            const std::string& n = h.name();
            if (n != "Notas" && n != "Declaratoria" && n != "Opinion" && n != "Informe") continue;
            // The prefix is padded and cut to 26 characters. For example, "En la hoja Notas:" is
            // 17 characters and gets 9 blanks.
            if (!BusErrInfAdi(h))
                linea(text::left("En la hoja " + n + ":" + std::string(20, ' '), 26) +
                      "El dato debe ser alfanumérico con una longitud mayor a 100 posiciones");
        }
        return !falla;
    } catch (const std::exception& e) {
        MsgBox(" -->Desc:" + std::string(e.what()) + " Function: ValidaDatMin2008", vbOKOnly, "");
        return false;
    }
}

}  // namespace korvel::validation
