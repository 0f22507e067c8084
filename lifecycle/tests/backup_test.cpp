#include "lifecycle/backup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "common/path_resolver.h"
#include "common/schema.h"
#include "lifecycle/tests/scene.h"
#include "platform/xl/lock_file.h"
#include "platform/zip/zip_archive.h"
#include "testing/bounded_child.h"
#include "testing/jet_fixtures.h"
#include "testing/repeating_zip.h"
#include "testing/replaced_members.h"

namespace korvel::lifecycle {
namespace {

namespace fs = std::filesystem;
using testing::register_row;
using testing::rows;
using testing::run_sql;
using testing::Scene;
using Rows = std::vector<std::vector<std::string>>;

// A registered report in folder "Obras/" of the program folder: workbook ACME.xls, database
// 0003.mdb, and a register row with Nulls in PER_RFC4..7, FOLIO_ENV and ESP_TIPO.
struct Reporte {
    std::string carpeta, libro, base;
};
Reporte reporte(Scene& e, const std::string& anio, const std::string& folio = "~", const std::string& esp = "~") {
    Reporte r;
    r.carpeta = e.carpeta("Obras");
    r.libro = r.carpeta + "ACME.xls";
    r.base = r.carpeta + "0003.mdb";
    testing::report_workbook(r.libro, anio, "libro de ACME");
    common::schema::crea_base_dictamen(r.base, std::stoi(anio));
    testing::run_sql(r.base, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', ?)",
                     {Variant(anio.substr(2))});
    register_row(common::fnNombreMaster(anio, "1"), {"3", "AAA010101AAA", "BBB010101BBB", "CCC010101CCC", "1",
                                                     r.carpeta, "~", "~", "~", "~", "ACME", folio, esp});
    return r;
}

std::vector<std::string> member_names(const std::string& archivo) {
    std::vector<std::string> out;
    for (const auto& m : zip::list_members(archivo)) out.push_back(fs::path(m).filename().string());
    return out;
}

TEST(Backup, backs_up_workbook_register_text_and_database_and_removes_only_empresa_txt) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    EXPECT_EQ(mensaje, "El dictamen ha sido respaldado satisfactoriamente.");
    EXPECT_EQ(member_names(e.program() + "resp.kor"),
              (std::vector<std::string>{"ACME.xls", "Empresa.txt", "0003.mdb"}));
    EXPECT_EQ(common::gsIdDictamen, "0003");
    EXPECT_FALSE(fs::exists(r.carpeta + "Empresa.txt"));
    EXPECT_TRUE(fs::exists(r.carpeta + "Persona.txt"));
    EXPECT_EQ(e.services.llamadas.front(), "fnDespExc |ACME.xls|1");
}

TEST(Backup, a_second_backup_replaces_the_archive_instead_of_merging_an_old_database_into_it) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0);
    fs::remove(r.base);
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0);
    EXPECT_EQ(member_names(e.program() + "resp.kor"), (std::vector<std::string>{"ACME.xls", "Empresa.txt"}));
}

TEST(Backup, refusals) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    std::string mensaje;
    EXPECT_EQ(pfRespaldaDictamen(r.carpeta, "", "", e.program() + "resp", mensaje), 2);
    EXPECT_EQ(mensaje, "No se puede compactar un archivo cuyo nombre es un blanco.");
    EXPECT_TRUE(e.services.llamadas.empty());

    // A report the register does not hold is never backed up under another report's number.
    common::gsIdDictamen = "0001";
    std::ofstream(r.carpeta + "OTRO.xls") << "x";
    EXPECT_EQ(pfRespaldaDictamen(r.carpeta, "OTRO", "", e.program() + "otro", mensaje), 1);
    EXPECT_NE(mensaje.find("no está registrado"), std::string::npos) << mensaje;
    EXPECT_FALSE(fs::exists(e.program() + "otro.kor"));

    // A missing workbook names the workbook and leaves no Empresa.txt behind.
    fs::remove(r.libro);
    EXPECT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 1);
    EXPECT_EQ(mensaje, "No se puede generar el respaldo, por que no existe el archivo: " + r.libro +
                           ", verifique y vuelva a intentar la operación.");
    EXPECT_FALSE(fs::exists(r.carpeta + "Empresa.txt"));
    EXPECT_FALSE(fs::exists(e.program() + "resp.kor"));
}

// Every message box the scripted user was shown, one a line.
std::string boxes_shown(const Scene& e) {
    std::string out;
    for (const auto& b : e.user.boxes()) out += b.prompt + "\n";
    return out;
}

// A program folder that cannot be written: the backup says so, naming the master database,
// rather than calling it a file of unknown format and the report unregistered. Run in a child
// that is not root, since root writes whatever the modes say.
TEST(Backup, a_program_folder_that_cannot_be_written_is_named_for_what_it_is) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    const std::string master = common::resolve_path(common::fnNombreMaster("2008", "1")).string();
    const auto hecho = korvel::testing::run_in_bounded_child(
        [&]() -> std::string {
            if (::geteuid() == 0) {
                constexpr uid_t kNadie = 65534;
                for (const auto& f : fs::recursive_directory_iterator(e.path()))
                    if (::lchown(f.path().c_str(), kNadie, kNadie) != 0) return "chown";
                if (::lchown(e.path().c_str(), kNadie, kNadie) != 0 || ::setgid(kNadie) != 0 || ::setuid(kNadie) != 0)
                    return "setuid";
            }
            if (::access(master.c_str(), R_OK | W_OK) != 0) return "sin acceso";
            fs::permissions(master, fs::perms::owner_read);
            fs::permissions(fs::path(master).parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
            std::string mensaje;
            const int rc = pfRespaldaDictamen(r.carpeta, "ACME", "", r.carpeta + "resp", mensaje);
            return std::to_string(rc) + " " + mensaje + "\n" + boxes_shown(e);
        },
        512, 30);
    ASSERT_TRUE(hecho.finished) << hecho.report;
    if (hecho.report == "setuid" || hecho.report == "sin acceso")
        GTEST_SKIP() << "no unprivileged user reaches the scratch folder here (" << hecho.report << ")";
    EXPECT_EQ(hecho.report, "1 No se puede generar el respaldo: no se puede escribir en " + master +
                                ": la carpeta o el disco es de solo lectura, o no tiene permiso para escribir en él.\n")
        << "one message, saying what is wrong";
}

// A disk that fills while a restore unpacks says so in Spanish, naming the file, and the
// report and its register row stay as they were. The full disk is a file-size limit in a child:
// the write fails on the same road (EFBIG where a full disk gives ENOSPC).
TEST(RestoreArchive, a_disk_that_fills_is_named_and_the_report_stays) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    testing::run_sql(r.base, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('MARCA', 'x')");
    const std::string base_antes = Scene::read(r.base);
    const auto registro_antes = rows(common::fnNombreMaster("2008", "1"), "SELECT * FROM EMPRESA");
    const auto hecho = korvel::testing::run_in_bounded_child(
        [&]() -> std::string {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit rl{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &rl);
            for (int k = 0; k < 4; ++k) e.user.answer_message(vbOK);
            std::string carpeta;
            const int rc = pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", "");
            return std::to_string(rc) + "\n" + boxes_shown(e);
        },
        512, 30);
    ASSERT_TRUE(hecho.finished) << hecho.report;
    EXPECT_EQ(hecho.report.rfind("-1\nEl dictamen NO se restauró: no se pudo escribir " + e.path().string(), 0), 0u)
        << hecho.report;
    EXPECT_NE(hecho.report.find(": el disco está lleno, no queda espacio para el archivo. Sus archivos no se "
                                "modificaron.\n"),
              std::string::npos)
        << hecho.report;
    EXPECT_EQ(Scene::read(r.base), base_antes);
    EXPECT_EQ(rows(common::fnNombreMaster("2008", "1"), "SELECT * FROM EMPRESA"), registro_antes);
}

// Wherever the disk fills during a backup or a restore (the file-size limit standing for it at a
// few points from the first file written to the last), the user is told in Spanish that the disk
// is full, never an English error of the layer below ("Cannot save 'ACME.xls': Seek error").
TEST(RestoreArchive, a_disk_that_fills_at_any_point_of_a_backup_or_restore_is_told_in_spanish) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    for (const rlim_t limit : {rlim_t{1'000}, rlim_t{4096}, rlim_t{20'000}, rlim_t{80'000}}) {
        for (const bool respaldo : {true, false}) {
            SCOPED_TRACE(std::string(respaldo ? "backup" : "restore") + " with " + std::to_string(limit) + " bytes");
            const auto hecho = korvel::testing::run_in_bounded_child(
                [&]() -> std::string {
                    ::signal(SIGXFSZ, SIG_IGN);
                    const rlimit rl{limit, limit};
                    ::setrlimit(RLIMIT_FSIZE, &rl);
                    for (int k = 0; k < 4; ++k) e.user.answer_message(vbOK);
                    std::string dicho, carpeta;
                    const int rc = respaldo ? pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "otro", dicho)
                                            : pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", "");
                    return std::to_string(rc) + "\n" + dicho + "\n" + boxes_shown(e);
                },
                512, 60);
            ASSERT_TRUE(hecho.finished) << hecho.report;
            EXPECT_EQ(hecho.report.find("Ocurri"), std::string::npos) << hecho.report;
            EXPECT_EQ(hecho.report.find("Cannot"), std::string::npos) << hecho.report;
            if (!hecho.report.starts_with("0\n"))
                EXPECT_TRUE(hecho.report.find("el disco está lleno") != std::string::npos ||
                            hecho.report.find("verifique que exista el espacio suficiente") != std::string::npos)
                    << hecho.report;
        }
    }
}

// A backup chosen that is no file (a folder, a pipe, a link to a device) is refused at once for
// what it is, not as a damaged disk, and nothing of the report changes.
TEST(RestoreArchive, a_backup_that_is_no_file_is_refused_for_what_it_is) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    const std::string base_antes = Scene::read(r.base);
    fs::create_directory(e.program() + "carpeta.kor");
    ASSERT_EQ(::mkfifo((e.program() + "tuberia.kor").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", e.program() + "cero.kor");
    for (const char* nombre : {"carpeta.kor", "tuberia.kor", "cero.kor"}) {
        SCOPED_TRACE(nombre);
        const auto hecho = korvel::testing::run_in_bounded_child(
            [&]() -> std::string {
                for (int k = 0; k < 4; ++k) e.user.answer_message(vbOK);
                std::string carpeta;
                const int rc = pfRestauraRespaldo(e.program() + nombre, carpeta, "", "");
                return std::to_string(rc) + "\n" + boxes_shown(e);
            },
            256, 30);
        ASSERT_TRUE(hecho.finished) << hecho.report;
        EXPECT_EQ(hecho.report, "-1\nEl dictamen NO se restauró, el respaldo " + e.program() + nombre +
                                    " no es válido: no es un archivo, sino una carpeta, un dispositivo o una tubería. "
                                    "Sus archivos no se modificaron.\n");
    }
    EXPECT_EQ(Scene::read(r.base), base_antes);
}

TEST(RestoreArchive, round_trip_keeps_the_registered_number_and_moves_the_report_into_its_years_folder) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008", "FOLIO-DE-QUINCE-1", "3");
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0);
    e.services.llamadas.clear();
    e.user.answer_message(vbOK, "se restauró exitosamente");
    std::string carpeta;
    ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), 0);
    EXPECT_EQ(carpeta, e.program() + "Bases08/");
    // The workbook keeps the name the report had.
    EXPECT_EQ(testing::workbook_mark(carpeta + "ACME.xls"), "libro de ACME");
    EXPECT_FALSE(fs::exists(carpeta + "ACME.XLS"));
    EXPECT_TRUE(fs::exists(carpeta + "0003.mdb"));
    const auto reg = rows(common::fnNombreMaster("2008", "1"), "SELECT * FROM EMPRESA");
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0], (std::vector<std::string>{"3", "AAA010101AAA", "BBB010101BBB", "CCC010101CCC", "1", carpeta, " ",
                                                " ", " ", " ", "ACME", "FOLIO-DE-QUINCE-1", "3"}));
    // It names this installation's program folder in Contribuyente H4, and opens for the user.
    {
        auto app = xl::Application::create();
        EXPECT_EQ(app->workbooks().open(carpeta + "ACME.xls")->sheet("Contribuyente").cells(4, 8).text(), e.program());
        app->quit();
    }
    EXPECT_EQ(e.services.llamadas, (std::vector<std::string>{"AccesoExcel ACME.xls"}));
    // The temporary folder is gone.
    for (const auto& f : fs::directory_iterator(e.path()))
        EXPECT_NE(f.path().filename().string().rfind("TMP", 0), 0u) << f.path();
}

// The report's people (its register row's RFCs with their additional data, and the audit firm
// its accountant names) travel in the archive, so that an installation that never saw them gets
// them; a person, additional data or firm this installation already holds stays as it is, and
// no one else's rows go along.
TEST(RestoreArchive, the_reports_people_travel_in_the_archive_and_known_ones_are_kept) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    const std::string master = common::fnNombreMaster("2008", "1");
    const auto gente = [&](const char* rfc, const char* tipo, const char* nombre, const char* despacho) {
        run_sql(master, "INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM, DES_DES) VALUES (?, ?, ?, ?)",
                {Variant(std::string(rfc)), Variant(std::string(tipo)), Variant(std::string(nombre)),
                 despacho ? Variant(std::string(despacho)) : Variant::null()});
    };
    gente("AAA010101AAA", "E", "Aceros del Norte", nullptr);
    gente("BBB010101BBB", "C", "Juan Pérez", "DDD010101DDD");
    gente("CCC010101CCC", "R", "Ana López", nullptr);
    gente("ZZZ010101ZZZ", "E", "Otra Empresa", nullptr);
    run_sql(master, "INSERT INTO DESPACHO VALUES (1, 'DDD010101DDD', 'Despacho Fiscal', 'Centro', '555')");
    run_sql(master, "INSERT INTO DESPACHO VALUES (2, 'YYY010101YYY', 'Otro Despacho', 'Sur', '777')");
    run_sql(master, "INSERT INTO ADICONTRI VALUES ('AAA010101AAA', 'Razón', 'Dom', 'País', 'Ident', 'Act', 'Sec')");
    run_sql(master, "INSERT INTO ADIREPR VALUES ('CCC010101CCC', '12', '34', '01/02/2003', '56', '02/03/2003', 'E')");
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    EXPECT_EQ(member_names(e.program() + "resp.kor"),
              (std::vector<std::string>{"ACME.xls", "Empresa.txt", "0003.mdb", "Personas.dat"}));
    EXPECT_FALSE(fs::exists(r.carpeta + "Personas.dat")) << "the export lives only while the backup runs";

    // Another installation: its master knows none of them but the accountant, under another name.
    for (const char* t : {"EMPRESA", "PERSONA", "DESPACHO", "ADICONTRI", "ADIREPR"})
        run_sql(master, std::string("DELETE FROM ") + t);
    gente("BBB010101BBB", "C", "Juan Pérez Gómez", "DDD010101DDD");
    e.user.answer_message(vbOK, "se restauró exitosamente");
    std::string carpeta;
    ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), 0) << e.log();
    EXPECT_EQ(rows(master, "SELECT PER_RFC, PER_TPO, PER_NOM, DES_DES FROM PERSONA ORDER BY PER_RFC"),
              (Rows{{"AAA010101AAA", "E", "Aceros del Norte", "~"},
                    {"BBB010101BBB", "C", "Juan Pérez Gómez", "DDD010101DDD"},
                    {"CCC010101CCC", "R", "Ana López", "~"}}));
    EXPECT_EQ(rows(master, "SELECT * FROM DESPACHO"), (Rows{{"1", "DDD010101DDD", "Despacho Fiscal", "Centro", "555"}}));
    EXPECT_EQ(rows(master, "SELECT PER_RFC FROM ADICONTRI"), (Rows{{"AAA010101AAA"}}));
    EXPECT_EQ(rows(master, "SELECT PER_RFC FROM ADIREPR"), (Rows{{"CCC010101CCC"}}));
}

// A restore over a report whose workbook another program holds open replaces nothing, and
// says who holds it.
TEST(RestoreArchive, a_workbook_another_program_holds_open_is_never_replaced) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0);
    e.user.answer_message(vbOK, "se restauró exitosamente");
    std::string carpeta;
    ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), 0);
    testing::report_workbook(carpeta + "ACME.xls", "2008", "trabajo de Ana");
    const fs::path cerrojo = xl::lock_file_path(fs::path(carpeta + "ACME.xls"));
    std::ofstream(cerrojo) << "Ana,ana,oficina-2,13.12.2026 09:15,file:///home/ana;";
    e.services.llamadas.clear();
    e.user.answer_message(vbYes, "ya existe")
        .answer_message(vbOK,
                        "Existe una aplicacion de Excel activa con el nombre del archivo que desea abrir, Por "
                        "favor cierre Excel y vuelva a intentarlo\n\nLo tiene abierto Ana en el equipo oficina-2");
    EXPECT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), -1);
    EXPECT_FALSE(e.services.llamo("AccesoExcel"));
    for (const auto& f : fs::directory_iterator(carpeta))
        EXPECT_EQ(f.path().filename().string().find(".restauracion-"), std::string::npos) << f.path();
    fs::remove(cerrojo);
    EXPECT_EQ(testing::workbook_mark(carpeta + "ACME.xls"), "trabajo de Ana");
}

TEST(RestoreArchive, an_archive_of_another_year_lands_in_that_years_folder_under_a_new_number) {
    Scene e({2007, 2008}, "2007");
    const Reporte r = reporte(e, "2007");
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0);
    // Another installation: the register of 2007 holds other reports, under other short names.
    testing::run_sql(common::fnNombreMaster("2007", "1"), "DELETE FROM EMPRESA");
    register_row(common::fnNombreMaster("2007", "1"),
                 {"7", "X", "X", "X", "1", "/x/", "~", "~", "~", "~", "OTRA", "~", "~"});
    register_row(common::fnNombreMaster("2007", "1"),
                 {"32767", "X", "X", "X", "1", "/x/", "~", "~", "~", "~", "VISUALIZADO", "~", "~"});
    common::gsEjercicio = "2008";
    e.user.answer_message(vbOK, "se restauró exitosamente");
    std::string carpeta;
    ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), 0);
    EXPECT_EQ(common::gsEjercicio, "2007");
    EXPECT_EQ(carpeta, e.program() + "Bases07/");
    EXPECT_TRUE(fs::exists(carpeta + "0008.mdb"));
    EXPECT_FALSE(fs::exists(carpeta + "0003.mdb"));
    const auto reg = rows(common::fnNombreMaster("2007", "1"),
                          "SELECT EMP_ID, EMP_RUTA, FOLIO_ENV, ESP_TIPO FROM EMPRESA WHERE EMP_NCORTO='ACME'");
    EXPECT_EQ(reg, (std::vector<std::vector<std::string>>{{"8", carpeta, "", "0"}}));
}

TEST(RestoreArchive, only_the_last_row_of_the_short_name_is_updated) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0);
    register_row(common::fnNombreMaster("2008", "1"),
                 {"9", "ZZZ", "ZZZ", "ZZZ", "2", "/otra/", "~", "~", "~", "~", "ACME", "~", "~"});
    e.user.answer_message(vbOK, "exitosamente");
    std::string carpeta;
    ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), 0);
    const auto reg =
        rows(common::fnNombreMaster("2008", "1"), "SELECT EMP_ID, PER_RFC, EMP_RUTA FROM EMPRESA ORDER BY EMP_ID");
    EXPECT_EQ(
        reg, (std::vector<std::vector<std::string>>{{"3", "AAA010101AAA", r.carpeta}, {"9", "AAA010101AAA", carpeta}}));
    EXPECT_TRUE(fs::exists(carpeta + "0009.mdb"));
}

TEST(RestoreArchive, declining_to_overwrite_changes_nothing_but_the_year) {
    Scene e({2007, 2008}, "2007");
    const Reporte r = reporte(e, "2007");
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0);
    const std::string destino = e.carpeta("Bases07");
    std::ofstream(destino + "ACME.XLS") << "mine";
    std::ofstream(destino + "0003D1.TXT") << "mine";
    const auto antes = rows(common::fnNombreMaster("2007", "1"), "SELECT * FROM EMPRESA");
    common::gsEjercicio = "2008";
    e.user.answer_message(vbNo, "ya existe").answer_message(vbOK, "cancelo");
    std::string carpeta;
    EXPECT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), -1);
    EXPECT_EQ(common::gsEjercicio, "2007");
    EXPECT_EQ(Scene::read(destino + "ACME.XLS"), "mine");
    EXPECT_TRUE(fs::exists(destino + "0003D1.TXT"));
    EXPECT_EQ(rows(common::fnNombreMaster("2007", "1"), "SELECT * FROM EMPRESA"), antes);
}

TEST(RestoreArchive, a_year_without_its_master_database_changes_nothing_but_the_year) {
    Scene e({2007}, "2007");
    const Reporte r = reporte(e, "2007");
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0);
    ASSERT_TRUE(fs::remove(e.path() / data::master_file(2007)));
    common::gsEjercicio = "2008";
    e.user.answer_message(vbOK, "No se encontro el archivo");
    std::string carpeta;
    EXPECT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), -1);
    EXPECT_EQ(common::gsEjercicio, "2007");
    EXPECT_FALSE(fs::exists(e.program() + "Bases07"));
}

// An archive of an earlier version: the workbook, its register text of twelve or fourteen
// lines, the database and free texts.
TEST(RestoreArchive, older_register_texts) {
    struct Caso {
        const char* why;
        std::vector<std::string> lineas;  // after the eleven common lines
        const char* folio;
        const char* especial;
    } casos[] = {
        {"twelve lines: the year on line 12", {"2008"}, "", "0"},
        {"fourteen lines with Nulo", {"Nulo", "2008", "2"}, "", "2"},
        {"fourteen lines with a long folio and a bad code", {"123456789012345", "2008", "x"}, "123456789012345", "0"},
    };
    for (const auto& c : casos) {
        Scene e({2008}, "2008");
        const std::string src = e.carpeta("viejo");
        testing::report_workbook(src + "GARCIA.xls", "2008", "", 3);
        {
            std::ofstream t(src + "GARCIA.txt", std::ios::binary);
            for (const char* l :
                 {"12", "GAR010101AAA", "BBB", "CCC", "3", "A:\\VIEJO\\", "R4", "R5", "R6", "R7", "GARCIA"})
                t << l << "\r\n";
            for (const auto& l : c.lineas) t << l << "\r\n";
        }
        common::schema::crea_base_dictamen(src + "0012.mdb", 2008);
        testing::run_sql(src + "0012.mdb", "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', '08')");
        std::ofstream(src + "0012N1.TXT") << "notas";
        std::ofstream(src + "0012OP.TXT") << "opinion";
        zip::write_archive(
            e.program() + "viejo.kor",
            {src + "GARCIA.xls", src + "GARCIA.txt", src + "0012.mdb", src + "0012N1.TXT", src + "0012OP.TXT"},
            zip::Paths::Keep);
        const std::string destino = e.carpeta("Bases08");
        // Not in the archive: removed, on the user's word.
        std::ofstream(destino + "0001IA.TXT") << "stale";
        e.user.answer_message(vbYes, "ya existe").answer_message(vbOK, "exitosamente");
        std::string carpeta;
        ASSERT_EQ(pfRestauraRespaldo(e.program() + "viejo.kor", carpeta, "", ""), 0) << c.why;
        EXPECT_EQ(rows(common::fnNombreMaster("2008", "1"),
                       "SELECT EMP_ID, PER_RFC, DIC_TIPO, PER_RFC7, FOLIO_ENV, ESP_TIPO FROM EMPRESA"),
                  (std::vector<std::vector<std::string>>{{"1", "GAR010101AAA", "3", "R7", c.folio, c.especial}}))
            << c.why;
        EXPECT_EQ(Scene::read(destino + "0001N1.txt"), "notas") << c.why;
        EXPECT_EQ(Scene::read(destino + "0001OP.txt"), "opinion") << c.why;
        EXPECT_FALSE(fs::exists(destino + "0001IA.TXT")) << c.why;  // GARCIA.txt is no free text
        EXPECT_TRUE(fs::exists(destino + "0001.mdb")) << c.why;
        EXPECT_TRUE(fs::exists(destino + "GARCIA.xls")) << c.why;  // the name it had
    }
}

// A ZIP archive with members of the names given, written by libzip directly.
void raw_archive(const std::string& ruta, const std::vector<std::pair<std::string, std::string>>& miembros) {
    int err = 0;
    zip_t* z = zip_open(ruta.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& [nombre, contenido] : miembros) {
        char* copia = static_cast<char*>(malloc(contenido.size() + 1));
        memcpy(copia, contenido.data(), contenido.size());
        zip_source_t* s = zip_source_buffer(z, copia, contenido.size(), 1);
        ASSERT_GE(zip_file_add(z, nombre.c_str(), s, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

// The program folder of a 2008 scene holds nothing but what it started with and "malo.kor".
void expect_only_the_archive_added(Scene& e, const std::string& why) {
    std::vector<std::string> quedan;
    for (const auto& f : fs::directory_iterator(e.path())) quedan.push_back(f.path().filename().string());
    std::sort(quedan.begin(), quedan.end());
    EXPECT_EQ(quedan, (std::vector<std::string>{"Catalo08.mdb", "Componentes.reg", "Master08.mdb", "Plantillas08.mdb",
                                                "Trans08.mdb", "malo.kor"}))
        << why;
}

TEST(RestoreArchive, hostile_or_foreign_archives_are_refused_with_nothing_written) {
    const struct {
        const char* why;
        std::vector<std::pair<std::string, std::string>> miembros;
        const char* mensaje;
        std::function<void(const std::string&)> estropea = {};  // done to the archive once written
    } casos[] = {
        {"a member climbing out of the folder",
         {{"../../Bases08/ACME.xls", "x"}, {"Empresa.txt", "x"}},
         "malo.kor no es válido: su miembro ../../Bases08/ACME.xls tiene un nombre que sale de su carpeta."},
        {"an absolute member", {{"/tmp/ACME.xls", "x"}}, "su miembro /tmp/ACME.xls tiene un nombre que sale"},
        {"no workbook", {{"home/Empresa.txt", "x"}, {"home/0001.mdb", "x"}}, "no contiene el libro"},
        {"not an archive at all", {}, "malo.kor no es válido: no es un archivo de respaldo completo"},
        {"a hidden workbook name", {{"home/..ACME.xls", "x"}, {"home/Empresa.txt", "x"}}, "..ACME.xls no es un nombre"},
        {"an empty file",
         {{"home/ACME.xls", "x"}},
         "malo.kor no es válido: el archivo está vacío.",
         [](const std::string& a) { std::ofstream(a, std::ios::trunc); }},
        {"a truncated archive",
         {{"home/ACME.xls", std::string(4096, 'x')}, {"home/Empresa.txt", "x"}},
         "no es un archivo de respaldo completo",
         [](const std::string& a) { fs::resize_file(a, fs::file_size(a) / 2); }},
        {"a member named with 5,000 characters",
         {{"home/ACME.xls", "x"}, {"home/" + std::string(4996, 'N'), "x"}},
         "malo.kor no es válido: su miembro home/NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN... tiene un nombre de 5001 "
         "caracteres, más largo de lo que admite un archivo."},
        {"a member twice",
         {{"home/ACME.xls", "x"}, {"home/acme.XLS", "y"}},
         "contiene dos veces el miembro HOME/ACME.XLS"},
        {"a link",
         {{"home/ACME.xls", "x"}},
         "su miembro home/ACME.xls es un enlace",
         [](const std::string& a) {
             zip_t* z = zip_open(a.c_str(), 0, nullptr);
             zip_file_set_external_attributes(z, 0, 0, ZIP_OPSYS_UNIX, (0120777u) << 16);
             zip_close(z);
         }},
    };
    for (const auto& c : casos) {
        Scene e({2008}, "2008");
        const std::string archivo = e.program() + "malo.kor";
        if (c.miembros.empty())
            std::ofstream(archivo) << "not a zip";
        else
            raw_archive(archivo, c.miembros);
        if (c.estropea) c.estropea(archivo);
        e.user.answer_message(vbOK, c.mensaje);
        std::string carpeta;
        EXPECT_EQ(pfRestauraRespaldo(archivo, carpeta, "", ""), -1) << c.why;
        expect_only_the_archive_added(e, c.why);
        EXPECT_EQ(rows(common::fnNombreMaster("2008", "1"), "SELECT * FROM EMPRESA").size(), 0u) << c.why;
    }
}

TEST(RestoreArchive, the_free_texts_travel_in_the_archive_and_come_back) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    // Spelled as an older installation may have them; archived as found on disk.
    const char* textos[] = {"N1.TXT", "D1.TXT", "OP.TXT", "IN.TXT", "IA.TXT"};
    for (const char* t : textos) std::ofstream(r.carpeta + "0003" + t) << "texto " << t;
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    EXPECT_EQ(member_names(e.program() + "resp.kor"),
              (std::vector<std::string>{"ACME.xls", "Empresa.txt", "0003.mdb", "0003N1.TXT", "0003D1.TXT", "0003OP.TXT",
                                        "0003IN.TXT", "0003IA.TXT"}));
    for (const char* t : textos) fs::remove(r.carpeta + "0003" + t);
    e.user.answer_message(vbOK, "se restauró exitosamente");
    std::string carpeta;
    ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), 0);
    for (const char* t : textos)
        EXPECT_EQ(Scene::read(common::resolve_path(carpeta + "0003" + t).string()), std::string("texto ") + t) << t;
}

// A restore that cannot put one of its files in place (a folder stands under a free text's
// name) changes none of the others: the old workbook, database and register row stay together.
TEST(RestoreArchive, a_file_that_cannot_go_in_place_leaves_the_whole_report_as_it_was) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    std::ofstream(r.carpeta + "0003OP.TXT") << "dictamen";
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    e.user.answer_message(vbOK, "exitosamente");
    std::string carpeta;
    ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), 0);
    // The installed report moves on; a folder takes the opinion's name.
    testing::report_workbook(carpeta + "ACME.xls", "2008", "trabajo del usuario");
    testing::run_sql(carpeta + "0003.mdb", "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('MARCA', 'x')");
    const std::string base_antes = Scene::read(carpeta + "0003.mdb");
    testing::run_sql(common::fnNombreMaster("2008", "1"), "UPDATE EMPRESA SET PER_RFC2 = 'NUEVO'");
    const fs::path opinion = common::resolve_path(carpeta + "0003OP.TXT");
    fs::remove(opinion);
    fs::create_directories(opinion / "dentro");

    e.user.answer_message(vbYes, "ya existe").answer_message(vbOK, opinion.filename().string());
    EXPECT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), -1);
    EXPECT_EQ(testing::workbook_mark(carpeta + "ACME.xls"), "trabajo del usuario");
    EXPECT_TRUE(Scene::read(carpeta + "0003.mdb") == base_antes);
    EXPECT_EQ(rows(common::fnNombreMaster("2008", "1"), "SELECT PER_RFC2 FROM EMPRESA"),
              (std::vector<std::vector<std::string>>{{"NUEVO"}}));
    for (const auto& f : fs::directory_iterator(carpeta))
        EXPECT_EQ(f.path().filename().string().find(".restaura"), std::string::npos) << f.path();
}

// An archive whose workbook or database is not what its name says never replaces the user's
// report: their files and register row stay, and the message names the member and the fault.
TEST(RestoreArchive, members_that_do_not_open_as_what_they_claim_replace_nothing) {
    const auto ceros = std::string(1 << 20, '\0');
    const std::string binario = testing::old_platform_workbook();
    std::string azar(4096, '\0');
    for (size_t i = 0; i < azar.size(); ++i) azar[i] = static_cast<char>((i * 2654435761u) >> 13);
    const struct {
        const char* why;
        std::function<void(const std::string& libro, const std::string& base)> estropea;
        const char* mensaje;
    } casos[] = {
        {"a workbook of zeros", [&](auto& l, auto&) { std::ofstream(l, std::ios::binary) << ceros; },
         "ACME.xls no es un libro de Excel válido"},
        {"a workbook of random bytes", [&](auto& l, auto&) { std::ofstream(l, std::ios::binary) << azar; },
         "ACME.xls no es un libro de Excel válido"},
        {"a workbook without the taxpayer sheet",
         [](auto& l, auto&) {
             auto app = xl::Application::create();
             app->workbooks().add()->save_as(l);
             app->quit();
         },
         "le falta la hoja Contribuyente"},
        {"a workbook of another year", [](auto& l, auto&) { testing::report_workbook(l, "2007"); },
         "es del ejercicio 2007 y no del ejercicio 2008"},
        {"a database of zeros", [&](auto&, auto& b) { std::ofstream(b, std::ios::binary) << ceros; },
         "0003.mdb no es una base de datos válida"},
        {"a database without the general-data table",
         [](auto&, auto& b) {
             fs::remove(b);
             db::Database::create(b).create_table(common::schema::tabla_carta());
         },
         "le falta la tabla cuantitativos"},
        {"a database of another year",
         [](auto&, auto& b) {
             fs::remove(b);
             common::schema::crea_base_dictamen(b, 2007);
             testing::run_sql(b, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', '07')");
         },
         "0003.mdb es del ejercicio 2007 y no del ejercicio 2008"},
        {"a workbook of another report type", [](auto& l, auto&) { testing::report_workbook(l, "2008", "", 2); },
         "ACME.xls es de un dictamen de tipo 2 y no de tipo 1"},
        {"a database that states no year",
         [](auto&, auto& b) { testing::run_sql(b, "DELETE FROM cuantitativos WHERE ATRIBUTO = 'CUA_DICT'"); },
         "0003.mdb no indica de qué ejercicio fiscal es"},
        {"a database whose register row is of another report type",
         [](auto&, auto& b) {
             testing::run_sql(b, "INSERT INTO EMPRESA (EMP_ID, DIC_TIPO, EMP_NCORTO) VALUES (3, 2, 'ACME')");
         },
         "0003.mdb es de un dictamen de tipo 2 y no de tipo 1"},
        {"a database holding an annex its report type lacks",
         [](auto&, auto& b) { testing::run_sql(b, "CREATE TABLE T025 (IND_NUM REAL, TIT_DES TEXT(200))"); },
         "0003.mdb tiene el anexo 25, que no es de un dictamen de tipo 1"},
        // The old platform's road: its binary workbook is rebuilt from a database that must be
        // of the register text's year and type.
        {"an old-platform workbook with a database of another report type",
         [&](auto& l, auto& b) {
             std::ofstream(l, std::ios::binary) << binario;
             testing::run_sql(b, "INSERT INTO EMPRESA (EMP_ID, DIC_TIPO, EMP_NCORTO) VALUES (3, 2, 'ACME')");
         },
         "0003.mdb es de un dictamen de tipo 2 y no de tipo 1"},
        {"an old-platform workbook with a database that states no year",
         [&](auto& l, auto& b) {
             std::ofstream(l, std::ios::binary) << binario;
             testing::run_sql(b, "DELETE FROM cuantitativos WHERE ATRIBUTO = 'CUA_DICT'");
         },
         "0003.mdb no indica de qué ejercicio fiscal es"},
    };
    for (const auto& c : casos) {
        Scene e({2008}, "2008");
        const Reporte r = reporte(e, "2008");
        std::string mensaje;
        ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
        // The user's restored report in place, then the archive rebuilt with one member spoiled.
        e.user.answer_message(vbOK, "exitosamente");
        std::string carpeta;
        ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), 0) << c.why;
        const std::string src = e.carpeta("malo");
        zip::extract_all(e.program() + "resp.kor", src);
        std::vector<fs::path> miembros;
        for (const auto& f : fs::recursive_directory_iterator(src))
            if (f.is_regular_file()) miembros.push_back(f.path());
        std::string libro, base;
        for (const auto& m : miembros) {
            if (m.extension() == ".xls") libro = m.string();
            if (m.extension() == ".mdb") base = m.string();
        }
        c.estropea(libro, base);
        zip::write_archive(e.program() + "malo.kor", miembros, zip::Paths::Keep);
        const auto registro = rows(common::fnNombreMaster("2008", "1"), "SELECT * FROM EMPRESA");
        const std::string base_antes = Scene::read(carpeta + "0003.mdb");

        e.user.answer_message(vbOK, c.mensaje);
        EXPECT_EQ(pfRestauraRespaldo(e.program() + "malo.kor", carpeta, "", ""), -1) << c.why;
        EXPECT_EQ(testing::workbook_mark(carpeta + "ACME.xls"), "libro de ACME") << c.why;
        EXPECT_EQ(Scene::read(carpeta + "0003.mdb"), base_antes) << c.why;
        EXPECT_EQ(rows(common::fnNombreMaster("2008", "1"), "SELECT * FROM EMPRESA"), registro) << c.why;
        for (const auto& f : fs::directory_iterator(carpeta))
            EXPECT_EQ(f.path().filename().string().find(".restaura"), std::string::npos) << c.why;
    }
}

// A backup of 3 MB that unpacks to gigabytes: a member declaring its size is refused before
// anything is written, one lying about it as soon as it passes the limit of its kind; either
// way within seconds, and the program folder stays as it was.
TEST(RestoreArchive, a_backup_unpacking_to_gigabytes_is_refused_within_seconds) {
    using korvel::testing::Piece;
    const std::vector<Piece> gigabytes = {Piece{std::string(1 << 20, '\0'), 3072}};
    const struct {
        const char* why;
        std::vector<korvel::testing::RepeatingMember> miembros;
        const char* falta;
    } casos[] = {
        {"a 3 GiB database",
         {{"ACME.xls", {Piece{"libro", 1}}, std::nullopt}, {"0001.mdb", gigabytes, std::nullopt}},
         "es más grande de lo que puede ser un archivo de su clase"},
        // Its data disagree with the size it declares: stopped at the first byte past it.
        {"a 3 GiB register text declaring 5 bytes",
         {{"ACME.xls", {Piece{"libro", 1}}, std::nullopt}, {"Empresa.txt", gigabytes, 5}},
         "su miembro Empresa.txt está dañado"},
    };
    for (const auto& c : casos) {
        Scene e({2008}, "2008");
        const std::string archivo = e.program() + "malo.kor";
        korvel::testing::write_repeating_zip(archivo, c.miembros);
        EXPECT_LT(fs::file_size(archivo), 4u << 20) << c.why;
        e.user.answer_message(vbOK, c.falta);
        std::string carpeta;
        EXPECT_EQ(pfRestauraRespaldo(archivo, carpeta, "", ""), -1) << c.why;
        expect_only_the_archive_added(e, c.why);
    }
}

// The archive's members rebuilt from a genuine backup of ACME after `cambia` has had its way with
// them in the unpacked folder `src`, written as `archivo`.
void rehace_respaldo(Scene& e, const std::string& respaldo, const std::string& archivo,
                     const std::function<void(const std::string& src)>& cambia) {
    const std::string src = e.carpeta("rehecho");
    fs::remove_all(src);
    zip::extract_all(respaldo, src);
    cambia(src);
    std::vector<fs::path> miembros;
    for (const auto& f : fs::recursive_directory_iterator(src))
        if (f.is_regular_file()) miembros.push_back(f.path());
    std::sort(miembros.begin(), miembros.end());
    zip::write_archive(archivo, miembros, zip::Paths::Keep);
}

// The path of the one unpacked member named `nombre`.
std::string miembro(const std::string& src, const std::string& nombre) {
    for (const auto& f : fs::recursive_directory_iterator(src))
        if (f.path().filename() == nombre) return f.path().string();
    return "";
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> contenido(const std::string& carpeta) {
    std::map<std::string, std::string> out;
    for (const auto& f : fs::directory_iterator(carpeta))
        if (f.is_regular_file()) out[f.path().filename().string()] = Scene::read(f.path());
    return out;
}

// The report a restore replaces is the one its register text names: an archive whose workbook
// belongs to another name is refused before anything of the registered report is touched.
TEST(RestoreArchive, a_workbook_that_is_not_the_register_texts_report_replaces_nothing) {
    for (const std::string nombre : {"OTRO.xls", "ACME\n.xls"}) {
        Scene e({2008}, "2008");
        const Reporte r = reporte(e, "2008");
        std::ofstream(r.carpeta + "0003IA.txt") << "adicional";
        std::string mensaje, carpeta;
        ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
        e.user.answer_message(vbOK, "exitosamente");
        ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), 0);
        const auto antes = contenido(carpeta);
        const auto registro = rows(common::fnNombreMaster("2008", "1"), "SELECT * FROM EMPRESA");
        rehace_respaldo(e, e.program() + "resp.kor", e.program() + "malo.kor", [&](const std::string& src) {
            const std::string libro = miembro(src, "ACME.xls");
            fs::rename(libro, fs::path(libro).parent_path() / nombre);
        });
        e.user.answer_message(vbOK, "no es el del dictamen ACME");
        EXPECT_EQ(pfRestauraRespaldo(e.program() + "malo.kor", carpeta, "", ""), -1) << nombre;
        EXPECT_EQ(contenido(carpeta), antes) << nombre;
        EXPECT_EQ(rows(common::fnNombreMaster("2008", "1"), "SELECT * FROM EMPRESA"), registro) << nombre;
    }
}

// Any file of a registered report is replaced only on the user's word, even when its workbook
// is gone; and a restore keeps the spelling a name already has.
TEST(RestoreArchive, the_question_guards_every_file_of_the_registered_report_and_names_keep_their_case) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    std::string mensaje, carpeta;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    e.user.answer_message(vbOK, "exitosamente");
    ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), 0);
    EXPECT_TRUE(fs::exists(carpeta + "ACME.xls")) << "the member's spelling, not upper case";
    fs::remove(carpeta + "ACME.xls");
    testing::run_sql(carpeta + "0003.mdb", "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('MARCA', 'x')");
    const std::string base = Scene::read(carpeta + "0003.mdb");
    e.user.answer_message(vbNo, "ya existe").answer_message(vbOK, "cancelo");
    EXPECT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), -1);
    EXPECT_EQ(Scene::read(carpeta + "0003.mdb"), base);

    // A workbook spelled otherwise on disk is replaced under its own spelling.
    testing::report_workbook(carpeta + "Acme.XLS", "2008", "viejo");
    e.user.answer_message(vbYes, "ya existe").answer_message(vbOK, "exitosamente");
    ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), 0);
    EXPECT_EQ(testing::workbook_mark(carpeta + "Acme.XLS"), "libro de ACME");
    EXPECT_FALSE(fs::exists(carpeta + "ACME.xls"));
}

// A register text whose values the register cannot hold (an older backup's short name longer
// than its field) is refused in Spanish before the question and before any file is replaced.
TEST(RestoreArchive, register_values_the_register_cannot_hold_are_refused_before_anything_changes) {
    const struct {
        const char* why;
        const char* corto;
        const char* tipo;
        const char* mensaje;
    } casos[] = {
        {"a short name of 19 characters", "NOMBREDEMASIADOLARG", "1", "EMP_NCORTO (NOMBREDEMASIADOLARG) tiene 19"},
        {"a report type that is no number", "GARCIA", "tres", "DIC_TIPO (tres) no es un número"},
    };
    for (const auto& c : casos) {
        Scene e({2008}, "2008");
        const std::string src = e.carpeta("viejo");
        const std::string corto = c.corto;
        testing::report_workbook(src + corto + ".xls", "2008", "", 1);
        {
            std::ofstream t(src + corto + ".txt", std::ios::binary);
            for (const std::string& l :
                 {std::string("12"), std::string("GAR010101AAA"), std::string("B"), std::string("C"),
                  std::string(c.tipo), std::string("A:\\"), std::string("R4"), std::string("R5"), std::string("R6"),
                  std::string("R7"), corto, std::string("2008")})
                t << l << "\r\n";
        }
        zip::write_archive(e.program() + "viejo.kor", {src + corto + ".xls", src + corto + ".txt"}, zip::Paths::Keep);
        const std::string destino = e.carpeta("Bases08");
        std::ofstream(destino + corto + ".xls") << "mine";
        e.user.answer_message(vbOK, c.mensaje);
        std::string carpeta;
        EXPECT_EQ(pfRestauraRespaldo(e.program() + "viejo.kor", carpeta, "", ""), -1) << c.why;
        EXPECT_EQ(Scene::read(destino + corto + ".xls"), "mine") << c.why;
        EXPECT_EQ(rows(common::fnNombreMaster("2008", "1"), "SELECT * FROM EMPRESA").size(), 0u) << c.why;
        for (const auto& f : fs::directory_iterator(destino))
            EXPECT_EQ(f.path().filename().string().find(".restaura"), std::string::npos) << c.why;
    }
}

// A backup of the old platform: its report database is a Jet file, imported as every other
// road does; one without a report's tables is named as such, not called damaged.
TEST(RestoreArchive, a_jet_database_in_an_archive_goes_through_the_import) {
    const fs::path jet = korvel::testing::jet_fixtures();
    if (jet.empty()) GTEST_SKIP() << "the Jet fixtures (../shared/fixtures/jet) are absent";
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    std::string mensaje, carpeta;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    for (const char* fixture : {"nwind.mdb", "DateTestDatabase.mdb"}) {
        rehace_respaldo(e, e.program() + "resp.kor", e.program() + "jet.kor", [&](const std::string& src) {
            fs::copy_file(jet / fixture, miembro(src, "0003.mdb"), fs::copy_options::overwrite_existing);
        });
        e.user.answer_message(vbOK, "0003.mdb no es la de un dictamen: le falta la tabla cuantitativos");
        EXPECT_EQ(pfRestauraRespaldo(e.program() + "jet.kor", carpeta, "", ""), -1) << fixture;
        EXPECT_FALSE(fs::exists(e.program() + "Bases08/0003.mdb")) << fixture;
    }
}

// The old platform's workbook is a binary file the spreadsheet layer does not read: it is never
// taken, and the workbook is rebuilt from the restored database, whose values all come back.
TEST(RestoreArchive, a_binary_workbook_is_rebuilt_from_the_restored_database) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    testing::run_sql(r.base, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_SECE', '31')");
    std::string mensaje, carpeta;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    const std::string binario = testing::old_platform_workbook();
    for (const bool con_base : {false, true}) {
        rehace_respaldo(e, e.program() + "resp.kor", e.program() + "viejo.kor", [&](const std::string& src) {
            std::ofstream(miembro(src, "ACME.xls"), std::ios::binary) << binario;
            if (!con_base) fs::remove(miembro(src, "0003.mdb"));
        });
        e.services.llamadas.clear();
        if (!con_base) {
            e.user.answer_message(vbOK, "no trae la base de datos");
            EXPECT_EQ(pfRestauraRespaldo(e.program() + "viejo.kor", carpeta, "", ""), -1);
            EXPECT_FALSE(fs::exists(e.program() + "Bases08"));
            continue;
        }
        e.user.answer_message(vbOK, "exitosamente");
        ASSERT_EQ(pfRestauraRespaldo(e.program() + "viejo.kor", carpeta, "", ""), 0);
        EXPECT_EQ(e.services.llamadas,
                  (std::vector<std::string>{"pfLlenaAnexoA Master08.mdb|0003|ACME.xls|1|0", "AccesoExcel ACME.xls"}))
            << "built before the set stands, then opened for the user where it stands";
        EXPECT_EQ(Scene::read(carpeta + "ACME.xls"), "libro") << "the rebuilt workbook, not the binary one";
        EXPECT_EQ(rows(carpeta + "0003.mdb", "SELECT * FROM cuantitativos"),
                  rows(r.base, "SELECT * FROM cuantitativos"));
    }
}

// ACME's workbook with a second sheet of `filas` rows: keys in A (numbers about four rows share,
// or a text of its own for each row), amounts in B and, in C, `formula` written for row 1 and
// filled down, its results not stored, so that opening the workbook calculates them, as a
// workbook that another program wrote may leave them.
void libro_con_formulas(const std::string& ruta, int filas, bool claves_de_texto, const std::string& formula) {
    const std::string base = ruta + ".base";
    {
        auto app = xl::Application::create();
        auto wb = app->workbooks().add();
        xl::Worksheet& h = wb->sheet(1);
        h.set_name("Contribuyente");
        h.cells(1, 8).set_value(Variant("2008"));
        h.cells(2, 8).set_value(Variant(int32_t{1}));
        h.cells(1, 1).set_value(Variant("libro con fórmulas"));
        wb->add_sheet("Datos").cells(1, 1).set_value(Variant(1.0));
        wb->save_as(base);
        app->quit();
    }
    const std::string n = std::to_string(filas);
    std::string hoja = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    for (int r = 1; r <= filas; ++r) {
        const std::string f = std::to_string(r);
        hoja += "<row r=\"" + f + "\">";
        if (claves_de_texto)
            hoja += "<c r=\"A" + f + "\" t=\"str\"><v>K" + f + "x</v></c>";
        else
            hoja += "<c r=\"A" + f + "\"><v>" + std::to_string(1000 + (r * 7919) % (filas / 4)) + "</v></c>";
        hoja += "<c r=\"B" + f + "\"><v>" + std::to_string(r % 100) + "</v></c><c r=\"C" + f + "\">";
        hoja += r == 1 ? "<f t=\"shared\" ref=\"C1:C" + n + "\" si=\"0\">" + formula + "</f></c></row>"
                       : "<f t=\"shared\" si=\"0\"/></c></row>";
    }
    hoja += "</sheetData></worksheet>";
    korvel::testing::write_repeating_zip(
        ruta, korvel::testing::members_replaced(base, {{"xl/worksheets/sheet2.xml", {{hoja, 1}}}}));
    fs::remove(base);
}

// A restore calculates the workbook it takes in as its save will: sums filled down 30,000 rows
// restore at once, with every sum right; a workbook whose formulas would keep the program
// calculating for minutes is refused, and the report that stood stays as it was.
TEST(RestoreArchive, sums_filled_down_restore_and_a_workbook_calculating_past_its_bound_replaces_nothing) {
    const struct {
        const char* why;
        bool claves_de_texto;
        const char* formula;
        const char* mensaje;  // of a refusal; none when restored
    } casos[] = {
        {"SUMIF by key over 30,000 rows", false, "SUMIF($A$1:$A$30000,A1,$B$1:$B$30000)", nullptr},
        {"COUNTIF by key over 30,000 rows", false, "COUNTIF($A$1:$A$30000,A1)", nullptr},
        // Each criterion a pattern of its own: every formula matches it against every key.
        {"SUMIF by a pattern of each row over 30,000 rows", true, "SUMIF($A$1:$A$30000,\"*\"&amp;A1,$B$1:$B$30000)",
         "ACME.xls no se puede calcular en un tiempo razonable"},
    };
    for (const auto& c : casos) {
        Scene e({2008}, "2008");
        const Reporte r = reporte(e, "2008");
        std::string mensaje, carpeta;
        ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
        e.user.answer_message(vbOK, "exitosamente");
        ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), 0) << c.why;
        rehace_respaldo(e, e.program() + "resp.kor", e.program() + "formulas.kor", [&](const std::string& src) {
            libro_con_formulas(miembro(src, "ACME.xls"), 30'000, c.claves_de_texto, c.formula);
        });
        const auto antes = contenido(carpeta);
        const auto registro = rows(common::fnNombreMaster("2008", "1"), "SELECT * FROM EMPRESA");
        if (c.mensaje) {
            e.user.answer_message(vbOK, c.mensaje);
            EXPECT_EQ(pfRestauraRespaldo(e.program() + "formulas.kor", carpeta, "", ""), -1) << c.why;
            EXPECT_EQ(contenido(carpeta), antes) << c.why;
            EXPECT_EQ(rows(common::fnNombreMaster("2008", "1"), "SELECT * FROM EMPRESA"), registro) << c.why;
            continue;
        }
        e.user.answer_message(vbYes, "ya existe").answer_message(vbOK, "exitosamente");
        ASSERT_EQ(pfRestauraRespaldo(e.program() + "formulas.kor", carpeta, "", ""), 0) << c.why;
        // Row 8's result, as the stored one, against the rows of its key counted here.
        auto app = xl::Application::create();
        auto wb = app->workbooks().open(carpeta + "ACME.xls");
        xl::Worksheet& datos = wb->sheet("Datos");
        double suma = 0, cuenta = 0;
        const Variant clave = datos.cells(8, 1).value();
        for (int f = 1; f <= 30'000; ++f)
            if (datos.cells(f, 1).value() == clave) suma += f % 100, cuenta += 1;
        EXPECT_GT(cuenta, 1) << c.why;
        EXPECT_EQ(datos.cells(8, 3).value(), Variant(std::string(c.formula).starts_with("SUMIF") ? suma : cuenta))
            << c.why;
        app->quit();
    }
}

// The old platform's workbook rebuilt from the database: one whose calculation runs past its
// bound as the engine builds it is refused for that, and the report that stood stays.
TEST(RestoreArchive, a_rebuilt_workbook_calculating_past_its_bound_replaces_nothing) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    std::string mensaje, carpeta;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    e.user.answer_message(vbOK, "exitosamente");
    ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), 0);
    rehace_respaldo(e, e.program() + "resp.kor", e.program() + "viejo.kor", [&](const std::string& src) {
        std::ofstream(miembro(src, "ACME.xls"), std::ios::binary) << testing::old_platform_workbook();
    });
    const auto antes = contenido(carpeta);
    const auto registro = rows(common::fnNombreMaster("2008", "1"), "SELECT * FROM EMPRESA");
    e.services.al_construir = testing::calcula_libro_desmedido;
    e.services.llamadas.clear();
    e.user.answer_message(vbYes, "ya existe")
        .answer_message(vbOK, "NO se restauró: El libro ACME.xls no se puede calcular en un tiempo razonable");
    EXPECT_EQ(pfRestauraRespaldo(e.program() + "viejo.kor", carpeta, "", ""), -1);
    EXPECT_EQ(contenido(carpeta), antes);
    EXPECT_EQ(rows(common::fnNombreMaster("2008", "1"), "SELECT * FROM EMPRESA"), registro);
    EXPECT_FALSE(e.services.llamo("AccesoExcel"));
}

TEST(RestoreArchive, a_register_text_failing_its_check_stops_the_restore) {
    Scene e({2008}, "2008");
    const std::string src = e.carpeta("src");
    testing::report_workbook(src + "ACME.xls", "2008");
    std::ofstream(src + "Empresa.txt", std::ios::binary) << "garbage\r\n12345";
    zip::write_archive(e.program() + "r.kor", {src + "ACME.xls", src + "Empresa.txt"}, zip::Paths::Keep);
    e.user.answer_message(vbOK, "el respaldo " + e.program() + "r.kor no es válido: su texto de registro Empresa.txt");
    std::string carpeta;
    EXPECT_EQ(pfRestauraRespaldo(e.program() + "r.kor", carpeta, "", ""), -1);
    EXPECT_FALSE(fs::exists(e.program() + "Bases08"));
    EXPECT_EQ(rows(common::fnNombreMaster("2008", "1"), "SELECT * FROM EMPRESA").size(), 0u);
}

}  // namespace
}  // namespace korvel::lifecycle
