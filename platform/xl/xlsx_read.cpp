// Reading an Office Open XML spreadsheet package into a fresh workbook. Any damage (not a zip
// archive, a missing or malformed part, a bad cell reference) ends the read with one clear
// error; the caller discards the half-filled workbook, so nothing that was open changes.
#include <zip.h>

#include <charconv>
#include <cstring>
#include <map>
#include <pugixml.hpp>
#include <unordered_map>

#include "platform/text/vb_error.h"
#include "platform/text/cp1252.h"
#include "platform/xl/detail.h"
#include "platform/xl/xlsx_names.h"

namespace korvel::xl::detail {

namespace fs = std::filesystem;

// ---- shared names and mappings -----------------------------------------------------------

namespace {
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

struct Builtin {
    int id;
    const char* code;
};
constexpr Builtin kBuiltins[] = {{0, "General"}, {1, "0"},        {2, "0.00"},    {3, "#,##0"},
                                 {4, "#,##0.00"}, {9, "0%"},      {10, "0.00%"},  {49, "@"}};

struct Damaged : std::runtime_error {
    using std::runtime_error::runtime_error;
};
}  // namespace

bool is_escape_at(std::string_view s, size_t i) {
    return i + 7 <= s.size() && s[i] == '_' && s[i + 1] == 'x' && is_hex(s[i + 2]) && is_hex(s[i + 3]) &&
           is_hex(s[i + 4]) && is_hex(s[i + 5]) && s[i + 6] == '_';
}

std::string unescape_chars(std::string_view s) {
    if (s.find("_x") == std::string_view::npos) return std::string(s);
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (is_escape_at(s, i)) {
            unsigned v = 0;
            std::from_chars(s.data() + i + 2, s.data() + i + 6, v, 16);
            if (v < 0x80) {
                out += static_cast<char>(v);
            } else if (v < 0x800) {
                out += static_cast<char>(0xC0 | (v >> 6));
                out += static_cast<char>(0x80 | (v & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (v >> 12));
                out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (v & 0x3F));
            }
            i += 6;
        } else {
            out += s[i];
        }
    }
    return out;
}

int builtin_format_id(std::string_view code) {
    for (const auto& b : kBuiltins)
        if (code == b.code) return b.id;
    return -1;
}

std::string builtin_format_code(int id) {
    for (const auto& b : kBuiltins)
        if (id == b.id) return b.code;
    if (id == 14) return "dd/mm/yyyy";  // the locale's short date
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
    if (n == "ComboBox") out = ControlKind::ComboBox;
    else if (n == "ListBox") out = ControlKind::ListBox;
    else if (n == "TextBox") out = ControlKind::TextBox;
    else return false;
    return true;
}

// ---- reading -----------------------------------------------------------------------------

namespace {

class Package {
public:
    explicit Package(const fs::path& file) {
        int err = 0;
        za_ = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
        if (!za_) throw Damaged("it is not a spreadsheet package");
    }
    ~Package() {
        if (za_) zip_discard(za_);
    }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    bool has(const std::string& name) const { return zip_name_locate(za_, name.c_str(), 0) >= 0; }

    std::string read(const std::string& name) const {
        zip_int64_t idx = zip_name_locate(za_, name.c_str(), 0);
        if (idx < 0) throw Damaged("the part " + name + " is missing");
        zip_stat_t st;
        if (zip_stat_index(za_, static_cast<zip_uint64_t>(idx), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            throw Damaged("the part " + name + " cannot be read");
        if (st.size > (1ULL << 28)) throw Damaged("the part " + name + " is too large");
        zip_file_t* zf = zip_fopen_index(za_, static_cast<zip_uint64_t>(idx), 0);
        if (!zf) throw Damaged("the part " + name + " cannot be read");
        std::string data(st.size, '\0');
        zip_int64_t got = zip_fread(zf, data.data(), st.size);
        zip_fclose(zf);
        if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) throw Damaged("the part " + name + " is damaged");
        return data;
    }

private:
    zip_t* za_ = nullptr;
};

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
        out[r.attribute("Id").value()] = std::string(r.attribute("Type").value()) + "\n" +
                                         resolve(base_dir, r.attribute("Target").value());
    return out;
}

std::string rel_target(const std::string& v) { return v.substr(v.find('\n') + 1); }
std::string rel_type(const std::string& v) { return v.substr(0, v.find('\n')); }

// "AB12" -> row 12, column 28.
bool parse_cell_name(const char* s, int32_t& row, int32_t& col) {
    col = 0;
    const char* p = s;
    while (*p >= 'A' && *p <= 'Z') {
        col = col * 26 + (*p - 'A' + 1);
        if (col > calc::kMaxCols) return false;
        ++p;
    }
    if (p == s) return false;
    auto res = std::from_chars(p, p + std::strlen(p), row);
    return res.ec == std::errc() && *res.ptr == 0 && row >= 1 && row <= calc::kMaxRows;
}

double parse_number(const char* s, const std::string& part) {
    double d = 0;
    auto res = std::from_chars(s, s + std::strlen(s), d);
    if (res.ec != std::errc() || *res.ptr != 0) throw Damaged("a number in " + part + " is damaged");
    return d;
}

Variant error_value(std::string_view text) {
    static const CellError all[] = {CellError::Null, CellError::Div0, CellError::Value, CellError::Ref,
                                    CellError::Name, CellError::Num, CellError::NA};
    for (CellError e : all)
        if (text == cell_error_text(e)) return e;
    return CellError::Value;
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
    // A legacy 16-bit hash cannot be checked: keep the sheet protected by an unmatchable hash.
    if (p.hash.empty() && (n.attribute("password") || n.attribute("workbookPassword"))) {
        p.algorithm = "legacy";
        p.hash = "legacy";
    }
}

void read_sheet(Worksheet& ws, const Package& pkg, const std::string& part,
                const std::vector<std::string>& strings, const std::vector<uint32_t>& xf_style,
                std::vector<FormulaCell*>& uncached) {
    std::string data = pkg.read(part);
    pugi::xml_document doc;
    parse(doc, data, part);
    auto root = doc.child("worksheet");
    if (!root) throw Damaged("the part " + part + " is not a worksheet");
    SheetData& d = ws.data();
    BookData& b = ws.workbook().data();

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
    if (auto sel = root.child("sheetViews").child("sheetView").child("selection")) {
        int32_t r, c;
        if (parse_cell_name(sel.attribute("activeCell").value(), r, c)) {
            d.active_row = r;
            d.active_col = c;
            d.selection = {r, c, r, c};
        }
        if (auto a = calc::parse_address(sel.attribute("sqref").value()))
            d.selection = {a->row1, a->col1, a->row2, a->col2};
    }
    for (auto col : root.child("cols").children("col")) {
        int32_t lo = col.attribute("min").as_int(), hi = col.attribute("max").as_int();
        if (lo < 1 || hi < lo || hi > calc::kMaxCols) throw Damaged("a column entry in " + part + " is damaged");
        hi = std::min(hi, lo + 1024);  // whole-sheet spans from other programs
        for (int32_t c = lo; c <= hi; ++c) {
            ColumnInfo info;
            if (col.attribute("customWidth").as_bool()) info.width = col.attribute("width").as_double();
            info.hidden = col.attribute("hidden").as_bool();
            if (info.width > 0 || info.hidden) d.columns[c] = info;
        }
    }
    int32_t prev_row = 0;
    for (auto row : root.child("sheetData").children("row")) {
        int32_t r = row.attribute("r").as_int(prev_row + 1);
        int32_t next_col = 1;
        if (r >= 1 && r <= calc::kMaxRows) {
            size_t n = 0;
            for (auto c = row.first_child(); c; c = c.next_sibling()) ++n;
            d.rows[r].cells.reserve(n);
        }
        for (auto c : row.children("c")) {
            int32_t cr = r, cc = next_col;
            if (auto ref = c.attribute("r"); ref && !parse_cell_name(ref.value(), cr, cc))
                throw Damaged("a cell reference in " + part + " is damaged");
            if (cr < 1) throw Damaged("a row in " + part + " is damaged");
            next_col = cc + 1;
            uint32_t xf = c.attribute("s").as_uint();
            Cell& cell = d.get(cr, cc);
            cell.style = xf < xf_style.size() ? xf_style[xf] : 0;
            std::string_view t = c.attribute("t").value();
            auto v = c.child("v");
            const char* vtext = v.child_value();
            if (t == "s") {
                size_t i = static_cast<size_t>(parse_number(vtext, part));
                if (i >= strings.size()) throw Damaged("a shared string index in " + part + " is damaged");
                cell.value = strings[i];
            } else if (t == "inlineStr") {
                cell.value = string_item(c.child("is"));
            } else if (t == "str") {
                cell.value = unescape_chars(vtext);
            } else if (t == "b") {
                if (v) cell.value = std::string_view(vtext) == "1";
            } else if (t == "e") {
                if (v) cell.value = error_value(vtext);
            } else if (v && *vtext) {
                cell.value = parse_number(vtext, part);
            }
            if (auto f = c.child("f"); f && *f.child_value()) {
                auto fc = std::make_unique<FormulaCell>();
                fc->sheet = &ws;
                fc->row = cr;
                fc->col = cc;
                fc->formula = calc::Formula::parse(unescape_chars(f.child_value()));
                cell.formula = std::move(fc);
                if (!v) uncached.push_back(cell.formula.get());
            }
        }
        prev_row = r;
    }
    // Drop cells that hold nothing, and rows left empty.
    for (auto it = d.rows.begin(); it != d.rows.end();) {
        std::erase_if(it->second.cells,
                      [](const Cell& c) { return c.value.is_empty() && !c.formula && c.style == 0; });
        it = it->second.cells.empty() ? d.rows.erase(it) : std::next(it);
    }
    // Cells added out of order (rare in files) are put back in column order.
    for (auto& [r, row] : d.rows)
        std::stable_sort(row.cells.begin(), row.cells.end(),
                         [](const Cell& a, const Cell& c) { return a.col < c.col; });
    if (auto p = root.child("sheetProtection"); p && (p.attribute("sheet").as_bool() || p.attribute("objects").as_bool() ||
                                                      p.attribute("scenarios").as_bool() || p.attribute("hashValue"))) {
        read_protection(p, "", d.protection);
        d.protect_contents = p.attribute("sheet").as_bool();
        d.protect_objects = p.attribute("objects").as_bool();
        d.protect_scenarios = p.attribute("scenarios").as_bool();
    }
    for (auto m : root.child("mergeCells").children("mergeCell"))
        if (auto a = calc::parse_address(m.attribute("ref").value()))
            d.merged.push_back({a->row1, a->col1, a->row2, a->col2});
    (void)b;
}

void read_extra(Workbook& wb, const Package& pkg, const std::string& part, std::vector<uint32_t>& xf_style) {
    std::string data = pkg.read(part);
    pugi::xml_document doc;
    // Line ends inside control texts are kept exactly (no CR LF folding).
    parse(doc, data, part, (pugi::parse_default | pugi::parse_ws_pcdata_single) & ~pugi::parse_eol);
    auto root = doc.child("korvel");
    BookData& b = wb.data();
    b.macro_module = root.attribute("macroModule").value();
    for (auto s : root.children("sheet")) {
        Worksheet* ws = wb.find_sheet(s.attribute("name").value());
        if (!ws) continue;
        ws->data().tab_color = s.attribute("tabColorIndex").as_int(kXlColorIndexNone);
        for (auto c : s.children("control")) {
            ControlKind kind;
            if (!control_kind_from_name(c.attribute("kind").value(), kind)) throw Damaged("a control is damaged");
            auto ctl = std::make_unique<Control>(kind, c.attribute("name").value(), c.attribute("row").as_int(1),
                                                 c.attribute("col").as_int(1));
            ctl->set_size(c.attribute("width").as_double(96), c.attribute("height").as_double(18));
            ctl->set_enabled(c.attribute("enabled").as_bool(true));
            ctl->set_visible(c.attribute("visible").as_bool(true));
            ctl->set_multi_line(c.attribute("multiLine").as_bool());
            std::vector<std::string> items;
            for (auto item : c.children("item")) items.emplace_back(item.child_value());
            ctl->set_list(std::move(items));
            std::string text = c.child("text").child_value();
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
        // Shared strings and formats.
        std::vector<std::string> strings;
        std::vector<uint32_t> xf_style;
        for (const auto& [id, v] : rels) {
            if (rel_type(v) == kRelSharedStrings) {
                std::string data = pkg.read(rel_target(v));
                pugi::xml_document doc;
                parse(doc, data, rel_target(v));
                for (auto si : doc.child("sst").children("si")) strings.push_back(string_item(si));
            } else if (rel_type(v) == kRelStyles) {
                std::string data = pkg.read(rel_target(v));
                pugi::xml_document doc;
                parse(doc, data, rel_target(v));
                auto ss = doc.child("styleSheet");
                std::unordered_map<int, std::string> formats;
                for (auto f : ss.child("numFmts").children("numFmt"))
                    formats[f.attribute("numFmtId").as_int()] = f.attribute("formatCode").value();
                for (auto xf : ss.child("cellXfs").children("xf")) {
                    Style s;
                    int id = xf.attribute("numFmtId").as_int();
                    auto it = formats.find(id);
                    s.number_format = it != formats.end() ? it->second : builtin_format_code(id);
                    if (s.number_format.empty()) s.number_format = "General";
                    auto al = xf.child("alignment");
                    s.vertical = static_cast<int16_t>(vertical_from_name(al.attribute("vertical").value()));
                    s.wrap = al.attribute("wrapText").as_bool();
                    s.shrink = al.attribute("shrinkToFit").as_bool();
                    s.orientation = static_cast<int16_t>(orientation_from_rotation(al.attribute("textRotation").as_int()));
                    auto pr = xf.child("protection");
                    s.locked = pr.attribute("locked").as_bool(true);
                    s.hidden = pr.attribute("hidden").as_bool(false);
                    xf_style.push_back(b.styles.intern(s));
                }
            }
        }

        std::vector<FormulaCell*> uncached;
        for (auto s : wbn.child("sheets").children("sheet")) {
            std::string name = s.attribute("name").value();
            auto rel = rels.find(s.attribute("r:id").value());
            if (rel == rels.end()) throw Damaged("the sheet '" + name + "' has no part");
            Worksheet& ws = wb.add_sheet(name);
            ws.data().visible = std::string_view(s.attribute("state").value()).empty() ||
                                std::string_view(s.attribute("state").value()) == "visible";
            read_sheet(ws, pkg, rel_target(rel->second), strings, xf_style, uncached);
        }
        if (b.sheets.empty()) throw Damaged("it has no sheets");
        b.active_sheet = std::clamp(wbn.child("bookViews").child("workbookView").attribute("activeTab").as_int(),
                                    0, static_cast<int>(b.sheets.size()) - 1);
        for (auto n : wbn.child("definedNames").children("definedName")) {
            std::string name = n.attribute("name").value();
            if (name.starts_with("_xlnm.") || n.attribute("localSheetId")) continue;
            auto a = calc::parse_address(n.child_value());
            if (!a || a->sheet.empty()) continue;  // names of constants or formulas are not kept
            b.names[text::name_key(name)] = DefinedName{name, a->sheet, a->row1, a->col1, a->row2, a->col2};
        }
        if (!extra_part.empty() && pkg.has(extra_part)) {
            std::vector<uint32_t> before = xf_style;
            read_extra(wb, pkg, extra_part, xf_style);
            if (before != xf_style) {
                std::unordered_map<uint32_t, uint32_t> change;
                for (size_t i = 0; i < before.size(); ++i)
                    if (before[i] != xf_style[i]) change[before[i]] = xf_style[i];
                for (auto& ws : b.sheets)
                    for (auto& [r, row] : ws->data().rows)
                        for (Cell& c : row.cells)
                            if (auto it = change.find(c.style); it != change.end()) c.style = it->second;
            }
        }
        if (auto wp = wbn.child("workbookProtection"); wp && wp.attribute("lockStructure").as_bool())
            read_protection(wp, "workbook", b.protection);

        // Formulas join the dependency index; cached results stand until something changes.
        for (auto& ws : b.sheets)
            for (auto& [r, row] : ws->data().rows)
                for (Cell& c : row.cells)
                    if (c.formula) {
                        reparse_refs(b, c.formula.get());
                    }
        for (FormulaCell* f : uncached) mark_dirty(b, f);
    } catch (const std::exception& e) {
        throw VbError(1004, "'" + file.filename().string() + "' cannot be opened: the file is damaged or "
                            "is not a spreadsheet (" + e.what() + ").");
    }
}

}  // namespace korvel::xl::detail
