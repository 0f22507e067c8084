// The room readied for a capture's writes, and a save's part text as it grows, are faulted in on
// another thread while the writes go on: that thread must never change a byte the writer put
// there, wherever they race.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "platform/xl/application.h"
#include "platform/xl/detail.h"
#include "scratch.h"
#include "testing/second_program.h"

extern "C" char end;  // the end of the program's data, where its heap starts

namespace korvel::xl::detail {
namespace {

TEST(ReadyHeap, what_is_written_into_readied_room_stays_as_written) {
    // Rounds of readying and at once filling the heap's top with small blocks of known bytes,
    // as a block of rows is written; the blocks are checked once all the rounds are done.
    constexpr int kRounds = 12;
    constexpr size_t kBlocks = 40000, kBlockBytes = 96;
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    blocks.reserve(kRounds * kBlocks);
    for (int round = 0; round < kRounds; ++round) {
        ready_heap(size_t{16} << 20);
        for (size_t i = 0; i < kBlocks; ++i) {
            auto& b = blocks.emplace_back(new unsigned char[kBlockBytes]);
            std::memset(b.get(), static_cast<int>((blocks.size() * 7 + 1) & 0xFF), kBlockBytes);
        }
    }
    size_t changed = 0;
    for (size_t k = 0; k < blocks.size(); ++k)
        for (size_t j = 0; j < kBlockBytes; ++j)
            changed += blocks[k][j] != static_cast<unsigned char>(((k + 1) * 7 + 1) & 0xFF);
    EXPECT_EQ(changed, 0u);
}

TEST(GrowingBytes, what_is_written_into_a_readied_text_stays_as_written) {
    // Grown as a part's text grows, each new room readied and written at once from its start
    // while the readier faults it in; checked once all are written.
    constexpr size_t kSteps = 4, kFirst = size_t{4} << 20;
    GrowingBytes bytes;
    size_t size = 0;
    for (size_t step = 0; step < kSteps; ++step) {
        bytes.grow_to(bytes.capacity() == 0 ? kFirst : bytes.capacity() * 2, size);
        auto* data = reinterpret_cast<unsigned char*>(bytes.data());
        for (; size < bytes.capacity(); ++size) data[size] = static_cast<unsigned char>((size * 13 + 5) & 0xFF);
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t changed = 0;
    for (size_t k = 0; k < size; ++k) changed += data[k] != static_cast<unsigned char>((k * 13 + 5) & 0xFF);
    EXPECT_EQ(changed, 0u);
}

TEST(GrowingBytes, bytes_grown_past_a_megabyte_keep_what_was_written_and_leave_the_heap) {
    // Grown as a part's text grows, from the heap into pages of its own and on, past room readied
    // as it grew; each new room is written at once from where the text ended, and everything
    // written is checked at each step.
    const auto byte_at = [](size_t k) { return static_cast<char>((k * 13 + 5) & 0xFF); };
    [[maybe_unused]] const auto in_heap = [](const void* p) {
        return p >= static_cast<const void*>(&end) && p < ::sbrk(0);
    };
    GrowingBytes bytes;
    size_t size = 0;
    struct Step {
        size_t to;
        bool mapped;
    };
    for (const Step step : {Step{100 << 10, false},
                            {900 << 10, false},
                            {(3 << 20) / 2, true},
                            {5 << 20, true},
                            {40 << 20, true},
                            {64 << 20, true}}) {
        bytes.grow_to(step.to, size);
        ASSERT_GE(bytes.capacity(), step.to);
        EXPECT_EQ(bytes.mapped(), step.mapped) << step.to;
#if !defined(__SANITIZE_ADDRESS__)
        if (step.mapped) {
            EXPECT_FALSE(in_heap(bytes.data())) << step.to;  // the sanitizer maps every block
        }
#endif
        size_t changed = 0;
        for (size_t k = 0; k < size; ++k) changed += bytes.data()[k] != byte_at(k);
        EXPECT_EQ(changed, 0u) << "after growing to " << step.to;
        for (; size < step.to; ++size) bytes.data()[size] = byte_at(size);
    }
    GrowingBytes moved(std::move(bytes));
    EXPECT_EQ(bytes.capacity(), 0u);
    EXPECT_EQ(moved.data()[size - 1], byte_at(size - 1));
    moved.drop();
    EXPECT_EQ(moved.capacity(), 0u);
    EXPECT_FALSE(moved.mapped());
}

// Whether the system lends huge pages to memory marked for them.
bool huge_pages_lent() {
    std::string mode;
    std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), mode);
    return mode.find("[always]") != std::string::npos || mode.find("[madvise]") != std::string::npos;
}

// Whether the system has a huge page to lend now: 4 MB mapped apart, marked and written.
bool huge_page_to_lend_now() {
    constexpr size_t kProbe = size_t{4} << 20;
    void* probe = mmap(nullptr, kProbe, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return false;
    madvise(probe, kProbe, MADV_HUGEPAGE);
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    std::memset(probe, 1, kProbe);
    getrusage(RUSAGE_THREAD, &after);
    munmap(probe, kProbe);
    return after.ru_minflt - before.ru_minflt <= 100;
}

TEST(ReadyHeap, small_blocks_refilling_a_hole_the_heap_handed_back_fault_in_huge_pages) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator keeps a heap of its own";
#endif
    if (!huge_pages_lent()) GTEST_SKIP() << "the system lends no huge pages here";
    // In a child, so that the heap's holes and marks are this test's alone.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!huge_page_to_lend_now()) _exit(3);
        constexpr size_t kBlock = 256, kHole = size_t{64} << 20, kRefill = size_t{48} << 20;
        std::vector<void*> blocks;
        blocks.reserve(kHole / kBlock);
        // 64 MB of small blocks under one kept above them, then all but that one freed and the
        // free pages handed back, as after an action: a hole of 64 MB amid the heap.
        for (size_t n = 0; n < kHole; n += kBlock) std::memset(blocks.emplace_back(std::malloc(kBlock)), 1, kBlock);
        void* above = std::malloc(kBlock);
        std::memset(above, 1, kBlock);
        for (void* b : blocks) std::free(b);
        blocks.clear();
        process::return_freed_memory();
        // Room readied as a capture's block of rows is written, then 48 MB of small blocks
        // written, which the hole takes: in huge pages, some 24 faults and a few more.
        ready_heap(size_t{4} << 20);
        rusage before{}, after{};
        getrusage(RUSAGE_THREAD, &before);
        for (size_t n = 0; n < kRefill; n += kBlock) std::memset(blocks.emplace_back(std::malloc(kBlock)), 2, kBlock);
        getrusage(RUSAGE_THREAD, &after);
        const long faults = after.ru_minflt - before.ru_minflt;
        if (faults >= 2000) std::fprintf(stderr, "%ld faults refilling 48 MB\n", faults);
        _exit(faults < 2000 ? 0 : 2);  // 4 KB pages take some 12,000
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "the system has no huge page to lend now";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the refilled hole faulted 4 KB at a time";
}

// The pages this process holds in memory now, in kB; 0 when unreadable.
long resident_kb() {
    long size = 0, pages = 0;
    std::ifstream("/proc/self/statm") >> size >> pages;
    return pages * (sysconf(_SC_PAGESIZE) / 1024);
}

// Whether the system faults in a range on request, as the readiers have it do.
bool faults_in_on_request() {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return false;
    const bool done = madvise(probe, page, MADV_POPULATE_WRITE) == 0;
    munmap(probe, page);
    return done;
}

// How much the resident size grows within a few seconds from `before_kb`, as far as `enough_kb`:
// the readiers are never waited for, and their work shows there a few milliseconds on.
long grown_kb_soon(long before_kb, long enough_kb) {
    long grown_kb = 0;
    for (int tries = 0; tries < 500 && grown_kb < enough_kb; ++tries) {
        usleep(10000);
        grown_kb = resident_kb() - before_kb;
    }
    return grown_kb;
}

TEST(ReadyHeap, the_room_readied_reaches_as_far_as_the_work_needs_within_the_heaps_kept_top) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator keeps a heap of its own";
#endif
    if (!faults_in_on_request()) GTEST_SKIP() << "the system does not fault in a range on request";
    // In a program of its own, whose heap no other test has left holes in: all handed back,
    // then 48 MB readied as an open readies the room for a sheet of that much. The room lies
    // within the top the heap keeps, and all of it is faulted in ahead of the writes, not only
    // the block that extended the heap (the writer otherwise faults the rest itself).
    constexpr long kRoomKb = 48 << 10, kEnoughKb = 40 << 10;
    if (testing::second_program_argument()) {
        process::return_freed_memory();
        const long before_kb = resident_kb();
        ready_heap(size_t{kRoomKb} << 10);
        testing::end_second_program(std::to_string(grown_kb_soon(before_kb, kEnoughKb)));
    }
    test::ScratchDir dir;
    testing::SecondProgram fresh("room", dir.path());
    const auto grown_kb = fresh.wait();
    ASSERT_TRUE(grown_kb) << fresh.output();
    EXPECT_GE(std::stol(*grown_kb), kEnoughKb) << "kB readied of " << kRoomKb << ": the room fell short of the work";
}

TEST(ReadyHeap, a_child_forked_after_the_readiers_started_has_readiers_of_its_own) {
    if (!faults_in_on_request()) GTEST_SKIP() << "the system does not fault in a range on request";
    // The readiers started here first; then, in a forked child, a text grown to 32 MB of fresh
    // pages that nothing writes: only readiers can make them resident, and the parent's threads
    // did not come along. The fork waits until the readiers here are done with their room and
    // idle: AddressSanitizer's allocator is not locked across a fork, and a thread allocating as
    // it starts would leave its lock held in the child for ever.
    const long here_kb = resident_kb();
    ready_heap(size_t{8} << 20);
    grown_kb_soon(here_kb, 6 << 10);  // or a few seconds, where the room was resident already
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr long kTextKb = 32 << 10, kEnoughKb = 24 << 10;
        const long before_kb = resident_kb();
        GrowingBytes text;
        text.grow_to(size_t{kTextKb} << 10, 0);
        const long grown_kb = grown_kb_soon(before_kb, kEnoughKb);
        if (grown_kb < kEnoughKb) std::fprintf(stderr, "%ld kB of %ld kB readied\n", grown_kb, kTextKb);
        _exit(grown_kb >= kEnoughKb ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's new room was never readied";
}

TEST(ReadyHeap, an_open_after_the_freed_memory_is_handed_back_faults_in_huge_pages) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator keeps a heap of its own";
#endif
    if (!huge_pages_lent()) GTEST_SKIP() << "the system lends no huge pages here";
    test::ScratchDir dir;
    const std::string book = (dir / "grande.xls").string();
    // In a child, so that the heap's holes and marks are this test's alone.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!huge_page_to_lend_now()) _exit(3);
        // A workbook of some 40 MB in memory, saved and closed, and what it freed handed back,
        // as after an action of the program: the next open starts on fresh memory.
        {
            auto app = Application::create();
            Workbook& wb = *app->workbooks().add();
            test::fill_with_numbers(wb, 8, 15000, 6);
            wb.save_as(book);
            app->quit();
        }
        process::return_freed_memory();
        // The open's faults on every thread, beside the 4 KB pages it made resident.
        const long before_kb = resident_kb();
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        auto app = Application::create();
        auto wb = app->workbooks().open(book);
        getrusage(RUSAGE_SELF, &after);
        const long pages = (resident_kb() - before_kb) / 4, faults = after.ru_minflt - before.ru_minflt;
        if (pages < 5000) _exit(1);  // the workbook took less memory than this test needs
        // In 4 KB pages the open takes a fault for each; in huge pages a few per 2 MB.
        if (faults * 4 > pages) std::fprintf(stderr, "%ld faults opening %ld pages of 4 KB\n", faults, pages);
        _exit(faults * 4 <= pages ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "the system has no huge page to lend now";
    EXPECT_NE(WEXITSTATUS(status), 1) << "the workbook took too little memory to tell";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the open faulted its fresh memory 4 KB at a time";
}

}  // namespace
}  // namespace korvel::xl::detail
