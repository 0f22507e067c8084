#pragma once
// File and folder names are looked up without regard to letter case: the program spells one
// name several ways ("Plano" and "PLANO", ".mdb" and ".Mdb"), while Linux file names are
// case-sensitive. Every open, copy, rename, delete and existence check of a path the program
// builds goes through here (common/program_names.h holds the names); new files and folders are created
// under the spelling the caller gives.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::files {

// The path of an existing file or folder whose name matches `path` component by component
// without regard to case: an exact spelling wins, otherwise the one entry of the folder that
// matches. Components with no match or with several (a sibling whose name differs only in case
// belongs to someone else), and those after them, are kept as given, so the result names where the file would be created. A relative
// path is resolved from the current folder and stays relative. Never throws (unreadable
// folders count as having no match).
std::filesystem::path resolve_path(const std::filesystem::path& path);

// The existing file that a destructive operation (delete, replace, empty) may act on: every
// folder exactly as spelled, and the last name exactly or else the one entry of that folder
// that matches it without regard to case. Nothing when the folder is missing, when no entry
// matches, or when several do: a sibling folder or file whose name differs only in case
// belongs to someone else. Never throws.
std::optional<std::filesystem::path> resolve_for_removal(const std::filesystem::path& path);

// Of the entry names of one folder, the one that `name` means, by the rule above: the exact
// spelling, else the one entry that matches without regard to case. Nothing when none or
// several match. For callers that list a folder once and look many names up in it.
std::optional<std::string> name_in(const std::vector<std::string>& names, std::string_view name);

// True when resolve_path(path) exists.
bool exists_nocase(const std::filesystem::path& path);

}  // namespace korvel::files
