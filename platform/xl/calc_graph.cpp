// The dependency graph of a workbook's formulas and their recalculation in dependency order.
// Each formula is indexed under every cell and range it reads; a change marks the formulas
// that read the changed cell (and theirs in turn) dirty, and the next read evaluates the
// dirty ones, precedents first. Visiting is iterative, so long chains cannot exhaust the
// stack, and a formula met again while it is being visited closes a cycle: every formula on
// the cycle gets #VALUE!.
#include <algorithm>
#include <tuple>
#include <functional>

#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"
#include "platform/xl/calc/calc_internal.h"
#include "platform/xl/detail.h"

namespace korvel::xl::detail {

namespace {

// Ranges wider than this are kept in one list instead of one entry per column.
constexpr int32_t kWideRange = 64;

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

BookData::~BookData() {
    // The sheets go first, while the index is still there; their formulas leave it as it is,
    // since it goes with them. A large workbook's rows are freed on the freeing thread.
    ending = true;
    release_rows(sheets);
    sheets.clear();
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
    if (!f->book) ++f->sheet->data().formula_count;
    f->book = &b;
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
    if (f->book) --f->sheet->data().formula_count;
    f->book = nullptr;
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

void attach_formula(BookData& b, Worksheet& sheet, int32_t row, Cell& c, calc::Formula f) {
    drop_formula(b, c);
    auto fc = std::make_unique<FormulaCell>();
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

// The workbook as the evaluator sees it.
class Context : public calc::EvalContext {
public:
    explicit Context(Workbook& wb) : b_(wb.data()) {}

    Variant cell_value(const std::string& sheet, int32_t row, int32_t col) override {
        Worksheet* ws = lookup(sheet);
        if (!ws) return CellError::Ref;
        const Cell* c = ws->data().find(row, col);
        return c ? detail::cell_value(b_, *c) : Variant();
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
};

// Dirty formulas among the cells that `f` reads.
void precedents(Context& ctx, const FormulaCell* f, std::vector<FormulaCell*>& out) {
    out.clear();
    for (const calc::RangeRef& r : f->refs) {
        Worksheet* s = ctx.lookup(r.sheet);
        if (!s || s->data().formula_count == 0) continue;  // nothing to wait for
        auto& rows = s->data().rows;
        for (auto it = rows.lower_bound(r.row1); it != rows.end() && it->first <= r.row2; ++it) {
            auto& cells = it->second.cells;
            auto c = std::lower_bound(cells.begin(), cells.end(), r.col1,
                                      [](const Cell& x, int32_t v) { return x.col < v; });
            for (; c != cells.end() && c->col <= r.col2; ++c)
                if (c->formula && c->formula->state != 0) out.push_back(c->formula.get());
        }
    }
}

}  // namespace

void recalculate(Workbook& wb) {
    BookData& b = wb.data();
    if (b.dirty.empty()) return;
    Context ctx(wb);
    struct Frame {
        FormulaCell* f;
        std::vector<FormulaCell*> pre;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    // The text one recalculation builds is bounded as a file's is: past cell_limits().text, a
    // further text result is #VALUE!, so that formulas repeating a long text cannot take all
    // memory. What was built by then is more text than a file holds, so the workbook is not
    // saved (Workbook::save).
    size_t text_built = 0;
    const size_t text_cap = cell_limits().text;
    std::vector<FormulaCell*> roots(b.dirty.begin(), b.dirty.end());
    // Formulas made one after another mostly sit and read one after another: visiting them in
    // that order rather than the set's keeps the cells they read in the cache.
    std::sort(roots.begin(), roots.end(), std::less<FormulaCell*>());
    for (FormulaCell* root : roots) {
        if (root->state != 1) continue;
        root->state = 2;
        stack.push_back({root, {}, 0});
        precedents(ctx, root, stack.back().pre);
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next < top.pre.size()) {
                FormulaCell* p = top.pre[top.next++];
                if (p->state == 1) {
                    p->state = 2;
                    stack.push_back({p, {}, 0});
                    precedents(ctx, p, stack.back().pre);
                } else if (p->state == 2) {
                    // p is on the stack: everything from p up to here forms a cycle.
                    for (size_t i = stack.size(); i-- > 0;) {
                        stack[i].f->cyclic = true;
                        if (stack[i].f == p) break;
                    }
                }
                continue;
            }
            FormulaCell* f = top.f;
            Variant v = f->cyclic ? Variant(CellError::Value)
                                  : f->formula.evaluate(f->sheet->name(), f->row, f->col, f->array, ctx);
            if (v.is_string()) {
                if (text_built > text_cap)
                    v = CellError::Value;
                else
                    text_built += v.str().size();
            }
            if (Cell* c = f->sheet->data().find(f->row, f->col)) {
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
