// The data of a report carried into the next fiscal year through the mapping table.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <optional>
#include <set>
#include <tuple>

#include "common/annex_columns.h"
#include "common/base_lock.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/program_names.h"
#include "common/text_utils.h"
#include "lifecycle/conversion.h"
#include "lifecycle/files.h"
#include "platform/db/errors.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "workbook/annex_keys.h"

namespace korvel::lifecycle {
namespace {

using db::RecordsetType;

void registra_error(const char* etiqueta, const VbError& e, MappingCounts& cuenta) {
    ++cuenta.errores;
    common::log_error(etiqueta, e);
}

// A number of the mapping table: plain digits are read directly (the usual case, thousands of
// times a run), anything else as VB reads a number; nothing when it is not a number.
std::optional<double> numero(const std::string& texto) {
    if (!texto.empty() && texto.size() < 10) {
        long v = 0;
        bool digitos = true;
        for (const char ch : texto) {
            if (ch < '0' || ch > '9') {
                digitos = false;
                break;
            }
            v = v * 10 + (ch - '0');
        }
        if (digitos) return static_cast<double>(v);
    }
    if (!text::is_numeric(Variant(texto))) return std::nullopt;
    return text::val(texto);
}

// The text of a mapping value as the conversion reads it: whole numbers without a fraction.
// Throws VbError 94 for Null.
std::string texto_de(const Variant& v) {
    if (v.is_number()) {
        const double d = v.to_double();
        if (d == std::floor(d) && std::fabs(d) < 1e9) return std::to_string(static_cast<long long>(d));
    }
    return v.to_string();
}

// A value carried from the old year as text: a Double with every digit it holds (CStr's 15
// would change a 16-digit amount, in the new year and in the list of what was left out).
std::string texto_del_valor(const Variant& v) {
    if (const double* d = v.if_double()) return exact_number_text(*d);
    return v.text_or_empty();
}

// A number of the mapping table as written in a name: the annex with three digits, the column
// with two. Only whole numbers 0..999 name a table or column.
std::string con_digitos(const std::string& texto, int digitos) {
    const auto n = numero(texto);
    const double v = n ? *n : -1;
    if (v < 0 || v > 999 || v != std::floor(v))
        throw VbError(db::kErrSyntaxInExpression, "Número no válido en la tabla de conversión: " + texto);
    // Written by hand: this runs for every cell of the mapping, and formatting through printf
    // was a tenth of the run.
    int k = static_cast<int>(v);
    std::string s(static_cast<std::size_t>(std::max(digitos, k >= 100 ? 3 : k >= 10 ? 2 : 1)), '0');
    for (auto it = s.rbegin(); k > 0; ++it, k /= 10) *it = static_cast<char>('0' + k % 10);
    return s;
}

float indice(const std::string& texto) {
    const auto n = numero(texto);
    if (!n) throw VbError(db::kErrSyntaxInExpression, "Índice no válido en la tabla de conversión: " + texto);
    return static_cast<float>(*n);
}

// A data column's number ("C07" -> 7); 0 for any other column.
int numero_de_columna(const std::string& nombre) {
    if (nombre.size() != 3 || nombre[0] != 'C' || !std::isdigit(static_cast<unsigned char>(nombre[1])) ||
        !std::isdigit(static_cast<unsigned char>(nombre[2])))
        return 0;
    return (nombre[1] - '0') * 10 + (nombre[2] - '0');
}

std::string columna(const std::string& numero) {
    std::string c = con_digitos(numero, 2);
    c.insert(c.begin(), 'C');
    return c;
}

}  // namespace

// A source annex table, read once: its columns by upper-case name and its rows by IND_NUM
// (the first row of an index wins).
struct MappingRun::TablaOrigen {
    std::map<std::string, int> columnas;
    std::map<float, std::vector<Variant>> filas;
    std::set<std::pair<float, int>> nombradas;  // (IND_NUM, column) of the cells the mapping names
};

// A target annex table: its columns with their widths (0 for a column that is not text), the
// indexes it held before, and the cells gathered, each with the source cell it comes from.
struct MappingRun::TablaDestino {
    std::map<std::string, int> columnas;
    std::set<float> existentes;
    std::map<float, std::map<std::string, Celda>> pendientes;
};

MappingRun::MappingRun(const std::string& origen, const std::string& destino, std::string ejercicio, int16_t tipo,
                       std::string log, MappingCounts& cuenta)
    : origen_(std::make_unique<common::BaseAbierta>(origen)),
      destino_(std::make_unique<common::BaseAbierta>(destino)),
      origen_db_(&**origen_),
      destino_db_(&**destino_),
      transaccion_(std::make_unique<db::Database::Transaction>(**destino_)),
      ejercicio_(std::move(ejercicio)),
      tipo_(tipo),
      log_(std::move(log)),
      cuenta_(cuenta) {}

MappingRun::MappingRun(db::Database& origen, db::Database& destino, std::string ejercicio, int16_t tipo,
                       std::string log, MappingCounts& cuenta, ClaveDeRenglon clave_de)
    : origen_db_(&origen),
      destino_db_(&destino),
      ejercicio_(std::move(ejercicio)),
      tipo_(tipo),
      log_(std::move(log)),
      cuenta_(cuenta),
      clave_de_(std::move(clave_de)) {}

MappingRun::~MappingRun() {
    try {
        termina();
    } catch (const std::exception&) {
    }
}

MappingRun::TablaOrigen* MappingRun::tabla_origen(const std::string& nombre) {
    if (origen_visto_ && *origen_visto_ == nombre) return origen_ultimo_;
    auto it = origenes_.find(nombre);
    if (it != origenes_.end()) {
        origen_visto_ = &it->first;
        origen_ultimo_ = it->second.get();
        return origen_ultimo_;
    }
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
        if (ind < 0) throw VbError(db::kErrItemNotFound, "Item not found in this collection: IND_NUM");
        for (; !rs.eof(); rs.move_next()) {
            std::vector<Variant> fila;
            for (int i = 0; i < rs.field_count(); ++i) fila.push_back(rs.field(i));
            const Variant& k = fila[ind];
            if (k.is_null()) continue;
            t->filas.emplace(static_cast<float>(k.to_double()), std::move(fila));
        }
    }
    const auto nueva = origenes_.insert_or_assign(nombre, std::move(t)).first;
    origen_visto_ = &nueva->first;
    origen_ultimo_ = nueva->second.get();
    return origen_ultimo_;
}

MappingRun::TablaDestino* MappingRun::tabla_destino(const std::string& nombre) {
    if (destino_visto_ && *destino_visto_ == nombre) return destino_ultimo_;
    auto it = destinos_.find(nombre);
    if (it != destinos_.end()) {
        destino_visto_ = &it->first;
        destino_ultimo_ = it->second.get();
        return destino_ultimo_;
    }
    if (!destino().has_table(nombre)) return nullptr;
    auto t = std::make_unique<TablaDestino>();
    for (const auto& f : destino().table_fields(nombre))
        t->columnas[text::ucase(f.name)] = f.type == db::FieldType::Text ? f.size : 0;
    auto rs = destino().open_recordset("SELECT IND_NUM FROM [" + nombre + "]", RecordsetType::Snapshot);
    for (; !rs.eof(); rs.move_next())
        if (!rs.field(0).is_null()) t->existentes.insert(static_cast<float>(rs.field(0).to_double()));
    return (destinos_[nombre] = std::move(t)).get();
}

const std::string& MappingRun::tabla_de(Ultima& u, const std::string& anexo) {
    if (u.tabla.empty() || u.anexo != anexo) {
        u.tabla = con_digitos(anexo, 3);
        u.anexo = anexo;
    }
    return u.tabla;
}

void MappingRun::escribe_log(const std::string& linea) { lineas_log_ += text::utf8_to_cp1252(linea) + "\r\n"; }

void MappingRun::crea_tabla(const std::string& nombre) {
    ++cuenta_.anexos;
    escribe_log("Anexo transformado : " + nombre);
    common::CodigosColumna codigos{};
    int16_t n = 0;
    try {
        if (!catalogo_) catalogo_ = std::make_unique<common::BaseAbierta>(common::ruta_catalogo(ejercicio_));
        n = common::CargaYCuenta(codigos, **catalogo_, tipo_, nombre);
    } catch (const std::exception& e) {
        common::log_error("ModConver:CargaYCuenta", e);
    }
    db::TableDef def{nombre, {}, {"IND_NUM"}};
    def.fields.push_back({"IND_NUM", db::FieldType::Single, 0, false, true, ""});
    for (int i = 1; i <= n; ++i)
        def.fields.push_back({"C" + text::format(Variant(static_cast<int32_t>(i)), "00"), db::FieldType::Text,
                              static_cast<int>(common::fnLongitudTipo(std::to_string(codigos[i]))), true, false, ""});
    destino().create_table(def);
    auto t = std::make_unique<TablaDestino>();
    for (const auto& f : def.fields) t->columnas[text::ucase(f.name)] = f.type == db::FieldType::Text ? f.size : 0;
    destinos_[nombre] = std::move(t);
}

void MappingRun::termina() {
    if (terminado_) return;
    terminado_ = true;
    {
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
                        valores.push_back(v.valor);
                    }
                    sql = "INSERT INTO [" + nombre + "] (" + cols + ") VALUES (" + marcas + ")";
                } else {
                    for (const auto& [c, v] : celdas) {
                        sql += (sql.empty() ? "" : ", ") + ("[" + c + "] = ?");
                        valores.push_back(v.valor);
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
                // refused cells are left out, each listed (a new row is stored with its first cell
                // accepted).
                bool guardada = !nueva;
                for (const auto& [c, v] : celdas) {
                    try {
                        if (guardada) {
                            const Variant p[] = {v.valor, Variant(ind)};
                            destino().execute("UPDATE [" + nombre + "] SET [" + c + "] = ? WHERE IND_NUM = ?", p);
                        } else {
                            const Variant p[] = {Variant(ind), v.valor};
                            destino().execute("INSERT INTO [" + nombre + "] ([IND_NUM], [" + c + "]) VALUES (?, ?)", p);
                            guardada = true;
                        }
                    } catch (const VbError& e) {
                        no_llevado(v.origen, v.valor.text_or_empty(),
                                   "el ejercicio nuevo no lo acepta: " + std::string(e.what()));
                    }
                }
            }
        }
        if (transaccion_) {
            transaccion_->commit();
            transaccion_.reset();
        }
    }
    if (!lineas_log_.empty()) {
        try {
            append_private(log_, lineas_log_);
        } catch (const VbError& e) {
            common::log_error("ModConver:CopiaDatosde", e);
        }
        lineas_log_.clear();
    }
    if (origen_) origen_->close();
    if (destino_) destino_->close();
    if (catalogo_) catalogo_->close();
}

void CopiaElValor(MappingRun& c, const std::string& anexo_o, const std::string& indice_o, const std::string& columna_o,
                  const std::string& anexo_d, const std::string& indice_d, const std::string& columna_d,
                  const std::string& etiqueta) {
    try {
        const std::string& tabla_o = c.tabla_de(c.ultima_o_, anexo_o);
        const std::string& tabla_d = c.tabla_de(c.ultima_d_, anexo_d);
        MappingRun::TablaOrigen* o = c.tabla_origen(tabla_o);
        if (!o) return;
        const float k_o = indice(indice_o);
        const float k = indice(indice_d);
        const std::string col_o = columna(columna_o);
        const std::string col_d = columna(columna_d);
        {
            // What the mapping names, for the values it does not name (lleva_no_mapeados).
            auto col = o->columnas.find(col_o);
            if (col != o->columnas.end()) o->nombradas.emplace(k_o, col->second);
            c.destino_de_.try_emplace(tabla_o, tabla_d);
            MappingRun::MapaDestino& m = c.mapa_destino_[tabla_d];
            m.indices.try_emplace(text::trim(etiqueta), k);
            m.celdas.emplace(k, col_d);
        }
        if (!c.tabla_destino(tabla_d)) c.crea_tabla(tabla_d);
        std::string valor;
        auto fila = o->filas.find(k_o);
        if (fila != o->filas.end()) {
            auto col = o->columnas.find(col_o);
            if (col == o->columnas.end())
                throw VbError(db::kErrItemNotFound, "Item not found in this collection: " + col_o);
            const Variant& v = fila->second[col->second];
            if (v.is_null()) throw vb_error(94);
            valor = texto_del_valor(v);
        }
        if (text::trim(valor).empty()) return;
        // From here on the value is known: what keeps it from its target is listed with it.
        // (tabla_origen left the name of the table it gave in origen_visto_.)
        const MappingRun::Origen origen{c.origen_visto_, k_o, numero_de_columna(col_o), nullptr};
        MappingRun::TablaDestino* d = c.tabla_destino(tabla_d);
        const auto col = d->columnas.find(col_d);
        if (col == d->columnas.end()) {
            c.no_llevado(origen, valor,
                         "la columna " + col_d + " no existe en el anexo " + tabla_d + " del ejercicio nuevo");
            return;
        }
        const bool nueva = !d->existentes.count(k) && !d->pendientes.count(k);
        if (c.pon(*d, k, *col, valor, origen) && nueva) {
            ++c.cuenta_.indices;
            c.escribe_log("Indice transformado : " + etiqueta + " del Anexo " + tabla_d);
        }
    } catch (const VbError& e) {
        registra_error("ModConver:CopiaElValor", e, c.cuenta_);
    }
}

bool MappingRun::pon(TablaDestino& d, float k, const std::pair<const std::string, int>& columna,
                     const std::string& valor, const Origen& origen) {
    if (columna.second > 0 && text::len(valor) > columna.second) {
        no_llevado(origen, valor,
                   "más largo que su campo de " + std::to_string(columna.second) + " caracteres en el ejercicio nuevo");
        return false;
    }
    d.pendientes[k][columna.first] = Celda{Variant(valor), origen};
    return true;
}

namespace {

// The data table of a questionnaire sheet: "X_" + the sheet's name ("X_CDF").
bool es_tabla_de_cuestionario(const std::string& nombre) {
    return nombre.size() > 2 && text::ucase(nombre.substr(0, 2)) == "X_" &&
           workbook::annex_keys::es_cuestionario(nombre.substr(2));
}

// The table of an annex as a sheet or the formula table names it ("5" -> "005", a
// questionnaire's key in upper case); nothing for a name that is neither.
std::optional<std::string> tabla_de_hoja(const std::string& hoja) {
    if (es_tabla_de_cuestionario(text::trim(hoja))) return text::ucase(text::trim(hoja));
    const auto n = numero(text::trim(hoja));
    if (!n || *n < 0 || *n > 999 || *n != std::floor(*n)) return std::nullopt;
    return con_digitos(text::trim(hoja), 3);
}

bool es_tabla_de_anexo(const std::string& nombre) {
    return nombre.size() == 3 && nombre.find_first_not_of("0123456789") == std::string::npos;
}

// The sheet a source table belongs to, as the listing of values not carried names it.
std::string hoja_de_tabla(const std::string& nombre) {
    if (es_tabla_de_cuestionario(nombre)) return nombre.substr(2);
    return format_vb_number(text::val(nombre));
}

}  // namespace

void MappingRun::lleva_no_mapeados() {
    // Every annex and questionnaire table of the source, also one that no mapping row names
    // (a table the mapping read already is not read again under another spelling).
    for (const std::string& n : origen().table_names()) {
        if (!es_tabla_de_anexo(n) && !es_tabla_de_cuestionario(n)) continue;
        const bool leida = std::any_of(origenes_.begin(), origenes_.end(),
                                       [&](const auto& o) { return text::same_name(o.first, n); });
        if (!leida) tabla_origen(n);
    }
    // The cells that hold a formula: computed in either year, never typed.
    std::set<std::tuple<std::string, float, int>> formulas;
    if (origen().has_table("FORMULASEXC")) {
        auto rs = origen().open_recordset("SELECT ANEXO, INDICE, COLUMNA FROM [FORMULASEXC]", RecordsetType::Snapshot);
        for (; !rs.eof(); rs.move_next()) {
            const auto tabla = tabla_de_hoja(rs.field(0).text_or_empty());
            const auto ind = numero(text::trim(rs.field(1).text_or_empty()));
            if (!tabla || !ind || rs.field(2).is_null()) continue;
            formulas.emplace(*tabla, static_cast<float>(*ind), static_cast<int>(rs.field(2).to_double()));
        }
    }
    for (auto& [nombre, t] : origenes_) {
        if (!t) continue;
        // The keys of the rows the index table names (the rows a user added among them).
        std::map<float, std::string> claves;
        if (origen().has_table("I" + nombre)) {
            auto rs = origen().open_recordset("SELECT * FROM [I" + nombre + "]", RecordsetType::Snapshot);
            if (rs.field_count() >= 2)
                for (; !rs.eof(); rs.move_next())
                    if (!rs.field(0).is_null())
                        claves[static_cast<float>(rs.field(0).to_double())] = text::trim(rs.field(1).text_or_empty());
        }
        const auto destino = destino_de_.find(nombre);
        const MapaDestino* mapa = destino == destino_de_.end() ? nullptr : &mapa_destino_[destino->second];
        const std::string clave_formulas = es_tabla_de_cuestionario(nombre) ? text::ucase(nombre) : nombre;
        for (const auto& [ind, fila] : t->filas) {
            const auto clave = claves.find(ind);
            for (const auto& [columna_o, i] : t->columnas) {
                const int n = numero_de_columna(columna_o);
                if (n == 0 || static_cast<std::size_t>(i) >= fila.size()) continue;
                const Variant& v = fila[static_cast<std::size_t>(i)];
                if (v.is_null()) continue;
                const std::string valor = texto_del_valor(v);
                if (text::trim(valor).empty() || t->nombradas.count({ind, i}) || formulas.count({clave_formulas, ind, n}))
                    continue;
                const std::string* renglon = nullptr;
                if (clave != claves.end() && !clave->second.empty())
                    renglon = &renglones_.emplace_back(clave->second);
                const Origen origen{&nombre, ind, n, renglon};
                if (mapa && clave != claves.end()) {
                    const auto k = mapa->indices.find(clave->second);
                    TablaDestino* d = k == mapa->indices.end() ? nullptr : tabla_destino(destino->second);
                    const auto col = d ? d->columnas.find(columna_o) : decltype(d->columnas.end()){};
                    if (d && mapa->celdas.count({k->second, columna_o}) && col != d->columnas.end()) {
                        const auto fila_d = d->pendientes.find(k->second);
                        const bool nueva = !d->existentes.count(k->second) && fila_d == d->pendientes.end();
                        if (fila_d == d->pendientes.end() || !fila_d->second.count(columna_o)) {
                            if (pon(*d, k->second, *col, valor, origen) && nueva) {
                                ++cuenta_.indices;
                                escribe_log("Indice transformado : " + clave->second + " del Anexo " + destino->second);
                            }
                            continue;
                        }
                    }
                }
                no_llevado(origen, valor, "sin lugar en el ejercicio nuevo");
            }
        }
    }
}

void MappingRun::no_llevado(const Origen& origen, const std::string& valor, const std::string& motivo) {
    // The row as the user sees it: by the key its sheet shows in column A.
    const std::string hoja = hoja_de_tabla(*origen.tabla);
    std::string renglon = origen.renglon ? *origen.renglon : std::string();
    if (renglon.empty() && clave_de_) renglon = clave_de_(hoja, origen.indice);
    if (renglon.empty()) renglon = "de índice " + format_vb_number(origen.indice);
    std::string linea = "Hoja " + hoja + ", celda " +
                        common::fnLetraColumna(static_cast<int16_t>(origen.columna + 2)) + " del renglón " + renglon +
                        ": " + valor + " (" + motivo + ")";
    escribe_log(std::string(kDatoNoConvertido) + linea);
    cuenta_.no_convertidos.push_back(std::move(linea));
}

namespace {

// The body of a mapping run: the general rows, then every mapping row of the report type.
// Throws VbError; the caller counts it and ends the run.
void copia_datos(MappingRun& c, const std::string& ejercicio, int16_t tipo) {
    // The table is made inside the run's transaction, so the whole mapping is one commit.
    if (!c.destino().has_table("Cuantitativos"))
        c.destino().create_table({"Cuantitativos",
                                  {{"ATRIBUTO", db::FieldType::Text, 20, false, false, ""},
                                   {"CUA_DES", db::FieldType::Text, 100, true, false, ""}},
                                  {}});
    {
        auto dict = c.destino().open_recordset("SELECT * FROM Cuantitativos Where [ATRIBUTO]='CUA_DICT'");
        if (dict.eof()) {
            dict.add_new();
            dict.set_field("ATRIBUTO", Variant("CUA_DICT"));
        } else {
            dict.edit();
        }
        dict.set_field("CUA_DES", Variant(ejercicio));
        dict.update();
        auto src =
            c.origen().open_recordset("SELECT * FROM Cuantitativos Where [ATRIBUTO] in ('CUA_AUTOCOM','CUA_ALAF')");
        for (; !src.eof(); src.move_next()) {
            dict.add_new();
            dict.set_field("ATRIBUTO", src["ATRIBUTO"]);
            dict.set_field("CUA_DES", src["CUA_DES"]);
            dict.update();
        }
    }
    common::BaseAbierta mapa(common::program_path(common::mapping_name(ejercicio)));
    const Variant p[] = {Variant(tipo)};
    // Only the columns the run reads: the type and the description stay in the file.
    auto rs = mapa->open_recordset(
        "SELECT [anexo], [indice], [columna], [anexo_destino], [indice_destino], [columna_destino], [etiqueta] "
        "FROM [Transforma] Where [Tipo Dictamen] = ?",
        RecordsetType::Snapshot, p);
    double ultimo = 0;
    // The first row is read without a test: an empty selection is an error of the run.
    do {
        std::string v[6];
        for (int i = 0; i < 6; ++i) v[i] = texto_de(rs.field(i));
        // The label is text: used in place, not copied, for every row.
        const Variant& e = rs.field(6);
        std::string copia;
        const std::string& etiqueta = e.is_string() ? e.str() : (copia = texto_de(e));
        const auto anexo = numero(v[0]);
        if (!anexo) throw vb_error(kErrTypeMismatch);
        if (*anexo == ultimo) {
            common::pfEscribeLog(".", true);
        } else {
            if (ultimo > 0) common::pfEscribeLog("..... Ok", true);
            common::pfEscribeLog("Convirtiendo Anexo " + v[0], false);
            ultimo = text::cint(Variant(*anexo));
        }
        CopiaElValor(c, v[0], v[1], v[2], v[3], v[4], v[5], etiqueta);
        rs.move_next();
    } while (!rs.eof());
    mapa.close();
    c.lleva_no_mapeados();
}

// Ends a run: the gathered rows written (and, for a run that opened its databases, committed
// and closed); a failure is counted.
void termina_run(MappingRun& c, MappingCounts& cuenta) {
    try {
        c.termina();
    } catch (const VbError& e) {
        registra_error("ModConver:CopiaDatosde", e, cuenta);
    }
}

}  // namespace

void CopiaDatosde(const std::string& origen, const std::string& destino, const std::string& ejercicio, int16_t tipo,
                  const std::string& log, MappingCounts& cuenta) {
    std::unique_ptr<MappingRun> c;
    try {
        set_mouse_pointer(MousePointer::Hourglass);
        c = std::make_unique<MappingRun>(origen, destino, ejercicio, tipo, log, cuenta);
        copia_datos(*c, ejercicio, tipo);
    } catch (const VbError& e) {
        registra_error("ModConver:CopiaDatosde", e, cuenta);
    }
    if (c) termina_run(*c, cuenta);
}

void CopiaDatosde(db::Database& origen, db::Database& destino, const std::string& ejercicio, int16_t tipo,
                  const std::string& log, MappingCounts& cuenta, ClaveDeRenglon clave_de) {
    set_mouse_pointer(MousePointer::Hourglass);
    MappingRun c(origen, destino, ejercicio, tipo, log, cuenta, std::move(clave_de));
    try {
        copia_datos(c, ejercicio, tipo);
    } catch (const VbError& e) {
        registra_error("ModConver:CopiaDatosde", e, cuenta);
    }
    termina_run(c, cuenta);
}

}  // namespace korvel::lifecycle
