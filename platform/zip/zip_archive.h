#pragma once
// ZIP archives: writing a list of files into a new archive, listing one, and unpacking one
// safely into a folder. Compression is deflate; names inside an archive use "/".
//
// Unpacking never writes outside its target folder. Every member is checked before anything
// is written: an archive holding a member whose name is absolute, holds a drive letter or a
// "..", or that is a link or a device, is refused whole. Members are unpacked into a fresh
// temporary folder inside the target folder and moved into place only when all of them
// unpacked whole, so a damaged archive leaves the target folder as it was.
//
// Unpacking is bounded: each member by a limit fitted to its kind, the archive by a total and
// a number of members, the number counted from the archive's end record before any member is
// read. A member is refused by the size it declares before it is opened, and
// by the bytes it actually inflates to while it is unpacked, so one that lies about its size
// is stopped as soon as it passes its limit, not after it is written.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/vb_error.h"

namespace korvel::zip {

// Error numbers raised by this layer (as VbError).
inline constexpr long kErrFileNotFound = 53;  // a listed file or the archive is missing
inline constexpr long kErrPathAccess = 75;    // a file cannot be read, written or replaced
inline constexpr long kErrPathNotFound = 76;  // the archive's folder does not exist
inline constexpr long kErrBadArchive = 321;   // not a ZIP archive, damaged, or unsafe member

// Why an archive was refused, for a message in the caller's own words.
enum class Refusal {
    NotAnArchive,    // not a ZIP archive, or one cut short or damaged in its directory
    NotRegular,      // the archive itself is a folder, a device or a pipe, not a file
    UnsafeName,      // a member named outside the folder (absolute, drive letter, "..")
    NameTooLong,     // a member whose name, or a folder of it, is longer than a file system allows
    NotAFile,        // a member that is a link, a device or a pipe
    TooManyMembers,  // more members than the limits allow
    MemberTooLarge,  // a member over the limit of its kind, declared or unpacked
    TotalTooLarge,   // members together over the total
    Unreadable,      // a member encrypted without a password, or stored by an unknown method
    Damaged,         // a member whose data fail their check
};

// The VbError 321 by which unpacking refuses an archive: its reason and, where one member is
// at fault, that member's name as stored.
class ArchiveRefused : public korvel::VbError {
public:
    ArchiveRefused(Refusal reason, std::string member, const std::string& description)
        : VbError(kErrBadArchive, description), reason_(reason), member_(std::move(member)) {}
    Refusal reason() const noexcept { return reason_; }
    const std::string& member() const noexcept { return member_; }

private:
    Refusal reason_;
    std::string member_;
};

// How a file's path becomes its member name.
enum class Paths {
    Keep,  // the path as given, without its root ("/home/a/x.txt" -> "home/a/x.txt")
    Junk,  // the file name alone ("/home/a/x.txt" -> "x.txt")
};

// The member name under which write_archive stores `file`: "/"-separated, without a root,
// without "." segments and without leading ".." segments. Never throws.
std::string member_name(const std::filesystem::path& file, Paths paths);

// How hard write_archive compresses (deflate levels; every reader takes any of them). Level 9
// costs about four times level 6 for the same size on the flat text tables of a package.
enum class Level : int {
    Fast = 1,      // about a tenth larger than Balanced, three times quicker
    Balanced = 6,  // zlib's own default
};

// What write_archive does with an archive that already exists at its path.
enum class Existing {
    Replace,  // a new archive takes its place
    AddTo,    // the files are added to it; a member of the same name is replaced in place
};

// Writes the archive `archive` holding `files` in the order given, after the members it
// keeps (Existing::AddTo). The archive file is replaced only once the new one is complete (it
// is written through a files::TempFile, renamed unflushed), so a failure leaves an existing
// archive as it was. Throws VbError 5 when the list is empty or two files map to one member name, 53 when a
// file is missing, 76 when the archive's folder does not exist, 321 when an existing archive to
// add to is not a ZIP archive, 75 when the archive cannot be written.
void write_archive(const std::filesystem::path& archive, const std::vector<std::filesystem::path>& files, Paths paths,
                   Existing existing = Existing::Replace, Level level = Level::Balanced);

// As above, every file stored under its path relative to `base` ("/p/PLANO/x.txt" with base
// "/p" as "PLANO/x.txt"), so that an archive never carries the user's own folders. Throws as
// above, and VbError 5 when a file does not lie inside `base`.
void write_archive(const std::filesystem::path& archive, const std::vector<std::filesystem::path>& files,
                   const std::filesystem::path& base, Level level = Level::Balanced);

// As above, every file stored as `prefix` + its file name ("PLANO/" and "/p/Plano/x.txt" give
// "PLANO/x.txt"): member names fixed by a file format, whatever the folder is called on disk.
void write_archive_under(const std::filesystem::path& archive, const std::vector<std::filesystem::path>& files,
                         std::string_view prefix, Level level = Level::Balanced);

// As above, every file stored under the name paired with it ("/"-separated): a file made in a
// scratch folder that goes into the archive under the name of its place in the user's folder.
void write_archive_named(const std::filesystem::path& archive,
                         const std::vector<std::pair<std::filesystem::path, std::string>>& members,
                         Level level = Level::Balanced);

// The bytes of the archive that write_archive_under would write, made in memory (for a file
// format that wraps the archive in records of its own, written whole once). Throws as
// write_archive_under, 75 when the archive cannot be made.
std::string archive_bytes_under(const std::vector<std::filesystem::path>& files, std::string_view prefix,
                                Level level = Level::Balanced);

// Members of an archive made in memory, compressed ahead while their maker goes on: each file
// handed over once finished is compressed on threads of this object's own, and
// archive_bytes_under, given the object, takes the member of every file still as it was then
// (the same file, size and times) and compresses the others itself. The archive's bytes are
// those it makes without the object. Dropping the object drops what is still waiting and waits
// for what is under way.
class MembersAhead {
public:
    // The members as archive_bytes_under makes them with `prefix` and `level`; given other ones,
    // it compresses every member itself.
    explicit MembersAhead(std::string_view prefix, Level level = Level::Balanced);
    ~MembersAhead();
    MembersAhead(const MembersAhead&) = delete;
    MembersAhead& operator=(const MembersAhead&) = delete;
    // Hands over finished files, each to be stored as the prefix and its file name. A file that
    // cannot be read now, or changes while it is read, is left to the archive. One written again
    // at the same size within a tick of the system's file clock would pass for unchanged: only
    // files that are done are handed over. Never throws.
    void add(std::vector<std::filesystem::path> files) noexcept;

private:
    struct Work;
    friend std::string archive_bytes_under(const std::vector<std::filesystem::path>&, std::string_view, Level,
                                           MembersAhead&);
    std::unique_ptr<Work> work_;
};

// Whether a MembersAhead compresses anything ahead: on, unless a benchmark compares a package
// without it (what is handed over is then left to the archive).
void set_compress_ahead(bool on);

// As above, taking the members compressed ahead in `ahead` (which hands over nothing after).
std::string archive_bytes_under(const std::vector<std::filesystem::path>& files, std::string_view prefix, Level level,
                                MembersAhead& ahead);

// The number of members that the archive open on `fd` declares in its end records (the end of
// central directory, or its 64-bit form), read without reading any member or the directory
// itself: a few reads at the end of the file. A signature counts as an end record only where its
// comment reaches the end of the file and the directory it names ends just before it (before the
// 64-bit record, with the 64-bit form) and begins with a directory entry; bytes of a member that
// merely look like one are passed over. Of several true ones, the largest count. Nothing when no
// end record is found (not an archive, or one cut short), leaving the verdict to a full open.
// Never throws.
std::optional<std::uint64_t> declared_members(int fd);

// A member of an archive: its name as stored, the bytes it takes in the archive and the bytes
// it unpacks to.
struct StoredMember {
    std::string name;
    std::uint64_t stored = 0;
    std::uint64_t size = 0;
};

// The members of the archive whose bytes are `archive`, in archive order. Throws VbError 321
// when the bytes are not a readable ZIP archive.
std::vector<StoredMember> stored_members(std::string_view archive);

// How much unpacking one archive may produce. The defaults suit an archive of unknown kind;
// callers that know what an archive holds pass limits fitted to it.
struct Limits {
    static constexpr std::uint64_t kDefaultMember = std::uint64_t{256} << 20;  // 256 MiB
    static constexpr std::uint64_t kDefaultTotal = std::uint64_t{1} << 30;     // 1 GiB
    static constexpr std::size_t kDefaultMembers = 10'000;

    std::uint64_t member = kDefaultMember;  // a member that no entry of by_ending names
    std::uint64_t total = kDefaultTotal;    // every member together, unpacked
    std::size_t members = kDefaultMembers;  // entries in the archive, folders included
    // At most this many bytes unpacked per stored byte, for a member of more than kRatioFloor
    // (0: no bound). Deflate reaches about 1,000 only on data as uniform as a run of zeros.
    std::uint64_t ratio = 0;
    static constexpr std::uint64_t kRatioFloor = std::uint64_t{1} << 20;  // 1 MiB
    // Limits of members by the ending of their names, compared without case (".mdb"); the
    // first entry that matches holds.
    std::vector<std::pair<std::string, std::uint64_t>> by_ending;

    // The limit of the member named `name`.
    std::uint64_t limit_for(const std::string& name) const;
};

// The member names of `archive` in archive order, as stored. Throws VbError 53 when the
// archive is missing, 321 when it is not a readable ZIP archive or (as ArchiveRefused,
// TooManyMembers) holds more members than `limits` allow, told from its directory's count
// before any member is read.
std::vector<std::string> list_members(const std::filesystem::path& archive, const Limits& limits = {});

// Told, now and then while an archive is unpacked, how many bytes are unpacked so far (a
// progress window turns on it). It may throw to stop; the archive is then refused as on any
// other error and the exception passes on.
using Progress = std::function<void(std::uint64_t unpacked)>;

// Gives the password of an archive's encrypted members; nothing means "no password".
using PasswordSource = std::function<std::optional<std::string>()>;

// Unpacks every member of `archive` into `folder` (created when missing), recreating the
// members' folders and replacing files of the same name. Returns the path of every unpacked
// file (folder + "/" + member name, "/"-separated) in archive order; folder members are
// created but not returned. `password` is asked at most once, at the first encrypted member.
// Throws VbError 53 when the archive is missing; 321 (as ArchiveRefused) when it is a folder,
// a device or a pipe, is not a ZIP archive, is damaged, holds an unsafe member, or an encrypted member gets no password or a wrong one;
// 75 when a file cannot be written or a member would replace a folder or pass through a
// link. On every error nothing is written into `folder` (files already moved into place when
// a late move fails excepted). Throws 321 as well when the archive passes `limits`: more
// members than allowed, a member over its limit (declared or actual), or members together
// over the total, a member unpacking past the size it declares or past the ratio; nothing is
// then written into `folder`.
std::vector<std::filesystem::path> extract_all(const std::filesystem::path& archive,
                                               const std::filesystem::path& folder, const PasswordSource& password = {},
                                               const Limits& limits = {}, const Progress& progress = {});

}  // namespace korvel::zip
