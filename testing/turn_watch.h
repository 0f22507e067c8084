#pragma once
// Whether a step holds the program folder's turn while a box waits on its user, seen as another
// program sees it: the turn's lock file locked. Every message box passes through the watch on its
// way to the boxes installed before it (a scripted user), noting those shown while the turn was
// held (input boxes too); every checkpoint of the work notes whether it was not. The credential
// test's point of holding a password is no work in a shared folder: that test takes no turn.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/files.h"
#include "platform/interaction/interaction.h"

namespace korvel::testing {

// Whether another program could take the turn of `lock_file` now.
inline bool turn_free(const std::filesystem::path& lock_file) {
    const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

class TurnWatch final : public MessageBoxes, public InputBoxes {
public:
    // `not_work`: a checkpoint that is no work in the program folder (the credential test's).
    explicit TurnWatch(std::filesystem::path lock_file, std::string_view not_work = {})
        : lock_file_(std::move(lock_file)), before_(interaction()), scope_(with_boxes(before_, this)) {
        files::set_checkpoint_hook([this, not_work](std::string_view point) {
            if ((not_work.empty() || point != not_work) && turn_free(lock_file_)) work_without_turn.emplace_back(point);
        });
    }
    ~TurnWatch() override { files::set_checkpoint_hook({}); }
    TurnWatch(const TurnWatch&) = delete;
    TurnWatch& operator=(const TurnWatch&) = delete;

    int16_t show(const std::string& prompt, int style, const std::string& title) override {
        if (!turn_free(lock_file_)) boxes_with_turn.push_back(prompt);
        return before_.messages->show(prompt, style, title);
    }
    std::string ask(const std::string& prompt, const std::string& title, const std::string& default_text) override {
        if (!turn_free(lock_file_)) boxes_with_turn.push_back(prompt);
        return before_.inputs->ask(prompt, title, default_text);
    }

    // The boxes shown while the turn was held, and the checkpoints passed while it was not.
    std::vector<std::string> boxes_with_turn, work_without_turn;

private:
    static Interaction with_boxes(Interaction set, TurnWatch* watch) {
        set.messages = watch;
        set.inputs = watch;
        return set;
    }
    std::filesystem::path lock_file_;
    Interaction before_;
    InteractionScope scope_;
};

}  // namespace korvel::testing
