// Reruns the hostile inputs known to have hurt the program: each is made in a temporary folder
// beside an existing report, fed to the program's own reader or action in a child process held
// to 1 GB of address space, and reported as one line: refused or opened, the message, seconds,
// peak resident MB above the process's size when the child starts, and whether any file of the
// existing report changed. Exits 1 when an input crashed, hung, passed 1 GB or changed the report.
//
//   hostile_inputs [-n runs] [filter] runs the inputs whose name holds `filter` (all by default),
//                                     each `runs` times (1 by default), each run made afresh
//   hostile_inputs --keep dir filter  only writes those inputs into dir/<n>/, for a profiler
//   hostile_inputs --open file        opens a workbook in this process, for a profiler
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
    int runs = 1, arg = 1;
    if (!keep && argc > 2 && std::string(argv[1]) == "-n") {
        runs = std::max(1, std::atoi(argv[2]));
        arg = 3;
    }
    const std::string filter = keep ? argv[3] : argc > arg ? argv[arg] : "";
    int n = 0;
    constexpr double kBudgetMb = 1024;
    constexpr unsigned kTimeLimit = 120;
    std::printf("%-5s %-64s %-8s %-20s %7s %-7s %s\n", "fault", "input", "outcome", "seconds min/med/max", "peak MB",
                "report", "message");
    int bad = 0;
    for (const Input& input : all_inputs()) {
        if (!filter.empty() && std::string(input.name).find(filter) == std::string::npos) continue;
        std::vector<double> seconds;
        double peak = 0;
        bool changed = false, failed = false;
        std::string kind, message;
        for (int run = 0; run < runs; ++run) {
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
                break;
            }
            const auto before = snapshot(report);
            const auto outcome =
                korvel::testing::run_in_bounded_child([&] { return input.feed(dir, report); }, kBudgetMb, kTimeLimit);
            changed = changed || snapshot(report) != before;
            const std::string what = outcome.finished ? outcome.report : "killed or crashed: " + outcome.report;
            kind = what.substr(0, what.find(':'));
            if (kind != "refused" && kind != "opened" && kind != "skipped") kind = "FAILED";
            failed = failed || kind == "FAILED";
            message = what.find(": ") == std::string::npos ? "" : what.substr(what.find(": ") + 2);
            seconds.push_back(outcome.seconds);
            peak = std::max(peak, outcome.peak_mb);
        }
        if (keep) continue;
        if (failed || changed || peak > kBudgetMb) ++bad;
        std::sort(seconds.begin(), seconds.end());
        char times[64];
        std::snprintf(times, sizeof times, "%.2f/%.2f/%.2f", seconds.front(), seconds[seconds.size() / 2],
                      seconds.back());
        std::printf("%-5s %-64s %-8s %-20s %7.0f %-7s %s\n", input.fault, input.name, failed ? "FAILED" : kind.c_str(),
                    times, peak, changed ? "CHANGED" : "kept", one_line(message, 400).c_str());
        std::fflush(stdout);
    }
    return bad == 0 ? 0 : 1;
}
