#pragma once
// The lock file that marks a workbook as open, in the form other spreadsheet programs on
// Linux use: ".~lock.<file name>#" beside the file, holding
// ",<user>,<host>,<dd.mm.yyyy hh:mm>,<profile url>;".
#include <filesystem>
#include <optional>
#include <string>

namespace korvel::xl {

// The lock file's path for a workbook path.
std::filesystem::path lock_file_path(const std::filesystem::path& workbook);
// True when a live lock file exists beside the workbook: another program's, or one of ours
// whose holder is still running. A lock of ours left behind by a program that ended (a crash)
// is stale and does not count, so a report never stays locked out after a crash.
bool lock_file_present(const std::filesystem::path& workbook);

// Who holds the workbook open, as its live lock file says: the name (or else the user), the
// host and the time it was opened, each cut to 64 characters and stripped of control
// characters. Nothing when there is no live lock file or it names nobody.
struct LockHolder {
    std::string user, host, when;
};
std::optional<LockHolder> lock_file_holder(const std::filesystem::path& workbook);

// Holds the lock file of one workbook while it lives, with an advisory lock (flock) on it so
// that other processes and other workbook objects can tell a live lock from a stale one.
// Creating it never fails the open: a folder that cannot take the file, or a live lock file
// that already exists (another program's), leaves it not held, and a lock that is not held is
// never removed. A stale lock of ours is taken over.
class LockFile {
public:
    LockFile() = default;
    explicit LockFile(const std::filesystem::path& workbook);
    ~LockFile();
    LockFile(LockFile&& o) noexcept;
    LockFile& operator=(LockFile&& o) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Removes the file now (also done on destruction).
    void release();
    bool held() const { return !path_.empty(); }

private:
    std::filesystem::path path_;
    int fd_ = -1;  // open while held; carries the advisory lock
};

}  // namespace korvel::xl
