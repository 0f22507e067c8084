// Saving the person, letter, general-data and free-text sheets of a report workbook into the
// report database and its free-text files, the save of every sheet, and the removal of a
// report's register row and people.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/schema.h"
#include "common/text_utils.h"
#include "platform/db/errors.h"
#include "platform/files/files.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/worksheet.h"
#include "workbook/annex_keys.h"
#include "workbook/cls_excel_n.h"
#include "workbook/engine_log.h"

namespace korvel::workbook {

namespace fs = std::filesystem;
using namespace text;

using engine_log::registra;

namespace {

// A cell's value as text, with a Null cell read as the empty string.
std::string celda(xl::Worksheet& hoja, int32_t fila, int32_t col) {
    const Variant v = hoja.cells(fila, col).value();
    return v.is_null() ? std::string() : v.text_or_empty();
}

// Reads the cell at `direccion` through val and truncates the result to int32; the savers use it
// for the last sheet row to read.
int32_t entero(xl::Worksheet& hoja, const char* direccion) {
    return static_cast<int32_t>(val(hoja.range(direccion).value().text_or_empty()));
}

// The field types Nombres::valor turns into numbers; a column of any other type keeps the cell's
// text.
bool es_numerico(db::FieldType t) {
    switch (t) {
        case db::FieldType::Byte:
        case db::FieldType::Integer:
        case db::FieldType::Long:
        case db::FieldType::Single:
        case db::FieldType::Double:
        case db::FieldType::Currency: return true;
        default: return false;
    }
}

// The tables and columns of the report database that a sheet may name. A name the database
// does not hold is refused (3078 for a table, 3265 for a column) before it reaches SQL; the
// names handed back are the database's own spelling, to be quoted with [].
class Nombres {
public:
    // Holds a reference only, so the database must outlive this object.
    explicit Nombres(db::Database& base) : base_(base) {}

    // Compares the trimmed name with each table name through same_name and returns the database's
    // spelling. The table list is asked for again on each call; only columns are cached.
    std::string tabla(const std::string& nombre) {
        for (const std::string& t : base_.table_names())
            if (text::same_name(t, trim(nombre))) return t;
        throw VbError(db::kErrTableNotFound, "No se encuentra la tabla '" + nombre + "'.");
    }
    // The first lookup for a table fetches its fields into campos_. The reference returned stays
    // valid while this object lives, since later map insertions move no existing entry.
    const db::FieldDef& columna(const std::string& tabla, const std::string& nombre) {
        auto it = campos_.find(tabla);
        if (it == campos_.end()) it = campos_.emplace(tabla, base_.table_fields(tabla)).first;
        for (const db::FieldDef& f : it->second)
            if (text::same_name(f.name, trim(nombre))) return f;
        throw VbError(db::kErrItemNotFound, "La tabla " + tabla + " no tiene la columna '" + nombre + "'.");
    }
    // A cell's text as the column's value: a number for a numeric column when it reads as one.
    static Variant valor(const db::FieldDef& f, const std::string& texto) {
        // For example, "12.5" for a Double column becomes the number 12.5, while "abc" for that
        // column stays text.
        if (es_numerico(f.type) && is_numeric(Variant(texto))) return Variant(val(texto));
        return Variant(texto);
    }

private:
    db::Database& base_;
    // Fields per table, keyed by the spelling that tabla returns.
    std::map<std::string, std::vector<db::FieldDef>> campos_;
};

}  // namespace

// Walks rows 11 to H3 in one transaction. Consecutive rows naming the same table in column G form
// a block. The block's first field row gives the key, whose row is deleted and inserted again
// holding only that key. Each later row updates one column of it. Returns 1 when a block was
// skipped for lack of a key or on any escaping exception.
int16_t clsExcelN::SalvaDatECR(xl::Worksheet& hoja, const std::string& tipo) {
    int16_t resultado = 0;
    try {
        // Values are read from column C for years from 2008 on and from column B before that; for
        // example, "2007" gives column 2.
        const int32_t columna = val(common::gsEjercicio) >= 2008 ? 3 : 2;
        const int32_t ultima = entero(hoja, "H3");
        common::BaseAbierta base(common::gsBaseDictamen);
        Nombres nombres(*base);
        db::Database::Transaction transaccion(*base);
        std::string tabla, llave_col;
        Variant llave;
        bool bloque_valido = false;
        // When H3 holds less than 11, no row is read and the empty transaction is still committed.
        for (int32_t r = 11; r <= ultima; ++r) {
            const std::string g = trim(celda(hoja, r, 7));
            // An empty column G means the persona table.
            const std::string de_fila = g.empty() ? "persona" : g;
            const std::string f = trim(celda(hoja, r, 6));
            const std::string b = celda(hoja, r, columna);
            // A heading row names no field: it is neither a key nor a value.
            if (f.empty()) continue;
            // Rows without a field are skipped before this test, so a heading row does not end a
            // block. A table that comes back after another block starts a new block and replaces
            // its key's row again.
            if (tabla.empty() || !text::same_name(de_fila, tabla)) {
                // The first row of a block: its field is the key of the row the block becomes.
                tabla = de_fila;
                bloque_valido = false;
                // The table name is already taken, so `bloque_valido` stays false and every later
                // row of this block is skipped at the check below.
                if (b.empty()) {
                    registra("SalvaDatECR", 0,
                             "Sin llave en la fila " + std::to_string(r) + " de la hoja " + hoja.name() +
                                 ": su bloque no se guarda");
                    resultado = 1;
                    continue;
                }
                // Unlike the value rows, an unknown table or key column here leaves the loop. The
                // whole save is then lost without a commit and returns 1.
                const std::string t = nombres.tabla(tabla);
                const db::FieldDef& campo = nombres.columna(t, f);
                const bool persona = text::same_name(t, "persona");
                llave_col = campo.name;
                llave = Nombres::valor(campo, b);
                // The row of that key is replaced.
                std::vector<Variant> p{llave};
                // persona rows are told apart by PER_TPO as well as by the key, so one key can
                // have a row for each type.
                if (persona) p.push_back(Variant(tipo));
                // Any column the block does not fill is left at whatever this INSERT gives it.
                base->execute(
                    "DELETE FROM [" + t + "] WHERE [" + llave_col + "] = ?" + (persona ? " AND PER_TPO = ?" : ""), p);
                base->execute("INSERT INTO [" + t + "] ([" + llave_col + "]" + (persona ? ", PER_TPO" : "") +
                                  ") VALUES (?" + (persona ? ", ?" : "") + ")",
                              p);
                bloque_valido = true;
                continue;
            }
            // A row with an empty value cell leaves its column as the INSERT left it.
            if (!bloque_valido || b.empty()) continue;
            const std::string t = nombres.tabla(tabla);
            // A field whose table has no such column is left out and logged; the rest of the
            // sheet is still saved.
            const db::FieldDef* hallado = nullptr;
            try {
                hallado = &nombres.columna(t, f);
            } catch (const VbError& e) {
                registra("SalvaDatECR", db::kErrItemNotFound,
                         "Fila " + std::to_string(r) + " de la hoja " + hoja.name() + " no se guarda: " + e.what());
                continue;
            }
            const db::FieldDef& campo = *hallado;
            const bool persona = text::same_name(t, "persona");
            // The parameters follow the placeholders: the new value, then the key, then PER_TPO
            // for persona.
            std::vector<Variant> p{Nombres::valor(campo, b), llave};
            if (persona) p.push_back(Variant(tipo));
            base->execute("UPDATE [" + t + "] SET [" + campo.name + "] = ? WHERE [" + llave_col + "] = ?" +
                              (persona ? " AND PER_TPO = ?" : ""),
                          p);
        }
        transaccion.commit();
        return resultado;
    } catch (const std::exception& e) {
        registra("SalvaDatECR", e);
        return 1;
    }
}

// Makes two passes over rows 4 to G3 in one transaction: first the PERSONA rows, then the CARTA
// rows. A field or value cell that is empty skips its row.
int16_t clsExcelN::SalvaCarta(xl::Worksheet& hoja) {
    try {
        const int32_t ultima = entero(hoja, "G3");
        common::BaseAbierta base(common::gsBaseDictamen);
        Nombres nombres(*base);
        db::Database::Transaction transaccion(*base);
        for (int32_t r = 4; r <= ultima; ++r) {
            // The comparison is exact, so "Persona" in column G is not taken.
            if (celda(hoja, r, 7) != "PERSONA") continue;
            const std::string b = celda(hoja, r, 2);
            if (b.empty()) continue;
            // An unknown column throws out of the loop, so nothing of the sheet is committed.
            const db::FieldDef& campo = nombres.columna(nombres.tabla("persona"), celda(hoja, r, 6));
            const Variant valor = Nombres::valor(campo, b);
            // Column H gives the PER_TPO the row belongs to.
            const Variant tipo(celda(hoja, r, 8));
            if (celda(hoja, r, 9) == "U") {
                base->execute("UPDATE persona SET [" + campo.name + "] = ? WHERE PER_TPO = ?",
                              std::vector<Variant>{valor, tipo});
            } else {
                const std::vector<Variant> p{valor, tipo};
                auto rs = base->open_recordset("SELECT * FROM persona WHERE [" + campo.name + "] = ? AND PER_TPO = ?",
                                               db::RecordsetType::Snapshot, p);
                if (rs.eof()) base->execute("INSERT INTO persona ([" + campo.name + "], PER_TPO) VALUES (?, ?)", p);
            }
        }
        for (int32_t r = 4; r <= ultima; ++r) {
            if (celda(hoja, r, 7) != "CARTA") continue;
            const std::string f = trim(celda(hoja, r, 6));
            const std::string b = celda(hoja, r, 2);
            if (f.empty() || b.empty()) continue;
            // Each carta attribute is replaced, and its value is stored as text without
            // Nombres::valor.
            base->execute("DELETE FROM carta WHERE ATRIBUTO = ?", std::vector<Variant>{Variant(f)});
            base->execute("INSERT INTO carta (ATRIBUTO, CUA_DES) VALUES (?, ?)",
                          std::vector<Variant>{Variant(f), Variant(b)});
        }
        transaccion.commit();
        return 0;
    } catch (const std::exception& e) {
        registra("SalvaCarta", e);
        return 1;
    }
}

// Uses the same row range and value column as SalvaDatECR. Each attribute is deleted and inserted
// again, so when the sheet names an attribute twice, the later row wins.
int16_t clsExcelN::SalvaDatGen(xl::Worksheet& hoja) {
    try {
        const int32_t columna = val(common::gsEjercicio) >= 2008 ? 3 : 2;
        const int32_t ultima = entero(hoja, "H3");
        common::BaseAbierta base(common::gsBaseDictamen);
        db::Database::Transaction transaccion(*base);
        for (int32_t r = 11; r <= ultima; ++r) {
            const std::string f = trim(celda(hoja, r, 6));
            const std::string b = celda(hoja, r, columna);
            if (f.empty() || b.empty()) continue;
            base->execute("DELETE FROM cuantitativos WHERE ATRIBUTO = ?", std::vector<Variant>{Variant(f)});
            base->execute("INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES (?, ?)",
                          std::vector<Variant>{Variant(f), Variant(b)});
        }
        transaccion.commit();
        return 0;
    } catch (const std::exception& e) {
        registra("SalvaDatGen", e);
        return 1;
    }
}

int16_t clsExcelN::SalvaInfAdi(xl::Worksheet& hoja, const std::string& letra) {
    try {
        // Leaves the sheet's name in the member sHoja as well.
        sHoja = hoja.name();
        // The box name is "txt" plus the sheet name. When the name has a space, the text "ormación
        // " is first taken out through QuitaCadena; for example, a sheet "Anexo" gives "txtAnexo".
        const std::string caja =
            "txt" + (sHoja.find(' ') == std::string::npos ? sHoja : common::QuitaCadena(sHoja, "ormación ", ""));
        // Only a one-character `letra` gives a suffix; any other length writes to the database
        // path without its last four characters.
        const std::string_view sufijo = letra.size() == 1 ? common::free_text_suffix(letra[0]) : std::string_view();
        // Keeps the `len - 4` below from going negative.
        if (len(common::gsBaseDictamen) < 4) throw vb_error(5);
        // For example, "dict.mdb" with no suffix gives "dict"; with a suffix, free_text_name
        // builds the name from "dict" and the suffix.
        const std::string ruta =
            sufijo.empty() ? left(common::gsBaseDictamen, len(common::gsBaseDictamen) - 4)
                           : common::free_text_name(left(common::gsBaseDictamen, len(common::gsBaseDictamen) - 4), sufijo);
        if (!ExcApp) throw vb_error(91);
        xl::Control* control = ExcApp->worksheets(sHoja).control(caja);
        if (!control) throw VbError(1004, "Unable to get the OLEObjects property: " + caja);
        const std::string texto = control->text();
        const fs::path archivo = common::resolve_path(ruta);
        // An empty box removes an existing file instead of writing an empty one. A failed removal
        // throws error 70, is logged and returns 1.
        if (texto.empty()) {
            std::error_code ec;
            if (!common::fnExisteArchivo(ruta).empty()) fs::remove(archivo, ec);
            if (ec) throw vb_error(70);
            return 0;
        }
        // The file is Windows-1252: a character it cannot hold is refused, never written as "?".
        if (std::string refusal = text::outside_cp1252(texto); !refusal.empty()) throw VbError(5, refusal);
        // The loader takes this last line end off again.
        files::write_file(archivo, utf8_to_cp1252(texto + "\r\n"));
        return 0;
    } catch (const std::exception& e) {
        registra("SalvaInfAdi", e);
        return 1;
    }
}

// Saves every sheet through SalvaAnexo except "Oculta" and "Procesa", counting sheets from 1. The
// 91 error for a missing workbook is not caught here and reaches the caller.
void clsExcelN::SalvarTodo() {
    if (!ExcApp || !ExcApp->active_workbook()) throw vb_error(91);
    std::shared_ptr<xl::Workbook> wb = ExcApp->active_workbook();
    for (int i = 1; i <= wb->sheet_count(); ++i) {
        xl::Worksheet& hoja = wb->sheet(i);
        if (hoja.name() == "Oculta" || hoja.name() == "Procesa") continue;
        SalvaAnexo(hoja);
    }
    // The closing message runs through the workbook's "Mensaje" macro whatever each sheet's save
    // returned.
    ExcApp->run("Mensaje", {Variant("El proceso de Guardar terminó satisfactoriamente"), Variant(int16_t{64}),
                            Variant("Microsoft Excel")});
}

// Works on the year's master database in one transaction. It deletes the company row, then each of
// its three people no other company names in the same role, then the accountant's firm.
int16_t clsExcelN::BorraTablas(const std::string& emp_id) {
    try {
        // A non-numeric id is refused before any query is run.
        if (!is_numeric(Variant(emp_id))) throw VbError(3075, "Syntax error in query expression 'emp_id = '");
        const int anio = static_cast<int>(val(common::gsEjercicio));
        common::BaseAbierta base(common::path_in(common::fnRutaAplicacion(), common::schema::nombre_maestra(anio)));
        db::Database::Transaction transaccion(*base);
        const Variant id(val(emp_id));
        // Slots 0 to 2 hold the RFCs of the roles PER_RFC, PER_RFC2 and PER_RFC3. A company not
        // found leaves all three empty, so nothing more is deleted and 0 is returned.
        std::string rfc[3];
        {
            auto rs = base->open_recordset("SELECT * FROM Empresa WHERE emp_id = ?", db::RecordsetType::Dynaset,
                                           std::span<const Variant>(&id, 1));
            if (!rs.eof()) {
                rfc[0] = trim(rs["PER_RFC"].text_or_empty());
                rfc[1] = trim(rs["PER_RFC2"].text_or_empty());
                rfc[2] = trim(rs["PER_RFC3"].text_or_empty());
                // The company is removed first, so the reference checks below do not count it.
                rs.remove();
            }
        }
        // A person goes only when no other report names it in the same role.
        static constexpr const char* kRol[] = {"PER_RFC", "PER_RFC2", "PER_RFC3"};
        // Role i deletes persons of type kTipo[i]: E for PER_RFC, C for PER_RFC2, R for PER_RFC3.
        static constexpr const char* kTipo[] = {"E", "C", "R"};
        std::string firma;
        bool contador_borrado = false;
        for (int i = 0; i < 3; ++i) {
            if (rfc[i].empty()) continue;
            const Variant r(rfc[i]);
            auto otros = base->open_recordset(std::string("SELECT emp_id FROM Empresa WHERE ") + kRol[i] + " = ?",
                                              db::RecordsetType::Snapshot, std::span<const Variant>(&r, 1));
            if (!otros.eof()) continue;
            const std::vector<Variant> p{r, Variant(kTipo[i])};
            // The second role, type C: its firm is read before its person row is deleted.
            if (i == 1) {
                auto rs = base->open_recordset("SELECT DES_DES FROM persona WHERE per_rfc = ? AND per_tpo = ?",
                                               db::RecordsetType::Snapshot, p);
                if (!rs.eof()) firma = trim(rs.field(0).text_or_empty());
                // Set even when no persona row matched, in which case `firma` stays empty and no
                // firm is touched.
                contador_borrado = true;
            }
            base->execute("DELETE FROM persona WHERE per_rfc = ? AND per_tpo = ?", p);
        }
        // The accountant's firm goes with the last accountant that belongs to it.
        if (contador_borrado && !firma.empty()) {
            const Variant f(firma);
            auto otros = base->open_recordset("SELECT per_rfc FROM persona WHERE DES_DES = ?",
                                              db::RecordsetType::Snapshot, std::span<const Variant>(&f, 1));
            if (otros.eof()) base->execute("DELETE FROM despacho WHERE des_rfc = ?", std::vector<Variant>{f});
        }
        transaccion.commit();
        return 0;
    } catch (const std::exception& e) {
        registra("BorraTablas", e);
        return 1;
    }
}

}  // namespace korvel::workbook
