#include "platform/xl/worksheet.h"

#include <algorithm>

#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/detail.h"
#include "platform/xl/macros.h"

namespace korvel::xl {

using detail::Cell;

namespace {

void check_cell(int32_t row, int32_t col) {
    if (row < 1 || row > calc::kMaxRows || col < 1 || col > calc::kMaxCols)
        throw VbError(1004, "Application-defined or object-defined error");
}

// Displayed text of a stored cell.
std::string shown(Worksheet& ws, int32_t row, int32_t col, uint32_t style) {
    Variant v = detail::read_cell(ws, row, col);
    return calc::format_value(v, ws.workbook().data().styles.get(style).number_format);
}

// Runs a handler of the workbook's module for what the user did on `sheet`, when events are on.
// The handler may close the workbook or quit: both live until it returns.
template <class Handler, class... Subject>
void run_module_handler(Worksheet& sheet, Handler MacroModule::*handler, Subject&... subject) {
    Workbook& book = sheet.workbook();
    Application* app = book.application();
    if (!app || !app->enable_events() || book.macro_module().empty()) return;
    auto module = detail::macro_module_ref(book.macro_module());
    if (!module || !(module.get()->*handler)) return;
    auto keep_app = app->shared_from_this();
    auto keep_book = book.shared_from_this();
    (module.get()->*handler)(*app, book, sheet, subject...);
}

}  // namespace

Worksheet::Worksheet(Workbook& book, std::string name)
    : book_(&book), name_(std::move(name)), d_(std::make_unique<detail::SheetData>()) {
    d_->key = text::name_key(name_);
}

Worksheet::~Worksheet() = default;

void Worksheet::set_name(const std::string& name) {
    auto& b = book_->data();
    if (name == name_) return;
    if (b.protection.on) throw VbError(1004, "The workbook's structure is protected.");
    detail::check_sheet_name(name);
    std::string key = text::name_key(name);
    if (key != d_->key && b.by_name.count(key))
        throw VbError(1004, "A sheet named '" + name + "' already exists in this workbook.");
    b.by_name.erase(d_->key);
    // Defined names follow the sheet.
    for (auto& [k, n] : b.names)
        if (text::name_key(n.sheet) == d_->key) n.sheet = name;
    name_ = name;
    d_->key = key;
    b.by_name[key] = this;
    b.saved = false;
    detail::mark_all_dirty(b);
}

int Worksheet::index() const {
    auto& sheets = book_->data().sheets;
    for (size_t i = 0; i < sheets.size(); ++i)
        if (sheets[i].get() == this) return static_cast<int>(i) + 1;
    return 0;
}

bool Worksheet::visible() const { return d_->visible; }
void Worksheet::set_visible(bool on) {
    d_->visible = on;
    d_->very_hidden = false;  // hidden or shown from now on as the caller says
    book_->data().saved = false;
}

int Worksheet::tab_color_index() const { return d_->tab_color; }
void Worksheet::set_tab_color_index(int index) {
    if (index != kXlColorIndexNone && (index < 1 || index > 56))
        throw VbError(1004, "Unable to set the ColorIndex property of the Tab class");
    d_->tab_color = index;
    book_->data().saved = false;
}

void Worksheet::protect(const std::string& password, bool drawing_objects, bool contents, bool scenarios) {
    d_->protection = detail::make_protection(password, d_->protection);
    if (password.empty()) d_->protection.hash.clear();
    d_->protect_objects = drawing_objects;
    d_->protect_contents = contents;
    d_->protect_scenarios = scenarios;
    book_->data().saved = false;
}

void Worksheet::unprotect(const std::string& password) {
    if (!d_->protection.on) return;
    if (!detail::protection_matches(d_->protection, password))
        throw VbError(1004,
                      "The password you supplied is not correct. Verify that the CAPS LOCK "
                      "key is off and be sure to use the correct capitalization.");
    d_->protection.on = false;
    d_->protect_objects = d_->protect_contents = d_->protect_scenarios = false;
    book_->data().saved = false;
}

bool Worksheet::protect_contents() const { return d_->protection.on && d_->protect_contents; }
bool Worksheet::protect_drawing_objects() const { return d_->protection.on && d_->protect_objects; }
bool Worksheet::protect_scenarios() const { return d_->protection.on && d_->protect_scenarios; }

void Worksheet::activate() {
    book_->data().active_sheet = index() - 1;
    book_->activate();
}

void Worksheet::select() { activate(); }

Range Worksheet::active_cell() const {
    return Range(const_cast<Worksheet&>(*this), d_->active_row, d_->active_col, d_->active_row, d_->active_col);
}

Range Worksheet::selection() const {
    const auto& s = d_->selection;
    return Range(const_cast<Worksheet&>(*this), s.row1, s.col1, s.row2, s.col2);
}

Range Worksheet::cells(int32_t row, int32_t col) {
    check_cell(row, col);
    return Range(*this, row, col, row, col);
}

Range Worksheet::range(std::string_view text) {
    if (auto r = calc::parse_address(text)) {
        if (!r->sheet.empty() && text::name_key(r->sheet) != d_->key)
            throw VbError(1004, "Method 'Range' of object '_Worksheet' failed");
        check_cell(r->row1, r->col1);
        check_cell(r->row2, r->col2);
        return Range(*this, r->row1, r->col1, r->row2, r->col2);
    }
    const DefinedName* n = book_->find_name(text);
    if (!n || text::name_key(n->sheet) != d_->key) throw VbError(1004, "Method 'Range' of object '_Worksheet' failed");
    return Range(*this, n->row1, n->col1, n->row2, n->col2);
}

Range Worksheet::range(const Range& first, const Range& last) {
    if (&first.worksheet() != this || &last.worksheet() != this)
        throw VbError(1004, "Method 'Range' of object '_Worksheet' failed");
    return Range(*this, std::min(first.row(), last.row()), std::min(first.column(), last.column()),
                 std::max(first.last_row(), last.last_row()), std::max(first.last_column(), last.last_column()));
}

Range Worksheet::used_range() const {
    auto& self = const_cast<Worksheet&>(*this);
    if (d_->rows.empty()) return Range(self, 1, 1, 1, 1);
    int32_t c1 = calc::kMaxCols, c2 = 1;
    int32_t r1 = 0, r2 = 0;
    for (const auto& [r, row] : d_->rows) {
        if (row.cells.empty()) continue;
        if (!r1) r1 = r;
        r2 = r;
        c1 = std::min<int32_t>(c1, row.cells.front().col);
        c2 = std::max<int32_t>(c2, row.cells.back().col);
    }
    if (!r1) return Range(self, 1, 1, 1, 1);
    return Range(self, r1, c1, r2, c2);
}

std::optional<Range> Worksheet::find(std::string_view what, const FindOptions& o) {
    struct Hit {
        int32_t row, col;
        uint32_t style;
    };
    std::vector<Hit> hits;
    for (const auto& [r, row] : d_->rows)
        for (const Cell& c : row.cells)
            if (!c.is_empty() || c.formula) hits.push_back({r, c.col, c.style});
    if (hits.empty()) return std::nullopt;
    auto key = [&](int32_t r, int32_t c) { return o.by_columns ? std::pair(c, r) : std::pair(r, c); };
    if (o.by_columns)
        std::sort(hits.begin(), hits.end(),
                  [&](const Hit& a, const Hit& b) { return key(a.row, a.col) < key(b.row, b.col); });
    auto start = o.after.value_or(std::pair(1, 1));
    auto start_key = key(start.first, start.second);
    size_t first =
        std::upper_bound(hits.begin(), hits.end(), start_key,
                         [&](const std::pair<int32_t, int32_t>& k, const Hit& h) { return k < key(h.row, h.col); }) -
        hits.begin();
    std::string needle = o.match_case ? std::string(what) : text::name_key(what);
    for (size_t n = 0; n < hits.size(); ++n) {
        const Hit& h = hits[(first + n) % hits.size()];
        std::string text = shown(*this, h.row, h.col, h.style);
        if (!o.match_case) text = text::name_key(text);
        bool match = o.whole_cell ? text == needle : text.find(needle) != std::string::npos;
        if (match) return Range(*this, h.row, h.col, h.row, h.col);
    }
    return std::nullopt;
}

void Worksheet::insert_rows(int32_t at, int32_t count) {
    if (count < 1) return;
    check_cell(at, 1);
    auto& b = book_->data();
    if (!d_->rows.empty() && d_->rows.rbegin()->first >= at && d_->rows.rbegin()->first + count > calc::kMaxRows)
        throw VbError(1004, "To prevent possible loss of data, cells cannot be shifted off the sheet.");
    // An array formula's block is not split.
    for (const auto& [ws, a] : b.array_blocks)
        if (ws == this && a.row1 < at && a.row2 >= at)
            throw VbError(1004, "No se pueden insertar filas dentro de una fórmula matricial: " +
                                    detail::block_name(*this, a) + ".");
    detail::move_kept_rows(b, *this, at, count);

    // Formulas that read this sheet get their references rewritten below.
    std::vector<detail::FormulaCell*> readers;
    if (auto it = b.deps.find(d_->key); it != b.deps.end()) {
        for (auto& [k, v] : it->second.single) readers.insert(readers.end(), v.begin(), v.end());
        for (auto& [k, v] : it->second.by_col)
            for (auto& d : v) readers.push_back(d.f);
        for (auto& d : it->second.wide) readers.push_back(d.f);
    }
    std::sort(readers.begin(), readers.end());
    readers.erase(std::unique(readers.begin(), readers.end()), readers.end());
    // Only references reaching down to the insertion point change.
    std::erase_if(readers, [&](const detail::FormulaCell* f) {
        for (const auto& r : f->refs)
            if (r.row2 >= at && text::name_key(r.sheet) == d_->key) return false;
        return true;
    });
    for (auto* f : readers) detail::unindex_formula(b, f);
    d_->column_cache.clear();

    // Move the rows at and below `at`, last first so keys never collide.
    std::vector<int32_t> moved;
    for (auto k = d_->rows.lower_bound(at); k != d_->rows.end(); ++k) moved.push_back(k->first);
    for (auto k = moved.rbegin(); k != moved.rend(); ++k) {
        auto node = d_->rows.extract(*k);
        node.key() += count;
        for (Cell& c : node.mapped().cells)
            if (c.formula) c.formula->row = node.key();
        d_->rows.insert(std::move(node));
    }

    // The new rows take the formats of the row above.
    if (at > 1) {
        if (auto above = d_->rows.find(at - 1); above != d_->rows.end()) {
            std::vector<std::pair<int32_t, uint32_t>> formats;
            for (const Cell& c : above->second.cells)
                if (c.style != 0) formats.emplace_back(c.col, c.style);
            // A new row is filled like the row above, so it gets room for as many cells as
            // that row holds, and for the eighth more (one cell at least) that a growing row
            // takes: an added row commonly carries a marker or two the template's rows lack,
            // and without that room every row would be moved once to take it. Each takes a
            // node of the map (its row and the tree's links) and its cells.
            const size_t held = above->second.cells.size();
            const size_t room = held + std::max<size_t>(1, held / 8);
            if (!formats.empty())
                detail::ready_heap(static_cast<size_t>(count) *
                                   (sizeof(detail::RowMap::value_type) + 64 + room * sizeof(Cell)));
            // Rows at..at+count-1 are free now: each goes right before the first moved row.
            // The nodes are made first and the rows' cells after them, so that the cells lie
            // in row order, as reading and saving walk them, and the cells a growing row
            // leaves are next to its neighbours', which the next row's growth reuses.
            const auto moved_first = d_->rows.lower_bound(at);
            if (!formats.empty()) {
                for (int32_t r = at; r < at + count; ++r) d_->rows.emplace_hint(moved_first, r, detail::Row{});
                for (auto it = d_->rows.find(at); it != moved_first; ++it) {
                    auto& cells = it->second.cells;
                    // A fresh row: its cells go in as they come, in column order.
                    cells.reserve(room);
                    for (auto [col, style] : formats) {
                        Cell& c = cells.emplace_back();
                        c.col = static_cast<uint16_t>(col);
                        c.style = style;
                    }
                }
            }
        }
    }

    auto shift_area = [&](int32_t& r1, int32_t& r2) {
        if (r1 >= at) {
            r1 += count;
            r2 += count;
        } else if (r2 >= at) {
            r2 += count;
        }
    };
    for (auto& m : d_->merged) shift_area(m.row1, m.row2);
    for (auto& [ws, a] : b.array_blocks)
        if (ws == this) shift_area(a.row1, a.row2);
    for (auto& [k, n] : b.names)
        if (text::name_key(n.sheet) == d_->key) shift_area(n.row1, n.row2);
    for (auto& c : d_->controls)
        if (c->row() >= at) c->set_anchor(c->row() + count, c->column());

    for (auto* f : readers) {
        f->formula = f->formula.with_rows_inserted(f->sheet->name(), name_, at, count);
        f->refs.clear();
        detail::reparse_refs(b, f);  // indexes it again
        detail::mark_dirty(b, f);
    }
    b.saved = false;
}

bool Worksheet::column_hidden(int32_t col) const {
    auto it = d_->columns.find(col);
    return it != d_->columns.end() && it->second.hidden;
}

void Worksheet::set_column_hidden(int32_t col, bool on) {
    check_cell(1, col);
    d_->columns[col].hidden = on;
    book_->data().saved = false;
}

double Worksheet::column_width(int32_t col) const {
    auto it = d_->columns.find(col);
    return it == d_->columns.end() ? 0 : it->second.width;
}

void Worksheet::set_column_width(int32_t col, double width) {
    check_cell(1, col);
    if (width < 0 || width > 255) throw VbError(1004, "Unable to set the ColumnWidth property");
    d_->columns[col].width = width;
    book_->data().saved = false;
}

Control* Worksheet::control(std::string_view name) {
    std::string key = text::name_key(name);
    for (auto& c : d_->controls)
        if (text::name_key(c->name()) == key) return c.get();
    return nullptr;
}

std::vector<Control*> Worksheet::controls() {
    std::vector<Control*> out;
    for (auto& c : d_->controls) out.push_back(c.get());
    return out;
}

Control& Worksheet::add_control(ControlKind kind, const std::string& name, int32_t row, int32_t col) {
    check_cell(row, col);
    if (name.empty() || control(name))
        throw VbError(1004, "A control named '" + name + "' already exists on this sheet.");
    d_->controls.push_back(std::make_unique<Control>(kind, name, row, col));
    book_->data().saved = false;
    return *d_->controls.back();
}

void Worksheet::user_edit(int32_t row, int32_t col, std::string_view text) {
    check_cell(row, col);
    const Cell* c = d_->find(row, col);
    bool locked = book_->data().styles.get(c ? c->style : 0).locked;
    if (protect_contents() && locked)
        throw VbError(1004,
                      "The cell or chart you are trying to change is protected and "
                      "therefore read-only.");
    Range target(*this, row, col, row, col);
    const Variant before = target.value();
    target.set_formula(text);
    run_module_handler(*this, &MacroModule::on_change, target, before);
}

void Worksheet::user_choose(Control& control, int32_t index) {
    control.set_list_index(index);
    run_module_handler(*this, &MacroModule::on_control, control);
}

void Worksheet::for_each_cell(const std::function<void(int32_t, int32_t)>& visit) const {
    for (const auto& [r, row] : d_->rows)
        for (const Cell& c : row.cells) visit(r, c.col);
}

}  // namespace korvel::xl
