// Offscreen smoke test of the submission window: the credential test driven through the real
// widgets, a wrong password refused with its message.
#include "package/window/qt/frm_envio_recepcion.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/schema.h"
#include "platform/interaction/scripted_interaction.h"
#include "package/generation/binary_files.h"
#include "package/signature/firmante.h"
#include "package/tests/certificados_prueba.h"
#include "package/tests/package_fixture.h"
#include "platform/settings/settings.h"
#include "testing/full_disk.h"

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

// The window's own scene: an empty program folder, the settings beside it, a scripted user.
struct Escena {
    int argc = 1;
    char nombre[8] = "prueba";
    char* argv[2] = {nombre, nullptr};
    QApplication app{argc, argv};
    std::string dir = [] {
        char patron[] = "/tmp/korvel-ventana-XXXXXX";
        return std::string(::mkdtemp(patron)) + "/";
    }();
    std::string guardada = common::gsRutaInstalacion;
    Escena() {
        common::gsRutaInstalacion = dir;
        set_settings_folder(dir + "config");
    }
    ~Escena() {
        common::gsRutaInstalacion = guardada;
        set_settings_folder({});
        fs::remove_all(dir);
    }
    // Credentials of one signer, password "secreto", as c.cer and c.key.
    void credenciales() const {
        const std::string datos = std::string(KORVEL_SOURCE_DIR) + "/crypto/tests/data/";
        fs::copy_file(datos + "user.cer", dir + "Remitente/Certificado/c.cer");
        fs::copy_file(datos + "user.p8", dir + "Remitente/Llave/c.key");
    }
};

// Whether `w` has the keyboard and its style draws it so (the focus frame a Tab shows).
bool foco_visible(QWidget* w) {
    if (!w || !w->hasFocus()) return false;
    QStyleOption o;
    o.initFrom(w);
    return (o.state & QStyle::State_HasFocus) && (o.state & QStyle::State_KeyboardFocusChange);
}

void elige(package::frmEnvioRecepcionKorvel& v, int accion) {
    auto* combo = v.findChild<QComboBox*>("cmbAccion");
    combo->setCurrentIndex(accion);
    emit combo->activated(accion);
}

TEST(frmEnvioRecepcionKorvel, each_file_button_is_enabled_with_its_box) {
    Escena e;
    test_support::ScriptedInteraction usuario;
    package::frmEnvioRecepcionKorvel ventana;
    ventana.show();
    // The "..." buttons by action: first key and certificate, second key and certificate,
    // recipient, input, output.
    const char* const botones[] = {"cmdLlave", "cmdCertificado", "cmdLlave1", "cmdCertificado1",
                                   "cmdCertificadoDes", "cmdEntrada", "cmdSalida"};
    const std::pair<int, std::array<bool, 7>> casos[] = {
        {0, {false, false, false, false, false, true, true}}, {1, {true, true, false, false, true, true, true}},
        {2, {false, false, true, true, true, true, true}},    {3, {false, false, false, false, false, false, false}},
        {4, {true, true, true, true, true, true, true}},      {6, {false, false, false, false, false, true, false}},
        {7, {true, true, false, false, false, false, false}},
    };
    for (const auto& [accion, habilitados] : casos) {
        elige(ventana, accion);
        for (std::size_t i = 0; i < 7; ++i)
            EXPECT_EQ(ventana.findChild<QPushButton*>(botones[i])->isEnabled(), habilitados[i])
                << "action " << accion << ", " << botones[i];
    }
}

// A double-click on each of the six file boxes opens its picker, whose choice fills the box;
// its "..." button opens the same picker, and a cancel there changes nothing: neither its box,
// nor the output proposed from the input, nor any other file box.
TEST(frmEnvioRecepcionKorvel, a_file_box_picker_fills_its_box_and_a_cancel_changes_no_box) {
    Escena e;
    test_support::ScriptedInteraction usuario;
    package::frmEnvioRecepcionKorvel ventana;
    ventana.show();
    const std::string otra = e.dir + "otra/";
    fs::create_directories(otra);
    std::ofstream(otra + "p.dic") << "x";
    struct Caso { int accion; const char* caja; const char* boton; std::string elegido; std::string muestra; bool guardar; };
    const Caso casos[] = {
        {1, "txtLlave",        "cmdLlave",        otra + "a.key", "a.key",        false},
        {1, "txtCertificado",  "cmdCertificado",  otra + "a.cer", "a.cer",        false},
        {2, "txtLlave1",       "cmdLlave1",       otra + "b.key", "b.key",        false},
        {2, "txtCertificado1", "cmdCertificado1", otra + "b.cer", "b.cer",        false},
        {1, "txtArchiEntrada", "cmdEntrada",      otra + "p.dic", otra + "p.dic", false},
        {1, "txtArchiSalida",  "cmdSalida",       otra + "p.sb1", otra + "p.sb1", true},
    };
    auto responde = [&](const Caso& c, const std::string& archivo) {
        if (c.guardar)
            usuario.answer_save_file(archivo);
        else
            usuario.answer_open_file(archivo);
    };
    auto textos = [&] {
        std::vector<std::string> out;
        for (const Caso& c : casos) out.push_back(ventana.findChild<QLineEdit*>(c.caja)->text().toStdString());
        return out;
    };
    for (const Caso& c : casos) {
        elige(ventana, c.accion);
        responde(c, c.elegido);
        auto* caja = ventana.findChild<QLineEdit*>(c.caja);
        ASSERT_TRUE(caja && caja->isEnabled()) << c.caja;
        QTest::mouseDClick(caja, Qt::LeftButton);
        EXPECT_EQ(caja->text().toStdString(), c.muestra) << c.caja;

        const auto antes = textos();
        responde(c, "");
        auto* boton = ventana.findChild<QPushButton*>(c.boton);
        ASSERT_TRUE(boton && boton->isEnabled()) << c.boton;
        QTest::mouseClick(boton, Qt::LeftButton);
        EXPECT_EQ(textos(), antes) << c.boton << " cancelled";
        if (std::string(c.caja) == "txtArchiEntrada")
            EXPECT_EQ(ventana.findChild<QLineEdit*>("txtArchiSalida")->text().toStdString(), e.dir + "Consulta/p.SB1")
                << "the output proposed from the input stays";
    }
}

// The credential test seals a file of its own: the file the boxes name is neither written
// nor removed, whatever it holds.
TEST(frmEnvioRecepcionKorvel, the_credential_test_leaves_the_named_files_alone) {
    Escena e;
    test_support::ScriptedInteraction usuario;
    package::frmEnvioRecepcionKorvel ventana;
    ventana.show();
    e.credenciales();
    std::ofstream(e.dir + "Entrada/Prueba.dic") << "el paquete del usuario";
    std::ofstream(e.dir + "Consulta/Prueba.fr1") << "otro archivo";
    elige(ventana, 7);
    QTest::keyClicks(ventana.findChild<QLineEdit*>("txtLlave"), "c.key");
    QTest::keyClicks(ventana.findChild<QLineEdit*>("txtCertificado"), "c.cer");
    QTest::keyClicks(ventana.findChild<QLineEdit*>("txtPassword"), "secreto");
    usuario.answer_message(vbOK, "La Contraseña y/o Garantía proporcionada es correcta");
    QTest::mouseClick(ventana.findChild<QPushButton*>("cmdEjecutar"), Qt::LeftButton);
    std::ifstream entrada(e.dir + "Entrada/Prueba.dic"), salida(e.dir + "Consulta/Prueba.fr1");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(entrada), {}), "el paquete del usuario");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(salida), {}), "otro archivo");
    std::vector<std::string> en_entrada;
    for (const auto& f : fs::directory_iterator(e.dir + "Entrada")) en_entrada.push_back(f.path().filename().string());
    EXPECT_EQ(en_entrada, std::vector<std::string>{"Prueba.dic"}) << "the test's own file went";
    EXPECT_EQ(ventana.findChild<QLineEdit*>("txtArchiEntrada")->text().toStdString(), e.dir + "Entrada/Prueba.dic");
}

// A master database that cannot be written (of mode 0444, or on a read-only mount) is named once,
// in Spanish, for what it is, when the user asks for the report through the input box and when
// Ejecutar runs with a workbook typed there but no report chosen: the chooser does not come up,
// and neither the installation nor a report not chosen is blamed.
TEST(frmEnvioRecepcionKorvel, a_master_that_cannot_be_written_is_named_once_at_each_step) {
    Escena e;
    test_support::ScriptedInteraction usuario;
    const std::string ejercicio = common::gsEjercicio, id = common::gsIdDictamen;
    common::gsEjercicio = "2008";
    common::gsIdDictamen.clear();
    package::frmEnvioRecepcionKorvel ventana;
    ventana.show();
    const std::string maestra = e.dir + "Master08.mdb";
    {
        db::Database base = db::Database::create(maestra);
        common::CierraBase(base);
    }
    std::ofstream(e.dir + "ACME.xls") << "x";
    ventana.controlador().fnSeleccionaDictamen = [](std::string&) -> int16_t {
        ADD_FAILURE() << "the chooser comes up over a database that cannot be written";
        return 1;
    };
    struct Caso {
        const char* que;
        std::string dicho;
    };
    const Caso casos[] = {
        {"de modo 0444", "No se puede abrir la base de datos Master08.mdb, verifique que el archivo no este como SOLO "
                         "LECTURA"},
        {"en un disco de solo lectura", "No se puede abrir la base de datos Master08.mdb: no se puede escribir en " +
                                            maestra + ": la carpeta o el disco es de solo lectura"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.que);
        std::optional<korvel::testing::ReadOnlyFolder> montada;
        if (std::string(caso.que) == "de modo 0444") {
            fs::permissions(maestra, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        } else {
            montada.emplace(maestra);
            if (!montada->mounted()) continue;  // this process cannot mount a file read-only
        }
        const std::size_t antes = usuario.boxes().size();
        elige(ventana, 0);
        usuario.answer_message(vbOK, caso.dicho);
        QTest::mouseDClick(ventana.findChild<QLineEdit*>("txtArchiEntrada"), Qt::LeftButton);
        usuario.answer_message(vbOK, caso.dicho);
        QTest::mouseClick(ventana.findChild<QPushButton*>("cmdEntrada"), Qt::LeftButton);
        auto* entrada = ventana.findChild<QLineEdit*>("txtArchiEntrada");
        entrada->clear();
        QTest::keyClicks(entrada, QString::fromStdString(e.dir + "ACME.xls"));
        auto* salida = ventana.findChild<QLineEdit*>("txtArchiSalida");
        salida->clear();
        QTest::keyClicks(salida, QString::fromStdString(e.dir + "Entrada/ACME.dic"));
        usuario.answer_message(vbOK, caso.dicho);
        QTest::mouseClick(ventana.findChild<QPushButton*>("cmdEjecutar"), Qt::LeftButton);
        EXPECT_EQ(usuario.pending(), 0u);
        ASSERT_EQ(usuario.boxes().size(), antes + 3);
        for (std::size_t i = antes; i < usuario.boxes().size(); ++i)
            for (const char* ajeno : {"Necesita estar instalado", "Es necesario especificar un Dictamen", "inesperado",
                                      "Se genero el error"})
                EXPECT_EQ(usuario.boxes()[i].prompt.find(ajeno), std::string::npos) << usuario.boxes()[i].prompt;
        EXPECT_FALSE(fs::exists(e.dir + "Entrada/ACME.dic"));
        montada.reset();
        fs::permissions(maestra, fs::perms::owner_write, fs::perm_options::add);
    }
    common::gsEjercicio = ejercicio;
    common::gsIdDictamen = id;
}

// What the user meets through the window: each box's text and what the output box shows while
// the box is up.
struct CajasVistas final : MessageBoxes {
    explicit CajasVistas(QLineEdit* salida) : salida(salida), debajo(*interaction().messages) {
        Interaction i = interaction();
        i.messages = this;
        alcance.emplace(i);
    }
    int16_t show(const std::string& texto, int estilo, const std::string& titulo) override {
        vistas.push_back({texto, salida->text().toStdString()});
        return debajo.show(texto, estilo, titulo);
    }
    struct Vista {
        std::string texto, en_la_salida;
    };
    QLineEdit* salida;
    MessageBoxes& debajo;
    std::vector<Vista> vistas;
    std::optional<InteractionScope> alcance;
};

// The second signature names its file after the package's record, not as the output box
// proposed: its closing box is the one box the user meets, and while it is up the output box
// already shows the file made, which stands there.
TEST(frmEnvioRecepcionKorvel, the_output_box_shows_the_signed_file_while_the_closing_box_is_up) {
    Escena e;
    test_support::ScriptedInteraction usuario;
    package::frmEnvioRecepcionKorvel ventana;
    ventana.show();
    const std::string p = e.dir, datos = testing::kDatosFirma;
    fs::copy_file(datos + "user.cer", p + "Remitente/Certificado/contribuyente.cer");
    fs::copy_file(datos + "user.p8", p + "Remitente/Llave/contribuyente.key");
    fs::copy_file(datos + "other.p8", p + "Remitente/Llave/contador.key");
    fs::copy_file(datos + "ca.cer", p + "Destinatario/NUR.cer");
    fs::create_directories(p + "ca");
    ASSERT_TRUE(testing::emite_certificado(p + "ca/", datos + "other.key.pem", "/CN=Contador/serialNumber=PELM700202CD2",
                                           "20200101000000Z", "20451231000000Z",
                                           p + "Remitente/Certificado/contador.cer"));
    const std::string paquete = p + "Entrada/ACME.dic";
    ASSERT_TRUE(testing::escribe_paquete_a_firmar(paquete));
    const auto escribe = [&](const char* caja, const std::string& texto) {
        auto* c = ventana.findChild<QLineEdit*>(caja);
        c->clear();
        QTest::keyClicks(c, QString::fromStdString(texto));
    };
    auto* salida = ventana.findChild<QLineEdit*>("txtArchiSalida");

    // The taxpayer signs first, into Salida/ACME.sb1.
    elige(ventana, 1);
    escribe("txtLlave", "contribuyente.key");
    escribe("txtCertificado", "contribuyente.cer");
    escribe("txtPassword", "secreto");
    escribe("txtLlavePublicaElejida1", "NUR.cer");
    escribe("txtArchiEntrada", paquete);
    const std::string sb1 = p + "Salida/ACME.sb1";
    escribe("txtArchiSalida", sb1);
    usuario.answer_message(vbOK, "El archivo ha sido correctamente procesado");
    QTest::mouseClick(ventana.findChild<QPushButton*>("cmdEjecutar"), Qt::LeftButton);
    ASSERT_TRUE(fs::exists(sb1));

    // The accountant signs second; the output box holds the name the user typed.
    elige(ventana, 2);
    escribe("txtLlave1", "contador.key");
    escribe("txtCertificado1", "contador.cer");
    escribe("txtPassword1", "secreto");
    escribe("txtLlavePublicaElejida1", "NUR.cer");
    escribe("txtArchiEntrada", sb1);
    escribe("txtArchiSalida", p + "Consulta/ACME.SB2");
    CajasVistas cajas(salida);
    usuario.answer_message(vbOK, "Se ha generado con éxito el archivo");
    QTest::mouseClick(ventana.findChild<QPushButton*>("cmdEjecutar"), Qt::LeftButton);
    EXPECT_EQ(usuario.pending(), 0u);
    ASSERT_EQ(cajas.vistas.size(), 1u) << "the closing box alone";
    const std::string hecho = salida->text().toStdString();
    EXPECT_NE(hecho, p + "Consulta/ACME.SB2");
    EXPECT_EQ(fs::path(hecho).parent_path(), fs::path(p + "Consulta"));
    EXPECT_TRUE(fs::is_regular_file(hecho)) << hecho;
    EXPECT_EQ(cajas.vistas[0].texto, "Se ha generado con éxito el archivo " + hecho +
                                         ". Proceda a enviarlo vía internet a través de la página " +
                                         package::kPaginaEnvio);
    EXPECT_EQ(cajas.vistas[0].en_la_salida, hecho) << "while the closing box is up";
}

// A key's password is Windows-1252 text: one typed with accents in the box opens a key that
// OpenSSL protected with those bytes, under PBE with MD5 and with MD2, for the credential test
// and both signatures; the signed file opens with the recipient's key and OpenSSL reads it. A
// character that Windows-1252 lacks is refused in the box, naming it, and nothing is signed.
TEST(frmEnvioRecepcionKorvel, a_password_with_accents_typed_in_the_box_opens_its_key_at_every_action) {
    Escena e;
    test_support::ScriptedInteraction usuario;
    package::frmEnvioRecepcionKorvel ventana;
    ventana.show();
    const std::string p = e.dir, datos = testing::kDatosFirma;
    fs::create_directories(p + "ca");
    fs::create_directories(p + "llaves");
    fs::copy_file(datos + "user.cer", p + "Remitente/Certificado/contribuyente.cer");
    fs::copy_file(datos + "ca.cer", p + "Destinatario/NUR.cer");
    ASSERT_TRUE(testing::emite_certificado(p + "ca/", datos + "other.key.pem", "/CN=Contador/serialNumber=PELM700202CD2",
                                           "20200101000000Z", "20451231000000Z",
                                           p + "Remitente/Certificado/contador.cer"));
    // Typed key by key, as a keyboard with "ñ" types it.
    const auto escribe = [&](const char* caja, const QString& texto) {
        auto* c = ventana.findChild<QLineEdit*>(caja);
        c->clear();
        for (const QChar letra : texto) {
            if (letra.unicode() < 128)
                QTest::keyClick(c, letra.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, c, Qt::Key_unknown, QString(letra), Qt::NoModifier);
        }
    };
    const auto ejecuta = [&](const std::string& mensaje) {
        usuario.answer_message(vbOK, mensaje);
        QTest::mouseClick(ventana.findChild<QPushButton*>("cmdEjecutar"), Qt::LeftButton);
        EXPECT_EQ(usuario.pending(), 0u) << mensaje;
    };
    // The taxpayer's key under one scheme, the accountant's under the other.
    for (const bool md2 : {false, true}) {
        SCOPED_TRACE(md2 ? "taxpayer MD2, accountant MD5" : "taxpayer MD5, accountant MD2");
        ASSERT_TRUE(testing::protege_llave(p + "llaves/", datos + "user.key.pem", "Contrase\xF1" "a1", md2, 7,
                                           p + "Remitente/Llave/contribuyente.key"));
        ASSERT_TRUE(testing::protege_llave(p + "llaves/", datos + "other.key.pem", "A\xF1o", !md2, 1,
                                           p + "Remitente/Llave/contador.key"));
        const std::string paquete = p + "Entrada/ACME.dic", sb1 = p + "Salida/ACME.sb1";
        fs::remove(sb1);
        for (const auto& f : fs::directory_iterator(p + "Consulta")) fs::remove(f.path());
        ASSERT_TRUE(testing::escribe_paquete_a_firmar(paquete));

        elige(ventana, 7);
        escribe("txtLlave", "contribuyente.key");
        escribe("txtCertificado", "contribuyente.cer");
        escribe("txtPassword", QString::fromUtf8("Contraseña1"));
        ejecuta("La Contraseña y/o Garantía proporcionada es correcta");
        // A character with no Windows-1252 form is named, after the key's own characters.
        QTest::sendKeyEvent(QTest::Click, ventana.findChild<QLineEdit*>("txtPassword"), Qt::Key_unknown,
                            QString::fromUtf8("Ω"), Qt::NoModifier);
        ejecuta("La Contraseña de la llave privada lleva el carácter «Ω», que una contraseña no puede llevar");

        elige(ventana, 1);
        escribe("txtLlave", "contribuyente.key");
        escribe("txtCertificado", "contribuyente.cer");
        escribe("txtPassword", QString::fromUtf8("Contraseña1"));
        escribe("txtLlavePublicaElejida1", "NUR.cer");
        escribe("txtArchiEntrada", QString::fromStdString(paquete));
        escribe("txtArchiSalida", QString::fromStdString(sb1));
        ejecuta("El archivo ha sido correctamente procesado");
        ASSERT_TRUE(fs::exists(sb1));

        elige(ventana, 2);
        escribe("txtLlave1", "contador.key");
        escribe("txtCertificado1", "contador.cer");
        escribe("txtPassword1", QString::fromUtf8("Año"));
        escribe("txtLlavePublicaElejida1", "NUR.cer");
        escribe("txtArchiEntrada", QString::fromStdString(sb1));
        // Leaving the input box proposes the name the second signature writes, from the record.
        QTest::keyClick(ventana.findChild<QLineEdit*>("txtArchiEntrada"), Qt::Key_Return);
        const std::string propuesta = ventana.findChild<QLineEdit*>("txtArchiSalida")->text().toStdString();
        EXPECT_EQ(fs::path(propuesta).parent_path(), fs::path(p + "Consulta"));
        EXPECT_EQ(fs::path(propuesta).extension(), ".SB2");
        ejecuta("Se ha generado con éxito el archivo");
        const std::string sb2 = ventana.findChild<QLineEdit*>("txtArchiSalida")->text().toStdString();
        EXPECT_EQ(sb2, propuesta) << "the file written is the one the box proposed";
        ASSERT_TRUE(fs::is_regular_file(sb2)) << sb2;
        const std::string abierto = testing::abre_sellado(sb2, p + "llaves");
        const std::string firmado = package::binary_files::lee_archivo(sb1);
        EXPECT_EQ(abierto, firmado.substr(0, firmado.size() - package::kLargoFolioFirma));
        package::binary_files::escribe_archivo(p + "llaves/sb1.der", abierto);
        EXPECT_EQ(testing::run_quiet({"openssl", "pkcs7", "-inform", "DER", "-in", p + "llaves/sb1.der", "-noout"}),
                  0);
    }
}

// Action 4 hides the window and shows the progress window before its question; the window
// comes back enabled (hidden until the progress window closes). Salir destroys the window.
TEST(frmEnvioRecepcionKorvel, the_all_in_one_action_hides_the_window_and_salir_destroys_it) {
    Escena e;
    test_support::ScriptedInteraction usuario;
    QPointer<package::frmEnvioRecepcionKorvel> ventana = new package::frmEnvioRecepcionKorvel;
    ventana->muestra_en_pantalla();
    e.credenciales();
    fs::copy_file(std::string(KORVEL_SOURCE_DIR) + "/crypto/tests/data/ca.cer", e.dir + "Destinatario/NUR.cer");
    std::ofstream(e.dir + "ACME.xls") << "x";
    int progreso = 0;
    ventana->muestraProgreso = [&] {
        EXPECT_FALSE(ventana->isVisible());
        ++progreso;
    };
    elige(*ventana, 4);
    for (const char* caja : {"txtLlave", "txtLlave1"}) QTest::keyClicks(ventana->findChild<QLineEdit*>(caja), "c.key");
    for (const char* caja : {"txtCertificado", "txtCertificado1"})
        QTest::keyClicks(ventana->findChild<QLineEdit*>(caja), "c.cer");
    for (const char* caja : {"txtPassword", "txtPassword1"})
        QTest::keyClicks(ventana->findChild<QLineEdit*>(caja), "secreto");
    QTest::keyClicks(ventana->findChild<QLineEdit*>("txtLlavePublicaElejida1"), "NUR.cer");
    QTest::keyClicks(ventana->findChild<QLineEdit*>("txtArchiEntrada"), QString::fromStdString(e.dir + "ACME.xls"));
    QTest::keyClicks(ventana->findChild<QLineEdit*>("txtArchiSalida"), QString::fromStdString(e.dir + "ACME.sb2"));
    usuario.answer_message(vbNo, "ATENCIÓN");
    QTest::mouseClick(ventana->findChild<QPushButton*>("cmdEjecutar"), Qt::LeftButton);
    EXPECT_EQ(progreso, 1);
    EXPECT_FALSE(ventana->isVisible());
    EXPECT_TRUE(ventana->isEnabled());

    // Back, as after the progress window closes: the keyboard's place is shown.
    ventana->muestra_en_pantalla();
    ASSERT_TRUE(QTest::qWaitForWindowActive(ventana));
    EXPECT_TRUE(foco_visible(QApplication::focusWidget()))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "(none)");
    QTest::mouseClick(ventana->findChild<QPushButton*>("cmdSalir"), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(ventana.isNull()) << "closed, the window and what was typed in it are gone";
}

// Tab goes through the window as it reads, row by row: each box, then its "..." button (key,
// its "...", certificate, its "...", password), and the input, its "...", Ejecutar, the output.
TEST(frmEnvioRecepcionKorvel, tab_goes_through_the_boxes_and_their_buttons_as_they_read) {
    Escena e;
    test_support::ScriptedInteraction usuario;
    package::frmEnvioRecepcionKorvel ventana;
    ventana.muestra_en_pantalla();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&ventana));
    EXPECT_EQ(QApplication::focusWidget(), ventana.findChild<QComboBox*>("cmbAccion")) << "opens on its first box";
    EXPECT_TRUE(foco_visible(QApplication::focusWidget())) << "with the focus shown";
    elige(ventana, 4);  // every group enabled
    ventana.findChild<QComboBox*>("cmbAccion")->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> recorrido{QApplication::focusWidget()};
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        recorrido.push_back(QApplication::focusWidget());
    }
    std::vector<std::string> nombres;
    for (QWidget* w : recorrido) nombres.push_back(w ? w->objectName().toStdString() : "(none)");
    const std::vector<std::string> esperado = {
        "cmbAccion",       "txtLlave",          "cmdLlave",          "txtCertificado",  "cmdCertificado",
        "txtPassword",     "txtLlave1",         "cmdLlave1",         "txtCertificado1", "cmdCertificado1",
        "txtPassword1",    "lstLlavesPublicas", "cmdCertificadoDes", "cmdSeleccionar",  "txtLlavePublicaElejida1",
        "txtArchiEntrada", "cmdEntrada",        "cmdEjecutar",       "txtArchiSalida",  "cmdSalida",
        "cmdSalir"};
    ASSERT_EQ(nombres, esperado);
    // And so the window reads: each next stop stands to the right on the same row, or lower.
    const auto rect = [&](QWidget* w) { return QRect(w->mapTo(&ventana, QPoint(0, 0)), w->size()); };
    for (std::size_t i = 1; i < recorrido.size(); ++i) {
        const QRect a = rect(recorrido[i - 1]), b = rect(recorrido[i]);
        const bool misma_fila = b.top() <= a.bottom() && a.top() <= b.bottom();
        if (misma_fila)
            EXPECT_GE(b.left(), a.right()) << nombres[i] << " stands right of " << nombres[i - 1];
        else
            EXPECT_GT(b.top(), a.bottom()) << nombres[i] << " stands below " << nombres[i - 1];
    }
}

// A key or certificate path typed into its box is taken as a path, wherever the file lies; a
// bare name is looked for in the box's remembered folder. A file that is not there is named
// as missing, and only a wrong password is told as one.
TEST(frmEnvioRecepcionKorvel, a_typed_key_or_certificate_path_is_taken_as_a_path) {
    Escena e;
    test_support::ScriptedInteraction usuario;
    package::frmEnvioRecepcionKorvel ventana;
    ventana.show();
    const std::string datos = std::string(KORVEL_SOURCE_DIR) + "/crypto/tests/data/";
    const std::string otra = e.dir + "mis llaves/";
    fs::create_directories(otra);
    fs::copy_file(datos + "user.cer", otra + "c.cer");
    fs::copy_file(datos + "user.p8", otra + "c.key");
    struct Caso {
        std::string llave, certificado, clave, mensaje;
    };
    const Caso casos[] = {
        {otra + "c.key", otra + "c.cer", "secreto", "La Contraseña y/o Garantía proporcionada es correcta"},
        {otra + "c.key", otra + "c.cer", "equivocada", "La Contraseña de la Llave Privada es incorrecta"},
        {otra + "d.key", otra + "c.cer", "secreto", "La llave privada " + otra + "d.key no existe."},
        {otra + "c.key", otra + "d.cer", "secreto", "La garantía/certificado " + otra + "d.cer no existe."},
        {"c.key", otra + "c.cer", "secreto", "La llave privada " + e.dir + "Remitente/Llave/c.key no existe."},
    };
    elige(ventana, 7);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.llave + " " + c.certificado + " " + c.clave);
        for (const auto& [caja, texto] : {std::pair{"txtLlave", c.llave}, std::pair{"txtCertificado", c.certificado},
                                          std::pair{"txtPassword", c.clave}}) {
            auto* w = ventana.findChild<QLineEdit*>(caja);
            w->clear();
            QTest::keyClicks(w, QString::fromStdString(texto));
        }
        usuario.answer_message(vbOK, c.mensaje);
        QTest::mouseClick(ventana.findChild<QPushButton*>("cmdEjecutar"), Qt::LeftButton);
        EXPECT_EQ(usuario.pending(), 0u);
    }
}

// However large the font, the window opens inside the screen's available area and scrolls.
TEST(frmEnvioRecepcionKorvel, the_window_opens_inside_the_available_screen) {
    Escena e;
    test_support::ScriptedInteraction usuario;
    QFont grande = QApplication::font();
    grande.setPointSizeF(grande.pointSizeF() * 3);
    QApplication::setFont(grande);
    package::frmEnvioRecepcionKorvel ventana;
    ventana.muestra_en_pantalla();
    const QRect libre = ventana.screen()->availableGeometry();
    const QRect f = ventana.frameGeometry();
    EXPECT_TRUE(libre.contains(f)) << "frame " << f.x() << "," << f.y() << " " << f.width() << "x" << f.height()
                                   << " on " << libre.width() << "x" << libre.height();
}

// An input path typed by hand, the box then left with Tab, proposes the output the input
// picker proposes: the name with the action's extension in Consulta, the preview's workbook,
// the register's report as the report choice takes it; nothing for a file that is not there,
// and a workbook the register does not hold is told.
TEST(frmEnvioRecepcionKorvel, a_typed_input_path_proposes_its_output_as_the_picker_does) {
    Escena e;
    test_support::ScriptedInteraction usuario;
    package::frmEnvioRecepcionKorvel ventana;
    ventana.muestra_en_pantalla();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&ventana));
    const std::string anio = common::gsEjercicio;
    common::gsEjercicio = "2008";
    common::schema::crea_maestra(e.dir + "Master08.mdb", 2008);
    fs::create_directories(e.dir + "Bases08");
    std::ofstream(e.dir + "Bases08/ACME.xls") << "x";
    std::ofstream(e.dir + "Bases08/SUELTO.xls") << "x";
    {
        common::BaseAbierta m(e.dir + "Master08.mdb");
        const Variant fila[] = {Variant(int32_t{12}), Variant(e.dir + "Bases08/"), Variant(std::string("ACME"))};
        m->execute("INSERT INTO EMPRESA (EMP_ID, EMP_RUTA, EMP_NCORTO) VALUES (?, ?, ?)", fila);
    }
    std::ofstream(e.dir + "Entrada/p.dic") << "x";
    std::ofstream(e.dir + "Consulta/q.sb1") << "x";
    struct Caso {
        int accion;
        std::string escrito, propuesto, aviso;
    };
    const Caso casos[] = {
        {1, e.dir + "Entrada/p.dic", e.dir + "Consulta/p.SB1", ""},
        {2, e.dir + "Consulta/q.sb1", e.dir + "Consulta/q.SB2", ""},
        {6, e.dir + "Entrada/p.dic", e.dir + "bases/VISUALIZADO.XLS", ""},
        {1, e.dir + "Entrada/falta.dic", "", ""},
        {0, e.dir + "Bases08/ACME.xls", e.dir + "Entrada/ACME.dic", ""},
        {4, e.dir + "Bases08/ACME.xls", e.dir + "Consulta/ACME.sb2", ""},
        {0, e.dir + "Bases08/SUELTO.xls", "", "no es un dictamen registrado del ejercicio 2008"},
    };
    auto* entrada = ventana.findChild<QLineEdit*>("txtArchiEntrada");
    auto* salida = ventana.findChild<QLineEdit*>("txtArchiSalida");
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::to_string(c.accion) + " " + c.escrito);
        elige(ventana, c.accion);
        QTest::mouseClick(entrada, Qt::LeftButton);
        ASSERT_TRUE(entrada->hasFocus());
        QTest::keyClicks(entrada, QString::fromStdString(c.escrito));
        if (!c.aviso.empty()) usuario.answer_message(vbOK, c.aviso);
        QTest::keyClick(entrada, Qt::Key_Tab);
        EXPECT_EQ(salida->text().toStdString(), c.propuesto);
        EXPECT_EQ(entrada->text().toStdString(), c.escrito) << "the typing stays";
        EXPECT_EQ(usuario.pending(), 0u);
    }
    EXPECT_EQ(common::gsIdDictamen, "12") << "the register's report is the one the run prepares";
    EXPECT_EQ(ventana.controlador().msArchivoDictamen, "ACME.xls");
    common::gsEjercicio = anio;
}

}  // namespace
}  // namespace korvel

#include "package/window/qt/qt_printer.h"
#include "package/tests/test_report.h"
#include "package/window/envio_recepcion.h"

#include <map>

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

// On a machine without a printer each relation goes into a PDF of its title in Salida, and
// the progress window names it; where that file cannot be written, the relation reports
// that it was not printed.
TEST(ImpresoraQt, without_a_printer_each_relation_becomes_a_pdf_in_salida) {
    Escena e;
    test_support::ScriptedInteraction usuario;
    usuario.progress_visible = true;
    std::ofstream(e.dir + "a.txt") << "uno";
    {
        package::ImpresoraQt sin_impresora("", [] { return false; });
        package::clsGeneraDic dic;
        dic.impresora = &sin_impresora;
        EXPECT_TRUE(dic.ImprimeRelacion("RELACIÓN DE ARCHIVOS PLANOS", e.dir, "*.TXT"));
        EXPECT_TRUE(dic.ImprimeRelacion("ARCHIVOS SIN FIRMA", e.dir, "a.txt"));
        for (const char* t : {"RELACIÓN DE ARCHIVOS PLANOS", "ARCHIVOS SIN FIRMA"}) {
            const std::string pdf = e.dir + "Salida/" + t + ".pdf";
            std::ifstream in(pdf, std::ios::binary);
            std::string cabeza(4, '\0');
            in.read(cabeza.data(), 4);
            EXPECT_EQ(cabeza, "%PDF") << t;
            bool nombrado = false;
            for (const auto& l : usuario.progress_calls) nombrado = nombrado || l.texto.find(pdf) != std::string::npos;
            EXPECT_TRUE(nombrado) << t;
        }
        fs::remove_all(e.dir + "Salida");
        std::ofstream(e.dir + "Salida") << "no es carpeta";
        EXPECT_FALSE(dic.ImprimeRelacion("ARCHIVOS SIN FIRMA", e.dir, "a.txt"));
    }
}

// The name of a PDF in Salida keeps the file in Salida whatever the job's name holds.
TEST(ImpresoraQt, a_pdf_name_holds_no_separator) {
    const std::pair<std::string, std::string> casos[] = {
        {"ACME 2005 0007 - ARCHIVOS SIN FIRMA", "ACME 2005 0007 - ARCHIVOS SIN FIRMA.pdf"},
        {"../../etc/Korvel - RELACIÓN",         "....etcKorvel - RELACIÓN.pdf"},
        {"a\\b\nc",                              "abc.pdf"},
        {"..",                                   "Korvel.pdf"},
    };
    for (const auto& [trabajo, nombre] : casos) EXPECT_EQ(package::nombre_de_pdf(trabajo), nombre) << trabajo;
}

// Two reports prepared one after the other on a machine without a printer leave each its own
// two relations in Salida, with no paper asked for; preparing the first again replaces its own
// and no other.
TEST(ImpresoraQt, each_report_prepared_without_a_printer_keeps_its_own_relations) {
    int argc = 1;
    char nombre[] = "prueba";
    char* argv[] = {nombre, nullptr};
    QApplication app(argc, argv);
    testing::ReportePrueba r(2005);
    const std::string p = r.entorno.programa();
    fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / "Fuente.mdb", r.entorno.path() / "Fuente.mdb");
    r.abre();
    r.hoja("Contribuyente").range("B12").set_value(Variant(std::string("AAA010101AAA")));
    r.hoja("Contador").range("B12").set_value(Variant(std::string("BBB020202BB2")));
    r.hoja("Representante").range("B14").set_value(Variant(std::string("CCC030303CC3")));
    r.muestra_personas();
    r.wb().save();
    r.dic.SueltaMotor();
    // BETA: a second report of the same taxpayer, number 8 in the register, in the same folder.
    const std::string carpeta = p + "dic/";
    fs::copy_file(r.libro, carpeta + "BETA.xls");
    {
        common::BaseAbierta base(r.master());
        base->execute("UPDATE EMPRESA SET EMP_RUTA = ?", std::vector<Variant>{Variant(carpeta)});
        base->execute("INSERT INTO EMPRESA (EMP_ID, PER_RFC, PER_RFC2, PER_RFC3, DIC_TIPO, EMP_RUTA, EMP_NCORTO) "
                      "SELECT 8, PER_RFC, PER_RFC2, PER_RFC3, DIC_TIPO, EMP_RUTA, 'BETA' FROM EMPRESA WHERE EMP_ID = 7");
    }
    package::ImpresoraQt sin_impresora("", [] { return false; });
    auto prepara = [&](const std::string& corto, const char* id) {
        SCOPED_TRACE(corto);
        common::gsIdDictamen = id;
        package::EnvioRecepcion ventana;
        ventana.Form_Load();
        ventana.validacion = [](package::clsGeneraDic&, const std::string&) { return true; };
        ventana.impresora = &sin_impresora;
        ventana.ListIndex = 0;
        ventana.cmbAccion_Click();
        ventana.msRutaDictamen = carpeta;
        ventana.msArchivoDictamen = corto + ".xls";
        ventana.txtArchiEntrada = carpeta + corto + ".xls";
        ventana.txtArchiSalida = p + "Entrada/" + corto + ".dic";
        if (fs::exists(ventana.txtArchiSalida)) r.entorno.usuario.answer_message(vbYes, "ya existe");
        r.entorno.usuario.answer_message(vbYes, "ATENCIÓN");
        r.entorno.usuario.answer_message(vbYes, "¿Desea imprimir la Relación de Archivos?");
        // No printer: no paper is asked for.
        r.entorno.usuario.answer_message(vbOK, "El guardado del dictamen se realizó con éxito.");
        ventana.cmdEjecutar_Click();
        EXPECT_EQ(r.entorno.usuario.pending(), 0u) << r.entorno.log();
    };
    auto en_salida = [&] {
        std::map<std::string, std::string> out;
        for (const auto& f : fs::directory_iterator(p + "Salida"))
            out[f.path().filename().string()] = package::binary_files::lee_archivo(f.path().string());
        return out;
    };
    prepara("ACME", "7");
    prepara("BETA", "8");
    const auto primera = en_salida();
    std::vector<std::string> nombres;
    for (const auto& [n, bytes] : primera) {
        nombres.push_back(n);
        EXPECT_EQ(bytes.substr(0, 4), "%PDF") << n;
    }
    EXPECT_EQ(nombres, (std::vector<std::string>{"ACME 2005 0007 - ARCHIVOS SIN FIRMA.pdf",
                                                 "ACME 2005 0007 - RELACIÓN DE ARCHIVOS PLANOS.pdf",
                                                 "BETA 2005 0008 - ARCHIVOS SIN FIRMA.pdf",
                                                 "BETA 2005 0008 - RELACIÓN DE ARCHIVOS PLANOS.pdf"}));
    prepara("ACME", "7");
    const auto segunda = en_salida();
    ASSERT_EQ(segunda.size(), 4u);
    for (const char* n : {"BETA 2005 0008 - ARCHIVOS SIN FIRMA.pdf", "BETA 2005 0008 - RELACIÓN DE ARCHIVOS PLANOS.pdf"})
        EXPECT_EQ(segunda.at(n), primera.at(n)) << n << " is not touched";
}

// A 2005 report filled enough to be packaged, registered in its folder, and the submission window
// shown over it, its validation passed and its relations printed into PDFs.
class PaqueteEnVentana : public ::testing::Test {
protected:
    PaqueteEnVentana() {
        fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / "Fuente.mdb", r.entorno.path() / "Fuente.mdb");
        r.abre();
        r.hoja("Contribuyente").range("B12").set_value(Variant(std::string("AAA010101AAA")));
        r.hoja("Contador").range("B12").set_value(Variant(std::string("BBB020202BB2")));
        r.hoja("Representante").range("B14").set_value(Variant(std::string("CCC030303CC3")));
        r.muestra_personas();
        r.wb().save();
        r.dic.SueltaMotor();
        common::BaseAbierta base(r.master());
        base->execute("UPDATE EMPRESA SET EMP_RUTA = ?",
                      std::vector<Variant>{Variant(fs::path(r.libro).parent_path().string() + "/")});
    }
    // Shows the window and types the workbook's path into the input box, as the user does; the
    // output box proposes the package.
    void muestra_y_escribe_el_libro() {
        ventana.emplace();
        ventana->muestra_en_pantalla();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&*ventana));
        ventana->controlador().validacion = [](package::clsGeneraDic&, const std::string&) { return true; };
        ventana->controlador().impresora = &sin_impresora;
        elige(*ventana, 0);
        auto* entrada = ventana->findChild<QLineEdit*>("txtArchiEntrada");
        QTest::mouseClick(entrada, Qt::LeftButton);
        ASSERT_TRUE(entrada->hasFocus());
        QTest::keyClicks(entrada, QString::fromStdString(r.libro));
        QTest::keyClick(entrada, Qt::Key_Tab);
        ASSERT_EQ(salida()->text().toStdString(), paquete);
    }
    QLineEdit* salida() { return ventana->findChild<QLineEdit*>("txtArchiSalida"); }
    void ejecuta() { QTest::mouseClick(ventana->findChild<QPushButton*>("cmdEjecutar"), Qt::LeftButton); }

    int argc = 1;
    char nombre[8] = "prueba";
    char* argv[2] = {nombre, nullptr};
    QApplication app{argc, argv};
    testing::ReportePrueba r{2005};
    const std::string paquete = r.entorno.programa() + "Entrada/ACME.dic";
    package::ImpresoraQt sin_impresora{"", [] { return false; }};
    std::optional<package::frmEnvioRecepcionKorvel> ventana;
};

// A package made through the window: the user meets the confirmation, the relations' question
// and the closing box, each once, and while the closing box is up the output box shows the
// package, which stands there.
TEST_F(PaqueteEnVentana, a_package_meets_each_box_once_and_its_closing_box_over_the_package_made) {
    ASSERT_NO_FATAL_FAILURE(muestra_y_escribe_el_libro());
    CajasVistas cajas(salida());
    r.entorno.usuario.answer_message(vbYes, "ATENCIÓN");
    r.entorno.usuario.answer_message(vbYes, "¿Desea imprimir la Relación de Archivos?");
    r.entorno.usuario.answer_message(vbOK, "El guardado del dictamen se realizó con éxito.");
    ejecuta();
    EXPECT_EQ(r.entorno.usuario.pending(), 0u) << r.entorno.log();
    ASSERT_EQ(cajas.vistas.size(), 3u);
    EXPECT_EQ(cajas.vistas[0].texto.rfind("ATENCIÓN", 0), 0u) << cajas.vistas[0].texto;
    EXPECT_EQ(cajas.vistas[1].texto, "¿Desea imprimir la Relación de Archivos?");
    EXPECT_EQ(cajas.vistas[2].texto, "El guardado del dictamen se realizó con éxito.");
    EXPECT_EQ(cajas.vistas[2].en_la_salida, paquete) << "while the closing box is up";
    EXPECT_EQ(salida()->text().toStdString(), paquete);
    EXPECT_TRUE(fs::is_regular_file(paquete)) << r.entorno.log();
}

// The package of a workbook of mode 0444 is refused, after the confirmation, in one box naming the
// workbook as read-only: no unexpected error, no package, the workbook as it was.
TEST_F(PaqueteEnVentana, a_read_only_workbook_is_named_once_and_no_package_is_made) {
    fs::permissions(r.libro, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string antes = package::binary_files::lee_archivo(r.libro);
    ASSERT_NO_FATAL_FAILURE(muestra_y_escribe_el_libro());
    CajasVistas cajas(salida());
    r.entorno.usuario.answer_message(vbYes, "ATENCIÓN");
    r.entorno.usuario.answer_message(vbOK, "La generación del dictamen no fue exitosa: el libro " + r.libro +
                                               " es de solo lectura");
    ejecuta();
    EXPECT_EQ(r.entorno.usuario.pending(), 0u) << r.entorno.log();
    ASSERT_EQ(cajas.vistas.size(), 2u);
    EXPECT_EQ(cajas.vistas[1].texto.find("inesperado"), std::string::npos) << cajas.vistas[1].texto;
    EXPECT_FALSE(fs::exists(paquete));
    EXPECT_EQ(package::binary_files::lee_archivo(r.libro), antes);
}

}  // namespace
}  // namespace korvel
