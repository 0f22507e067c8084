// Converts the largest report of 2007 (every cell that the mapping table carries filled) into
// 2008 and times each step (persons, mapping, new database, new workbook by the workbook
// engine) and the whole run (with the workbook step faked, then with the engine's time added);
// beside them, in the same run, the floor: reading the same source rows and writing the same
// target rows (the report database's tables and the report's rows of the master databases)
// through the database layer alone. Best of seven runs.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "bench/lifecycle/scene.h"
#include "common/schema.h"
#include "data/macros.h"
#include "lifecycle/conversion.h"
#include "platform/components/components.h"
#include "platform/db/database.h"
#include "platform/settings/settings.h"
#include "platform/text/cp1252.h"
#include "platform/xl/application.h"
#include "workbook/cls_excel_n.h"

namespace fs = std::filesystem;
using namespace korvel;
using bench::Clock;
using bench::ms_since;

namespace {

// Source folder of the data set: prepara copies the masters, the mapping and the catalogue from it
// each run, and main reads the mapping rows from its Trans08.mdb.
const fs::path kDatos = KORVEL_DATA_SET_DIR;

// The report type with the most mapping rows, and its source cells by table and index.
struct Mapeo {
    int16_t tipo = 1;
    // The index key is a float because IND_NUM is a Single column, so indices such as 10.5 stay
    // distinct from 10.
    std::map<std::string, std::map<float, int>> celdas;  // table -> index -> highest column
};

// The first query orders the types by their row count, largest first, so field 0 of the
// recordset's current row is the type with the most mapping rows. The second query then keeps the
// highest column for each annex and index. Example: rows (1, 10, 3) and (1, 10, 5) give
// celdas["001"][10] = 5.
Mapeo lee_mapeo(const std::string& trans) {
    Mapeo m;
    common::BaseAbierta b(trans);
    auto cuenta = b->open_recordset(
        "SELECT [Tipo Dictamen], count(*) AS n FROM Transforma GROUP BY [Tipo Dictamen] ORDER BY count(*) DESC");
    m.tipo = text::cint(cuenta.field(0));
    const Variant p[] = {Variant(m.tipo)};
    auto rs = b->open_recordset("SELECT anexo, indice, columna FROM Transforma WHERE [Tipo Dictamen] = ?",
                                db::RecordsetType::Snapshot, p);
    for (; !rs.eof(); rs.move_next()) {
        // operator[] inserts 0 the first time an annex and index are seen, so the std::max below
        // starts from 0.
        int& col = m.celdas[text::format(rs.field(0), "000")][static_cast<float>(rs.field(1).to_double())];
        col = std::max(col, static_cast<int>(text::cint(rs.field(2))));
    }
    return m;
}

// Builds the 2007 source database in one transaction, with one table per annex: IND_NUM plus text
// columns C01..Cn, where n is the highest column over all of that annex's indices. There is one
// row per index.
void llena_fuente(const std::string& ruta, const Mapeo& m) {
    common::schema::crea_base_dictamen(ruta, 2007);
    common::BaseAbierta b(ruta);
    db::Database::Transaction tx(*b);
    // As in the report databases the other benches build, this row states the report's fiscal
    // year, here 07.
    b->execute("INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', '07')");
    for (const auto& [tabla, filas] : m.celdas) {
        int n = 0;
        for (const auto& [i, c] : filas) n = std::max(n, c);
        // IND_NUM is not nullable, and the empty key list means the table gets no primary key.
        db::TableDef t{tabla, {{"IND_NUM", db::FieldType::Single, 0, false, false, ""}}, {}};
        std::string marcas = "?";
        for (int c = 1; c <= n; ++c) {
            t.fields.push_back({"C" + text::format(Variant(static_cast<int32_t>(c)), "00"), db::FieldType::Text, 255,
                                true, false, ""});
            marcas += ", ?";
        }
        b->create_table(t);
        // Slot 0 holds the index and slots 1..n hold the columns. The vector is reused for every
        // row, and each slot is overwritten on each row.
        std::vector<Variant> fila(n + 1);
        for (const auto& [ind, c] : filas) {
            fila[0] = Variant(ind);
            // Each cell is the single digit (index + column) mod 10. Example: index 12, column 3
            // gives "5". All n columns are filled, even past that index's own highest column.
            for (int k = 1; k <= n; ++k) fila[k] = Variant(std::to_string((static_cast<int>(ind) + k) % 10));
            b->execute("INSERT INTO [" + tabla + "] VALUES (" + marcas + ")", fila);
        }
    }
    tx.commit();
    b.close();
}

// Registers report 3 in Master07 under the name ACME with three RFCs, adds a person row for each
// RFC, links the accountant to the firm through DES_DES, and adds the firm row. CopiarPersona and
// piso_maestros read these rows.
void registra_reporte(const std::string& p) {
    common::BaseAbierta m(p + "Master07.mdb");
    m->execute(
        "INSERT INTO EMPRESA VALUES (3, 'TAX010101TT1', 'CON010101CC1', 'REP010101RR1', 1, '/a/', Null, Null, "
        "Null, Null, 'ACME', Null, 0)");
    m->execute("INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO, PER_EXT) VALUES ('TAX010101TT1', 'Tax', 'T', '3')");
    m->execute(
        "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO) VALUES ('CON010101CC1', 'DES010101DD1', 'Acc', 'C')");
    m->execute("INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('REP010101RR1', 'Rep', 'R')");
    m->execute("INSERT INTO DESPACHO VALUES (1, 'DES010101DD1', 'Firm', 'Col', '555')");
    m.close();
}

// A fresh program folder with the data of 2007 and 2008 and the registered report.
std::string prepara(const fs::path& dir) {
    // Wiping the folder first lets copy_file succeed, because it fails when its target already
    // exists. It also starts each run without the previous run's output.
    fs::remove_all(dir);
    fs::create_directories(dir / "BASES07");
    for (const char* f : {"Master07.mdb", "Master08.mdb", "Trans08.mdb", "Catalo08.mdb", "Plantillas08.mdb"})
        fs::copy_file(kDatos / f, dir / f);
    // The registry file lives in the bench folder, and main clears the registry again before it
    // exits.
    set_component_registry(dir / "Componentes.reg");
    register_component("Tessar.clsEQuery", fs::path(KORVEL_RUNTIME_DIR) / "libTessar.so");
    const std::string p = dir.string() + "/";
    setenv("KORVEL_HOME", dir.c_str(), 1);
    common::gsRutaInstalacion = p;
    // Every step starts from a 2007 report. main switches to 2008 only around the workbook engine.
    common::gsEjercicio = "2007";
    registra_reporte(p);
    // ACME.xls holds a single character, so the whole conversion times no real workbook. The
    // engine's time is measured separately and added in the last line printed.
    std::ofstream(p + "BASES07/ACME.xls") << "x";
    return p;
}

// The master rows of the floor: the report's register row and its people (taxpayer,
// accountant, representative, their extra rows and the firm) read from the old master and
// written over the same rows of the new one in one commit.
void piso_maestros(const std::string& viejo, const std::string& nuevo) {
    // claves are the key values to copy and filas are the rows read for them. insercion and
    // columnas list the source fields that the new master also has.
    struct Tabla {
        const char* nombre;
        const char* clave;
        std::vector<Variant> claves;
        std::vector<std::vector<Variant>> filas;
        std::string insercion;  // the columns both masters have, as in the conversion
        std::vector<int> columnas;
    };
    common::BaseAbierta o(viejo);
    common::BaseAbierta d(nuevo);
    const Variant id[] = {Variant(int32_t{3})};
    auto e = o->open_recordset("SELECT * FROM [EMPRESA] WHERE EMP_ID = ?", db::RecordsetType::Snapshot, id);
    const Variant rfc = e["PER_RFC"], rfc2 = e["PER_RFC2"], rfc3 = e["PER_RFC3"];
    // DESPACHO starts with no keys; its key comes from the accountant's DES_DES inside the loop.
    Tabla tablas[] = {{"EMPRESA", "EMP_ID", {id[0]}, {}, {}, {}},
                      {"PERSONA", "PER_RFC", {rfc, rfc2, rfc3}, {}, {}, {}},
                      {"ADICONTRI", "PER_RFC", {rfc}, {}, {}, {}},
                      {"ADIREPR", "PER_RFC", {rfc3}, {}, {}, {}},
                      {"DESPACHO", "DES_RFC", {}, {}, {}, {}}};
    for (auto& t : tablas) {
        if (std::string(t.nombre) == "DESPACHO") {
            const Variant r2[] = {rfc2};
            auto c =
                o->open_recordset("SELECT DES_DES FROM [PERSONA] WHERE PER_RFC = ?", db::RecordsetType::Snapshot, r2);
            // If the second RFC has no person row, DESPACHO keeps no keys, and no rows are deleted
            // or copied for it.
            if (!c.eof()) t.claves.push_back(c.field(0));
        }
        std::set<std::string> destino;
        // Names are upper-cased so that the match between the two masters ignores case.
        for (const auto& f : d->table_fields(t.nombre)) destino.insert(text::ucase(f.name));
        for (const auto& k : t.claves) {
            const Variant pk[] = {k};
            auto rs = o->open_recordset(std::string("SELECT * FROM [") + t.nombre + "] WHERE " + t.clave + " = ?",
                                        db::RecordsetType::Snapshot, pk);
            // The column list depends only on the table, so it is built from the first key's
            // recordset and reused for the rest.
            if (t.insercion.empty()) {
                std::string cols, marcas;
                for (int i = 0; i < rs.field_count(); ++i) {
                    if (!destino.count(text::ucase(rs.field_name(i)))) continue;
                    cols += (cols.empty() ? "[" : ", [") + rs.field_name(i) + "]";
                    marcas += marcas.empty() ? "?" : ", ?";
                    t.columnas.push_back(i);
                }
                t.insercion = std::string("INSERT INTO [") + t.nombre + "] (" + cols + ") VALUES (" + marcas + ")";
            }
            for (; !rs.eof(); rs.move_next()) {
                std::vector<Variant> f;
                for (int i : t.columnas) f.push_back(rs.field(i));
                t.filas.push_back(std::move(f));
            }
        }
    }
    // All deletes and inserts share one commit. Each key's rows are deleted before the rows read
    // are inserted, so the rows are replaced rather than duplicated. For example, PERSONA gets
    // three deletes and then its rows.
    db::Database::Transaction tx(*d);
    for (const auto& t : tablas) {
        for (const auto& k : t.claves) {
            const Variant pk[] = {k};
            d->execute(std::string("DELETE FROM [") + t.nombre + "] WHERE " + t.clave + " = ?", pk);
        }
        for (const auto& f : t.filas) d->execute(t.insercion, f);
    }
    tx.commit();
}

// The floor of the report database: every source row read, every row of the converted
// tables written (the general-data table included).
double piso(const std::string& fuente, const std::string& convertida, const std::string& destino) {
    // The converted rows are loaded before the clock starts, so the floor times only reading the
    // source and writing these rows.
    std::vector<db::TableDef> defs;
    std::map<std::string, std::vector<std::vector<Variant>>> filas;
    {
        common::BaseAbierta d(convertida);
        for (const auto& t : d->table_names()) {
            defs.push_back({t, d->table_fields(t), {}});
            auto rs = d->open_recordset("SELECT * FROM [" + t + "]");
            for (; !rs.eof(); rs.move_next()) {
                std::vector<Variant> f;
                for (int i = 0; i < rs.field_count(); ++i) f.push_back(rs.field(i));
                filas[t].push_back(f);
            }
        }
    }
    const auto t0 = Clock::now();
    long leidas = 0;
    {
        common::BaseAbierta s(fuente);
        for (const auto& t : s->table_names()) {
            auto rs = s->open_recordset("SELECT * FROM [" + t + "]");
            // Counting the non-null fields makes the read loop visit every value. The count feeds
            // the warning below.
            for (; !rs.eof(); rs.move_next())
                for (int i = 0; i < rs.field_count(); ++i) leidas += !rs.field(i).is_null();
        }
        db::Database d = db::Database::create(destino);
        {
            db::Database::Transaction tx(d);
            for (const auto& def : defs) {
                d.create_table(def);
                std::string marcas;
                // There is one marker per field; three fields give "?, ?, ?". The INSERT names no
                // columns, so it relies on the values keeping the converted table's field order.
                for (size_t i = 0; i < def.fields.size(); ++i) marcas += i ? ", ?" : "?";
                // operator[] on a table with no rows yields an empty vector, so that table is
                // created and left empty.
                for (const auto& f : filas[def.name])
                    d.execute("INSERT INTO [" + def.name + "] VALUES (" + marcas + ")", f);
            }
            tx.commit();
        }
        // Closing stays inside the timed block, so the floor pays the same close cost as the
        // conversion.
        common::CierraBase(d);
    }
    if (leidas == 0) std::fprintf(stderr, "no source rows read\n");
    return ms_since(t0);
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("korvel-bench-conversion-" + std::to_string(getpid()));
    const fs::path fuente = fs::temp_directory_path() / ("korvel-bench-fuente-" + std::to_string(getpid()) + ".mdb");
    setenv("HOME", fs::temp_directory_path().c_str(), 1);
    korvel::set_settings_folder(std::filesystem::path(dir) / "config");  // never the user's own
    bench::User user;
    bench::Services services;
    InteractionScope scope(Interaction{&user, &user, nullptr, nullptr, nullptr, nullptr, "Korvel"});
    lifecycle::ReportServicesScope s(services);
    data::register_template_macros();
    const Mapeo m = lee_mapeo((kDatos / "Trans08.mdb").string());
    llena_fuente(fuente.string(), m);
    long celdas = 0;
    // The total is the number of source rows written, one per index of each annex.
    for (const auto& [t, f] : m.celdas) celdas += static_cast<long>(f.size());
    std::printf("report type %d: %zu source annexes, %ld index rows, source database %.1f MB\n", m.tipo,
                m.celdas.size(), celdas, fs::file_size(fuente) / 1e6);

    // Every timer starts at 1e9, so std::min keeps the best of the seven runs.
    double personas = 1e9, mapeo = 1e9, nueva = 1e9, total = 1e9, floor = 1e9, floor_reporte = 1e9, apertura = 1e9,
           libro = 1e9;
    for (int corrida = 0; corrida < 7; ++corrida) {
        std::string p = prepara(dir);
        // The steps alone.
        std::string ext;
        auto t = Clock::now();
        lifecycle::CopiarPersona(p + "Master07.mdb", p + "Master08.mdb", 3, ext);
        personas = std::min(personas, ms_since(t));
        t = Clock::now();
        {
            db::Database d = db::Database::create(p + "nueva.mdb");
            common::CierraBase(d);
        }
        nueva = std::min(nueva, ms_since(t));
        lifecycle::MappingCounts cuenta;
        t = Clock::now();
        // Reads the source and writes the mapped cells into nueva.mdb. Its errors are counted in
        // cuenta and reported below.
        lifecycle::CopiaDatosde(fuente.string(), p + "nueva.mdb", "2008", m.tipo, p + "TRANKOR.txt", cuenta);
        mapeo = std::min(mapeo, ms_since(t));
        if (cuenta.errores) std::printf("mapping errors: %d\n", cuenta.errores);
        // piso returns only its own timed part. The master rows are timed here separately.
        const double solo_reporte = piso(fuente.string(), p + "nueva.mdb", p + "piso.mdb");
        t = Clock::now();
        piso_maestros(p + "Master07.mdb", p + "Master08.mdb");
        const double maestros = ms_since(t);
        floor_reporte = std::min(floor_reporte, solo_reporte);
        // The floor is the best sum within a single run, not the sum of each part's best.
        floor = std::min(floor, solo_reporte + maestros);
        {
            // The new workbook, built by the workbook engine from the converted database.
            common::gsEjercicio = "2008";
            fs::create_directories(dir / "BASES08");
            // The engine takes a folder and a report number, so the converted database is placed
            // at BASES08/0005.mdb.
            fs::copy_file(p + "nueva.mdb", p + "BASES08/0005.mdb");
            workbook::clsExcelN motor;
            t = Clock::now();
            const int16_t r = motor.pfLlenaAnexoC(p + "Master08.mdb", p + "BASES08/", "0005", "NUEVO.xls", m.tipo);
            libro = std::min(libro, ms_since(t));
            if (r != 0) std::fprintf(stderr, "the engine did not build the workbook\n");
            // Quits every spreadsheet application that the engine left open, so none of them
            // carries into the next run.
            for (const auto& app : xl::Application::instances()) app->quit();
            common::gsEjercicio = "2007";
        }
        // This time is printed as part of the mapping: opening the catalogue and the mapping
        // database and reading the Transforma rows of the type.
        t = Clock::now();
        {
            common::BaseAbierta cat(p + "Catalo08.mdb");
            common::BaseAbierta trans(p + "Trans08.mdb");
            const Variant tp[] = {Variant(m.tipo)};
            trans->open_recordset("SELECT * FROM Transforma WHERE [Tipo Dictamen] = ?", db::RecordsetType::Snapshot,
                                  tp);
        }
        apertura = std::min(apertura, ms_since(t));

        // The whole conversion.
        p = prepara(dir);
        // The hook that the services call to load the source places it as dePlano/9999.mdb,
        // overwriting any file already there.
        services.carga_plano = [&] {
            fs::create_directories(dir / "dePlano");
            fs::copy_file(fuente, dir / "dePlano" / "9999.mdb", fs::copy_options::overwrite_existing);
        };
        // The answer the bench user gives when the conversion asks for input.
        user.entradas = {"NUEVO"};
        common::giTipoDictamen = m.tipo;
        std::string ruta = p + "BASES07/0003.mdb";
        t = Clock::now();
        // A nonzero result ends the bench with exit code 1 and leaves the temporary files in
        // place.
        if (lifecycle::pfGuardarComo(ruta, m.tipo, p + "BASES07/", "ACME.xls") != 0) {
            std::fprintf(stderr, "conversion failed\n");
            return 1;
        }
        total = std::min(total, ms_since(t));
    }
    std::printf("persons        %8.1f ms\n", personas);
    std::printf("mapping        %8.1f ms   (of which opening the catalogue and reading the mapping rows %.1f ms)\n",
                mapeo, apertura);
    std::printf("new database   %8.1f ms\n", nueva);
    std::printf("new workbook   %8.1f ms   (the workbook engine)\n", libro);
    std::printf("whole run      %8.1f ms   database layer alone %8.1f ms   ratio %.2f   (the workbook step faked)\n",
                total, floor, total / floor);
    std::printf("               (the floor without the master rows: %.1f ms, ratio %.2f)\n", floor_reporte,
                total / floor_reporte);
    // Adds the engine's best workbook time to the run in which the workbook was faked.
    std::printf("whole run with the engine's workbook %8.1f ms\n", total + libro);
    set_component_registry({});
    // Setting BENCH_KEEP leaves the program folder for inspection.
    if (!getenv("BENCH_KEEP")) fs::remove_all(dir);
    // The source database lies outside the program folder, so it is removed on its own.
    fs::remove(fuente);
    return 0;
}
