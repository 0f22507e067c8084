// Freeing the rows of a workbook that ends. A large report holds millions of cells and about a
// million texts of their own, and giving that memory back takes a noticeable part of a second
// that the user would wait for nothing; so a large workbook's rows go to one thread of the layer
// that frees them, and everything else of the workbook goes at once, as with a small one.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/xl/detail.h"

namespace korvel::xl::detail {

namespace {

// Frees rows in row order (mostly the order their cells were made in, so each free finds its
// neighbours in cache). Their formulas are detached first: their workbook may be gone already.
void free_rows(std::vector<RowMap::Base>& sheets) {
    for (RowMap::Base& rows : sheets) {
        for (auto& entry : rows) {
            for (Cell& c : entry.second.cells)
                if (c.formula) c.formula->book = nullptr;
            std::vector<Cell>().swap(entry.second.cells);
        }
        rows.clear();
    }
    sheets.clear();
}

// Set when the freeing thread's owner was destroyed at the process's end: a workbook that ends
// after that frees its rows in place.
std::atomic<bool> g_freer_gone{false};

// The one freeing thread. It is started by the first batch and joined when the process ends,
// after it has freed everything handed. It holds one batch at a time: a second one waits until
// the first is freed, so closed workbooks cannot pile up in memory. In a child made by fork the
// thread does not exist: there rows are freed in place, and the object is left as it is.
class RowFreer {
public:
    RowFreer() = default;
    RowFreer(const RowFreer&) = delete;
    RowFreer& operator=(const RowFreer&) = delete;
    ~RowFreer() {
        g_freer_gone = true;
        if (owner_.load() != ::getpid()) return;
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread()->join();
        thread()->~thread();
    }

    // Takes `sheets` to be freed on the thread, or frees them here when there is none.
    void hand(std::vector<RowMap::Base>& sheets) {
        const pid_t me = ::getpid();
        const pid_t owner = owner_.load();
        if (owner != 0 && owner != me) return free_rows(sheets);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !busy_; });
        batch_ = std::move(sheets);
        sheets.clear();
        busy_ = true;
        if (owner_.load() == 0) {
            try {
                new (thread_) std::thread([this] { run(); });
            } catch (const std::system_error&) {
                busy_ = false;  // no thread to be had: freed here
                sheets = std::move(batch_);
                lock.unlock();
                return free_rows(sheets);
            }
            owner_ = me;
        }
        lock.unlock();
        changed_.notify_all();
    }

    void wait() {
        if (owner_.load() != ::getpid()) return;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !busy_; });
    }

private:
    std::thread* thread() { return std::launder(reinterpret_cast<std::thread*>(thread_)); }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || busy_; });
            if (!busy_) return;  // stopping, nothing left
            std::vector<RowMap::Base> work = std::move(batch_);
            batch_.clear();
            lock.unlock();
            free_rows(work);
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RowMap::Base> batch_;
    bool busy_ = false;  // a batch is handed and not yet wholly freed
    bool stop_ = false;
    std::atomic<pid_t> owner_{0};  // the process that started the thread, 0 before
    // The thread, made in place once started; never destroyed in a child made by fork, which
    // does not have it.
    alignas(std::thread) unsigned char thread_[sizeof(std::thread)];
};

RowFreer& freer() {
    static RowFreer f;
    return f;
}

}  // namespace

void release_rows(std::vector<std::unique_ptr<Worksheet>>& sheets) {
    size_t rows = 0;
    for (const auto& sheet : sheets) rows += sheet->data().rows.size();
    if (rows < kRowsFreedElsewhere || g_freer_gone) return;
    std::vector<RowMap::Base> taken;
    taken.reserve(sheets.size());
    for (auto& sheet : sheets) {
        RowMap& map = sheet->data().rows;
        taken.push_back(std::move(static_cast<RowMap::Base&>(map)));
        map.clear();  // forgets the row it remembered
    }
    freer().hand(taken);
}

void wait_rows_freed() {
    if (!g_freer_gone) freer().wait();
}

}  // namespace korvel::xl::detail
