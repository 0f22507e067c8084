// Huge pages for the large blocks of memory the layer fills. A report's cells are hundreds of
// megabytes of small blocks, and a save writes each part's text of tens of megabytes; where they
// land on fresh memory, every 4 KB page costs the system a fault of its own, which measured as
// much as the writing itself. Memory about to be filled is therefore marked for huge pages, so
// that it faults 2 MB at a time. Nothing is touched by the marking: a system without huge
// pages, or that lends none, faults as before, and pages never written are never resident.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/xl/detail.h"

namespace korvel::xl::detail {

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// Below this a write faults few pages: not worth a call to the system.
constexpr size_t kWorthReadying = size_t{4} << 20;
// At most this much at once, well below the size the allocator maps apart (32 MB, see
// Application::create) and half the free top it keeps, so that the room stays on the heap.
constexpr size_t kMostAtOnce = size_t{16} << 20;

}  // namespace

void take_in_huge_pages(const void* at, size_t bytes) {
    if (bytes < kWorthReadying) return;
    const auto start = reinterpret_cast<uintptr_t>(at);
    // Only whole huge pages: the system lends them on aligned ranges alone. A failure (no huge
    // pages here) changes nothing.
    const uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1), to = (start + bytes) & ~(kHugePage - 1);
    if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void ready_heap(size_t bytes) {
    if (bytes < kWorthReadying) return;
    bytes = std::min(bytes, kMostAtOnce);
    // A block taken and given back at once: the allocator extends the heap's top when it has
    // less room, and the block goes back to that top, which the next small blocks are cut from.
    void* const block = std::malloc(bytes);
    if (!block) return;
    take_in_huge_pages(block, bytes);
    std::free(block);
}

}  // namespace korvel::xl::detail
