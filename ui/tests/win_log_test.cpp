/*
 * Tests the log window's line logic: GiraCaracter's spinner cycle, how WinLog builds its current
 * line and commits it to a log padded with blank lines, and how frmWinLog shows both in its txtTmp
 * and txtLog widgets. Each WinLog case calls Form_Load first. Each frmWinLog run starts with
 * inicia and ends with HabilitaClick, after which Salir is enabled and the window can close.
 */
#include "ui/win_log.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "common/globals.h"
#include "ui/frm_win_log.h"
#include "ui/tests/scene.h"

namespace korvel::ui {
namespace {

// Nine lines of a space and CR LF each, the log as Form_Load leaves it, so the first committed
// line lands below them.
const std::string kNueveBlancos = " \r\n \r\n \r\n \r\n \r\n \r\n \r\n \r\n \r\n";

TEST(GiraCaracter, CyclesThroughTheFourCharacters) {
    EXPECT_EQ(GiraCaracter("|"), "/");
    EXPECT_EQ(GiraCaracter("/"), "-");
    EXPECT_EQ(GiraCaracter("-"), "\\");
    EXPECT_EQ(GiraCaracter("\\"), "|");
    // Any text that is not one of the four characters, the empty one included, restarts the cycle
    // at "|".
    EXPECT_EQ(GiraCaracter(""), "|");
    EXPECT_EQ(GiraCaracter("x"), "|");
}

TEST(WinLog, CurrentLineTurnsAndGrows) {
    struct Paso {
        std::string texto;
        bool gira;
        std::string actual;
    };
    // Each inner vector is one fresh window's writes. In the second case, "A" sets the line, the
    // first flagged "." appends a space and "|", and each later one swaps that last character for
    // the next in the cycle, wrapping from "\\" to "|". Flagged text other than "." replaces a
    // trailing spinner character, so the first case ends with two spaces before "..... Ok".
    const std::vector<std::vector<Paso>> casos = {
        {{"Llenando información de Contribuyente ", false, "Llenando información de Contribuyente "},
         {".", true, "Llenando información de Contribuyente  |"},
         {".", true, "Llenando información de Contribuyente  /"},
         {"..... Ok", true, "Llenando información de Contribuyente  ..... Ok"}},
        {{"A", false, "A"},
         {".", true, "A |"},
         {".", true, "A /"},
         {".", true, "A -"},
         {".", true, "A \\"},
         {".", true, "A |"}},
        {{"", false, ""}, {".", true, " |"}},
        {{"", false, ""}, {"x", true, "x"}},
        // A text that itself ends in a turning character loses it when extended.
        {{"/home/r/", false, "/home/r/"}, {"ok", true, "/home/rok"}},
    };
    for (const auto& pasos : casos) {
        WinLog w;
        w.Form_Load();
        for (const auto& p : pasos) {
            w.EscribeWinLog(p.texto, p.gira);
            EXPECT_EQ(w.actual(), p.actual) << p.texto;
        }
    }
}

TEST(WinLog, CommitsFillTheLogFromTheBottom) {
    WinLog w;
    w.Form_Load();
    w.EscribeWinLog("Uno", false);
    // An unflagged write only starts the current line; the previous line is committed by the next
    // unflagged write.
    EXPECT_EQ(w.log(), kNueveBlancos);
    w.EscribeWinLog(".", true);
    w.EscribeWinLog("Dos", false);
    // Committing drops the spinner but keeps the space before it, hence "Uno " with its trailing
    // space.
    EXPECT_EQ(w.log(), kNueveBlancos + "Uno \r\n");
    w.EscribeWinLog("", false);   // an empty current line is not committed
    w.EscribeWinLog(".", false);  // a "." without the flag is text
    EXPECT_EQ(w.log(), kNueveBlancos + "Uno \r\nDos\r\n");
    EXPECT_EQ(w.actual(), ".");
    // Until HabilitaClick, Form_QueryUnload returns false and a click on the boxes leaves the
    // current line shown.
    EXPECT_FALSE(w.Form_QueryUnload());
    w.click_en_cajas();
    EXPECT_TRUE(w.actual_visible());
    w.HabilitaClick();
    // HabilitaClick commits the pending "." and leaves a single space as the current line, which a
    // second call commits too.
    EXPECT_EQ(w.log(), kNueveBlancos + "Uno \r\nDos\r\n.\r\n");
    EXPECT_EQ(w.actual(), " ");
    EXPECT_TRUE(w.Form_QueryUnload());
    w.HabilitaClick();  // twice: the blank line is committed
    EXPECT_EQ(w.log(), kNueveBlancos + "Uno \r\nDos\r\n.\r\n \r\n");
    w.click_en_cajas();
    EXPECT_FALSE(w.actual_visible());
}

TEST(frmWinLog, RefusesToCloseUntilTheRunEndsThenShowsTheCaller) {
    prueba::Escena e;
    e.instala();  // registers the animation class and installs its clip
    frmWinLog ventana;
    EXPECT_FALSE(ventana.con_animacion()) << "the window loads at a run, not when it is made";
    ventana.inicia();
    ASSERT_TRUE(ventana.isVisible());
    auto* salir = ventana.findChild<QPushButton*>("cmdSalir");
    auto* log = ventana.findChild<QPlainTextEdit*>("txtLog");
    auto* tmp = ventana.findChild<QLineEdit*>("txtTmp");
    ASSERT_TRUE(salir && log && tmp);
    EXPECT_EQ(ventana.windowTitle(), "Korvel WinLog");

    ventana.EscribeWinLog("Generando anexo 5", false);
    ventana.EscribeWinLog(".", true);
    EXPECT_EQ(tmp->text(), "Generando anexo 5 |");
    EXPECT_FALSE(salir->isEnabled());
    // While the run is on, close is refused: the window stays visible and Salir stays disabled.
    ventana.close();
    EXPECT_TRUE(ventana.isVisible());

    bool mostrado = false;
    ventana.muestra_envio = [&] { mostrado = true; };
    // With this caller name set, Salir hides the window and calls muestra_envio; the global is
    // cleared afterwards so later steps do not see it.
    common::gsFormaLlamante = "frmEnvioRecepcionKorvel";
    ventana.HabilitaClick();
    // The widget shows "\n" where WinLog's log holds "\r\n".
    EXPECT_TRUE(log->toPlainText().endsWith("Generando anexo 5 \n"));
    EXPECT_TRUE(salir->isEnabled());
    QTest::mouseClick(log->viewport(), Qt::LeftButton);
    EXPECT_FALSE(tmp->isVisible());
    QTest::mouseClick(salir, Qt::LeftButton);
    EXPECT_FALSE(ventana.isVisible());
    EXPECT_TRUE(mostrado);
    common::gsFormaLlamante.clear();

    // At the end of a run Enter, where the focus stands, presses Salir.
    ventana.inicia();
    ventana.HabilitaClick();
    ASSERT_EQ(ventana.focusWidget(), salir);
    QTest::keyClick(ventana.focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(ventana.isVisible());

    // The next run starts from an empty log.
    ventana.inicia();
    EXPECT_TRUE(log->toPlainText().isEmpty());
    EXPECT_FALSE(salir->isEnabled());
    ventana.HabilitaClick();
    ventana.close();
}

// The package turns the spinner once a row: ten thousand turns must not mean ten thousand
// showings (each a repaint and a pass of the event loop), and what is left shown at the end of
// the line is the log's own text.
TEST(frmWinLog, TurnsOfTheSpinnerInARowAreShownAtIntervalsAndTheLineEndsWhole) {
    prueba::Escena e;
    e.instala();
    frmWinLog ventana;
    ventana.inicia();
    auto* log = ventana.findChild<QPlainTextEdit*>("txtLog");
    auto* tmp = ventana.findChild<QLineEdit*>("txtTmp");
    ASSERT_TRUE(log && tmp);
    int mostrados = 0;
    // Counts every change of txtTmp's text, that is, every showing of the line.
    QObject::connect(tmp, &QLineEdit::textChanged, [&] { ++mostrados; });
    ventana.EscribeWinLog("Procesando la información del anexo 5", false);
    ventana.EscribeWinLog(".", true);
    EXPECT_EQ(tmp->text(), "Procesando la información del anexo 5 |") << "the first turn shows at once";
    // Reset after the first turn, so that only the loop's turns are counted against the limit of
    // 100.
    mostrados = 0;
    for (int i = 0; i < 10000; ++i) ventana.EscribeWinLog(".", true);
    EXPECT_LT(mostrados, 100);
    ventana.EscribeWinLog("..... Ok", true);
    EXPECT_EQ(tmp->text(), "Procesando la información del anexo 5 ..... Ok");
    ventana.EscribeWinLog("Procesando la información del anexo 6", false);
    // The next line's unflagged write commits the finished line whole, with its spinner replaced
    // by "..... Ok".
    EXPECT_TRUE(log->toPlainText().endsWith("Procesando la información del anexo 5 ..... Ok\n"));
    ventana.EscribeWinLog(".", true);
    EXPECT_EQ(tmp->text(), "Procesando la información del anexo 6 |") << "a new line's first turn shows at once";
    ventana.HabilitaClick();
    ventana.close();
}

}  // namespace
}  // namespace korvel::ui
