// Imports nwind.mdb through the database layer and, in the same run, has mdb-export write every
// one of its tables to CSV; prints min/median/max of each over the runs and the ratio of the
// medians. Usage: jet_import_bench [runs (default 7)] [Jet file (default the shared fixture)].
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/db/database.h"
#include "platform/db/jet_import.h"
#include "testing/jet_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

void summary(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s min %8.1f  median %8.1f  max %8.1f ms\n", what, ms.front(), ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
    const fs::path jet = argc > 2 ? fs::path(argv[2]) : korvel::testing::jet_fixtures() / "nwind.mdb";
    if (!fs::is_regular_file(jet)) {
        std::fprintf(stderr, "no Jet file: %s\n", jet.c_str());
        return 1;
    }
    const fs::path work = fs::temp_directory_path() / ("jet-import-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);

    std::vector<std::string> tables;
    {
        korvel::db::import_jet(jet, work / "lista.mdb");
        tables = korvel::db::Database::open(work / "lista.mdb").table_names();
    }
    std::vector<double> ours, theirs;
    for (int r = 0; r < runs; ++r) {
        const fs::path target = work / ("run" + std::to_string(r) + ".mdb");
        auto start = Clock::now();
        korvel::db::import_jet(jet, target);
        ours.push_back(ms_since(start));

        start = Clock::now();
        for (const std::string& t : tables) {
            const std::string cmd = "mdb-export " + quoted(jet.string()) + " " + quoted(t) + " > " +
                                    quoted((work / ("t" + std::to_string(r) + ".csv")).string());
            if (std::system(cmd.c_str()) != 0) {
                std::fprintf(stderr, "mdb-export failed on %s\n", t.c_str());
                return 1;
            }
        }
        theirs.push_back(ms_since(start));
    }
    std::printf("%s, %zu tables, %d runs\n", jet.filename().c_str(), tables.size(), runs);
    summary("import through the layer", ours);
    summary("mdb-export of every table to CSV", theirs);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    std::printf("ratio of medians: %.2f\n", ours[ours.size() / 2] / theirs[theirs.size() / 2]);
    fs::remove_all(work);
    return 0;
}
