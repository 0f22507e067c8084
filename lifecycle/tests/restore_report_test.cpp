#include "lifecycle/restore_report.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "common/path_resolver.h"
#include "common/schema.h"
#include "data/person_journal.h"
#include "lifecycle/master_records.h"
#include "lifecycle/temporaries.h"
#include "lifecycle/tests/scene.h"
#include "platform/files/files.h"
#include "platform/text/cp1252.h"
#include "platform/xl/lock_file.h"
#include "platform/zip/zip_archive.h"
#include "testing/bounded_child.h"
#include "testing/full_disk.h"
#include "testing/jet_fixtures.h"
#include "testing/kill_at_row.h"
#include "testing/raw_sql.h"

namespace korvel::lifecycle {
namespace {

namespace fs = std::filesystem;
using testing::register_row;
using testing::rows;
using testing::run_sql;
using testing::Scene;
using Rows = std::vector<std::vector<std::string>>;

// A report database of `anio` with its register row (short name `nombre`, number `id`), a
// taxpayer, an accountant with an audit firm, a representative and their extra data.
void report_database(const std::string& ruta, int anio, const std::string& nombre, int id,
                     const std::string& rfc = "ABC010101AB1") {
    common::schema::crea_base_dictamen(ruta, anio);
    {
        common::BaseAbierta b(ruta);
        b->create_table(common::schema::tabla_adirepr());
        b->create_table(common::schema::tabla_adicontri());
        b.close();
    }
    run_sql(ruta, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', ?)",
            {Variant(std::to_string(anio).substr(2))});
    run_sql(ruta,
            "INSERT INTO EMPRESA VALUES (?, ?, 'CON010101CC1', 'REP010101RR1', 1, '/lejos/', Null, Null, Null, "
            "Null, ?, Null, Null)",
            {Variant(static_cast<int16_t>(id)), Variant(rfc), Variant(nombre)});
    run_sql(ruta,
            "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO, PER_EXT) VALUES (?, '', 'Taxpayer', 'T', '4')",
            {Variant(rfc)});
    run_sql(ruta,
            "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO) VALUES ('CON010101CC1', 'DES010101DD1', "
            "'Accountant', 'C')");
    run_sql(ruta, "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO) VALUES ('REP010101RR1', '', 'Rep', 'R')");
    run_sql(ruta, "INSERT INTO DESPACHO VALUES (1, 'DES010101DD1', 'Firm', 'Col', '555')");
    run_sql(ruta, "INSERT INTO ADIREPR (PER_RFC, REPR_NONOTARIA) VALUES ('REP010101RR1', '12')");
    run_sql(ruta, "INSERT INTO ADICONTRI (PER_RFC, CONTRI_RAZON) VALUES (?, 'Razon')", {Variant(rfc)});
}

std::vector<std::string> tablas(const std::string& ruta) {
    common::BaseAbierta b(ruta);
    auto t = b->table_names();
    for (auto& n : t) n = text::ucase(n);
    std::sort(t.begin(), t.end());
    return t;
}

TEST(RestoreFromDatabase, a_database_the_user_picks_is_installed_registered_and_its_workbook_rebuilt) {
    Scene e({2008}, "2008");
    const std::string master = e.program() + "Master08.mdb";
    register_row(master, {"4", "X", "X", "X", "1", "/x/", "~", "~", "~", "~", "OTRA", "~", "~"});
    register_row(master, {"32767", "X", "X", "X", "1", "/x/", "~", "~", "~", "~", "VISUALIZADO", "~", "~"});
    const std::string fuente = e.carpeta("fuente");
    report_database(fuente + "0002.mdb", 2008, "ACME", 2);
    std::ofstream(fuente + "0002zOP.txt") << "opinion beside the source";
    std::ofstream(e.carpeta("dePlano") + "DFEFn1.txt") << "notes of the package folder";
    e.user.answer_open_file(fuente + "0002.mdb").answer_message(vbOK, "restauró correctamente");
    // The engine reads the report's register row and people from a private copy of the master
    // database that holds them as they will stand; the master database itself takes them only
    // with the set.
    Rows al_construir, en_la_maestra;
    e.services.con_la_maestra = [&](const std::string& copia) {
        al_construir = rows(copia,
                            "SELECT EMP_ID, EMP_NCORTO, PER_RFC FROM EMPRESA WHERE EMP_NCORTO = 'ACME' "
                            "UNION ALL SELECT 0, PER_TPO, PER_RFC FROM PERSONA ORDER BY 1, 3");
        en_la_maestra = rows(master, "SELECT PER_RFC FROM PERSONA");
    };
    int16_t modo = 0;
    std::string ruta;
    EXPECT_EQ(pfRestauraDictamen(modo, ruta), -1);
    EXPECT_EQ(al_construir, (Rows{{"0", "T", "ABC010101AB1"},
                                  {"0", "C", "CON010101CC1"},
                                  {"0", "R", "REP010101RR1"},
                                  {"5", "ACME", "ABC010101AB1"}}));
    EXPECT_EQ(en_la_maestra, Rows{});

    const std::string destino = e.program() + "Bases08/";
    EXPECT_EQ(rows(master, "SELECT EMP_ID, PER_RFC, EMP_RUTA, EMP_NCORTO FROM EMPRESA WHERE EMP_NCORTO='ACME'"),
              (Rows{{"5", "ABC010101AB1", destino, "ACME"}}));
    EXPECT_EQ(rows(master, "SELECT PER_RFC, DES_DES FROM PERSONA ORDER BY PER_RFC"),
              (Rows{{"ABC010101AB1", ""}, {"CON010101CC1", "DES010101DD1"}, {"REP010101RR1", ""}}));
    EXPECT_EQ(rows(master, "SELECT PER_RFC FROM ADIREPR"), (Rows{{"REP010101RR1"}}));
    EXPECT_EQ(rows(master, "SELECT PER_RFC FROM ADICONTRI"), (Rows{{"ABC010101AB1"}}));
    EXPECT_EQ(rows(master, "SELECT DES_RFC FROM DESPACHO"), (Rows{{"DES010101DD1"}}));
    // The moved tables leave the installed copy; the extra data stays in it.
    EXPECT_EQ(tablas(destino + "0005.mdb"),
              (std::vector<std::string>{"ADICONTRI", "ADIREPR", "CARTA", "CUANTITATIVOS"}));
    // The source stays whole.
    EXPECT_EQ(tablas(fuente + "0002.mdb").size(), 7u);
    // What an earlier run left in the package folder belongs to another report.
    EXPECT_FALSE(fs::exists(destino + "0005N1.txt"));
    EXPECT_EQ(Scene::read(destino + "0005OP.txt"), "opinion beside the source");
    EXPECT_EQ(Scene::read(e.program() + "RESPUEST.TXT"), "1\r\n");
    // Built before the set committed, then opened where it stands.
    EXPECT_TRUE(e.services.llamo("pfLlenaAnexoA Master08.mdb|0005|ACME.xls|1|0"));
    EXPECT_TRUE(e.services.llamo("AccesoExcel ACME.xls"));
    EXPECT_EQ(Scene::read(destino + "ACME.xls"), "libro");
    EXPECT_EQ(common::gsEjercicio, "2008");
    EXPECT_GE(e.user.habilita_click_calls, 1);
}

// A database of 2007 picked while the program is in 2008 goes into Bases07/: when that folder is
// longer than the register takes, the refusal names it (not the current year's), with the
// database picked, and says that nothing changed.
TEST(RestoreFromDatabase, a_year_folder_the_register_cannot_hold_is_named_for_the_databases_year) {
    Scene e({2007, 2008}, "2008", 72);
    const std::string carpeta = e.program() + "Bases07/";
    ASSERT_EQ(carpeta.size(), 81u);
    const std::string fuente = e.carpeta("fuente") + "0002.mdb";
    testing::small_report_database(fuente, 2007, "ACME", "ABC010101AB1", "Acme");
    e.user.answer_open_file(fuente).answer_message(
        vbOK, "No se puede restaurar el dictamen " + fuente + ": La ruta de la carpeta " + carpeta + " tiene 81 caracteres");
    int16_t modo = 0;
    std::string ruta;
    EXPECT_EQ(pfRestauraDictamen(modo, ruta), 0);
    EXPECT_EQ(e.user.pending(), 0u);
    ASSERT_FALSE(e.user.boxes().empty());
    const std::string dicho = e.user.boxes().back().prompt;
    EXPECT_TRUE(dicho.ends_with(" Sus archivos no se modificaron.")) << dicho;
    EXPECT_EQ(dicho.find("Bases08"), std::string::npos) << dicho;
    EXPECT_EQ(rows(e.program() + "Master07.mdb", "SELECT * FROM EMPRESA"), Rows{});
    EXPECT_FALSE(fs::exists(carpeta + "0001.mdb"));
}

TEST(RestoreFromDatabase, the_preview_is_installed_under_preview_keys_and_replaces_the_previous_one) {
    Scene e({2008}, "2008");
    const std::string master = e.program() + "Master08.mdb";
    // The real taxpayer is registered; the preview must not touch it.
    run_sql(master, "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('ABC010101AB1', 'Real', 'T')");
    report_database(e.carpeta("DePlano") + "DCMORV08.Dic", 2008, "PAQ", 9, "ABCD010101AB12");
    const std::string bases = e.carpeta("bases");
    std::ofstream(bases + "32767.mdb") << "previous preview";
    std::ofstream(bases + "32767n1.txt") << "previous notes";
    // A legacy set lying in the home folder is never used for a preview.
    std::ofstream(e.program() + "respaldo.cid") << "x";
    int16_t modo = 1;
    std::string ruta;
    EXPECT_EQ(pfRestauraDictamen(modo, ruta), -1);

    EXPECT_EQ(rows(master, "SELECT EMP_ID, PER_RFC, PER_RFC2, PER_RFC4, EMP_RUTA, EMP_NCORTO FROM EMPRESA"),
              (Rows{{"32767", "ABCD010101AB12V", "CON010101CC1V", " ", bases, "VISUALIZADO"}}));
    EXPECT_EQ(rows(master, "SELECT PER_RFC, DES_DES, PER_NOM FROM PERSONA ORDER BY PER_RFC"),
              (Rows{{"ABC010101AB1", "~", "Real"},
                    {"ABCD010101AB1V", "", "Taxpayer"},  // the first 13 characters and "V"
                    {"CON010101CC1V", "DES010101DD1V", "Accountant"},
                    {"REP010101RR1V", "", "Rep"}}));
    EXPECT_EQ(rows(master, "SELECT DES_RFC FROM DESPACHO"), (Rows{{"DES010101DD1V"}}));
    EXPECT_EQ(rows(master, "SELECT PER_RFC FROM ADIREPR"), (Rows{{"REP010101RR1V"}}));
    EXPECT_FALSE(fs::exists(bases + "32767n1.txt"));
    EXPECT_TRUE(e.services.llamo("hide_submission_window"));
    EXPECT_TRUE(e.services.llamo("pfLlenaAnexoA Master08.mdb|32767|VISUALIZADO.XLS|1|1"));
    EXPECT_TRUE(e.services.llamo("AccesoExcel VISUALIZADO.XLS"));
    EXPECT_EQ(Scene::read(e.program() + "RESPUEST.TXT"), "1\r\n");
}

// A user's own files stay theirs across a restore from a report database and a preview's
// install, and the next start: an answer file the program did not write is neither overwritten
// nor removed, files that only look like the program's records stay, and the workbook rebuilt
// over a read-only one keeps its mode.
TEST(RestoreFromDatabase, a_users_files_stay_theirs_across_a_restore_a_preview_and_the_next_start) {
    struct Caso {
        int16_t modo;
        const char* libro;  // in the report's folder
    };
    for (const Caso c : {Caso{2, "Bases08/ACME.xls"}, Caso{1, "bases/VISUALIZADO.XLS"}}) {
        SCOPED_TRACE(c.libro);
        Scene e({2008}, "2008");
        const std::string fuente = e.carpeta("fuente") + "0002.mdb";
        if (c.modo == 1)
            report_database(e.carpeta("DePlano") + "DCMORV08.Dic", 2008, "PAQ", 9, "ABCD010101AB12");
        else
            report_database(fuente, 2008, "ACME", 2);
        const std::map<std::string, std::string> del_usuario{{"RESPUEST.TXT", "mis respuestas\r\n"},
                                                             {".folio-abc123.txt", ""},
                                                             {".folio-abc124.txt", "KORVEL-FOL"},
                                                             {".folio-abc125.txt", "notas del usuario\n"},
                                                             {".marca-abc123.txt", ""}};
        for (const auto& [nombre, texto] : del_usuario) std::ofstream(e.path() / nombre, std::ios::binary) << texto;
        const fs::path libro = e.path() / c.libro;
        fs::create_directories(libro.parent_path());
        std::ofstream(libro) << "viejo";
        fs::permissions(libro, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        if (c.modo == 2) e.user.answer_message(vbOK, "restauró correctamente");
        int16_t modo = c.modo;
        std::string ruta = fuente;
        EXPECT_EQ(pfRestauraDictamen(modo, ruta), -1) << e.log();
        limpia_temporales(e.program());
        for (const auto& [nombre, texto] : del_usuario) EXPECT_EQ(Scene::read(e.path() / nombre), texto) << nombre;
        EXPECT_EQ(Scene::read(libro), "libro");
        EXPECT_EQ(fs::status(libro).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
}

// An error the trap has no message of its own for is shown with its own text before the
// general message, and the log holds the line that message sends the user to.
TEST(RestoreFromDatabase, an_unlisted_error_is_told_with_its_own_text_and_logged) {
    Scene e({2008}, "2008");
    const std::string master = e.program() + "Master08.mdb";
    register_row(master, {"32766", "X", "X", "X", "1", "/x/", "~", "~", "~", "~", "OTRA", "~", "~"});
    const std::string fuente = e.carpeta("fuente");
    report_database(fuente + "0002.mdb", 2008, "ACME", 2);
    e.user.answer_open_file(fuente + "0002.mdb")
        .answer_message(vbOK, "El registro de dictámenes del ejercicio está lleno");
    int16_t modo = 0;
    std::string ruta;
    EXPECT_EQ(pfRestauraDictamen(modo, ruta), 0);
    EXPECT_EQ(e.user.pending(), 0u);
    EXPECT_NE(e.log().find("ModRestaura:pfRestauraDictamen\t6\t"), std::string::npos) << e.log();
}

// The workbook rebuilt over one the user has keeps that one's spelling: a second program that
// asks for it under the register's name finds the same file and its lock.
TEST(RestoreFromDatabase, the_rebuilt_workbook_keeps_the_case_of_the_one_it_replaces) {
    Scene e({2008}, "2008");
    const std::string destino = e.carpeta("Bases08");
    std::ofstream(destino + "Acme.xls") << "viejo";
    const std::string fuente = e.carpeta("fuente");
    report_database(fuente + "0002.mdb", 2008, "ACME", 2);
    e.user.answer_open_file(fuente + "0002.mdb").answer_message(vbOK, "restauró correctamente");
    int16_t modo = 0;
    std::string ruta;
    EXPECT_EQ(pfRestauraDictamen(modo, ruta), -1);
    EXPECT_TRUE(e.services.llamo("pfLlenaAnexoA Master08.mdb|0001|Acme.xls|1|0"))
        << ::testing::PrintToString(e.services.llamadas);
    EXPECT_EQ(Scene::read(destino + "Acme.xls"), "libro");
    EXPECT_FALSE(fs::exists(destino + "ACME.xls"));
}

// A program killed with an unsaved entry on ACME's workbook left its journal: the restore puts
// it back before it writes the workbook anew, so that the new workbook does not pass for a save
// of the killed entry, now or at the next start.
TEST(RestoreFromDatabase, a_killed_programs_journal_of_the_workbook_goes_back_first) {
    Scene e({2008}, "2008");
    const std::string master = e.program() + "Master08.mdb";
    const std::string destino = e.carpeta("Bases08");
    std::ofstream(destino + "ACME.xls") << "viejo";
    run_sql(master, "INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM, PER_DOM) VALUES ('ROLM7001019K5', 'R', 'MARIA', "
                    "'GUARDADA')");
    {
        namespace pj = data::person_journal;
        pj::Journal j(destino + "ACME.xls", master);
        const std::vector<pj::Target> t{{"PERSONA",
                                         {{"PER_RFC", Variant("ROLM7001019K5")}, {"PER_TPO", Variant("R")}},
                                         {"PER_DOM"},
                                         {Variant("SIN GUARDAR")}}};
        common::BaseAbierta m(master);
        const auto now = j.begin_entry(*m, t);
        m->execute("UPDATE PERSONA SET PER_DOM = 'SIN GUARDAR' WHERE PER_RFC = 'ROLM7001019K5'");
        j.end_entry(*m, t, now);
    }  // the program is killed: its journal stays
    const std::string fuente = e.carpeta("fuente");
    report_database(fuente + "0002.mdb", 2008, "ACME", 2);
    e.user.answer_open_file(fuente + "0002.mdb").answer_message(vbOK, "restauró correctamente");
    int16_t modo = 0;
    std::string ruta;
    EXPECT_EQ(pfRestauraDictamen(modo, ruta), -1);
    const std::string dom = "SELECT PER_DOM FROM PERSONA WHERE PER_RFC = 'ROLM7001019K5'";
    EXPECT_EQ(rows(master, dom), (Rows{{"GUARDADA"}}));
    data::person_journal::put_back_left(e.program());  // the next start
    EXPECT_EQ(rows(master, dom), (Rows{{"GUARDADA"}})) << "after the next start";
}

TEST(RestoreFromDatabase, a_registered_database_restored_onto_itself_is_kept) {
    Scene e({2008}, "2008");
    const std::string master = e.program() + "Master08.mdb";
    const std::string destino = e.carpeta("Bases08");
    register_row(master, {"5", "X", "X", "X", "1", destino, "~", "~", "~", "~", "ACME", "~", "~"});
    report_database(destino + "0005.mdb", 2008, "ACME", 5);
    run_sql(destino + "0005.mdb", "CREATE TABLE 001 (IND_NUM SINGLE, C01 TEXT(10))");
    run_sql(destino + "0005.mdb", "INSERT INTO 001 VALUES (1, 'data')");
    int16_t modo = 2;
    std::string ruta = destino + "0005.mdb";
    e.user.answer_message(vbOK, "restauró correctamente");
    EXPECT_EQ(pfRestauraDictamen(modo, ruta), -1);
    EXPECT_EQ(rows(destino + "0005.mdb", "SELECT C01 FROM 001"), (Rows{{"data"}}));
    EXPECT_EQ(rows(master, "SELECT EMP_ID, PER_RFC FROM EMPRESA"), (Rows{{"5", "ABC010101AB1"}}));
}

// A restore from a report database killed as it writes any one of its people into a master
// database (the private copy the workbook's build reads, or the master with the register row),
// then the next start: the master holds none of the report's people, or all of them with the
// report registered.
TEST(RestoreFromDatabase, a_restore_killed_while_its_people_are_copied_leaves_all_of_them_or_none) {
    Scene e({2008}, "2008");
    const std::string master = e.program() + "Master08.mdb";
    const std::string fuente = e.carpeta("fuente") + "0002.mdb";
    report_database(fuente, 2008, "ACME", 2);
    const Rows todas{{"ABC010101AB1", "T"}, {"CON010101CC1", "C"}, {"REP010101RR1", "R"}};
    // Three people, written once into the private copy the workbook is built from and once with the
    // register row.
    for (int fila = 1; fila <= 6; ++fila) {
        SCOPED_TRACE("killed at row " + std::to_string(fila));
        for (const char* t : {"EMPRESA", "PERSONA", "DESPACHO", "ADICONTRI", "ADIREPR"})
            run_sql(master, std::string("DELETE FROM ") + t);
        fs::remove_all(e.program() + "Bases08");
        const auto hecho = korvel::testing::run_in_bounded_child(
            [&]() -> std::string {
                testing::kill_at_row("/Master08.mdb", "PERSONA", fila);
                for (int k = 0; k < 3; ++k) e.user.answer_message(vbOK);
                int16_t modo = 2;
                std::string ruta = fuente;
                return std::to_string(pfRestauraDictamen(modo, ruta));
            },
            512, 60);
        EXPECT_FALSE(hecho.finished) << "the child was not killed: " << hecho.report;
        limpia_temporales(e.program());
        const Rows gente = rows(master, "SELECT PER_RFC, PER_TPO FROM PERSONA ORDER BY PER_RFC");
        if (!rows(master, "SELECT * FROM EMPRESA WHERE EMP_NCORTO = 'ACME'").empty())
            EXPECT_EQ(gente, todas);
        else
            EXPECT_EQ(gente, Rows{});
    }
}

// The installed database a kill left with its journal: the next start's clean-up settles it, so
// that no journal is left and it opens read-only with its four tables.
void settled_by_the_next_start(Scene& e, const std::string& instalada) {
    ASSERT_TRUE(fs::exists(instalada + "-journal"));
    limpia_temporales(e.program());
    EXPECT_FALSE(fs::exists(instalada + "-journal"));
    common::BaseAbierta leida(instalada, db::OpenOptions{.read_only = true});
    EXPECT_EQ(leida->table_names().size(), 4u);
}

// A restore killed inside one of its last transactions (the moved tables leaving the installed
// database) leaves that database with its journal: the next start settles it before anything
// reads it, and finishes the restore, so that no journal is left, the database opens read-only
// and holds what a whole restore leaves; so too a report database left mid-transaction with no
// restore set over it.
TEST(RestoreFromDatabase, a_restore_killed_in_its_last_transactions_is_settled_by_the_next_start) {
    Scene e({2008}, "2008");
    const std::string master = e.program() + "Master08.mdb";
    const std::string fuente = e.carpeta("fuente") + "0002.mdb";
    report_database(fuente, 2008, "ACME", 2);
    const std::string instalada = e.program() + "Bases08/0001.mdb";
    for (int transaccion = 1; transaccion <= 3; ++transaccion) {
        SCOPED_TRACE("killed in transaction " + std::to_string(transaccion));
        for (const char* t : {"EMPRESA", "PERSONA", "DESPACHO", "ADICONTRI", "ADIREPR"})
            run_sql(master, std::string("DELETE FROM ") + t);
        fs::remove_all(e.program() + "Bases08");
        const auto hecho = korvel::testing::run_in_bounded_child(
            [&]() -> std::string {
                testing::kill_at_commit("/Bases08/0001.mdb", transaccion);
                for (int k = 0; k < 3; ++k) e.user.answer_message(vbOK);
                int16_t modo = 2;
                std::string ruta = fuente;
                return std::to_string(pfRestauraDictamen(modo, ruta));
            },
            512, 60);
        ASSERT_FALSE(hecho.finished) << "the child was not killed: " << hecho.report;
        ASSERT_NO_FATAL_FAILURE(settled_by_the_next_start(e, instalada));
        EXPECT_EQ(tablas(instalada), (std::vector<std::string>{"ADICONTRI", "ADIREPR", "CARTA", "CUANTITATIVOS"}));
        EXPECT_EQ(rows(master, "SELECT EMP_ID FROM EMPRESA WHERE EMP_NCORTO = 'ACME'"), Rows{{"1"}});
    }
    // The installed database left mid-transaction once no restore set stands over it: the start
    // rolls it back all the same.
    const Rows cartas = rows(instalada, "SELECT * FROM CARTA");
    const auto hecho = korvel::testing::run_in_bounded_child(
        [&]() -> std::string {
            testing::kill_at_commit("/Bases08/0001.mdb", 1);
            run_sql(instalada, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('MITAD', 'x')");
            return "committed";
        },
        512, 60);
    ASSERT_FALSE(hecho.finished) << "the child was not killed: " << hecho.report;
    ASSERT_NO_FATAL_FAILURE(settled_by_the_next_start(e, instalada));
    EXPECT_EQ(rows(instalada, "SELECT * FROM cuantitativos WHERE ATRIBUTO = 'MITAD'"), Rows{});
    EXPECT_EQ(rows(instalada, "SELECT * FROM CARTA"), cartas);
}

// A restore from a report database refused because another program holds the report's workbook
// open replaces nothing: the workbook and the master database, the report's people included,
// stay byte for byte as they were, though the database picked names the taxpayer otherwise.
TEST(RestoreFromDatabase, a_restore_refused_for_a_workbook_held_elsewhere_leaves_the_master_database_as_it_was) {
    Scene e({2008}, "2008");
    const std::string master = e.program() + "Master08.mdb";
    const std::string destino = e.carpeta("Bases08");
    register_row(master, {"5", "ABC010101AB1", "CON010101CC1", "REP010101RR1", "1", destino, "~", "~", "~", "~", "ACME",
                          "~", "~"});
    run_sql(master,
            "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO) VALUES ('ABC010101AB1', '', 'ACME SA', 'T')");
    std::ofstream(destino + "ACME.xls") << "old workbook";
    std::ofstream(xl::lock_file_path(fs::path(destino + "ACME.xls"))) << ",ana,oficina-2,13.12.2026 09:15,file:///x;";
    const std::string fuente = e.carpeta("fuente") + "0002.mdb";
    report_database(fuente, 2008, "ACME", 2);
    run_sql(fuente, "UPDATE PERSONA SET PER_NOM = 'NOMBRE DE LA BASE'");
    const std::string antes = Scene::read(master);
    e.user.answer_message(vbOK, "Lo tiene abierto ana en el equipo oficina-2");
    int16_t modo = 2;
    std::string ruta = fuente;
    EXPECT_EQ(pfRestauraDictamen(modo, ruta), 0);
    EXPECT_EQ(e.user.pending(), 0u);
    EXPECT_EQ(Scene::read(master), antes);
    EXPECT_EQ(Scene::read(destino + "ACME.xls"), "old workbook");
    EXPECT_FALSE(fs::exists(destino + "0005.mdb"));
}

TEST(RestoreFromDatabase, refusals_leave_the_installation_unchanged) {
    const fs::path jet = korvel::testing::jet_fixtures();
    const std::string nwind = jet.empty() ? "" : Scene::read((jet / "nwind.mdb").string());
    struct Caso {
        const char* why;
        std::string fuente;      // relative to the program folder; "" cancels the dialog
        const char* mensaje;     // expected box, or "" for none
        std::string bytes = {};  // written as the source first, when not empty
    } casos[] = {
        {"dialog cancelled", "", ""},
        {"missing source", "fuente/0009.mdb", "no existe"},
        {"a master database", "Respaldo_Master/0002.mdb", "maestra o de catálogos"},
        {"no register row", "vacia/0002.mdb", "No se puede restaurar el dictamen"},
        // Jet files of the old platform as a user's wrong pick: imported, found without a
        // report's tables and said so; a damaged one is refused by name.
        {"another program's Jet database", "jet/0002.mdb", "le falta la tabla EMPRESA", nwind},
        {"a damaged Jet database", "jet/0002.mdb", "dañada o incompleta", nwind.substr(0, 1 << 20)},
    };
    for (const auto& c : casos) {
        if (c.fuente.starts_with("jet/") && nwind.empty()) {
            std::printf("%s: skipped, the Jet fixtures (../shared/fixtures/jet) are absent\n", c.why);
            continue;
        }
        Scene e({2008}, "2008");
        if (!c.bytes.empty()) std::ofstream(e.carpeta("jet") + "0002.mdb", std::ios::binary) << c.bytes;
        report_database(e.carpeta("Respaldo_Master") + "0002.mdb", 2008, "ACME", 2);
        common::schema::crea_base_dictamen(e.carpeta("vacia") + "0002.mdb", 2008);
        e.user.answer_open_file(c.fuente.empty() ? "" : e.program() + c.fuente);
        if (*c.mensaje) e.user.answer_message(vbOK, c.mensaje);
        int16_t modo = 0;
        std::string ruta;
        EXPECT_EQ(pfRestauraDictamen(modo, ruta), 0) << c.why;
        EXPECT_FALSE(fs::exists(e.program() + "Bases08")) << c.why;
        EXPECT_TRUE(rows(e.program() + "Master08.mdb", "SELECT * FROM EMPRESA").empty()) << c.why;
        EXPECT_FALSE(e.services.llamo("pfLlenaAnexoA")) << c.why;
        if (!c.bytes.empty()) {
            EXPECT_EQ(Scene::read(e.program() + c.fuente), c.bytes) << c.why;
        }
    }
}

// A restore from a report database on a disk that fills (16, 32 and 256 KB left): the user meets
// one box, which names the full disk (never a damaged file) and says nothing changed, and the
// program folder holds what it held; or, where the disk had room, the restore's own closing box.
TEST(RestoreFromDatabase, a_full_disk_is_named_once_and_replaces_nothing) {
    const auto archivos_de = [](const fs::path& carpeta) {
        std::map<std::string, std::string> out;
        for (const auto& f : fs::recursive_directory_iterator(carpeta)) {
            const std::string n = f.path().lexically_relative(carpeta).string();
            // Files, which hold the user's work (the program's empty folders may stand).
            if (n == "relleno" || n == "Korvel.Log" || n.starts_with("config") || !f.is_regular_file()) continue;
            // Its size and a hash of its bytes, so that a difference reads as the names that differ.
            const std::string bytes = Scene::read(f.path());
            out[n] = std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
        }
        return out;
    };
    int refusals = 0;
    for (const off_t libres : {off_t{16384}, off_t{32768}, off_t{262144}}) {
        SCOPED_TRACE(std::to_string(libres) + " bytes free");
        Scene e({2008}, "2008");
        report_database(e.carpeta("fuente") + "0002.mdb", 2008, "ACME", 2);
        // The whole program folder on a disk of its own.
        const fs::path copia = e.path().string() + "-copia";
        fs::copy(e.path(), copia, fs::copy_options::recursive);
        testing::DiscoLleno disco(e.path(), "24m");
        if (!disco.montado()) GTEST_SKIP() << "mounting a disk of its own needs privileges";
        fs::copy(copia, e.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fs::remove_all(copia);
        const auto antes = archivos_de(e.path());
        disco.llena(libres);
        e.user.answer_open_file(e.program() + "fuente/0002.mdb").answer_message(vbOK);
        int16_t modo = 0;
        std::string ruta;
        const int16_t r = pfRestauraDictamen(modo, ruta);
        EXPECT_EQ(e.user.pending(), 0u);
        std::vector<std::string> cajas;
        for (const auto& b : e.user.boxes())
            if (b.kind == test_support::BoxKind::Message) cajas.push_back(b.prompt);
        ASSERT_EQ(cajas.size(), 1u) << "one box: " << cajas.front();
        const std::string caja = cajas.front();
        if (caja.find("restauró correctamente") != std::string::npos) {
            EXPECT_GT(libres, 32768) << caja;
            continue;
        }
        ++refusals;
        EXPECT_EQ(r, 0);
        EXPECT_NE(caja.find("el disco está lleno"), std::string::npos) << caja;
        EXPECT_NE(caja.find("Sus archivos no se modificaron."), std::string::npos) << caja;
        EXPECT_EQ(caja.find("dañado"), std::string::npos) << caja;
        EXPECT_EQ(archivos_de(e.path()), antes);
    }
    EXPECT_GE(refusals, 2);
}

// A workbook that the engine builds from a database, picked or previewed, whose calculation runs
// past its bound is refused for that, and nothing of the installation is replaced.
TEST(RestoreFromDatabase, a_workbook_calculating_past_its_bound_replaces_nothing) {
    for (const int16_t vista : {0, 1}) {
        Scene e({2008}, "2008");
        const std::string master = e.program() + "Master08.mdb";
        const std::string bases = e.carpeta("bases");
        std::ofstream(bases + "32767.mdb") << "previous preview";
        if (vista == 1) {
            report_database(e.carpeta("DePlano") + "DCMORV08.Dic", 2008, "PAQ", 9, "ABCD010101AB12");
        } else {
            report_database(e.carpeta("fuente") + "0002.mdb", 2008, "ACME", 2);
            e.user.answer_open_file(e.program() + "fuente/0002.mdb");
        }
        e.services.al_construir = testing::calcula_libro_desmedido;
        e.user.answer_message(vbOK, vista == 1 ? "VISUALIZADO.XLS no se puede calcular en un tiempo razonable"
                                               : "ACME.xls no se puede calcular en un tiempo razonable");
        int16_t modo = vista;
        std::string ruta;
        EXPECT_EQ(pfRestauraDictamen(modo, ruta), 0) << vista;
        EXPECT_TRUE(rows(master, "SELECT * FROM EMPRESA").empty()) << vista;
        if (fs::exists(e.program() + "Bases08"))
            for (const auto& f : fs::directory_iterator(e.program() + "Bases08")) ADD_FAILURE() << "left " << f.path();
        EXPECT_EQ(Scene::read(bases + "32767.mdb"), "previous preview") << vista;
        EXPECT_FALSE(e.services.llamo("AccesoExcel")) << vista;
    }
}

// A picked database that states no year, or whose annex tables are not of the type its register
// row states, is refused naming the file and what is wrong, before anything is replaced.
TEST(RestoreFromDatabase, a_database_without_its_year_or_of_another_type_replaces_nothing) {
    const struct {
        const char* why;
        const char* sql;
        const char* mensaje;
    } casos[] = {
        {"no year", "DELETE FROM cuantitativos WHERE ATRIBUTO = 'CUA_DICT'",
         "0002.mdb no indica de qué ejercicio fiscal es"},
        {"an empty year", "UPDATE cuantitativos SET CUA_DES = Null WHERE ATRIBUTO = 'CUA_DICT'",
         "0002.mdb no indica de qué ejercicio fiscal es (su dato CUA_DICT en cuantitativos falta o está vacío): se "
         "leería como del ejercicio 1997, para el que no hay plantilla de dictamen."},
        {"an annex of another type", "CREATE TABLE [025] (IND_NUM REAL, C01 TEXT(40))",
         "0002.mdb tiene el anexo 25, que no es de un dictamen de tipo 1 del ejercicio 2008"},
    };
    for (const auto& c : casos) {
        Scene e({2008}, "2008");
        // The register of 1997, where a database without its year would be filed.
        fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / "Maestra.mdb", e.path() / "Maestra.mdb");
        const std::string fuente = e.carpeta("fuente") + "0002.mdb";
        report_database(fuente, 2008, "ACME", 2);
        run_sql(fuente, c.sql);
        e.user.answer_open_file(fuente).answer_message(vbOK, c.mensaje);
        int16_t modo = 0;
        std::string ruta;
        EXPECT_EQ(pfRestauraDictamen(modo, ruta), 0) << c.why;
        for (const char* carpeta : {"Bases08", "Bases97"})
            EXPECT_FALSE(fs::exists(e.program() + carpeta + "/0001.mdb")) << c.why;
        EXPECT_TRUE(rows(e.program() + "Master08.mdb", "SELECT * FROM EMPRESA").empty()) << c.why;
        EXPECT_TRUE(rows(e.program() + "Maestra.mdb", "SELECT * FROM EMPRESA WHERE EMP_NCORTO = 'ACME'").empty())
            << c.why;
        EXPECT_FALSE(e.services.llamo("pfLlenaAnexoA")) << c.why;
    }
}

// A source that is no report database never takes the place of one, nor registers a report.
TEST(RestoreFromDatabase, a_source_without_the_report_tables_replaces_nothing) {
    Scene e({2008}, "2008");
    const std::string fuente = e.carpeta("fuente") + "0002.mdb";
    std::ofstream(fuente, std::ios::binary) << std::string(1 << 16, '\0');
    e.user.answer_open_file(fuente).answer_message(vbOK, "No se puede restaurar el dictamen " + fuente);
    int16_t modo = 0;
    std::string ruta;
    EXPECT_EQ(pfRestauraDictamen(modo, ruta), 0);
    EXPECT_FALSE(fs::exists(e.program() + "BASES08/0001.mdb"));
    EXPECT_FALSE(fs::exists(e.program() + "BASES08/0001.mdb.restaura"));
    EXPECT_TRUE(rows(e.program() + "Master08.mdb", "SELECT * FROM EMPRESA").empty());
    EXPECT_FALSE(e.services.llamo("pfLlenaAnexoA"));
}

// The register and the people of a master database.
Rows registro_y_personas(const std::string& master) {
    Rows r = rows(master, "SELECT * FROM EMPRESA ORDER BY EMP_ID");
    for (const char* t : {"PERSONA", "DESPACHO", "ADIREPR", "ADICONTRI"})
        for (auto& fila : rows(master, std::string("SELECT * FROM ") + t)) r.push_back(fila);
    return r;
}

// A report ACME already in Bases08 (its database 0001.mdb and its workbook, a person of it in
// the master database) and a report database 0002.mdb of ACME to restore over it.
struct SobreUnDictamen {
    Scene e{{2008}, "2008"};
    std::string master = e.program() + "Master08.mdb";
    std::string destino = e.carpeta("Bases08");
    std::string fuente = e.carpeta("fuente") + "0002.mdb";
    SobreUnDictamen() {
        std::ofstream(destino + "0001.mdb") << "old database";
        std::ofstream(destino + "ACME.xls") << "old workbook";
        run_sql(master,
                "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO) VALUES ('OTR010101AB1', '', 'Otro', 'T')");
        report_database(fuente, 2008, "ACME", 2);
    }
};

// A report database whose rows could not all move into the master database and its moved tables
// then be dropped (PERSONA or EMPRESA a view, a trigger, a moved table without its key column)
// is refused naming what is wrong before anything is replaced: the report's folder and the
// master database stay as they were, and so they do after the next start.
TEST(RestoreFromDatabase, a_database_not_whole_is_refused_before_anything_is_replaced) {
    const struct {
        const char* why;
        const char* sql;
        const char* mensaje;
    } casos[] = {
        {"PERSONA a view", "ALTER TABLE PERSONA RENAME TO GENTE; CREATE VIEW persona AS SELECT * FROM GENTE;",
         "La base de datos 0002.mdb no trae solo tablas de datos: tiene la vista persona."},
        {"EMPRESA a view", "ALTER TABLE EMPRESA RENAME TO REGISTRO; CREATE VIEW Empresa AS SELECT * FROM REGISTRO;",
         "La base de datos 0002.mdb no trae solo tablas de datos: tiene la vista Empresa."},
        {"a trigger", "CREATE TRIGGER borra AFTER UPDATE ON CARTA BEGIN DELETE FROM CUANTITATIVOS; END;",
         "tiene el disparador borra."},
        {"PERSONA without its kind", "ALTER TABLE PERSONA DROP COLUMN PER_TPO;",
         "La base de datos 0002.mdb no es la de un dictamen: a su tabla PERSONA le falta la columna PER_TPO."},
        {"DESPACHO without its RFC", "ALTER TABLE DESPACHO DROP COLUMN DES_RFC;",
         "a su tabla DESPACHO le falta la columna DES_RFC."},
        {"ADIREPR with its key out of place",
         "CREATE TABLE R2 (REPR_NONOTARIA TEXT, PER_RFC TEXT); INSERT INTO R2 SELECT REPR_NONOTARIA, PER_RFC FROM "
         "ADIREPR; DROP TABLE ADIREPR; ALTER TABLE R2 RENAME TO ADIREPR;",
         "su tabla ADIREPR tiene la columna PER_RFC en el lugar 2 y no en el 1"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.why);
        SobreUnDictamen s;
        testing::raw_sql(s.fuente, c.sql);
        const auto carpeta = Scene::contenido(s.destino);
        const Rows maestra = registro_y_personas(s.master);
        s.e.user.answer_message(vbYes, "Ya existe información").answer_message(vbOK, c.mensaje);
        int16_t modo = 2;
        std::string ruta = s.fuente;
        EXPECT_EQ(pfRestauraDictamen(modo, ruta), 0);
        EXPECT_EQ(s.e.user.pending(), 0u);
        EXPECT_EQ(Scene::contenido(s.destino), carpeta);
        EXPECT_EQ(registro_y_personas(s.master), maestra);
        EXPECT_FALSE(s.e.services.llamo("pfLlenaAnexoA"));
        for (int inicio = 1; inicio <= 2; ++inicio) {
            limpia_temporales(s.e.program());
            EXPECT_EQ(Scene::contenido(s.destino), carpeta) << "start " << inicio;
            EXPECT_EQ(registro_y_personas(s.master), maestra) << "start " << inicio;
        }
    }
}

// A set left with its plan whose database is not whole, as an earlier build could leave one, is
// never carried out by a start: neither its people nor its files go in, and the start after it
// finds nothing more to do.
TEST(RestoreFromDatabase, a_leftover_set_whose_database_is_not_whole_is_dropped_at_the_start) {
    SobreUnDictamen s;
    const auto carpeta = Scene::contenido(s.destino);
    const Rows maestra = registro_y_personas(s.master);
    const auto muerto = korvel::testing::run_in_bounded_child(
        [&] {
            files::set_checkpoint_hook([](std::string_view punto) {
                if (punto == "restore set: plan written") ::raise(SIGKILL);
            });
            s.e.user.answer_message(vbYes, "Ya existe información");
            int16_t modo = 2;
            std::string ruta = s.fuente;
            return std::to_string(pfRestauraDictamen(modo, ruta));
        },
        512, 60);
    ASSERT_FALSE(muerto.finished) << muerto.report;
    // The database the plan puts in place as 0001.mdb gets a view for its people.
    std::string preparada;
    for (const auto& f : fs::directory_iterator(s.destino)) {
        if (!f.path().filename().string().starts_with(".restauracion-")) continue;
        const std::string plan = Scene::read(f.path() / "plan.txt");
        const auto fin = plan.find("\t0001.mdb");
        const auto linea = plan.rfind("archivo\t", fin);
        ASSERT_NE(fin, std::string::npos) << plan;
        preparada = (f.path() / plan.substr(linea + 8, fin - linea - 8)).string();
    }
    ASSERT_TRUE(fs::exists(preparada)) << preparada;
    testing::raw_sql(preparada, "ALTER TABLE PERSONA RENAME TO GENTE; CREATE VIEW persona AS SELECT * FROM GENTE;");
    for (int inicio = 1; inicio <= 2; ++inicio) {
        limpia_temporales(s.e.program());
        EXPECT_EQ(Scene::contenido(s.destino), carpeta) << "start " << inicio;
        EXPECT_EQ(registro_y_personas(s.master), maestra) << "start " << inicio;
    }
    // The log (in Windows-1252) says why.
    EXPECT_NE(s.e.log().find("La base de datos 0001.mdb no trae solo tablas de datos: tiene la vista persona."),
              std::string::npos)
        << s.e.log();
}

TEST(RestoreFromDatabase, declining_to_replace_an_existing_database_changes_nothing) {
    Scene e({2008}, "2008");
    const std::string fuente = e.carpeta("fuente");
    report_database(fuente + "0002.mdb", 2008, "ACME", 2);
    std::ofstream(e.carpeta("Bases08") + "0001.mdb") << "someone's data";
    e.user.answer_open_file(fuente + "0002.mdb").answer_message(vbNo, "Ya existe información");
    e.user.progress_visible = true;
    int16_t modo = 0;
    std::string ruta;
    EXPECT_EQ(pfRestauraDictamen(modo, ruta), 0);
    EXPECT_EQ(Scene::read(e.program() + "Bases08/0001.mdb"), "someone's data");
    EXPECT_TRUE(rows(e.program() + "Master08.mdb", "SELECT * FROM EMPRESA").empty());
    ASSERT_FALSE(e.user.progress_calls.empty());
    EXPECT_EQ(e.user.progress_calls.back().texto, "Acción cancelada por el usuario...");
}

// A database whose year has no template for its report type would replace a report whose
// workbook could then not be built again: nothing of the installed report changes.
TEST(RestoreFromDatabase, a_database_without_a_template_for_its_type_replaces_nothing) {
    Scene e({2008}, "2008");
    const std::string master = e.program() + "Master08.mdb";
    const std::string fuente = e.carpeta("fuente") + "0002.mdb";
    report_database(fuente, 2008, "ACME", 2);
    int16_t modo = 2;
    std::string ruta = fuente;
    e.user.answer_message(vbOK, "restauró correctamente");
    ASSERT_EQ(pfRestauraDictamen(modo, ruta), -1);
    const std::string destino = e.program() + "Bases08/";
    const Rows registro = rows(master, "SELECT * FROM EMPRESA");
    const std::string id = text::format(Variant(text::val(registro.at(0).at(0))), "0000");
    const std::string base = Scene::read(destino + id + ".mdb");
    ASSERT_TRUE(fs::exists(destino + "ACME.xls"));

    run_sql(fuente, "UPDATE EMPRESA SET DIC_TIPO = 99, PER_RFC2 = 'OTRO'");
    e.user.answer_message(vbYes).answer_message(vbOK, "Plantillas08");
    ruta = fuente;
    EXPECT_EQ(pfRestauraDictamen(modo, ruta), 0);
    EXPECT_TRUE(Scene::read(destino + id + ".mdb") == base);
    EXPECT_EQ(rows(master, "SELECT * FROM EMPRESA"), registro);
    EXPECT_TRUE(fs::exists(destino + "ACME.xls"));
}

// A legacy set's report database of 2008 stating the year `anio` ("" for none).
void base_de_juego(const std::string& dictm, const std::string& anio) {
    common::schema::crea_base_dictamen(dictm, 2008);
    if (!anio.empty())
        run_sql(dictm, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', ?)", {Variant(anio)});
}

// A picked report database "fuente/0002.mdb" and a legacy set in the home folder whose
// "dictm.mdb" `haz_base` makes; returns the picked database.
std::string fuente_y_juego(Scene& e, const std::function<void(const std::string&)>& haz_base) {
    const std::string fuente = e.carpeta("fuente") + "0002.mdb";
    report_database(fuente, 2008, "ACME", 2);
    const std::string set = e.carpeta("set");
    haz_base(set + "dictm.mdb");
    std::ofstream(set + "n1.txt") << "legacy notes";
    zip::write_archive(e.program() + "Respaldo.CID", {set + "dictm.mdb", set + "n1.txt"}, zip::Paths::Junk);
    return fuente;
}

TEST(RestoreFromDatabase, a_legacy_set_replaces_the_copy_only_when_the_user_confirms) {
    for (const int16_t respuesta : {vbYes, vbNo}) {
        Scene e({2008}, "2008");
        const std::string fuente = fuente_y_juego(e, [](const std::string& dictm) {
            base_de_juego(dictm, "08");
            run_sql(dictm, "CREATE TABLE legado (x TEXT(5))");
        });
        e.user.answer_open_file(fuente)
            .answer_message(respuesta, "respaldo anterior")
            .answer_message(vbOK, "restauró correctamente");
        int16_t modo = 0;
        std::string ruta;
        EXPECT_EQ(pfRestauraDictamen(modo, ruta), -1);
        const std::string instalada = e.program() + "Bases08/0001.mdb";
        const auto t = tablas(instalada);
        EXPECT_EQ(std::find(t.begin(), t.end(), "LEGADO") != t.end(), respuesta == vbYes);
        EXPECT_EQ(fs::exists(e.program() + "Bases08/0001N1.txt"), respuesta == vbYes);
        EXPECT_EQ(Scene::read(e.program() + "RESPUEST.TXT"), respuesta == vbYes ? "0\r\n" : "1\r\n");
        EXPECT_TRUE(fs::exists(e.program() + "Respaldo.CID"));
    }
}

// A legacy set's "dictm.mdb" that is another program's Jet database (a user's wrong set) is
// imported, found without a report's tables and said so; nothing is installed or registered.
TEST(RestoreFromDatabase, a_legacy_jet_database_without_a_reports_tables_replaces_nothing) {
    const fs::path jet = korvel::testing::jet_fixtures();
    if (jet.empty()) GTEST_SKIP() << "the Jet fixtures (../shared/fixtures/jet) are absent";
    Scene e({2008}, "2008");
    const std::string fuente =
        fuente_y_juego(e, [&](const std::string& dictm) { fs::copy_file(jet / "nwind.mdb", dictm); });
    e.user.answer_open_file(fuente)
        .answer_message(vbYes, "respaldo anterior")
        .answer_message(vbOK, "le falta la tabla EMPRESA");
    int16_t modo = 0;
    std::string ruta;
    EXPECT_EQ(pfRestauraDictamen(modo, ruta), 0);
    EXPECT_FALSE(fs::exists(common::resolve_path(e.program() + "Bases08/0001.mdb")));
    EXPECT_EQ(rows(e.program() + "Master08.mdb", "SELECT EMP_ID FROM EMPRESA"), Rows{});
    EXPECT_FALSE(fs::exists(e.program() + "BASES08/0001N1.txt"));
    EXPECT_EQ(Scene::read(e.program() + "RESPUEST.TXT"), "1\r\n");
    EXPECT_FALSE(e.services.llamo("pfLlenaAnexoA"));
}

// A legacy set whose member is damaged is refused naming the member, its lines broken as the
// program's other messages break them; nothing is installed.
TEST(RestoreFromDatabase, a_legacy_set_with_a_damaged_member_is_refused_naming_it) {
    Scene e({2008}, "2008");
    const std::string fuente = fuente_y_juego(e, [](const std::string& dictm) { base_de_juego(dictm, "08"); });
    {
        // A byte of the first member's stored data changed: its check no longer matches.
        std::fstream f(e.program() + "Respaldo.CID", std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(30 + 9 + 20);  // past the local header of "dictm.mdb"
        const char c = static_cast<char>(f.get());
        f.seekp(30 + 9 + 20);
        f.put(static_cast<char>(c ^ 0x55));
    }
    e.user.answer_open_file(fuente)
        .answer_message(vbYes, "respaldo anterior")
        .answer_message(vbOK, "no se pudo desempacar, su miembro dictm.mdb está dañado.");
    int16_t modo = 0;
    std::string ruta;
    EXPECT_EQ(pfRestauraDictamen(modo, ruta), 0);
    ASSERT_FALSE(e.user.boxes().empty());
    const std::string& told = e.user.boxes().back().prompt;
    EXPECT_EQ(told.find('\r'), std::string::npos) << told;
    EXPECT_NE(told.find("correctamente:\nel archivo "), std::string::npos) << told;
    EXPECT_FALSE(fs::exists(common::resolve_path(e.program() + "Bases08/0001.mdb")));
    EXPECT_EQ(rows(e.program() + "Master08.mdb", "SELECT EMP_ID FROM EMPRESA"), Rows{});
}

// A legacy set's database of another year, stating none, or holding an annex its report's type
// lacks is refused as a picked one is: nothing is installed or registered, the set stays.
TEST(RestoreFromDatabase, a_legacy_sets_database_of_another_year_or_type_replaces_nothing) {
    const struct {
        const char* why;
        const char* anio;
        const char* sql;
        const char* mensaje;
    } casos[] = {
        {"another year", "07", nullptr, "La base de datos dictm.mdb es del ejercicio 2007 y no del ejercicio 2008."},
        {"no year", "", nullptr, "La base de datos dictm.mdb no indica de qué ejercicio fiscal es"},
        {"an annex of another type", "08", "CREATE TABLE [025] (IND_NUM REAL, C01 TEXT(40))",
         "dictm.mdb tiene el anexo 25, que no es de un dictamen de tipo 1 del ejercicio 2008"},
    };
    for (const auto& c : casos) {
        Scene e({2008}, "2008");
        const std::string fuente = fuente_y_juego(e, [&](const std::string& dictm) {
            base_de_juego(dictm, c.anio);
            if (c.sql) run_sql(dictm, c.sql);
        });
        e.user.answer_open_file(fuente)
            .answer_message(vbYes, "respaldo anterior")
            .answer_message(vbOK, c.mensaje);
        int16_t modo = 0;
        std::string ruta;
        EXPECT_EQ(pfRestauraDictamen(modo, ruta), 0) << c.why;
        ASSERT_FALSE(e.user.boxes().empty()) << c.why;
        EXPECT_EQ(e.user.boxes().back().prompt.rfind("No se puede restaurar el dictamen con el respaldo anterior " +
                                                         e.path().string() + "/Respaldo.CID. La base de datos ",
                                                     0),
                  0u)
            << e.user.boxes().back().prompt;
        EXPECT_FALSE(fs::exists(common::resolve_path(e.program() + "Bases08/0001.mdb"))) << c.why;
        EXPECT_EQ(rows(e.program() + "Master08.mdb", "SELECT EMP_ID FROM EMPRESA"), Rows{}) << c.why;
        EXPECT_EQ(Scene::read(e.program() + "RESPUEST.TXT"), "1\r\n") << c.why;
        EXPECT_TRUE(fs::exists(e.program() + "Respaldo.CID")) << c.why;
        EXPECT_FALSE(e.services.llamo("pfLlenaAnexoA")) << c.why;
    }
}

// The master records of the installed copy `base` into the master database of gsEjercicio, and
// the moved tables dropped from the copy, as a restore's set registers them.
int16_t registra(const std::string& base, int16_t id, const std::string& carpeta) {
    common::BaseAbierta m(common::fnNombreMaster(common::gsEjercicio, "1"));
    db::Database::Transaction t(*m);
    const int16_t tipo = register_master_records(*m, base, id, carpeta, 0);
    t.commit();
    m.close();
    drop_moved_tables(base);
    return tipo;
}

TEST(MasterRecords, reading_the_source_row_and_the_years_of_the_extra_data) {
    struct Caso {
        int anio;
        bool adirepr, adicontri;
    } casos[] = {{2003, false, false}, {2004, true, false}, {2005, true, true}};
    for (const auto& c : casos) {
        Scene e({c.anio}, "2008");
        const std::string master = e.program() + data::master_file(c.anio);
        register_row(master, {"3", "X", "X", "X", "1", "/a/", "~", "~", "~", "~", "ACME", "~", "~"});
        register_row(master, {"6", "X", "X", "X", "1", "/b/", "~", "~", "~", "~", "acme", "~", "~"});
        const std::string base = e.carpeta("f") + "0002.mdb";
        report_database(base, c.anio, "Acme", 2);
        int16_t id = 0, registrado = 0;
        std::string nombre;
        EXPECT_EQ(fnLeeEmpresaBase(base, id, registrado, nombre), "/lejos/");
        EXPECT_EQ(id, 6) << "the last row of the short name, compared without regard to case";
        EXPECT_EQ(registrado, -1);
        EXPECT_EQ(nombre, "Acme");
        EXPECT_EQ(common::gsEjercicio, std::to_string(c.anio));
        EXPECT_EQ(registra(base, id, "/dest/"), 1);
        EXPECT_EQ(rows(master, "SELECT PER_RFC FROM ADIREPR").size(), c.adirepr ? 1u : 0u) << c.anio;
        EXPECT_EQ(rows(master, "SELECT PER_RFC FROM ADICONTRI").size(), c.adicontri ? 1u : 0u) << c.anio;
        EXPECT_EQ(rows(master, "SELECT EMP_RUTA FROM EMPRESA WHERE EMP_ID = 6"), (Rows{{"/dest/"}}));
    }
}

// What the check of a backup's people lets through is exactly what the master database takes:
// for each value in a column of each type, the check refuses it if and only if adding it fails.
TEST(MasterRecords, the_people_check_refuses_exactly_what_the_master_database_would) {
    Scene e({2008}, "2008");
    const struct {
        const char* tabla;
        const char* columna;
        const char* valor;  // an SQL literal, stored as it is (the member's column has no type)
        bool admitido;
    } casos[] = {
        {"PERSONA", "PER_NOM", "printf('%.100c', 'x')", true},
        {"PERSONA", "PER_NOM", "printf('%.101c', 'x')", false},
        {"PERSONA", "PER_NOM", "'Peña Ñúñez'", true},
        {"PERSONA", "PER_NOM", "''", true},
        {"PERSONA", "PER_NOM", "12345", true},
        {"PERSONA", "PER_EDO", "'12'", true},
        {"PERSONA", "PER_EDO", "' 12 '", true},
        {"PERSONA", "PER_EDO", "'12.5'", true},
        {"PERSONA", "PER_EDO", "'1e3'", true},
        {"PERSONA", "PER_EDO", "-32768", true},
        {"PERSONA", "PER_EDO", "'-32769'", false},
        {"PERSONA", "PER_EDO", "40000", false},
        {"PERSONA", "PER_EDO", "'Jalisco'", false},
        {"PERSONA", "PER_EDO", "'0x10'", false},
        {"PERSONA", "PER_EDO", "'1e'", false},
        {"PERSONA", "PER_EDO", "x'00'", false},
        {"PERSONA", "PER_EDO", "NULL", true},
        {"PERSONA", "PER_STATUS", "255", true},
        {"PERSONA", "PER_STATUS", "'256'", false},
        {"PERSONA", "PER_STATUS", "-1", false},
        {"DESPACHO", "DES_NUM", "'1.5e2'", true},
        {"DESPACHO", "DES_NUM", "'uno'", false},
        {"DESPACHO", "DES_NOM", "printf('%.101c', 'x')", false},
    };
    const std::string master = e.program() + "Master08.mdb";
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.tabla) + "." + c.columna + " = " + c.valor);
        const std::string ruta = e.carpeta("p") + "Personas.dat";
        fs::remove(ruta);
        db::Database::create(ruta).close();
        testing::raw_sql(ruta,
                         "CREATE TABLE PERSONA (PER_RFC, PER_TPO, DES_DES, PER_NOM, PER_EDO, PER_STATUS);"
                         "CREATE TABLE DESPACHO (DES_RFC, DES_NUM, DES_NOM);"
                         "INSERT INTO PERSONA (PER_RFC, PER_TPO, DES_DES) VALUES ('ABC010101AB1', 'C', 'DES010101DD1');"
                         "INSERT INTO DESPACHO (DES_RFC) VALUES ('DES010101DD1');" +
                             std::string("UPDATE ") + c.tabla + " SET " + c.columna + " = " + c.valor);
        common::BaseAbierta m(master);
        const bool revisado = revisa_personas(*m, ruta, {"ABC010101AB1"}, "Personas.dat").empty();
        bool agregado = true;
        {
            db::Database::Transaction t(*m);
            try {
                EXPECT_EQ(agrega_personas(*m, ruta, {"ABC010101AB1"}, "Personas.dat"), 2);
            } catch (const VbError&) {
                agregado = false;
            }
        }
        m.close();
        EXPECT_EQ(revisado, c.admitido);
        EXPECT_EQ(agregado, c.admitido);
    }
}

TEST(MasterRecords, an_empty_register_table_is_dropped_and_gives_type_0_and_an_empty_state_stays_empty) {
    Scene e({2008}, "2008");
    const std::string base = e.carpeta("f") + "0002.mdb";
    report_database(base, 2008, "ACME", 2);
    run_sql(base, "DELETE FROM EMPRESA");
    EXPECT_EQ(registra(base, 2, "/d/"), 0);
    const std::string master = e.program() + "Master08.mdb";
    EXPECT_TRUE(rows(master, "SELECT * FROM EMPRESA").empty());
    EXPECT_EQ(rows(master, "SELECT PER_EDO IS NULL FROM PERSONA WHERE PER_TPO='T'"), (Rows{{"1"}}))
        << "a state left empty is no AGUASCALIENTES (0)";
    EXPECT_EQ(tablas(base), (std::vector<std::string>{"ADICONTRI", "ADIREPR", "CARTA", "CUANTITATIVOS"}));

    int16_t id = 9, registrado = 0;
    std::string nombre;
    EXPECT_EQ(fnLeeEmpresaBase(base, id, registrado, nombre), "");
    EXPECT_EQ(id, 0);
    EXPECT_EQ(ClaveVista("ABCD010101AB12"), "ABCD010101AB1V");
    EXPECT_EQ(ClaveVista(""), "V");
}

}  // namespace
}  // namespace korvel::lifecycle
