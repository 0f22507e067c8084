// Cells, typed text, formulas and their recalculation, row insertion, search and formats.
#include <gtest/gtest.h>

#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/calc/calc.h"
#include "platform/xl/macros.h"

namespace korvel::xl {
namespace {

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = Application::create();
        wb = app->workbooks().add();
        s1 = &wb->sheet(1);
        s1->set_name("Datos");
        s2 = &wb->add_sheet("13.1");
    }
    std::shared_ptr<Application> app;
    std::shared_ptr<Workbook> wb;
    Worksheet* s1 = nullptr;
    Worksheet* s2 = nullptr;
};

TEST_F(ModelTest, text_written_to_a_cell_is_read_as_typed) {
    struct Case {
        const char* typed;
        Variant value;
        bool formula;
    } cases[] = {
        {"12", 12.0, false},   {"1,234.5", 1234.5, false}, {"1-2", "1-2", false}, {"'12", "12", false},
        {"TRUE", true, false}, {"=1+2*3", 7.0, true},      {"abc", "abc", false},
    };
    for (const auto& c : cases) {
        Range r = s1->cells(1, 1);
        r.set_formula(c.typed);
        EXPECT_EQ(r.value(), c.value) << c.typed;
        EXPECT_EQ(r.has_formula(), c.formula) << c.typed;
    }
    // A full day-month-year date becomes a date and gets a date format.
    Range d = s1->cells(2, 1);
    d.set_value("31/12/2008");
    ASSERT_TRUE(d.value().is_date());
    EXPECT_EQ(d.text(), "31/12/2008");
    // A cell formatted as text keeps the digits as text.
    Range t = s1->cells(3, 1);
    t.set_number_format("@");
    t.set_value("0012");
    EXPECT_EQ(t.value(), Variant("0012"));
}

TEST_F(ModelTest, numbers_are_stored_as_double_and_empty_text_clears) {
    Range r = s1->cells(1, 1);
    r.set_value(int16_t{5});
    EXPECT_EQ(r.value().type(), VarType::Double);
    r.set_value("");
    EXPECT_TRUE(r.value().is_empty());
    r.set_value(Variant::null());
    EXPECT_TRUE(r.value().is_empty());
    EXPECT_EQ(s1->used_range().address(), "$A$1");
}

TEST_F(ModelTest, formulas_follow_every_change_in_dependency_order) {
    // C1 depends on B1, which depends on A1 and on a range of the other sheet.
    s2->range("C5").set_value(10);
    s2->range("C6").set_value(20);
    s1->range("B1").set_formula("=A1*2+SUM('13.1'!C5:C6)");
    s1->range("C1").set_formula("=B1+1");
    EXPECT_EQ(s1->range("C1").value(), Variant(31.0));
    s1->range("A1").set_value(5);
    EXPECT_EQ(s1->range("B1").value(), Variant(40.0));
    EXPECT_EQ(s1->range("C1").value(), Variant(41.0));
    s2->range("C6").set_value("");
    EXPECT_EQ(s1->range("C1").value(), Variant(21.0));
    // Replacing a formula by a constant drops its dependencies.
    s1->range("B1").set_value(100);
    s1->range("A1").set_value(1);
    EXPECT_EQ(s1->range("C1").value(), Variant(101.0));
}

TEST_F(ModelTest, a_formula_naming_a_sheet_added_later_reads_it) {
    s1->range("A1").set_formula("=Nueva!A1+1");
    EXPECT_TRUE(s1->range("A1").value().is_error());
    Worksheet& n = wb->add_sheet("Nueva");
    n.range("A1").set_value(41);
    EXPECT_EQ(s1->range("A1").value(), Variant(42.0));
}

TEST_F(ModelTest, cycles_give_an_error_value_and_recover_when_broken) {
    s1->range("A1").set_formula("=B1+1");
    s1->range("B1").set_formula("=A1+1");
    s1->range("C1").set_formula("=A1");
    s1->range("D1").set_formula("=D1");
    EXPECT_EQ(s1->range("A1").value(), Variant(CellError::Value));
    EXPECT_EQ(s1->range("B1").value(), Variant(CellError::Value));
    EXPECT_TRUE(s1->range("C1").value().is_error());
    EXPECT_EQ(s1->range("D1").value(), Variant(CellError::Value));
    s1->range("B1").set_value(1);
    EXPECT_EQ(s1->range("A1").value(), Variant(2.0));
    EXPECT_EQ(s1->range("C1").value(), Variant(2.0));
}

TEST_F(ModelTest, a_long_chain_of_formulas_recalculates_without_deep_recursion) {
    const int n = 20000;
    s1->cells(1, 1).set_value(1);
    for (int r = 2; r <= n; ++r) s1->cells(r, 1).set_formula("=A" + std::to_string(r - 1) + "+1");
    EXPECT_EQ(s1->cells(n, 1).value(), Variant(static_cast<double>(n)));
    s1->cells(1, 1).set_value(2);
    EXPECT_EQ(s1->cells(n, 1).value(), Variant(static_cast<double>(n + 1)));
}

TEST_F(ModelTest, inserting_rows_shifts_cells_formats_formulas_names_and_controls) {
    s1->range("A3").set_value(3);
    s1->range("A4").set_value(4);
    s1->range("A3:B3").set_locked(false);
    s1->range("A3:B3").set_number_format("#,##0.00");
    s1->range("A3:B3").set_borders(kBorderAll);
    s1->range("B3").set_interior_color_index(19);
    s1->range("A5").set_formula("=SUM(A1:A4)");
    s2->range("B1").set_formula("=Datos!A4*10");
    s2->range("B2").set_formula("=SUM(Datos!A2:A4)");
    s1->range("C4:D5").set_merge_cells(true);
    wb->define_name("TD3_Datos", "Datos", 4, 1, 4, 1);
    Control& combo = s1->add_control(ControlKind::ComboBox, "cboaut", 6, 2);
    Control& above = s1->add_control(ControlKind::TextBox, "txtArriba", 2, 2);

    s1->range("A4").insert_entire_rows();  // one row before row 4

    EXPECT_EQ(s1->range("A5").value(), Variant(4.0));
    EXPECT_TRUE(s1->range("A4").value().is_empty());
    // The new row takes the formats of the row above.
    EXPECT_FALSE(s1->range("A4").locked());
    EXPECT_EQ(s1->range("B4").number_format(), "#,##0.00");
    EXPECT_EQ(s1->range("A4").borders(), kBorderAll);
    EXPECT_EQ(s1->range("B4").interior_color_index(), 19);
    EXPECT_EQ(s1->range("A4").interior_color_index(), kXlColorIndexNone);
    EXPECT_TRUE(s1->range("A5").locked());
    EXPECT_EQ(s1->range("A6").formula(), "=SUM(A1:A5)");
    EXPECT_EQ(s2->range("B1").formula(), "=Datos!A5*10");
    EXPECT_EQ(s2->range("B2").formula(), "=SUM(Datos!A2:A5)");
    EXPECT_EQ(wb->name_range("TD3_Datos").address(), "$A$5");
    EXPECT_TRUE(s1->range("D6").merge_cells());
    EXPECT_FALSE(s1->range("C4").merge_cells());
    EXPECT_EQ(combo.row(), 7);
    EXPECT_EQ(above.row(), 2);

    // Values stay current after the move, through the moved references.
    s1->range("A5").set_value(6);
    EXPECT_EQ(s2->range("B1").value(), Variant(60.0));
    EXPECT_EQ(s1->range("A6").value(), Variant(9.0));
    s1->range("A4").set_value(100);  // inside the grown range
    EXPECT_EQ(s1->range("A6").value(), Variant(109.0));
    EXPECT_EQ(s2->range("B2").value(), Variant(109.0));
}

TEST_F(ModelTest, formulas_reading_only_rows_above_the_insertion_keep_their_text) {
    s1->range("A1").set_value(2);
    s1->range("A9").set_formula("=A1*3");  // moves, but reads above the insertion
    s2->range("A1").set_formula("=Datos!A1+Datos!A9");
    s1->insert_rows(5, 2);
    EXPECT_EQ(s1->range("A11").formula(), "=A1*3");
    EXPECT_EQ(s2->range("A1").formula(), "=Datos!A1+Datos!A11");
    s1->range("A1").set_value(3);
    EXPECT_EQ(s1->range("A11").value(), Variant(9.0));
    EXPECT_EQ(s2->range("A1").value(), Variant(12.0));
}

TEST_F(ModelTest, inserting_rows_that_would_push_cells_off_the_sheet_is_refused) {
    s1->cells(calc::kMaxRows, 1).set_value(1);
    try {
        s1->insert_rows(10, 1);
        FAIL();
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), 1004);
    }
    EXPECT_EQ(s1->cells(calc::kMaxRows, 1).value(), Variant(1.0));
}

TEST_F(ModelTest, find_searches_values_by_columns_after_the_start_and_wraps) {
    s1->range("B1").set_value("CUA_REXP");
    s1->range("A5").set_value("CUA_REXP");
    s1->range("A1").set_value("cua_rexp");
    s1->range("C2").set_value("x CUA_REXP y");
    FindOptions o;
    o.match_case = true;
    auto hit = s1->find("CUA_REXP", o);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->address(), "$A$5");  // column A before column B
    o.after = std::pair(5, 1);
    EXPECT_EQ(s1->find("CUA_REXP", o)->address(), "$B$1");
    o.after = std::pair(1, 2);
    EXPECT_EQ(s1->find("CUA_REXP", o)->address(), "$A$5");  // wrapped around
    o.after.reset();
    o.match_case = false;
    EXPECT_EQ(s1->find("CUA_REXP", o)->address(), "$A$5");  // A1 is looked at last
    o.by_columns = false;
    EXPECT_EQ(s1->find("CUA_REXP", o)->address(), "$B$1");
    o.whole_cell = false;
    o.after = std::pair(1, 2);
    EXPECT_EQ(s1->find("CUA_REXP", o)->address(), "$C$2");
    EXPECT_FALSE(s1->find("nothing", o));
    // Numbers are matched by their displayed text.
    s1->range("E9").set_value(1234.5);
    s1->range("E9").set_number_format("#,##0.00");
    EXPECT_EQ(s1->find("1,234.50")->address(), "$E$9");
}

TEST_F(ModelTest, blocks_read_and_write_row_by_row) {
    Block b(2, 3);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) b.at(r, c) = static_cast<double>(r * 10 + c);
    s1->range("B2:D3").set_values(b);
    EXPECT_EQ(s1->range("D3").value(), Variant(12.0));
    Block back = s1->range("B2").resize(2, 3).values();
    EXPECT_EQ(back.values, b.values);
    // A block smaller than the range leaves #N/A beyond it.
    s1->range("F1:G1").set_values(Block(1, 1));
    EXPECT_EQ(s1->range("G1").value(), Variant(CellError::NA));
    EXPECT_EQ(s1->used_range().address(), "$B$1:$G$3");
    // Writing blanks creates nothing.
    s1->range("J10:K12").set_values(Block(3, 2));
    EXPECT_EQ(s1->used_range().address(), "$B$1:$G$3");
    s1->range("B1:G3").clear_contents();
    EXPECT_EQ(s1->used_range().address(), "$A$1");
}

// A block and a row read in one pass each must give what reading cell by cell gives: numbers,
// dates, texts, errors, booleans, formulas whose inputs changed since, formatted blanks, cells
// left of, right of and between the stored ones, and a row with no cell at all.
TEST_F(ModelTest, reads_in_one_pass_give_what_cell_by_cell_reads_give) {
    s1->range("A2").set_value(Variant(1.0));  // left of the ranges read
    s1->range("B2").set_value(Variant(1234567.25));
    s1->range("C2").set_value(Variant(OleDate{39448}));
    s1->range("D2").set_value(Variant(std::string("texto")));
    s1->range("E2").set_formula("=B2*2");
    s1->range("F2").set_formula("=1/0");
    s1->range("G2").set_number_format("0.00");  // stored, but blank
    s1->range("H2").set_value(Variant(true));
    s1->range("I2").set_formula("='13.1'!A1+1");
    s1->range("K2").set_value(Variant(9.0));  // right of the ranges read
    s1->range("C4").set_value(Variant(std::string("solo")));
    s1->range("E4").set_formula("=E2");
    s2->range("A1").set_value(Variant(41.0));  // brings I2 up to date on the next read
    s1->range("B2").set_value(Variant(5.0));   // so E2 and E4

    for (const char* area : {"B2:J4", "A1:K5", "D2:D2", "J2:J4", "B3:K3"}) {
        SCOPED_TRACE(area);
        const Range r = s1->range(area);
        const Block b = r.values();
        ASSERT_EQ(b.rows, r.rows_count());
        ASSERT_EQ(b.cols, r.columns_count());
        std::vector<CellView> fila;
        for (int32_t i = 0; i < r.rows_count(); ++i) {
            r.cells(i + 1, 1).resize(1, r.columns_count()).row_view(fila);
            ASSERT_EQ(fila.size(), static_cast<size_t>(r.columns_count()));
            for (int32_t j = 0; j < r.columns_count(); ++j) {
                const Range c = r.cells(i + 1, j + 1);
                EXPECT_EQ(b.at(i, j), c.value()) << c.address();
                EXPECT_EQ(fila[static_cast<size_t>(j)].value(), c.value()) << c.address();
                EXPECT_EQ(fila[static_cast<size_t>(j)].has_formula(), c.has_formula()) << c.address();
            }
        }
    }
    EXPECT_EQ(s1->range("E2").value(), Variant(10.0));
    EXPECT_EQ(s1->range("I2").value(), Variant(42.0));
}

TEST_F(ModelTest, formats_and_alignment_flags_are_kept_per_cell) {
    Range r = s1->range("B2:C3");
    r.set_vertical_alignment(kXlCenter);
    r.set_wrap_text(true);
    r.set_orientation(0);
    r.set_add_indent(false);
    r.set_shrink_to_fit(true);
    r.set_formula_hidden(true);
    r.set_merge_cells(true);
    Range c = s1->range("C3");
    EXPECT_EQ(c.vertical_alignment(), kXlCenter);
    EXPECT_TRUE(c.wrap_text());
    EXPECT_EQ(c.orientation(), kXlHorizontal);
    EXPECT_TRUE(c.shrink_to_fit());
    EXPECT_TRUE(c.formula_hidden());
    EXPECT_TRUE(c.merge_cells());
    EXPECT_EQ(s1->range("B4").vertical_alignment(), kXlBottom);
    EXPECT_THROW(r.set_vertical_alignment(7), VbError);
    for (int bad : {0, 57, -1}) EXPECT_THROW(r.set_interior_color_index(bad), VbError) << bad;
    r.set_interior_color_index(3);
    r.set_interior_color_index(kXlColorIndexNone);
    EXPECT_EQ(c.interior_color_index(), kXlColorIndexNone);
    r.set_entire_column_hidden(true);
    EXPECT_TRUE(s1->column_hidden(2));
    EXPECT_TRUE(s1->column_hidden(3));
    EXPECT_FALSE(s1->column_hidden(4));
}

TEST_F(ModelTest, text_shows_the_value_through_its_number_format) {
    struct Case {
        Variant v;
        const char* format;
        const char* text;
    } cases[] = {
        {1234567.891, "#,##0", "1,234,568"},
        {1234.5, "#,##0.00", "1,234.50"},
        {0.5, "General", "0.5"},
        {-3.0, "#,##0.0", "-3.0"},
    };
    for (const auto& c : cases) {
        Range r = s1->range("A1");
        r.set_number_format(c.format);
        r.set_value(c.v);
        EXPECT_EQ(r.text(), c.text) << c.format;
    }
    s1->range("B1").set_formula("=1/0");
    EXPECT_EQ(s1->range("B1").text(), "#DIV/0!");
}

TEST_F(ModelTest, ranges_by_address_pair_and_defined_name) {
    EXPECT_EQ(s1->range("$B$7").address(), "$B$7");
    EXPECT_EQ(s1->range(s1->cells(9, 4), s1->cells(2, 2)).address(), "$B$2:$D$9");
    wb->define_name("NC3_13.1", "13.1", 1, 3, 1, 3);
    s2->range("C1").set_value(50);
    EXPECT_EQ(wb->name_range("nc3_13.1").value(), Variant(50.0));
    EXPECT_EQ(s2->range("NC3_13.1").address(), "$C$1");
    EXPECT_THROW(s1->range("NC3_13.1"), VbError);  // the name belongs to another sheet
    EXPECT_THROW(s1->range("no such"), VbError);
    EXPECT_THROW(s1->cells(0, 1), VbError);
    EXPECT_THROW(wb->define_name("A1", "Datos", 1, 1, 1, 1), VbError);
}

TEST_F(ModelTest, sheet_names_are_checked_and_found_without_regard_to_case) {
    EXPECT_EQ(&wb->sheet("DATOS"), s1);
    EXPECT_THROW(wb->add_sheet("datos"), VbError);
    EXPECT_THROW(wb->add_sheet("a/b"), VbError);
    EXPECT_THROW(wb->add_sheet(std::string(32, 'x')), VbError);
    Worksheet& info = wb->add_sheet("Información Adicional");
    EXPECT_EQ(wb->find_sheet("INFORMACIÓN ADICIONAL"), &info);
    try {
        wb->sheet("missing");
        FAIL();
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), 9);
    }
}

TEST_F(ModelTest, protection_needs_the_same_password_to_be_undone) {
    s1->protect("secreto");
    EXPECT_TRUE(s1->protect_contents());
    try {
        s1->unprotect("otro");
        FAIL();
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), 1004);
    }
    EXPECT_TRUE(s1->protect_contents());
    s1->unprotect("secreto");
    EXPECT_FALSE(s1->protect_contents());
    s1->protect("", true, false, true);
    EXPECT_FALSE(s1->protect_contents());
    EXPECT_TRUE(s1->protect_drawing_objects());
    s1->unprotect();
    wb->protect("libro");
    EXPECT_THROW(wb->add_sheet("Otra"), VbError);
    EXPECT_THROW(wb->unprotect("x"), VbError);
    wb->unprotect("libro");
    EXPECT_NO_THROW(wb->add_sheet("Otra"));
}

TEST_F(ModelTest, user_edits_respect_locked_cells_and_run_the_change_handler) {
    std::vector<std::string> changes;
    register_macro_module("ModTest", {[](Application&, Workbook&, std::string_view, std::span<const Variant>) {
                                          return std::optional<Variant>();
                                      },
                                      [&](Application&, Workbook&, Worksheet& ws, const Range& target, const Variant&) {
                                          // The handler sees the new value and keeps a mark.
                                          changes.push_back(target.address() + "=" + target.text());
                                          ws.range("CZ3").set_value(target.value());
                                      }});
    wb->set_macro_module("ModTest");
    s1->range("C5").set_locked(false);
    s1->protect("pw");
    s1->user_edit(5, 3, "1,500");
    EXPECT_EQ(s1->range("C5").value(), Variant(1500.0));
    EXPECT_EQ(s1->range("CZ3").value(), Variant(1500.0));  // engine writes pass while protected
    EXPECT_THROW(s1->user_edit(5, 4, "1"), VbError);       // locked
    EXPECT_TRUE(s1->range("D5").value().is_empty());
    app->set_enable_events(false);
    s1->user_edit(5, 3, "2");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], "$C$5=1500");
    unregister_macro_module("ModTest");
}

TEST(ControlTest, combo_list_and_text_boxes_keep_list_selection_and_text) {
    Control combo(ControlKind::ComboBox, "cboContador", 1, 1);
    combo.set_list({"01 - Uno", "02 - Dos"});
    EXPECT_EQ(combo.list_count(), 2);
    EXPECT_EQ(combo.list_index(), -1);
    combo.set_list_index(1);
    EXPECT_EQ(combo.value(), Variant("02 - Dos"));
    combo.set_text("01 - Uno");
    EXPECT_EQ(combo.list_index(), 0);
    combo.set_text("otro");
    EXPECT_EQ(combo.list_index(), -1);
    EXPECT_EQ(combo.text(), "otro");
    EXPECT_THROW(combo.set_list_index(2), VbError);

    Control list(ControlKind::ListBox, "ListBoxNotasIA", 1, 1);
    list.add_item("nota 1");
    EXPECT_TRUE(list.value().is_null());
    list.set_list_index(0);
    EXPECT_EQ(list.value(), Variant("nota 1"));
    EXPECT_THROW(list.set_text("no es entrada"), VbError);

    Control text(ControlKind::TextBox, "txtNotas", 1, 1);
    std::string long_text(40000, 'a');
    long_text += "\nsegunda línea";
    text.set_value(long_text);
    EXPECT_EQ(text.text(), long_text);
    text.set_value(12.5);
    EXPECT_EQ(text.text(), "12.5");
}

}  // namespace
}  // namespace korvel::xl

namespace korvel::xl {
namespace {

// Long column sums read a flat view of the column: every kind of change to the column must
// show in the next result (a write, a formula's new result, an error, inserted rows, a clear).
TEST_F(ModelTest, long_column_sums_follow_every_change_of_the_column) {
    Block block(1000, 1);
    for (int r = 0; r < 1000; ++r) block.at(r, 0) = 1.0;
    s2->range("A1").resize(1000, 1).set_values(block);
    s1->range("A1").set_formula("=SUM('13.1'!A1:A1000)");
    s1->range("A2").set_formula("=SUM('13.1'!A1:A2000)");
    EXPECT_EQ(s1->range("A1").value(), Variant(1000.0));
    s2->range("A500").set_value(101.0);
    EXPECT_EQ(s1->range("A1").value(), Variant(1100.0));
    s2->range("A10").set_formula("=A500*2");  // a formula inside the column
    EXPECT_EQ(s1->range("A1").value(), Variant(1301.0));
    s2->range("A500").set_value(1.0);  // its result changes through recalculation
    EXPECT_EQ(s1->range("A1").value(), Variant(1001.0));
    s2->range("A20").set_value(std::string("texto"));
    s2->range("A21").set_value(true);
    EXPECT_EQ(s1->range("A1").value(), Variant(999.0));
    s2->range("A30").set_formula("=1/0");
    EXPECT_EQ(s1->range("A1").text(), "#DIV/0!");
    s2->range("A30").set_value(Variant());
    EXPECT_EQ(s1->range("A1").value(), Variant(998.0));
    s2->cells(5, 1).insert_entire_rows();  // the block grows; the cells move down
    s2->range("A5").set_value(7.0);
    EXPECT_EQ(s1->range("A1").value(), Variant(1005.0));
    EXPECT_EQ(s1->range("A2").value(), Variant(1005.0));
    s2->range("A1500").set_value(10.0);  // below every row the view has seen
    EXPECT_EQ(s1->range("A2").value(), Variant(1015.0));
    s2->range("A1500").set_value(20.0);
    EXPECT_EQ(s1->range("A2").value(), Variant(1025.0));
    EXPECT_EQ(s1->range("A1").formula(), "=SUM('13.1'!A1:A1001)");
}

// A long column sums as short pieces of it do, cell by cell: amounts that cancel leave 0, not
// the rounding rest, whether the signs mix inside the column or across the arguments.
TEST_F(ModelTest, long_column_sums_cancel_as_short_ones_do) {
    struct Case {
        std::vector<double> column;  // repeated down 300 rows of A and of B
        std::string args;            // arguments before the column
    };
    const Case cases[] = {
        {{0.1, 0.2, -0.3}, ""},      {{0.1, 0.2, 0.3}, "-60,"},  {{-0.1, -0.2, -0.3}, "60,"},
        {{0.1, 0.2, 0.3}, "-0.1,"},  {{1.5, 2.5}, ""},           {{-1.5, -2.5}, ""},
        {{1e300, -1e300}, ""},       {{-0.7, 0.35, 0.35}, "1,"},
    };
    for (const Case& c : cases) {
        Block block(300, 1);
        for (int r = 0; r < 300; ++r) block.at(r, 0) = c.column[static_cast<size_t>(r) % c.column.size()];
        s2->range("A1").resize(300, 1).set_values(block);
        s2->range("B1").resize(300, 1).set_values(block);
        s1->range("A1").set_formula("=SUM(" + c.args + "'13.1'!A1:A300)");
        s1->range("B1").set_formula("=SUM(" + c.args + "'13.1'!B1:B150,'13.1'!B151:B300)");
        EXPECT_EQ(s1->range("A1").value(), s1->range("B1").value()) << c.args << c.column[0];
    }
    s2->range("A1").resize(300, 1).set_values([] {
        Block b(300, 1);
        for (int r = 0; r < 300; ++r) b.at(r, 0) = r % 3 == 2 ? -0.3 : 0.1 * (r % 3 + 1);
        return b;
    }());
    s1->range("A1").set_formula("=SUM('13.1'!A1:A300)");
    EXPECT_EQ(s1->range("A1").value(), Variant(0.0));  // 0.1 + 0.2 - 0.3 leaves no rest
}

}  // namespace
}  // namespace korvel::xl

namespace korvel::xl {
namespace {

// A block is written cell after cell without looking each cell up afresh: it must leave the
// sheet exactly as writing its values one cell at a time does (values, types, formats,
// formulas, cells removed by empties, #N/A beyond the block) and bring the same formulas up to
// date, over rows that exist, rows that do not, and cells kept beside and after the block.
TEST(CellWrites, a_block_leaves_what_writing_its_cells_one_by_one_leaves) {
    const Variant cases[] = {
        12.0, int16_t{5}, "7", "abc", "'12", "TRUE", "#DIV/0!", "=C3*2", "", Variant(), Variant::null(),
        OleDate{39813}, "31/12/2008", true, CellError::NA, "Renglón añadido 1", " 12 ", "1-2", "=",
        "=SUM(B2:B3)", "0012", "(5)", "false", "texto largo de una celda",
    };
    const int32_t kRows = 11, kCols = 7;  // at B2; the range is one larger each way
    const int32_t kReaders = 8;           // formulas in A1:A8 of the second sheet
    struct Book {
        std::shared_ptr<Application> app = Application::create();
        std::shared_ptr<Workbook> wb = app->workbooks().add();
        Worksheet& s1 = wb->sheet(1);
        Worksheet& s2 = wb->add_sheet("13.1");
    };
    auto prepare = [](Book& k) {
        k.s1.set_name("Datos");
        Block column(400, 1);
        for (int r = 0; r < 400; ++r) column.at(r, 0) = 1.0;
        k.s1.range("B1").resize(400, 1).set_values(column);
        k.s1.range("C2").set_value(5.0);
        k.s1.range("E2:E5").set_number_format("@");
        k.s1.range("G3").set_number_format("#,##0.00");
        k.s1.range("D4").set_locked(false);
        k.s1.range("F4").set_value(7.0);
        k.s1.range("J4").set_value("después");
        k.s1.range("K2").set_formula("=C2+1");
        k.s2.range("A1").set_formula("=SUM(Datos!B1:B400)");  // a long column: its flat view
        k.s2.range("A2").set_formula("=Datos!C3*2");
        k.s2.range("A3").set_formula("=COUNT(Datos!A1:Z20)");
        k.s2.range("A4").set_formula("=COUNTA(Datos!A1:CZ20)");  // wider than a column list
        k.s2.range("A5").set_formula("=Datos!K2");
        // Readers of the block's lower rows only, met after others that the first rows mark.
        k.s2.range("A6").set_formula("=COUNTA(Datos!D8:D9)");
        k.s2.range("A7").set_formula("=COUNTA(Datos!A9:CZ10)");
        k.s2.range("A8").set_formula("=Datos!G11&\"|\"");
        for (int r = 1; r <= kReaders; ++r) (void)k.s2.cells(r, 1).value();  // all current before the writes
    };
    Block block(kRows, kCols);
    for (int32_t r = 0; r < kRows; ++r)
        for (int32_t c = 0; c < kCols; ++c) block.at(r, c) = cases[(r * 5 + c) % std::size(cases)];

    Book by_block, by_cell;
    prepare(by_block);
    prepare(by_cell);
    by_block.s1.range("B2").resize(kRows + 1, kCols + 1).set_values(block);
    for (int32_t r = 0; r <= kRows; ++r)
        for (int32_t c = 0; c <= kCols; ++c)
            by_cell.s1.cells(2 + r, 2 + c).set_value(r < kRows && c < kCols ? block.at(r, c) : Variant(CellError::NA));

    auto stored = [](const Worksheet& ws) {
        std::vector<std::pair<int32_t, int32_t>> at;
        ws.for_each_cell([&](int32_t r, int32_t c) { at.emplace_back(r, c); });
        return at;
    };
    EXPECT_EQ(stored(by_block.s1), stored(by_cell.s1));
    for (int32_t r = 1; r <= kRows + 3; ++r)
        for (int32_t c = 1; c <= kCols + 4; ++c) {
            Range a = by_block.s1.cells(r, c), b = by_cell.s1.cells(r, c);
            const std::string at = a.address();
            EXPECT_EQ(a.value(), b.value()) << at;
            EXPECT_EQ(a.value().type(), b.value().type()) << at;
            EXPECT_EQ(a.formula(), b.formula()) << at;
            EXPECT_EQ(a.has_formula(), b.has_formula()) << at;
            EXPECT_EQ(a.number_format(), b.number_format()) << at;
            EXPECT_EQ(a.locked(), b.locked()) << at;
        }
    for (int32_t r = 1; r <= kReaders; ++r)
        EXPECT_EQ(by_block.s2.cells(r, 1).value(), by_cell.s2.cells(r, 1).value()) << r;
    // What the writes must have done, seen on either road.
    EXPECT_EQ(by_block.s1.range("E2").value(), Variant("abc"));  // as written into a text cell
    EXPECT_EQ(by_block.s1.range("B2").value(), Variant(12.0));
    EXPECT_EQ(by_block.s1.range("I2").value(), Variant(CellError::NA));
    EXPECT_EQ(by_block.s1.range("J4").value(), Variant("después"));
    EXPECT_NE(by_block.s2.range("A1").value(), Variant(400.0));  // the column's sum followed
    EXPECT_EQ(by_block.s2.range("A2").value(), Variant(CellError::Div0));  // C3 got "#DIV/0!"
}

// A block writer learns as it goes which formulas it need not mark again (lists all marked,
// rows that no single-cell reader names): a reader of a later row, met only after readers
// that the first rows marked, must still come up to date.
TEST(CellWrites, a_block_brings_up_to_date_every_formula_that_reads_it) {
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& data = wb->sheet(1);
    Worksheet& out = wb->add_sheet("Lectores");
    data.set_name("Datos");
    const char* readers[] = {
        "=SUM(Datos!A1:Z100)",      // a column list, marked by the first cell
        "=COUNTA(Datos!A1:CZ100)",  // a wide range, marked by the first cell
        "=Datos!B2+1",              // a single cell, the first
        "=SUM(Datos!C8:C9)",        // the lower rows only, each kind
        "=COUNTA(Datos!A9:CZ10)",
        "=Datos!D11*2",
        "=Datos!E12&\"|\"",
    };
    const auto n = static_cast<int32_t>(std::size(readers));
    for (int32_t i = 0; i < n; ++i) out.cells(i + 1, 1).set_formula(readers[i]);
    data.range("C3").set_formula("=1+1");  // a number and a text go over formulas
    data.range("G3").set_formula("=2+2");
    for (int32_t i = 1; i <= n; ++i) (void)out.cells(i, 1).value();  // all current, none marked

    Block block(12, 6);  // B2:G13, a column of texts among numbers
    for (int32_t r = 0; r < 12; ++r)
        for (int32_t c = 0; c < 6; ++c)
            block.at(r, c) = c == 5 ? Variant("Texto " + std::to_string(r)) : Variant(10.0 * r + c + 1);
    data.range("B2").resize(12, 6).set_values(block);

    // The same formulas entered afresh read the block as it is.
    for (int32_t i = 0; i < n; ++i) out.cells(i + 1, 2).set_formula(readers[i]);
    for (int32_t i = 1; i <= n; ++i) EXPECT_EQ(out.cells(i, 1).value(), out.cells(i, 2).value()) << readers[i - 1];
    for (const char* at : {"C3", "G3"}) EXPECT_FALSE(data.range(at).has_formula()) << at;
    EXPECT_EQ(data.range("C3").value(), Variant(12.0));
    EXPECT_EQ(data.range("G3").value(), Variant("Texto 1"));
}

}  // namespace
}  // namespace korvel::xl
