#pragma once
// The per-user settings store: text values addressed by application name, section and key,
// as VB's GetSetting, SaveSetting and DeleteSetting see them. Each application name is one
// INI file, "<folder>/<application>.ini", in UTF-8; the folder is $XDG_CONFIG_HOME/korvel/
// ($HOME/.config/korvel/ when XDG_CONFIG_HOME is unset or empty) unless set_settings_folder
// chose another. Section and key names match without regard to case. Every call looks at the
// file and reads it again only when it is no longer the file last read (another inode, size or
// time), so a change by another program is always seen; every change rewrites it safely (a
// temporary file in the same folder, flushed, then renamed over the old one), so two programs
// never see half a file. A file larger than 1 MiB is damaged (no settings file holds more than a
// few kilobytes): it is never read, reads give their defaults, and the next change sets it aside
// as "<application>.ini.damaged" and starts from an empty file.
// Nothing here is thread-safe.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace korvel {

// The value stored under application, section and key; `default_value` when there is none
// (also when the file does not exist or cannot be read). Never throws.
std::string GetSetting(const std::string& application, const std::string& section, const std::string& key,
                       const std::string& default_value = "");

// Every key of a section with its value, in the file's order, read with one look at the file;
// empty when there is none (also when the file does not exist or cannot be read). Never throws.
std::vector<std::pair<std::string, std::string>> GetAllSettings(const std::string& application,
                                                                const std::string& section);

// The value of `key` among `entries` (as GetAllSettings gives them; names match without regard
// to case), or `default_value`.
std::string setting_in(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& key,
                       const std::string& default_value = "");

// Stores `value`, creating the folder, file, section and key as needed.
// Throws VbError 5 for an empty application, section or key name, 75 when the file exists but
// cannot be read, or cannot be written (the old file is then left as it was). The two removals
// below fail the same way.
void SaveSetting(const std::string& application, const std::string& section, const std::string& key,
                 const std::string& value);

// Stores several keys of one section in order with a single rewrite of the file (a key named
// twice keeps the later value). Throws as SaveSetting does; on failure nothing is stored.
void SaveSettings(const std::string& application, const std::string& section,
                  const std::vector<std::pair<std::string, std::string>>& values);

// Removes a whole section with everything in it.
// Throws VbError 5 when the section does not exist, 75 when the file cannot be written.
void DeleteSetting(const std::string& application, const std::string& section);
// Removes one key of a section; a section left empty stays.
// Throws VbError 5 when the key does not exist, 75 when the file cannot be written.
void DeleteSetting(const std::string& application, const std::string& section, const std::string& key);

// The folder of the settings files: the one set by set_settings_folder, otherwise the default
// from the environment (read at each call).
std::filesystem::path settings_folder();
// Puts the settings files in `folder` (tests point it at a temporary folder); an empty path
// goes back to the default.
void set_settings_folder(const std::filesystem::path& folder);

}  // namespace korvel
