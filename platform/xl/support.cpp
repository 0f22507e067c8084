// Small pieces of the object model: sheet-name rules, the format table and the
// sparse cell rows.
#include <algorithm>
#include <functional>

#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"
#include "platform/xl/detail.h"

namespace korvel::xl::detail {

void check_sheet_name(const std::string& name) {
    size_t chars = 0;
    for (unsigned char c : name)
        if ((c & 0xC0) != 0x80) ++chars;
    // A name is written in an attribute, where a character that XML forbids (a control other
    // than tab, line feed and carriage return, U+FFFE, U+FFFF) cannot be carried back.
    const bool forbidden = std::any_of(name.begin(), name.end(),
                                       [](unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }) ||
                           name.find("\xEF\xBF\xBE") != std::string::npos ||
                           name.find("\xEF\xBF\xBF") != std::string::npos || !text::is_valid_utf8(name);
    bool bad = name.empty() || chars > 31 || name.find_first_of(":\\/?*[]") != std::string::npos ||
               name.front() == '\'' || name.back() == '\'' || forbidden;
    if (bad)
        throw VbError(1004, "The sheet name '" + name +
                                "' is not valid: it must have 1 to 31 characters, none of : \\ / ? * [ ] nor a "
                                "control character");
}

size_t StyleHash::operator()(const Style& s) const {
    size_t h = std::hash<std::string>()(s.number_format);
    auto mix = [&](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(s.locked | s.hidden << 1 | s.wrap << 2 | s.add_indent << 3 | s.shrink << 4);
    mix(static_cast<size_t>(s.vertical) * 31 + static_cast<size_t>(s.orientation));
    mix(static_cast<size_t>(s.fill) << 8 | s.borders);
    mix(static_cast<size_t>(s.font) << 32 | static_cast<size_t>(s.border) << 16 | s.horizontal << 8 | s.indent);
    return h;
}

uint16_t StyleTable::KeptTable::intern(const std::string& xml) {
    if (auto it = index.find(xml); it != index.end()) return it->second;
    if (items.size() > UINT16_MAX) return 0;
    items.push_back(xml);
    return index[xml] = static_cast<uint16_t>(items.size() - 1);
}

StyleTable::StyleTable() { intern(Style{}); }

uint32_t StyleTable::intern(const Style& s) {
    auto it = index_.find(s);
    if (it != index_.end()) return it->second;
    uint32_t i = static_cast<uint32_t>(styles_.size());
    styles_.push_back(s);
    date_.push_back(is_date_format(s.number_format));
    text_.push_back(s.number_format == "@");
    index_.emplace(s, i);
    return i;
}

bool is_date_format(std::string_view fmt) {
    if (fmt.empty() || fmt == "General" || fmt == "@") return false;
    bool quoted = false;
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            while (i < fmt.size() && fmt[i] != ']') ++i;
        } else if (c == ';') {
            break;  // the first section decides
        } else if (c == 'd' || c == 'D' || c == 'm' || c == 'M' || c == 'y' || c == 'Y' || c == 'h' || c == 'H') {
            return true;
        }
    }
    return false;
}

namespace {
auto col_less = [](const Cell& c, int32_t col) { return c.col < col; };
}

Cell* Row::find(int32_t col) {
    auto it = std::lower_bound(cells.begin(), cells.end(), col, col_less);
    return it != cells.end() && it->col == col ? &*it : nullptr;
}

const Cell* Row::find(int32_t col) const { return const_cast<Row*>(this)->find(col); }

Cell& Row::get(int32_t col) {
    if (cells.empty() || cells.back().col < col) {
        cells.emplace_back();
        cells.back().col = static_cast<uint16_t>(col);
        return cells.back();
    }
    auto it = std::lower_bound(cells.begin(), cells.end(), col, col_less);
    if (it != cells.end() && it->col == col) return *it;
    it = cells.emplace(it);
    it->col = static_cast<uint16_t>(col);
    return *it;
}

Cell* SheetData::find(int32_t row, int32_t col) {
    Row* r = rows.row(row);
    return r ? r->find(col) : nullptr;
}

const Cell* SheetData::find(int32_t row, int32_t col) const { return const_cast<SheetData*>(this)->find(row, col); }

Cell& SheetData::get(int32_t row, int32_t col) {
    if (Row* r = rows.row(row)) return r->get(col);
    auto it = rows.empty() || rows.rbegin()->first < row ? rows.emplace_hint(rows.end(), row, Row{})
                                                         : rows.try_emplace(row).first;
    return rows.remember(it)->get(col);
}

}  // namespace korvel::xl::detail
