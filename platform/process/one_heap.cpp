// The allocator's settings of every process that loads the base library (the program, its
// tools, its tests and benchmarks), made as the library loads: before main() and so before any
// thread exists. The allocator gives each thread, at its first allocation, a heap of its own
// (one that an ended thread left, or a new one), and a limit set after some threads have taken
// theirs binds only the heaps yet to come; set here, it binds every thread, the window system's
// own included.
//  - One heap serves every thread. The spreadsheet layer's helper threads (reading ahead,
//    making a save's parts, compressing a package's members) make large blocks that the main
//    thread frees; in heaps of their own, spread over the heaps that the window system's
//    threads had taken, that memory could serve no other thread, and the program grew by tens
//    of megabytes at each package it prepared.
//  - Freed memory stays with the process for its next use: blocks under 32 MB come from the
//    heap and stay in it once freed, and 64 MB free at the heap's top is kept when the top is
//    handed back (the allocator, left to itself, would keep 128 KB of it). A save makes each
//    part's text and compression state and frees them once the part is written, and a closed
//    report's rows go just before the package opens it again; handed back to the system, every
//    page of them would fault again at the next use, which costs more than the work. The
//    program hands all of it back after each action it runs (return_freed_memory).
//  - Work that fills much of the heap marks it for huge pages first: the pages a hand-back left
//    in holes among the blocks still in use fault back 4 KB at a time otherwise, and the
//    heap's growth after a mark is marked at the next.
//  - A hand-back first empties the calling thread's cache of freed small blocks (the allocator
//    keeps up to seven of each size up to about 1 KB for the thread that freed them, and counts
//    them in use). A large job's last frees leave such blocks all over the room it freed; each
//    kept the huge page around it from going back whole, and the next job's memory there
//    faulted 4 KB at a time.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process/process.h"

namespace {

using korvel::process::kKeptTop;
using korvel::process::kMappedApartFrom;

[[gnu::constructor(101)]] void keep_one_heap() {
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedApartFrom));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptTop));
    mallopt(M_TOP_PAD, static_cast<int>(kKeptTop));
    mallopt(M_ARENA_MAX, 1);
}

// Where the heap begins (the system's start_brk, the 47th field of /proc/self/stat), or 0 when it
// cannot be read.
uintptr_t heap_start() {
    std::ifstream in("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's name, which may hold blanks and parentheses: the third on.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    size_t at = close + 1;
    for (int field = 3; field <= 47; ++field) {
        at = stat.find_first_not_of(' ', at);
        if (at == std::string::npos) return 0;
        if (field == 47) return static_cast<uintptr_t>(std::stoull(stat.substr(at, stat.find(' ', at) - at)));
        at = stat.find(' ', at);
    }
    return 0;
}

// Empties the calling thread's cache of freed small blocks into the heap: as many blocks of each
// size it caches as it holds at most, taken (the cached ones first) and freed by a thread that
// ends at once, whose own cache goes back to the heap as it ends.
void empty_thread_cache() {
    constexpr size_t kSmallest = 24, kLargest = 1032, kStep = 16;  // the cache's sizes, as asked for
    constexpr int kEach = 7;
    std::vector<void*> blocks;
    blocks.reserve((kLargest - kSmallest) / kStep * kEach + kEach);
    for (size_t size = kSmallest; size <= kLargest; size += kStep)
        for (int k = 0; k < kEach; ++k)
            if (void* b = std::malloc(size)) blocks.push_back(b);
    const auto free_all = [&blocks] {
        for (void* b : blocks) std::free(b);
    };
    try {
        std::thread(free_all).join();
    } catch (const std::system_error&) {
        free_all();  // no thread to spare: back into this thread's cache, as before
    }
}

}  // namespace

namespace korvel::process {

namespace {
std::mutex g_steps_mutex;  // guards g_steps
std::vector<void (*)()> g_steps;
}  // namespace

void also_return_freed(void (*step)()) {
    const std::lock_guard lock(g_steps_mutex);
    g_steps.push_back(step);
}

void return_freed_memory() {
    {
        const std::lock_guard lock(g_steps_mutex);
        for (void (*step)() : g_steps) step();
    }
    empty_thread_cache();
    ::malloc_trim(0);
    mark_heap_for_huge_pages(false);
}

bool mark_heap_for_huge_pages(bool on) {
    static const uintptr_t start = [] {
        try {
            return heap_start();
        } catch (const std::exception&) {  // a field that is not a number
            return uintptr_t{0};
        }
    }();
    static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto end = reinterpret_cast<uintptr_t>(::sbrk(0));
    if (start == 0 || start % page != 0 || end <= start) return false;
    // A system without huge pages refuses the mark (EINVAL): the heap faults as before.
    ::madvise(reinterpret_cast<void*>(start), end - start, on ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    return true;
}

}  // namespace korvel::process
