// The index rule primitives: reading an annex cell by annex, key and column, and testing it.
#include "common/globals.h"
#include "common/log.h"
#include "common/text_utils.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "validation/validacion.h"

namespace korvel::validation {
namespace {

constexpr int32_t kColUltimaFila = 104;  // CZ: CZ4 holds the last index row
constexpr int32_t kColMarca = 101;       // CW: "A" added row to test, "N" added row not tested
// Sheets whose tab color index equals this value are passed over by ValidaIndicesAgregados.
constexpr int kColorExcluido = 46;

// Empty text is never a number here, whatever is_numeric would say of an empty value, so kinds 1
// and 3 fail on a blank cell.
bool EsNumero(const std::string& t) { return !t.empty() && text::is_numeric(Variant(t)); }

// The failure ending of a kind's test of cell text `t`, or "" when the cell passes.
std::string FallaTipo(const std::string& t, int16_t tipo) {
    // Kind 1 needs a number, zero included. Kind 2 fails only on text read as negative, so a blank
    // cell passes. Kind 3 needs a number that is not negative. Kind 4 only needs the cell not to
    // be blank. Kind 0 and any other kind always pass. For example, kind 3 on "-5" passes the
    // number test, val gives -5, and the ending is " debe contener un importe positivo.".
    switch (tipo) {
        case 1: return EsNumero(t) ? "" : " debe contener un importe o un cero";
        case 2: return !t.empty() && text::val(t) < 0 ? " debe contener un importe positivo." : "";
        case 3:
            if (!EsNumero(t)) return " debe contener un importe positivo o un cero.";
            return text::val(t) < 0 ? " debe contener un importe positivo." : "";
        case 4: return t.empty() ? " debe ser evaluado, el campo es requerido." : "";
        default: return "";
    }
}

// Every failure ending begins with a space, so it joins straight after the letter that
// fnLetraColumna gives for the column.
std::string LineaIndice(const std::string& anexo, const std::string& indice, int16_t columna,
                        const std::string& final) {
    return PrefijoAnexo(anexo) + "El índice " + indice + " en la columna " + common::fnLetraColumna(columna) + final;
}

}  // namespace

// Scans rows 3 through the row number held in CZ4, comparing the trimmed text of column A with the
// key as given. It returns the text of the requested column in the first matching row, and later
// rows with the same key are never read. A key not found gives the same empty result as a blank
// cell, so callers cannot tell the two apart.
std::string Validacion::BuscaValor(int16_t anexo, const std::string& indice, int16_t columna) {
    try {
        xl::Worksheet& hoja = Hoja(NombreHojaAnexo(anexo));
        // If CZ4 holds a number below 3, the loop does not run and the result is empty; rows past
        // that number are never searched.
        const int32_t ultima = text::clng(hoja.cells(4, kColUltimaFila).value());
        for (int32_t fila = 3; fila <= ultima; ++fila)
            if (text::trim(hoja.cells(fila, 1).value().to_string()) == indice)
                return hoja.cells(fila, columna).value().to_string();
    } catch (const std::exception&) {
        // A missing sheet, an unreadable CZ4 or cell reads as an empty cell.
    }
    return "";
}

// Searches column A from the row held in fila, matching the untrimmed cell text exactly, and
// leaves fila on the match or on the limit. The limit is exclusive: with 500, rows up to 499 are
// checked. A result of 0 means not found, which callers starting at row 1 use as the missing mark.
int16_t Validacion::BuscaFilaIndice(const std::string& indice, const std::string& hoja, int16_t& fila) {
    xl::Worksheet& h = Hoja(hoja);
    // Only sheet "6" while giTipoDictamen is 9 is searched up to 2000 rows; every other sheet
    // stops at 500.
    const int16_t limite = common::giTipoDictamen == 9 && hoja == "6" ? 2000 : 500;
    while (fila < limite && h.cells(fila, 1).value().text_or_empty() != indice) ++fila;
    return fila >= limite ? 0 : fila;
}

// Writes one progress tick per call, before the test, so passing and failing cells both tick; at
// most one report line is written.
bool Validacion::ValidaIndice(int16_t anexo, const std::string& indice, int16_t columna, int16_t tipo) {
    const std::string t = BuscaValor(anexo, indice, columna);
    common::pfEscribeLog(".", true);
    const std::string falla = FallaTipo(t, tipo);
    if (falla.empty()) return true;
    // The annex number is turned to text because LineaIndice takes the annex as text, which also
    // lets ValidaIndicesAgregados pass a sheet name.
    reporte.escribe(LineaIndice(std::to_string(anexo), indice, columna, falla));
    return false;
}

// At most one of two cells may hold a nonzero value, and under kinds 1 to 3 at least one must hold
// something. Both cells are always read first. Example: "" and "0" pass for kind 2, since not both
// are blank and neither is nonzero. "5" and "-3" fail with the both-values line, not the negative
// one.
bool Validacion::ValidaIndicesExcluyentes(int16_t anexo, const std::string& indice1, int16_t columna1,
                                          const std::string& indice2, int16_t columna2, int16_t tipo) {
    const std::string t1 = BuscaValor(anexo, indice1, columna1);
    const std::string t2 = BuscaValor(anexo, indice2, columna2);
    const std::string prefijo = PrefijoAnexo(std::to_string(anexo));
    const std::string l1 = common::fnLetraColumna(columna1), l2 = common::fnLetraColumna(columna2);
    // With both cells blank the result is false for every kind; kinds other than 1 to 3 write no
    // line for it.
    if (t1.empty() && t2.empty()) {
        const std::string resto =
            " el índice " + indice1 + ", columna " + l1 + " o en el índice " + indice2 + " columna " + l2;
        if (tipo == 1)
            reporte.escribe(prefijo + "Debe especificar un importe o un cero en" + resto);
        else if (tipo == 2 || tipo == 3)
            reporte.escribe(prefijo + "Debe especificar un importe positivo o un cero en" + resto);
        return false;
    }
    // Text that is not a number counts as 0, so "abc" beside "7" passes the both-values check.
    const double v1 = EsNumero(t1) ? text::val(t1) : 0;
    const double v2 = EsNumero(t2) ? text::val(t2) : 0;
    if (v1 != 0 && v2 != 0) {
        reporte.escribe(prefijo + "No puede especificar valor para el índice " + indice1 + " columna " + l1 +
                        " y al mismo tiempo valor para el índice " + indice2 + " columna " + l2);
        return false;
    }
    // Kinds 1 and 4 stop here with a pass. Sign is only checked for kinds 2 and 3, and any other
    // kind returns false without a line.
    if (tipo == 1 || tipo == 4) return true;
    if (tipo != 2 && tipo != 3) return false;
    const auto negativo = [&](const std::string& indice, const std::string& letra) {
        reporte.escribe(prefijo + "El índice " + indice + " en la columna " + letra +
                        " debe contener un importe positivo");
        return false;
    };
    // Only the first negative cell is reported; the second is not checked once the first fails.
    if (v1 < 0) return negativo(indice1, l1);
    if (v2 < 0) return negativo(indice2, l2);
    return true;
}

// For each distinct annex, key and column of kinds 3 or 5 of report type tipoDic, leaving out keys
// listed in seinserta for that type, finds the key's row and tests the added rows below it. A
// failing row adds a line and sets the result false, but the walk goes on, so every added row is
// reported.
bool Validacion::ValidaIndicesAgregados(db::Database& catalogo, int16_t tipoDic, const DiccionarioOrdenado& tipos) {
    bool respuesta = true;
    const std::string t = std::to_string(tipoDic);
    const std::string sql = "SELECT distinct imo_ane, imo_ind, imo_col FROM TIPOS_INDICE WHERE imo_dic=" + t +
                            " And imo_tipo IN (3,5) " +
                            "AND imo_ind NOT IN (select imo_ind from seinserta where imo_tipo=" + t + ") " +
                            " order by imo_ane, imo_ind, imo_col ";
    db::Recordset rs = catalogo.open_recordset(sql, db::RecordsetType::Snapshot);
    std::string anterior;
    bool hay_anterior = false;
    int16_t inicio = 1;
    for (; !rs.eof(); rs.move_next()) {
        const std::string ane = rs["imo_ane"].text_or_empty();
        const std::string ind = rs["imo_ind"].text_or_empty();
        const std::string col = rs["imo_col"].text_or_empty();
        const std::string nombre = NombreHojaAnexo(text::cint(Variant(text::val(ane))));
        xl::Worksheet& hoja = Hoja(nombre);
        if (hoja.tab_color_index() == kColorExcluido) continue;
        // The key row is looked up once per run of rows with the same key; the ORDER BY puts one
        // key's columns next to each other, so later columns reuse inicio.
        if (!hay_anterior || ind != anterior) {
            int16_t fila = 1;
            // A key on row 40 gives inicio 41. A key not found gives 0 and so inicio 1, and the
            // walk starts at the top of the sheet.
            inicio = static_cast<int16_t>(BuscaFilaIndice(ind, nombre, fila) + 1);
            anterior = ind;
            hay_anterior = true;
        }
        // The lookup uses the three-part annex_key_column form that ValidaIndicesRequeridos2008
        // renames its entries to; an empty kind text becomes kind 0, which FallaTipo always
        // passes.
        const std::string clave_tipo = tipos.Item(ane + "_" + ind + "_" + col);
        const int16_t tipo = clave_tipo.empty() ? 0 : text::cint(Variant(clave_tipo));
        const int16_t columna = text::cint(Variant(text::val(col)));
        // The walk ends at the first row whose CW holds neither "A" nor "N"; "N" rows are stepped
        // over without ending it.
        for (int32_t fila = inicio;; ++fila) {
            const std::string marca = hoja.cells(fila, kColMarca).value().text_or_empty();
            if (marca != "A" && marca != "N") break;
            if (marca != "A") continue;
            const std::string valor = hoja.cells(fila, columna).value().to_string();
            // The report names the added row's own key from column A and uses the sheet name in
            // place of the annex number.
            const std::string clave = hoja.cells(fila, 1).value().to_string();
            const std::string falla = FallaTipo(valor, tipo);
            if (falla.empty()) continue;
            reporte.escribe(LineaIndice(nombre, clave, columna, falla));
            respuesta = false;
        }
    }
    return respuesta;
}

}  // namespace korvel::validation
