#pragma once
// Archives whose members' bytes look like an archive's end record: a stored member may hold
// anything, and a member that deflate cannot shrink stands in the archive as it is. The
// lookalikes that name the end of the file and the archive's own bytes are aimed by writing the
// archive twice: the first writing shows where they land.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>

namespace korvel::testing {

// Bytes deflate cannot shrink.
inline std::string incompressible(std::size_t n, unsigned seed) {
    std::mt19937_64 random(seed);
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t x = random();
        for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(x >> (8 * k));
    }
    return out;
}

// What a member's bytes hold that looks like an archive's end.
enum class Lookalike {
    ShortRecordCommentShort,  // 65,535 members; its comment does not reach the end
    ShortRecordNoDirectory,   // 65,535 members; comment to the end, directory past the file
    ShortRecordOverMembers,   // 65,535 members; comment to the end, "directory" a member's bytes
    WideRecords,              // 2^40 members in a 64-bit record with its locator, all to the end
};

namespace lookalike_detail {
inline void put(std::string& s, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
}  // namespace lookalike_detail

// The lookalike of `kind` standing at `at` of an archive of `size` bytes; its length is the same
// whatever they are.
inline std::string lookalike(Lookalike kind, std::uint64_t at, std::uint64_t size) {
    using lookalike_detail::put;
    std::string s;
    std::uint64_t end_at = at;  // where the short record stands
    const bool wide = kind == Lookalike::WideRecords;
    if (wide) {
        put(s, 0x06064b50, 4);
        put(s, 44, 8);
        put(s, 45, 2);
        put(s, 45, 2);
        put(s, 0, 4);
        put(s, 0, 4);
        put(s, std::uint64_t{1} << 40, 8);
        put(s, std::uint64_t{1} << 40, 8);
        put(s, at, 8);  // the directory said to fill the archive up to the 64-bit record
        put(s, 0, 8);
        put(s, 0x07064b50, 4);
        put(s, 0, 4);
        put(s, at, 8);
        put(s, 1, 4);
        end_at = at + s.size();
    }
    put(s, 0x06054b50, 4);
    put(s, 0, 2);
    put(s, 0, 2);
    put(s, 0xFFFF, 2);
    put(s, 0xFFFF, 2);
    const std::uint64_t to_end = size > end_at + 22 ? size - end_at - 22 : 0;
    switch (kind) {
        case Lookalike::ShortRecordCommentShort:
            put(s, 0x100, 4);
            put(s, 0, 4);
            put(s, 17, 2);
            break;
        case Lookalike::ShortRecordNoDirectory:
            put(s, 0x100, 4);
            put(s, 0xFFFF0000u, 4);
            put(s, to_end, 2);
            break;
        case Lookalike::ShortRecordOverMembers:
            put(s, end_at, 4);  // from the archive's first byte up to the lookalike
            put(s, 0, 4);
            put(s, to_end, 2);
            break;
        case Lookalike::WideRecords:
            put(s, 0xFFFFFFFFu, 4);
            put(s, 0xFFFFFFFFu, 4);
            put(s, to_end, 2);
            break;
    }
    return s;
}

// Writes the file `member` and then, through `write`, the archive `archive` that holds it last,
// until the member's lookalike of `kind` stands whole in the archive where it is aimed, within its
// last 64 KiB. Deflate stores a block it cannot shrink as it is; the few zeros of a lookalike may
// let it shrink one by a byte or two, so the member's length is tried until one stays whole.
// `before` is about how many bytes of the archive come before the member's. Returns the member's
// bytes; empty when no length served.
inline std::string write_with_lookalike(Lookalike kind, const std::filesystem::path& member,
                                        const std::filesystem::path& archive, const std::function<void()>& write,
                                        std::uint64_t before) {
    const std::string marker = "<<end-record lookalike>>";
    const std::string tail = incompressible(64, 7);
    auto put_file = [&](const std::string& bytes) {
        std::ofstream(member, std::ios::binary | std::ios::trunc) << bytes;
    };
    auto archive_bytes = [&] {
        std::ifstream in(archive, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (std::size_t length = 8'000; length < 40'000; length += 1'111) {
        const std::string head = incompressible(length, 2) + marker;
        // Aimed first about where it lands, so that it holds as many zeros as at last.
        put_file(head + lookalike(kind, before + length, before + length + 2'000) + tail);
        write();
        std::string bytes = archive_bytes();
        const std::size_t found = bytes.find(marker);
        if (found == std::string::npos) continue;
        const std::uint64_t at = found + marker.size();
        const std::string placed = lookalike(kind, at, bytes.size());
        put_file(head + placed + tail);
        write();
        bytes = archive_bytes();
        if (bytes.substr(at, placed.size()) == placed && bytes.size() - at < 65'535) return head + placed + tail;
    }
    return "";
}

}  // namespace korvel::testing
