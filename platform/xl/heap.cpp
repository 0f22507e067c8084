// Huge pages for the large blocks of memory the layer fills. A report's cells are hundreds of
// megabytes of small blocks, and a save writes each part's text of tens of megabytes; where they
// land on fresh memory, every 4 KB page costs the system a fault of its own, which measured as
// much as the writing itself. Memory about to be filled is therefore marked for huge pages, so
// that it faults 2 MB at a time: the whole heap, whose holes a hand-back of free pages left are
// filled before the heap's top. Nothing is touched by the marking: a system without huge
// pages, or that lends none, faults as before.
// Even in huge pages, the system's zeroing of fresh memory costs about a third of a capture's
// writes; the room readied for them, and a block about to be filled, are therefore faulted in on
// threads of their own while the writer goes on, without touching what they hold.
// A save's part texts, which grow by doubling and go whole at the save's end, lie outside the
// heap from 1 MB on: in the heap they moved as they grew among a workbook's rows, and the holes
// they left were resident free memory at every later job's peak.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/process/process.h"
#include "platform/xl/detail.h"

namespace korvel::xl::detail {

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// Below this a write faults few pages: not worth a call to the system.
constexpr size_t kWorthReadying = size_t{4} << 20;
// The block that extends the heap's top for the room: well below the size the allocator maps
// apart (32 MB, see Application::create), so that it comes from the heap.
constexpr size_t kBlock = size_t{16} << 20;
// At most this much room from the block on, readied at once: the free top the heap keeps
// (one_heap.cpp), which the block's extension of the heap leaves above it.
constexpr size_t kMostAtOnce = size_t{64} << 20;

// The whole huge pages within `bytes` from `start`, [first, last): the system lends them on
// aligned ranges alone. A failure to take them (no huge pages here) changes nothing.
std::pair<uintptr_t, uintptr_t> whole_huge_pages(uintptr_t start, size_t bytes) {
    return {(start + kHugePage - 1) & ~(kHugePage - 1), (start + bytes) & ~(kHugePage - 1)};
}

// The threads that have the system fault in the room ready_heap made, or a growing text's new
// room, as writing would, without writing to it: the writer that reaches a page first faults it
// itself, and a page faulted already costs nothing more. The system zeroes a fresh page more
// slowly than a reader of a workbook fills it, so two readiers share the room, a huge page each
// in turn from its start, where the writes go first. A huge page at a time, so that neither
// holds the address space for long: the allocator's growth of the heap and the heap's marking
// wait for it. Only ever an aid, never waited for: the latest room handed is the one readied
// (the writes go there), even where a room before it is half done; a system without the call
// leaves the pages to the writer. They live as long as the process and are never joined, so
// that no exit, and no child forked while they work, waits for them.
class Readier {
public:
    static constexpr size_t kCount = 2;

    static void hand_all(uintptr_t from, size_t bytes) {
        for (Readier* r : *crew()) r->hand(from, bytes);
    }

private:
    using Crew = std::array<Readier*, kCount>;

    // This process's readiers. Threads do not outlive a fork: a child forked after they started
    // makes its own at its first handing, and leaves the parent's as the fork copied them.
    static Crew* crew() {
        static std::atomic<bool> forked{false};
        static const auto make = [] { return new Crew{new Readier(0), new Readier(1)}; };
        static std::atomic<Crew*> current = [] {
            ::pthread_atfork(nullptr, nullptr, [] { forked.store(true); });
            return make();
        }();
        if (forked.exchange(false)) current.store(make());
        return current.load();
    }

    explicit Readier(size_t first) : first_(first) {
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error&) {
            works_ = false;  // no thread to spare: the writer faults as before
        }
    }

    void hand(uintptr_t from, size_t bytes) {
        const std::lock_guard lock(mutex_);  // held by the readier only between two pages
        if (!works_) return;
        pending_ = {from, bytes};
        wake_.notify_one();
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return pending_.second != 0; });
            auto [from, bytes] = std::exchange(pending_, std::pair<uintptr_t, size_t>{});
            // This readier's huge pages of the room, until the room is done or a newer one is
            // handed.
            for (size_t at = first_ * kHugePage; at < bytes && pending_.second == 0; at += kCount * kHugePage) {
                lock.unlock();
                const bool refused = ::madvise(reinterpret_cast<void*>(from + at), std::min(kHugePage, bytes - at),
                                               MADV_POPULATE_WRITE) != 0 &&
                                     errno == EINVAL;
                lock.lock();
                if (refused) {
                    works_ = false;
                    break;
                }
            }
            if (!works_) return;
        }
    }

    const size_t first_;  // the room's first huge page this readier takes
    std::mutex mutex_;    // guards what follows
    std::condition_variable wake_;
    std::pair<uintptr_t, size_t> pending_{};
    bool works_ = true;
};

}  // namespace

void ready_heap(size_t bytes) {
    if (bytes < kWorthReadying) return;
    bytes = std::min(bytes, kMostAtOnce);
    // A block taken and given back at once: the allocator extends the heap's top when it has
    // less room, by the block and the free top it keeps, and the block goes back to that top,
    // which the next small blocks are cut from.
    void* const block = std::malloc(std::min(bytes, kBlock));
    if (!block) return;
    const auto at = reinterpret_cast<uintptr_t>(block);
    // The room: from the block on, as far as the heap reaches now.
    const auto top = reinterpret_cast<uintptr_t>(::sbrk(0));
    const size_t room = std::min(bytes, std::max(at < top ? top - at : 0, kBlock));
    const auto [from, to] = whole_huge_pages(at, room);
    // The whole heap, the holes among its blocks that the room's small blocks may fill first
    // included; the room alone where the heap's bounds are unknown.
    if (!process::mark_heap_for_huge_pages(true) && from < to)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    std::free(block);
    if (from < to) Readier::hand_all(from, to - from);
}

namespace {

// From this size on a growing block lies in pages of its own.
constexpr size_t kMappedFrom = size_t{1} << 20;

// Whole pages for `bytes`, and whole huge pages from one on: the system then places the
// mapping on a huge page's bounds, where all of it can fault 2 MB at a time.
size_t whole_pages(size_t bytes) {
    static const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t unit = bytes >= kHugePage ? kHugePage : page;
    return (bytes + unit - 1) / unit * unit;
}

}  // namespace

void GrowingBytes::grow_to(size_t n, size_t keep) {
    if (n <= capacity_) return;
    keep = std::min(keep, capacity_);
    if (n < kMappedFrom) {
        void* p = std::realloc(data_, n);
        if (!p) throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        capacity_ = n;
        return;
    }
    n = whole_pages(n);
    size_t fresh_from = capacity_;  // where the room no write has reached starts
    void* moved = mapped_ ? ::mremap(data_, capacity_, n, MREMAP_MAYMOVE) : MAP_FAILED;
    if (moved == MAP_FAILED) {
        // Fresh pages, the bytes kept copied over: the first time, or where the system cannot
        // move the pages.
        moved = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (moved == MAP_FAILED) throw std::bad_alloc();
        // The whole mapping, so that it stays one range the system can move as a whole.
        ::madvise(moved, n, MADV_HUGEPAGE);
        if (keep) std::memcpy(moved, data_, keep);
        if (mapped_)
            ::munmap(data_, capacity_);
        else
            std::free(data_);
        mapped_ = true;
        fresh_from = keep;
    }
    data_ = static_cast<char*>(moved);
    capacity_ = n;
    if (n - fresh_from >= kWorthReadying)
        Readier::hand_all(reinterpret_cast<uintptr_t>(data_ + fresh_from), n - fresh_from);
}

void GrowingBytes::drop() noexcept {
    if (mapped_)
        ::munmap(data_, capacity_);
    else
        std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    mapped_ = false;
}

}  // namespace korvel::xl::detail
