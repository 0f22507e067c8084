#include "ui/abrir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/folio.h"
#include "common/globals.h"
#include "common/path_resolver.h"
#include "common/register.h"
#include "platform/settings/settings.h"
#include "platform/text/vb.h"
#include "platform/xl/application.h"
#include "ui/frm_abrir.h"
#include "ui/frm_principal.h"
#include "ui/programa.h"
#include "ui/tests/scene.h"

namespace korvel::ui {
namespace {

using prueba::Escena;

// Registers reports in the register of 2008: (id, type, folder, short name, situation).
void registra(const Escena& e, int id, int tipo, const std::string& ruta, const std::string& nombre,
              const Variant& especial) {
    common::BaseAbierta base(e.ruta() + "Master08.mdb");
    const std::vector<Variant> p{Variant(static_cast<int32_t>(id)), Variant(static_cast<int32_t>(tipo)), Variant(ruta),
                                 Variant(nombre), especial};
    base->execute(
        "INSERT INTO EMPRESA (EMP_ID, DIC_TIPO, EMP_RUTA, EMP_NCORTO, PER_RFC, ESP_TIPO) "
        "VALUES (?, ?, ?, ?, ' ', ?)",
        p);
}

TEST(RenglonDictamen, FixedColumnsCutAndPadded) {
    const std::string l = RenglonDictamen(Variant("ABC"), Variant(static_cast<int16_t>(2)), Variant("/r/X/"),
                                          Variant(static_cast<int16_t>(17)));
    ASSERT_EQ(l.size(), 168u);
    EXPECT_EQ(l.substr(0, 16), "ABC             ");
    EXPECT_EQ(l.substr(16, 15), "ESCINDIDA      ");
    EXPECT_EQ(l.substr(32, 80), "/r/X/" + std::string(75, ' '));
    EXPECT_EQ(l.substr(112, 24), std::string(24, ' '));
    EXPECT_EQ(l.substr(136, 8), "17      ");
    EXPECT_EQ(l.substr(144), std::string(24, ' '));

    const std::string largo =
        RenglonDictamen(Variant("ABCDEFGHIJKLMNOPQ"), Variant::null(), Variant(std::string(90, 'c')), Variant::null());
    EXPECT_EQ(largo.size(), 168u);
    EXPECT_EQ(largo.substr(0, 15), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(largo.substr(16, 15), "NINGUNO        ");
    EXPECT_EQ(largo.substr(32, 80), std::string(80, 'c'));
    EXPECT_EQ(etiqueta_especial(Variant(static_cast<int16_t>(9))), "NINGUNO        ");
    EXPECT_EQ(etiqueta_especial(Variant(static_cast<int16_t>(5))), "ASOC EN PARTIC ");
}

TEST(RenglonDictamen, TheChoiceJoinsTypeFolderAndName) {
    const std::string l = RenglonDictamen(Variant("ABC"), Variant(), Variant("/r/X/"), Variant("1"));
    EXPECT_EQ(eleccion(common::ItemTipoDic("ESTADOS", 1), l), "01/r/X/ABC.xls");
    EXPECT_EQ(eleccion(common::ItemTipoDic("CONSOLIDACION", 16), l), "16/r/X/ABC.xls");
    // Cut values travel as cut.
    const std::string c =
        RenglonDictamen(Variant("ABCDEFGHIJKLMNOPQ"), Variant(), Variant("/r/" + std::string(85, 'd')), Variant("1"));
    EXPECT_EQ(eleccion(common::ItemTipoDic("E", 2), c), "02/r/" + std::string(77, 'd') + "ABCDEFGHIJKLMNO.xls");
}

TEST(Abrir, ListsTheFirstTypesReportsByNumberAndFiltersByPrefix) {
    Escena e;
    e.instala();
    registra(e, 3, 1, "/r/B/", "ZETA", Variant(static_cast<int16_t>(1)));
    registra(e, 1, 1, "/r/A/", "ACME", Variant::null());
    registra(e, 2, 2, "/r/A/", "DONA", Variant(static_cast<int16_t>(0)));
    registra(e, 4, 1, "/r/C/", "A'B%_1", Variant(static_cast<int16_t>(0)));
    registra(e, 5, 1, "/r/C/", "AXB1", Variant(static_cast<int16_t>(0)));
    // The package preview's copy: never offered as a report.
    registra(e, common::kIdVistaPrevia, 1, e.ruta() + "bases/", "VISUALIZADO", Variant(static_cast<int16_t>(0)));

    Abrir a;
    a.Form_Load();
    EXPECT_EQ(a.caption, common::gsTitulo);
    EXPECT_EQ(a.cboEjercicio.Text(), "2008");
    EXPECT_FALSE(common::gbTiposCargados);
    a.Form_Activate();
    EXPECT_EQ(a.cboTipDic.ListIndex(), 0);
    EXPECT_EQ(common::giTipoDictamen, 1);
    ASSERT_EQ(a.lstDictamen.ListCount(), 4);
    EXPECT_EQ(a.lstDictamen.List(0).substr(0, 4), "ACME");
    EXPECT_EQ(a.lstDictamen.List(1).substr(0, 4), "ZETA");

    // The prefix is plain text: a quote, "%" and "_" match only themselves.
    struct Caso {
        std::string prefijo;
        std::vector<std::string> nombres;
    };
    const Caso casos[] = {{"A", {"ACME", "A'B%_1", "AXB1"}},
                          {"A'", {"A'B%_1"}},
                          {"A'B%_", {"A'B%_1"}},
                          {"A_", {}},
                          {"%", {}},
                          {"acm", {"ACME"}}};
    for (const auto& c : casos) {
        a.txtNomCor_Change(c.prefijo);
        std::vector<std::string> vistos;
        for (const auto& l : a.lstDictamen.items()) vistos.push_back(text::trim(l.substr(0, 15)));
        EXPECT_EQ(vistos, c.nombres) << c.prefijo;
    }
    EXPECT_TRUE(e.usuario.boxes().empty());

    a.txtNomCor_Change("");
    a.cboTipDic.SetListIndex(1);
    ASSERT_EQ(a.lstDictamen.ListCount(), 1);
    a.lstDictamen.SetListIndex(0);
    a.lstDictamen_Click();
    EXPECT_EQ(common::gsDictamenElegido, "02/r/A/DONA.xls");
    EXPECT_TRUE(a.oculta);
}

TEST(Abrir, KeyFilterAndAMissingRegister) {
    EXPECT_EQ(Abrir::txtNomCor_KeyPress(U'a'), U'A');
    EXPECT_EQ(Abrir::txtNomCor_KeyPress(U'_'), U'_');
    EXPECT_EQ(Abrir::txtNomCor_KeyPress(U'7'), U'7');
    EXPECT_EQ(Abrir::txtNomCor_KeyPress(U'-'), std::nullopt);
    EXPECT_EQ(Abrir::txtNomCor_KeyPress(U'.'), std::nullopt);

    Escena e;
    e.instala();
    std::filesystem::remove(e.programa() / "Master07.mdb");
    Abrir a;
    a.Form_Load();
    // Choosing 2007 whose catalogue is here but whose register is gone: the message, and the
    // first year is selected again.
    int i07 = -1;
    for (int i = 0; i < a.cboEjercicio.ListCount(); ++i)
        if (a.cboEjercicio.List(i) == "2007") i07 = i;
    EXPECT_EQ(i07, -1) << "a year without its register is not offered";
    common::gsEjercicio = "2007";
    e.usuario.answer_message(vbOK, "Al parecer no existe el archivo ");
    a.BuscaDictamenes();
    EXPECT_EQ(e.usuario.boxes().back().icon, MsgIcon::Critical);
}

TEST(FrmAbrir, AClickOnALineChoosesThroughTheRealWidgets) {
    Escena e;
    e.instala();
    registra(e, 1, 1, "/r/A/", "ACME", Variant::null());
    registra(e, 2, 1, "/r/A/", "BETA", Variant::null());
    prueba::VentanasReales ventanas;

    FrmAbrir ventana;
    ventana.pon_titulo("3. Modificar un Dictamen");
    QTimer::singleShot(0, [&] {
        auto* lista = ventana.findChild<QListWidget*>("lstDictamen");
        auto* prefijo = ventana.findChild<QLineEdit*>("txtNomCor");
        ASSERT_TRUE(lista && prefijo);
        EXPECT_EQ(lista->count(), 2);
        QTest::keyClicks(prefijo, "b-");
        EXPECT_EQ(prefijo->text(), "B");
        ASSERT_EQ(lista->count(), 1);
        const QRect r = lista->visualItemRect(lista->item(0));
        QTest::mouseClick(lista->viewport(), Qt::LeftButton, {}, r.center());
    });
    std::string ruta;
    EXPECT_EQ(common::fnSeleccionaDictamen(ruta, ventana.hospedada()), 0);
    EXPECT_EQ(ruta, "/r/A/BETA.xls");
    EXPECT_EQ(common::gsDictamenElegido, "01/r/A/BETA.xls");
    EXPECT_FALSE(ventana.isVisible());
}

// Another program killed while it wrote to `registro` (a small page cache spills its rows into
// the file before the end): the file holds an unfinished write, and its journal lies beside it.
void muere_escribiendo(const std::string& registro) {
    const pid_t hijo = fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
        common::BaseAbierta base(registro);
        base->execute("PRAGMA cache_size=5");
        base->execute("BEGIN");
        for (int k = 0; k < 400; ++k)
            base->execute(
                "INSERT INTO EMPRESA (EMP_ID, DIC_TIPO, EMP_RUTA, EMP_NCORTO, PER_RFC, ESP_TIPO) "
                "VALUES (?, 1, ?, 'X', ' ', 0)",
                std::vector<Variant>{Variant(static_cast<int32_t>(100 + k)), Variant(std::string(70, 'r'))});
        ::kill(::getpid(), SIGKILL);
    }
    int estado = 0;
    waitpid(hijo, &estado, 0);
    ASSERT_TRUE(std::filesystem::exists(common::resolve_path(registro).string() + "-journal"));
}

// The chooser lists every report of the type for each command that opens it (menus 1, 3, 4 and
// 6), when the write that another program left unfinished by a kill came before the start or
// while the chooser was being made: the write is rolled back, never read as a failure.
TEST(FrmAbrir, EveryCommandListsTheReportsAfterAWriteCutShortByAKill) {
    for (const char* comando : {"1", "2", "3", "5"})
        for (const bool antes_del_inicio : {true, false}) {
            SCOPED_TRACE(std::string(comando) + (antes_del_inicio ? " before the start" : " before it shows"));
            Escena e;
            e.instala();
            registra(e, 1, 1, "/r/A/", "ACME", Variant::null());
            registra(e, 2, 1, "/r/A/", "BETA", Variant::null());
            const std::string registro = e.ruta() + "Master08.mdb";
            // The previous start found the register up to date.
            common::AgregaCamposEmpresa();
            if (antes_del_inicio) muere_escribiendo(registro);
            prueba::VentanasReales ventanas;
            common::ComandoActual = comando;
            FrmAbrir ventana;
            if (!antes_del_inicio) muere_escribiendo(registro);
            QTimer::singleShot(0, [&] {
                auto* lista = ventana.findChild<QListWidget*>("lstDictamen");
                ASSERT_TRUE(lista);
                EXPECT_EQ(lista->count(), 2);
                ventana.findChild<QPushButton*>("cmdSalir")->click();
            });
            std::string ruta;
            EXPECT_EQ(common::fnSeleccionaDictamen(ruta, ventana.hospedada()), 1);
            for (const auto& caja : e.usuario.boxes()) ADD_FAILURE() << caja.prompt;
        }
    common::ComandoActual.clear();
}

// A window manager that gives the front to the window clicked, as a desktop's does.
struct ClickToFront : QObject {
    bool eventFilter(QObject* o, QEvent* ev) override {
        if (ev->type() == QEvent::MouseButtonPress && o->isWidgetType()) {
            QWidget* w = static_cast<QWidget*>(o)->window();
            if (w != QApplication::activeWindow()) {
                w->raise();
                w->activateWindow();
            }
        }
        return false;
    }
};

// A report opened by a double-click on its line in the chooser comes to the front: the
// double-click's second click is the chooser's, never the main window's behind it, and the
// report's workbook window is the active one once the chooser has gone.
TEST(FrmAbrir, AReportOpenedByADoubleClickComesToTheFront) {
    Escena e;
    e.instala();
    e.reporte_guardado("CIE");
    ASSERT_FALSE(HasFailure());

    ProgramaKorvel k(Escena::compilados().string());
    ASSERT_TRUE(k.arranca());
    // The program's own windows; only the boxes are answered by the test.
    Interaction set = interaction();
    set.messages = &e.usuario;
    set.inputs = &e.usuario;
    set.files = &e.usuario;
    InteractionScope scope(set);
    ClickToFront gestor;
    QApplication::instance()->installEventFilter(&gestor);
    k.ventana().raise();
    k.ventana().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&k.ventana()));

    // The double-click, as its two clicks come: the second a moment after the first, where the
    // pointer is, on whatever window is there then (the chooser stands over the main window).
    bool elegido = false;
    std::function<void()> busca_el_selector;
    busca_el_selector = [&] {
        auto* selector = dynamic_cast<FrmAbrir*>(QApplication::activeModalWidget());
        if (!selector) return QTimer::singleShot(10, busca_el_selector);
        auto* lista = selector->findChild<QListWidget*>("lstDictamen");
        const auto lineas = lista->findItems("CIE", Qt::MatchContains);
        ASSERT_EQ(lineas.size(), 1);
        const QPoint punto = lista->visualItemRect(lineas[0]).center();
        const QPoint global = lista->viewport()->mapToGlobal(punto);
        elegido = true;
        QTest::mouseClick(lista->viewport(), Qt::LeftButton, {}, punto);
        const QPointer<FrmAbrir> vivo(selector);
        QTimer::singleShot(QApplication::doubleClickInterval() / 4, [&k, vivo, lista, punto, global] {
            QWidget* donde = vivo && vivo->isVisible() ? lista->viewport() : &k.ventana();
            const QPoint local = vivo && vivo->isVisible() ? punto : k.ventana().mapFromGlobal(global);
            QTest::mousePress(donde, Qt::LeftButton, {}, local);
            QTest::mouseRelease(donde, Qt::LeftButton, {}, local);
        });
    };
    QTimer::singleShot(0, busca_el_selector);
    QTest::mouseClick(k.ventana().findChild<QLabel*>("lblMenu_2"), Qt::LeftButton);  // "3. Modificar un Dictamen"
    ASSERT_TRUE(elegido);
    QTest::qWait(QApplication::doubleClickInterval() * 2);
    QWidget* libro = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "frmLibro" && w->isVisible()) libro = w;
    ASSERT_TRUE(libro) << e.archivo("Korvel.Log");
    EXPECT_EQ(QApplication::activeWindow(), libro)
        << "active: " << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
    QApplication::instance()->removeEventFilter(&gestor);
    for (const auto& app : xl::Application::instances()) app->quit();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace korvel::ui
