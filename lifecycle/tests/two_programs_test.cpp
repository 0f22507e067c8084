// Two programs at work at once on one program folder, each running the same step on a report of
// its own: while the first runs its step, the second program (this test binary started again)
// starts the same step on another report, let go at each stage of the first in turn (its
// checkpoints and its boxes). Each step must end with exactly its own report's data, as a solo
// run of that step leaves it, or be refused naming the other program, its report wholly old; a
// success is told only for a step that did its own work. Beside them: a backup let go at each
// stage of a restore of its own report, and two packages meeting a name at the turn's lock file
// that the program never made.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/schema.h"
#include "lifecycle/backup.h"
#include "lifecycle/conversion.h"
#include "lifecycle/restore_report.h"
#include "lifecycle/tests/scene.h"
#include "lifecycle/tests/step_checks.h"
#include "package/loader/flat_loader.h"
#include "package/generation/encabezado.h"
#include "package/tests/package_fixture.h"
#include "package/tests/test_report.h"
#include "package/window/envio_recepcion.h"
#include "platform/files/files.h"
#include "platform/files/turn.h"
#include "platform/settings/settings.h"
#include "platform/text/cp1252.h"
#include "platform/zip/zip_archive.h"
#include "testing/second_program.h"
#include "testing/unowned_names.h"

namespace korvel::lifecycle {
namespace {

namespace fs = std::filesystem;
using testing::rows;
using testing::run_sql;
using testing::Scene;
using namespace testing_steps;

const char* const kNombres[] = {"ACME", "BETA"};

// One step on two reports of one program folder. The first program makes the program folder and
// everything both steps take; the second program, started on that folder, only runs its step.
class DosReportes {
public:
    virtual ~DosReportes() = default;
    // Runs the step on report `k` (0 for the first program's, 1 for the second's); true when it
    // told success.
    virtual bool corre(int k) = 0;
    // Report `k` as it stands: each of its parts with what it holds.
    virtual std::string estado(int k) = 0;
    // What tells why a step failed (the program's log).
    virtual std::string bitacora() = 0;
    // A scratch folder of this test, outside the program folder.
    virtual fs::path scratch() = 0;

    std::string programa() const { return common::gsRutaInstalacion; }
    Usuario usuario;
};

// A step of the lifecycle, over the faked report object and engine of the lifecycle tests.
class Paso : public DosReportes {
public:
    std::string bitacora() override { return e.log(); }
    fs::path scratch() override { return e.path(); }

    Scene e;
    InteractionScope alcance{Interaction{&usuario, &usuario, &usuario, &usuario, nullptr, nullptr, "Korvel"}};

protected:
    // `programa`: the program folder of the first program, for the second; empty in the first.
    Paso(const std::vector<int>& anios, const std::string& ejercicio, const std::string& programa)
        : e(anios, ejercicio), segundo_(!programa.empty()) {
        if (segundo_)
            adopta(programa);
        else  // the package loader builds its database from the installation's template
            fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / "Fuente.mdb", e.path() / "Fuente.mdb");
        // The engine's workbook tells which version of the database it was built from.
        e.services.contenido_libro = [](const std::string& carpeta, const std::string& id) {
            files::checkpoint("the engine builds the workbook");
            return "libro " + marca(carpeta + id + ".mdb");
        };
    }
    std::string libro(const std::string& ruta) {
        const std::string t = Scene::read(common::resolve_path(ruta));
        return t.rfind("libro ", 0) == 0 ? t.substr(6) : t;
    }
    // The register number of the report of short name `nombre` in `master` ("" when there is none).
    static std::string numero(const std::string& master, const std::string& nombre) {
        const auto f = rows(master, "SELECT EMP_ID FROM EMPRESA WHERE EMP_NCORTO = '" + nombre + "'");
        return f.size() == 1 ? f[0][0] : "";
    }
    bool segundo_;
};

// Menu 8: the report database the user picks replaces the registered report of its short name.
// Each program restores version B of its own report over version A.
class RestauraBase : public Paso {
public:
    explicit RestauraBase(const std::string& programa) : Paso({2008}, "2008", programa) {
        if (segundo_) return;
        for (int k = 0; k < 2; ++k) {
            fuente(k, "B");
            int16_t modo = 2;
            std::string ruta = fuente(k, "A");
            EXPECT_EQ(pfRestauraDictamen(modo, ruta), -1) << usuario.todo() << e.log();
        }
        usuario.dicho.clear();
    }
    bool corre(int k) override {
        usuario.archivo = origen(k, "B");
        int16_t modo = 0;
        std::string ruta;
        return pfRestauraDictamen(modo, ruta) == -1;
    }
    std::string estado(int k) override {
        const std::string c = programa() + "Bases08/", master = programa() + "Master08.mdb";
        const std::string id = numero(master, kNombres[k]);
        const std::string base = id.empty() ? "" : c + std::string(4 - std::min<size_t>(4, id.size()), '0') + id + ".mdb";
        return "database " + (base.empty() ? std::string("none") : marca(base)) + ", workbook " +
               libro(c + kNombres[k] + ".xls") + ", register " +
               version_registrada(master, "EMP_NCORTO = '" + std::string(kNombres[k]) + "'");
    }

private:
    std::string origen(int k, const std::string& v) {
        return programa() + "fuente" + kNombres[k] + v + "/0002.mdb";
    }
    std::string fuente(int k, const std::string& v) {
        const std::string base = e.carpeta("fuente" + std::string(kNombres[k]) + v) + "0002.mdb";
        testing::small_report_database(base, 2008, kNombres[k], k == 0 ? "ABC010101AB1" : "BET020202BE2",
                                       std::string(kNombres[k]) + " " + v);
        run_sql(base, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('MARCA', ?)",
                {Variant(std::string(kNombres[k]) + v)});
        run_sql(base, "UPDATE EMPRESA SET PER_RFC2 = ?", {Variant("CON01010" + v)});
        return base;
    }
};

// Menu 7: a backup archive replaces the registered report of its short name. Each program
// restores its own report's backup of version B over version A.
class RestauraKor : public Paso {
public:
    explicit RestauraKor(const std::string& programa) : Paso({2008}, "2008", programa) {
        if (segundo_) return;
        const std::string master = e.program() + "Master08.mdb";
        for (int k = 0; k < 2; ++k) {
            const std::string obras = e.carpeta("Obras" + std::string(kNombres[k]));
            const std::string id = std::to_string(3 + k);
            const std::string base = obras + "000" + id + ".mdb";
            common::schema::crea_base_dictamen(base, 2008);
            run_sql(base, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', '08')");
            run_sql(base, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('MARCA', 'A')");
            testing::register_row(master, {id, k == 0 ? "AAA010101AAA" : "BBB010101BBB", "CON01010A",
                                           "CCC010101CCC", "1", obras, "~", "~", "~", "~", kNombres[k], "~", "~"});
            for (const std::string v : {"A", "B"}) {
                const std::string marca_v = kNombres[k] + v;
                testing::report_workbook(obras + kNombres[k] + ".xls", "2008", marca_v);
                run_sql(base, "UPDATE cuantitativos SET CUA_DES = ? WHERE ATRIBUTO = 'MARCA'", {Variant(marca_v)});
                run_sql(master, "UPDATE EMPRESA SET PER_RFC2 = ? WHERE EMP_ID = " + id, {Variant("CON01010" + v)});
                std::string mensaje;
                EXPECT_EQ(pfRespaldaDictamen(obras, kNombres[k], "", e.program() + marca_v, mensaje), 0) << mensaje;
            }
            std::string carpeta;
            EXPECT_EQ(pfRestauraRespaldo(e.program() + kNombres[k] + "A.kor", carpeta, "", ""), 0)
                << usuario.todo() << e.log();
        }
        usuario.dicho.clear();
    }
    bool corre(int k) override {
        std::string carpeta;
        return pfRestauraRespaldo(programa() + kNombres[k] + "B.kor", carpeta, "", "") == 0;
    }
    std::string estado(int k) override {
        const std::string c = programa() + "Bases08/";
        std::string libro;
        try {
            libro = testing::workbook_mark(common::resolve_path(c + kNombres[k] + ".xls"));
        } catch (const std::exception& x) {
            libro = x.what();
        }
        return "database " + marca(c + "000" + std::to_string(3 + k) + ".mdb") + ", workbook " + libro +
               ", register " +
               version_registrada(programa() + "Master08.mdb", "EMP_NCORTO = '" + std::string(kNombres[k]) + "'");
    }
};

// The conversion of a report of 2007 into 2008 under a new short name, its package written and
// loaded by the real loader (Plano/, TMPZIP/, Deplano/, Aplano/): each program converts its own.
class Conversion : public Paso {
public:
    explicit Conversion(const std::string& programa) : Paso({2007, 2008}, "2007", programa) {
        e.services.guarda_plano = [this] {
            // The package carries the report's own name, so that a loaded database tells whose
            // tables it took.
            const std::string plano = common::program_folder(common::kCarpetaPlano);
            tabla(plano + "Cuantitativos.txt", {{"CUA_AUTOCOM", actual_}});
            zip::write_archive(plano + std::string(common::kArchivoPaquete), {plano + "Cuantitativos.txt"},
                               fs::path(this->programa()));
        };
        e.services.carga_plano = [] {
            std::string carpeta;
            package::pfCargaDePlanoConver(std::string(common::kArchivoPaquete), carpeta, 1);
        };
        if (segundo_) return;
        for (int k = 0; k < 2; ++k) {
            const std::string id = std::to_string(3 + k);
            testing::register_row(e.program() + "Master07.mdb",
                                  {id, k == 0 ? "TAX010101TT1" : "TBX010101TT1", "CON010101CC1", " ", "1", viejos(),
                                   "~", "~", "~", "~", kNombres[k], "~", "~"});
            common::schema::crea_base_dictamen(viejos() + "000" + id + ".mdb", 2007);
            std::ofstream(viejos() + kNombres[k] + ".xls") << "old workbook " << kNombres[k];
        }
    }
    bool corre(int k) override {
        common::gsEjercicio = "2007";
        common::giTipoDictamen = 1;
        actual_ = kNombres[k];
        usuario.nombre = std::string("NUEVO") + kNombres[k];
        std::string ruta = viejos() + "000" + std::to_string(3 + k) + ".mdb";
        return pfGuardarComo(ruta, 1, viejos(), std::string(kNombres[k]) + ".xls") == 0 && usuario.vio("con éxito");
    }
    std::string estado(int k) override {
        const std::string c = programa() + "Bases08/", nuevo = std::string("NUEVO") + kNombres[k];
        const auto filas = rows(programa() + "Master08.mdb",
                                "SELECT EMP_ID FROM EMPRESA WHERE EMP_NCORTO = '" + nuevo + "'");
        std::string t = "registered " + std::to_string(filas.size());
        if (filas.size() == 1) {
            const std::string id = filas[0][0];
            const std::string base = c + std::string(4 - std::min<size_t>(4, id.size()), '0') + id + ".mdb";
            t += ", database " + std::string(fs::exists(common::resolve_path(base)) ? "yes" : "no");
            if (fs::exists(common::resolve_path(base)))
                for (const auto& f : rows(base, "SELECT CUA_DES FROM cuantitativos WHERE ATRIBUTO = 'CUA_AUTOCOM'"))
                    t += ", loaded " + f[0];
        }
        t += ", workbook " + (fs::exists(common::resolve_path(c + nuevo + ".xls")) ? libro(c + nuevo + ".xls") : "none");
        return t + "; old " + Scene::read(viejos() + kNombres[k] + ".xls");
    }

private:
    std::string viejos() {
        const fs::path f = common::resolve_path(fs::path(programa()) / "Bases07");
        fs::create_directories(f);
        return f.string() + "/";
    }
    std::string actual_;
};

// The preview of a package through the submission window: the package replaces the previous
// preview, installed in bases/ under number 32767. One preview stands: each program's is its
// package's until the next one's.
class VistaPrevia : public Paso {
public:
    explicit VistaPrevia(const std::string& programa) : Paso({2008}, "2008", programa) {
        if (segundo_) return;
        for (const std::string v : {"X", "ACME", "BETA"}) {
            const std::string t = e.carpeta("tablas" + v);
            tabla(t + "Empresa.txt",
                  {{"1", "ABC010101AB1", "CON01010" + v, "C", "1", "/x/", "", "", "", "", "ACME", ""}});
            tabla(t + "Cuantitativos.txt", {{"CUA_DICT", "08"}, {"MARCA", v}});
            zip::write_archive(t + "p.zip", {t + "Empresa.txt", t + "Cuantitativos.txt"}, e.path());
            const auto [encabezado, cola] = testing::marco_de_paquete();
            std::ofstream(e.program() + v + ".dic", std::ios::binary) << encabezado << Scene::read(t + "p.zip") << cola;
        }
        EXPECT_TRUE(previsualiza("X")) << usuario.todo() << e.log();
        usuario.dicho.clear();
    }
    bool corre(int k) override { return previsualiza(kNombres[k]); }
    // The one preview that stands, whatever report asks.
    std::string estado(int) override {
        const std::string c = programa() + "bases/";
        return "database " + marca(c + "32767.mdb") + ", workbook " + libro(c + "VISUALIZADO.XLS") + ", register " +
               version_registrada(programa() + "Master08.mdb", "EMP_ID = 32767", true);
    }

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
        ventana.txtArchiEntrada = programa() + v + ".dic";
        ventana.cmdEjecutar_Click();
        return usuario.vio("Terminó el proceso de la generación del dictamen a visualizar");
    }
};

// The package of a report through the submission window ("Especificar y preparar"), on real
// workbooks of 2008 made from the template by the engine: each program packages its own report
// (ACME, number 7, and BETA, number 8, apart in its general data) into its own package file.
class Paquete : public DosReportes {
public:
    explicit Paquete(const std::string& programa) {
        if (!programa.empty()) {
            adjunto_.emplace(std::vector<int>{2008}, "2008");
            adopta(programa);
            common::gsRutaPlano = programa + "PLANO/";
            common::giTipoDictamen = 1;
        } else {
            r_.emplace(2008);
            fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / "Fuente.mdb", r_->entorno.path() / "Fuente.mdb");
            {
                common::BaseAbierta m(r_->master());
                m->execute(
                    "INSERT INTO EMPRESA (EMP_ID, PER_RFC, PER_RFC2, PER_RFC3, DIC_TIPO, EMP_RUTA, EMP_NCORTO) "
                    "SELECT 8, PER_RFC, PER_RFC2, PER_RFC3, DIC_TIPO, EMP_RUTA, 'BETA' FROM EMPRESA WHERE EMP_ID = 7");
                m.close();
            }
            for (int k = 0; k < 2; ++k) llena(k);
        }
        alcance_.emplace(Interaction{&usuario, &usuario, &usuario, &usuario, nullptr, nullptr, "Korvel"});
    }
    bool corre(int k) override {
        common::gsIdDictamen = k == 0 ? "7" : "8";
        common::gnIdDictamen = k == 0 ? 7 : 8;
        package::EnvioRecepcion ventana;
        ventana.Form_Load();
        ventana.validacion = [](package::clsGeneraDic&, const std::string&) { return true; };
        ventana.ListIndex = 0;
        ventana.cmbAccion_Click();
        ventana.msRutaDictamen = programa() + "mis.dictamenes/";
        ventana.msArchivoDictamen = std::string(kNombres[k]) + ".xls";
        ventana.txtArchiEntrada = ventana.msRutaDictamen + ventana.msArchivoDictamen;
        ventana.txtArchiSalida = salida(k);
        ventana.cmdEjecutar_Click();
        return usuario.vio("El guardado del dictamen se realizó con éxito.");
    }
    // The package's members, each with its bytes; "none" when there is no package.
    std::string estado(int k) override {
        const std::string bytes = Scene::read(salida(k));
        if (bytes.empty()) return "none";
        const fs::path zip = scratch() / ("estado" + std::to_string(k) + ".zip");
        std::ofstream(zip, std::ios::binary)
            << bytes.substr(package::kLargoEncabezadoDic,
                            bytes.size() - package::kLargoEncabezadoDic - package::kLargoEncabezadoF);
        const fs::path dentro = scratch() / ("estado" + std::to_string(k));
        fs::remove_all(dentro);
        std::string t;
        // The register's table carries the folio that each package draws: read without it.
        const auto folio = rows(programa() + "Master08.mdb",
                                std::string("SELECT FOLIO_ENV FROM EMPRESA WHERE EMP_ID = ") + (k == 0 ? "7" : "8"));
        for (const fs::path& m : zip::extract_all(zip, dentro)) {
            std::string b = Scene::read(m);
            if (m.filename() == "Empresa.txt") {
                std::string campos;
                auto lineas = package::fnLineasPlano(b);
                lineas.pop_back();  // the check line sums the folio too
                for (const auto& l : lineas)
                    for (const auto& c : package::fnCamposPlano(l))
                        campos += (folio.size() == 1 && c == folio[0][0] ? std::string("<folio>") : c) + "|";
                b = campos;
            }
            t += fs::relative(m, dentro).string() + ": " + std::to_string(b.size()) + " bytes, crc " +
                 std::to_string(::crc32(0, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size()))) +
                 "\n";
        }
        return t;
    }
    std::string bitacora() override { return Scene::read(programa() + "Korvel.Log"); }
    fs::path scratch() override {
        const fs::path f = fs::path(programa()) / "prueba";
        fs::create_directories(f);
        return f;
    }

private:
    std::string salida(int k) { return programa() + "Entrada/" + kNombres[k] + ".dic"; }
    // Fills report `k`'s workbook enough to be packaged (BETA's general data apart from ACME's)
    // and puts it with the other in the reports' folder.
    void llena(int k) {
        common::gsIdDictamen = k == 0 ? "7" : "8";
        const std::string libro = r_->entorno.carpeta("dic") + kNombres[k] + ".xls";
        if (k == 1) {
            workbook::clsExcelN generador;
            ASSERT_EQ(generador.GenExc(1, libro), 0);
        }
        package::clsGeneraDic dic;
        ASSERT_EQ(dic.objExcelN().AccesoExcel(libro, false), 0);
        xl::Workbook& wb = *dic.objExcelN().ExcApp->active_workbook();
        for (int i = 1; i <= wb.sheet_count(); ++i) dic.objExcelN().DesProtege(wb.sheet(i).name());
        wb.sheet("Contribuyente").range("C10").set_value(Variant(std::string("AAA010101AAA")));
        wb.sheet("Contador").range("C10").set_value(Variant(std::string("BBB020202BB2")));
        wb.sheet("Representante").range("C10").set_value(Variant(std::string("CCC030303CC3")));
        testing::ReportePrueba::muestra_personas_de(wb, r_->master());
        for (const auto& f : r_->plantilla().generales)
            if (f.key == "CUA_ALAF")
                wb.sheet("Generales").cells(f.row, 3).set_value(Variant(std::string(k == 0 ? "61" : "62")));
            else if (f.key == "CUA_FECINI")
                wb.sheet("Generales").cells(f.row, 3).set_value(Variant(std::string("01/01/2008")));
            else if (f.key == "CUA_FECFIN")
                wb.sheet("Generales").cells(f.row, 3).set_value(Variant(std::string("31/12/2008")));
        wb.save();
        dic.SueltaMotor();
        fs::create_directories(programa() + "mis.dictamenes");
        fs::rename(libro, programa() + "mis.dictamenes/" + kNombres[k] + ".xls");
    }

    std::optional<testing::ReportePrueba> r_;
    std::optional<testing::Entorno> adjunto_;
    std::optional<InteractionScope> alcance_;
};

std::unique_ptr<DosReportes> paso(Cual c, const std::string& programa = "") {
    switch (c) {
        case Cual::RestauraBase: return std::make_unique<RestauraBase>(programa);
        case Cual::RestauraKor: return std::make_unique<RestauraKor>(programa);
        case Cual::Conversion: return std::make_unique<Conversion>(programa);
        case Cual::VistaPrevia: return std::make_unique<VistaPrevia>(programa);
        case Cual::Paquete: return std::make_unique<Paquete>(programa);
    }
    return nullptr;
}

// The second program's part: on the first one's program folder, report 1's step, trying again
// while the first holds the turn ("R") or giving up at once ("C"). It reports whether it told
// success, then every box it was shown.
[[noreturn]] void como_segundo_programa(Cual c, const std::string& argumento) {
    const std::string modo = argumento.substr(0, 1), programa = argumento.substr(2);
    std::string informe;
    {
        auto p = paso(c, programa);
        p->usuario.reintenta = modo == "R";
        informe = p->corre(1) ? "success" : "no success";
        informe += "\n" + p->usuario.todo();
    }
    testing::end_second_program(informe);
}

class DosProgramas : public ::testing::TestWithParam<Cual> {};

TEST_P(DosProgramas, each_step_does_its_own_work_or_is_refused_naming_the_other_program) {
    if (const auto argumento = testing::second_program_argument()) como_segundo_programa(GetParam(), *argumento);

    // What each report holds before its step and after a solo run of it.
    std::string antes[2], solo[2];
    for (int k = 0; k < 2; ++k) {
        auto p = paso(GetParam());
        antes[k] = p->estado(k);
        ASSERT_TRUE(p->corre(k)) << p->usuario.todo() << p->bitacora();
        solo[k] = p->estado(k);
        ASSERT_NE(solo[k], antes[k]);
    }
    // The stages of the first program's step: its checkpoints and its boxes.
    std::vector<std::string> etapas;
    {
        auto p = paso(GetParam());
        files::set_checkpoint_hook([&](std::string_view punto) { etapas.emplace_back(punto); });
        EXPECT_TRUE(p->corre(0));
        files::set_checkpoint_hook({});
    }
    ASSERT_GE(etapas.size(), 2u);

    for (int en = 0; en < static_cast<int>(etapas.size()); ++en)
        for (const bool reintenta : {true, false}) {
            SCOPED_TRACE("the second program let go at stage " + std::to_string(en) + " (" + etapas[en] + "), " +
                         (reintenta ? "trying again until its turn" : "giving up"));
            auto p = paso(GetParam());
            const std::string programa = p->programa();
            std::optional<testing::SecondProgram> otro;
            int vistos = 0;
            // The test holds the turn from before the first step to after its check, so that the
            // second program meets it taken at whatever stage it starts.
            std::optional<files::Turn> turno =
                files::Turn::take(programa + std::string(common::kArchivoTurno), "la prueba");
            files::set_checkpoint_hook([&](std::string_view) {
                if (vistos++ == en)
                    otro.emplace(std::string(reintenta ? "R" : "C") + ":" + programa, p->scratch() / "otro");
            });
            fs::create_directories(p->scratch() / "otro");
            const bool exito = p->corre(0);
            files::set_checkpoint_hook({});
            ASSERT_TRUE(otro.has_value()) << "the stage never came";
            EXPECT_TRUE(exito) << p->usuario.todo() << p->bitacora();
            EXPECT_EQ(p->estado(0), solo[0]);
            // The report the second program would change stands as the first program left it.
            const std::string dejado = p->estado(1);
            if (reintenta) turno.reset();
            const auto informe = otro->wait();
            turno.reset();
            ASSERT_TRUE(informe.has_value()) << otro->output();
            if (informe->rfind("success\n", 0) == 0) {
                EXPECT_TRUE(reintenta) << *informe;
                EXPECT_EQ(p->estado(1), solo[1]) << *informe;
            } else {
                EXPECT_NE(informe->find("Otro programa está trabajando en la carpeta del programa"), std::string::npos)
                    << *informe;
                EXPECT_EQ(p->estado(1), dejado) << *informe;
            }
        }
}

// The conversion log a closing box names ("" when it names none).
std::string lista_nombrada(const std::string& caja) {
    static const std::string kNombra = "la lista está en el archivo ";
    const auto i = caja.find(kNombra);
    if (i == std::string::npos) return "";
    const auto fin = caja.find(".txt", i);
    return fin == std::string::npos ? "" : caja.substr(i + kNombra.size(), fin + 4 - i - kNombra.size());
}

// Two conversions at once, each with a value its new workbook has no place for: the first is
// held at its closing box while the second program converts its own report. The file the first
// box names holds the first conversion's list, and the second's box names another file.
TEST(ListaDeConversion, the_file_a_closing_box_names_holds_its_own_list) {
    const auto no_puesto = [](int k) {
        return "Hoja Informe, texto libre: de " + std::string(kNombres[k]) + " (la hoja no está en el libro)";
    };
    if (const auto argumento = testing::second_program_argument()) {
        Conversion p(argumento->substr(2));
        p.usuario.reintenta = true;
        p.e.services.no_puestos = {no_puesto(1)};
        p.corre(1);
        testing::end_second_program(p.usuario.todo());
    }
    Conversion p("");
    p.e.services.no_puestos = {no_puesto(0)};
    std::optional<std::string> informe;
    files::set_checkpoint_hook([&](std::string_view punto) {
        if (informe || punto != "a box is shown" || lista_nombrada(p.usuario.dicho.back()).empty()) return;
        fs::create_directories(p.scratch() / "otro");
        testing::SecondProgram otro("R:" + p.programa(), p.scratch() / "otro");
        informe = otro.wait();
        if (!informe) informe = "(no report) " + otro.output();
    });
    p.corre(0);
    files::set_checkpoint_hook({});
    ASSERT_TRUE(informe.has_value()) << p.usuario.todo() << p.bitacora();
    const std::string propia = lista_nombrada(p.usuario.dicho.back());
    ASSERT_FALSE(propia.empty()) << p.usuario.todo();
    const std::string lista = text::cp1252_to_utf8(Scene::read(propia));
    EXPECT_NE(lista.find(no_puesto(0)), std::string::npos) << lista;
    EXPECT_EQ(lista.find(no_puesto(1)), std::string::npos) << lista;
    const std::string ajena = lista_nombrada(*informe);
    ASSERT_FALSE(ajena.empty()) << *informe;
    EXPECT_NE(ajena, propia);
    EXPECT_NE(text::cp1252_to_utf8(Scene::read(ajena)).find(no_puesto(1)), std::string::npos);
}

// A backup of report 0 ("ACME") of program folder `programa` into `archivo`: what it told, or
// "refused: <message>".
std::string respalda(const std::string& programa, const std::string& archivo) {
    std::string mensaje;
    const int rc = pfRespaldaDictamen(programa + "Bases08/", kNombres[0], "", archivo, mensaje);
    return rc == 0 ? "made" : "refused: " + mensaje;
}

// The members of a backup archive, each by name with its bytes ("none" when there is none).
std::map<std::string, std::string> miembros(const std::string& kor, const fs::path& dentro) {
    std::map<std::string, std::string> m;
    if (!fs::exists(kor)) return {{"none", ""}};
    fs::remove_all(dentro);
    for (const fs::path& f : zip::extract_all(kor, dentro)) m[fs::relative(f, dentro).string()] = Scene::read(f);
    return m;
}

// A name at the program folder's lock file that is not the program's own: two programs
// packaging their reports at once are each refused naming the file, no package is made, and a
// user's file there stays byte for byte. One program folder serves every case, since a refused
// step changes nothing.
TEST(NombreEnElTurno, two_packages_at_once_are_each_refused_naming_the_file_and_a_users_file_stays) {
    if (const auto argumento = testing::second_program_argument()) {
        std::string informe;
        {
            auto p = paso(Cual::Paquete, *argumento);
            informe = p->corre(1) ? "success" : "no success";
            informe += "\n" + p->usuario.todo();
        }
        testing::end_second_program(informe);
    }
    auto p = paso(Cual::Paquete);
    const fs::path programa = p->programa();
    const fs::path lock = programa / common::kArchivoTurno;
    const fs::path user_file = p->scratch() / "notas.txt";
    const std::string notas = "notas del usuario\n";
    const std::string antes[2] = {p->estado(0), p->estado(1)};
    for (const auto& c : korvel::testing::kUnownedNames) {
        SCOPED_TRACE(c.what);
        std::ofstream(user_file, std::ios::binary) << notas;
        c.put(lock, user_file);
        const std::string dice = "en " + lock.string() + " " + c.says;
        fs::create_directories(p->scratch() / "otro");
        std::optional<std::string> informe;
        {
            testing::SecondProgram otro(programa.string(), p->scratch() / "otro");
            p->usuario.dicho.clear();
            EXPECT_FALSE(p->corre(0));
            informe = otro.wait();
            ASSERT_TRUE(informe.has_value()) << otro.output();
        }
        EXPECT_TRUE(p->usuario.vio(dice)) << p->usuario.todo();
        EXPECT_EQ(informe->rfind("no success\n", 0), 0u) << *informe;
        EXPECT_NE(informe->find(dice), std::string::npos) << *informe;
        EXPECT_EQ(p->estado(0), antes[0]);
        EXPECT_EQ(p->estado(1), antes[1]);
        EXPECT_EQ(Scene::read(user_file), notas);
        EXPECT_TRUE(fs::exists(fs::symlink_status(lock)));
        fs::remove_all(lock);
    }
}

class RespaldoDuranteRestauracion : public ::testing::TestWithParam<Cual> {};

// A backup of a report that another program is restoring, let go at each stage of the restore
// (its checkpoints and its boxes, the restore held there until the backup ends): it is refused
// naming the other program, or its archive holds, member by member, a backup of the report
// wholly old or wholly new; never a mix of the two.
TEST_P(RespaldoDuranteRestauracion, a_backup_holds_the_old_or_the_new_report_or_is_refused) {
    if (const auto argumento = testing::second_program_argument()) {
        std::string informe;
        {
            const std::string programa = argumento->substr(0, argumento->find('|'));
            auto p = paso(GetParam(), programa);
            informe = respalda(programa, argumento->substr(argumento->find('|') + 1));
        }
        testing::end_second_program(informe);
    }
    // The stages of the restore: its checkpoints and its boxes.
    std::vector<std::string> etapas;
    {
        auto p = paso(GetParam());
        files::set_checkpoint_hook([&](std::string_view punto) { etapas.emplace_back(punto); });
        EXPECT_TRUE(p->corre(0)) << p->usuario.todo() << p->bitacora();
        files::set_checkpoint_hook({});
    }
    ASSERT_GE(etapas.size(), 2u);

    for (int en = 0; en < static_cast<int>(etapas.size()); ++en) {
        SCOPED_TRACE("the backup let go at stage " + std::to_string(en) + " (" + etapas[en] + ")");
        auto p = paso(GetParam());
        const std::string programa = p->programa();
        const fs::path s = p->scratch();
        ASSERT_EQ(respalda(programa, (s / "viejo").string()), "made");
        std::optional<std::string> informe;
        std::string salida;
        int vistos = 0;
        files::set_checkpoint_hook([&](std::string_view) {
            if (vistos++ != en) return;
            fs::create_directories(s / "otro");
            testing::SecondProgram otro(programa + "|" + (s / "durante").string(), s / "otro");
            informe = otro.wait();
            salida = otro.output();
        });
        const bool exito = p->corre(0);
        files::set_checkpoint_hook({});
        ASSERT_TRUE(informe.has_value()) << "the stage never came, or the backup ended without a word: " << salida;
        EXPECT_TRUE(exito) << p->usuario.todo() << p->bitacora();
        ASSERT_EQ(respalda(programa, (s / "nuevo").string()), "made");

        const auto durante = miembros((s / "durante.kor").string(), s / "x");
        if (*informe == "made") {
            const auto viejo = miembros((s / "viejo.kor").string(), s / "x");
            const auto nuevo = miembros((s / "nuevo.kor").string(), s / "x");
            ASSERT_NE(viejo, nuevo);
            EXPECT_TRUE(durante == viejo || durante == nuevo) << "the archive mixes the old and the new report";
        } else {
            EXPECT_NE(informe->find("mientras otro programa trabaja en la carpeta del programa " + programa),
                      std::string::npos)
                << *informe;
            EXPECT_NE(informe->find("restaura"), std::string::npos) << "names the restore: " << *informe;
            EXPECT_EQ(durante.count("none"), 1u) << "a refused backup writes no archive";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Restauraciones, RespaldoDuranteRestauracion,
                         ::testing::Values(Cual::RestauraBase, Cual::RestauraKor), nombre_de_paso);

INSTANTIATE_TEST_SUITE_P(Pasos, DosProgramas,
                         ::testing::Values(Cual::RestauraBase, Cual::RestauraKor, Cual::Conversion,
                                           Cual::VistaPrevia, Cual::Paquete),
                         nombre_de_paso);

}  // namespace
}  // namespace korvel::lifecycle
