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
//   not a whole number of pages, too large, ACE) is refused before any parsing.
// - A refusal throws VbError 3343 with a Spanish message naming the file.
#include <filesystem>

namespace korvel::db {

enum class JetFormat { None, Jet3, Jet4, Ace };

// What the first bytes of the file say it is. None for a missing, short or other file.
// Never throws.
JetFormat jet_format(const std::filesystem::path& path);

// Copies the Jet database `jet` into a new database of ours at `target`, replacing `target`
// only when the copy is whole. Throws VbError 3343 (with the reason, naming `jet`) when the
// file is not a readable Jet 3 or Jet 4 database.
void import_jet(const std::filesystem::path& jet, const std::filesystem::path& target);

// The database of ours for a file a user brings: the file itself when it is not a Jet file;
// for a Jet file, its import beside it ("<name>.importada.mdb"), made anew each time.
// Throws as import_jet does.
std::filesystem::path import_if_jet(const std::filesystem::path& path);

}  // namespace korvel::db
