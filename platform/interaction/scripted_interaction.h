#pragma once
// A scripted user for tests: it answers message boxes, input boxes and file dialogs from a
// queue, in order, and records every box it was shown (kind, text, title, icon). A box that
// the script did not expect fails the running test and prints the box's text; answers left
// unused when the script ends fail it too. It also stands in for the busy pointer, the
// progress window and the window host, recording what the code asked of them.
//
// Construct one in a test: it installs itself for its lifetime.
//     korvel::test_support::ScriptedInteraction user;
//     user.answer_message(korvel::vbYes, "¿Desea");
//     ... code under test ...
//     EXPECT_EQ(user.boxes().at(0).icon, korvel::MsgIcon::Question);
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/interaction/interaction.h"

namespace korvel::test_support {

enum class BoxKind { Message, Input, OpenFile, SaveFile };

inline const char* box_kind_name(BoxKind k) {
    switch (k) {
        case BoxKind::Message: return "message box";
        case BoxKind::Input: return "input box";
        case BoxKind::OpenFile: return "open dialog";
        case BoxKind::SaveFile: return "save dialog";
    }
    return "box";
}

// One box as the code showed it.
struct ShownBox {
    BoxKind kind;
    std::string prompt;  // message or input prompt; a dialog's title
    std::string title;
    int style = 0;  // message boxes: the full style
    MsgIcon icon = MsgIcon::None;
    std::string filter;  // file dialogs
    std::string folder;  // file dialogs: the folder they open in
};

class ScriptedInteraction final : public MessageBoxes,
                                  public InputBoxes,
                                  public FileDialogs,
                                  public PointerControl,
                                  public ProgressWindow,
                                  public WindowHost {
public:
    // `title` stands as the program's title for boxes shown without one.
    explicit ScriptedInteraction(std::string title = "")
        : scope_(Interaction{this, this, this, this, this, this, std::move(title)}) {}
    ~ScriptedInteraction() override {
        for (const auto& a : queue_)
            ADD_FAILURE() << "the " << box_kind_name(a.kind) << " answered with \"" << a.text << "\" (" << a.code
                          << ") was never shown";
    }
    ScriptedInteraction(const ScriptedInteraction&) = delete;
    ScriptedInteraction& operator=(const ScriptedInteraction&) = delete;

    // Queues the answer to the next message box; when `expect` is not empty the box's prompt
    // must contain it.
    ScriptedInteraction& answer_message(int16_t answer, std::string expect = "") {
        queue_.push_back({BoxKind::Message, answer, {}, std::move(expect)});
        return *this;
    }
    // Queues the text typed into the next input box ("" = cancel).
    ScriptedInteraction& answer_input(std::string text, std::string expect = "") {
        queue_.push_back({BoxKind::Input, 0, std::move(text), std::move(expect)});
        return *this;
    }
    // Queues the file chosen in the next open or save dialog ("" = cancel).
    ScriptedInteraction& answer_open_file(std::string path) {
        queue_.push_back({BoxKind::OpenFile, 0, std::move(path), {}});
        return *this;
    }
    ScriptedInteraction& answer_save_file(std::string path) {
        queue_.push_back({BoxKind::SaveFile, 0, std::move(path), {}});
        return *this;
    }
    // Runs `action` while the window of that name is shown modally (it stands for what the
    // user does in it); the window is hidden afterwards.
    ScriptedInteraction& when_shown(std::string window, std::function<void(HostedWindow&)> action) {
        modal_actions_[std::move(window)] = std::move(action);
        return *this;
    }

    // Every box shown, in order.
    const std::vector<ShownBox>& boxes() const { return boxes_; }
    // Answers still queued.
    size_t pending() const { return queue_.size(); }

    // Progress window: whether it reports itself visible (tests set it), and what it was told.
    bool progress_visible = false;
    struct ProgressCall {
        std::string texto;
        bool bGira;
        bool operator==(const ProgressCall&) const = default;
    };
    std::vector<ProgressCall> progress_calls;
    int habilita_click_calls = 0;

    // Mouse pointer: the current one and every change.
    MousePointer pointer = MousePointer::Default;
    std::vector<MousePointer> pointer_changes;

    // Windows shown by the host, and the ones currently shown.
    std::vector<std::pair<std::string, ShowMode>> windows_shown;
    std::vector<std::string> windows_open;

    // MessageBoxes
    int16_t show(const std::string& prompt, int style, const std::string& title) override {
        boxes_.push_back({BoxKind::Message, prompt, title, style, icon_of(style), {}, {}});
        const Answer* a = next(BoxKind::Message, prompt, title);
        if (!a) return default_answer_of(style);
        const int16_t code = a->code;
        queue_.pop_front();
        const auto allowed = answers_of(style);
        if (std::find(allowed.begin(), allowed.end(), code) == allowed.end())
            ADD_FAILURE() << "answer " << code << " is not a button of the message box \"" << prompt << "\"";
        return code;
    }
    // InputBoxes
    std::string ask(const std::string& prompt, const std::string& title, const std::string&) override {
        boxes_.push_back({BoxKind::Input, prompt, title, 0, MsgIcon::None, {}, {}});
        return take_text(BoxKind::Input, prompt, title);
    }
    // FileDialogs
    std::string open_file(const FileDialogRequest& r) override {
        boxes_.push_back({BoxKind::OpenFile, r.title, r.title, 0, MsgIcon::None, r.filter, r.initial_folder});
        return take_text(BoxKind::OpenFile, r.title, r.title);
    }
    std::string save_file(const FileDialogRequest& r) override {
        boxes_.push_back({BoxKind::SaveFile, r.title, r.title, 0, MsgIcon::None, r.filter, r.initial_folder});
        return take_text(BoxKind::SaveFile, r.title, r.title);
    }
    // PointerControl
    void set(MousePointer p) override {
        if (p == pointer) return;
        pointer = p;
        pointer_changes.push_back(p);
    }
    // ProgressWindow
    bool Visible() override { return progress_visible; }
    void EscribeWinLog(const std::string& texto, bool bGira) override { progress_calls.push_back({texto, bGira}); }
    void HabilitaClick() override { ++habilita_click_calls; }
    // WindowHost
    void show(HostedWindow& w, ShowMode mode) override {
        const std::string name = w.name();
        windows_shown.emplace_back(name, mode);
        if (std::find(windows_open.begin(), windows_open.end(), name) == windows_open.end())
            windows_open.push_back(name);
        if (mode == ShowMode::Modal) {
            auto it = modal_actions_.find(name);
            if (it != modal_actions_.end()) it->second(w);
            hide(w);
        }
    }
    void hide(HostedWindow& w) override { std::erase(windows_open, w.name()); }

private:
    struct Answer {
        BoxKind kind;
        int16_t code;
        std::string text;
        std::string expect;
    };

    // The queued answer for a box of this kind, or nullptr after failing the test.
    const Answer* next(BoxKind kind, const std::string& prompt, const std::string& title) {
        if (queue_.empty() || queue_.front().kind != kind) {
            ADD_FAILURE() << "unexpected " << box_kind_name(kind) << " [" << title << "]: " << prompt
                          << (queue_.empty()
                                  ? std::string()
                                  : std::string(" (the script expected a ") + box_kind_name(queue_.front().kind) + ")");
            return nullptr;
        }
        const Answer& a = queue_.front();
        if (!a.expect.empty() && prompt.find(a.expect) == std::string::npos)
            ADD_FAILURE() << "the " << box_kind_name(kind) << " \"" << prompt << "\" does not contain \"" << a.expect
                          << "\"";
        return &a;
    }
    std::string take_text(BoxKind kind, const std::string& prompt, const std::string& title) {
        const Answer* a = next(kind, prompt, title);
        if (!a) return {};
        std::string text = a->text;
        queue_.pop_front();
        return text;
    }

    InteractionScope scope_;
    std::deque<Answer> queue_;
    std::vector<ShownBox> boxes_;
    std::map<std::string, std::function<void(HostedWindow&)>> modal_actions_;
};

}  // namespace korvel::test_support
