// The register's write that puts a report in place, on every road that installs a report new to
// the register of its year (a restore from a report database, a restore of a backup archive, a
// conversion, the new-report dialog): the report's number is settled as it is registered, so
// that two programs on one program folder never take the same one; its people go into the master
// database only with it; a master database that another program keeps busy is waited for or
// refuses the step before anything is replaced; and a workbook name that is a symbolic link stays
// one, the file it leads to getting the report.
#include "common/register.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/catalogue.h"
#include "common/program_names.h"
#include "common/schema.h"
#include "lifecycle/backup.h"
#include "lifecycle/conversion.h"
#include "lifecycle/restore_report.h"
#include "lifecycle/temporaries.h"
#include "lifecycle/tests/scene.h"
#include "lifecycle/tests/step_checks.h"
#include "platform/db/database.h"
#include "platform/files/files.h"
#include "testing/bounded_child.h"
#include "testing/second_program.h"

namespace korvel::lifecycle {
namespace {

namespace fs = std::filesystem;
using testing::rows;
using testing::run_sql;
using testing::Scene;
using testing_steps::marca;
using testing_steps::Usuario;
using Rows = std::vector<std::vector<std::string>>;

// The taxpayer of each report of these tests.
std::string rfc_de(const std::string& nombre) { return nombre == "ACME" ? "AAA010101AAA" : "BBB010101BBB"; }

// Every row of the register and of the people tables of the master database `master`.
Rows registro_y_personas(const std::string& master) {
    Rows out;
    for (const std::string t : {"EMPRESA", "PERSONA", "ADICONTRI", "ADIREPR", "DESPACHO"})
        for (auto& f : rows(master, "SELECT * FROM " + t)) {
            f.insert(f.begin(), t);
            out.push_back(std::move(f));
        }
    return out;
}

// A road that installs a report new to the register of 2008 into Bases08: ACME or BETA, each
// with its own taxpayer (rfc_de), its workbook under its short name.
class Alta {
public:
    virtual ~Alta() = default;
    // Installs report `nombre`; true when the road told success.
    virtual bool corre(const std::string& nombre) = 0;
    // The report that the installed database at `ruta` holds.
    virtual std::string base(const std::string& ruta) = 0;
    // The report that the workbook at `ruta` holds.
    virtual std::string libro(const std::string& ruta) { return Scene::read(ruta); }
    // The stage at which the road has picked the report's number and named its files by it, and
    // registers nothing yet.
    virtual std::string_view elegido() const = 0;

    std::string master() const { return e.program() + "Master08.mdb"; }
    std::string carpeta() const { return e.carpeta("Bases08"); }

    Scene e;
    Usuario usuario;
    InteractionScope alcance{Interaction{&usuario, &usuario, &usuario, &usuario, nullptr, nullptr, "Korvel"}};

protected:
    Alta(const std::vector<int>& anios, const std::string& ejercicio) : e(anios, ejercicio) {}
};

// Menu 8: the report's own database, picked by the user.
class DesdeBase final : public Alta {
public:
    DesdeBase() : Alta({2008}, "2008") {
        for (const std::string n : {"ACME", "BETA"}) {
            const std::string b = e.carpeta("fuente" + n) + "0002.mdb";
            testing::small_report_database(b, 2008, n, rfc_de(n), "Persona " + n);
            run_sql(b, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('MARCA', ?)", {Variant(n)});
        }
        e.services.contenido_libro = [](const std::string& carpeta, const std::string& id) {
            return marca(carpeta + id + ".mdb");
        };
    }
    bool corre(const std::string& n) override {
        int16_t modo = 2;
        std::string ruta = e.program() + "fuente" + n + "/0002.mdb";
        return pfRestauraDictamen(modo, ruta) == -1;
    }
    std::string base(const std::string& ruta) override { return marca(ruta); }
    std::string_view elegido() const override { return "restore set: file staged"; }
};

// Menu 7: a backup archive of the report made on another installation.
class DeRespaldo final : public Alta {
public:
    DeRespaldo() : Alta({2008}, "2008") {
        const std::string obras = e.carpeta("Obras");
        int id = 3;
        for (const std::string n : {"ACME", "BETA"}) {
            const std::string b = obras + common::report_db_name(id);
            common::schema::crea_base_dictamen(b, 2008);
            run_sql(b, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', '08')");
            run_sql(b, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('MARCA', ?)", {Variant(n)});
            testing::register_row(master(), {std::to_string(id), rfc_de(n), "CON010101CC1", " ", "1", obras, "~", "~",
                                             "~", "~", n, "~", "~"});
            run_sql(master(), "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES (?, ?, 'E')",
                    {Variant(rfc_de(n)), Variant("Persona " + n)});
            testing::report_workbook(obras + n + ".xls", "2008", n);
            std::string mensaje;
            EXPECT_EQ(pfRespaldaDictamen(obras, n, "", e.program() + n, mensaje), 0) << mensaje;
            ++id;
        }
        // This installation knows neither report nor their people.
        for (const char* t : {"EMPRESA", "PERSONA"}) run_sql(master(), std::string("DELETE FROM ") + t);
    }
    bool corre(const std::string& n) override {
        std::string carpeta_restaurada;
        return pfRestauraRespaldo(e.program() + n + ".kor", carpeta_restaurada, "", "") == 0;
    }
    std::string base(const std::string& ruta) override { return marca(ruta); }
    std::string libro(const std::string& ruta) override {
        try {
            return testing::workbook_mark(ruta);
        } catch (const std::exception& x) {
            return x.what();
        }
    }
    std::string_view elegido() const override { return "restore set: file staged"; }
};

// A report of 2007 converted into 2008 under its own short name. Its package carries its name in
// CUA_AUTOCOM ("S" for ACME, "N" for BETA), which reaches the new database and the workbook.
class PorConversion final : public Alta {
public:
    PorConversion() : Alta({2007, 2008}, "2007") {
        int id = 3;
        for (const std::string n : {"ACME", "BETA"}) {
            testing::register_row(e.program() + "Master07.mdb", {std::to_string(id), rfc_de(n), "CON010101CC1", " ",
                                                                 "1", viejo_, "~", "~", "~", "~", n, "~", "~"});
            run_sql(e.program() + "Master07.mdb",
                    "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO, PER_EXT) VALUES (?, ?, 'E', '3')",
                    {Variant(rfc_de(n)), Variant("Persona " + n)});
            common::schema::crea_base_dictamen(viejo_ + common::report_db_name(id), 2007);
            std::ofstream(viejo_ + n + ".xls") << "old workbook";
            ++id;
        }
        e.services.carga_plano = [this] {
            std::string abierto;
            for (const std::string& l : e.services.llamadas)
                if (l.rfind("fnAbreExcel ", 0) == 0) abierto = l.substr(12);
            const std::string t = e.carpeta("dePlano") + "9999.mdb";
            common::schema::crea_base_dictamen(t, 2007);
            run_sql(t, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_AUTOCOM', ?)",
                    {Variant(abierto == "ACME.xls" ? "S" : "N")});
        };
        e.services.contenido_convertido = [this](const std::string& carpeta, const std::string& id) {
            return base(carpeta + id + ".mdb");
        };
    }
    bool corre(const std::string& n) override {
        usuario.nombre = n;
        common::gsEjercicio = "2007";
        common::giTipoDictamen = 1;
        std::string ruta = viejo_ + common::report_db_name(n == "ACME" ? 3 : 4);
        return pfGuardarComo(ruta, 1, viejo_, n + ".xls") == 0;
    }
    std::string base(const std::string& ruta) override {
        if (!fs::exists(common::resolve_path(ruta))) return "";
        const Rows r = rows(ruta, "SELECT CUA_DES FROM cuantitativos WHERE ATRIBUTO = 'CUA_AUTOCOM'");
        return r == Rows{{"S"}} ? "ACME" : r == Rows{{"N"}} ? "BETA" : ::testing::PrintToString(r);
    }
    std::string_view elegido() const override { return "conversion: workbook built"; }

private:
    std::string viejo_ = e.carpeta("Bases07");
};

enum class Via { DesdeBase, DeRespaldo, PorConversion };
std::unique_ptr<Alta> alta(Via v) {
    switch (v) {
        case Via::DesdeBase: return std::make_unique<DesdeBase>();
        case Via::DeRespaldo: return std::make_unique<DeRespaldo>();
        case Via::PorConversion: return std::make_unique<PorConversion>();
    }
    return nullptr;
}
std::string nombre_de(Via v) {
    switch (v) {
        case Via::DesdeBase: return "restore_from_a_report_database";
        case Via::DeRespaldo: return "restore_of_a_backup_archive";
        case Via::PorConversion: return "conversion";
    }
    return "";
}

// Each report of `a` registered once, under its own number, with its own database, workbook and
// people.
void cada_uno_en_su_numero(Alta& a, const std::vector<std::string>& nombres) {
    std::set<std::string> numeros;
    for (const std::string& n : nombres) {
        SCOPED_TRACE(n);
        const Rows fila = rows(a.master(), "SELECT EMP_ID, PER_RFC FROM EMPRESA WHERE EMP_NCORTO = '" + n + "'");
        ASSERT_EQ(fila.size(), 1u) << ::testing::PrintToString(rows(a.master(), "SELECT * FROM EMPRESA"));
        EXPECT_EQ(fila[0][1], rfc_de(n));
        numeros.insert(fila[0][0]);
        EXPECT_EQ(a.base(a.carpeta() + common::report_db_name(std::stoi(fila[0][0]))), n);
        EXPECT_EQ(a.libro(a.carpeta() + n + ".xls"), n);
        EXPECT_EQ(rows(a.master(), "SELECT PER_NOM FROM PERSONA WHERE PER_RFC = '" + rfc_de(n) + "'"),
                  (Rows{{"Persona " + n}}));
    }
    EXPECT_EQ(numeros.size(), nombres.size());
}

// The new-report dialog of another program on the program folder `programa`: it registers BETA
// in the year folder of 2008.
std::string registra_beta(const std::string& programa) {
    testing_steps::adopta(programa);
    common::gsEjercicio = "2008";
    const int16_t r = common::ValidaRegNuevo(programa + "Bases08/", "BETA", "2008", common::ItemTipoDic("NOMBRE", 1));
    return r == 1 ? "registrado" : "refused";
}

class Altas : public ::testing::TestWithParam<Via> {};

// Another program registers a new report through the new-report dialog while this one stands
// where it has picked ACME's number, the same one, and named ACME's files by it: each report is
// registered under a number of its own, ACME with its own files and people, BETA's row as it was.
TEST_P(Altas, a_report_another_program_registers_meanwhile_keeps_its_number_and_this_one_takes_the_next) {
    if (const auto programa = testing::second_program_argument()) testing::end_second_program(registra_beta(*programa));
    auto a = alta(GetParam());
    fs::create_directories(a->e.path() / "otro");
    std::optional<std::string> otro;
    files::set_checkpoint_hook([&](std::string_view punto) {
        if (otro || punto != a->elegido()) return;
        testing::SecondProgram segundo(a->e.program(), a->e.path() / "otro");
        otro = segundo.wait().value_or("no report: " + segundo.output());
    });
    const bool hecho = a->corre("ACME");
    files::set_checkpoint_hook({});
    ASSERT_TRUE(otro) << "the other program never came";
    EXPECT_EQ(*otro, "registrado");
    EXPECT_TRUE(hecho) << a->usuario.todo() << a->e.log();
    cada_uno_en_su_numero(*a, {"ACME"});
    const Rows beta = rows(a->master(), "SELECT EMP_ID FROM EMPRESA WHERE EMP_NCORTO = 'BETA'");
    const Rows acme = rows(a->master(), "SELECT EMP_ID FROM EMPRESA WHERE EMP_NCORTO = 'ACME'");
    ASSERT_EQ(beta.size(), 1u);
    EXPECT_NE(beta, acme);
    EXPECT_FALSE(fs::exists(a->carpeta() + common::report_db_name(std::stoi(beta[0][0]))));
}

// A run killed at any of its stages, followed by the next start: the master database holds the
// report's row and its people, or neither, its people byte for byte as they were.
TEST_P(Altas, a_run_killed_at_any_stage_leaves_the_people_with_their_report_or_not_at_all) {
    std::vector<std::string> etapas;
    {
        auto a = alta(GetParam());
        files::set_checkpoint_hook([&](std::string_view punto) { etapas.emplace_back(punto); });
        const bool hecho = a->corre("ACME");
        files::set_checkpoint_hook({});
        ASSERT_TRUE(hecho) << a->usuario.todo() << a->e.log();
    }
    ASSERT_GE(etapas.size(), 4u);
    for (size_t en = 0; en < etapas.size(); ++en) {
        SCOPED_TRACE("killed at stage " + std::to_string(en) + ": " + etapas[en]);
        auto a = alta(GetParam());
        const Rows antes = registro_y_personas(a->master());
        const auto muerto = korvel::testing::run_in_bounded_child(
            [&] {
                files::set_checkpoint_hook([&, visto = size_t{0}](std::string_view) mutable {
                    if (visto++ == en) ::raise(SIGKILL);
                });
                a->corre("ACME");
                return std::string("not killed");
            },
            512, 60);
        EXPECT_FALSE(muerto.finished) << muerto.report;
        limpia_temporales(a->e.program());
        if (rows(a->master(), "SELECT * FROM EMPRESA WHERE EMP_NCORTO = 'ACME'").empty()) {
            EXPECT_EQ(registro_y_personas(a->master()), antes);
        } else {
            cada_uno_en_su_numero(*a, {"ACME"});
        }
    }
}

// The report's workbook name is a symbolic link to the user's own file elsewhere: the link stays
// a link, and the file it leads to gets the new report.
TEST_P(Altas, a_workbook_name_that_is_a_link_stays_one_and_the_file_it_leads_to_gets_the_report) {
    auto a = alta(GetParam());
    const fs::path propio = a->e.carpeta("propio") + "acme-propio.xls";
    std::ofstream(propio) << "the user's old workbook";
    const fs::path nombre = a->carpeta() + "ACME.xls";
    fs::create_symlink(propio, nombre);
    EXPECT_TRUE(a->corre("ACME")) << a->usuario.todo() << a->e.log();
    ASSERT_TRUE(fs::is_symlink(nombre));
    EXPECT_EQ(fs::read_symlink(nombre), propio);
    EXPECT_EQ(a->libro(propio), "ACME");
    cada_uno_en_su_numero(*a, {"ACME"});
}

INSTANTIATE_TEST_SUITE_P(Vias, Altas, ::testing::Values(Via::DesdeBase, Via::DeRespaldo, Via::PorConversion),
                         [](const ::testing::TestParamInfo<Via>& i) { return nombre_de(i.param); });

// Another program keeps the master database in a write of its own (an open write transaction)
// as the report is registered: one that lets go within the wait is waited for, and the report
// goes in; one that keeps it past the wait refuses the step, in Spanish and naming the cause,
// with nothing replaced and the register and the people as they were.
class Ocupadas : public ::testing::TestWithParam<std::tuple<Via, bool>> {};

// Waits until the file `aviso` stands, for `limite` at most. True when it came.
bool espera_aviso(const fs::path& aviso, std::chrono::minutes limite = std::chrono::minutes(10)) {
    for (auto i = limite.count() * 6'000; i > 0; --i) {
        if (fs::exists(aviso)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The other program: opens the master database `master` in a write of its own, says so by making
// the file `listo`, and lets go once the file `suelta` stands (made when this program's step
// waits for the write), or never.
[[noreturn]] void ocupa(const std::string& master, const fs::path& listo, const fs::path& suelta, bool la_suelta) {
    common::BaseAbierta m(master);
    db::Database::Transaction escritura(*m, db::Database::Transaction::Kind::Write);
    std::ofstream(listo) << "1";
    if (!la_suelta) std::this_thread::sleep_for(std::chrono::minutes(10));
    testing::end_second_program(espera_aviso(suelta) ? "soltado" : "never told to let go");
}

TEST_P(Ocupadas, a_master_database_busy_with_another_programs_write_is_waited_for_or_refuses_the_step_first) {
    const auto [via, la_suelta] = GetParam();
    if (const auto argumento = testing::second_program_argument()) {
        const auto corte = argumento->find('|');
        const fs::path otro = argumento->substr(corte + 1);
        ocupa(argumento->substr(0, corte), otro / "listo", otro / "suelta", la_suelta);
    }
    auto a = alta(via);
    const fs::path otro = a->e.path() / "otro", listo = otro / "listo";
    fs::create_directories(otro);
    testing::SecondProgram segundo(a->master() + "|" + otro.string(), otro);
    ASSERT_TRUE(espera_aviso(listo)) << segundo.output();
    const Rows antes = registro_y_personas(a->master());
    const auto carpeta_antes = Scene::contenido(a->carpeta());
    // The other program lets go only once this one's step waits for its write.
    bool espero = false;
    files::set_checkpoint_hook([&](std::string_view punto) {
        if (punto != db::kWaitingForWrite || std::exchange(espero, true)) return;
        std::ofstream(otro / "suelta") << "1";
    });
    const bool hecho = a->corre("ACME");
    files::set_checkpoint_hook({});
    EXPECT_TRUE(espero) << "the step never waited for the other program's write";
    if (la_suelta) {
        EXPECT_EQ(segundo.wait(), "soltado") << segundo.output();
        EXPECT_TRUE(hecho) << a->usuario.todo() << a->e.log();
        cada_uno_en_su_numero(*a, {"ACME"});
    } else {
        EXPECT_FALSE(hecho);
        EXPECT_TRUE(a->usuario.vio("la base de datos maestra Master08.mdb está en uso por otro programa"))
            << a->usuario.todo();
        EXPECT_EQ(registro_y_personas(a->master()), antes);
        EXPECT_EQ(Scene::contenido(a->carpeta()), carpeta_antes);
    }
}

INSTANTIATE_TEST_SUITE_P(Vias, Ocupadas,
                         ::testing::Combine(::testing::Values(Via::DesdeBase, Via::DeRespaldo, Via::PorConversion),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Via, bool>>& i) {
                             return nombre_de(std::get<0>(i.param)) +
                                    (std::get<1>(i.param) ? "_let_go_within_the_wait" : "_kept_past_the_wait");
                         });

// Two programs register a new report each through the new-report dialog at the same moment:
// the second one asks while the first has picked its number and not yet added its row. It waits
// for the first, then takes the next number. The first goes on once the second waits for its
// write, or has picked a number of its own.
TEST(NuevoDictamen, two_programs_registering_at_once_get_a_number_each) {
    if (const auto argumento = testing::second_program_argument()) {
        const auto corte = argumento->find('|');
        const fs::path llego = fs::path(argumento->substr(corte + 1)) / "llego";
        files::set_checkpoint_hook([&](std::string_view punto) {
            if (punto == db::kWaitingForWrite || punto == "register: number chosen") std::ofstream(llego) << "1";
        });
        testing::end_second_program(registra_beta(argumento->substr(0, corte)));
    }
    Scene e({2008}, "2008");
    const std::string carpeta = e.carpeta("Bases08");
    const fs::path aviso = e.path() / "otro";
    fs::create_directories(aviso);
    std::optional<testing::SecondProgram> otro;
    bool llego = false;
    files::set_checkpoint_hook([&](std::string_view punto) {
        if (otro || punto != "register: number chosen") return;
        otro.emplace(e.program() + "|" + aviso.string(), aviso);
        llego = espera_aviso(aviso / "llego", std::chrono::minutes(2));
    });
    EXPECT_EQ(common::ValidaRegNuevo(carpeta, "ACME", "2008", common::ItemTipoDic("NOMBRE", 1)), 1) << e.log();
    files::set_checkpoint_hook({});
    ASSERT_TRUE(otro);
    EXPECT_TRUE(llego) << "the other program never reached the register";
    EXPECT_EQ(otro->wait(), "registrado") << otro->output();
    EXPECT_EQ(rows(e.program() + "Master08.mdb", "SELECT EMP_NCORTO, EMP_ID FROM EMPRESA ORDER BY EMP_NCORTO"),
              (Rows{{"ACME", "1"}, {"BETA", "2"}}));
}

}  // namespace
}  // namespace korvel::lifecycle
