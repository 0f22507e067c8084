// Row insertions in what a workbook keeps of its file without reading it (KeptSheet,
// KeptComments, BookData::kept_parts, BookData::kept_names): the areas and formulas of
// validations, conditional formats, filters, links, page breaks and print areas, the cells of
// comments, the anchors of drawings and the ranges charts plot move with the rows, as the cells
// do. An element or part that nothing moves keeps
// its bytes.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include <pugixml.hpp>

#include "platform/text/vb_error.h"
#include "platform/xl/detail.h"
#include "platform/xl/xlsx_names.h"

namespace korvel::xl::detail {

namespace {

// A name without its namespace prefix.
std::string_view local_name(const char* name) {
    std::string_view n(name);
    const size_t colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// A list of areas ("A1:B5 D7") after the insertion: an area at or below the row moves down, one
// spanning it grows. Returns whether anything moved.
bool move_areas(std::string& list, int32_t at, int32_t count) {
    std::string out;
    bool moved = false;
    std::istringstream words(list);
    std::string word;
    while (words >> word) {
        std::string area;
        const size_t colon = word.find(':');
        for (const std::string& cell :
             {word.substr(0, colon), colon == std::string::npos ? "" : word.substr(colon + 1)}) {
            if (cell.empty()) continue;
            size_t digits = 0;
            while (digits < cell.size() && !std::isdigit(static_cast<unsigned char>(cell[digits]))) ++digits;
            int32_t row = 0;
            const auto [end, ec] = std::from_chars(cell.data() + digits, cell.data() + cell.size(), row);
            std::string moved_cell = cell;
            // Both ends move when at or below the row: the top one only then, the bottom one too
            // when the area spans the row.
            if (ec == std::errc() && end == cell.data() + cell.size() && digits > 0 && row >= at) {
                const std::string letters = cell.substr(0, digits);
                moved_cell = letters + std::to_string(std::min<int64_t>(int64_t{row} + count, calc::kMaxRows));
                moved = true;
            }
            if (!area.empty()) area += ':';
            area += moved_cell;
        }
        if (!out.empty()) out += ' ';
        out += area;
    }
    if (moved) list = out;
    return moved;
}

// A formula's text after the insertion (own_sheet holds it), or nullopt when no reference moved.
std::optional<std::string> moved_formula(std::string_view text, const std::string& own_sheet, const std::string& sheet,
                                         int32_t at, int32_t count) {
    const calc::Formula f = calc::Formula::parse(text);
    const std::string before = f.file_text();
    std::string after = f.with_rows_inserted(own_sheet, sheet, at, count).file_text();
    if (after == before) return std::nullopt;
    if (after.starts_with("=") && !text.starts_with("=")) after.erase(0, 1);
    return after;
}

// Moves what the XML `xml` says of the rows of `sheet` (`own`: it belongs to that sheet, whose
// name is `own_sheet`): cell areas (sqref, ref and sqref elements) where it is the sheet's own,
// formulas wherever they read the sheet, rows of page breaks and of drawings' anchors. Returns
// whether anything moved, `xml` then printed again.
bool move_xml(std::string& xml, bool own, const std::string& own_sheet, const std::string& sheet, int32_t at,
              int32_t count) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata_single)) return false;
    bool moved = false;
    std::function<void(pugi::xml_node)> walk = [&](pugi::xml_node n) {
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element) continue;
            const std::string_view name = local_name(c.name());
            if (own) {
                for (auto a : c.attributes()) {
                    const std::string_view an = a.name();
                    if (an != "sqref" && an != "ref") continue;
                    std::string v = a.value();
                    if (move_areas(v, at, count)) {
                        a = v.c_str();
                        moved = true;
                    }
                }
                if (name == "sqref") {
                    std::string v = c.child_value();
                    if (move_areas(v, at, count)) {
                        c.text() = v.c_str();
                        moved = true;
                    }
                }
                // A page break after a row that moves moves with it (its id is that row, from 0).
                if (name == "brk" && local_name(n.name()) == "rowBreaks") {
                    auto id = c.attribute("id");
                    if (id && id.as_llong() + 1 >= at) {
                        id = static_cast<long long>(std::min<int64_t>(id.as_llong() + count, calc::kMaxRows - 1));
                        moved = true;
                    }
                }
                // The row of a comment's box in its drawing, from 0, alone or among the
                // anchor's eight numbers (column, offset, row, offset, twice).
                if (name == "Row") {
                    const long long r = c.text().as_llong(-1);
                    if (r >= 0 && r + 1 >= at) {
                        c.text() = std::min<long long>(r + count, calc::kMaxRows - 1);
                        moved = true;
                    }
                }
                if (name == "Anchor") {
                    std::istringstream in(c.child_value());
                    std::vector<long long> n;
                    std::string item;
                    while (std::getline(in, item, ',')) n.push_back(std::atoll(item.c_str()));
                    if (n.size() == 8) {
                        bool any = false;
                        for (size_t k : {size_t{2}, size_t{6}})
                            if (n[k] + 1 >= at) {
                                n[k] = std::min<long long>(n[k] + count, calc::kMaxRows - 1);
                                any = true;
                            }
                        if (any) {
                            std::string text;
                            for (size_t k = 0; k < n.size(); ++k) text += (k ? ", " : "") + std::to_string(n[k]);
                            c.text() = text.c_str();
                            moved = true;
                        }
                    }
                }
                // A drawing's anchor, its row counted from 0.
                if ((name == "from" || name == "to") && local_name(n.name()).ends_with("Anchor")) {
                    for (auto r : c.children())
                        if (local_name(r.name()) == "row") {
                            const long long row = r.text().as_llong();
                            if (row + 1 >= at) {
                                r.text() = std::min<long long>(row + count, calc::kMaxRows - 1);
                                moved = true;
                            }
                        }
                }
            }
            // A link to a place in the workbook names its cell as a reference does.
            if (auto location = c.attribute("location"); location && name == "hyperlink") {
                if (const auto f = moved_formula(location.value(), own_sheet, sheet, at, count)) {
                    location = f->c_str();
                    moved = true;
                }
            }
            if (name == "formula" || name == "formula1" || name == "formula2" || name == "f") {
                if (const auto f = moved_formula(c.child_value(), own_sheet, sheet, at, count)) {
                    c.text() = f->c_str();
                    moved = true;
                }
            }
            walk(c);
        }
    };
    walk(doc);
    if (!moved) return false;
    std::ostringstream os;
    // A part keeps its declaration; an element printed alone has none.
    const bool declared = xml.starts_with("<?xml");
    doc.save(os, "", pugi::format_raw | (declared ? 0u : pugi::format_no_declaration), pugi::encoding_utf8);
    xml = os.str();
    return true;
}

}  // namespace

void move_kept_rows(BookData& b, const Worksheet& sheet, int32_t at, int32_t count) {
    const std::string& name = sheet.name();
    // Each sheet's elements, and the parts its relationships lead to straight (its drawings,
    // tables, ...).
    for (auto& ws : b.sheets) {
        SheetData& d = ws->data();
        const bool own = ws.get() == &sheet;
        for (KeptElement& e : d.kept.elements) move_xml(e.xml, own, ws->name(), name, at, count);
        // Rows of their own height or hidden move with their cells.
        if (own && !d.row_formats.empty() && d.row_formats.rbegin()->first >= at) {
            std::map<int32_t, SheetData::RowFormat> moved;
            for (const auto& [row, format] : d.row_formats)
                if (row < at || int64_t{row} + count <= calc::kMaxRows)
                    moved.emplace(row < at ? row : row + count, format);
            d.row_formats = std::move(moved);
        }
        // Comments name their cells, and their drawing places their boxes by row.
        if (own && !d.kept_comments.comments.empty()) {
            move_xml(d.kept_comments.comments, true, ws->name(), name, at, count);
            move_xml(d.kept_comments.drawing, true, ws->name(), name, at, count);
        }
        for (const KeptRelation& r : d.kept.relations) {
            if (r.external) continue;
            auto part = b.kept_parts.find(r.target);
            if (part == b.kept_parts.end() || !part->second.content_type.ends_with("+xml")) continue;
            move_xml(part->second.bytes, own, ws->name(), name, at, count);
        }
    }
    // Charts read their ranges by sheet name, from wherever they are shown.
    for (auto& [part_name, part] : b.kept_parts)
        if (part.content_type.ends_with("drawingml.chart+xml")) move_xml(part.bytes, false, "", name, at, count);
    for (BookData::KeptName& n : b.kept_names) {
        const std::string own_sheet = n.sheet ? n.sheet->name() : std::string();
        if (const auto f = moved_formula(n.text, own_sheet, name, at, count)) n.text = *f;
    }
}

}  // namespace korvel::xl::detail
