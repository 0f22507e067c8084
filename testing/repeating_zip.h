#pragma once
// Test fixtures of any unpacked size that stay small on disk: ZIP archives whose members are
// runs of repeated pieces. Each piece is deflated once, on its own, and its compressed form
// repeated, so a member of gigabytes costs a few megabytes and milliseconds to write. A
// member may declare a size other than its real one, as a hostile archive would.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::testing {

struct Piece {
    std::string bytes;
    std::uint64_t times = 1;
};

struct RepeatingMember {
    std::string name;
    std::vector<Piece> pieces;
    std::optional<std::uint64_t> declared;  // the size written in the headers; the real one when unset
};

inline std::uint64_t unpacked_size(const std::vector<Piece>& pieces) {
    std::uint64_t n = 0;
    for (const auto& p : pieces) n += p.bytes.size() * p.times;
    return n;
}

namespace repeating_zip_detail {

// The CRC of `crc_one` (over `len` bytes) repeated `times` times.
inline uLong crc_repeated(uLong crc_one, std::uint64_t len, std::uint64_t times) {
    uLong result = crc32(0L, Z_NULL, 0), square = crc_one;
    std::uint64_t result_len = 0, square_len = len;
    while (times > 0) {
        if (times & 1) {
            result = result_len == 0 ? square : crc32_combine(result, square, static_cast<z_off_t>(square_len));
            result_len += square_len;
        }
        times >>= 1;
        if (times > 0) {
            square = crc32_combine(square, square, static_cast<z_off_t>(square_len));
            square_len *= 2;
        }
    }
    return result;
}

// `bytes` as a raw deflate run that ends on a byte boundary and refers to nothing before it.
inline std::string deflate_piece(const std::string& bytes) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
    std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (r != Z_OK || z.avail_in != 0) throw std::runtime_error("deflate");
    return out;
}

inline void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::uint64_t v) {
    put16(s, static_cast<unsigned>(v & 0xFFFF));
    put16(s, static_cast<unsigned>((v >> 16) & 0xFFFF));
}

// Short pieces repeated many times are first gathered into blocks of 64 KiB or more, since a
// short piece deflated on its own does not shrink.
inline std::vector<Piece> in_blocks(const std::vector<Piece>& pieces) {
    constexpr std::size_t kBlock = 64 * 1024;
    std::vector<Piece> out;
    for (const auto& p : pieces) {
        if (p.times <= 1 || p.bytes.empty() || p.bytes.size() >= kBlock) {
            out.push_back(p);
            continue;
        }
        const std::uint64_t k = std::min<std::uint64_t>(p.times, (kBlock + p.bytes.size() - 1) / p.bytes.size());
        std::string block;
        for (std::uint64_t i = 0; i < k; ++i) block += p.bytes;
        out.push_back({block, p.times / k});
        if (p.times % k != 0) out.push_back({block.substr(0, p.bytes.size() * (p.times % k)), 1});
    }
    return out;
}

// The end records of an archive of `count` members whose directory of `central_size` bytes starts
// at `central_at`: past 65,534 members the 64-bit records and their locator come first, as
// archivers write them.
inline std::string end_records(std::uint64_t count, std::uint64_t central_size, std::uint64_t central_at) {
    const bool wide = count > 0xFFFE;
    std::string end;
    if (wide) {
        const std::uint64_t end64_at = central_at + central_size;
        put32(end, 0x06064b50u);
        put32(end, 44);  // size of the rest of the record
        put32(end, 0);
        put16(end, 45);
        put16(end, 45);
        put32(end, 0);
        put32(end, 0);
        for (int k = 0; k < 2; ++k) {
            put32(end, count);
            put32(end, count >> 32);
        }
        put32(end, central_size);
        put32(end, central_size >> 32);
        put32(end, central_at);
        put32(end, central_at >> 32);
        put32(end, 0x07064b50u);  // its locator
        put32(end, 0);
        put32(end, end64_at);
        put32(end, end64_at >> 32);
        put32(end, 1);
    }
    put32(end, 0x06054b50u);
    put16(end, 0);
    put16(end, 0);
    put16(end, wide ? 0xFFFF : static_cast<unsigned>(count));
    put16(end, wide ? 0xFFFF : static_cast<unsigned>(count));
    put32(end, central_size);
    put32(end, central_at);
    put16(end, 0);
    return end;
}

}  // namespace repeating_zip_detail

// Writes the archive at `path`. Real and declared sizes must stay below 4 GiB.
inline void write_repeating_zip(const std::filesystem::path& path, const std::vector<RepeatingMember>& members) {
    using namespace repeating_zip_detail;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path.string());
    std::string central;
    std::uint64_t offset = 0;
    auto write = [&](const std::string& s) {
        if (std::fwrite(s.data(), 1, s.size(), f) != s.size()) throw std::runtime_error("write failed");
        offset += s.size();
    };
    for (const auto& given : members) {
        const RepeatingMember m{given.name, in_blocks(given.pieces), given.declared};
        std::vector<std::string> chunks;
        std::uint64_t compressed = 2;  // the closing empty block
        uLong crc = crc32(0L, Z_NULL, 0);
        for (const auto& p : m.pieces) {
            chunks.push_back(deflate_piece(p.bytes));
            compressed += chunks.back().size() * p.times;
            const uLong one =
                crc32(0L, reinterpret_cast<const Bytef*>(p.bytes.data()), static_cast<uInt>(p.bytes.size()));
            const std::uint64_t len = p.bytes.size() * p.times;
            if (len > 0)
                crc = crc32_combine(crc, crc_repeated(one, p.bytes.size(), p.times), static_cast<z_off_t>(len));
        }
        const std::uint64_t size = m.declared.value_or(unpacked_size(m.pieces));
        if (size > 0xFFFFFFFFu || unpacked_size(m.pieces) > 0xFFFFFFFFu || compressed > 0xFFFFFFFFu)
            throw std::runtime_error("member too large for a plain ZIP");
        auto header = [&](bool local) {
            std::string h;
            put32(h, local ? 0x04034b50u : 0x02014b50u);
            if (!local) put16(h, (3u << 8) | 20u);  // made on Unix
            put16(h, 20);                           // version needed
            put16(h, 0);                            // flags
            put16(h, 8);                            // deflate
            put16(h, 0);                            // time
            put16(h, 0x21);                         // date: 1980-01-01
            put32(h, crc);
            put32(h, compressed);
            put32(h, size);
            put16(h, static_cast<unsigned>(m.name.size()));
            put16(h, 0);  // extra
            if (!local) {
                put16(h, 0);               // comment
                put16(h, 0);               // disk
                put16(h, 0);               // internal attributes
                put32(h, 0100644u << 16);  // a plain file
                put32(h, offset);
            }
            return h + m.name;
        };
        central += header(false);
        write(header(true));
        for (size_t i = 0; i < chunks.size(); ++i)
            for (std::uint64_t k = 0; k < m.pieces[i].times; ++k) write(chunks[i]);
        write(std::string("\x03\x00", 2));
    }
    const std::uint64_t central_at = offset;
    write(central);
    write(end_records(members.size(), central.size(), central_at));
    if (std::fclose(f) != 0) throw std::runtime_error("write failed");
}

// Writes at `path` an archive of `count` empty members ("m0", "m1", ...), past 65,535 members
// with the 64-bit end records that archivers write then. With `broken_headers` every member's
// local header is missing (the directory points at zeros): an archive that a full check of its
// members refuses as damaged, so that a refusal by its count shows the count was looked at first.
inline void write_empty_members_zip(const std::filesystem::path& path, std::uint64_t count,
                                    bool broken_headers = false) {
    using namespace repeating_zip_detail;
    std::string local, central;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string name = "m" + std::to_string(i);
        auto header = [&](bool is_local) {
            std::string h;
            put32(h, is_local ? 0x04034b50u : 0x02014b50u);
            if (!is_local) put16(h, (3u << 8) | 20u);
            put16(h, 20);
            put16(h, 0);
            put16(h, 0);  // stored
            put16(h, 0);
            put16(h, 0x21);
            put32(h, 0);  // crc of nothing
            put32(h, 0);
            put32(h, 0);
            put16(h, static_cast<unsigned>(name.size()));
            put16(h, 0);
            if (!is_local) {
                put16(h, 0);
                put16(h, 0);
                put16(h, 0);
                put32(h, 0100644u << 16);
                put32(h, local.size());
            }
            return h + name;
        };
        central += header(false);
        const std::string l = header(true);
        local += broken_headers ? std::string(l.size(), '\0') : l;
    }
    const std::string end = end_records(count, central.size(), local.size());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path.string());
    const std::string all = local + central + end;
    const bool ok = std::fwrite(all.data(), 1, all.size(), f) == all.size();
    if (std::fclose(f) != 0 || !ok) throw std::runtime_error("write failed");
}

}  // namespace korvel::testing
