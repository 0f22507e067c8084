// Every thread of a process that loads the base library allocates from one heap, whenever it
// started: the allocator is set as the library loads, before main() and any thread.
#include <gtest/gtest.h>
#include <malloc.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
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

}  // namespace
