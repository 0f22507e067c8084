#pragma once
// The lock file that marks a workbook as open, in the form other spreadsheet programs on
// Linux use: ".~lock.<file name>#" beside the file, holding
// ",<user>,<host>,<dd.mm.yyyy hh:mm>,<profile url>;".
#include <filesystem>
#include <string>

namespace korvel::xl {

// The lock file's path for a workbook path.
std::filesystem::path lock_file_path(const std::filesystem::path& workbook);
// True when a lock file exists beside the workbook (written by us or another program).
bool lock_file_present(const std::filesystem::path& workbook);

// Holds the lock file of one workbook while it lives. Creating it never fails the open: a
// folder that cannot take the file, or a lock file that already exists (another program's),
// leaves it not held, and a lock that is not held is never removed.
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
};

}  // namespace korvel::xl
