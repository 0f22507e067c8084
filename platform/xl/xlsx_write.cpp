// Writing a workbook as an Office Open XML spreadsheet package. The large parts (sheets and
// shared strings) are built as text in one pass; the package is written to a temporary file
// in the target folder, flushed and renamed over the target, so a failed save leaves the old
// file untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <sstream>
#include <unordered_map>

#include <pugixml.hpp>

#include "platform/files/files.h"
#include "platform/text/vb_error.h"
#include "platform/xl/detail.h"
#include "platform/xl/xlsx_names.h"

namespace korvel::xl::detail {

namespace fs = std::filesystem;

namespace {

void append_escaped(std::string& out, std::string_view s, bool attribute) {
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (attribute)
                    out += "&quot;";
                else
                    out += c;
                break;
            case '\n':
                if (attribute)
                    out += "&#10;";
                else
                    out += c;
                break;
            case '\r': out += "&#13;"; break;
            case '\t':
                if (attribute)
                    out += "&#9;";
                else
                    out += c;
                break;
            case '_':
                // In text, a literal "_xHHHH_" must not read back as an escaped character
                // (attribute values are read back as they are).
                if (!attribute && is_escape_at(s, i))
                    out += "_x005F_";
                else
                    out += c;
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "_x%04X_", static_cast<unsigned char>(c));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
}

void append_number(std::string& out, double d) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, res.ptr);
}

void append_int(std::string& out, int64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

void append_cell_name(std::string& out, int32_t row, int32_t col) {
    out += calc::column_name(col);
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

class SharedStrings {
public:
    uint32_t add(const std::string& s) {
        auto [it, fresh] = index_.try_emplace(s, static_cast<uint32_t>(order_.size()));
        if (fresh) order_.push_back(&it->first);
        ++count_;
        return it->second;
    }
    std::string xml() const {
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"" +
                          std::string(kNsMain) + "\" count=\"" + std::to_string(count_) + "\" uniqueCount=\"" +
                          std::to_string(order_.size()) + "\">";
        for (const std::string* s : order_) {
            bool keep =
                !s->empty() && (s->front() == ' ' || s->back() == ' ' || s->find_first_of("\n\t") != std::string::npos);
            out += keep ? "<si><t xml:space=\"preserve\">" : "<si><t>";
            append_escaped(out, *s, false);
            out += "</t></si>";
        }
        out += "</sst>";
        return out;
    }

private:
    std::unordered_map<std::string, uint32_t> index_;
    std::vector<const std::string*> order_;
    size_t count_ = 0;
};

void append_protection(std::string& out, const Protection& p, const char* prefix) {
    if (p.hash.empty()) return;
    std::string pre(prefix);
    auto attr = [&](const std::string& name, const std::string& v) {
        out += " " + (pre.empty() ? name : pre + static_cast<char>(std::toupper(name[0])) + name.substr(1)) + "=\"";
        append_escaped(out, v, true);
        out += "\"";
    };
    attr("algorithmName", p.algorithm);
    attr("hashValue", p.hash);
    attr("saltValue", p.salt);
    attr("spinCount", std::to_string(p.spin));
}

std::string sheet_xml(Worksheet& ws, SharedStrings& ss, bool selected) {
    const SheetData& d = ws.data();
    std::string out;
    out.reserve(64 + d.rows.size() * 256);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"";
    out += kNsMain;
    out += "\" xmlns:r=\"";
    out += kNsOfficeRel;
    out += "\">";
    if (d.tab_color != kXlColorIndexNone) {
        char rgb[16];
        std::snprintf(rgb, sizeof rgb, "FF%06X", palette_rgb(d.tab_color));
        out += "<sheetPr><tabColor rgb=\"";
        out += rgb;
        out += "\"/></sheetPr>";
    }
    Range used = ws.used_range();
    out += "<dimension ref=\"" + area_name(used.row(), used.column(), used.last_row(), used.last_column()) + "\"/>";
    out += "<sheetViews><sheetView workbookViewId=\"0\"";
    if (selected) out += " tabSelected=\"1\"";
    out += "><selection activeCell=\"";
    append_cell_name(out, d.active_row, d.active_col);
    out += "\" sqref=\"" + area_name(d.selection.row1, d.selection.col1, d.selection.row2, d.selection.col2) +
           "\"/></sheetView></sheetViews>";
    out += "<sheetFormatPr defaultRowHeight=\"15\"/>";
    std::string cols;
    for (const auto& [col, info] : d.columns) {
        if (info.width <= 0 && !info.hidden) continue;
        cols += "<col min=\"" + std::to_string(col) + "\" max=\"" + std::to_string(col) + "\" width=\"";
        append_number(cols, info.width > 0 ? info.width : 9.140625);
        cols += "\"";
        if (info.width > 0) cols += " customWidth=\"1\"";
        if (info.hidden) cols += " hidden=\"1\"";
        cols += "/>";
    }
    if (!cols.empty()) out += "<cols>" + cols + "</cols>";
    out += "<sheetData>";
    for (const auto& [r, row] : d.rows) {
        out += "<row r=\"";
        append_int(out, r);
        out += "\">";
        for (const Cell& c : row.cells) {
            out += "<c r=\"";
            append_cell_name(out, r, c.col);
            out += '"';
            if (c.style != 0) {
                out += " s=\"";
                append_int(out, c.style);
                out += '"';
            }
            const Variant v = c.value();
            const char* type = nullptr;
            std::string value;
            switch (v.type()) {
                case VarType::Empty: break;
                case VarType::String:
                    if (c.formula) {
                        type = "str";
                        append_escaped(value, v.str(), false);
                    } else {
                        type = "s";
                        append_int(value, ss.add(v.str()));
                    }
                    break;
                case VarType::Boolean:
                    type = "b";
                    value = v.boolean() ? "1" : "0";
                    break;
                case VarType::Error:
                    type = "e";
                    value = cell_error_text(v.error());
                    break;
                default:
                    if (std::isfinite(v.to_double())) {
                        append_number(value, v.to_double());
                    } else {  // an overflow is stored as the error it shows
                        type = "e";
                        value = cell_error_text(CellError::Num);
                    }
            }
            if (type) {
                out += " t=\"";
                out += type;
                out += '"';
            }
            if (!c.formula && value.empty()) {
                out += "/>";
                continue;
            }
            out += '>';
            if (c.formula) {
                std::string text = c.formula->formula.to_text();
                if (c.formula->array) {
                    out += "<f t=\"array\" ref=\"";
                    append_cell_name(out, r, c.col);
                    out += "\">";
                } else {
                    out += "<f>";
                }
                append_escaped(out, std::string_view(text).substr(text.starts_with("=") ? 1 : 0), false);
                out += "</f>";
            }
            if (!value.empty()) {
                out += "<v>";
                out += value;
                out += "</v>";
            }
            out += "</c>";
        }
        out += "</row>";
    }
    out += "</sheetData>";
    if (d.protection.on) {
        out += "<sheetProtection";
        append_protection(out, d.protection, "");
        if (d.protect_contents) out += " sheet=\"1\"";
        if (d.protect_objects) out += " objects=\"1\"";
        if (d.protect_scenarios) out += " scenarios=\"1\"";
        out += "/>";
    }
    if (!d.merged.empty()) {
        out += "<mergeCells count=\"" + std::to_string(d.merged.size()) + "\">";
        for (const Area& m : d.merged) out += "<mergeCell ref=\"" + area_name(m.row1, m.col1, m.row2, m.col2) + "\"/>";
        out += "</mergeCells>";
    }
    out += "</worksheet>";
    return out;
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
                append_escaped(numfmts, f, true);
                numfmts += "\"/>";
            }
        }
        ids[i] = id;
    }
    // Fills and borders in use: fills 0 and 1 are the two every file reserves, border 0 none.
    std::map<int, int> fill_ids;
    std::map<int, int> border_ids{{0, 0}};
    for (size_t i = 0; i < styles.size(); ++i) {
        const Style& st = styles.get(static_cast<uint32_t>(i));
        if (st.fill != kXlColorIndexNone) fill_ids.emplace(st.fill, 0);
        border_ids.emplace(st.borders, 0);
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
    for (auto& [edges, id] : border_ids) {
        id = next_border++;
        borders += "<border>";
        for (auto [bit, name] : {std::pair{kBorderLeft, "left"},
                                 {kBorderRight, "right"},
                                 {kBorderTop, "top"},
                                 {kBorderBottom, "bottom"}}) {
            if (edges & bit)
                borders += std::string("<") + name + " style=\"thin\"><color indexed=\"64\"/></" + name + ">";
            else
                borders += std::string("<") + name + "/>";
        }
        borders += "<diagonal/></border>";
    }

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<styleSheet xmlns=\"";
    out += kNsMain;
    out += "\">";
    if (!custom.empty()) out += "<numFmts count=\"" + std::to_string(custom.size()) + "\">" + numfmts + "</numFmts>";
    out += "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>";
    out += "<fills count=\"" + std::to_string(next_fill) + "\">" + fills + "</fills>";
    out += "<borders count=\"" + std::to_string(next_border) + "\">" + borders + "</borders>";
    out += "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>";
    out += "<cellXfs count=\"" + std::to_string(styles.size()) + "\">";
    for (size_t i = 0; i < styles.size(); ++i) {
        const Style& s = styles.get(static_cast<uint32_t>(i));
        const int fill = s.fill == kXlColorIndexNone ? 0 : fill_ids.at(s.fill);
        const int border = border_ids.at(s.borders);
        out += "<xf numFmtId=\"" + std::to_string(ids[i]) + "\" fontId=\"0\" fillId=\"" + std::to_string(fill) +
               "\" borderId=\"" + std::to_string(border) + "\" xfId=\"0\"";
        if (ids[i] != 0) out += " applyNumberFormat=\"1\"";
        if (fill != 0) out += " applyFill=\"1\"";
        if (border != 0) out += " applyBorder=\"1\"";
        std::string align;
        if (const char* v = vertical_name(s.vertical)) align += std::string(" vertical=\"") + v + "\"";
        if (s.wrap) align += " wrapText=\"1\"";
        if (int rot = text_rotation(s.orientation)) align += " textRotation=\"" + std::to_string(rot) + "\"";
        if (s.shrink) align += " shrinkToFit=\"1\"";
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
        "builtinId=\"0\"/></cellStyles></styleSheet>";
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

std::string workbook_xml(Workbook& wb) {
    BookData& b = wb.data();
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<workbook xmlns=\"";
    out += kNsMain;
    out += "\" xmlns:r=\"";
    out += kNsOfficeRel;
    out += "\"><workbookPr/>";
    if (b.protection.on) {
        out += "<workbookProtection";
        append_protection(out, b.protection, "workbook");
        out += " lockStructure=\"1\"/>";
    }
    out += "<bookViews><workbookView activeTab=\"" + std::to_string(b.active_sheet) + "\"/></bookViews><sheets>";
    for (size_t i = 0; i < b.sheets.size(); ++i) {
        out += "<sheet name=\"";
        append_escaped(out, b.sheets[i]->name(), true);
        out += "\" sheetId=\"" + std::to_string(i + 1) + "\"";
        if (!b.sheets[i]->visible()) out += " state=\"hidden\"";
        out += " r:id=\"rId" + std::to_string(i + 1) + "\"/>";
    }
    out += "</sheets>";
    if (!b.names.empty()) {
        out += "<definedNames>";
        for (const auto& [k, n] : b.names) {
            out += "<definedName name=\"";
            append_escaped(out, n.name, true);
            out += "\">";
            std::string ref = quote_sheet(n.sheet) + "!$" + calc::column_name(n.col1) + "$" + std::to_string(n.row1);
            if (n.row1 != n.row2 || n.col1 != n.col2)
                ref += ":$" + calc::column_name(n.col2) + "$" + std::to_string(n.row2);
            append_escaped(out, ref, false);
            out += "</definedName>";
        }
        out += "</definedNames>";
    }
    // Other programs recompute on opening; our cached values are only a convenience to them.
    out += "<calcPr calcId=\"0\" fullCalcOnLoad=\"1\"/></workbook>";
    return out;
}

std::string extra_xml(Workbook& wb) {
    BookData& b = wb.data();
    pugi::xml_document doc;
    auto root = doc.append_child("korvel");
    root.append_attribute("xmlns") = kNsExtra;
    root.append_attribute("macroModule") = b.macro_module.c_str();
    for (auto& ws : b.sheets) {
        const SheetData& d = ws->data();
        auto s = root.append_child("sheet");
        s.append_attribute("name") = ws->name().c_str();
        s.append_attribute("tabColorIndex") = d.tab_color;
        for (const auto& c : d.controls) {
            auto e = s.append_child("control");
            e.append_attribute("kind") = control_kind_name(c->kind());
            e.append_attribute("name") = c->name().c_str();
            e.append_attribute("row") = c->row();
            e.append_attribute("col") = c->column();
            e.append_attribute("width") = c->width();
            e.append_attribute("height") = c->height();
            e.append_attribute("enabled") = c->enabled();
            e.append_attribute("visible") = c->visible();
            e.append_attribute("multiLine") = c->multi_line();
            e.append_attribute("listIndex") = c->list_index();
            e.append_child("text").text() = c->text().c_str();
            for (const auto& item : c->list()) e.append_child("item").text() = item.c_str();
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

std::string rels_xml(const std::vector<std::tuple<std::string, std::string, std::string>>& rels) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships xmlns=\"";
    out += kNsPackageRel;
    out += "\">";
    for (const auto& [id, type, target] : rels)
        out += "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
    out += "</Relationships>";
    return out;
}

[[noreturn]] void save_failed(const fs::path& file, const std::string& why) {
    throw VbError(1004, "Cannot save '" + file.filename().string() + "': " + why);
}

// A part of the package made only when the archive reaches it, and dropped once it is
// compressed: the archive is written part after part in the order they were added, so a save
// holds one part's text at a time rather than every part of the workbook.
class LazyPart {
public:
    explicit LazyPart(std::function<std::string()> make) : make_(std::move(make)) { zip_error_init(&error_); }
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
        if (made_) return true;
        try {
            bytes_ = make_();
            made_ = true;
            size_ = bytes_.size();
            return true;
        } catch (...) {
            failure_ = std::current_exception();
            zip_error_set(&error_, ZIP_ER_INTERNAL, 0);
            return false;
        }
    }

    zip_int64_t serve(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
            case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_READABLE;
            case ZIP_SOURCE_STAT: {
                // The archive asks again after reading the part: its size is known by then.
                if (!size_ && !made()) return -1;
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                st->size = size_ ? *size_ : bytes_.size();
                st->mtime = std::time(nullptr);
                st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_OPEN:
                offset_ = 0;
                return made() ? 0 : -1;
            case ZIP_SOURCE_READ: {
                const size_t n = std::min<size_t>(length, bytes_.size() - offset_);
                std::memcpy(data, bytes_.data() + offset_, n);
                offset_ += n;
                return static_cast<zip_int64_t>(n);
            }
            case ZIP_SOURCE_CLOSE:
                // Made again, identically, should the archive ever read the part twice.
                std::string().swap(bytes_);
                made_ = false;
                return 0;
            case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, length);
            case ZIP_SOURCE_FREE: return 0;  // owned by the save
            default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }

    std::function<std::string()> make_;
    std::string bytes_;
    bool made_ = false;
    std::optional<size_t> size_;  // known once the part was made
    size_t offset_ = 0;
    std::exception_ptr failure_;
    zip_error_t error_;
};

}  // namespace

void write_workbook_file(Workbook& wb, const fs::path& file) {
    BookData& b = wb.data();
    // Each part's text is made when the archive reaches it (sheets first, so that the shared
    // strings they collect are complete when their own part is made).
    std::vector<std::pair<std::string, std::function<std::string()>>> parts;
    SharedStrings ss;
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
    std::vector<std::tuple<std::string, std::string, std::string>> book_rels;
    for (size_t i = 0; i < b.sheets.size(); ++i) {
        std::string name = "worksheets/sheet" + std::to_string(i + 1) + ".xml";
        parts.emplace_back("xl/" + name, [&b, &ss, i] {
            return sheet_xml(*b.sheets[i], ss, static_cast<int>(i) == b.active_sheet);
        });
        types += "<Override PartName=\"/xl/" + name +
                 "\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        book_rels.emplace_back("rId" + std::to_string(i + 1), std::string(kRelWorksheet), name);
    }
    types += "</Types>";
    size_t n = b.sheets.size();
    book_rels.emplace_back("rId" + std::to_string(n + 1), std::string(kRelStyles), "styles.xml");
    book_rels.emplace_back("rId" + std::to_string(n + 2), std::string(kRelSharedStrings), "sharedStrings.xml");
    parts.emplace_back("xl/styles.xml", [&b] { return styles_xml(b.styles); });
    parts.emplace_back("xl/sharedStrings.xml", [&ss] { return ss.xml(); });
    parts.emplace_back("xl/workbook.xml", [&wb] { return workbook_xml(wb); });
    parts.emplace_back("xl/_rels/workbook.xml.rels", [&book_rels] { return rels_xml(book_rels); });
    parts.emplace_back(std::string(kExtraPart), [&wb] { return extra_xml(wb); });
    parts.emplace_back("_rels/.rels", [] {
        return rels_xml({{"rId1", std::string(kRelOfficeDocument), "xl/workbook.xml"},
                         {"rId2", std::string(kRelExtra), std::string(kExtraPart)}});
    });
    parts.emplace_back("[Content_Types].xml", [&types] { return types; });

    // Written under a temporary name beside the file and renamed over it when complete.
    std::optional<files::TempFile> temp;
    try {
        temp.emplace(file);
    } catch (const VbError& e) {
        save_failed(file, e.description());
    }
    const fs::path tmp = temp->path();

    std::vector<std::unique_ptr<LazyPart>> sources;  // outlive the archive, which reads them
    sources.reserve(parts.size());
    int err = 0;
    zip_t* za = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) save_failed(file, "cannot create the package");
    for (auto& [name, make] : parts) {
        sources.push_back(std::make_unique<LazyPart>(std::move(make)));
        zip_source_t* src = zip_source_function(za, &LazyPart::callback, sources.back().get());
        zip_int64_t idx = src ? zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
        if (idx < 0) {
            if (src) zip_source_free(src);
            std::string why = zip_strerror(za);
            zip_discard(za);
            save_failed(file, why);
        }
        zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
    }
    if (zip_close(za) != 0) {
        std::string why = zip_strerror(za);
        zip_discard(za);
        for (const auto& part : sources)
            if (part->failure()) std::rethrow_exception(part->failure());
        save_failed(file, why);
    }
    try {
        temp->commit();
    } catch (const VbError&) {
        save_failed(file, std::strerror(errno));
    }
}

}  // namespace korvel::xl::detail
