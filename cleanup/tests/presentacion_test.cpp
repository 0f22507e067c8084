#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <fstream>

#include "cleanup/component_cleanup.h"
#include "cleanup/window/frm_presentacion.h"
#include "platform/components/components.h"
#include "testing/qt_application.h"
#include "testing/temp_dir.h"

namespace korvel::cleanup {
namespace {

namespace fs = std::filesystem;

TEST(frmPresentacion, load_cleans_up_and_places_the_window_and_accept_closes_it) {
    testing::ensure_qt_application();
    testing::TempDir tmp;
    set_component_registry(tmp / "Componentes.reg");
    std::ofstream(tmp / "Componentes.reg") << "Tessar.clsEQuery=libTessar.so\n";
    std::ofstream(tmp / "libTessar.so") << "vieja";

    frmPresentacion ventana(tmp.path());
    EXPECT_EQ(ventana.windowTitle(), QString::fromUtf8("Presentación"));
    EXPECT_EQ(ventana.size(), QSize(624, 354));
    auto* aceptar = ventana.findChild<QPushButton*>("cmdAceptar");
    ASSERT_NE(aceptar, nullptr);

    ventana.Form_Load();
    EXPECT_FALSE(fs::exists(tmp / "libTessar.so"));
    EXPECT_TRUE(registered_classes().empty());
    const int pantalla = ventana.screen()->geometry().width();
    EXPECT_EQ(ventana.x(), fnIzquierdaVentana(pantalla, ventana.frameGeometry().width()));

    ventana.show();
    ASSERT_TRUE(ventana.isVisible());
    QTest::mouseClick(aceptar, Qt::LeftButton);
    EXPECT_FALSE(ventana.isVisible());
    set_component_registry({});
}

}  // namespace
}  // namespace korvel::cleanup
