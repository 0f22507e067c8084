// Reruns the hostile inputs known to have hurt the program: each is made in a temporary folder
// beside an existing report, fed to the program's own reader or action in a child process held
// to 1 GB of address space, and reported as one line: refused or opened, the message, seconds,
// peak resident MB above the process's size when the child starts, and whether any file of the
// existing report changed. Exits 1 when an input crashed, hung, passed 1 GB or changed the report.
//
//   hostile_inputs [filter]          runs the inputs whose name holds `filter` (all by default)
//   hostile_inputs --keep dir filter  only writes those inputs into dir/<n>/, for a profiler
//   hostile_inputs --open file        opens a workbook in this process, for a profiler
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/hostile_inputs/inputs.h"
#include "testing/bounded_child.h"

namespace fs = std::filesystem;
using namespace hostile;

namespace {

// Every file under `folder` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        out[fs::relative(it->path(), folder).string()].assign(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

std::string one_line(std::string s, size_t width) {
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (s.size() > width) s = s.substr(0, width - 3) + "...";
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--open") {
        std::printf("%s\n", open_workbook(argv[2]).c_str());
        return 0;
    }
    const bool keep = argc == 4 && std::string(argv[1]) == "--keep";
    const std::string filter = keep ? argv[3] : argc > 1 ? argv[1] : "";
    int n = 0;
    constexpr double kBudgetMb = 1024;
    constexpr unsigned kTimeLimit = 120;
    std::printf("%-6s %-58s %-8s %7s %8s %-8s %s\n", "fault", "input", "outcome", "seconds", "peak MB", "report",
                "message");
    int bad = 0;
    for (const Input& input : all_inputs()) {
        if (!filter.empty() && std::string(input.name).find(filter) == std::string::npos) continue;
        Scratch scratch;
        const fs::path report = scratch.path() / "report";
        fs::create_directories(report);
        make_existing_report(report);
        const fs::path dir = scratch.path() / "input";
        fs::create_directories(dir);
        input.make(dir, report);
        if (keep) {
            const fs::path to = fs::path(argv[2]) / std::to_string(++n);
            fs::create_directories(to);
            fs::copy(dir, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
            std::printf("%s: %s\n", to.c_str(), input.name);
            continue;
        }
        const auto before = snapshot(report);
        const auto outcome = korvel::testing::run_in_bounded_child([&] { return input.feed(dir, report); },
                                                                   kBudgetMb, kTimeLimit);
        const bool changed = snapshot(report) != before;
        std::string what = outcome.finished ? outcome.report : "killed or crashed: " + outcome.report;
        std::string kind = what.substr(0, what.find(':'));
        if (kind != "refused" && kind != "opened" && kind != "skipped") kind = "FAILED";
        const std::string message = what.find(": ") == std::string::npos ? "" : what.substr(what.find(": ") + 2);
        if (kind == "FAILED" || changed || outcome.peak_mb > kBudgetMb) ++bad;
        std::printf("%-6s %-58s %-8s %7.2f %8.0f %-8s %s\n", input.fault, input.name, kind.c_str(), outcome.seconds,
                    std::max(0.0, outcome.peak_mb), changed ? "CHANGED" : "kept", one_line(message, 400).c_str());
        std::fflush(stdout);
    }
    return bad == 0 ? 0 : 1;
}
