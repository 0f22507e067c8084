#pragma once
// One program at a time at a kind of work on a folder that several programs share: the turn.
//
// The turn is an exclusive advisory lock (flock) on a lock file, which the kernel drops when its
// holder ends, however it ends. The lock file is always one this program made: it is created
// afresh (never opened when something stands at its name), begins with a mark, and its holder
// writes after the mark what it does, so that a program that finds the turn taken can say who
// has it and for what. Its holder takes the file away when it lets go; a killed holder's file
// stays until the next take or the next start (remove_stale). Within one program takes nest: a
// step that runs another step inside it (a preview installs its report through a restore) holds
// the one turn, and the turn goes when the outermost take ends. A child made by fork holds
// nothing of its parent's turn: it takes its own, which its parent's holding refuses.
//
// A name the turn cannot own refuses the take (refusal()): a folder, a link, a FIFO or a device
// at the lock file's name, a file without the mark, or one with other names (a hard link), is
// never followed, written, truncated or removed. So is a file system that keeps no advisory
// locks (NFS may refuse flock): there the turn cannot keep two programs apart, and the steps
// that need it are refused rather than run at once.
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
    // holder does (up to kTurnTextMost bytes). Empty when it is not taken: refusal() is "" when
    // another program holds it, else why no program can hold it there (in Spanish, naming the
    // file and what to do). A folder where no file can be made (it cannot be written, or is not
    // there) gives a turn that holds nothing: the step's own writes there fail and say why.
    // Never waits and never throws.
    static Turn take(const std::filesystem::path& lock_file, std::string_view what);
    // Takes the turn shared, as take does: several programs hold a shared turn at once (the
    // first one's `what` names them all), while none holds it alone; a take refuses it meanwhile,
    // as it refuses a shared take while it holds the turn. For work that only reads what the
    // turn's steps change. Within a program a shared take nests in any other.
    static Turn take_shared(const std::filesystem::path& lock_file, std::string_view what);
    explicit operator bool() const { return taken_; }
    // Lets go now (the turn stays while an outer take of this program holds it).
    void release();
    // Why the take was refused though no program holds the turn; "" otherwise.
    const std::string& refusal() const { return refusal_; }

    // Removes the lock file that a killed holder left at `lock_file`: a file of ours that no
    // program holds. Anything else stays. Never throws.
    static void remove_stale(const std::filesystem::path& lock_file);

    // What the program that holds the turn of `lock_file` wrote it does, shown as text fit for a
    // message (valid UTF-8 without control characters, cut to 300 characters); "" when nobody
    // holds it, or the holder wrote nothing (it may be about to). Never throws.
    static std::string holder_text(const std::filesystem::path& lock_file);

private:
    static Turn take_as(const std::filesystem::path& lock_file, std::string_view what, bool shared);
    std::string key_;
    std::string refusal_;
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
