// An open makes resident about what the allocator hands out for the workbook's cells, and no
// room besides: in a process just started, as the user's first open after a start, and after
// the program's hand-back of the memory a closed workbook freed, as a later one.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process/process.h"
#include "platform/xl/application.h"
#include "platform/xl/detail.h"
#include "scratch.h"
#include "testing/second_program.h"

namespace korvel::xl {
namespace {

// The pages this process holds in memory now, in kB; 0 when unreadable.
long resident_kb() {
    long size = 0, pages = 0;
    std::ifstream("/proc/self/statm") >> size >> pages;
    return pages * (sysconf(_SC_PAGESIZE) / 1024);
}

// What the allocator has handed out and not taken back, in kB.
long allocated_kb() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

// Opens `book` with the workbook kept open, and gives the resident size it grew by and what the
// allocator handed out for it, in kB; the workbook is then closed and its memory freed.
std::pair<long, long> open_growth(const std::string& book) {
    const long resident = resident_kb(), allocated = allocated_kb();
    auto app = Application::create();
    auto wb = app->workbooks().open(book);
    const std::pair<long, long> grown{resident_kb() - resident, allocated_kb() - allocated};
    wb.reset();
    app->quit();
    detail::wait_rows_freed();
    return grown;
}

TEST(OpenMemory, an_open_makes_resident_little_more_than_the_cells_it_reads) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: resident sizes say nothing here";
#endif
    if (const auto book = testing::second_program_argument()) {
        // A process just started: its first open, then one after the hand-back.
        std::ostringstream report;
        const auto fresh = open_growth(*book);
        process::return_freed_memory();
        const auto after = open_growth(*book);
        report << fresh.first << ' ' << fresh.second << ' ' << after.first << ' ' << after.second;
        testing::end_second_program(report.str());
    }
    // 1,000,000 numbers, some 30 MB of cells once read.
    test::ScratchDir dir;
    const std::string book = (dir / "numeros.xls").string();
    {
        auto app = Application::create();
        Workbook& wb = *app->workbooks().add();
        test::fill_with_numbers(wb, 4, 25000, 10);
        wb.save_as(book);
        app->quit();
    }
    testing::SecondProgram fresh(book, dir.path());
    const auto report = fresh.wait();
    ASSERT_TRUE(report) << fresh.output();
    std::istringstream in(*report);
    const char* const states[] = {"in a process just started", "after the hand-back"};
    for (const char* state : states) {
        long resident = 0, allocated = 0;
        ASSERT_TRUE(in >> resident >> allocated) << *report;
        ASSERT_GT(allocated, 16 << 10) << state << ": the cells took less memory than this test needs";
        EXPECT_LE(static_cast<double>(resident), 1.15 * static_cast<double>(allocated))
            << state << ": " << resident << " kB resident for " << allocated << " kB handed out";
    }
}

}  // namespace
}  // namespace korvel::xl
