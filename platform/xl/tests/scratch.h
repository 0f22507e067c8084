#pragma once
// A temporary folder for one test, removed with everything in it afterwards; a child process
// run as another user; a workbook filled to a known size.
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/xl/range.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"

namespace korvel::xl::test {

class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korvel-xl-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs `what` in a child process as the user "nobody" and gives its exit code; 3 when the child
// could not become that user, -1 when it did not end by itself. Needs root.
inline int as_another_user(const std::function<int()>& what) {
    const passwd* nadie = ::getpwnam("nobody");
    const uid_t uid = nadie ? nadie->pw_uid : 65534;
    const gid_t gid = nadie ? nadie->pw_gid : 65534;
    const pid_t hijo = ::fork();
    if (hijo < 0) return -1;
    if (hijo == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(3);
        ::_exit(what());
    }
    int estado = 0;
    if (::waitpid(hijo, &estado, 0) != hijo || !WIFEXITED(estado)) return -1;
    return WEXITSTATUS(estado);
}

// Numbers, each different, in `rows` rows and `cols` columns from A1 of the first `sheets` sheets
// of `wb` (those past its first added as "H1", "H2", ...).
inline void fill_with_numbers(Workbook& wb, int sheets, int rows, int cols) {
    for (int s = 0; s < sheets; ++s) {
        Worksheet& ws = s == 0 ? wb.sheet(1) : wb.add_sheet("H" + std::to_string(s));
        Block block(rows, cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) block.at(r, c) = 1234567.25 + r * 7 + c + s * 100000;
        ws.range("A1").resize(rows, cols).set_values(block);
    }
}

}  // namespace korvel::xl::test
