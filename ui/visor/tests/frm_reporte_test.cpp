// The report viewer through its real widgets, offscreen.
#include "ui/visor/frm_reporte.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <fstream>

#include "testing/temp_dir.h"

namespace {

// One QApplication for the whole test binary, made on the first call. argc and argv are static
// because QApplication keeps references to them for its lifetime.
QApplication& app() {
    static int argc = 1;
    static char name[] = "korvel_ui_visor_tests";
    static char* argv[] = {name, nullptr};
    static QApplication a(argc, argv);
    return a;
}

// Muestra returns no pointer, so the shown viewer is found among the visible top-level widgets by
// the object name its constructor sets.
korvel::ui::FrmReporte* ventana_abierta() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "FrmReporte" && w->isVisible()) return static_cast<korvel::ui::FrmReporte*>(w);
    return nullptr;
}

TEST(FrmReporte, shows_the_decoded_report_read_only_and_closes) {
    app();
    korvel::testing::TempDir dir;
    const auto archivo = dir / "ACME.min";
    // "Resúmen ... índice" in Windows-1252 with CR LF line ends.
    std::ofstream(archivo, std::ios::binary) << "Res\xFAmen\r\n\r\nanexo 1:  El \xEDndice 011010\r\n";
    korvel::ui::VisorReportesQt visor;
    visor.Muestra(archivo);
    korvel::ui::FrmReporte* w = ventana_abierta();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "ACME.min");
    EXPECT_TRUE(w->txtReporte()->isReadOnly());
    EXPECT_EQ(w->txtReporte()->toPlainText(), QString::fromUtf8("Resúmen\n\nanexo 1:  El índice 011010\n"));
    // The widest line fits without a horizontal scroll bar.
    EXPECT_GE(w->txtReporte()->viewport()->width(),
              w->txtReporte()->fontMetrics().horizontalAdvance(QString(100, '0')));
    // The click closes the dialog, so afterwards no visible viewer is left.
    w->findChild<QPushButton*>("cmdCerrar")->click();
    QApplication::processEvents();
    EXPECT_EQ(ventana_abierta(), nullptr);
}

TEST(FrmReporte, a_missing_file_says_so) {
    app();
    korvel::testing::TempDir dir;
    // Built directly, without the viewer: reading the absent file fails inside the constructor,
    // and the window's text then carries the file's name.
    korvel::ui::FrmReporte w(dir / "NADA.err");
    EXPECT_TRUE(w.txtReporte()->toPlainText().contains("NADA.err"));
}

}  // namespace
