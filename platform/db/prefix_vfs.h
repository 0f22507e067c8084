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

// The prefix's first bytes, which the header lock of the layer above transforms.
inline constexpr std::size_t kLockableSize = 256;

enum class PrefixCheck { Intact, Missing, NotIntact };
// Reads the start of the file: Missing when the file cannot be read at all (errno is left set),
// NotIntact when it is shorter than the prefix or its prefix differs (locked or foreign file).
// `past_lockable` compares only the bytes past the lockable ones.
PrefixCheck check_prefix(const std::filesystem::path& path, bool past_lockable = false);

// Name of the VFS (registered on first call) that shifts the main database file past the prefix
// and refuses to open one whose prefix is not intact (with `past_lockable`, whose bytes past the
// lockable ones are not intact). Journals pass through unchanged.
const char* prefix_vfs_name(bool past_lockable = false);

}  // namespace korvel::db::detail
