// Conditional sums through a recalculation's cache (the criteria block's index and the results
// it remembers) give what a scan of the block gives, for every kind of criterion and value.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/xl/calc/tests/test_context.h"

namespace korvel::xl::calc {
namespace {

using testing::MapContext;

// A context that keeps a recalculation's cache.
class CachedContext : public MapContext {
public:
    EvalCache* cache() override { return &cache_; }

private:
    EvalCache cache_;
};

// The keys in A1:A48 (blanks among them), amounts in B, and in C1 the criterion.
constexpr int kRows = 48;
void fill(MapContext& c) {
    const Variant keys[] = {
        5.0, "5", " 5", true, false, 1.0, 0.0, -0.0, 1.0000000000000002, 0.9999999999999998, 1.00000000001,
        std::numeric_limits<double>::denorm_min(), 1e-310, "Año", "AÑO", "año", "ano", "Ano ", "", Variant(),
        "abc", "ABC", "a*c", "a~c", "x?z", CellError::NA, CellError::Div0, OleDate{39813}, 39813.0, "31/12/2008",
        1e300, int32_t{7}, "TRUE", "#N/A", "hola mundo", "HOLA MUNDO", "hóla", 1234.5, "1,234.5", -3.0, "-3",
        "zzz", 5.0, "abc", Variant(), 7.0, "FALSE", true};
    static_assert(std::size(keys) == kRows);
    for (int r = 1; r <= kRows; ++r) {
        if (!keys[r - 1].is_empty()) c.set("Hoja1", r, 1, keys[r - 1]);
        // Amounts: numbers, but text, a boolean and an error where some keys lie.
        Variant amount = static_cast<double>(r) * 1.25;
        if (r == 22) amount = "texto";
        if (r == 23) amount = true;
        if (r == 42) amount = CellError::Div0;  // beside "zzz"
        c.set("Hoja1", r, 2, amount);
    }
}

const char* const kFormulas[] = {
    "=SUMIF(A1:A48,C1,B1:B48)",
    "=SUMIF(A1:A48,C1)",
    "=COUNTIF(A1:A48,C1)",
    "=COUNTIF(A1:B48,C1)",  // a block of two columns, taken row by row
    "=SUMIF(A1:A48,C1,B1)",  // a sum block of another shape: read beyond its reference
};

const Variant kCriteria[] = {
    5.0, "5", "=5", "<>5", ">=1", "<1", " 5 ", 1.0, 0.0, true, false, "TRUE", "FALSE", "=TRUE",
    1.0000000000000002, 0.9999999999999998, 1e-310, std::numeric_limits<double>::denorm_min(), "Año", "AÑO",
    "ano", "ano ", "a*", "A?C", "a~*c", "~*", "*", "?", "abc", "<abc", "", "=", "<>", "#N/A", "=#DIV/0!",
    "<>#N/A", OleDate{39813}, 39813.0, "31/12/2008", 1e300, "1,234.5", 1234.5, -3.0, "-3", 7.0, "zzz",
    "hola mundo", "HÓLA", Variant(), CellError::Value, int32_t{7}, "x?z", "x~?z"};

// The value of `formula` in `ctx`, with criterion `criterion` in C1.
Variant evaluate(MapContext& ctx, const char* formula, const Variant& criterion) {
    if (criterion.is_empty())
        ctx.set("Hoja1", 1, 3, Variant());
    else
        ctx.set("Hoja1", 1, 3, criterion);
    return Formula::parse(formula).evaluate("Hoja1", ctx);
}

std::string show(const Variant& v) {
    if (v.is_string()) return "\"" + v.str() + "\"";
    if (v.is_empty()) return "<blank>";
    return v.to_string();
}

// Every criterion of the table, with every formula: the cached evaluation (the block's index, then
// the remembered result) gives exactly the scan's value, bit for bit.
TEST(ConditionalSums, the_cache_gives_exactly_what_a_scan_gives) {
    MapContext plain;
    CachedContext cached;
    fill(plain);
    fill(cached);
    // Two sums over the block build its index, so the table below is answered from it.
    evaluate(cached, kFormulas[0], "zzz");
    evaluate(cached, kFormulas[0], "abc");
    for (const char* formula : kFormulas)
        for (const Variant& criterion : kCriteria) {
            const Variant scanned = evaluate(plain, formula, criterion);
            for (const char* pass : {"indexed", "remembered"}) {
                const Variant got = evaluate(cached, formula, criterion);
                const bool same = scanned.type() == got.type() &&
                                  (scanned.is_number() ? scanned.to_double() == got.to_double() : scanned == got);
                EXPECT_TRUE(same) << formula << " with " << show(criterion) << " (" << pass << "): " << show(got)
                                  << ", a scan gives " << show(scanned);
            }
        }
}

// An equality looked up in the index reads the cells it finds, not the whole block.
TEST(ConditionalSums, an_equality_reads_only_the_cells_it_finds_once_the_index_stands) {
    CachedContext cached;
    fill(cached);
    evaluate(cached, kFormulas[0], "abc");
    evaluate(cached, kFormulas[0], 5.0);  // builds the index
    const int before = cached.cell_reads;
    EXPECT_EQ(evaluate(cached, kFormulas[0], "zzz"), Variant(CellError::Div0));
    EXPECT_LT(cached.cell_reads - before, 8) << "the block was scanned";
    EXPECT_EQ(evaluate(cached, kFormulas[2], "hola mundo"), Variant(2.0));
}

}  // namespace
}  // namespace korvel::xl::calc
