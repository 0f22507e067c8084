// The files this process holds open, so that a header lock never changes bytes under an open
// connection, and the actions deferred until a file's last connection closes.
#include <sys/stat.h>

#include <map>

#include "platform/db/connection.h"
#include "platform/db/database.h"

namespace korvel::db {
namespace fs = std::filesystem;

namespace detail {
namespace {

struct OpenEntry {
    int count = 0;
    int exclusive = 0;  // connections among `count` that opened the file exclusively
    std::function<void()> pending;
};

std::map<FileId, OpenEntry>& open_files() {
    static std::map<FileId, OpenEntry> files;
    return files;
}

}  // namespace

std::optional<FileId> file_id(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

void register_open(const FileId& id, bool exclusive) {
    auto& entry = open_files()[id];
    ++entry.count;
    if (exclusive) ++entry.exclusive;
}

// True when a connection of this process holds the file in a way that an open with
// `exclusive` must not share: any holder for an exclusive open, an exclusive holder otherwise.
bool held_against(const std::optional<FileId>& id, bool exclusive) {
    if (!id) return false;
    auto it = open_files().find(*id);
    if (it == open_files().end()) return false;
    return exclusive ? it->second.count > 0 : it->second.exclusive > 0;
}

void unregister_open(const FileId& id, bool exclusive) {
    auto& files = open_files();
    auto it = files.find(id);
    if (it == files.end()) return;
    if (exclusive && it->second.exclusive > 0) --it->second.exclusive;
    if (--it->second.count > 0) return;
    auto action = std::move(it->second.pending);
    files.erase(it);
    if (action) {
        try {
            action();
        } catch (...) {
        }
    }
}

}  // namespace detail

using detail::file_id;
using detail::open_files;

bool is_open_in_process(const fs::path& path) {
    auto id = file_id(path);
    return id && open_files().count(*id) > 0;
}

void when_closed(const fs::path& path, std::function<void()> action) {
    auto id = file_id(path);
    if (id) {
        auto it = open_files().find(*id);
        if (it != open_files().end()) {
            it->second.pending = std::move(action);
            return;
        }
    }
    action();
}

void cancel_when_closed(const fs::path& path) {
    auto id = file_id(path);
    if (!id) return;
    auto it = open_files().find(*id);
    if (it != open_files().end()) it->second.pending = nullptr;
}

}  // namespace korvel::db
