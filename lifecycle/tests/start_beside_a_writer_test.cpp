// Another program's start beside a program that writes a workbook or an archive. The start is
// run as a child process at the writer's checkpoint, while libzip writes its own temporary: the
// plain save, the backup and the package each complete, with nothing of theirs left behind. A
// save killed there leaves its temporaries to the next start, which takes them from the report's
// folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lifecycle/backup.h"
#include "lifecycle/temporaries.h"
#include "lifecycle/tests/scene.h"
#include "package/tests/test_report.h"
#include "package/window/envio_recepcion.h"
#include "platform/files/files.h"
#include "platform/settings/settings.h"
#include "platform/xl/application.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "platform/zip/zip_archive.h"

namespace korvel::lifecycle {
namespace {

namespace fs = std::filesystem;
using testing::Scene;

// Whether `punto` is a checkpoint of a writer at work: its archive's new file stands.
bool escribiendo(std::string_view punto) {
    return punto == "workbook save: being written" || punto == "archive: being written";
}

// Runs `paso` with another program's start on `programa`, in a child process, at each writer's
// checkpoint it passes. Returns how many starts ran.
int con_otros_inicios(const std::string& programa, const std::function<void()>& paso) {
    int inicios = 0;
    files::set_checkpoint_hook([&](std::string_view punto) {
        if (escribiendo(punto) && testing::another_start(programa)) ++inicios;
    });
    paso();
    files::set_checkpoint_hook({});
    return inicios;
}

// The names in `carpeta` that are no file of `esperados`: what a run left behind.
std::vector<std::string> sobrantes(const fs::path& carpeta, const std::vector<std::string>& esperados) {
    std::vector<std::string> out;
    for (const auto& f : fs::directory_iterator(carpeta))
        if (std::find(esperados.begin(), esperados.end(), f.path().filename().string()) == esperados.end())
            out.push_back(f.path().filename().string());
    return out;
}

// A workbook saved in a year's folder, which every start sweeps.
TEST(AnotherStartBesideAWriter, a_plain_save_completes) {
    Scene e({2008}, "2008");
    const fs::path anio = e.carpeta("Bases08");
    testing::report_workbook(anio / "ACME.xls", "2008", "A");
    auto app = xl::Application::create();
    auto wb = app->workbooks().open(anio / "ACME.xls");
    wb->sheet("Contribuyente").cells(1, 1).set_value(Variant(std::string("B")));
    EXPECT_EQ(con_otros_inicios(e.program(), [&] { EXPECT_NO_THROW(wb->save()); }), 1);
    EXPECT_TRUE(wb->saved());
    app->quit();
    EXPECT_EQ(testing::workbook_mark(anio / "ACME.xls"), "B");
    EXPECT_EQ(sobrantes(anio, {"ACME.xls"}), std::vector<std::string>{});
}

// A backup written over an archive that an ended program also wrote: the start reads that
// program's list, which names the archive.
TEST(AnotherStartBesideAWriter, a_backup_completes) {
    Scene e({2008}, "2008");
    const std::string carpeta = e.carpeta("Obras");
    testing::report_to_back_up(carpeta, "A");
    const std::string respaldos = e.carpeta("Respaldos");
    const pid_t terminado = ::fork();
    if (terminado == 0) {
        anota_respaldo(respaldos + "resp.kor");
        ::_exit(0);
    }
    ::waitpid(terminado, nullptr, 0);
    std::string mensaje;
    EXPECT_EQ(con_otros_inicios(e.program(),
                                [&] { EXPECT_EQ(pfRespaldaDictamen(carpeta, "ACME", "", respaldos + "resp", mensaje), 0); }),
              1);
    EXPECT_EQ(mensaje, "El dictamen ha sido respaldado satisfactoriamente.");
    EXPECT_EQ(zip::list_members(respaldos + "resp.kor").size(), 4u)
        << "the workbook, the database, the register text, the list of them";
    EXPECT_EQ(sobrantes(respaldos, {"resp.kor"}), std::vector<std::string>{});
}

// The package of a report in a year's folder, made through the submission window's controller:
// it saves the report's workbook on its way.
TEST(AnotherStartBesideAWriter, a_package_completes) {
    testing::ReportePrueba r(2008, 1, "Bases08");
    for (const std::string& f : {data::conversion_file(2008), std::string("Fuente.mdb")})
        fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / f, r.entorno.path() / f);
    // The register names the report's folder as the program does, whole.
    testing::run_sql(r.master(), "UPDATE EMPRESA SET EMP_RUTA = ?", {Variant(r.entorno.carpeta("Bases08"))});
    r.abre();
    r.llena_lo_que_pide_el_paquete();
    r.wb().save();
    r.dic.SueltaMotor();
    package::EnvioRecepcion v;
    v.creaFirma = [] { return std::unique_ptr<package::FirmaAvanzada>(); };
    v.Form_Load();
    v.validacion = [](package::clsGeneraDic&, const std::string&) { return true; };
    v.fnSeleccionaDictamen = [&](std::string& eleccion) {
        eleccion = r.libro;
        return int16_t{0};
    };
    v.ListIndex = 0;
    v.cmbAccion_Click();
    v.txtArchiEntrada_DblClick();
    const std::string paquete = r.entorno.carpeta("Salida") + "ACME.dic";
    v.txtArchiSalida = paquete;
    r.entorno.usuario.answer_message(vbYes, "");
    r.entorno.usuario.answer_message(vbOK, "El guardado del dictamen se realizó con éxito.");
    EXPECT_EQ(con_otros_inicios(r.entorno.programa(), [&] { v.cmdEjecutar_Click(); }), 1) << r.entorno.log();
    EXPECT_TRUE(fs::is_regular_file(paquete)) << r.entorno.log();
    EXPECT_EQ(sobrantes(r.entorno.path() / "Bases08", {"ACME.xls"}), std::vector<std::string>{});
}

// A program killed while it saved a report of a folder the user chose leaves its temporary
// there, libzip's beside it; the next start takes both, and the workbook is as it was.
TEST(AnotherStartBesideAWriter, a_killed_saves_temporaries_go_at_the_next_start) {
    Scene e({2008}, "2008");
    const std::string obras = e.carpeta("Obras");
    testing::register_row(common::fnNombreMaster("2008", "1"),
                          {"3", "AAA010101AAA", "B", "C", "1", obras, "~", "~", "~", "~", "ACME", "~", "~"});
    testing::report_workbook(obras + "ACME.xls", "2008", "A");
    const pid_t hijo = ::fork();
    if (hijo == 0) {
        files::set_checkpoint_hook([](std::string_view punto) {
            if (escribiendo(punto)) ::_exit(0);
        });
        auto app = xl::Application::create();
        auto wb = app->workbooks().open(obras + "ACME.xls");
        wb->sheet("Contribuyente").cells(1, 1).set_value(Variant(std::string("B")));
        wb->save();
        ::_exit(1);
    }
    int estado = 0;
    ::waitpid(hijo, &estado, 0);
    ASSERT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << "killed while it wrote";
    const std::vector<std::string> dejado = sobrantes(obras, {"ACME.xls", ".~lock.ACME.xls#"});
    ASSERT_EQ(dejado.size(), 1u);
    int temporales = 0;
    for (const auto& f : fs::recursive_directory_iterator(fs::path(obras) / dejado[0])) temporales += f.path().filename().string().starts_with("nuevo");
    EXPECT_EQ(temporales, 2) << "the save's temporary and libzip's";
    limpia_temporales(e.program());
    EXPECT_EQ(sobrantes(obras, {"ACME.xls"}), std::vector<std::string>{});
    EXPECT_EQ(testing::workbook_mark(obras + "ACME.xls"), "A");
}

// A program killed while it rewrote its settings leaves the rewrite's temporary in the settings
// folder, and the earlier release's killed save left a file of the temporaries' form beside the
// workbook: the next start takes both, and leaves a user's notes under such a name.
TEST(AnotherStartBesideAWriter, a_killed_settings_save_and_an_earlier_releases_save_go_at_the_next_start) {
    Scene e({2008}, "2008");
    const std::string obras = e.carpeta("Obras");
    testing::register_row(common::fnNombreMaster("2008", "1"),
                          {"3", "AAA010101AAA", "B", "C", "1", obras, "~", "~", "~", "~", "ACME", "~", "~"});
    testing::report_workbook(obras + "ACME.xls", "2008", "A");
    const std::string prefijo = files::temporary_prefix(obras + "ACME.xls");
    std::ofstream(obras + prefijo + "a1B2c3", std::ios::binary) << "PK\x03\x04 a medias";
    std::ofstream(obras + prefijo + "g7H8i9") << "mis notas";
    fs::create_directories(settings_folder());
    fs::path muerta;
    {
        auto [carpeta, tenida] = files::make_held_folder(settings_folder(),
                                                         files::temporary_prefix(settings_folder() / "KorvelExcel.ini"));
        muerta = carpeta;
    }  // its writer is gone
    ASSERT_TRUE(fs::exists(muerta));
    limpia_temporales(e.program());
    EXPECT_FALSE(fs::exists(muerta));
    EXPECT_EQ(sobrantes(obras, {"ACME.xls"}), std::vector<std::string>{prefijo + "g7H8i9"});
}

}  // namespace
}  // namespace korvel::lifecycle
