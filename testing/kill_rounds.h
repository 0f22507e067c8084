#pragma once
// Kill tests: a forked child runs one step of the program again and again and is killed
// (SIGKILL) after a different delay each round; after every kill the test checks what must
// hold whatever moment the kill came at. In the child every message box is answered Yes (OK
// for a box without Yes), every input box with a fixed text, and nothing else is asked.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/interaction/interaction.h"

namespace korvel::testing {

namespace kill_rounds_detail {
class AnswersYes final : public MessageBoxes, public InputBoxes, public PointerControl {
public:
    explicit AnswersYes(std::string input) : input_(std::move(input)) {}
    int16_t show(const std::string&, int style, const std::string&) override {
        const int buttons = style & 7;
        return buttons == vbYesNo || buttons == vbYesNoCancel ? vbYes : vbOK;
    }
    std::string ask(const std::string&, const std::string&, const std::string&) override { return input_; }
    void set(MousePointer) override {}

private:
    std::string input_;
};
}  // namespace kill_rounds_detail

// Runs `rounds` rounds: `step` in a loop in a child killed after a delay that grows evenly from
// 1 ms to `longest` over the rounds, then `check(round)` in this process. `input` answers the
// child's input boxes.
inline void kill_rounds(int rounds, std::chrono::milliseconds longest, const std::function<void()>& step,
                        const std::function<void(int)>& check, const std::string& input = "") {
    for (int round = 0; round < rounds; ++round) {
        const pid_t child = ::fork();
        if (child < 0) return;
        if (child == 0) {
            kill_rounds_detail::AnswersYes user(input);
            InteractionScope scope(Interaction{&user, &user, nullptr, &user, nullptr, nullptr, "Korvel"});
            for (;;) {
                try {
                    step();
                } catch (...) {
                }
            }
        }
        const auto delay = std::chrono::milliseconds(1) + longest * round / (rounds > 1 ? rounds - 1 : 1);
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        check(round);
    }
}

}  // namespace korvel::testing
