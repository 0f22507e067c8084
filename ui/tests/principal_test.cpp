/*
 * Exercises the main menu logic, Principal, against a fake set of surrounding windows, and the Qt
 * main window frmPrincipal built on it, each over a prueba::Escena that supplies the scripted
 * user, the program folder and the report folders. Each Principal test builds a Ventanas fake, a
 * workbook engine and a set of subsystem entry points, then drives menu clicks, function keys and
 * command buttons. It checks the recorded calls, the global ComandoActual and the message boxes
 * the scripted user answered. The frmPrincipal tests do the same through real widgets found by
 * object name, and check when the progress and grand-totals windows are first built.
 */
#include "ui/principal.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/globals.h"
#include "common/register.h"
#include "platform/xl/application.h"
#include "platform/xl/window/workbook_window.h"
#include "ui/frm_apoyo.h"
#include "ui/frm_cap_nuevo.h"
#include "ui/frm_principal.h"
#include "ui/tests/scene.h"
#include "workbook/cls_excel_n.h"

namespace korvel::ui {
namespace {

namespace fs = std::filesystem;
using prueba::Escena;

// The windows around the menu, standing in for the real ones.
struct Ventanas : VentanasPrincipal {
    // The chooser hands this path back; an empty value makes selecciona_dictamen return 1, which
    // the menu treats as a cancelled choice.
    std::string elegido;  // the chooser's answer ("" = cancelled)
    std::vector<std::string> titulos;
    // Counters of how many times each window was asked for, so a test can check that a command
    // reached exactly one of them.
    int nuevos = 0, folios = 0, acerca = 0, terminado = 0;
    std::string ayuda;
    // Decides which exit question Principal asks: the short one when false, the warning about a
    // running process when true.
    bool progreso = false;
    int16_t selecciona_dictamen(const std::string& titulo, std::string& ruta) override {
        titulos.push_back(titulo);
        ruta = elegido;
        return elegido.empty() ? 1 : 0;
    }
    void captura_nuevo() override { ++nuevos; }
    void muestra_login_folio() override { ++folios; }
    void muestra_acerca() override { ++acerca; }
    void muestra_ayuda(const std::string& m) override { ayuda = m; }
    bool progreso_visible() override { return progreso; }
    void termina() override { ++terminado; }
};

TEST(Principal, MenuClickMarksTheEntryAndRecordsTheCommand) {
    Escena e;
    e.instala();
    Ventanas v;
    workbook::clsExcelN motor;
    Principal p(v, EntradasSubsistemas{}, motor);
    // Each pair is a menu index and the command string it must leave in common::ComandoActual,
    // with the entry marked as the current one.
    const std::pair<int, const char*> casos[] = {{1, "1"}, {2, "2"}, {8, "8"}};
    for (const auto& [indice, comando] : casos) {
        p.lblMenu_Click(indice);
        EXPECT_EQ(common::ComandoActual, comando);
        EXPECT_EQ(p.marcada, indice);
    }
    // Entry 1 opened the capture window and entry 8 the folio prompt, each once, and entry 2 asked
    // the chooser once with the title shown.
    EXPECT_EQ(v.nuevos, 1);
    EXPECT_EQ(v.folios, 1);
    EXPECT_EQ(v.titulos, std::vector<std::string>{"3. Modificar un Dictamen"});
    // Commands whose subsystem is missing say so instead of doing nothing.
    for (int i : {0, 4, 5, 6}) {
        e.usuario.answer_message(vbOK, kNoDisponible);
        p.lblMenu_Click(i);
        // Entry 0 records command "1", not "0"; entries 4 to 6 record their own index.
        EXPECT_EQ(common::ComandoActual, i == 0 ? "1" : std::to_string(i));
    }
    // gsFormaLlamante is a global shared by every test, so it is cleared here to keep later tests
    // from seeing this value.
    EXPECT_EQ(common::gsFormaLlamante, "frmEnvioRecepcionKorvel");
    common::gsFormaLlamante.clear();
}

TEST(Principal, FunctionKeysToggleTheFolioEntryAndEntrySevenStaysHidden) {
    Escena e;
    Ventanas v;
    workbook::clsExcelN motor;
    Principal p(v, EntradasSubsistemas{}, motor);
    EXPECT_FALSE(p.visible[8]);
    // 115 and 117 are the Windows virtual-key codes of F4 and F6. After two F4 presses entry 8 is
    // shown, and F6 hides it again.
    p.Form_KeyDown(115);
    p.Form_KeyDown(115);
    EXPECT_TRUE(p.visible[8]);
    p.Form_KeyDown(117);
    EXPECT_FALSE(p.visible[8]);
    EXPECT_FALSE(p.visible[7]);
}

TEST(Principal, ExitAsksAccordingToTheProgressWindow) {
    Escena e;
    Ventanas v;
    workbook::clsExcelN motor;
    Principal p(v, EntradasSubsistemas{}, motor);
    common::ComandoActual = "2";
    e.usuario.answer_message(vbNo, "¿ Desea salir de KORVEL ?");
    // With the progress window hidden, the short question is asked; answering No returns 0 and
    // leaves the current command untouched.
    EXPECT_EQ(p.SalirPrincipal(), 0);
    EXPECT_EQ(common::ComandoActual, "2");
    v.progreso = true;
    // The expected text must match exactly, including the CRLF and the 41 spaces that pad the
    // second line.
    e.usuario.answer_message(vbYes,
                             "Al parecer se esta ejecutando un proceso y si sale puede dañar el archivo que se "
                             "esta procesando.\r\n" +
                                 std::string(41, ' ') + "¿Realmente desea salir de KORVEL?");
    // Command button 3 is the exit; Yes ends the program through termina() and clears the current
    // command, with an exclamation icon on the box.
    p.picComandos_Click(3);
    EXPECT_EQ(v.terminado, 1);
    EXPECT_EQ(common::ComandoActual, "");
    EXPECT_EQ(e.usuario.boxes().back().icon, MsgIcon::Exclamation);
}

TEST(Principal, HelpNeedsTheManual) {
    Escena e;
    Ventanas v;
    workbook::clsExcelN motor;
    Principal p(v, EntradasSubsistemas{}, motor);
    e.usuario.answer_message(vbOK, "Imposible mostrar los contenidos de la Ayuda.");
    // Without the manual PDF under the program folder, help shows an error box and muestra_ayuda
    // is never called.
    p.picComandos_Click(2);
    EXPECT_TRUE(v.ayuda.empty());
    fs::create_directories(e.programa() / "Manual");
    std::ofstream(e.programa() / "Manual" / "M_UsuarioKorvel2008.pdf") << "%PDF-1.4";
    // Once the file exists, its full path is handed to muestra_ayuda.
    p.picComandos_Click(2);
    EXPECT_EQ(fs::path(v.ayuda).filename(), "M_UsuarioKorvel2008.pdf");
    p.picComandos_Click(1);
    EXPECT_EQ(v.acerca, 1);
}

TEST(Principal, DeleteAndModifyAReport) {
    Escena e;
    e.instala();
    const std::string carpeta = e.ruta() + "Bases08/";
    // Registers report ACME for 2008 as type "E" 1; a result of 1 means the registration was
    // accepted.
    ASSERT_EQ(common::ValidaRegNuevo(carpeta, "ACME", "2008", common::ItemTipoDic("E", 1)), 1);
    {
        workbook::clsExcelN m;
        ASSERT_TRUE(m.pfLlenaAnexoN(carpeta + "ACME.xls", 1));
    }
    Ventanas v;
    workbook::clsExcelN motor;
    Principal p(v, EntradasSubsistemas{}, motor);

    // Modify opens the workbook and lets it go to the user.
    v.elegido = carpeta + "ACME.xls";
    p.lblMenu_Click(2);
    // Modify hands the workbook to the user: the engine no longer holds an application, and
    // exactly one instance stays open.
    EXPECT_FALSE(motor.ExcApp);
    auto abiertos = xl::Application::instances();
    ASSERT_EQ(abiertos.size(), 1u);
    // Quitting it keeps later instance counts in this test and in others starting from zero.
    abiertos[0]->quit();

    // Cancelled choice: nothing.
    v.elegido.clear();
    p.lblMenu_Click(3);

    // Delete, answered No then Yes.
    v.elegido = carpeta + "ACME.xls";
    e.usuario.answer_message(vbNo, "¿Esta usted seguro de eliminar este archivo?");
    p.lblMenu_Click(3);
    // Answering No to the confirmation leaves the workbook in place.
    EXPECT_TRUE(fs::exists(carpeta + "ACME.xls"));
    e.usuario.answer_message(vbYes, "¿Esta usted seguro")
        .answer_message(vbOK, "El borrado del dictamen se realizó con éxito.");
    p.lblMenu_Click(3);
    EXPECT_FALSE(fs::exists(carpeta + "ACME.xls"));
    std::string numero;
    // After deletion the registration is gone too, so looking up its database number gives an
    // empty string.
    EXPECT_EQ(common::fnTraeMdb(carpeta, "ACME", "2008", numero), "");

    // Modify on a report whose workbook and database are gone.
    ASSERT_EQ(common::ValidaRegNuevo(carpeta, "BETA", "2008", common::ItemTipoDic("E", 1)), 1);
    v.elegido = carpeta + "BETA.xls";
    e.usuario.answer_message(vbOK, "No existe la base de datos para generar el archivo");
    p.lblMenu_Click(2);
}

TEST(Principal, CommandsHandTheirWorkToTheSubsystemsEntryPoints) {
    Escena e;
    e.instala();
    const std::string carpeta = e.ruta() + "Bases07/";
    // Conversion switches years, so the test starts from 2007 to check that the year is restored
    // afterwards.
    common::gsEjercicio = "2007";
    ASSERT_EQ(common::ValidaRegNuevo(carpeta, "ACME", "2007", common::ItemTipoDic("E", 2)), 1);
    std::ofstream(carpeta + "ACME.xls") << "libro";
    std::ofstream(carpeta + "0001.MDB") << "base";
    Ventanas v;
    workbook::clsExcelN motor;
    std::vector<std::string> llamadas;
    EntradasSubsistemas en;
    std::vector<std::string> validadas;
    // Records the year that is current each time validation runs, to show that both years are
    // checked and in which order.
    en.fnValidaBasesEnvio = [&] {
        validadas.push_back(common::gsEjercicio);
        return true;
    };
    en.pfGuardarComo = [&](const std::string& base, int tipo, const std::string& f, const std::string& n) -> long {
        llamadas.push_back("convierte " + base + " " + std::to_string(tipo) + " " + f + " " + n);
        return 1;
    };
    en.fnCierraExcel = [&](const std::string&) {
        llamadas.push_back("cierra");
        return true;
    };
    en.pfRespaldaDictamen = [&](const std::string& f, const std::string& n, const std::string& anio,
                                const std::string& destino, std::string& mensaje) -> int16_t {
        llamadas.push_back("respalda " + f + " " + n + " " + anio + " " + destino);
        mensaje.clear();
        return 0;
    };
    en.pfRestauraRespaldo = [&](const std::string& a, const std::string& d, const std::string& anio, std::string&) {
        llamadas.push_back("restaura " + a + " " + d + " " + anio);
    };
    en.pfLlenaAnexoA = [&](const std::string&, const std::string& f, const std::string& id, const std::string& n,
                           int tipo, int formulas) -> long {
        llamadas.push_back("regenera " + f + " " + id + " " + n + " " + std::to_string(tipo) + " " +
                           std::to_string(formulas));
        return 0;
    };
    Principal p(v, en, motor);
    v.elegido = carpeta + "ACME.xls";

    // Conversion: both years checked, the 2007 report handed over; a failure closes the run.
    p.lblMenu_Click(0);
    // Validation runs for 2008 and then 2007, and gsEjercicio ends back on 2007.
    EXPECT_EQ(validadas, (std::vector<std::string>{"2008", "2007"}));
    EXPECT_EQ(common::gsEjercicio, "2007");
    ASSERT_GE(llamadas.size(), 2u);
    // The conversion receives the report's database path, its type 2, the folder and the workbook
    // name; the close call follows it.
    EXPECT_EQ(llamadas[0], "convierte " + carpeta + "0001.MDB 2 " + carpeta + " ACME.xls");
    EXPECT_EQ(llamadas[1], "cierra");
    llamadas.clear();

    // Backup: the save dialog names the archive.
    e.usuario.answer_save_file(e.ruta() + "resp/ACME.kor").answer_message(vbOK, "El archivo se respaldo exitosamente.");
    p.lblMenu_Click(5);
    ASSERT_EQ(llamadas.size(), 1u);
    // The backup receives folder, report name, year and the chosen destination without its ".kor"
    // extension.
    EXPECT_EQ(llamadas[0], "respalda " + carpeta + " ACME 2007 " + e.ruta() + "resp/ACME");
    // The box before the final success message is the save dialog, titled "Especifique la ruta".
    EXPECT_EQ(e.usuario.boxes().at(e.usuario.boxes().size() - 2).title, "Especifique la ruta");
    llamadas.clear();

    // An older report, chosen by its database's name, backs up that database.
    v.elegido = carpeta + "0001.mdb.ACME.xls";
    e.usuario.answer_save_file(e.ruta() + "resp/V.kor").answer_message(vbOK, "El archivo se respaldo exitosamente.");
    p.lblMenu_Click(5);
    ASSERT_EQ(llamadas.size(), 1u);
    EXPECT_EQ(llamadas[0], "respalda " + carpeta + " ACME 2007 " + e.ruta() + "resp/V");
    // Worked example: "/d/Bases02/0009.MDB.LUZmdb.Xls" drops the leading number and the ".Xls"
    // ending, and the "mdb" after the name becomes the extension, giving "/d/Bases02/LUZ.mdb".
    EXPECT_EQ(Principal::ruta_base_antigua("/d/Bases02/0009.MDB.LUZmdb.Xls"), "/d/Bases02/LUZ.mdb");
    v.elegido = carpeta + "ACME.xls";
    llamadas.clear();

    // Restore: the open dialog names the archive, cancelled first.
    e.usuario.answer_open_file("");
    p.lblMenu_Click(6);
    EXPECT_TRUE(llamadas.empty());
    e.usuario.answer_open_file(e.ruta() + "resp/ACME.kor");
    p.lblMenu_Click(6);
    ASSERT_EQ(llamadas.size(), 1u);
    // Restore receives the archive, the year's folder without a trailing slash, and the year.
    EXPECT_EQ(llamadas[0], "restaura " + e.ruta() + "resp/ACME.kor " + e.ruta() + "Bases07 2007");
    // The dialog opens in the year's folder as it is spelt on disk.
    EXPECT_EQ(e.usuario.boxes().back().folder, e.ruta() + "Bases07");
    EXPECT_TRUE(fs::is_directory(e.usuario.boxes().back().folder));
    llamadas.clear();

    // Modify with the workbook replaced: the template is checked before the workbook goes.
    fs::remove(carpeta + "ACME.xls");
    // With the workbook gone, Yes asks for regeneration; the call carries the folder, database
    // number "0001", file name, type 2 and 0 formulas.
    e.usuario.answer_message(vbYes, "No existe el archivo en Excel, Desea generarlo");
    p.lblMenu_Click(2);
    ASSERT_EQ(llamadas.size(), 1u);
    EXPECT_EQ(llamadas[0], "regenera " + carpeta + " 0001 ACME.xls 2 0");
    llamadas.clear();
    fs::remove(carpeta + "ACME.xls");
    {
        // The block closes the template database before the menu runs. Removing the type-2 rows
        // makes the template check fail, so nothing is regenerated.
        common::BaseAbierta pl(e.ruta() + "Plantillas07.mdb");
        pl->execute("DELETE FROM plantilla WHERE dic_tipo = 2");
    }
    e.usuario.answer_message(vbYes, "No existe el archivo en Excel, Desea generarlo")
        .answer_message(vbOK, "No se encuentra actualizado el archivo Plantillas07");
    p.lblMenu_Click(2);
    EXPECT_TRUE(llamadas.empty());
}

TEST(frmPrincipal, StartsShowsTheMenuAndCreatesAReport) {
    Escena e;
    xl::window::WorkbookWindows libros;
    frmPrincipal ventana(e.servicios(), EntradasSubsistemas{});
    // arranca() must succeed before the window is shown; it sets the long title.
    ASSERT_TRUE(ventana.arranca());
    EXPECT_EQ(ventana.windowTitle(), kTituloLargo);
    ventana.show();
    QApplication::processEvents();
    // Nine menu labels exist; only the first seven are visible, and each visible one is at least
    // as wide as its text needs.
    for (int i = 0; i < 9; ++i) {
        auto* l = ventana.findChild<QLabel*>(QString("lblMenu_%1").arg(i));
        ASSERT_TRUE(l);
        EXPECT_EQ(l->text().toStdString(), kMenu[static_cast<size_t>(i)]);
        EXPECT_EQ(l->isVisible(), i < 7) << i;
        if (l->isVisible()) {
            EXPECT_GE(l->width(), l->sizeHint().width()) << "entry " << i << " is clipped";
        }
    }
    const std::string carpeta = e.ruta() + "Bases08/";
    // When the new-report dialog appears, the hook fills its type, kind and name and presses
    // Generar, all inside the modal flow started by the click below.
    e.usuario.when_shown("FrmCapNuevo", [&](HostedWindow& w) {
        auto* d = dynamic_cast<FrmCapNuevo*>(static_cast<QtHostedWindow&>(w).widget());
        ASSERT_TRUE(d);
        d->control().cboTipoDic.SetListIndex(0);
        d->control().cboConEsp.SetListIndex(0);
        d->control().pon_nombre("ACME");
        QTest::mouseClick(d->findChild<QPushButton*>("cmdGenerar"), Qt::LeftButton);
    });
    e.usuario.answer_message(vbOK, "El archivo del dictamen se generó exitosamente");
    QTest::mouseClick(ventana.findChild<QLabel*>("lblMenu_1"), Qt::LeftButton);
    EXPECT_EQ(common::ComandoActual, "1");
    EXPECT_TRUE(ventana.findChild<QLabel*>("lblMenu_1")->font().bold());
    EXPECT_TRUE(fs::exists(carpeta + "ACME.xls"));
    // The new report is open for capture in its workbook window.
    const auto abiertas = xl::Application::instances();
    ASSERT_EQ(abiertas.size(), 1u);
    // The workbook window is found from the application instance the new report opened in, and
    // must show more than one sheet tab.
    xl::window::WorkbookWindow* libro = libros.window_of(*abiertas[0]);
    ASSERT_TRUE(libro);
    EXPECT_TRUE(libro->isVisible());
    EXPECT_GT(libro->tabs()->count(), 1);
    for (const auto& app : xl::Application::instances()) app->quit();

    QTest::keyClick(&ventana, Qt::Key_F4);
    EXPECT_TRUE(ventana.findChild<QLabel*>("lblMenu_8")->isVisible());
    int terminado = 0;
    ventana.al_terminar = [&] { ++terminado; };
    // Two answers are queued: No for the window's close request and Yes for the exit button.
    e.usuario.answer_message(vbNo, "¿ Desea salir de KORVEL ?").answer_message(vbYes, "¿ Desea salir de KORVEL ?");
    ventana.close();
    // Closing the window asks the exit question, and No keeps it open.
    EXPECT_TRUE(ventana.isVisible());
    QTest::mouseClick(ventana.findChild<QPushButton*>("picComandos_3"), Qt::LeftButton);
    EXPECT_EQ(terminado, 1);
}

// The entry shows bold (and the pointer beside it) while its command runs, not after.
TEST(frmPrincipal, TheEntryTurnsBoldBeforeItsCommandRuns) {
    Escena e;
    EntradasSubsistemas entradas;
    // The hook reads through this pointer, which can only be set once the window exists, after the
    // entry points are copied into it.
    frmPrincipal* v = nullptr;
    int negrita = -1;
    entradas.fnValidaBasesEnvio = [&] {
        // Reads the entry's boldness at the moment the command calls validation; returning false
        // stops the command there.
        negrita = v->findChild<QLabel*>("lblMenu_1")->font().bold();
        return false;
    };
    frmPrincipal ventana(e.servicios(), entradas);
    v = &ventana;
    ASSERT_TRUE(ventana.arranca());
    ventana.show();
    QTest::mouseClick(ventana.findChild<QLabel*>("lblMenu_1"), Qt::LeftButton);
    EXPECT_EQ(negrita, 1);
}

// Yes to the exit question ends the program also while a run shows the progress window,
// which refuses to be closed until the run ends.
TEST(frmPrincipal, YesToTheExitQuestionEndsTheProgramDuringARun) {
    Escena e;
    frmPrincipal ventana(e.servicios(), EntradasSubsistemas{});
    ASSERT_TRUE(ventana.arranca());
    ventana.show();
    // Starting a run shows the progress window.
    ventana.progreso().inicia();
    ASSERT_TRUE(ventana.progreso().isVisible());
    e.usuario.answer_message(vbYes, "¿Realmente desea salir de KORVEL?");
    // Deferring the click until the event loop runs lets exec() below be entered first, so the
    // program's ending can stop that loop.
    QTimer::singleShot(0, &ventana, [&] {
        QTest::mouseClick(ventana.findChild<QPushButton*>("picComandos_3"), Qt::LeftButton);
    });
    QTimer guarda;  // ends the wait when the program does not end; it goes with the test
    guarda.setSingleShot(true);
    // Exit code 7 tells a timeout apart from the program's own exit with 0.
    QObject::connect(&guarda, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guarda.start(5000);
    EXPECT_EQ(QApplication::exec(), 0) << "the program did not end";
    EXPECT_FALSE(ventana.isVisible());
    EXPECT_FALSE(ventana.progreso().isVisible());
    // Lets the progress window close again once the test ends.
    ventana.progreso().HabilitaClick();
}

// The progress and grand-totals windows are built when a run first writes to them, not at the
// start; asking whether they are shown builds nothing.
TEST(frmPrincipal, TheProgressAndGrandTotalsWindowsAreBuiltAtTheirFirstUse) {
    Escena e;
    frmPrincipal ventana(e.servicios(), EntradasSubsistemas{});
    ASSERT_TRUE(ventana.arranca());
    // Asking Visible() through the accessors must build neither window, as the checks for missing
    // child widgets confirm.
    EXPECT_FALSE(ventana.ventana_progreso().Visible());
    EXPECT_FALSE(ventana.ventana_gran_total().Visible());
    EXPECT_EQ(ventana.findChild<QWidget*>("frmWinLog"), nullptr);
    EXPECT_EQ(ventana.findChild<QWidget*>("frmGranTotal"), nullptr);

    // The first write builds the progress window and records the state text without showing it.
    ventana.ventana_progreso().EscribeWinLog("Validando", false);
    ASSERT_NE(ventana.findChild<QWidget*>("frmWinLog"), nullptr);
    EXPECT_EQ(ventana.progreso().estado().actual(), "Validando");
    EXPECT_FALSE(ventana.ventana_progreso().Visible());
    ventana.ventana_progreso().HabilitaClick();

    ventana.ventana_gran_total().PonDictamen("Dictamen: libro.xls");
    ASSERT_NE(ventana.findChild<QWidget*>("frmGranTotal"), nullptr);
    // The accessor returns the same widget that was built as frmGranTotal.
    EXPECT_EQ(static_cast<QWidget*>(&ventana.gran_total()), ventana.findChild<QWidget*>("frmGranTotal"));
}

}  // namespace
}  // namespace korvel::ui
