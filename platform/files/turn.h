#pragma once
// One program at a time at a kind of work on a folder that several programs share: the turn.
//
// The turn is an exclusive advisory lock (flock) on a lock file, which the kernel drops when its
// holder ends, however it ends. Its holder writes into the lock file what it does, so that a
// program that finds the turn taken can say who has it and for what, and takes the file away
// when it lets go (a killed holder's file stays until the next take). Within one program takes
// nest: a step that runs another step inside it (a preview installs its report through a
// restore) holds the one turn, and the turn goes when the outermost take ends. A child made by
// fork holds nothing of its parent's turn: it takes its own, which its parent's holding refuses.
//
// Where the file system keeps no advisory locks (NFS emulates them with byte-range locks, which
// flock may refuse), the turn is taken without holding anything, as work went before turns.
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvel::files {

class Turn {
public:
    Turn() = default;
    ~Turn();
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    // Takes the turn of `lock_file` (made when missing) and writes `what` into it as what its
    // holder does (up to kTurnTextMost bytes). Empty when another program holds the turn. Never
    // waits and never throws: a lock file that cannot be made or opened (a folder that cannot be
    // written) gives a turn that holds nothing, since no other program can hold it there either.
    static Turn take(const std::filesystem::path& lock_file, std::string_view what);
    explicit operator bool() const { return taken_; }
    // Lets go now (the turn stays while an outer take of this program holds it).
    void release();

    // What the program that holds the turn of `lock_file` wrote it does, shown as text fit for a
    // message (valid UTF-8 without control characters, cut to 300 characters); "" when nobody
    // holds it, or the holder wrote nothing (it may be about to). Never throws.
    static std::string holder_text(const std::filesystem::path& lock_file);

private:
    std::string key_;
    bool taken_ = false;
};

// The most of a turn's text that is written or read.
inline constexpr std::size_t kTurnTextMost = 4096;

// Who a running program is, as a turn's text or a workbook's lock file names it: the user's
// login name, the host's name and the time ("dd.mm.yyyy hh:mm", local time).
struct Holder {
    std::string user, host, when;
    bool operator==(const Holder&) const = default;
};
// This program, now. Never throws.
Holder this_program();
// A time as holders give it: "dd.mm.yyyy hh:mm", local time.
std::string holder_time(std::time_t t);

}  // namespace korvel::files
