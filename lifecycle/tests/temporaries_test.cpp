#include "lifecycle/temporaries.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <ostream>
#include <thread>

#include "common/path_resolver.h"
#include "common/schema.h"
#include "lifecycle/backup.h"
#include "lifecycle/conversion.h"
#include "lifecycle/restore_report.h"
#include "lifecycle/tests/scene.h"
#include "platform/files/files.h"
#include "platform/xl/lock_file.h"
#include "platform/zip/zip_archive.h"
#include "testing/kill_rounds.h"

namespace korvel::lifecycle {
namespace {

namespace fs = std::filesystem;
using testing::Scene;

// What a killed restore and a killed backup leave goes at the next start, and nothing else.
TEST(Temporaries, the_leftovers_of_killed_backups_and_restores_go_and_nothing_else) {
    Scene e({}, "2008");
    const fs::path p = e.path();
    for (const char* d : {"TMP45296.52-AbC123", "TMP7-zzzzzz"}) {
        fs::create_directories(p / d / "home");
        std::ofstream(p / d / "home" / "ACME.xls") << "copy";
    }
    const fs::path fuera = p / "fuera";
    fs::create_directories(fuera);
    std::ofstream(fuera / "keep") << "x";
    fs::create_directory_symlink(fuera, p / "TMP8-linked");
    fs::create_directories(p / "TMPmine");
    fs::create_directories(p / "TMP45296.52-AbC12");  // not the restore's form
    fs::create_directories(p / "BASES08");
    // A killed writer's temporary (of a conversion's note, whose name is never written again)
    // goes; the names that only look alike stay.
    for (const char* f : {"conversion-Ab12Cd.mdb", "conversion-Ab12Cd.mdb-journal", "0001.mdb", "conversion-notes.txt",
                          ".~3f9a01bc.Xy12Zq", ".~lock.ACME.xls#", ".~3f9a01bc.Xy12Z", ".~3f9a01bg.Xy12Zq"})
        std::ofstream(p / "BASES08" / f) << "x";

    const fs::path respaldos = p / "respaldos";
    fs::create_directories(respaldos);
    for (const char* f :
         {"resp.kor", "resp.kor.AbC123", "resp.kor.Q1w2E3", "resp.kor.bak", "resp.kor.toolong1", "otro.kor.AbC123"})
        std::ofstream(respaldos / f) << "x";
    common::gsRutaInstalacion = e.program();
    // A register text or the people in a report's folder are the user's, even where a killed
    // backup's list or an earlier version's list names them: a backup no longer exports there.
    // What a backup still at work listed stays listed.
    const fs::path reporte = p / "Obras", otro = p / "Otras", vivo = p / "Vivo";
    for (const fs::path& c : {reporte, otro, vivo}) fs::create_directories(c);
    for (const char* f : {"Empresa.txt", "Persona.txt", "Personas.dat", "Personas.dat-journal"})
        std::ofstream(reporte / f) << "x";
    std::ofstream(otro / "Empresa.txt") << "x";
    std::ofstream(vivo / "Empresa.txt") << "x";
    std::ofstream(vivo / "Personas.dat") << "x";
    const pid_t muerto = ::fork();
    ASSERT_GE(muerto, 0);
    if (muerto == 0) {
        anota_respaldo((respaldos / "resp.kor").string());
        anota_respaldo((reporte / "Empresa.txt").string());
        anota_respaldo((reporte / "Personas.dat").string());
        ::_exit(0);
    }
    ::waitpid(muerto, nullptr, 0);
    // The list of an older build.
    fs::create_directories(p / "Antigua");
    std::ofstream(p / "Antigua" / "Empresa.txt") << "x";
    std::ofstream(p / "respaldos.txt", std::ios::binary) << (p / "Antigua" / "Empresa.txt").string() << "\r\n";
    anota_respaldo((vivo / "Empresa.txt").string());
    anota_respaldo((vivo / "Personas.dat").string());
    auto listas = [&] {
        std::vector<fs::path> out;
        for (const auto& f : fs::directory_iterator(p))
            if (f.path().filename().string().rfind("respaldos-", 0) == 0) out.push_back(f.path());
        return out;
    };
    ASSERT_EQ(listas().size(), 2u) << "each program keeps its own list";
    for (const fs::path& l : listas())
        EXPECT_EQ(fs::status(l).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    limpia_temporales(e.program());
    for (const char* f : {"Empresa.txt", "Personas.dat", "Personas.dat-journal"})
        EXPECT_TRUE(fs::exists(reporte / f)) << f;
    EXPECT_TRUE(fs::exists(reporte / "Persona.txt"));
    EXPECT_TRUE(fs::exists(otro / "Empresa.txt"));
    EXPECT_TRUE(fs::exists(vivo / "Empresa.txt"));
    EXPECT_TRUE(fs::exists(vivo / "Personas.dat"));
    EXPECT_EQ(listas().size(), 1u) << "the live program's list stays";
    EXPECT_TRUE(fs::exists(p / "Antigua" / "Empresa.txt"));
    EXPECT_FALSE(fs::exists(p / "respaldos.txt"));
    std::vector<std::string> quedan;
    for (const auto& f : fs::directory_iterator(respaldos)) quedan.push_back(f.path().filename().string());
    std::sort(quedan.begin(), quedan.end());
    EXPECT_EQ(quedan, (std::vector<std::string>{"otro.kor.AbC123", "resp.kor", "resp.kor.bak", "resp.kor.toolong1"}));
    EXPECT_FALSE(fs::exists(p / "TMP45296.52-AbC123"));
    EXPECT_FALSE(fs::exists(p / "TMP7-zzzzzz"));
    EXPECT_TRUE(fs::is_symlink(p / "TMP8-linked"));
    EXPECT_TRUE(fs::exists(fuera / "keep"));
    EXPECT_TRUE(fs::exists(p / "TMPmine"));
    EXPECT_TRUE(fs::exists(p / "TMP45296.52-AbC12"));
    EXPECT_FALSE(fs::exists(p / "BASES08" / "conversion-Ab12Cd.mdb"));
    EXPECT_FALSE(fs::exists(p / "BASES08" / "conversion-Ab12Cd.mdb-journal"));
    EXPECT_TRUE(fs::exists(p / "BASES08" / "0001.mdb"));
    EXPECT_TRUE(fs::exists(p / "BASES08" / "conversion-notes.txt"));
    EXPECT_FALSE(fs::exists(p / "BASES08" / ".~3f9a01bc.Xy12Zq"));
    for (const char* f : {".~lock.ACME.xls#", ".~3f9a01bc.Xy12Z", ".~3f9a01bg.Xy12Zq"})
        EXPECT_TRUE(fs::exists(p / "BASES08" / f)) << f;
}

// A backup killed at any moment leaves the earlier archive whole, and its temporary goes at the
// next start: a child process backs up over the archive again and again and is killed after a
// different delay each round.
TEST(Temporaries, a_backup_killed_at_any_moment_keeps_the_earlier_archive_whole) {
    Scene e({2008}, "2008");
    const std::string carpeta = e.carpeta("Obras");
    testing::report_workbook(carpeta + "ACME.xls", "2008", "libro");
    common::schema::crea_base_dictamen(carpeta + "0003.mdb", 2008);
    testing::run_sql(carpeta + "0003.mdb", "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', '08')");
    {
        // Some megabytes, so that writing the archive takes a while.
        common::BaseAbierta b(carpeta + "0003.mdb");
        b->execute("CREATE TABLE relleno (t MEMO)");
        std::string bloque;
        for (int i = 0; i < 1 << 16; ++i) bloque += static_cast<char>('A' + (i * 7919) % 26);
        db::Database::Transaction tx(*b);
        for (int i = 0; i < 64; ++i) {
            const Variant v[] = {Variant(bloque + std::to_string(i))};
            b->execute("INSERT INTO relleno VALUES (?)", v);
        }
        tx.commit();
        b.close();
    }
    testing::register_row(common::fnNombreMaster("2008", "1"),
                          {"3", "AAA010101AAA", "B", "C", "1", carpeta, "~", "~", "~", "~", "ACME", "~", "~"});
    const std::string archivo = e.program() + "resp";
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(carpeta, "ACME", "", archivo, mensaje), 0) << mensaje;
    const auto miembros = zip::list_members(archivo + ".kor");
    testing::kill_rounds(
        12, std::chrono::milliseconds(200),
        [&] {
            std::string m;
            pfRespaldaDictamen(carpeta, "ACME", "", archivo, m);
        },
        [&](int ronda) {
            EXPECT_EQ(zip::list_members(archivo + ".kor"), miembros) << "round " << ronda;
            files::TempFolder t(e.path(), "ver-");
            EXPECT_NO_THROW(zip::extract_all(archivo + ".kor", t.path())) << "round " << ronda;
        });
    auto temporales = [&] {
        int n = 0;
        for (const auto& f : fs::directory_iterator(e.path()))
            n += f.path().filename().string().rfind("resp.kor.", 0) == 0;
        return n;
    };
    // Whether a kill came while an archive was being written depends on timing; whatever the
    // kills left, the next start removes it.
    limpia_temporales(e.program());
    EXPECT_EQ(temporales(), 0);
}

// The parts of report ACME (number 3) of 2008 that a restore replaces together, each marked
// with the version it belongs to: the workbook's mark, a row of the database, the opinion, the
// additional information (version A only) and PER_RFC2 of the register row.
struct Partes {
    std::string libro, base, opinion, registro;
    bool informacion = false;
    bool operator==(const Partes&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Partes& p) {
    return o << p.libro << "|" << p.base << "|" << p.opinion << "|" << p.informacion << "|" << p.registro;
}
Partes version(const std::string& v) { return {v, v, v, v, v == "A"}; }

void escribe_version(const std::string& carpeta, const std::string& v) {
    testing::report_workbook(carpeta + "ACME.XLS", "2008", v);
    fs::remove(carpeta + "0003.mdb");
    common::schema::crea_base_dictamen(carpeta + "0003.mdb", 2008);
    testing::run_sql(carpeta + "0003.mdb", "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', '08')");
    testing::run_sql(carpeta + "0003.mdb", "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('MARCA', ?)",
                     {Variant(v)});
    std::ofstream(common::resolve_path(carpeta + "0003OP.TXT")) << v;
    fs::remove(common::resolve_path(carpeta + "0003IA.TXT"));
    if (v == "A") std::ofstream(carpeta + "0003IA.TXT") << v;
    testing::run_sql(common::fnNombreMaster("2008", "1"), "UPDATE EMPRESA SET PER_RFC2 = ?", {Variant(v)});
}

Partes lee_partes(const std::string& carpeta) {
    Partes p;
    p.libro = testing::workbook_mark(carpeta + "ACME.XLS");
    for (const auto& f :
         testing::rows(carpeta + "0003.mdb", "SELECT CUA_DES FROM cuantitativos WHERE ATRIBUTO = 'MARCA'"))
        p.base += f[0];
    p.opinion = Scene::read(common::resolve_path(carpeta + "0003OP.TXT"));
    p.informacion = fs::exists(common::resolve_path(carpeta + "0003IA.TXT"));
    for (const auto& f : testing::rows(common::fnNombreMaster("2008", "1"), "SELECT PER_RFC2 FROM EMPRESA"))
        p.registro += f[0];
    return p;
}

// Report ACME (number 3) registered in the 2008 year folder, which is returned; each of
// `versiones` is written there and backed up in turn as program folder + version + ".kor".
std::string respalda_versiones(Scene& e, std::initializer_list<const char*> versiones) {
    const std::string carpeta = common::year_folder("2008");
    fs::create_directories(carpeta);
    testing::register_row(common::fnNombreMaster("2008", "1"),
                          {"3", "AAA010101AAA", "B", "C", "1", carpeta, "~", "~", "~", "~", "ACME", "~", "~"});
    for (const char* v : versiones) {
        escribe_version(carpeta, v);
        std::string mensaje;
        EXPECT_EQ(pfRespaldaDictamen(carpeta, "ACME", "", e.program() + v, mensaje), 0) << mensaje;
        EXPECT_EQ(lee_partes(carpeta), version(v));
    }
    return carpeta;
}

// A restore killed at any moment, followed by the next start, leaves one whole version of the
// report: the one it replaced or the one it restored, never parts of both, and nothing of its
// own behind. The child restores version B and version A in turn.
TEST(Temporaries, a_restore_killed_at_any_moment_leaves_one_whole_version_of_the_report) {
    Scene e({2008}, "2008");
    const std::string carpeta = respalda_versiones(e, {"B", "A"});
    testing::kill_rounds(
        16, std::chrono::milliseconds(300),
        [&] {
            for (const char* v : {"B", "A"}) {
                std::string c;
                pfRestauraRespaldo(e.program() + v + ".kor", c, "", "");
            }
        },
        [&](int ronda) {
            limpia_temporales(e.program());
            const Partes p = lee_partes(carpeta);
            EXPECT_TRUE(p == version("A") || p == version("B")) << "round " << ronda << ": " << p;
            for (const auto& f : fs::directory_iterator(carpeta))
                EXPECT_EQ(f.path().filename().string().find(".restauracion-"), std::string::npos) << ronda;
            for (const auto& f : fs::directory_iterator(e.path()))
                EXPECT_NE(f.path().filename().string().rfind("TMP", 0), 0u) << ronda;
        });
}

// A set that a failure left unfinished in this session is finished before the next restore into
// its folder starts: it never lands over that restore's report at the next start.
TEST(Temporaries, an_unfinished_set_goes_in_before_the_next_restore_into_its_folder) {
    Scene e({2008}, "2008");
    const std::string carpeta = respalda_versiones(e, {"A"});
    const fs::path pendiente = fs::path(carpeta) / ".restauracion-Ab12Cd";
    fs::create_directories(pendiente);
    std::ofstream(pendiente / "nuevo-0") << "opinión de un intento anterior";
    std::ofstream(pendiente / "plan.txt")
        << "KORVEL-RESTAURACION 1\narchivo\tnuevo-0\t"
        << common::resolve_path(carpeta + "0003OP.TXT").filename().string() << "\nfin\n";
    e.user.answer_message(vbYes, "ya existe").answer_message(vbOK, "exitosamente");
    std::string c;
    ASSERT_EQ(pfRestauraRespaldo(e.program() + "A.kor", c, "", ""), 0);
    EXPECT_FALSE(fs::exists(pendiente));
    limpia_temporales(e.program());
    EXPECT_EQ(lee_partes(carpeta), version("A"));
}

// The sets killed restores leave, as the next start finds them: one whose plan stood is carried
// to its end from where it stopped (the workbook already in place, the database still staged,
// a free text still to go, the register row not yet written); one without a plan goes and
// changes nothing; one whose plan names a file outside its folder is left alone.
TEST(Temporaries, the_sets_of_killed_restores_are_finished_or_dropped_at_the_next_start) {
    Scene e({2008}, "2008");
    const std::string carpeta = common::year_folder("2008");
    const std::string master = common::fnNombreMaster("2008", "1");
    fs::create_directories(carpeta);
    testing::register_row(master, {"3", "OLD", "B", "C", "1", carpeta, "~", "~", "~", "~", "ACME", "~", "~"});
    std::ofstream(carpeta + "ACME.XLS") << "libro nuevo";
    std::ofstream(carpeta + "0003.mdb") << "base vieja";
    std::ofstream(carpeta + "0003IA.TXT") << "viejo";
    std::ofstream(carpeta + "0003OP.TXT") << "opinión vieja";
    auto set = [&](const std::string& nombre, const std::map<std::string, std::string>& archivos) {
        const fs::path s = fs::path(carpeta) / nombre;
        fs::create_directories(s);
        for (const auto& [n, t] : archivos) std::ofstream(s / n) << t;
        return s;
    };
    const fs::path terminado =
        set(".restauracion-Ab12Cd",
            {{"nuevo-1", "base nueva"},
             {"plan.txt",
              "KORVEL-RESTAURACION 1\narchivo\tnuevo-0\tACME.XLS\narchivo\tnuevo-1\t0003.mdb\n"
              "borra\t0003IA.TXT\nregistro\t" +
                  master + "\t3\t" + carpeta + "\t3\tNEW\tN%09B\tC\t1\t \t \t \t \t \tACME\t \t\t0\t\nfin\n"}});
    const fs::path sin_plan = set(".restauracion-Zz99Yy", {{"nuevo-0", "opinión a medias"}});
    const fs::path ajeno =
        set(".restauracion-Qq11Ww",
            {{"nuevo-0", "x"}, {"plan.txt", "KORVEL-RESTAURACION 1\narchivo\tnuevo-0\t../fuera\nfin\n"}});
    limpia_temporales(e.program());
    EXPECT_EQ(Scene::read(carpeta + "ACME.XLS"), "libro nuevo");
    EXPECT_EQ(Scene::read(carpeta + "0003.mdb"), "base nueva");
    EXPECT_FALSE(fs::exists(carpeta + "0003IA.TXT"));
    EXPECT_EQ(Scene::read(carpeta + "0003OP.TXT"), "opinión vieja");
    EXPECT_EQ(testing::rows(master, "SELECT EMP_ID, PER_RFC, PER_RFC2, EMP_RUTA, EMP_NCORTO FROM EMPRESA"),
              (std::vector<std::vector<std::string>>{{"3", "NEW", "N\tB", carpeta, "ACME"}}));
    EXPECT_FALSE(fs::exists(terminado));
    EXPECT_FALSE(fs::exists(sin_plan));
    EXPECT_TRUE(fs::exists(ajeno / "nuevo-0"));
    EXPECT_FALSE(fs::exists(e.path() / "fuera"));
}

// A set whose register row the register refuses by its values (a short name longer than its
// field) never could be finished: it is dropped, logged once, and not tried at every start.
TEST(Temporaries, a_set_the_register_refuses_by_its_values_is_dropped_and_logged_once) {
    Scene e({2008}, "2008");
    const std::string carpeta = common::year_folder("2008");
    const std::string master = common::fnNombreMaster("2008", "1");
    fs::create_directories(carpeta);
    const fs::path s = fs::path(carpeta) / ".restauracion-Lg12Lg";
    fs::create_directories(s);
    std::ofstream(s / "plan.txt") << "KORVEL-RESTAURACION 1\nregistro\t" + master + "\t3\t" + carpeta +
                                         "\t3\tNEW\tB\tC\t1\t \t \t \t \t \tNOMBREDEMASIADOLARGO\t \t\t0\t\nfin\n";
    limpia_temporales(e.program());
    EXPECT_FALSE(fs::exists(s));
    const std::string log = e.log();
    EXPECT_NE(log.find("Se descarta la restauraci"), std::string::npos) << log;
    limpia_temporales(e.program());
    EXPECT_EQ(e.log(), log) << "logged once";
    EXPECT_TRUE(testing::rows(master, "SELECT * FROM EMPRESA").empty());
}

// A conversion killed at any moment, followed by the next start, leaves the report it converts
// as it was and, in the new year, either no new report or a whole one: every register row has
// its database, filled, and no working copy stays behind. The child converts report 3 of 2007
// again and again under one short name.
TEST(Temporaries, a_conversion_killed_at_any_moment_never_lists_a_report_without_its_data) {
    Scene e({2007, 2008}, "2007");
    const std::string viejo = e.carpeta("Bases07"), nueva = e.carpeta("Bases08");
    const std::string m7 = e.program() + "Master07.mdb", m8 = e.program() + "Master08.mdb";
    testing::register_row(m7, {"3", "TAX010101TT1", "C", "R", "1", viejo, "~", "~", "~", "~", "ACME", "~", "~"});
    std::ofstream(viejo + "ACME.xls") << "libro";
    common::schema::crea_base_dictamen(viejo + "0003.mdb", 2007);
    const std::string antes = Scene::read(viejo + "0003.mdb");
    e.services.carga_plano = [&] {
        const std::string t = e.carpeta("dePlano") + "9999.mdb";
        fs::remove(t);
        common::schema::crea_base_dictamen(t, 2007);
        testing::run_sql(t, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_AUTOCOM', 'S')");
    };
    testing::kill_rounds(
        16, std::chrono::milliseconds(400),
        [&] {
            common::gsEjercicio = "2007";
            common::giTipoDictamen = 1;
            std::string ruta = viejo + "0003.mdb";
            pfGuardarComo(ruta, 1, viejo, "ACME.xls");
        },
        [&](int ronda) {
            limpia_temporales(e.program());
            EXPECT_TRUE(Scene::read(viejo + "0003.mdb") == antes) << ronda;
            EXPECT_EQ(testing::rows(m7, "SELECT EMP_ID, EMP_NCORTO FROM EMPRESA"),
                      (std::vector<std::vector<std::string>>{{"3", "ACME"}}))
                << ronda;
            for (const auto& fila : testing::rows(m8, "SELECT EMP_ID, EMP_RUTA FROM EMPRESA")) {
                const std::string base =
                    common::resolve_path(fila[1] + text::format(Variant(text::val(fila[0])), "0000") + ".mdb").string();
                ASSERT_TRUE(fs::exists(base)) << "round " << ronda << ": row " << fila[0] << " without its database";
                EXPECT_EQ(testing::rows(base,
                                        "SELECT ATRIBUTO, CUA_DES FROM cuantitativos WHERE ATRIBUTO <> 'CUA_DICT' "
                                        "ORDER BY ATRIBUTO")
                              .size(),
                          3u)
                    << "round " << ronda;
            }
            for (const std::string& carpeta : {viejo, nueva})
                for (const auto& f : fs::directory_iterator(carpeta))
                    EXPECT_EQ(f.path().filename().string().rfind("conversion-", 0), std::string::npos)
                        << ronda << " " << f.path();
            // Nor a database under a number the register does not give: it would stop every
            // later conversion into that number.
            for (const auto& f : fs::directory_iterator(nueva)) {
                if (f.path().extension() != ".mdb") continue;
                const std::string id = std::to_string(std::stoi(f.path().stem().string()));
                EXPECT_EQ(testing::rows(m8, "SELECT EMP_ID FROM EMPRESA WHERE EMP_ID = " + id).size(), 1u)
                    << "round " << ronda << ": " << f.path();
            }
        },
        "NUEVO");
}

// A restore from a report database killed at any moment, followed by the next start, leaves
// one whole version of the report: its database, its opinion, its register row and its
// workbook, built before the set commits, all of the version the run replaced or of the one it
// installed. The child installs the databases of versions B and A in turn.
TEST(Temporaries, a_restore_from_a_database_killed_at_any_moment_leaves_one_whole_version) {
    Scene e({2008}, "2008");
    const std::string master = common::fnNombreMaster("2008", "1");
    auto fuente = [&](const std::string& v) {
        const std::string carpeta = e.carpeta("fuente" + v);
        const std::string base = carpeta + "0001.mdb";
        common::schema::crea_base_dictamen(base, 2008);
        testing::run_sql(base, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', '2008')");
        testing::run_sql(base, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('MARCA', ?)", {Variant(v)});
        testing::run_sql(base,
                         "INSERT INTO EMPRESA VALUES (1, 'ABC010101AB1', ?, 'R', 1, '/lejos/', Null, Null, Null, Null, "
                         "'ACME', Null, Null)",
                         {Variant(v)});
        std::ofstream(carpeta + "0001xOP.txt") << v;
        return base;
    };
    const std::string a = fuente("A"), b = fuente("B");
    auto marca = [](const std::string& base) {
        std::string m;
        for (const auto& f : testing::rows(base, "SELECT CUA_DES FROM cuantitativos WHERE ATRIBUTO = 'MARCA'"))
            m += f[0];
        return m;
    };
    e.services.contenido_libro = [&](const std::string& carpeta, const std::string& id) {
        return marca(carpeta + id + ".mdb");
    };
    int16_t modo = 2;
    std::string ruta = a;
    e.user.answer_message(vbOK);
    ASSERT_EQ(pfRestauraDictamen(modo, ruta), -1);
    const std::string carpeta = common::year_folder("2008");
    ASSERT_EQ(marca(carpeta + "0001.mdb"), "A");
    testing::kill_rounds(
        16, std::chrono::milliseconds(300),
        [&] {
            for (const std::string& origen : {b, a}) {
                int16_t m = 2;
                std::string r = origen;
                pfRestauraDictamen(m, r);
            }
        },
        [&](int ronda) {
            limpia_temporales(e.program());
            // The register's transaction a kill interrupted was rolled back by the sweep.
            EXPECT_FALSE(fs::exists(common::resolve_path(master).string() + "-journal")) << "round " << ronda;
            const std::string v = marca(carpeta + "0001.mdb");
            EXPECT_TRUE(v == "A" || v == "B") << "round " << ronda << ": " << v;
            EXPECT_EQ(Scene::read(common::resolve_path(carpeta + "0001OP.TXT")), v) << "round " << ronda;
            EXPECT_EQ(testing::rows(master, "SELECT PER_RFC2 FROM EMPRESA WHERE EMP_NCORTO = 'ACME'"),
                      (std::vector<std::vector<std::string>>{{v}}))
                << "round " << ronda;
            const fs::path libro = common::resolve_path(carpeta + "ACME.xls");
            ASSERT_TRUE(fs::exists(libro)) << "round " << ronda << ": the registered report has no workbook";
            EXPECT_EQ(Scene::read(libro), v) << "round " << ronda;
            for (const auto& f : fs::directory_iterator(carpeta))
                EXPECT_EQ(f.path().filename().string().find(".restauracion-"), std::string::npos) << ronda;
        });
}

// A run killed inside a transaction on the register leaves the engine's journal beside the
// master database: the next start rolls the transaction back, and the journal goes with it.
TEST(Temporaries, a_transaction_a_kill_interrupted_is_rolled_back_at_the_next_start) {
    Scene e({2008}, "2008");
    const std::string master = common::resolve_path(common::fnNombreMaster("2008", "1")).string();
    const pid_t hijo = ::fork();
    if (hijo == 0) {
        common::BaseAbierta b(master);
        db::Database::Transaction t(*b);
        b->execute("CREATE TABLE a_medias (x TEXT(5))");
        b->execute("INSERT INTO a_medias VALUES ('x')");
        ::_exit(0);  // killed before its commit
    }
    ::waitpid(hijo, nullptr, 0);
    ASSERT_TRUE(fs::exists(master + "-journal"));
    limpia_temporales(e.program());
    EXPECT_FALSE(fs::exists(master + "-journal")) << e.log();
    EXPECT_EQ(common::fnExisteTabla(master, "a_medias"), 0);
    EXPECT_EQ(common::fnExisteTabla(master, "EMPRESA"), 1);
}

// The flat tables a killed run left in Plano/ and Aplano/, and the package it was unpacking in
// TMPZIP/, go at the next start, links without what they lead to; the folders a live run of
// another program holds stay as they are.
TEST(Temporaries, the_flat_tables_and_unpacked_packages_of_killed_runs_go_and_a_live_runs_stay) {
    Scene e({2008}, "2008");
    const std::string plano = e.carpeta("Plano"), aplano = e.carpeta("Aplano"), fuera = e.carpeta("fuera");
    std::ofstream(fuera + "ajeno.txt") << "de otro";
    for (const std::string& c : {plano, aplano}) {
        std::ofstream(c + "T001.txt") << "datos del contribuyente";
        fs::create_symlink(fuera + "ajeno.txt", c + "enlace.txt");
    }
    // A package being unpacked: its private folder in TMPZIP, with a link out.
    const std::string tmpzip = e.carpeta("TMPZIP");
    fs::create_directories(tmpzip + "carga-AbC123/m");
    std::ofstream(tmpzip + "carga-AbC123/m/001.txt") << "datos del contribuyente";
    fs::create_directory_symlink(fuera, tmpzip + "enlace");
    // Another program's run holds Plano/ and TMPZIP/ while it works.
    int listo[2];
    ASSERT_EQ(::pipe(listo), 0);
    const pid_t vivo = ::fork();
    if (vivo == 0) {
        const files::FolderUse uso(plano), desempaque(tmpzip);
        [[maybe_unused]] const ssize_t n = ::write(listo[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(listo[0], &c, 1), 1);
    limpia_temporales(e.program());
    EXPECT_TRUE(fs::exists(plano + "T001.txt")) << "a live run's tables stay";
    EXPECT_TRUE(fs::is_symlink(plano + "enlace.txt"));
    EXPECT_FALSE(fs::exists(aplano + "T001.txt"));
    EXPECT_FALSE(fs::is_symlink(aplano + "enlace.txt"));
    EXPECT_TRUE(fs::exists(tmpzip + "carga-AbC123/m/001.txt")) << "a live run's unpacked package stays";
    ::kill(vivo, SIGKILL);
    ::waitpid(vivo, nullptr, 0);
    ::close(listo[0]);
    ::close(listo[1]);
    limpia_temporales(e.program());
    EXPECT_FALSE(fs::exists(plano + "T001.txt")) << "the run was killed";
    EXPECT_FALSE(fs::is_symlink(plano + "enlace.txt"));
    EXPECT_TRUE(fs::is_directory(plano));
    EXPECT_FALSE(fs::exists(tmpzip)) << "a killed load's unpacked package goes";
    EXPECT_EQ(Scene::read(fuera + "ajeno.txt"), "de otro");
}

// The notes of conversions killed between putting their database in place and committing its
// register row, as the next start finds them: the database and its free texts go only when it
// replaced none and its row never came.
TEST(Temporaries, a_conversion_killed_before_its_register_row_leaves_no_database_behind) {
    const struct {
        const char* why;
        bool fila, reemplaza, queda;
    } casos[] = {
        {"no row, a new number", false, false, false},
        {"the row was committed", true, false, true},
        {"it replaced the database of a registered report", false, true, true},
    };
    for (const auto& c : casos) {
        Scene e({2008}, "2008");
        const std::string carpeta = e.carpeta("Bases08");
        const std::string m8 = e.program() + "Master08.mdb";
        if (c.fila)
            testing::register_row(m8, {"5", "X", "X", "X", "1", carpeta, "~", "~", "~", "~", "NUEVO", "~", "~"});
        if (c.reemplaza) std::ofstream(carpeta + "0005.mdb") << "anterior";
        {
            // What a run killed after the rename leaves: the note and the database in place.
            ConversionNote nota(carpeta + "conversion-Ab12Cd.mdb", carpeta + "0005.mdb", 5, m8);
            std::ofstream(carpeta + "0005.mdb") << "convertida";
            std::ofstream(carpeta + "0005OP.txt") << "opinión";
            nota.done();
            fs::copy_file(carpeta + "conversion-Ab12Cd.mdb.nota", carpeta + "conversion-Zz99Yy.mdb.nota");
        }
        fs::rename(carpeta + "conversion-Zz99Yy.mdb.nota", carpeta + "conversion-Ab12Cd.mdb.nota");
        limpia_temporales(e.program());
        EXPECT_EQ(fs::exists(carpeta + "0005.mdb"), c.queda) << c.why;
        EXPECT_EQ(fs::exists(carpeta + "0005OP.txt"), c.queda) << c.why << ": its free texts go with it";
        EXPECT_FALSE(fs::exists(carpeta + "conversion-Ab12Cd.mdb.nota")) << c.why;
    }
}

// A conversion that fails after its database went into place, before its register row was
// committed, takes that database and its free texts away again.
TEST(Temporaries, a_conversion_note_dropped_without_its_row_takes_the_new_database_away) {
    Scene e({2008}, "2008");
    const std::string carpeta = e.carpeta("Bases08");
    {
        ConversionNote nota(carpeta + "conversion-Ab12Cd.mdb", carpeta + "0005.mdb", 5, e.program() + "Master08.mdb");
        std::ofstream(carpeta + "0005.mdb") << "convertida";
        std::ofstream(carpeta + "0005N1.TXT") << "notas";
    }
    EXPECT_FALSE(fs::exists(carpeta + "0005.mdb"));
    EXPECT_FALSE(fs::exists(carpeta + "0005N1.TXT"));
    EXPECT_FALSE(fs::exists(carpeta + "conversion-Ab12Cd.mdb.nota"));
}

// A program killed with a report open leaves its lock beside the report: the next start takes
// it away in the preview's folder and in every folder a year's register names, as in the year
// folders. A live lock, another program's lock and the folders nobody registered stay as
// they are.
TEST(Temporaries, the_start_takes_dead_programs_locks_from_the_preview_and_registered_folders) {
    Scene e({2007, 2008}, "2008");
    const std::string nuestro = ",contador,equipo,01.01.2026 10:00,file:///home/contador/.config/korvel;";
    const std::string ajeno = ",otra,maquina,01.01.2026 10:00,file:///home/otra;";
    const auto carpeta = [&](const char* nombre) { return fs::path(e.carpeta(nombre)).parent_path(); };
    const fs::path vista = carpeta("bases"), obras = carpeta("Obras"), viejas = carpeta("Viejas"),
                   sueltas = carpeta("Sueltas");
    testing::register_row(common::fnNombreMaster("2008", "1"), {"3", "AAA010101AAA", "BBB010101BBB", "CCC010101CCC", "1",
                                                       obras.string() + "/", "~", "~", "~", "~", "ACME", "~", "~"});
    testing::register_row(common::fnNombreMaster("2007", "1"), {"4", "DDD010101DDD", "BBB010101BBB", "CCC010101CCC", "1",
                                                       viejas.string() + "/", "~", "~", "~", "~", "VIEJA", "~", "~"});
    for (const fs::path& c : {vista, obras, viejas, sueltas}) std::ofstream(c / ".~lock.Muerto.xls#") << nuestro;
    std::ofstream(obras / ".~lock.Muerto.xls#.a1B2c3") << nuestro;  // a taker killed while placing it
    std::ofstream(obras / ".~lock.Ajeno.xls#") << ajeno;
    xl::LockFile vivo(obras / "Vivo.xls");
    ASSERT_TRUE(vivo.held());

    limpia_temporales(e.program());

    for (const fs::path& c : {vista, obras, viejas})
        EXPECT_FALSE(fs::exists(c / ".~lock.Muerto.xls#")) << c;
    EXPECT_FALSE(fs::exists(obras / ".~lock.Muerto.xls#.a1B2c3"));
    EXPECT_TRUE(fs::exists(sueltas / ".~lock.Muerto.xls#")) << "a folder no register names";
    EXPECT_EQ(Scene::read(obras / ".~lock.Ajeno.xls#"), ajeno);
    EXPECT_EQ(xl::lock_site(obras / "Vivo.xls").kind, xl::LockSite::Kind::LockFile);
}

}  // namespace
}  // namespace korvel::lifecycle
