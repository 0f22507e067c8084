// Backs up and restores a report the size of the largest report of 2008 (every annex filled)
// and, in the same run and on the same disk, zips and unzips the same files with libzip alone.
// Prints the best of nine runs of each and the ratios.
#include <stdlib.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench/lifecycle/scene.h"
#include "common/schema.h"
#include "lifecycle/backup.h"
#include "platform/db/database.h"
#include "platform/settings/settings.h"
#include "platform/xl/application.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "platform/zip/zip_archive.h"

namespace fs = std::filesystem;
using namespace korvel;
using bench::Clock;
using bench::ms_since;

namespace {

constexpr int kAnexos = 150, kFilas = 60, kColumnas = 12;

void llena_base(const std::string& ruta) {
    common::schema::crea_base_dictamen(ruta, 2008);
    common::BaseAbierta b(ruta);
    db::Database::Transaction tx(*b);
    // A report database states its fiscal year, which the restore checks.
    b->execute("INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', '08')");
    for (int a = 1; a <= kAnexos; ++a) {
        db::TableDef t{text::format(Variant(static_cast<int32_t>(a)), "000"), {}, {"IND_NUM"}};
        t.fields.push_back({"IND_NUM", db::FieldType::Single, 0, false, true, ""});
        std::string marcas = "?";
        for (int c = 1; c <= kColumnas; ++c) {
            t.fields.push_back(
                {"C" + text::format(Variant(static_cast<int32_t>(c)), "00"), db::FieldType::Text, 40, true, false, ""});
            marcas += ", ?";
        }
        b->create_table(t);
        std::vector<Variant> fila(kColumnas + 1);
        for (int i = 1; i <= kFilas; ++i) {
            fila[0] = Variant(static_cast<float>(1000 + i));
            for (int c = 1; c <= kColumnas; ++c)
                fila[c] = Variant(std::to_string((a * 7919 + i * 104729 + c * 31) % 99999991) + ".25");
            b->execute("INSERT INTO [" + t.name + "] VALUES (" + marcas + ")", fila);
        }
    }
    tx.commit();
    b.close();
}

// A real workbook of the size of a filled report: sheets of numbers with a text column and the
// sheet that names the report's year, saved through the spreadsheet layer, so that the restore
// takes it as the report's workbook.
void llena_libro(const std::string& ruta) {
    auto app = xl::Application::create();
    auto wb = app->workbooks().add();
    for (int h = 1; h <= 20; ++h) {
        xl::Worksheet& hoja = h == 1 ? wb->sheet(1) : wb->add_sheet(std::to_string(h));
        if (h == 1) hoja.set_name("1");
        constexpr int kRenglones = 3000;
        xl::Block datos(kRenglones, 4);
        for (int i = 0; i < kRenglones; ++i) {
            datos.at(i, 0) = Variant(std::string("Concepto ") + std::to_string(i));
            for (int c = 1; c < 4; ++c) datos.at(i, c) = Variant(((h * 7919 + i * 104729 + c) % 1000003) + 0.5);
        }
        hoja.range(hoja.cells(1, 1), hoja.cells(kRenglones, 4)).set_values(datos);
    }
    // A report's workbook names its fiscal year in sheet Contribuyente, H1, and its type in H2
    // (the register row's type 1), which the restore checks.
    xl::Worksheet& contribuyente = wb->add_sheet("Contribuyente");
    contribuyente.cells(1, 8).set_value(Variant(std::string("2008")));
    contribuyente.cells(2, 8).set_value(Variant(std::string("1")));
    wb->save_as(ruta);
    app->quit();
}

// The same files zipped by libzip alone at deflate level `level`.
void zip_solo(const std::string& archivo, const std::vector<std::string>& archivos, int level) {
    int err = 0;
    zip_t* z = zip_open(archivo.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& f : archivos) {
        const zip_int64_t i = zip_file_add(z, f.c_str() + 1, zip_source_file(z, f.c_str(), 0, -1), ZIP_FL_OVERWRITE);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level));
    }
    zip_close(z);
}

void unzip_solo(const std::string& archivo, const fs::path& carpeta) {
    int err = 0;
    zip_t* z = zip_open(archivo.c_str(), ZIP_RDONLY, &err);
    std::vector<char> buf(1 << 16);
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        const fs::path destino = carpeta / zip_get_name(z, i, 0);
        fs::create_directories(destino.parent_path());
        zip_file_t* f = zip_fopen_index(z, i, 0);
        std::ofstream out(destino, std::ios::binary);
        for (zip_int64_t n; (n = zip_fread(f, buf.data(), buf.size())) > 0;) out.write(buf.data(), n);
        zip_fclose(f);
    }
    zip_close(z);
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("korvel-bench-backup-" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("KORVEL_HOME", dir.c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    korvel::set_settings_folder(std::filesystem::path(dir) / "config");  // never the user's own
    common::gsRutaInstalacion = dir.string() + "/";
    common::gsEjercicio = "2008";
    bench::User user;
    bench::Services services;
    InteractionScope scope(Interaction{&user, &user, nullptr, nullptr, nullptr, nullptr, "Korvel"});
    lifecycle::ReportServicesScope s(services);

    common::schema::crea_maestra(common::gsRutaInstalacion + "Master08.mdb", 2008);
    const std::string carpeta = common::gsRutaInstalacion + "Obras/";
    fs::create_directories(carpeta);
    {
        common::BaseAbierta m(common::gsRutaInstalacion + "Master08.mdb");
        const Variant p[] = {Variant(carpeta)};
        m->execute(
            "INSERT INTO EMPRESA VALUES (3, 'AAA010101AAA', 'BBB010101BBB', 'CCC010101CCC', 1, ?, Null, Null, "
            "Null, Null, 'ACME', Null, 0)",
            p);
        m.close();
    }
    llena_base(carpeta + "0003.mdb");
    llena_libro(carpeta + "ACME.xls");
    std::printf("report: database %.1f MB, workbook %.1f MB\n", fs::file_size(carpeta + "0003.mdb") / 1e6,
                fs::file_size(carpeta + "ACME.xls") / 1e6);

    double respaldo = 1e9, restaura = 1e9, zip = 1e9, unzip = 1e9, capa = 1e9, zip9 = 1e9;
    std::uintmax_t size9 = 0, size_fast = 0;
    for (int corrida = 0; corrida < 9; ++corrida) {
        std::string mensaje;
        auto t = Clock::now();
        if (lifecycle::pfRespaldaDictamen(carpeta, "ACME", "", common::gsRutaInstalacion + "resp", mensaje) != 0) {
            std::fprintf(stderr, "backup failed: %s\n", mensaje.c_str());
            return 1;
        }
        respaldo = std::min(respaldo, ms_since(t));

        // The floor: the same three files, Empresa.txt exported again as the backup does.
        services.SalvaDeMaster(carpeta, false);
        t = Clock::now();
        const std::vector<std::string> tres{carpeta + "ACME.xls", carpeta + "Empresa.txt", carpeta + "0003.mdb"};
        zip_solo(common::gsRutaInstalacion + "solo.zip", tres,
                 static_cast<int>(korvel::zip::Level::Fast));  // the backup's level
        zip = std::min(zip, ms_since(t));
        // The effect of the level: the same zip at libzip's default, 9, that backups used before.
        t = Clock::now();
        zip_solo(common::gsRutaInstalacion + "solo9.zip", tres, 9);
        zip9 = std::min(zip9, ms_since(t));
        size9 = fs::file_size(common::gsRutaInstalacion + "solo9.zip");
        size_fast = fs::file_size(common::gsRutaInstalacion + "solo.zip");
        fs::remove(carpeta + "Empresa.txt");

        fs::remove_all(common::gsRutaInstalacion + "BASES08");
        std::string destino;
        t = Clock::now();
        if (lifecycle::pfRestauraRespaldo(common::gsRutaInstalacion + "resp.kor", destino, "", "") != 0) {
            std::fprintf(stderr, "restore failed\n");
            return 1;
        }
        restaura = std::min(restaura, ms_since(t));
        common::gsEjercicio = "2008";
        {
            // The restore moved the report into BASES08: put it back for the next backup.
            common::BaseAbierta m(common::gsRutaInstalacion + "Master08.mdb");
            const Variant p[] = {Variant(carpeta)};
            m->execute("UPDATE EMPRESA SET EMP_RUTA = ? WHERE EMP_ID = 3", p);
            m.close();
        }

        fs::remove_all(dir / "capa");
        t = Clock::now();
        zip::extract_all(common::gsRutaInstalacion + "resp.kor", dir / "capa");
        capa = std::min(capa, ms_since(t));

        fs::remove_all(dir / "solo");
        t = Clock::now();
        unzip_solo(common::gsRutaInstalacion + "resp.kor", dir / "solo");
        unzip = std::min(unzip, ms_since(t));
    }
    std::printf("backup   %8.1f ms   libzip alone %8.1f ms   ratio %.2f\n", respaldo, zip, respaldo / zip);
    std::printf("libzip alone at level 1: %.1f ms, %ju bytes; at level 9: %.1f ms, %ju bytes\n", zip, size_fast, zip9,
                size9);
    std::printf(
        "restore  %8.1f ms   libzip alone %8.1f ms   ratio %.2f   (of which the zip layer's safe unpacking %.1f ms)\n",
        restaura, unzip, restaura / unzip, capa);
    fs::remove_all(dir);
    return 0;
}
