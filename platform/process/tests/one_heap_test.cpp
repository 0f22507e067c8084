// Every thread of a process that loads the base library allocates from one heap, whenever it
// started: the allocator is set as the library loads, before main() and any thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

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

}  // namespace
