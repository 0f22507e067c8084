/*
 * Tests the Qt-backed interaction layer: filter conversion, message and input boxes, file dialogs,
 * the busy pointer, the window host, Spanish translations and keyboard handling. app() creates one
 * QApplication on first use. when_modal() arms a 5 ms polling timer that acts on the next active
 * modal widget. Each test arms a watcher and then makes the blocking call that opens the modal.
 * The watcher can only run inside that call's own event loop, so arming must come first or the
 * call would wait forever.
 */
#include "ui/interaction/qt_interaction.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QFileSystemModel>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QHeaderView>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/process/process.h"
#include "testing/keyboard.h"
#include "testing/temp_dir.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace fs = std::filesystem;
using namespace korvel;
using korvel::ui::QtHostedWindow;

namespace {

// Creates the single QApplication on the first call and returns it on every later call. argc and
// argv are static because QApplication keeps referring to them for its whole life. Spanish dates
// are set before construction, in the same order main() uses.
QApplication& app() {
    static int argc = 1;
    static char name[] = "korvel_ui_interaction_tests";
    static char* argv[] = {name, nullptr};
    // The immediately invoked lambda runs once, through static local initialisation. The instance
    // is never deleted, so it lasts until the process exits.
    static QApplication* instance = [] {
        ui::use_spanish_dates();  // as the program starts
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// Runs `act` on the first modal widget that appears (as a user would act on it).
void when_modal(std::function<void(QWidget*)> act) {
    // The timer is parented to the application so it outlives the caller's frame. The caller then
    // blocks inside a modal loop, and only that loop's event processing can fire the check.
    auto* timer = new QTimer(&app());
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            // The timer is stopped and scheduled for deletion before act runs. If act then spins
            // the event loop or arms another watcher, this timer cannot fire again for the same
            // widget.
            timer->stop();
            timer->deleteLater();
            act(w);
        }
    });
    timer->start();
}

// Matches the exact caption, including any '&' accelerator marker, and returns nullptr when no
// button matches.
QPushButton* button_with_text(QMessageBox* box, const QString& text) {
    for (auto* b : box->buttons())
        if (b->text() == text) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

}  // namespace

// Each case pairs a "description|pattern" list with Qt's "description (patterns)" list joined by
// ";;". Patterns separated by ';' end up separated by spaces inside the parentheses. Empty input
// gives an empty result, and so does a description with no '|' pattern part.
TEST(QtInteraction, vb_filters_become_qt_name_filters) {
    struct Case { const char* vb; const char* qt; };
    const Case cases[] = {
        {"Libro de Excel (*.xls)|*.xls|Todos los archivos (*.*)|*.*", "Libro de Excel (*.xls);;Todos los archivos (*.*)"},
        {"Certificados|*.cer;*.crt", "Certificados (*.cer *.crt)"},
        {"", ""},
        {"Sin patr\xC3\xB3n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::qt_name_filters(c.vb).toStdString(), c.qt) << c.vb;
}

TEST(QtInteraction, message_box_shows_the_style_and_returns_the_clicked_answer) {
    app();
    ui::QtMessageBoxes boxes;
    // style combines button set, icon and default-button bits. For example,
    // vbYesNo+vbQuestion+vbDefaultButton2 must show the Question icon with "&No" as default, and
    // clicking the first button must return vbYes.
    struct Case { int style; QMessageBox::Icon icon; QStringList captions; QString default_caption; QString click; int16_t answer; };
    const Case cases[] = {
        {vbYesNo + vbQuestion + vbDefaultButton2, QMessageBox::Question, {"&S\u00ed", "&No"}, "&No", "&S\u00ed", vbYes},
        {vbOKCancel + vbInformation, QMessageBox::Information, {"Aceptar", "Cancelar"}, "Aceptar", "Cancelar", vbCancel},
        {vbRetryCancel + vbCritical, QMessageBox::Critical, {"&Reintentar", "Cancelar"}, "&Reintentar", "&Reintentar", vbRetry},
        {vbAbortRetryIgnore + vbExclamation + vbDefaultButton3, QMessageBox::Warning, {"&Anular", "&Reintentar", "&Omitir"}, "&Omitir", "&Anular", vbAbort},
    };
    for (const auto& c : cases) {
        // seen proves the box really appeared, so that a matching return value alone cannot pass
        // the case.
        bool seen = false;
        when_modal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            seen = true;
            EXPECT_EQ(box->windowTitle(), "Korvel 2008");
            // Markup must come back verbatim, which holds only if the box uses plain-text format.
            EXPECT_EQ(box->text(), "<b>no es HTML</b>") << "messages are plain text";
            EXPECT_EQ(box->icon(), c.icon);
            QStringList captions;
            for (auto* b : box->buttons()) captions << b->text();
            for (const auto& expected : c.captions) EXPECT_TRUE(captions.contains(expected)) << expected.toStdString();
            // The count is compared after the contains checks, so an extra button also fails.
            EXPECT_EQ(captions.size(), c.captions.size());
            ASSERT_NE(box->defaultButton(), nullptr);
            EXPECT_EQ(box->defaultButton()->text(), c.default_caption);
            button_with_text(box, c.click)->click();
        });
        // show() blocks in the box's loop while the armed watcher checks the box and answers it
        // from inside.
        EXPECT_EQ(boxes.show("<b>no es HTML</b>", c.style, "Korvel 2008"), c.answer) << c.style;
        EXPECT_TRUE(seen);
    }
    // Escape on a box with a Cancel button answers Cancel.
    when_modal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    EXPECT_EQ(boxes.show("Escape", vbYesNoCancel, "T"), vbCancel);
}

TEST(QtInteraction, input_box_returns_the_text_or_empty_when_cancelled) {
    app();
    ui::QtInputBoxes inputs;
    when_modal([](QWidget* w) {
        auto* d = qobject_cast<QInputDialog*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), "Korvel");
        EXPECT_EQ(d->labelText(), "Please Enter The Password!");
        EXPECT_EQ(d->textValue(), "inicial");
        d->setTextValue("tecleado");
        d->accept();
    });
    // Accepting returns the edited text rather than the initial default.
    EXPECT_EQ(inputs.ask("Please Enter The Password!", "Korvel", "inicial"), "tecleado");
    when_modal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    // A rejected input box returns "" even though it started with a default text.
    EXPECT_EQ(inputs.ask("p", "t", "inicial"), "");
}

TEST(QtInteraction, file_dialogs_return_the_chosen_file_or_no_file) {
    app();
    const korvel::testing::TempDir scratch;
    const fs::path& dir = scratch.path();
    std::ofstream(dir / "Dict.xls") << "x";
    ui::QtFileDialogs files;
    // Filter index 1 selects the first description/pattern pair, as the selectedNameFilter check
    // below confirms.
    const FileDialogRequest request{"Abrir dictamen", "Libro de Excel (*.xls)|*.xls|Todos (*.*)|*.*", 1, dir.string(), ""};

    when_modal([&](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), "Abrir dictamen");
        EXPECT_EQ(d->selectedNameFilter(), "Libro de Excel (*.xls)");
        d->selectFile(QString::fromStdString((dir / "Dict.xls").string()));
        QMetaObject::invokeMethod(d, "accept");
    });
    // open_file returns the selected file's full path as a std::string.
    EXPECT_EQ(files.open_file(request), (dir / "Dict.xls").string());

    when_modal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    // save_file answers a rejected dialog with an empty path.
    EXPECT_EQ(files.save_file(request), "") << "a cancel is no file";
}

TEST(QtInteraction, busy_pointer_is_one_override_however_often_it_is_set) {
    app();
    {
        // Qt's override cursors stack. Two Hourglass sets followed by one Default must leave no
        // override, which proves repeated sets do not push a second override.
        ui::QtPointerControl pointer;
        pointer.set(MousePointer::Hourglass);
        pointer.set(MousePointer::Hourglass);
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        pointer.set(MousePointer::Default);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        // An hourglass is left set at scope end, so the destructor must restore the cursor.
        pointer.set(MousePointer::Hourglass);
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "a destroyed control leaves no hourglass";
}

TEST(QtInteraction, window_host_shows_modally_until_the_window_hides) {
    app();
    ui::QtWindowHost host;
    QWidget plain;
    QtHostedWindow window(&plain, "frmEnvio");
    // The host makes the plain widget itself the active modal widget, and hide() from inside the
    // loop ends the blocking show().
    when_modal([&](QWidget* w) {
        EXPECT_EQ(w, &plain);
        host.hide(window);
    });
    host.show(window, ShowMode::Modal);
    EXPECT_FALSE(plain.isVisible());
    // After the modal showing, the widget's modality is back to NonModal.
    EXPECT_EQ(plain.windowModality(), Qt::NonModal) << "modality is given back";

    QDialog dialog;
    QtHostedWindow modal_dialog(&dialog, "FrmAbrir");
    when_modal([&](QWidget*) { host.hide(modal_dialog); });
    // A QDialog's modal showing also ends through host.hide rather than through the dialog's own
    // result.
    host.show(modal_dialog, ShowMode::Modal);
    EXPECT_FALSE(dialog.isVisible());

    // A modeless show returns at once with the window visible.
    host.show(window, ShowMode::Modeless);
    EXPECT_TRUE(plain.isVisible());
    host.hide(window);

    // A HostedWindow that wraps no Qt widget is refused with std::logic_error.
    struct Other final : HostedWindow {
        std::string name() const override { return "other"; }
    } other;
    EXPECT_THROW(host.show(other, ShowMode::Modeless), std::logic_error);
}

TEST(QtInteraction, a_modal_showing_ends_only_when_the_window_is_really_gone) {
    app();
    ui::QtWindowHost host;
    // A window that refuses to be closed (as the progress window does during a long run):
    // the close attempt must not end the modal showing; only hiding it does.
    struct Stubborn final : QWidget {
        // Ignoring the close event keeps the widget open despite close().
        void closeEvent(QCloseEvent* e) override { e->ignore(); }
    } stubborn;
    QtHostedWindow refusing(&stubborn, "frmWinLog");
    bool hidden_later = false;
    // The watcher first tries close(), which is refused, then hides the window 30 ms later. show()
    // must still be blocking at that point, so hidden_later is true once it returns.
    when_modal([&](QWidget* w) {
        w->close();
        QTimer::singleShot(30, &stubborn, [&] {
            hidden_later = true;
            host.hide(refusing);
        });
    });
    host.show(refusing, ShowMode::Modal);
    EXPECT_TRUE(hidden_later) << "the showing ended while the window was still shown";
    EXPECT_FALSE(stubborn.isVisible());

    // A window destroyed while shown ends the showing without an error.
    auto* doomed = new QWidget;
    QtHostedWindow gone(doomed, "frmTemporal");
    when_modal([](QWidget* w) { delete w; });
    EXPECT_NO_THROW(host.show(gone, ShowMode::Modal));
    EXPECT_EQ(gone.widget(), nullptr);
}

TEST(QtInteraction, qt_speaks_spanish_and_a_box_without_title_carries_the_programs) {
    app();
    ASSERT_TRUE(ui::load_qt_spanish(app())) << "Qt's Spanish translations are installed (tools/deps.sh)";
    QMessageBox standard(QMessageBox::Question, "T", "texto", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(standard.button(QMessageBox::Cancel)->text(), "Cancelar");
    // The '&' is removed because the translated Yes caption may carry an accelerator marker.
    EXPECT_EQ(standard.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')), "S\u00ed");

    // The second argument is the fallback title. An empty title given to MsgBox or InputBox gets
    // "Korvel", and a non-empty title is kept as passed.
    ui::QtInteraction qt(nullptr, "Korvel");
    for (const char* title : {"", "K O R V E L '2008"}) {
        QString seen;
        when_modal([&](QWidget* w) {
            seen = w->windowTitle();
            qobject_cast<QDialog*>(w)->reject();
        });
        MsgBox("Aviso", vbOKOnly, title);
        // *title is false only for the empty string, the case where the fallback title is
        // expected.
        EXPECT_EQ(seen.toStdString(), *title ? title : "Korvel");
        when_modal([&](QWidget* w) {
            seen = w->windowTitle();
            qobject_cast<QDialog*>(w)->reject();
        });
        InputBox("Dato", title, "");
        EXPECT_EQ(seen.toStdString(), *title ? title : "Korvel");
    }
}

TEST(QtInteraction, the_bundle_installs_itself_and_yields_to_qt_events) {
    app();
    {
        // Constructing the bundle installs message handling into interaction() but no progress
        // window. Destroying it clears messages again, as the check after the block shows.
        ui::QtInteraction qt;
        EXPECT_NE(interaction().messages, nullptr);
        EXPECT_EQ(interaction().progress, nullptr);
        bool ran = false;
        QTimer::singleShot(0, [&] { ran = true; });
        // The zero-delay timer queued above must run during yield_to_events.
        process::yield_to_events();
        EXPECT_TRUE(ran) << "a pending event ran during the yield";

        // The main window's progress window joins the set once it exists.
        struct Progress final : ProgressWindow {
            bool Visible() override { return true; }
            void EscribeWinLog(const std::string&, bool) override {}
            void HabilitaClick() override {}
        } progress;
        qt.set_progress(&progress);
        EXPECT_EQ(interaction().progress, &progress);
        EXPECT_NE(interaction().messages, nullptr);
        // The progress window is reset before the block ends, because progress is declared after
        // qt and is destroyed first. interaction() therefore never holds a destroyed stub's
        // address.
        qt.set_progress(nullptr);
    }
    EXPECT_EQ(interaction().messages, nullptr);
}

// The keyboard road through a message box and a plain window's buttons: Alt with a button's
// underlined letter answers, Enter on a focused button presses it.
TEST(QtInteraction, the_keyboard_answers_message_boxes_and_presses_focused_buttons) {
    app();
    ui::QtInteraction qt(nullptr, "Korvel");
    struct Case { int style; Qt::Key key; Qt::KeyboardModifiers modifiers; int16_t answer; };
    // Alt+S answers Yes and Alt+N answers No. Return picks the second default (No), Escape gives
    // Cancel, and Alt+O picks the Ignore button of Abort/Retry/Ignore.
    const Case cases[] = {
        {vbYesNo + vbQuestion, Qt::Key_S, Qt::AltModifier, vbYes},
        {vbYesNo + vbQuestion, Qt::Key_N, Qt::AltModifier, vbNo},
        {vbYesNoCancel + vbQuestion + vbDefaultButton2, Qt::Key_Return, Qt::NoModifier, vbNo},
        {vbYesNoCancel + vbQuestion, Qt::Key_Escape, Qt::NoModifier, vbCancel},
        {vbAbortRetryIgnore, Qt::Key_O, Qt::AltModifier, vbIgnore},
    };
    for (const auto& c : cases) {
        when_modal([&](QWidget* w) {
            // The box must be the active window to receive keys. The wait of kBoxKeyPause plus 100
            // ms outlasts the box's key pause, so that the key press counts.
            w->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(w));
            QTest::qWait(ui::kBoxKeyPause.count() + 100);  // a person reads the box first
            QTest::keyClick(w, c.key, c.modifiers);
        });
        EXPECT_EQ(MsgBox("Pregunta", c.style, "T"), c.answer) << c.style << " key " << c.key;
    }

    // A window that is no dialog: Enter (or the keypad's) on the focused button presses it.
    QWidget ventana;
    // In a plain widget, Return and keypad Enter both click the focused button dos. uno never
    // receives focus, so its count stays 0.
    auto* uno = new QPushButton("Uno", &ventana);
    auto* dos = new QPushButton("Dos", &ventana);
    dos->move(0, 40);
    int unos = 0, doses = 0;
    QObject::connect(uno, &QPushButton::clicked, [&] { ++unos; });
    QObject::connect(dos, &QPushButton::clicked, [&] { ++doses; });
    ventana.show();
    dos->setFocus();
    QTest::keyClick(dos, Qt::Key_Return);
    QTest::keyClick(dos, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(doses, 2);
    EXPECT_EQ(unos, 0);
    QTest::keyClick(dos, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(doses, 2) << "Ctrl+Enter is not a press";
    dos->setEnabled(false);
    QTest::keyClick(dos, Qt::Key_Return);
    EXPECT_EQ(doses, 2) << "a disabled button is not pressed";
}

// Keys typed on while a box appears (a typist entering the next cells) neither answer it nor
// press a button by its letter, nor does the release of a key pressed then; typing that goes
// on after it appeared keeps it deaf. A key pressed once the keyboard has been still answers.
TEST(QtInteraction, a_message_box_takes_no_key_typed_before_the_user_could_see_it) {
    app();
    ui::QtInteraction qt(nullptr, "Korvel");
    // The home window is shown and active so that the typist's keys queued ahead go there before
    // the box appears.
    QWidget home;
    home.show();
    home.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&home));
    korvel::testing::QuickTypist typist(home);
    using korvel::testing::Keystroke;
    const Keystroke enter{Qt::Key_Return}, space{Qt::Key_Space}, escape{Qt::Key_Escape};
    struct Case {
        const char* name;
        int style;
        std::vector<Keystroke> ahead;  // queued before the box appears
        QString run;                   // typed on after it appeared, one key each 100 ms
        std::vector<Keystroke> late;   // pressed once the keyboard has been still
        int16_t answer;
    };
    const Case cases[] = {
        {"Enter", vbOKOnly, {enter}, "", {enter}, vbOK},
        {"Enter on a question", vbYesNoCancel + vbQuestion + vbDefaultButton2, {enter}, "", {escape}, vbCancel},
        {"Esc", vbOKCancel, {escape}, "", {space}, vbOK},
        {"a button's letter", vbYesNo + vbQuestion, {{Qt::Key_S}}, "", {{Qt::Key_N}}, vbNo},
        {"Alt and a button's letter", vbYesNo + vbQuestion, {{Qt::Key_S, 0, Qt::AltModifier}}, "", {{Qt::Key_N, 0, Qt::AltModifier}}, vbNo},
        {"a key held down while the box appears", vbOKCancel, {{Qt::Key_Space, 0, {}, QTest::Press}}, "", {{Qt::Key_Space, 0, {}, QTest::Release}, escape}, vbCancel},
        {"typing that goes on", vbOKCancel, {}, "CALZADA 5\n", {escape}, vbCancel},
    };
    for (const auto& c : cases) {
        // These keys are queued before MsgBox opens the box, so they arrive while it is appearing.
        for (const Keystroke& k : c.ahead) typist.type(k);
        bool read = false;
        QTimer person;
        person.setInterval(5);
        // The timer keeps firing inside the qWait calls below, since they process events. read
        // makes the body run only once, and QPointer guards against keys having closed the box.
        QObject::connect(&person, &QTimer::timeout, [&] {
            QPointer<QWidget> box = QApplication::activeModalWidget();
            if (!box || read) return;
            read = true;
            for (QChar ch : c.run) {
                QTest::qWait(100);
                typist.type(QString(ch));
            }
            QTest::qWait(ui::kBoxKeyPause.count() + 100);
            // A box still visible after the pause means the keys typed ahead were ignored.
            ASSERT_TRUE(box && box->isVisible()) << c.name << ": a key typed before the box was seen answered it";
            for (const Keystroke& k : c.late) typist.type(k);
        });
        person.start();
        // Only the late keys may answer. In the "Esc" case, for example, the Escape typed ahead is
        // ignored and the late Space presses the default OK, giving vbOK.
        EXPECT_EQ(MsgBox("Pregunta", c.style, "T"), c.answer) << c.name;
        person.stop();
        EXPECT_TRUE(read) << c.name;
        // The typist must drain its queue and lose no keystroke, so ignored keys were swallowed by
        // the box rather than dropped.
        ASSERT_TRUE(QTest::qWaitFor([&] { return typist.done(); })) << c.name;
        EXPECT_EQ(typist.lost, 0) << c.name;
    }
}

// Dates in the file dialogs are Spanish, whatever the machine's locale.
TEST(QtInteraction, file_dialogs_show_dates_the_spanish_way) {
    app();
    ui::load_qt_spanish(app());
    const korvel::testing::TempDir scratch;
    const fs::path archivo = scratch.path() / "Dict.xls";
    std::ofstream(archivo) << "x";
    QFile f(QString::fromStdString(archivo.string()));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Sets a fixed modification time on the file so that the expected text of the date column is
    // known.
    ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2008, 12, 13), QTime(9, 5)), QFileDevice::FileModificationTime));
    f.close();
    QFileSystemModel modelo;
    modelo.setRootPath(QString::fromStdString(scratch.path().string()));
    QModelIndex i;
    // QFileSystemModel fills asynchronously, so column 3 (the date) is polled up to 200 times at 5
    // ms intervals until it holds data.
    for (int n = 0; n < 200 && !(i = modelo.index(QString::fromStdString(archivo.string()), 3)).data().isValid(); ++n)
        QTest::qWait(5);
    // Expected layout: day/month/two-digit year, then a 24-hour hour:minute.
    EXPECT_EQ(i.data().toString().toStdString(), "13/12/08 09:05");

    // In the dialog's detail view the date column is as wide as the date it shows.
    ui::QtFileDialogs dialogos;
    int ancho = 0, necesario = -1;
    when_modal([&](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(d, nullptr);
        d->setViewMode(QFileDialog::Detail);
        auto* vista = d->findChild<QTreeView*>("treeView");
        auto* fuente = d->findChild<QFileSystemModel*>();
        ASSERT_TRUE(vista && fuente);
        QModelIndex fecha;
        for (int n = 0; n < 200 && !(fecha = fuente->index(QString::fromStdString(archivo.string()), 3)).data().isValid(); ++n)
            QTest::qWait(5);
        // The extra 20 ms lets the header resize once the date data has arrived.
        QTest::qWait(20);
        // The dialog's own header section 3 is compared against the pixel width of the rendered
        // date text.
        ancho = vista->header()->sectionSize(3);
        necesario = vista->fontMetrics().horizontalAdvance(fecha.data().toString());
        d->reject();
    });
    dialogos.open_file({"Abrir", "Excel (*.xls)|*.xls", 1, scratch.path().string(), ""});
    EXPECT_GE(ancho, necesario) << "the date is not clipped";
}
