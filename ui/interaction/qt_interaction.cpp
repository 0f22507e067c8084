#include "ui/interaction/qt_interaction.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QHeaderView>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTranslator>
#include <QTreeView>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>

#include "platform/process/process.h"
#include "ui/interaction/pantalla.h"

namespace korvel::ui {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QWidget* dialog_parent() { return QApplication::activeWindow(); }

// Caption and role of each answer's button.
struct ButtonInfo {
    const char* caption;
    QMessageBox::ButtonRole role;
};
ButtonInfo button_info(int16_t answer) {
    switch (answer) {
        // Alt with the underlined letter answers: Alt+S Sí, Alt+N No, and so on.
        case vbOK: return {"Aceptar", QMessageBox::AcceptRole};
        case vbCancel: return {"Cancelar", QMessageBox::RejectRole};
        case vbAbort: return {"&Anular", QMessageBox::RejectRole};
        case vbRetry: return {"&Reintentar", QMessageBox::AcceptRole};
        case vbIgnore: return {"&Omitir", QMessageBox::AcceptRole};
        case vbYes: return {"&S\u00ed", QMessageBox::YesRole};
        case vbNo: return {"&No", QMessageBox::NoRole};
    }
    return {"Aceptar", QMessageBox::AcceptRole};
}

QMessageBox::Icon qt_icon(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::Critical: return QMessageBox::Critical;
        case MsgIcon::Question: return QMessageBox::Question;
        case MsgIcon::Exclamation: return QMessageBox::Warning;
        case MsgIcon::Information: return QMessageBox::Information;
        case MsgIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

// Quits an event loop when the watched widget is hidden. A close the window refuses, or a
// minimised window (a hide from the window system), leaves it shown and the loop running.
class HideWatcher final : public QObject {
public:
    HideWatcher(QWidget* w, QEventLoop& loop) : loop_(loop) { w->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Hide && !static_cast<QWidget*>(watched)->isVisible()) loop_.quit();
        return false;
    }

private:
    QEventLoop& loop_;
};

// Drops the keys that reach a message box before the keyboard has been still for
// kBoxKeyPause since the box appeared and since the key before. A key whose press was dropped
// is dropped until its release, repeats included; one held down since the box took its press
// repeats there. Lives while the box is shown, as an application filter, so that it sees
// every key before the box, its buttons and their shortcuts do. A key pressed at another
// window while the box is up goes nowhere (the box blocks it): that key is dropped too, and so
// is one the window system sends to another window, which never becomes an event (a fast run
// reaches the window that had the keyboard before the box took it), so that the box says that
// keys were dropped however fast they came.
class TypedAheadKeys final : public QObject, public QAbstractNativeEventFilter {
public:
    explicit TypedAheadKeys(QMessageBox& box) : box_(box) {
        QCoreApplication::instance()->installEventFilter(this);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~TypedAheadKeys() override {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        QCoreApplication::instance()->removeEventFilter(this);
    }
    TypedAheadKeys(const TypedAheadKeys&) = delete;
    TypedAheadKeys& operator=(const TypedAheadKeys&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        // An X key press: its code in the first byte (the high bit marks a sent one), its window
        // at byte 12 (the protocol's layout).
        if (type != "xcb_generic_event_t" || !message || !box_.isVisible()) return false;
        const auto* bytes = static_cast<const unsigned char*>(message);
        if ((bytes[0] & 0x7f) != kXKeyPress) return false;
        uint32_t window = 0;
        std::memcpy(&window, bytes + 12, sizeof window);
        if (box_.internalWinId() && window != box_.internalWinId()) tell();
        return false;
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::Show && watched == &box_) still_.start();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
        auto* to = qobject_cast<QWidget*>(watched);
        if (!to) return false;
        if (to != &box_ && !box_.isAncestorOf(to)) {
            // A key at a window the box blocks.
            if (!box_.isVisible() || to->window() == &box_) return false;
            if (type == QEvent::KeyPress) tell();
            return true;
        }
        // A key that a widget leaves unused goes on to its parent: it was judged at the first.
        if (event == passing_ && passing_to_ && to == passing_to_->parentWidget()) {
            passing_to_ = to;
            return false;
        }
        const bool drop = dropped(*static_cast<QKeyEvent*>(event));
        if (drop && type == QEvent::ShortcutOverride) event->accept();  // no button pressed by its letter
        if (drop && type == QEvent::KeyPress) tell();
        passing_ = drop ? nullptr : event;
        passing_to_ = to;
        return drop;
    }

private:
    static constexpr unsigned char kXKeyPress = 2;

    // The user learns that the run went nowhere, and types it again once the box is gone.
    void tell() {
        if (told_) return;
        told_ = true;
        box_.setText(box_.text() + "\n\n" + QString::fromUtf8(kTypedAheadDropped));
    }

    // Whether the box must not see `key`; a press or release also updates the keys held.
    bool dropped(const QKeyEvent& key) {
        const int code = key.key();
        if (is_modifier(code)) return false;
        const auto held = held_.find(code);
        const bool taken = held != held_.end() && held->second;  // its first press was the box's
        if (key.type() == QEvent::KeyRelease) {
            if (!key.isAutoRepeat() && held != held_.end()) held_.erase(held);
            return !taken;
        }
        const bool waited = still_.isValid() && still_.elapsed() >= kBoxKeyPause.count();
        const bool takes = key.isAutoRepeat() ? taken : waited;
        if (key.type() == QEvent::ShortcutOverride) return !takes;  // asked just before the press
        if (!key.isAutoRepeat()) held_[code] = takes;
        if (!(key.isAutoRepeat() && taken)) still_.start();
        return !takes;
    }
    static bool is_modifier(int key) {
        return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
               key == Qt::Key_AltGr || key == Qt::Key_CapsLock;
    }
    QMessageBox& box_;
    bool told_ = false;         // the box says that keys were dropped
    QElapsedTimer still_;       // since the box appeared or the last key pressed at it
    std::map<int, bool> held_;  // keys pressed and not yet released: taken or dropped
    const QEvent* passing_ = nullptr;  // the key last let through, and where it is
    QPointer<QWidget> passing_to_;
};

QWidget* widget_of(HostedWindow& window) {
    auto* qt = dynamic_cast<QtHostedWindow*>(&window);
    if (!qt) throw std::logic_error("the window " + window.name() + " is not a Qt window");
    if (!qt->widget()) throw std::logic_error("the window " + window.name() + " no longer exists");
    return qt->widget();
}

std::string chosen_file(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? std::string() : files.front().toStdString();
}

void prepare(QFileDialog& dialog, const FileDialogRequest& r) {
    // Qt's own dialog everywhere: it speaks the program's language on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowTitle(q(r.title));
    if (!r.initial_folder.empty()) dialog.setDirectory(q(r.initial_folder));
    const QString filters = qt_name_filters(r.filter);
    if (!filters.isEmpty()) {
        const QStringList list = filters.split(";;");
        dialog.setNameFilters(list);
        if (r.filter_index >= 1 && r.filter_index <= list.size()) dialog.selectNameFilter(list[r.filter_index - 1]);
    }
    if (!r.file_name.empty()) dialog.selectFile(q(r.file_name));
    // The detail view's size, type and date columns take the width of what they show, and the
    // dialog the width of a long name besides them, within the screen.
    if (auto* vista = dialog.findChild<QTreeView*>("treeView")) {
        for (int columna = 1; columna <= 3; ++columna)
            vista->header()->setSectionResizeMode(columna, QHeaderView::ResizeToContents);
    }
    const QFontMetrics fm(dialog.font());
    dialog.resize(std::max(dialog.width(), fm.horizontalAdvance(QString(100, 'n'))),
                  std::max(dialog.height(), fm.lineSpacing() * 28));
    mantiene_en_pantalla(dialog);
}

}  // namespace

bool EnterClicksButtons::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* k = static_cast<QKeyEvent*>(event);
    const bool enter = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
    if (!enter || (k->modifiers() & ~Qt::KeypadModifier)) return false;
    auto* b = qobject_cast<QPushButton*>(watched);
    // Key presses reach the widget with the keyboard focus; a dialog's auto-default button
    // already takes Enter itself.
    if (!b || b->autoDefault() || !b->isEnabled()) return false;
    b->click();
    return true;
}

int16_t QtMessageBoxes::show(const std::string& prompt, int style, const std::string& title) {
    QMessageBox box(dialog_parent());
    box.setWindowTitle(q(title.empty() ? default_title : title));
    box.setTextFormat(Qt::PlainText);
    box.setText(q(prompt));
    box.setIcon(qt_icon(icon_of(style)));
    std::map<QAbstractButton*, int16_t> answer_of;
    QPushButton* cancel = nullptr;
    const int16_t default_answer = default_answer_of(style);
    for (int16_t answer : answers_of(style)) {
        const ButtonInfo info = button_info(answer);
        QPushButton* b = box.addButton(QString::fromUtf8(info.caption), info.role);
        answer_of[b] = answer;
        if (answer == default_answer) box.setDefaultButton(b);
        if (answer == vbCancel) cancel = b;
    }
    if (cancel) box.setEscapeButton(cancel);
    const TypedAheadKeys typed_ahead(box);
    box.exec();
    auto it = answer_of.find(box.clickedButton());
    if (it != answer_of.end()) return it->second;
    const auto answers = answers_of(style);
    return std::find(answers.begin(), answers.end(), vbCancel) != answers.end() ? vbCancel : default_answer;
}

std::string QtInputBoxes::ask(const std::string& prompt, const std::string& title, const std::string& default_text) {
    QInputDialog dialog(dialog_parent());
    dialog.setWindowTitle(q(title.empty() ? default_title : title));
    dialog.setLabelText(q(prompt));
    dialog.setTextValue(q(default_text));
    dialog.setOkButtonText("Aceptar");
    dialog.setCancelButtonText("Cancelar");
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.textValue().toStdString();
}

std::string QtFileDialogs::open_file(const FileDialogRequest& request) {
    QFileDialog dialog(dialog_parent());
    prepare(dialog, request);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return chosen_file(dialog);
}

std::string QtFileDialogs::save_file(const FileDialogRequest& request) {
    QFileDialog dialog(dialog_parent());
    prepare(dialog, request);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    return chosen_file(dialog);
}

QtPointerControl::~QtPointerControl() { set(MousePointer::Default); }

void QtPointerControl::set(MousePointer pointer) {
    const bool busy = pointer == MousePointer::Hourglass;
    if (busy == busy_ || !qGuiApp) return;
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::restoreOverrideCursor();
    busy_ = busy;
}

void QtWindowHost::show(HostedWindow& window, ShowMode mode) {
    QWidget* w = widget_of(window);
    if (mode == ShowMode::Modeless) {
        w->show();
        w->raise();
        w->activateWindow();
        return;
    }
    if (auto* dialog = qobject_cast<QDialog*>(w)) {
        dialog->exec();
        return;
    }
    const Qt::WindowModality before = w->windowModality();
    w->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    HideWatcher watcher(w, loop);
    QObject::connect(w, &QObject::destroyed, &loop, &QEventLoop::quit);
    // The window may be destroyed while shown (and `window` with it); only the guard is asked.
    const QPointer<QWidget> still(w);
    w->show();
    loop.exec();
    if (!still) return;
    still->removeEventFilter(&watcher);
    still->setWindowModality(before);
}

void QtWindowHost::hide(HostedWindow& window) {
    QWidget* w = widget_of(window);
    if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) {
        dialog->done(QDialog::Rejected);
        return;
    }
    w->hide();
}

QString qt_name_filters(const std::string& vb_filter) {
    const QStringList parts = q(vb_filter).split('|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString label = parts[i].trimmed();
        // A description that already ends in "(patterns)" loses them: Qt shows ours instead.
        if (label.endsWith(')')) {
            const int open = label.lastIndexOf('(');
            if (open > 0) label = label.left(open).trimmed();
        }
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (auto& p : patterns) p = p.trimmed();
        out << label + " (" + patterns.join(' ') + ")";
    }
    return out.join(";;");
}

void use_spanish_dates() { qputenv("LC_TIME", "es_MX.UTF-8"); }

bool load_qt_spanish(QCoreApplication& app) {
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Mexico));
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // "qt_es" gathers every module's texts; "qtbase_es" alone serves where only it is shipped.
    for (const char* name : {"qt_es", "qtbase_es"}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(QString::fromLatin1(name), folder)) {
            app.installTranslator(translator);
            return true;
        }
        delete translator;
    }
    return false;
}

QtInteraction::QtInteraction(ProgressWindow* progress, std::string title)
    : progress_(progress), title_(std::move(title)) {
    messages_.default_title = title_;
    inputs_.default_title = title_;
    scope_ = std::make_unique<InteractionScope>(set());
    previous_yield_ = process::set_yield_hook([] { QCoreApplication::processEvents(); });
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(&enter_);
}

QtInteraction::~QtInteraction() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(&enter_);
    process::set_yield_hook(previous_yield_);
    scope_.reset();
}

void QtInteraction::set_progress(ProgressWindow* progress) {
    progress_ = progress;
    scope_.reset();
    scope_ = std::make_unique<InteractionScope>(set());
}

Interaction QtInteraction::set() {
    return Interaction{&messages_, &inputs_, &files_, &pointer_, progress_, &windows_, title_};
}

}  // namespace korvel::ui
