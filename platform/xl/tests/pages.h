#pragma once
// The pages the system lends this process: how many it holds, whether it lends huge pages to
// memory marked for them, and whether it has one to lend now (the tests that count faults in huge
// pages say nothing where it does not).
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>

namespace korvel::xl::test {

// The pages this process holds in memory now, in kB; 0 when unreadable.
inline long resident_kb() {
    long size = 0, pages = 0;
    std::ifstream("/proc/self/statm") >> size >> pages;
    return pages * (sysconf(_SC_PAGESIZE) / 1024);
}

inline bool huge_pages_lent() {
    std::string mode;
    std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), mode);
    return mode.find("[always]") != std::string::npos || mode.find("[madvise]") != std::string::npos;
}

// 4 MB mapped apart, marked and written: a few faults if a huge page was lent.
inline bool huge_page_to_lend_now() {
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

}  // namespace korvel::xl::test
