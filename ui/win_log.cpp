/*
 * Holds the progress window's text as two strings: a committed log and a current line that may end
 * in a turning character. EscribeWinLog either edits the current line in place or commits it to
 * the log and starts a new one. HabilitaClick ends the run, and only after that do close requests
 * and box clicks have any effect.
 */
#include "ui/win_log.h"

namespace korvel::ui {
namespace {

bool termina_en_giro(const std::string& s) {
    if (s.empty()) return false;
    const char c = s.back();
    return c == '|' || c == '/' || c == '-' || c == '\\';
}

std::string sin_giro(const std::string& s) { return termina_en_giro(s) ? s.substr(0, s.size() - 1) : s; }

}  // namespace

std::string GiraCaracter(const std::string& c) {
    if (c == "|") return "/";
    if (c == "/") return "-";
    if (c == "-") return "\\";
    return "|";
}

void WinLog::Form_Load() {
    log_.clear();
    actual_.clear();
    terminado_ = false;
    actual_visible_ = true;
}

void WinLog::EscribeWinLog(const std::string& texto, bool bGira) {
    if (bGira) {
        // Example: with actual_ "Leyendo", "." gives "Leyendo |"; the next two "." give "Leyendo
        // /" and then "Leyendo -".
        if (texto != ".") {
            actual_ = sin_giro(actual_) + texto;
        } else {
            // The spinner turns where it stands, or starts after a blank; once for every row a
            // package reads, so nothing is copied.
            if (termina_en_giro(actual_))
                actual_.back() = GiraCaracter(std::string(1, actual_.back()))[0];
            else
                actual_ += " |";
        }
        return;
    }
    if (log_.empty())
        for (int i = 0; i < 9; ++i) log_ += " \r\n";
    if (!actual_.empty()) log_ += sin_giro(actual_) + "\r\n";
    actual_ = texto;
}

void WinLog::HabilitaClick() {
    EscribeWinLog(" ", false);
    terminado_ = true;
}

void WinLog::click_en_cajas() {
    if (terminado_) actual_visible_ = false;
}

}  // namespace korvel::ui
