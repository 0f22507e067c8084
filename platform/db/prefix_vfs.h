#pragma once
// The 4096-byte prefix of our database files and the SQLite VFS that hides it from the engine.
// Internal to the database layer (the header lock uses the prefix size and layout only through
// the first 256 bytes it transforms).
#include <array>
#include <cstddef>
#include <filesystem>

namespace korvel::db::detail {

inline constexpr std::size_t kPrefixSize = 4096;

// The prefix every database file begins with: byte 0 is 0x00, then a magic text and a version,
// then zeros.
const std::array<unsigned char, kPrefixSize>& file_prefix();

enum class PrefixCheck { Intact, Missing, NotIntact };
// Reads the start of the file: Missing when the file cannot be read at all (errno is left set),
// NotIntact when it is shorter than the prefix or its prefix differs (locked or foreign file).
PrefixCheck check_prefix(const std::filesystem::path& path);

// Name of the VFS (registered on first call) that shifts the main database file past the prefix
// and refuses to open one whose prefix is not intact. Journals pass through unchanged.
const char* prefix_vfs_name();

}  // namespace korvel::db::detail
