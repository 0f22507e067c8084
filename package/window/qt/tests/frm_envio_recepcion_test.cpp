// Offscreen smoke test of the submission window: the credential test driven through the real
// widgets, a wrong password refused with its message.
#include "package/window/qt/frm_envio_recepcion.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "common/globals.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/settings/settings.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

TEST(frmEnvioRecepcionKorvel, the_credential_test_runs_through_the_widgets) {
    int argc = 1;
    char nombre[] = "prueba";
    char* argv[] = {nombre, nullptr};
    QApplication app(argc, argv);
    char patron[] = "/tmp/korvel-ventana-XXXXXX";
    const std::string dir = std::string(::mkdtemp(patron)) + "/";
    const std::string guardada = common::gsRutaInstalacion;
    common::gsRutaInstalacion = dir;
    set_settings_folder(dir + "config");
    test_support::ScriptedInteraction usuario;
    {
        package::frmEnvioRecepcionKorvel ventana;
        ventana.show();
        const std::string datos = std::string(KORVEL_SOURCE_DIR) + "/crypto/tests/data/";
        fs::copy_file(datos + "user.cer", dir + "Remitente/Certificado/c.cer");
        fs::copy_file(datos + "user.p8", dir + "Remitente/Llave/c.key");

        auto* combo = ventana.findChild<QComboBox*>("cmbAccion");
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->count(), 8);
        combo->setCurrentIndex(7);
        emit combo->activated(7);
        auto* entrada = ventana.findChild<QLineEdit*>("txtArchiEntrada");
        EXPECT_EQ(entrada->text().toStdString(), dir + "Entrada/Prueba.dic");
        EXPECT_FALSE(entrada->isEnabled());
        auto* clave = ventana.findChild<QLineEdit*>("txtPassword");
        EXPECT_EQ(clave->echoMode(), QLineEdit::Password);
        QTest::keyClicks(ventana.findChild<QLineEdit*>("txtLlave"), "c.key");
        QTest::keyClicks(ventana.findChild<QLineEdit*>("txtCertificado"), "c.cer");
        QTest::keyClicks(clave, "equivocada");
        usuario.answer_message(vbOK, "La Contraseña de la Llave Privada es incorrecta");
        QTest::mouseClick(ventana.findChild<QPushButton*>("cmdEjecutar"), Qt::LeftButton);
        EXPECT_FALSE(fs::exists(dir + "Entrada/Prueba.dic"));

        QTest::keyClicks(clave, "x");
        clave->clear();
        QTest::keyClicks(clave, "secreto");
        usuario.answer_message(vbOK, "La Contraseña y/o Garantía proporcionada es correcta");
        QTest::mouseClick(ventana.findChild<QPushButton*>("cmdEjecutar"), Qt::LeftButton);

        // The recipient list of a signing action, and its selection button.
        std::ofstream(dir + "Destinatario/NUR.cer") << "x";
        combo->setCurrentIndex(1);
        emit combo->activated(1);
        auto* lista = ventana.findChild<QListWidget*>("lstLlavesPublicas");
        ASSERT_EQ(lista->count(), 1);
        lista->setCurrentRow(0);
        QTest::mouseClick(ventana.findChild<QPushButton*>("cmdSeleccionar"), Qt::LeftButton);
        EXPECT_EQ(ventana.findChild<QLineEdit*>("txtLlavePublicaElejida1")->text().toStdString(), "NUR.cer");
        EXPECT_TRUE(ventana.findChild<QLineEdit*>("txtPassword")->text().isEmpty()) << "choosing action 1 empties it";

        // F4 in the action list opens the access-code window, whatever action is chosen;
        // other keys do not.
        int avisos = 0;
        ventana.controlador().muestraLoginFolio = [&] { ++avisos; };
        QTest::keyClick(combo, Qt::Key_F4);
        QTest::keyClick(combo, Qt::Key_F6);
        EXPECT_EQ(avisos, 1);

        // Moving the mouse over a key or certificate box shows its whole text as its tooltip.
        auto* certificado = ventana.findChild<QLineEdit*>("txtCertificado1");
        certificado->setText("/una/ruta/larga/del/certificado.cer");
        QMouseEvent movimiento(QEvent::MouseMove, QPointF(3, 3), certificado->mapToGlobal(QPointF(3, 3)), Qt::NoButton,
                               Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(certificado, &movimiento);
        EXPECT_EQ(certificado->toolTip().toStdString(), "/una/ruta/larga/del/certificado.cer");
    }
    common::gsRutaInstalacion = guardada;
    set_settings_folder({});
    fs::remove_all(dir);
}

}  // namespace
}  // namespace korvel

#include "package/window/qt/qt_printer.h"

namespace korvel {
namespace {

TEST(ImpresoraQt, a_relation_prints_into_a_pdf_file) {
    int argc = 1;
    char nombre[] = "prueba";
    char* argv[] = {nombre, nullptr};
    QApplication app(argc, argv);
    char patron[] = "/tmp/korvel-impresora-XXXXXX";
    const std::string dir = std::string(::mkdtemp(patron)) + "/";
    {
        std::ofstream(dir + "a.txt") << "uno";
        package::ImpresoraQt pdf(dir + "relacion.pdf");
        package::clsGeneraDic dic;
        dic.impresora = &pdf;
        dic.sNomContribuyente = "PEÑA SA";
        dic.ImprimeRelacion("RELACIÓN DE ARCHIVOS PLANOS", dir, "*.TXT");
    }
    std::ifstream in(dir + "relacion.pdf", std::ios::binary);
    std::string cabeza(4, '\0');
    in.read(cabeza.data(), 4);
    EXPECT_EQ(cabeza, "%PDF");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace korvel
