// Every thread of a process that loads the base library allocates from one heap, whenever it
// started: the allocator is set as the library loads, before main() and any thread.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <thread>
#include <vector>

#include "platform/process/process.h"
#include "testing/heaps.h"

namespace {

TEST(OneHeap, threads_that_allocate_at_once_share_the_one_heap) {
    // Each thread allocates, then holds its block until every thread has one, so that no heap
    // is free for another thread to take over while they run.
    constexpr int kThreads = 4;
    std::mutex m;
    std::condition_variable cv;
    std::vector<void*> blocks;
    blocks.reserve(kThreads);
    bool done = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            void* block = std::malloc(4096);
            std::unique_lock lock(m);
            blocks.push_back(block);
            cv.notify_all();
            cv.wait(lock, [&] { return done; });
        });
    int heaps = 0;
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return blocks.size() == kThreads; });
        heaps = korvel::testing::malloc_heaps();
        done = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
    for (void* b : blocks) std::free(b);
    EXPECT_EQ(heaps, 1);
}

TEST(OneHeap, memory_freed_at_the_heaps_top_stays_up_to_64_mb) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
#endif
    // 96 blocks of 1 MB at the heap's top, each written, then all freed: the top grows past the
    // size the allocator hands back by itself, and 64 MB of it stays. Nothing else is allocated
    // in between, so that no other block lies above them.
    std::vector<char*> blocks;
    blocks.reserve(96);
    for (int i = 0; i < 96; ++i) {
        blocks.push_back(static_cast<char*>(std::malloc(1 << 20)));
        for (int b = 0; b < (1 << 20); b += 4096) blocks.back()[b] = 1;
    }
    for (char* b : blocks) std::free(b);
    const double top_mb = static_cast<double>(mallinfo2().keepcost) / (1 << 20);
    EXPECT_GE(top_mb, 63.9);
    EXPECT_LE(top_mb, 66);
}

TEST(OneHeap, freed_memory_the_heap_keeps_goes_back_to_the_system_when_asked) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
#endif
    // 96 blocks of 1 MB, each written, all freed but the last: the heap keeps them (below the
    // size it would hand back by itself, and held under a block still in use).
    std::vector<char*> blocks;
    for (int i = 0; i < 96; ++i) {
        blocks.push_back(static_cast<char*>(std::malloc(1 << 20)));
        for (int b = 0; b < (1 << 20); b += 4096) blocks.back()[b] = 1;
    }
    for (int i = 0; i + 1 < 96; ++i) std::free(blocks[i]);
    double address = 0, kept = 0, after = 0;
    korvel::testing::own_size_mb(address, kept);
    korvel::process::return_freed_memory();
    korvel::testing::own_size_mb(address, after);
    std::free(blocks.back());
    EXPECT_GE(kept - after, 80) << "resident " << kept << " MB before, " << after << " MB after";
}

TEST(OneHeap, small_blocks_freed_first_do_not_keep_the_huge_pages_around_them_when_freed_memory_goes_back) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
#endif
    // 32 MB of small blocks, each written, under one kept above them, all freed: seven spread
    // over the room first (the allocator caches the first seven freed of a size for the thread
    // that freed them), then the rest, which join into one free room.
    constexpr size_t kBlock = 200, kRoom = size_t{32} << 20, kHuge = size_t{2} << 20;
    std::vector<char*> blocks;
    blocks.reserve(kRoom / kBlock);
    for (size_t n = 0; n < kRoom; n += kBlock) std::memset(blocks.emplace_back(static_cast<char*>(std::malloc(kBlock))), 1, kBlock);
    char* above = static_cast<char*>(std::malloc(kBlock));
    std::memset(above, 1, kBlock);
    const auto first = reinterpret_cast<uintptr_t>(blocks.front()), last = reinterpret_cast<uintptr_t>(blocks.back());
    const size_t step = blocks.size() / 8;
    for (size_t k = 1; k <= 7; ++k) std::free(std::exchange(blocks[k * step], nullptr));
    for (char* b : blocks) std::free(b);
    korvel::process::return_freed_memory();
    // The huge pages of the room that still hold a page: the free room's own first page, and
    // the block above; each cached block would keep one more.
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = first & ~(page - 1), to = std::min((last + page) & ~(page - 1), reinterpret_cast<uintptr_t>(sbrk(0)));
    std::vector<unsigned char> in_memory((to - from) / page);
    ASSERT_EQ(mincore(reinterpret_cast<void*>(from), to - from, in_memory.data()), 0);
    std::set<uintptr_t> kept;
    for (size_t p = 0; p < in_memory.size(); ++p)
        if (in_memory[p] & 1) kept.insert((from + p * page) / kHuge);
    std::free(above);
    EXPECT_LE(kept.size(), 3u) << "of " << (to - from) / kHuge << " huge pages of the freed room";
}

}  // namespace
