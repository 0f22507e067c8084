#include "lifecycle/temporaries.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <thread>

#include "common/path_resolver.h"
#include "common/schema.h"
#include "lifecycle/backup.h"
#include "lifecycle/conversion.h"
#include "lifecycle/restore_report.h"
#include "lifecycle/restore_set.h"
#include "lifecycle/tests/scene.h"
#include "platform/files/files.h"
#include "platform/files/turn.h"
#include "platform/xl/lock_file.h"
#include "platform/zip/zip_archive.h"
#include "testing/kill_rounds.h"

namespace korvel::lifecycle {
namespace {

namespace fs = std::filesystem;
using testing::Scene;

// Runs `paso` in a child process that ends as a kill would end it: what the step made and never
// let go (made with new) is left as it was.
void como_si_lo_mataran(const std::function<void()>& paso) {
    const pid_t hijo = ::fork();
    if (hijo == 0) {
        paso();
        ::_exit(0);
    }
    ::waitpid(hijo, nullptr, 0);
}

// What killed runs leave in every folder a start visits goes at the next start: a restore's and
// a backup's folder, a restore's set, a conversion's folder with its database beside it, the
// turn's lock file naming the dead program, a save's
// temporary (with what its writer made beside it) in the program folder, the year folder, the
// preview folder, a registered report's folder, the flat tables' folder and beside a backup's
// archive, the folder of a package's printed relations. A user's files
// and folders that only have those names, each with the user's notes, stay there untouched, as
// do the files a killed backup's list or an older build's list name.
TEST(Temporaries, what_killed_runs_left_goes_and_a_users_look_alikes_stay_in_every_folder_a_start_visits) {
    Scene e({2008}, "2008");
    const fs::path p = e.path();
    common::gsRutaInstalacion = e.program();
    const fs::path anio = e.carpeta("Bases08"), vista = e.carpeta("bases"), obras = e.carpeta("Obras"),
                   respaldos = e.carpeta("respaldos"), plano = e.carpeta("Plano");
    testing::register_row(common::fnNombreMaster("2008", "1"),
                          {"3", "AAA010101AAA", "B", "C", "1", obras.string() + "/", "~", "~", "~", "~", "ACME", "~", "~"});
    const fs::path archivo = respaldos / "resp.kor";
    const std::string notas = "notas del usuario";
    std::vector<fs::path> del_usuario;
    const auto archivo_del_usuario = [&](const fs::path& f) {
        std::ofstream(f, std::ios::binary) << notas;
        del_usuario.push_back(f);
    };
    const auto carpeta_del_usuario = [&](const fs::path& c) {
        fs::create_directories(c);
        archivo_del_usuario(c / "notas.txt");
    };
    // In the program folder: a restore's and a backup's folder, the folder of a package's
    // printed relations, lists of backups, temporaries.
    carpeta_del_usuario(p / "TMP12345-abcdef");
    carpeta_del_usuario(p / ".relacion-abc123");
    carpeta_del_usuario(p / "TMP45296.52-AbC123");
    archivo_del_usuario(p / "respaldos.txt");
    archivo_del_usuario(p / "respaldos-abc123.txt");
    std::ofstream(p / "respaldos-xyz789.txt", std::ios::binary) << archivo.string() << "\r\n";
    del_usuario.push_back(p / "respaldos-xyz789.txt");
    // In the year folder: a restore's set, a conversion's folder, database, journal and note.
    carpeta_del_usuario(anio / ".restauracion-abc123");
    carpeta_del_usuario(anio / "conversion-abc123");
    for (const char* f : {"conversion-abc123.mdb", "conversion-abc123.mdb.nota", "conversion-abc123.mdb-journal",
                          "conversion-zzz999.mdb", "conversion-zzz999.mdb.nota"})
        archivo_del_usuario(anio / f);
    carpeta_del_usuario(vista / ".restauracion-abc123");
    // Everywhere: a save's temporary, as file and as folder, and a lock's scratch name.
    for (const fs::path& c : {p, anio, vista, obras, respaldos}) {
        const std::string prefijo = files::temporary_prefix(c / "ACME.xls");
        archivo_del_usuario(c / (prefijo + "AbC123"));
        carpeta_del_usuario(c / (prefijo + "DeF456"));
        archivo_del_usuario(c / (prefijo + "AbC123.x1Y2z3"));
        archivo_del_usuario(c / ".~lock.ACME.xls#.n0T4s1");
    }
    // In the flat tables' folder, which a start empties of files: a folder under a temporary's name.
    carpeta_del_usuario(plano / (files::temporary_prefix(plano / "DCMORVZI.DIC") + "DeF456"));
    // Beside the archive: what an older build's archive writer named its temporary.
    archivo_del_usuario(respaldos / "resp.kor.AbC123");

    // What stands in those folders besides the user's files.
    const auto lo_demas = [&] {
        std::vector<fs::path> otros;
        for (const fs::path& c : {p, anio, vista, obras, respaldos, plano})
            for (const auto& f : fs::directory_iterator(c))
                if (std::find(del_usuario.begin(), del_usuario.end(), f.path()) == del_usuario.end() &&
                    std::find(del_usuario.begin(), del_usuario.end(), f.path() / "notas.txt") == del_usuario.end())
                    otros.push_back(f.path());
        return otros;
    };
    const std::vector<fs::path> antes = lo_demas();

    // The killed runs.
    const auto guarda_a_medias = [](const fs::path& destino) {
        const auto* t = new files::TempFile(destino);
        std::ofstream(t->path(), std::ios::binary) << "a medias";
        std::ofstream(t->path().string() + ".q1W2e3", std::ios::binary) << "a medias";
    };
    como_si_lo_mataran([&] {
        new files::TempFolder(p, "TMP45296-");
        new RestoreSet(anio.string() + "/");
        new RestoreSet(vista.string() + "/");
        const auto* obra = new files::TempFolder(anio, "conversion-");
        for (const char* ext : {".mdb", ".mdb-journal"}) std::ofstream(obra->path().string() + ext) << "a medias";
        anota_respaldo(archivo.string());
        new files::Turn(files::Turn::take(p / "Trabajo.lck", "muere con el turno"));
        for (const fs::path& c : {p, anio, vista, obras}) guarda_a_medias(c / "ACME.xls");
        guarda_a_medias(archivo);
        // A package killed at the question on its printed relations; a conversion's package.
        new files::TempFolder(p, ".relacion-");
        guarda_a_medias(plano / "DCMORVZI.DIC");
    });
    std::vector<fs::path> dejado;
    for (const fs::path& f : lo_demas())
        if (std::find(antes.begin(), antes.end(), f) == antes.end()) dejado.push_back(f);
    EXPECT_EQ(dejado.size(), 15u) << ::testing::PrintToString(dejado);

    limpia_temporales(e.program());

    for (const fs::path& f : dejado) EXPECT_FALSE(fs::exists(fs::symlink_status(f))) << f;
    for (const fs::path& f : del_usuario)
        EXPECT_EQ(Scene::read(f), f.filename() == "respaldos-xyz789.txt" ? archivo.string() + "\r\n" : notas) << f;
}

// The answer file the restores and the backup script leave goes at the next start as the program
// writes it; a user's file of that name, and one a live program holds while it waits for the
// script's answer, stay.
TEST(Temporaries, the_answer_file_goes_as_the_program_writes_it_and_a_held_or_users_one_stays) {
    Scene e({2008}, "2008");
    const fs::path respuesta = e.path() / "RESPUEST.TXT";
    struct Caso {
        const char* texto;
        bool tenido, se_va;
    };
    for (const Caso c : {Caso{"1\r\n", false, true}, Caso{"0\r\n", false, true}, Caso{"1\r\n", true, false},
                         Caso{"1\r\nmis respuestas\r\n", false, false}, Caso{"0", false, false}}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.texto)) + (c.tenido ? ", held" : ""));
        std::ofstream(respuesta, std::ios::binary | std::ios::trunc) << c.texto;
        std::optional<files::Hold> tenida;
        if (c.tenido) tenida.emplace(files::Hold::take(respuesta));
        limpia_temporales(e.program());
        EXPECT_EQ(fs::exists(respuesta), !c.se_va);
    }
}

// A backup killed at any moment leaves the earlier archive whole, and its temporary goes at the
// next start: a child process backs up over the archive again and again and is killed after a
// different delay each round.
TEST(Temporaries, a_backup_killed_at_any_moment_keeps_the_earlier_archive_whole) {
    Scene e({2008}, "2008");
    const std::string carpeta = e.carpeta("Obras");
    testing::report_to_back_up(carpeta, "libro");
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
            n += f.path().filename().string().rfind(files::temporary_prefix(archivo + ".kor"), 0) == 0;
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
// changes nothing; one whose plan names a file outside its folder is left alone, and so is a
// user's folder of a set's name.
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
    // A run killed before its plan stood: the folder it made, and its staged file.
    const fs::path sin_plan = [&] {
        const auto hecho = files::make_held_folder(carpeta, ".restauracion-");
        std::ofstream(hecho.first / "nuevo-0") << "opinión a medias";
        return hecho.first;
    }();
    const fs::path del_usuario = set(".restauracion-Zz99Yy", {{"nuevo-0", "notas del usuario"}});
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
    EXPECT_EQ(Scene::read(del_usuario / "nuevo-0"), "notas del usuario");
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
            EXPECT_FALSE(fs::exists(e.path() / "RESPUEST.TXT")) << "round " << ronda;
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
// register row, as the next start finds them beside the run's folder: the database and its free
// texts go only when it replaced none and its row never came. A note of a user's, beside a
// folder of that name the user made, is no run's.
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
        // What a run killed after the rename leaves: its folder, the note and the database in place.
        const std::string obra = files::make_held_folder(carpeta, "conversion-").first.string();
        {
            ConversionNote nota(obra + ".mdb", carpeta + "0005.mdb", 5, m8);
            std::ofstream(carpeta + "0005.mdb") << "convertida";
            std::ofstream(carpeta + "0005OP.txt") << "opinión";
            nota.done();
            fs::copy_file(obra + ".mdb.nota", carpeta + "conversion-Zz99Yy.mdb.nota");
        }
        fs::copy_file(carpeta + "conversion-Zz99Yy.mdb.nota", obra + ".mdb.nota");
        fs::create_directory(carpeta + "conversion-Zz99Yy");
        limpia_temporales(e.program());
        EXPECT_EQ(fs::exists(carpeta + "0005.mdb"), c.queda) << c.why;
        EXPECT_EQ(fs::exists(carpeta + "0005OP.txt"), c.queda) << c.why << ": its free texts go with it";
        EXPECT_FALSE(fs::exists(obra + ".mdb.nota")) << c.why;
        EXPECT_FALSE(fs::exists(obra)) << c.why;
        EXPECT_TRUE(fs::exists(carpeta + "conversion-Zz99Yy.mdb.nota")) << c.why;
        EXPECT_TRUE(fs::exists(carpeta + "conversion-Zz99Yy")) << c.why;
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
