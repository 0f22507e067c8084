/*
 * Keeps the installed Interaction in one function-local static, which InteractionScope swaps in
 * and restores, and routes the VB-style entry points through it; it also splits message box styles
 * into buttons, icon and default button. Message and input boxes throw std::logic_error when their
 * member is null, while a missing pointer control is ignored.
 */
#include "platform/interaction/interaction.h"

#include <stdexcept>

namespace korvel {
namespace {

Interaction& installed() {
    static Interaction set;
    return set;
}

template <class T>
T& require(T* p, const char* what) {
    if (!p) throw std::logic_error(std::string("no ") + what + " installed");
    return *p;
}

}  // namespace

MsgButtons buttons_of(int style) {
    // Values 6 to 15 in the low four bits fall back to OKOnly.
    const int b = style & 0x0F;
    return b <= 5 ? static_cast<MsgButtons>(b) : MsgButtons::OKOnly;
}

MsgIcon icon_of(int style) {
    // Mask 0x70 keeps the icon bits: 292 (vbYesNo + vbQuestion + vbDefaultButton2) gives 32,
    // Question; 80, 96 and 112 give None.
    switch (style & 0x70) {
        case 16: return MsgIcon::Critical;
        case 32: return MsgIcon::Question;
        case 48: return MsgIcon::Exclamation;
        case 64: return MsgIcon::Information;
        default: return MsgIcon::None;
    }
}

std::vector<int16_t> answers_of(int style) {
    switch (buttons_of(style)) {
        case MsgButtons::OKOnly: return {vbOK};
        case MsgButtons::OKCancel: return {vbOK, vbCancel};
        case MsgButtons::AbortRetryIgnore: return {vbAbort, vbRetry, vbIgnore};
        case MsgButtons::YesNoCancel: return {vbYes, vbNo, vbCancel};
        case MsgButtons::YesNo: return {vbYes, vbNo};
        case MsgButtons::RetryCancel: return {vbRetry, vbCancel};
    }
    return {vbOK};
}

int16_t default_answer_of(int style) {
    const auto answers = answers_of(style);
    // Bits 8 and 9 count the default button from 0: 292 gives 1, so vbYesNo's {vbYes, vbNo} yields
    // vbNo; 768 gives 3, past every list, so the first button.
    const size_t which = static_cast<size_t>((style & 0x300) >> 8);
    return which < answers.size() ? answers[which] : answers.front();
}

const Interaction& interaction() { return installed(); }

// The previous set is copied before the new one replaces it, so nested scopes restore correctly
// only when they end in reverse order.
InteractionScope::InteractionScope(const Interaction& set) : previous_(installed()) { installed() = set; }
InteractionScope::~InteractionScope() { installed() = previous_; }

int16_t MsgBox(const std::string& prompt, int style, const std::string& title) {
    return require(installed().messages, "message boxes").show(prompt, style, title);
}

int16_t MsgBox(const std::string& prompt, int style) { return MsgBox(prompt, style, installed().title); }

std::string InputBox(const std::string& prompt) { return InputBox(prompt, installed().title, ""); }

std::string InputBox(const std::string& prompt, const std::string& title, const std::string& default_text) {
    return require(installed().inputs, "input boxes").ask(prompt, title, default_text);
}

void set_mouse_pointer(MousePointer pointer) {
    if (installed().pointer) installed().pointer->set(pointer);
}

}  // namespace korvel
