// The writers of the annex tables of the report database.
#include <cctype>
#include <functional>

#include "common/annex_columns.h"
#include "common/base_lock.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/report_db.h"
#include "common/text_utils.h"
#include "platform/db/errors.h"
#include "platform/interaction/interaction.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "workbook/annex_keys.h"
#include "workbook/cls_excel_n.h"

namespace korvel::workbook {

using namespace text;

namespace {

// One table holds the formulas of every annex, and its rows are told apart by ANEXO, INDICE and
// COLUMNA.
constexpr const char* kTablaFormulas = "FormulasExc";
constexpr const char* kMensajeLargo =
    "Se ha presentado un error, por favor valide nuevamente el dictamen e intente guardar su "
    "información.";

// Table names are joined into SQL (quoted with []), so only the annex tables' own names
// pass: letters, digits, "_" and the blank of a questionnaire's name.
void valida_nombre(const std::string& tabla) {
    // An empty name fails. A single character outside letters, digits, "_" and blank is enough to
    // throw VbError 3125 before any SQL text is built.
    bool ok = !tabla.empty();
    for (unsigned char c : tabla) ok = ok && (std::isalnum(c) || c == '_' || c == ' ');
    if (!ok) throw VbError(3125, "'" + tabla + "' no es un nombre válido.");
}

// A width of 0 is passed for types that take no width here (Single, Double, Memo). `vacio` decides
// whether a zero-length text is accepted.
db::FieldDef campo(std::string nombre, db::FieldType tipo, int ancho, bool vacio) {
    db::FieldDef f;
    f.name = std::move(nombre);
    f.type = tipo;
    f.size = ancho;
    f.allow_zero_length = vacio;
    return f;
}

// One row of one table: created with `definicion` when missing, then the row that `consulta`
// (with `params`) finds is edited through `existente`, or a new one added through `nueva`.
// Failures are reported as the writers report them; returns 0 or 1.
int16_t escribe_fila(const char* miembro, const std::string& tabla, const std::function<db::TableDef()>& definicion,
                     const std::string& consulta, const std::vector<Variant>& params,
                     const std::function<void(db::Recordset&)>& nueva,
                     const std::function<void(db::Recordset&)>& existente) {
    try {
        valida_nombre(tabla);
        // On an existing table this is an upsert: a lookup that finds no row adds one through
        // `nueva`, and a found row is edited in place through `existente`.
        if (common::fnExisteTabla(common::gsBaseDictamen, tabla) == 1) {
            common::BaseAbierta base(common::gsBaseDictamen);
            db::Recordset rs = base->open_recordset(consulta, db::RecordsetType::Dynaset, params);
            if (rs.eof()) {
                rs.add_new();
                nueva(rs);
            } else {
                rs.edit();
                existente(rs);
            }
            rs.update();
            rs.close();
            base.close();
        } else {
            // `definicion` runs only when the table is missing, so errors it throws (such as
            // vb_error 9 in InsertaColumnas) arise only on creation and are turned into a return
            // of 1 below.
            db::TableDef def = definicion();
            {
                // The base used to create the table is released at the closing brace, and the row
                // is written through a second one.
                common::BaseAbierta base(common::gsBaseDictamen);
                base->create_table(def);
            }
            common::BaseAbierta base(common::gsBaseDictamen);
            // A table just created holds no rows, so there is no key lookup: the whole table is
            // opened and the row is always added.
            db::Recordset rs = base->open_recordset("SELECT * FROM [" + tabla + "]");
            rs.add_new();
            nueva(rs);
            rs.update();
            rs.close();
            base.close();
        }
        return 0;
    } catch (const VbError& e) {
        // A value longer than its field does not go to the log. The user is told to validate again
        // and save.
        if (e.number() == db::kErrFieldTooSmall) {
            MsgBox(kMensajeLargo, vbInformation + vbOKOnly);
        } else {
            common::log_error(std::string("clsExcelN:") + miembro, e);
        }
    } catch (const std::exception& e) {
        common::log_error(std::string("clsExcelN:") + miembro, e);
    }
    // This is reached only through a catch. SalvaAnexo stops the whole save when a title or index
    // write returns 1, and leaves a data row marked for the next save when its write returns 1.
    return 1;
}

// The layout of a new title, index or data table: IND_NUM as primary key, then `campos`.
db::TableDef tabla_con_llave(const std::string& tabla, std::vector<db::FieldDef> campos) {
    db::TableDef def;
    def.name = tabla;
    // The key is a required Single field holding the sheet's index number, so each index number
    // has at most one row per table.
    db::FieldDef llave = campo("IND_NUM", db::FieldType::Single, 0, false);
    llave.required = true;
    def.fields.push_back(llave);
    for (auto& c : campos) def.fields.push_back(std::move(c));
    def.primary_key = {"IND_NUM"};
    // The index is named after the table's last three characters (T012, I012, 012: LlaveTit012).
    def.primary_key_name = "LlaveTit" + tabla.substr(tabla.size() >= 3 ? tabla.size() - 3 : 0);
    return def;
}

// Pads to two digits: 5 gives "C05" and 12 gives "C12". Sheet column c is stored in field c - 2,
// so column 3 goes to C01.
std::string nombre_columna(int32_t i) { return "C" + format(Variant(i), "00"); }

}  // namespace

// A questionnaire keeps the "X_" key. A numbered sheet goes through common::annex_key, so sheet
// "5" gives "005" and its tables T005, I005 and 005.
std::string clsExcelN::fnClaveAnexo(const std::string& hoja) {
    if (annex_keys::es_cuestionario(hoja)) return annex_keys::clave_de_hoja(hoja);
    return common::annex_key(hoja);
}

int16_t clsExcelN::InsertaTitulo(int32_t indice, const std::string& titulo, const xl::Worksheet& hoja) {
    // The title is trimmed before it is stored. Text longer than the 200-character field raises
    // the field-too-small message in escribe_fila.
    const std::string tabla = "T" + fnClaveAnexo(hoja.name());
    const std::string texto = trim(titulo);
    // A new row first gets its key IND_NUM, then the same setter that an existing row uses.
    auto pon = [&](db::Recordset& rs) { rs.set_field("TIT_DES", Variant(texto)); };
    return escribe_fila(
        "InsertaTitulo", tabla,
        [&] { return tabla_con_llave(tabla, {campo("TIT_DES", db::FieldType::Text, 200, true)}); },
        "SELECT * FROM [" + tabla + "] WHERE IND_NUM = ?", {Variant(indice)},
        [&](db::Recordset& rs) {
            rs.set_field("IND_NUM", Variant(indice));
            pon(rs);
        },
        pon);
}

int16_t clsExcelN::InsertaIndices(int32_t indice, const std::string& clave, const std::string& descripcion,
                                  const xl::Worksheet& hoja) {
    // The index table keeps the row's key text (sheet column 1) and description (column 2), each
    // up to 150 characters.
    const std::string tabla = "I" + fnClaveAnexo(hoja.name());
    auto pon = [&](db::Recordset& rs) {
        rs.set_field("AGR_IND", Variant(clave));
        rs.set_field("AGR_DES", Variant(descripcion));
    };
    return escribe_fila(
        "InsertaIndices", tabla,
        [&] {
            return tabla_con_llave(tabla, {campo("AGR_IND", db::FieldType::Text, 150, true),
                                           campo("AGR_DES", db::FieldType::Text, 150, true)});
        },
        "SELECT * FROM [" + tabla + "] WHERE IND_NUM = ?", {Variant(indice)},
        [&](db::Recordset& rs) {
            rs.set_field("IND_NUM", Variant(indice));
            pon(rs);
        },
        pon);
}

int16_t clsExcelN::InsertaColumnas(int32_t indice, const ValoresFila& valores, int32_t ultima,
                                   const xl::Worksheet& hoja) {
    // The data table has no prefix: it is named by the bare key, such as "005" or "X_CDF".
    const std::string tabla = fnClaveAnexo(hoja.name());
    auto pon = [&](db::Recordset& rs) {
        // The row holds at most 50 value columns (sheet columns 3 to 52), the list 51 slots.
        if (ultima >= static_cast<int32_t>(valores.size())) throw vb_error(9);
        for (int32_t c = 3; c <= ultima; ++c) rs.set_field(nombre_columna(c - 2), Variant(valores[c]));
    };
    return escribe_fila(
        "InsertaColumnas", tabla,
        [&] {
            // Creation is refused beyond 50 value columns (ultima above 52). The throw happens
            // inside `definicion`, so InsertaColumnas returns 1.
            if (ultima - 2 > 50) throw vb_error(9);
            // The fiscal year is read as a number and written back without decimals, so "2008"
            // stays "2008".
            const std::string anio = std::to_string(static_cast<long long>(val(common::gsEjercicio)));
            common::CodigosColumna codigos{};
            // The catalogue holds column types for numbered annexes only: a questionnaire's
            // columns take the default width without a lookup that can only fail.
            if (tabla.rfind("X_", 0) != 0) common::CargaYCuenta(codigos, anio, common::giTipoDictamen, tabla);
            std::vector<db::FieldDef> campos;
            // Each column's width comes from the type code of that value column. Field Ci uses
            // codigos[i], so the codes are read from index 1.
            for (int32_t i = 1; i <= ultima - 2; ++i)
                campos.push_back(campo(nombre_columna(i), db::FieldType::Text,
                                       common::fnLongitudTipo(" " + std::to_string(codigos[i])), true));
            return tabla_con_llave(tabla, std::move(campos));
        },
        "SELECT * FROM [" + tabla + "] WHERE IND_NUM = ?", {Variant(indice)},
        [&](db::Recordset& rs) {
            rs.set_field("IND_NUM", Variant(indice));
            pon(rs);
        },
        pon);
}

int16_t clsExcelN::InsertaFormulas(const std::string& anexo, int32_t indice, int16_t columna,
                                   const std::string& formula, const std::string& nombre) {
    const std::string tabla = kTablaFormulas;
    // INDICE is a text field, so the index is stored and matched as text: 12 is stored as "12".
    const std::string indice_texto = std::to_string(indice);
    auto pon = [&](db::Recordset& rs) {
        rs.set_field("COLUMNA", Variant(columna));
        rs.set_field("FORMULA", Variant(formula));
        rs.set_field("NOMBRE", Variant(nombre));
    };
    return escribe_fila(
        "InsertaFormulas", tabla,
        [&] {
            // Unlike the annex tables, this table gets no primary key. The three-field query is
            // what keeps one row per annex, index and column.
            db::TableDef def;
            def.name = tabla;
            def.fields = {
                campo("ANEXO", db::FieldType::Text, 50, false), campo("INDICE", db::FieldType::Text, 20, false),
                campo("COLUMNA", db::FieldType::Double, 0, false), campo("FORMULA", db::FieldType::Memo, 0, false),
                campo("NOMBRE", db::FieldType::Text, 50, true)};
            return def;
        },
        "SELECT * FROM " + tabla + " WHERE ANEXO = ? AND INDICE = ? AND COLUMNA = ?",
        {Variant(anexo), Variant(indice_texto), Variant(columna)},
        [&](db::Recordset& rs) {
            rs.set_field("ANEXO", Variant(anexo));
            rs.set_field("INDICE", Variant(indice_texto));
            pon(rs);
        },
        pon);
}

}  // namespace korvel::workbook
