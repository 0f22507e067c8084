#pragma once
// The lock file that marks a workbook as open, in the form other spreadsheet programs on
// Linux use: ".~lock.<file name>#" beside the file, holding
// ",<user>,<host>,<dd.mm.yyyy hh:mm>,<profile url>;".
//
// One program at a time holds a workbook: the lock is taken before the workbook is read, in
// one step that only one taker can win (the whole lock file linked into place under its name,
// which fails when anything stands there). Whatever stands at the lock's name and is not a
// stale lock of ours refuses the taker: a live lock file (its holder named), and anything that
// is not a lock file at all (a link, a FIFO, a folder...), which is never followed, read from
// or ignored.
//
// A workbook is one report whatever name reaches it: the lock file stands beside the file the
// name leads to (its letter case as on disk, its links followed), and the taker also holds an
// advisory lock on the workbook file itself, so that a second name of the same file (a hard
// link, with a lock name of its own) is refused too.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files/turn.h"
#include "platform/text/vb_error.h"

namespace korvel::xl {

// The lock file's path for a workbook path: beside the file the path leads to, its name as it
// stands on disk and its links followed (a link that leads nowhere keeps it beside the link).
std::filesystem::path lock_file_path(const std::filesystem::path& workbook);

// Who holds the workbook open, as its live lock file says: the name (or else the user), the
// host and the time it was opened, each valid UTF-8 (bytes that are not are read as
// Windows-1252), cut to 64 characters and stripped of control characters. A lock file is read
// whole up to 16 KiB.
using LockHolder = files::Holder;

// What stands at a workbook's lock name. A lock of ours left behind by a program that ended
// (a crash) is stale and reads as None: the next taker takes it over, so a report never stays
// locked out after a crash.
struct LockSite {
    enum class Kind {
        None,          // nothing, or a stale lock of ours
        LockFile,      // a live lock file: another program's, or one of ours whose holder runs
        Link,          // a symbolic link to something that exists (`target`)
        DanglingLink,  // a symbolic link to nothing (`target`)
        LinkLoop,      // a symbolic link that leads back to itself (`target`)
        Fifo,          // a named pipe
        Folder,        // a directory
        Other,         // a device, a socket, or a name that cannot be looked at
        Unreadable,    // a regular file this user cannot read (`owner`, `since`): whose it is is unknown
        Unplaceable,   // no lock file can be put there (`error`: the errno, e.g. ENOSPC, ENAMETOOLONG)
        Abandoned,     // a lock of ours whose program ended, which this user cannot remove (`holder`,
                       // `error`: the errno, EPERM for another user's in a sticky folder)
        OtherName,     // the workbook file is held under another of its names (a hard link)
    };
    Kind kind = Kind::None;
    std::filesystem::path path;        // the lock file's path
    std::string target;                // a link's target as it is written
    std::optional<LockHolder> holder;  // LockFile, Abandoned: who it names; nothing when it names nobody,
                                       // or when the file has other names (a user's file, not a lock)
    std::string owner, since;          // Unreadable: the file's owner and its time ("dd.mm.yyyy hh:mm")
    int error = 0;                     // Unplaceable, Abandoned: why
};
LockSite lock_site(const std::filesystem::path& workbook);

// True when anything but nothing or a stale lock of ours stands at the workbook's lock name.
bool lock_file_present(const std::filesystem::path& workbook);
// The holder named by a live lock file beside the workbook; nothing otherwise.
std::optional<LockHolder> lock_file_holder(const std::filesystem::path& workbook);

// Removes, in `folder`, every lock file of ours whose program ended, and the scratch names that
// a taker killed while placing its lock left there. A live lock, another program's lock file
// and anything that is not a regular file stay. Never throws.
void remove_stale_locks_in(const std::filesystem::path& folder);

// The lock of a workbook could not be taken: `site` says what stands there. VB error 70
// (permission denied), as for a file that another program holds; for a lock that cannot be
// placed (Unplaceable), the VB file error of its cause (61 for a full disk, 52 for a name too
// long...).
class LockRefused : public VbError {
public:
    explicit LockRefused(LockSite site);
    const LockSite& site() const { return site_; }

private:
    LockSite site_;
};

// Holds the lock file of one workbook while it lives, with an advisory lock (flock) on it so
// that other processes and other workbook objects can tell a live lock from a stale one, and an
// advisory lock on the workbook file itself while it exists (see hold_file).
// The file is readable by every user of the folder (0644 less the umask), so that another
// user's refusal names the holder. Taking it throws LockRefused when anything but a stale lock
// of ours stands at its name (a stale lock of ours that cannot be removed: Abandoned), when the
// workbook file is held under another name (OtherName), and when the file cannot be placed (a
// full disk, a name too long for its lock file, any other failure: Unplaceable). Only a folder the user
// cannot write (or that does not exist) leaves it not held, and the workbook opens as before,
// unlocked; a lock that is not held is never removed. Release removes the file only while its
// name still leads to the file this lock holds.
class LockFile {
public:
    LockFile() = default;
    explicit LockFile(const std::filesystem::path& workbook);
    ~LockFile();
    LockFile(LockFile&& o) noexcept;
    LockFile& operator=(LockFile&& o) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Holds the workbook file now at `workbook` (a save replaced the one held) with an advisory
    // lock, so that no other program opens it under another of its names, and remembers where
    // it stands. False when another program holds it; true, holding nothing more, when this
    // lock is not held or nothing is written there yet.
    bool hold_file(const std::filesystem::path& workbook);

    // Where the file held stands, its links followed, as it stood when it was held; empty when
    // no file is held (see hold_file).
    const std::filesystem::path& held_file() const { return file_path_; }

    // The file a save through the name `workbook` writes, so that what was opened is what is
    // saved: the file the name leads to now (files::followed_link) while it is the file held, or
    // where nothing stands; when the name leads to another file now (a link or a linked folder
    // pointed elsewhere), the file held, where it was held. With no file held, the file the name
    // leads to. Throws VbError 1004, in Spanish, when the name leads to another file and the one
    // held is no longer where it was (nothing is to be written then), and as followed_link does
    // (VbError 75) for a link that leads nowhere or in a loop.
    std::filesystem::path save_target(const std::filesystem::path& workbook) const;

    // Removes the file now (also done on destruction).
    void release();
    bool held() const { return !path_.empty(); }

private:
    std::filesystem::path path_;
    int fd_ = -1;       // open while held; carries the advisory lock
    int file_fd_ = -1;  // the workbook file, while held and written; carries its advisory lock
    std::filesystem::path file_path_;  // where that file stood when it was held
};

}  // namespace korvel::xl
