#pragma once
// Databases of the old platform: Jet 3 and Jet 4 files, read through the mdbtools library and
// copied into a database of ours.
//
// - The Jet file is only read. The copy is written under a temporary name beside the target
//   and renamed over it when whole, so a refused or failed import replaces nothing.
// - Every user table is copied with its columns (types mapped one to one, texts with their
//   widths), its rows (texts decoded from the file's code page, dates as the same serial,
//   currency as the same scaled integer) and its primary index; system tables are left out.
// - The library is not made for hostile files: the reading runs in a child process with a time
//   and memory limit, its printed output is caught, and a file that is plainly not a whole Jet file (size
//   not a whole number of pages, too large, ACE, a database password or encoded pages named in
//   its header) is refused before any parsing.
// - Memo texts and OLE objects are read whole, up to the largest value the child's memory holds
//   through its copies (long_value_limit); a longer one is refused rather than cut.
// - A file whose pages do not hold what its catalogue declares is refused as damaged: a
//   version byte that does not match where the catalogue lies, a table whose usage map lists
//   a page that is not one of its data pages, or fewer or more rows than its definition counts.
// - A refusal throws VbError 3343 with a Spanish message naming the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace korvel::db {

// JetUnknown: a Jet header whose version byte is none of the two Jet versions (damage).
enum class JetFormat { None, Jet3, Jet4, Ace, JetUnknown };

// What the first bytes of the file say it is. None for a missing, short or other file, and at
// once for anything but a regular file (a folder, a FIFO, a device). Never throws.
JetFormat jet_format(const std::filesystem::path& path);

// Copies the Jet database `jet` into a new database of ours at `target`, replacing `target`
// only when the copy is whole. Throws VbError 3343 (with the reason, naming `jet`) when the
// file is not a readable Jet 3 or Jet 4 database.
void import_jet(const std::filesystem::path& jet, const std::filesystem::path& target);

// The database of ours for a file a user brings: the file itself when it is not a Jet file;
// for a Jet file, its import beside it ("<name>.importada.mdb"), made anew each time.
// Throws as import_jet does.
std::filesystem::path import_if_jet(const std::filesystem::path& path);

// How reading one long value (a memo text or an OLE object, kept outside its row) ends.
enum class LongValue { Whole, TooLong, Damaged };

// Room for one piece of a long value: one page.
inline constexpr std::size_t kLongValuePieceBytes = 4096;

// Gathers the stored bytes of one long value into `out`. `length_field` is the first four bytes
// of the value's field in its row: the stored length in its low 30 bits, the kind of storage in
// the two above. `next_piece` copies the value's next piece into its argument (room for
// kLongValuePieceBytes) and answers its length, 0 when none is left. TooLong, before anything is
// read, when the stored length passes `limit`; Damaged when the pieces add up to more or fewer
// bytes than it says (a chain of pieces that loops ends there).
LongValue read_long_value(std::uint32_t length_field, std::uint64_t limit,
                          const std::function<std::size_t(unsigned char* piece)>& next_piece, std::string& out);

// The largest long value (stored bytes) the import takes from a Jet file of `file_bytes`: what
// the reading child's memory budget, 1 GiB + 4 x the file's size, holds through the value's
// copies (stored, unpacked, as UTF-8, bound and written), at most 9 per stored byte, less 512 MiB
// kept for the library and SQLite: every value a file of up to 100 MB can hold (58 MiB for a
// file of 3 MB), and 967 MiB for the largest Jet file of 2 GiB, nearly Jet's own limit of one
// value (1 GiB, its 30-bit length). A text whose UTF-8 passes SQLite's longest value
// (1,000,000,000 bytes) is refused too.
std::uint64_t long_value_limit(std::uintmax_t file_bytes);

}  // namespace korvel::db
