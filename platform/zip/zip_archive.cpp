#include "platform/zip/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/files/files.h"
#include "platform/text/vb_error.h"
#include "platform/zip/checkpoint.h"

namespace fs = std::filesystem;

namespace korvel::zip {
namespace {

struct ArchiveCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;

struct MemberCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using MemberPtr = std::unique_ptr<zip_file_t, MemberCloser>;

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

std::string libzip_message(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
}

// Opens `archive` for reading; refuses it by its kind and by the count its end record declares
// before libzip reads its directory (which checks every member).
ArchivePtr open_for_reading(const fs::path& archive, std::uint64_t most_members) {
    // Not waiting on a pipe's writer: a pipe or device is refused by its kind at once.
    const int fd = ::open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw VbError(kErrFileNotFound, "File not found: " + archive.string());
        throw vb_error(kErrPathAccess, archive.string(), errno);
    }
    FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw vb_error(kErrPathAccess, archive.string(), errno);
    if (!S_ISREG(st.st_mode))
        throw ArchiveRefused(Refusal::NotRegular, "",
                             "Invalid file format: " + archive.string() + " is a folder, a device or a pipe");
    const std::optional<std::uint64_t> count = declared_members(fd);
    if (count && *count > most_members)
        throw ArchiveRefused(Refusal::TooManyMembers, "",
                             "Invalid file format: " + archive.string() +
                                 " (it holds more members than an archive of its kind may)");
    if (::fcntl(fd, F_SETFL, 0) != 0) throw vb_error(kErrPathAccess, archive.string(), errno);
    int err = 0;
    zip_t* z = zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!z) {
        if (err == ZIP_ER_OPEN || err == ZIP_ER_READ) throw vb_error(kErrPathAccess, archive.string());
        throw ArchiveRefused(Refusal::NotAnArchive, "",
                             "Invalid file format: " + archive.string() + " (" + libzip_message(err) + ")");
    }
    closer.fd = -1;  // the archive owns it now
    return ArchivePtr(z);
}

// What a member is, from its stored attributes.
enum class Kind { File, Folder, Other };

Kind kind_of(zip_t* z, zip_uint64_t index, const std::string& name) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
        const mode_t mode = static_cast<mode_t>(attributes >> 16);
        // Many tools store permission bits alone: a member with no type bits is a plain file.
        if ((mode & S_IFMT) != 0) {
            if (S_ISDIR(mode)) return Kind::Folder;
            if (!S_ISREG(mode)) return Kind::Other;  // links, devices, pipes
        }
    }
    return !name.empty() && name.back() == '/' ? Kind::Folder : Kind::File;
}

// The member's name as a relative path below the target folder ("" for the folder itself),
// or nothing when the name is unsafe. Backslashes count as separators, as archives written
// on Windows use them.
std::optional<std::string> safe_relative_name(std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.empty() || name.front() == '/') return std::nullopt;
    if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // drive letter
    std::string out;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string segment = name.substr(start, end - start);
        if (segment == "..") return std::nullopt;
        if (!segment.empty() && segment != ".") {
            if (!out.empty()) out += '/';
            out += segment;
        }
        start = end + 1;
    }
    return out;
}

// The size a member declares in the archive's directory, when it declares one, and the size it
// is stored in (0 when unknown).
struct MemberSize {
    std::uint64_t size = 0;
    bool known = false;
    std::uint64_t stored = 0;
};

struct Planned {
    zip_uint64_t index;
    std::string relative;  // safe, "/"-separated
    Kind kind;
    MemberSize size;  // of a file; nothing known of a folder
};

MemberSize declared_size(zip_t* z, zip_uint64_t index) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, index, 0, &st) != 0) return {};
    const std::uint64_t stored = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    if (!(st.valid & ZIP_STAT_SIZE)) return {0, false, stored};
    return {st.size, true, stored};
}

// True when `unpacked` bytes from `stored` stored bytes pass the archive's ratio: only a
// member larger than the floor is held to it.
bool past_ratio(const Limits& limits, std::uint64_t unpacked, std::uint64_t stored) {
    return limits.ratio != 0 && unpacked > Limits::kRatioFloor && unpacked / limits.ratio > stored;
}

[[noreturn]] void refuse_size(const fs::path& archive, Refusal reason, const std::string& member,
                              const std::string& what) {
    throw ArchiveRefused(reason, member, "Invalid file format: " + archive.string() + " (" + what + ")");
}

// The longest file name, and the longest member name, that the file systems we unpack to take.
constexpr std::size_t kMaxNamePart = 255;
constexpr std::size_t kMaxMemberName = 1024;

// Checks every member before anything is written; throws 321 for the first unsafe one, and
// for an archive whose members or declared sizes pass `limits`.
std::vector<Planned> plan_extraction(zip_t* z, const fs::path& archive, const Limits& limits) {
    const zip_int64_t count = zip_get_num_entries(z, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > limits.members)
        refuse_size(archive, Refusal::TooManyMembers, "", "it holds more members than an archive of its kind may");
    std::uint64_t declared_total = 0;
    std::vector<Planned> plan;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!raw) throw ArchiveRefused(Refusal::NotAnArchive, "", "Invalid file format: " + archive.string());
        const std::string name = raw;
        const Kind kind = kind_of(z, static_cast<zip_uint64_t>(i), name);
        const std::optional<std::string> relative = safe_relative_name(name);
        if (kind == Kind::Other || !relative || (relative->empty() && kind == Kind::File))
            throw ArchiveRefused(kind == Kind::Other ? Refusal::NotAFile : Refusal::UnsafeName, name,
                                 "Invalid file format: unsafe member \"" + name + "\" in " + archive.string());
        // A name no file system takes (a part longer than a file name, or the whole longer than
        // a path may be) can never be unpacked: refused before anything is written.
        bool too_long = relative->size() > kMaxMemberName;
        for (std::size_t at = 0, end; !too_long && at <= relative->size(); at = end + 1) {
            end = std::min(relative->find('/', at), relative->size());
            too_long = end - at > kMaxNamePart;
        }
        if (too_long)
            throw ArchiveRefused(Refusal::NameTooLong, name,
                                 "Invalid file format: a member's name is too long in " + archive.string());
        MemberSize size;
        if (kind == Kind::File) {
            size = declared_size(z, static_cast<zip_uint64_t>(i));
            if (size.known && size.size > limits.limit_for(name))
                refuse_size(archive, Refusal::MemberTooLarge, name,
                            "the member " + name + " is larger than a member of its kind may be");
            if (size.known && past_ratio(limits, size.size, size.stored))
                refuse_size(archive, Refusal::MemberTooLarge, name,
                            "the member " + name + " unpacks to far more than it is stored in");
            if (size.known) declared_total += size.size;
            if (declared_total > limits.total)
                refuse_size(archive, Refusal::TotalTooLarge, "", "its members together are larger than it may hold");
        }
        plan.push_back({static_cast<zip_uint64_t>(i), *relative, kind, size});
    }
    return plan;
}

// Asks the password source once and remembers its answer for the rest of one extraction.
struct PasswordCache {
    explicit PasswordCache(const PasswordSource& s) : source(s) {}
    const PasswordSource& source;
    bool asked = false;
    std::optional<std::string> answer;
    const std::optional<std::string>& get() {
        if (!asked) {
            asked = true;
            if (source) answer = source();
        }
        return answer;
    }
};

// How a member is stored, as far as opening it goes.
struct Method {
    bool readable;  // this libzip can decode its compression and encryption
    bool encrypted;
};

// Asking libzip to open a member it cannot decode fails anyway, and on some versions leaks
// what it set up, so such members are refused before they are opened.
Method method_of(zip_t* z, zip_uint64_t index) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, index, 0, &st) != 0) return {false, false};
    const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    bool readable = true;
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0)) readable = false;
    if (encrypted && !zip_encryption_method_supported(st.encryption_method, 0)) readable = false;
    return {readable, encrypted};
}

// Bytes unpacked from one archive so far, against its limits.
struct Budget {
    const Limits& limits;
    const Progress& progress;
    std::uint64_t total = 0;
    std::uint64_t reported = 0;
};

void unpack_member(zip_t* z, const Planned& m, const fs::path& target, const fs::path& archive, PasswordCache& password,
                   Budget& budget) {
    const std::string& name = m.relative;
    zip_file_t* opened = nullptr;
    const Method method = method_of(z, m.index);
    if (!method.readable)
        throw ArchiveRefused(Refusal::Unreadable, m.relative,
                             "Invalid file format: " + m.relative + " uses a method this system cannot read");
    if (method.encrypted) {
        const auto& pw = password.get();
        if (!pw)
            throw ArchiveRefused(Refusal::Unreadable, m.relative,
                                 "Invalid file format: " + m.relative + " needs a password");
        opened = zip_fopen_index_encrypted(z, m.index, 0, pw->c_str());
    } else {
        opened = zip_fopen_index(z, m.index, 0);
    }
    MemberPtr in(opened);
    if (!in)
        throw ArchiveRefused(Refusal::Damaged, m.relative,
                             "Invalid file format: " + archive.string() + " (" + zip_strerror(z) + ")");
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);  // fails where an earlier member is a file
    if (ec) throw vb_error(kErrPathAccess, target.parent_path().string(), ec.value());
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw vb_error(kErrPathAccess, target.string(), errno);
    FdCloser closer{fd};
    const std::uint64_t limit = budget.limits.limit_for(name);
    std::uint64_t written = 0;
    char buffer[64 * 1024];
    for (;;) {
        const zip_int64_t n = zip_fread(in.get(), buffer, sizeof buffer);
        if (n < 0)  // a damaged member (bad data or checksum)
            throw ArchiveRefused(Refusal::Damaged, m.relative,
                                 "Invalid file format: " + archive.string() + " (" + zip_file_strerror(in.get()) + ")");
        if (n == 0) break;
        // The data as it inflates, whatever the member declared.
        written += static_cast<std::uint64_t>(n);
        budget.total += static_cast<std::uint64_t>(n);
        if (written > limit)
            refuse_size(archive, Refusal::MemberTooLarge, name,
                        "the member " + name + " is larger than a member of its kind may be");
        // A member that inflates past the size it declares lies about it; stopped at once.
        if (m.size.known && written > m.size.size)
            refuse_size(archive, Refusal::Damaged, name, "the member " + name + " is larger than the size it declares");
        if (past_ratio(budget.limits, written, m.size.stored))
            refuse_size(archive, Refusal::MemberTooLarge, name,
                        "the member " + name + " unpacks to far more than it is stored in");
        if (budget.total > budget.limits.total)
            refuse_size(archive, Refusal::TotalTooLarge, "", "its members together are larger than it may hold");
        if (budget.progress && budget.total - budget.reported >= (std::uint64_t{1} << 20)) {
            budget.reported = budget.total;
            budget.progress(budget.total);
        }
        const char* p = buffer;
        zip_int64_t left = n;
        while (left > 0) {
            const ssize_t w = ::write(fd, p, static_cast<size_t>(left));
            if (w < 0) {
                if (errno == EINTR) continue;
                throw vb_error(kErrPathAccess, target.string(), errno);
            }
            p += w;
            left -= w;
        }
    }
    if (::close(fd) != 0) {
        const int err = errno;
        closer.fd = -1;
        throw vb_error(kErrPathAccess, target.string(), err);
    }
    closer.fd = -1;
}

// Creates the folders from `root` down to `relative_dir`, refusing any existing step that is
// not a real folder (a link planted there could lead outside the root).
void make_real_folders(const fs::path& root, const fs::path& relative_dir) {
    fs::path at = root;
    for (const auto& part : relative_dir) {
        at /= part;
        std::error_code ec;
        const auto st = fs::symlink_status(at, ec);
        if (st.type() == fs::file_type::not_found) {
            if (!fs::create_directory(at, ec) && ec) throw vb_error(kErrPathAccess, at.string());
        } else if (st.type() != fs::file_type::directory) {
            throw vb_error(kErrPathAccess, at.string());
        }
    }
}

// Throws unless every existing step from `root` down to `relative_dir` is a real folder; steps
// that do not exist yet are fine (they will be made). Nothing is created.
void check_real_folders(const fs::path& root, const fs::path& relative_dir) {
    fs::path at = root;
    for (const auto& part : relative_dir) {
        at /= part;
        std::error_code ec;
        const auto st = fs::symlink_status(at, ec);
        if (st.type() == fs::file_type::not_found) return;
        if (st.type() != fs::file_type::directory) throw vb_error(kErrPathAccess, at.string());
    }
}

}  // namespace

std::optional<std::uint64_t> declared_members(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 22) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    auto read_at = [fd](unsigned char* to, std::size_t n, std::uint64_t at) {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fd, to + done, n - done, static_cast<off_t>(at + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    };
    auto u16 = [](const unsigned char* p) { return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8; };
    auto u32 = [&](const unsigned char* p) { return u16(p) | u16(p + 2) << 16; };
    auto u64 = [&](const unsigned char* p) { return u32(p) | u32(p + 4) << 32; };
    // A directory of `count` entries and `bytes` bytes that ends at `end` begins with a central
    // header where it says; an empty one holds nothing.
    auto directory_at = [&](std::uint64_t at, std::uint64_t bytes, std::uint64_t count, std::uint64_t end) {
        if (at > end || bytes != end - at) return false;
        if (count == 0) return bytes == 0;
        unsigned char head[4];
        return bytes >= 46 && read_at(head, sizeof head, at) && u32(head) == 0x02014b50;
    };
    // The end record (22 bytes) stands within the last 22 + 65,535 bytes (its comment).
    const std::uint64_t tail_size = std::min<std::uint64_t>(size, 22 + 65'535);
    std::vector<unsigned char> tail(tail_size);
    const std::uint64_t tail_at = size - tail_size;
    if (!read_at(tail.data(), tail.size(), tail_at)) return std::nullopt;
    // A signature is an end record only where its comment reaches the end of the file and its
    // directory stands just before it: bytes of a member that look like one (a stored member
    // may hold anything) are passed over. Of several true ones, the largest count holds, since
    // the open may take any of them.
    std::optional<std::uint64_t> most;
    for (std::size_t at = tail.size() - 22 + 1; at-- > 0;) {
        const unsigned char* e = tail.data() + at;
        if (u32(e) != 0x06054b50) continue;
        const std::uint64_t end_at = tail_at + at;
        if (end_at + 22 + u16(e + 20) != size) continue;
        // With the 64-bit record's locator (20 bytes) just before it, the 64-bit record holds the
        // count and the directory's place, as the open reads them.
        unsigned char locator[20], end64[56];
        if (end_at >= sizeof locator && read_at(locator, sizeof locator, end_at - sizeof locator) &&
            u32(locator) == 0x07064b50) {
            const std::uint64_t locator_at = end_at - sizeof locator, end64_at = u64(locator + 8);
            if (end64_at > locator_at || locator_at - end64_at < sizeof end64 ||
                !read_at(end64, sizeof end64, end64_at) || u32(end64) != 0x06064b50 ||
                u64(end64 + 4) != locator_at - end64_at - 12)
                continue;
            const std::uint64_t count = u64(end64 + 32);
            if (!directory_at(u64(end64 + 48), u64(end64 + 40), count, end64_at)) continue;
            most = std::max(most.value_or(0), count);
            continue;
        }
        const std::uint64_t count = u16(e + 10);
        if (!directory_at(u32(e + 16), u32(e + 12), count, end_at)) continue;
        most = std::max(most.value_or(0), count);
    }
    return most;
}

void checkpoint_while_written(zip_t* archive, const char* point) {
    // libzip reports its progress from the start of its close, when its new file already
    // stands: that first report is the point. Reporting slows the close a little: only where
    // the points are watched.
    if (!files::checkpoints_watched()) return;
    zip_register_progress_callback_with_state(
        archive, 1.0,
        [](zip_t*, double done, void* where) {
            if (done == 0.0) files::checkpoint(static_cast<const char*>(where));
        },
        nullptr, const_cast<char*>(point));
}

std::string member_name(const fs::path& file, Paths paths) {
    if (paths == Paths::Junk) return file.filename().generic_string();
    std::string out;
    for (const auto& part : file.relative_path().lexically_normal()) {
        const std::string s = part.generic_string();
        if (s.empty() || s == ".") continue;
        if (s == ".." && out.empty()) continue;
        if (!out.empty()) out += '/';
        out += s;
    }
    return out;
}

namespace {

// Throws VbError 5 when there is nothing to archive or two members share a name, 53 when a
// file is missing.
void check_members(const std::vector<std::pair<fs::path, std::string>>& members) {
    if (members.empty()) throw VbError(5, "Invalid procedure call or argument: nothing to archive");
    std::set<std::string> names;
    for (const auto& [f, name] : members) {
        std::error_code ec;
        if (!fs::is_regular_file(f, ec)) throw VbError(kErrFileNotFound, "File not found: " + f.string());
        if (name.empty() || !names.insert(name).second)
            throw VbError(5, "Invalid procedure call or argument: repeated name " + name);
    }
}

// Adds `members` (file, member name) to the open archive `z`, deflated at `level`.
void add_members(zip_t* z, const std::vector<std::pair<fs::path, std::string>>& members, Level level) {
    for (const auto& [f, name] : members) {
        zip_source_t* src = zip_source_file(z, f.c_str(), 0, -1);
        if (!src) throw vb_error(kErrPathAccess, f.string());
        const zip_int64_t index = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(src);
            throw vb_error(kErrPathAccess, f.string() + " (" + zip_strerror(z) + ")");
        }
        if (zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     static_cast<zip_uint32_t>(level)) != 0)
            throw vb_error(kErrPathAccess, f.string() + " (" + zip_strerror(z) + ")");
    }
}

// Writes `members` (file, member name) into `archive`; the checks and errors of write_archive.
void write_members(const fs::path& archive, const std::vector<std::pair<fs::path, std::string>>& members,
                   Existing existing, Level level) {
    check_members(members);
    const fs::path folder = archive.has_parent_path() ? archive.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw vb_error(kErrPathNotFound, folder.string());

    // The new archive is made in a held temporary beside the archive (libzip's own temporary
    // lies beside it, in the temporary's held folder) and replaces the archive only when whole:
    // a failed run leaves an earlier archive as it was, and another program's start takes
    // neither file meanwhile. A new archive is its owner's only; one replaced keeps its mode.
    files::TempFile temp(archive);
    const auto there = fs::symlink_status(archive, ec);
    const bool add_to = existing == Existing::AddTo && fs::exists(there);
    if (add_to) {
        if (!fs::is_regular_file(fs::status(archive, ec)))
            throw VbError(kErrPathAccess, "Path/File access error: " + archive.string());
        files::copy_file(archive, temp.path());
    }
    int err = 0;
    const int flags = add_to ? ZIP_CREATE | ZIP_CHECKCONS : ZIP_CREATE | ZIP_TRUNCATE;
    ArchivePtr z(zip_open(temp.path().c_str(), flags, &err));
    if (!z) {
        const long number =
            err == ZIP_ER_NOZIP || err == ZIP_ER_INCONS || err == ZIP_ER_CRC ? kErrBadArchive : kErrPathAccess;
        throw VbError(number, "Path/File access error: " + archive.string() + " (" + libzip_message(err) + ")");
    }
    add_members(z.get(), members, level);
    checkpoint_while_written(z.get(), "archive: being written");
    if (zip_close(z.get()) != 0) {
        // The system's cause (a full disk, say) is kept with the archive's name, for the user's
        // message.
        zip_error_t* error = zip_get_error(z.get());
        const int cause = zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
        throw VbError(kErrPathAccess, vb_error(kErrPathAccess).description() + ": " + archive.string() + " (" +
                                          zip_strerror(z.get()) + ")",
                      cause, cause != 0 ? archive.string() : std::string());
    }
    z.release();  // closed
    temp.commit(std::nullopt, files::TempFile::Flush::No);
}

}  // namespace

void write_archive(const fs::path& archive, const std::vector<fs::path>& files, Paths paths, Existing existing,
                   Level level) {
    std::vector<std::pair<fs::path, std::string>> members;
    for (const auto& f : files) members.emplace_back(f, member_name(f, paths));
    write_members(archive, members, existing, level);
}

void write_archive(const fs::path& archive, const std::vector<fs::path>& files, const fs::path& base, Level level) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(base, ec);
    std::vector<std::pair<fs::path, std::string>> members;
    for (const auto& f : files) {
        const fs::path rel = fs::weakly_canonical(f, ec).lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..") throw vb_error(5, f.string() + " lies outside " + base.string());
        members.emplace_back(f, rel.generic_string());
    }
    write_members(archive, members, Existing::Replace, level);
}

void write_archive_under(const fs::path& archive, const std::vector<fs::path>& files, std::string_view prefix,
                         Level level) {
    std::vector<std::pair<fs::path, std::string>> members;
    for (const auto& f : files) members.emplace_back(f, std::string(prefix) + f.filename().string());
    write_members(archive, members, Existing::Replace, level);
}

void write_archive_named(const fs::path& archive, const std::vector<std::pair<fs::path, std::string>>& members,
                         Level level) {
    write_members(archive, members, Existing::Replace, level);
}

namespace {

// The bytes of an archive made in memory, its members added by `fill` to the open archive.
// Throws VbError 75 when the archive cannot be made, or what `fill` throws.
std::string archive_in_memory(const std::function<void(zip_t*)>& fill) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    if (!buffer) throw vb_error(kErrPathAccess, "archive in memory");
    struct Suelta {
        zip_source_t* s;
        ~Suelta() { zip_source_free(s); }
    } suelta{buffer};
    zip_source_keep(buffer);  // the archive's close would free it; its bytes are read after
    zip_error_init(&error);
    ArchivePtr z(zip_open_from_source(buffer, ZIP_TRUNCATE, &error));
    zip_error_fini(&error);
    if (!z) {
        zip_source_free(buffer);  // the reference zip_open_from_source did not take
        throw vb_error(kErrPathAccess, "archive in memory");
    }
    fill(z.get());
    if (zip_close(z.get()) != 0)
        throw vb_error(kErrPathAccess, "archive in memory (" + std::string(zip_strerror(z.get())) + ")");
    z.release();  // closed
    std::string bytes;
    if (zip_source_open(buffer) != 0) throw vb_error(kErrPathAccess, "archive in memory");
    zip_stat_t st;
    if (zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) bytes.resize(st.size);
    zip_int64_t n = bytes.empty() ? 0 : zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    if (n < 0 || static_cast<std::size_t>(n) != bytes.size() || bytes.empty())
        throw vb_error(kErrPathAccess, "archive in memory");
    return bytes;
}

// The archive held in `bytes` (which must outlive it), open for reading. Throws VbError 321
// when the bytes are not a readable ZIP archive.
ArchivePtr open_in_memory(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_error_fini(&error);
    if (!source) throw VbError(kErrBadArchive, "Invalid file format: archive in memory");
    zip_error_init(&error);
    ArchivePtr z(zip_open_from_source(source, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!z) {
        zip_source_free(source);  // the reference zip_open_from_source did not take
        throw VbError(kErrBadArchive, "Invalid file format: archive in memory");
    }
    return z;
}

// From this many bytes to compress on, the members are compressed on more than one thread.
constexpr std::uintmax_t kTwoThreadsFrom = std::uintmax_t{1} << 20;
// The most threads that compress one archive's members.
constexpr std::size_t kMostParts = 4;

}  // namespace

namespace {

using Members = std::vector<std::pair<fs::path, std::string>>;

// What tells a finished file from the same name written again: the file itself, its size and
// its times.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0, changed = 0;  // nanoseconds
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// The archive in memory of `members`, each deflated alone at `level`.
std::string compressed(const Members& members, Level level) {
    return archive_in_memory([&](zip_t* z) { add_members(z, members, level); });
}

// `members` compressed in archives in memory, in order: split into runs of about equal bytes,
// one for each thread (as many as the machine has cores, up to kMostParts), this one
// compressing the first run while the others compress theirs. Each member is compressed alone,
// so the runs give the same bytes.
std::vector<std::string> compressed_in_runs(const Members& members, Level level) {
    std::vector<std::uintmax_t> sizes;
    std::uintmax_t total = 0;
    for (const auto& m : members) {
        std::error_code ec;
        sizes.push_back(fs::file_size(m.first, ec));
        total += sizes.back();
    }
    const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
    const std::size_t parts = std::min({kMostParts, cores, members.size()});
    if (parts < 2 || total < kTwoThreadsFrom) return {compressed(members, level)};
    std::vector<Members> runs(1);
    std::uintmax_t done = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        // A new run starts once the runs so far hold their share of the bytes.
        if (!runs.back().empty() && runs.size() < parts && done * parts >= total * runs.size()) runs.emplace_back();
        runs.back().push_back(members[i]);
        done += sizes[i];
    }
    std::vector<std::string> out(runs.size());
    std::vector<std::exception_ptr> failed(runs.size());
    std::vector<std::thread> workers;
    workers.reserve(runs.size());
    const auto join_all = [&] {
        for (std::thread& w : workers) w.join();
    };
    for (std::size_t r = 1; r < runs.size(); ++r) {
        try {
            workers.emplace_back([&, r] {
                try {
                    out[r] = compressed(runs[r], level);
                } catch (...) {
                    failed[r] = std::current_exception();
                }
            });
        } catch (const std::system_error&) {  // no thread to spare: done here, in turn
            try {
                out[r] = compressed(runs[r], level);
            } catch (...) {
                join_all();
                throw;
            }
        }
    }
    try {
        out[0] = compressed(runs[0], level);
    } catch (...) {
        join_all();
        throw;
    }
    join_all();
    for (const std::exception_ptr& f : failed)
        if (f) std::rethrow_exception(f);
    return out;
}

// A batch of members compressed ahead: its archive in memory, and each member's name and the
// file as it was when read, in the archive's order (nothing where it changed while read).
struct AheadBatch {
    std::string bytes;
    std::vector<std::pair<std::string, std::optional<FileIdentity>>> members;
};

// The archive of `members` in order, each member taken from where it was compressed: an
// archive of `ahead`, or else the next of the runs `rest` hold in order. Each is copied as it
// was compressed, not compressed again.
std::string joined(const Members& members, const std::vector<AheadBatch>& ahead, const std::vector<std::string>& rest,
                   const std::vector<std::optional<std::pair<std::size_t, zip_uint64_t>>>& taken) {
    std::vector<ArchivePtr> batches, runs;
    for (const AheadBatch& b : ahead) batches.push_back(open_in_memory(b.bytes));
    for (const std::string& c : rest) runs.push_back(open_in_memory(c));
    std::size_t run = 0;
    zip_uint64_t next = 0;  // the next member of runs[run]
    return archive_in_memory([&](zip_t* z) {
        for (std::size_t m = 0; m < members.size(); ++m) {
            zip_t* from = nullptr;
            zip_uint64_t index = 0;
            if (taken[m]) {
                from = batches[taken[m]->first].get();
                index = taken[m]->second;
            } else {
                while (run < runs.size() && static_cast<zip_int64_t>(next) >= zip_get_num_entries(runs[run].get(), 0)) {
                    ++run;
                    next = 0;
                }
                if (run == runs.size()) throw vb_error(kErrPathAccess, "archive in memory");
                from = runs[run].get();
                index = next++;
            }
            const char* name = zip_get_name(from, index, ZIP_FL_ENC_RAW);
            if (!name || members[m].second != name) throw vb_error(kErrPathAccess, "archive in memory");
            zip_source_t* src = zip_source_zip(z, from, index, ZIP_FL_COMPRESSED, 0, -1);
            if (!src) throw vb_error(kErrPathAccess, "archive in memory");
            if (zip_file_add(z, name, src, ZIP_FL_ENC_UTF_8) < 0) {
                zip_source_free(src);
                throw vb_error(kErrPathAccess, "archive in memory (" + std::string(zip_strerror(z)) + ")");
            }
        }
    });
}

// The archive in memory of `files` stored under `prefix`, taking from `ahead` the members of
// files still as they were when compressed there.
std::string archive_in_memory_under(const std::vector<fs::path>& files, std::string_view prefix, Level level,
                                    const std::vector<AheadBatch>& ahead) {
    Members members;
    for (const auto& f : files) members.emplace_back(f, std::string(prefix) + f.filename().string());
    check_members(members);
    // Each name's member compressed ahead: its batch, its index there and the file it was.
    std::map<std::string_view, std::tuple<std::size_t, zip_uint64_t, const FileIdentity*>> early;
    for (std::size_t b = 0; b < ahead.size(); ++b)
        for (std::size_t i = 0; i < ahead[b].members.size(); ++i)
            if (const auto& [name, identity] = ahead[b].members[i]; identity)
                early[name] = {b, static_cast<zip_uint64_t>(i), &*identity};
    std::vector<std::optional<std::pair<std::size_t, zip_uint64_t>>> taken(members.size());
    Members rest;
    for (std::size_t m = 0; m < members.size(); ++m) {
        const auto e = early.find(members[m].second);
        if (e != early.end()) {
            const auto& [batch, index, identity] = e->second;
            if (identity_of(members[m].first) == *identity) {
                taken[m] = std::pair{batch, index};
                continue;
            }
        }
        rest.push_back(members[m]);
    }
    const std::vector<std::string> runs = rest.empty() ? std::vector<std::string>{} : compressed_in_runs(rest, level);
    // Nothing taken ahead and one run: that run's archive is the archive.
    if (rest.size() == members.size() && runs.size() == 1) return runs.front();
    return joined(members, ahead, runs, taken);
}

}  // namespace

std::string archive_bytes_under(const std::vector<fs::path>& files, std::string_view prefix, Level level) {
    return archive_in_memory_under(files, prefix, level, {});
}

// The files handed over wait in a queue that a few threads of their own take batch by batch.
struct MembersAhead::Work {
    std::string prefix;
    Level level;
    std::mutex mutex;  // guards what follows
    std::condition_variable waiting;
    std::deque<std::vector<fs::path>> queue;
    std::vector<AheadBatch> done;
    bool closed = false;  // no more is taken: the threads end once the queue is empty
    std::vector<std::thread> threads;

    // Up to kMostParts - 1 threads, leaving cores to the work that hands the files over.
    void start() {
        const std::size_t cores = std::thread::hardware_concurrency();
        const std::size_t count = std::clamp<std::size_t>(cores > 2 ? cores - 2 : 1, 1, kMostParts - 1);
        for (std::size_t t = 0; t < count; ++t) try {
                threads.emplace_back([this] { run(); });
            } catch (const std::system_error&) {  // none to spare: the archive compresses them
                break;
            }
    }

    void run() {
        for (;;) {
            std::vector<fs::path> files;
            {
                std::unique_lock lock(mutex);
                waiting.wait(lock, [this] { return closed || !queue.empty(); });
                if (queue.empty()) return;
                files = std::move(queue.front());
                queue.pop_front();
            }
            AheadBatch batch;
            try {
                Members members;
                std::set<std::string> names;  // a file handed over twice is compressed once
                for (const fs::path& f : files)
                    if (auto identity = identity_of(f); identity && names.insert(f.filename().string()).second) {
                        members.emplace_back(f, prefix + f.filename().string());
                        batch.members.emplace_back(members.back().second, identity);
                    }
                if (members.empty()) continue;
                batch.bytes = compressed(members, level);
                // A file that changed while it was read is left to the archive.
                for (std::size_t i = 0; i < members.size(); ++i)
                    if (identity_of(members[i].first) != batch.members[i].second) batch.members[i].second.reset();
            } catch (...) {  // left to the archive, which reports what fails
                continue;
            }
            std::lock_guard lock(mutex);
            done.push_back(std::move(batch));
        }
    }

    // Ends the threads: `drain`, once every file handed over is compressed; otherwise once the
    // batches under way are.
    void close(bool drain) {
        {
            std::lock_guard lock(mutex);
            closed = true;
            if (!drain) queue.clear();
        }
        waiting.notify_all();
        for (std::thread& t : threads) t.join();
        threads.clear();
    }
};

namespace {
std::atomic<bool> g_compress_ahead{true};
}  // namespace

void set_compress_ahead(bool on) { g_compress_ahead = on; }

MembersAhead::MembersAhead(std::string_view prefix, Level level) : work_(std::make_unique<Work>()) {
    work_->prefix = std::string(prefix);
    work_->level = level;
}

MembersAhead::~MembersAhead() { work_->close(false); }

void MembersAhead::add(std::vector<fs::path> files) noexcept {
    try {
        std::lock_guard lock(work_->mutex);
        if (work_->closed || files.empty() || !g_compress_ahead) return;
        if (work_->threads.empty()) work_->start();
        if (work_->threads.empty()) return;
        work_->queue.push_back(std::move(files));
    } catch (...) {  // left to the archive
        return;
    }
    work_->waiting.notify_one();
}

std::string archive_bytes_under(const std::vector<fs::path>& files, std::string_view prefix, Level level,
                                MembersAhead& ahead) {
    ahead.work_->close(true);
    std::vector<AheadBatch> batches;
    if (ahead.work_->prefix == prefix && ahead.work_->level == level) batches = std::move(ahead.work_->done);
    return archive_in_memory_under(files, prefix, level, batches);
}

std::vector<std::string> list_members(const fs::path& archive, const Limits& limits) {
    ArchivePtr z = open_for_reading(archive, limits.members);
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(z.get(), 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > limits.members)
        refuse_size(archive, Refusal::TooManyMembers, "", "it holds more members than an archive of its kind may");
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!raw) throw VbError(kErrBadArchive, "Invalid file format: " + archive.string());
        names.emplace_back(raw);
    }
    return names;
}

std::vector<StoredMember> stored_members(std::string_view archive) {
    const ArchivePtr z = open_in_memory(archive);
    std::vector<StoredMember> out;
    const zip_int64_t count = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS, &st) != 0 || !st.name)
            throw VbError(kErrBadArchive, "Invalid file format: archive in memory");
        out.push_back(
            {st.name, (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0, (st.valid & ZIP_STAT_SIZE) ? st.size : 0});
    }
    return out;
}

std::uint64_t Limits::limit_for(const std::string& name) const {
    for (const auto& [ending, limit] : by_ending)
        if (name.size() >= ending.size() &&
            std::equal(ending.begin(), ending.end(), name.end() - static_cast<std::ptrdiff_t>(ending.size()),
                       [](char a, char b) {
                           return std::tolower(static_cast<unsigned char>(a)) ==
                                  std::tolower(static_cast<unsigned char>(b));
                       }))
            return limit;
    return member;
}

std::vector<fs::path> extract_all(const fs::path& archive, const fs::path& folder, const PasswordSource& password,
                                  const Limits& limits, const Progress& progress) {
    ArchivePtr z = open_for_reading(archive, limits.members);
    const std::vector<Planned> plan = plan_extraction(z.get(), archive, limits);

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) throw vb_error(kErrPathAccess, folder.string());
    const fs::path root = fs::canonical(folder);

    // Unpack everything into a fresh folder beside the targets, so the final moves are renames.
    files::TempFolder staging(root, ".unzip-");
    const std::string staging_name = staging.path().filename().string();
    PasswordCache passwords(password);
    Budget budget{limits, progress};

    for (const auto& m : plan) {
        if (m.relative.empty()) continue;  // the archive's root folder entry
        if (m.relative == staging_name || m.relative.starts_with(staging_name + "/"))
            throw vb_error(kErrPathAccess, m.relative);
        if (m.kind == Kind::File) unpack_member(z.get(), m, staging.path() / m.relative, archive, passwords, budget);
    }

    // Every target is checked before the first folder is made or file moved, so that a clash
    // (a file or link where the archive has a folder, a folder where it has a file) leaves the
    // target folder as it was instead of half unpacked.
    for (const auto& m : plan) {
        if (m.relative.empty()) continue;
        const fs::path relative(m.relative);
        if (m.kind == Kind::Folder) {
            check_real_folders(root, relative);
            continue;
        }
        check_real_folders(root, relative.parent_path());
        if (fs::is_directory(fs::symlink_status(root / relative, ec)))
            throw vb_error(kErrPathAccess, (root / relative).string());
    }

    std::vector<fs::path> unpacked;
    for (const auto& m : plan) {
        if (m.relative.empty()) continue;
        const fs::path relative(m.relative);
        if (m.kind == Kind::Folder) {
            make_real_folders(root, relative);
            continue;
        }
        make_real_folders(root, relative.parent_path());
        const fs::path target = root / relative;
        if (fs::is_directory(fs::symlink_status(target, ec))) throw vb_error(kErrPathAccess, target.string());
        const fs::path staged = staging.path() / relative;
        if (fs::exists(fs::symlink_status(staged, ec))) {
            // rename() replaces an existing file, or a link itself, never the link's target.
            fs::rename(staged, target, ec);
            if (ec) throw vb_error(kErrPathAccess, target.string());
        }
        // A repeated member name was unpacked once (the last copy) and is reported each time.
        unpacked.push_back((folder / relative).generic_string());
    }
    return unpacked;
}

}  // namespace korvel::zip
