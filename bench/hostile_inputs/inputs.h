// The hostile inputs the benchmark reruns, grouped by the part of the program that reads them.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace hostile {

// One hostile input: `make` writes it into `dir` (an existing report lies in `report`); `feed`
// gives it to the program's reader or action, in the bounded child, and returns
// "refused: <message>" or "opened: <what was read>".
struct Input {
    const char* fault;
    const char* name;
    std::function<void(const std::filesystem::path& dir, const std::filesystem::path& report)> make;
    std::function<std::string(const std::filesystem::path& dir, const std::filesystem::path& report)> feed;
};

std::vector<Input> workbook_inputs();
std::vector<Input> other_inputs();
std::vector<Input> restore_inputs();
inline std::vector<Input> all_inputs() {
    std::vector<Input> out = restore_inputs();
    for (auto& i : workbook_inputs()) out.push_back(std::move(i));
    for (auto& i : other_inputs()) out.push_back(std::move(i));
    return out;
}

// Opens the workbook and reports what it holds, or why it was refused.
std::string open_workbook(const std::filesystem::path& file);

// The report whose files must never change: a workbook and a text of its own.
void make_existing_report(const std::filesystem::path& report);

// A private scratch folder, removed with its contents at the end.
class Scratch {
public:
    Scratch() {
        std::string t = (std::filesystem::temp_directory_path() / "hostile-XXXXXX").string();
        path_ = ::mkdtemp(t.data());
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace hostile
