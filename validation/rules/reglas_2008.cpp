// The required-index rules of 2008, read from the catalogue: required cells, added rows,
// at-least-one-of groups, exclusive pairs, minimum blocks and conditional blocks.
#include <optional>
#include <vector>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/program_names.h"
#include "common/text_utils.h"
#include "platform/interaction/interaction.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "validation/validacion.h"

namespace korvel::validation {
namespace {

// Same value as in rule_primitives.cpp; an annex whose sheet tab carries it is skipped by the
// sections of ValidaIndicesRequeridos2008.
constexpr int kColorExcluido = 46;
constexpr int32_t kColMarca = 101;  // CW

// A null field reads as empty text.
std::string Campo(const db::Recordset& rs, std::string_view nombre) { return rs[nombre].text_or_empty(); }
// Numbers come from val then cint, so "05" gives 5.
int16_t Numero(const std::string& t) { return text::cint(Variant(text::val(t))); }

// A run of split parts of a dictionary key.
std::vector<std::string> Parte(const std::string& clave) {
    // Splits on every underscore and keeps empty parts. "2_021040_3_3" gives four parts, "a__b"
    // gives three with an empty middle, and text with no underscore gives one.
    std::vector<std::string> r;
    size_t desde = 0;
    for (;;) {
        const size_t p = clave.find('_', desde);
        r.push_back(clave.substr(desde, p == std::string::npos ? std::string::npos : p - desde));
        if (p == std::string::npos) return r;
        desde = p + 1;
    }
}

}  // namespace

// Runs the catalogue-driven rules for report type tipo in fixed order: required cells, added rows,
// at-least-one groups, exclusive pairs, then the annex 5 check of type 2. A failing section sets
// the result false, but later sections still run. An exception in any of them shows the query held
// in sql in a message box and returns false.
bool Validacion::ValidaIndicesRequeridos2008(int16_t tipo) {
    std::string sql;
    try {
        bool respuesta = true;
        // The run's minimum-data step lends its open catalogue; alone, the rules open it
        // read-only for themselves.
        std::optional<common::BaseAbierta> propio;
        // The catalogue opened here lives in propio until the function returns; a lent one is used
        // as it is.
        if (!catalogo_) {
            db::OpenOptions opciones;
            opciones.exclusive = true;
            opciones.read_only = true;
            propio.emplace(common::path_in(common::fnRutaAplicacion(), common::catalogue_name(common::gsEjercicio)),
                           opciones);
        }
        db::Database& catalogo = propio ? **propio : *catalogo_;
        const std::string t = std::to_string(tipo);
        // The tab color is read afresh on each call; nothing is cached.
        const auto excluida = [this](int16_t anexo) {
            return Hoja(NombreHojaAnexo(anexo)).tab_color_index() == kColorExcluido;
        };

        // Required cells: the kinds of each cell's rows give its ValidaIndice kind.
        DiccionarioOrdenado tipos;
        // Sorting by kind last puts all rows of one cell together with the lowest kind first,
        // which the grouping loop below relies on.
        sql = "select * from TIPOS_INDICE WHERE imo_dic=" + t + " and imo_tipo in(3,5) " +
              " order by imo_ane, imo_ind, imo_col, imo_tipo ";
        {
            db::Recordset rs = catalogo.open_recordset(sql, db::RecordsetType::Snapshot);
            while (!rs.eof()) {
                const std::string ane = Campo(rs, "imo_ane"), ind = Campo(rs, "imo_ind"), col = Campo(rs, "imo_col");
                const std::string primero = Campo(rs, "imo_tipo");
                int filas = 0;
                // Consumes every row of the current cell, so the outer loop resumes on the next
                // cell.
                for (; !rs.eof() && Campo(rs, "imo_ane") == ane && Campo(rs, "imo_ind") == ind &&
                       Campo(rs, "imo_col") == col;
                     rs.move_next())
                    ++filas;
                // More than one row gives kind 3, a number not below zero. A lone kind-3 row gives
                // kind 4, just filled, and a lone kind-5 row gives kind 2, not negative if filled.
                // Example: a cell listed under kinds 3 and 5 has two rows and gets "3".
                const std::string clase = filas > 1 ? "3" : primero == "3" ? "4" : "2";
                // The key keeps the first kind as a third part, so it reads annex_key_kind_column,
                // as in "2_021040_3_3".
                const std::string clave = ane + "_" + ind + "_" + primero + "_" + col;
                if (!tipos.Exists(clave)) tipos.Add(clave, clase);
            }
        }
        // Each cell is tested once. Afterwards its entry is renamed to annex_key_column, so
        // ValidaIndicesAgregados and the exclusive-pair section can find its kind by cell.
        for (const std::string& clave : tipos.Keys()) {
            const auto p = Parte(clave);
            const int16_t anexo = Numero(p[0]);
            if (excluida(anexo)) continue;
            if (!ValidaIndice(anexo, p[1], Numero(p[3]), text::cint(Variant(tipos.Item(clave))))) respuesta = false;
            const std::string corta = p[0] + "_" + p[1] + "_" + p[3];
            if (!tipos.Exists(corta)) tipos.Key(clave, corta);
        }

        // Rows added below the required cells.
        if (!ValidaIndicesAgregados(catalogo, tipo, tipos)) respuesta = false;

        // At-least-one-of groups: the members of one annex.
        sql = "select * from Opcionales WHERE imo_dic=" + t + " order by imo_ane, imo_ind, imo_col ";
        {
            // Rows come grouped by annex; each annex forms one group that passes when any member's
            // cell holds a number.
            db::Recordset rs = catalogo.open_recordset(sql, db::RecordsetType::Snapshot);
            while (!rs.eof()) {
                const std::string ane = Campo(rs, "imo_ane");
                const int16_t anexo = Numero(ane);
                // An excluded annex still has its rows consumed, so the loop moves past it, but
                // nothing is read or reported.
                const bool pasar = excluida(anexo);
                bool hallado = false;
                std::string claves;
                for (; !rs.eof() && Campo(rs, "imo_ane") == ane; rs.move_next()) {
                    const std::string ind = Campo(rs, "imo_ind");
                    claves += (claves.empty() ? "" : ", ") + ind;
                    // After a hit, the remaining members are only listed for the message, not
                    // read.
                    if (pasar || hallado) continue;
                    const std::string v = BuscaValor(anexo, ind, Numero(Campo(rs, "imo_col")));
                    if (!v.empty() && text::is_numeric(Variant(v))) hallado = true;
                }
                if (!pasar && !hallado) {
                    reporte.escribe("anexo " + ane + ":" + std::string(18, ' ') +
                                    "Debe especificar un importe o un cero en al menos uno de los índices " + claves +
                                    " columna C");
                    respuesta = false;
                }
            }
        }

        // Exclusive pairs, and the rows added below a pair of two columns of one row.
        sql = "select * from Excluyentes WHERE imo_dic=" + t + " order by imo_ane, imo_ind, imo_col";
        {
            db::Recordset rs = catalogo.open_recordset(sql, db::RecordsetType::Snapshot);
            for (; !rs.eof(); rs.move_next()) {
                // Each row is one pair. The kind comes from the three-part entry of its first key
                // and column, and a pair whose cell is not a required cell gets kind 1.
                const std::string ane = Campo(rs, "IMO_ANE");
                const int16_t anexo = Numero(ane);
                if (excluida(anexo)) continue;
                const std::string ind = Campo(rs, "IMO_IND"), ind2 = Campo(rs, "IMO_IND2");
                const std::string col = Campo(rs, "IMO_COL");
                const int16_t col1 = Numero(col), col2 = Numero(Campo(rs, "IMO_COL2"));
                const std::string k = tipos.Item(ane + "_" + ind + "_" + col);
                const int16_t clase = k.empty() ? 1 : text::cint(Variant(k));
                // In type 2 the pair on 058010 is not tested itself, though its added rows below
                // still are when both keys match.
                if (!(tipo == 2 && ind == "058010") && !ValidaIndicesExcluyentes(anexo, ind, col1, ind2, col2, clase))
                    respuesta = false;
                // Only pairs on two columns of one row extend to the added rows below it; pairs of
                // two keys stop here.
                if (ind != ind2) continue;
                const std::string nombre = NombreHojaAnexo(anexo);
                xl::Worksheet& hoja = Hoja(nombre);
                int16_t fila = 1;
                // Starts on the row after the key, or on row 1 when the key is missing, since the
                // search then returns 0. Each "A" row is tested as a pair of its own two columns
                // under its own column A key, and the walk ends at the first CW that is neither
                // "A" nor "N".
                for (int32_t r = BuscaFilaIndice(ind, nombre, fila) + 1;; ++r) {
                    const std::string marca = hoja.cells(r, kColMarca).value().text_or_empty();
                    if (marca != "A" && marca != "N") break;
                    if (marca != "A") continue;
                    const std::string propia = hoja.cells(r, 1).value().to_string();
                    if (!ValidaIndicesExcluyentes(anexo, propia, col1, propia, col2, clase)) respuesta = false;
                }
            }
        }

        // Annex 5 of report type 2: columns C and D of 051010 to 058010 are answered together.
        if (tipo == 2 && !excluida(5)) {
            xl::Worksheet& hoja = Hoja("5");
            for (int i = 1; i <= 8; ++i) {
                // Keys are built as "05" + i + "010", so i = 3 gives 053010; each of the eight is
                // looked up from row 1 of sheet "5".
                const std::string clave = "05" + std::to_string(i) + "010";
                int16_t fila = 1;
                const int16_t r = BuscaFilaIndice(clave, "5", fila);
                const std::string prefijo = "anexo 5:" + std::string(18, ' ');
                if (r == 0) {
                    // The row itself is gone: there are no columns to answer.
                    reporte.escribe(prefijo + "El índice " + clave + " no existe en el anexo.");
                    respuesta = false;
                    continue;
                }
                const bool c = hoja.cells(r, 3).text().empty();
                const bool d = hoja.cells(r, 4).text().empty();
                // Exactly one blank column fails; both blank or both filled pass.
                if (c != d) {
                    reporte.escribe(prefijo + "Para el índice " + clave +
                                    ", sus columnas C y D deben evaluarse ambas o bien dejarse en blanco.");
                    respuesta = false;
                }
            }
        }
        return respuesta;
    } catch (const std::exception& e) {
        MsgBox("Error sql: " + sql + " Descripción: " + e.what() + " Function: ValidaIndicesRequeridos2008 ", vbOKOnly);
        return false;
    }
}

// Returns true when some block failed. Each row names a block from key imo_indi to key imo_indf in
// column imo_col. A block of several rows counts as answered when any of its cells reads "SI", and
// a block of one key when its cell is not blank. Example: keys on rows 10 and 14 are answered by
// "SI" in any of rows 10 to 14.
bool Validacion::ValidaBloquesMinimos(db::Database& catalogo, int16_t tipo) {
    bool fallo = false;
    db::Recordset rs =
        catalogo.open_recordset("SELECT * FROM Bloques_Minimos WHERE imo_ejercicio=" +
                                    std::to_string(text::cint(Variant(common::gsEjercicio))) +
                                    " AND imo_dic=" + std::to_string(tipo) + " ORDER BY imo_ane, imo_indi ",
                                db::RecordsetType::Snapshot);
    for (; !rs.eof(); rs.move_next()) {
        const std::string hoja = NombreHojaAnexo(Numero(Campo(rs, "imo_ane")));
        const std::string indi = Campo(rs, "imo_indi"), indf = Campo(rs, "imo_indf");
        const int16_t col = Numero(Campo(rs, "imo_col"));
        xl::Worksheet& h = Hoja(hoja);
        int16_t desde = 1;
        const int16_t primera = BuscaFilaIndice(indi, hoja, desde);
        int16_t ultima = primera;
        // The last key is sought only below the first, so a last key placed above it counts as
        // missing and the block as unanswered.
        if (primera != 0 && indf != indi) {
            int16_t siguiente = static_cast<int16_t>(primera + 1);
            ultima = BuscaFilaIndice(indf, hoja, siguiente);
        }
        // A block whose first or last key is missing has no rows to answer it.
        bool contestado = false;
        if (primera != 0 && ultima != 0) {
            if (primera != ultima) {
                for (int32_t r = primera; r <= ultima && !contestado; ++r) contestado = h.cells(r, col).text() == "SI";
            } else {
                contestado = !h.cells(primera, col).text().empty();
            }
        }
        if (!contestado) {
            reporte.escribe(Campo(rs, "imo_mensaje"));
            fallo = true;
        }
    }
    return fallo;
}

// Returns true when something failed. For each row, the condition cell is the imo_ind_cond row in
// column imo_col_cond. Only when it reads "SI" is the block from imo_indi to imo_indf checked, and
// the block is complete when every row marked "I" in CW has text in column imo_colDatos; rows with
// any other mark are passed over.
bool Validacion::ValidaIndicesCondicionales(db::Database& catalogo, int16_t tipo) {
    bool fallo = false;
    db::Recordset rs =
        catalogo.open_recordset("SELECT * FROM Indices_Condicionales WHERE imo_dic=" + std::to_string(tipo) +
                                    " ORDER BY imo_ane_cond, imo_ind_cond, imo_ane, imo_indi ",
                                db::RecordsetType::Snapshot);
    for (; !rs.eof(); rs.move_next()) {
        const std::string ane_cond = Campo(rs, "imo_ane_cond"), ind_cond = Campo(rs, "imo_ind_cond");
        const std::string hoja_cond = NombreHojaAnexo(Numero(ane_cond));
        int16_t desde = 1;
        const int16_t fila_cond = BuscaFilaIndice(ind_cond, hoja_cond, desde);
        if (fila_cond == 0) {
            MsgBox("El indice " + ind_cond + " no fue encontrado en el anexo -" + ane_cond + "- .", vbOKOnly);
            // A missing condition key shows a message and ends the whole check at once, reporting
            // failure and skipping the remaining rows.
            return true;
        }
        if (Hoja(hoja_cond).cells(fila_cond, Numero(Campo(rs, "imo_col_cond"))).text() != "SI") continue;
        const std::string hoja = NombreHojaAnexo(Numero(Campo(rs, "imo_ane")));
        xl::Worksheet& h = Hoja(hoja);
        const int16_t col = Numero(Campo(rs, "imo_colDatos"));
        int16_t desde1 = 1;
        const int16_t primera = BuscaFilaIndice(Campo(rs, "imo_indi"), hoja, desde1);
        int16_t ultima = 0;
        if (primera != 0) {
            int16_t siguiente = static_cast<int16_t>(primera + 1);
            ultima = BuscaFilaIndice(Campo(rs, "imo_indf"), hoja, siguiente);
        }
        // A block whose first or last key is missing cannot be complete.
        bool completo = primera != 0 && ultima != 0;
        // A missing first or last key leaves completo false, so the loop does not run and the
        // block's message is written.
        for (int32_t r = primera; completo && r <= ultima; ++r)
            if (h.cells(r, kColMarca).text() == "I" && h.cells(r, col).text().empty()) completo = false;
        if (!completo) {
            reporte.escribe(Campo(rs, "imo_mensaje"));
            fallo = true;
        }
    }
    return fallo;
}

}  // namespace korvel::validation
