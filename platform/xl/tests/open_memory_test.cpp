// An open makes resident about what the allocator hands out for the workbook's cells, and no
// room besides (neither its parts' packed bytes nor the pages it unpacked them into), and faults
// those pages in huge pages where the
// system lends them: in a process just started, as the user's first open after a start, and
// after the program's hand-back of the memory a closed workbook freed, as a later one. A small
// open takes no huge pages, and an open at once after a close faults almost nothing.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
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

// A workbook of `sheets` sheets of `rows` rows of ten numbers, saved in `dir`; its path.
std::string numbers_workbook(const test::ScratchDir& dir, int sheets, int rows) {
    const std::string book = (dir / "numeros.xls").string();
    auto app = Application::create();
    Workbook& wb = *app->workbooks().add();
    test::fill_with_numbers(wb, sheets, rows, 10);
    wb.save_as(book);
    app->quit();
    return book;
}

// Opens `book` with the workbook kept open, and gives what it grew by; the workbook is then
// closed and its memory freed.
Growth open_growth(const std::string& book) {
    const Growth before{resident_kb(), allocated_kb(), faults_so_far()};
    auto app = Application::create();
    auto wb = app->workbooks().open(book);
    const Growth grown{resident_kb() - before.resident_kb,
                       allocated_kb() - before.allocated_kb, faults_so_far() - before.faults};
    wb.reset();
    app->quit();
    detail::wait_rows_freed();
    return grown;
}

// The workbooks of 1,000,000 numbers it is measured on: in four sheets, and in one sheet, whose
// part of some 37 MB unpacked is larger than the cells it holds, so that the pages it was
// unpacked into, left resident, would show at once, and whose cells, read after the heap's
// marks between sheets, are marked only as they are read.
struct NumbersShape {
    const char* name;
    int sheets, rows;
};
constexpr NumbersShape kNumbersShapes[] = {
    {"four sheets of 250,000 numbers", 4, 25000},
    {"one sheet of 1,000,000 numbers", 1, 100000},
};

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
    for (const NumbersShape& shape : kNumbersShapes) {
        SCOPED_TRACE(shape.name);
        test::ScratchDir dir;
        const std::string book = numbers_workbook(dir, shape.sheets, shape.rows);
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
            if (huge) {
                EXPECT_LE(faults * 4, resident / 4)
                    << state << ": " << faults << " faults for " << resident / 4 << " pages of 4 KB made resident";
            }
        }
    }
}

// A sheet of formulas builds many times what its part declares (some 30 MB of formulas from a
// part of 3 MB), so that only its cells tell that huge pages pay for it: its first cells mark
// the heap, and the open faults few pages for all it makes resident, as the first in a process
// just started and as one after the hand-back (in 4 KB pages, one each: with the heap marked
// once 4 MB were built, 1,100-1,400 for 7,500-7,900 pages in a process just started).
TEST(OpenMemory, a_sheet_of_formulas_faults_in_huge_pages_from_its_first_cells) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: resident sizes say nothing here";
#endif
    if (const auto book = testing::second_program_argument()) {
        const bool huge = test::huge_page_to_lend_now();
        std::ostringstream report;
        report << huge;
        const Growth fresh = open_growth(*book);
        process::return_freed_memory();
        const Growth after = open_growth(*book);
        for (const Growth& g : {fresh, after}) report << ' ' << g.resident_kb << ' ' << g.faults;
        testing::end_second_program(report.str());
    }
    // 10,000 rows of two numbers and four formulas, as a user's workbook holds them.
    test::ScratchDir dir;
    const std::string book = (dir / "formulas.xls").string();
    {
        constexpr int kRows = 10'000;
        auto app = Application::create();
        Workbook& wb = *app->workbooks().add();
        Block block(kRows, 6);
        for (int r = 1; r <= kRows; ++r) {
            const std::string n = std::to_string(r);
            block.at(r - 1, 0) = 1.5 + r;
            block.at(r - 1, 1) = 3.0 + r % 17;
            block.at(r - 1, 2) = "=A" + n + "*B" + n;
            block.at(r - 1, 3) = r == 1 ? std::string("=C1") : "=D" + std::to_string(r - 1) + "+C" + n;
            block.at(r - 1, 4) = "=SUM(A" + n + ":C" + n + ")";
            block.at(r - 1, 5) = "=IF(C" + n + ">100,ROUND(C" + n + "*0.16,2),0)";
        }
        wb.sheet(1).range("A1").resize(kRows, 6).set_values(block);
        wb.save_as(book);
        app->quit();
    }
    testing::SecondProgram fresh(book, dir.path());
    const auto report = fresh.wait();
    ASSERT_TRUE(report) << fresh.output();
    std::istringstream in(*report);
    bool huge = false;
    ASSERT_TRUE(in >> huge) << *report;
    if (!huge || !test::huge_pages_lent()) GTEST_SKIP() << "no huge page to lend now";
    for (const char* state : {"in a process just started", "after the hand-back"}) {
        long resident = 0, faults = 0;
        ASSERT_TRUE(in >> resident >> faults) << *report;
        ASSERT_GT(resident, 16 << 10) << state << ": the formulas took less memory than this test needs";
        EXPECT_LE(faults * 8, resident / 4)
            << state << ": " << faults << " faults for " << resident / 4 << " pages of 4 KB made resident";
    }
}

// Whether any part of the heap is marked for huge pages (its flags in /proc/self/smaps).
bool heap_marked_for_huge_pages() {
    std::ifstream smaps("/proc/self/smaps");
    bool in_heap = false;
    for (std::string line; std::getline(smaps, line);) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' '))
            in_heap = line.ends_with("[heap]");
        else if (in_heap && line.starts_with("VmFlags:") && (line + " ").find(" hg ") != std::string::npos)
            return true;
    }
    return false;
}

// A small workbook (20,000 numbers in 40 sheets), opened first in a process just started, leaves
// the heap unmarked and grows the process by about what its cells take: a small report pays
// nothing for the marks that a large one's cells fault faster by.
TEST(OpenMemory, a_small_open_marks_no_huge_pages) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: resident sizes say nothing here";
#endif
    if (const auto book = testing::second_program_argument()) {
        const long before = resident_kb();
        auto app = Application::create();
        auto wb = app->workbooks().open(*book);
        testing::end_second_program(std::to_string(resident_kb() - before) + " " +
                                    std::to_string(heap_marked_for_huge_pages()));
    }
    test::ScratchDir dir;
    const std::string book = numbers_workbook(dir, 40, 50);
    testing::SecondProgram fresh(book, dir.path());
    const auto report = fresh.wait();
    ASSERT_TRUE(report) << fresh.output();
    std::istringstream in(*report);
    long grown = 0;
    bool marked = true;
    ASSERT_TRUE(in >> grown >> marked) << *report;
    EXPECT_FALSE(marked) << "the heap was marked for huge pages";
    EXPECT_LE(grown, 2'300) << "kB made resident by the open of a small workbook";
}

// An open at once after the close of another, as the package step's open after the capture's
// save: the heap's room that the closed workbook freed and the pages its parts were read into
// serve it, so that it faults next to nothing, where fresh pages would fault once each 2 MB at
// best and be zeroed by the system first.
TEST(OpenMemory, an_open_at_once_after_a_close_faults_next_to_nothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: resident sizes say nothing here";
#endif
    if (const auto book = testing::second_program_argument()) {
        open_growth(*book);
        const long before = faults_so_far();
        auto app = Application::create();
        auto wb = app->workbooks().open(*book);
        testing::end_second_program(std::to_string(faults_so_far() - before));
    }
    // 1,000,000 numbers, some 30 MB of cells once read, in parts of about 8 MB.
    test::ScratchDir dir;
    const std::string book = numbers_workbook(dir, 4, 25000);
    testing::SecondProgram warm(book, dir.path());
    const auto report = warm.wait();
    ASSERT_TRUE(report) << warm.output();
    EXPECT_LE(std::stol(*report), 4) << "faults of a warm open";
}

// Each part buffer of an open at once after a close takes back the pages its like grew in the
// close's open. Here the buffer of the odd sheets asks first for a small part and later for the
// largest, the other for a middling one; given the pages that held its first part, the first
// grew them anew by some 14 MB while the other's pages lay half used.
TEST(OpenMemory, an_open_at_once_after_a_close_reuses_its_part_pages_whatever_their_order) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: resident sizes say nothing here";
#endif
    if (const auto book = testing::second_program_argument()) {
        open_growth(*book);
        const long before = resident_kb();
        auto app = Application::create();
        auto wb = app->workbooks().open(*book);
        const long grown = resident_kb() - before;
        wb.reset();
        app->quit();
        detail::wait_rows_freed();
        testing::end_second_program(std::to_string(grown) + " " + std::to_string(resident_kb() - before));
    }
    // Sheets of 5,000, 10,000 and 50,000 rows of ten numbers: parts of about 2, 4 and 20 MB.
    test::ScratchDir dir;
    const std::string book = (dir / "crecientes.xls").string();
    {
        auto app = Application::create();
        Workbook& wb = *app->workbooks().add();
        test::fill_with_numbers(wb, {5000, 10000, 50000}, 10);
        wb.save_as(book);
        app->quit();
    }
    testing::SecondProgram warm(book, dir.path());
    const auto report = warm.wait();
    ASSERT_TRUE(report) << warm.output();
    std::istringstream in(*report);
    long open = 0, after = 0;
    ASSERT_TRUE(in >> open >> after) << *report;
    // A few huge pages of the heap's at most; the part pages are taken, not grown.
    EXPECT_LE(open, 4096) << "kB made resident by an open at once after a close, with the workbook open";
    EXPECT_LE(after, 4096) << "kB kept resident by that open once closed";
}

}  // namespace
}  // namespace korvel::xl
