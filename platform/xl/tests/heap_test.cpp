// The room readied for a capture's writes, and a save's part text as it grows, are faulted in on
// another thread while the writes go on: that thread must never change a byte the writer put
// there, wherever they race.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "platform/xl/detail.h"
#include "pages.h"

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

TEST(ReadyHeap, small_blocks_refilling_a_hole_the_heap_handed_back_fault_in_huge_pages) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator keeps a heap of its own";
#endif
    if (!test::huge_pages_lent()) GTEST_SKIP() << "the system lends no huge pages here";
    // In a child, so that the heap's holes and marks are this test's alone.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!test::huge_page_to_lend_now()) _exit(3);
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

TEST(ReadyHeap, readies_only_the_room_past_the_free_room_among_the_heaps_blocks) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator keeps a heap of its own";
#endif
    // The allocator cuts small blocks from the holes among its blocks before its top: room
    // readied beyond what the writes take stays resident, unwritten, until the next hand-back.
    // Each case leaves a hole amid the heap, handed back, then readies room for 16 MB of small
    // blocks and writes nothing: what turns resident is what was readied.
    struct Case {
        size_t hole;
        long most_kb;  // resident growth allowed
    };
    for (const Case c : {Case{size_t{64} << 20, 4 << 10},  // the hole takes every block: nothing
                         Case{size_t{8} << 20, 10 << 10}}) {  // the top takes the other 8 MB
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            constexpr size_t kBlock = 256;
            std::vector<void*> blocks;
            blocks.reserve(c.hole / kBlock);
            for (size_t n = 0; n < c.hole; n += kBlock) std::memset(blocks.emplace_back(std::malloc(kBlock)), 1, kBlock);
            void* above = std::malloc(kBlock);
            std::memset(above, 1, kBlock);
            for (void* b : blocks) std::free(b);
            process::return_freed_memory();
            const long before = test::resident_kb();
            ready_heap(size_t{16} << 20);
            // The readier works apart; a second is ages for 16 MB.
            long grown = 0;
            for (int i = 0; i < 100; ++i) {
                usleep(10000);
                grown = std::max(grown, test::resident_kb() - before);
            }
            if (grown > c.most_kb) std::fprintf(stderr, "%ld kB readied beside a hole of %zu kB\n", grown, c.hole >> 10);
            _exit(grown <= c.most_kb ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "room readied past what the writes take, beside a hole of "
                                          << (c.hole >> 20) << " MB";
    }
}

}  // namespace
}  // namespace korvel::xl::detail
