// A real client opens a workbook we wrote: LibreOffice converts it to CSV, recalculating every
// formula itself, and the texts it shows must equal ours.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include <pugixml.hpp>

#include "platform/xl/application.h"
#include "scratch.h"
#include "testing/run_quiet.h"

extern char** environ;

namespace korvel::xl {
namespace {

namespace fs = std::filesystem;

bool on_path(const std::string& program) {
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    return false;
}

using korvel::testing::run_quiet;

// Converts `file` with LibreOffice into `filter`'s format in the same folder, recalculating
// every formula (a private profile tells it not to trust our stored results).
bool convert(const test::ScratchDir& dir, const fs::path& file, const std::string& filter) {
    fs::path profile = dir / "profile";
    fs::create_directories(profile / "user");
    std::ofstream(profile / "user" / "registrymodifications.xcu")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
           "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
           "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\"><prop "
           "oor:name=\"OOXMLRecalcMode\" oor:op=\"fuse\"><value>0</value></prop></item>\n"
           "</oor:items>\n";
    int rc = run_quiet({"timeout", "180", "soffice", "--headless", "--norestore",
                        "-env:UserInstallation=file://" + profile.string(), "--convert-to", filter, "--outdir",
                        file.parent_path().string(), file.string()});
    return rc == 0;
}

std::vector<std::vector<std::string>> read_csv(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields(1);
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            if (quoted) {
                if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                    fields.back() += '"';
                    ++i;
                } else if (c == '"') {
                    quoted = false;
                } else {
                    fields.back() += c;
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                fields.emplace_back();
            } else {
                fields.back() += c;
            }
        }
        rows.push_back(fields);
    }
    return rows;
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

// Calculations where spreadsheets agree with each other: each case gives the text we show, and
// LibreOffice, recalculating the saved workbook, must show the same.
TEST(LibreOfficeTest, calculations_match_other_spreadsheets) {
    struct Case {
        const char* formula;
        const char* format;
        const char* shown;
    } cases[] = {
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
    int row = 1;
    for (const auto& c : cases) {
        out.cells(row, 1).set_number_format(c.format);
        out.cells(row, 1).set_formula(c.formula);
        ++row;
    }
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(out.cells(static_cast<int32_t>(i) + 1, 1).text(), cases[i].shown) << cases[i].formula;
    fs::path file = dir / "Calculo.xls";
    wb->save_as(file);
    ASSERT_TRUE(convert(dir, file, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true"));
    auto csv = read_csv(dir / "Calculo.csv");
    ASSERT_EQ(csv.size(), std::size(cases));
    for (size_t i = 0; i < csv.size(); ++i) EXPECT_EQ(csv[i].at(0), cases[i].shown) << cases[i].formula;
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
