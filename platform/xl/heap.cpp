// Huge pages for the large blocks of memory the layer fills. A report's cells are hundreds of
// megabytes of small blocks, and a save writes each part's text of tens of megabytes; where they
// land on fresh memory, every 4 KB page costs the system a fault of its own, which measured as
// much as the writing itself. Memory about to be filled is therefore marked for huge pages, so
// that it faults 2 MB at a time: the whole heap, whose holes a hand-back of free pages left are
// filled before the heap's top. Nothing is touched by the marking: a system without huge
// pages, or that lends none, faults as before.
// Even in huge pages, the system's zeroing of fresh memory costs about a third of a capture's
// writes; the room readied for them, and a block about to be filled, are therefore faulted in on
// a thread of its own while the writer goes on, without touching what they hold. Only the room
// the writes will reach is readied: the top past the holes they fill first, since room faulted
// in and never written stayed resident until the next hand-back, and a job that followed others,
// whose heap has holes, peaked above the first.
// A save's part texts, which grow by doubling and go whole at the save's end, lie outside the
// heap from 1 MB on: in the heap they moved as they grew among a workbook's rows, and the holes
// they left were resident free memory at every later job's peak.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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
// At most this much at once, half the free top the heap keeps.
constexpr size_t kMostAtOnce = process::kKeptTop / 2;
// What an open must be about to fill for the heap's marks to pay: below it, the 2 MB pages it
// would fault partly filled cost more memory than their fewer faults save time.
constexpr size_t kWorthMarking = size_t{16} << 20;
// The same for what an open has built as it reads (its cells, texts and formulas, as counted
// against the caps): past this, the rest it builds is seldom as little, and each 4 KB page of a
// sheet of formulas faulted alone cost more than the marks' partly filled pages.
constexpr size_t kWorthMarkingBuilt = size_t{4} << 20;

// The whole huge pages within `bytes` from `start`, [first, last): the system lends them on
// aligned ranges alone. A failure to take them (no huge pages here) changes nothing.
std::pair<uintptr_t, uintptr_t> whole_huge_pages(uintptr_t start, size_t bytes) {
    return {(start + kHugePage - 1) & ~(kHugePage - 1), (start + bytes) & ~(kHugePage - 1)};
}

// The thread that has the system fault in the room ready_heap made, or a growing text's new
// room, as writing would, without writing to it: the writer that reaches a page first faults it
// itself, and a page faulted already costs nothing more. Only ever an aid, never waited for: the
// latest room handed is the one readied (the writes go there), and a handing that finds the
// thread busy, or a system without the call, leaves the faults to the writer. It lives as long
// as the process and is never joined, so that no exit, and no child forked while it works, waits
// for it.
class Readier {
public:
    static Readier& get() {
        static Readier* const readier = new Readier;
        return *readier;
    }

    void hand(uintptr_t from, size_t bytes) {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock || !works_) return;
        pending_ = {from, bytes};
        wake_.notify_one();
    }

private:
    Readier() {
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error&) {
            works_ = false;  // no thread to spare: the writer faults as before
        }
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return pending_.second != 0; });
            const auto [from, bytes] = std::exchange(pending_, std::pair<uintptr_t, size_t>{});
            lock.unlock();
            const bool refused =
                ::madvise(reinterpret_cast<void*>(from), bytes, MADV_POPULATE_WRITE) != 0 && errno == EINVAL;
            lock.lock();
            if (refused) works_ = false;
        }
    }

    std::mutex mutex_;  // guards what follows
    std::condition_variable wake_;
    std::pair<uintptr_t, size_t> pending_{};
    bool works_ = true;
};

}  // namespace

void ready_heap(size_t bytes) {
    if (bytes < kWorthReadying) return;
    // The whole heap, the holes among its blocks that the room's small blocks fill first
    // included.
    const bool marked = process::mark_heap_for_huge_pages(true);
    // The allocator cuts small blocks from the free room among its blocks before its top: only
    // what goes past that room reaches the top, and only that is readied. Room readied and never
    // written would stay resident until the next hand-back, above what the cells take.
    const struct mallinfo2 heap = ::mallinfo2();
    const size_t among = heap.fordblks > heap.keepcost ? heap.fordblks - heap.keepcost : 0;
    if (bytes < among + kWorthReadying) return;
    bytes = std::min(bytes - among, kMostAtOnce);
    uintptr_t top = reinterpret_cast<uintptr_t>(::sbrk(0)) - heap.keepcost;
    if (heap.keepcost < bytes) {
        // A block taken and given back at once extends the top: larger than all the free room
        // among the blocks, no hole holds it; under the size mapped apart, it stays on the heap.
        if (among + bytes >= process::kMappedApartFrom) return;
        void* const block = std::malloc(among + bytes);
        if (!block) return;
        const auto at = reinterpret_cast<uintptr_t>(block);
        std::free(block);
        if (at < top || at >= reinterpret_cast<uintptr_t>(::sbrk(0))) return;
        top = at;
    }
    const auto [from, to] = whole_huge_pages(top, bytes);
    if (from >= to) return;
    if (!marked) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    Readier::get().hand(from, to - from);
}

HeapMarks::HeapMarks(size_t expected) : worth_(expected >= kWorthMarking), start_(::sbrk(0)) {}

void HeapMarks::keep_up(size_t built) {
    // The allocator grows its top in steps of its kept top (one_heap.cpp): a few marks an open.
    void* const end = ::sbrk(0);
    // A small open marks nothing: its few megabytes in huge pages would be whole 2 MB pages
    // partly filled, resident for nothing. One that builds past the mark's worth all the same
    // (its parts said less than it holds: formulas build many times their text), or grows the
    // heap so, is marked from then on. What it built is counted, not the heap's end alone:
    // the allocator's kept top, taken at a process's first blocks, holds a sheet of formulas
    // without growing.
    if (!worth_) {
        const auto grown = reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(start_);
        if (built < kWorthMarkingBuilt && (end < start_ || grown < kWorthMarking)) return;
        worth_ = true;
    }
    if (end == marked_to_) return;
    if (process::mark_heap_for_huge_pages(true)) marked_to_ = end;
}

namespace {

// From this size on a growing block lies in pages of its own.
constexpr size_t kMappedFrom = size_t{1} << 20;

// The pages of an open's part buffers, readied again for the next open when a workbook read
// from a file closes. An open reads its main part and the part read ahead into two buffers; when
// it ends, their pages go back to the system at once, so that an open leaves resident only what
// its cells take, and their sizes are noted: two, each up to the largest part a report holds
// (about 25 MB). The close of a workbook, whose freed cells the heap keeps for the next open,
// faults in pages of those sizes again, so that an open at once after a close (the package's
// after the capture's save) writes its parts into pages faulted already, not into fresh ones
// the system must zero while the user waits. The hand-back returns them and forgets the sizes.
// Pages kept (or, with `at` null, only noted), and the bytes first asked for by the buffer that
// last grew them.
struct Slot {
    char* at = nullptr;
    size_t bytes = 0, asked = 0;
};

class KeptPages {
public:
    static KeptPages& get() {
        static KeptPages* const kept = [] {
            process::also_return_freed([] { get().hand_back(); });
            return new KeptPages;
        }();
        return *kept;
    }

    // Hands back `bytes` at `at`, first asked for as `asked` bytes (see take), and notes their
    // size for the next close, unless they are too large or two larger ones are noted.
    void keep(char* at, size_t bytes, size_t asked) noexcept {
        ::munmap(at, bytes);
        if (bytes > kMostKept) return;
        Slot out{nullptr, bytes, asked};
        {
            const std::lock_guard lock(mutex_);
            for (auto& slot : slots_)
                if (slot.bytes < out.bytes) std::swap(slot, out);  // the smallest goes
        }
        if (out.at) ::munmap(out.at, out.bytes);
    }

    // Faults in pages of each size noted and not yet held, marked for huge pages as a part
    // buffer's are. Where the system cannot fault them in ahead, none are made: the open would
    // fault them itself.
    void ready() noexcept {
        const std::lock_guard lock(mutex_);
        for (auto& slot : slots_) {
            if (slot.at || slot.bytes == 0) continue;
            void* p = ::mmap(nullptr, slot.bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) continue;
            ::madvise(p, slot.bytes, MADV_HUGEPAGE);
            if (::madvise(p, slot.bytes, MADV_POPULATE_WRITE) != 0) {
                ::munmap(p, slot.bytes);
                continue;
            }
            slot.at = static_cast<char*>(p);
        }
    }

    // Kept pages for bytes that first ask for `bytes`: those whose last grower first asked for as
    // many (the largest of them), else the smallest that hold them, else the largest, which the
    // caller grows; none when none are kept. An open asks in the same order at every open, each
    // part buffer first for its first large part and later for more, so the buffer that grew
    // pages asks for them again by its first size; by its first size alone, a buffer whose
    // first part was small took small pages and grew them in fresh ones while the other left
    // the large pages half used (8 MB of a 20,000-row report's, at every open after its first).
    Slot take(size_t bytes) noexcept {
        const std::lock_guard lock(mutex_);
        Slot* best = nullptr;
        const auto better = [bytes](const Slot& s, const Slot& b) {
            if ((s.asked == bytes) != (b.asked == bytes)) return s.asked == bytes;
            if (s.asked == bytes) return s.bytes > b.bytes;
            if ((s.bytes >= bytes) != (b.bytes >= bytes)) return s.bytes >= bytes;
            return s.bytes >= bytes ? s.bytes < b.bytes : s.bytes > b.bytes;
        };
        for (auto& slot : slots_)
            if (slot.at && (!best || better(slot, *best))) best = &slot;
        return best ? std::exchange(*best, Slot{}) : Slot{};
    }

    void hand_back() noexcept {
        const std::lock_guard lock(mutex_);
        for (auto& slot : slots_) {
            if (slot.at) ::munmap(slot.at, slot.bytes);
            slot = {};
        }
    }

private:
    static constexpr size_t kMostKept = size_t{64} << 20;
    std::mutex mutex_;  // guards slots_
    Slot slots_[2]{};
};

// Whole pages for `bytes`, and whole huge pages from one on: the system then places the
// mapping on a huge page's bounds, where all of it can fault 2 MB at a time.
size_t whole_pages(size_t bytes) {
    static const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t unit = bytes >= kHugePage ? kHugePage : page;
    return (bytes + unit - 1) / unit * unit;
}

}  // namespace

void GrowingBytes::grow_to(size_t n, size_t keep, bool ready) {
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
    if (!mapped_) {
        // Pages an open's parts left, faulted already: the bytes kept copied over.
        auto [at, size, asked] = KeptPages::get().take(n);
        asked_ = n;
        grower_ = size < n ? n : asked;  // who asks for them again: this one once it grows them
        if (at && size < n) {
            void* const grown = ::mremap(at, size, n, MREMAP_MAYMOVE);
            if (grown == MAP_FAILED) ::munmap(at, size);
            at = grown == MAP_FAILED ? nullptr : static_cast<char*>(grown);
        }
        if (at) {
            if (keep) std::memcpy(at, data_, keep);
            std::free(data_);
            data_ = at;
            fresh_from = std::min(size, n);  // the kept pages were written before
            capacity_ = std::max(size, n);
            mapped_ = true;
            if (ready && capacity_ - fresh_from >= kWorthReadying)
                Readier::get().hand(reinterpret_cast<uintptr_t>(data_ + fresh_from), capacity_ - fresh_from);
            return;
        }
    }
    if (moved != MAP_FAILED || mapped_) grower_ = asked_;  // pages it grew
    if (moved == MAP_FAILED) {
        // Fresh pages, the bytes kept copied over: the first time, or where the system cannot
        // move the pages.
        moved = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (moved == MAP_FAILED) throw std::bad_alloc();
        // The whole mapping, so that it stays one range the system can move as a whole.
        ::madvise(moved, n, MADV_HUGEPAGE);
        if (keep) std::memcpy(moved, data_, keep);
        if (mapped_) {
            ::munmap(data_, capacity_);
        } else {
            std::free(data_);
            asked_ = grower_ = n;
        }
        mapped_ = true;
        fresh_from = keep;
    }
    data_ = static_cast<char*>(moved);
    capacity_ = n;
    if (ready && n - fresh_from >= kWorthReadying)
        Readier::get().hand(reinterpret_cast<uintptr_t>(data_ + fresh_from), n - fresh_from);
}

void ready_part_pages() noexcept { KeptPages::get().ready(); }

void GrowingBytes::drop() noexcept {
    if (mapped_ && kept_)
        KeptPages::get().keep(data_, capacity_, grower_);
    else if (mapped_)
        ::munmap(data_, capacity_);
    else
        std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    mapped_ = false;
    asked_ = grower_ = 0;
}

}  // namespace korvel::xl::detail
