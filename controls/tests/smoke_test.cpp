// The controls as a host gets them: created by class name through the component registry,
// reached by property, method and signal name, shown offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>
#include <QVariant>
#include <memory>

#include "controls/control.h"
#include "controls/tests/catalogue_fixture.h"
#include "platform/components/components.h"
#include "platform/text/vb_error.h"
#include "testing/temp_dir.h"

namespace korvel {
namespace {

// One application for the process, kept to its end: destroying it among the exit handlers
// would run after Qt's own globals are gone.
QApplication& aplicacion() {
    // argc and argv are static because QApplication keeps references to them for its whole life.
    static int argc = 1;
    static char nombre[] = "korvel_controls_tests";
    static char* argv[] = {nombre, nullptr};
    // Created on the first call and never deleted.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Each test gets a registry file in its own temp directory, with both control classes registered
// against the runtime library. TearDown points the registry at an empty path again.
class ComponentLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // The application must exist before any widget is created.
        aplicacion();
        set_component_registry(dir_ / "Componentes.reg");
        const auto lib = std::filesystem::path(KORVEL_RUNTIME_DIR) / "libUtilKorvelExc.so";
        register_component("UtilKorvelExc.ctrPeriodo", lib);
        register_component("UtilKorvelExc.ctrWizzard", lib);
    }
    void TearDown() override { set_component_registry({}); }

    // The control's widget, held by the component the host owns.
    QWidget* crea(const char* clase) {
        // Replacing objeto_ destroys the previous component and, with it, its control.
        objeto_ = create_object(clase);
        auto* control = dynamic_cast<controls::ControlCreado*>(objeto_.get());
        // A component that is not a ControlCreado fails the test. The nullptr then stops the
        // caller's ASSERT.
        EXPECT_NE(control, nullptr) << clase;
        return control ? control->widget() : nullptr;
    }

    korvel::testing::TempDir dir_;
    // Declared after dir_, so objeto_ is destroyed first and the control goes before its
    // directory.
    std::unique_ptr<Component> objeto_;
};

// Drives the period control only by name: properties, the invokable inicio, child widgets by
// objectName, and the sPeriodo signal.
TEST_F(ComponentLibrary, PeriodSelectorShowsTheLayoutAndRaisesItsEvent) {
    QWidget* w = crea("UtilKorvelExc.ctrPeriodo");
    ASSERT_TRUE(w);
    w->setProperty("Ejercicio", "2008");
    w->setProperty("PasoGlobal",
                   "DEL 01 DE ENERO AL 31 DE DICIEMBRE DE 2008 Y DEL 01 DE ENERO AL 31 DE DICIEMBRE DE 2007");
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "inicio"));
    w->show();
    QApplication::processEvents();

    // Frames are named "Frame1(n)". With the two-period wording only frame 0 shows.
    EXPECT_TRUE(w->findChild<QWidget*>("Frame1(0)")->isVisible());
    EXPECT_FALSE(w->findChild<QWidget*>("Frame1(2)")->isVisible());
    // Year boxes carry their index without parentheses (CmbAno10, CmbAno20), while day and month
    // lists use "(n)".
    auto* anio = w->findChild<QComboBox*>("CmbAno10");
    ASSERT_TRUE(anio);
    EXPECT_EQ(anio->currentText(), "2008");
    EXPECT_EQ(w->findChild<QComboBox*>("CmbAno20")->currentText(), "2007");
    EXPECT_EQ(w->findChild<QComboBox*>("CmbMes2(4)")->currentText(), "DICIEMBRE");
    auto* aceptar = w->findChild<QPushButton*>("Command1");
    EXPECT_EQ(aceptar->text(), "&Aceptar");
    EXPECT_TRUE(aceptar->hasFocus() || QApplication::focusWidget() == aceptar);

    // The user picks April for the current start: the day list follows.
    auto* mes = w->findChild<QComboBox*>("CmbMes1(0)");
    mes->setCurrentIndex(3);
    // setCurrentIndex does not emit activated, the signal for a user's choice, so the test emits
    // it to trigger the day refill.
    emit mes->activated(3);
    // April has 30 days.
    EXPECT_EQ(w->findChild<QComboBox*>("CmbDia1(0)")->count(), 30);

    QSignalSpy eventos(w, SIGNAL(sPeriodo()));
    aceptar->click();
    // One click raises sPeriodo once and writes the new start, 01/04/2008, into FechaInicioAct and
    // into the title.
    EXPECT_EQ(eventos.count(), 1);
    EXPECT_EQ(w->property("FechaInicioAct").toString(), "01/04/2008");
    EXPECT_EQ(w->property("Paso").toString(),
              "DEL 01 DE ABRIL AL 31 DE DICIEMBRE DE 2008 Y DEL 01 DE ENERO AL 31 DE DICIEMBRE DE 2007");
}

TEST_F(ComponentLibrary, AControlPlacedOnAFormSurvivesEitherBeingDestroyedFirst) {
    for (const char* clase : {"UtilKorvelExc.ctrPeriodo", "UtilKorvelExc.ctrWizzard"}) {
        // The form goes first: it deletes the control; the component then deletes nothing.
        {
            auto* formulario = new QWidget;
            QWidget* w = crea(clase);
            ASSERT_TRUE(w);
            // setParent makes the form own the widget as a Qt child.
            w->setParent(formulario);
            delete formulario;
            // Deleting the form deletes the widget, and the component's widget() then reads null.
            EXPECT_EQ(dynamic_cast<controls::ControlCreado*>(objeto_.get())->widget(), nullptr) << clase;
            objeto_.reset();
        }
        // The component goes first: the control leaves its form.
        QWidget formulario;
        QWidget* w = crea(clase);
        w->setParent(&formulario);
        // Destroying the component deletes its widget, which removes it from the form's children.
        objeto_.reset();
        EXPECT_TRUE(formulario.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty()) << clase;
    }
}

// For each layout, every visible frame must lie inside the control and clear of the Aceptar
// button. Every visible list must have an edit area wide enough for its widest item, lie inside
// its frame, and overlap no visible sibling other than a line edit.
TEST_F(ComponentLibrary, PeriodSelectorListsShowTheirLongestValueInEveryLayout) {
    const char* wordings[] = {"DEL 01 DE ENERO AL 31 DE DICIEMBRE DE 2008 Y DEL 01 DE ENERO AL 31 DE DICIEMBRE DE 2007",
                              "31 DE DICIEMBRE DE 2008 Y 2007", "31 DE DICIEMBRE DE 2008",
                              "AL 31 DE DICIEMBRE DE 2008 Y AL 31 DE DICIEMBRE DE 2007"};
    for (const char* wording : wordings) {
        QWidget* w = crea("UtilKorvelExc.ctrPeriodo");
        ASSERT_TRUE(w);
        w->setProperty("Ejercicio", "2008");
        w->setProperty("PasoGlobal", wording);
        ASSERT_TRUE(QMetaObject::invokeMethod(w, "inicio"));
        w->show();
        QApplication::processEvents();
        int listas = 0;
        for (auto* marco : w->findChildren<QFrame*>(QRegularExpression("^Frame1"))) {
            if (!marco->isVisible()) continue;
            EXPECT_TRUE(w->rect().contains(marco->geometry())) << wording;
            EXPECT_FALSE(marco->geometry().intersects(w->findChild<QPushButton*>("Command1")->geometry())) << wording;
            const auto piezas = marco->findChildren<QWidget*>();
            for (auto* combo : marco->findChildren<QComboBox*>()) {
                if (!combo->isVisible()) continue;
                ++listas;
                QStyleOptionComboBox opcion;
                opcion.initFrom(combo);
                opcion.rect = combo->rect();
                opcion.frame = true;
                // The edit-field rect is what the style leaves for text beside the frame and
                // arrow. Comparing it with each item's horizontal advance catches a cut value.
                const QRect texto =
                    combo->style()->subControlRect(QStyle::CC_ComboBox, &opcion, QStyle::SC_ComboBoxEditField, combo);
                for (int k = 0; k < combo->count(); ++k) {
                    EXPECT_GE(texto.width(), combo->fontMetrics().horizontalAdvance(combo->itemText(k)))
                        << wording << ": " << combo->objectName().toStdString() << " cuts "
                        << combo->itemText(k).toStdString();
                }
                EXPECT_TRUE(marco->rect().contains(combo->geometry())) << combo->objectName().toStdString();
                for (auto* otra : piezas) {
                    // Only direct children of the frame are compared, and line edits are skipped.
                    if (otra == combo || !otra->isVisible() || otra->parentWidget() != marco ||
                        qobject_cast<QLineEdit*>(otra) != nullptr)
                        continue;
                    EXPECT_FALSE(otra->geometry().intersects(combo->geometry()))
                        << combo->objectName().toStdString() << " over " << otra->objectName().toStdString();
                }
            }
        }
        // Fails when no list was visible, which would otherwise let the loop pass with nothing
        // checked.
        EXPECT_GT(listas, 0) << wording;
        // Destroys this control before the next wording creates a fresh one.
        objeto_.reset();
    }
}

TEST_F(ComponentLibrary, PeriodSelectorReturnsTheTitleByMethodName) {
    korvel::testing::crea_catalogo(dir_ / "Catalo08.mdb", {"INSERT INTO C_PERIODO VALUES (1, 7, 'A')"});
    QWidget* w = crea("UtilKorvelExc.ctrPeriodo");
    ASSERT_TRUE(w);
    w->setProperty("ElPath", QString::fromStdString(dir_.path().string() + "/"));
    w->setProperty("Ejercicio", "2008");
    w->setProperty("FechaFinalAct", "31/12/2008");
    w->setProperty("FechaFinalAnt", "31/12/2007");
    QVariant concepto;
    // Arguments pass as QVariant. The 7 selects the row (1, 7, 'A'), so the AL form ending "Y DE
    // 2007" comes back.
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "PonPeriodo", Q_RETURN_ARG(QVariant, concepto),
                                          Q_ARG(QVariant, QVariant(2008)), Q_ARG(int, 1),
                                          Q_ARG(QVariant, QVariant(7))));
    EXPECT_EQ(concepto.toString(), "AL 31 DE DICIEMBRE DE  2008 Y DE 2007");
    EXPECT_EQ(w->property("Paso").toString(), concepto.toString());

    // An error of the method reaches the caller as the call's error.
    w->setProperty("Ejercicio", "2009");
    try {
        // A VbError thrown by the slot reaches the test through invokeMethod's direct call. With
        // Ejercicio 2009 there is no Catalo09.mdb, and the number is 3024.
        QMetaObject::invokeMethod(w, "PonPeriodo", Q_RETURN_ARG(QVariant, concepto), Q_ARG(QVariant, QVariant(2008)),
                                  Q_ARG(int, 1), Q_ARG(QVariant, QVariant(7)));
        ADD_FAILURE() << "no error";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), 3024);
    }
}

TEST_F(ComponentLibrary, WizardWalksToTheActivityAndHandsItBack) {
    korvel::testing::crea_catalogo(dir_ / "Catalo08.mdb", {});
    QWidget* w = crea("UtilKorvelExc.ctrWizzard");
    ASSERT_TRUE(w);
    // Asks for 533 x 333 px and gets 583 x 409 (8745/15 by 6135/15): the control will not shrink
    // below that.
    w->resize(8000 / 15, 5000 / 15);
    EXPECT_EQ(w->size(), QSize(8745 / 15, 6135 / 15));
    w->show();
    w->resize(9000 / 15, 7000 / 15);
    QApplication::processEvents();
    // Frame 0 leaves 3480 twips for the rest: at 9000 twips it is (9000 - 3480) / 15 = 368 px.
    EXPECT_EQ(w->findChild<QWidget*>("FrMarco(0)")->width(), (9000 - 3480) / 15);
    // Frame 1 stays at 337 x 345 px until inicio runs.
    EXPECT_EQ(w->findChild<QWidget*>("FrMarco(1)")->size(), QSize(5055 / 15, 5175 / 15));  // before inicio
    w->setProperty("ElPath", QString::fromStdString(dir_.path().string() + "/"));
    w->setProperty("Ejercicio", "2008");
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "inicio"));
    QApplication::processEvents();

    auto* siguiente = w->findChild<QPushButton*>("Command1(1)");
    EXPECT_TRUE(siguiente->hasFocus() || QApplication::focusWidget() == siguiente);
    // The third button starts disabled on the first step.
    EXPECT_FALSE(w->findChild<QPushButton*>("Command1(2)")->isEnabled());
    // The fixture's three sectors.
    EXPECT_EQ(w->findChild<QListWidget*>("lstSector")->count(), 3);
    EXPECT_TRUE(w->findChild<QLabel*>("Label1(0)")->text().contains(">Este asistente"));

    // The user picks the second sector: the later lists follow.
    w->findChild<QListWidget*>("lstSector")->setCurrentRow(1);
    // Choosing sector 2 carries through subsector and branch down to its only activity, 0211.
    EXPECT_EQ(w->findChild<QLineEdit*>("txtCveActividad")->text(), "0211");

    QSignalSpy giros(w, SIGNAL(SeleccionaGiro()));
    QSignalSpy cancelar(w, SIGNAL(Cancelar()));
    // Four Siguiente clicks reach frame 4, where the button reads Terminar. The fifth click raises
    // SeleccionaGiro and sets Giro to key and description joined by two blanks.
    for (int i = 0; i < 4; ++i) siguiente->click();
    EXPECT_EQ(siguiente->text(), "&Terminar");
    EXPECT_TRUE(w->findChild<QWidget*>("FrMarco(4)")->isVisible());
    siguiente->click();
    EXPECT_EQ(giros.count(), 1);
    EXPECT_EQ(w->property("Giro").toString(), "0211  EXTRACCION DE PETROLEO");
    // Command1(0) raises Cancelar.
    w->findChild<QPushButton*>("Command1(0)")->click();
    EXPECT_EQ(cancelar.count(), 1);

    // Widening moves the buttons and widens the frames; the picture keeps its width.
    const int cancelar_x = w->findChild<QPushButton*>("Command1(0)")->x();
    const int imagen = w->findChild<QLabel*>("Image1")->width();
    const int marco = w->findChild<QWidget*>("FrMarco(3)")->width();
    // Widening by 1000 twips (66 px) moves Cancelar right and widens frame 3 by the same amount,
    // while Image1 keeps its width.
    w->resize(w->width() + 1000 / 15, w->height());
    EXPECT_EQ(w->findChild<QPushButton*>("Command1(0)")->x(), cancelar_x + 1000 / 15);
    EXPECT_EQ(w->findChild<QLabel*>("Image1")->width(), imagen);
    EXPECT_EQ(w->findChild<QWidget*>("FrMarco(3)")->width(), marco + 1000 / 15);
}

// Checks label sizes against their font metrics, that no line edit overlaps a label, and that a
// padded description shows from its start.
TEST_F(ComponentLibrary, WizardTextsShowWholeAndFromTheirStart) {
    korvel::testing::crea_catalogo(dir_ / "Catalo08.mdb", {});
    QWidget* w = crea("UtilKorvelExc.ctrWizzard");
    ASSERT_TRUE(w);
    w->setProperty("ElPath", QString::fromStdString(dir_.path().string() + "/"));
    w->setProperty("Ejercicio", "2008");
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "inicio"));
    w->show();
    QApplication::processEvents();

    // Every label is as wide as its text and no box covers it.
    for (const char* nombre :
         {"lblcveSector", "lblCveSubsector", "Label4", "lblCveActividad", "lblSector", "lblActividad"}) {
        auto* l = w->findChild<QLabel*>(nombre);
        ASSERT_TRUE(l) << nombre;
        EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text())) << nombre;
        EXPECT_GE(l->height(), l->fontMetrics().height()) << nombre;
        for (auto* caja : l->parentWidget()->findChildren<QLineEdit*>()) {
            EXPECT_FALSE(caja->geometry().intersects(l->geometry()))
                << nombre << " under " << caja->objectName().toStdString();
        }
    }
    // A description padded with blanks shows from its first letter.
    auto* descripcion = w->findChild<QLineEdit*>("txtSector");
    ASSERT_FALSE(descripcion->text().trimmed().isEmpty());
    // setText leaves the cursor at the end, so position 0 shows the control moved it back to the
    // first letter.
    EXPECT_EQ(descripcion->cursorPosition(), 0);

    // The introduction's "&Siguiente >" is drawn with its letter underlined, not as "&", and
    // takes no shortcut: Alt+S moves to the next step at once.
    auto* intro = w->findChild<QLabel*>("Label1(0)");
    EXPECT_TRUE(intro->text().contains("<u>S</u>iguiente")) << intro->text().toStdString();
    EXPECT_FALSE(intro->text().contains("&amp;S")) << intro->text().toStdString();
    // Key events need an active window, so the test stops if the window cannot become active.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_TRUE(w->findChild<QWidget*>("FrMarco(0)")->isVisible());
    // Alt+S goes through Qt's shortcut handling to Siguiente's mnemonic.
    QTest::keyClick(w, Qt::Key_S, Qt::AltModifier);
    // A mnemonic presses its button as a click does, which shows for a moment first.
    auto* paso1 = w->findChild<QWidget*>("FrMarco(1)");
    // Waits up to about one second (100 x 10 ms) for the step change.
    for (int i = 0; i < 100 && !paso1->isVisible(); ++i) QTest::qWait(10);
    EXPECT_TRUE(paso1->isVisible()) << "Alt+S is Siguiente's";
}

// Removing the catalogue after inicio makes the sector change fail inside its handler. The
// critical box is shown, the key box still shows sector "2", and the subsector list stays empty.
TEST_F(ComponentLibrary, WizardHandlerFailureIsShownAndTheHostGoesOn) {
    korvel::testing::crea_catalogo(dir_ / "Catalo08.mdb", {});
    QWidget* w = crea("UtilKorvelExc.ctrWizzard");
    ASSERT_TRUE(w);
    w->setProperty("ElPath", QString::fromStdString(dir_.path().string() + "/"));
    w->setProperty("Ejercicio", "2008");
    ASSERT_TRUE(QMetaObject::invokeMethod(w, "inicio"));
    w->show();
    std::filesystem::remove(dir_ / "Catalo08.mdb");

    // The box comes up modal; note what it says and close it.
    QString mostrado;
    // The zero-delay timer fires inside the modal box's own event loop, so it can read the box and
    // close it; without it, exec would block the test.
    QTimer::singleShot(0, [&] {
        if (auto* caja = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            mostrado = caja->text();
            EXPECT_EQ(caja->icon(), QMessageBox::Critical);
            caja->close();
        }
    });
    w->findChild<QListWidget*>("lstSector")->setCurrentRow(1);
    // Non-empty text shows the box appeared and was read.
    EXPECT_FALSE(mostrado.isEmpty());
    EXPECT_EQ(w->findChild<QLineEdit*>("txtcveSector")->text(), "2");
    EXPECT_EQ(w->findChild<QListWidget*>("lstSubsector")->count(), 0);
}

}  // namespace
}  // namespace korvel
