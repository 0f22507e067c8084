// Times the rebuild of the largest report workbook of 2008 (every annex with a value in every
// data cell, titles and stored formulas) from its report database (pfLlenaAnexoA), against a
// floor measured in the same run: open the same template, read the same rows from the same
// database and write the same cells through the spreadsheet layer, then save.
// Usage: workbook_bench [runs]  (default 3; the best run of each is reported).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "common/base_lock.h"
#include "common/excel_checks.h"
#include "common/globals.h"
#include "common/schema.h"
#include "data/instalacion.h"
#include "data/layout.h"
#include "data/macros.h"
#include "data/plantilla.h"
#include "platform/settings/settings.h"
#include "platform/text/vb.h"
#include "platform/xl/application.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "testing/temp_dir.h"
#include "workbook/annex_keys.h"
#include "workbook/cls_excel_n.h"

using namespace korvel;
namespace fs = std::filesystem;

namespace {

// The year picks the template layout, the data files and the report database schema for every step
// below.
constexpr int kAnio = 2008;

// Elapsed wall time in seconds on the steady clock, so a change to the system clock cannot skew a
// timing.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The report type whose 2008 template has the most data cells.
int tipo_mayor() {
    // Starts at type 1 with zero cells. The comparison is strict, so a tie keeps the lower type,
    // and type 1 is returned if every layout counts zero cells.
    int mejor = 1;
    long celdas_mejor = 0;
    for (int t = 1; t <= data::kReportTypes; ++t) {
        long celdas = 0;
        // A type's cells are the sum over its annexes of rows times columns: annexes of 10x5 and
        // 20x3 give 50 + 60 = 110.
        for (const auto& a : data::template_layout(kAnio, t).annexes)
            celdas += static_cast<long>(a.rows.size()) * static_cast<long>(a.columns.size());
        if (celdas > celdas_mejor) {
            celdas_mejor = celdas;
            mejor = t;
        }
    }
    return mejor;
}

// Every annex of the type's layout in the report database: titles, a value in every data
// cell that holds no formula, and the template's formulas as stored formulas.
long llena_base(const std::string& base, int tipo) {
    long celdas = 0;
    common::BaseAbierta b(base);
    // One transaction covers every table creation and insert, and the commit at the end makes them
    // visible to the later readers.
    db::Database::Transaction t(*b);
    // FormulasExc holds one row per stored formula, keyed by annex key and row index; the floor
    // reads it back by ANEXO.
    b->execute(
        "CREATE TABLE FormulasExc (ANEXO TEXT(50), INDICE TEXT(20), COLUMNA DOUBLE, FORMULA MEMO, NOMBRE TEXT(50))");
    for (const auto& a : data::template_layout(kAnio, tipo).annexes) {
        // Only listed annexes get tables; suelo skips the same annexes, so both sides touch the
        // same sheets.
        if (!a.listed) continue;
        const std::string clave = workbook::annex_keys::clave_de_hoja(a.sheet);
        const std::string suf = workbook::annex_keys::sufijo_tablas(clave);
        // Each annex gets a title table, prefixed T, and a data table, both keyed by IND_NUM.
        b->execute("CREATE TABLE [T" + suf + "] (IND_NUM SINGLE, TIT_DES TEXT(150))");
        std::string crea = "CREATE TABLE [" + suf + "] (IND_NUM SINGLE";
        std::string inserta = "INSERT INTO [" + suf + "] VALUES (?";
        for (size_t i = 1; i <= a.columns.size(); ++i) {
            // Columns are named from their 1-based position, formatted to two digits: the first is
            // C01 and the tenth is C10.
            crea += ", C" + text::format(Variant(static_cast<double>(i)), "00") + " TEXT(40)";
            inserta += ", ?";
        }
        b->execute(crea + ")");
        inserta += ")";
        for (const auto& r : a.rows) {
            const Variant llave(static_cast<double>(r.ind_num));
            // Title rows ('T') go only to the title table, with their text, and get no data row.
            if (r.kind == 'T') {
                b->execute("INSERT INTO [T" + suf + "] VALUES (?, ?)", std::vector<Variant>{llave, Variant(r.text)});
                continue;
            }
            std::vector<Variant> p{llave};
            for (const auto& c : a.columns) {
                // A column with a formula in this row gets NULL and is not counted, so the floor
                // skips it and writes the stored formula there instead.
                if (r.formulas.count(c.col)) {
                    p.push_back(Variant::null());
                    continue;
                }
                // Values are deterministic: type code 40 gets the text SI, and any other column
                // gets sheet_row*7 + col as text, so sheet row 12, column 3 gives "87".
                p.push_back(Variant(c.type_code == 40 ? std::string("SI") : std::to_string(r.sheet_row * 7 + c.col)));
                ++celdas;
            }
            b->execute(inserta, p);
            // The column is stored as col - 2; the floor adds 2 back when it writes the formula.
            for (const auto& [col, f] : r.formulas)
                b->execute("INSERT INTO FormulasExc VALUES (?, ?, ?, ?, '')",
                           std::vector<Variant>{Variant(clave), Variant(std::to_string(r.ind_num)),
                                                Variant(static_cast<double>(col - 2)), Variant(f)});
        }
    }
    t.commit();
    return celdas;
}

// The floor: the same template opened, the same rows read, the same cells written, saved.
void suelo(const fs::path& plantilla, const fs::path& destino, const std::string& base, int tipo, bool protegido) {
    auto app = xl::Application::create();
    auto wb = app->workbooks().open(plantilla);
    common::BaseAbierta b(base);
    for (const auto& a : data::template_layout(kAnio, tipo).annexes) {
        if (!a.listed) continue;
        const std::string clave = workbook::annex_keys::clave_de_hoja(a.sheet);
        const std::string suf = workbook::annex_keys::sufijo_tablas(clave);
        xl::Worksheet& h = wb->sheet(a.sheet);
        // The template's sheets are protected: a client that honours protection unprotects
        // each sheet it writes and protects it again.
        if (protegido) h.unprotect(common::worksheet_password());
        std::map<double, int> filas;
        // The last row is read as a number from cell (4,104). Each row from 3 up to it is then
        // mapped from the key in its column 100 to its row number, so database keys find their
        // sheet rows.
        const int ultima = static_cast<int>(text::val(h.cells(4, 104).value().text_or_empty()));
        for (int r = 3; r <= ultima; ++r) filas.emplace(text::cdbl(h.cells(r, 100).value()), r);
        for (auto rs = b->open_recordset("SELECT * FROM [T" + suf + "]", db::RecordsetType::Snapshot); !rs.eof();
             rs.move_next())
            h.cells(filas[text::cdbl(rs.field(0))], 2).set_value(rs.field(1));
        for (auto rs = b->open_recordset("SELECT * FROM [" + suf + "]", db::RecordsetType::Snapshot); !rs.eof();
             rs.move_next()) {
            const int fila = filas[text::cdbl(rs.field(0))];
            // Field 0 is the key, and field i goes to column i + 2, so C01 lands in column 3. NULL
            // fields are skipped, leaving the template's cell as it was.
            for (int i = 1; i < rs.field_count(); ++i)
                if (!rs.field(i).is_null()) h.cells(fila, i + 2).set_value(rs.field(i));
        }
        // The annex key is bound as the query's single parameter.
        const Variant k(clave);
        for (auto rs = b->open_recordset("SELECT * FROM FormulasExc WHERE ANEXO = ?", db::RecordsetType::Snapshot,
                                         std::span<const Variant>(&k, 1));
             !rs.eof(); rs.move_next())
            h.cells(filas[text::val(rs["INDICE"].text_or_empty())], static_cast<int>(text::cdbl(rs["COLUMNA"])) + 2)
                .set_formula(rs["FORMULA"].text_or_empty());
        // Protection is restored with the same password before the next sheet is written.
        if (protegido) h.protect(common::worksheet_password(), true, true, true);
    }
    wb->save_as(destino);
    app->quit();
}

}  // namespace

int main(int argc, char** argv) {
    // The run count comes from the first argument. A non-number gives 0 from atoi, which is raised
    // to 1; without an argument there are 3 runs.
    const int corridas = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    testing::TempDir dir;
    setenv("KORVEL_HOME", dir.path().c_str(), 1);
    // The home folder, settings folder and install path all point into the temporary folder, so
    // the run reads and writes no one's real configuration.
    korvel::set_settings_folder(std::filesystem::path(dir.path()) / "config");  // never the user's own
    common::gsRutaInstalacion = dir.path().string() + "/";
    common::gsEjercicio = std::to_string(kAnio);
    // The year's catalogue, templates and master files are copied from the data set into the
    // install folder.
    for (const auto& f : {data::catalogue_file(kAnio), data::templates_file(kAnio), data::master_file(kAnio)})
        fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / f, dir.path() / f);
    data::register_template_macros();

    const int tipo = tipo_mayor();
    // The global report type is set to the chosen type before the database and the template are
    // built.
    common::giTipoDictamen = static_cast<int16_t>(tipo);
    const std::string carpeta = dir.path().string() + "/Dic/";
    fs::create_directories(carpeta);
    const std::string base = carpeta + "0001.mdb";
    // The database is created with the year's schema before llena_base adds the annex tables.
    common::schema::crea_base_dictamen(base, kAnio);
    const long celdas = llena_base(base, tipo);
    const fs::path plantilla = dir.path() / "plantilla.xls";
    {
        // The generator lives in its own scope, so it is destroyed before any timing starts. A
        // nonzero return from GenExc means no template was written.
        workbook::clsExcelN motor;
        if (motor.GenExc(static_cast<int16_t>(tipo), plantilla.string()) != 0) {
            std::fprintf(stderr, "no template for type %d\n", tipo);
            return 1;
        }
    }
    std::printf("report type %d of %d: %ld data cells with values\n", tipo, kAnio, celdas);

    // The best times start at 1e9, so the first run always replaces them; after that each keeps
    // the minimum.
    double mejor_rehecho = 1e9, mejor_suelo = 1e9, mejor_protegido = 1e9;
    for (int i = 0; i < corridas; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        // Both floor variants write suelo.xls, overwriting it on every run.
        suelo(plantilla, carpeta + "suelo.xls", base, tipo, false);
        mejor_suelo = std::min(mejor_suelo, seconds_since(t0));
        t0 = std::chrono::steady_clock::now();
        suelo(plantilla, carpeta + "suelo.xls", base, tipo, true);
        mejor_protegido = std::min(mejor_protegido, seconds_since(t0));

        // A fresh generator is made each run, before t0, so its construction is not timed.
        workbook::clsExcelN motor;
        t0 = std::chrono::steady_clock::now();
        if (motor.pfLlenaAnexoA(dir.path().string() + "/" + data::master_file(kAnio), carpeta, "0001", "0001.xls",
                                static_cast<int16_t>(tipo), 0) != 0) {
            std::fprintf(stderr, "rebuild failed\n");
            return 1;
        }
        mejor_rehecho = std::min(mejor_rehecho, seconds_since(t0));
        // Any spreadsheet application still open is quit, so the next run starts without it.
        for (const auto& app : xl::Application::instances()) app->quit();
    }
    std::printf("floor (read rows, write cells, save):          %.3f s\n", mejor_suelo);
    std::printf("floor with each sheet unprotected and again:   %.3f s\n", mejor_protegido);
    std::printf("rebuild (pfLlenaAnexoA):                       %.3f s\n", mejor_rehecho);
    // Each ratio is rebuild time over a floor: a rebuild of 6.0 s against a floor of 2.0 s prints
    // 3.00, the stated target.
    std::printf("ratio to the floor: %.2f, to the floor with protection: %.2f (target 3)\n",
                mejor_rehecho / mejor_suelo, mejor_rehecho / mejor_protegido);
    return 0;
}
