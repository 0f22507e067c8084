#pragma once
// Qt implementations of the user-interaction interfaces, for the program. Message boxes,
// input boxes and file dialogs are modal and parented to the active window; the busy pointer
// is an application-wide override cursor. Button captions are the program's own (Spanish).
// Everything here needs a QApplication and runs on its thread.
#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/interaction/interaction.h"

namespace korvel::ui {

// How long the keyboard must have been still before a message box takes a key: counted from
// when the box appears, and again from every key pressed at it.
inline constexpr std::chrono::milliseconds kBoxKeyPause{500};

// The line a message box adds to its text once it has dropped a key.
inline constexpr const char* kTypedAheadDropped =
    "Lo que se escribió mientras aparecía este aviso no se tomó: escríbalo de nuevo.";

// A box whose caller gives an empty title carries `default_title` (the program's own), never
// the name of the executable. A box takes no key typed before the user could see it: a key
// reaches it only after kBoxKeyPause without a key pressed (modifier keys alone do not count),
// so a run of typing that went on while the box appeared (a typist entering the next cells)
// is dropped whole, neither answering the box nor landing anywhere once it is gone; the box
// then says so in one more line (kTypedAheadDropped). A click answers at once.
class QtMessageBoxes final : public MessageBoxes {
public:
    int16_t show(const std::string& prompt, int style, const std::string& title) override;
    std::string default_title;
};

class QtInputBoxes final : public InputBoxes {
public:
    std::string ask(const std::string& prompt, const std::string& title, const std::string& default_text) override;
    std::string default_title;
};

// Loads Qt's own Spanish texts (standard buttons, file dialogs, context menus) into the
// application and makes Spanish (Mexico) the default locale of every number and date a widget
// shows; false when the translation files are not installed.
bool load_qt_spanish(QCoreApplication& app);
// The dates that Qt's own dialogs show (a file dialog's date column) follow the locale the
// process starts with: Spanish from this call on. Takes effect only when called before the
// QApplication is made; numbers keep "." as their decimal point.
void use_spanish_dates();

class QtFileDialogs final : public FileDialogs {
public:
    std::string open_file(const FileDialogRequest& request) override;
    std::string save_file(const FileDialogRequest& request) override;
};

class QtPointerControl final : public PointerControl {
public:
    ~QtPointerControl() override;
    void set(MousePointer pointer) override;

private:
    bool busy_ = false;
};

// A Qt widget as a window the host can show. The widget stays owned by its creator.
class QtHostedWindow : public HostedWindow {
public:
    QtHostedWindow(QWidget* widget, std::string name) : widget_(widget), name_(std::move(name)) {}
    std::string name() const override { return name_; }
    QWidget* widget() const { return widget_; }

private:
    QPointer<QWidget> widget_;
    std::string name_;
};

// Shows QtHostedWindow objects; other kinds of window are refused with std::logic_error.
class QtWindowHost final : public WindowHost {
public:
    void show(HostedWindow& window, ShowMode mode) override;
    void hide(HostedWindow& window) override;
};

// The VB filter text ("Excel (*.xls)|*.xls|Todos|*.*") as a Qt name filter list
// ("Excel (*.xls);;Todos (*.*)").
QString qt_name_filters(const std::string& vb_filter);

// Enter on a focused push button clicks it, in every window (Qt leaves that to a dialog's
// auto-default buttons only). QtInteraction installs it on the application.
class EnterClicksButtons final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// All of the above in one bundle, installed for the bundle's lifetime together with a yield
// hook that processes pending window events and the filter above. `progress` is the main
// window's progress window (may be null until it exists; set_progress installs it later).
// `title` is the program's title, shown on boxes whose caller gives none.
class QtInteraction {
public:
    explicit QtInteraction(ProgressWindow* progress = nullptr, std::string title = "");
    ~QtInteraction();
    QtInteraction(const QtInteraction&) = delete;
    QtInteraction& operator=(const QtInteraction&) = delete;
    void set_progress(ProgressWindow* progress);

private:
    Interaction set();
    QtMessageBoxes messages_;
    QtInputBoxes inputs_;
    QtFileDialogs files_;
    QtPointerControl pointer_;
    QtWindowHost windows_;
    EnterClicksButtons enter_;
    ProgressWindow* progress_;
    std::string title_;
    std::unique_ptr<InteractionScope> scope_;
    std::function<void()> previous_yield_;
};

}  // namespace korvel::ui
