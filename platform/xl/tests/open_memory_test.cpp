// An open makes resident about what the allocator hands out for the workbook's cells, and no
// room besides, and faults those pages in huge pages where the system lends them: in a process
// just started, as the user's first open after a start, and after the program's hand-back of the
// memory a closed workbook freed, as a later one.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process/process.h"
#include "platform/xl/application.h"
#include "platform/xl/detail.h"
#include "pages.h"
#include "scratch.h"
#include "testing/second_program.h"

namespace korvel::xl {
namespace {

using test::resident_kb;

// What the allocator has handed out and not taken back, in kB.
long allocated_kb() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

// What an open made resident, what the allocator handed out for it, in kB, and the faults it
// took on every thread of the process.
struct Growth {
    long resident_kb = 0, allocated_kb = 0, faults = 0;
};

long faults_so_far() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_minflt;
}

// Opens `book` with the workbook kept open, and gives what it grew by; the workbook is then
// closed and its memory freed.
Growth open_growth(const std::string& book) {
    const Growth before{resident_kb(), allocated_kb(), faults_so_far()};
    auto app = Application::create();
    auto wb = app->workbooks().open(book);
    const Growth grown{resident_kb() - before.resident_kb, allocated_kb() - before.allocated_kb,
                       faults_so_far() - before.faults};
    wb.reset();
    app->quit();
    detail::wait_rows_freed();
    return grown;
}

TEST(OpenMemory, an_open_makes_resident_little_more_than_the_cells_it_reads_and_faults_them_in_huge_pages) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: resident sizes say nothing here";
#endif
    if (const auto book = testing::second_program_argument()) {
        // A process just started: its first open, then one after the hand-back.
        std::ostringstream report;
        report << test::huge_page_to_lend_now();
        const Growth fresh = open_growth(*book);
        process::return_freed_memory();
        const Growth after = open_growth(*book);
        for (const Growth& g : {fresh, after}) report << ' ' << g.resident_kb << ' ' << g.allocated_kb << ' ' << g.faults;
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
    bool huge = false;
    ASSERT_TRUE(in >> huge) << *report;
    huge = huge && test::huge_pages_lent();
    const char* const states[] = {"in a process just started", "after the hand-back"};
    for (const char* state : states) {
        long resident = 0, allocated = 0, faults = 0;
        ASSERT_TRUE(in >> resident >> allocated >> faults) << *report;
        ASSERT_GT(allocated, 16 << 10) << state << ": the cells took less memory than this test needs";
        EXPECT_LE(static_cast<double>(resident), 1.15 * static_cast<double>(allocated))
            << state << ": " << resident << " kB resident for " << allocated << " kB handed out";
        // In 4 KB pages an open takes a fault for each page it makes resident; in huge pages a
        // few for each 2 MB, and some for what lies outside the heap.
        if (huge)
            EXPECT_LE(faults * 4, resident / 4)
                << state << ": " << faults << " faults for " << resident / 4 << " pages of 4 KB made resident";
    }
}

}  // namespace
}  // namespace korvel::xl
