// A real client opens a workbook we wrote: LibreOffice converts it to CSV, recalculating every
// formula itself, and the texts it shows must equal ours.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <span>
#include <sstream>

#include <pugixml.hpp>

#include "platform/xl/application.h"
#include "scratch.h"
#include "testing/libreoffice_files.h"
#include "testing/run_quiet.h"

extern char** environ;

namespace korvel::xl {
namespace {

namespace fs = std::filesystem;

using korvel::testing::on_path;
using korvel::testing::read_csv;

// Converts `file` with LibreOffice into `filter`'s format in the same folder, recalculating
// every formula (a private profile tells it not to trust our stored results).
bool convert(const test::ScratchDir& dir, const fs::path& file, const std::string& filter) {
    return korvel::testing::libreoffice_convert(file, filter, dir / "profile") == 0;
}

// A formula, the number format of its cell and the text it shows.
struct Shown {
    const char* formula;
    const char* format;
    const char* shown;
};

// Writes each case's formula under its format into column A of `out`, a row each, checks the
// text we show, saves the workbook as `name` and checks that LibreOffice, recalculating it in one
// run, shows the same.
void expect_shown_here_and_in_libreoffice(const test::ScratchDir& dir, Workbook& wb, Worksheet& out,
                                          std::span<const Shown> cases, const std::string& name) {
    int row = 1;
    for (const auto& c : cases) {
        out.cells(row, 1).set_number_format(c.format);
        out.cells(row, 1).set_formula(c.formula);
        ++row;
    }
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(out.cells(static_cast<int32_t>(i) + 1, 1).text(), cases[i].shown) << cases[i].formula;
    const fs::path file = dir / (name + ".xls");
    wb.save_as(file);
    ASSERT_TRUE(convert(dir, file, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true"));
    auto csv = read_csv(dir / (name + ".csv"));
    ASSERT_EQ(csv.size(), cases.size());
    for (size_t i = 0; i < csv.size(); ++i) {
        // LibreOffice shows its error of an argument out of a function's domain as "Err:502";
        // in a file it is #NUM!.
        const std::string theirs = csv[i].at(0) == "Err:502" ? "#NUM!" : csv[i].at(0);
        EXPECT_EQ(theirs, cases[i].shown) << cases[i].formula;
    }
}

TEST(LibreOfficeTest, a_workbook_we_wrote_computes_the_same_in_libreoffice) {
    if (!on_path("soffice")) GTEST_SKIP() << "soffice is not installed";
    test::ScratchDir dir;
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& out = wb->sheet(1);
    out.set_name("Resumen");
    Worksheet& data = wb->add_sheet("13.1");
    const double values[] = {1500.25, -320.5, 0, 78.125, 10000};
    for (int r = 0; r < 5; ++r) data.cells(r + 5, 3).set_value(values[r]);
    data.range("D5").set_value("A");
    data.range("D6").set_value("B");
    data.range("D7").set_value("A");
    data.range("D8").set_value("texto");

    struct Case {
        const char* formula;
        const char* format;
    } cases[] = {
        {"=1+2*3-4/2", "General"},
        {"=(1+2)*3^2", "General"},
        {"=-2^2", "General"},
        {"=SUM('13.1'!C5:C9)", "#,##0.00"},
        {"=ROUND(SUM('13.1'!C5:C9)/3,2)", "#,##0.00"},
        {"=ROUND(2.5,0)+ROUND(-2.5,0)", "General"},
        {"=ABS('13.1'!C6)", "#,##0"},
        {"=INT(-7.5)", "General"},
        {"=MOD(-7,3)", "General"},
        {"=MAX('13.1'!C5:C9)-MIN('13.1'!C5:C9)", "#,##0.0"},
        {"=COUNT('13.1'!C5:D9)", "General"},
        {"=COUNTA('13.1'!C5:D9)", "General"},
        {"=SUMIF('13.1'!D5:D9,\"A\",'13.1'!C5:C9)", "#,##0.00"},
        {"=IF(AND('13.1'!C5>0,NOT('13.1'!C6>0)),\"si\",\"no\")", "General"},
        {"=OR(FALSE,'13.1'!C7=0)", "General"},
        {"=LEN('13.1'!D8)&\"-\"&'13.1'!D5", "General"},
        {"=\"abc\"<\"abd\"", "General"},
        {"=IFERROR(1/'13.1'!C7,-1)", "General"},
        {"=1/'13.1'!C7", "General"},
        {"=SUM('13.1'!C5:C9)*1000", "#,##0"},
        {"=39813+1", "dd/mm/yyyy"},
        {"=0.1+0.2", "0.00"},
    };
    int row = 1;
    for (const auto& c : cases) {
        out.cells(row, 1).set_number_format(c.format);
        out.cells(row, 1).set_formula(c.formula);
        ++row;
    }
    fs::path file = dir / "Dictamen.xls";
    wb->save_as(file);
    ASSERT_TRUE(convert(dir, file, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true"));
    auto csv = read_csv(dir / "Dictamen.csv");
    ASSERT_EQ(csv.size(), std::size(cases));
    for (size_t i = 0; i < csv.size(); ++i)
        EXPECT_EQ(csv[i].at(0), out.cells(static_cast<int32_t>(i) + 1, 1).text()) << cases[i].formula;
}

// A workbook another program made, with a fill-down over two columns and a cell comment, saved
// by us after an edit: LibreOffice computes the fill-down, which we wrote in its shared form, as
// we do, and shows the comment.
TEST(LibreOfficeTest, a_fill_down_and_a_comment_we_saved_read_whole_in_libreoffice) {
    if (!on_path("soffice")) GTEST_SKIP() << "soffice is not installed";
    test::ScratchDir dir;
    const fs::path file = dir / "Ajeno.xls";
    {
        auto app = Application::create();
        app->workbooks().add()->save_as(file);
        app->quit();
    }
    std::string rows;
    for (int r = 1; r <= 5; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n + "\">" +
                (r == 1 ? "<f t=\"shared\" ref=\"B1:C5\" si=\"0\">A1*2+$A$1</f>" : "<f t=\"shared\" si=\"0\"/>") +
                "</c><c r=\"C" + n + "\"><f t=\"shared\" si=\"0\"/></c></row>";
    }
    test::put_part(file, "xl/worksheets/sheet1.xml",
                   "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                   "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData>" +
                       rows + "</sheetData></worksheet>");
    test::add_comment(file, "Ana", "Revisar la suma");
    std::vector<std::string> ours;
    {
        auto app = Application::create();
        auto wb = app->workbooks().open(file);
        Worksheet& ws = wb->sheet(1);
        ws.range("A1").set_value(10.0);
        for (int r = 1; r <= 5; ++r)
            for (int c = 2; c <= 3; ++c) ours.push_back(ws.cells(r, c).text());
        EXPECT_EQ(ws.range("C5").formula(), "=B5*2+$A$1");
        wb->save();
        app->quit();
    }
    ASSERT_TRUE(convert(dir, file, "fods"));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((dir / "Ajeno.fods").c_str()));
    std::vector<std::string> theirs;
    for (auto row : doc.select_nodes("//table:table[1]/table:table-row")) {
        int col = 0;
        for (auto cell : row.node().children("table:table-cell"))
            if (++col >= 2 && col <= 3) theirs.push_back(cell.child("text:p").text().get());
    }
    theirs.resize(std::min(theirs.size(), ours.size()));
    EXPECT_EQ(theirs, ours);
    const auto note = doc.select_node("//table:table[1]//office:annotation");
    ASSERT_TRUE(note);
    EXPECT_NE(std::string(note.node().child("text:p").text().get()).find("Revisar la suma"), std::string::npos);
}

// A workbook LibreOffice wrote: days counted from 1904, a date reached through a formula, an
// array formula, TRUE() and a block used where one value is wanted.
TEST(LibreOfficeTest, a_workbook_libreoffice_wrote_reads_whole) {
    if (!on_path("soffice")) GTEST_SKIP() << "soffice is not installed";
    test::ScratchDir dir;
    std::ofstream(dir / "Otro.fods") << R"fods(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
<number:date-style style:name="N1"><number:day number:style="long"/><number:text>/</number:text><number:month number:style="long"/><number:text>/</number:text><number:year number:style="long"/></number:date-style>
<style:style style:name="ce1" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="N1"/>
</office:automatic-styles>
<office:body><office:spreadsheet>
<table:calculation-settings><table:null-date table:date-value="1904-01-01"/></table:calculation-settings>
<table:table table:name="Datos">
<table:table-row><table:table-cell office:value-type="float" office:value="1"/><table:table-cell table:style-name="ce1" office:value-type="date" office:date-value="2008-12-31"/><table:table-cell office:value-type="boolean" office:boolean-value="true"/></table:table-row>
<table:table-row><table:table-cell office:value-type="float" office:value="2"/><table:table-cell table:style-name="ce1" table:formula="of:=[.B1]+1" office:value-type="date" office:date-value="2009-01-01"/><table:table-cell office:value-type="boolean" office:boolean-value="true"/></table:table-row>
<table:table-row><table:table-cell office:value-type="float" office:value="3"/><table:table-cell table:formula="of:=SUM([.A1:.A3]*[.A1:.A3])" table:number-matrix-columns-spanned="1" table:number-matrix-rows-spanned="1" office:value-type="float" office:value="14"/></table:table-row>
<table:table-row><table:table-cell table:formula="of:=TRUE()" office:value-type="boolean" office:boolean-value="true"/><table:table-cell table:formula="of:=[.A1:.A3]*2" office:value-type="float" office:value="8"/></table:table-row>
</table:table>
</office:spreadsheet></office:body></office:document>
)fods";
    ASSERT_TRUE(convert(dir, dir / "Otro.fods", "xlsx"));
    auto app = Application::create();
    auto wb = app->workbooks().open(dir / "Otro.xlsx");
    Worksheet& ws = wb->sheet(1);
    EXPECT_EQ(ws.range("B1").value(), Variant(OleDate{39813}));
    EXPECT_EQ(ws.range("B2").text(), "01/01/2009");
    EXPECT_EQ(ws.range("B3").value(), Variant(14.0));
    EXPECT_EQ(ws.range("A4").value(), Variant(true));
    EXPECT_EQ(ws.range("A4").formula(), "=TRUE()");
    ws.range("A1").set_value(10.0);
    ws.range("B1").set_value(Variant(OleDate{39814}));
    EXPECT_EQ(ws.range("B3").value(), Variant(113.0));
    EXPECT_EQ(ws.range("A4").value(), Variant(true));
    EXPECT_EQ(ws.range("B4").text(), "#VALUE!");  // row 4 lies outside A1:A3
    EXPECT_EQ(ws.range("B2").text(), "02/01/2009");
    // Two TRUE values typed in LibreOffice count as TRUE.
    ws.range("D1").set_formula("=COUNTIF(C1:C3,TRUE())");
    EXPECT_EQ(ws.range("D1").text(), "2") << ws.range("C1").value().to_string();
}

// A LibreOffice workbook holding the array formula {=A1:A3*B1:B3} in D11:D13. We edit it and
// save it; then a change of A2 reaches D12 here and in LibreOffice reading our file, and the
// file keeps the formula over its whole block.
TEST(LibreOfficeTest, an_array_formula_of_libreoffice_stays_whole_through_our_saves) {
    if (!on_path("soffice")) GTEST_SKIP() << "soffice is not installed";
    test::ScratchDir dir;
    std::ofstream(dir / "Matriz.fods") << R"fods(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet>
<table:table table:name="Datos">
<table:table-row><table:table-cell office:value-type="float" office:value="1"/><table:table-cell office:value-type="float" office:value="10"/></table:table-row>
<table:table-row><table:table-cell office:value-type="float" office:value="2"/><table:table-cell office:value-type="float" office:value="20"/></table:table-row>
<table:table-row><table:table-cell office:value-type="float" office:value="3"/><table:table-cell office:value-type="float" office:value="30"/></table:table-row>
<table:table-row table:number-rows-repeated="7"><table:table-cell/></table:table-row>
<table:table-row><table:table-cell table:number-columns-repeated="3"/><table:table-cell table:formula="of:=[.A1:.A3]*[.B1:.B3]" table:number-matrix-columns-spanned="1" table:number-matrix-rows-spanned="3" office:value-type="float" office:value="10"/></table:table-row>
<table:table-row><table:table-cell table:number-columns-repeated="3"/><table:table-cell office:value-type="float" office:value="40"/></table:table-row>
<table:table-row><table:table-cell table:number-columns-repeated="3"/><table:table-cell office:value-type="float" office:value="90"/></table:table-row>
</table:table>
</office:spreadsheet></office:body></office:document>
)fods";
    ASSERT_TRUE(convert(dir, dir / "Matriz.fods", "xlsx"));
    const fs::path file = dir / "Matriz.xlsx";
    {
        auto app = Application::create();
        auto wb = app->workbooks().open(file);
        EXPECT_TRUE(wb->kept_results().empty());
        wb->sheet(1).range("F1").set_value("revisado");
        wb->save();
        app->quit();
    }
    EXPECT_NE(test::get_part(file, "xl/worksheets/sheet1.xml").find("<f t=\"array\" ref=\"D11:D13\">"),
              std::string::npos);
    {
        auto app = Application::create();
        auto wb = app->workbooks().open(file);
        Worksheet& ws = wb->sheet(1);
        EXPECT_EQ(ws.range("D12").formula(), "=A1:A3*B1:B3");
        ws.range("A2").set_value(7.0);
        EXPECT_EQ(ws.range("D11").value(), Variant(10.0));
        EXPECT_EQ(ws.range("D12").value(), Variant(140.0));
        EXPECT_EQ(ws.range("D13").value(), Variant(90.0));
        wb->save();
        app->quit();
    }
    ASSERT_TRUE(convert(dir, file, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true"));
    auto csv = read_csv(dir / "Matriz.csv");
    ASSERT_GE(csv.size(), 13u);
    EXPECT_EQ(csv[10].at(3), "10");
    EXPECT_EQ(csv[11].at(3), "140");
    EXPECT_EQ(csv[12].at(3), "90");
}

// A workbook of another program with an intersection, a form our calculator does not parse:
// rows inserted above it move its references as they move the cells, so that LibreOffice,
// reading our file, computes what it computed before.
TEST(LibreOfficeTest, an_intersection_moves_with_the_rows_inserted_above_it) {
    if (!on_path("soffice")) GTEST_SKIP() << "soffice is not installed";
    test::ScratchDir dir;
    const fs::path file = dir / "Interseccion.xlsx";
    {
        auto app = Application::create();
        app->workbooks().add()->save_as(file);
        app->quit();
    }
    std::string rows;
    for (int r = 1; r <= 5; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c>" +
                (r == 1 ? "<c r=\"B1\"><f>SUM(A1:A3 A2:A5)</f><v>5</v></c>" : "") + "</row>";
    }
    test::put_part(file, "xl/worksheets/sheet1.xml",
                   "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + rows +
                       "</sheetData></worksheet>");
    {
        auto app = Application::create();
        auto wb = app->workbooks().open(file);
        Worksheet& ws = wb->sheet(1);
        EXPECT_EQ(ws.range("B1").formula(), "=SUM(A1:A3 A2:A5)");
        ws.range("A1:A2").insert_entire_rows();
        EXPECT_EQ(ws.range("B3").formula(), "=SUM(A3:A5 A4:A7)");
        EXPECT_EQ(ws.range("B3").value(), Variant(5.0));
        wb->save();
        app->quit();
    }
    ASSERT_TRUE(convert(dir, file, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true"));
    auto csv = read_csv(dir / "Interseccion.csv");
    ASSERT_GE(csv.size(), 3u);
    EXPECT_EQ(csv[2].at(1), "5");
}

// Calculations where spreadsheets agree with each other: each case gives the text we show, and
// LibreOffice, recalculating the saved workbook, must show the same.
TEST(LibreOfficeTest, calculations_match_other_spreadsheets) {
    const Shown cases[] = {
        // Implicit intersection: a one-column block in row 3 gives its row-3 cell.
        {"=Datos!D1:D8*2", "General", "2"},
        {"=Datos!D1:D8*2", "General", "4"},
        {"=Datos!D1:D8*2", "General", "6"},
        {"=SUM(Datos!D1:D8)+Datos!A1:C1", "General", "46"},
        // Text that reads as a number.
        {"=\"2008-12-31\"+0", "General", "39813"},
        {"=\"12:30\"+0", "0.000000", "0.520833"},
        {"=\"$5\"+0", "General", "5"},
        {"=VALUE(\"$1,000\")", "General", "1000"},
        {"=\"1,234.5\"*2", "General", "2469"},
        {"=\"abc\"+1", "General", "#VALUE!"},
        // Text order: by letters, without regard to case.
        {"=\"ñ\"<\"o\"", "General", "TRUE"},
        {"=\"a\"<\"B\"", "General", "TRUE"},
        {"=\"Z\"<\"a\"", "General", "FALSE"},
        {"=\"ABC\"=\"abc\"", "General", "TRUE"},
        {"=COUNTIF(Datos!E1:E6,\"<b\")", "General", "2"},
        {"=COUNTIF(Datos!E1:E6,\"b\")", "General", "2"},
        {"=UPPER(\"œšžÿñé\")", "General", "ŒŠŽŸÑÉ"},
        // Fraction formats.
        {"=TEXT(0.5,\"# ?/?\")", "General", " 1/2"},
        {"=TEXT(1.25,\"# ?/?\")", "General", "1 1/4"},
        {"=TEXT(3.333,\"# ??/??\")", "General", "3  1/3 "},
        {"=TEXT(2.5,\"# ?/4\")", "General", "2 2/4"},
        {"=TEXT(0.75,\"?/?\")", "General", "3/4"},
        {"=1.5", "# ?/?", "1 1/2"},
        // Overflow is #NUM! everywhere.
        {"=SUM(1E+308,1E+308)", "General", "#NUM!"},
        {"=ISERROR(SUM(1E+308,1E+308))", "General", "TRUE"},
        {"=AVERAGE(1E+308,1E+308)", "General", "#NUM!"},
        {"=SUM(1E+308,1E+308)&\"x\"", "General", "#NUM!"},
        {"=SUMIF(Grande!A1:A2,\">0\")", "General", "#NUM!"},
        // Functions and ranges.
        {"=TRUE()", "General", "TRUE"},
        {"=AND(TRUE(),NOT(FALSE()))", "General", "TRUE"},
        {"=Datos!B6", "General", "31/12/2008"},
        {"=SUM(Datos!A1:XFD1048576)", "General", "39909"},
        {"=SUMPRODUCT(Datos!D1:D8,Datos!D1:D8)", "General", "204"},
        {"=COUNTIF(Datos!C1:C10,\"\")", "General", "9"},
        {"=SUMIF(Datos!D1:D8,\">5\",Datos!D1:D8)", "General", "21"},
        {"=COUNTIF(Grande!B1:B3,TRUE())", "General", "2"},
        {"=COUNTIF(Grande!C1:C3,TRUE())", "General", "2"},
        {"=COUNTIF(Grande!B1:C3,FALSE())", "General", "2"},
        {"=COUNTIF(Grande!B1:B4,TRUE())", "General", "3"},
        {"=COUNTIF(Grande!B1:B4,1)", "General", "3"},
        {"=COUNTIF(Grande!B1:B4,\">0\")", "General", "3"},
        // The criteria "=" (blank cells only), "" and "<>" beside a formula giving "".
        {"=COUNTIF(Vacias!A1:A3,\"=\")", "General", "1"},
        {"=COUNTIF(Vacias!A1:A3,\"\")", "General", "2"},
        {"=COUNTIF(Vacias!A1:A3,\"<>\")", "General", "2"},
        {"=SUMIF(Vacias!A1:A3,\"=\",Vacias!B1:B3)", "General", "100"},
        {"=SUMIF(Vacias!A1:A3,\"<>\",Vacias!B1:B3)", "General", "61"},
        // A typed fraction is a number to VALUE and to arithmetic.
        {"=VALUE(\"3 1/2\")", "General", "3.5"},
        {"=\"3 1/2\"*1", "General", "3.5"},
        {"=\"-1 3/4\"+0", "General", "-1.75"},
        {"=Vacias!C1*1", "General", "3.5"},
        // Elapsed time (built-in format 46) and tenths of a second (47).
        {"=39813.75", "[h]:mm:ss", "955530:00:00"},
        {"=0", "mm:ss.0", "00:00.0"},
        {"=1.5/86400", "mm:ss.0", "00:01.5"},
    };
    if (!on_path("soffice")) GTEST_SKIP() << "soffice is not installed";
    test::ScratchDir dir;
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& out = wb->sheet(1);
    out.set_name("Resumen");
    Worksheet& data = wb->add_sheet("Datos");
    for (int r = 1; r <= 8; ++r) data.cells(r, 4).set_value(static_cast<double>(r));
    data.range("A1").set_value(10.0);
    data.range("B1").set_value(20.0);
    data.range("C1").set_value(30.0);
    data.range("B6").set_value(Variant(OleDate{39813}));
    const char* words[] = {"b", "B", "a", "ñ", "o", "á"};
    for (int r = 0; r < 6; ++r) data.cells(r + 1, 5).set_value(std::string(words[r]));

    Worksheet& big = wb->add_sheet("Grande");
    big.range("A1").set_value(1e308);
    big.range("A2").set_value(1e308);
    // Two TRUE values beside a FALSE, typed and computed, and a 1.
    big.range("B1").set_value(Variant(true));
    big.range("B2").set_value(Variant(false));
    big.range("B3").set_value(Variant(true));
    big.range("B4").set_value(1.0);
    big.range("C1").set_formula("=1=1");
    big.range("C2").set_formula("=TRUE()");
    big.range("C3").set_formula("=1=2");
    // A formula giving "", a number and a blank beside amounts; a fraction typed as text.
    Worksheet& blanks = wb->add_sheet("Vacias");
    blanks.range("A1").set_formula("=\"\"");
    blanks.range("A2").set_value(5.0);
    blanks.range("B1").set_value(60.0);
    blanks.range("B2").set_value(1.0);
    blanks.range("B3").set_value(100.0);
    blanks.range("C1").set_value("'3 1/2");
    expect_shown_here_and_in_libreoffice(dir, *wb, out, cases, "Calculo");
}

// The common functions of the format over a small fixture: each case gives the text we show,
// which is what LibreOffice computes for it; LibreOffice, recalculating the saved workbook in
// one run, must show the same.
TEST(LibreOfficeTest, common_functions_compute_as_libreoffice_computes_them) {
    const Shown cases[] = {
        // math
        {"=PRODUCT(Datos!D1:D3)", "General", "6000"},
        {"=TRUNC(-7.89,1)", "General", "-7.8"},
        {"=TRUNC(123.456)", "General", "123"},
        {"=SIGN(-0.5)", "General", "-1"},
        {"=SQRT(16)", "General", "4"},
        {"=SQRT(-1)", "General", "#NUM!"},
        {"=POWER(2,10)", "General", "1024"},
        {"=EXP(1)", "0.000000", "2.718282"},
        {"=LN(100)", "0.000000", "4.605170"},
        {"=LOG(8,2)", "General", "3"},
        {"=LOG10(1000)", "General", "3"},
        {"=LOG(0)", "General", "#NUM!"},
        {"=CEILING(2.5,1)", "General", "3"},
        {"=CEILING(-2.5,-2)", "General", "-4"},
        {"=CEILING(2.5,-2)", "General", "#NUM!"},
        {"=FLOOR(-2.5,-2)", "General", "-2"},
        {"=FLOOR(7.35,0.1)", "0.00", "7.30"},
        {"=MROUND(10,3)", "General", "9"},
        {"=QUOTIENT(-7,2)", "General", "-3"},
        {"=EVEN(1.5)", "General", "2"},
        {"=EVEN(-1)", "General", "-2"},
        {"=ODD(2)", "General", "3"},
        {"=ODD(0)", "General", "1"},
        {"=PI()", "0.000000", "3.141593"},
        {"=SUBTOTAL(9,Datos!B1:B5)", "General", "365.5"},
        {"=SUBTOTAL(1,Datos!D1:D5)", "General", "30"},
        {"=SUBTOTAL(109,Datos!D1:D5)", "General", "150"},
        {"=SUMIFS(Datos!B1:B5,Datos!C1:C5,\"x\",Datos!B1:B5,\">0\")", "General", "100"},
        {"=SUMIFS(Datos!B1:B5,Datos!A1:A5,\"rfc2\")", "General", "295.5"},
        {"=SUMIFS(Datos!B1:B5,Datos!A1:A5,\"RFC*\",Datos!C1:C5,\"<>y\")", "General", "70"},
        // statistics
        {"=AVERAGEIF(Datos!C1:C5,\"x\",Datos!B1:B5)", "0.0000", "23.3333"},
        {"=AVERAGEIFS(Datos!B1:B5,Datos!C1:C5,\"y\")", "General", "147.75"},
        {"=AVERAGEIF(Datos!C1:C5,\"z\",Datos!B1:B5)", "General", "#DIV/0!"},
        {"=COUNTIFS(Datos!C1:C5,\"x\",Datos!B1:B5,\">=0\")", "General", "2"},
        {"=COUNTIFS(Datos!A1:A5,\"?FC?\")", "General", "5"},
        {"=COUNTBLANK(Datos!A1:A8)", "General", "3"},
        {"=MEDIAN(Datos!D1:D4)", "General", "25"},
        {"=LARGE(Datos!B1:B5,2)", "General", "100"},
        {"=SMALL(Datos!B1:B5,1)", "General", "-30"},
        {"=RANK(30,Datos!D1:D5)", "General", "3"},
        {"=RANK(20,Datos!D1:D5,1)", "General", "2"},
        {"=MAXIFS(Datos!B1:B5,Datos!C1:C5,\"x\")", "General", "100"},
        {"=MINIFS(Datos!B1:B5,Datos!C1:C5,\"x\")", "General", "-30"},
        // logic and information
        {"=IFNA(MATCH(\"zz\",Datos!A1:A5,0),\"no\")", "General", "no"},
        {"=IFNA(1/0,\"no\")", "General", "#DIV/0!"},
        {"=IFS(Datos!D1>20,\"a\",Datos!D1>5,\"b\")", "General", "b"},
        {"=IFS(FALSE,1)", "General", "#N/A"},
        {"=XOR(TRUE,TRUE,FALSE)", "General", "FALSE"},
        {"=XOR(Datos!E3,0)", "General", "TRUE"},
        {"=ISTEXT(Datos!E2)", "General", "TRUE"},
        {"=ISERR(NA())", "General", "FALSE"},
        {"=ISERR(1/0)", "General", "TRUE"},
        {"=ISNA(NA())", "General", "TRUE"},
        {"=ISLOGICAL(Datos!E3)", "General", "TRUE"},
        {"=ISEVEN(-3.7)", "General", "FALSE"},
        {"=ISODD(Datos!E5)", "General", "FALSE"},
        {"=NA()", "General", "#N/A"},
        {"=N(Datos!E3)", "General", "1"},
        {"=N(Datos!E2)", "General", "0"},
        {"=N(Datos!E1)", "General", "39813"},
        {"=T(Datos!E2)", "General", "Hola Mundo"},
        {"=T(5)&\"|\"", "General", "|"},
        // text
        {"=LOWER(\"ÁRBOL Ñandú\")", "General", "árbol ñandú"},
        {"=PROPER(\"hola mUNDO-feliz\")", "General", "Hola Mundo-Feliz"},
        {"=REPT(\"ab\",3)", "General", "ababab"},
        {"=SUBSTITUTE(\"a-b-c\",\"-\",\"+\")", "General", "a+b+c"},
        {"=SUBSTITUTE(\"a-b-c\",\"-\",\"+\",2)", "General", "a-b+c"},
        {"=REPLACE(\"abcdef\",2,3,\"XY\")", "General", "aXYef"},
        {"=FIND(\"o\",\"Hola Mundo\")", "General", "2"},
        {"=FIND(\"M\",\"hola mundo\")", "General", "#VALUE!"},
        {"=SEARCH(\"m*o\",\"Hola Mundo\")", "General", "6"},
        {"=SEARCH(\"?u\",\"Hola Mundo\")", "General", "6"},
        {"=EXACT(\"abc\",\"ABC\")", "General", "FALSE"},
        {"=FIXED(1234.567,1)", "General", "1,234.6"},
        {"=FIXED(1234.567,-2,TRUE)", "General", "1200"},
        {"=CHAR(65)", "General", "A"},
        {"=CODE(\"a\")", "General", "97"},
        {"=CLEAN(\"a\"&CHAR(10)&\"b\")", "General", "ab"},
        {"=CONCAT(Datos!C1:C3,\"!\")", "General", "xyx!"},
        {"=TEXTJOIN(\"-\",TRUE,Datos!C1:C3,\"\",5)", "General", "x-y-x-5"},
        // dates and times
        {"=DATE(2008,12,31)", "dd/mm/yyyy", "31/12/2008"},
        {"=DATE(2008,14,1)", "dd/mm/yyyy", "01/02/2009"},
        {"=DATE(2008,3,0)", "dd/mm/yyyy", "29/02/2008"},
        {"=YEAR(Datos!E1)", "General", "2008"},
        {"=MONTH(\"2009-03-15\")", "General", "3"},
        {"=DAY(39813)", "General", "31"},
        {"=EDATE(DATE(2008,1,31),1)", "dd/mm/yyyy", "29/02/2008"},
        {"=EOMONTH(DATE(2008,1,15),-2)", "dd/mm/yyyy", "30/11/2007"},
        {"=DAYS(DATE(2009,1,1),DATE(2008,1,1))", "General", "366"},
        {"=WEEKDAY(DATE(2008,12,31))", "General", "4"},
        {"=WEEKDAY(DATE(2008,12,31),2)", "General", "3"},
        {"=DATEVALUE(\"2008-12-31\")", "General", "39813"},
        {"=TIME(12,30,0)", "0.000000", "0.520833"},
        {"=HOUR(0.75)", "General", "18"},
        {"=MINUTE(\"12:34\")", "General", "34"},
        {"=SECOND(TIME(1,2,3))", "General", "3"},
        {"=TODAY()-TODAY()", "General", "0"},
        {"=INT(NOW())=TODAY()", "General", "TRUE"},
        // lookups
        {"=VLOOKUP(\"rfc3\",Datos!A1:C5,2,FALSE)", "General", "-30"},
        {"=VLOOKUP(35,Datos!D1:D5,1)", "General", "30"},
        {"=VLOOKUP(5,Datos!D1:D5,1,TRUE)", "General", "#N/A"},
        {"=VLOOKUP(\"RFC9\",Datos!A1:B5,2,FALSE)", "General", "#N/A"},
        {"=HLOOKUP(\"y\",Datos!H1:J2,2,FALSE)", "General", "2"},
        {"=LOOKUP(25,Datos!D1:D5,Datos!B1:B5)", "General", "250.5"},
        {"=INDEX(Datos!A1:C5,2,3)", "General", "y"},
        {"=INDEX(Datos!D1:D5,MATCH(40,Datos!D1:D5,0))", "General", "40"},
        {"=SUM(INDEX(Datos!D1:E5,0,1))", "General", "150"},
        {"=MATCH(\"RFC*4\",Datos!A1:A5,0)", "General", "5"},
        {"=MATCH(35,Datos!D1:D5)", "General", "3"},
        {"=MATCH(25,Datos!K1:K5,-1)", "General", "3"},
        {"=CHOOSE(2,\"a\",\"b\",\"c\")", "General", "b"},
        {"=SUM(CHOOSE(1,Datos!D1:D5,0))", "General", "150"},
        {"=ROW(Datos!B7)", "General", "7"},
        {"=COLUMN()", "General", "1"},
        {"=ROWS(Datos!A1:C5)*10+COLUMNS(Datos!A1:C5)", "General", "53"},
        // finance
        {"=PMT(0.01,12,10000)", "0.0000", "-888.4879"},
        {"=PV(0.05/12,60,-200)", "0.0000", "10598.1413"},
        {"=FV(0.06/12,10,-200,-500,1)", "0.0000", "2581.4034"},
        {"=NPV(0.1,Datos!F2:F5)+Datos!F1", "0.0000", "115.5659"},
        {"=IRR(Datos!F1:F5)", "0.0000", "0.1532"},
        {"=RATE(48,-200,8000)", "0.000000", "0.007701"},
        {"=NPER(0.01,-100,1000)", "0.0000", "10.5886"},
    };
    if (!on_path("soffice")) GTEST_SKIP() << "soffice is not installed";
    test::ScratchDir dir;
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& out = wb->sheet(1);
    out.set_name("Resumen");
    Worksheet& data = wb->add_sheet("Datos");
    // Keys, amounts and categories; sorted numbers; a date, text, a boolean, spaced text and a
    // fraction; cash flows; a row of headers over numbers; numbers sorted downwards.
    const char* keys[] = {"RFC1", "RFC2", "RFC3", "rfc2", "RFC4"};
    const double amounts[] = {100, 250.5, -30, 45, 0};
    const char* kinds[] = {"x", "y", "x", "y", "x"};
    const double flows[] = {-1000, 300, 400, 500, 200};
    for (int r = 1; r <= 5; ++r) {
        data.cells(r, 1).set_value(std::string(keys[r - 1]));
        data.cells(r, 2).set_value(amounts[r - 1]);
        data.cells(r, 3).set_value(std::string(kinds[r - 1]));
        data.cells(r, 4).set_value(10.0 * r);
        data.cells(r, 6).set_value(flows[r - 1]);
        data.cells(r, 11).set_value(60.0 - 10 * r);
    }
    data.range("E1").set_value(Variant(OleDate{39813}));
    data.range("E2").set_value(std::string("Hola Mundo"));
    data.range("E3").set_value(Variant(true));
    data.range("E4").set_value(std::string("  texto  "));
    data.range("E5").set_value(2.5);
    const char* heads[] = {"x", "y", "z"};
    for (int c = 0; c < 3; ++c) {
        data.cells(1, 8 + c).set_value(std::string(heads[c]));
        data.cells(2, 8 + c).set_value(1.0 + c);
    }
    expect_shown_here_and_in_libreoffice(dir, *wb, out, cases, "Funciones");
}

// LibreOffice shows our fills and borders: its flat document gives each cell style a
// background and border lines, and the styled cells name those styles.
TEST(LibreOfficeTest, fills_and_borders_show_in_libreoffice) {
    if (!on_path("soffice")) GTEST_SKIP() << "soffice is not installed";
    test::ScratchDir dir;
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& ws = wb->sheet(1);
    ws.range("A1:B1").set_value("CONCEPTO");
    ws.range("A1:B1").set_interior_color_index(15);  // C0C0C0
    ws.range("A1:B2").set_borders(kBorderAll);
    ws.range("B2").set_interior_color_index(19);  // FFFFCC
    ws.range("A3").set_borders(kBorderBottom);
    wb->save_as(dir / "Formas.xls");
    ASSERT_TRUE(convert(dir, dir / "Formas.xls", "fods"));
    std::ifstream in(dir / "Formas.fods", std::ios::binary);
    std::string fods((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // The cell style each cell of the first rows names, and what each style draws.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(fods.c_str()));
    std::map<std::string, pugi::xml_node> styles;
    for (auto st : doc.select_nodes("//style:style[@style:family='table-cell']"))
        styles[st.node().attribute("style:name").value()] = st.node().child("style:table-cell-properties");
    std::vector<std::vector<std::string>> cell_style;  // row, column -> style name
    for (auto row : doc.select_nodes("//table:table[1]/table:table-row")) {
        std::string row_style = row.node().attribute("table:default-cell-style-name").value();
        int repeat_rows = row.node().attribute("table:number-rows-repeated").as_int(1);
        std::vector<std::string> cells;
        for (auto cell : row.node().children()) {
            std::string name = cell.name();
            if (name != "table:table-cell" && name != "table:covered-table-cell") continue;
            std::string st = cell.attribute("table:style-name").value();
            for (int i = cell.attribute("table:number-columns-repeated").as_int(1); i > 0 && cells.size() < 4; --i)
                cells.push_back(st);
        }
        for (int i = 0; i < repeat_rows && cell_style.size() < 4; ++i) cell_style.push_back(cells);
    }
    ASSERT_GE(cell_style.size(), 3u);
    auto props = [&](int row, int col) {
        const auto& cells = cell_style.at(row - 1);
        std::string name = col <= static_cast<int>(cells.size()) ? cells[col - 1] : "";
        auto it = styles.find(name);
        return it == styles.end() ? pugi::xml_node() : it->second;
    };
    auto background = [&](int row, int col) {
        return std::string(props(row, col).attribute("fo:background-color").value());
    };
    // A thin line on an edge, given for all edges at once or one by one.
    auto edge = [&](int row, int col, const char* side) {
        auto p = props(row, col);
        std::string v = p.attribute((std::string("fo:border-") + side).c_str()).value();
        if (v.empty()) v = p.attribute("fo:border").value();
        return !v.empty() && v != "none" && v.find("solid") != std::string::npos;
    };
    EXPECT_EQ(background(1, 1), "#c0c0c0");
    EXPECT_EQ(background(1, 2), "#c0c0c0");
    EXPECT_EQ(background(2, 2), "#ffffcc");
    EXPECT_NE(background(2, 1), "#c0c0c0");
    for (const char* side : {"left", "right", "top", "bottom"}) {
        EXPECT_TRUE(edge(1, 1, side)) << side;
        EXPECT_TRUE(edge(2, 2, side)) << side;
    }
    EXPECT_TRUE(edge(3, 1, "bottom"));
    EXPECT_FALSE(edge(3, 1, "top"));
    EXPECT_FALSE(edge(3, 2, "bottom"));
}

}  // namespace
}  // namespace korvel::xl
