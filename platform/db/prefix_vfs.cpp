/*
 * Makes each main database file begin with a fixed kPrefixSize-byte prefix that SQLite never sees,
 * by registering two VFSes that wrap the default one. x_open opens the real file in the space
 * behind a ShiftedFile and checks its prefix. Only then does it install g_methods, whose reads,
 * writes, truncation, size and size hints move offsets by kShift while the other calls pass
 * straight through. The two VFSes share all code and differ in name and in how many leading prefix
 * bytes the open check compares. check_prefix does the same comparison on a path without SQLite,
 * and prefix_vfs_name registers both VFSes once before giving out a name.
 */
#include "platform/db/prefix_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <span>

namespace korvel::db::detail {
namespace {

constexpr char kMagic[] = "KORVEL JET DATABASE";
constexpr unsigned char kVersion = 1;
// build_prefix leaves every other byte zero, so byte 0 stays zero. The text, copied without its
// terminator, must end before kVersionOffset.
constexpr std::size_t kMagicOffset = 1;
constexpr std::size_t kVersionOffset = 32;

std::array<unsigned char, kPrefixSize> build_prefix() {
    std::array<unsigned char, kPrefixSize> p{};
    std::memcpy(p.data() + kMagicOffset, kMagic, sizeof kMagic - 1);
    p[kVersionOffset] = kVersion;
    return p;
}

// The prefix's bytes from `from` on are ours.
bool intact(const unsigned char* data, std::size_t from = 0) {
    // Compares bytes `from` through kPrefixSize - 1 only, so `data` must hold a full prefix. With
    // from = kLockableSize (256), the 3840 bytes from 256 to 4095 are compared.
    return std::memcmp(data + from, file_prefix().data() + from, kPrefixSize - from) == 0;
}

// An open file of our VFS: the real file of the default VFS follows this struct in memory.
struct ShiftedFile {
    // Kept as the first member so that the sqlite3_file* SQLite hands back can be cast to
    // ShiftedFile*.
    sqlite3_file base;
    // Points just past this struct, into space that register_vfs reserves through szOsFile.
    sqlite3_file* real;
};

// Set once by register_vfs. Every wrapper and x_open call through it, so none may run before
// registration.
sqlite3_vfs* g_default = nullptr;
sqlite3_vfs g_vfs;
sqlite3_vfs g_vfs_past_lockable;  // takes the lockable bytes as found
sqlite3_io_methods g_methods;

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<ShiftedFile*>(f)->real; }
constexpr sqlite3_int64 kShift = static_cast<sqlite3_int64>(kPrefixSize);

int x_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int x_read(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off) {
    // Engine offset 0 is byte 4096 of the real file, and offset 8192 is byte 12288.
    return real_of(f)->pMethods->xRead(real_of(f), buf, amt, off + kShift);
}
int x_write(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off) {
    return real_of(f)->pMethods->xWrite(real_of(f), buf, amt, off + kShift);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
    return real_of(f)->pMethods->xTruncate(real_of(f), size + kShift);
}
int x_sync(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
    int rc = real_of(f)->pMethods->xFileSize(real_of(f), size);
    // A real size of 12288 is reported as 8192. A file no longer than the prefix is reported as
    // empty rather than negative.
    if (rc == SQLITE_OK) *size = *size > kShift ? *size - kShift : 0;
    return rc;
}
int x_lock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xLock(real_of(f), l); }
int x_unlock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xUnlock(real_of(f), l); }
int x_check_reserved(sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); }
int x_file_control(sqlite3_file* f, int op, void* arg) {
    if (op == SQLITE_FCNTL_SIZE_HINT) {
        // The hint is in the engine's terms, so the shift is added to make the real file grow to
        // the matching length.
        sqlite3_int64 hint = *static_cast<sqlite3_int64*>(arg) + kShift;
        return real_of(f)->pMethods->xFileControl(real_of(f), op, &hint);
    }
    return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int x_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int x_device_characteristics(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }

int x_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    // Journals, temporary files and nameless files go to the default VFS directly, using `f`
    // itself, so they are neither shifted nor checked.
    if (!(flags & SQLITE_OPEN_MAIN_DB) || name == nullptr)
        return g_default->xOpen(g_default, name, f, flags, out_flags);
    auto* sf = reinterpret_cast<ShiftedFile*>(f);
    // A null pMethods after a failed open tells SQLite not to call xClose on this file. It is set
    // only once the prefix has passed.
    sf->base.pMethods = nullptr;
    sf->real = reinterpret_cast<sqlite3_file*>(sf + 1);
    // Our databases are always created with their prefix by the layer itself.
    int rc = g_default->xOpen(g_default, name, sf->real, flags & ~SQLITE_OPEN_CREATE, out_flags);
    if (rc != SQLITE_OK) return rc;
    unsigned char head[kPrefixSize];
    sqlite3_int64 size = 0;
    rc = sf->real->pMethods->xFileSize(sf->real, &size);
    // A file shorter than the prefix is never read. The check below refuses it on its size before
    // `head` is looked at.
    if (rc == SQLITE_OK && size >= kShift)
        rc = sf->real->pMethods->xRead(sf->real, head, static_cast<int>(kPrefixSize), 0);
    // The VFS pointer is the only thing that tells the two registrations apart.
    const std::size_t from = vfs == &g_vfs_past_lockable ? kLockableSize : 0;
    if (rc != SQLITE_OK || size < kShift || !intact(head, from)) {
        // Our pMethods is still null here, so SQLite will not close the real file a second time
        // through x_close.
        sf->real->pMethods->xClose(sf->real);
        return SQLITE_CANTOPEN;
    }
    sf->base.pMethods = &g_methods;
    return SQLITE_OK;
}

void register_vfs() {
    g_default = sqlite3_vfs_find(nullptr);
    g_vfs = *g_default;
    g_vfs.iVersion = 1;  // no xFetch / shm: our files are read and written, never mapped
    g_vfs.zName = "korvel-prefix";
    // The real file of the default VFS is placed right after the ShiftedFile, so both sizes are
    // reserved.
    g_vfs.szOsFile = static_cast<int>(sizeof(ShiftedFile)) + g_default->szOsFile;
    g_vfs.xOpen = x_open;
    // The copy would otherwise carry the default VFS's place in SQLite's list.
    g_vfs.pNext = nullptr;
    g_vfs.pAppData = nullptr;
    // Version 1 keeps the default's remaining version-1 members (xDelete, xAccess, ...), which
    // act on names only.
    std::memset(&g_methods, 0, sizeof g_methods);
    g_methods.iVersion = 1;
    g_methods.xClose = x_close;
    g_methods.xRead = x_read;
    g_methods.xWrite = x_write;
    g_methods.xTruncate = x_truncate;
    g_methods.xSync = x_sync;
    g_methods.xFileSize = x_file_size;
    g_methods.xLock = x_lock;
    g_methods.xUnlock = x_unlock;
    g_methods.xCheckReservedLock = x_check_reserved;
    g_methods.xFileControl = x_file_control;
    g_methods.xSectorSize = x_sector_size;
    g_methods.xDeviceCharacteristics = x_device_characteristics;
    // Copied after xOpen and the methods are set, so both VFSes share x_open and g_methods.
    g_vfs_past_lockable = g_vfs;
    g_vfs_past_lockable.zName = "korvel-prefix-past-lockable";
    // A second argument of 0 keeps the default VFS as SQLite's default.
    sqlite3_vfs_register(&g_vfs, 0);
    sqlite3_vfs_register(&g_vfs_past_lockable, 0);
}

}  // namespace

const std::array<unsigned char, kPrefixSize>& file_prefix() {
    // Built on first use and shared by every caller afterwards.
    static const auto prefix = build_prefix();
    return prefix;
}

PrefixCheck check_prefix(const std::filesystem::path& path, bool past_lockable) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return PrefixCheck::Missing;
    unsigned char head[kPrefixSize];
    std::size_t got = 0;
    while (got < kPrefixSize) {
        ssize_t n = ::read(fd, head + got, kPrefixSize - got);
        // An interrupted read is retried. End of file or any other error stops the loop, and the
        // short count then makes the result NotIntact.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got == kPrefixSize && intact(head, past_lockable ? kLockableSize : 0) ? PrefixCheck::Intact
                                                                                 : PrefixCheck::NotIntact;
}

const char* prefix_vfs_name(bool past_lockable) {
    static std::once_flag once;
    // call_once lets concurrent first callers register both VFSes exactly once.
    std::call_once(once, register_vfs);
    return past_lockable ? g_vfs_past_lockable.zName : g_vfs.zName;
}

}  // namespace korvel::db::detail

namespace korvel::db {

bool has_database_prefix(const std::filesystem::path& path) {
    // The full prefix is compared, so a file whose first 256 bytes have been transformed does not
    // count as a database.
    return detail::check_prefix(path) == detail::PrefixCheck::Intact;
}

bool is_database_header(std::span<const unsigned char> header) {
    // True only for exactly kLockableSize bytes that equal the untransformed start of the prefix.
    return header.size() == detail::kLockableSize &&
           std::memcmp(header.data(), detail::file_prefix().data(), header.size()) == 0;
}

}  // namespace korvel::db
