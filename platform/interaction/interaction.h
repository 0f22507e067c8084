#pragma once
// The ways the program talks to its user: message boxes, input boxes, open and save file
// dialogs, the busy pointer, the progress window and the host that shows windows.
// Logic never reaches a window toolkit directly; it goes through these interfaces, which the
// program implements with Qt and tests implement with scripted answers.
//
// The program installs one set of implementations for its whole run (InteractionScope in
// main), together with the program's title; the free functions below (MsgBox, InputBox, ...)
// use the installed set.
// Everything here runs on the user-interface thread.
#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

// Message box styles, added together: buttons + icon + default button (VB's MsgBox codes).
inline constexpr int vbOKOnly = 0;
inline constexpr int vbOKCancel = 1;
inline constexpr int vbAbortRetryIgnore = 2;
inline constexpr int vbYesNoCancel = 3;
inline constexpr int vbYesNo = 4;
inline constexpr int vbRetryCancel = 5;
inline constexpr int vbCritical = 16;
inline constexpr int vbQuestion = 32;
inline constexpr int vbExclamation = 48;
inline constexpr int vbInformation = 64;
inline constexpr int vbDefaultButton1 = 0;
inline constexpr int vbDefaultButton2 = 256;
inline constexpr int vbDefaultButton3 = 512;

// Message box answers (the button the user chose).
inline constexpr int16_t vbOK = 1;
inline constexpr int16_t vbCancel = 2;
inline constexpr int16_t vbAbort = 3;
inline constexpr int16_t vbRetry = 4;
inline constexpr int16_t vbIgnore = 5;
inline constexpr int16_t vbYes = 6;
inline constexpr int16_t vbNo = 7;

// The parts of a message box style.
enum class MsgButtons { OKOnly = 0, OKCancel, AbortRetryIgnore, YesNoCancel, YesNo, RetryCancel };
enum class MsgIcon { None = 0, Critical = 16, Question = 32, Exclamation = 48, Information = 64 };
MsgButtons buttons_of(int style);
MsgIcon icon_of(int style);
// The answers that the style's buttons give, left to right ({vbYes, vbNo} for vbYesNo).
std::vector<int16_t> answers_of(int style);
// The answer of the default button (vbDefaultButton2 on vbYesNo gives vbNo); the first
// button when the style names a default button that it does not have.
int16_t default_answer_of(int style);

// Message boxes.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shows `prompt` under `title` with the buttons and icon of `style`; waits for the user
    // and returns the answer (vbOK ... vbNo). Closing the box answers as its Cancel button
    // (or as OK for vbOKOnly).
    virtual int16_t show(const std::string& prompt, int style, const std::string& title) = 0;
};

// Input boxes: one line of text.
class InputBoxes {
public:
    virtual ~InputBoxes() = default;
    // Asks for a text, offering `default_text`; returns what the user typed, or the empty
    // text when the user cancelled.
    virtual std::string ask(const std::string& prompt, const std::string& title, const std::string& default_text) = 0;
};

// What an open or save dialog shows.
struct FileDialogRequest {
    std::string title;
    // Filter in the form "Libro de Excel (*.xls)|*.xls|Todos (*.*)|*.*": description and
    // patterns alternate, patterns of one entry separated by ";".
    std::string filter;
    int filter_index = 1;        // the entry chosen at first, counted from 1
    std::string initial_folder;  // empty: the dialog's own choice
    std::string file_name;       // proposed file name, empty for none
};

// Open and save file dialogs. A cancelled dialog is no file, not an error.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen existing file's full path, or the empty text when the user cancelled.
    virtual std::string open_file(const FileDialogRequest& request) = 0;
    // The chosen file's full path (the user confirmed replacing an existing one), or the
    // empty text when the user cancelled.
    virtual std::string save_file(const FileDialogRequest& request) = 0;
};

// The mouse pointer over the program's windows.
enum class MousePointer { Default = 0, Hourglass = 11 };
class PointerControl {
public:
    virtual ~PointerControl() = default;
    // Shows the pointer; setting the same pointer twice is the same as setting it once.
    virtual void set(MousePointer pointer) = 0;
};

// The progress window of the main window: long runs write their steps to it.
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    // Whether the window is shown. Asking never shows it.
    virtual bool Visible() = 0;
    // With bGira true works on the current line: "." turns the line's turning character,
    // any other text is appended to the line. With bGira false the current line, ended by
    // `texto`, moves into the log and a new line starts. Yields to the event loop.
    virtual void EscribeWinLog(const std::string& texto, bool bGira) = 0;
    // Ends the current long run: commits the last line, lets the user close the window,
    // stops the animation. Until then the window cannot be closed.
    virtual void HabilitaClick() = 0;
};

// A window that the window host can show. Windows implement it beside their toolkit class.
class HostedWindow {
public:
    virtual ~HostedWindow() = default;
    // The window's name ("FrmAbrir"), for tests and messages.
    virtual std::string name() const = 0;
};

enum class ShowMode { Modeless, Modal };

// Shows and hides the program's windows.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Shows `window`. Modal: returns when the window has been hidden or closed, and until
    // then the other windows take no input. Modeless: returns at once.
    virtual void show(HostedWindow& window, ShowMode mode) = 0;
    // Hides `window` (ending its modal showing); hiding a hidden window does nothing.
    virtual void hide(HostedWindow& window) = 0;
};

// The set of implementations in use. A missing member makes its free function below throw
// std::logic_error, except the progress window, whose absence means "not visible".
struct Interaction {
    MessageBoxes* messages = nullptr;
    InputBoxes* inputs = nullptr;
    FileDialogs* files = nullptr;
    PointerControl* pointer = nullptr;
    ProgressWindow* progress = nullptr;
    WindowHost* windows = nullptr;
    // The title of boxes whose caller gives none (the program's title).
    std::string title;
};

// The installed set (all members empty until a scope installs one).
const Interaction& interaction();

// Installs a set for its lifetime and restores the previous set afterwards.
class InteractionScope {
public:
    explicit InteractionScope(const Interaction& set);
    ~InteractionScope();
    InteractionScope(const InteractionScope&) = delete;
    InteractionScope& operator=(const InteractionScope&) = delete;

private:
    Interaction previous_;
};

// VB-style entry points over the installed set. Without a title they show the installed
// set's title.
int16_t MsgBox(const std::string& prompt, int style = vbOKOnly);
int16_t MsgBox(const std::string& prompt, int style, const std::string& title);
std::string InputBox(const std::string& prompt);
std::string InputBox(const std::string& prompt, const std::string& title, const std::string& default_text = "");
// Sets the mouse pointer; does nothing when no pointer control is installed.
void set_mouse_pointer(MousePointer pointer);

// Shows the hourglass for its lifetime and the default pointer afterwards, also when the
// work in between throws.
class BusyPointer {
public:
    BusyPointer() { set_mouse_pointer(MousePointer::Hourglass); }
    ~BusyPointer() { set_mouse_pointer(MousePointer::Default); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;
};

}  // namespace korvel
