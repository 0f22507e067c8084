// Restore from a report database and conversion with the real workbook engine building the
// workbook (the report object still faked).
#include <gtest/gtest.h>

#include <filesystem>

#include "common/schema.h"
#include "data/macros.h"
#include "lifecycle/backup.h"
#include "lifecycle/conversion.h"
#include "lifecycle/engine_services.h"
#include "lifecycle/program_services.h"
#include "lifecycle/restore_report.h"
#include "lifecycle/tests/scene.h"
#include "platform/xl/application.h"
#include "platform/xl/workbook.h"

namespace korvel::lifecycle {
namespace {

namespace fs = std::filesystem;
using testing::rows;
using testing::run_sql;
using testing::Scene;

// The engine's part real, the rest doing nothing.
class EngineOnlyServices final : public EngineServices {
public:
    using EngineServices::EngineServices;
    void fnDespExc(const std::string&, const std::string&, bool, bool) override {}
    void SalvaDeMaster(const std::string&, bool) override {}
    bool fnAbreExcel(const std::string&) override { return true; }
    void fnCierraExcel(const std::string&) override {}
    void ActualizaRFCContador(const std::string&, int32_t) override {}
    void GuardaDespacho(const std::string&) override {}
    bool GuardaDicConver(const std::string&, int16_t, const std::string&) override { return true; }
    std::string pfCargaDePlanoConver(const std::string&, std::string& carpeta, int16_t) override {
        if (carga_plano) carga_plano();
        return carpeta;
    }
    std::function<void()> carga_plano;
    void show_progress() override {}
    void hide_submission_window() override {}
};

std::shared_ptr<xl::Workbook> libro_abierto(const std::string& nombre) {
    for (const auto& app : xl::Application::instances())
        for (int i = 1; i <= app->workbooks().count(); ++i)
            if (app->workbooks().item(i)->name() == nombre) return app->workbooks().item(i);
    return nullptr;
}

TEST(RestoreWithEngine, the_restored_report_gets_its_workbook_rebuilt_by_the_engine) {
    Scene e({2008}, "2008");
    data::register_template_macros();
    workbook::clsExcelN motor;
    EngineOnlyServices services(motor);
    ReportServicesScope scope(services);
    const std::string fuente = e.carpeta("fuente") + "0002.mdb";
    common::schema::crea_base_dictamen(fuente, 2008);
    run_sql(fuente, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', '08')");
    run_sql(fuente,
            "INSERT INTO EMPRESA VALUES (2, 'ABC010101AB1', 'CON010101CC1', ' ', 1, '/lejos/', Null, Null, "
            "Null, Null, 'ACME', Null, 0)");
    run_sql(fuente,
            "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO) VALUES ('ABC010101AB1', '', 'Acme SA', 'T')");
    e.user.answer_open_file(fuente).answer_message(vbOK, "restauró correctamente");
    int16_t modo = 0;
    std::string ruta;
    EXPECT_EQ(pfRestauraDictamen(modo, ruta), -1) << e.log();
    const std::string libro = e.program() + "Bases08/ACME.xls";
    EXPECT_TRUE(fs::exists(libro));
    auto wb = libro_abierto("ACME.xls");
    ASSERT_TRUE(wb) << "the rebuilt workbook is left open for the user";
    EXPECT_GT(wb->sheet_count(), 5);
    EXPECT_EQ(rows(e.program() + "Master08.mdb", "SELECT EMP_ID, EMP_NCORTO FROM EMPRESA"),
              (std::vector<std::vector<std::string>>{{"1", "ACME"}}));
    for (const auto& app : xl::Application::instances()) app->quit();
}

TEST(ConversionWithEngine, the_converted_report_gets_its_workbook_of_the_new_year) {
    Scene e({2007, 2008}, "2007");
    data::register_template_macros();
    workbook::clsExcelN motor;
    EngineOnlyServices services(motor);
    ReportServicesScope scope(services);
    const std::string viejo = e.carpeta("Bases07");
    testing::register_row(e.program() + "Master07.mdb",
                          {"3", "TAX010101TT1", "CON010101CC1", " ", "1", viejo, "~", "~", "~", "~", "ACME", "~", "~"});
    run_sql(e.program() + "Master07.mdb",
            "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO, PER_EXT) VALUES ('TAX010101TT1', 'Tax', 'T', '3')");
    common::schema::crea_base_dictamen(viejo + "0003.mdb", 2007);
    services.carga_plano = [&] {
        const std::string t = e.carpeta("dePlano") + "9999.mdb";
        common::schema::crea_base_dictamen(t, 2007);
    };
    e.user.answer_message(vbYes).answer_input("NUEVO").answer_message(vbOK, "con éxito");
    std::string ruta = viejo + "0003.mdb";
    common::giTipoDictamen = 1;
    EXPECT_EQ(pfGuardarComo(ruta, 1, viejo, "ACME.xls"), 0) << e.log();
    EXPECT_TRUE(fs::exists(e.program() + "Bases08/NUEVO.xls"));
    EXPECT_TRUE(libro_abierto("NUEVO.xls"));
    EXPECT_EQ(common::gsEjercicio, "2008");
    for (const auto& app : xl::Application::instances()) app->quit();
}

TEST(BackupWithReportObject, a_rebuilt_report_is_backed_up_and_restored_through_the_real_report_object) {
    Scene e({2008}, "2008");
    data::register_template_macros();
    workbook::clsExcelN motor;
    package::clsGeneraDic dic;
    ProgramServices services(dic, motor, {}, {});
    ReportServicesScope scope(services);
    // A report installed from its database: registered as 1, workbook Bases08/ACME.xls.
    const std::string fuente = e.carpeta("fuente") + "0002.mdb";
    common::schema::crea_base_dictamen(fuente, 2008);
    run_sql(fuente, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', '08')");
    run_sql(fuente,
            "INSERT INTO EMPRESA VALUES (2, 'ABC010101AB1', 'CON010101CC1', ' ', 1, '/lejos/', Null, Null, "
            "Null, Null, 'ACME', Null, 0)");
    e.user.answer_open_file(fuente).answer_message(vbOK, "restauró correctamente");
    int16_t modo = 0;
    std::string ruta;
    ASSERT_EQ(pfRestauraDictamen(modo, ruta), -1) << e.log();
    for (const auto& app : xl::Application::instances()) app->quit();

    const std::string carpeta = e.program() + "Bases08/";
    std::string mensaje;
    ASSERT_EQ(pfRespaldaDictamen(carpeta, "ACME", "", e.program() + "resp", mensaje), 0) << mensaje << e.log();
    EXPECT_FALSE(fs::exists(carpeta + "Empresa.txt"));

    // Restored on another installation of the same year.
    fs::remove_all(carpeta);
    run_sql(e.program() + "Master08.mdb", "DELETE FROM EMPRESA");
    e.user.answer_message(vbOK, "se restauró exitosamente");
    std::string destino;
    ASSERT_EQ(pfRestauraRespaldo(e.program() + "resp.kor", destino, "", ""), 0) << e.log();
    EXPECT_TRUE(fs::exists(destino + "ACME.XLS"));
    EXPECT_TRUE(fs::exists(destino + "0001.mdb"));
    // (The RFCs were refreshed from the workbook by the backup.)
    EXPECT_EQ(rows(e.program() + "Master08.mdb", "SELECT EMP_ID, EMP_RUTA, EMP_NCORTO FROM EMPRESA"),
              (std::vector<std::vector<std::string>>{{"1", destino, "ACME"}}));
    for (const auto& app : xl::Application::instances()) app->quit();
}

TEST(ConversionWithReportObject, a_2007_report_is_converted_through_the_real_package_and_engine) {
    Scene e({2007, 2008}, "2007");
    fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / data::kFuenteFile, e.path() / data::kFuenteFile);
    data::register_template_macros();
    workbook::clsExcelN motor;
    package::clsGeneraDic dic;
    ProgramServices services(dic, motor, {}, {});
    ReportServicesScope scope(services);
    // A report of 2007 installed from its database, its workbook built by the engine.
    const std::string fuente = e.carpeta("fuente") + "0002.mdb";
    common::schema::crea_base_dictamen(fuente, 2007);
    run_sql(fuente, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', '07')");
    run_sql(fuente,
            "INSERT INTO EMPRESA VALUES (2, 'ABC010101AB1', 'CON010101CC1', ' ', 1, '/lejos/', Null, Null, "
            "Null, Null, 'ACME', Null, 0)");
    run_sql(fuente,
            "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO, PER_EXT) VALUES ('ABC010101AB1', '', 'Acme', "
            "'E', '6')");
    e.user.answer_open_file(fuente).answer_message(vbOK, "restauró correctamente");
    int16_t modo = 0;
    std::string ruta;
    ASSERT_EQ(pfRestauraDictamen(modo, ruta), -1) << e.log();
    for (const auto& app : xl::Application::instances()) app->quit();

    const std::string viejo = e.program() + "Bases07/";
    e.user.answer_message(vbYes, "ATENCIÓN").answer_input("NUEVO").answer_message(vbOK, "La conversión del dictamen");
    ruta = viejo + "0001.mdb";
    common::giTipoDictamen = 1;
    e.user.progress_visible = true;
    const int16_t r = pfGuardarComo(ruta, 1, viejo, "ACME.xls");
    std::string lineas;
    for (const auto& l : e.user.progress_calls) lineas += l.texto + (l.bGira ? "" : "\n");
    ASSERT_EQ(r, 0) << e.log() << lineas;
    EXPECT_TRUE(fs::exists(e.program() + "Bases08/NUEVO.xls"));
    EXPECT_EQ(rows(e.program() + "Bases08/0001.mdb",
                   "SELECT CUA_DES FROM cuantitativos WHERE ATRIBUTO IN ('CUA_DICT', 'CUA_SECE')"),
              (std::vector<std::vector<std::string>>{{"2008"}, {"6"}}));
    EXPECT_EQ(common::gsEjercicio, "2008");
    for (const auto& app : xl::Application::instances()) app->quit();
}

}  // namespace
}  // namespace korvel::lifecycle
