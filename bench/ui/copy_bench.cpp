// Times the first start's copy of the data set (files::copy_files: each copy written under a
// temporary name, flushed, renamed in order, the folder flushed once) beside other ways of
// making the same copy with the file system alone, durable or not, in one run:
//   - a plain copy of every file, then a flush of each file and of the folder;
//   - a plain copy of every file, then one flush of the whole file system (syncfs);
//   - a plain copy, not flushed (what a power cut can leave half written).
// Each way copies into a new folder, after everything written before it has reached the disk.
// Each figure is the median of several runs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/files.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 7;

void flush(const fs::path& p, bool whole_file_system = false) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    whole_file_system ? ::syncfs(fd) : ::fsync(fd);
    ::close(fd);
}

}  // namespace

int main(int, char** argv) {
    const fs::path shipped = fs::path(argv[0]).parent_path();
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(shipped / "instalacion"))
        if (e.is_regular_file()) files.push_back(e.path());
    if (fs::exists(shipped / "plantillas")) files.push_back(shipped / "plantillas");
    std::sort(files.begin(), files.end());
    const fs::path raiz = fs::temp_directory_path() / ("korvel-copy-bench-" + std::to_string(::getpid()));

    const auto plain = [&](const fs::path& to) {
        for (const fs::path& f : files) fs::copy_file(f, to / f.filename());
    };
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> ways = {
        {"copy_files (flush each, rename, flush folder)",
         [&](const fs::path& to) {
             std::vector<std::pair<fs::path, fs::path>> copies;
             for (const fs::path& f : files) copies.emplace_back(f, to / f.filename());
             korvel::files::copy_files(copies);
         }},
        {"plain copy, flush each file and the folder",
         [&](const fs::path& to) {
             plain(to);
             for (const fs::path& f : files) flush(to / f.filename());
             flush(to);
         }},
        {"plain copy, one flush of the file system",
         [&](const fs::path& to) {
             plain(to);
             flush(to, true);
         }},
        {"plain copy, not flushed", plain},
    };
    std::vector<std::vector<double>> ms(ways.size());
    for (int i = 0; i < kRuns; ++i)
        for (std::size_t k = 0; k < ways.size(); ++k) {
            const fs::path to = raiz / (std::to_string(i) + "-" + std::to_string(k));
            fs::create_directories(to);
            flush(to, true);
            const auto t = Clock::now();
            ways[k].second(to);
            ms[k].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        }
    std::printf("runs: %d (median), %zu files\n", kRuns, files.size());
    for (std::size_t k = 0; k < ways.size(); ++k) {
        std::sort(ms[k].begin(), ms[k].end());
        std::printf("  %-48s %8.1f ms\n", ways[k].first, ms[k][ms[k].size() / 2]);
    }
    fs::remove_all(raiz);
    return 0;
}
