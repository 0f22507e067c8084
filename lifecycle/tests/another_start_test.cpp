// Two programs on one program folder: while one restores, converts or previews a report,
// another one starts and sweeps what killed runs left. The second start is run as a child
// process at each stage of the step in turn (the stages are the step's checkpoints and every
// box it shows), and the step must end with the report wholly new, or refused with the report
// wholly old and a message that names the cause.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/schema.h"
#include "lifecycle/backup.h"
#include "lifecycle/conversion.h"
#include "lifecycle/restore_report.h"
#include "lifecycle/temporaries.h"
#include "lifecycle/tests/scene.h"
#include "lifecycle/tests/step_checks.h"
#include "package/generation/archivo_plano.h"
#include "package/loader/flat_loader.h"
#include "package/tests/package_fixture.h"
#include "package/window/envio_recepcion.h"
#include "platform/files/files.h"
#include "platform/zip/zip_archive.h"

namespace korvel::lifecycle {
namespace {

namespace fs = std::filesystem;
using testing::rows;
using testing::run_sql;
using testing::Scene;
using namespace testing_steps;

// One step, in a program folder of its own: the report's old version is put in place first,
// then the step installs the new one.
class Paso {
public:
    virtual ~Paso() = default;
    // Runs the step; true when it told success.
    virtual bool corre() = 0;
    // The report as it stands: each of its parts with the version it holds.
    virtual std::string estado() = 0;
    virtual std::string viejo() = 0;
    virtual std::string nuevo() = 0;
    // The folders where nothing of a run may stay.
    virtual std::vector<fs::path> carpetas() = 0;

    Scene e;
    Usuario usuario;
    InteractionScope alcance{Interaction{&usuario, &usuario, &usuario, &usuario, nullptr, nullptr, "Korvel"}};

protected:
    Paso(const std::vector<int>& anios, const std::string& ejercicio) : e(anios, ejercicio) {
        // The package loader builds its database from the installation's template.
        fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / "Fuente.mdb", e.path() / "Fuente.mdb");
        // The engine's workbook tells which version of the database it was built from.
        e.services.contenido_libro = [](const std::string& carpeta, const std::string& id) {
            files::checkpoint("the engine builds the workbook");
            return "libro " + marca(carpeta + id + ".mdb");
        };
    }
    // A report database of 2008 named ACME of version `v`.
    std::string fuente(const std::string& v) {
        const std::string base = e.carpeta("fuente" + v) + "0002.mdb";
        testing::small_report_database(base, 2008, "ACME", "ABC010101AB1", "Acme " + v);
        run_sql(base, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('MARCA', ?)", {Variant(v)});
        run_sql(base, "UPDATE EMPRESA SET PER_RFC2 = ?", {Variant("CON01010" + v)});
        return base;
    }
    std::string libro(const std::string& ruta) {
        const std::string t = Scene::read(common::resolve_path(ruta));
        return t.rfind("libro ", 0) == 0 ? t.substr(6) : t;
    }
};

// Menu 8: a report database the user picks replaces the registered report of its short name.
class RestauraBase : public Paso {
public:
    RestauraBase() : Paso({2008}, "2008") {
        b_ = fuente("B");
        int16_t modo = 2;
        std::string ruta = fuente("A");
        EXPECT_EQ(pfRestauraDictamen(modo, ruta), -1) << usuario.todo() << e.log();
        usuario.dicho.clear();
    }
    bool corre() override {
        usuario.archivo = b_;
        int16_t modo = 0;
        std::string ruta;
        return pfRestauraDictamen(modo, ruta) == -1;
    }
    std::string estado() override {
        const std::string c = e.program() + "Bases08/";
        return "database " + marca(c + "0001.mdb") + ", workbook " + libro(c + "ACME.xls") + ", register " +
               version_registrada(e.program() + "Master08.mdb", "EMP_NCORTO = 'ACME'");
    }
    std::string viejo() override { return "database A, workbook A, register A"; }
    std::string nuevo() override { return "database B, workbook B, register B"; }
    std::vector<fs::path> carpetas() override { return {e.path(), e.path() / "Bases08"}; }

private:
    std::string b_;
};

// Menu 7: a backup archive replaces the registered report of its short name.
class RestauraKor : public Paso {
public:
    RestauraKor() : Paso({2008}, "2008") {
        const std::string obras = e.carpeta("Obras");
        const std::string base = obras + "0003.mdb";
        common::schema::crea_base_dictamen(base, 2008);
        run_sql(base, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', '08')");
        run_sql(base, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('MARCA', 'A')");
        testing::register_row(e.program() + "Master08.mdb", {"3", "AAA010101AAA", "CON01010A", "CCC010101CCC", "1",
                                                             obras, "~", "~", "~", "~", "ACME", "~", "~"});
        for (const std::string v : {"A", "B"}) {
            testing::report_workbook(obras + "ACME.xls", "2008", v);
            run_sql(base, "UPDATE cuantitativos SET CUA_DES = ? WHERE ATRIBUTO = 'MARCA'", {Variant(v)});
            run_sql(e.program() + "Master08.mdb", "UPDATE EMPRESA SET PER_RFC2 = ?", {Variant("CON01010" + v)});
            std::string mensaje;
            EXPECT_EQ(pfRespaldaDictamen(obras, "ACME", "", e.program() + v, mensaje), 0) << mensaje;
        }
        std::string carpeta;
        EXPECT_EQ(pfRestauraRespaldo(e.program() + "A.kor", carpeta, "", ""), 0) << usuario.todo() << e.log();
        usuario.dicho.clear();
    }
    bool corre() override {
        std::string carpeta;
        return pfRestauraRespaldo(e.program() + "B.kor", carpeta, "", "") == 0;
    }
    std::string estado() override {
        const std::string c = e.program() + "Bases08/";
        std::string libro;
        try {
            libro = testing::workbook_mark(common::resolve_path(c + "ACME.xls"));
        } catch (const std::exception& x) {
            libro = x.what();
        }
        return "database " + marca(c + "0003.mdb") + ", workbook " + libro + ", register " +
               version_registrada(e.program() + "Master08.mdb", "EMP_NCORTO = 'ACME'");
    }
    std::string viejo() override { return "database A, workbook A, register A"; }
    std::string nuevo() override { return "database B, workbook B, register B"; }
    std::vector<fs::path> carpetas() override { return {e.path(), e.path() / "Bases08"}; }
};

// The conversion of report ACME of 2007 into 2008 as NUEVO, its package written and loaded by
// the real loader (Plano/, TMPZIP/, Deplano/, Aplano/).
class Conversion : public Paso {
public:
    Conversion() : Paso({2007, 2008}, "2007") {
        testing::register_row(e.program() + "Master07.mdb", {"3", "TAX010101TT1", "CON010101CC1", " ", "1", viejo_,
                                                             "~", "~", "~", "~", "ACME", "~", "~"});
        run_sql(e.program() + "Master07.mdb",
                "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO, PER_EXT) VALUES ('TAX010101TT1', 'Tax', 'E', '3')");
        common::schema::crea_base_dictamen(viejo_ + "0003.mdb", 2007);
        std::ofstream(viejo_ + "ACME.xls") << "old workbook";
        e.services.guarda_plano = [this] {
            const std::string plano = e.carpeta("Plano");
            tabla(plano + "Cuantitativos.txt", {{"CUA_AUTOCOM", "S"}});
            zip::write_archive(plano + std::string(common::kArchivoPaquete), {plano + "Cuantitativos.txt"},
                               fs::path(e.program()));
        };
        e.services.carga_plano = [] {
            std::string carpeta;
            package::pfCargaDePlanoConver(std::string(common::kArchivoPaquete), carpeta, 1);
        };
        usuario.nombre = "NUEVO";
    }
    bool corre() override {
        common::gsEjercicio = "2007";
        common::giTipoDictamen = 1;
        std::string ruta = viejo_ + "0003.mdb";
        return pfGuardarComo(ruta, 1, viejo_, "ACME.xls") == 0 && usuario.vio("con éxito");
    }
    std::string estado() override {
        const std::string c = e.program() + "Bases08/";
        std::string registro;
        for (const auto& f : rows(e.program() + "Master08.mdb", "SELECT EMP_NCORTO, EMP_ID FROM EMPRESA"))
            registro += f[0] + " " + f[1] + ";";
        const bool base = fs::exists(common::resolve_path(c + "0001.mdb"));
        return "register " + registro + " database " + (base ? "yes" : "no") + ", workbook " +
               (fs::exists(common::resolve_path(c + "NUEVO.xls")) ? libro(c + "NUEVO.xls") : "none") +
               // The package's value, carried through the loader.
               (base && !rows(c + "0001.mdb", "SELECT * FROM cuantitativos WHERE ATRIBUTO = 'CUA_AUTOCOM'").empty()
                    ? ", loaded"
                    : "") +
               "; old " + Scene::read(viejo_ + "ACME.xls");
    }
    std::string viejo() override { return "register  database no, workbook none; old old workbook"; }
    std::string nuevo() override { return "register NUEVO 1; database yes, workbook libro, loaded; old old workbook"; }
    std::vector<fs::path> carpetas() override { return {e.path(), e.path() / "Bases07", e.path() / "Bases08"}; }

private:
    std::string viejo_ = e.carpeta("Bases07");
};

// The preview of a package through the submission window: the package replaces the previous
// preview, installed in bases/ under number 32767.
class VistaPrevia : public Paso {
public:
    VistaPrevia() : Paso({2008}, "2008") {
        for (const std::string v : {"A", "B"}) {
            const std::string t = e.carpeta("tablas" + v);
            tabla(t + "Empresa.txt", {{"1", "ABC010101AB1", "CON01010" + v, "C", "1", "/x/", "", "", "", "", "ACME", ""}});
            tabla(t + "Cuantitativos.txt", {{"CUA_DICT", "08"}, {"MARCA", v}});
            zip::write_archive(t + "p.zip", {t + "Empresa.txt", t + "Cuantitativos.txt"}, e.path());
            const auto [encabezado, cola] = testing::marco_de_paquete();
            std::ofstream(e.program() + v + ".dic", std::ios::binary) << encabezado << Scene::read(t + "p.zip") << cola;
        }
        EXPECT_TRUE(previsualiza("A")) << usuario.todo() << e.log();
        usuario.dicho.clear();
    }
    bool corre() override { return previsualiza("B"); }
    std::string estado() override {
        const std::string c = e.program() + "bases/";
        return "database " + marca(c + "32767.mdb") + ", workbook " + libro(c + "VISUALIZADO.XLS") + ", register " +
               version_registrada(e.program() + "Master08.mdb", "EMP_ID = 32767", true);
    }
    std::string viejo() override { return "database A, workbook A, register A"; }
    std::string nuevo() override { return "database B, workbook B, register B"; }
    std::vector<fs::path> carpetas() override { return {e.path(), e.path() / "bases"}; }

private:
    bool previsualiza(const std::string& v) {
        package::EnvioRecepcion ventana;
        ventana.creaFirma = [] { return std::unique_ptr<package::FirmaAvanzada>(); };
        ventana.Form_Load();
        ventana.pfRestauraDictamen = [](int16_t modo, const std::string& ruta) {
            std::string r = ruta;
            return lifecycle::pfRestauraDictamen(modo, r) == -1;
        };
        ventana.ListIndex = 6;
        ventana.cmbAccion_Click();
        ventana.txtArchiEntrada = e.program() + v + ".dic";
        ventana.cmdEjecutar_Click();
        return usuario.vio("Terminó el proceso de la generación del dictamen a visualizar");
    }
};

std::unique_ptr<Paso> paso(Cual c) {
    switch (c) {
        case Cual::RestauraBase: return std::make_unique<RestauraBase>();
        case Cual::RestauraKor: return std::make_unique<RestauraKor>();
        case Cual::Conversion: return std::make_unique<Conversion>();
        case Cual::VistaPrevia: return std::make_unique<VistaPrevia>();
        case Cual::Paquete: break;  // no start is let go during a package here
    }
    return nullptr;
}

// Runs the step of `p`, with another program's start run at its checkpoint number `en` (none
// when negative); returns the names of the checkpoints it passed, in order.
std::vector<std::string> con_otro_inicio(Paso& p, int en, bool& dijo_exito) {
    std::vector<std::string> puntos;
    const std::string programa = p.e.program();
    files::set_checkpoint_hook([&](std::string_view punto) {
        if (static_cast<int>(puntos.size()) == en) testing::another_start(programa);
        puntos.emplace_back(punto);
    });
    dijo_exito = p.corre();
    files::set_checkpoint_hook({});
    return puntos;
}

class OtroInicio : public ::testing::TestWithParam<Cual> {};

TEST_P(OtroInicio, a_start_during_the_step_at_any_stage_leaves_it_wholly_new_or_refused_with_the_old_whole) {
    std::vector<std::string> puntos;
    {
        auto p = paso(GetParam());
        ASSERT_EQ(p->estado(), p->viejo()) << p->e.log();
        bool exito = false;
        puntos = con_otro_inicio(*p, -1, exito);
        ASSERT_TRUE(exito) << p->usuario.todo() << p->e.log();
        ASSERT_EQ(p->estado(), p->nuevo());
    }
    // The stages the step passes: its own checkpoints and its boxes.
    ASSERT_GE(puntos.size(), 4u);
    for (int en = 0; en < static_cast<int>(puntos.size()); ++en) {
        SCOPED_TRACE("another start at stage " + std::to_string(en) + ": " + puntos[static_cast<size_t>(en)]);
        auto p = paso(GetParam());
        bool exito = false;
        const auto pasados = con_otro_inicio(*p, en, exito);
        ASSERT_GT(pasados.size(), static_cast<size_t>(en)) << "the start never came";
        if (exito) {
            EXPECT_EQ(p->estado(), p->nuevo()) << p->usuario.todo();
        } else {
            EXPECT_EQ(p->estado(), p->viejo()) << p->usuario.todo();
            EXPECT_TRUE(p->usuario.vio("otro programa")) << "refused without naming the cause: " << p->usuario.todo();
        }
        // Nothing of the run stays behind; nobody but the run took its folders.
        for (const fs::path& c : p->carpetas())
            for (const auto& f : fs::directory_iterator(c)) {
                const std::string n = f.path().filename().string();
                const bool de_restauracion = n.size() > 3 && n.rfind("TMP", 0) == 0 && std::isdigit(n[3]);
                EXPECT_TRUE(n.find(".restauracion-") == std::string::npos && n.rfind("conversion-", 0) != 0 &&
                            !de_restauracion && n != "TMPZIP" && n.find(".~") != 0)
                    << c << ": " << n;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Pasos, OtroInicio,
                         ::testing::Values(Cual::RestauraBase, Cual::RestauraKor, Cual::Conversion,
                                           Cual::VistaPrevia),
                         nombre_de_paso);

}  // namespace
}  // namespace korvel::lifecycle
