// The macro module of the templates: its macros run by name through the spreadsheet layer,
// and its change handler keeps the change marks of annex sheets while the user edits.
#include "data/macros.h"

#include <gtest/gtest.h>

#include "common/excel_checks.h"
#include "common/schema.h"
#include "data/layout.h"
#include "data/plantilla.h"
#include "data/tests/data_set.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/text/vb_error.h"
#include "platform/xl/worksheet.h"

namespace korvel::data {
namespace {

class TemplateMacros : public ::testing::Test {
protected:
    void open(int year, int type) {
        register_template_macros();
        wb_ = app_->workbooks().add();
        build_template(*wb_, year, type);
    }
    std::string text(const char* sheet, int row, int col) {
        return wb_->sheet(sheet).cells(row, col).value().text_or_empty();
    }
    int generales_row(const char* key) {
        xl::Worksheet& g = wb_->sheet("Generales");
        for (int r = 11; r <= 60; ++r)
            if (g.cells(r, 6).value().text_or_empty() == key) return r;
        return 0;
    }
    test::App app_;
    std::shared_ptr<xl::Workbook> wb_;
};

TEST_F(TemplateMacros, the_engine_sequence_of_a_new_report_runs_and_fills_what_it_promises) {
    open(2008, 1);
    app_->run("Inicializacion", {Variant(false)});
    app_->run("AsignaIndicesGenerales");
    app_->run("LlenadoExterno");
    app_->run("DicEspecial", {Variant(int16_t{4})});
    app_->run("LlenadoExterno", {Variant(int16_t{0})});
    EXPECT_EQ(text("Contribuyente", 9, 8), "4");
    EXPECT_EQ(text("Generales", generales_row("CUA_FIDEICO"), 3), "SI");  // value column C in 2008
    EXPECT_TRUE(text("Generales", generales_row("CUA_FORASPA"), 3).empty());
    EXPECT_EQ(text("Carta", 5, 2), template_layout(2008, 1).nombre);  // CAR_TIPDIC
    EXPECT_EQ(wb_->sheet("Generales").cells(11, 7).value().to_double(), 1.0);
    // The macros leave the sheets protected as they found them.
    for (const char* s : {"Contribuyente", "Generales", "Carta"}) EXPECT_TRUE(wb_->sheet(s).protect_contents()) << s;
}

TEST_F(TemplateMacros, special_situation_five_answers_the_association_in_column_b_before_2008) {
    open(2006, 3);
    app_->run("DicEspecial", {Variant(int16_t{5})});
    EXPECT_EQ(text("Generales", generales_row("CUA_FORASPA"), 2), "SI");
    EXPECT_TRUE(text("Generales", generales_row("CUA_FIDEICO"), 2).empty());
    app_->run("DicEspecial", {Variant(int16_t{0})});
    EXPECT_EQ(text("Contribuyente", 9, 8), "0");
}

TEST_F(TemplateMacros, mensaje_asks_the_user_and_returns_the_answer) {
    open(2007, 2);
    test_support::ScriptedInteraction user;
    user.answer_message(vbNo, "inconsistencias");
    const Variant answer =
        app_->run("Mensaje", {Variant("Se encontraron inconsistencias"), Variant(int16_t{52}), Variant("Korvel")});
    EXPECT_EQ(answer.to_double(), vbNo);
    ASSERT_EQ(user.boxes().size(), 1u);
    EXPECT_EQ(user.boxes()[0].style, 52);
    EXPECT_EQ(user.boxes()[0].title, "Korvel");
}

TEST_F(TemplateMacros, an_unknown_macro_is_the_spreadsheet_error) {
    open(2005, 1);
    try {
        app_->run("NoExiste");
        FAIL() << "no error";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), 1004);
    }
}

TEST_F(TemplateMacros, user_edits_on_an_annex_mark_the_sheet_and_the_row) {
    open(2007, 1);
    const AnnexLayout& a = *template_layout(2007, 1).annex(2);
    const AnnexRow& r = *a.row_of("021010");
    xl::Worksheet& s = wb_->sheet("2");
    app_->set_enable_events(true);

    s.user_edit(r.sheet_row, 3, "1500");  // a value
    EXPECT_EQ(s.cells(5, kColControl).value().text_or_empty(), "*");
    EXPECT_EQ(s.cells(r.sheet_row, kColValueState).value().text_or_empty(), "U");
    EXPECT_TRUE(s.cells(r.sheet_row, kColTitleState).value().text_or_empty().empty());
    EXPECT_TRUE(s.protect_contents());

    // A row already new keeps "I"; a change of its text marks the text status.
    const AnnexRow& other = *a.row_of("021020");
    s.unprotect(common::worksheet_password());
    s.cells(other.sheet_row, kColValueState).set_value(Variant("I"));
    s.protect(common::worksheet_password());
    s.user_edit(other.sheet_row, 4, "7");
    EXPECT_EQ(s.cells(other.sheet_row, kColValueState).value().text_or_empty(), "I");

    // Cells outside the rows and columns of the data leave everything as it was.
    s.cells(5, kColControl).set_value(Variant(""));
    s.unprotect(common::worksheet_password());
    s.user_edit(a.last_row() + 2, 3, "9");
    s.user_edit(r.sheet_row, a.last_col + 1, "9");
    EXPECT_TRUE(s.cells(5, kColControl).value().text_or_empty().empty());
}

TEST_F(TemplateMacros, edits_on_sheets_that_are_not_annexes_mark_nothing) {
    open(2007, 1);
    app_->set_enable_events(true);
    xl::Worksheet& g = wb_->sheet("Generales");
    g.user_edit(14, 2, "01/01/2007");
    EXPECT_TRUE(g.cells(5, kColControl).value().text_or_empty().empty());
    EXPECT_TRUE(g.cells(14, kColValueState).value().text_or_empty().empty());
}

TEST_F(TemplateMacros, llenado_externo_follows_rows_added_below_the_last_row) {
    open(2006, 1);
    xl::Worksheet& s = wb_->sheet("1");
    const int last = static_cast<int>(s.cells(4, kColControl).value().to_double());
    s.unprotect(common::worksheet_password());
    s.insert_rows(last, 2);  // two rows added inside the index area
    s.cells(last, kColRowKind).set_value(Variant("A"));
    s.cells(last + 1, kColRowKind).set_value(Variant("N"));
    s.protect(common::worksheet_password());
    app_->run("LlenadoExterno");
    EXPECT_EQ(s.cells(4, kColControl).value().to_double(), last + 2);
}

TEST_F(TemplateMacros, llenado_externo_finds_the_last_kind_cell_anywhere_within_500_rows_of_the_last_row) {
    open(2008, 1);
    xl::Worksheet& s = wb_->sheet("1");
    const int template_last = static_cast<int>(s.cells(4, kColControl).value().to_double());
    constexpr int kStated = 5000;  // a last row stated beyond the rows the template marks
    // The kind column is read in stretches of rows: a kind at either edge of one, at the edge of
    // the 500 rows searched past the stated last row, and one row beyond them.
    const struct {
        int row;
        Variant kind;
        int expected;
    } cases[] = {
        {kFirstAnnexRow + 4095, Variant("A"), kFirstAnnexRow + 4095},
        {kFirstAnnexRow + 4096, Variant("N"), kFirstAnnexRow + 4096},
        {kStated + 500, Variant(7.0), kStated + 500},  // any text counts, a number's too
        {kStated + 501, Variant("A"), template_last},
    };
    for (const auto& c : cases) {
        open(2008, 1);
        xl::Worksheet& h = wb_->sheet("1");
        h.unprotect(common::worksheet_password());
        h.cells(4, kColControl).set_value(Variant(static_cast<double>(kStated)));
        h.cells(c.row, kColRowKind).set_value(c.kind);
        h.protect(common::worksheet_password());
        app_->run("LlenadoExterno");
        EXPECT_EQ(h.cells(4, kColControl).value().to_double(), c.expected) << c.row;
    }
}

TEST_F(TemplateMacros, before_2008_the_person_boxes_list_the_register_and_fill_the_sheet) {
    test::Scratch tmp;
    const std::string master = (tmp.path() / master_file(2006)).string();
    common::schema::crea_maestra(master, 2006);
    {
        common::BaseAbierta base(master);
        const Variant people[][4] = {
            {Variant("AAA010101AAA"), Variant("COMERCIAL DEL NORTE SA"), Variant(int16_t{19}), Variant("E")},
            {Variant("BBB020202BBB"), Variant("OTRA EMPRESA SA"), Variant(int16_t{7}), Variant("E")},
            {Variant("CAPJ700101AB1"), Variant("JUAN CONTADOR"), Variant(int16_t{9}), Variant("C")}};
        for (const auto& p : people)
            base->execute("INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_EDO, PER_TPO) VALUES (?, ?, ?, ?)", p);
    }
    open(2006, 1);
    xl::Worksheet& c = wb_->sheet("Contribuyente");
    c.unprotect(common::worksheet_password());
    c.cells(4, 8).set_value(Variant(tmp.path().string() + "/"));  // the program folder, as the engine writes it
    app_->run("Inicializacion", {Variant(false)});
    xl::Control* box = c.control("cboContribuyente");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->list(), (std::vector<std::string>{"AAA010101AAA", "BBB020202BBB"}));
    EXPECT_EQ(wb_->sheet("Contador").control("cboContador")->list_count(), 1);
    box->set_list_index(1);
    app_->run("LlenadoExterno");
    EXPECT_EQ(text("Contribuyente", 12, 2), "BBB020202BBB");
    EXPECT_EQ(text("Contribuyente", 13, 2), "OTRA EMPRESA SA");
    EXPECT_EQ(text("Contribuyente", 21, 2), "CHIHUAHUA");  // state 7, counted from AGUASCALIENTES 0
    EXPECT_TRUE(text("Contador", 12, 2).empty());  // nobody chosen there
    // A master database that is missing leaves the boxes as the template has them.
    std::filesystem::remove(master);
    app_->run("Inicializacion", {Variant(false)});
    EXPECT_EQ(box->list_count(), 2);
}

}  // namespace
}  // namespace korvel::data
