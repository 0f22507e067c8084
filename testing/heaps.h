#pragma once
// For tests and benchmarks of the process's memory: the heaps of the allocator (each thread
// allocates from one of them, and what one heap keeps when it is freed serves only the threads
// that allocate from it), and the threads the process runs.
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace korvel::testing {

// The heaps that the allocator holds, counted in its own report (malloc_info); -1 when it
// gives none.
inline int malloc_heaps() {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (!out) return -1;
    const int rc = malloc_info(0, out);
    std::fclose(out);
    int heaps = 0;
    const std::string_view report(text, size), heap = "<heap nr=";
    for (size_t at = report.find(heap); at != std::string_view::npos; at = report.find(heap, at + 1)) ++heaps;
    std::free(text);
    return rc == 0 ? heaps : -1;
}

// The threads of this process, counted in /proc/self/task; -1 when it cannot be read.
inline int live_threads() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    int n = 0;
    while (const dirent* e = readdir(tasks))
        if (e->d_name[0] != '.') ++n;
    closedir(tasks);
    return n;
}

// Pages of this process now, in MB: [0] address space, [1] resident; 0 when unreadable.
inline void own_size_mb(double& address_mb, double& resident_mb) {
    address_mb = resident_mb = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        unsigned long size = 0, resident = 0;
        if (std::fscanf(f, "%lu %lu", &size, &resident) == 2) {
            const double page_mb = static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
            address_mb = static_cast<double>(size) * page_mb;
            resident_mb = static_cast<double>(resident) * page_mb;
        }
        std::fclose(f);
    }
}

}  // namespace korvel::testing
