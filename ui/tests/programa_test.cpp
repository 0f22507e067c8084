/*
 * Runs the menu through the program's real subsystems. ProgramaArrancado starts a Programa over a
 * scene, puts its base-validation service into the start-up services, builds the main window with
 * the program's entry points, and hands that window back to the program. The tests then drive
 * backup, delete and restore end to end, and check how the submission window opened from the menu
 * works with the access-code prompt and the report chooser.
 */
#include "ui/programa.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QApplication>
#include <QTest>
#include <filesystem>

#include "common/catalogue.h"
#include "common/globals.h"
#include "common/register.h"
#include "platform/interaction/interaction.h"
#include "platform/xl/application.h"
#include "ui/frm_principal.h"
#include "ui/interaction/qt_interaction.h"
#include "ui/tests/scene.h"
#include "workbook/cls_excel_n.h"

namespace korvel::ui {
namespace {

namespace fs = std::filesystem;
using prueba::Escena;

// The program started over a scene: its main window up, its services installed.
struct ProgramaArrancado {
    Escena e;
    Programa programa;
    // Members are built in declaration order, so the scene and the program already exist when this
    // lambda runs, and ventana is built after the services.
    ServiciosInicio servicios = [this] {
        auto s = e.servicios();
        s.valida_bases = programa.inicio(Escena::compilados().string()).valida_bases;
        return s;
    }();
    frmPrincipal ventana{servicios, programa.entradas()};
    // The program gets its window only after the window has been constructed.
    ProgramaArrancado() { programa.pon_ventana(ventana); }
    ~ProgramaArrancado() {
        // Quits every open workbook application so no instance carries over into the next test.
        for (const auto& app : xl::Application::instances()) app->quit();
    }
};

// Backup, delete and restore of a report, through the menu and the program's real subsystems.
TEST(Programa, BackupDeleteAndRestoreThroughTheMenu) {
    ProgramaArrancado p0;
    auto& e = p0.e;
    auto& programa = p0.programa;
    auto& ventana = p0.ventana;
    ASSERT_TRUE(ventana.arranca());
    const std::string carpeta = e.ruta() + "Bases08/";
    ASSERT_EQ(common::ValidaRegNuevo(carpeta, "ACME", "2008", common::ItemTipoDic("E", 1)), 1);
    {
        workbook::clsExcelN m;
        ASSERT_TRUE(m.pfLlenaAnexoN(carpeta + "ACME.xls", 1));
        std::string libro = carpeta + "ACME.xls";
        // The database must be built for the backup to have something to save; on failure the
        // program log is printed.
        ASSERT_EQ(m.CreaBaseDatos(libro), 0) << e.archivo("Korvel.Log");
    }
    // A chooser that always returns the set path with result 0; the other windows do nothing.
    struct Elige : VentanasPrincipal {
        frmPrincipal& v;
        std::string ruta;
        explicit Elige(frmPrincipal& w) : v(w) {}
        int16_t selecciona_dictamen(const std::string&, std::string& r) override {
            r = ruta;
            return 0;
        }
        void captura_nuevo() override {}
        void muestra_login_folio() override {}
        void muestra_acerca() override {}
        void muestra_ayuda(const std::string&) override {}
        bool progreso_visible() override { return false; }
        void termina() override {}
    } elige(ventana);
    elige.ruta = carpeta + "ACME.xls";
    workbook::clsExcelN motor;
    // A separate Principal drives the menu with the program's real entry points instead of fakes.
    Principal p(elige, programa.entradas(), motor);

    // The backup destination folder must already exist.
    fs::create_directories(e.programa() / "resp");
    e.usuario.answer_save_file(e.ruta() + "resp/ACME.kor").answer_message(vbOK, "El archivo se respaldo exitosamente.");
    p.lblMenu_Click(5);
    ASSERT_TRUE(fs::exists(e.programa() / "resp" / "ACME.kor")) << e.archivo("Korvel.Log");

    e.usuario.answer_message(vbYes, "¿Esta usted seguro")
        .answer_message(vbOK, "El borrado del dictamen se realizó con éxito.");
    p.lblMenu_Click(3);
    ASSERT_FALSE(fs::exists(carpeta + "ACME.xls"));

    e.usuario.answer_open_file(e.ruta() + "resp/ACME.kor")
        .answer_message(vbOK, "El dictamen se restauró exitosamente.");
    p.lblMenu_Click(6);
    // After the restore, both the workbook and the report's registration are back.
    EXPECT_FALSE(common::fnExisteArchivo(carpeta + "ACME.xls").empty()) << e.archivo("Korvel.Log");
    std::string numero;
    EXPECT_NE(common::fnTraeMdb(carpeta, "ACME", "2008", numero), "");
    for (const auto& app : xl::Application::instances()) app->quit();
}

// The submission window opened from the menu: F4 in its action list shows the access-code
// prompt of the main window, without modality.
TEST(Programa, F4InTheSubmissionWindowOpensTheAccessCodePrompt) {
    ProgramaArrancado p;
    auto& ventana = p.ventana;
    ASSERT_TRUE(ventana.arranca());
    // Opens the submission window as a child of the main window; the access-code prompt must not
    // exist yet.
    p.programa.entradas().muestra_envio();
    auto* envio = ventana.findChild<QWidget*>("frmEnvioRecepcionKorvel");
    ASSERT_NE(envio, nullptr);
    ASSERT_EQ(ventana.findChild<QWidget*>("frmLoginFolio"), nullptr);
    QTest::keyClick(envio->findChild<QComboBox*>("cmbAccion"), Qt::Key_F4);
    auto* prompt = ventana.findChild<QWidget*>("frmLoginFolio");
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->isVisible());
    // The prompt is built on F4 and shown without modality.
    EXPECT_FALSE(prompt->isModal());
}


// After the report chooser closes, the submission window that asked for it is in front again.
TEST(Programa, TheSubmissionWindowComesBackInFrontAfterTheChooser) {
    ProgramaArrancado p;
    auto& ventana = p.ventana;
    ASSERT_TRUE(ventana.arranca());
    prueba::VentanasReales ventanas;
    ventana.show();
    p.programa.entradas().muestra_envio();
    auto* envio = ventana.findChild<QWidget*>("frmEnvioRecepcionKorvel");
    ASSERT_NE(envio, nullptr);
    envio->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(envio));
    auto* accion = envio->findChild<QComboBox*>("cmbAccion");
    accion->setCurrentIndex(0);
    // Emitting activated stands for the person choosing the first action, which the button below
    // then carries out.
    emit accion->activated(0);
    // The chooser comes up over the main window; the person leaves it with Salir.
    QTimer::singleShot(0, [] {
        // This runs inside the chooser's modal loop, started by the click below, so the active
        // modal widget is the chooser.
        QWidget* chooser = QApplication::activeModalWidget();
        ASSERT_TRUE(chooser);
        EXPECT_EQ(chooser->objectName().toStdString(), "FrmAbrir");
        chooser->findChild<QPushButton*>("cmdSalir")->click();
    });
    // The click blocks until the chooser is left with Salir, after which the submission window
    // must be active again.
    QTest::mouseClick(envio->findChild<QPushButton*>("cmdEntrada"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitForWindowActive(envio));
    EXPECT_EQ(QApplication::activeWindow(), envio);
}

}  // namespace
}  // namespace korvel::ui
