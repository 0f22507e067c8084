#include "lifecycle/backup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/schema.h"
#include "common/workbook_lock.h"
#include "common/zip_wrappers.h"
#include "lifecycle/files.h"
#include "lifecycle/temporaries.h"
#include "lifecycle/tests/scene.h"
#include "platform/files/turn.h"
#include "platform/xl/lock_file.h"
#include "platform/zip/zip_archive.h"
#include "testing/at_once.h"
#include "testing/bounded_child.h"
#include "testing/end_record_lookalike.h"
#include "testing/jet_fixtures.h"
#include "testing/kill_at_row.h"
#include "testing/kill_rounds.h"
#include "testing/raw_sql.h"
#include "testing/repeating_zip.h"
#include "testing/replaced_members.h"
#include "testing/temp_dir.h"
#include "testing/unowned_names.h"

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

TEST(Backup, backs_up_workbook_register_text_and_database_beside_the_workbook) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    EXPECT_EQ(mensaje, "El dictamen ha sido respaldado satisfactoriamente.");
    const std::string carpeta = zip::member_name(fs::path(r.carpeta) / "x", zip::Paths::Keep);
    const std::string guardada = carpeta.substr(0, carpeta.size() - 1);
    EXPECT_EQ(zip::list_members(e.program() + "resp.kor"),
              (std::vector<std::string>{guardada + "ACME.xls", guardada + "Empresa.txt", guardada + "0003.mdb",
                                        guardada + "Miembros.lst"}));
    EXPECT_EQ(common::gsIdDictamen, "0003");
    EXPECT_FALSE(fs::exists(r.carpeta + "Empresa.txt"));
    EXPECT_EQ(e.services.llamadas.front(), "fnDespExc |ACME.xls|1");
}

TEST(Backup, a_second_backup_replaces_the_archive_instead_of_merging_an_old_database_into_it) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0);
    fs::remove(r.base);
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0);
    EXPECT_EQ(member_names(e.program() + "resp.kor"),
              (std::vector<std::string>{"ACME.xls", "Empresa.txt", "Miembros.lst"}));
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

// A workbook another program holds open cannot be marked as backed up: the backup is refused in
// one message naming who holds it, with no archive and no call that opens the workbook; once it
// is closed the backup is made.
TEST(Backup, a_workbook_another_program_holds_open_is_refused_once_and_nothing_is_made) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    const fs::path cerrojo = xl::lock_file_path(fs::path(r.libro));
    std::ofstream(cerrojo) << "Ana,ana,oficina-2,13.12.2026 09:15,file:///home/ana;";
    std::string mensaje;
    EXPECT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 1);
    EXPECT_TRUE(mensaje.starts_with("No se puede generar el respaldo: el libro que desea abrir ya está abierto"))
        << mensaje;
    EXPECT_NE(mensaje.find("Lo tiene abierto Ana en el equipo oficina-2"), std::string::npos) << mensaje;
    EXPECT_EQ(mensaje.find("satisfactoriamente"), std::string::npos);
    EXPECT_FALSE(fs::exists(e.program() + "resp.kor"));
    EXPECT_TRUE(e.services.llamadas.empty()) << e.services.llamadas.front();
    fs::remove(cerrojo);
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    EXPECT_TRUE(fs::exists(e.program() + "resp.kor"));
}

// A backup takes one state of the report: while another program holds the program folder's
// turn (a restore or a conversion putting files in place) it is refused naming that program,
// with no archive written; once the turn is free it is made.
TEST(Backup, a_backup_beside_another_programs_restore_is_refused_naming_it) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    const std::string turno = e.program() + "Trabajo.lck";
    int listo[2], fin[2];
    ASSERT_EQ(::pipe(listo), 0);
    ASSERT_EQ(::pipe(fin), 0);
    const pid_t otro = ::fork();
    if (otro == 0) {
        const files::Turn t = files::Turn::take(turno, "luisa restaura el respaldo ACME.kor");
        (void)!::write(listo[1], t ? "1" : "0", 1);
        char c;
        (void)!::read(fin[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(listo[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    std::string mensaje;
    EXPECT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 1);
    EXPECT_EQ(mensaje, "No se puede generar el respaldo mientras otro programa trabaja en la carpeta del programa " +
                           e.program() +
                           ": luisa restaura el respaldo ACME.kor. Vuelva a intentarlo cuando termine; no se "
                           "modificó ningún archivo.");
    EXPECT_FALSE(fs::exists(e.program() + "resp.kor"));
    EXPECT_TRUE(e.services.llamadas.empty()) << "the workbook was not touched";
    (void)!::write(fin[1], "x", 1);
    ::waitpid(otro, nullptr, 0);
    for (int f : {listo[0], listo[1], fin[0], fin[1]}) ::close(f);
    EXPECT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    EXPECT_FALSE(fs::exists(turno));
}

// A name at the program folder's lock file that is not the program's own stops a restore before
// it changes anything, naming the file and what to do; a user's file there stays byte for byte.
TEST(RestoreArchive, a_name_at_the_turns_lock_file_that_is_not_the_programs_refuses_the_restore) {
    for (const auto& c : korvel::testing::kUnownedNames) {
        SCOPED_TRACE(c.what);
        Scene e({2008}, "2008");
        const Reporte r = reporte(e, "2008");
        std::string mensaje;
        ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
        const fs::path user_file = e.path() / "notas.txt";
        std::ofstream(user_file) << "notas del usuario\n";
        const fs::path lock = e.path() / "Trabajo.lck";
        c.put(lock, user_file);
        const auto master = Scene::read(common::fnNombreMaster("2008", "1"));
        e.user.answer_message(vbOK, "No se puede restaurar el respaldo " + e.program() + "resp.kor: en " +
                                        lock.string() + " " + c.says);
        std::string carpeta;
        EXPECT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), -1);
        EXPECT_EQ(Scene::read(common::fnNombreMaster("2008", "1")), master);
        EXPECT_FALSE(fs::exists(e.path() / "Bases08"));
        EXPECT_EQ(Scene::read(user_file), "notas del usuario\n");
        EXPECT_TRUE(fs::exists(fs::symlink_status(lock)));
    }
}

// Every message box the scripted user was shown, one a line.
std::string boxes_shown(const Scene& e) {
    std::string out;
    for (const auto& b : e.user.boxes()) out += b.prompt + "\n";
    return out;
}

// A program folder that cannot be written, its master database too: the backup reads the master
// and says, once, that the folder cannot be written (its work folder lies there), rather than
// calling the master a file of unknown format and the report unregistered. Run in a child that
// is not root, since root writes whatever the modes say.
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
    EXPECT_EQ(hecho.report, "1 No se puede generar el respaldo: no se puede escribir en " +
                                fs::path(master).parent_path().string() + "/" +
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
// is full, never an English error of the layer below ("Cannot save 'ACME.xls': Seek error"). A
// road that has a file to write larger than the limit (the backup its archive or the people it
// exports, the restore a member it unpacks) fails: it never tells success.
TEST(RestoreArchive, a_disk_that_fills_at_any_point_of_a_backup_or_restore_is_told_in_spanish) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    // The largest file each road writes, as a run with room writes it.
    std::uintmax_t mayor_respaldo = fs::file_size(e.program() + "resp.kor"), mayor_restauracion = 0;
    {
        korvel::testing::TempDir dentro;
        for (const fs::path& m : zip::extract_all(e.program() + "resp.kor", dentro.path())) {
            const std::uintmax_t n = fs::file_size(m);
            mayor_restauracion = std::max(mayor_restauracion, n);
            if (m.filename() == "Personas.dat" || m.filename() == "Empresa.txt")
                mayor_respaldo = std::max(mayor_respaldo, n);
        }
    }
    // In growing order: a restore that succeeds moves the report's register row, and no backup
    // of its old folder follows.
    std::vector<rlim_t> limites{1'000, 4096, 20'000, 80'000,
                                static_cast<rlim_t>(std::min(mayor_respaldo, mayor_restauracion) - 1)};
    std::sort(limites.begin(), limites.end());
    for (const rlim_t limit : limites) {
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
            if (limit < (respaldo ? mayor_respaldo : mayor_restauracion)) {
                EXPECT_FALSE(hecho.report.starts_with("0\n"))
                    << "success told with a file of " << (respaldo ? mayor_respaldo : mayor_restauracion)
                    << " bytes to write: " << hecho.report;
            }
            if (!hecho.report.starts_with("0\n")) {
                EXPECT_TRUE(hecho.report.find("el disco está lleno") != std::string::npos ||
                            hecho.report.find("verifique que exista el espacio suficiente") != std::string::npos)
                    << hecho.report;
            }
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

// An archive that carries a text of its own beside the register text (a README.TXT someone
// added) restores the report: only the register text is read as a flat table, and the other
// text is no part of the report, so it is passed over and installed nowhere.
TEST(RestoreArchive, a_text_the_archive_carries_beside_the_register_text_is_passed_over) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    const std::string dentro = e.carpeta("dentro");
    std::vector<fs::path> miembros = zip::extract_all(e.program() + "resp.kor", dentro);
    const fs::path leeme = miembros.front().parent_path() / "README.TXT";
    std::ofstream(leeme) << "Respaldo de ACME hecho el lunes.\r\n";
    miembros.push_back(leeme);
    zip::write_archive(e.program() + "otro.kor", miembros, fs::path(dentro));
    e.user.answer_message(vbOK, "se restauró exitosamente");
    std::string carpeta;
    EXPECT_EQ(pfRestauraRespaldo(e.program() + "otro.kor", carpeta, "", ""), 0) << e.log();
    EXPECT_EQ(e.user.boxes().size(), 1u);
    EXPECT_EQ(testing::workbook_mark(carpeta + "ACME.xls"), "libro de ACME");
    for (const auto& f : fs::recursive_directory_iterator(e.path()))
        EXPECT_TRUE(f.path() == leeme || f.path().filename() != "README.TXT") << f.path();
}

// A person of the master database `master`, of audit firm `despacho` (none when null).
void persona(const std::string& master, const char* rfc, const char* tipo, const char* nombre, const char* despacho) {
    run_sql(master, "INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM, DES_DES) VALUES (?, ?, ?, ?)",
            {Variant(std::string(rfc)), Variant(std::string(tipo)), Variant(std::string(nombre)),
             despacho ? Variant(std::string(despacho)) : Variant::null()});
}

// The people of report ACME in the master database of 2008 (its taxpayer, accountant with audit
// firm DDD and representative, their additional data) and someone else's (ZZZ, firm YYY).
void personas_de_acme(const std::string& master) {
    persona(master, "AAA010101AAA", "E", "Aceros del Norte", nullptr);
    persona(master, "BBB010101BBB", "C", "Juan Pérez", "DDD010101DDD");
    persona(master, "CCC010101CCC", "R", "Ana López", nullptr);
    persona(master, "ZZZ010101ZZZ", "E", "Otra Empresa", "YYY010101YYY");
    run_sql(master, "INSERT INTO DESPACHO VALUES (1, 'DDD010101DDD', 'Despacho Fiscal', 'Centro', '555')");
    run_sql(master, "INSERT INTO DESPACHO VALUES (2, 'YYY010101YYY', 'Otro Despacho', 'Sur', '777')");
    run_sql(master, "INSERT INTO ADICONTRI VALUES ('AAA010101AAA', 'Razón', 'Dom', 'País', 'Ident', 'Act', 'Sec')");
    run_sql(master, "INSERT INTO ADIREPR VALUES ('CCC010101CCC', '12', '34', '01/02/2003', '56', '02/03/2003', 'E')");
}

// The master database of another installation: no register row and no people.
void instalacion_nueva(const std::string& master) {
    for (const char* t : {"EMPRESA", "PERSONA", "DESPACHO", "ADICONTRI", "ADIREPR"})
        run_sql(master, std::string("DELETE FROM ") + t);
}

// Report ACME's people in the master database, and the report backed up with them into program
// folder + "resp.kor".
void respalda_con_personas(Scene& e, const Reporte& r) {
    personas_de_acme(common::fnNombreMaster("2008", "1"));
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
}

// The report's people (its register row's RFCs with their additional data, and the audit firm
// its accountant names) travel in the archive, so that an installation that never saw them gets
// them; a person, additional data or firm this installation already holds stays as it is, and
// no one else's rows go along.
TEST(RestoreArchive, the_reports_people_travel_in_the_archive_and_known_ones_are_kept) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    const std::string master = common::fnNombreMaster("2008", "1");
    ASSERT_NO_FATAL_FAILURE(respalda_con_personas(e, r));
    EXPECT_EQ(member_names(e.program() + "resp.kor"),
              (std::vector<std::string>{"ACME.xls", "Empresa.txt", "0003.mdb", "Personas.dat", "Miembros.lst"}));
    EXPECT_FALSE(fs::exists(r.carpeta + "Personas.dat")) << "the export lives only while the backup runs";

    // Another installation: its master knows none of them but the accountant, under another name.
    instalacion_nueva(master);
    persona(master, "BBB010101BBB", "C", "Juan Pérez Gómez", "DDD010101DDD");
    e.user.answer_message(vbOK, "se restauró exitosamente");
    std::string carpeta;
    ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), 0) << e.log();
    // The closing message names the person kept with other values than the archive's.
    EXPECT_NE(e.user.boxes().back().prompt.find(
                  "\rContador BBB010101BBB: PER_NOM \"Juan Pérez Gómez\" se conserva; el dictamen restaurado "
                  "traía \"Juan Pérez\"."),
              std::string::npos)
        << e.user.boxes().back().prompt;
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
        .answer_message(vbOK, std::string(common::kLibroEnUso) + "\n\nLo tiene abierto Ana en el equipo oficina-2");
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

// Every file of a folder, by name, with its bytes.
std::map<std::string, std::string> folder_bytes(const std::string& carpeta) {
    std::map<std::string, std::string> out;
    for (const auto& f : fs::recursive_directory_iterator(carpeta))
        out[fs::relative(f.path(), carpeta).string()] = f.is_regular_file() ? Scene::read(f.path()) : "<folder>";
    return out;
}

// A backup that lacks a member the report needs (its workbook, its register text, or its
// database where the report in place has one) is refused naming what is missing, and the report
// in place stays as it was, its register row too: restoring the rest would install a report
// that never was, or remove its database.
TEST(RestoreArchive, a_backup_missing_a_member_the_report_needs_is_refused_and_the_report_stays) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    e.user.answer_message(vbOK, "exitosamente");
    std::string carpeta;
    ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), 0);
    const auto antes = folder_bytes(carpeta);
    const auto registro = rows(common::fnNombreMaster("2008", "1"), "SELECT * FROM EMPRESA");
    const struct {
        const char* miembro;
        const char* mensaje;
    } casos[] = {
        {"ACME.xls", "no contiene el libro de un dictamen"},
        {"0003.mdb", "no es válido: no trae la base de datos del dictamen, y restaurarlo quitaría la base de datos "
                     "0003.mdb del dictamen que está en "},
        {"Empresa.txt", "no es válido: no trae el texto de registro del dictamen (Empresa.txt o ACME.txt)"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.miembro);
        const std::string archivo = e.program() + "falta.kor";
        fs::copy_file(e.program() + "resp.kor", archivo, fs::copy_options::overwrite_existing);
        zip_t* z = zip_open(archivo.c_str(), 0, nullptr);
        ASSERT_NE(z, nullptr);
        const zip_int64_t n = zip_get_num_entries(z, 0);
        for (zip_int64_t i = 0; i < n; ++i)
            if (fs::path(zip_get_name(z, static_cast<zip_uint64_t>(i), 0)).filename() == c.miembro)
                zip_delete(z, static_cast<zip_uint64_t>(i));
        ASSERT_EQ(zip_close(z), 0);
        e.user.answer_message(vbOK, c.mensaje);
        EXPECT_EQ(pfRestauraRespaldo(archivo, carpeta, "", ""), -1);
        EXPECT_EQ(folder_bytes(carpeta), antes);
        EXPECT_EQ(rows(common::fnNombreMaster("2008", "1"), "SELECT * FROM EMPRESA"), registro);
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
                                        "0003IN.TXT", "0003IA.TXT", "Miembros.lst"}));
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
        {"a workbook whose text holds a reference to a character XML forbids",
         [](auto& l, auto&) {
             const std::string hecho = l + ".nuevo";
             korvel::testing::write_repeating_zip(
                 hecho, korvel::testing::members_replaced(
                            l, {{"xl/sharedStrings.xml",
                                 {{"<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                                   "<si><t>libro&#x1;de ACME</t></si><si><t>2008</t></si></sst>",
                                   1}}}}));
             fs::rename(hecho, l);
         },
         "ACME.xls no es un libro de Excel válido"},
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

// A backup whose workbook lies apart from its register text (moved into another year's folder)
// is refused in Spanish, naming the register text it lacks beside the workbook.
TEST(RestoreArchive, a_workbook_apart_from_its_register_text_is_refused_naming_what_it_lacks) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    std::vector<fs::path> miembros = zip::extract_all(e.program() + "resp.kor", e.carpeta("aparte"));
    for (fs::path& m : miembros)
        if (m.extension() == ".xls") {
            const fs::path otro = m.parent_path().parent_path() / "Bases07" / m.filename();
            fs::create_directories(otro.parent_path());
            fs::rename(m, otro);
            m = otro;
        }
    zip::write_archive(e.program() + "aparte.kor", miembros, zip::Paths::Keep);
    e.user.answer_message(vbOK, "no trae el texto de registro del dictamen (" + std::string(common::kTextoRegistro) +
                                    " o ACME.txt) junto a su libro ACME.xls.");
    std::string carpeta;
    EXPECT_EQ(pfRestauraRespaldo(e.program() + "aparte.kor", carpeta, "", ""), -1);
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

// A backup of some kilobytes whose workbook fills 20,000 cells down with $AZ$900000&$AZ$900000,
// AZ900000 holding 16,000 characters: its cells compute 640 MB of text, more than a workbook file
// may hold, so the workbook it would put in place could not be opened again. The restore is
// refused in Spanish within a memory budget, and the report that stood there stays byte for byte
// and still opens.
TEST(RestoreArchive, a_workbook_that_would_not_open_again_replaces_nothing) {
    using korvel::testing::Piece;
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    e.user.answer_message(vbOK, "exitosamente");
    std::string carpeta;
    ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), 0);
    rehace_respaldo(e, e.program() + "resp.kor", e.program() + "malo.kor", [](const std::string& src) {
        const std::string libro = miembro(src, "ACME.xls");
        const std::string sheet =
            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
            "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>otro</t></is></c><c r=\"H1\"><v>2008</v></c></row>"
            "<row r=\"2\"><c r=\"H2\"><v>1</v></c></row>"
            "<row r=\"3\"><c><f t=\"shared\" si=\"0\">$AZ$900000&amp;$AZ$900000</f></c></row>";
        const fs::path hecho = libro + ".nuevo";
        korvel::testing::write_repeating_zip(
            hecho, korvel::testing::members_replaced(
                       libro, {{"xl/worksheets/sheet1.xml",
                                {Piece{sheet, 1}, Piece{"<row><c><f t=\"shared\" si=\"0\"/></c></row>", 19'999},
                                 Piece{"<row r=\"900000\"><c r=\"AZ900000\" t=\"inlineStr\"><is><t>" +
                                           std::string(16'000, 'z') + "</t></is></c></row></sheetData></worksheet>",
                                       1}}}}));
        fs::rename(hecho, libro);
    });
    EXPECT_LT(fs::file_size(e.program() + "malo.kor"), 100'000u);
    const std::string libro_antes = Scene::read(carpeta + "ACME.xls");
    const std::string base_antes = Scene::read(carpeta + "0003.mdb");
    const auto registro = rows(common::fnNombreMaster("2008", "1"), "SELECT * FROM EMPRESA");

    // Run where its memory is measured; the user answers the question and reads the refusal.
    const auto outcome = korvel::testing::run_in_bounded_child(
        [&] {
            e.user.answer_message(vbYes, "desea sobreescribirlo").answer_message(vbOK);
            std::string destino = carpeta;
            const int rc = pfRestauraRespaldo(e.program() + "malo.kor", destino, "", "");
            return std::to_string(rc) + " " + e.user.boxes().back().prompt;
        },
        768, 120);
    ASSERT_TRUE(outcome.finished) << outcome.report;
    EXPECT_TRUE(outcome.report.starts_with("-1 El dictamen NO se restauró")) << outcome.report;
    EXPECT_NE(outcome.report.find("no se podría volver a abrir"), std::string::npos) << outcome.report;
    EXPECT_NE(outcome.report.find("Sus archivos no se modificaron"), std::string::npos) << outcome.report;
    EXPECT_LT(outcome.peak_mb, 768);
    EXPECT_EQ(Scene::read(carpeta + "ACME.xls"), libro_antes);
    EXPECT_EQ(testing::workbook_mark(carpeta + "ACME.xls"), "libro de ACME");
    EXPECT_EQ(Scene::read(carpeta + "0003.mdb"), base_antes);
    EXPECT_EQ(rows(common::fnNombreMaster("2008", "1"), "SELECT * FROM EMPRESA"), registro);
    for (const auto& f : fs::directory_iterator(carpeta))
        EXPECT_EQ(f.path().filename().string().find(".restaura"), std::string::npos) << f.path();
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

    // A workbook spelled otherwise on disk is replaced under its own spelling, and keeps its
    // mode: one the user made read-only stays so.
    testing::report_workbook(carpeta + "Acme.XLS", "2008", "viejo");
    const auto solo_lectura = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(carpeta + "Acme.XLS", solo_lectura);
    e.user.answer_message(vbYes, "ya existe").answer_message(vbOK, "exitosamente");
    ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), 0);
    EXPECT_EQ(testing::workbook_mark(carpeta + "Acme.XLS"), "libro de ACME");
    EXPECT_FALSE(fs::exists(carpeta + "ACME.xls"));
    EXPECT_EQ(fs::status(carpeta + "Acme.XLS").permissions() & fs::perms::all, solo_lectura);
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
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "hundreds of millions of calculation steps: minutes under AddressSanitizer, which the other "
                    "calculation tests run; the plain build runs this one";
#endif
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

// The people rows of the master database, "RFC kind" in order.
std::vector<std::string> personas_en(const std::string& master) {
    std::vector<std::string> out;
    for (const auto& f : rows(master, "SELECT PER_RFC, PER_TPO FROM PERSONA ORDER BY PER_RFC, PER_TPO"))
        out.push_back(f[0] + " " + f[1]);
    return out;
}
const std::vector<std::string> kGenteDeAcme{"AAA010101AAA E", "BBB010101BBB C", "CCC010101CCC R"};

// What lies in a folder: every entry below it, each file with its size and a digest of its bytes.
std::map<std::string, std::string> arbol(const std::string& carpeta) {
    std::map<std::string, std::string> out;
    for (const auto& f : fs::recursive_directory_iterator(carpeta)) {
        const std::string bytes = f.is_regular_file() ? Scene::read(f.path()) : "";
        out[fs::relative(f.path(), carpeta).string()] =
            f.is_regular_file() ? std::to_string(bytes.size()) + " " + std::to_string(std::hash<std::string>{}(bytes))
                                : "(carpeta)";
    }
    return out;
}

// The scratch folders of restores and backups ("TMP..." in the program folder).
std::vector<std::string> carpetas_tmp(Scene& e) {
    std::vector<std::string> out;
    for (const auto& f : fs::directory_iterator(e.path()))
        if (f.path().filename().string().rfind("TMP", 0) == 0) out.push_back(f.path().filename().string());
    return out;
}

// A backup makes its exports in a folder of its own: the user's files in the report's folder,
// whatever their names (those of the exports among them), are neither read, replaced nor
// removed, nothing is added there, and the archive carries the backup's own exports under the
// names they always had, beside the workbook.
TEST(Backup, the_report_folders_own_files_of_any_name_are_never_touched) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    personas_de_acme(common::fnNombreMaster("2008", "1"));
    for (const char* propio : {"Personas.dat", "Empresa.txt", "Personas.dat-journal", "Persona.txt", "EMPRESA.TXT"})
        std::ofstream(r.carpeta + propio) << "archivo del usuario " << propio;
    const auto antes = arbol(r.carpeta);
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    EXPECT_EQ(arbol(r.carpeta), antes);
    EXPECT_EQ(carpetas_tmp(e), std::vector<std::string>{});

    const std::string carpeta = zip::member_name(fs::path(r.carpeta) / "x", zip::Paths::Keep);
    const std::string guardada = carpeta.substr(0, carpeta.size() - 1);
    EXPECT_EQ(zip::list_members(e.program() + "resp.kor"),
              (std::vector<std::string>{guardada + "ACME.xls", guardada + "Empresa.txt", guardada + "0003.mdb",
                                        guardada + "Personas.dat", guardada + "Miembros.lst"}));
    const std::string src = e.carpeta("abierto");
    zip::extract_all(e.program() + "resp.kor", src);
    const std::string unpacked = src + guardada;
    ASSERT_TRUE(pfCargaTextos(unpacked));
    EXPECT_EQ(read_register_text(unpacked + "txt/Empresa.txt").valores[11], "ACME");
    EXPECT_EQ(personas_en(unpacked + "Personas.dat"), kGenteDeAcme);
}

// Two programs back up two reports of one folder at the same moment, again and again: each
// archive carries its own report's register text and people, and the folder gets nothing.
TEST(Backup, two_backups_of_one_folder_at_once_each_carry_their_own_report) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    const std::string master = common::fnNombreMaster("2008", "1");
    personas_de_acme(master);
    testing::report_workbook(r.carpeta + "BETA.xls", "2008", "libro de BETA");
    register_row(master, {"4", "ZZZ010101ZZZ", " ", " ", "1", r.carpeta, "~", "~", "~", "~", "BETA", "~", "~"});
    const auto antes = arbol(r.carpeta);
    for (int ronda = 0; ronda < 8; ++ronda) {
        auto respalda = [&](const std::string& nombre) {
            return [&, nombre] {
                std::string mensaje;
                return static_cast<int>(pfRespaldaDictamen(r.carpeta, nombre, "", e.program() + nombre, mensaje));
            };
        };
        EXPECT_EQ(testing::run_at_once({respalda("ACME"), respalda("BETA")}, 60), (std::vector<int>{0, 0}))
            << "round " << ronda;
        for (const auto& [nombre, gente] :
             {std::pair{std::string("ACME"), kGenteDeAcme},
              std::pair{std::string("BETA"), std::vector<std::string>{"ZZZ010101ZZZ E"}}}) {
            const std::string src = e.carpeta("abierto");
            fs::remove_all(src);
            zip::extract_all(e.program() + nombre + ".kor", src);
            const std::string unpacked = fs::path(miembro(src, nombre + ".xls")).parent_path().string() + "/";
            ASSERT_TRUE(pfCargaTextos(unpacked)) << nombre << " round " << ronda;
            EXPECT_EQ(read_register_text(unpacked + "txt/Empresa.txt").valores[11], nombre) << "round " << ronda;
            EXPECT_EQ(personas_en(unpacked + "Personas.dat"), gente) << nombre << " round " << ronda;
        }
        EXPECT_EQ(arbol(r.carpeta), antes) << "round " << ronda;
    }
}

// The people a backup carries are data from outside: a member that is not plain tables of
// people, lacks a key column, holds a value the register cannot take or more rows than a report's
// people ever fill is refused before the overwrite question, naming the member, with nothing
// changed; rows of RFCs the report does not name are left out. Each restore runs in a child within
// 256 MB (its time limit only guards a hang): a recursive view or 100,000 rows read whole would
// pass either.
TEST(RestoreArchive, the_people_member_is_checked_and_bounded_before_the_question) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    const std::string master = common::fnNombreMaster("2008", "1");
    ASSERT_NO_FATAL_FAILURE(respalda_con_personas(e, r));
    // The report stands in its year's folder, registered, so that a restore would ask before
    // replacing it; the master holds no people.
    e.user.answer_message(vbOK, "exitosamente");
    std::string carpeta;
    ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", carpeta, "", ""), 0);
    for (const char* t : {"PERSONA", "DESPACHO", "ADICONTRI", "ADIREPR"})
        run_sql(master, std::string("DELETE FROM ") + t);
    const auto instalado = arbol(carpeta);
    const auto registro = rows(master, "SELECT * FROM EMPRESA");

    const std::string cien_mil =
        "INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
        "FROM n WHERE i < 100000) SELECT 'X' || i, 'E', 'Persona ' || i FROM n";
    const struct {
        const char* why;
        std::string sql;      // done to the member
        const char* refusal;  // nullptr: restored
    } casos[] = {
        {"PERSONA a recursive view",
         "DROP TABLE PERSONA; CREATE VIEW PERSONA AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
         "SELECT 'AAA010101AAA' AS PER_RFC, 'E' AS PER_TPO, printf('%.1000c', 'x') AS PER_NOM FROM n",
         "su miembro Personas.dat no trae solo tablas de datos: tiene la vista PERSONA."},
        {"a trigger", "CREATE TRIGGER borra AFTER INSERT ON ADIREPR BEGIN DELETE FROM PERSONA; END",
         "su miembro Personas.dat no trae solo tablas de datos: tiene el disparador borra."},
        {"PERSONA without its key column PER_TPO",
         "CREATE TABLE P2 AS SELECT PER_RFC, PER_NOM, DES_DES FROM PERSONA; DROP TABLE PERSONA; "
         "ALTER TABLE P2 RENAME TO PERSONA",
         "su miembro Personas.dat no trae las personas de un dictamen: a su tabla PERSONA le falta la columna "
         "PER_TPO."},
        {"a name of 5,000 characters",
         "PRAGMA ignore_check_constraints = ON; UPDATE PERSONA SET PER_NOM = printf('%.5000c', 'x') WHERE PER_TPO = "
         "'E'",
         "su miembro Personas.dat trae en la fila de AAA010101AAA de su tabla PERSONA el campo PER_NOM de 5000 "
         "caracteres, y el registro de personas admite 100."},
        {"a state that is no number",
         "PRAGMA ignore_check_constraints = ON; UPDATE PERSONA SET PER_EDO = 'Jalisco' WHERE PER_TPO = 'R'",
         "su miembro Personas.dat trae en la fila de CCC010101CCC de su tabla PERSONA el campo PER_EDO (Jalisco), "
         "que no es un número."},
        {"100,000 rows", cien_mil,
         "su miembro Personas.dat tiene 100006 filas en sus tablas PERSONA, ADICONTRI, ADIREPR y DESPACHO, más de "
         "las 1000 que pueden tener juntas las de un dictamen."},
        {"a blob of 100 MB",
         "ALTER TABLE PERSONA ADD COLUMN PER_FOTO; UPDATE PERSONA SET PER_FOTO = zeroblob(100000000) WHERE PER_TPO "
         "= 'E'",
         "su miembro Personas.dat es más grande de lo que puede ser un archivo de su clase."},
        {"rows of RFCs the report does not name",
         "INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM, DES_DES) VALUES ('ZZZ010101ZZZ', 'E', 'Otra', "
         "'YYY010101YYY'), ('ZZZ010101ZZZ', 'R', 'Otra', NULL), ('QQQ010101QQQ', 'C', 'Otro', 'DDD010101DDD');"
         "INSERT INTO DESPACHO VALUES (2, 'YYY010101YYY', 'Otro Despacho', 'Sur', '777');"
         "INSERT INTO ADICONTRI (PER_RFC) VALUES ('ZZZ010101ZZZ')",
         nullptr},
        // The master keeps RFCs in upper case: those of the member go in as it keeps them.
        {"RFCs in lower case",
         "UPDATE PERSONA SET PER_RFC = lower(PER_RFC), DES_DES = lower(DES_DES); UPDATE DESPACHO SET DES_RFC = "
         "lower(DES_RFC); UPDATE ADICONTRI SET PER_RFC = lower(PER_RFC)",
         nullptr},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.why);
        for (const char* t : {"PERSONA", "DESPACHO", "ADICONTRI", "ADIREPR"})
            run_sql(master, std::string("DELETE FROM ") + t);
        const std::string archivo = e.program() + "personas.kor";
        rehace_respaldo(e, e.program() + "resp.kor", archivo,
                        [&](const std::string& src) { testing::raw_sql(miembro(src, "Personas.dat"), c.sql); });
        const auto hecho = korvel::testing::run_in_bounded_child(
            [&]() -> std::string {
                if (c.refusal)
                    e.user.answer_message(vbOK);
                else
                    e.user.answer_message(vbYes, "ya existe").answer_message(vbOK, "exitosamente");
                const std::size_t antes = e.user.boxes().size();
                std::string destino;
                const int rc = pfRestauraRespaldo(archivo, destino, "", "");
                std::string dichos;
                for (std::size_t k = antes; k < e.user.boxes().size(); ++k) dichos += e.user.boxes()[k].prompt + "\n";
                return std::to_string(rc) + "\n" + dichos;
            },
            256, 60);
        ASSERT_TRUE(hecho.finished) << hecho.report;
        EXPECT_LT(hecho.peak_mb, 256);
        if (c.refusal) {
            EXPECT_EQ(hecho.report, "-1\nEl dictamen NO se restauró, el respaldo " + archivo +
                                        " no es válido: " + c.refusal + " Sus archivos no se modificaron.\n");
            EXPECT_EQ(personas_en(master), std::vector<std::string>{});
            EXPECT_EQ(arbol(carpeta), instalado);
            EXPECT_EQ(rows(master, "SELECT * FROM EMPRESA"), registro);
        } else {
            EXPECT_EQ(hecho.report.substr(0, 2), "0\n") << hecho.report;
            EXPECT_EQ(personas_en(master), kGenteDeAcme);
            EXPECT_EQ(rows(master, "SELECT DES_DES FROM PERSONA WHERE PER_TPO = 'C'"), (Rows{{"DDD010101DDD"}}));
            EXPECT_EQ(rows(master, "SELECT DES_RFC FROM DESPACHO"), (Rows{{"DDD010101DDD"}}));
            EXPECT_EQ(rows(master, "SELECT PER_RFC FROM ADICONTRI"), (Rows{{"AAA010101AAA"}}));
        }
    }
}

// A report's people join the master database with its register row, in one step: a restore
// killed as it writes any one of them leaves, after the next start, the row and all of its
// people, or neither; and a restore refused once its files are staged adds none of them.
TEST(RestoreArchive, the_people_go_in_with_the_register_row_or_not_at_all) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    const std::string master = common::fnNombreMaster("2008", "1");
    personas_de_acme(master);
    std::ofstream(r.carpeta + "0003OP.TXT") << "dictamen";
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    for (int fila = 1; fila <= 3; ++fila) {
        SCOPED_TRACE("killed at person " + std::to_string(fila));
        instalacion_nueva(master);
        fs::remove_all(e.program() + "Bases08");
        const auto hecho = korvel::testing::run_in_bounded_child(
            [&]() -> std::string {
                testing::kill_at_row("/Master08.mdb", "PERSONA", fila);
                for (int k = 0; k < 2; ++k) e.user.answer_message(vbOK);
                std::string destino;
                return std::to_string(pfRestauraRespaldo(e.program() + "resp.kor", destino, "", ""));
            },
            512, 60);
        EXPECT_FALSE(hecho.finished) << "the child was not killed: " << hecho.report;
        limpia_temporales(e.program());
        const bool registrado = !rows(master, "SELECT * FROM EMPRESA WHERE EMP_NCORTO = 'ACME'").empty();
        EXPECT_EQ(personas_en(master), registrado ? kGenteDeAcme : std::vector<std::string>{});
    }

    // A folder stands where the archive's opinion goes: refused once staged.
    instalacion_nueva(master);
    fs::remove_all(e.program() + "Bases08");
    fs::create_directories(e.program() + "Bases08/0001OP.TXT/dentro");
    e.user.answer_message(vbOK, "0001OP.TXT");
    std::string destino;
    EXPECT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", destino, "", ""), -1);
    EXPECT_EQ(personas_en(master), std::vector<std::string>{});
    EXPECT_EQ(rows(master, "SELECT * FROM EMPRESA"), Rows{});
}

// Backups killed at any moment never leave anything in the report's folder (an export, or the
// journal of one), and the next start takes away their scratch folders.
TEST(Backup, a_killed_backup_leaves_nothing_in_the_reports_folder) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    personas_de_acme(common::fnNombreMaster("2008", "1"));
    std::ofstream(r.carpeta + "Personas.dat") << "archivo del usuario";
    const auto antes = arbol(r.carpeta);
    const auto inicio = std::chrono::steady_clock::now();
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
    const auto una = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
    int rondas = 0;
    testing::kill_rounds(
        12, std::clamp(2 * una, std::chrono::milliseconds(50), std::chrono::milliseconds(1000)),
        [&] {
            std::string m;
            pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", m);
        },
        [&](int ronda) {
            // A kill while the workbook is open leaves its lock file, which the next start takes
            // away with the backup's scratch folder; nothing else is left.
            limpia_temporales(e.program());
            EXPECT_EQ(arbol(r.carpeta), antes) << "round " << ronda;
            EXPECT_EQ(carpetas_tmp(e), std::vector<std::string>{}) << "round " << ronda;
            ++rondas;
        });
    EXPECT_EQ(rondas, 12);
}

// A backup whose last member's bytes look like an archive's end record (any of the forms), as a
// free text may hold anything: it lists within a backup's limits and restores, the text whole.
TEST(RestoreArchive, a_backup_whose_bytes_look_like_an_archives_end_lists_and_restores) {
    for (const testing::Lookalike kind :
         {testing::Lookalike::ShortRecordCommentShort, testing::Lookalike::ShortRecordOverMembers,
          testing::Lookalike::WideRecords}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Scene e({2008}, "2008");
        const Reporte r = reporte(e, "2008");
        const std::string opinion = r.carpeta + "0003OP.TXT";
        const std::string archivo = e.program() + "resp.kor";
        const std::string texto = testing::write_with_lookalike(
            kind, opinion, archivo,
            [&] {
                std::string mensaje;
                ASSERT_EQ(pfRespaldaDictamen(r.carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje;
            },
            fs::file_size(r.libro) + fs::file_size(r.base) / 4);
        ASSERT_FALSE(texto.empty()) << "no length left the lookalike whole in the archive";
        EXPECT_EQ(zip::list_members(archivo, common::limits_of_backup()).size(), 5u);
        e.user.answer_message(vbOK, "exitosamente");
        std::string carpeta;
        ASSERT_EQ(pfRestauraRespaldo(archivo, carpeta, "", ""), 0) << boxes_shown(e);
        EXPECT_TRUE(Scene::read(common::resolve_path(carpeta + "0003OP.TXT")) == texto);
    }
}

// The archive `archivo` less its members whose names end in `nombres`, as `copia`.
void sin_miembro(const std::string& archivo, const std::vector<std::string>& nombres, const std::string& copia) {
    fs::copy_file(archivo, copia, fs::copy_options::overwrite_existing);
    int err = 0;
    zip_t* z = zip_open(copia.c_str(), 0, &err);
    ASSERT_NE(z, nullptr);
    for (const std::string& nombre : nombres) {
        bool quitado = false;
        for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
            if (const char* n = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
                n && std::string_view(n).ends_with("/" + nombre))  // a deleted one has no name
                quitado = zip_delete(z, static_cast<zip_uint64_t>(i)) == 0;
        ASSERT_TRUE(quitado) << nombre;
    }
    ASSERT_EQ(zip_close(z), 0);
}

// An archive is whole or refused: one that lost a member its list names (each free text of the
// report in turn, its people) is refused naming it, one that lost several names every one, and
// one that lost its list too is refused naming the free text it would take from the report; the
// report it would replace keeps every file and its register row.
TEST(RestoreArchive, an_archive_less_a_member_its_list_names_is_refused_naming_it) {
    Scene e({2008}, "2008");
    const Reporte r = reporte(e, "2008");
    for (const char* t : {"N1", "D1", "OP", "IN", "IA"}) std::ofstream(r.carpeta + "0003" + t + ".txt") << "texto " << t;
    ASSERT_NO_FATAL_FAILURE(respalda_con_personas(e, r));
    const std::string archivo = e.program() + "resp.kor";
    // The report as a whole archive restores it.
    e.user.answer_message(vbOK, "exitosamente");
    std::string carpeta;
    ASSERT_EQ(pfRestauraRespaldo(archivo, carpeta, "", ""), 0) << boxes_shown(e);
    ASSERT_EQ(Scene::read(common::resolve_path(carpeta + "0003IA.txt")), "texto IA");
    const std::string master = common::fnNombreMaster("2008", "1");
    const auto antes = arbol(carpeta);
    const Rows registro = rows(master, "SELECT * FROM EMPRESA ORDER BY EMP_ID");
    const Rows personas = rows(master, "SELECT PER_RFC, PER_TPO, PER_NOM FROM PERSONA ORDER BY PER_RFC, PER_TPO");
    const std::string listados = ", que su lista de miembros Miembros.lst nombra.";
    const struct {
        std::vector<std::string> miembros;
        std::string motivo;
    } casos[] = {
        {{"0003N1.txt"}, "le falta el texto libre 0003N1.txt (Notas)" + listados},
        {{"0003D1.txt"}, "le falta el texto libre 0003D1.txt (Declaratoria)" + listados},
        {{"0003OP.txt"}, "le falta el texto libre 0003OP.txt (Opinion)" + listados},
        {{"0003IN.txt"}, "le falta el texto libre 0003IN.txt (Informe)" + listados},
        {{"0003IA.txt"}, "le falta el texto libre 0003IA.txt (Información Adicional)" + listados},
        {{"Personas.dat"}, "le falta las personas del dictamen Personas.dat" + listados},
        {{"0003IA.txt", "0003N1.txt", "Personas.dat"},
         "le faltan el texto libre 0003N1.txt (Notas), el texto libre 0003IA.txt (Información Adicional) y las "
         "personas del dictamen Personas.dat" +
             listados},
        {{"Miembros.lst", "0003IA.txt"},
         "no trae su lista de miembros Miembros.lst ni el texto libre 0003IA.txt (Información Adicional), y "
         "restaurarlo quitaría ese archivo del dictamen que está en "},
        {{"Miembros.lst", "0003OP.txt", "0003IN.txt"},
         "no trae su lista de miembros Miembros.lst ni el texto libre 0003OP.txt (Opinion) y el texto libre 0003IN.txt "
         "(Informe), y restaurarlo quitaría esos archivos del dictamen que está en "},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.motivo);
        const std::string incompleto = e.program() + "incompleto.kor";
        ASSERT_NO_FATAL_FAILURE(sin_miembro(archivo, c.miembros, incompleto));
        e.user.answer_message(vbOK, "El dictamen NO se restauró, el respaldo " + incompleto + " no es válido: " + c.motivo);
        std::string otra;
        EXPECT_EQ(pfRestauraRespaldo(incompleto, otra, "", ""), -1);
        EXPECT_EQ(e.user.pending(), 0u) << boxes_shown(e);
        EXPECT_EQ(arbol(carpeta), antes);
        EXPECT_EQ(rows(master, "SELECT * FROM EMPRESA ORDER BY EMP_ID"), registro);
        EXPECT_EQ(rows(master, "SELECT PER_RFC, PER_TPO, PER_NOM FROM PERSONA ORDER BY PER_RFC, PER_TPO"), personas);
    }
}

}  // namespace
}  // namespace korvel::lifecycle
