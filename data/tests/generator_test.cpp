// The generator: index keys by form, key references of the data files, the template database
// round trip, the program's single-template mode, and the conversion tables.
#include <gtest/gtest.h>

#include "data/layout.h"
#include "data/plantilla.h"
#include "data/tests/data_set.h"
#include "data/tsv.h"
#include "platform/xl/worksheet.h"

namespace korvel::data {
namespace {

using test::App;
using test::Scratch;

// A form is a letter and a width, and it turns an annex and a number into a key; key_number reads
// the number back. With '6' and 4, annex 13 and 1010 give "131010". With 'L' and 7, annex 2
// becomes B before 290 padded to seven digits, "B0000290". With 'N' and 10 the annex is dropped,
// giving "0000005238".
TEST(IndexKeys, each_form_writes_the_keys_the_rules_use) {
    struct Case {
        KeyForm form;
        int annex, number;
        const char* key;
    } cases[] = {
        {{'6', 4}, 1, 1900, "011900"},    {{'6', 4}, 13, 1010, "131010"},      {{'L', 7}, 2, 290, "B0000290"},
        {{'L', 9}, 10, 10, "J000000010"}, {{'L', 11}, 1, 950, "A00000000950"}, {{'N', 10}, 5, 5238, "0000005238"},
        {{'L', 7}, 27, 10, "A0000010"},  // letters wrap after Z
    };
    // Each case is checked both ways: the key is built from annex and number, and the number is
    // read back from the key. In the wrapped case the number comes back although annex 27 shows
    // only as A.
    for (const auto& c : cases) {
        EXPECT_EQ(index_key(c.form, c.annex, c.number), c.key);
        EXPECT_EQ(key_number(c.form, c.key), c.number) << c.key;
    }
}

// "@annex:number" becomes the key in the form of that year and type. 2008 type 1 writes "021010"
// but type 5 writes "B0001010". Type 6 pads to eleven digits in 2004 and to seven in 2005. Text
// around the references, and "@x", which has no colon and number, stay as they are.
TEST(IndexKeys, references_in_the_data_files_take_the_form_of_the_year_and_type) {
    EXPECT_EQ(expand_key_refs("@2:1010", 2008, 1), "021010");
    EXPECT_EQ(expand_key_refs("@2:1010", 2008, 5), "B0001010");
    EXPECT_EQ(expand_key_refs("@1:1010", 2004, 6), "A00000001010");
    EXPECT_EQ(expand_key_refs("@1:1010", 2005, 6), "A0001010");
    EXPECT_EQ(expand_key_refs("índices @1:1030 a @1:1060 @x", 2008, 16), "índices 011030 a 011060 @x");
}

// Keys that the fixed rule lists look for, in the annex where each year's list looks: the
// templates must carry them there (independently of the data file that places them).
TEST(RuleKeys, the_keys_of_the_fixed_rule_lists_stand_on_the_annex_each_year_looks_in) {
    struct Case {
        int year, type, annex;
        const char* key;
    } cases[] = {
        {2004, 1, 1, "011900"},     {2005, 1, 10, "104200"},    {2006, 3, 10, "101700"},
        {2007, 1, 5, "057450"},     {2007, 3, 5, "057460"},     {2006, 1, 2, "023150"},
        {2007, 16, 3, "033065"},    {2007, 8, 15, "150210"},    {2007, 2, 5, "058010"},
        {2005, 1, 21, "211245"},    {2004, 16, 11, "111170"},   {2005, 16, 12, "120170"},
        {2006, 4, 1, "A000000040"}, {2006, 4, 3, "C000000320"}, {2006, 4, 10, "I000000140"},
        {2007, 7, 3, "C000000340"}, {2005, 7, 5, "0000005238"}, {2004, 6, 1, "A00000002150"},
        {2005, 6, 1, "A0002150"},   {2004, 5, 15, "K0000200"},  {2005, 5, 11, "K0000200"},
        {2007, 5, 12, "J0000200"},  {2007, 5, 13, "K0000090"},  {2005, 10, 10, "J0000810"},
        {2004, 15, 2, "B0000560"},  {2007, 14, 2, "B0000100"},  {2007, 15, 3, "C0000580"},
        {2006, 9, 4, "D0000100"},
    };
    // A null annex means the template of that year and type lacks the sheet. A null row means the
    // sheet lacks the key.
    for (const auto& c : cases) {
        const AnnexLayout* a = template_layout(c.year, c.type).annex(c.annex);
        ASSERT_NE(a, nullptr) << c.year << " type " << c.type << " annex " << c.annex;
        EXPECT_NE(a->row_of(c.key), nullptr) << c.key << " in " << c.year << " type " << c.type << " annex " << c.annex;
    }
}

TEST(Layout, sheets_follow_the_catalogue_questionnaires_by_year) {
    // 2008: questionnaires are annexes with names of their own; before, Cuestionarios lists them.
    const TemplateLayout& l08 = template_layout(2008, 3);
    ASSERT_NE(l08.annex(40), nullptr);
    EXPECT_EQ(l08.annex(40)->sheet, "Cuestionario DF");
    EXPECT_EQ(l08.annex(41)->sheet, "Cuestionario PT");
    const TemplateLayout& l07 = template_layout(2007, 3);
    EXPECT_EQ(l07.annex(40), nullptr);
    ASSERT_NE(l07.sheet("Cuestionario PT"), nullptr);
    // In 2007 the questionnaire sheet exists, but its listed flag is false.
    EXPECT_FALSE(l07.sheet("Cuestionario PT")->listed);
    // Year 2009 and type 17 lie outside what template_layout knows, and it throws
    // std::runtime_error for them.
    EXPECT_THROW(template_layout(2009, 1), std::runtime_error);
    EXPECT_THROW(template_layout(2008, 17), std::runtime_error);
}

TEST(Layout, totals_sum_their_section_and_annex_two_carries_the_first_total_of_annex_one) {
    // formulas is keyed by column number, 3 being C. If 011010 stood on row 10 and 011900 on row
    // 40, the total would read "=SUM(C10:C39)": from the first row down to the row just above the
    // total.
    const TemplateLayout& L = template_layout(2006, 1);
    const AnnexLayout& a1 = *L.annex(1);
    const AnnexRow& total = *a1.row_of("011900");
    const AnnexRow& first = *a1.row_of("011010");
    EXPECT_EQ(total.formulas.at(3),
              "=SUM(C" + std::to_string(first.sheet_row) + ":C" + std::to_string(total.sheet_row - 1) + ")");
    EXPECT_FALSE(total.formulas.count(8));  // column H answers SI/NO: no total
    // Annex 2's row 029990 takes annex 1's total from sheet '1'. With that total on row 40 its
    // formula is "='1'!C40".
    const AnnexRow* carried = L.annex(2)->row_of("029990");
    ASSERT_NE(carried, nullptr);
    EXPECT_EQ(carried->formulas.at(3), "='1'!C" + std::to_string(total.sheet_row));
}

// The template unpacked from Plantillas<yy>.mdb equals the template generated directly.
TEST(TemplatesDatabase, a_template_round_trips_through_the_database) {
    Scratch tmp;
    // One year from before 2004 and type 16 of 2008, so two different key forms go through the
    // database.
    for (auto [year, type] : {std::pair{2003, 5}, {2008, 16}}) {
        const auto direct = tmp.path() / ("directa" + std::to_string(year) + ".xls");
        write_template(direct, year, type);
        const auto stored = test::unpack_template(test::data_set() / templates_file(year), year, type, tmp.path());
        ASSERT_FALSE(stored.empty());
        App app;
        auto a = app->workbooks().open(direct);
        auto b = app->workbooks().open(stored);
        EXPECT_EQ(a->macro_module(), b->macro_module());
        ASSERT_EQ(a->sheet_count(), b->sheet_count());
        EXPECT_EQ(a->names().size(), b->names().size());
        for (int i = 1; i <= a->sheet_count(); ++i) {
            xl::Worksheet& x = a->sheet(i);
            xl::Worksheet& y = b->sheet(i);
            ASSERT_EQ(x.name(), y.name());
            int cells = 0, other = 0;
            // Walks the cells of the generated workbook and compares formula, lock, fill colour
            // and borders of the same cell in the unpacked one.
            x.for_each_cell([&](int32_t r, int32_t c) {
                ++cells;
                EXPECT_EQ(x.cells(r, c).formula(), y.cells(r, c).formula()) << x.name() << " " << r << "," << c;
                EXPECT_EQ(x.cells(r, c).locked(), y.cells(r, c).locked()) << x.name() << " " << r << "," << c;
                EXPECT_EQ(x.cells(r, c).interior_color_index(), y.cells(r, c).interior_color_index())
                    << x.name() << " " << r << "," << c;
                EXPECT_EQ(x.cells(r, c).borders(), y.cells(r, c).borders()) << x.name() << " " << r << "," << c;
            });
            // Counting the unpacked sheet's cells as well catches cells that only it holds, which
            // the walk over x alone cannot see.
            y.for_each_cell([&](int32_t, int32_t) { ++other; });
            EXPECT_EQ(cells, other) << x.name();
            ASSERT_EQ(x.controls().size(), y.controls().size()) << x.name();
            // Controls are compared by position, so the same names and lists must come in the same
            // order.
            for (size_t k = 0; k < x.controls().size(); ++k) {
                EXPECT_EQ(x.controls()[k]->name(), y.controls()[k]->name());
                EXPECT_EQ(x.controls()[k]->list(), y.controls()[k]->list());
            }
        }
    }
}

// add_template keeps one row per year and type. Adding type 4 a second time replaces its row, so
// the query finds types 4 and 7 once each, in dic_tipo order.
TEST(TemplatesDatabase, the_single_template_mode_adds_or_replaces_one_row) {
    Scratch tmp;
    const auto file = tmp.path() / templates_file(2003);
    add_template(file, 2003, 4);
    add_template(file, 2003, 7);
    add_template(file, 2003, 4);  // again: replaced, not doubled
    EXPECT_EQ(std::filesystem::file_size(file) > 0, true);
    {
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(in.get(), '#');  // left locked like every database of the program folder
    }
    common::BaseAbierta base(file.string(), {.read_only = true});
    auto rs =
        base->open_recordset("SELECT dic_tipo FROM plantilla WHERE ejercicio = 2003 AND tipo = 0 ORDER BY dic_tipo",
                             db::RecordsetType::Snapshot);
    std::vector<int> types;
    for (; !rs.eof(); rs.move_next()) types.push_back(static_cast<int>(rs.field(0).to_double()));
    EXPECT_EQ(types, (std::vector<int>{4, 7}));
    // Closed before unpack_template opens the same file again, since each open unlocks and relocks
    // its header.
    base.close();
    EXPECT_FALSE(test::unpack_template(file, 2003, 7, tmp.path()).empty());
}

// The 2008 conversion database carries 2007 cells into 2008. It is queried with the 2007 row's
// IND_NUM, bound as a float, for type 1, annex 5 and source column 9.
TEST(ConversionTables, a_cell_is_carried_to_the_row_of_the_same_key_in_the_next_year) {
    common::BaseAbierta base((test::data_set() / conversion_file(2008)).string(), {.read_only = true});
    const AnnexLayout& from = *template_layout(2007, 1).annex(5);
    const AnnexLayout& to = *template_layout(2008, 1).annex(5);
    const AnnexRow& r7 = *from.row_of("051110");
    const AnnexRow& r8 = *to.row_of("051110");
    const Variant key[] = {Variant(static_cast<float>(r7.ind_num))};
    auto rs = base->open_recordset(
        "SELECT * FROM [Transforma] Where [Tipo Dictamen]=1 AND anexo = 5 AND indice = ? AND columna = 9",
        db::RecordsetType::Snapshot, key);
    ASSERT_FALSE(rs.eof());
    // By position, as the conversion reads them.
    EXPECT_EQ(rs.field(4).to_double(), 5);
    // The target is the IND_NUM of the 2008 row with the same key, 051110, not the 2007 number.
    EXPECT_EQ(rs.field(5).to_double(), r8.ind_num);
    EXPECT_EQ(rs.field(6).to_double(), 9);  // column K, field C09
    EXPECT_EQ(rs.field(8).text_or_empty(), "051110");
    // Totals are formulas in both years: their cells are not carried.
    const Variant total[] = {Variant(static_cast<float>(from.row_of("051900")->ind_num))};
    // The annex 5 total 051900 has no mapping row in any column.
    EXPECT_TRUE(base->open_recordset("SELECT * FROM Transforma WHERE anexo = 5 AND [Tipo Dictamen] = 1 AND indice = ?",
                                     db::RecordsetType::Snapshot, total)
                    .eof());
}

// A row that holds formulas carries the cells a user types into: the text column of annex 1's
// section total, and the columns of annex 2's carried total beside its formula.
TEST(ConversionTables, the_input_cells_of_a_row_with_formulas_are_carried) {
    common::BaseAbierta base((test::data_set() / conversion_file(2008)).string(), {.read_only = true});
    // A case is an annex, a number, a column, and whether that cell must be carried.
    struct Caso {
        int anexo, numero, columna;
        bool llevada;
    } casos[] = {{1, 1900, 6, true}, {1, 1900, 1, false}, {2, 9990, 2, true}, {2, 9990, 1, false}};
    for (const auto& c : casos) {
        const AnnexLayout& from = *template_layout(2007, 1).annex(c.anexo);
        const AnnexLayout& to = *template_layout(2008, 1).annex(c.anexo);
        // index_key rebuilds each year's key in that year's own form, so annex 1 and 1900 give
        // "011900" under the form '6' with width 4.
        const AnnexRow* r7 = from.row_of(index_key(from.form, c.anexo, c.numero));
        const AnnexRow* r8 = to.row_of(index_key(to.form, c.anexo, c.numero));
        // The 2007 row must hold formulas, or the case would not test a row with formulas at all.
        ASSERT_TRUE(r7 && r8 && !r7->formulas.empty()) << c.anexo << " " << c.numero;
        const Variant k[] = {Variant(static_cast<int16_t>(c.anexo)), Variant(static_cast<float>(r7->ind_num)),
                             Variant(static_cast<int16_t>(c.columna))};
        auto rs = base->open_recordset(
            "SELECT indice_destino, columna_destino FROM Transforma WHERE [Tipo Dictamen] = 1 AND anexo = ? AND "
            "indice = ? AND columna = ?",
            db::RecordsetType::Snapshot, k);
        EXPECT_EQ(!rs.eof(), c.llevada) << c.anexo << " " << c.numero << " C" << c.columna;
        if (!rs.eof()) {
            // A carried cell keeps its column and lands on the 2008 row of the same key.
            EXPECT_EQ(rs.field(0).to_double(), r8->ind_num);
            EXPECT_EQ(rs.field(1).to_double(), c.columna);
        }
    }
}

// Every year and report type with a template on both sides has something to carry.
TEST(ConversionTables, every_year_pair_and_type_has_mapping_rows) {
    // The conversion file of a year carries the year before into it, so the loop starts one year
    // after kFirstYear. Every report type from 1 to kReportTypes needs at least one Transforma
    // row.
    for (int anio = kFirstYear + 1; anio <= kLastYear; ++anio) {
        common::BaseAbierta base((test::data_set() / conversion_file(anio)).string(), {.read_only = true});
        for (int tipo = 1; tipo <= kReportTypes; ++tipo) {
            const Variant t[] = {Variant(static_cast<int16_t>(tipo))};
            EXPECT_FALSE(base->open_recordset("SELECT * FROM Transforma WHERE [Tipo Dictamen] = ?",
                                              db::RecordsetType::Snapshot, t)
                             .eof())
                << anio - 1 << " to " << anio << ", type " << tipo;
        }
    }
}

TEST(ConversionTables, the_first_year_has_nothing_to_carry) {
    // The first year's conversion file exists, but its Transforma table, opened by name, has no
    // rows.
    common::BaseAbierta base((test::data_set() / conversion_file(kFirstYear)).string(), {.read_only = true});
    EXPECT_TRUE(base->open_recordset("Transforma", db::RecordsetType::Snapshot).eof());
}

}  // namespace
}  // namespace korvel::data
