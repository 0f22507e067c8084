// Rebuilding annex and questionnaire sheets from the report database: the walk over the
// sheets of a report type, the four fill steps of one sheet, and the lock of the catalogue's
// locked indices.
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "common/annex_columns.h"
#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/excel_checks.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/program_names.h"
#include "common/text_utils.h"
#include "common/value_check.h"
#include "data/sheet_columns.h"
#include "platform/db/errors.h"
#include "platform/interaction/interaction.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/worksheet.h"
#include "workbook/annex_keys.h"
#include "workbook/cls_excel_n.h"
#include "workbook/engine_log.h"

namespace korvel::workbook {

using namespace text;

using engine_log::registra;

namespace {

constexpr int32_t kColIndice = data::kColKey;          // A: index code
constexpr int32_t kColTexto = data::kColText;          // B: title or description
constexpr int32_t kColLlave = data::kColIndexNum;      // CV: the row's key (IND_NUM)
constexpr int32_t kColTipoFila = data::kColRowKind;    // CW: "A" added index, "N" added note
constexpr int32_t kColTipoDato = data::kColTypeCode;   // CX: the row's own type code
constexpr int32_t kColControl = data::kColControl;     // CZ3 last data column, CZ4 last row
constexpr int32_t kColEscrito = data::kColTitleState;  // DA: "U" on rows written from the database
// Keyed data rows start here; row 2 above them holds the column heads that pfPonDatos carries
// through unchanged.
constexpr int32_t kPrimeraFila = 3;
// Marks a key cell holding non-numeric text: being above every finite number it stops the forward
// key searches, and the row maps skip it like an empty key.
constexpr double kTexto = std::numeric_limits<double>::infinity();

// Shown to the user by pfLlenaAnexos whenever a sheet is missing or one of its fill steps fails.
const char* const kErrorLibro = "Error al generar el archivo de excel";

// A row key as a number: an empty cell counts 0, a text that is no number counts above every
// number (so it stops a search), a number as it is.
double llave_numerica(const Variant& v) {
    if (v.is_empty() || v.is_null()) return 0;
    if (v.is_string()) {
        const std::string t = trim(v.str());
        if (t.empty()) return 0;
        // The text is trimmed first, so " 12 " gives 12, while "A1" gives kTexto.
        return is_numeric(Variant(t)) ? val(t) : kTexto;
    }
    // Dates and booleans count by their numeric value.
    if (v.is_number() || v.is_date() || v.is_bool()) return v.to_double();
    // Any other kind of value is treated like non-numeric text.
    return kTexto;
}

// A table key (IND_NUM, INDICE) as a number; nullopt when it is none.
std::optional<double> llave_de_tabla(const Variant& v) {
    // Unlike llave_numerica, an empty or non-numeric key gives no value at all, so such a record
    // can match no sheet row rather than matching the 0 of an empty cell.
    if (v.is_empty() || v.is_null()) return std::nullopt;
    const std::string t = trim(v.text_or_empty());
    if (t.empty() || !is_numeric(Variant(t))) return std::nullopt;
    return val(t);
}

// Reads a control cell through its text, so a number stored as text counts too; the cast truncates
// the result toward zero.
int32_t numero_de(xl::Worksheet& hoja, int32_t fila, int32_t col) {
    return static_cast<int32_t>(val(hoja.cells(fila, col).value().text_or_empty()));
}

// Field by position; a null field reads as an empty string so callers can trim and test it without
// checking for null.
std::string campo_texto(const db::Recordset& rs, int i) {
    const Variant& v = rs.field(i);
    return v.is_null() ? std::string() : v.text_or_empty();
}

// The title as the sheet shows it: nine blanks before it unless it names the fiscal year
// ("EJERC") without being one of the amounts that are indented anyway.
std::string texto_titulo(const std::string& titulo) {
    const std::string t = trim(titulo);
    if (t.empty()) return t;
    const std::string sangria(9, ' ');
    // For example "TOTAL" becomes nine blanks then "TOTAL", "EJERCICIO ANTERIOR" stays as it is,
    // and "UTILIDAD DEL EJERCICIO" is indented because it contains "UTILIDAD".
    if (t.find("EJERC") == std::string::npos) return sangria + t;
    for (const char* p : {"DEDU", "NETA", "DE 1975 A 1988", "UTILIDAD", "DEL EJERCICIO"})
        if (t.find(p) != std::string::npos) return sangria + t;
    return t;
}

// Protects a sheet again when the work on it ends, however it ends.
class ReprotegeHoja {
public:
    // The engine is held by reference and must outlive the guard; copying is deleted so Protege
    // runs once per guard.
    ReprotegeHoja(clsExcelN& motor, std::string hoja) : motor_(motor), hoja_(std::move(hoja)) {}
    ~ReprotegeHoja() { motor_.Protege(hoja_); }
    ReprotegeHoja(const ReprotegeHoja&) = delete;
    ReprotegeHoja& operator=(const ReprotegeHoja&) = delete;

private:
    clsExcelN& motor_;
    std::string hoja_;
};

}  // namespace

// While pfLlenaAnexos holds the report database open, a lookup on the same path asks that
// connection; any other path, or a call outside the walk, goes through fnExisteTabla, whose result
// 1 means the table exists.
bool clsExcelN::existe_tabla(const std::string& sBase, const std::string& tabla) {
    if (base_del_recorrido_ && sBase == ruta_del_recorrido_) return base_del_recorrido_->has_table(tabla);
    return common::fnExisteTabla(sBase, tabla) == 1;
}

// Reads a snapshot through the walk's shared connection when the path matches, so the four fill
// steps of each sheet do not reopen the database for every table; otherwise the database is opened
// just for this read.
db::Recordset clsExcelN::lee_tabla(const std::string& sBase, const std::string& sql, std::span<const Variant> p) {
    if (base_del_recorrido_ && sBase == ruta_del_recorrido_)
        return base_del_recorrido_->open_recordset(sql, db::RecordsetType::Snapshot, p);
    common::BaseAbierta base(sBase);
    return base->open_recordset(sql, db::RecordsetType::Snapshot, p);
}

// Scans column A downward from fila for the exact text of indice, with no trimming; fila is
// updated in place and ends on the match or at 1000. Rows from 1000 on are never searched, and a
// miss returns 0, which callers treat as not found. Without an application object it raises error
// 91.
int32_t clsExcelN::fnFilaIndiceAnexo(const std::string& indice, const std::string& hoja, int32_t& fila) {
    if (!ExcApp) throw vb_error(91);
    xl::Worksheet& h = ExcApp->worksheets(hoja);
    while (h.cells(fila, kColIndice).value().text_or_empty() != indice && fila < 1000) ++fila;
    return fila >= 1000 ? 0 : fila;
}

// Writes the titles of table T plus the sheet's suffix into column B, matching each record's
// IND_NUM against the keys in column CV. Returns 0 when done or when there is nothing to write,
// and 1 after logging any exception.
int16_t clsExcelN::pfPonTitulos(const std::string& clave, const std::string& sBase) {
    try {
        sHoja = annex_keys::hoja_de_clave(clave);
        const std::string tabla = "T" + annex_keys::sufijo_tablas(clave);
        if (!existe_tabla(sBase, tabla)) return 0;
        db::Recordset rs = lee_tabla(sBase, "SELECT * FROM [" + tabla + "]");
        if (rs.eof() || rs.bof()) return 0;
        xl::Worksheet& hoja = hoja_actual();
        hoja.activate();
        int32_t fila = kPrimeraFila;
        do {
            // A record without a numeric key skips the search below and is not written.
            const std::optional<double> llave = llave_de_tabla(rs["IND_NUM"]);
            const int32_t ultima = numero_de(hoja, 4, kColControl);
            bool hallada = false;
            // The search only moves forward from the row where the previous record stopped, for at
            // most the rows left down to the last row in CZ4, so records are expected in ascending
            // key order like the sheet. Example: keys 10, 20, 30, 40 in rows 3 to 6 and records
            // 10, 25, 30: 10 matches row 3; 25 passes rows 3 and 4 and stops at 30 in row 5
            // unmatched; 30 then matches row 5.
            for (int32_t n = ultima - fila + 1; llave && n > 0; --n) {
                const double en_hoja = llave_numerica(hoja.cells(fila, kColLlave).value());
                if (en_hoja == *llave) {
                    hallada = true;
                    break;
                }
                // A sheet key above the record's key, a text key included, means the record has no
                // row; fila stays put for the next record.
                if (*llave < en_hoja) break;
                ++fila;
            }
            if (hallada) {
                // Field 1 is the title; a title blank after trimming leaves the cell as it is.
                const std::string texto = texto_titulo(campo_texto(rs, 1));
                if (!trim(texto).empty()) {
                    AsignaTexto(fila, kColTexto, texto);
                    AsignaTexto(fila, kColEscrito, "U");
                }
            }
            rs.move_next();
        } while (!rs.eof() && numero_de(hoja, 4, kColControl) > fila);
        return 0;
    } catch (const std::exception& e) {
        registra("pfPonTitulos", e);
        return 1;
    }
}

int16_t clsExcelN::pfPonIndices(const std::string& clave, const std::string& sBase) {
    try {
        sHoja = annex_keys::hoja_de_clave(clave);
        const std::string tabla = "I" + annex_keys::sufijo_tablas(clave);
        if (!existe_tabla(sBase, tabla)) return 0;
        db::Recordset rs = lee_tabla(sBase, "SELECT * FROM [" + tabla + "]");
        if (rs.eof() || rs.bof()) return 0;
        xl::Worksheet& hoja = hoja_actual();
        hoja.set_visible(true);
        hoja.activate();
        int32_t fila = kPrimeraFila;
        do {
            // One progress dot per record.
            common::pfEscribeLog(".", true);
            const std::optional<double> llave = llave_de_tabla(rs["IND_NUM"]);
            const int32_t ultima = numero_de(hoja, 4, kColControl);
            bool hallada = false, inserta = false;
            // Same forward search as pfPonTitulos; a key above every remaining sheet key ends with
            // neither flag set, so that record is neither written nor added.
            for (int32_t n = ultima - fila + 1; llave && n > 0; --n) {
                const double en_hoja = llave_numerica(hoja.cells(fila, kColLlave).value());
                if (en_hoja == *llave) {
                    hallada = true;
                    break;
                }
                // The record belongs before this row. Example: keys 10, 20, 40 in rows 3 to 5,
                // last row 5, record 30: rows 3 and 4 are passed and 40 stops the search, CZ4
                // becomes 6, a row inserted at 5 takes key 30, and 40 moves to row 6.
                if (*llave < en_hoja) {
                    inserta = true;
                    break;
                }
                ++fila;
            }
            const std::string codigo = campo_texto(rs, 1);
            const std::string descripcion = campo_texto(rs, 2);
            if (inserta) {
                // Inserting rows needs the sheet unprotected; it is unprotected only when it is
                // protected.
                if (hoja.protect_contents()) DesProtege(sHoja);
                // The last-row count is raised before the insert so the loop's bound, read again
                // from CZ4 at the next test, covers the row that moves down.
                AsignaTexto(4, kColControl, cstr(Variant(static_cast<double>(ultima + 1))));
                hoja.cells(fila, kColIndice).insert_entire_rows();
                // The code is text: "052025" keeps its leading zero (a cell formatted as text
                // takes it as it is).
                const bool como_texto = codigo.empty() || hoja.cells(fila, kColIndice).number_format() == "@";
                AsignaTexto(fila, kColIndice, como_texto ? codigo : "'" + codigo);
                AsignaTexto(fila, kColTexto, descripcion);
                // Only a code of exactly NOTA marks an added note; every other code is an added
                // index.
                AsignaTexto(fila, kColTipoFila, codigo != "NOTA" ? "A" : "N");
                // The key goes in column CV so later records and the data step find this row.
                AsignaTexto(fila, kColLlave, cstr(Variant(*llave)));
                // The new row's cells from B to the last data column, or just B when CZ3 is below
                // 2, are unprotected so the user can type into them.
                xl::Range nueva = hoja.range(hoja.cells(fila, kColTexto),
                                             hoja.cells(fila, std::max(numero_de(hoja, 3, kColControl), kColTexto)));
                nueva.set_protection(false, false);
            } else if (hallada) {
                // An existing row only takes a description that is not blank, and is then marked
                // as written from the database.
                const std::string texto = trim(descripcion);
                if (!texto.empty()) {
                    AsignaTexto(fila, kColTexto, texto);
                    AsignaTexto(fila, kColEscrito, "U");
                }
            }
            rs.move_next();
        } while (!rs.eof() && numero_de(hoja, 4, kColControl) > fila);
        return 0;
    } catch (const std::exception& e) {
        registra("pfPonIndices", e);
        return 1;
    }
}

// Fills the data cells of the sheet from the table named by the bare suffix: each record's IND_NUM
// picks the sheet row with that key, and its fields 1, 2, ... go to columns C, D, ..., checked
// against each cell's type. Values that cannot be placed are logged and listed in no_puestos.
// Returns 0 on success, 1 after logging an exception.
int16_t clsExcelN::pfPonDatos(const std::string& clave, const std::string& sBase) {
    try {
        sHoja = annex_keys::hoja_de_clave(clave);
        const std::string tabla = annex_keys::sufijo_tablas(clave);
        if (!existe_tabla(sBase, tabla)) return 0;
        common::pfEscribeLog("Llenando información en " + sHoja, false);
        db::Recordset rs = lee_tabla(sBase, "SELECT * FROM [" + tabla + "]");
        xl::Worksheet& hoja = hoja_actual();
        const int32_t ultima_col = numero_de(hoja, 3, kColControl);
        const int32_t ultima_fila = numero_de(hoja, 4, kColControl);
        const double ejercicio = val(common::gsEjercicio);
        // The fill runs only with records, at least one data column (C or further) and a last row;
        // otherwise, with the table present, only the protection below is set.
        if (!rs.eof() && !rs.bof() && ultima_col >= 3 && ultima_fila >= 1) {
            if (hoja.protect_contents()) DesProtege(sHoja);
            // The buffer spans rows 1 to the last row and the data columns; row 2 (the column
            // heads) is carried through unchanged.
            aValores = xl::Block(ultima_fila, ultima_col - 2);
            if (ultima_fila >= 2)
                for (int32_t c = 0; c <= ultima_col - 3; ++c) aValores.at(1, c) = hoja.cells(2, c + 3).value();

            // The rows of the sheet by key.
            std::map<double, int32_t> filas;
            // Zero (empty) and text keys are not indexed, so no record can reach those rows.
            for (int32_t r = kPrimeraFila; r <= ultima_fila; ++r) {
                const Variant v = hoja.cells(r, kColLlave).value();
                const double llave = llave_numerica(v);
                if (llave == 0 || llave == kTexto) continue;
                // On a repeated key the first row keeps it. From 6000 on a repeat raises error
                // 457, which fails the whole sheet; below that it is logged and the later row
                // skipped. Example: key 150 in rows 8 and 12 leaves row 12 unreachable, while 6010
                // twice makes pfPonDatos return 1.
                if (!filas.emplace(llave, r).second) {
                    if (llave >= 6000)
                        throw VbError(457, "This key is already associated with an element of this collection");
                    registra("pfPonDatos", 457,
                             "Llave repetida " + cstr(Variant(llave)) + " en la hoja " + sHoja + ", fila " +
                                 std::to_string(r) + " omitida");
                }
            }

            // Type codes of the columns, read once.
            std::map<int32_t, int16_t> codigos_columna;
            // A type code set on the row itself in column CX wins; otherwise the column's code is
            // read from the named range TD<column>_<sheet>, for example TD5_ plus the sheet name
            // for column E, and cached for later rows. Row codes are not cached.
            auto codigo_de = [&](int32_t fila, int32_t c) -> int16_t {
                const Variant propio = hoja.cells(fila, kColTipoDato).value();
                if (!propio.is_empty() && !(propio.is_string() && propio.str().empty())) return cint(propio);
                auto it = codigos_columna.find(c);
                if (it == codigos_columna.end())
                    it = codigos_columna.emplace(c, cint(hoja.range("TD" + std::to_string(c) + "_" + sHoja).value()))
                             .first;
                return it->second;
            };
            // Both are set before any call to omite, which reads them by reference.
            std::string llave_actual, original;  // the record's IND_NUM and the value as stored
            // Logs the value as converted and lists it for the user with the value as read, naming
            // the row by its index code or, when column A is blank, by IND_NUM.
            auto omite = [&](int32_t fila, int32_t c, const std::string& v, const char* motivo) {
                registra("pfPonDatos", 0,
                         "Valor omitido en la hoja " + sHoja + ", celda " + common::fnLetraColumna(c) +
                             std::to_string(fila) + " (" + motivo + "): " + v);
                // The row as the user sees it: by the key in its column A.
                const std::string clave = trim(hoja.cells(fila, kColIndice).text());
                no_puestos.push_back("Hoja " + sHoja + ", celda " + common::fnLetraColumna(c) + " del renglón " +
                                     (clave.empty() ? "de índice " + llave_actual : clave) + ": " + original + " (" +
                                     motivo + ")");
            };

            for (; !rs.eof(); rs.move_next()) {
                const std::optional<double> llave = llave_de_tabla(rs["IND_NUM"]);
                // A record without a numeric key is treated like one whose key the sheet lacks.
                const auto it = llave ? filas.find(*llave) : filas.end();
                llave_actual = trim(rs["IND_NUM"].text_or_empty());
                if (it == filas.end()) {
                    registra("pfPonDatos", 0, "Renglón " + llave_actual + " sin fila en la hoja " + sHoja);
                    // Each value of the record is left out with it.
                    for (int32_t c = 3; c <= ultima_col && c - 2 < rs.field_count(); ++c)
                        if (const std::string v = trim(campo_texto(rs, c - 2)); !v.empty())
                            no_puestos.push_back("Hoja " + sHoja + ", celda " + common::fnLetraColumna(c) +
                                                 " del renglón de índice " + llave_actual + ": " + v +
                                                 " (la hoja no tiene ese renglón)");
                    continue;
                }
                const int32_t fila = it->second;
                // A matched record must carry fields up to ultima_col - 2; with ultima_col 10 that
                // is fields 1 to 8, so at least 9 fields, else error 3265 fails the whole sheet.
                if (rs.field_count() - 1 < ultima_col - 2) throw VbError(3265, "Item not found in this collection.");
                for (int32_t c = 3; c <= ultima_col; ++c) {
                    std::string v = trim(campo_texto(rs, c - 2));
                    if (v.empty()) continue;
                    // Kept as read, after trimming, for the user's list, since v may be rewritten
                    // below.
                    original = v;
                    const int16_t t = codigo_de(fila, c);
                    // The widest text the type allows, from fnLongitudTipo.
                    const int32_t ancho = common::fnLongitudTipo(" " + std::to_string(t));
                    int16_t error = 0;
                    // Type 5 is a date and type 8 a month and year. An eight-character date such
                    // as 31/12/05 is rebuilt from characters 1-2 and 4-5 with the two-digit year
                    // passed through fnNormalizaFecha, and a five-character 12/05 likewise. Other
                    // type 5 lengths are parsed and rewritten as dd/mm/yyyy; other type 8 lengths
                    // go on as typed. Shorter values of either type take the general path below.
                    if ((t == 5 && len(v) >= 8) || (t == 8 && len(v) >= 4)) {
                        if (t == 5 && len(v) == 8)
                            v = mid(v, 1, 2) + "/" + mid(v, 4, 2) + "/" + common::fnNormalizaFecha(1, right(v, 2), 1);
                        else if (t == 8 && len(v) == 5)
                            v = mid(v, 1, 2) + "/" + common::fnNormalizaFecha(1, right(v, 2), 1);
                        else if (t == 5) {
                            const auto fecha = parse_date(v);
                            if (!fecha) {
                                omite(fila, c, v, "no es una fecha");
                                continue;
                            }
                            v = format(Variant(*fecha), "dd/mm/yyyy");
                        }
                        std::string copia = v;
                        // fnValidaDato checks the value against its type through a copy, setting
                        // error on failure; a result longer than the type's width is also refused.
                        common::fnValidaDato(copia, t, v, error);
                        if (error != 0 || len(v) > ancho) {
                            omite(fila, c, v, "no pasa su tipo");
                            continue;
                        }
                        // A seven-character month and year such as 12/2005 gets a day only to
                        // check that it forms a real date; the text kept is still v.
                        const std::string completa = t == 8 && len(v) == 7 ? "01/" + v : v;
                        const auto fecha = parse_date(completa);
                        if (!fecha) {
                            omite(fila, c, v, "no es una fecha");
                            continue;
                        }
                        // A month and year stays text as the user typed it; a date is a date.
                        aValores.at(fila - 1, c - 3) = t == 5 ? Variant(*fecha) : Variant(v);
                        continue;
                    }
                    // The general path: u is fnValidaDato's result, and its length decides whether
                    // the value fits its width.
                    std::string u = common::fnValidaDato(v, t, v, error);
                    if (error != 0 && (t == 19 || t == 20)) {
                        // An amount with more decimals than its column shows is still a number,
                        // and the sheet takes it as the user typed it: it is kept whole.
                        int16_t como_numero = 0;
                        std::string n = original;
                        // Type 11 retries on the value as read, before any change made by the
                        // first check.
                        const std::string w = common::fnValidaDato(n, 11, n, como_numero);
                        if (como_numero == 0) {
                            error = 0;
                            u = w;
                            v = n;
                        }
                    }
                    if (error != 0) {
                        omite(fila, c, v, "no pasa su tipo");
                        continue;
                    }
                    // For amounts the cell's format shows as many decimals as u has: 1234.567
                    // gives #,##0.000 and 1500 gives #,##0.
                    if (len(u) <= ancho) {
                        if (t == 19 || t == 20) {
                            const auto punto = u.find('.');
                            hoja.cells(fila, c).set_number_format(
                                punto == std::string::npos ? "#,##0"
                                                           : "#,##0." + std::string(u.size() - punto - 1, '0'));
                        }
                        if (!v.empty()) AsignaTexto1(fila, c, v);
                    } else if (t == 1) {
                        v = left(trim(v), 15);
                        if (!v.empty()) AsignaTexto1(fila, c, v);
                    } else {
                        omite(fila, c, v, "más largo que su campo");
                    }
                }
            }

            // The fiscal year, read once from gsEjercicio above, decides how the buffer reaches
            // the sheet.
            if (ejercicio < 2007) {
                // The block is written whole, emptying cells without a value; the template's
                // formulas are carried over rather than erased.
                for (int32_t r = 0; r < aValores.rows; ++r)
                    for (int32_t c = 0; c < aValores.cols; ++c) {
                        Variant& v = aValores.at(r, c);
                        if (!v.is_empty() && !(v.is_string() && v.str().empty())) continue;
                        xl::Range celda = hoja.cells(r + 1, c + 3);
                        if (celda.has_formula()) v = Variant(celda.formula());
                    }
                // The block starts at C1 and spans ultima_fila rows and ultima_col - 2 columns,
                // matching the buffer.
                hoja.cells(1, 3).resize(ultima_fila, ultima_col - 2).set_values(aValores);
            } else {
                // From 2007 on only cells that got a value are written one by one, so the rest
                // keep what the sheet holds; buffer row index 1, the column heads in sheet row 2,
                // is skipped.
                for (int32_t r = 0; r < aValores.rows; ++r)
                    for (int32_t c = 0; c < aValores.cols; ++c) {
                        const Variant& v = aValores.at(r, c);
                        if (v.is_empty() || (v.is_string() && v.str().empty()) || r == 1) continue;
                        hoja.cells(r + 1, c + 3).set_value(v);
                    }
            }
        }
        // The data area opens to the user: the cell CZ5's neighbour and the index area from
        // row 3 to the last row, one column past the data. Rows below the last row are never
        // saved, so they stay locked rather than take typing that would be lost.
        if (hoja.protect_contents()) DesProtege(sHoja);
        // The data area runs from C3 to one column past the last data column and down to the last
        // row, never smaller than C3 itself.
        const int32_t col = numero_de(hoja, 3, kColControl);
        const int32_t lr = numero_de(hoja, 4, kColControl);
        for (xl::Range bloque :
             {hoja.cells(5, 106), hoja.range(hoja.cells(3, 3), hoja.cells(std::max(lr, 3), std::max(col + 1, 3)))}) {
            bloque.set_protection(false, false);
        }
        for (int32_t r = kPrimeraFila; r <= lr; ++r) {
            // A title row's data cells are never saved: they stay locked like the template's.
            if (col >= 3 && hoja.cells(r, kColTipoFila).value().text_or_empty() == "T") {
                hoja.range(hoja.cells(r, 3), hoja.cells(r, col)).set_locked(true);
                continue;
            }
            // On other rows, each cell holding a formula is protected again inside the unlocked
            // area so the template's formulas are not typed over.
            for (int32_t c = 3; c <= col; ++c) {
                xl::Range celda = hoja.cells(r, c);
                if (celda.has_formula()) celda.set_protection(true, true);
            }
        }
        // Inside the annex walk the workbook is protected again once, when the walk ends.
        if (base_del_recorrido_)
            hoja.protect(common::worksheet_password(), true, true, true);
        else
            Protege(sHoja);
        common::pfEscribeLog("..... Ok", true);
        return 0;
    } catch (const std::exception& e) {
        common::pfEscribeLog("..... No Exitoso", true);
        registra("pfPonDatos", e);
        return 1;
    }
}

// Writes the formulas stored for clave in FormulasExc: INDICE picks the sheet row with that key
// and COLUMNA counts from column C, so COLUMNA 1 lands in C. Records whose index has no row are
// skipped silently. Returns 0 when done or when there is nothing to write, 1 after logging an
// exception.
int16_t clsExcelN::pfPonFormula(const std::string& clave, const std::string& sBase) {
    try {
        sHoja = annex_keys::hoja_de_clave(clave);
        if (!existe_tabla(sBase, "FormulasExc")) return 0;
        const Variant k(clave);
        // The annex key is bound as a parameter rather than spliced into the SQL.
        db::Recordset rs =
            lee_tabla(sBase, "SELECT * FROM [FormulasExc] WHERE anexo = ?", std::span<const Variant>(&k, 1));
        if (rs.eof() || rs.bof()) return 0;
        xl::Worksheet& hoja = hoja_actual();
        const int32_t ultima = numero_de(hoja, 4, kColControl);
        std::map<double, int32_t> filas;
        for (int32_t r = kPrimeraFila; r <= ultima; ++r) {
            const double llave = llave_numerica(hoja.cells(r, kColLlave).value());
            // Unlike pfPonDatos, a repeated key is not reported: the first row simply keeps it.
            if (llave != 0 && llave != kTexto) filas.emplace(llave, r);
        }
        for (; !rs.eof(); rs.move_next()) {
            const std::optional<double> indice = llave_de_tabla(rs["INDICE"]);
            const auto it = indice ? filas.find(*indice) : filas.end();
            if (it == filas.end()) continue;
            // A null formula is passed on as an empty string.
            std::string formula = rs["FORMULA"].is_null() ? std::string() : rs["FORMULA"].text_or_empty();
            AsignaFormula(it->second, cint(rs["COLUMNA"]) + 2, formula);
        }
        return 0;
    } catch (const std::exception& e) {
        registra("pfPonFormula", e);
        return 1;
    }
}

// Fills every annex (anexos true) or questionnaire of report type tipo, running the titles,
// indices, data and formula steps on each sheet in turn; formulas equal to 1 leaves out the
// formula step. The first missing sheet or failing step stops the walk, shows kErrorLibro and
// returns 1, and the sheets after it are not filled. Returns 0 when every listed sheet is done,
// including when none is listed.
int16_t clsExcelN::pfLlenaAnexos(bool anexos, db::Database& catalogo, const std::string& sBase, int16_t tipo,
                                 int16_t formulas) {
    db::Recordset rs;
    const Variant t(tipo);
    std::string etiqueta;
    if (anexos) {
        // Annexes come from table A plus tipo in three digits, so tipo 7 reads A007, taking
        // numbers below 100 in ascending order.
        rs = catalogo.open_recordset(
            "SELECT ane_tipo FROM A" + format(Variant(tipo), "000") + " Where ane_tipo < 100 order by ane_tipo",
            db::RecordsetType::Snapshot);
        etiqueta = " Anexo ";
    } else {
        // Questionnaires are listed by name for this type, bound as a parameter.
        rs = catalogo.open_recordset("SELECT imo_des from Cuestionarios WHERE imo_tipo=?", db::RecordsetType::Snapshot,
                                     std::span<const Variant>(&t, 1));
        etiqueta = " Cuestionario ";
    }
    const int anio = static_cast<int>(val(common::gsEjercicio));
    // The report database stays open for the whole walk; the steps read through it.
    common::BaseAbierta base(sBase);
    // existe_tabla and lee_tabla use this connection while the path matches.
    base_del_recorrido_ = &*base;
    ruta_del_recorrido_ = sBase;
    // Declared after base, Olvida is destroyed first, so the pointer is cleared before the
    // database closes on any return or exception; after the walk those helpers open their own
    // connections.
    struct Olvida {
        clsExcelN& m;
        ~Olvida() {
            m.base_del_recorrido_ = nullptr;
            m.ruta_del_recorrido_.clear();
        }
    } olvida{*this};
    // Restores the pointer, tells the user, re-enables clicks and gives the walk's failure result.
    auto falla = [&] {
        set_mouse_pointer(MousePointer::Default);
        MsgBox(kErrorLibro, vbInformation, common::kTituloAplicacion);
        common::HabilitaClick();
        return int16_t{1};
    };
    // The workbook's structure is unprotected once for the walk and protected again at its
    // end, however it ends; each sheet is unprotected and protected on its own.
    const std::string clave_hojas = common::worksheet_password();
    std::shared_ptr<xl::Workbook> libro = ExcApp ? ExcApp->active_workbook() : nullptr;
    struct ReprotegeLibro {
        std::shared_ptr<xl::Workbook> wb;
        std::string clave;
        // Protects the structure only if it is unprotected at that point; exceptions are swallowed
        // because a throw from a destructor during unwinding would end the program.
        ~ReprotegeLibro() {
            try {
                if (wb && !wb->protect_structure()) wb->protect(clave);
            } catch (const std::exception&) {
            }
        }
    } reprotege_libro{libro, clave_hojas};
    // Without an application or active workbook there is nothing to unprotect, and the first sheet
    // lookup below fails.
    if (libro && libro->protect_structure()) libro->unprotect(clave_hojas);
    for (; !rs.eof(); rs.move_next()) {
        const std::string primero = trim(rs.field(0).text_or_empty());
        // An annex's sheet name and key come from the year, the type and its number; a
        // questionnaire's listed name is its sheet, keyed as X_ plus the name.
        const std::string hoja =
            anexos ? annex_keys::hoja_de_anexo(anio, tipo, static_cast<int>(val(primero))) : primero;
        const std::string clave = anexos ? annex_keys::clave_de_hoja(hoja) : "X_" + hoja;
        sHoja = hoja;
        common::pfEscribeLog("Llenando " + etiqueta + hoja + "...", false);
        // A sheet the catalogue lists but the workbook lacks is logged with error 9 and stops the
        // whole walk.
        xl::Worksheet* h = libro ? libro->find_sheet(hoja) : nullptr;
        if (!h) {
            registra("pfLlenaAnexos", 9, "La hoja " + hoja + " no está en el libro");
            return falla();
        }
        common::pfEscribeLog(".", true);
        h->unprotect(clave_hojas);
        // Lives for one iteration, so each sheet is protected again when its steps end, unless a
        // step already did so; it refers to clave_hojas, which outlives the loop.
        struct ReprotegeHojaSola {
            xl::Worksheet& h;
            const std::string& clave;
            ~ReprotegeHojaSola() {
                try {
                    if (!h.protect_contents()) h.protect(clave, true, true, true);
                } catch (const std::exception&) {
                }
            }
        } reprotege{*h, clave_hojas};
        // The order matters: indices may insert rows and raise the last row before the data and
        // formulas look rows up by key. The || chain stops at the first step that fails.
        if (pfPonTitulos(clave, sBase) != 0 || pfPonIndices(clave, sBase) != 0 || pfPonDatos(clave, sBase) != 0 ||
            (formulas != 1 && pfPonFormula(clave, sBase) != 0))
            return falla();
    }
    return 0;
}

// Locks the catalogue's listed cells in each annex of report type tipo: for each record, the row
// of its index in column A and the column number imo_col give the cell. Returns 0 when done, 1
// after logging an exception.
int16_t clsExcelN::pfBloqueaIndices(int16_t tipo) {
    try {
        if (!ExcApp) throw vb_error(91);
        const std::string ruta = common::path_in(common::fnRutaAplicacion(), common::catalogue_name(common::gsEjercicio));
        db::Recordset rs;
        {
            db::OpenOptions exclusiva;
            exclusiva.exclusive = true;
            exclusiva.read_only = true;
            common::BaseAbierta base(ruta, exclusiva);
            const Variant t(tipo);
            // Only imo_tipo 2 entries are read; the order by annex and index lets the loop below
            // treat each annex as one run of records and reuse a found row for consecutive records
            // of the same index.
            rs = base->open_recordset(
                "select * from TIPOS_INDICE WHERE imo_dic=? and imo_tipo=2 order by imo_ane, imo_ind, imo_col",
                db::RecordsetType::Snapshot, std::span<const Variant>(&t, 1));
        }
        const int anio = static_cast<int>(val(common::gsEjercicio));
        while (!rs.eof()) {
            const std::string anexo = trim(rs["imo_ane"].text_or_empty());
            const std::string hoja = annex_keys::hoja_de_anexo(anio, tipo, static_cast<int>(val(anexo)));
            // Each annex sheet is selected and unprotected once for its run; the guard protects it
            // again when the run ends, even after an exception.
            xl::Worksheet& h = ExcApp->worksheets(hoja);
            h.select();
            DesProtege(hoja);
            ReprotegeHoja reprotege(*this, hoja);
            common::pfEscribeLog("Bloqueando índices en anexo: " + anexo + ".", false);
            std::string indice;
            int32_t fila = 0;
            // buscado forces a search for the first record of each run, even when its index equals
            // the empty starting value.
            bool buscado = false;
            for (; !rs.eof() && trim(rs["imo_ane"].text_or_empty()) == anexo; rs.move_next()) {
                const std::string este = rs["imo_ind"].text_or_empty();
                if (!buscado || este != indice) {
                    indice = este;
                    int32_t desde = 1;
                    // The search restarts at row 1 for each index, so the catalogue's index order
                    // need not match the sheet's.
                    fila = fnFilaIndiceAnexo(indice, hoja, desde);
                    buscado = true;
                    // A missing index is logged once, and its columns are skipped.
                    if (fila == 0)
                        registra("pfBloqueaIndices", 0, "El índice " + indice + " no está en el anexo " + hoja);
                }
                if (fila == 0) continue;
                // imo_col is an absolute column number, with no offset from column C as
                // FormulasExc's COLUMNA has.
                h.cells(fila, cint(rs["imo_col"])).set_locked(true);
            }
        }
        return 0;
    } catch (const std::exception& e) {
        registra("pfBloqueaIndices", e);
        return 1;
    }
}

}  // namespace korvel::workbook
