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
#include <malloc.h>

#include "platform/process/process.h"

namespace {

// The free top the heap keeps when it hands its top back.
constexpr size_t kKeptTop = size_t{64} << 20;

[[gnu::constructor(101)]] void keep_one_heap() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, static_cast<int>(kKeptTop));
    mallopt(M_ARENA_MAX, 1);
}

}  // namespace

namespace korvel::process {

void return_freed_memory() { ::malloc_trim(0); }

void return_freed_memory_but_the_kept_top() { ::malloc_trim(kKeptTop); }

}  // namespace korvel::process
