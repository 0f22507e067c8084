// The dependency graph of a workbook's formulas and their recalculation in dependency order.
// Each formula is indexed under every cell and range it reads; a change marks the formulas
// that read the changed cell (and theirs in turn) dirty, and the next read evaluates the
// dirty ones, precedents first. Visiting is iterative, so long chains cannot exhaust the
// stack, and a formula met again while it is being visited closes a cycle: every formula on
// the cycle gets #VALUE!, and the cycle's cells are kept for the user to be told. A recalculation counts its work, and under a CalculationBound stops
// once the work passes the workbook's share (calculation_bound.h).
#include <algorithm>
#include <functional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"
#include "platform/xl/calc/calc_internal.h"
#include "platform/xl/calculation_bound.h"
#include "platform/xl/detail.h"

namespace korvel::xl {

namespace {
// The bound of this thread: how many bounds are held, and whether a recalculation under the
// outermost one passed it.
thread_local int t_bounds = 0;
thread_local bool t_exceeded = false;
}  // namespace

CalculationBound::CalculationBound() {
    if (t_bounds++ == 0) t_exceeded = false;
}
CalculationBound::~CalculationBound() {
    if (--t_bounds == 0) t_exceeded = false;
}
bool CalculationBound::exceeded() const { return t_exceeded; }
bool CalculationBound::active() { return t_bounds > 0; }

CalculationTooLong::CalculationTooLong(size_t cells)
    : VbError(1004, "Las fórmulas del libro piden más cálculo del que admiten sus " + std::to_string(cells) +
                        " celdas."),
      cells_(cells) {}

}  // namespace korvel::xl

namespace korvel::xl::detail {

namespace {

uint64_t cell_key(int32_t row, int32_t col) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(row)) << 32) | static_cast<uint32_t>(col);
}

template <class Vec, class Pred>
void erase_if_first(Vec& v, Pred pred) {
    auto it = std::find_if(v.begin(), v.end(), pred);
    if (it != v.end()) v.erase(it);
}

// Formulas reading (row, col) of the sheet indexed by `sd`, not yet dirty, are marked and
// appended to `out`.
void collect(BookData& b, const SheetDeps& sd, int32_t row, int32_t col, std::vector<FormulaCell*>& out) {
    auto take = [&](FormulaCell* f) {
        if (f->state == 0) {
            f->state = 1;
            b.dirty.insert(f);
            out.push_back(f);
        }
    };
    if (auto s = sd.single.find(cell_key(row, col)); s != sd.single.end())
        for (FormulaCell* f : s->second) take(f);
    if (auto c = sd.by_col.find(col); c != sd.by_col.end())
        for (const RangeDep& d : c->second)
            if (row >= d.row1 && row <= d.row2) take(d.f);
    for (const RangeDep& d : sd.wide)
        if (row >= d.row1 && row <= d.row2 && col >= d.col1 && col <= d.col2) take(d.f);
}

// The same for the sheet with folded name `key`.
void collect(BookData& b, const std::string& key, int32_t row, int32_t col, std::vector<FormulaCell*>& out) {
    auto it = b.deps.find(key);
    if (it != b.deps.end()) collect(b, it->second, row, col, out);
}

void propagate(BookData& b, std::vector<FormulaCell*>& work) {
    while (!work.empty()) {
        FormulaCell* f = work.back();
        work.pop_back();
        collect(b, f->sheet->data().key, f->row, f->col, work);
    }
}

}  // namespace

FormulaCell::~FormulaCell() {
    if (!book || book->ending) return;
    unindex_formula(*book, this);
    book->dirty.erase(this);
}

void mark_volatiles(BookData& b) {
    for (FormulaCell* f : b.volatiles)
        if (f->state == 0) mark_dirty(b, f);
}

BookData::~BookData() {
    // The sheets go first, while the index is still there; their formulas leave it as it is,
    // since it goes with them. A large workbook's rows are freed on the freeing thread.
    ending = true;
    release_rows(sheets);
    sheets.clear();
    // The next open is likely at once (the package's after the capture's save): its part
    // buffers' pages are readied now, beside the room the cells leave. A workbook whose open
    // was refused has no file and readies nothing.
    if (!file.empty()) ready_part_pages();
}

Variant cell_value(const BookData& b, const Cell& c) {
    if (const double* d = c.if_double(); d && b.styles.is_date(c.style)) return OleDate{*d};
    return c.value();
}

void note_value(SheetData& d, int32_t row, int32_t col, const Variant& v) {
    if (d.column_cache.empty()) return;
    auto it = d.column_cache.find(col);
    if (it == d.column_cache.end() || !it->second.valid || !it->second.usable) return;
    ColumnCache& cc = it->second;
    int64_t at = int64_t{row} - cc.first_row;
    if (at < 0 || at >= static_cast<int64_t>(cc.value.size()) || v.is_error()) {
        cc.valid = false;  // rebuilt on the next use
        return;
    }
    double x = 0;
    bool number = !v.is_bool() && calc::detail::numeric_value(v, x);
    cc.value[static_cast<size_t>(at)] = number ? x : 0.0;
    cc.number[static_cast<size_t>(at)] = number ? 1 : 0;
}

void index_formula(BookData& b, FormulaCell* f) {
    if (!f->book) {
        ++f->sheet->data().formula_count;
        b.formula_built += f->charged;
    }
    f->book = &b;
    if (f->formula.is_volatile()) b.volatiles.insert(f);
    for (const calc::RangeRef& r : f->refs) {
        SheetDeps& sd = b.deps[text::name_key(r.sheet)];
        if (r.row1 == r.row2 && r.col1 == r.col2) {
            sd.single[cell_key(r.row1, r.col1)].push_back(f);
        } else if (r.col2 - r.col1 < kWideRange) {
            for (int32_t c = r.col1; c <= r.col2; ++c) sd.by_col[c].push_back({r.row1, r.col1, r.row2, r.col2, f});
        } else {
            sd.wide.push_back({r.row1, r.col1, r.row2, r.col2, f});
        }
    }
}

void unindex_formula(BookData& b, FormulaCell* f) {
    if (f->book) {
        --f->sheet->data().formula_count;
        b.formula_built -= f->charged;
    }
    f->book = nullptr;
    if (!b.volatiles.empty()) b.volatiles.erase(f);
    for (const calc::RangeRef& r : f->refs) {
        auto it = b.deps.find(text::name_key(r.sheet));
        if (it == b.deps.end()) continue;
        SheetDeps& sd = it->second;
        auto is_f = [f](const RangeDep& d) { return d.f == f; };
        if (r.row1 == r.row2 && r.col1 == r.col2) {
            auto s = sd.single.find(cell_key(r.row1, r.col1));
            if (s != sd.single.end()) {
                erase_if_first(s->second, [f](FormulaCell* x) { return x == f; });
                if (s->second.empty()) sd.single.erase(s);
            }
        } else if (r.col2 - r.col1 < kWideRange) {
            for (int32_t c = r.col1; c <= r.col2; ++c) {
                auto v = sd.by_col.find(c);
                if (v == sd.by_col.end()) continue;
                erase_if_first(v->second, is_f);
                if (v->second.empty()) sd.by_col.erase(v);
            }
        } else {
            erase_if_first(sd.wide, is_f);
        }
    }
}

void mark_dependents(BookData& b, const Worksheet& sheet, int32_t row, int32_t col) {
    if (b.deps.empty()) return;
    std::vector<FormulaCell*> work;
    collect(b, sheet.data().key, row, col, work);
    propagate(b, work);
}

void mark_dependents(BookData& b, const SheetDeps& sd, int32_t row, int32_t col) {
    std::vector<FormulaCell*> work;
    collect(b, sd, row, col, work);
    propagate(b, work);
}

void mark_dirty(BookData& b, FormulaCell* f) {
    if (f->state == 0) {
        f->state = 1;
        b.dirty.insert(f);
    }
    mark_dependents(b, *f->sheet, f->row, f->col);
}

void mark_all_dirty(BookData& b) {
    for (auto& sheet : b.sheets)
        for (auto& [r, row] : sheet->data().rows)
            for (Cell& c : row.cells)
                if (c.formula && c.formula->state == 0) {
                    c.formula->state = 1;
                    b.dirty.insert(c.formula.get());
                }
}

void drop_formula(BookData& b, Cell& c) {
    if (!c.formula) return;
    unindex_formula(b, c.formula.get());
    b.dirty.erase(c.formula.get());
    c.formula.reset();
}

namespace {
std::vector<calc::RangeRef> resolved_refs(const calc::Formula& f, const std::string& own) {
    std::vector<calc::RangeRef> refs = f.references();
    for (auto& r : refs)
        if (r.sheet.empty()) r.sheet = own;
    // A reference named twice ("A2+A2") is indexed once.
    const auto key = [](const calc::RangeRef& r) { return std::tie(r.row1, r.col1, r.row2, r.col2, r.sheet); };
    std::sort(refs.begin(), refs.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    refs.erase(std::unique(refs.begin(), refs.end(), [&](const auto& a, const auto& b) { return key(a) == key(b); }),
               refs.end());
    refs.shrink_to_fit();  // kept for the formula's life: a fill-down has a million of these
    return refs;
}
}  // namespace

void attach_formula(BookData& b, Worksheet& sheet, int32_t row, Cell& c, calc::Formula f, size_t charge) {
    drop_formula(b, c);
    auto fc = std::make_unique<FormulaCell>();
    fc->charged = static_cast<uint32_t>(charge);
    fc->sheet = &sheet;
    fc->row = row;
    fc->col = c.col;
    fc->refs = resolved_refs(f, sheet.name());
    fc->formula = std::move(f);
    index_formula(b, fc.get());
    c.formula = std::move(fc);
    mark_dirty(b, c.formula.get());
}

void reparse_refs(BookData& b, FormulaCell* f) {
    unindex_formula(b, f);
    f->refs = resolved_refs(f->formula, f->sheet->name());
    index_formula(b, f);
}

namespace {

// Steps of reading one cell: one, and one more for every 64 bytes of its text.
uint64_t read_cost(const Cell& c) { return 1 + c.text_view().size() / 64; }
// Steps of finding one cell by its address, beside reading it.
constexpr uint64_t kLookupSteps = 2;
// Steps of evaluating a formula and storing its result, beside what it reads.
constexpr uint64_t kFormulaSteps = 32;

// Cells the workbook holds.
size_t stored_cells(const BookData& b) {
    size_t n = 0;
    for (const auto& sheet : b.sheets)
        for (const auto& [r, row] : sheet->data().rows) n += row.cells.size();
    return n;
}

// The workbook as the evaluator sees it, during one recalculation: it counts the work of what
// it reads and, under a bound (CalculationBound), limits it.
class Context : public calc::EvalContext {
public:
    Context(Workbook& wb, bool bounded) : b_(wb.data()), bounded_(bounded) {
        if (bounded_) limit_ = CalculationBound::kStepsPerCell * CalculationBound::kFreeCells;
    }

    calc::EvalCache* cache() override { return &cache_; }
    // The cells the bound was set from, once the work passed the floor and they were counted.
    size_t cells() const { return cells_; }

    Variant cell_value(const std::string& sheet, int32_t row, int32_t col) override {
        Worksheet* ws = lookup(sheet);
        if (!ws) return CellError::Ref;
        const Cell* c = ws->data().find(row, col);
        if (!c) return Variant();
        spend(kLookupSteps + read_cost(*c));
        return detail::cell_value(b_, *c);
    }

    bool sheet_exists(const std::string& sheet) const override {
        return const_cast<Context*>(this)->lookup(sheet) != nullptr;
    }

    void read_block(const std::string& sheet, int32_t row1, int32_t col1, int32_t row2, int32_t col2,
                    std::vector<Variant>& out) override {
        size_t cols = static_cast<size_t>(col2 - col1 + 1);
        out.assign(static_cast<size_t>(row2 - row1 + 1) * cols, Variant());
        Worksheet* ws = lookup(sheet);
        if (!ws) {
            std::fill(out.begin(), out.end(), Variant(CellError::Ref));
            return;
        }
        if (!spend(out.size())) return;  // its result is not used
        auto& rows = ws->data().rows;
        for (auto it = rows.lower_bound(row1); it != rows.end() && it->first <= row2; ++it) {
            auto& cells = it->second.cells;
            auto c =
                std::lower_bound(cells.begin(), cells.end(), col1, [](const Cell& x, int32_t v) { return x.col < v; });
            for (; c != cells.end() && c->col <= col2; ++c)
                out[static_cast<size_t>(it->first - row1) * cols + (c->col - col1)] = detail::cell_value(b_, *c);
        }
    }

    void visit_block(const std::string& sheet, int32_t row1, int32_t col1, int32_t row2, int32_t col2,
                     CellVisitor visit, void* state) override {
        Worksheet* ws = lookup(sheet);
        if (!ws) {
            const Variant ref = CellError::Ref;
            visit(state, row1, col1, ref);
            return;
        }
        auto& rows = ws->data().rows;
        for (auto it = rows.lower_bound(row1); it != rows.end() && it->first <= row2; ++it) {
            auto& cells = it->second.cells;
            auto c = cells.begin();
            // Rows filled from column A hold column c at index c - 1; search only otherwise.
            if (static_cast<size_t>(col1 - 1) < cells.size() && cells[static_cast<size_t>(col1 - 1)].col == col1)
                c += col1 - 1;
            else if (col1 > 1)
                c = std::lower_bound(cells.begin(), cells.end(), col1,
                                     [](const Cell& x, int32_t v) { return x.col < v; });
            for (; c != cells.end() && c->col <= col2; ++c) {
                if (c->is_empty()) continue;
                if (!spend(read_cost(*c))) return;  // the evaluation's result is not used
                if (const double* d = c->if_double()) {
                    if (!visit(state, it->first, c->col, Variant(*d))) return;
                } else if (!visit(state, it->first, c->col, detail::cell_value(b_, *c))) {
                    return;
                }
            }
        }
    }

    bool column_numbers(const std::string& sheet, int32_t col, int32_t row1, int32_t row2,
                        ColumnNumbers& out) override {
        Worksheet* ws = lookup(sheet);
        if (!ws) return false;
        SheetData& d = ws->data();
        ColumnCache& cc = d.column_cache[col];
        if (!cc.valid) rebuild_columns(d);
        if (!cc.usable) return false;
        int64_t lo = std::max<int64_t>(row1, cc.first_row);
        int64_t hi = std::min<int64_t>(row2, int64_t{cc.first_row} + static_cast<int64_t>(cc.value.size()) - 1);
        out.first_row = static_cast<int32_t>(lo);
        out.n = hi >= lo ? static_cast<size_t>(hi - lo + 1) : 0;
        out.value = cc.value.data() + (lo - cc.first_row);
        out.number = cc.number.data() + (lo - cc.first_row);
        spend(1 + out.n / 8);  // a flat array is summed several numbers a step
        return true;
    }

    // The sheet of a name, remembering the last one asked for (formulas mostly read one sheet).
    Worksheet* lookup(const std::string& name) {
        if (last_ && name == last_name_) return last_;
        auto it = b_.by_name.find(text::name_key(name));
        if (it == b_.by_name.end()) return nullptr;
        last_name_ = name;
        last_ = it->second;
        return last_;
    }

protected:
    // Past the floor of a bound, the limit follows the workbook's cells, counted once.
    bool over_limit() override {
        if (!bounded_ || cells_counted_) return false;
        cells_counted_ = true;
        cells_ = stored_cells(b_);
        limit_ = CalculationBound::kStepsPerCell * std::max<uint64_t>(cells_, CalculationBound::kFreeCells);
        return spent_ <= limit_;
    }

private:
    // Rebuilds the views of every column asked for and no longer valid, in one walk of the
    // rows (each row is visited once for all of them).
    void rebuild_columns(SheetData& d) {
        std::vector<std::pair<int32_t, ColumnCache*>> stale;
        for (auto& [col, cc] : d.column_cache)
            if (!cc.valid) stale.emplace_back(col, &cc);
        std::sort(stale.begin(), stale.end());
        int32_t first = d.rows.empty() ? 1 : d.rows.begin()->first;
        int32_t last = d.rows.empty() ? 0 : d.rows.rbegin()->first;
        size_t span = static_cast<size_t>(last - first + 1);
        // Sparse sheets keep no flat views (they would be mostly blank): visiting is cheap there.
        if (span > 4 * d.rows.size() + 1024) {
            for (auto& [col, cc] : stale) {
                *cc = ColumnCache{};
                cc->usable = false;  // callers visit the cells
                cc->valid = true;
            }
            return;
        }
        for (auto& [col, cc] : stale) {
            cc->first_row = first;
            cc->value.assign(span, 0.0);
            cc->number.assign(span, 0);
            cc->usable = true;
            cc->valid = true;
        }
        for (auto& [r, row] : d.rows) {
            size_t at = static_cast<size_t>(r - first);
            // Both lists are in column order: walk them together.
            auto c = row.cells.begin(), end = row.cells.end();
            auto s = stale.begin();
            while (c != end && s != stale.end()) {
                if (c->col < s->first) {
                    ++c;
                } else if (c->col > s->first) {
                    ++s;
                } else {
                    ColumnCache& cc = *s->second;
                    double x;
                    if (const double* d = c->if_double()) {
                        cc.value[at] = *d;
                        cc.number[at] = 1;
                    } else if (c->is_error()) {
                        cc.usable = false;
                    } else if (!c->is_bool() && calc::detail::numeric_value(c->value(), x)) {
                        cc.value[at] = x;
                        cc.number[at] = 1;
                    }
                    ++c;
                    ++s;
                }
            }
        }
    }

    BookData& b_;
    std::string last_name_;
    Worksheet* last_ = nullptr;
    calc::EvalCache cache_;
    const bool bounded_;
    bool cells_counted_ = false;
    size_t cells_ = 0;
};

// A block of one sheet, as the recalculation remembers it.
struct Block {
    const Worksheet* sheet;
    int32_t row1, col1, row2, col2;
    bool operator==(const Block&) const = default;
};
struct BlockHash {
    size_t operator()(const Block& k) const {
        size_t h = std::hash<const void*>()(k.sheet);
        for (const int32_t x : {k.row1, k.col1, k.row2, k.col2}) h = h * 1000003u ^ static_cast<uint32_t>(x);
        return h;
    }
};

// What one recalculation knows of where formulas still to be calculated may lie. Nothing
// becomes dirty while it runs, so a block that holds none stays so: a block of columns that held
// no dirty formula when it began, a block walked without finding one, and every block read by a
// formula evaluated since (its precedents were all calculated first). The many formulas of a
// fill-down that read one long block then walk it once between them, and a block of constants
// is not walked at all.
//
// A block of one cell is not remembered: walking it again is one look-up, no dearer than asking
// for it, and the many single cells formulas read would only fill the set.
class DirtyPlaces {
public:
    // The formulas to be calculated are the dirty ones and `more`.
    explicit DirtyPlaces(const BookData& b, const std::vector<FormulaCell*>& more = {}) {
        // Each column is marked once per sheet rather than listed once per formula and sorted.
        std::unordered_map<const Worksheet*, std::vector<bool>> marked;
        const Worksheet* last = nullptr;
        std::vector<bool>* cols = nullptr;
        auto mark = [&](const FormulaCell* f) {
            if (f->sheet != last) cols = &marked[last = f->sheet];
            if (cols->size() <= static_cast<size_t>(f->col)) cols->resize(static_cast<size_t>(f->col) + 1);
            (*cols)[static_cast<size_t>(f->col)] = true;
        };
        for (const FormulaCell* f : b.dirty) mark(f);
        for (const FormulaCell* f : more) mark(f);
        for (const auto& [sheet, on] : marked) {
            std::vector<int32_t>& list = columns_[sheet];
            for (size_t c = 0; c < on.size(); ++c)
                if (on[c]) list.push_back(static_cast<int32_t>(c));
        }
    }
    // Whether `block` may hold a formula still to be calculated.
    bool may_hold(const Block& block) const {
        auto it = columns_.find(block.sheet);
        if (it == columns_.end()) return false;
        auto c = std::lower_bound(it->second.begin(), it->second.end(), block.col1);
        return c != it->second.end() && *c <= block.col2 && (one_cell(block) || !clean_.count(block));
    }
    void clean(const Block& block) {
        if (!one_cell(block)) clean_.insert(block);
    }

private:
    static bool one_cell(const Block& block) { return block.row1 == block.row2 && block.col1 == block.col2; }

    std::unordered_map<const Worksheet*, std::vector<int32_t>> columns_;  // columns with dirty formulas
    std::unordered_set<Block, BlockHash> clean_;
};

// The precedents of one formula still to be calculated, found one at a time as the blocks it
// reads are walked (its references in order, each block row by row), so that a deep chain of
// formulas holds a place in each block rather than a list of what each block holds.
class PrecedentWalk {
public:
    explicit PrecedentWalk(const FormulaCell* f) : f_(f) {}

    // The next cell of a block `f` reads whose formula is not calculated (state 1 or 2), or
    // null when none is left. The walk is counted in `ctx`; past its limit it ends early.
    FormulaCell* next(Context& ctx, DirtyPlaces& places) {
        for (;;) {
            if (!rows_) {
                if (ref_ == f_->refs.size() || ctx.exhausted()) return nullptr;
                const calc::RangeRef& r = f_->refs[ref_];
                Worksheet* s = ctx.lookup(r.sheet);
                block_ = {s, r.row1, r.col1, r.row2, r.col2};
                if (!s || s->data().formula_count == 0 || !places.may_hold(block_)) {
                    ++ref_;
                    continue;
                }
                rows_ = &s->data().rows;
                row_ = rows_->lower_bound(r.row1);
                enter_row();
                found_ = false;
            }
            while (row_ != rows_->end() && row_->first <= block_.row2) {
                const std::vector<Cell>& cells = row_->second.cells;
                while (cell_ < cells.size() && cells[cell_].col <= block_.col2) {
                    const Cell& c = cells[cell_++];
                    if (!ctx.spend(1)) return nullptr;
                    if (c.formula && c.formula->state != 0) {
                        found_ = true;
                        return c.formula.get();
                    }
                }
                ++row_;
                enter_row();
                if (!ctx.spend(1)) return nullptr;
            }
            if (!found_) places.clean(block_);
            rows_ = nullptr;
            ++ref_;
        }
    }

    // Once `f` was evaluated after all its precedents, no block it reads holds a formula still
    // to be calculated.
    static void note_clean(Context& ctx, const FormulaCell* f, DirtyPlaces& places) {
        for (const calc::RangeRef& r : f->refs)
            if (const Worksheet* s = ctx.lookup(r.sheet); s && s->data().formula_count != 0)
                if (const Block block{s, r.row1, r.col1, r.row2, r.col2}; places.may_hold(block)) places.clean(block);
    }

private:
    // Puts the walk at the block's first column in the row it reached.
    void enter_row() {
        cell_ = 0;
        if (row_ == rows_->end()) return;
        const std::vector<Cell>& cells = row_->second.cells;
        cell_ = static_cast<size_t>(std::lower_bound(cells.begin(), cells.end(), block_.col1,
                                                     [](const Cell& x, int32_t v) { return x.col < v; }) -
                                    cells.begin());
    }

    const FormulaCell* f_;
    size_t ref_ = 0;  // the reference being walked
    Block block_{};
    const RowMap* rows_ = nullptr;  // its sheet's rows while a block is walked
    RowMap::const_iterator row_;
    size_t cell_ = 0;
    bool found_ = false;  // whether the block held a formula still to be calculated
};

}  // namespace

namespace {

// At most this many cycles are kept to be named at once: a block of formulas that all read one
// another closes a cycle at every formula it walks, and naming each would cost time and memory
// past any use to the user.
constexpr size_t kCyclesKept = 16;

// A cycle is named by at most this many of its cells, and how many more it has: a ring of
// thousands of formulas is told in a line, and noting it costs no more than that line.
constexpr size_t kCycleCellsNamed = 8;

// Keeps the cycle of the formulas on `stack` from `from` up for the user, unless it was named
// or found already, or enough are kept already.
template <class Frames>
void note_cycle(BookData& b, const Frames& stack, size_t from) {
    if (b.cycles_found.size() >= kCyclesKept) return;
    std::string cells;
    const size_t end = std::min(stack.size(), from + kCycleCellsNamed);
    for (size_t i = from; i < end; ++i) {
        const FormulaCell* c = stack[i].f;
        cells += (i > from ? ", " : "") + c->sheet->name() + "!" + calc::column_name(c->col) + std::to_string(c->row);
    }
    if (end < stack.size()) cells += " y " + std::to_string(stack.size() - end) + " celdas más";
    if (!b.cycles_named.count(cells) &&
        std::find(b.cycles_found.begin(), b.cycles_found.end(), cells) == b.cycles_found.end())
        b.cycles_found.push_back(std::move(cells));
}

}  // namespace

size_t CycleStarts::place(const Worksheet* ws) const {
    for (size_t i = 0; i < b_.sheets.size(); ++i)
        if (b_.sheets[i].get() == ws) return i;
    return b_.sheets.size();
}

void CycleStarts::note(FormulaCell* f) {
    if (f->sheet != own_) own_at_ = place(own_ = f->sheet);
    for (const calc::RangeRef& r : f->refs) {
        if (!named_ || r.sheet != last_name_) {
            auto it = b_.by_name.find(text::name_key(r.sheet));
            last_ = it == b_.by_name.end() ? nullptr : it->second;
            last_at_ = last_ ? place(last_) : 0;
            last_name_ = r.sheet;
            named_ = true;
        }
        if (!last_) continue;  // a block of no sheet reads no formula
        const int32_t row = std::max(r.row1, r.row2), col = std::max(r.col1, r.col2);
        const bool before =
            last_at_ != own_at_ ? last_at_ < own_at_ : row < f->row || (row == f->row && col < f->col);
        if (!before) {
            starts_.push_back(f);
            return;
        }
    }
}

void find_cycles(Workbook& wb, const std::vector<FormulaCell*>& formulas) {
    CycleStarts starts(wb.data());
    for (FormulaCell* f : formulas) starts.note(f);
    find_cycles(wb, formulas, starts.list());
}

void find_cycles(Workbook& wb, const std::vector<FormulaCell*>& formulas, const std::vector<FormulaCell*>& starts) {
    if (starts.empty()) return;
    BookData& b = wb.data();
    // Every formula is walked as if it were to be calculated, and none is: each keeps its state,
    // and the result its file gave. The dirty set is left alone; the walk is told where the
    // formulas lie instead.
    std::vector<uint8_t> before(formulas.size());
    for (size_t i = 0; i < formulas.size(); ++i) {
        before[i] = formulas[i]->state;
        if (before[i] == 0) formulas[i]->state = 1;
    }
    Context ctx(wb, false);
    DirtyPlaces places(b, formulas);
    struct Frame {
        FormulaCell* f;
        PrecedentWalk walk;
    };
    std::vector<Frame> stack;
    // The walk ends once as many cycles are kept as are named at once.
    for (FormulaCell* root : starts) {
        if (b.cycles_found.size() >= kCyclesKept) break;
        if (root->state != 1) continue;
        root->state = 2;
        root->depth = 0;
        stack.push_back({root, PrecedentWalk(root)});
        while (!stack.empty() && b.cycles_found.size() < kCyclesKept) {
            if (FormulaCell* p = stack.back().walk.next(ctx, places)) {
                if (p->state == 1) {
                    p->state = 2;
                    p->depth = static_cast<uint32_t>(stack.size());
                    stack.push_back({p, PrecedentWalk(p)});
                    continue;
                }
                note_cycle(b, stack, p->depth);  // p is on the stack, at its depth
                continue;
            }
            stack.back().f->state = 0;  // walked
            stack.pop_back();
        }
        for (Frame& fr : stack) fr.f->state = 0;  // left unwalked once enough cycles are kept
        stack.clear();
    }
    for (size_t i = 0; i < formulas.size(); ++i) formulas[i]->state = before[i];
}

void recalculate(Workbook& wb) {
    BookData& b = wb.data();
    if (b.dirty.empty()) return;
    const bool bounded = CalculationBound::active();
    if (bounded && t_exceeded) throw CalculationTooLong(stored_cells(b));
    Context ctx(wb, bounded);
    DirtyPlaces places(b);
    // `low`: the lowest place on the stack that a cycle through this formula or the formulas
    // above it reaches back to. A formula lies on a cycle when that place is its own or lower,
    // which is known once the formulas above it are done; it passes the place on to the one
    // below. Each formula reached again thus costs one step, however deep the stack: a block of
    // formulas that all read one another is walked in the time of its reads.
    struct Frame {
        FormulaCell* f;
        PrecedentWalk walk;
        size_t low = SIZE_MAX;
    };
    std::vector<Frame> stack;
    // The text one recalculation builds is bounded as a file's is: past cell_limits().text, a
    // further text result is #VALUE!, so that formulas repeating a long text cannot take all
    // memory. What was built by then is more text than a file holds, so the workbook is not
    // saved (Workbook::save).
    size_t text_built = 0;
    const size_t text_cap = cell_limits().text;

    // Past its bound, the recalculation stops: the formulas it did not finish stay to be
    // calculated, the rest leave the dirty set.
    auto give_up = [&] {
        for (Frame& fr : stack) {
            fr.f->state = 1;
            fr.f->cyclic = false;
        }
        std::erase_if(b.dirty, [](const FormulaCell* f) { return f->state == 0; });
        t_exceeded = true;
        throw CalculationTooLong(ctx.cells() ? ctx.cells() : stored_cells(b));
    };
    // Formulas are visited sheet by sheet, row by row: the cells they read are then mostly read
    // one after another, and which results a bound leaves as errors is the same at every run,
    // wherever the formulas lie in memory.
    std::vector<std::pair<const Worksheet*, size_t>> positions;  // by address, for the search
    for (size_t i = 0; i < b.sheets.size(); ++i) positions.emplace_back(b.sheets[i].get(), i);
    std::sort(positions.begin(), positions.end());
    const auto position = [&](const Worksheet* sheet) {
        auto it = std::lower_bound(positions.begin(), positions.end(), std::pair(sheet, size_t{0}));
        return it != positions.end() && it->first == sheet ? it->second : positions.size();
    };
    std::vector<FormulaCell*> roots(b.dirty.begin(), b.dirty.end());
    std::sort(roots.begin(), roots.end(), [&](const FormulaCell* x, const FormulaCell* y) {
        if (x->sheet != y->sheet) {
            const size_t px = position(x->sheet), py = position(y->sheet);
            return px != py ? px < py : std::less<const Worksheet*>()(x->sheet, y->sheet);
        }
        return std::tie(x->row, x->col) < std::tie(y->row, y->col);
    });
    for (FormulaCell* root : roots) {
        if (root->state != 1) continue;
        root->state = 2;
        root->depth = 0;
        stack.push_back({root, PrecedentWalk(root)});
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (FormulaCell* p = top.walk.next(ctx, places)) {
                if (p->state == 1) {
                    p->state = 2;
                    p->depth = static_cast<uint32_t>(stack.size());
                    stack.push_back({p, PrecedentWalk(p)});
                } else {
                    // p is on the stack: everything from p up to here forms a cycle.
                    top.low = std::min<size_t>(top.low, p->depth);
                    ctx.spend(1);
                    note_cycle(b, stack, p->depth);
                }
                continue;
            }
            if (ctx.exhausted()) give_up();
            const size_t here = stack.size() - 1;
            if (top.low <= here) {
                top.f->cyclic = true;
                if (here > 0 && top.low < here) stack[here - 1].low = std::min(stack[here - 1].low, top.low);
            }
            FormulaCell* f = top.f;
            ctx.spend(kFormulaSteps);
            Cell* c = f->sheet->data().find(f->row, f->col);
            // A result another program calculated, which this calculator cannot, stays.
            Variant v = f->kept && c ? c->value()
                        : f->cyclic  ? Variant(CellError::Value)
                                     : f->formula.evaluate(f->sheet->name(), f->row, f->col, f->array, ctx, f->block_row,
                                                          f->block_col);
            if (ctx.exhausted()) give_up();
            if (v.is_string()) {
                if (text_built > text_cap)
                    v = CellError::Value;
                else
                    text_built += v.str().size();
            }
            if (!f->cyclic) PrecedentWalk::note_clean(ctx, f, places);
            if (c && !f->kept) {
                // A date reached through a formula shows as a date, here and once saved.
                if (v.is_date() && b.styles.get(c->style).number_format == "General") {
                    Style s = b.styles.get(c->style);
                    s.number_format = "dd/mm/yyyy";
                    c->style = b.styles.intern(s);
                }
                c->set_value(v);
                note_value(f->sheet->data(), f->row, f->col, v);
            }
            f->state = 0;
            f->cyclic = false;
            stack.pop_back();
        }
    }
    b.dirty.clear();
}

}  // namespace korvel::xl::detail
