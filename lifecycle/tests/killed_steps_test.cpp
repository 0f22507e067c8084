// A step killed at one of its checkpoints, then the next start: what the step registered
// stands only with what it made, and nothing of the step is left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/base_lock.h"
#include "lifecycle/temporaries.h"
#include "lifecycle/tests/scene.h"
#include "package/generation/binary_files.h"
#include "package/tests/test_report.h"
#include "package/window/envio_recepcion.h"
#include "platform/files/files.h"
#include "platform/xl/application.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "testing/full_disk.h"

namespace korvel::lifecycle {
namespace {

namespace fs = std::filesystem;
using testing::Scene;

// Runs `paso` in a child killed (SIGKILL) as it reaches the checkpoint `punto`. True when the
// child was killed there.
bool muere_en(std::string_view punto, const std::function<void()>& paso) {
    const pid_t hijo = ::fork();
    if (hijo == 0) {
        files::set_checkpoint_hook([punto = std::string(punto)](std::string_view p) {
            if (p == punto) ::raise(SIGKILL);
        });
        paso();
        ::_exit(0);
    }
    int estado = 0;
    ::waitpid(hijo, &estado, 0);
    return WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL;
}

// A registered report in a year's folder, filled enough to be packaged through the submission
// window's package-only action into `salida`.
class PaqueteMatado : public ::testing::Test {
protected:
    explicit PaqueteMatado(int anio = 2008) : r(anio, 1, "Bases" + std::to_string(anio).substr(2)), anio_(anio) {
        for (const std::string& f : {data::conversion_file(anio), std::string("Fuente.mdb")})
            fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / f, r.entorno.path() / f);
        testing::run_sql(r.master(), "UPDATE EMPRESA SET EMP_RUTA = ?",
                         {Variant(r.entorno.carpeta("Bases" + std::to_string(anio).substr(2)))});
        r.abre();
        // The RFC cells of the year's templates: taxpayer, accountant, representative.
        const bool antes = anio < 2007;
        r.hoja("Contribuyente").range(antes ? "B12" : "C10").set_value(Variant(std::string("AAA010101AAA")));
        r.hoja("Contador").range(antes ? "B12" : "C10").set_value(Variant(std::string("BBB020202BB2")));
        r.hoja("Representante").range(antes ? "B14" : "C10").set_value(Variant(std::string("CCC030303CC3")));
        r.muestra_personas();
        const std::string a = std::to_string(anio);
        for (const auto& f : r.plantilla().generales)
            if (f.key == "CUA_ALAF")
                r.hoja("Generales").cells(f.row, 3).set_value(Variant(std::string("61")));
            else if (f.key == "CUA_FECINI")
                r.hoja("Generales").cells(f.row, 3).set_value(Variant("01/01/" + a));
            else if (f.key == "CUA_FECFIN")
                r.hoja("Generales").cells(f.row, 3).set_value(Variant("31/12/" + a));
        r.wb().save();
        r.dic.SueltaMotor();
        v.creaFirma = [] { return std::unique_ptr<package::FirmaAvanzada>(); };
        v.Form_Load();
        v.validacion = [](package::clsGeneraDic&, const std::string&) { return true; };
        v.fnSeleccionaDictamen = [&](std::string& eleccion) {
            eleccion = r.libro;
            return int16_t{0};
        };
        salida = r.entorno.carpeta("Salida") + "ACME.dic";
    }
    // The package-only action chosen, with the report as its input and `salida` as its output.
    void elige_paquete() {
        v.ListIndex = 0;
        v.cmbAccion_Click();
        v.txtArchiEntrada_DblClick();
        v.txtArchiSalida = salida;
    }
    // The package-only action into `salida`, every box answered as a user who goes on.
    void genera() {
        elige_paquete();
        if (fs::exists(salida)) r.entorno.usuario.answer_message(vbYes, "ya existe, desea sobre escribirlo");
        r.entorno.usuario.answer_message(vbYes, "ATENCIÓN");
        if (anio_ < 2008) r.entorno.usuario.answer_message(vbNo, "¿Desea imprimir la Relación de Archivos?");
        r.entorno.usuario.answer_message(vbOK, "El guardado del dictamen se realizó con éxito.");
        v.cmdEjecutar_Click();
    }
    // The folio the workbook's file carries (Contribuyente H8).
    std::string folio_del_libro() {
        auto app = xl::Application::create();
        auto libro = app->workbooks().open(r.libro);
        const std::string f = libro->sheet("Contribuyente").cells(8, 8).value().text_or_empty();
        app->quit();
        return f;
    }
    std::string folio() {
        common::BaseAbierta base(r.master());
        auto rs = base->open_recordset("SELECT FOLIO_ENV FROM EMPRESA WHERE EMP_ID = 7", db::RecordsetType::Snapshot);
        return rs.eof() ? "(sin fila)" : rs.field(0).text_or_empty();
    }

    testing::ReportePrueba r;
    int anio_;
    package::EnvioRecepcion v;
    std::string salida;
};

// A package generated again over an earlier one and killed after its new folio is registered:
// until the new package stands at the output the next start gives the register and the
// workbook's folio cell the earlier folio back, and the earlier package stands byte for byte;
// once it stands, all three stay new.
TEST_F(PaqueteMatado, the_folio_stands_only_with_the_package_at_its_output) {
    genera();
    ASSERT_TRUE(fs::exists(salida)) << r.entorno.log();
    ASSERT_EQ(folio_del_libro(), folio());
    struct Caso {
        const char* punto;
        bool nuevo;  // the new package and folio stand
    };
    for (const Caso c : {Caso{"package: folio registered", false}, Caso{"package: workbook saved", false},
                         Caso{"package: generated", false}, Caso{"package: going to its output", false},
                         Caso{"package: at its output", true}}) {
        SCOPED_TRACE(c.punto);
        const std::string antes = folio(), paquete = package::binary_files::lee_archivo(salida);
        ASSERT_EQ(antes.size(), 20u);
        ASSERT_TRUE(muere_en(c.punto, [&] { genera(); }));
        ASSERT_NE(folio(), antes) << "killed after the register took the new folio";
        limpia_temporales(r.entorno.programa());
        EXPECT_EQ(folio() != antes, c.nuevo);
        EXPECT_EQ(folio_del_libro(), folio()) << "the register and the workbook name one folio";
        EXPECT_EQ(package::binary_files::lee_archivo(salida) != paquete, c.nuevo);
        // The start handled the kill once: a second one changes nothing.
        const std::string tras_inicio = folio();
        limpia_temporales(r.entorno.programa());
        EXPECT_EQ(folio(), tras_inicio);
        EXPECT_EQ(folio_del_libro(), tras_inicio);
    }
}

// A number from the environment variable `nombre`, or `si_no` when it is not set.
unsigned de_entorno(const char* nombre, unsigned si_no) {
    const char* v = std::getenv(nombre);
    return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : si_no;
}

// Packages generated again over an earlier one and killed at random instants (a seeded draw:
// KORVEL_SEED sets the seed, KORVEL_ROUNDS the rounds), each followed by a start: the register,
// the workbook's folio cell and the output always name one folio, all old or all new.
TEST_F(PaqueteMatado, a_package_killed_at_random_instants_leaves_one_folio_in_every_place) {
    const auto inicio = std::chrono::steady_clock::now();
    genera();
    const auto una = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - inicio);
    ASSERT_TRUE(fs::exists(salida)) << r.entorno.log();
    const unsigned semilla = de_entorno("KORVEL_SEED", static_cast<unsigned>(std::random_device{}()));
    const unsigned rondas = de_entorno("KORVEL_ROUNDS", 6);
    std::mt19937 azar(semilla);
    // Past the run's length too, so that some rounds end whole.
    std::uniform_int_distribution<long> instante(0, una.count() * 6 / 5);
    for (unsigned ronda = 0; ronda < rondas; ++ronda) {
        SCOPED_TRACE("KORVEL_SEED=" + std::to_string(semilla) + ", round " + std::to_string(ronda));
        const std::string antes = folio(), paquete = package::binary_files::lee_archivo(salida);
        const pid_t hijo = ::fork();
        ASSERT_GE(hijo, 0);
        if (hijo == 0) {
            genera();
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(instante(azar)));
        ::kill(hijo, SIGKILL);
        ::waitpid(hijo, nullptr, 0);
        limpia_temporales(r.entorno.programa());
        const bool nuevo = folio() != antes;
        EXPECT_EQ(folio_del_libro(), folio()) << "the register and the workbook name one folio";
        EXPECT_EQ(package::binary_files::lee_archivo(salida) != paquete, nuevo) << "the output names it too";
    }
}

// What the package leaves in Plano/: the flat tables and the package.
std::vector<std::string> en_plano(const std::string& plano) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(plano, ec)) out.push_back(f.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Refuses, on every database opened while it lives, a write of the register's column `columna`,
// as a register that cannot take it does.
class RegistroQueNiega {
public:
    explicit RegistroQueNiega(const char* columna) {
        columna_ = columna;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(vigila));
    }
    ~RegistroQueNiega() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(vigila)); }

private:
    static inline const char* columna_ = "";
    static int niega(void*, int op, const char* tabla, const char* columna, const char*, const char*) {
        return op == SQLITE_UPDATE && tabla && columna && sqlite3_stricmp(tabla, "EMPRESA") == 0 &&
                       sqlite3_stricmp(columna, columna_) == 0
                   ? SQLITE_DENY
                   : SQLITE_OK;
    }
    static int vigila(sqlite3* db, char**, const sqlite3_api_routines*) {
        sqlite3_set_authorizer(db, niega, nullptr);
        return SQLITE_OK;
    }
};

// A folio that cannot be recorded refuses the package: nothing at the output, no folio in the
// register or the workbook, no table left in Plano/, and the user is told the package was not
// made.
TEST_F(PaqueteMatado, a_folio_that_cannot_be_recorded_refuses_the_package) {
    const std::string antes = folio();
    elige_paquete();
    r.entorno.usuario.answer_message(vbYes, "ATENCIÓN");
    r.entorno.usuario.answer_message(vbOK, "La generación del dictamen no fue exitosa.");
    {
        RegistroQueNiega sin_folio("FOLIO_ENV");
        v.cmdEjecutar_Click();
    }
    EXPECT_EQ(r.entorno.usuario.pending(), 0u);
    EXPECT_FALSE(fs::exists(salida));
    EXPECT_EQ(folio(), antes);
    EXPECT_EQ(folio_del_libro(), "");
    EXPECT_EQ(en_plano(common::gsRutaPlano), std::vector<std::string>{});
}

// A run that fails after one of its boxes let the program folder's turn go leaves Plano/ as it
// finds it then: another program may work there since (its table, put there while the box
// waits, stays).
TEST_F(PaqueteMatado, a_package_failing_after_a_box_leaves_another_programs_tables_in_plano) {
    const fs::path otra = fs::path(common::gsRutaPlano) / "Otro.txt";
    // Once this run's tables stand, the next box is the one that lets the turn go.
    v.antesDeCaja = [&] {
        if (!fs::exists(otra) && !en_plano(common::gsRutaPlano).empty())
            std::ofstream(otra) << "tabla de otro programa";
    };
    elige_paquete();
    r.entorno.usuario.answer_message(vbYes, "ATENCIÓN");
    r.entorno.usuario.answer_message(vbOK, "No se pudo guardar los datos de empresa");
    r.entorno.usuario.answer_message(vbOK, "La generación del dictamen no fue exitosa.");
    {
        RegistroQueNiega sin_rfc("PER_RFC2");
        v.cmdEjecutar_Click();
    }
    v.antesDeCaja = nullptr;
    EXPECT_EQ(r.entorno.usuario.pending(), 0u);
    EXPECT_FALSE(fs::exists(salida));
    EXPECT_EQ(Scene::read(otra), "tabla de otro programa");
}

// A package whose last step, the workbook's save, fails on a full disk leaves nothing of itself:
// no table or package in Plano/, no folio, the workbook as it was; and says why.
TEST_F(PaqueteMatado, a_package_failing_at_its_last_save_on_a_full_disk_leaves_plano_empty) {
    const fs::path carpeta = fs::path(r.libro).parent_path();
    const std::string libro = package::binary_files::lee_archivo(r.libro);
    testing::DiscoLleno disco(carpeta, "1m");
    if (!disco.montado()) GTEST_SKIP() << "this process cannot mount a small disk";
    {
        std::ofstream(r.libro, std::ios::binary) << libro;
    }
    disco.llena(16384, "relleno/relleno");
    const std::string antes = folio();
    elige_paquete();
    r.entorno.usuario.answer_message(vbYes, "ATENCIÓN");
    r.entorno.usuario.answer_message(vbOK, "La generación del dictamen no fue exitosa: ");
    v.cmdEjecutar_Click();
    EXPECT_EQ(r.entorno.usuario.pending(), 0u);
    EXPECT_FALSE(fs::exists(salida));
    EXPECT_EQ(folio(), antes);
    EXPECT_EQ(package::binary_files::lee_archivo(r.libro), libro);
    EXPECT_EQ(en_plano(common::gsRutaPlano), std::vector<std::string>{});
}

// A year whose package offers the printed relations of its flat tables.
class PaqueteMatado2005 : public PaqueteMatado {
protected:
    PaqueteMatado2005() : PaqueteMatado(2005) {}
    // The folders of the program folder named as the relations' folder.
    std::vector<std::string> relaciones() {
        std::vector<std::string> out;
        for (const auto& f : fs::directory_iterator(r.entorno.path()))
            if (f.path().filename().string().starts_with(".relacion-")) out.push_back(f.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A package killed while its question on the printed relations waits leaves the flat tables in
// a folder of its own: the next start takes it, and a user's folder of such a name stays.
TEST_F(PaqueteMatado2005, a_package_killed_at_the_relations_question_leaves_nothing_after_the_next_start) {
    fs::create_directories(r.entorno.path() / ".relacion-abc123");
    std::ofstream(r.entorno.path() / ".relacion-abc123" / "notas.txt") << "notas del usuario";
    // The first box once the relations' folder stands is the question.
    v.antesDeCaja = [&] {
        if (relaciones().size() > 1) ::raise(SIGKILL);
    };
    ASSERT_TRUE(muere_en("", [&] { genera(); }));
    v.antesDeCaja = nullptr;
    ASSERT_EQ(relaciones().size(), 2u) << "the killed run's folder and the user's";
    limpia_temporales(r.entorno.programa());
    EXPECT_EQ(relaciones(), std::vector<std::string>{".relacion-abc123"});
    EXPECT_EQ(Scene::read(r.entorno.path() / ".relacion-abc123" / "notas.txt"), "notas del usuario");
}

}  // namespace
}  // namespace korvel::lifecycle
