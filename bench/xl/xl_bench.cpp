// Times the spreadsheet layer on a workbook of 100 sheets x 500 rows x 20 columns with a
// total formula under each column: build, save, open, change one cell and recalculate, read
// every value back. Opening is compared with its floor in the same run: unzipping every part
// with libzip and parsing its XML with pugixml, doing nothing else. Then times LibreOffice
// converting the same file headless, as reference.
// Usage: xl_bench [folder]  (default: a temporary folder, removed afterwards); set
// KORVEL_BENCH_NO_REFERENCE to skip the LibreOffice run.
//        xl_bench --open FILE [runs]  times opening FILE and visiting every stored cell (default
// 5 runs), each in a fresh child process so that its peak memory can be read, against two
// references in their own children: the floor, every part inflated with libzip on two threads
// as the open does, each into one reused buffer (what any reader of the file must do first),
// and the full parse above; prints every run, the heap the open took per stored cell beside
// the size of a cell, and the min/median/max of each figure.
//        xl_bench --save FILE [runs]  opens FILE once, then saves it under another name (default
// 5 runs), each save followed by its floor (bench::guarda_partes: the saved parts zipped from
// memory, flushed); prints every run and the min/median/max of the save, its floor and their
// ratio.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "bench/floors.h"
#include "platform/xl/application.h"
#include "platform/xl/calc/calc.h"
#include "platform/xl/detail.h"
#include "testing/run_quiet.h"

extern char** environ;

using namespace korvel;
using namespace korvel::xl;
namespace fs = std::filesystem;

namespace {

constexpr int kSheets = 100, kRows = 500, kCols = 20;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

using korvel::testing::run_quiet;

// Every part of a package inflated, its checksum checked, into a buffer reused from part to
// part; with `parse`, its XML parsed as well: the reference of the first usage. The inflating
// alone is the floor of --open, since any reader of the file does it first; the open unpacks on
// two threads, so its floor does too: each of `threads` threads has its own handle on the file
// and takes the largest part left. Returns the XML nodes seen, or the bytes inflated without
// the parse, so that the work cannot be optimised away.
size_t unzip_parts(const fs::path& file, bool parse, int threads = 1) {
    int err = 0;
    zip_t* za = zip_open(file.c_str(), ZIP_RDONLY, &err);
    if (!za) return 0;
    std::vector<std::pair<zip_uint64_t, zip_uint64_t>> parts;  // size, index
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0)
            parts.emplace_back(st.size, static_cast<zip_uint64_t>(i));
    }
    std::sort(parts.begin(), parts.end(), std::greater<>());
    std::atomic<size_t> next = 0, seen = 0;
    const auto work = [&](zip_t* z) {
        std::string data;
        for (size_t k = next++; k < parts.size(); k = next++) {
            const auto [size, index] = parts[k];
            if (data.size() < size) data.resize(size);
            zip_file_t* f = zip_fopen_index(z, index, 0);
            zip_int64_t got = f ? zip_fread(f, data.data(), size) : -1;
            char past = 0;  // reading to the end compares the checksum, as the open does
            if (f && zip_fread(f, &past, 1) != 0) got = -1;
            if (f) zip_fclose(f);
            if (got < 0) continue;
            if (!parse) {
                seen += static_cast<size_t>(got);
                continue;
            }
            pugi::xml_document doc;
            if (doc.load_buffer_inplace(data.data(), size, pugi::parse_default | pugi::parse_ws_pcdata_single))
                seen += static_cast<size_t>(std::distance(doc.begin(), doc.end()));
        }
    };
    std::vector<std::thread> others;
    for (int t = 1; t < threads; ++t)
        others.emplace_back([&] {
            int e = 0;
            if (zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &e)) {
                work(z);
                zip_discard(z);
            }
        });
    work(za);
    for (auto& t : others) t.join();
    zip_discard(za);
    return seen;
}

// What a child reports: its time in seconds, negative when it failed, and what its work counted.
struct ChildResult {
    double seconds = -1, heap = 0, cells = 0;
    double close = 0;             // seconds taken by what came after the work
    long faults = 0;              // minor page faults, read by the parent
    double user = 0, system = 0;  // CPU seconds, read by the parent
};

// Runs `work` in a child process, then `after`, timed on its own; `work` fills in the heap and
// cells it counted. Returns the child's report and its peak resident memory in MB.
template <typename Work, typename After = void (*)()>
std::pair<ChildResult, double> in_child(
    Work work, After after = [] {}) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ChildResult r;
        auto t0 = std::chrono::steady_clock::now();
        bool ok = work(r);
        r.seconds = ok ? seconds_since(t0) : -1;
        if (ok) {
            t0 = std::chrono::steady_clock::now();
            after();
            r.close = seconds_since(t0);
        }
        (void)!::write(pipe_fds[1], &r, sizeof r);
        ::_exit(ok ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    ChildResult r;
    if (::read(pipe_fds[0], &r, sizeof r) != sizeof r) r.seconds = -1;
    ::close(pipe_fds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r.seconds = -1;
    r.faults = usage.ru_minflt;
    r.user = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
    r.system = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    return {r, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// The heap in use, in bytes, as the allocator counts it (its own headers included).
double heap_in_use() {
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

void print_spread(const char* what, std::vector<double> v, const char* unit) {
    std::sort(v.begin(), v.end());
    std::printf("%-6s min %8.3f  median %8.3f  max %8.3f %s\n", what, v.front(), v[v.size() / 2], v.back(), unit);
}

// Opening one file and visiting its stored cells, against the floor, each run in fresh children.
int open_only(const fs::path& file, int runs) {
    std::vector<double> open_s, close_s, open_mb, floor_s, floor_mb, parse_s, per_cell;
    double cells = 0;
    for (int run = 0; run < runs; ++run) {
        auto [floor, mf] = in_child([&](ChildResult&) { return unzip_parts(file, false, 2) > 0; });
        auto [parse, mp] = in_child([&](ChildResult&) { return unzip_parts(file, true) > 0; });
        std::shared_ptr<Application> app;
        std::shared_ptr<Workbook> wb;
        auto [open, mo] = in_child(
            [&](ChildResult& r) {
                app = Application::create();
                try {
                    const double before = heap_in_use();
                    wb = app->workbooks().open(file);
                    r.heap = heap_in_use() - before;
                    for (int i = 1; i <= wb->sheet_count(); ++i)
                        wb->sheet(i).for_each_cell([&](int32_t, int32_t) { ++r.cells; });
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "open failed: %s\n", e.what());
                    return false;
                }
                return true;
            },
            [&] {
                wb->close();
                wb.reset();
                app->quit();
                app.reset();
            });
        if (floor.seconds < 0 || parse.seconds < 0 || open.seconds < 0) return 1;
        const double cell_bytes = open.heap / std::max(1.0, open.cells);
        std::printf(
            "run %d: open+read %.3f s, then close %.3f s (user %.2f, system %.2f, %ld page faults), %.0f MB "
            "peak, heap %.1f B a cell; floor %.3f s (%ld page faults), %.0f MB peak; ratio %.2fx; unzip+parse %.3f s, "
            "%.0f MB peak\n",
            run + 1, open.seconds, open.close, open.user, open.system, open.faults, mo, cell_bytes, floor.seconds,
            floor.faults, mf, open.seconds / floor.seconds, parse.seconds, mp);
        parse_s.push_back(parse.seconds);
        close_s.push_back(open.close);
        open_s.push_back(open.seconds);
        open_mb.push_back(mo);
        floor_s.push_back(floor.seconds);
        floor_mb.push_back(mf);
        per_cell.push_back(cell_bytes);
        cells = open.cells;
    }
    std::printf("file %s, %.1f MB, %.0f stored cells; a cell is %zu B, the open's heap a cell %.1f B\n", file.c_str(),
                static_cast<double>(fs::file_size(file)) / 1e6, cells, sizeof(detail::Cell), per_cell.front());
    print_spread("open", open_s, "s");
    print_spread("close", close_s, "s");
    print_spread("", open_mb, "MB peak");
    print_spread("floor", floor_s, "s");
    print_spread("", floor_mb, "MB peak");
    print_spread("parse", parse_s, "s");
    return 0;
}

// Saving one opened file again and again, each save beside its floor.
int save_only(const fs::path& file, int runs) {
    std::string tmpl = (fs::temp_directory_path() / "korvel-xl-save-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    auto app = Application::create();
    std::shared_ptr<Workbook> wb;
    try {
        wb = app->workbooks().open(file);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "open failed: %s\n", e.what());
        return 1;
    }
    std::vector<double> save_s, floor_s, ratio;
    for (int run = 0; run < runs; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        wb->save_as(dir / "saved.xls");
        save_s.push_back(seconds_since(t0));
        floor_s.push_back(bench::guarda_partes((dir / "saved.xls").string(), dir / "floor.xls"));
        ratio.push_back(save_s.back() / floor_s.back());
        std::printf("run %d: save %.3f s, floor %.3f s, ratio %.2fx\n", run + 1, save_s.back(), floor_s.back(),
                    ratio.back());
    }
    wb->close();
    app->quit();
    std::printf("file %s, saved as %ju bytes\n", file.c_str(),
                static_cast<std::uintmax_t>(fs::file_size(dir / "saved.xls")));
    fs::remove_all(dir);
    print_spread("save", save_s, "s");
    print_spread("floor", floor_s, "s");
    print_spread("ratio", ratio, "x");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--open") == 0)
        return open_only(argv[2], argc >= 4 ? std::max(1, std::atoi(argv[3])) : 5);
    if (argc >= 3 && std::strcmp(argv[1], "--save") == 0)
        return save_only(argv[2], argc >= 4 ? std::max(1, std::atoi(argv[3])) : 5);
    fs::path dir;
    bool temporary = argc < 2;
    if (temporary) {
        std::string tmpl = (fs::temp_directory_path() / "korvel-xl-bench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
    } else {
        dir = argv[1];
        fs::create_directories(dir);
    }
    fs::path file = dir / "bench.xls";
    auto app = Application::create();

    auto t0 = std::chrono::steady_clock::now();
    auto wb = app->workbooks().add();
    for (int s = 1; s <= kSheets; ++s) {
        Worksheet& ws = s == 1 ? wb->sheet(1) : wb->add_sheet(std::to_string(s));
        if (s == 1) ws.set_name("1");
        Block block(kRows, kCols);
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c) block.at(r, c) = static_cast<double>((s * 31 + r * 7 + c) % 1000) + 0.25;
        ws.range("A1").resize(kRows, kCols).set_values(block);
        for (int c = 1; c <= kCols; ++c) {
            std::string col = calc::column_name(c);
            ws.cells(kRows + 1, c).set_formula("=SUM(" + col + "1:" + col + std::to_string(kRows) + ")");
        }
    }
    wb->calculate();
    double t_build = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    wb->save_as(file);
    double t_save = seconds_since(t0);
    wb->close();

    // Each measured five times, alternating, keeping the best.
    double t_floor = 1e9, t_open = 1e9;
    size_t floor_nodes = 0;
    std::shared_ptr<Workbook> back;
    for (int round = 0; round < 5; ++round) {
        t0 = std::chrono::steady_clock::now();
        floor_nodes += unzip_parts(file, true);
        t_floor = std::min(t_floor, seconds_since(t0));
        if (back) back->close();
        t0 = std::chrono::steady_clock::now();
        back = app->workbooks().open(file);
        t_open = std::min(t_open, seconds_since(t0));
    }

    t0 = std::chrono::steady_clock::now();
    Worksheet& mid = back->sheet("50");
    mid.cells(250, 10).set_value(123456.0);
    Variant total = mid.cells(kRows + 1, 10).value();
    double t_recalc = seconds_since(t0);

    // Rows inserted one at a time, as the engine adds index rows to an annex.
    t0 = std::chrono::steady_clock::now();
    Worksheet& first = back->sheet(1);
    for (int i = 0; i < 100; ++i) first.cells(10, 1).insert_entire_rows();
    Variant moved = first.cells(kRows + 101, 1).value();
    double t_insert = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    double sum = 0;
    size_t count = 0;
    for (int s = 1; s <= back->sheet_count(); ++s) {
        Block b = back->sheet(s).range("A1").resize(kRows + 101, kCols).values();
        for (const Variant& v : b.values)
            if (v.is_number()) {
                sum += v.to_double();
                ++count;
            }
    }
    double t_read = seconds_since(t0);

    std::printf("workbook: %d sheets x %d rows x %d columns, %zu values read, file %.1f MB\n", kSheets, kRows, kCols,
                count, static_cast<double>(fs::file_size(file)) / 1e6);
    std::printf("build          %8.3f s\n", t_build);
    std::printf("save           %8.3f s\n", t_save);
    std::printf("open           %8.3f s  (floor: unzip+parse %.3f s, ratio %.2fx; %zu nodes)\n", t_open, t_floor,
                t_open / t_floor, floor_nodes);
    std::printf("change+recalc  %8.3f s  (total now %s)\n", t_recalc, total.to_string().c_str());
    std::printf("insert 100 rows %7.3f s  (moved total %s)\n", t_insert, moved.to_string().c_str());
    std::printf("read all       %8.3f s  (checksum %.2f)\n", t_read, sum);
    double ours = t_open + t_read;

    fs::path profile = dir / "lo-profile";
    t0 = std::chrono::steady_clock::now();
    int rc = getenv("KORVEL_BENCH_NO_REFERENCE")
                 ? -2
                 : run_quiet({"timeout", "600", "soffice", "--headless", "--norestore",
                              "-env:UserInstallation=file://" + profile.string(), "--convert-to", "csv", "--outdir",
                              dir.string(), file.string()});
    double t_lo = seconds_since(t0);
    if (rc == 0) {
        std::printf("LibreOffice headless open+convert  %8.3f s  (ours open+read %.3f s: %.1fx)\n", t_lo, ours,
                    t_lo / ours);
    } else if (rc == -2) {
        std::printf("LibreOffice reference skipped (KORVEL_BENCH_NO_REFERENCE)\n");
    } else {
        std::printf("LibreOffice headless conversion failed or is not installed (status %d)\n", rc);
    }
    back->close();
    app->quit();
    if (temporary) fs::remove_all(dir);
    return 0;
}
