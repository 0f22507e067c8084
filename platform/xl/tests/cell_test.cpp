// The compact cell store: every kind of value a cell holds reads back exactly, in memory, when
// cells move, and through a save and a reopen.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "platform/xl/application.h"
#include "platform/xl/detail.h"
#include "scratch.h"

namespace korvel::xl {
namespace {

using detail::Cell;

// Same subtype and same value; numbers and dates bit for bit (so -0.0 and NaN count too).
void expect_exact(const Variant& got, const Variant& want, const std::string& label) {
    ASSERT_EQ(got.type(), want.type()) << label;
    if (const double* w = want.if_double()) {
        EXPECT_EQ(std::bit_cast<uint64_t>(*got.if_double()), std::bit_cast<uint64_t>(*w)) << label;
    } else if (want.is_date()) {
        EXPECT_EQ(std::bit_cast<uint64_t>(got.date().serial), std::bit_cast<uint64_t>(want.date().serial)) << label;
    } else {
        EXPECT_EQ(got, want) << label;
    }
}

struct Kind {
    const char* label;
    Variant value;
};

// One of each kind, with the edges of each: text at the in-place limit of 8 bytes and just past
// it, a letter of two bytes across that limit, a NUL inside, numbers whose last bit matters.
std::vector<Kind> every_kind() {
    return {
        {"empty", Variant()},
        {"zero", Variant(0.0)},
        {"negative zero", Variant(-0.0)},
        {"a third", Variant(1.0 / 3)},
        {"0.1 + 0.2", Variant(0.1 + 0.2)},
        {"smallest subnormal", Variant(std::numeric_limits<double>::denorm_min())},
        {"largest", Variant(std::numeric_limits<double>::max())},
        {"not a number", Variant(std::numeric_limits<double>::quiet_NaN())},
        {"amount", Variant(123456789012.25)},
        {"date", Variant(OleDate{39813})},
        {"date and time", Variant(OleDate{39813.75})},
        {"true", Variant(true)},
        {"false", Variant(false)},
        {"#NULL!", Variant(CellError::Null)},
        {"#DIV/0!", Variant(CellError::Div0)},
        {"#VALUE!", Variant(CellError::Value)},
        {"#REF!", Variant(CellError::Ref)},
        {"#NAME?", Variant(CellError::Name)},
        {"#NUM!", Variant(CellError::Num)},
        {"#N/A", Variant(CellError::NA)},
        {"empty text", Variant(std::string())},
        {"one byte", Variant("I")},
        {"eight bytes", Variant("12345678")},
        {"nine bytes", Variant("123456789")},
        {"two-byte letter across the limit", Variant("1234567ñ")},
        {"NUL inside", Variant(std::string("ab\0cd", 5))},
        {"long text", Variant(std::string(5000, 'x') + "ü")},
        {"shared text", Variant::shared_text("Renglón compartido por muchas celdas")},
        {"Integer", Variant(int16_t{-7})},
        {"Long", Variant(int32_t{2000000000})},
        {"Single", Variant(1.5f)},
        {"Currency", Variant(Currency{123456789})},
        {"Byte", Variant(uint8_t{200})},
        {"Null", Variant::null()},
        {"binary", Variant(std::vector<uint8_t>{0, 1, 255})},
    };
}

TEST(CellStore, every_value_kind_reads_back_exactly_and_moves_whole) {
    static_assert(sizeof(Cell) == 24);
    for (const Kind& k : every_kind()) {
        Cell c;
        c.set_value(k.value);
        expect_exact(c.value(), k.value, k.label);
        EXPECT_EQ(c.type(), k.value.type()) << k.label;
        EXPECT_EQ(c.is_empty(), k.value.is_empty()) << k.label;

        // Overwriting frees what the cell held (the sanitizer build checks the frees).
        c.set_value(Variant("a text long enough to be held on its own"));
        c.set_value(k.value);
        expect_exact(c.value(), k.value, k.label);

        // Cells move when rows grow and when the reader sorts them; the value goes along once.
        std::vector<Cell> row;
        row.push_back(std::move(c));
        EXPECT_TRUE(c.is_empty()) << k.label;
        for (int i = 0; i < 40; ++i) row.emplace_back();
        expect_exact(row.front().value(), k.value, k.label);
        Cell moved;
        moved = std::move(row.front());
        expect_exact(moved.value(), k.value, k.label);
        Cell taken;
        taken.set_value(Variant(true));
        taken.take_value(moved);
        expect_exact(taken.value(), k.value, k.label);
        EXPECT_TRUE(moved.is_empty()) << k.label;
    }
}

TEST(CellStore, text_of_the_shared_table_is_held_by_address) {
    const std::vector<Variant> table{Variant::shared_text("NO"),
                                     Variant::shared_text("una glosa de más de ocho bytes")};
    std::vector<Cell> cells(3);
    cells[0].set_shared_text(&table[1]);
    cells[1].set_shared_text(&table[1]);
    cells[2].set_shared_text(&table[0]);
    EXPECT_EQ(cells[0].value(), Variant("una glosa de más de ocho bytes"));
    EXPECT_EQ(cells[1].type(), VarType::String);
    EXPECT_EQ(cells[2].value(), Variant("NO"));
    // A new value replaces the reference and leaves the table alone.
    cells[0].set_value(5.0);
    EXPECT_EQ(*cells[0].if_double(), 5.0);
    EXPECT_EQ(table[1].str(), "una glosa de más de ocho bytes");
}

// The sheet remembers the row it found last; moving or removing rows must not leave it
// pointing at a row that moved or is gone.
TEST(CellStore, the_row_found_last_follows_insertions_and_removals) {
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& ws = wb->sheet(1);
    ws.cells(5, 2).set_value(Variant(1.5));
    ws.cells(5, 3).set_value(Variant(2.5));
    EXPECT_EQ(ws.cells(5, 2).value(), Variant(1.5));  // row 5 is the one found last
    ws.insert_rows(3, 2);
    EXPECT_EQ(ws.cells(5, 2).value(), Variant());
    EXPECT_EQ(ws.cells(7, 2).value(), Variant(1.5));
    ws.cells(5, 4).set_value(Variant("nueva"));
    EXPECT_EQ(ws.cells(7, 4).value(), Variant());
    EXPECT_EQ(ws.cells(5, 4).value(), Variant("nueva"));

    // Clearing the last cell of a row removes the row; writing there again makes a new one.
    ws.cells(5, 4).clear_contents();
    EXPECT_EQ(ws.cells(5, 4).value(), Variant());
    ws.cells(5, 4).set_value(Variant(9.0));
    ws.cells(7, 2).clear_contents();
    ws.cells(7, 3).clear_contents();
    EXPECT_EQ(ws.cells(7, 3).value(), Variant());
    ws.cells(7, 3).set_value(Variant(4.0));
    EXPECT_EQ(ws.cells(5, 4).value(), Variant(9.0));
    EXPECT_EQ(ws.cells(7, 3).value(), Variant(4.0));
    EXPECT_EQ(ws.used_range().address(), "$C$5:$D$7");
}

// Inserted rows are typed into like the row above, often with a marker more in a column that
// row leaves empty: each takes it where it was made, without being moved (a report adds tens of
// thousands of such rows, and a row moved leaves its old cells behind as a hole).
TEST(CellStore, an_inserted_row_takes_a_cell_more_than_the_row_above_where_it_was_made) {
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& ws = wb->sheet(1);
    ws.range("A2:H2").set_number_format("#,##0");
    Block above(1, 8);
    for (int c = 0; c < 8; ++c) above.at(0, c) = Variant(c + 1.0);
    ws.range("A2:H2").set_values(above);
    ws.range("CV2").set_value(Variant(10.0));
    ws.range("CW2").set_value(Variant(std::string("I")));
    ws.insert_rows(3, 3);
    std::vector<const detail::Cell*> made;
    for (int32_t r = 3; r <= 5; ++r) made.push_back(ws.data().rows.row(r)->cells.data());
    Block data(3, 8), control(3, 5);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 8; ++c) data.at(r, c) = Variant(7.0);
        control.at(r, 0) = Variant(20.0 + r);
        control.at(r, 1) = Variant(std::string("I"));
        control.at(r, 4) = Variant(std::string("M"));  // the added row's marker, in CZ
    }
    ws.range("A3:H5").set_values(data);
    ws.range("CV3:CZ5").set_values(control);
    for (int32_t r = 3; r <= 5; ++r) {
        EXPECT_EQ(ws.data().rows.row(r)->cells.data(), made[static_cast<size_t>(r - 3)]) << "row " << r;
        EXPECT_EQ(ws.cells(r, 104).value(), Variant(std::string("M")));
    }
}

// Rows looked up one after the other take the remembered row's next node instead of a search;
// whatever rows are added or removed between lookups, each lookup must find what a search finds.
TEST(CellStore, rows_looked_up_in_turn_are_those_a_search_finds) {
    detail::RowMap rows;
    std::mt19937 gen(5);
    int32_t n = 1;
    for (int step = 0; step < 20000; ++step) {
        const unsigned what = gen() % 10;
        if (what < 5) {
            n = what < 4 ? n + 1 : static_cast<int32_t>(gen() % 64);  // mostly the next row
        } else if (what < 8) {
            rows.try_emplace(static_cast<int32_t>(gen() % 64));
        } else if (what == 8) {
            rows.erase(static_cast<int32_t>(gen() % 64));
        } else if (auto node = rows.extract(static_cast<int32_t>(gen() % 64)); !node.empty()) {
            node.key() = static_cast<int32_t>(gen() % 64);
            rows.insert(std::move(node));
        }
        const auto it = static_cast<detail::RowMap::Base&>(rows).find(n);
        ASSERT_EQ(rows.row(n), it == rows.end() ? nullptr : &it->second) << "step " << step << ", row " << n;
    }
}

// Cells in and around the area C2:F7 for the tests of formats given to it: a value, a text and
// a formula inside, a cell right and one left of it, number formats, a hidden formula and an
// unlocked row.
void cells_around_the_area(Worksheet& ws) {
    ws.cells(2, 3).set_value(Variant(1.5));
    ws.cells(2, 9).set_value(Variant("fuera"));  // right of the area
    ws.cells(3, 4).set_number_format("0.00");
    ws.cells(3, 5).set_number_format("0.00");
    ws.cells(3, 6).set_value(Variant("texto"));
    ws.cells(4, 5).set_value(Variant("=C2*2"));
    ws.cells(5, 2).set_value(Variant(7.0));  // left of the area, row otherwise blank
    ws.cells(6, 3).set_formula_hidden(true);
    ws.range("C7:F7").set_locked(false);
}

// The two sheets store the same cells, and each cell in and around the area reads the same on
// both: value, formula, protection and number format.
void expect_same_cells_around_the_area(Worksheet& one, Worksheet& other, const std::string& context) {
    std::vector<std::pair<int32_t, int32_t>> stored[2];
    one.for_each_cell([&](int32_t r, int32_t c) { stored[0].emplace_back(r, c); });
    other.for_each_cell([&](int32_t r, int32_t c) { stored[1].emplace_back(r, c); });
    EXPECT_EQ(stored[0], stored[1]) << context;
    for (int32_t r = 1; r <= 8; ++r)
        for (int32_t c = 1; c <= 10; ++c) {
            const Range a = one.cells(r, c), b = other.cells(r, c);
            const std::string where = a.address() + context;
            EXPECT_EQ(a.value(), b.value()) << where;
            EXPECT_EQ(a.formula(), b.formula()) << where;
            EXPECT_EQ(a.locked(), b.locked()) << where;
            EXPECT_EQ(a.formula_hidden(), b.formula_hidden()) << where;
            EXPECT_EQ(a.number_format(), b.number_format()) << where;
        }
}

// A format given to an area in one call must leave every cell as giving it cell by cell does:
// the cells that were stored keep their value and their other formats, missing ones are made,
// and nothing outside the area changes.
TEST(CellStore, a_format_given_to_an_area_is_the_one_given_cell_by_cell) {
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& entera = wb->sheet(1);
    Worksheet& celda_a_celda = wb->add_sheet("B");
    for (Worksheet* ws : {&entera, &celda_a_celda}) cells_around_the_area(*ws);
    entera.range("C2:F7").set_locked(false);
    for (int32_t r = 2; r <= 7; ++r)
        for (int32_t c = 3; c <= 6; ++c) celda_a_celda.cells(r, c).set_locked(false);

    expect_same_cells_around_the_area(entera, celda_a_celda, "");
    EXPECT_FALSE(entera.cells(4, 3).locked());
    EXPECT_TRUE(entera.cells(2, 9).locked());
    EXPECT_TRUE(entera.cells(6, 3).formula_hidden());
    EXPECT_EQ(entera.cells(3, 5).number_format(), "0.00");
}

// Locking and hiding an area in one pass leaves what locking it and then hiding it leaves, for
// each pair of settings, over cells stored with other formats, blank cells and missing ones.
TEST(CellStore, locking_and_hiding_in_one_pass_leave_what_two_passes_leave) {
    for (const bool locked : {false, true})
        for (const bool hidden : {false, true}) {
            auto app = Application::create();
            auto wb = app->workbooks().add();
            Worksheet& una = wb->sheet(1);
            Worksheet& dos = wb->add_sheet("B");
            for (Worksheet* ws : {&una, &dos}) cells_around_the_area(*ws);
            una.range("C2:F7").set_protection(locked, hidden);
            dos.range("C2:F7").set_locked(locked);
            dos.range("C2:F7").set_formula_hidden(hidden);

            expect_same_cells_around_the_area(una, dos,
                                              std::string(locked ? " locked" : "") + (hidden ? " hidden" : ""));
            EXPECT_EQ(una.cells(5, 4).locked(), locked);
            EXPECT_EQ(una.cells(5, 4).formula_hidden(), hidden);
        }
}

// What a cell can hold through the layer's surface: constants as written, formula results of
// every kind, text read from the file's shared table; all of it again after a save and reopen,
// and after a second save of what was read.
TEST(CellStore, every_value_kind_survives_saves_and_reopens) {
    test::ScratchDir dir;
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& ws = wb->sheet(1);
    std::vector<std::pair<std::string, Variant>> want;  // address, value
    int row = 1;
    for (const Kind& k : every_kind()) {
        // What a cell stores of a written value: other numeric subtypes become Doubles, Null and
        // empty text leave it empty; binary is refused, as before.
        const VarType t = k.value.type();
        if (t == VarType::Binary) continue;
        if (k.value.if_double() && std::isnan(*k.value.if_double())) continue;  // no file holds it
        Variant stored = k.value;
        if (t == VarType::Null || (t == VarType::String && k.value.str().empty())) stored = Variant();
        if (t == VarType::Integer || t == VarType::Long || t == VarType::Single || t == VarType::Currency ||
            t == VarType::Byte)
            stored = Variant(k.value.to_double());
        const std::string at = "A" + std::to_string(row++);
        if (t == VarType::String && !k.value.str().empty()) ws.range(at).set_number_format("@");  // kept as typed
        ws.range(at).set_value(k.value);
        want.emplace_back(at, stored);
    }
    // The same texts twice (they share one entry of the file's table) and formula results.
    ws.range("B1").set_number_format("@");
    ws.range("B1").set_value(Variant("12345678"));
    want.emplace_back("B1", Variant("12345678"));
    ws.range("B2").set_formula("=\"x\"&A22");
    want.emplace_back("B2", Variant("x12345678"));
    ws.range("B3").set_formula("=A9");
    want.emplace_back("B3", Variant(OleDate{39813}));
    ws.range("B4").set_formula("=1/0");
    want.emplace_back("B4", Variant(CellError::Div0));
    ws.range("B5").set_formula("=A4>0");
    want.emplace_back("B5", Variant(true));
    ws.range("B6").set_formula("=A5*3");
    want.emplace_back("B6", Variant((0.1 + 0.2) * 3));

    // Each cell also through a row's views: the same value, formula and text, the text
    // appended after what the caller already holds.
    auto check = [&](Workbook& book, const char* when) {
        std::vector<CellView> views;
        for (const auto& [at, v] : want) {
            const Range r = book.sheet(1).range(at);
            expect_exact(r.value(), v, at + " " + when);
            Range(book.sheet(1), r.row(), 1, r.row(), 3).row_view(views);
            ASSERT_EQ(views.size(), 3u);
            const CellView& view = views[static_cast<size_t>(r.column() - 1)];
            expect_exact(view.value(), v, at + " viewed " + when);
            EXPECT_EQ(view.has_formula(), r.has_formula()) << at << " " << when;
            std::string text = "antes|";
            view.append_text(text);
            EXPECT_EQ(text, "antes|" + v.text_or_empty()) << at << " " << when;
        }
    };
    check(*wb, "in memory");
    wb->save_as(dir / "kinds.xlsx");
    wb->close();
    auto back = app->workbooks().open(dir / "kinds.xlsx");
    check(*back, "read back");
    back->save_as(dir / "again.xlsx");
    back->close();
    auto again = app->workbooks().open(dir / "again.xlsx");
    check(*again, "saved again");
}

}  // namespace
}  // namespace korvel::xl
