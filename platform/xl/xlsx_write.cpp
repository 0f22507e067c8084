// Writing a workbook as an Office Open XML spreadsheet package. The large parts (sheets and
// shared strings) are built as text in one pass; the package is written to a temporary file
// in the target folder, flushed and renamed over the target, so a failed save leaves the old
// file untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <pugixml.hpp>

#include "platform/files/files.h"
#include "platform/process/process.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/detail.h"
#include "platform/xl/xlsx_names.h"
#include "platform/zip/checkpoint.h"
#include "platform/zip/zip_archive.h"

namespace korvel::xl::detail {

namespace fs = std::filesystem;

namespace {

// The text of one part, appended to in bulk. Its memory is kept while the save goes from part
// to part, so that a save takes fresh pages only for its largest part, not again for each one,
// and those in huge pages. A large text lies in pages of its own, outside the heap, and grows by
// moving its pages rather than copying them (GrowingBytes).
class Text {
public:
    Text() = default;
    Text(Text&& o) noexcept
        : bytes_(std::move(o.bytes_)), start_(std::exchange(o.start_, 0)), size_(std::exchange(o.size_, 0)) {}
    Text& operator=(Text&& o) noexcept {
        if (this != &o) {
            bytes_ = std::move(o.bytes_);
            start_ = std::exchange(o.start_, 0);
            size_ = std::exchange(o.size_, 0);
        }
        return *this;
    }

    size_t size() const { return size_ - start_; }
    const char* data() const { return bytes_.data() + start_; }
    void clear() { size_ = start_ = 0; }
    // Room for about `n` bytes in an empty text, taken at once: grown step by step, a large
    // text would be moved and its pages faulted again at each step.
    void expect(size_t n) {
        if (size_ != 0 || bytes_.capacity() >= n) return;
        bytes_.drop();
        bytes_.grow_to(n, 0);
    }
    // Room for `n` more bytes at the end: write them there, then end_at() just past them.
    char* room(size_t n) {
        const size_t capacity = bytes_.capacity();
        if (capacity - size_ < n) bytes_.grow_to(std::max(size_ + n, capacity * 2), size_);
        return bytes_.data() + size_;
    }
    void end_at(const char* end) { size_ = static_cast<size_t>(end - bytes_.data()); }
    // Leaves `n` bytes free at the front of an empty text, for a head written once the body
    // after it is known (see put_head).
    void leave_front(size_t n) {
        room(n);
        size_ = start_ = n;
    }
    // Puts `head`, of at most the bytes left free, just before the body; the text then starts
    // with it.
    void put_head(std::string_view head) {
        if (head.size() > start_) throw std::logic_error("a part's head is larger than its room");
        start_ -= head.size();
        std::memcpy(bytes_.data() + start_, head.data(), head.size());
    }
    Text& operator+=(std::string_view s) {
        std::memcpy(room(s.size()), s.data(), s.size());
        size_ += s.size();
        return *this;
    }
    Text& operator+=(char c) {
        *room(1) = c;
        ++size_;
        return *this;
    }

private:
    GrowingBytes bytes_;
    size_t start_ = 0, size_ = 0;  // the text is bytes_[start_, size_)
};

// Copies a literal at `p`; returns the end.
template <size_t N>
char* put(char* p, const char (&s)[N]) {
    std::memcpy(p, s, N - 1);
    return p + N - 1;
}

// Bytes that text or an attribute value may have to carry escaped, and the first bytes of
// characters past ASCII, each checked (see append_escaped).
constexpr std::array<bool, 256> kMayEscape = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    for (int c = 0x80; c < 0x100; ++c) t[c] = true;
    for (unsigned char c : std::string_view("&<>\"_")) t[c] = true;
    return t;
}();

// Raised where a text to be written is not UTF-8: no file can carry it as it is.
struct NotText {};

// Where escaped text goes: an element's text, an attribute's value, or a text that an XML
// writer then escapes for XML (only the characters that XML cannot carry are escaped here).
enum class Escape { Text, Attribute, Characters };

// Appends `s` escaped for where it goes. Characters that XML forbids (controls other than tab,
// line feed and carriage return, U+FFFE, U+FFFF) go in the format's own escape, "_x0001_",
// never as themselves or as a character reference; so does a carriage return in text, which
// a reader would otherwise fold. Runs of characters that need nothing are copied whole. Throws
// NotText when `s` is not UTF-8.
template <class Out>
void append_escaped(Out& out, std::string_view s, Escape to) {
    const bool attribute = to == Escape::Attribute, xml = to != Escape::Characters;
    size_t run = 0;  // start of the characters not yet copied
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!kMayEscape[c]) continue;
        char code[8];
        std::string_view with;
        size_t length = 1;  // of the character replaced
        if (c >= 0x80) {
            length = text::utf8_sequence_length(s.substr(i));
            if (length == 0) throw NotText{};
            const bool nonchar = c == 0xEF && s[i + 1] == '\xBF' && (s[i + 2] == '\xBE' || s[i + 2] == '\xBF');
            if (!nonchar) {
                i += length - 1;
                continue;
            }
            with = s[i + 2] == '\xBE' ? "_xFFFE_" : "_xFFFF_";
        } else {
            switch (c) {
                case '&':
                    if (!xml) continue;
                    with = "&amp;";
                    break;
                case '<':
                    if (!xml) continue;
                    with = "&lt;";
                    break;
                case '>':
                    if (!xml) continue;
                    with = "&gt;";
                    break;
                case '"':
                    if (!attribute) continue;
                    with = "&quot;";
                    break;
                case '\n':
                    if (!attribute) continue;
                    with = "&#10;";
                    break;
                case '\r':
                    if (!xml) continue;
                    with = attribute ? "&#13;" : "_x000D_";
                    break;
                case '\t':
                    if (!attribute) continue;
                    with = "&#9;";
                    break;
                case '_':
                    // In text, a literal "_xHHHH_" must not read back as an escaped character
                    // (attribute values are read back as they are).
                    if (attribute || !is_escape_at(s, i)) continue;
                    with = "_x005F_";
                    break;
                default: std::snprintf(code, sizeof code, "_x%04X_", c); with = code;
            }
        }
        out += s.substr(run, i - run);
        out += with;
        i += length - 1;
        run = i + 1;
    }
    out += s.substr(run);
}

// `s` with the characters that XML cannot carry escaped as in cells, for an XML writer that
// escapes the rest.
std::string escaped_characters(std::string_view s) {
    std::string out;
    append_escaped(out, s, Escape::Characters);
    return out;
}

// Numbers as their shortest text that reads back to the same value.
template <class Out>
void append_number(Out& out, double d) {
    char buf[32];
    out += std::string_view(buf, static_cast<size_t>(calc::write_number(buf, d) - buf));
}

template <class Out>
void append_int(Out& out, int64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out += std::string_view(buf, static_cast<size_t>(res.ptr - buf));
}

template <class Out>
void append_cell_name(Out& out, int32_t row, int32_t col) {
    char buf[4];
    out += std::string_view(buf, static_cast<size_t>(calc::write_column_name(buf, col) - buf));
    append_int(out, row);
}

std::string area_name(int32_t r1, int32_t c1, int32_t r2, int32_t c2) {
    std::string s;
    append_cell_name(s, r1, c1);
    if (r1 != r2 || c1 != c2) {
        s += ':';
        append_cell_name(s, r2, c2);
    }
    return s;
}

// The workbook's distinct texts in the order first met. They are found again through tables
// of their hashes (open addressing, a power of two in size, so that a lookup takes no division):
// one for texts of up to 8 bytes, keyed by their bytes themselves, and one for longer texts,
// which stay in the cells (no cell changes while the workbook is saved).
class SharedStrings {
public:
    SharedStrings() : slots_(1024), short_slots_(1024) {}

    // The index of a cell's text, viewed where the cell keeps it.
    uint32_t add(std::string_view s) {
        ++count_;
        // A short text is often kept inside its cell, so each cell's copy has its own address;
        // its bytes are its key.
        if (s.size() <= kShort) return find_or_add_short(s);
        // Text read from a file is one object shared by every cell that shows it, so the text
        // last seen at an address gives its index again without hashing and comparing: no cell
        // changes during the save, so one address holds one text throughout.
        Seen& seen = recent_[(reinterpret_cast<uintptr_t>(s.data()) >> 3) & (kRecent - 1)];
        if (seen.text == s.data() && seen.size == s.size()) return seen.index;
        seen = {s.data(), s.size(), find_or_add(s)};
        return seen.index;
    }

    // How many distinct texts were added.
    size_t unique() const { return order_.size(); }

    void xml(Text& out) const {
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"";
        out += kNsMain;
        out += "\" count=\"";
        append_int(out, static_cast<int64_t>(count_));
        out += "\" uniqueCount=\"";
        append_int(out, static_cast<int64_t>(order_.size()));
        out += "\">";
        for (std::string_view s : order_) {
            bool keep = !s.empty() && (s.front() == ' ' || s.back() == ' ' || s.find_first_of("\n\t") != s.npos);
            out += keep ? "<si><t xml:space=\"preserve\">" : "<si><t>";
            append_escaped(out, s, Escape::Text);
            out += "</t></si>";
        }
        out += "</sst>";
    }

private:
    static constexpr size_t kRecent = 4096;
    static constexpr size_t kShort = 8;
    static constexpr uint32_t kFree = UINT32_MAX;
    struct Seen {
        const char* text = nullptr;
        size_t size = 0;
        uint32_t index = 0;
    };
    struct Slot {
        uint64_t hash = 0;
        uint32_t index = kFree;
    };
    struct ShortSlot {
        uint64_t key = 0;  // the text's bytes (see short_key), which with its size are the text
        uint32_t size = 0;
        uint32_t index = kFree;
    };

    static uint64_t hash_of(std::string_view s) {
        uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
        size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        }
        uint64_t w = 0;
        std::memcpy(&w, s.data() + i, s.size() - i);
        h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
        return h ^ (h >> 29);
    }

    // The bytes of a text of at most 8 bytes in one word, read in fixed-size loads: for a given
    // size, different texts give different words.
    static uint64_t short_key(std::string_view s) {
        const char* p = s.data();
        const size_t n = s.size();
        if (n >= 4) {  // the first four bytes and the last four, overlapping below 8
            uint32_t first, last;
            std::memcpy(&first, p, 4);
            std::memcpy(&last, p + n - 4, 4);
            return first | static_cast<uint64_t>(last) << 32;
        }
        if (n == 0) return 0;
        return static_cast<uint64_t>(static_cast<unsigned char>(p[0])) |
               static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
               static_cast<uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
    }
    static uint64_t short_hash(uint64_t key, uint32_t size) {
        uint64_t h = (key ^ size) * 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 32);
    }

    uint32_t next_index(std::string_view s) {
        order_.push_back(s);
        return static_cast<uint32_t>(order_.size() - 1);
    }

    uint32_t find_or_add_short(std::string_view s) {
        const uint64_t key = short_key(s);
        const auto size = static_cast<uint32_t>(s.size());
        const size_t mask = short_slots_.size() - 1;
        for (size_t i = short_hash(key, size) & mask;; i = (i + 1) & mask) {
            ShortSlot& slot = short_slots_[i];
            if (slot.index == kFree) {
                slot = {key, size, next_index(s)};
                const uint32_t index = slot.index;
                if (++short_count_ * 2 > short_slots_.size())
                    grow(short_slots_, [](const ShortSlot& t) { return short_hash(t.key, t.size); });
                return index;
            }
            if (slot.key == key && slot.size == size) return slot.index;
        }
    }

    uint32_t find_or_add(std::string_view s) {
        const uint64_t h = hash_of(s);
        const size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.index == kFree) {
                slot = {h, next_index(s)};
                const uint32_t index = slot.index;
                if (++long_count_ * 2 > slots_.size()) grow(slots_, [](const Slot& t) { return t.hash; });
                return index;
            }
            if (slot.hash == h && order_[slot.index] == s) return slot.index;
        }
    }

    // Twice the slots, each placed again by its hash.
    template <class S, class Hash>
    static void grow(std::vector<S>& slots, Hash hash) {
        std::vector<S> bigger(slots.size() * 2);
        const size_t mask = bigger.size() - 1;
        for (const S& slot : slots) {
            if (slot.index == kFree) continue;
            size_t i = hash(slot) & mask;
            while (bigger[i].index != kFree) i = (i + 1) & mask;
            bigger[i] = slot;
        }
        slots = std::move(bigger);
    }

    std::vector<Slot> slots_;             // texts longer than kShort
    std::vector<ShortSlot> short_slots_;  // the others
    size_t long_count_ = 0, short_count_ = 0;
    std::vector<std::string_view> order_;
    std::array<Seen, kRecent> recent_{};  // by the text's address
    size_t count_ = 0;
};

// The characters (UTF-16 units, as the format counts them) of UTF-8 text.
size_t cell_chars(std::string_view s) {
    size_t units = 0;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        units += static_cast<size_t>((c & 0xC0) != 0x80) + static_cast<size_t>(c >= 0xF0);
    }
    return units;
}

// A save's watch over what its file holds, counted as the parts are made against the caps by
// which the open reads them (FileCounts, part_too_large, cell_limits()): a workbook whose file
// the open would refuse is refused (VbError 1004, in the user's words, naming the sheet or the
// cell) as soon as that shows, before the file is replaced. Parts are made one at a time, in
// the archive's order, so one watch serves them all.
class SaveChecks {
public:
    explicit SaveChecks(const fs::path& file) : file_(file.filename().string()) {}

    [[noreturn]] void refuse(const std::string& why) const {
        throw VbError(1004,
                      "No se puede guardar '" + file_ + "': " + why + "; el archivo no se podría volver a abrir.");
    }

    // A cell's text that the file holds once: a shared text met for the first time, or the
    // text a formula gave.
    void text(std::string_view t, const Worksheet& ws, int32_t row, int32_t col) {
        if (!calc::fits_in_cell(t))
            refuse(place(ws, row, col) + " tiene un texto de " + std::to_string(cell_chars(t)) +
                   " caracteres y una celda puede tener a lo más " + std::to_string(kMaxCellChars));
        if (!text::is_valid_utf8(t)) refuse(place(ws, row, col) + not_text());
        if (!counts_.add_text(t.size())) refuse_text();
    }

    // A cell's formula as it is written, without its "=": the open parses it again from this.
    // Returns what each other cell of a fill-down written with this text builds when read
    // besides the tree they share (see filled_formula).
    size_t formula(std::string_view f, const Worksheet& ws, int32_t row, int32_t col) {
        if (!calc::fits_in_cell(f))
            refuse("la fórmula de " + place(ws, row, col) + " tiene " + std::to_string(cell_chars(f)) +
                   " caracteres y una fórmula puede tener a lo más " + std::to_string(kMaxCellChars));
        if (!text::is_valid_utf8(f)) refuse("la fórmula de " + place(ws, row, col) + not_text());
        if (!counts_.add_formula_text(f.size())) refuse_formula_text(ws, row, col);
        const calc::Formula parsed = calc::Formula::parse(f);
        if (!counts_.add_formula_built(FileCounts::built_by(parsed, true))) refuse_formula_memory(ws, row, col);
        return FileCounts::built_by(parsed, false);
    }

    // A cell of a fill-down written in the shared form, which the open reads as its first
    // cell's formula text, of `size` bytes, moved: that text counted again, and `cost`, what
    // the cell builds besides the tree it shares (as formula() gave it).
    void filled_formula(size_t size, size_t cost, const Worksheet& ws, int32_t row, int32_t col) {
        if (!counts_.add_formula_text(size)) refuse_formula_text(ws, row, col);
        if (!counts_.add_formula_built(cost)) refuse_formula_memory(ws, row, col);
    }

    // The texts a sheet's formulas gave, `sheet` bytes, after `book` bytes of those of the sheets
    // before it: known before anything is made, a sheet or a workbook they alone carry past its
    // cap is refused at once (its part holds them, and the open counts each one).
    void formula_results(const Worksheet& ws, uint64_t sheet, uint64_t book) const {
        if (book > cell_limits().text) refuse_text();
        if (sheet > cell_limits().part) refuse_part("xl/worksheets/", ws.name());
    }

    // Whether a sheet's part of `bytes` so far already passes what the open takes.
    void sheet_so_far(const Worksheet& ws, uint64_t bytes) const {
        if (bytes > cell_limits().part) refuse_part("xl/worksheets/", ws.name());
    }

    // What a sheet's part holds besides its rows and cells, as elements: the open reads it whole
    // as a tree.
    void sheet_elements(const Worksheet& ws, size_t elements) const {
        if (elements > cell_limits().tree_elements)
            refuse("la hoja " + ws.name() + " tiene más celdas combinadas y columnas de las que puede tener una hoja");
    }

    // A part kept as another program wrote it: its size alone (the open reads it as bytes).
    void kept_part(const std::string& name, const Text& made) {
        if (part_too_large(name, made.size(), parts_)) refuse_part(name, {});
        parts_ += made.size();
    }

    // A part made: its size against the caps on a part and on all of them together, and the
    // elements of one the open reads whole as a tree. `sheet` names a sheet's part.
    void part(const std::string& name, const Text& made, const std::string& sheet = {}) {
        if (part_too_large(name, made.size(), parts_)) refuse_part(name, sheet);
        parts_ += made.size();
        if (!sheet.empty()) return;
        size_t elements = 0;
        for (const char *at = made.data(), *end = made.data() + made.size();
             (at = static_cast<const char*>(std::memchr(at, '<', static_cast<size_t>(end - at)))) != nullptr; ++at)
            ++elements;
        if (elements > cell_limits().tree_elements)
            refuse(name.find("sharedStrings") != std::string::npos
                       ? "el libro tiene más textos distintos de los que puede tener un libro"
                       : "la parte " + name + " del archivo tendría más elementos de los que puede tener");
    }

private:
    static std::string place(const Worksheet& ws, int32_t row, int32_t col) { return cell_place(ws.name(), row, col); }
    static std::string not_text() { return " tiene bytes que no forman caracteres de texto"; }
    [[noreturn]] void refuse_formula_text(const Worksheet& ws, int32_t row, int32_t col) const {
        refuse("las fórmulas del libro tienen más texto que los " + size_words(cell_limits().formula_text) +
               " que puede tener un libro (se pasan en " + place(ws, row, col) + ")");
    }
    [[noreturn]] void refuse_formula_memory(const Worksheet& ws, int32_t row, int32_t col) const {
        refuse(formula_memory_passed(place(ws, row, col)));
    }
    [[noreturn]] void refuse_text() const {
        refuse("el libro tiene más texto en sus celdas que los " + size_words(cell_limits().text) +
               " que puede tener un libro");
    }
    [[noreturn]] void refuse_part(const std::string& name, const std::string& sheet) const {
        const CellLimits& caps = cell_limits();
        if (!sheet.empty())
            refuse("la hoja " + sheet + " ocuparía en el archivo más que los " + size_words(caps.part) +
                   " que puede ocupar una hoja");
        if (name.find("sharedStrings") != std::string::npos)
            refuse("los textos del libro ocuparían en el archivo más que los " + size_words(caps.part) +
                   " que pueden ocupar");
        refuse("el archivo ocuparía más de lo que puede ocupar un libro (la parte " + name + ")");
    }

    std::string file_;
    FileCounts counts_;
    uint64_t parts_ = 0;  // bytes of the parts made so far
};

// The fill-downs of a sheet, written in the format's shared form, so that the open shares their
// parsed tree again and counts it once, as when they were read: the cells whose formulas share
// one tree at one origin (their cell less the move each applies), the first of them in the
// part's order standing at the top left of the block the others fill, which carries the text.
// A cell of that tree left of the first one, and every cell of a first one whose move turned a
// reference to #REF! (its text moved again would keep it), are written whole.
class FillDowns {
public:
    struct Block {
        int32_t row = 0, col = 0, last_row = 0, last_col = 0;  // the first cell and the far corner
        size_t cells = 0;
        bool whole = false;         // the first cell's text, moved, gives each other cell's formula
        uint32_t index = 0;         // its number in the part, given as its first cell is written
        size_t text = 0, cost = 0;  // its first cell's text and what each other cell builds (SaveChecks)
    };

    // Notes a formula cell of the sheet, in the part's order.
    void note(const calc::Formula& f, int32_t row, int32_t col) {
        const calc::Formula::TreeUse use = f.tree_use();
        if (!use.shared) return;
        auto [it, fresh] = blocks_.try_emplace(Key{use.tree, row - use.rows, col - use.cols});
        Block& b = it->second;
        if (fresh) {
            b = Block{row, col, row, col, 1, f.moves_whole()};
        } else if (col >= b.col) {
            b.last_row = row;
            b.last_col = std::max(b.last_col, col);
            ++b.cells;
        }
    }

    // The fill-down of a formula cell, or null when the cell is written whole.
    Block* of(const calc::Formula& f, int32_t row, int32_t col) {
        if (blocks_.empty()) return nullptr;
        const calc::Formula::TreeUse use = f.tree_use();
        if (!use.shared) return nullptr;
        const auto it = blocks_.find(Key{use.tree, row - use.rows, col - use.cols});
        if (it == blocks_.end()) return nullptr;
        Block& b = it->second;
        return b.cells > 1 && b.whole && col >= b.col ? &b : nullptr;
    }

private:
    struct Key {
        const void* tree;
        int32_t row, col;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            const uint64_t at =
                static_cast<uint64_t>(static_cast<uint32_t>(k.row)) << 32 | static_cast<uint32_t>(k.col);
            return std::hash<const void*>()(k.tree) ^ (at * 0x9E3779B97F4A7C15ull);
        }
    };
    std::unordered_map<Key, Block, KeyHash> blocks_;
};

void append_protection(std::string& out, const Protection& p, const char* prefix) {
    if (p.hash.empty()) return;
    std::string pre(prefix);
    auto attr = [&](const std::string& name, const std::string& v) {
        out += " " + (pre.empty() ? name : pre + static_cast<char>(std::toupper(name[0])) + name.substr(1)) + "=\"";
        append_escaped(out, v, Escape::Attribute);
        out += "\"";
    };
    attr("algorithmName", p.algorithm);
    attr("hashValue", p.hash);
    attr("saltValue", p.salt);
    attr("spinCount", std::to_string(p.spin));
}

// Room that one cell's markup takes at most, leaving out a formula and text written inline
// (those are appended with their own room): reference, style, type and a value of up to 32
// characters, each copied whole into its place.
constexpr size_t kCellRoom = 128;

// What a sheet's part takes for each of its cells, its rows' markup included, in a report of
// numbers and shared texts (about 41 bytes measured): the room its text is given at once.
constexpr size_t kCellBytes = 48;

// A workbook whose sheets all have fewer cells is made in less time than a thread takes to start.
constexpr size_t kCellsWorthAThread = 4096;

// The longest reference of an area ("XFD1048576:XFD1048576").
constexpr size_t kAreaNameRoom = 21;

// Every column's letters, made once: a cell's reference copies them whole from here.
struct ColumnName {
    char text[3];
    uint8_t size;
};
const std::vector<ColumnName>& column_names() {
    static const std::vector<ColumnName> names = [] {
        std::vector<ColumnName> all(calc::kMaxCols + 1, ColumnName{});
        for (int32_t col = 1; col <= calc::kMaxCols; ++col)
            all[col].size = static_cast<uint8_t>(calc::write_column_name(all[col].text, col) - all[col].text);
        return all;
    }();
    return names;
}

// A cell's reference: its column's letters and its row's number (of at most 7 digits, in a
// buffer of 8 or more), each copied whole.
char* put_reference(char* p, const ColumnName& name, const char* number, size_t number_size) {
    std::memcpy(p, &name, sizeof name);
    p += name.size;
    std::memcpy(p, number, 8);
    return p + number_size;
}

// A cell's t attribute, padded so that it is copied whole.
struct TypeAttribute {
    char text[16];
    size_t size;
};
constexpr TypeAttribute kTypeSharedText{" t=\"s\"", 6}, kTypeFormulaText{" t=\"str\"", 8}, kTypeBoolean{" t=\"b\"", 6},
    kTypeError{" t=\"e\"", 6};

// The cell's value as it is written in <v>, and the type it is written with.
struct CellValue {
    const TypeAttribute* type = nullptr;  // none for a number
    char value[32];                       // a short value, or
    size_t value_size = 0;
    std::optional<std::string_view> text;  // a formula's text result, written escaped
};

// Text is viewed where the cell keeps it, which stays put for the whole save. A plain number,
// most cells, is read where it lies, without a Variant.
void value_of(const Cell& c, SharedStrings& ss, CellValue& out) {
    const double* plain = c.if_double();
    const VarType kind = plain ? VarType::Double : c.type();
    switch (kind) {
        case VarType::Empty: break;
        case VarType::String:
            if (c.formula) {
                out.type = &kTypeFormulaText;
                out.text = c.text_view();
            } else {
                out.type = &kTypeSharedText;
                out.value_size = static_cast<size_t>(
                    std::to_chars(out.value, out.value + sizeof out.value, ss.add(c.text_view())).ptr - out.value);
            }
            break;
        case VarType::Boolean:
            out.type = &kTypeBoolean;
            out.value[0] = c.value().boolean() ? '1' : '0';
            out.value_size = 1;
            break;
        case VarType::Error:
            out.type = &kTypeError;
            out.value_size = std::string_view(cell_error_text(c.value().error())).copy(out.value, sizeof out.value);
            break;
        default: {
            double x;
            if (plain) {
                x = *plain;
            } else {
                const Variant v = c.value();
                const double* n = v.if_double();
                x = n ? *n : v.to_double();
            }
            if (std::isfinite(x)) {
                out.value_size = static_cast<size_t>(calc::write_number(out.value, x) - out.value);
            } else {  // an overflow is stored as the error it shows
                out.type = &kTypeError;
                out.value_size = std::string_view(cell_error_text(CellError::Num)).copy(out.value, sizeof out.value);
            }
        }
    }
}

// The attributes of a row of a height of its own or hidden (" ht=\"30\" customHeight=\"1\"").
std::string row_attributes(const SheetData::RowFormat& f) {
    std::string out;
    if (f.height > 0) {
        out += " ht=\"";
        append_number(out, f.height);
        out += "\" customHeight=\"1\"";
    }
    if (f.hidden) out += " hidden=\"1\"";
    return out;
}

// A kept <sheetPr> with the sheet's tab colour, `tab` (none when empty), as its first child.
std::string kept_properties(const std::string& kept, const std::string& tab) {
    pugi::xml_document doc;
    if (!doc.load_string(kept.c_str())) return kept;
    auto pr = doc.first_child();
    if (!tab.empty()) {
        pugi::xml_document t;
        t.load_string(tab.c_str());
        pr.prepend_copy(t.first_child());
    }
    std::ostringstream os;
    pr.print(os, "", pugi::format_raw);
    return os.str();
}

// Kept <sheetViews> with the sheet's own state: its first view selected or not, and the
// selection of its active pane the sheet's.
std::string kept_views(const std::string& kept, const SheetData& d, bool selected) {
    pugi::xml_document doc;
    if (!doc.load_string(kept.c_str())) return kept;
    auto view = doc.first_child().child("sheetView");
    view.remove_attribute("tabSelected");
    if (selected) {
        // After workbookViewId's place among the attributes would be tidier; any place is valid.
        view.append_attribute("tabSelected") = "1";
    }
    std::string active = view.child("pane").attribute("activePane").value();
    if (active.empty()) active = "topLeft";
    pugi::xml_node sel;
    for (auto s : view.children("selection")) {
        std::string pane = s.attribute("pane").value();
        if ((pane.empty() ? "topLeft" : pane) == active) sel = s;
    }
    if (!sel) {
        sel = view.append_child("selection");
        if (active != "topLeft") sel.append_attribute("pane") = active.c_str();
    }
    std::string cell;
    append_cell_name(cell, d.active_row, d.active_col);
    (sel.attribute("activeCell") ? sel.attribute("activeCell") : sel.append_attribute("activeCell")) = cell.c_str();
    const std::string area = area_name(d.selection.row1, d.selection.col1, d.selection.row2, d.selection.col2);
    (sel.attribute("sqref") ? sel.attribute("sqref") : sel.append_attribute("sqref")) = area.c_str();
    std::ostringstream os;
    doc.first_child().print(os, "", pugi::format_raw);
    return os.str();
}

// The sheet's rows are written in one walk, which also finds the used area (by the rule of
// Worksheet::used_range); the head, which names that area, is put in front of them at the end.
void sheet_xml(Worksheet& ws, SharedStrings& ss, bool selected, FillDowns& fills, SaveChecks& checks,
               const std::string& drawing_id, Text& out) {
    const SheetData& d = ws.data();
    std::string before = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"";
    before += kNsMain;
    before += "\" xmlns:r=\"";
    before += kNsOfficeRel;
    before += "\">";
    std::string tab;
    if (d.tab_color != kXlColorIndexNone) {
        char rgb[16];
        std::snprintf(rgb, sizeof rgb, "FF%06X", palette_rgb(d.tab_color));
        tab = std::string("<tabColor rgb=\"") + rgb + "\"/>";
    }
    if (!d.kept.properties.empty())
        before += kept_properties(d.kept.properties, tab);
    else if (!tab.empty())
        before += "<sheetPr>" + tab + "</sheetPr>";
    before += "<dimension ref=\"";
    std::string after = "\"/>";
    if (!d.kept.views.empty()) {
        after += kept_views(d.kept.views, d, selected);
    } else {
        after += "<sheetViews><sheetView workbookViewId=\"0\"";
        if (selected) after += " tabSelected=\"1\"";
        after += "><selection activeCell=\"";
        append_cell_name(after, d.active_row, d.active_col);
        after += "\" sqref=\"" + area_name(d.selection.row1, d.selection.col1, d.selection.row2, d.selection.col2) +
                 "\"/></sheetView></sheetViews>";
    }
    if (!d.kept.no_format) after += d.kept.format.empty() ? "<sheetFormatPr defaultRowHeight=\"15\"/>" : d.kept.format;
    std::string cols;
    for (const auto& [col, info] : d.columns) {
        if (info.width <= 0 && !info.hidden && info.style == 0) continue;
        cols += "<col min=\"" + std::to_string(col) + "\" max=\"" + std::to_string(col) + "\"";
        // A column that only has a format of its own keeps the sheet's default width.
        if (info.width > 0 || info.hidden) {
            cols += " width=\"";
            append_number(cols, info.width > 0 ? info.width : 9.140625);
            cols += "\"";
        }
        if (info.style != 0) cols += " style=\"" + std::to_string(info.style) + "\"";
        if (info.width > 0) cols += " customWidth=\"1\"";
        if (info.hidden) cols += " hidden=\"1\"";
        cols += "/>";
    }
    if (!cols.empty()) after += "<cols>" + cols + "</cols>";
    after += "<sheetData>";
    out.leave_front(before.size() + kAreaNameRoom + after.size());

    const std::vector<ColumnName>& names = column_names();
    auto formats_at = d.row_formats.begin();
    uint32_t next_fill = 0;                               // the number of the next fill-down met
    int32_t r1 = 0, r2 = 0, c1 = calc::kMaxCols, c2 = 1;  // the used area, as in used_range
    for (const auto& [r, row] : d.rows) {
        if (!row.cells.empty()) {
            if (!r1) r1 = r;
            r2 = r;
            c1 = std::min<int32_t>(c1, row.cells.front().col);
            c2 = std::max<int32_t>(c2, row.cells.back().col);
        }
        // Rows of a height of their own or hidden, with cells or before them without.
        const SheetData::RowFormat* format = nullptr;
        if (formats_at != d.row_formats.end()) {
            for (; formats_at != d.row_formats.end() && formats_at->first < r; ++formats_at)
                out +=
                    "<row r=\"" + std::to_string(formats_at->first) + "\"" + row_attributes(formats_at->second) + "/>";
            if (formats_at != d.row_formats.end() && formats_at->first == r) format = &(formats_at++)->second;
        }
        // The row's number, written once and copied whole into every cell's reference.
        char number[16];
        const size_t number_size = static_cast<size_t>(std::to_chars(number, number + sizeof number, r).ptr - number);
        char* p = out.room(32);
        p = put(p, "<row r=\"");
        std::memcpy(p, number, 8);  // at most 7 digits
        if (format) {
            out.end_at(put(p + number_size, "\""));
            out += row_attributes(*format);
            p = out.room(1);
            *p++ = '>';
        } else {
            p = put(p + number_size, "\">");
        }
        out.end_at(p);
        for (const Cell& c : row.cells) {
            CellValue v;
            const size_t texts = ss.unique();
            value_of(c, ss, v);
            if (ss.unique() != texts) checks.text(c.text_view(), ws, r, c.col);
            p = out.room(kCellRoom);
            p = put(p, "<c r=\"");
            const ColumnName& name = names[c.col];
            p = put_reference(p, name, number, number_size);
            *p++ = '"';
            if (c.style != 0) {
                p = put(p, " s=\"");
                p = std::to_chars(p, p + 10, c.style).ptr;
                *p++ = '"';
            }
            if (v.type) {
                std::memcpy(p, v.type->text, sizeof v.type->text);
                p += v.type->size;
            }
            const bool has_value = v.text ? !v.text->empty() : v.value_size > 0;
            // The cells of an array formula's block past its first hold only its values.
            const FormulaCell* formula =
                c.formula && !c.formula->block_row && !c.formula->block_col ? c.formula.get() : nullptr;
            if (!formula && !has_value) {
                out.end_at(put(p, "/>"));
                continue;
            }
            *p++ = '>';
            FillDowns::Block* fill = formula && !formula->array ? fills.of(formula->formula, r, c.col) : nullptr;
            if (fill && (r != fill->row || c.col != fill->col)) {
                // A cell that the fill-down's first cell gives, moved.
                checks.filled_formula(fill->text, fill->cost, ws, r, c.col);
                p = put(p, "<f t=\"shared\" si=\"");
                p = put(std::to_chars(p, p + 10, fill->index).ptr, "\"/>");
                out.end_at(p);
                p = out.room(kCellRoom);
            } else if (formula) {
                if (formula->array) {
                    p = put(p, "<f t=\"array\" ref=\"");
                    if (const Area* block = array_block(ws.workbook().data(), ws, r, c.col)) {
                        const std::string area = area_name(block->row1, block->col1, block->row2, block->col2);
                        std::memcpy(p, area.data(), area.size());
                        p = put(p + area.size(), "\">");
                    } else {
                        p = put(put_reference(p, name, number, number_size), "\">");
                    }
                } else if (fill) {
                    fill->index = next_fill++;
                    p = put(p, "<f t=\"shared\" ref=\"");
                    const std::string block = area_name(fill->row, fill->col, fill->last_row, fill->last_col);
                    std::memcpy(p, block.data(), block.size());
                    p = put(p + block.size(), "\" si=\"");
                    p = put(std::to_chars(p, p + 10, fill->index).ptr, "\">");
                } else {
                    p = put(p, "<f>");
                }
                out.end_at(p);
                const std::string text = formula->formula.file_text();
                const std::string_view body = std::string_view(text).substr(text.starts_with("=") ? 1 : 0);
                const size_t cost = checks.formula(body, ws, r, c.col);
                if (fill) {
                    fill->text = body.size();
                    fill->cost = cost;
                }
                append_escaped(out, body, Escape::Text);
                checks.sheet_so_far(ws, out.size());
                p = put(out.room(kCellRoom), "</f>");
            }
            if (has_value) {
                p = put(p, "<v>");
                if (v.text) {
                    checks.text(*v.text, ws, r, c.col);
                    out.end_at(p);
                    append_escaped(out, *v.text, Escape::Text);
                    checks.sheet_so_far(ws, out.size());
                    p = out.room(kCellRoom);
                } else {
                    std::memcpy(p, v.value, sizeof v.value);
                    p += v.value_size;
                }
                p = put(p, "</v>");
            }
            out.end_at(put(p, "</c>"));
        }
        out += "</row>";
        checks.sheet_so_far(ws, out.size());
    }
    for (; formats_at != d.row_formats.end(); ++formats_at)
        out += "<row r=\"" + std::to_string(formats_at->first) + "\"" + row_attributes(formats_at->second) + "/>";
    out += "</sheetData>";
    std::string tail;
    // The kept elements go among the layer's own in the format's order.
    auto kept_until = d.kept.elements.begin();
    const auto kept_before = [&](std::string_view element) {
        const int rank = element_rank(kSheetElements, element);
        for (; kept_until != d.kept.elements.end() && kept_until->rank < rank; ++kept_until) tail += kept_until->xml;
    };
    kept_before("sheetProtection");
    if (d.protection.on) {
        tail += "<sheetProtection";
        append_protection(tail, d.protection, "");
        if (d.protect_contents) tail += " sheet=\"1\"";
        if (d.protect_objects) tail += " objects=\"1\"";
        if (d.protect_scenarios) tail += " scenarios=\"1\"";
        tail += "/>";
    }
    kept_before("mergeCells");
    if (!d.merged.empty()) {
        tail += "<mergeCells count=\"" + std::to_string(d.merged.size()) + "\">";
        for (const Area& m : d.merged) tail += "<mergeCell ref=\"" + area_name(m.row1, m.col1, m.row2, m.col2) + "\"/>";
        tail += "</mergeCells>";
    }
    // The drawing of the comments kept from another program's file (see write_workbook_file);
    // a kept drawing of another kind ranks as this one, and never stands beside it.
    kept_before("legacyDrawingHF");
    if (!d.kept_comments.drawing.empty()) tail += "<legacyDrawing r:id=\"" + drawing_id + "\"/>";
    for (; kept_until != d.kept.elements.end(); ++kept_until) tail += kept_until->xml;
    tail += "</worksheet>";
    out += tail;
    const std::string head = before + (r1 ? area_name(r1, c1, r2, c2) : area_name(1, 1, 1, 1)) + after;
    // The open reads what stands around the rows whole, as a tree.
    checks.sheet_elements(
        ws, static_cast<size_t>(std::count(head.begin(), head.end(), '<') + std::count(tail.begin(), tail.end(), '<')));
    out.put_head(head);
}

std::string styles_xml(const StyleTable& styles) {
    std::unordered_map<std::string, int> custom;
    std::string numfmts;
    std::vector<int> ids(styles.size());
    for (size_t i = 0; i < styles.size(); ++i) {
        const std::string& f = styles.get(static_cast<uint32_t>(i)).number_format;
        int id = builtin_format_id(f);
        if (id < 0) {
            auto [it, fresh] = custom.try_emplace(f, 164 + static_cast<int>(custom.size()));
            id = it->second;
            if (fresh) {
                numfmts += "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"";
                append_escaped(numfmts, f, Escape::Attribute);
                numfmts += "\"/>";
            }
        }
        ids[i] = id;
    }
    // Fills and borders in use: fills 0 and 1 are the two every file reserves, border 0 none.
    // A border is its edges, drawn as thin lines, or the lines a file drew (Style::border).
    std::map<int, int> fill_ids;
    std::map<std::pair<int, int>, int> border_ids{{{0, 0}, 0}};
    for (size_t i = 0; i < styles.size(); ++i) {
        const Style& st = styles.get(static_cast<uint32_t>(i));
        if (st.fill != kXlColorIndexNone) fill_ids.emplace(st.fill, 0);
        border_ids.emplace(std::pair{int{st.borders}, int{st.border}}, 0);
    }
    std::string fills =
        "<fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>";
    int next_fill = 2;
    for (auto& [index, id] : fill_ids) {
        id = next_fill++;
        char rgb[16];
        std::snprintf(rgb, sizeof rgb, "FF%06X", palette_rgb(index));
        fills += std::string("<fill><patternFill patternType=\"solid\"><fgColor rgb=\"") + rgb +
                 "\"/><bgColor indexed=\"64\"/></patternFill></fill>";
    }
    std::string borders;
    int next_border = 0;
    for (auto& [key, id] : border_ids) {
        id = next_border++;
        const auto [edges, kept] = key;
        borders +=
            kept != 0 ? styles.border(static_cast<uint16_t>(kept)) : plain_border_xml(static_cast<uint8_t>(edges));
    }
    std::string fonts;
    for (const std::string& font : styles.fonts()) fonts += font;

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<styleSheet xmlns=\"";
    out += kNsMain;
    out += "\">";
    if (!custom.empty()) out += "<numFmts count=\"" + std::to_string(custom.size()) + "\">" + numfmts + "</numFmts>";
    out += "<fonts count=\"" + std::to_string(styles.fonts().size()) + "\">" + fonts + "</fonts>";
    out += "<fills count=\"" + std::to_string(next_fill) + "\">" + fills + "</fills>";
    out += "<borders count=\"" + std::to_string(next_border) + "\">" + borders + "</borders>";
    out += "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>";
    out += "<cellXfs count=\"" + std::to_string(styles.size()) + "\">";
    for (size_t i = 0; i < styles.size(); ++i) {
        const Style& s = styles.get(static_cast<uint32_t>(i));
        const int fill = s.fill == kXlColorIndexNone ? 0 : fill_ids.at(s.fill);
        const int border = border_ids.at({s.borders, s.border});
        out += "<xf numFmtId=\"" + std::to_string(ids[i]) + "\" fontId=\"" + std::to_string(s.font) + "\" fillId=\"" +
               std::to_string(fill) + "\" borderId=\"" + std::to_string(border) + "\" xfId=\"0\"";
        if (ids[i] != 0) out += " applyNumberFormat=\"1\"";
        if (s.font != 0) out += " applyFont=\"1\"";
        if (fill != 0) out += " applyFill=\"1\"";
        if (border != 0) out += " applyBorder=\"1\"";
        std::string align;
        if (s.horizontal != 0) align += std::string(" horizontal=\"") + kHorizontalNames[s.horizontal] + "\"";
        if (const char* v = vertical_name(s.vertical)) align += std::string(" vertical=\"") + v + "\"";
        if (s.wrap) align += " wrapText=\"1\"";
        if (int rot = text_rotation(s.orientation)) align += " textRotation=\"" + std::to_string(rot) + "\"";
        if (s.shrink) align += " shrinkToFit=\"1\"";
        if (s.indent != 0) align += " indent=\"" + std::to_string(s.indent) + "\"";
        bool prot = !s.locked || s.hidden;
        if (!align.empty()) out += " applyAlignment=\"1\"";
        if (prot) out += " applyProtection=\"1\"";
        if (align.empty() && !prot) {
            out += "/>";
            continue;
        }
        out += ">";
        if (!align.empty()) out += "<alignment" + align + "/>";
        if (prot) {
            out += "<protection";
            if (!s.locked) out += " locked=\"0\"";
            if (s.hidden) out += " hidden=\"1\"";
            out += "/>";
        }
        out += "</xf>";
    }
    out +=
        "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
        "builtinId=\"0\"/></cellStyles>";
    out += styles.differential;  // the formats conditional formats name, as the file held them
    out += "</styleSheet>";
    return out;
}

std::string quote_sheet(const std::string& name) {
    std::string out = "'";
    for (char c : name) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// The workbook's part; `sheet_ids` are the relationships of its sheets' parts, in order.
std::string workbook_xml(Workbook& wb, const std::vector<std::string>& sheet_ids) {
    BookData& b = wb.data();
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<workbook xmlns=\"";
    out += kNsMain;
    out += "\" xmlns:r=\"";
    out += kNsOfficeRel;
    out += "\">";
    // The kept elements go among the layer's own in the format's order.
    auto kept_until = b.kept_elements.begin();
    const auto kept_before = [&](std::string_view element) {
        const int rank = element_rank(kBookElements, element);
        for (; kept_until != b.kept_elements.end() && kept_until->rank < rank; ++kept_until) out += kept_until->xml;
    };
    kept_before("workbookPr");
    out += "<workbookPr/>";
    if (b.protection.on) {
        out += "<workbookProtection";
        append_protection(out, b.protection, "workbook");
        out += " lockStructure=\"1\"/>";
    }
    out += "<bookViews><workbookView activeTab=\"" + std::to_string(b.active_sheet) + "\"/></bookViews><sheets>";
    for (size_t i = 0; i < b.sheets.size(); ++i) {
        out += "<sheet name=\"";
        append_escaped(out, b.sheets[i]->name(), Escape::Attribute);
        out += "\" sheetId=\"" + std::to_string(i + 1) + "\"";
        if (!b.sheets[i]->visible())
            out += b.sheets[i]->data().very_hidden ? " state=\"veryHidden\"" : " state=\"hidden\"";
        out += " r:id=\"" + sheet_ids[i] + "\"/>";
    }
    out += "</sheets>";
    kept_before("definedNames");
    // The kept names whose sheet is still in the workbook, with its place now.
    std::string kept_names;
    for (const BookData::KeptName& n : b.kept_names) {
        std::string local;
        if (n.sheet) {
            const auto at =
                std::find_if(b.sheets.begin(), b.sheets.end(), [&](const auto& ws) { return ws.get() == n.sheet; });
            if (at == b.sheets.end()) continue;
            local = " localSheetId=\"" + std::to_string(at - b.sheets.begin()) + "\"";
        }
        kept_names += "<definedName";
        for (const auto& [name, value] : n.attributes) {
            kept_names += " " + name + "=\"";
            append_escaped(kept_names, value, Escape::Attribute);
            kept_names += "\"";
        }
        kept_names += local + ">";
        append_escaped(kept_names, n.text, Escape::Attribute);
        kept_names += "</definedName>";
    }
    if (!b.names.empty() || !kept_names.empty()) {
        out += "<definedNames>";
        for (const auto& [k, n] : b.names) {
            out += "<definedName name=\"";
            append_escaped(out, n.name, Escape::Attribute);
            out += "\">";
            std::string ref = quote_sheet(n.sheet) + "!$" + calc::column_name(n.col1) + "$" + std::to_string(n.row1);
            if (n.row1 != n.row2 || n.col1 != n.col2)
                ref += ":$" + calc::column_name(n.col2) + "$" + std::to_string(n.row2);
            append_escaped(out, ref, Escape::Text);
            out += "</definedName>";
        }
        out += kept_names;
        out += "</definedNames>";
    }
    kept_before("calcPr");
    // A save calculates the workbook first, so the results it stores are current: opening the
    // file again believes them rather than calculating every formula afresh. The old engine
    // number still lets another program that keeps one recalculate on opening.
    out += "<calcPr calcId=\"0\"" + b.kept_calculation + "/>";
    for (; kept_until != b.kept_elements.end(); ++kept_until) out += kept_until->xml;
    out += "</workbook>";
    return out;
}

std::string extra_xml(Workbook& wb) {
    BookData& b = wb.data();
    pugi::xml_document doc;
    auto root = doc.append_child("korvel");
    root.append_attribute("xmlns") = kNsExtra;
    // Characters that XML cannot carry go in the format's own escape, as in cells: the XML
    // writer would put them as references that XML forbids.
    root.append_attribute("macroModule") = escaped_characters(b.macro_module).c_str();
    for (auto& ws : b.sheets) {
        const SheetData& d = ws->data();
        auto s = root.append_child("sheet");
        s.append_attribute("name") = escaped_characters(ws->name()).c_str();
        s.append_attribute("tabColorIndex") = d.tab_color;
        for (const auto& c : d.controls) {
            auto e = s.append_child("control");
            e.append_attribute("kind") = control_kind_name(c->kind());
            e.append_attribute("name") = escaped_characters(c->name()).c_str();
            e.append_attribute("row") = c->row();
            e.append_attribute("col") = c->column();
            e.append_attribute("width") = c->width();
            e.append_attribute("height") = c->height();
            e.append_attribute("enabled") = c->enabled();
            e.append_attribute("visible") = c->visible();
            e.append_attribute("multiLine") = c->multi_line();
            e.append_attribute("listIndex") = c->list_index();
            e.append_child("text").text() = escaped_characters(c->text()).c_str();
            for (const auto& item : c->list()) e.append_child("item").text() = escaped_characters(item).c_str();
        }
    }
    for (size_t i = 0; i < b.styles.size(); ++i) {
        const Style& st = b.styles.get(static_cast<uint32_t>(i));
        if (!st.add_indent && st.orientation == kXlHorizontal) continue;
        auto e = root.append_child("style");
        e.append_attribute("index") = static_cast<unsigned>(i);
        e.append_attribute("addIndent") = st.add_indent;
        e.append_attribute("orientation") = st.orientation;
    }
    std::ostringstream os;
    doc.save(os, "", pugi::format_raw);
    return os.str();
}

// A relationship as written: its id, type and target (relative to the part that holds it, or an
// address outside the package).
struct Relation {
    std::string id, type, target;
    bool external = false;
};

std::string rels_xml(const std::vector<Relation>& rels) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships xmlns=\"";
    out += kNsPackageRel;
    out += "\">";
    for (const Relation& r : rels) {
        out += "<Relationship Id=\"";
        append_escaped(out, r.id, Escape::Attribute);
        out += "\" Type=\"";
        append_escaped(out, r.type, Escape::Attribute);
        out += "\" Target=\"";
        append_escaped(out, r.target, Escape::Attribute);
        out += r.external ? "\" TargetMode=\"External\"/>" : "\"/>";
    }
    out += "</Relationships>";
    return out;
}

// The target of the part `name` from a part in the folder `from` ("xl/worksheets/"):
// "../drawings/drawing1.xml".
std::string relative_target(const std::string& from, const std::string& name) {
    size_t common = 0;  // the folders both lie in
    for (size_t i = 0; i < from.size() && i < name.size() && from[i] == name[i]; ++i)
        if (from[i] == '/') common = i + 1;
    std::string out;
    for (size_t i = common; i < from.size(); ++i)
        if (from[i] == '/') out += "../";
    return out + name.substr(common);
}

// Kept relationships as written from a part in the folder `from`, beside the layer's own, whose
// ids (`ours`, preferred ids in order) are moved to ids the kept ones do not take. Returns the
// ids given to the layer's own.
std::vector<std::string> place_relations(const std::vector<KeptRelation>& kept, const std::string& from,
                                         const std::map<std::string, const BookData::KeptPart*>& parts,
                                         std::vector<Relation>& ours) {
    std::set<std::string> taken;
    std::vector<Relation> written;
    for (const KeptRelation& k : kept) {
        if (!k.external && !parts.count(k.target)) continue;  // its part could not be kept
        taken.insert(k.id);
        written.push_back({k.id, k.type, k.external ? k.target : relative_target(from, k.target), k.external});
    }
    std::vector<std::string> ids;
    size_t next = 1;
    for (Relation& r : ours) {
        while (taken.count(r.id)) r.id = "rIdK" + std::to_string(next++);
        taken.insert(r.id);
        ids.push_back(r.id);
    }
    ours.insert(ours.end(), written.begin(), written.end());
    return ids;
}

// Refuses the save, in the user's words: why the file could not be written where the system
// said why (a full disk, a folder or disk that cannot be written, a folder that does not exist),
// else what failed. A failure of the system keeps its errno and the file (VbError::cause), so
// that callers can tell the cause apart.
[[noreturn]] void save_failed(const fs::path& file, const std::string& why, int cause = 0) {
    const std::string words = cause != 0 ? files::write_failure(cause, file.string()) : std::string();
    const std::string description =
        "No se pudo guardar el libro: " +
        (words.empty() ? "no se pudo escribir " + file.string() + " (" + why + ")" : words) + ".";
    if (cause != 0) throw VbError(1004, description, cause, file.string());
    throw VbError(1004, description);
}

// The errno behind a failure of the archive `za`, 0 when the system did not cause it.
int system_cause(zip_t* za) {
    zip_error_t* e = zip_get_error(za);
    return zip_error_system_type(e) == ZIP_ET_SYS ? zip_error_code_system(e) : 0;
}

// The cells of each sheet, once it is known that the file will open again: a workbook of more
// sheets, or a sheet or a workbook of more cells, than the open takes is refused before anything
// is written, rather than saved into a file that can no longer be opened.
std::vector<size_t> cells_that_open(const BookData& b, const SaveChecks& checks, std::vector<FillDowns>& fills) {
    const CellLimits& limits = cell_limits();
    if (b.sheets.size() > kMaxSheets)
        checks.refuse("el libro tiene " + std::to_string(b.sheets.size()) + " hojas y un libro puede tener a lo más " +
                      std::to_string(kMaxSheets));
    std::vector<size_t> cells;
    fills.assign(b.sheets.size(), FillDowns());
    size_t book = 0;
    uint64_t results = 0;  // bytes of the texts that formulas gave
    for (const auto& sheet : b.sheets) {
        size_t n = 0;
        uint64_t sheet_results = 0;
        const bool formulas = sheet->data().formula_count > 0;
        FillDowns& fill = fills[cells.size()];
        for (const auto& [r, row] : sheet->data().rows) {
            n += row.cells.size();
            if (formulas)
                for (const Cell& c : row.cells)
                    if (c.formula) {
                        sheet_results += c.text_view().size();
                        if (!c.formula->array) fill.note(c.formula->formula, r, c.col);
                    }
        }
        n += sheet->data().row_formats.size();  // the open counts each as a cell
        results += sheet_results;
        checks.formula_results(*sheet, sheet_results, results);
        if (n > limits.per_sheet)
            checks.refuse("la hoja " + sheet->name() + " tiene " + std::to_string(n) +
                          " celdas y una hoja puede tener a lo más " + std::to_string(limits.per_sheet));
        book += n;
        if (book > limits.per_book)
            checks.refuse("el libro tiene más de las " + std::to_string(limits.per_book) +
                          " celdas que puede tener un libro");
        cells.push_back(n);
    }
    return cells;
}

// The texts of one save's parts, made in the archive's order by one thread of their own while
// the archive compresses the part made before, into two texts used in turn: making and
// compressing overlap. Each text grows to the largest part it has held, so a third text (a
// second part made ahead) would hold a large sheet's text more at the save's peak, and saved no
// time. Parts are made one after the other, never two at once, so they see the shared strings
// grow in order. Without that thread (a small workbook, or none to spare) each part is made
// when the archive asks for it.
class PartMaker {
public:
    static constexpr size_t kNone = SIZE_MAX;

    // `threaded`: whether the parts are worth a thread of their own.
    PartMaker(std::vector<std::function<void(Text&)>> makers, bool threaded)
        : makers_(std::move(makers)), text_of_(makers_.size(), kNone), failure_(makers_.size()) {
        if (!threaded) return;
        producing_ = true;
        try {
            worker_ = std::thread([this] { produce(); });
        } catch (const std::system_error&) {  // no thread to spare: made when asked for
            producing_ = false;
        }
    }
    ~PartMaker() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();
    }
    PartMaker(const PartMaker&) = delete;
    PartMaker& operator=(const PartMaker&) = delete;

    // The text of part i, held until release(i): made ahead, or made now (into `own` when every
    // shared text is held). Throws what its maker threw.
    Text& take(size_t i, Text& own) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (text_of_[i] != kNone) {
                if (failure_[i]) std::rethrow_exception(std::exchange(failure_[i], nullptr));
                return texts_[text_of_[i]];
            }
            if (!producing_) break;
            // Asked again once released, or every text held by parts before it: made here,
            // alone, once the thread has stopped.
            if (i < next_ || std::all_of(holder_.begin(), holder_.end(), [i](size_t h) { return h < i; })) stop_ = true;
            changed_.notify_all();
            changed_.wait(lock);
        }
        Text* text = &own;
        for (size_t t = 0; t < kTexts; ++t)
            if (holder_[t] == kNone) {
                holder_[t] = i;
                text_of_[i] = t;
                text = &texts_[t];
                break;
            }
        lock.unlock();  // nothing else makes parts now
        text->clear();
        makers_[i](*text);
        return *text;
    }

    // Part i's text is no longer read.
    void release(size_t i) {
        {
            std::lock_guard lock(mutex_);
            if (text_of_[i] == kNone) return;
            holder_[text_of_[i]] = kNone;
            text_of_[i] = kNone;
            failure_[i] = nullptr;
        }
        changed_.notify_all();
    }

private:
    // Texts in turn: one read by the archive, the other made ahead of it.
    static constexpr size_t kTexts = 2;

    // The thread's work: every part in order, each into a free text, until all are made, one
    // fails or the maker is stopped.
    void produce() {
        std::unique_lock lock(mutex_);
        while (!stop_ && next_ < makers_.size()) {
            size_t t = 0;
            while (t < kTexts && holder_[t] != kNone) ++t;
            if (t == kTexts) {
                changed_.wait(lock);
                continue;
            }
            const size_t i = next_;
            holder_[t] = i;
            lock.unlock();
            std::exception_ptr failed;
            try {
                texts_[t].clear();
                makers_[i](texts_[t]);
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            text_of_[i] = t;
            failure_[i] = failed;
            ++next_;
            if (failed) stop_ = true;
            changed_.notify_all();
        }
        producing_ = false;
        changed_.notify_all();
    }

    std::vector<std::function<void(Text&)>> makers_;
    std::array<Text, kTexts> texts_;
    std::mutex mutex_;  // guards what follows
    std::condition_variable changed_;
    std::array<size_t, kTexts> holder_{kNone, kNone};  // the part each text holds
    std::vector<size_t> text_of_;                      // the text holding each part
    std::vector<std::exception_ptr> failure_;          // what made a part fail
    size_t next_ = 0;                                  // the next part the thread makes
    bool producing_ = false, stop_ = false;
    std::thread worker_;
};

// A part of the package read from its maker when the archive reaches it, and dropped once it
// is compressed: the archive is written part after part in the order they were added, so a save
// holds a few parts' texts at a time rather than every part of the workbook.
class LazyPart {
public:
    LazyPart(PartMaker& maker, size_t index) : maker_(maker), index_(index) { zip_error_init(&error_); }
    ~LazyPart() { zip_error_fini(&error_); }
    LazyPart(const LazyPart&) = delete;
    LazyPart& operator=(const LazyPart&) = delete;

    // What made the part fail, if it threw; rethrown once the archive gives up.
    std::exception_ptr failure() const { return failure_; }

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        return static_cast<LazyPart*>(state)->serve(data, length, command);
    }

private:
    bool made() {
        if (text_) return true;
        try {
            text_ = &maker_.take(index_, own_);
        } catch (...) {
            maker_.release(index_);
            failure_ = std::current_exception();
            zip_error_set(&error_, ZIP_ER_INTERNAL, 0);
            return false;
        }
        size_ = text_->size();
        return true;
    }

    zip_int64_t serve(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
            case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_READABLE;
            case ZIP_SOURCE_STAT: {
                // The archive asks again after reading the part: its size is known by then.
                if (!size_ && !made()) return -1;
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                st->size = *size_;
                st->mtime = std::time(nullptr);
                st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_OPEN: offset_ = 0; return made() ? 0 : -1;
            case ZIP_SOURCE_READ: {
                const size_t n = std::min<size_t>(length, text_->size() - offset_);
                std::memcpy(data, text_->data() + offset_, n);
                offset_ += n;
                return static_cast<zip_int64_t>(n);
            }
            case ZIP_SOURCE_CLOSE:
                // Made again, identically, should the archive ever read the part twice.
                maker_.release(index_);
                own_ = Text();
                text_ = nullptr;
                return 0;
            case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, length);
            case ZIP_SOURCE_FREE: return 0;  // owned by the save
            default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }

    PartMaker& maker_;
    const size_t index_;
    Text own_;                    // the part's text when both shared ones are held
    Text* text_ = nullptr;        // the part's text while it is read
    std::optional<size_t> size_;  // known once the part was made
    size_t offset_ = 0;
    std::exception_ptr failure_;
    zip_error_t error_;
};

}  // namespace

std::string size_words(uint64_t bytes) {
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string cell_place(const std::string& sheet, int32_t row, int32_t col) {
    return "la celda " + calc::column_name(col) + std::to_string(row) + " de la hoja " + sheet;
}

std::string formula_memory_passed(const std::string& place) {
    return "las fórmulas del libro ocuparían más memoria que los " + size_words(cell_limits().formula_built) +
           " que puede usar un libro (se pasan en " + place + ")";
}

void write_workbook_file(Workbook& wb, const fs::path& file) {
    BookData& b = wb.data();
    SaveChecks checks(file);
    std::vector<FillDowns> fills;
    const std::vector<size_t> sheet_cells = cells_that_open(b, checks, fills);
    // Each part's text is made when the archive reaches it (sheets first, so that the shared
    // strings they collect are complete when their own part is made).
    // Each part with its maker and, for a sheet's, the sheet's name.
    struct Part {
        std::string name;
        std::function<void(Text&, SaveChecks&)> make;
        std::string sheet;
        bool kept = false;  // kept as another program wrote it: read back as bytes
    };
    std::vector<Part> parts;
    bool threaded = false;  // whether a part is large enough for making to overlap compressing
    auto strings = std::make_unique<SharedStrings>();  // large: kept off the stack
    SharedStrings& ss = *strings;
    std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Types xmlns=\""
        "http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        "<Override PartName=\"/xl/sharedStrings.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
        "<Override PartName=\"/" +
        std::string(kExtraPart) + "\" ContentType=\"" + kExtraContentType + "\"/>";
    // The parts kept from the file the workbook was read from, but for any whose name one of the
    // layer's own parts takes (their relationships are then left out too).
    const auto our_part = [&](const std::string& name) {
        static const std::set<std::string> kFixed = {
            "xl/styles.xml",         "xl/sharedStrings.xml", "xl/workbook.xml",    "xl/_rels/workbook.xml.rels",
            std::string(kExtraPart), "_rels/.rels",          "[Content_Types].xml"};
        if (kFixed.count(name)) return true;
        for (const char* prefix : {"xl/worksheets/sheet", "xl/worksheets/_rels/sheet"})
            if (name.starts_with(prefix)) return true;
        return false;
    };
    std::map<std::string, const BookData::KeptPart*> kept_parts;
    for (const auto& [name, part] : b.kept_parts)
        if (!our_part(name)) kept_parts.emplace(name, &part);
    // A name for one of the layer's own parts that no kept part takes.
    const auto free_name = [&](const std::string& folder, const std::string& stem, const std::string& n,
                               const std::string& extension) {
        std::string name = folder + stem + n + extension;
        for (int k = 1; kept_parts.count(name); ++k)
            name = folder + stem + "Korvel" + std::to_string(k) + "_" + n + extension;
        return name;
    };
    std::vector<Relation> book_rels;
    std::vector<std::vector<Relation>> sheet_rels(b.sheets.size());
    std::vector<std::string> drawing_ids(b.sheets.size());
    bool drawings = false;  // whether a kept drawing is written
    for (size_t i = 0; i < b.sheets.size(); ++i) {
        std::string name = "worksheets/sheet" + std::to_string(i + 1) + ".xml";
        book_rels.push_back({"rId" + std::to_string(i + 1), std::string(kRelWorksheet), name});
        const SheetData& d = b.sheets[i]->data();
        // The comments of another program's file, and the drawing that shows them, as they were,
        // beside the sheet's kept relationships.
        const KeptComments& kept = d.kept_comments;
        std::vector<Relation>& rels = sheet_rels[i];
        const std::string n = std::to_string(i + 1);
        std::string comments_part, drawing_part;
        if (!kept.comments.empty()) {
            comments_part = free_name("xl/", "comments", n, ".xml");
            rels.push_back({"rId1", std::string(kRelComments), relative_target("xl/worksheets/", comments_part)});
            if (!kept.drawing.empty()) {
                drawing_part = free_name("xl/drawings/", "vmlDrawing", n, ".vml");
                rels.push_back({"rId2", std::string(kRelVmlDrawing), relative_target("xl/worksheets/", drawing_part)});
            }
        }
        const std::vector<std::string> ids = place_relations(d.kept.relations, "xl/worksheets/", kept_parts, rels);
        if (!drawing_part.empty()) drawing_ids[i] = ids[1];
        parts.push_back({"xl/" + name,
                         [&b, &ss, &fills, &drawing_ids, i, cells = sheet_cells[i]](Text& out, SaveChecks& checks) {
                             out.expect(cells * kCellBytes);
                             sheet_xml(*b.sheets[i], ss, static_cast<int>(i) == b.active_sheet, fills[i], checks,
                                       drawing_ids[i], out);
                         },
                         b.sheets[i]->name()});
        threaded = threaded || sheet_cells[i] >= kCellsWorthAThread;
        types += "<Override PartName=\"/xl/" + name +
                 "\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        if (!comments_part.empty()) {
            parts.push_back({comments_part, [&kept](Text& out, SaveChecks&) { out += kept.comments; }, {}});
            types += "<Override PartName=\"/" + comments_part + "\" ContentType=\"" + kCommentsContentType + "\"/>";
        }
        if (!drawing_part.empty()) {
            parts.push_back({drawing_part, [&kept](Text& out, SaveChecks&) { out += kept.drawing; }, {}});
            drawings = true;
        }
        if (!rels.empty())
            parts.push_back({"xl/worksheets/_rels/sheet" + n + ".xml.rels",
                             [&rels](Text& out, SaveChecks&) { out += rels_xml(rels); },
                             {}});
    }
    if (drawings) types += "<Default Extension=\"vml\" ContentType=\"" + std::string(kVmlDrawingContentType) + "\"/>";
    // The kept parts, as they were read.
    for (const auto& [name, part] : kept_parts) {
        parts.push_back({name, [kept = part](Text& out, SaveChecks&) { out += kept->bytes; }, {}, true});
        if (part->content_type != kRelsContentType) {
            types += "<Override PartName=\"/";
            append_escaped(types, name, Escape::Attribute);
            types += "\" ContentType=\"";
            append_escaped(types, part->content_type, Escape::Attribute);
            types += "\"/>";
        }
    }
    types += "</Types>";
    size_t n = b.sheets.size();
    book_rels.push_back({"rId" + std::to_string(n + 1), std::string(kRelStyles), "styles.xml"});
    book_rels.push_back({"rId" + std::to_string(n + 2), std::string(kRelSharedStrings), "sharedStrings.xml"});
    std::vector<std::string> sheet_ids = place_relations(b.kept_relations, "xl/", kept_parts, book_rels);
    sheet_ids.resize(b.sheets.size());
    std::vector<Relation> root_rels{{"rId1", std::string(kRelOfficeDocument), "xl/workbook.xml"},
                                    {"rId2", std::string(kRelExtra), std::string(kExtraPart)}};
    place_relations(b.kept_root_relations, "", kept_parts, root_rels);
    parts.push_back({"xl/styles.xml", [&b](Text& out, SaveChecks&) { out += styles_xml(b.styles); }, {}});
    parts.push_back({"xl/sharedStrings.xml", [&ss](Text& out, SaveChecks&) { ss.xml(out); }, {}});
    parts.push_back(
        {"xl/workbook.xml", [&wb, &sheet_ids](Text& out, SaveChecks&) { out += workbook_xml(wb, sheet_ids); }, {}});
    parts.push_back(
        {"xl/_rels/workbook.xml.rels", [&book_rels](Text& out, SaveChecks&) { out += rels_xml(book_rels); }, {}});
    parts.push_back({std::string(kExtraPart), [&wb](Text& out, SaveChecks&) { out += extra_xml(wb); }, {}});
    parts.push_back({"_rels/.rels", [&root_rels](Text& out, SaveChecks&) { out += rels_xml(root_rels); }, {}});
    // The only part the open does not read.
    parts.push_back({"[Content_Types].xml", [&types](Text& out, SaveChecks&) { out += types; }, {}});
    const size_t unread = parts.size() - 1;

    // Written under a temporary name beside the file and renamed over it when complete.
    std::optional<files::TempFile> temp;
    try {
        temp.emplace(file);
    } catch (const VbError& e) {
        save_failed(file, e.description(), e.cause());
    }
    const fs::path tmp = temp->path();

    // Each part is checked as it is made (SaveChecks); a part made again, should the archive ever
    // read one twice, is checked against the counts it was first made with.
    std::vector<std::optional<SaveChecks>> checks_before(parts.size());
    std::vector<std::function<void(Text&)>> makers;
    for (size_t i = 0; i < parts.size(); ++i)
        makers.push_back([&parts, &checks, &checks_before, i, unread](Text& out) {
            std::optional<SaveChecks> again;
            if (checks_before[i])
                again.emplace(*checks_before[i]);
            else
                checks_before[i].emplace(checks);
            SaveChecks& counted = again ? *again : checks;
            try {
                parts[i].make(out, counted);
            } catch (const NotText&) {
                counted.refuse("un nombre o un texto del libro tiene bytes que no forman caracteres de texto");
            }
            if (parts[i].kept)
                counted.kept_part(parts[i].name, out);
            else if (i != unread)
                counted.part(parts[i].name, out, parts[i].sheet);
        });
    // Its texts lie outside the heap (GrowingBytes): they take the place of the heap's free pages,
    // its free top included, which the save's own small blocks do not need.
    if (threaded) process::return_freed_memory();
    PartMaker maker(std::move(makers), threaded);    // outlives the parts, which read its texts
    std::vector<std::unique_ptr<LazyPart>> sources;  // outlive the archive, which reads them
    sources.reserve(parts.size());
    int err = 0;
    zip_t* za = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) save_failed(file, "no se pudo crear su archivo");
    for (const Part& part : parts) {
        sources.push_back(std::make_unique<LazyPart>(maker, sources.size()));
        zip_source_t* src = zip_source_function(za, &LazyPart::callback, sources.back().get());
        zip_int64_t idx = src ? zip_file_add(za, part.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
        if (idx < 0) {
            if (src) zip_source_free(src);
            std::string why = zip_strerror(za);
            zip_discard(za);
            save_failed(file, why);
        }
        zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
    }
    zip::checkpoint_while_written(za, "workbook save: being written");
    if (zip_close(za) != 0) {
        std::string why = zip_strerror(za);
        const int cause = system_cause(za);
        zip_discard(za);
        for (const auto& part : sources)
            if (part->failure()) std::rethrow_exception(part->failure());
        save_failed(file, why, cause);
    }
    try {
        temp->commit();
    } catch (const VbError& e) {
        const int cause = e.cause() != 0 ? e.cause() : errno;
        save_failed(file, std::strerror(cause), cause);
    }
}

}  // namespace korvel::xl::detail
