#pragma once
// Files written whole, read whole, and temporary folders.
//
// A file is never half written under its real name: it is written in a private scratch folder
// beside it (".~" + 8 hex digits of the file's name + "." + 6 random characters, 17 bytes
// whatever the length of the name), flushed, and renamed over it. Whatever the writer makes
// there (an archive library's own temporary too) lies in that folder, which the writer holds
// while it lives. Every scratch folder this layer makes bears a mark (a file of the program's
// own in it), and a sweep takes only a marked folder that no live program holds: what a killed
// run left. A user's file or folder that merely has such a name is never taken. Everything here
// throws VbError with VB's file numbers; a 75 keeps the errno behind it and the file or folder
// (VbError::cause, VbError::item).
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/vb_error.h"

namespace korvel::files {

// (Declared first for TempFile; described below.)
void copy_files(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& copies);

// What a running program keeps on a scratch file or folder while a step works in it: an
// exclusive advisory lock (flock) on a descriptor of its own, which the kernel drops when the
// program ends, however it ends. A start's sweep (remove_stale_scratch) passes over what a live
// program holds, by a Hold or a FolderUse, and takes away only what a dead one left. Holds
// are per descriptor: a second Hold::take of a held name fails in the same program too. On a
// file system that keeps no advisory locks nothing is held, and a sweep takes what it finds, as
// it did before holds. Move-only; an empty hold holds nothing.
class Hold {
public:
    Hold() = default;
    ~Hold();
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // Holds the file or folder at `path` (never through a link) when no live program holds it;
    // empty when one does, or when no file or folder stands there. Never throws.
    static Hold take(const std::filesystem::path& path);
    explicit operator bool() const { return fd_ >= 0; }
    // Lets go now.
    void release();

private:
    explicit Hold(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A new file that replaces `target` only when commit() is reached. Write it by path() (or
// fd()); destruction without commit removes it and leaves `target` as it was. The file lies in
// a marked scratch folder of its own beside `target`, held while it lives: anything a writer
// makes beside path() (an archive library's temporary) lies there too, out of every sweep's reach.
class TempFile {
public:
    // Removes the stale temporaries of `target` and makes a new one beside it (mode 0600).
    // Throws VbError 76 when the folder does not exist (keeping ENOENT and `target`), 75 when the
    // file cannot be created.
    explicit TempFile(const std::filesystem::path& target);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The open descriptor of the temporary (owned here; do not close it).
    int fd() const { return fd_; }

    // Flushes the temporary, gives it `mode` (by default: the target's mode and extended
    // attributes when it exists, else 0600, since most files written hold a taxpayer's data;
    // an attribute this user may not set is left out), renames it over the target
    // and flushes the folder. With Flush::No nothing is flushed: the rename alone, for a file
    // that was never flushed where it is made (an archive), so that it costs what it did.
    // Throws VbError 75 when any step fails; the target is then unchanged.
    enum class Flush { Yes, No };
    void commit(std::optional<mode_t> mode = std::nullopt, Flush flush = Flush::Yes);

private:
    friend void copy_files(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>&);
    std::filesystem::path target_, folder_, path_;
    int fd_ = -1;
    Hold hold_;  // the scratch folder, held while the temporary lives
    bool flush_folder_ = true;  // commit flushes the folder (copy_files does it once for all)
};

// The temporary name prefix of `target` (".~" + 8 hex digits + "."), shared by all its
// temporaries.
std::string temporary_prefix(const std::filesystem::path& target);

// Removes the temporaries of `target` that no live writer holds (marked scratch folders of its
// prefix). Never throws.
void remove_stale_temporaries(const std::filesystem::path& target);

// Removes every temporary in `folder` that no live writer holds, whatever its target: for a
// folder where a killed writer may have left one for a name never written again; and the
// earlier release's temporaries, files of the same name form whose prefix is that of a file of
// the folder. Never throws.
void remove_stale_temporaries_in(const std::filesystem::path& folder);

// True when the file at `path` (its links followed) may not be written by this user, or when its
// mode lets no one write it (the read-only attribute of other systems, which binds the
// administrator too); a file on a disk mounted read-only is not (its save names the disk). False
// when it cannot be looked at. Never throws.
bool is_read_only(const std::filesystem::path& path);

// Writes `bytes` as the whole of `target` through a TempFile. Throws as TempFile does.
void write_file(const std::filesystem::path& target, std::string_view bytes, std::optional<mode_t> mode = std::nullopt);

// Copies `from` over `to` through a TempFile, with `from`'s permissions. Throws VbError 53 when
// `from` is not a file, 76 when `to`'s folder does not exist, 75 when the copy fails.
void copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies each `from` over its `to` as copy_file does, flushing the copies together: all are
// written and started to disk before any is flushed, and each folder is flushed once after the
// renames rather than once a file. A copy that fails throws as copy_file does; the copies
// before it are put in place first, the ones after it are not made.
void copy_files(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& copies);

// std::fopen for the files that hold a taxpayer's data: the same modes ("r", "w", "a", with
// "b" and "+"), but a file it creates is readable by its owner only (0600); an existing file
// keeps its mode. Null with errno set when it cannot be opened.
std::FILE* open_private(const std::filesystem::path& file, const char* mode);

// The bytes of the whole file. Throws VbError 53 when it does not exist, 75 when it cannot be
// read.
std::string read_file(const std::filesystem::path& file);

// The file that `name` leads to: `name` itself when it is no symbolic link (also when nothing
// stands there yet), else the absolute path, without links, of the file at the end of its chain
// of links, followed as an open follows them (with the system's protections against links that
// others planted). Throws VbError 75 keeping `name` and the cause: ENOENT for a link that leads
// to nothing, ELOOP for a chain that loops (or is too long), EACCES for a link the system does
// not follow.
std::filesystem::path followed_link(const std::filesystem::path& name);

// The absolute path, without links, at which the file open on `fd` stands now (as the system
// names it); empty when it cannot be told or no name leads to that file any more. Never throws.
std::filesystem::path open_file_path(int fd);

// Why what stands at `path` cannot be read or written as a file, in Spanish words for a message
// ("es una carpeta, no un archivo", "es un enlace a <destino>, que no existe", "es un enlace
// simbólico que forma un ciclo, no lleva a ningún archivo", a FIFO, a device); "" for a regular
// file (through its links) or a name where nothing stands. Looks without opening anything, so a
// FIFO never blocks. Never throws.
std::string not_a_file(const std::filesystem::path& path);

// The end of a Spanish sentence saying why `path` could not be written for the errno `cause`:
// a folder or disk that cannot be written (EROFS, EACCES, EPERM), a full disk (ENOSPC, EDQUOT,
// EFBIG), a name longer than the disk takes (ENAMETOOLONG), what stands at the name (ENOENT,
// ELOOP: not_a_file) or, where nothing stands there, a folder that does not exist (ENOENT,
// ENOTDIR); "" for any other cause. Never throws.
std::string write_failure(int cause, const std::string& path);
// The same for a file error that kept its cause and its file; "" when it kept none.
std::string write_failure(const VbError& error);

// An exclusive advisory lock (flock) on a folder, held while it lives. A file in the folder
// that is read, changed and written again under it loses no change of another process that
// does the same: the second waits for the first. A missing folder is made first, for its owner
// only. A holder writing in the folder is waited for (up to kFolderLockLongest in all); one
// that leaves the folder unchanged for kFolderLockQuiet is taken as stuck, and the wait ends.
// Throws VbError 75 when the folder cannot be made or opened, or the wait ends.
inline constexpr std::chrono::milliseconds kFolderLockQuiet{1000};
inline constexpr std::chrono::milliseconds kFolderLockLongest{10'000};
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

// A shared hold on a scratch folder (the package's flat tables, a package being loaded) for as
// long as a run uses it: any number of runs, of this program or another on the same program
// folder, hold it at once, and empty_unused_folder and remove_unless_held leave a held folder
// alone. The folder is made first when missing, and made again when a sweep took it away
// before it was held. Never throws: a hold that cannot be taken holds nothing.
class FolderUse {
public:
    explicit FolderUse(const std::filesystem::path& folder);
    ~FolderUse();
    FolderUse(const FolderUse&) = delete;
    FolderUse& operator=(const FolderUse&) = delete;

private:
    int fd_ = -1;
};

// Six letters or digits drawn from the system's generator, for a fresh scratch name; "" (errno
// set) when the generator fails. Never throws.
std::string random_name_part();

// Makes a new folder `parent`/`prefix` + 6 letters or digits (its owner's only, with the sticky
// bit; `parent` is made when missing), holds it, and marks it as scratch (is_scratch). A sweep
// that took the new name before it was held makes another one be drawn. Returns its path and
// the hold. Throws VbError 75 when no folder can be made or marked there.
std::pair<std::filesystem::path, Hold> make_held_folder(const std::filesystem::path& parent,
                                                        std::string_view prefix);
// The same for a new empty file (mode 0600) named `prefix` + 6 letters or digits + `suffix`.
std::pair<std::filesystem::path, Hold> make_held_file(const std::filesystem::path& parent, std::string_view prefix,
                                                      std::string_view suffix);

// True when a live program holds the file or folder at `path`. Never throws.
bool is_held(const std::filesystem::path& path);

// Removes the file, or the folder with everything in it, at `path` unless a live program holds
// it, holding it meanwhile; a link there is left, and nothing is removed through a link. True
// when nothing stands at `path` any more. Never throws.
bool remove_unless_held(const std::filesystem::path& path);

// Whether `folder` is a scratch folder a program made (make_held_folder, TempFolder, a
// TempFile's): a folder, not a link, bearing the mark such a program leaves in it, or, killed
// between making the folder and marking it (or between unmarking and removing it), empty with
// the sticky bit it is made with. A folder a user made under a scratch name is neither. Never
// throws.
bool is_scratch(const std::filesystem::path& folder);

// Removes the scratch folder at `folder` with everything in it, its mark last, so that a removal
// cut short still leaves it marked for a later sweep; for its maker, which holds it. True when
// nothing stands there any more. Never throws.
bool remove_scratch(const std::filesystem::path& folder);

// A sweep's removal: the folder at `path` goes, as remove_scratch takes it, only when it is a
// scratch folder (is_scratch) that no live program holds, held meanwhile. True when it went.
// Never throws.
bool remove_stale_scratch(const std::filesystem::path& path);

// Removes the files and links directly in `folder` (never what a link points to, never a
// folder in it) when no FolderUse holds it: what is there was left by a run that was killed.
// Held by none while it removes them. False when it was held, or is missing. Never throws.
bool empty_unused_folder(const std::filesystem::path& folder);

// Makes `folder` and every missing level above it for its owner only (mode 0700); levels that
// exist keep their mode. False when a level cannot be made. Never throws.
bool create_private_folders(const std::filesystem::path& folder);

// Flushes the entries of `folder` (names made, renamed or removed in it) to disk. Never throws.
void sync_folder(const std::filesystem::path& folder);

// A private folder (its owner's only, as make_held_folder makes it) made under `parent` and removed with everything in it on
// destruction, also when the work in between throws. It is held (Hold) while it lives, so that
// another program's start never takes it from under the work, and marked as scratch, so that
// once a kill left it the start takes it (remove_stale_scratch). Move-only.
class TempFolder {
public:
    // Throws VbError 75 when the folder cannot be made.
    explicit TempFolder(const std::filesystem::path& parent = std::filesystem::temp_directory_path(),
                        std::string_view prefix = "korvel-");
    ~TempFolder();
    TempFolder(TempFolder&& other) noexcept;
    TempFolder& operator=(TempFolder&& other) noexcept;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Removes the folder with everything in it now. False when it could not be removed: it is
    // then left, and destruction tries again. After a removal path() is empty.
    bool remove();

private:
    std::filesystem::path path_;
    Hold hold_;
};

// Points between the stages of a long step (a restore, a conversion, a package's load) at which
// a test acts, say runs another program's start there, without depending on timing. Each point
// has a name; nothing runs at them unless a hook is set.
void set_checkpoint_hook(std::function<void(std::string_view point)> hook);
void checkpoint(std::string_view point);
// Whether a hook is set: a point that costs work of its own to reach (a callback an archive
// library makes while it writes) is set up only then.
bool checkpoints_watched();

}  // namespace korvel::files
