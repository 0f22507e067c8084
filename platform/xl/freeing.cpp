// Freeing the rows of a workbook that ends. A large report holds millions of cells and about a
// million texts of their own. They are freed in place, with the workbook: measured over the
// user's whole path, the next step then reuses the memory at once, and the whole job is faster
// than when the rows go to a thread of the layer that frees them while the user goes on (the
// next open waited for that thread, and after giving the memory back to the system it started
// from fresh pages). The thread stays as a setting, so that the two ways can be compared again.
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "platform/xl/detail.h"

namespace korvel::xl::detail {

namespace {

// What the thread frees: a workbook's rows, one map a sheet.
using Batch = std::vector<RowMap::Base>;

// Frees rows in row order (mostly the order their cells were made in, so each free finds its
// neighbours in cache). Their formulas are detached first: their workbook may be gone already.
void free_rows(Batch& batch) {
    for (RowMap::Base& rows : batch) {
        for (auto& entry : rows) {
            for (Cell& c : entry.second.cells)
                if (c.formula) c.formula->book = nullptr;
            std::vector<Cell>().swap(entry.second.cells);
        }
        rows.clear();
    }
    batch.clear();
}

// Set when the freeing thread's owner was destroyed at the process's end: a workbook that ends
// after that frees its rows in place.
std::atomic<bool> g_freer_gone{false};

// The freeing thread: one at a time, started for each batch and ending with it, so that
// between two large closes no thread of ours holds an arena of the allocator that the next
// reader's thread could take over with the memory it already has. A batch handed while the
// previous one is still being freed waits for it, so closed workbooks cannot pile up in memory;
// the process's end waits for the last one. The thread is detached and tells when it is done,
// so a child made by fork never inherits a finished thread left to join; the child does not
// have its parent's thread either: there rows are freed in place.
class RowFreer {
public:
    RowFreer() = default;
    RowFreer(const RowFreer&) = delete;
    RowFreer& operator=(const RowFreer&) = delete;
    ~RowFreer() {
        g_freer_gone = true;
        wait();
    }

    // Takes `batch` to be freed on a thread, or frees it here when there can be none. With
    // `trim`, the thread then gives the freed memory back to the system.
    void hand(Batch& batch, bool trim) {
        const pid_t me = ::getpid();
        const pid_t owner = owner_.load();
        if (owner != 0 && owner != me) return free_rows(batch);
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return !busy_; });
        try {
            auto work = std::make_unique<Batch>(std::exchange(batch, Batch{}));
            std::thread([this, w = work.get(), trim] {
                free_rows(*w);
                delete w;
                // Gives the freed memory back to the system: kept, it would stay resident in
                // the allocator's pools, some of which the next threads of other work no longer
                // take up, so the process would grow by what they make afresh beside it.
                if (trim) ::malloc_trim(0);
                std::lock_guard lock(mutex_);
                busy_ = false;
                done_.notify_all();
            }).detach();
            (void)work.release();  // the thread owns it now
        } catch (const std::exception&) {
            return free_rows(batch);  // no thread to be had: freed here
        }
        busy_ = true;
        owner_ = me;
    }

    void wait() {
        if (owner_.load() != ::getpid()) return;
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return !busy_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool busy_ = false;            // a thread is freeing a batch
    std::atomic<pid_t> owner_{0};  // the process that started the last thread, 0 before
};

RowFreer& freer() {
    static RowFreer f;
    return f;
}

std::atomic<Freeing> g_freeing{Freeing::InPlace};

}  // namespace

void set_freeing(Freeing how) { g_freeing = how; }
Freeing freeing() { return g_freeing; }

void release_rows(std::vector<std::unique_ptr<Worksheet>>& sheets) {
    size_t rows = 0;
    for (const auto& sheet : sheets) rows += sheet->data().rows.size();
    const Freeing how = g_freeing;
    if (rows < kRowsFreedElsewhere || how == Freeing::InPlace || g_freer_gone) return;
    if (how == Freeing::InPlaceTrim) {
        for (auto& sheet : sheets) sheet->data().rows.clear();
        ::malloc_trim(0);
        return;
    }
    Batch batch;
    try {
        batch.reserve(sheets.size());
        for (auto& sheet : sheets) {
            RowMap& map = sheet->data().rows;
            batch.push_back(std::move(static_cast<RowMap::Base&>(map)));
            map.clear();  // forgets the row it remembered
        }
    } catch (const std::bad_alloc&) {
        return free_rows(batch);  // no memory to hand them over: freed here, the rest with the sheets
    }
    freer().hand(batch, how == Freeing::Thread);
}

void wait_rows_freed() {
    if (!g_freer_gone) freer().wait();
}

}  // namespace korvel::xl::detail
