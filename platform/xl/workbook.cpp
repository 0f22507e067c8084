#include "platform/xl/workbook.h"

#include <algorithm>

#include "platform/files/files.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/detail.h"
#include "platform/xl/macros.h"

namespace korvel::xl {

namespace detail {

namespace {

// Removes a cell that holds nothing any more (no value, formula or format).
void prune(SheetData& d, int32_t row, int32_t col) {
    auto it = d.rows.find(row);
    if (it == d.rows.end()) return;
    auto& cells = it->second.cells;
    auto c = std::lower_bound(cells.begin(), cells.end(), col, [](const Cell& x, int32_t v) { return x.col < v; });
    if (c == cells.end() || c->col != col) return;
    if (c->style == 0 && !c->formula && c->is_empty()) cells.erase(c);
    if (cells.empty()) d.rows.erase(it);
}

}  // namespace

const Area* array_block(const BookData& b, const Worksheet& sheet, int32_t row, int32_t col) {
    for (const auto& [ws, a] : b.array_blocks)
        if (ws == &sheet && row >= a.row1 && row <= a.row2 && col >= a.col1 && col <= a.col2) return &a;
    return nullptr;
}

std::string block_name(const Worksheet& sheet, const Area& a) {
    std::string out = sheet.name() + "!" + calc::column_name(a.col1) + std::to_string(a.row1);
    if (a.row2 != a.row1 || a.col2 != a.col1) out += ":" + calc::column_name(a.col2) + std::to_string(a.row2);
    return out;
}

void write_over_arrays(BookData& b, const Worksheet& sheet, const Area& w) {
    if (b.array_blocks.empty()) return;
    for (const auto& [ws, a] : b.array_blocks) {
        if (ws != &sheet || a.row2 < w.row1 || a.row1 > w.row2 || a.col2 < w.col1 || a.col1 > w.col2) continue;
        if (a.row1 < w.row1 || a.row2 > w.row2 || a.col1 < w.col1 || a.col2 > w.col2)
            throw VbError(1004, "No se puede cambiar parte de una fórmula matricial: " + block_name(sheet, a) +
                                    ". Cambie todas sus celdas a la vez.");
    }
    std::erase_if(b.array_blocks, [&](const std::pair<const Worksheet*, Area>& block) {
        const Area& a = block.second;
        return block.first == &sheet && a.row1 >= w.row1 && a.row2 <= w.row2 && a.col1 >= w.col1 && a.col2 <= w.col2;
    });
}

CellWriter::CellWriter(Worksheet& sheet) : sheet_(sheet), b_(sheet.workbook().data()), d_(sheet.data()) {}

void CellWriter::seek_row(int32_t row) {
    auto& rows = d_.rows;
    if (sought_ && row > row_number_) {
        // Rows are mostly written in order: the next one in the map is the one sought, or
        // lies beyond it.
        if (next_ != rows.end() && next_->first == row_number_) ++next_;
        if (next_ != rows.end() && next_->first < row) next_ = rows.lower_bound(row);
    } else {
        next_ = rows.lower_bound(row);
    }
    sought_ = true;
    row_number_ = row;
    row_ = next_ != rows.end() && next_->first == row ? &next_->second : nullptr;
    at_ = 0;
}

Cell* CellWriter::find(int32_t row, int32_t col) {
    if (!sought_ || row != row_number_) seek_row(row);
    if (!row_) return nullptr;
    const auto& cells = row_->cells;
    size_t i = at_;
    if (i < cells.size() && cells[i].col < col) ++i;  // the cell after the last one
    if (i >= cells.size() || cells[i].col != col) {
        const size_t from = i > 0 && i <= cells.size() && cells[i - 1].col < col ? i : 0;
        i = std::lower_bound(cells.begin() + static_cast<ptrdiff_t>(from), cells.end(), col,
                             [](const Cell& x, int32_t v) { return x.col < v; }) -
            cells.begin();
    }
    at_ = i;
    return i < cells.size() && cells[i].col == col ? &row_->cells[i] : nullptr;
}

Cell& CellWriter::get(int32_t row, int32_t col) {
    if (Cell* c = find(row, col)) return *c;
    if (!row_) {
        next_ = d_.rows.emplace_hint(next_, row, Row{});
        row_ = &next_->second;
        at_ = 0;
    }
    auto it = row_->cells.emplace(row_->cells.begin() + static_cast<ptrdiff_t>(at_));
    it->col = static_cast<uint16_t>(col);
    return *it;
}

void CellWriter::make_room(int32_t row, int32_t col1, const std::vector<uint8_t>& content) {
    if (!sought_ || row != row_number_) seek_row(row);
    size_t fresh = 0;
    if (row_) {
        // The row's cells are walked beside the columns, both in column order.
        auto have = std::lower_bound(row_->cells.begin(), row_->cells.end(), col1,
                                     [](const Cell& x, int32_t v) { return x.col < v; });
        for (size_t c = 0; c < content.size(); ++c) {
            if (!content[c]) continue;
            const int32_t col = col1 + static_cast<int32_t>(c);
            while (have != row_->cells.end() && have->col < col) ++have;
            if (have == row_->cells.end() || have->col != col) ++fresh;
        }
    } else {
        fresh = static_cast<size_t>(std::count(content.begin(), content.end(), uint8_t{1}));
    }
    if (fresh == 0) return;
    if (!row_) {
        next_ = d_.rows.emplace_hint(next_, row, Row{});
        row_ = &next_->second;
    }
    // A row filled by blocks holds no spare room (a large report's rows are most of its
    // memory); growth by an eighth at least keeps a row written block after small block from
    // being copied each time.
    auto& cells = row_->cells;
    if (cells.capacity() < cells.size() + fresh)
        cells.reserve(std::max(cells.size() + fresh, cells.size() + cells.size() / 8));
}

void CellWriter::look_up_deps() {
    auto it = b_.deps.find(d_.key);
    deps_ = it == b_.deps.end() ? nullptr : &it->second;
    deps_known_ = true;
    by_col_.clear();
    wide_marked_ = false;
    single_rows_.clear();
    single_rows_known_ = false;
    single_looks_ = 0;
    single_row_ = 0;
}

bool CellWriter::reads_unmarked(int32_t row, int32_t col) {
    // Marking takes only formulas not marked yet, and their readers through them: when every
    // formula reading the cell is marked already, it changes nothing. A block's cells are read
    // mostly by the same few sums, marked by the block's first write. While the writer lives a
    // formula is only ever marked, never unmarked (nothing recalculates), so a list found all
    // marked stays so; a write that changes the index forgets what was learnt (deps_known_).
    const SheetDeps& sd = *deps_;
    if (!sd.single.empty() && single_row_may_have(row)) {
        const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(row)) << 32) | static_cast<uint32_t>(col);
        if (auto s = sd.single.find(key); s != sd.single.end())
            for (const FormulaCell* f : s->second)
                if (f->state == 0) return true;
    }
    if (!sd.by_col.empty()) {
        // By column from the leftmost one written, so that a cell far right costs no table.
        if (by_col_.empty()) by_col_first_ = col;
        if (col < by_col_first_) {
            by_col_.insert(by_col_.begin(), static_cast<size_t>(by_col_first_ - col), ColumnReaders{});
            by_col_first_ = col;
        }
        const auto at = static_cast<size_t>(col - by_col_first_);
        if (at >= by_col_.size()) by_col_.resize(at + 1);
        ColumnReaders& readers = by_col_[at];
        if (!readers.known) {
            auto c = sd.by_col.find(col);
            readers = {c == sd.by_col.end() ? nullptr : &c->second, true};
        }
        if (readers.list) {
            bool any = false;  // a formula of the list not marked yet, wherever it reads
            for (const RangeDep& d : *readers.list) {
                if (d.f->state != 0) continue;
                if (row >= d.row1 && row <= d.row2) return true;
                any = true;
            }
            if (!any) readers.list = nullptr;
        }
    }
    if (!wide_marked_) {
        bool any = false;
        for (const RangeDep& d : sd.wide) {
            if (d.f->state != 0) continue;
            if (row >= d.row1 && row <= d.row2 && col >= d.col1 && col <= d.col2) return true;
            any = true;
        }
        wide_marked_ = !any;
    }
    return false;
}

bool CellWriter::single_row_may_have(int32_t row) {
    // Once the writer has looked up as many cells as the index holds, the rows the index names
    // are listed, so that a row it does not name is passed over without a lookup per cell.
    const SheetDeps& sd = *deps_;
    if (!single_rows_known_) {
        if (++single_looks_ <= sd.single.size()) return true;
        single_rows_.reserve(sd.single.size());
        for (const auto& entry : sd.single) single_rows_.push_back(static_cast<int32_t>(entry.first >> 32));
        std::sort(single_rows_.begin(), single_rows_.end());
        single_rows_.erase(std::unique(single_rows_.begin(), single_rows_.end()), single_rows_.end());
        single_rows_known_ = true;
        single_row_ = 0;
    }
    if (row != single_row_) {
        single_row_ = row;
        single_row_named_ = std::binary_search(single_rows_.begin(), single_rows_.end(), row);
    }
    return single_row_named_;
}

void CellWriter::drop_indexed_formula(Cell& c) {
    drop_formula(b_, c);
    deps_known_ = false;  // the index may have lost a list
}

void CellWriter::write(int32_t row, int32_t col, const Variant& in) {
    b_.saved = false;
    if (!volatiles_marked_ && !b_.volatiles.empty()) {
        mark_volatiles(b_);
        volatiles_marked_ = true;
    }
    // A number, the commonest value, goes in as it is: no date to show, no text to read.
    if (const double* number = in.if_double()) {
        Cell& c = get(row, col);
        forget_formula(c);
        c.set_value(*number);
        if (!d_.column_cache.empty()) note_value(d_, row, col, in);
        mark_dependents(row, col);
        return;
    }

    Variant v;
    const char* implied = "";  // the number format the typing implies ("$#,##0.00", "hh:mm", ...)
    Cell* existing = nullptr;  // the cell, when it was looked up already
    std::optional<calc::Formula> formula;
    bool text = false;  // `in` is stored as the text it is
    switch (in.type()) {
        case VarType::Empty:
        case VarType::Null: break;
        case VarType::String: {
            const std::string& s = in.str();
            if (s.empty()) break;
            existing = find(row, col);
            if ((existing && b_.styles.is_text(existing->style)) || calc::typed_text_is_plain(s)) {
                text = true;
            } else if (s.size() > 1 && s[0] == '=') {
                formula = calc::Formula::parse(s);
            } else {
                calc::TypedValue typed = calc::read_typed_text(s);
                v = std::move(typed.value);
                implied = typed.format;
            }
            break;
        }
        case VarType::Boolean:
        case VarType::Error:
        case VarType::Date: v = in; break;
        case VarType::Binary: throw vb_error(kErrTypeMismatch);
        default: v = in.to_double();
    }

    if (!text && v.is_empty() && !formula) {
        if (Cell* c = find(row, col)) {
            forget_formula(*c);
            c->clear_value();
            note_value(d_, row, col, Variant());
            sought_ = false;  // the row may go
            prune(d_, row, col);
        }
        mark_dependents(row, col);
        return;
    }
    size_t charge = 0;
    if (formula) {
        // Past the cap on what the workbook's formulas build, the formula is refused now, the
        // cell left as it was, rather than the workbook at its save.
        charge = FileCounts::built_by(*formula, true);
        const size_t freed = existing && existing->formula ? existing->formula->charged : 0;
        if (b_.formula_built - freed + charge > cell_limits().formula_built) refuse_formula_room(sheet_, row, col);
    }
    Cell& c = existing ? *existing : get(row, col);
    // A date shows as a date: in a General cell, and in a text cell of a template too (other
    // programs would show a text cell's date as its serial number).
    if (v.is_date() && !*implied && (b_.styles.get(c.style).number_format == "General" || b_.styles.is_text(c.style))) {
        Style s = b_.styles.get(c.style);
        s.number_format = "dd/mm/yyyy";
        c.style = b_.styles.intern(s);
    }
    // An amount, a time or a fraction typed into a General cell shows as it was typed.
    if (*implied && b_.styles.get(c.style).number_format == "General") {
        Style s = b_.styles.get(c.style);
        s.number_format = implied;
        c.style = b_.styles.intern(s);
    }
    if (formula) {
        c.clear_value();
        note_value(d_, row, col, Variant());                     // the result arrives with the recalculation
        attach_formula(b_, sheet_, row, c, std::move(*formula), charge);  // marks dependents
        deps_known_ = false;                                      // it may have indexed this sheet
        return;
    }
    forget_formula(c);
    if (text)
        c.set_text(in.str());
    else
        c.set_value(v);
    note_value(d_, row, col, text ? in : v);
    mark_dependents(row, col);
}

[[noreturn]] void refuse_formula_room(const Worksheet& sheet, int32_t row, int32_t col) {
    throw VbError(
        1004, "No se puede escribir la fórmula: " + formula_memory_passed(cell_place(sheet.name(), row, col)) + ".");
}

void check_formula_room(Worksheet& sheet, const Area& area, const Variant& v) {
    if (v.type() != VarType::String) return;
    const std::string& s = v.str();
    if (s.size() < 2 || s[0] != '=' || calc::typed_text_is_plain(s)) return;
    const size_t charge = FileCounts::built_by(calc::Formula::parse(s), true);
    const BookData& b = sheet.workbook().data();
    const size_t cap = cell_limits().formula_built;
    size_t built = b.formula_built;
    for (int32_t r = area.row1; r <= area.row2; ++r)
        for (int32_t c = area.col1; c <= area.col2; ++c) {
            // As CellWriter::write takes it: a text cell keeps the text, a formula gives way.
            const Cell* cell = sheet.data().find(r, c);
            if (cell && b.styles.is_text(cell->style)) continue;
            built = built - (cell && cell->formula ? cell->formula->charged : 0) + charge;
            if (built > cap) refuse_formula_room(sheet, r, c);
        }
}

Variant read_cell(Worksheet& sheet, int32_t row, int32_t col) {
    BookData& b = sheet.workbook().data();
    const Cell* c = sheet.data().find(row, col);
    if (!c) return Variant();
    if (c->formula && !b.dirty.empty()) {
        recalculate(sheet.workbook());
        c = sheet.data().find(row, col);
    }
    return cell_value(b, *c);
}

}  // namespace detail

Workbook::Workbook(Application* app) : app_(app), d_(std::make_unique<detail::BookData>()) {}

Workbook::~Workbook() = default;

std::string Workbook::name() const { return d_->file.empty() ? d_->untitled_name : d_->file.filename().string(); }

std::string Workbook::path() const { return d_->file.empty() ? std::string() : d_->file.parent_path().string(); }

std::string Workbook::full_name() const { return d_->file.empty() ? d_->untitled_name : d_->file.string(); }

bool Workbook::saved() const { return d_->saved; }

bool Workbook::read_only() const { return d_->read_only; }

bool Workbook::close(bool save_changes) {
    if (!app_ || d_->closing) return true;
    // Handlers may drop the last references to the workbook and the application.
    std::shared_ptr<Workbook> keep = shared_from_this();
    std::shared_ptr<Application> app = app_->shared_from_this();
    d_->closing = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{d_->closing};

    bool cancel = false;
    app->raise_before_close(*this, cancel);
    if (cancel && app_) return false;
    if (app_ && app->active_workbook().get() == this) app->raise_deactivate(*this);
    if (save_changes) save();
    if (app_) app->detach(*this);
    return true;
}

namespace {

// The file a save through the name `file` under `lock` writes: the file the lock holds, which is
// the file the name leads to unless the name was pointed elsewhere since (LockFile::save_target),
// so that a link stays a link and reaches its file. A link to nothing or a loop of links is
// refused (VbError 1004, in the user's words, keeping the cause and the name).
// Refuses the save of a read-only workbook's own file: nothing is written.
void refuse_read_only(const Workbook& wb) {
    if (!wb.read_only()) return;
    throw VbError(1004, "No se puede guardar el libro: " + wb.full_name() +
                            " es de solo lectura. Sus cambios no se guardaron en él; para conservarlos, "
                            "guárdelo con otro nombre con \"Guardar como\".");
}

std::filesystem::path file_to_save(const LockFile& lock, const std::filesystem::path& file) {
    try {
        return lock.save_target(file);
    } catch (const VbError& e) {
        if (e.number() != 75) throw;
        const std::string why = files::write_failure(e);
        throw VbError(1004, "No se puede guardar el libro: " + (why.empty() ? e.description() : why) + ".", e.cause(),
                      e.item());
    }
}

}  // namespace

void Workbook::save() {
    if (d_->file.empty()) throw VbError(1004, "The workbook '" + name() + "' has no file yet; save it with SaveAs.");
    refuse_read_only(*this);
    const std::filesystem::path target = file_to_save(d_->lock, d_->file);
    detail::recalculate(*this);
    detail::write_workbook_file(*this, target);
    d_->written = target;
    // The file held is now the one written in its place.
    d_->lock.hold_file(target);
    d_->saved = true;
    run_workbook_handler(*this, &MacroModule::on_saved);
}

void Workbook::save_as(const std::filesystem::path& file, int /*file_format*/) {
    std::filesystem::path target = std::filesystem::absolute(file).lexically_normal();
    // A workbook that another program holds open is never written over (LockRefused).
    // The file it is already (in any spelling) keeps its lock.
    const bool same_file = !d_->file.empty() && lock_file_path(target) == lock_file_path(d_->file);
    if (same_file) refuse_read_only(*this);
    LockFile lock;
    if (app_ && !same_file) lock = LockFile(target);
    const std::filesystem::path written = file_to_save(same_file ? d_->lock : lock, target);
    detail::recalculate(*this);
    detail::write_workbook_file(*this, written);
    if (target != d_->file) {
        d_->file = target;
        if (!same_file) d_->lock = std::move(lock);
    }
    d_->written = written;
    d_->read_only = false;
    d_->lock.hold_file(written);
    d_->saved = true;
    run_workbook_handler(*this, &MacroModule::on_saved);
}

const std::filesystem::path& Workbook::last_written() const { return d_->written; }

void Workbook::protect(const std::string& password) {
    d_->protection = detail::make_protection(password, d_->protection);
    d_->saved = false;
}

void Workbook::unprotect(const std::string& password) {
    if (!d_->protection.on) return;
    if (!detail::protection_matches(d_->protection, password))
        throw VbError(1004,
                      "The password you supplied is not correct. Verify that the CAPS LOCK "
                      "key is off and be sure to use the correct capitalization.");
    d_->protection.on = false;
    d_->saved = false;
}

bool Workbook::protect_structure() const { return d_->protection.on; }

int Workbook::sheet_count() const { return static_cast<int>(d_->sheets.size()); }

Worksheet& Workbook::sheet(int index) {
    if (index < 1 || index > sheet_count()) throw vb_error(kErrSubscriptOutOfRange);
    return *d_->sheets[index - 1];
}

Worksheet& Workbook::sheet(std::string_view name) {
    Worksheet* ws = find_sheet(name);
    if (!ws) throw vb_error(kErrSubscriptOutOfRange);
    return *ws;
}

Worksheet* Workbook::find_sheet(std::string_view name) {
    auto it = d_->by_name.find(text::name_key(name));
    return it == d_->by_name.end() ? nullptr : it->second;
}

Worksheet& Workbook::add_sheet(const std::string& name) {
    if (d_->protection.on) throw VbError(1004, "The workbook's structure is protected.");
    detail::check_sheet_name(name);
    std::string key = text::name_key(name);
    if (d_->by_name.count(key)) throw VbError(1004, "A sheet named '" + name + "' already exists in this workbook.");
    d_->sheets.push_back(std::make_unique<Worksheet>(*this, name));
    Worksheet* ws = d_->sheets.back().get();
    ws->data().key = key;
    d_->by_name[key] = ws;
    d_->saved = false;
    // Formulas that already named this sheet now read it.
    if (d_->deps.count(key)) detail::mark_all_dirty(*d_);
    return *ws;
}

Worksheet& Workbook::active_sheet() {
    if (d_->sheets.empty()) throw VbError(1004, "The workbook has no sheets.");
    return *d_->sheets[std::clamp(d_->active_sheet, 0, sheet_count() - 1)];
}

void Workbook::define_name(const std::string& name, const std::string& sheet, int32_t row1, int32_t col1, int32_t row2,
                           int32_t col2) {
    if (name.empty() || calc::parse_address(name) || name.find_first_of(" !'\"") != std::string::npos)
        throw VbError(1004, "The name '" + name + "' is not valid.");
    d_->names[text::name_key(name)] = DefinedName{
        name, sheet, std::min(row1, row2), std::min(col1, col2), std::max(row1, row2), std::max(col1, col2)};
    d_->saved = false;
}

const DefinedName* Workbook::find_name(std::string_view name) const {
    auto it = d_->names.find(text::name_key(name));
    return it == d_->names.end() ? nullptr : &it->second;
}

Range Workbook::name_range(std::string_view name) {
    const DefinedName* n = find_name(name);
    Worksheet* ws = n ? find_sheet(n->sheet) : nullptr;
    if (!ws) throw VbError(1004, "Method 'Range' of object '_Global' failed: no name '" + std::string(name) + "'.");
    return Range(*ws, n->row1, n->col1, n->row2, n->col2);
}

std::vector<DefinedName> Workbook::names() const {
    std::vector<DefinedName> out;
    for (const auto& [k, n] : d_->names) out.push_back(n);
    return out;
}

const std::string& Workbook::macro_module() const { return d_->macro_module; }

void Workbook::set_macro_module(const std::string& name) {
    d_->macro_module = name;
    d_->saved = false;
}

void Workbook::activate() {
    if (app_) app_->set_active(shared_from_this());
}

void Workbook::calculate() { detail::recalculate(*this); }

std::vector<std::string> Workbook::kept_results() const {
    std::vector<std::string> out;
    for (const auto& [cells, formula] : kept()) out.push_back(cells);
    return out;
}

std::vector<std::string> Workbook::kept_results_explained() const {
    std::vector<std::string> out;
    for (const auto& [cells, formula] : kept()) out.push_back(cells + ": " + formula->unevaluable_reason());
    return out;
}

std::vector<std::pair<std::string, const calc::Formula*>> Workbook::kept() const {
    std::vector<std::pair<std::string, const calc::Formula*>> out;
    for (const auto& ws : d_->sheets) {
        for (const auto& [r, row] : ws->data().rows)
            for (const detail::Cell& c : row.cells) {
                if (!c.formula || !c.formula->kept || c.formula->block_row || c.formula->block_col) continue;
                // An array formula is named once, by its block.
                const detail::Area* block = detail::array_block(*d_, *ws, r, c.col);
                out.emplace_back(detail::block_name(*ws, block ? *block : detail::Area{r, c.col, r, c.col}),
                                 &c.formula->formula);
            }
    }
    return out;
}

const std::vector<std::string>& Workbook::dropped_on_save() const { return d_->dropped; }

std::string Workbook::take_circular_reference() {
    detail::recalculate(*this);
    // A few cycles are told, each by a few of its cells (see note_cycle), and how many more
    // there are, so that the message stays within its box.
    constexpr size_t kCyclesTold = 3;
    std::string cells;
    const size_t found = d_->cycles_found.size();
    for (size_t i = 0; i < found; ++i) {
        if (i < kCyclesTold) cells += (cells.empty() ? "" : "; ") + d_->cycles_found[i];
        d_->cycles_named.insert(std::move(d_->cycles_found[i]));
    }
    if (found > kCyclesTold) cells += "; y " + std::to_string(found - kCyclesTold) + " referencias circulares más";
    d_->cycles_found.clear();
    return cells;
}

}  // namespace korvel::xl
