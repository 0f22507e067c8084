// The program's windows as a user sees them: each opens inside the available screen area with
// its frame on screen, and what it shows is readable.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMovie>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>
#include <QPointer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "common/catalogue.h"
#include "common/globals.h"
#include "common/register.h"
#include "platform/settings/settings.h"
#include "ui/frm_abrir.h"
#include "ui/frm_apoyo.h"
#include "ui/frm_cap_nuevo.h"
#include "ui/frm_principal.h"
#include "ui/frm_win_log.h"
#include "ui/visor/frm_reporte.h"
#include "package/window/qt/frm_envio_recepcion.h"
#include "ui/interaction/qt_interaction.h"
#include "platform/interaction/interaction.h"
#include "common/base_lock.h"
#include "ui/interaction/pantalla.h"
#include "ui/tests/scene.h"
#include "testing/run_quiet.h"
#include "testing/temp_dir.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel::ui {
namespace {

using prueba::Escena;
namespace fs = std::filesystem;

// The window, grown by its frame, lies inside the available area, and is shown.
void en_pantalla(QWidget& w, const char* nombre) {
    // Showing and then processing events lets the window system place the window before its
    // geometry is read; marco_de adds the frame margins that geometry leaves out.
    w.show();
    QApplication::processEvents();
    const QRect area = w.screen()->availableGeometry();
    const QRect fuera = w.geometry().marginsAdded(marco_de(w));
    EXPECT_TRUE(area.contains(fuera)) << nombre << ": frame " << fuera.x() << "," << fuera.y() << " "
                                      << fuera.width() << "x" << fuera.height() << " outside "
                                      << area.width() << "x" << area.height();
}

// Relative luminance of an sRGB colour: each channel is linearised, then weighted toward green, so
// white gives 1 and black gives 0.
double luminancia(const QColor& c) {
    auto canal = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * canal(c.red()) + 0.7152 * canal(c.green()) + 0.0722 * canal(c.blue());
}

// Each rectangle pairs the frame's top-left with the client size. With margins of 4, 30, 4 and 4
// the whole frame is 408 by 334, so the third request moves to 1024 − 408 = 616 and 738 − 334 =
// 404. The fourth first shrinks its client to 1024 − 8 = 1016 by 738 − 34 = 704, then fits at the
// origin.
TEST(Pantalla, ARequestIsShrunkThenMovedSoThatItsFrameFits) {
    const QRect area(0, 0, 1024, 738);
    const QMargins marco(4, 30, 4, 4);
    struct Caso { QRect pedido; QRect esperado; };
    const Caso casos[] = {
        {{100, 100, 400, 300},    {100, 100, 400, 300}},  // fits: untouched
        {{0, -20, 400, 300},      {0, 0, 400, 300}},      // title bar above the screen
        {{900, 600, 400, 300},    {616, 404, 400, 300}},  // off the bottom right corner
        {{0, 0, 1024, 1100},      {0, 0, 1016, 704}},     // taller and wider than the screen
    };
    for (const auto& c : casos) EXPECT_EQ(dentro_de(c.pedido, marco, area), c.esperado) << c.pedido.y();
}

// Run only by the test below, in a process of its own whose offscreen screen has the size that
// KORVEL_PANTALLA gives ("1024x768") and whose window system, as an X11 one at a window's first
// showing, has not told the frame: with the main window low on the screen, each window that
// belongs to it opens centred over it as far as the screen allows, its frame (as the program
// reckons it) inside, title bar included.
TEST(Ventanas, DISABLED_WindowsOpenInsideAScreenOfTheGivenSize) {
    // Set only by the parent test below; without it this test fails at once rather than checking a
    // screen of unknown size.
    const char* tam = std::getenv("KORVEL_PANTALLA");
    ASSERT_TRUE(tam);
    Escena e;
    e.instala();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Makes sure the offscreen configuration reached this process, e.g. an available area of
    // "1024x768" for the first size.
    ASSERT_EQ(QString("%1x%2").arg(area.width()).arg(area.height()).toStdString(), tam);
    frmPrincipal principal(e.servicios(), EntradasSubsistemas{});
    ASSERT_TRUE(principal.arranca());
    // Coloca takes 15 units to a pixel, as these factors show. The request puts the main window's
    // top at the screen's bottom edge, 1024 by 620 pixels, and the assertion below needs the
    // program to have brought its frame back inside.
    principal.coloca({0, 15L * area.height(), 15L * 1024, 15L * 620});
    principal.show();
    QApplication::processEvents();
    const QRect duena = principal.geometry().marginsAdded(marco_de(principal));
    ASSERT_TRUE(area.contains(duena)) << duena.x() << "," << duena.y() << " to " << duena.right() << ","
                                      << duena.bottom();
    struct Caso { const char* nombre; std::function<QWidget*()> abre; };
    frmAyuda* ayuda = nullptr;
    // Each case opens one window that belongs to the main window and returns it; the help window
    // gets the main window as its Qt parent, which deletes it.
    const Caso casos[] = {
        {"frmGranTotal", [&]() -> QWidget* { principal.gran_total().show(); return &principal.gran_total(); }},
        {"frmWinLog",    [&]() -> QWidget* { principal.progreso().inicia(); return &principal.progreso(); }},
        {"frmAyuda",     [&]() -> QWidget* {
             ayuda = new frmAyuda(e.ruta() + "Manual/M_UsuarioKorvel2008.pdf", &principal);
             ayuda->show();
             return ayuda;
         }},
    };
    for (const Caso& c : casos) {
        QWidget* w = c.abre();
        QApplication::processEvents();
        const QRect fuera = w->geometry().marginsAdded(marco_de(*w));
        EXPECT_TRUE(area.contains(fuera)) << c.nombre << ": frame " << fuera.y() << " to " << fuera.bottom();
        // The expected centre is the main window's centre, held far enough from the edges for the
        // whole frame to fit. With an area from 0 to 737 and a 300-pixel frame, it is clamped
        // between 150 and 587.
        const int medio_y = std::clamp(duena.center().y(), area.top() + fuera.height() / 2,
                                       area.bottom() - fuera.height() / 2);
        EXPECT_NEAR(fuera.center().y(), medio_y, 2) << c.nombre << " is not over the main window";
        EXPECT_NEAR(fuera.center().x(), std::clamp(duena.center().x(), area.left() + fuera.width() / 2,
                                                   area.right() - fuera.width() / 2), 2)
            << c.nombre;
    }
    // The progress window refuses Esc while its run lasts; HabilitaClick ends that before the main
    // window goes.
    principal.progreso().HabilitaClick();
}

// The small screens users still have: every window that opens over the main window stays
// inside them. Each size runs in a process whose offscreen screen has that size.
TEST(Ventanas, EveryWindowOpensInsideScreensOf1024And1366By768) {
    testing::TempDir dir;
    const char* antes = std::getenv("QT_QPA_PLATFORM");
    // With QT_QPA_PLATFORM unset, offscreen is what gets restored afterwards.
    const std::string plataforma_antes = antes ? antes : "offscreen";
    for (const auto& [ancho, alto] : {std::pair{1024, 768}, std::pair{1366, 768}}) {
        const std::string tam = std::to_string(ancho) + "x" + std::to_string(alto);
        const fs::path config = dir / (tam + ".json");
        // A configuration for Qt's offscreen platform with one screen of the size under test at 96
        // dpi. windowFrameMargins false keeps the platform from reporting frames, as the child
        // test expects.
        std::ofstream(config) << "{\"windowFrameMargins\": false, \"screens\": [{\"name\": \"P\", \"x\": 0, \"y\": 0, \"width\": " << ancho
                              << ", \"height\": " << alto << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}";
        const std::string salida = (dir / (tam + ".xml")).string();
        const std::string plataforma = "offscreen:configfile=" + config.string();
        setenv("QT_QPA_PLATFORM", plataforma.c_str(), 1);
        setenv("KORVEL_PANTALLA", tam.c_str(), 1);
        // Reruns this same binary with only the disabled child test, so each size gets a fresh
        // process and a fresh QApplication. Its XML report is read back only to explain a failure.
        const int r = testing::run_quiet({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                          "--gtest_filter=Ventanas.DISABLED_WindowsOpenInsideAScreenOfTheGivenSize",
                                          "--gtest_output=xml:" + salida});
        // Restored at once so the next size and later tests in this process see the environment as
        // before.
        setenv("QT_QPA_PLATFORM", plataforma_antes.c_str(), 1);
        unsetenv("KORVEL_PANTALLA");
        std::ifstream informe(salida);
        EXPECT_EQ(r, 0) << tam << "\n" << std::string(std::istreambuf_iterator<char>(informe), {});
    }
}

TEST(Ventanas, EveryWindowOpensInsideTheScreenWithItsFrame) {
    Escena e;
    e.instala();
    {
        // Each window lives in its own block so it is destroyed before the next one is shown, and
        // each is checked with its frame against the available area.
        FrmCapNuevo w;
        en_pantalla(w, "FrmCapNuevo");
    }
    {
        FrmAbrir w;
        en_pantalla(w, "FrmAbrir");
    }
    {
        workbook::clsExcelN motor;
        frmBuscarDic w(motor);
        en_pantalla(w, "frmBuscarDic");
    }
    {
        workbook::clsExcelN motor;
        frmLoginFolio w(motor, [] {});
        // Turned off because the window is a stack object, which Qt must not delete on close.
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        en_pantalla(w, "frmLoginFolio");
    }
    {
        frmGranTotal w;
        en_pantalla(w, "frmGranTotal");
    }
    {
        FrmAcerca w;
        en_pantalla(w, "FrmAcerca");
    }
    {
        frmAyuda w(e.ruta() + "Manual/M_UsuarioKorvel2008.pdf");
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        en_pantalla(w, "frmAyuda");
    }
    {
        frmWinLog w;
        w.inicia();
        en_pantalla(w, "frmWinLog");
        // Ends the run that inicia began, as the other tests do before the progress window goes.
        w.HabilitaClick();
    }
    {
        // Opened on a file the program folder does not hold, so the window is checked with no
        // report to show.
        FrmReporte w(e.programa() / "sin_reporte.err");
        en_pantalla(w, "FrmReporte");
    }
}

TEST(Ventanas, TheMainWindowStartsOnScreenAndItsPointerSitsBesideTheMarkedEntry) {
    Escena e;
    for (int arranque = 0; arranque < 2; ++arranque) {  // first start, then with the stored place
        // The second pass starts from the place the first left in the scene's settings store.
        frmPrincipal ventana(e.servicios(), EntradasSubsistemas{});
        ASSERT_TRUE(ventana.arranca());
        en_pantalla(ventana, "frmPrincipal");
        EXPECT_GE(ventana.y() - ventana.screen()->availableGeometry().top(), 0) << "the title bar on screen";

        auto* puntero = ventana.findChild<QLabel*>("imgPuntero");
        auto* marcada = ventana.findChild<QLabel*>("lblMenu_3");
        ASSERT_TRUE(puntero && marcada);
        QTest::mouseClick(marcada, Qt::LeftButton);  // the chooser is cancelled by the scripted user
        QApplication::processEvents();
        // The pointer keeps its natural size, lies inside the window, ends left of the marked
        // entry and shares its vertical centre within a pixel.
        EXPECT_EQ(puntero->size(), puntero->sizeHint());
        EXPECT_TRUE(ventana.rect().contains(puntero->geometry())) << "drawn inside the window";
        EXPECT_LT(puntero->geometry().right(), marcada->x());
        EXPECT_NEAR(puntero->geometry().center().y(), marcada->geometry().center().y(), 1);
        // Closing asks whether to leave; the scripted Yes lets it close, and al_terminar is
        // emptied so closing runs no end-of-program action here.
        e.usuario.answer_message(vbYes, "¿ Desea salir de KORVEL ?");
        ventana.al_terminar = [] {};
        ventana.close();
    }
}

TEST(Ventanas, MenuTextIsReadableAndTheVersionIsOne) {
    Escena e;
    frmPrincipal ventana(e.servicios(), EntradasSubsistemas{});
    auto* entrada = ventana.findChild<QLabel*>("lblMenu_0");
    ASSERT_TRUE(entrada);
    const double texto = luminancia(entrada->palette().color(QPalette::WindowText));
    const double fondo = luminancia(ventana.palette().color(QPalette::Window));
    // Ratio of the lighter luminance to the darker, each plus 0.05. Black text on a 0.2 background
    // gives 0.25 / 0.05 = 5, which passes the 4.5 floor.
    EXPECT_GE((std::max(texto, fondo) + 0.05) / (std::min(texto, fondo) + 0.05), 4.5);

    // The number comes from one function, and both the main window's status line and the about box
    // must show it, each in its own format.
    const std::string numero = FrmAcerca::numero_version();
    EXPECT_EQ(ventana.findChild<QLabel*>("lblVersionSistema")->text().toStdString(),
              "Versión " + numero + "   |   KORVEL   |   Año 2008");
    FrmAcerca acerca;
    EXPECT_EQ(acerca.findChild<QLabel*>("lblVersion")->text().toStdString(), " Ver. " + numero);
    acerca.show();
    QApplication::processEvents();
    // The about box must be at least three caption widths wide so its title bar has room, and its
    // title label no narrower than its text needs.
    EXPECT_GE(acerca.width(), acerca.fontMetrics().horizontalAdvance(acerca.windowTitle()) * 3)
        << "room for the caption in the title bar";
    auto* titulo = acerca.findChild<QLabel*>("lblTitulo");
    EXPECT_GE(titulo->width(), titulo->sizeHint().width());
}

TEST(Ventanas, ReportTypesShowTheirNamesWithoutTheirCodes) {
    Escena e;
    e.instala();
    FrmCapNuevo nuevo;
    FrmAbrir abrir;
    // Both report-type boxes, in the new-report and open dialogs, need more than one entry, none
    // holding a '|' or outer blanks.
    for (auto* caja : {nuevo.findChild<QComboBox*>("cboTipoDic"), abrir.findChild<QComboBox*>("cboTipDic")}) {
        ASSERT_TRUE(caja);
        ASSERT_GT(caja->count(), 1);
        for (int i = 0; i < caja->count(); ++i) {
            EXPECT_FALSE(caja->itemText(i).contains('|')) << caja->itemText(i).toStdString();
            EXPECT_EQ(caja->itemText(i), caja->itemText(i).trimmed());
        }
    }
}

TEST(Ventanas, GrandTotalsShowEveryColumnUnderTheProgramsTitle) {
    Escena e;
    common::gsTitulo.clear();  // made before start-up sets the title
    frmGranTotal w;
    // Restored only after construction, so the title checked below can only have been read once
    // the window was shown.
    common::gsTitulo = kTituloSistema;
    w.show();
    QApplication::processEvents();
    EXPECT_EQ(w.windowTitle().toStdString(), kTituloSistema);
    auto* grid = w.findChild<QTableWidget*>("grdGranTotal");
    ASSERT_TRUE(grid);
    // Neither scroll bar may show. Column 13 must end inside the viewport and be wide enough for
    // "TOTAL 2".
    EXPECT_FALSE(grid->verticalScrollBar()->isVisible());
    EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
    const auto* cabecera = grid->horizontalHeader();
    EXPECT_LE(cabecera->sectionViewportPosition(13) + cabecera->sectionSize(13), grid->viewport()->width());
    EXPECT_GE(cabecera->sectionSize(13), grid->fontMetrics().horizontalAdvance("TOTAL 2"));
}

TEST(Ventanas, SearchHeadsSitOverTheirColumns) {
    Escena e;
    e.instala();
    workbook::clsExcelN motor;
    frmBuscarDic w(motor);
    w.show();
    QApplication::processEvents();
    auto* lista = w.findChild<QListWidget*>("lstDictamen");
    lista->addItem(QString::fromStdString(LineaBusqueda(Variant(std::string("ACME")), Variant(std::string("F1")),
                                                        Variant(std::string("/r/")))));
    QApplication::processEvents();
    const QRect texto = lista->visualItemRect(lista->item(0));
    // Width of the 18 characters before the folio column, measured with 'M'.
    const int ancho = QFontMetrics(lista->font()).horizontalAdvance(QString(18, 'M'));
    const int x_lista = lista->viewport()->mapTo(&w, QPoint(texto.left(), 0)).x();
    struct Caso { const char* cabeza; int columna; };
    for (const Caso& c : {Caso{"vinNombre", 0}, Caso{"vinFolio", 18}}) {
        auto* b = w.findChild<QPushButton*>(c.cabeza);
        ASSERT_TRUE(b);
        const int x = b->mapTo(&w, QPoint(0, 0)).x();
        // Each heading starts within 6 pixels of its column in window coordinates: the name at the
        // list text's start, the folio 18 characters on.
        EXPECT_NEAR(x, x_lista + (c.columna ? ancho : 0), 6) << c.cabeza;
        EXPECT_LT(b->mapTo(&w, QPoint(0, 0)).y(), lista->mapTo(&w, QPoint(0, 0)).y()) << "above the list";
    }
}

TEST(Ventanas, TheProgressLogGrowsByAppendingItsNewLines) {
    Escena e;
    frmWinLog w;
    w.inicia();
    auto* log = w.findChild<QPlainTextEdit*>("txtLog");
    ASSERT_TRUE(log);
    int quitados = 0, mayor = 0;
    // contentsChange reports the characters removed and added by each edit. No removal means shown
    // text is never rewritten, and no addition over 20 means each write adds one short line, such
    // as "Línea 42\n" at 9 characters.
    QObject::connect(log->document(), &QTextDocument::contentsChange, [&](int, int removed, int added) {
        quitados += removed;
        mayor = std::max(mayor, added);
    });
    for (int i = 0; i < 300; ++i) w.EscribeWinLog("Línea " + std::to_string(i), false);
    EXPECT_EQ(quitados, 0) << "nothing shown is redrawn";
    EXPECT_LE(mayor, 20) << "each change carries one line";
    EXPECT_TRUE(log->toPlainText().endsWith("Línea 298\n"));
    w.HabilitaClick();
    w.close();
    w.inicia();  // a new run starts empty
    EXPECT_TRUE(log->toPlainText().isEmpty());
    w.HabilitaClick();
    w.close();
}

TEST(Ventanas, TheFirstStartLogsNoFailureOfTheProgressWindow) {
    Escena e;  // an empty program folder: no component registry yet
    {
        frmPrincipal ventana(e.servicios(), EntradasSubsistemas{});
        ASSERT_TRUE(ventana.arranca());
    }
    // Read after the window is gone; any mention of the progress window in the log fails the test
    // and is printed.
    EXPECT_EQ(e.archivo("Korvel.Log").find("frmWinLog"), std::string::npos) << e.archivo("Korvel.Log");
}

TEST(Ventanas, ClosingTheHelpWindowSendsEnterToTheFocusedWindow) {
    Escena e;
    QWidget otra;
    auto* caja = new QLineEdit(&otra);
    int enter = 0;
    // Counts Return presses reaching the line edit without stopping them.
    struct Cuenta : QObject {
        int* n;
        explicit Cuenta(int* c) : n(c) {}
        bool eventFilter(QObject*, QEvent* ev) override {
            if (ev->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(ev)->key() == Qt::Key_Return) ++*n;
            return false;
        }
    } cuenta(&enter);
    caja->installEventFilter(&cuenta);
    otra.show();
    QApplication::setActiveWindow(&otra);
    caja->setFocus();
    auto* ayuda = new frmAyuda(e.ruta() + "Manual/M_UsuarioKorvel2008.pdf");
    ayuda->show();
    QApplication::processEvents();
    ayuda->close();
    // Activation and focus are set again after the help closes, since the Enter must reach the
    // focused widget of the window left active.
    QApplication::setActiveWindow(&otra);
    caja->setFocus();
    // The Enter is queued: wait for it (a loaded machine may take a while), then make sure
    // no second one follows.
    EXPECT_TRUE(QTest::qWaitFor([&] { return enter >= 1; }, 5000));
    // A short extra wait lets a second queued Enter arrive if one were sent, so exactly one is
    // counted.
    QTest::qWait(20);
    EXPECT_EQ(enter, 1);
}

TEST(Ventanas, TheInstallationShipsTheManualAndTheProgressClip) {
    Escena e;
    e.instala();
    frmAyuda ayuda(e.ruta() + "Manual/M_UsuarioKorvel2008.pdf");
    ayuda.setAttribute(Qt::WA_DeleteOnClose, false);
    // Both read files that instala copies into the program folder: the manual must have pages, and
    // the clip must be a valid movie of more than one frame.
    EXPECT_GT(ayuda.paginas(), 0) << "the help window reads the shipped manual";
    frmWinLog w;
    w.inicia();
    EXPECT_TRUE(w.con_animacion()) << "the progress window plays the shipped clip";
    const QMovie* clip = nullptr;
    for (auto* l : w.findChildren<QLabel*>())
        if (l->movie()) clip = l->movie();
    ASSERT_TRUE(clip);
    EXPECT_TRUE(clip->isValid());
    EXPECT_GT(clip->frameCount(), 1);
    w.HabilitaClick();
    w.close();
}


// The keyboard road, window by window: what a key does, through the real widgets, with the
// program's handling of Enter on buttons installed.
TEST(Ventanas, TheKeyboardRoadThroughTheWindows) {
    Escena e;
    e.instala();
    {
        // Adds ACME with id 1 and BETA with id 2, both under /r/A/, to the master database. The
        // block ends the BaseAbierta before any window reads the companies.
        common::BaseAbierta base(e.ruta() + "Master08.mdb");
        for (const auto& [id, nombre] : {std::pair{1, "ACME"}, std::pair{2, "BETA"}}) {
            const std::vector<Variant> p{Variant(static_cast<int32_t>(id)), Variant(std::string(nombre))};
            base->execute("INSERT INTO EMPRESA (EMP_ID, DIC_TIPO, EMP_RUTA, EMP_NCORTO, PER_RFC, ESP_TIPO) "
                          "VALUES (?, 1, '/r/A/', ?, ' ', 0)", p);
        }
    }
    // Installed on the whole application so Enter on a focused button clicks it, as in the
    // program; removed at the end so later tests get plain Enter.
    EnterClicksButtons enter;
    QApplication::instance()->installEventFilter(&enter);
    prueba::VentanasReales ventanas;
    // Runs pending events, then pending deferred deletions, so a window that deletes itself on
    // close is gone and its QPointer is null.
    const auto suelta = [] {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };

    struct Caso { const char* ventana; const char* teclas; const char* resultado; std::function<bool()> hace; };
    const Caso casos[] = {
        {"FrmAbrir", "Down, Down, Enter", "chooses the highlighted report", [&] {
            FrmAbrir v;
            // fnSeleccionaDictamen blocks while the chooser runs, so the keys are queued to arrive
            // once its event loop is running.
            QTimer::singleShot(0, [&] {
                auto* lista = v.findChild<QListWidget*>("lstDictamen");
                lista->setFocus();
                QTest::keyClick(lista, Qt::Key_Down);
                QTest::keyClick(lista, Qt::Key_Down);
                QTest::keyClick(lista, Qt::Key_Return);
                // Not chosen: the chooser would wait for ever.
                QTimer::singleShot(200, &v, [&] { v.reject(); });
            });
            std::string ruta;
            // Two Downs from the list as opened land on BETA, so its path under /r/A/ comes back
            // with a zero result.
            return common::fnSeleccionaDictamen(ruta, v.hospedada()) == 0 && ruta == "/r/A/BETA.xls";
        }},
        {"FrmAbrir", "Tab into the list, Enter", "shows the first line current and chooses it", [&] {
            FrmAbrir v;
            bool visto = false;
            QTimer::singleShot(0, [&] {
                auto* lista = v.findChild<QListWidget*>("lstDictamen");
                QApplication::setActiveWindow(&v);
                // Focus by Tab must make the first row current and selected before any key, and
                // Enter then chooses ACME.
                lista->setFocus(Qt::TabFocusReason);
                visto = lista->currentRow() == 0 && lista->item(0)->isSelected();
                QTest::keyClick(lista, Qt::Key_Return);
                QTimer::singleShot(200, &v, [&] { v.reject(); });
            });
            std::string ruta;
            return common::fnSeleccionaDictamen(ruta, v.hospedada()) == 0 && visto && ruta == "/r/A/ACME.xls";
        }},
        {"frmPrincipal", "2; 5; Down through the entries; Up, Down, Enter; Alt+S", "runs the entry; leaves", [&] {
            int nuevos = 0, envios = 0, terminado = 0;
            EntradasSubsistemas entradas;
            // The entries passed in only count their calls. After the digits 2 and 5 each must
            // have run once, and ComandoActual must read "4".
            entradas.fnValidaBasesEnvio = [&] { ++nuevos; return false; };
            entradas.muestra_envio = [&] { ++envios; };
            frmPrincipal v(e.servicios(), entradas);
            if (!v.arranca()) return false;
            v.al_terminar = [&] { ++terminado; };
            v.show();
            QApplication::setActiveWindow(&v);
            if (!QTest::qWaitForWindowActive(&v)) return false;
            // Keys go where a user's keys go: to the active window's focused widget.
            QWindow* w = v.windowHandle();
            const auto enfocada = [] {
                return QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "";
            };
            QTest::keyClick(w, Qt::Key_2);
            QTest::keyClick(w, Qt::Key_5);
            const bool digitos = nuevos == 1 && envios == 1 && common::ComandoActual == "4";
            // F4 shows the folio search; the arrows then walk every shown entry and wrap.
            QTest::keyClick(w, Qt::Key_F4);
            std::vector<std::string> recorrido;
            for (int i = 0; i < 9; ++i) {
                QTest::keyClick(w, Qt::Key_Down);
                recorrido.push_back(enfocada());
            }
            // Down walks the shown entries 1 to 8 without lblMenu_7, then wraps to 0. Two Ups from
            // lblMenu_1 reach lblMenu_8 through the wrap, and two Downs return to lblMenu_1, whose
            // Enter runs the first counter again and sets ComandoActual to "1".
            const std::vector<std::string> esperado{"lblMenu_1", "lblMenu_2", "lblMenu_3", "lblMenu_4", "lblMenu_5",
                                                    "lblMenu_6", "lblMenu_8", "lblMenu_0", "lblMenu_1"};
            QTest::keyClick(w, Qt::Key_Up);
            QTest::keyClick(w, Qt::Key_Up);
            const bool arriba = enfocada() == "lblMenu_8";
            QTest::keyClick(w, Qt::Key_Down);
            QTest::keyClick(w, Qt::Key_Down);
            QTest::keyClick(w, Qt::Key_Return);
            const bool flechas = recorrido == esperado && arriba && nuevos == 2 && common::ComandoActual == "1";
            e.usuario.answer_message(vbYes, "¿ Desea salir de KORVEL ?");
            QTest::keyClick(w, Qt::Key_S, Qt::AltModifier);
            // Alt+S asks to leave; the scripted Yes lets the window end, which must call
            // al_terminar once within two seconds.
            const bool sale = QTest::qWaitFor([&] { return terminado == 1; }, 2000);
            // Repeated as an expectation so a wrong walk prints both lists.
            EXPECT_EQ(recorrido, esperado);
            return digitos && flechas && sale;
        }},
        {"FrmCapNuevo", "Enter on Salir", "closes the dialog", [&] {
            FrmCapNuevo d;
            d.show();
            auto* salir = d.findChild<QPushButton*>("cmdSalir");
            salir->setFocus();
            QTest::keyClick(salir, Qt::Key_Return);
            suelta();
            // With Enter clicking buttons, Enter on Salir must hide the dialog once pending events
            // have run.
            return !d.isVisible();
        }},
        {"frmEnvioRecepcionKorvel", "Down from 2da Firma", "passes the separator", [&] {
            package::frmEnvioRecepcionKorvel v;
            v.show();
            auto* accion = v.findChild<QComboBox*>("cmbAccion");
            // Index 3 is the separator. After choosing 2 and telling the controller, Down must
            // skip to 4, and the controller's ListIndex must follow.
            accion->setCurrentIndex(2);
            emit accion->activated(2);
            QTest::keyClick(accion, Qt::Key_Down);
            return accion->currentIndex() == 4 && v.controlador().ListIndex == 4;
        }},
        {"frmEnvioRecepcionKorvel", "Enter on Salir", "closes the window", [&] {
            // Made on the heap and watched by a QPointer, since closing is expected to delete the
            // window.
            QPointer<package::frmEnvioRecepcionKorvel> v = new package::frmEnvioRecepcionKorvel;
            v->show();
            auto* salir = v->findChild<QPushButton*>("cmdSalir");
            salir->setFocus();
            QTest::keyClick(salir, Qt::Key_Return);
            suelta();
            return v.isNull();
        }},
        {"frmAyuda", "Esc", "closes the help", [&] {
            QPointer<frmAyuda> a = new frmAyuda(e.ruta() + "Manual/M_UsuarioKorvel2008.pdf");
            a->show();
            QTest::keyClick(a, Qt::Key_Escape);
            suelta();
            return a.isNull();
        }},
        {"frmWinLog", "Esc during the run, then after it", "stays, then closes", [&] {
            // Esc must leave the progress window open while its run lasts and close it once
            // HabilitaClick has been called.
            frmWinLog w;
            w.inicia();
            QTest::keyClick(&w, Qt::Key_Escape);
            const bool sigue = w.isVisible();
            w.HabilitaClick();
            QTest::keyClick(&w, Qt::Key_Escape);
            return sigue && !w.isVisible();
        }},
    };
    for (const auto& c : casos) EXPECT_TRUE(c.hace()) << c.ventana << ": " << c.teclas << " " << c.resultado;
    QApplication::instance()->removeEventFilter(&enter);
}

}  // namespace
}  // namespace korvel::ui
