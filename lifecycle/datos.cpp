// The data of a report carried into the next fiscal year through the mapping table.
#include <cmath>
#include <fstream>
#include <set>

#include "common/annex_columns.h"
#include "common/base_lock.h"
#include "common/globals.h"
#include "platform/interaction/interaction.h"
#include "common/log.h"
#include "lifecycle/conversion.h"
#include "platform/db/errors.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"

namespace korvel::lifecycle {
namespace {

using db::RecordsetType;

// Counts one error in the run's counters and logs it under the given label. Both single mapping
// rows and the whole run report their failures through this.
void registra_error(const char* etiqueta, const VbError& e, Contadores& cuenta) {
    ++cuenta.errores;
    log_error(etiqueta, e);
}

// A number of the mapping table as written in a name: the annex with three digits, the column
// with two. Only whole numbers 0..999 name a table or column.
std::string con_digitos(const std::string& numero, const char* formato) {
    // The text must pass VB's numeric test and then be a whole number from 0 to 999, or
    // kErrSyntaxInExpression is raised. The result is padded by the VB format string, so "5" with
    // "000" gives "005" and "7" with "00" gives "07"; "5.5" and "1000" are refused.
    if (!text::is_numeric(Variant(numero))) throw VbError(db::kErrSyntaxInExpression, "Número no válido en la tabla de conversión: " + numero);
    const double v = text::val(numero);
    if (v < 0 || v > 999 || v != std::floor(v)) throw VbError(db::kErrSyntaxInExpression, "Número no válido en la tabla de conversión: " + numero);
    return text::format(Variant(v), formato);
}

// Any numeric text is accepted, including a fraction ("10.5" gives 10.5f). The value is cast to
// float so it matches the float keys that tabla_origen and tabla_destino build from IND_NUM.
float indice(const std::string& numero) {
    if (!text::is_numeric(Variant(numero))) throw VbError(db::kErrSyntaxInExpression, "Índice no válido en la tabla de conversión: " + numero);
    return static_cast<float>(text::val(numero));
}

// "7" gives "C07", the upper-case form under which the source and target column maps store a data
// column.
std::string columna(const std::string& numero) { return "C" + con_digitos(numero, "00"); }

}  // namespace

// A source annex table, read once: its columns by upper-case name and its rows by IND_NUM
// (the first row of an index wins).
struct Conversor::TablaOrigen {
    // Maps each upper-case field name to its position in every row vector of filas.
    std::map<std::string, int> columnas;
    // Rows whose IND_NUM is Null are never stored.
    std::map<float, std::vector<Variant>> filas;
};

// A target annex table: its columns, the indexes it held before, and the cells gathered.
struct Conversor::TablaDestino {
    // The upper-case field names of the target, checked before a cell is queued.
    std::set<std::string> columnas;
    // Decides in termina whether a gathered row is written by INSERT or by UPDATE.
    std::set<float> existentes;
    // Maps index to column to value; a later mapping row aimed at the same cell replaces the
    // earlier value.
    std::map<float, std::map<std::string, Variant>> pendientes;
};

// Both databases stay open from here until termina closes them.
Conversor::Conversor(const std::string& origen, const std::string& destino, std::string ejercicio, int16_t tipo,
                     std::string log, Contadores& cuenta)
    : origen_(std::make_unique<BaseAbierta>(origen)),
      destino_(std::make_unique<BaseAbierta>(destino)),
      ejercicio_(std::move(ejercicio)),
      tipo_(tipo),
      log_(std::move(log)),
      cuenta_(cuenta) {}

// Writes whatever was gathered even when the caller never called termina. Exceptions are swallowed
// because a destructor must not throw; terminado_ makes a repeated call do nothing.
Conversor::~Conversor() {
    try {
        termina();
    } catch (const std::exception&) {
    }
}

// An absent table is cached as a null pointer, so later lookups return null without asking the
// database again.
Conversor::TablaOrigen* Conversor::tabla_origen(const std::string& nombre) {
    auto it = origenes_.find(nombre);
    if (it != origenes_.end()) return it->second.get();
    std::unique_ptr<TablaOrigen> t;
    if (origen().has_table(nombre)) {
        t = std::make_unique<TablaOrigen>();
        auto rs = origen().open_recordset("SELECT * FROM [" + nombre + "]", RecordsetType::Snapshot);
        int ind = -1;
        for (int i = 0; i < rs.field_count(); ++i) {
            const std::string n = text::ucase(rs.field_name(i));
            t->columnas[n] = i;
            if (n == "IND_NUM") ind = i;
        }
        // This raises before anything is cached, so each later lookup of such a table reads it
        // again and raises again.
        if (ind < 0) throw VbError(db::kErrItemNotFound, "Item not found in this collection: IND_NUM");
        for (; !rs.eof(); rs.move_next()) {
            std::vector<Variant> fila;
            for (int i = 0; i < rs.field_count(); ++i) fila.push_back(rs.field(i));
            const Variant& k = fila[ind];
            if (k.is_null()) continue;
            // emplace keeps the first row of a repeated index.
            t->filas.emplace(static_cast<float>(k.to_double()), std::move(fila));
        }
    }
    return (origenes_[nombre] = std::move(t)).get();
}

// Unlike the source side, an absent table is not cached. The null result tells CopiaElValor to
// call crea_tabla, which stores the entry itself.
Conversor::TablaDestino* Conversor::tabla_destino(const std::string& nombre) {
    auto it = destinos_.find(nombre);
    if (it != destinos_.end()) return it->second.get();
    if (!destino().has_table(nombre)) return nullptr;
    auto t = std::make_unique<TablaDestino>();
    for (const auto& f : destino().table_fields(nombre)) t->columnas.insert(text::ucase(f.name));
    auto rs = destino().open_recordset("SELECT IND_NUM FROM [" + nombre + "]", RecordsetType::Snapshot);
    for (; !rs.eof(); rs.move_next())
        if (!rs.field(0).is_null()) t->existentes.insert(static_cast<float>(rs.field(0).to_double()));
    return (destinos_[nombre] = std::move(t)).get();
}

// The file is reopened in binary append mode for each line, and the UTF-8 text is written as
// CP1252 with a CRLF ending.
void Conversor::escribe_log(const std::string& linea) {
    std::ofstream out(log_, std::ios::binary | std::ios::app);
    out << text::utf8_to_cp1252(linea) << "\r\n";
}

// The column count and each column's code come from CargaYCuenta. Each Cnn text column gets the
// width that fnLongitudTipo gives for its code. With n = 0 the table holds only IND_NUM.
void Conversor::crea_tabla(const std::string& nombre) {
    ++cuenta_.anexos;
    escribe_log("Anexo transformado : " + nombre);
    CodigosColumna codigos{};
    const int16_t n = CargaYCuenta(codigos, ejercicio_, tipo_, nombre);
    db::TableDef def{nombre, {}, {"IND_NUM"}};
    def.fields.push_back({"IND_NUM", db::FieldType::Single, 0, false, true, ""});
    for (int i = 1; i <= n; ++i)
        def.fields.push_back({"C" + text::format(Variant(static_cast<int32_t>(i)), "00"), db::FieldType::Text,
                              static_cast<int>(fnLongitudTipo(std::to_string(codigos[i]))), true, false, ""});
    destino().create_table(def);
    // The new entry has an empty existentes set, so every index gathered for this table is written
    // by INSERT.
    auto t = std::make_unique<TablaDestino>();
    for (const auto& f : def.fields) t->columnas.insert(text::ucase(f.name));
    destinos_[nombre] = std::move(t);
}

// Each gathered row becomes one statement. For example, new index 3 with C02 and C05 gives "INSERT
// INTO [005] ([IND_NUM], [C02], [C05]) VALUES (?, ?, ?)" with the values 3, C02, C05. An index
// that already existed gives "UPDATE ... SET [C02] = ?, [C05] = ? WHERE IND_NUM = ?".
void Conversor::termina() {
    if (terminado_) return;
    terminado_ = true;
    {
        // Every write of the run shares this one transaction, committed after the last table.
        db::Database::Transaction tx(destino());
        for (auto& [nombre, t] : destinos_) {
            for (auto& [ind, celdas] : t->pendientes) {
                if (celdas.empty()) continue;
                const bool nueva = !t->existentes.count(ind);
                std::vector<Variant> valores;
                std::string sql;
                if (nueva) {
                    std::string cols = "[IND_NUM]", marcas = "?";
                    valores.push_back(Variant(ind));
                    for (const auto& [c, v] : celdas) {
                        cols += ", [" + c + "]";
                        marcas += ", ?";
                        valores.push_back(v);
                    }
                    sql = "INSERT INTO [" + nombre + "] (" + cols + ") VALUES (" + marcas + ")";
                } else {
                    for (const auto& [c, v] : celdas) {
                        sql += (sql.empty() ? "" : ", ") + ("[" + c + "] = ?");
                        valores.push_back(v);
                    }
                    sql = "UPDATE [" + nombre + "] SET " + sql + " WHERE IND_NUM = ?";
                    valores.push_back(Variant(ind));
                }
                try {
                    destino().execute(sql, valores);
                    continue;
                } catch (const VbError&) {
                }
                // The row as a whole was refused: write it cell by cell, so that only the
                // refused cells are lost (a new row is stored with its first cell accepted).
                bool guardada = !nueva;
                for (const auto& [c, v] : celdas) {
                    try {
                        if (guardada) {
                            const Variant p[] = {v, Variant(ind)};
                            destino().execute("UPDATE [" + nombre + "] SET [" + c + "] = ? WHERE IND_NUM = ?", p);
                        } else {
                            const Variant p[] = {Variant(ind), v};
                            destino().execute("INSERT INTO [" + nombre + "] ([IND_NUM], [" + c + "]) VALUES (?, ?)", p);
                            guardada = true;
                        }
                    } catch (const VbError& e) {
                        // Each refused cell counts as one error.
                        registra_error("ModConver:CopiaElValor", e, cuenta_);
                    }
                }
            }
        }
        tx.commit();
    }
    // Closing comes after the commit; terminado_ keeps the destructor's call from closing a second
    // time.
    origen_->close();
    destino_->close();
}

// Carries one mapping row from a source cell to a target cell. Any VbError is counted and
// swallowed, so a bad row never stops the rows after it.
void CopiaElValor(Conversor& c, const std::string& anexo_o, const std::string& indice_o, const std::string& columna_o,
                  const std::string& anexo_d, const std::string& indice_d, const std::string& columna_d,
                  const std::string& etiqueta) {
    try {
        const std::string tabla_o = con_digitos(anexo_o, "000");
        const std::string tabla_d = con_digitos(anexo_d, "000");
        Conversor::TablaOrigen* o = c.tabla_origen(tabla_o);
        // A source annex that is absent is skipped silently.
        if (!o) return;
        // The target table is created before the value is read, so it exists even when every
        // mapped value turns out blank.
        if (!c.tabla_destino(tabla_d)) c.crea_tabla(tabla_d);
        std::string valor;
        // When the index is absent, valor stays empty and the row ends at the blank test. The
        // column is checked only when the row exists.
        auto fila = o->filas.find(indice(indice_o));
        if (fila != o->filas.end()) {
            auto col = o->columnas.find(columna(columna_o));
            if (col == o->columnas.end())
                throw VbError(db::kErrItemNotFound, "Item not found in this collection: " + columna(columna_o));
            const Variant& v = fila->second[col->second];
            if (v.is_null()) throw VbError(94, "Invalid use of Null");
            valor = v.text_or_empty();
        }
        if (text::trim(valor).empty()) return;
        Conversor::TablaDestino* d = c.tabla_destino(tabla_d);
        const float k = indice(indice_d);
        // An index is counted and logged only the first time it reaches the target, whether it was
        // there before or is already pending.
        const bool existe = d->existentes.count(k) || d->pendientes.count(k);
        if (!existe) {
            ++c.cuenta_.indices;
            c.escribe_log("Indice transformado : " + etiqueta + " del Anexo " + tabla_d);
        }
        const std::string col_d = columna(columna_d);
        if (!d->columnas.count(col_d)) throw VbError(db::kErrItemNotFound, "Item not found in this collection: " + col_d);
        d->pendientes[k][col_d] = Variant(valor);
    } catch (const VbError& e) {
        registra_error("ModConver:CopiaElValor", e, c.cuenta_);
    }
}

// Creates Cuantitativos when the target lacks it, using a separate connection that is closed
// before the Conversor opens the file. It then writes the CUA_DICT row with the fiscal year and
// copies the CUA_AUTOCOM and CUA_ALAF rows from the source.
void CopiaDatosde(const std::string& origen, const std::string& destino, const std::string& ejercicio, int16_t tipo,
                  const std::string& log, Contadores& cuenta) {
    std::unique_ptr<Conversor> c;
    try {
        set_mouse_pointer(MousePointer::Hourglass);
        // Any result other than 1 leads to creating the table.
        if (fnExisteTabla(destino, "Cuantitativos") != 1) {
            BaseAbierta d(destino);
            d->create_table({"Cuantitativos",
                             {{"ATRIBUTO", db::FieldType::Text, 20, false, false, ""},
                              {"CUA_DES", db::FieldType::Text, 100, true, false, ""}},
                             {}});
            d.close();
        }
        c = std::make_unique<Conversor>(origen, destino, ejercicio, tipo, log, cuenta);
        {
            auto dict = c->destino().open_recordset("SELECT * FROM Cuantitativos Where [ATRIBUTO]='CUA_DICT'");
            if (dict.eof()) {
                dict.add_new();
                dict.set_field("ATRIBUTO", Variant("CUA_DICT"));
            } else {
                dict.edit();
            }
            dict.set_field("CUA_DES", Variant(ejercicio));
            dict.update();
            auto src = c->origen().open_recordset(
                "SELECT * FROM Cuantitativos Where [ATRIBUTO] in ('CUA_AUTOCOM','CUA_ALAF')");
            for (; !src.eof(); src.move_next()) {
                dict.add_new();
                dict.set_field("ATRIBUTO", src["ATRIBUTO"]);
                dict.set_field("CUA_DES", src["CUA_DES"]);
                dict.update();
            }
        }
        // The mapping file is named from the last two characters of ejercicio, so "2024" gives
        // "Trans24.mdb" under gsRutaInstalacion.
        BaseAbierta mapa(gsRutaInstalacion + "Trans" + text::right(ejercicio, 2) + ".mdb");
        const Variant p[] = {Variant(tipo)};
        auto rs = mapa->open_recordset("SELECT * FROM [Transforma] Where [Tipo Dictamen] = ?", RecordsetType::Snapshot, p);
        double ultimo = 0;
        // The first row is read without a test: an empty selection is an error of the run.
        do {
            std::string v[9];
            // Fields 1 to 6 and 8 are read by position, in the order CopiaElValor takes them;
            // fields 0 and 7 are not read.
            for (int i : {1, 2, 3, 4, 5, 6, 8}) v[i] = rs.field(i).to_string();
            // A non-numeric annex aborts the whole run, not just the row.
            if (!text::is_numeric(Variant(v[1]))) throw VbError(kErrTypeMismatch, "Type mismatch");
            // Progress output for annexes 5, 5, 6 is "Convirtiendo Anexo 5", ".", "..... Ok",
            // "Convirtiendo Anexo 6".
            if (text::val(v[1]) == ultimo) {
                pfEscribeLog(".", true);
            } else {
                if (ultimo > 0) pfEscribeLog("..... Ok", true);
                pfEscribeLog("Convirtiendo Anexo " + v[1], false);
                ultimo = text::cint(Variant(v[1]));
            }
            CopiaElValor(*c, v[1], v[2], v[3], v[4], v[5], v[6], v[8]);
            rs.move_next();
        } while (!rs.eof());
        mapa.close();
        // Called inside the try so that write failures are counted under this label; the later
        // call then returns at once.
        c->termina();
    } catch (const VbError& e) {
        registra_error("ModConver:CopiaDatosde", e, cuenta);
    }
    // After a failure part-way through, the cells gathered so far are still written and the
    // databases closed.
    if (c) {
        try {
            c->termina();
        } catch (const VbError& e) {
            registra_error("ModConver:CopiaDatosde", e, cuenta);
        }
    }
}

}  // namespace korvel::lifecycle
