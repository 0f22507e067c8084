#pragma once
// The progress window's logic: the committed log, the current line with its turning
// character, and the end of a run that lets the user close the window. The Qt window shows
// this state; tests drive it without a window.
#include <functional>
#include <string>

namespace korvel::ui {

// The turning character that follows `c`: "|" "/" "-" "\" and "|" again; any other text
// gives "|".
std::string GiraCaracter(const std::string& c);

class WinLog {
public:
    // Load: a new run, empty boxes.
    void Form_Load();
    // With bGira: "." turns the current line's character, other text is appended to the line
    // (dropping a trailing turning character). Without: the current line (when not empty,
    // without its turning character) moves into the log and `texto` starts the next one; the
    // first commit puts nine one-blank lines before it, so the log fills from the bottom.
    void EscribeWinLog(const std::string& texto, bool bGira);
    // Ends the run: commits the current line, leaving a single blank as the new one; from
    // now on the window may close.
    void HabilitaClick();
    // Whether a close request is accepted (only once the run ended).
    bool Form_QueryUnload() const { return terminado_; }
    // A click on either box after the end hides the current-line box.
    void click_en_cajas();

    const std::string& log() const { return log_; }
    const std::string& actual() const { return actual_; }
    bool terminado() const { return terminado_; }
    bool actual_visible() const { return actual_visible_; }

private:
    std::string log_;
    std::string actual_;
    bool terminado_ = false;
    bool actual_visible_ = true;
};

}  // namespace korvel::ui
