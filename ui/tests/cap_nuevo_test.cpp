#include "ui/cap_nuevo.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/globals.h"
#include "common/register.h"
#include "data/plantilla.h"
#include "platform/settings/settings.h"
#include "platform/xl/application.h"
#include "platform/xl/macros.h"
#include "platform/xl/workbook.h"
#include "ui/frm_cap_nuevo.h"
#include "ui/tests/scene.h"
#include "workbook/cls_excel_n.h"

namespace korvel::ui {
namespace {

namespace fs = std::filesystem;
using prueba::Escena;

int indice_de(const Lista& l, const std::string& comienzo) {
    for (int i = 0; i < l.ListCount(); ++i)
        if (l.List(i).rfind(comienzo, 0) == 0) return i;
    return -1;
}

// Quits every spreadsheet application the test left open.
void cierra_hojas() {
    for (const auto& app : xl::Application::instances()) app->quit();
}

std::vector<std::string> archivos(const fs::path& carpeta) {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(carpeta)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

TEST(CapNuevo, ChecksRunInTheirOrderAndPutTheFocusOnTheFieldConcerned) {
    Escena e;
    e.instala();
    workbook::clsExcelN motor;
    CapNuevo c(motor);
    c.Form_Load();
    EXPECT_EQ(c.lblTitulo, "Nuevo Contribuyente");
    EXPECT_EQ(c.cboEjercicio.Text(), "2008");
    EXPECT_EQ(c.txtDirTrab, e.ruta() + "Bases08/");
    EXPECT_EQ(c.cboConEsp.ListCount(), 6);

    struct Paso {
        std::function<void()> cambia;
        std::string mensaje;  // "" for none
        std::string foco;
    };
    const std::vector<Paso> pasos = {
        {[] {}, "Debe especificar el Nombre Corto para poder ejecutar esta operación.", "txtNomCorto"},
        {[&] {
             c.pon_nombre("acme_1");
             c.txtDirTrab.clear();
         },
         "Debe especificar el Directorio de Trabajo para poder ejecutar esta operación.", "cmdDirTrab"},
        {[&] { c.txtDirTrab = e.ruta() + "Bases08"; },
         "Debe especificar el Tipo de Dictamen poder ejecutar esta operación.", "cboTipoDic"},
        {[&] { c.cboTipoDic.SetListIndex(0); },
         "Debe especificar el Tipo de Contribuyentes Especial para poder ejecutar esta operación.", "cboConEsp"},
        {[&] { c.cboConEsp.SetListIndex(0); }, "", "txtNomCorto"},  // "_" is refused without a message
        {[&] { c.pon_nombre("visualizado"); },
         "El nombre de archivo digitado es un nombre reservado de la aplicación, por favor seleccione otro nombre.",
         "txtNomCorto"},
    };
    for (const auto& p : pasos) {
        p.cambia();
        if (!p.mensaje.empty()) e.usuario.answer_message(vbOK, p.mensaje);
        const size_t antes = e.usuario.boxes().size();
        EXPECT_FALSE(c.ValidaDatosCap());
        EXPECT_EQ(c.foco, p.foco) << p.mensaje;
        EXPECT_EQ(e.usuario.boxes().size(), antes + (p.mensaje.empty() ? 0 : 1));
        if (!p.mensaje.empty()) {
            EXPECT_EQ(e.usuario.boxes().back().title, common::kTituloAplicacion);
        }
        c.foco.clear();
    }
    EXPECT_EQ(c.txtNomCorto, "VISUALIZADO");

    // A folder outside the usual place asks message 8; No stops.
    c.pon_nombre("ACME");
    c.txtDirTrab = "relativa";
    e.usuario.answer_message(vbNo, "La carpeta elegida no se encuentra en la unidad de trabajo habitual.");
    EXPECT_FALSE(c.ValidaDatosCap());

    // Everything in order: registered.
    c.txtDirTrab = e.ruta() + "Bases08";
    EXPECT_TRUE(c.ValidaDatosCap());
    EXPECT_EQ(c.txtDirTrab, e.ruta() + "Bases08/");
    std::string numero;
    EXPECT_EQ(common::fnTraeMdb(e.ruta() + "Bases08/", "ACME", "2008", numero), e.ruta() + "Bases08/0001.mdb");
}

TEST(CapNuevo, MissingMasterComesFirst) {
    Escena e;
    e.instala();
    workbook::clsExcelN motor;
    CapNuevo c(motor);
    c.Form_Load();
    fs::remove(e.programa() / "Master08.mdb");
    e.usuario.answer_message(vbOK, "El archivo del ejercicio actual no existe, consulte con el proveedor");
    EXPECT_FALSE(c.ValidaDatosCap());
}

TEST(CapNuevo, AMissingTemplateIsReportedFrom2004AndOfferedBefore) {
    Escena e;
    e.instala();
    for (const char* yy : {"03", "04"}) {
        common::BaseAbierta base(e.ruta() + "Plantillas" + yy + ".mdb");
        base->execute("DELETE FROM plantilla WHERE dic_tipo = 8");
    }
    workbook::clsExcelN motor;
    CapNuevo c(motor);
    std::vector<std::vector<std::string>> iniciados;
    c.inicia_programa = [&](const std::vector<std::string>& argv) { iniciados.push_back(argv); };
    c.Form_Load();

    c.cboEjercicio.SetListIndex(indice_de(c.cboEjercicio, "2004"));
    EXPECT_EQ(common::gsEjercicio, "2004");
    EXPECT_EQ(c.txtDirTrab, e.ruta() + "Bases04/");
    e.usuario.answer_message(vbOK, "No se encuentra actualizado el archivo Plantillas04.Mdb Favor de copiarlo");
    c.cboTipoDic.SetListIndex(indice_de(c.cboTipoDic, "ESTADOS FINANCIEROS DE EMPRESAS CON PARTICIPACION"));
    EXPECT_EQ(c.cboTipoDic.ListIndex(), -1);

    c.cboEjercicio.SetListIndex(indice_de(c.cboEjercicio, "2003"));
    e.usuario.answer_message(vbYes, "El formato del ejercicio fiscal requerido no existe. Desea generarlo, el proceso");
    const int ocho = indice_de(c.cboTipoDic, "ESTADOS FINANCIEROS DE EMPRESAS CON PARTICIPACION");
    c.cboTipoDic.SetListIndex(ocho);
    EXPECT_EQ(c.cboTipoDic.ListIndex(), ocho);
    ASSERT_EQ(iniciados.size(), 1u);
    EXPECT_EQ(iniciados[0].at(1), "8|2003");
    EXPECT_EQ(fs::path(iniciados[0].at(0)).filename(), "plantillas");

    e.usuario.answer_message(vbNo, "Desea generarlo");
    c.cboTipoDic.SetListIndex(ocho);
    EXPECT_EQ(c.cboTipoDic.ListIndex(), -1);
    EXPECT_EQ(c.lblTitulo, "Nuevo Contribuyente");
    // The chosen year is kept in the settings.
    EXPECT_EQ(GetSetting(kAplicacion, "Inicio", "Ejercicio"), "2003");
}

class ReporteNuevo : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(ReporteNuevo, IsRegisteredBuiltAndOpenedForCapture) {
    const auto [anio, unidad] = GetParam();
    Escena e;
    e.instala();
    common::gsEjercicio = anio;
    workbook::clsExcelN motor;
    CapNuevo c(motor);
    c.Form_Load();
    c.cboTipoDic.SetListIndex(indice_de(c.cboTipoDic, "ESTADOS FINANCIEROS DE INSTITUCIONES DE BANCA"));
    c.cboConEsp.SetListIndex(2);
    c.pon_nombre("acme");
    const std::string carpeta = e.ruta() + "Bases" + anio.substr(2) + "/";
    e.usuario.answer_save_file(carpeta + "Acme.xls");
    c.cmdDirTrab_Click();
    EXPECT_EQ(c.txtNomCorto, "ACME");
    EXPECT_EQ(c.txtDirTrab, carpeta);
    EXPECT_EQ(archivos(carpeta), std::vector<std::string>{}) << "the write probe leaves nothing";

    e.usuario.answer_message(vbOK, "El archivo del dictamen se generó exitosamente \r\n" + unidad);
    c.cmdGenerar_Click();
    EXPECT_TRUE(c.cierra);
    EXPECT_EQ(common::giContribEspecial, 2);
    std::string numero;
    EXPECT_EQ(common::fnTraeMdb(carpeta, "ACME", anio, numero), carpeta + "0001.mdb");
    EXPECT_TRUE(fs::exists(carpeta + "ACME.xls"));
    ASSERT_TRUE(motor.ExcApp) << "the workbook is open for capture";
    auto libro = motor.ExcApp->active_workbook();
    ASSERT_TRUE(libro);
    // The user can type into it.
    libro->sheet("Contribuyente").cells(1, 1).set_value(Variant("escrito"));
    EXPECT_EQ(libro->sheet("Contribuyente").cells(1, 1).text(), "escrito");
    EXPECT_EQ(e.usuario.boxes().back().title, common::gsTitulo);
    motor.CierraExcel();
    cierra_hojas();
}

INSTANTIATE_TEST_SUITE_P(
    Anios, ReporteNuevo,
    ::testing::Values(std::pair<std::string, std::string>{"2008", "Favor de capturar sus cifras en pesos."},
                      std::pair<std::string, std::string>{"2003", "Favor de capturar sus cifras en miles de pesos."}));

TEST(CapNuevo, AFailedBuildLeavesNoRegisterRowAndNoFiles) {
    Escena e;
    e.instala();
    const xl::MacroModule original = *xl::find_macro_module(data::kTemplateModule);
    xl::MacroModule falla = original;
    falla.run = [&](xl::Application& app, xl::Workbook& wb, std::string_view macro,
                    std::span<const Variant> args) -> std::optional<Variant> {
        if (macro == "DicEspecial") throw VbError(1004, "falla");
        return original.run(app, wb, macro, args);
    };
    xl::register_macro_module(data::kTemplateModule, falla);
    workbook::clsExcelN motor;
    CapNuevo c(motor);
    c.Form_Load();
    c.cboTipoDic.SetListIndex(0);
    c.cboConEsp.SetListIndex(0);
    c.pon_nombre("ACME");
    const std::string carpeta = e.ruta() + "Bases08/";
    e.usuario.answer_message(vbOK, "No fue posible abrir el archivo : " + carpeta + "ACME.xls, intentelo nuevamente.");
    c.cmdGenerar_Click();
    xl::register_macro_module(data::kTemplateModule, original);
    EXPECT_TRUE(c.cierra);
    std::string numero;
    EXPECT_EQ(common::fnTraeMdb(carpeta, "ACME", "2008", numero), "");
    EXPECT_EQ(archivos(carpeta), std::vector<std::string>{});
    cierra_hojas();
}

TEST(CapNuevo, TheFolderDialogNeverTouchesAnExistingWorkbookOrReport) {
    Escena e;
    e.instala();
    const std::string carpeta = e.ruta() + "Bases08/";
    common::giContribEspecial = 0;
    ASSERT_EQ(common::ValidaRegNuevo(carpeta, "ACME", "2008", common::ItemTipoDic("E", 1)), 1);
    std::ofstream(carpeta + "ACME.xls") << "trabajo de un año";
    workbook::clsExcelN motor;
    CapNuevo c(motor);
    c.Form_Load();
    c.pon_nombre("ACME");
    e.usuario.answer_save_file(carpeta + "ACME.xls").answer_message(vbNo, "ya existe, desea reemplazarlo?");
    c.cmdDirTrab_Click();
    EXPECT_EQ(c.txtNomCorto, "");
    EXPECT_EQ(c.foco, "txtNomCorto");

    c.pon_nombre("ACME");
    e.usuario.answer_save_file(carpeta + "ACME.xls").answer_message(vbYes, "ya existe, desea reemplazarlo?");
    c.cmdDirTrab_Click();
    std::ifstream in(carpeta + "ACME.xls");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "trabajo de un año");
    std::string numero;
    EXPECT_NE(common::fnTraeMdb(carpeta, "ACME", "2008", numero), "");

    // Cancelling the dialog asks for a valid path.
    e.usuario.answer_save_file("").answer_message(vbOK, "Debe especificar una ruta valida.");
    c.cmdDirTrab_Click();
}

TEST(FrmCapNuevo, BuildsAReportThroughTheRealWidgets) {
    Escena e;
    e.instala();
    prueba::VentanasReales ventanas;
    auto dialogo_ptr = std::make_unique<FrmCapNuevo>();
    FrmCapNuevo& dialogo = *dialogo_ptr;
    const std::string carpeta = e.ruta() + "Bases08/";
    e.usuario.answer_save_file(carpeta + "NUEVO.xls")
        .answer_message(vbOK, "El archivo del dictamen se generó exitosamente");
    QTimer::singleShot(0, [&] {
        auto* tipo = dialogo.findChild<QComboBox*>("cboTipoDic");
        auto* especial = dialogo.findChild<QComboBox*>("cboConEsp");
        auto* nombre = dialogo.findChild<QLineEdit*>("txtNomCorto");
        ASSERT_TRUE(tipo && especial && nombre);
        EXPECT_FALSE(dialogo.findChild<QLineEdit*>("txtDirTrab")->isEnabled());
        tipo->setCurrentIndex(0);
        emit tipo->activated(0);
        especial->setCurrentIndex(0);
        emit especial->activated(0);
        QTest::keyClicks(nombre, "nuevo-");
        EXPECT_EQ(nombre->text(), "NUEVO");
        QTest::mouseClick(dialogo.findChild<QPushButton*>("cmdDirTrab"), Qt::LeftButton);
        QTest::mouseClick(dialogo.findChild<QPushButton*>("cmdGenerar"), Qt::LeftButton);
    });
    ventanas.host.show(dialogo.hospedada(), ShowMode::Modal);
    EXPECT_FALSE(dialogo.isVisible());
    EXPECT_TRUE(fs::exists(carpeta + "NUEVO.xls"));
    // The workbook stays open for capture after the dialog is gone.
    dialogo_ptr.reset();
    EXPECT_EQ(xl::Application::instances().size(), 1u);
    cierra_hojas();
}

// A folder picked with "..." is taken whole or refused: at the register's width (80 characters
// with its closing "/") and below the report is made there; one character more is refused at
// once with the shared message naming it, and no report is made, neither there nor in the folder
// the box held before (the year folder, which a folder one character inside it would become if
// it were cut to the register's width).
TEST(FrmCapNuevo, AFolderPickedWithTheButtonIsTakenWholeOrRefusedNamingIt) {
    for (const std::size_t largo : {79, 80, 81, 0}) {
        SCOPED_TRACE(largo);
        Escena e;
        e.instala();
        prueba::VentanasReales ventanas;
        const std::string anio = e.ruta() + "Bases08/";
        ASSERT_EQ(anio.size(), common::kAnchoCarpetaRegistro);
        // <temporary folder>/<x...>/ of the length wanted; 0: "x/" inside the year folder.
        const std::string raiz = e.raiz().string() + "/";
        const std::string carpeta = largo ? raiz + std::string(largo - raiz.size() - 1, 'x') + "/" : anio + "x/";
        ASSERT_EQ(carpeta.size(), largo ? largo : 82);
        fs::create_directories(carpeta);
        const bool cabe = carpeta.size() <= common::kAnchoCarpetaRegistro;
        const std::string larga = common::carpeta_fuera_del_registro(carpeta);
        EXPECT_EQ(larga.empty(), cabe);

        auto dialogo_ptr = std::make_unique<FrmCapNuevo>();
        FrmCapNuevo& dialogo = *dialogo_ptr;
        e.usuario.answer_save_file(carpeta + "NUEVO.xls");
        if (cabe) {
            e.usuario.answer_message(vbOK, "El archivo del dictamen se generó exitosamente");
        } else {
            e.usuario.answer_message(vbOK, larga)
                .answer_message(vbOK, "Debe especificar el Directorio de Trabajo para poder ejecutar esta operación.");
        }
        QTimer::singleShot(0, [&] {
            auto* tipo = dialogo.findChild<QComboBox*>("cboTipoDic");
            auto* especial = dialogo.findChild<QComboBox*>("cboConEsp");
            auto* caja = dialogo.findChild<QLineEdit*>("txtDirTrab");
            tipo->setCurrentIndex(0);
            emit tipo->activated(0);
            especial->setCurrentIndex(0);
            emit especial->activated(0);
            QTest::keyClicks(dialogo.findChild<QLineEdit*>("txtNomCorto"), "nuevo");
            QTest::mouseClick(dialogo.findChild<QPushButton*>("cmdDirTrab"), Qt::LeftButton);
            EXPECT_EQ(caja->text().toStdString(), cabe ? carpeta : "") << "the box shows what is taken";
            QTest::mouseClick(dialogo.findChild<QPushButton*>("cmdGenerar"), Qt::LeftButton);
            if (dialogo.isVisible()) QTest::mouseClick(dialogo.findChild<QPushButton*>("cmdSalir"), Qt::LeftButton);
        });
        ventanas.host.show(dialogo.hospedada(), ShowMode::Modal);
        EXPECT_EQ(e.usuario.pending(), 0u);
        std::string numero;
        EXPECT_EQ(fs::exists(carpeta + "NUEVO.xls"), cabe);
        EXPECT_EQ(common::fnTraeMdb(carpeta, "NUEVO", "2008", numero).empty(), !cabe);
        EXPECT_EQ(common::fnTraeMdb(anio, "NUEVO", "2008", numero), "") << "nothing is made in the year folder";
        for (const std::string& f : archivos(anio)) {
            EXPECT_EQ(f, "x") << "nothing is made in the year folder";
        }
        if (!cabe) {
            EXPECT_EQ(archivos(carpeta), std::vector<std::string>{});
        }
        dialogo_ptr.reset();
        cierra_hojas();
    }
}

}  // namespace
}  // namespace korvel::ui
