// Reading an Office Open XML spreadsheet package into a fresh workbook. Any damage (not a zip
// archive, a missing or malformed part, a bad cell reference) ends the read with one clear
// error; the caller discards the half-filled workbook, so nothing that was open changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zip.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/calc/calc_internal.h"
#include "platform/xl/detail.h"
#include "platform/xl/xlsx_names.h"
#include "platform/zip/zip_archive.h"

namespace korvel::xl::detail {

namespace fs = std::filesystem;

// ---- shared names and mappings -----------------------------------------------------------

namespace {
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

struct Builtin {
    int id;
    const char* code;
};
constexpr Builtin kBuiltins[] = {{0, "General"},  {1, "0"},  {2, "0.00"},   {3, "#,##0"},
                                 {4, "#,##0.00"}, {9, "0%"}, {10, "0.00%"}, {49, "@"}};

// Formats other programs refer to by number alone (ids 14 and 22 in the local date style).
constexpr Builtin kReadBuiltins[] = {
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13,
     "# ?"
     "?/??"},
    {14, "dd/mm/yyyy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "dd/mm/yyyy hh:mm"},
    {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"},
    {39, "#,##0.00;(#,##0.00)"},
    {40, "#,##0.00;[Red](#,##0.00)"},
    {41, "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"},
    {42, "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"},
    {43, "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)"},
    {44, "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mm:ss.0"},
    {48, "##0.0E+0"},
};

struct Damaged : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A file asking for more than the caps allow, or naming a cell outside the sheet: refused at
// once, never read a second way (either reader meets the same text and refuses it alike).
struct OverCap : Damaged {
    using Damaged::Damaged;
};
// Formulas that would build more than a workbook may hold: no damage, a cap passed at a cell,
// said in the user's words.
struct FormulasTooLarge : OverCap {
    using OverCap::OverCap;
};
}  // namespace

bool is_escape_at(std::string_view s, size_t i) {
    return i + 7 <= s.size() && s[i] == '_' && s[i + 1] == 'x' && is_hex(s[i + 2]) && is_hex(s[i + 3]) &&
           is_hex(s[i + 4]) && is_hex(s[i + 5]) && s[i + 6] == '_';
}

namespace {
unsigned hex4(std::string_view s, size_t at) {
    unsigned v = 0;
    std::from_chars(s.data() + at, s.data() + at + 4, v, 16);
    return v;
}

void append_utf8(std::string& out, uint32_t v) {
    if (v < 0x80) {
        out += static_cast<char>(v);
    } else if (v < 0x800) {
        out += static_cast<char>(0xC0 | (v >> 6));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
        out += static_cast<char>(0xE0 | (v >> 12));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (v >> 18));
        out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    }
}
}  // namespace

std::string unescape_chars(std::string_view s) {
    if (s.find("_x") == std::string_view::npos) return std::string(s);
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!is_escape_at(s, i)) {
            out += s[i];
            continue;
        }
        uint32_t v = hex4(s, i + 2);
        i += 6;
        if (v >= 0xD800 && v <= 0xDFFF) {
            // A character past the basic plane comes as its two halves, each escaped; a half
            // alone is no character that text can hold.
            const uint32_t low = v <= 0xDBFF && is_escape_at(s, i + 1) ? hex4(s, i + 3) : 0;
            if (low < 0xDC00 || low > 0xDFFF) throw Damaged("a text holds half of a character (_x" +
                                                            std::string(s.substr(i - 4, 4)) + "_)");
            v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
            i += 7;
        }
        append_utf8(out, v);
    }
    return out;
}

std::string plain_border_xml(uint8_t edges) {
    std::string out = "<border>";
    for (auto [bit, name] :
         {std::pair{kBorderLeft, "left"}, {kBorderRight, "right"}, {kBorderTop, "top"}, {kBorderBottom, "bottom"}}) {
        if (edges & bit)
            out += std::string("<") + name + " style=\"thin\"><color indexed=\"64\"/></" + name + ">";
        else
            out += std::string("<") + name + "/>";
    }
    return out + "<diagonal/></border>";
}

std::string kept_xml(pugi::xml_node node) {
    // The prefixes its names use, each declared on it unless declared inside it already.
    std::set<std::string> used, declared;
    const auto note = [&](std::string_view name) {
        if (const size_t colon = name.find(':'); colon != std::string_view::npos) {
            const std::string_view prefix = name.substr(0, colon);
            if (prefix == "xmlns")
                declared.insert(std::string(name.substr(colon + 1)));
            else if (prefix != "xml")
                used.insert(std::string(prefix));
        }
    };
    for (pugi::xml_node n = node; n;) {
        if (n.type() == pugi::node_element) {
            note(n.name());
            for (auto a : n.attributes()) note(a.name());
        }
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n != node && !n.next_sibling()) n = n.parent();
        n = n == node ? pugi::xml_node() : n.next_sibling();
    }
    for (const std::string& prefix : used) {
        if (declared.count(prefix)) continue;
        // The parts it goes back to declare "r" for relationships on their root.
        if (prefix == "r" && node.root().first_child().attribute("xmlns:r").value() == std::string_view(kNsOfficeRel))
            continue;
        const std::string attribute = "xmlns:" + prefix;
        for (pugi::xml_node up = node.parent(); up; up = up.parent())
            if (auto a = up.attribute(attribute.c_str())) {
                node.append_attribute(attribute.c_str()) = a.value();
                break;
            }
    }
    std::ostringstream os;
    node.print(os, "", pugi::format_raw);
    return os.str();
}

int builtin_format_id(std::string_view code) {
    for (const auto& b : kBuiltins)
        if (code == b.code) return b.id;
    return -1;
}

std::string builtin_format_code(int id) {
    for (const auto& b : kBuiltins)
        if (id == b.id) return b.code;
    for (const auto& b : kReadBuiltins)
        if (id == b.id) return b.code;
    return "";
}

const char* vertical_name(int v) {
    switch (v) {
        case kXlTop: return "top";
        case kXlCenter: return "center";
        case kXlJustify: return "justify";
        case kXlDistributed: return "distributed";
        default: return nullptr;
    }
}

int vertical_from_name(std::string_view n) {
    if (n == "top") return kXlTop;
    if (n == "center") return kXlCenter;
    if (n == "justify") return kXlJustify;
    if (n == "distributed") return kXlDistributed;
    return kXlBottom;
}

int text_rotation(int o) {
    switch (o) {
        case kXlHorizontal: return 0;
        case kXlVertical: return 255;
        case kXlUpward: return 90;
        case kXlDownward: return 180;
        default: return o >= 0 ? o : 90 - o;
    }
}

int orientation_from_rotation(int r) {
    if (r == 0) return kXlHorizontal;
    if (r == 255) return kXlVertical;
    if (r > 90 && r <= 180) return 90 - r;
    return r;
}

const char* control_kind_name(ControlKind k) {
    switch (k) {
        case ControlKind::ComboBox: return "ComboBox";
        case ControlKind::ListBox: return "ListBox";
        default: return "TextBox";
    }
}

bool control_kind_from_name(std::string_view n, ControlKind& out) {
    if (n == "ComboBox")
        out = ControlKind::ComboBox;
    else if (n == "ListBox")
        out = ControlKind::ListBox;
    else if (n == "TextBox")
        out = ControlKind::TextBox;
    else
        return false;
    return true;
}

// ---- reading -----------------------------------------------------------------------------

namespace {

// A part's bytes followed by a null byte, in memory reused from part to part (left
// uninitialised: the read fills it, and nothing faults it in ahead). A large part's bytes lie
// outside the heap (GrowingBytes) and go back to the system whole with the open: in the heap,
// the room of a workbook's largest parts stayed resident beside its cells, freed but kept.
class Bytes {
public:
    char* data() { return bytes_.data(); }
    size_t size() const { return size_; }
    void swap(Bytes& other) noexcept {
        std::swap(bytes_, other.bytes_);
        std::swap(size_, other.size_);
    }
    void resize(size_t n) {
        if (n + 1 > bytes_.capacity()) bytes_.grow_to(n + 1, 0, false);  // sized from what the file declares
        size_ = n;
        bytes_.data()[n] = 0;
    }

private:
    GrowingBytes bytes_{true};  // its pages kept for the next open
    size_t size_ = 0;
};

// What a part may hold, counted as it is unpacked: a part past it is refused before the rest
// is unpacked or anything is built from it. Elements are counted as '<' (every tag, comment
// and instruction), cells as "<c" start tags; either count may only run high, and a part that
// honestly holds no more than the bound always passes.
struct PartBound {
    size_t elements = SIZE_MAX;
    size_t elements_per_cell = 0;  // elements allowed besides, for each cell counted
    size_t cells = SIZE_MAX;
    const char* cells_reason = "";  // the refusal when the cells pass their bound
    // The longest run of bytes without a '<': a cell's text lies in one such run, and no text of
    // kMaxCellChars characters takes more bytes than this, escapes included.
    size_t text_run = SIZE_MAX;
};

// The bound on a run of bytes between two tags in the parts that hold cells and their texts: a
// character takes at most eight bytes escaped ("&#xFFFF;"), and a tag's attributes share the run.
constexpr size_t kMaxTextRun = (kMaxCellChars + 64) * 8;

class PartScan {
public:
    // With `trace`, the cells counted so far are added to it at each block that passed every
    // check but the one on cells, so that the cells can be judged later against a lower bound.
    PartScan(const PartBound& bound, const std::string& part, std::vector<size_t>* trace = nullptr)
        : bound_(bound), part_(part), trace_(trace) {}

    // Counts the bytes of data[0, size) not counted yet, but for the last two (a tag may go on
    // in the next block); `whole` when nothing follows, so that all are counted.
    void count(const char* data, size_t size, bool whole) {
        const bool elements = bound_.elements != SIZE_MAX, cells = bound_.cells != SIZE_MAX,
                   runs = bound_.text_run != SIZE_MAX;
        if (!elements && !cells && !runs) return;
        const size_t stop = size >= 2 ? size - 2 : 0;
        const auto* p = reinterpret_cast<const unsigned char*>(data);
        size_t e = 0, c = 0, i = at_;
#if defined(__SSE2__)
        // Sixteen positions at a time: a part is counted at memory speed, not a byte at a time.
        // Each position's matches are added up in byte counters, summed before they can wrap.
        const __m128i lt = _mm_set1_epi8('<'), cc = _mm_set1_epi8('c'), zero = _mm_setzero_si128();
        __m128i e_acc = zero, c_acc = zero;
        int pending = 0;
        const auto sum = [&] {
            const __m128i se = _mm_sad_epu8(e_acc, zero), sc = _mm_sad_epu8(c_acc, zero);
            e += static_cast<size_t>(_mm_cvtsi128_si32(se) + _mm_extract_epi16(se, 4));
            c += static_cast<size_t>(_mm_cvtsi128_si32(sc) + _mm_extract_epi16(sc, 4));
            e_acc = c_acc = zero;
            pending = 0;
        };
        for (; i + 16 <= stop; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i open = _mm_cmpeq_epi8(a, lt);
            e_acc = _mm_sub_epi8(e_acc, open);  // a match is -1
            if (runs) {
                const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(open));
                if (mask == 0) {
                    run_ += 16;
                } else {
                    if (run_ + static_cast<size_t>(__builtin_ctz(mask)) > bound_.text_run) too_long();
                    run_ = static_cast<size_t>(__builtin_clz(mask)) - 16;  // after the last '<' of the sixteen
                }
                if (run_ > bound_.text_run) too_long();
            }
            if (cells) {
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
                const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 2));
                __m128i end =
                    _mm_or_si128(_mm_cmpeq_epi8(n, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(n, _mm_set1_epi8('>')));
                end = _mm_or_si128(end, _mm_cmpeq_epi8(n, _mm_set1_epi8('/')));
                end = _mm_or_si128(end, _mm_cmpeq_epi8(n, _mm_set1_epi8('\t')));
                end = _mm_or_si128(end, _mm_cmpeq_epi8(n, _mm_set1_epi8('\n')));
                end = _mm_or_si128(end, _mm_cmpeq_epi8(n, _mm_set1_epi8('\r')));
                c_acc = _mm_sub_epi8(c_acc, _mm_and_si128(_mm_and_si128(open, _mm_cmpeq_epi8(b, cc)), end));
            }
            if (++pending == 255) sum();
        }
        sum();
#endif
        for (; i < stop; ++i) {
            e += p[i] == '<';
            if (runs) run(p[i]);
            const unsigned char n = p[i + 2];
            c += cells & (p[i] == '<') & (p[i + 1] == 'c') &
                 ((n == ' ') | (n == '>') | (n == '/') | (n == '\t') | (n == '\n') | (n == '\r'));
        }
        at_ = std::max(at_, stop);
        if (whole) {
            for (size_t k = at_; k < size; ++k) {
                e += p[k] == '<';  // too short to open a cell
                if (runs) run(p[k]);
            }
            at_ = size;
        }
        elements_ += e;
        cells_ += c;
        if (elements_ > bound_.elements && elements_ - bound_.elements > bound_.elements_per_cell * cells_)
            throw OverCap("the part " + part_ + " has more elements than a part may hold");
        if (trace_) trace_->push_back(cells_);
        if (cells_ > bound_.cells) throw OverCap(bound_.cells_reason);
    }

    // The cells counted so far.
    size_t cells() const { return cells_; }

private:
    void run(unsigned char c) {
        run_ = c == '<' ? 0 : run_ + 1;
        if (run_ > bound_.text_run) too_long();
    }
    [[noreturn]] void too_long() const {
        throw OverCap("the part " + part_ + " holds a text longer than a cell can hold (" +
                      std::to_string(kMaxCellChars) + " characters)");
    }

    const PartBound& bound_;
    const std::string& part_;
    std::vector<size_t>* trace_;
    size_t at_ = 0, elements_ = 0, cells_ = 0;
    size_t run_ = 0;  // bytes since the last '<'
};

// A code that XML 1.0 forbids in a document: a control character other than tab, line feed
// and carriage return, a surrogate, U+FFFE, U+FFFF, or anything past U+10FFFF.
constexpr uint32_t kPastUnicode = 0x110000;
bool forbidden_code(uint32_t c) {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE ||
           c == 0xFFFF || c > 0x10FFFF;
}

// The code a character reference at `at` ("&#65;", "&#x41;") names, kPastUnicode for any code
// past U+10FFFF however many digits it has; nullopt when no reference stands there (the parser
// leaves such text as it is).
std::optional<uint32_t> reference_at(std::string_view xml, size_t at) {
    size_t i = at + 2;
    const bool hex = i < xml.size() && (xml[i] == 'x' || xml[i] == 'X');
    if (hex) ++i;
    const size_t first = i;
    uint32_t code = 0;
    for (; i < xml.size(); ++i) {
        const char c = xml[i];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        code = std::min(code * (hex ? 16 : 10) + d, kPastUnicode);  // never wraps round to a lawful code
    }
    if (i == first || i == xml.size() || xml[i] != ';') return std::nullopt;
    return code;
}

// What is worth a look in a part's bytes: a control character, the first byte of U+FFFE and
// U+FFFF, and the start of a reference.
constexpr std::array<bool, 256> kWorthALook = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = c != '\t' && c != '\n' && c != '\r';
    t[0xEF] = t['&'] = true;
    return t;
}();

// The first character that XML forbids in well-formed UTF-8 text, raw or by reference (raw
// surrogates and codes past U+10FFFF are no well-formed UTF-8); nullopt when there is none.
std::optional<uint32_t> forbidden_character(std::string_view xml) {
    const auto* p = reinterpret_cast<const unsigned char*>(xml.data());
    const size_t n = xml.size();
    const auto look = [&](size_t i) -> std::optional<uint32_t> {
        const unsigned char c = p[i];
        if (c < 0x20) return c;
        if (c == 0xEF) {
            if (i + 2 < n && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF)) return 0xFFF0u | (p[i + 2] & 0x0Fu);
            return std::nullopt;
        }
        if (i + 1 < n && p[i + 1] == '#')
            if (const auto code = reference_at(xml, i); code && forbidden_code(*code)) return code;
        return std::nullopt;
    };
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: a part is looked over at memory speed, each byte worth a look
    // then looked at.
    const __m128i top = _mm_set1_epi8(0x1F), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'),
                  cr = _mm_set1_epi8('\r'), ef = _mm_set1_epi8(static_cast<char>(0xEF)), amp = _mm_set1_epi8('&');
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(a, top), a);
        control = _mm_andnot_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, tab), _mm_cmpeq_epi8(a, lf)), _mm_cmpeq_epi8(a, cr)), control);
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(a, ef), _mm_cmpeq_epi8(a, amp)))));
        for (; mask != 0; mask &= mask - 1)
            if (const auto code = look(i + static_cast<size_t>(__builtin_ctz(mask)))) return code;
    }
#endif
    for (; i < n; ++i)
        if (kWorthALook[p[i]])
            if (const auto code = look(i)) return code;
    return std::nullopt;
}

// The same for a part in UTF-16 (it starts with its byte-order mark), looked at as UTF-8: a
// half of a character standing alone is forbidden too.
std::optional<uint32_t> forbidden_in_utf16(std::string_view bytes) {
    const bool big = bytes.starts_with("\xFE\xFF");
    const auto unit = [&](size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return big ? static_cast<uint32_t>(a << 8 | b) : static_cast<uint32_t>(b << 8 | a);
    };
    std::string utf8;
    utf8.reserve(bytes.size());
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        uint32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return c;
        }
        append_utf8(utf8, c);
    }
    return forbidden_character(utf8);
}

std::string character_name(uint32_t code) {
    if (code >= kPastUnicode) return "a reference to a code past U+10FFFF";
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", code);
    return std::string("the character ") + name;
}

class Package {
public:
    // Opened without waiting: a pipe put at the name is refused at once, not read.
    explicit Package(const fs::path& file) : Package(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
    ~Package() {
        if (za_) zip_discard(za_);
        if (fd_ >= 0) ::close(fd_);
    }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // A second handle on the very file this one reads (not whatever now bears its name), with a
    // place of its own in it, for reading on another thread; null when none can be had.
    std::unique_ptr<Package> twin() const {
        const int fd = ::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        try {
            return std::unique_ptr<Package>(new Package(fd));
        } catch (const Damaged&) {
            return nullptr;
        }
    }

    bool has(const std::string& name) const { return zip_name_locate(za_, name.c_str(), 0) >= 0; }

    // Reads a part into `out`, reusing its memory, block by block: one that passes `bound` is
    // refused as soon as it does, with the rest left packed. Returns the cells counted (0 when
    // `bound` counts none).
    size_t read_into(const std::string& name, Bytes& out, const PartBound& bound = {}) const {
        zip_uint64_t size = 0;
        const zip_uint64_t idx = locate(name, size);
        take_size(name, size);
        PartScan scan(bound, name);
        return unpack(idx, size, name, out, scan);
    }

    // The steps of read_into, for a part unpacked on another thread and judged in its turn.
    // Where a part lies, with its unpacked size.
    zip_uint64_t locate(const std::string& name, zip_uint64_t& size) const {
        const zip_int64_t idx = zip_name_locate(za_, name.c_str(), 0);
        if (idx < 0) throw Damaged("the part " + name + " is missing");
        zip_stat_t st;
        if (zip_stat_index(za_, static_cast<zip_uint64_t>(idx), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            throw Damaged("the part " + name + " cannot be read");
        size = st.size;
        return static_cast<zip_uint64_t>(idx);
    }
    // Counts a part's size against the caps, in the order the parts are read.
    void take_size(const std::string& name, zip_uint64_t size) const {
        if (part_too_large(name, size, unpacked_)) throw OverCap("the part " + name + " is too large");
        unpacked_ += size;
    }
    uint64_t unpacked() const { return unpacked_; }
    // Unpacks a located part into `out`, counted by `scan` block by block; a part whose unpacking
    // is called off by `stop` (checked between blocks) ends as damaged.
    size_t unpack(zip_uint64_t idx, zip_uint64_t size, const std::string& name, Bytes& out, PartScan& scan,
                  const std::atomic<bool>* stop = nullptr) const {
        constexpr zip_uint64_t kBlock = zip_uint64_t{1} << 22;
        const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
        out.resize(size);
        zip_uint64_t done = 0;
        if (unpack_whole(idx, size, out)) {
            // Counted in the blocks it would have been unpacked in, so that a bound is met at
            // the same block either way.
            while (done < size && !stopped()) {
                done = std::min(done + kBlock, size);
                scan.count(out.data(), done, done == size);
            }
            if (done != size) throw Damaged("the part " + name + " is damaged");
        } else {
            std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> zf(zip_fopen_index(za_, idx, 0), zip_fclose);
            if (!zf) throw Damaged("the part " + name + " cannot be read");
            while (done < size && !stopped()) {
                const zip_int64_t got = zip_fread(zf.get(), out.data() + done, std::min(kBlock, size - done));
                if (got <= 0) break;
                done += static_cast<zip_uint64_t>(got);
                scan.count(out.data(), done, done == size);
            }
            // The read past the end is what compares the part's checksum: a part whose bytes do
            // not match it, or that holds more than its stated size, is damaged.
            char past = 0;
            if (done != size || zip_fread(zf.get(), &past, 1) != 0) throw Damaged("the part " + name + " is damaged");
        }
        // Bytes that are not UTF-8 are damage, as XML has it: read as some other encoding they
        // would be text the file does not hold. A part in UTF-16 (it starts with its byte-order
        // mark) is left to the XML parser.
        const std::string_view view(out.data(), out.size());
        const bool utf16 = view.starts_with("\xFE\xFF") || view.starts_with("\xFF\xFE");
        if (!utf16 && !text::is_valid_utf8(view)) throw Damaged("the part " + name + " is not UTF-8 text");
        // A character that XML forbids, raw or by reference, is damage: the parser would take
        // it (or cut the text short at U+0000), and no save could write it back as XML.
        if (const auto code = utf16 ? forbidden_in_utf16(view) : forbidden_character(view))
            throw Damaged("the part " + name + " holds " + character_name(*code) + ", which XML forbids");
        return scan.cells();
    }

    // A part packed plainly with DEFLATE, of up to kWhole bytes, unpacked in one call into
    // out[0, size) and its checksum compared: more than twice as fast as libzip's block by block.
    // False, with `out` to be written again, for any part not unpacked so to exactly its stated
    // size and checksum (another method, encryption, damage): the block-by-block reading then
    // judges it as it always has. Parts that could be refused at their first blocks with the rest
    // never made resident go block by block too: larger ones, and those packed tighter than
    // kRatio to one, as a part repeating one piece is (real sheets pack seven to ten to one), or
    // looser than two to one.
    bool unpack_whole(zip_uint64_t idx, zip_uint64_t size, Bytes& out) const {
        static constexpr zip_uint64_t kWhole = zip_uint64_t{32} << 20, kRatio = 32;
        zip_stat_t st;
        constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                                         ZIP_STAT_ENCRYPTION_METHOD;
        if (size == 0 || size > kWhole || zip_stat_index(za_, idx, 0, &st) != 0 || (st.valid & kNeeded) != kNeeded ||
            st.size != size || st.comp_method != ZIP_CM_DEFLATE || st.encryption_method != ZIP_EM_NONE)
            return false;
        // XML packs three to one and more: a part packed looser (random bytes, say, refused at
        // their first block) would only hold its packed bytes in memory beside its own.
        if (st.comp_size > size / 2 || st.comp_size < size / kRatio) return false;
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> zf(zip_fopen_index(za_, idx, ZIP_FL_COMPRESSED),
                                                             zip_fclose);
        if (!zf) return false;
        const auto packed = std::make_unique_for_overwrite<char[]>(st.comp_size);
        if (zip_fread(zf.get(), packed.get(), st.comp_size) != static_cast<zip_int64_t>(st.comp_size)) return false;
        zf.reset();
        const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
            libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
        if (!inflater) return false;
        size_t in = 0, made = 0;
        return libdeflate_deflate_decompress_ex(inflater.get(), packed.get(), st.comp_size, out.data(), size, &in,
                                                &made) == LIBDEFLATE_SUCCESS &&
               in == st.comp_size && made == size && libdeflate_crc32(0, out.data(), size) == st.crc;
    }

    // The first bytes of a part (up to `n`), read without unpacking the rest: what it declares
    // about itself. Empty when the part cannot be read; the full read reports why.
    std::string head(const std::string& name, size_t n) const {
        zip_int64_t idx = zip_name_locate(za_, name.c_str(), 0);
        if (idx < 0) return {};
        zip_file_t* zf = zip_fopen_index(za_, static_cast<zip_uint64_t>(idx), 0);
        if (!zf) return {};
        std::string out(n, '\0');
        const zip_int64_t got = zip_fread(zf, out.data(), n);
        zip_fclose(zf);
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return out;
    }

    // A part's bytes as they are, whatever they hold (a picture, printer settings), counted
    // against the caps on parts like any other and read to its end, so that its checksum is
    // compared.
    std::string read_bytes(const std::string& name) const {
        zip_uint64_t size = 0;
        const zip_uint64_t idx = locate(name, size);
        take_size(name, size);
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> zf(zip_fopen_index(za_, idx, 0), zip_fclose);
        if (!zf) throw Damaged("the part " + name + " cannot be read");
        std::string out(size, '\0');
        zip_uint64_t done = 0;
        while (done < size) {
            const zip_int64_t got = zip_fread(zf.get(), out.data() + done, size - done);
            if (got <= 0) break;
            done += static_cast<zip_uint64_t>(got);
        }
        char past = 0;
        if (done != size || zip_fread(zf.get(), &past, 1) != 0) throw Damaged("the part " + name + " is damaged");
        return out;
    }

    // A part read whole as a tree: refused while it is unpacked once it passes the element cap
    // (or, with `text_run`, once it holds a longer run of text than that).
    std::string read(const std::string& name, size_t text_run = SIZE_MAX) const {
        Bytes bytes;
        read_into(name, bytes, PartBound{.elements = cell_limits().tree_elements, .text_run = text_run});
        return std::string(bytes.data(), bytes.size());
    }

private:
    // Opens the package on `fd`, which it keeps (to give twins) and closes.
    explicit Package(int fd) : fd_(fd) {
        // Only a file is read, and one whose directory lists more parts than a workbook may hold
        // is refused by that count before the directory itself is read and checked.
        struct stat st {};
        if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd_);
            throw Damaged("it is not a file");
        }
        if (const auto parts = fd_ >= 0 ? zip::declared_members(fd_) : std::nullopt; parts && *parts > kMaxParts) {
            ::close(fd_);
            throw OverCap("it has more parts than a workbook can hold");
        }
        int err = 0;
        const int given = fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
        za_ = given >= 0 ? zip_fdopen(given, ZIP_RDONLY | ZIP_CHECKCONS, &err) : nullptr;
        if (!za_) {
            if (given >= 0) ::close(given);
            if (fd_ >= 0) ::close(fd_);
            throw Damaged("it is not a spreadsheet package");
        }
    }

    int fd_ = -1;
    zip_t* za_ = nullptr;
    mutable uint64_t unpacked_ = 0;  // bytes of every part read so far
};

// Unpacks the part of the next sheet on a second thread, through a second handle on the same
// file, while the current sheet is parsed; at most one part is held ahead. The part's cells are
// counted against a bound no lower than the one its turn will set (cells already read only
// lower it), and what the unpacking met is kept: when the part's turn comes it is judged as
// Package::read_into would have judged it then, error for error and in the same order, so a
// damaged or oversized sheet is reported exactly as when read in turn. Where no thread or
// handle can be had, the part is read in its turn instead.
std::atomic<bool> g_read_ahead{true};

class ReadAhead {
public:
    static constexpr zip_uint64_t kWorthAThread = zip_uint64_t{256} << 10;  // unpacked bytes

    explicit ReadAhead(const Package& pkg) : pkg_(pkg) {}
    ~ReadAhead() {
        stop_ = true;
        wait();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts unpacking `part` under `bound`, whose cells may be lowered at take().
    // A part smaller than kWorthAThread is left to be read in its turn: starting a thread and
    // waiting for it would cost more than reading it (a workbook of thousands of small sheets
    // would spend its time scheduling threads).
    void start(const std::string& part, const PartBound& bound) {
        wait();
        job_ = Job();
        started_ = false;
        if (!g_read_ahead) return;
        zip_uint64_t size = 0;
        try {
            pkg_.locate(part, size);
        } catch (const Damaged&) {
            return;  // reported in its turn
        }
        if (size < kWorthAThread) return;
        job_.part = part;
        job_.bound = bound;
        job_.bound.cells = std::min(bound.cells, SIZE_MAX - 1);  // counted whatever the bound
        const uint64_t unpacked = pkg_.unpacked();
        try {
            worker_ = std::thread([this, unpacked] { run(unpacked); });
            started_ = true;
        } catch (const std::system_error&) {
            started_ = false;  // read in its turn
        }
    }

    // Reads `part` into `buffer` under `bound`, as pkg.read_into does: from what was unpacked
    // ahead when it is this part, in its turn otherwise.
    size_t take(const std::string& part, Bytes& buffer, const PartBound& bound) {
        const bool mine = started_ && job_.part == part;
        wait();
        started_ = false;
        if (!mine || !job_.done) return pkg_.read_into(part, buffer, bound);
        if (job_.located) std::rethrow_exception(job_.located);
        pkg_.take_size(part, job_.size);
        for (const size_t cells : job_.cells_at)
            if (cells > bound.cells) throw OverCap(bound.cells_reason);
        if (job_.failed) std::rethrow_exception(job_.failed);
        buffer.swap(ahead_);
        return job_.cells;
    }

private:
    struct Job {
        std::string part;
        PartBound bound;
        bool done = false;           // false: left to be read in its turn
        std::exception_ptr located;  // missing, or its size unreadable
        zip_uint64_t size = 0;
        std::vector<size_t> cells_at;  // the cells counted at each block
        std::exception_ptr failed;     // what unpacking met past the size check
        size_t cells = 0;
    };

    // On the worker: unpacks the job's part into ahead_, `unpacked` being the bytes read before
    // it by then (no more than in its turn, so a part too large then is too large in its turn).
    void run(uint64_t unpacked) noexcept {
        try {
            unpack_ahead(unpacked);
        } catch (...) {
            job_.done = false;  // out of memory, say: read in its turn, which reports it
        }
    }
    void unpack_ahead(uint64_t unpacked) {
        if (!twin_tried_) {
            twin_tried_ = true;
            twin_ = pkg_.twin();
        }
        if (!twin_) return;
        zip_uint64_t idx = 0;
        try {
            idx = twin_->locate(job_.part, job_.size);
        } catch (const Damaged&) {
            job_.located = std::current_exception();
            job_.done = true;
            return;
        }
        if (part_too_large(job_.part, job_.size, unpacked)) return;
        try {
            PartScan scan(job_.bound, job_.part, &job_.cells_at);
            job_.cells = twin_->unpack(idx, job_.size, job_.part, ahead_, scan, &stop_);
        } catch (const Damaged&) {
            job_.failed = std::current_exception();
        }
        job_.done = true;
    }

    void wait() {
        if (worker_.joinable()) worker_.join();
    }

    const Package& pkg_;
    std::thread worker_;
    bool started_ = false;
    Job job_;
    Bytes ahead_;
    std::unique_ptr<Package> twin_;  // the worker's own handle, opened by it on first use
    bool twin_tried_ = false;
    std::atomic<bool> stop_ = false;
};

// Refuses shared strings whose start tag declares more items, or more uses by cells, than a
// workbook may hold, before the part is unpacked and read. A count left out or understated is
// caught while the items are read.
void check_declared_strings(const std::string& head, const std::string& part) {
    const size_t start = head.find("<sst");
    if (start == std::string::npos) return;
    const size_t end = head.find('>', start);
    const std::string_view tag = std::string_view(head).substr(start, end == std::string::npos ? end : end - start);
    const auto declared = [&](std::string_view name) -> uint64_t {
        const std::string key = " " + std::string(name) + "=\"";
        const size_t at = tag.find(key);
        if (at == std::string_view::npos) return 0;
        uint64_t n = 0;
        const char* first = tag.data() + at + key.size();
        const auto r = std::from_chars(first, tag.data() + tag.size(), n);
        return r.ec == std::errc::result_out_of_range ? UINT64_MAX : n;
    };
    if (declared("uniqueCount") > cell_limits().tree_elements)
        throw OverCap("the part " + part + " declares more shared strings than a part may hold");
    if (declared("count") > cell_limits().per_book)
        throw OverCap("the part " + part + " declares more cells than a workbook can hold");
}

// Refuses a part whose tree would pass the element cap: its elements are counted first.
void check_tree_size(const char* data, size_t size, const std::string& part) {
    size_t elements = 0;
    const size_t cap = cell_limits().tree_elements;
    for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '<', size - (p - data)))) != nullptr; ++p)
        if (++elements > cap) throw OverCap("the part " + part + " has more elements than a part may hold");
}

// Parses a part read by Package::read, which bounded its elements.
void parse(pugi::xml_document& doc, std::string& data, const std::string& part,
           unsigned flags = pugi::parse_default | pugi::parse_ws_pcdata_single) {
    auto res = doc.load_buffer_inplace(data.data(), data.size(), flags);
    if (!res) throw Damaged("the part " + part + " is not well-formed XML");
}

// Resolves a relationship target against the folder of the part that holds it.
std::string resolve(const std::string& base_dir, std::string target) {
    if (!target.empty() && target[0] == '/') return target.substr(1);
    std::string path = base_dir;
    while (target.starts_with("../")) {
        target = target.substr(3);
        auto slash = path.find_last_of('/', path.size() >= 2 ? path.size() - 2 : 0);
        path = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    }
    return path + target;
}

std::map<std::string, std::string> read_rels(const Package& pkg, const std::string& rels_part,
                                             const std::string& base_dir) {
    std::map<std::string, std::string> out;
    if (!pkg.has(rels_part)) return out;
    std::string data = pkg.read(rels_part);
    pugi::xml_document doc;
    parse(doc, data, rels_part);
    for (auto r : doc.child("Relationships").children("Relationship"))
        out[r.attribute("Id").value()] =
            std::string(r.attribute("Type").value()) + "\n" + resolve(base_dir, r.attribute("Target").value());
    return out;
}

std::string rel_target(const std::string& v) { return v.substr(v.find('\n') + 1); }
std::string rel_type(const std::string& v) { return v.substr(0, v.find('\n')); }

// Keeps, whole, the comments of the sheet read from `part` and the drawing that shows them
// (KeptComments): parts this layer does not read, which a save writes back as they were. A
// comments part that is not well-formed XML is not kept. Returns the relationship that the
// sheet's legacyDrawing names.
std::string keep_comments(SheetData& d, const Package& pkg, const std::string& part) {
    KeptComments& kept = d.kept_comments;
    const std::string drawing_id = std::exchange(kept.drawing_id, {});
    const std::string dir = part.substr(0, part.find_last_of('/') + 1);
    const std::string rels_part = dir + "_rels/" + part.substr(dir.size()) + ".rels";
    if (!pkg.has(rels_part)) return drawing_id;
    const auto rels = read_rels(pkg, rels_part, dir);
    for (const auto& [id, v] : rels) {
        if (rel_type(v) != kRelComments || !pkg.has(rel_target(v))) continue;
        std::string bytes = pkg.read(rel_target(v));
        std::string parsed = bytes;
        pugi::xml_document doc;
        if (doc.load_buffer_inplace(parsed.data(), parsed.size()) && doc.child("comments"))
            kept.comments = std::move(bytes);
        break;
    }
    const auto drawing = rels.find(drawing_id);
    if (kept.comments.empty() || drawing == rels.end() || rel_type(drawing->second) != kRelVmlDrawing ||
        !pkg.has(rel_target(drawing->second)))
        return drawing_id;
    kept.drawing = pkg.read(rel_target(drawing->second));
    return drawing_id;
}

// The relationships of a relationships part, each target in the package resolved against
// `base_dir` (those outside it, TargetMode "External", left as they are); none without the part.
std::vector<KeptRelation> read_relations(const Package& pkg, const std::string& rels_part,
                                         const std::string& base_dir) {
    std::vector<KeptRelation> out;
    if (!pkg.has(rels_part)) return out;
    std::string data = pkg.read(rels_part);
    pugi::xml_document doc;
    parse(doc, data, rels_part);
    for (auto r : doc.child("Relationships").children("Relationship")) {
        KeptRelation k{r.attribute("Id").value(), r.attribute("Type").value(), r.attribute("Target").value(),
                       std::string_view(r.attribute("TargetMode").value()) == "External"};
        if (!k.external) k.target = resolve(base_dir, k.target);
        out.push_back(std::move(k));
    }
    return out;
}

// The relationships part of a part ("xl/worksheets/sheet1.xml" -> "xl/worksheets/_rels/sheet1.xml.rels").
std::string rels_part_of(const std::string& part) {
    const std::string dir = part.substr(0, part.find_last_of('/') + 1);
    return dir + "_rels/" + part.substr(dir.size()) + ".rels";
}

// The content types a package declares, read when a part is first kept.
class ContentTypes {
public:
    explicit ContentTypes(const Package& pkg) : pkg_(pkg) {}
    // The type of a part, "" when the package declares none.
    std::string of(const std::string& part) {
        if (!read_) read();
        if (auto it = parts_.find(text::name_key(part)); it != parts_.end()) return it->second;
        const size_t dot = part.find_last_of('.');
        if (dot == std::string::npos || part.find('/', dot) != std::string::npos) return {};
        auto it = extensions_.find(text::name_key(part.substr(dot + 1)));
        return it == extensions_.end() ? std::string() : it->second;
    }

private:
    void read() {
        read_ = true;
        const std::string name = "[Content_Types].xml";
        if (!pkg_.has(name)) return;
        std::string data = pkg_.read(name);
        pugi::xml_document doc;
        parse(doc, data, name);
        for (auto d : doc.child("Types").children("Default"))
            extensions_[text::name_key(d.attribute("Extension").value())] = d.attribute("ContentType").value();
        for (auto o : doc.child("Types").children("Override")) {
            std::string part = o.attribute("PartName").value();
            if (part.starts_with("/")) part.erase(0, 1);
            parts_[text::name_key(part)] = o.attribute("ContentType").value();
        }
    }
    const Package& pkg_;
    bool read_ = false;
    std::map<std::string, std::string> parts_, extensions_;  // by folded name
};

// Types of the relationships whose parts the layer writes itself or drops on purpose (a
// calculation chain only orders the formulas for the program that wrote it).
bool written_anew(std::string_view type) {
    static constexpr std::string_view kEnds[] = {"/worksheet", "/styles", "/sharedStrings", "/calcChain",
                                                 "/officeDocument"};
    for (std::string_view end : kEnds)
        if (type.ends_with(end)) return true;
    return type == kRelExtra;
}

// Keeps the parts that `relations` lead to, and those their own relationships lead to in turn,
// each once and with its relationships part (BookData::kept_parts). Returns the relations kept:
// those leading outside the package, and those whose part is kept (in the package, with a
// content type, and not one the layer writes).
std::vector<KeptRelation> keep_parts(BookData& b, const Package& pkg, ContentTypes& types,
                                     std::vector<KeptRelation> relations) {
    const auto keep = [&](const std::string& name) {
        if (b.kept_parts.count(name)) return true;
        if (!pkg.has(name)) return false;
        std::string type = types.of(name);
        if (type.empty()) return false;
        b.kept_parts[name] = {std::move(type), pkg.read_bytes(name)};
        return true;
    };
    std::vector<std::string> work;
    std::vector<KeptRelation> kept;
    for (KeptRelation& r : relations) {
        if (written_anew(r.type)) continue;
        if (!r.external) {
            const bool fresh = !b.kept_parts.count(r.target);
            if (!keep(r.target)) continue;
            if (fresh) work.push_back(r.target);
        }
        kept.push_back(std::move(r));
    }
    while (!work.empty()) {
        const std::string part = std::move(work.back());
        work.pop_back();
        const std::string rels = rels_part_of(part);
        if (!pkg.has(rels) || b.kept_parts.count(rels)) continue;
        b.kept_parts[rels] = {kRelsContentType, pkg.read_bytes(rels)};
        for (const KeptRelation& r : read_relations(pkg, rels, part.substr(0, part.find_last_of('/') + 1)))
            if (!r.external && !written_anew(r.type) && !b.kept_parts.count(r.target) && keep(r.target))
                work.push_back(r.target);
    }
    return kept;
}

// Keeps the relationships of the sheet read from `part` besides its comments' (KeptSheet), with
// the parts they lead to; a drawing of comments that are not kept is kept among them.
void keep_sheet_relations(BookData& b, SheetData& d, const Package& pkg, ContentTypes& types, const std::string& part,
                          const std::string& drawing_id) {
    const std::string dir = part.substr(0, part.find_last_of('/') + 1);
    std::vector<KeptRelation> relations = read_relations(pkg, rels_part_of(part), dir);
    if (!d.kept_comments.comments.empty())
        std::erase_if(relations, [&](const KeptRelation& r) {
            return r.type == kRelComments || (!d.kept_comments.drawing.empty() && r.id == drawing_id);
        });
    if (!d.kept_comments.drawing.empty())
        std::erase_if(d.kept.elements, [](const KeptElement& e) { return e.xml.starts_with("<legacyDrawing "); });
    if (relations.empty()) return;
    d.kept.relations = keep_parts(b, pkg, types, std::move(relations));
}

// Keeps the workbook's elements that the layer does not write (external references, pivot
// caches, ...) and its relationships and the package's that lead to parts it does not write
// (theme, document properties, external links, ...), with those parts. Macros cannot be kept (a
// save writes a workbook without them) and are named to be told.
void keep_book(BookData& b, pugi::xml_node book, const Package& pkg, ContentTypes& types, const std::string& rels_part,
               const std::string& book_dir, const std::map<std::string, std::string>& root_rels) {
    static constexpr const char* kOurs[] = {"workbookPr", "workbookProtection", "bookViews",
                                            "sheets",     "definedNames",       "calcPr"};
    int rank = -1;
    for (auto n : book.children()) {
        if (n.type() != pugi::node_element) continue;
        const std::string_view name = n.name();
        const int known = element_rank(kBookElements, name);
        rank = known >= 0 ? known : (std::max(rank, 0) | 1);
        if (std::find(std::begin(kOurs), std::end(kOurs), name) != std::end(kOurs)) continue;
        b.kept_elements.push_back({rank, kept_xml(n)});
    }
    for (auto a : book.child("calcPr").attributes()) {
        const std::string_view name = a.name();
        if (name == "calcId" || name == "fullCalcOnLoad") continue;  // a save calculates and stores results
        pugi::xml_document one;
        one.append_child("a").append_attribute(a.name()) = a.value();
        std::ostringstream os;
        one.first_child().print(os, "", pugi::format_raw);
        const std::string printed = os.str();  // <a name="value"/>
        b.kept_calculation += printed.substr(2, printed.size() - 4);
    }
    std::vector<KeptRelation> relations = read_relations(pkg, rels_part, book_dir);
    std::erase_if(relations, [&](const KeptRelation& r) {
        if (r.type.ends_with("/chartsheet") || r.type.ends_with("/dialogsheet") || r.type.ends_with("/macrosheet"))
            return true;  // told with their sheets
        if (!r.type.ends_with("/vbaProject")) return false;
        b.dropped.push_back("las macros del libro");
        return true;
    });
    b.kept_relations = keep_parts(b, pkg, types, std::move(relations));
    std::vector<KeptRelation> root;
    for (const auto& [id, v] : root_rels) root.push_back({id, rel_type(v), rel_target(v), false});
    b.kept_root_relations = keep_parts(b, pkg, types, std::move(root));
}

// A part that several sheets name is read once for each of them: before any sheet is read, its
// cells are counted and refused when, counted for each sheet, they pass what a workbook may hold.
void count_reused_parts(const Package& pkg, pugi::xml_node book, const std::map<std::string, std::string>& rels,
                        Bytes& buffer) {
    std::map<std::string, size_t> uses;
    for (auto s : book.child("sheets").children("sheet"))
        if (auto rel = rels.find(s.attribute("r:id").value()); rel != rels.end()) ++uses[rel_target(rel->second)];
    size_t cells = 0;
    for (const auto& [part, n] : uses) {
        if (n < 2) continue;
        PartBound bound;
        bound.cells = cell_limits().per_sheet;
        bound.cells_reason = "the sheet has more cells than a sheet can hold";
        bound.text_run = kMaxTextRun;
        const size_t each = pkg.read_into(part, buffer, bound);
        if (each > 0 && n > (cell_limits().per_book - cells) / each)
            throw OverCap("it has more cells than a workbook can hold (the part " + part + " is named by " +
                          std::to_string(n) + " sheets)");
        cells += n * each;
    }
}

// What the sheets' parts and the shared strings declare they unpack to, each part once: what
// the cells read from them take is about as much. Only an estimate (a file may declare anything),
// and a missing part counts nothing here.
uint64_t declared_sizes(const Package& pkg, const std::vector<std::optional<std::string>>& sheet_parts,
                        const std::map<std::string, std::string>& rels) {
    std::set<std::string> parts;
    for (const auto& p : sheet_parts)
        if (p) parts.insert(*p);
    for (const auto& [id, v] : rels)
        if (rel_type(v) == kRelSharedStrings) parts.insert(rel_target(v));
    uint64_t total = 0;
    for (const std::string& part : parts) {
        zip_uint64_t size = 0;
        if (!pkg.has(part)) continue;
        pkg.locate(part, size);
        total += std::min<uint64_t>(size, kMaxPackageBytes);
    }
    return total;
}

// "AB12" -> row 12, column 28.
bool parse_cell_name(const char* s, int32_t& row, int32_t& col) {
    col = 0;
    const char* p = s;
    while (*p >= 'A' && *p <= 'Z') {
        col = col * 26 + (*p - 'A' + 1);
        if (col > calc::kMaxCols) return false;
        ++p;
    }
    if (p == s || *p < '0' || *p > '9') return false;
    // Digits only, read by hand: this runs once per cell and a general parser costs more than the rest.
    int32_t r = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        r = r * 10 + (*p - '0');
        if (r > calc::kMaxRows) return false;
    }
    row = r;
    return *p == 0 && r >= 1;
}

// Decimal text with at most 15 significant digits and a small exponent is exact in one
// multiplication or division by a power of ten (both exact), so it needs no general parser.
bool parse_simple_number(const char* s, double& out) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* p = s;
    bool negative = *p == '-';
    if (negative) ++p;
    // Leading zeros carry no digit; then up to 15 significant digits, counted by position.
    const char* first = p;
    while (*p == '0') ++p;
    const char* sig = p;
    uint64_t mant = 0;
    for (; *p >= '0' && *p <= '9'; ++p) mant = mant * 10 + static_cast<uint64_t>(*p - '0');
    int digits = static_cast<int>(p - sig), scale = 0;
    bool any = p != first;
    if (*p == '.') {
        const char* frac = ++p;
        if (mant == 0)
            while (*p == '0') ++p;  // zeros after the point and before any digit only scale
        const char* counted = p;
        for (; *p >= '0' && *p <= '9'; ++p) mant = mant * 10 + static_cast<uint64_t>(*p - '0');
        digits += static_cast<int>(p - counted);
        scale = -static_cast<int>(p - frac);
        any = any || p != frac;
    }
    // Past 15 digits the mantissa may have wrapped; the general parser takes over.
    if (digits > 15 || !any || *p != 0 || scale < -22) return false;
    double v = static_cast<double>(mant);
    v = scale < 0 ? v / kPow10[-scale] : v;
    out = negative ? -v : v;
    return true;
}

double parse_number(const char* s, const std::string& part) {
    double d = 0;
    if (parse_simple_number(s, d)) return d;
    auto res = std::from_chars(s, s + std::strlen(s), d);
    if (res.ec != std::errc() || *res.ptr != 0) throw Damaged("a number in " + part + " is damaged");
    return d;
}

Variant error_value(std::string_view text) {
    static const CellError all[] = {CellError::Null, CellError::Div0, CellError::Value, CellError::Ref,
                                    CellError::Name, CellError::Num,  CellError::NA};
    for (CellError e : all)
        if (text == cell_error_text(e)) return e;
    return CellError::Value;
}

// Refuses a cell's text or formula, decoded, of more characters than a cell may hold, counted as
// the format counts them (UTF-16 units: a character outside the basic plane counts two).
std::string checked_cell_text(std::string text, const std::string& part) {
    if (!calc::fits_in_cell(text))
        throw OverCap("a text in " + part + " is longer than a cell can hold (" + std::to_string(kMaxCellChars) +
                      " characters)");
    return text;
}

std::string string_item(pugi::xml_node si) {
    if (auto t = si.child("t")) return unescape_chars(t.child_value());
    std::string out;
    for (auto r : si.children("r")) out += r.child("t").child_value();
    return unescape_chars(out);
}

void read_protection(pugi::xml_node n, const char* prefix, Protection& p) {
    std::string pre(prefix);
    auto attr = [&](const char* name) {
        std::string full = pre.empty() ? name : pre + static_cast<char>(std::toupper(name[0])) + (name + 1);
        return n.attribute(full.c_str());
    };
    p.on = true;
    p.algorithm = attr("algorithmName").value();
    p.hash = attr("hashValue").value();
    p.salt = attr("saltValue").value();
    p.spin = attr("spinCount").as_uint();
    if (attr("spinCount").as_ullong() > kMaxSpinCount) throw Damaged("its protection asks for too many hash rounds");
    // A legacy 16-bit hash cannot be checked: keep the sheet protected by an unmatchable hash.
    if (p.hash.empty() && (n.attribute("password") || n.attribute("workbookPassword"))) {
        p.algorithm = "legacy";
        p.hash = "legacy";
    }
}

// What a workbook's parts have asked for so far, counted as the save counts them: a file
// passing a cap is refused as soon as it does.
struct Counts : FileCounts {
    void take_text(size_t n) {
        if (!add_text(n)) throw OverCap("it has more text than a workbook can hold");
    }
    void take_formula_text(size_t n) {
        if (!add_formula_text(n)) throw OverCap("it has more formula text than a workbook can hold");
    }
    // `n` for the formula of a cell of the sheet `sheet`, or the refusal naming it.
    void take_formula_built(size_t n, const std::string& sheet, int32_t row, int32_t col) {
        if (!add_formula_built(n)) throw FormulasTooLarge(formula_memory_passed(cell_place(sheet, row, col)));
    }
};

// About what an open has built so far from what it counted: its cells, texts and formulas.
size_t built(const Counts& c) { return c.cells * sizeof(Cell) + c.text + c.formula_built; }

// A date written as text by other programs: "2008-12-31", optionally with "T12:30:00".
double parse_iso_date(const char* s, const std::string& part) {
    std::string_view v(s);
    std::string_view day = v.substr(0, v.find('T'));
    int y = 0, m = 0, d = 0;
    auto num = [&](std::string_view t, int& out) {
        auto res = std::from_chars(t.data(), t.data() + t.size(), out);
        return res.ec == std::errc() && res.ptr == t.data() + t.size();
    };
    if (day.size() != 10 || day[4] != '-' || day[7] != '-' || !num(day.substr(0, 4), y) || !num(day.substr(5, 2), m) ||
        !num(day.substr(8, 2), d) || m < 1 || m > 12 || d < 1 || d > 31 || y < 1900)
        throw Damaged("a date in " + part + " is damaged");
    double serial = calc::detail::ymd_to_serial(y, m, d);
    if (day.size() < v.size()) {
        int hh = 0, mi = 0;
        double ss = 0;
        std::string_view time = v.substr(11);
        if (time.size() < 5 || time[2] != ':' || !num(time.substr(0, 2), hh) || !num(time.substr(3, 2), mi))
            throw Damaged("a date in " + part + " is damaged");
        if (time.size() >= 8 && time[5] == ':') std::from_chars(time.data() + 6, time.data() + time.size(), ss);
        serial += (hh * 3600 + mi * 60 + ss) / 86400.0;
    }
    return serial;
}

// The selection of a sheet view's active pane (the only one where the view is not split).
pugi::xml_node active_selection(pugi::xml_node view) {
    std::string_view active = view.child("pane").attribute("activePane").value();
    if (active.empty()) active = "topLeft";
    for (auto sel : view.children("selection")) {
        std::string_view pane = sel.attribute("pane").value();
        if ((pane.empty() ? "topLeft" : pane) == active) return sel;
    }
    return view.child("selection");
}

// Whether `node` has no attributes but those of `allowed`.
bool only_attributes(pugi::xml_node node, std::initializer_list<std::string_view> allowed) {
    for (auto a : node.attributes())
        if (std::find(allowed.begin(), allowed.end(), std::string_view(a.name())) == allowed.end()) return false;
    return true;
}

// Keeps what the elements before a sheet's cells hold beyond what the layer reads of them
// (KeptSheet): the sheet's properties besides its tab colour, views with panes, zoom or other
// settings, and a row format unlike ours. Other elements found there cannot be kept.
void keep_sheet_head(pugi::xml_node root, SheetData& d) {
    if (auto pr = root.child("sheetPr")) {
        pr.remove_child("tabColor");  // the layer's own, written in its place
        if (pr.first_attribute() || pr.first_child()) d.kept.properties = kept_xml(pr);
    }
    if (auto views = root.child("sheetViews")) {
        auto view = views.child("sheetView");
        auto sel = view.child("selection");
        const bool plain = only_attributes(views, {}) && !view.next_sibling() &&
                           only_attributes(view, {"workbookViewId", "tabSelected"}) &&
                           (!view.first_child() || (view.first_child() == sel && !sel.next_sibling() &&
                                                    only_attributes(sel, {"activeCell", "sqref"})));
        if (!plain) d.kept.views = kept_xml(views);
    }
    if (auto format = root.child("sheetFormatPr")) {
        std::string xml = kept_xml(format);
        if (xml != "<sheetFormatPr defaultRowHeight=\"15\"/>") d.kept.format = std::move(xml);
    } else {
        d.kept.no_format = true;
    }
    // Elements there that the format does not name: noted to be told, by their names.
    for (auto n = root.first_child(); n && std::string_view(n.name()) != "sheetData"; n = n.next_sibling())
        if (n.type() == pugi::node_element && element_rank(kSheetElements, n.name()) < 0)
            d.kept.elements.push_back({-1, n.name()});
}

// Keeps the elements after a sheet's cells that the layer does not read, each with its rank in
// the format's order (an unknown one just after the element before it). The sheet's protection
// and merged areas are the layer's own; so is the drawing of the comments, unless they are not
// kept (keep_comments drops it then).
void keep_sheet_tail(pugi::xml_node root, SheetData& d) {
    int rank = -1;
    for (auto n = root.child("sheetData").next_sibling(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        const std::string_view name = n.name();
        const int known = element_rank(kSheetElements, name);
        rank = known >= 0 ? known : ((rank < 0 ? element_rank(kSheetElements, "sheetData") : rank) | 1);
        if (name == "sheetProtection" || name == "mergeCells") continue;
        d.kept.elements.push_back({rank, kept_xml(n)});
    }
}

// What a sheet's part says outside its cells: tab colour, selection and column widths.
void read_sheet_head(pugi::xml_node root, SheetData& d, const std::string& part,
                     const std::vector<uint32_t>& xf_style) {
    if (auto tab = root.child("sheetPr").child("tabColor")) {
        if (auto rgb = tab.attribute("rgb")) {
            uint32_t v = 0;
            std::string s = rgb.value();
            std::from_chars(s.data(), s.data() + s.size(), v, 16);
            if (int idx = palette_index(v)) d.tab_color = idx;
        } else if (auto ix = tab.attribute("indexed"); ix && ix.as_int() >= 8 && ix.as_int() < 64) {
            d.tab_color = ix.as_int() - 7;
        }
    }
    keep_sheet_head(root, d);
    if (auto sel = active_selection(root.child("sheetViews").child("sheetView"))) {
        int32_t r, c;
        if (parse_cell_name(sel.attribute("activeCell").value(), r, c)) {
            d.active_row = r;
            d.active_col = c;
            d.selection = {r, c, r, c};
        }
        if (auto a = calc::parse_address(sel.attribute("sqref").value()))
            d.selection = {a->row1, a->col1, a->row2, a->col2};
    }
    // Column entries of other programs may overlap; each column is filled once at most, so
    // the work is bounded by the sheet's width whatever the number of entries.
    int32_t filled_to = 0;
    for (auto col : root.child("cols").children("col")) {
        int32_t lo = col.attribute("min").as_int(), hi = col.attribute("max").as_int();
        if (lo < 1 || hi < lo || hi > calc::kMaxCols) throw Damaged("a column entry in " + part + " is damaged");
        hi = std::min(hi, lo + 1024);  // whole-sheet spans from other programs
        ColumnInfo info;
        if (col.attribute("customWidth").as_bool()) info.width = col.attribute("width").as_double();
        info.hidden = col.attribute("hidden").as_bool();
        if (const unsigned xf = col.attribute("style").as_uint(); xf < xf_style.size()) info.style = xf_style[xf];
        if (!(info.width > 0 || info.hidden || info.style != 0)) continue;
        for (int32_t c = std::max(lo, filled_to + 1); c <= hi; ++c) d.columns.emplace_hint(d.columns.end(), c, info);
        filled_to = std::max(filled_to, hi);
    }
}

// What follows the cells: the sheet's protection and its merged areas.
void read_sheet_tail(pugi::xml_node root, SheetData& d) {
    if (auto p = root.child("sheetProtection");
        p && (p.attribute("sheet").as_bool() || p.attribute("objects").as_bool() ||
              p.attribute("scenarios").as_bool() || p.attribute("hashValue"))) {
        read_protection(p, "", d.protection);
        d.protect_contents = p.attribute("sheet").as_bool();
        d.protect_objects = p.attribute("objects").as_bool();
        d.protect_scenarios = p.attribute("scenarios").as_bool();
    }
    for (auto m : root.child("mergeCells").children("mergeCell"))
        if (auto a = calc::parse_address(m.attribute("ref").value()))
            d.merged.push_back({a->row1, a->col1, a->row2, a->col2});
    d.kept_comments.drawing_id = root.child("legacyDrawing").attribute("r:id").value();
    keep_sheet_tail(root, d);
}

// One <c> element as either reader finds it. Texts are null-terminated; v and f are null when
// the element is absent.
struct CellXml {
    const char* ref = nullptr;
    uint32_t xf = 0;
    const char* t = "";
    const char* v = nullptr;
    const char* f = nullptr;
    const char* f_type = "";
    const char* f_ref = "";  // the block of an array formula
    uint32_t f_si = 0;
    pugi::xml_node inline_string;  // <is>, looked up only for inline strings
};

// Builds a sheet's rows from its cells as they come, in document order. Cells are counted as
// they are made: a package claiming more than a sheet or a workbook may hold is refused once
// it reaches the limit, so the memory it can take is bounded.
class SheetBuilder {
public:
    // `part_cells`: the cells its part was counted to hold (0 when not counted).
    SheetBuilder(Worksheet& ws, const std::string& part, const std::vector<Variant>& strings,
                 const std::vector<uint32_t>& xf_style, bool from_1904, Counts& counts, HeapMarks& marks,
                 size_t part_cells)
        : ws_(ws),
          d_(ws.data()),
          b_(ws.workbook().data()),
          part_(part),
          strings_(strings),
          xf_style_(xf_style),
          from_1904_(from_1904),
          counts_(counts),
          book_before_(counts.cells),
          built_before_(built(counts)),
          part_cells_(part_cells),
          limits_(cell_limits()),
          marks_(marks) {}

    SheetData& data() { return d_; }
    const std::vector<uint32_t>& xf_style() const { return xf_style_; }

    void begin_row(bool has_r, int64_t r) {
        if (!has_r) r = int64_t{prev_row_} + 1;
        if (r < 1 || r > calc::kMaxRows) throw OverCap("a row in " + part_ + " lies outside the sheet");
        r_ = static_cast<int32_t>(r);
        row_ = &d_.rows.emplace_hint(d_.rows.end(), r_, Row{})->second;
        row_->cells.reserve(row_->cells.size() + prev_size_);  // rows tend to be alike
        next_col_ = 1;
    }

    // Counted before the cell is looked at, so even a damaged cell counts against the limits.
    void count_cell() {
        // The heap is marked as the cells fill it, not only between sheets: one sheet of
        // formulas grows it far past what its part declared.
        if ((counts_.cells & 4095) == 0) marks_.keep_up(built(counts_));
        else if (counts_.cells - book_before_ == kCellsForeseenFrom) marks_.keep_up(foreseen());
        if (++counts_.cells - book_before_ > limits_.per_sheet)
            throw OverCap("the sheet has more cells than a sheet can hold");
        if (counts_.cells > limits_.per_book) throw OverCap("it has more cells than a workbook can hold");
    }

    void add(const CellXml& x) {
        int32_t cr = r_, cc = 0;
        if (x.ref) {
            if (!parse_cell_name(x.ref, cr, cc)) throw OverCap("a cell reference in " + part_ + " is damaged");
        } else if (next_col_ > calc::kMaxCols) {
            throw OverCap("a cell in " + part_ + " lies outside the sheet");
        } else {
            cc = static_cast<int32_t>(next_col_);
        }
        next_col_ = int64_t{cc} + 1;
        // Cells are appended as they come and put in column order once the sheet is read.
        Row& target = cr == r_ ? *row_ : d_.rows[cr];
        // Rows whose cells come out of order or twice are put right once the sheet is read, and
        // at once where they hold more entries than a row has cells twice over: a cell given
        // again and again then holds one entry, not one for each time.
        if (!target.cells.empty() && target.cells.back().col >= cc) {
            if (fix_rows_.empty() || fix_rows_.back() != cr) fix_rows_.push_back(cr);
            if (target.cells.size() >= kMostEntries) settle(target.cells);
        }
        const uint32_t style = x.xf < xf_style_.size() ? xf_style_[x.xf] : 0;
        const char* t = x.t;
        const bool has_v = x.v != nullptr;
        const char* vtext = has_v ? x.v : "";
        // The common case, a number and nothing else, made in place.
        if ((*t == 0 || (t[0] == 'n' && t[1] == 0)) && *vtext && !x.f && !from_1904_) {
            target.cells.emplace_back(cc, style, parse_number(vtext, part_));
            return;
        }
        Cell& cell = target.cells.emplace_back();
        cell.col = static_cast<uint16_t>(cc);
        cell.style = style;
        if (*t == 0 || (t[0] == 'n' && t[1] == 0)) {
            if (*vtext) cell.set_value(parse_number(vtext, part_));
        } else if (t[0] == 's' && t[1] == 0) {
            uint32_t i = 0;
            auto res = std::from_chars(vtext, vtext + std::strlen(vtext), i);
            if (res.ec != std::errc() || *res.ptr != 0 || i >= strings_.size())
                throw Damaged("a shared string index in " + part_ + " is damaged");
            cell.set_shared_text(&strings_[i]);
        } else if (std::strcmp(t, "inlineStr") == 0) {
            cell.set_value(Variant(counted_text(string_item(x.inline_string))));
        } else if (std::strcmp(t, "str") == 0) {
            cell.set_value(Variant(counted_text(unescape_chars(vtext))));
        } else if (t[0] == 'b' && t[1] == 0) {
            if (has_v) cell.set_value(Variant(std::string_view(vtext) == "1"));
        } else if (t[0] == 'e' && t[1] == 0) {
            if (has_v) cell.set_value(error_value(vtext));
        } else if (t[0] == 'd' && t[1] == 0) {
            if (*vtext) {
                // A date cell shows as a date whatever its format says.
                double x = parse_iso_date(vtext, part_);
                cell.set_value(Variant(OleDate{x}));
                if (!b_.styles.is_date(cell.style)) {
                    Style st = b_.styles.get(cell.style);
                    st.number_format = x == std::floor(x) ? "dd/mm/yyyy" : "dd/mm/yyyy hh:mm:ss";
                    cell.style = b_.styles.intern(st);
                }
            }
        } else if (*vtext) {
            cell.set_value(parse_number(vtext, part_));
        }
        // Workbooks counting days from 1904 store every date 1,462 days lower.
        if (const double* d = cell.if_double(); d && from_1904_ && b_.styles.is_date(cell.style))
            cell.set_value(*d + 1462);
        if (x.f) add_formula(cell, x, cr, cc);
        if (cell.is_empty() && !cell.formula && cell.style == 0) fix_rows_.push_back(cr);  // holds nothing
    }

    // The current row's height when `custom`, and whether it is hidden: kept when either says
    // something (SheetData::row_formats), counted as a cell against the caps, as the save counts it.
    void row_format(double height, bool custom, bool hidden) {
        if (!((custom && height > 0 && height < 410) || hidden)) return;
        if (d_.row_formats.emplace(r_, SheetData::RowFormat{custom ? height : 0, hidden}).second) count_cell();
    }

    void end_row() {
        if (row_->cells.empty()) fix_rows_.push_back(r_);
        prev_size_ = row_->cells.size();
        prev_row_ = r_;
    }

    // Cells in column order, a cell given twice merged into one. Empty cells and rows go. Then
    // the formulas kept are added to `formulas`, once every cell is in its final place.
    void finish(std::vector<FormulaCell*>& formulas) {
        std::sort(fix_rows_.begin(), fix_rows_.end());
        fix_rows_.erase(std::unique(fix_rows_.begin(), fix_rows_.end()), fix_rows_.end());
        for (int32_t fix : fix_rows_) {
            auto it = d_.rows.find(fix);
            if (it == d_.rows.end()) continue;
            settle(it->second.cells);
            if (it->second.cells.empty()) d_.rows.erase(it);
        }
        fill_array_blocks();
        std::sort(formula_rows_.begin(), formula_rows_.end());
        formula_rows_.erase(std::unique(formula_rows_.begin(), formula_rows_.end()), formula_rows_.end());
        for (int32_t fr : formula_rows_)
            if (auto it = d_.rows.find(fr); it != d_.rows.end())
                for (Cell& c : it->second.cells)
                    if (c.formula) formulas.push_back(c.formula.get());
    }

private:
    // The most entries a row holds as it is read: twice the cells a row can have.
    static constexpr size_t kMostEntries = 2 * static_cast<size_t>(calc::kMaxCols);

    // Puts a row's cells in column order, a cell given twice merged into one, and drops the
    // empty ones. Every entry stays counted against the caps, as it was read: a cell given a
    // million times is refused as before, only sooner and in less memory.
    void settle(std::vector<Cell>& cells) {
        const auto by_column = [](const Cell& a, const Cell& c) { return a.col < c.col; };
        if (!std::is_sorted(cells.begin(), cells.end(), by_column))
            std::stable_sort(cells.begin(), cells.end(), by_column);
        size_t out = 0;
        for (size_t k = 0; k < cells.size(); ++k) {
            if (k + 1 < cells.size() && cells[k + 1].col == cells[k].col) {
                // A cell given twice: the later entry's format, and whatever value or formula
                // it carries; what it leaves out comes from the earlier one.
                Cell& later = cells[k + 1];
                if (later.is_empty()) later.take_value(cells[k]);
                if (!later.formula) later.formula = std::move(cells[k].formula);
                continue;
            }
            if (cells[k].is_empty() && !cells[k].formula && cells[k].style == 0) continue;
            if (out != k) cells[out] = std::move(cells[k]);
            ++out;
        }
        cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(out), cells.end());
    }

    // A cell's text, decoded, counted and checked.
    std::string counted_text(std::string text) {
        counts_.take_text(text.size());
        return checked_cell_text(std::move(text), part_);
    }

    void add_formula(Cell& cell, const CellXml& x, int32_t cr, int32_t cc) {
        std::string_view ftype = x.f_type;
        calc::Formula formula;
        bool has_formula = false;
        size_t charge = 0;
        // Every cell of a fill-down counts the text it came from, though it shares its tree.
        if (ftype == "shared") {
            // A fill-down: the first cell holds the text, the others refer to it by index.
            if (*x.f) {
                std::string text = unescape_chars(x.f);
                const size_t size = text.size();
                counts_.take_formula_text(size);
                formula = calc::Formula::parse(checked_cell_text(std::move(text), part_));
                const size_t cost = FileCounts::built_by(formula, false);
                charge = FileCounts::built_by(formula, true);
                counts_.take_formula_built(charge, ws_.name(), cr, cc);
                shared_[x.f_si] = {formula, cr, cc, size, cost};
                has_formula = true;
            } else if (auto it = shared_.find(x.f_si); it != shared_.end()) {
                counts_.take_formula_text(it->second.size);
                charge = it->second.cost;
                counts_.take_formula_built(charge, ws_.name(), cr, cc);
                // The filled-down cell shares the first cell's tree, moved.
                formula = it->second.formula.translated(cr - it->second.row, cc - it->second.col);
                has_formula = true;
            }
        } else if (*x.f) {
            if (last_.row == cr && last_.col == cc && last_.raw == x.f) {
                // The same cell given again with the same text, as the last formula read: its
                // tree is shared, since only one of the two entries stays.
                counts_.take_formula_text(last_.size);
                formula = last_.formula;
            } else {
                std::string text = unescape_chars(x.f);
                const size_t size = text.size();
                counts_.take_formula_text(size);
                formula = calc::Formula::parse(checked_cell_text(std::move(text), part_));
                last_ = {x.f, formula, cr, cc, size, FileCounts::built_by(formula, true)};
            }
            charge = last_.charge;
            counts_.take_formula_built(charge, ws_.name(), cr, cc);
            has_formula = true;
        }
        if (!has_formula) return;
        auto fc = std::make_unique<FormulaCell>();
        fc->charged = static_cast<uint32_t>(charge);
        fc->sheet = &ws_;
        fc->row = cr;
        fc->col = cc;
        fc->formula = std::move(formula);
        fc->array = ftype == "array";
        fc->state = x.v && *x.v ? 0 : 1;  // no stored result, or an empty one: computed once the workbook is read
        // A result this calculator cannot compute is kept as the file gave it (a #NAME? is what
        // the calculator gives too).
        fc->kept = fc->state == 0 && !fc->formula.evaluable() && !(cell.is_error() && cell.value() == Variant(CellError::Name));
        if (fc->array) {
            // The array's other cells get its formula once the sheet is read (fill_array_blocks).
            if (auto block = calc::parse_address(x.f_ref);
                block && block->sheet.empty() && block->row1 == cr && block->col1 == cc &&
                (block->row2 > cr || block->col2 > cc) && block->row2 - cr <= UINT16_MAX && block->col2 - cc <= UINT16_MAX) {
                const Area area{block->row1, block->col1, block->row2, block->col2};
                // The same first cell given again names its block once.
                if (!arrays_.empty() && arrays_.back().row1 == cr && arrays_.back().col1 == cc)
                    arrays_.back() = area;
                else
                    arrays_.push_back(area);
            }
        }
        cell.formula = std::move(fc);
        if (formula_rows_.empty() || formula_rows_.back() != cr) formula_rows_.push_back(cr);
    }

    // Gives every cell of each array formula's block past its first the block's formula, so
    // that each is calculated (or keeps the result the file gave, as the first cell does). A
    // cell of the block the file left out is made; one holding a formula of its own is left
    // as it is, and a block whose first cell lost its array formula is no block.
    void fill_array_blocks() {
        // A first cell given more than once, among others, names the block of its last entry.
        std::set<std::pair<int32_t, int32_t>> firsts;
        std::vector<Area> blocks;
        for (auto a = arrays_.rbegin(); a != arrays_.rend(); ++a)
            if (firsts.emplace(a->row1, a->col1).second) blocks.push_back(*a);
        std::reverse(blocks.begin(), blocks.end());
        for (const Area& a : blocks) {
            Row* first_row = d_.rows.row(a.row1);
            Cell* first = first_row ? first_row->find(a.col1) : nullptr;
            if (!first || !first->formula || !first->formula->array) continue;
            const FormulaCell& head = *first->formula;
            const size_t cost = FileCounts::built_by(head.formula, false);
            for (int32_t r = a.row1; r <= a.row2; ++r) {
                for (int32_t c = a.col1; c <= a.col2; ++c) {
                    if (r == a.row1 && c == a.col1) continue;
                    Row& row = d_.rows[r];
                    Cell* cell = row.find(c);
                    if (!cell) {
                        count_cell();
                        cell = &row.get(c);
                    }
                    if (cell->formula) continue;
                    counts_.take_formula_built(cost, ws_.name(), r, c);
                    auto fc = std::make_unique<FormulaCell>();
                    fc->charged = static_cast<uint32_t>(cost);
                    fc->sheet = &ws_;
                    fc->row = r;
                    fc->col = c;
                    fc->formula = head.formula;
                    fc->array = true;
                    fc->block_row = static_cast<uint16_t>(r - a.row1);
                    fc->block_col = static_cast<uint16_t>(c - a.col1);
                    fc->state = cell->is_empty() ? 1 : 0;
                    fc->kept = head.kept && fc->state == 0;
                    cell->formula = std::move(fc);
                }
                formula_rows_.push_back(r);
            }
            b_.array_blocks.emplace_back(&ws_, a);
        }
    }

    struct Shared {
        calc::Formula formula;
        int32_t row, col;
        size_t size;  // of its text
        size_t cost;  // what each of its cells builds besides the shared tree
    };
    Worksheet& ws_;
    SheetData& d_;
    BookData& b_;
    const std::string& part_;
    const std::vector<Variant>& strings_;
    const std::vector<uint32_t>& xf_style_;
    const bool from_1904_;
    // What the sheet will have built once read, foreseen from its first cells and its part's:
    // a sheet of formulas builds many times what a sheet of numbers does, and its first cells
    // show which it is, long before what it built alone would mark the heap.
    size_t foreseen() const {
        const size_t read = counts_.cells - book_before_, now = built(counts_);
        if (part_cells_ <= read) return now;
        const double each = static_cast<double>(now - built_before_) / static_cast<double>(read);
        return now + static_cast<size_t>(std::min(each * static_cast<double>(part_cells_ - read), 1e15));
    }
    static constexpr size_t kCellsForeseenFrom = 256;

    Counts& counts_;
    const size_t book_before_;
    const size_t built_before_;  // what the workbook had built before the sheet
    const size_t part_cells_;
    const CellLimits& limits_;
    HeapMarks& marks_;
    std::unordered_map<uint32_t, Shared> shared_;
    // The last formula of its own text read, and where, with what it was counted.
    struct Last {
        std::string raw;  // as the file gives it
        calc::Formula formula;
        int32_t row = 0, col = 0;
        size_t size = 0, charge = 0;
    } last_;
    Row* row_ = nullptr;
    int32_t r_ = 0, prev_row_ = 0;
    int64_t next_col_ = 1;
    size_t prev_size_ = 0;
    std::vector<int32_t> fix_rows_, formula_rows_;
    std::vector<Area> arrays_;  // the blocks of the array formulas read, by their first cell
};

// The general reader: the whole part as a tree. Reads any well-formed part.
void read_sheet_tree(char* data, size_t size, const std::string& part, SheetBuilder& builder,
                     std::vector<FormulaCell*>& formulas) {
    check_tree_size(data, size, part);
    pugi::xml_document doc;
    // Cell texts are kept in their elements rather than in child nodes: one node less per cell.
    auto res = doc.load_buffer_inplace(data, size,
                                       pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata);
    if (!res) throw Damaged("the part " + part + " is not well-formed XML");
    auto root = doc.child("worksheet");
    if (!root) throw Damaged("the part " + part + " is not a worksheet");
    SheetData& d = builder.data();
    read_sheet_head(root, d, part, builder.xf_style());
    auto is = [](pugi::xml_node n, char a, char b) {
        const char* name = n.name();
        return name[0] == a && name[1] == b;
    };
    for (auto row = root.child("sheetData").first_child(); row; row = row.next_sibling()) {
        if (!is(row, 'r', 'o')) continue;
        auto r = row.attribute("r");
        builder.begin_row(bool(r), r.as_llong());
        builder.row_format(row.attribute("ht").as_double(), row.attribute("customHeight").as_bool(),
                           row.attribute("hidden").as_bool());
        for (auto c = row.first_child(); c; c = c.next_sibling()) {
            if (!is(c, 'c', 0)) continue;
            builder.count_cell();
            // One pass over the attributes and children instead of a lookup by name for each.
            CellXml x;
            for (auto a = c.first_attribute(); a; a = a.next_attribute()) {
                const char* n = a.name();
                if (n[0] == 'r' && n[1] == 0)
                    x.ref = a.value();
                else if (n[0] == 's' && n[1] == 0)
                    x.xf = a.as_uint();
                else if (n[0] == 't' && n[1] == 0)
                    x.t = a.value();
            }
            pugi::xml_node v, f;
            for (auto k = c.first_child(); k; k = k.next_sibling()) {
                const char* n = k.name();
                if (n[0] == 'v' && n[1] == 0)
                    v = k;
                else if (n[0] == 'f' && n[1] == 0)
                    f = k;
            }
            if (v) x.v = v.child_value();
            if (f) {
                x.f = f.child_value();
                x.f_type = f.attribute("t").value();
                x.f_ref = f.attribute("ref").value();
                x.f_si = f.attribute("si").as_uint();
            }
            if (std::strcmp(x.t, "inlineStr") == 0) x.inline_string = c.child("is");
            builder.add(x);
        }
        builder.end_row();
    }
    builder.finish(formulas);
    read_sheet_tail(root, d);
}

// Raised by the streaming reader on anything it leaves to the general one.
struct NotStreamable {};

// Character classes for the streaming reader, one table lookup per byte.
enum : uint8_t { kNameStart = 1, kNameChar = 2, kSpace = 4, kTextStop = 8, kValueStop = 16 };
constexpr std::array<uint8_t, 256> kCharClass = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
        if (start) t[c] |= kNameStart | kNameChar;
        if ((c >= '0' && c <= '9') || c == '-' || c == '.') t[c] |= kNameChar;
    }
    for (int c : {' ', '\t', '\n', '\r'}) t[c] |= kSpace;
    for (int c : {'<', '&', '\r', '\0'}) t[c] |= kTextStop;  // what ends or changes a text
    for (int c : {'<', '&', '\t', '\n', '\r', '\0', '"', '\''}) t[c] |= kValueStop;
    return t;
}();
inline bool has_class(char c, uint8_t cls) { return kCharClass[static_cast<unsigned char>(c)] & cls; }
inline bool is_space(char c) { return has_class(c, kSpace); }

// Reads the cells of a sheet's part straight from its bytes, without building a tree, for the
// shape sheet parts have in practice: elements, attributes, and texts with at most the five
// named escapes. Anything else (a document type, comments or instructions among the cells,
// other escapes or line ends in the texts it uses, inline strings, unknown elements among the
// cells, a syntax fault) raises NotStreamable and the general reader reads the part instead,
// so what it accepts reads exactly as the tree would. Texts it uses are decoded and
// null-terminated in place. The buffer ends with a null byte, which matches nothing the
// reader looks for, so no scan runs past it.
class SheetStream {
public:
    SheetStream(char* begin, size_t size) : begin_(begin), p_(begin), end_(begin + size) {}

    // Moves to the first <sheetData> element under the <worksheet> root.
    void find_sheet_data() {
        if (std::strncmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
        for (;;) {  // the declaration, instructions and comments before the root
            skip_spaces();
            if (std::strncmp(p_, "<?", 2) == 0)
                skip_past("?>");
            else if (std::strncmp(p_, "<!--", 4) == 0)
                skip_past("-->");
            else
                break;
        }
        if (*p_ != '<') give_up();
        ++p_;
        if (name() != "worksheet") give_up();
        skip_attributes();
        if (closed_) give_up();
        std::vector<std::string_view> open;  // elements open below the root
        for (;;) {
            skip_text();
            char* tag = p_;
            if (std::strncmp(p_, "<!--", 4) == 0) {
                skip_past("-->");
            } else if (std::strncmp(p_, "<![CDATA[", 9) == 0) {
                skip_past("]]>");
            } else if (p_[1] == '?') {
                skip_past("?>");
            } else if (p_[1] == '/') {
                p_ += 2;
                std::string_view n = name();
                end_tag_close();
                if (open.empty() || open.back() != n) give_up();  // the root's end or a fault
                open.pop_back();
            } else {
                ++p_;
                std::string_view n = name();
                skip_attributes();
                if (open.empty() && n == "sheetData") {
                    data_begin_ = static_cast<size_t>(tag - begin_);
                    return;
                }
                if (closed_) continue;
                if (open.size() >= kMaxDepth) give_up();  // deep nesting is left to the tree parser
                open.push_back(n);
            }
        }
    }

    // Reads the rows of <sheetData> into `builder`, up to its end tag.
    void read_cells(SheetBuilder& builder) {
        if (closed_) {
            data_end_ = static_cast<size_t>(p_ - begin_);
            return;
        }
        std::string_view n;
        char *vb, *ve;
        for (;;) {
            skip_text();
            if (p_[1] == '/') {
                p_ += 2;
                if (name() != "sheetData") give_up();
                end_tag_close();
                data_end_ = static_cast<size_t>(p_ - begin_);
                return;
            }
            ++p_;
            std::string_view row = name();
            if (row.size() < 2 || row[0] != 'r' || row[1] != 'o') give_up();
            bool has_r = false, custom = false, hidden = false;
            int64_t r = 0;
            double height = 0;
            const auto yes = [](const char* b, const char* e) {
                const std::string_view v(b, static_cast<size_t>(e - b));
                return v == "1" || v == "true";
            };
            while (attribute(n, vb, ve))
                if (!has_r && n == "r") {
                    has_r = true;
                    r = digits(vb, ve, 18);
                } else if (n == "ht") {
                    std::from_chars(vb, ve, height);
                } else if (n == "customHeight") {
                    custom = yes(vb, ve);
                } else if (n == "hidden") {
                    hidden = yes(vb, ve);
                }
            builder.begin_row(has_r, r);
            if (custom || hidden) builder.row_format(height, custom, hidden);
            if (!closed_) {
                for (;;) {
                    skip_text();
                    if (p_[1] == '/') {
                        p_ += 2;
                        if (name() != row) give_up();
                        end_tag_close();
                        break;
                    }
                    if (p_[1] != 'c' || !ends_name(p_[2])) give_up();
                    p_ += 2;
                    builder.count_cell();
                    read_cell(builder);
                }
            }
            builder.end_row();
        }
    }

    size_t data_begin() const { return data_begin_; }
    size_t data_end() const { return data_end_; }

private:
    static constexpr size_t kMaxDepth = 64;
    [[noreturn]] static void give_up() { throw NotStreamable{}; }
    static bool ends_name(char c) { return is_space(c) || c == '>' || c == '/'; }

    void read_cell(SheetBuilder& builder) {
        CellXml x;
        std::string_view n;
        char *vb, *ve;
        while (attribute(n, vb, ve)) {
            if (n.size() != 1) continue;
            if (n[0] == 'r')
                x.ref = plain_value(vb, ve);
            else if (n[0] == 's')
                x.xf = static_cast<uint32_t>(digits(vb, ve, 9));
            else if (n[0] == 't')
                x.t = plain_value(vb, ve);
        }
        if (!closed_) {
            for (;;) {
                skip_text();
                const char k = p_[1];
                if (k == '/') {
                    p_ += 2;
                    if (*p_ != 'c') give_up();
                    ++p_;
                    end_tag_close();
                    break;
                }
                if ((k != 'v' && k != 'f') || !ends_name(p_[2])) give_up();
                p_ += 2;
                const char* type = "";
                const char* ref = "";
                uint32_t si = 0;
                bool have_type = false, have_si = false, have_ref = false;
                while (attribute(n, vb, ve)) {
                    if (k != 'f') continue;
                    if (n == "t" && !have_type) {
                        have_type = true;
                        type = plain_value(vb, ve);
                    } else if (n == "ref" && !have_ref) {
                        have_ref = true;
                        ref = plain_value(vb, ve);
                    } else if (n == "si" && !have_si) {
                        have_si = true;
                        si = static_cast<uint32_t>(digits(vb, ve, 9));
                    }
                }
                const char* value = "";
                if (!closed_) {
                    char* tb = p_;
                    char* te = text();
                    if (p_[1] != '/' || p_[2] != k) give_up();
                    p_ += 3;
                    end_tag_close();
                    *te = 0;
                    value = tb;
                }
                if (k == 'v') {
                    x.v = value;
                } else {
                    x.f = value;
                    x.f_type = type;
                    x.f_ref = ref;
                    x.f_si = si;
                }
            }
        }
        if (x.t[0] == 'i' && std::strcmp(x.t, "inlineStr") == 0) give_up();
        builder.add(x);
    }

    void skip_spaces() {
        while (is_space(*p_)) ++p_;
    }
    // Text up to the next tag, unread.
    void skip_text() {
        while (*p_ != '<') {
            if (p_ == end_) give_up();
            ++p_;
        }
    }
    void skip_past(const char* what) {
        size_t len = std::strlen(what);
        auto* at = static_cast<char*>(memmem(p_, static_cast<size_t>(end_ - p_), what, len));
        if (!at) give_up();
        p_ = at + len;
    }
    std::string_view name() {
        char* s = p_;
        if (!has_class(*p_, kNameStart)) give_up();
        while (has_class(*p_, kNameChar)) ++p_;
        return {s, static_cast<size_t>(p_ - s)};
    }
    void end_tag_close() {
        skip_spaces();
        if (*p_ != '>') give_up();
        ++p_;
    }
    // The next attribute of a start tag; false at the tag's end, with closed_ telling whether
    // the element closed itself.
    bool attribute(std::string_view& n, char*& vb, char*& ve) {
        skip_spaces();
        if (*p_ == '>') {
            ++p_;
            closed_ = false;
            return false;
        }
        if (*p_ == '/' && p_[1] == '>') {
            p_ += 2;
            closed_ = true;
            return false;
        }
        n = name();
        skip_spaces();
        if (*p_ != '=') give_up();
        ++p_;
        skip_spaces();
        const char quote = *p_;
        if (quote != '"' && quote != '\'') give_up();
        vb = ++p_;
        value_plain_ = true;
        for (;; ++p_) {
            while (!has_class(*p_, kValueStop)) ++p_;
            if (*p_ == quote) break;
            if (*p_ == '<' || p_ == end_) give_up();
            if (*p_ != '"' && *p_ != '\'') value_plain_ = false;  // escapes and line ends change it
        }
        ve = p_++;
        if (!ends_name(*p_)) give_up();
        return true;
    }
    void skip_attributes() {
        std::string_view n;
        char *vb, *ve;
        while (attribute(n, vb, ve)) {
        }
    }
    // The attribute value just read, when the tree parser would give it unchanged,
    // null-terminated in place.
    const char* plain_value(char* vb, char* ve) const {
        if (!value_plain_) give_up();
        *ve = 0;
        return vb;
    }
    // A value of 1..max_digits decimal digits, which every integer reading takes alike.
    static int64_t digits(const char* vb, const char* ve, int max_digits) {
        if (ve == vb || ve - vb > max_digits) give_up();
        int64_t v = 0;
        for (const char* q = vb; q != ve; ++q) {
            if (*q < '0' || *q > '9') give_up();
            v = v * 10 + (*q - '0');
        }
        return v;
    }
    // Text up to the next '<', the five named escapes decoded in place; returns its end.
    char* text() {
        static constexpr struct {
            const char* name;
            size_t len;
            char c;
        } kEscapes[] = {{"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&amp;", 5, '&'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};
        char* out = nullptr;  // where decoded text goes once an escape has shortened it
        for (;;) {
            if (!out)
                while (!has_class(*p_, kTextStop)) ++p_;
            const char c = *p_;
            if (c == '<') break;
            if (c == '\r' || c == 0) give_up();
            if (c == '&') {
                if (!out) out = p_;
                bool known = false;
                for (const auto& e : kEscapes)
                    if (std::strncmp(p_, e.name, e.len) == 0) {
                        *out++ = e.c;
                        p_ += e.len;
                        known = true;
                        break;
                    }
                if (!known) give_up();
                continue;
            }
            if (out) *out++ = c;
            ++p_;
        }
        return out ? out : p_;
    }

    char* begin_;
    char* p_;
    char* end_;
    bool closed_ = false;
    bool value_plain_ = true;
    size_t data_begin_ = 0, data_end_ = 0;
};

// What a sheet's part may hold, after the cells of `counts`: the cells the sheet may still hold,
// counted as the part is unpacked (a sheet past them is refused before the rest is unpacked and
// before any cell is built), and elements: whichever way it is read, a sheet holds no more than
// its cells (a cell with its value and formula is six tags), its rows and what a part read as a
// tree may hold.
PartBound sheet_bound(const Counts& counts) {
    PartBound bound;
    const size_t book_left = counts.cells < cell_limits().per_book ? cell_limits().per_book - counts.cells : 0;
    bound.cells = std::min(cell_limits().per_sheet, book_left);
    bound.cells_reason = cell_limits().per_sheet <= book_left ? "the sheet has more cells than a sheet can hold"
                                                              : "it has more cells than a workbook can hold";
    bound.elements = cell_limits().tree_elements + 2 * size_t{calc::kMaxRows};
    bound.elements_per_cell = 6;
    bound.text_run = kMaxTextRun;
    return bound;
}

// Reads one sheet's part, unpacked ahead by `ahead`, which then starts on `next`. The formulas
// it keeps are added to `formulas`; they join the dependency index once every sheet is read.
// The cells are streamed from the part's bytes and the rest of the part, small, read as a tree;
// a part the stream cannot take is read whole as a tree instead, which also reports any damage.
void read_sheet(Worksheet& ws, const Package& pkg, ReadAhead& ahead, const std::string& part,
                const std::optional<std::string>& next, const std::vector<Variant>& strings,
                const std::vector<uint32_t>& xf_style, bool from_1904, Counts& counts, HeapMarks& marks,
                std::vector<FormulaCell*>& formulas, Bytes& buffer) {
    PartBound bound = sheet_bound(counts);
    const size_t part_cells = ahead.take(part, buffer, bound);
    if (next) ahead.start(*next, bound);  // the cells read now only lower its bound
    const Counts counts_before = counts;
    const size_t formulas_before = formulas.size();
    std::string rest;  // the tree below parses it in place
    pugi::xml_document doc;
    pugi::xml_node root;
    {
        SheetBuilder builder(ws, part, strings, xf_style, from_1904, counts, marks, part_cells);
        try {
            SheetStream stream(buffer.data(), buffer.size());
            stream.find_sheet_data();
            stream.read_cells(builder);
            builder.finish(formulas);
            // The rest of the part, with an empty <sheetData/> where the cells were.
            rest.reserve(buffer.size() - (stream.data_end() - stream.data_begin()) + 12);
            rest.assign(buffer.data(), stream.data_begin());
            rest.append("<sheetData/>");
            rest.append(buffer.data() + stream.data_end(), buffer.size() - stream.data_end());
            check_tree_size(rest.data(), rest.size(), part);
            if (doc.load_buffer_inplace(rest.data(), rest.size(),
                                        pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata))
                root = doc.child("worksheet");
        } catch (const NotStreamable&) {
        } catch (const OverCap&) {
            throw;  // read another way it would only ask for the same again
        } catch (const std::exception&) {
            // A damaged cell: the general reader finds the first damage of the part and reports it.
        }
    }
    if (!root) {
        ws.data().rows.clear();
        ws.data().row_formats.clear();
        counts = counts_before;
        formulas.resize(formulas_before);
        bound.elements = cell_limits().tree_elements;
        bound.elements_per_cell = 0;
        const size_t cells = pkg.read_into(part, buffer, bound);
        SheetBuilder builder(ws, part, strings, xf_style, from_1904, counts, marks, cells);
        read_sheet_tree(buffer.data(), buffer.size(), part, builder, formulas);
        return;
    }
    read_sheet_head(root, ws.data(), part, xf_style);
    read_sheet_tail(root, ws.data());
}

// The palette index of a solid fill, kXlColorIndexNone for none or a pattern. Colours come as
// RGB or as an index into the legacy table (8..63 are the palette's 1..56).
int16_t fill_color(pugi::xml_node fill) {
    auto p = fill.child("patternFill");
    if (std::string_view(p.attribute("patternType").value()) != "solid") return kXlColorIndexNone;
    auto fg = p.child("fgColor");
    if (auto rgb = fg.attribute("rgb")) {
        std::string_view v = rgb.value();
        if (v.size() == 8) v.remove_prefix(2);  // alpha
        uint32_t value = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value, 16);
        if (ec == std::errc() && end == v.data() + v.size() && v.size() == 6)
            return static_cast<int16_t>(palette_nearest(value));
        return kXlColorIndexNone;
    }
    if (auto indexed = fg.attribute("indexed")) {
        int i = indexed.as_int(-1);
        if (i >= 8 && i <= 63) return static_cast<int16_t>(i - 7);
        if (i >= 0 && i <= 7) return static_cast<int16_t>(i + 1);  // the first eight repeat palette 1..8
    }
    return kXlColorIndexNone;
}

// The edges of a border that carry a line of any style.
uint8_t border_edges(pugi::xml_node border) {
    uint8_t edges = 0;
    for (auto [bit, name] :
         {std::pair{kBorderLeft, "left"}, {kBorderRight, "right"}, {kBorderTop, "top"}, {kBorderBottom, "bottom"}}) {
        std::string_view style = border.child(name).attribute("style").value();
        if (!style.empty() && style != "none") edges |= static_cast<uint8_t>(bit);
    }
    // Files written by the newer schema name the left and right edges start and end.
    std::string_view start = border.child("start").attribute("style").value();
    std::string_view end = border.child("end").attribute("style").value();
    if (!start.empty() && start != "none") edges |= kBorderLeft;
    if (!end.empty() && end != "none") edges |= kBorderRight;
    return edges;
}

void read_extra(Workbook& wb, const Package& pkg, const std::string& part, std::vector<uint32_t>& xf_style) {
    std::string data = pkg.read(part);
    pugi::xml_document doc;
    // Line ends inside control texts are kept exactly (no CR LF folding).
    parse(doc, data, part, (pugi::parse_default | pugi::parse_ws_pcdata_single) & ~pugi::parse_eol);
    auto root = doc.child("korvel");
    BookData& b = wb.data();
    // Its texts carry the characters that XML forbids in the format's own escape ("_x0001_").
    b.macro_module = unescape_chars(root.attribute("macroModule").value());
    for (auto s : root.children("sheet")) {
        Worksheet* ws = wb.find_sheet(unescape_chars(s.attribute("name").value()));
        if (!ws) continue;
        ws->data().tab_color = s.attribute("tabColorIndex").as_int(kXlColorIndexNone);
        for (auto c : s.children("control")) {
            ControlKind kind;
            if (!control_kind_from_name(c.attribute("kind").value(), kind)) throw Damaged("a control is damaged");
            auto ctl = std::make_unique<Control>(kind, unescape_chars(c.attribute("name").value()), c.attribute("row").as_int(1),
                                                 c.attribute("col").as_int(1));
            ctl->set_size(c.attribute("width").as_double(96), c.attribute("height").as_double(18));
            ctl->set_enabled(c.attribute("enabled").as_bool(true));
            ctl->set_visible(c.attribute("visible").as_bool(true));
            ctl->set_multi_line(c.attribute("multiLine").as_bool());
            std::vector<std::string> items;
            for (auto item : c.children("item")) items.push_back(unescape_chars(item.child_value()));
            ctl->set_list(std::move(items));
            std::string text = unescape_chars(c.child("text").child_value());
            int idx = c.attribute("listIndex").as_int(-1);
            if (idx >= 0 && idx < ctl->list_count()) ctl->set_list_index(idx);
            if (kind != ControlKind::ListBox) ctl->set_text(text);
            if (idx >= 0 && idx < ctl->list_count()) ctl->set_list_index(idx);
            ws->data().controls.push_back(std::move(ctl));
        }
    }
    // Formats the standard parts cannot express: re-intern the affected cell formats.
    std::unordered_map<uint32_t, uint32_t> remap;
    for (auto st : root.children("style")) {
        uint32_t xf = st.attribute("index").as_uint();
        if (xf >= xf_style.size()) continue;
        Style s = b.styles.get(xf_style[xf]);
        s.add_indent = st.attribute("addIndent").as_bool();
        s.orientation = static_cast<int16_t>(st.attribute("orientation").as_int(s.orientation));
        remap[xf_style[xf]] = b.styles.intern(s);
        xf_style[xf] = remap[xf_style[xf]];
    }
    (void)remap;
}

}  // namespace

void set_read_ahead(bool on) { g_read_ahead = on; }

void read_workbook_file(Workbook& wb, const fs::path& file) {
    try {
        Package pkg(file);
        auto root_rels = read_rels(pkg, "_rels/.rels", "");
        std::string book_part = "xl/workbook.xml", extra_part;
        for (const auto& [id, v] : root_rels) {
            if (rel_type(v) == kRelOfficeDocument) book_part = rel_target(v);
            if (rel_type(v) == kRelExtra) extra_part = rel_target(v);
        }
        std::string book_dir = book_part.substr(0, book_part.find_last_of('/') + 1);
        std::string rels_part = book_dir + "_rels/" + book_part.substr(book_dir.size()) + ".rels";
        auto rels = read_rels(pkg, rels_part, book_dir);

        std::string book_data = pkg.read(book_part);
        pugi::xml_document book;
        parse(book, book_data, book_part);
        auto wbn = book.child("workbook");
        if (!wbn) throw Damaged("it has no workbook");

        BookData& b = wb.data();
        Counts counts;
        // The sheets' parts, in their order (none where a sheet names none); the first is
        // unpacked ahead while the shared strings and formats are read.
        std::vector<pugi::xml_node> sheets;
        std::vector<std::optional<std::string>> sheet_parts;
        std::vector<size_t> file_sheets;  // each of the file's sheets: its place in `sheets`, or SIZE_MAX
        for (auto s : wbn.child("sheets").children("sheet")) {
            if (sheets.size() == kMaxSheets) throw OverCap("it has more sheets than a workbook can hold");
            auto rel = rels.find(s.attribute("r:id").value());
            // A sheet of another kind (a chart or a dialog on a sheet of its own) is not read.
            if (rel != rels.end() && rel_type(rel->second) != kRelWorksheet) {
                file_sheets.push_back(SIZE_MAX);
                b.dropped.push_back("la hoja «" + std::string(s.attribute("name").value()) +
                                    "», que no es una hoja de celdas (un gráfico o un diálogo en hoja propia)");
                continue;
            }
            file_sheets.push_back(sheets.size());
            sheets.push_back(s);
            sheet_parts.push_back(rel == rels.end() ? std::nullopt : std::optional(rel_target(rel->second)));
        }
        ReadAhead ahead(pkg);
        if (!sheet_parts.empty() && sheet_parts[0]) ahead.start(*sheet_parts[0], sheet_bound(counts));
        HeapMarks marks(declared_sizes(pkg, sheet_parts, rels));
        marks.keep_up();
        // Shared strings and formats.
        std::vector<Variant>& strings = b.shared_text;  // each held once, shared by the cells that use it
        std::vector<uint32_t> xf_style;
        for (const auto& [id, v] : rels) {
            if (rel_type(v) == kRelSharedStrings) {
                check_declared_strings(pkg.head(rel_target(v), 4096), rel_target(v));
                std::string data = pkg.read(rel_target(v), kMaxTextRun);
                pugi::xml_document doc;
                parse(doc, data, rel_target(v));
                size_t items = 0;  // counted first: growing a vector of a million values costs more
                for ([[maybe_unused]] auto si : doc.child("sst").children("si")) ++items;
                strings.reserve(items);
                for (auto si : doc.child("sst").children("si")) {
                    std::string text = string_item(si);
                    counts.take_text(text.size());
                    strings.push_back(Variant::shared_text(checked_cell_text(std::move(text), rel_target(v))));
                }
            } else if (rel_type(v) == kRelStyles) {
                std::string data = pkg.read(rel_target(v));
                pugi::xml_document doc;
                parse(doc, data, rel_target(v));
                auto ss = doc.child("styleSheet");
                std::unordered_map<int, std::string> formats;
                for (auto f : ss.child("numFmts").children("numFmt"))
                    formats[f.attribute("numFmtId").as_int()] = f.attribute("formatCode").value();
                std::vector<int16_t> fills;
                for (auto f : ss.child("fills").children("fill")) fills.push_back(fill_color(f));
                // Fonts and edge lines as the file wrote them (the first font is the default);
                // edges drawn exactly as a save of ours draws them need not be kept.
                std::vector<uint16_t> fonts;
                for (auto f : ss.child("fonts").children("font")) {
                    if (fonts.empty()) {
                        b.styles.set_default_font(kept_xml(f));
                        fonts.push_back(0);
                    } else {
                        fonts.push_back(b.styles.intern_font(kept_xml(f)));
                    }
                }
                std::vector<std::pair<uint8_t, uint16_t>> borders;
                for (auto e : ss.child("borders").children("border")) {
                    const uint8_t edges = border_edges(e);
                    std::string xml = kept_xml(e);
                    // No line at all, however written, is no border.
                    const bool none =
                        edges == 0 && !std::string_view(e.child("diagonal").attribute("style").value()).size();
                    borders.emplace_back(edges,
                                         none || xml == plain_border_xml(edges) ? 0 : b.styles.intern_border(xml));
                }
                if (auto dxfs = ss.child("dxfs"); dxfs && dxfs.first_child()) b.styles.differential = kept_xml(dxfs);
                for (auto xf : ss.child("cellXfs").children("xf")) {
                    Style s;
                    size_t fill = xf.attribute("fillId").as_uint(), border = xf.attribute("borderId").as_uint();
                    if (fill < fills.size()) s.fill = fills[fill];
                    if (border < borders.size()) std::tie(s.borders, s.border) = borders[border];
                    if (size_t font = xf.attribute("fontId").as_uint(); font < fonts.size()) s.font = fonts[font];
                    int id = xf.attribute("numFmtId").as_int();
                    auto it = formats.find(id);
                    s.number_format = it != formats.end() ? it->second : builtin_format_code(id);
                    if (s.number_format.empty()) s.number_format = "General";
                    auto al = xf.child("alignment");
                    const std::string_view horizontal = al.attribute("horizontal").value();
                    for (size_t h = 1; h < std::size(kHorizontalNames); ++h)
                        if (horizontal == kHorizontalNames[h]) s.horizontal = static_cast<uint8_t>(h);
                    s.indent = static_cast<uint8_t>(std::min(al.attribute("indent").as_uint(), 255u));
                    s.vertical = static_cast<int16_t>(vertical_from_name(al.attribute("vertical").value()));
                    s.wrap = al.attribute("wrapText").as_bool();
                    s.shrink = al.attribute("shrinkToFit").as_bool();
                    s.orientation =
                        static_cast<int16_t>(orientation_from_rotation(al.attribute("textRotation").as_int()));
                    auto pr = xf.child("protection");
                    s.locked = pr.attribute("locked").as_bool(true);
                    s.hidden = pr.attribute("hidden").as_bool(false);
                    xf_style.push_back(b.styles.intern(s));
                }
            }
        }

        std::vector<FormulaCell*> formulas;
        Bytes sheet_bytes;
        ContentTypes types(pkg);
        count_reused_parts(pkg, wbn, rels, sheet_bytes);
        std::string_view d1904 = wbn.child("workbookPr").attribute("date1904").value();
        bool from_1904 = d1904 == "1" || d1904 == "true";
        for (size_t k = 0; k < sheets.size(); ++k) {
            std::string name = sheets[k].attribute("name").value();
            if (!sheet_parts[k]) throw Damaged("the sheet '" + name + "' has no part");
            Worksheet& ws = wb.add_sheet(name);
            const std::string_view state = sheets[k].attribute("state").value();
            ws.data().visible = state.empty() || state == "visible";
            ws.data().very_hidden = state == "veryHidden";
            const std::optional<std::string> none;
            marks.keep_up();
            read_sheet(ws, pkg, ahead, *sheet_parts[k], k + 1 < sheets.size() ? sheet_parts[k + 1] : none, strings,
                       xf_style, from_1904, counts, marks, formulas, sheet_bytes);
            const std::string drawing_id = keep_comments(ws.data(), pkg, *sheet_parts[k]);
            keep_sheet_relations(b, ws.data(), pkg, types, *sheet_parts[k], drawing_id);
            // Elements before the cells that the format does not name are not kept.
            std::erase_if(ws.data().kept.elements, [&](const KeptElement& e) {
                if (e.rank >= 0) return false;
                b.dropped.push_back("el elemento «" + e.xml + "» de la hoja «" + name + "»");
                return true;
            });
        }
        if (b.sheets.empty()) throw Damaged("it has no sheets");
        b.active_sheet = std::clamp(wbn.child("bookViews").child("workbookView").attribute("activeTab").as_int(), 0,
                                    static_cast<int>(b.sheets.size()) - 1);
        for (auto n : wbn.child("definedNames").children("definedName")) {
            std::string name = n.attribute("name").value();
            auto a = calc::parse_address(n.child_value());
            if (name.starts_with("_xlnm.") || n.attribute("localSheetId") || !a || a->sheet.empty()) {
                // Print areas and titles, names of one sheet, names of constants or formulas: the
                // layer does not use them, and a save writes them back.
                BookData::KeptName kept{nullptr, {}, n.child_value()};
                if (auto local = n.attribute("localSheetId")) {
                    const size_t at = local.as_uint(UINT32_MAX);
                    if (at >= file_sheets.size() || file_sheets[at] == SIZE_MAX) continue;  // its sheet is not read
                    kept.sheet = b.sheets[file_sheets[at]].get();
                }
                for (auto attr : n.attributes())
                    if (std::string_view(attr.name()) != "localSheetId")
                        kept.attributes.emplace_back(attr.name(), attr.value());
                b.kept_names.push_back(std::move(kept));
                continue;
            }
            b.names[text::name_key(name)] = DefinedName{name, a->sheet, a->row1, a->col1, a->row2, a->col2};
        }
        keep_book(b, wbn, pkg, types, rels_part, book_dir, root_rels);
        if (!extra_part.empty() && pkg.has(extra_part)) {
            std::vector<uint32_t> before = xf_style;
            read_extra(wb, pkg, extra_part, xf_style);
            if (before != xf_style) {
                std::unordered_map<uint32_t, uint32_t> change;
                for (size_t i = 0; i < before.size(); ++i)
                    if (before[i] != xf_style[i]) change[before[i]] = xf_style[i];
                for (auto& ws : b.sheets) {
                    for (auto& [r, row] : ws->data().rows)
                        for (Cell& c : row.cells)
                            if (auto it = change.find(c.style); it != change.end()) c.style = it->second;
                    for (auto& [col, info] : ws->data().columns)
                        if (auto it = change.find(info.style); it != change.end()) info.style = it->second;
                }
            }
        }
        if (auto wp = wbn.child("workbookProtection"); wp && wp.attribute("lockStructure").as_bool())
            read_protection(wp, "workbook", b.protection);

        // Formulas join the dependency index; cached results stand until something changes,
        // unless the file asks for every formula to be calculated on opening. Formulas stored
        // without a result are computed now, and TODAY and NOW on every opening.
        CycleStarts starts(b);
        for (size_t i = 0; i < formulas.size(); ++i) {
            if ((i & 4095) == 0) marks.keep_up(built(counts));  // the index grows the heap too
            reparse_refs(b, formulas[i]);
            starts.note(formulas[i]);
        }
        if (wbn.child("calcPr").attribute("fullCalcOnLoad").as_bool()) {
            for (FormulaCell* f : formulas) f->state = 0;
            mark_all_dirty(b);
        } else {
            for (FormulaCell* f : formulas)
                if (f->state == 1) {
                    f->state = 0;
                    mark_dirty(b, f);
                }
        }
        marks.keep_up(built(counts));
        find_cycles(wb, formulas, starts.list());
        mark_volatiles(b);
    } catch (const FormulasTooLarge& e) {
        throw VbError(1004, "No se puede abrir '" + file.filename().string() + "': " + e.what() + ".");
    } catch (const std::exception& e) {
        throw VbError(1004, "'" + file.filename().string() +
                                "' cannot be opened: the file is damaged or "
                                "is not a spreadsheet (" +
                                e.what() + ").");
    }
}

}  // namespace korvel::xl::detail

namespace korvel::xl {

namespace {
CellLimits g_cell_limits;
}  // namespace

const CellLimits& cell_limits() { return g_cell_limits; }

namespace detail {
bool part_too_large(std::string_view name, uint64_t size, uint64_t before) {
    const CellLimits& caps = cell_limits();
    const bool large_kind = name.starts_with("xl/worksheets/") || name.find("sharedStrings") != std::string_view::npos;
    return size > (large_kind ? caps.part : caps.other_part) || before > caps.package || size > caps.package - before;
}
}  // namespace detail

CellLimitsForTest::CellLimitsForTest(size_t per_sheet, size_t per_book) : saved_(g_cell_limits) {
    g_cell_limits.per_sheet = per_sheet;
    g_cell_limits.per_book = per_book;
}

CellLimitsForTest::CellLimitsForTest(const CellLimits& limits) : saved_(g_cell_limits) { g_cell_limits = limits; }

CellLimitsForTest::~CellLimitsForTest() { g_cell_limits = saved_; }

}  // namespace korvel::xl
