// What a save keeps of a workbook that another program formatted or extended: fonts, alignment,
// every border style, validations, conditional formats, filters, panes, links, print areas,
// page set-up, charts and very hidden sheets come back as the file held them, and move with
// inserted rows where they name cells.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include <pugixml.hpp>

#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "scratch.h"
#include "testing/run_quiet.h"
#include "testing/workbook_parts.h"

namespace korvel::xl {
namespace {

namespace fs = std::filesystem;
using test::get_part;

using korvel::testing::cell_formats;
using korvel::testing::root_children;
using korvel::testing::write_package;
using Parts = korvel::testing::WorkbookParts;

constexpr const char* kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kBorderStyles[] = {
    "thin",    "medium",        "dashed",     "dotted",           "thick",       "double", "hair", "mediumDashed",
    "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"};

// A workbook as LibreOffice writes one its user formatted and extended: fonts, alignments, a
// cell in each border style, two data validations, three conditional formats, an autofilter,
// frozen panes, a hyperlink, a print area, page set-up, a chart and a very hidden sheet. B6
// holds `b6`.
Parts formatted_workbook(int b6) {
    const std::string ns = std::string("xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel + "\"";
    Parts p;
    p.emplace_back(
        "[Content_Types].xml",
        std::string(kHead) +
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Override PartName=\"/xl/workbook.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
            "<Override PartName=\"/xl/styles.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
            "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
            "<Override PartName=\"/xl/worksheets/sheet2.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
            "<Override PartName=\"/xl/sharedStrings.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
            "<Override PartName=\"/xl/drawings/drawing1.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\"/>"
            "<Override PartName=\"/xl/charts/chart1.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.drawingml.chart+xml\"/>"
            "<Override PartName=\"/docProps/core.xml\" "
            "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
            "</Types>");
    p.emplace_back("_rels/.rels",
                   std::string(kHead) +
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" "
                       "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
                       "Target=\"docProps/core.xml\"/>"
                       "<Relationship Id=\"rId2\" "
                       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                       "Target=\"xl/workbook.xml\"/>"
                       "</Relationships>");
    p.emplace_back(
        "docProps/core.xml",
        std::string(kHead) +
            "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Dictamen 2008</dc:title></cp:coreProperties>");
    p.emplace_back("xl/_rels/workbook.xml.rels",
                   std::string(kHead) +
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" "
                       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                       "Target=\"styles.xml\"/>"
                       "<Relationship Id=\"rId2\" "
                       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                       "Target=\"worksheets/sheet1.xml\"/>"
                       "<Relationship Id=\"rId3\" "
                       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                       "Target=\"worksheets/sheet2.xml\"/>"
                       "<Relationship Id=\"rId4\" "
                       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
                       "Target=\"sharedStrings.xml\"/>"
                       "</Relationships>");
    p.emplace_back(
        "xl/workbook.xml",
        std::string(kHead) + "<workbook " + ns +
            "><fileVersion appName=\"Calc\"/><workbookPr backupFile=\"false\" showObjects=\"all\" date1904=\"false\"/>"
            "<bookViews><workbookView activeTab=\"0\"/></bookViews><sheets>"
            "<sheet name=\"Datos\" sheetId=\"1\" state=\"visible\" r:id=\"rId2\"/>"
            "<sheet name=\"Oculta\" sheetId=\"2\" state=\"veryHidden\" r:id=\"rId3\"/></sheets><definedNames>"
            "<definedName function=\"false\" hidden=\"false\" localSheetId=\"0\" name=\"_xlnm.Print_Area\" "
            "vbProcedure=\"false\">Datos!$A$1:$M$20</definedName>"
            "<definedName function=\"false\" hidden=\"true\" localSheetId=\"0\" name=\"_xlnm._FilterDatabase\" "
            "vbProcedure=\"false\">Datos!$A$5:$C$10</definedName>"
            "</definedNames><calcPr iterateCount=\"100\" refMode=\"A1\" iterate=\"false\" "
            "iterateDelta=\"0.001\"/></workbook>");
    std::string borders =
        "<border diagonalUp=\"false\" diagonalDown=\"false\"><left/><right/><top/><bottom/><diagonal/></border>";
    std::string border_xfs;
    int id = 1;
    for (const char* style : kBorderStyles) {
        borders += "<border diagonalUp=\"false\" diagonalDown=\"false\">";
        for (const char* edge : {"left", "right", "top", "bottom"})
            borders += std::string("<") + edge + " style=\"" + style + "\"><color rgb=\"FF3465A4\"/></" + edge + ">";
        borders += "<diagonal/></border>";
        border_xfs += "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"" + std::to_string(id++) +
                      "\" xfId=\"0\" applyFont=\"false\" applyBorder=\"true\" applyAlignment=\"false\" "
                      "applyProtection=\"false\"/>";
    }
    p.emplace_back(
        "xl/styles.xml",
        std::string(kHead) + "<styleSheet xmlns=\"" + kMain +
            "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"General\"/></numFmts><fonts count=\"4\">"
            "<font><sz val=\"10\"/><name val=\"Arial\"/><family val=\"2\"/></font>"
            "<font><b val=\"true\"/><sz val=\"14\"/><color rgb=\"FFC9211E\"/><name val=\"Arial\"/><family "
            "val=\"2\"/></font>"
            "<font><i val=\"true\"/><sz val=\"10\"/><name val=\"DejaVu Serif\"/><family val=\"1\"/></font>"
            "<font><u val=\"single\"/><sz val=\"10\"/><color rgb=\"FF000080\"/><name val=\"Arial\"/><family "
            "val=\"2\"/></font>"
            "</fonts><fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
            "patternType=\"gray125\"/></fill></fills>"
            "<borders count=\"" +
            std::to_string(id) + "\">" + borders +
            "</borders><cellStyleXfs count=\"1\"><xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" "
            "borderId=\"0\"/></cellStyleXfs>"
            "<cellXfs count=\"" +
            std::to_string(id + 4) +
            "\">"
            "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>" +
            border_xfs +
            "<xf numFmtId=\"164\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"true\" "
            "applyAlignment=\"true\"><alignment horizontal=\"center\" vertical=\"bottom\"/></xf>"
            "<xf numFmtId=\"4\" fontId=\"2\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"true\" "
            "applyAlignment=\"true\"><alignment horizontal=\"right\" vertical=\"center\" indent=\"2\"/></xf>"
            "<xf numFmtId=\"164\" fontId=\"3\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"true\"/>"
            "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
            "applyAlignment=\"true\"><alignment horizontal=\"left\" vertical=\"top\" wrapText=\"true\"/></xf>"
            "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
            "<dxfs count=\"3\"><dxf><font><b val=\"1\"/><color rgb=\"FF9C0006\"/></font><fill><patternFill><bgColor "
            "rgb=\"FFFFC7CE\"/></patternFill></fill></dxf>"
            "<dxf><font><i val=\"1\"/></font><fill><patternFill><bgColor rgb=\"FFC6EFCE\"/></patternFill></fill></dxf>"
            "<dxf><fill><patternFill><bgColor rgb=\"FFFFEB9C\"/></patternFill></fill></dxf></dxfs></styleSheet>");
    const int title = id, amount = id + 1, link = id + 2, wrapped = id + 3;
    p.emplace_back(
        "xl/sharedStrings.xml",
        std::string(kHead) + "<sst xmlns=\"" + kMain +
            "\" count=\"9\" uniqueCount=\"9\"><si><t>Informe del ejercicio</t></si><si><t>Sitio</t></si>"
            "<si><t>Concepto</t></si><si><t>Importe</t></si><si><t>Clave</t></si><si><t>Ventas netas</t></si>"
            "<si><t>AX</t></si><si><t>BX</t></si><si><t>Texto largo que se ajusta</t></si></sst>");
    std::string rows = "<row r=\"1\" ht=\"30.75\" customHeight=\"true\"><c r=\"A1\" s=\"" + std::to_string(title) +
                       "\" t=\"s\"><v>0</v></c></row>"
                       "<row r=\"3\"><c r=\"A3\" s=\"" +
                       std::to_string(link) +
                       "\" t=\"s\"><v>1</v></c>"
                       "<c r=\"B3\" s=\"" +
                       std::to_string(wrapped) +
                       "\" t=\"s\"><v>8</v></c></row>"
                       "<row r=\"5\"><c r=\"A5\" t=\"s\"><v>2</v></c><c r=\"B5\" t=\"s\"><v>3</v></c><c r=\"C5\" "
                       "t=\"s\"><v>4</v></c></row>";
    for (int r = 6; r <= 10; ++r) {
        const int value = r == 6 ? b6 : r * 30;
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                "\" t=\"s\"><v>5</v></c><c r=\"B" + std::to_string(r) + "\" s=\"" + std::to_string(amount) + "\"><v>" +
                std::to_string(value) + "</v></c><c r=\"C" + std::to_string(r) + "\" t=\"s\"><v>" +
                std::to_string(r % 2 ? 6 : 7) + "</v></c></row>";
    }
    rows += "<row r=\"12\">";
    for (int k = 0; k < 13; ++k) {
        const char col = static_cast<char>('A' + k);
        rows += std::string("<c r=\"") + col + "12\" s=\"" + std::to_string(k + 1) + "\"><v>" + std::to_string(k + 1) +
                "</v></c>";
    }
    rows += "</row><row r=\"15\" hidden=\"true\"/><row r=\"20\"><c r=\"B20\"><v>1000</v></c></row>";
    p.emplace_back(
        "xl/worksheets/sheet1.xml",
        std::string(kHead) + "<worksheet " + ns +
            "><sheetPr filterMode=\"false\"><pageSetUpPr fitToPage=\"false\"/></sheetPr><dimension ref=\"A1:M20\"/>"
            "<sheetViews><sheetView showGridLines=\"true\" tabSelected=\"true\" zoomScale=\"120\" "
            "zoomScaleNormal=\"120\" workbookViewId=\"0\">"
            "<pane xSplit=\"0\" ySplit=\"5\" topLeftCell=\"A6\" activePane=\"bottomLeft\" state=\"frozen\"/>"
            "<selection pane=\"topLeft\" activeCell=\"A1\" activeCellId=\"0\" sqref=\"A1\"/>"
            "<selection pane=\"bottomLeft\" activeCell=\"B7\" activeCellId=\"0\" "
            "sqref=\"B7\"/></sheetView></sheetViews>"
            "<sheetFormatPr defaultColWidth=\"11.53515625\" defaultRowHeight=\"12.8\" zeroHeight=\"false\" "
            "outlineLevelRow=\"0\" outlineLevelCol=\"0\"/>"
            "<cols><col min=\"1\" max=\"1\" width=\"24\" customWidth=\"true\"/><col min=\"4\" max=\"4\" style=\"" +
            std::to_string(amount) + "\"/></cols><sheetData>" + rows +
            "</sheetData><autoFilter ref=\"A5:C10\"/><mergeCells count=\"1\"><mergeCell ref=\"A1:C1\"/></mergeCells>"
            "<conditionalFormatting sqref=\"B6:B10\"><cfRule type=\"cellIs\" priority=\"1\" operator=\"greaterThan\" "
            "dxfId=\"0\"><formula>200</formula></cfRule></conditionalFormatting>"
            "<conditionalFormatting sqref=\"A6:A10\"><cfRule type=\"expression\" priority=\"2\" "
            "dxfId=\"1\"><formula>$B6&gt;$B$20/5</formula></cfRule></conditionalFormatting>"
            "<conditionalFormatting sqref=\"C6:C10\"><cfRule type=\"containsText\" priority=\"3\" "
            "operator=\"containsText\" text=\"A\" "
            "dxfId=\"2\"><formula>NOT(ISERROR(SEARCH(\"A\",C6)))</formula></cfRule></conditionalFormatting>"
            "<dataValidations count=\"2\"><dataValidation type=\"list\" allowBlank=\"true\" showErrorMessage=\"true\" "
            "sqref=\"C6:C10\"><formula1>\"AX,BX,CX\"</formula1></dataValidation>"
            "<dataValidation type=\"whole\" operator=\"between\" allowBlank=\"true\" showErrorMessage=\"true\" "
            "sqref=\"B6:B10\"><formula1>0</formula1><formula2>$B$20</formula2></dataValidation></dataValidations>"
            "<hyperlinks><hyperlink ref=\"A3\" r:id=\"rId1\" display=\"Sitio\"/><hyperlink ref=\"B3\" "
            "location=\"Datos!B20\" display=\"Total\"/></hyperlinks>"
            "<printOptions headings=\"false\" gridLines=\"false\" gridLinesSet=\"true\" horizontalCentered=\"true\" "
            "verticalCentered=\"false\"/>"
            "<pageMargins left=\"0.5\" right=\"0.5\" top=\"1\" bottom=\"1\" header=\"0.5\" footer=\"0.5\"/>"
            "<pageSetup paperSize=\"5\" scale=\"90\" orientation=\"landscape\"/>"
            "<headerFooter differentFirst=\"false\" "
            "differentOddEven=\"false\"><oddHeader>&amp;C&amp;A</oddHeader><oddFooter>&amp;CPágina "
            "&amp;P</oddFooter></headerFooter>"
            "<rowBreaks count=\"1\" manualBreakCount=\"1\"><brk id=\"10\" max=\"16383\" man=\"true\"/></rowBreaks>"
            "<drawing r:id=\"rId2\"/></worksheet>");
    p.emplace_back("xl/worksheets/_rels/sheet1.xml.rels",
                   std::string(kHead) +
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" "
                       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
                       "Target=\"https://www.example.com/dictamen\" TargetMode=\"External\"/>"
                       "<Relationship Id=\"rId2\" "
                       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing\" "
                       "Target=\"../drawings/drawing1.xml\"/>"
                       "</Relationships>");
    p.emplace_back(
        "xl/drawings/drawing1.xml",
        std::string(kHead) +
            "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
            "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" xmlns:r=\"" +
            kRel +
            "\" xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><xdr:twoCellAnchor "
            "editAs=\"oneCell\">"
            "<xdr:from><xdr:col>4</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>13</xdr:row><xdr:rowOff>0</xdr:rowOff></"
            "xdr:from>"
            "<xdr:to><xdr:col>10</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>28</xdr:row><xdr:rowOff>0</xdr:rowOff></"
            "xdr:to>"
            "<xdr:graphicFrame><xdr:nvGraphicFramePr><xdr:cNvPr id=\"0\" name=\"Gráfico "
            "1\"/><xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr>"
            "<xdr:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/></xdr:xfrm><a:graphic><a:graphicData "
            "uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\">"
            "<c:chart "
            "r:id=\"rId1\"/></a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:twoCellAnchor></"
            "xdr:wsDr>");
    p.emplace_back("xl/drawings/_rels/drawing1.xml.rels",
                   std::string(kHead) +
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" "
                       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart\" "
                       "Target=\"../charts/chart1.xml\"/>"
                       "</Relationships>");
    p.emplace_back(
        "xl/charts/chart1.xml",
        std::string(kHead) +
            "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
            "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/"
            "main\"><c:chart><c:title><c:tx><c:rich><a:bodyPr/><a:p><a:r><a:t>Importes</a:t></a:r></a:p></c:rich></"
            "c:tx><c:overlay val=\"0\"/></c:title>"
            "<c:autoTitleDeleted val=\"0\"/><c:plotArea><c:barChart><c:barDir val=\"col\"/><c:grouping "
            "val=\"clustered\"/><c:varyColors val=\"0\"/>"
            "<c:ser><c:idx val=\"0\"/><c:order val=\"0\"/><c:tx><c:strRef><c:f>Datos!$B$5</c:f></c:strRef></c:tx>"
            "<c:cat><c:strRef><c:f>Datos!$C$6:$C$10</c:f></c:strRef></c:cat><c:val><c:numRef><c:f>Datos!$B$6:$B$10</"
            "c:f></c:numRef></c:val></c:ser>"
            "<c:axId val=\"1\"/><c:axId val=\"2\"/></c:barChart><c:catAx><c:axId val=\"1\"/><c:scaling><c:orientation "
            "val=\"minMax\"/></c:scaling>"
            "<c:delete val=\"0\"/><c:axPos val=\"b\"/><c:crossAx val=\"2\"/></c:catAx><c:valAx><c:axId "
            "val=\"2\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
            "<c:delete val=\"0\"/><c:axPos val=\"l\"/><c:crossAx val=\"1\"/></c:valAx></c:plotArea><c:plotVisOnly "
            "val=\"1\"/></c:chart></c:chartSpace>");
    p.emplace_back("xl/worksheets/sheet2.xml",
                   std::string(kHead) + "<worksheet " + ns +
                       "><sheetData><row r=\"1\"><c r=\"A1\"><v>42</v></c></row></sheetData></worksheet>");
    return p;
}

// LibreOffice's document (a flat file of its own format) with each style name replaced by what
// the style sets, less what sets nothing (lines of style "none", the General number style), and
// without its metadata: two files whose formats are numbered differently compare by what their
// cells show.
std::string shown_document(const std::string& fods) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(fods.c_str()));
    auto root = doc.child("office:document");
    root.remove_child("office:meta");
    std::map<std::string, std::string> styles;
    auto automatic = root.child("office:automatic-styles");
    for (auto st : automatic.children()) {
        std::string props = st.name();
        for (auto a : st.attributes()) {
            const std::string name = a.name(), value = a.value();
            if (name == "style:name" || (name == "style:data-style-name" && value == "N0")) continue;
            props += " " + name + "=" + (styles.count(value) ? styles[value] : value);
        }
        for (auto child : st.children()) {
            props += " " + std::string(child.name()) + "{";
            for (auto a : child.attributes())
                if (std::string_view(a.value()) != "none") props += std::string(a.name()) + "=" + a.value() + ";";
            for (auto inner : child.children()) {
                std::ostringstream os;
                inner.print(os, "", pugi::format_raw);
                props += os.str();
            }
            props += "}";
        }
        styles[st.attribute("style:name").value()] = props;
    }
    root.remove_child(automatic);
    std::function<void(pugi::xml_node)> walk = [&](pugi::xml_node n) {
        for (auto a : n.attributes()) {
            const std::string_view name = a.name();
            // The sheet a validation's base cell names varies from run to run of the same file.
            if (name == "table:base-cell-address") {
                const std::string v = a.value();
                a = v.substr(v.find_last_of('.') + 1).c_str();
            }
            if (name == "table:style-name" || name == "table:default-cell-style-name" ||
                name == "style:data-style-name" || name == "style:page-layout-name")
                if (auto it = styles.find(a.value()); it != styles.end()) a = it->second.c_str();
        }
        for (auto c : n.children()) walk(c);
    };
    walk(root);
    // Page styles in the order of their names, whatever order the program listed them in.
    std::vector<std::string> pages;
    auto master = root.child("office:master-styles");
    for (auto page : master.children()) {
        std::ostringstream os;
        page.print(os, " ", pugi::format_indent);
        pages.push_back(os.str());
    }
    root.remove_child(master);
    std::sort(pages.begin(), pages.end());
    std::ostringstream os;
    root.print(os, " ", pugi::format_indent);
    for (const std::string& page : pages) os << page;
    return os.str();
}

// Whether `xml` holds an element whose printed form holds `what`.
bool holds(const std::string& xml, const std::string& what) { return xml.find(what) != std::string::npos; }

TEST(KeptParts, what_another_program_formatted_and_added_comes_back_from_a_save) {
    test::ScratchDir dir;
    const fs::path file = dir / "Dictamen.xlsx";
    const Parts original = formatted_workbook(50);
    ASSERT_TRUE(write_package(file, original));
    {
        auto app = Application::create();
        auto wb = app->workbooks().open(file);
        EXPECT_TRUE(wb->dropped_on_save().empty());
        EXPECT_FALSE(wb->sheet(2).visible());
        wb->sheet(1).range("B6").set_value(60.0);
        wb->save();
    }
    const std::map<std::string, std::string> before(original.begin(), original.end());
    const auto part = [&](const char* name) { return get_part(file, name); };
    // Fonts, alignments and every border style, cell by cell.
    const auto formats_before = cell_formats(before.at("xl/styles.xml"), before.at("xl/worksheets/sheet1.xml"));
    const auto formats_after = cell_formats(part("xl/styles.xml"), part("xl/worksheets/sheet1.xml"));
    for (const auto& [cell, format] : formats_before) EXPECT_EQ(formats_after.at(cell), format) << cell;
    EXPECT_TRUE(holds(part("xl/styles.xml"), "<dxfs count=\"3\">"));
    // A column's own format, for its empty cells: the same as a cell of that format shows.
    {
        pugi::xml_document sheet;
        ASSERT_TRUE(sheet.load_string(part("xl/worksheets/sheet1.xml").c_str()));
        auto col = sheet.child("worksheet").child("cols").find_child_by_attribute("col", "min", "4");
        ASSERT_TRUE(col);
        EXPECT_FALSE(col.attribute("width"));
        const std::string probe = std::string(kHead) + "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" s=\"" +
                                  col.attribute("style").value() + "\"/></row></sheetData></worksheet>";
        EXPECT_EQ(cell_formats(part("xl/styles.xml"), probe).at("A1"), formats_before.at("B6"));
    }
    // The sheet's elements that the layer does not read, each as it was and in the schema's order.
    const std::vector<std::string> after = root_children(part("xl/worksheets/sheet1.xml"));
    std::vector<std::string> names;
    for (const std::string& e : after) names.push_back(e.substr(1, e.find_first_of(" />") - 1));
    const std::vector<std::string> order = {"sheetPr",
                                            "dimension",
                                            "sheetViews",
                                            "sheetFormatPr",
                                            "cols",
                                            "sheetData",
                                            "autoFilter",
                                            "mergeCells",
                                            "conditionalFormatting",
                                            "conditionalFormatting",
                                            "conditionalFormatting",
                                            "dataValidations",
                                            "hyperlinks",
                                            "printOptions",
                                            "pageMargins",
                                            "pageSetup",
                                            "headerFooter",
                                            "rowBreaks",
                                            "drawing"};
    EXPECT_EQ(names, order);
    for (const std::string& e : root_children(before.at("xl/worksheets/sheet1.xml"))) {
        if (e.starts_with("<sheetData") || e.starts_with("<dimension") || e.starts_with("<cols") ||
            e.starts_with("<mergeCells"))
            continue;
        if (e.starts_with("<sheetViews")) continue;  // compared below, with the selection the layer keeps
        EXPECT_NE(std::find(after.begin(), after.end(), e), after.end()) << e;
    }
    const std::string views = after[2];
    EXPECT_TRUE(
        holds(views, "<pane xSplit=\"0\" ySplit=\"5\" topLeftCell=\"A6\" activePane=\"bottomLeft\" state=\"frozen\"/>"))
        << views;
    EXPECT_TRUE(holds(views, "zoomScale=\"120\"")) << views;
    EXPECT_TRUE(holds(views, "pane=\"bottomLeft\" activeCell=\"B7\"")) << views;
    // The link leads where it led, the chart and its drawing are there as they were.
    const std::string rels = part("xl/worksheets/_rels/sheet1.xml.rels");
    EXPECT_TRUE(
        holds(rels,
              "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
              "Target=\"https://www.example.com/dictamen\" TargetMode=\"External\""))
        << rels;
    EXPECT_TRUE(
        holds(rels,
              "Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing\" "
              "Target=\"../drawings/drawing1.xml\""))
        << rels;
    for (const char* kept : {"xl/drawings/drawing1.xml", "xl/drawings/_rels/drawing1.xml.rels", "xl/charts/chart1.xml",
                             "docProps/core.xml"})
        EXPECT_EQ(part(kept), before.at(kept)) << kept;
    EXPECT_TRUE(holds(part("[Content_Types].xml"),
                      "<Override PartName=\"/xl/charts/chart1.xml\" "
                      "ContentType=\"application/vnd.openxmlformats-officedocument.drawingml.chart+xml\"/>"));
    // The print area and the filter's range, and the very hidden sheet.
    const std::string book = part("xl/workbook.xml");
    EXPECT_TRUE(holds(
        book, "name=\"_xlnm.Print_Area\" vbProcedure=\"false\" localSheetId=\"0\">Datos!$A$1:$M$20</definedName>"))
        << book;
    EXPECT_TRUE(
        holds(book, "name=\"_xlnm._FilterDatabase\" vbProcedure=\"false\" localSheetId=\"0\">Datos!$A$5:$C$10<"))
        << book;
    EXPECT_TRUE(holds(book, "<sheet name=\"Oculta\" sheetId=\"2\" state=\"veryHidden\"")) << book;
    EXPECT_TRUE(holds(book, "<fileVersion appName=\"Calc\"/><workbookPr/>")) << book;
    // Saved again, the file is the same.
    {
        auto app = Application::create();
        auto wb = app->workbooks().open(file);
        wb->save_as(dir / "Otra.xlsx");
    }
    EXPECT_EQ(korvel::testing::read_package(dir / "Otra.xlsx"), korvel::testing::read_package(file));
}

TEST(KeptParts, rows_inserted_above_move_what_names_the_cells_below) {
    test::ScratchDir dir;
    const fs::path file = dir / "Dictamen.xlsx";
    ASSERT_TRUE(write_package(file, formatted_workbook(50)));
    {
        auto app = Application::create();
        auto wb = app->workbooks().open(file);
        wb->sheet(1).insert_rows(4, 2);  // above the filter, the validations and the formats
        wb->save();
    }
    const std::string sheet = get_part(file, "xl/worksheets/sheet1.xml");
    for (const char* moved :
         {"<autoFilter ref=\"A7:C12\"/>", "<conditionalFormatting sqref=\"B8:B12\">",
          "<formula>$B8&gt;$B$22/5</formula>", "<conditionalFormatting sqref=\"A8:A12\">", "SEARCH(\"A\",C8)",
          "sqref=\"C8:C12\"><formula1>\"AX,BX,CX\"</formula1>",
          "sqref=\"B8:B12\"><formula1>0</formula1><formula2>$B$22</formula2>", "<hyperlink ref=\"A3\"",
          "location=\"Datos!B22\"", "<brk id=\"12\"", "<mergeCell ref=\"A1:C1\"/>"})
        EXPECT_TRUE(holds(sheet, moved)) << moved << "\n" << sheet;
    const std::string book = get_part(file, "xl/workbook.xml");
    EXPECT_TRUE(holds(book, ">Datos!$A$1:$M$22</definedName>")) << book;
    EXPECT_TRUE(holds(book, ">Datos!$A$7:$C$12</definedName>")) << book;
    const std::string chart = get_part(file, "xl/charts/chart1.xml");
    EXPECT_TRUE(holds(chart, "<c:f>Datos!$B$8:$B$12</c:f>")) << chart;
    EXPECT_TRUE(holds(chart, "<c:f>Datos!$B$7</c:f>")) << chart;
    const std::string drawing = get_part(file, "xl/drawings/drawing1.xml");
    EXPECT_TRUE(holds(drawing, "<xdr:row>15</xdr:row>")) << drawing;
    EXPECT_TRUE(holds(drawing, "<xdr:row>30</xdr:row>")) << drawing;

    // Rows inserted below them leave them as they were, byte for byte.
    ASSERT_TRUE(write_package(file, formatted_workbook(50)));
    {
        auto app = Application::create();
        auto wb = app->workbooks().open(file);
        wb->sheet(1).insert_rows(40, 3);
        wb->save();
    }
    const Parts fresh = formatted_workbook(50);
    const std::map<std::string, std::string> parts(fresh.begin(), fresh.end());
    EXPECT_EQ(get_part(file, "xl/charts/chart1.xml"), parts.at("xl/charts/chart1.xml"));
    EXPECT_TRUE(holds(get_part(file, "xl/worksheets/sheet1.xml"), "<autoFilter ref=\"A5:C10\"/>"));
}

// LibreOffice reads our save of a workbook it formatted, edited in one cell, as it reads the
// workbook with that edit made: its document converted to its own format is the same but for
// what names the file it came from.
TEST(KeptParts, libreoffice_reads_our_save_as_the_workbook_it_formatted) {
    if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "soffice is not installed";
    test::ScratchDir dir;
    fs::create_directories(dir / "ours");
    fs::create_directories(dir / "edited");
    ASSERT_TRUE(write_package(dir / "ours" / "Dictamen.xlsx", formatted_workbook(50)));
    ASSERT_TRUE(write_package(dir / "edited" / "Dictamen.xlsx", formatted_workbook(60)));
    {
        auto app = Application::create();
        auto wb = app->workbooks().open(dir / "ours" / "Dictamen.xlsx");
        wb->sheet(1).range("B6").set_value(60.0);
        wb->save();
    }
    const auto document = [&](const fs::path& file) {
        EXPECT_EQ(korvel::testing::libreoffice_convert(file, "fods", dir / "profile", false), 0);
        std::ifstream in(fs::path(file).replace_extension(".fods"), std::ios::binary);
        return shown_document(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    };
    const std::string ours = document(dir / "ours" / "Dictamen.xlsx");
    const std::string edited = document(dir / "edited" / "Dictamen.xlsx");
    ASSERT_FALSE(edited.empty());
    // What the comparison covers is there to compare.
    for (const char* seen :
         {"table:content-validation ", "calcext:conditional-format ", "table:database-range ",
          "table:print-ranges=\"Datos.A1:Datos.M20\"", "chart:chart", "xlink:href=\"https://www.example.com/dictamen\"",
          "fo:font-weight=bold", "fo:text-align=center", "double", "fo:font-style=italic", "fo:color=#c9211e",
          "table:display=false", "fo:break-before=page"})
        EXPECT_NE(edited.find(seen), std::string::npos) << seen;
    if (ours == edited) return;
    std::istringstream a(ours), b(edited);
    std::string la, lb;
    int line = 0, shown = 0;
    while (std::getline(a, la) && std::getline(b, lb) && shown < 10) {
        ++line;
        if (la != lb) {
            ADD_FAILURE() << "line " << line << "\nours:   " << la << "\nedited: " << lb;
            ++shown;
        }
    }
    EXPECT_EQ(ours.size(), edited.size());
}

// A comment another program put on a cell moves with it as rows are inserted above, and so does
// the box its drawing shows.
TEST(KeptParts, a_comment_moves_with_its_cell) {
    test::ScratchDir dir;
    const fs::path file = dir / "Comentado.xls";
    {
        auto app = Application::create();
        auto wb = app->workbooks().add();
        wb->sheet(1).range("A1").set_value(Variant(std::string("RFC")));
        wb->save_as(file);
    }
    test::add_comment(file, "Ana", "Revisar");
    {
        auto app = Application::create();
        auto wb = app->workbooks().open(file);
        wb->sheet(1).insert_rows(1, 2);
        wb->save();
    }
    EXPECT_TRUE(holds(get_part(file, "xl/comments1.xml"), "<comment ref=\"A3\""));
    const std::string drawing = get_part(file, "xl/drawings/vmlDrawing1.vml");
    EXPECT_TRUE(holds(drawing, "<x:Anchor>1, 15, 2, 2, 3, 15, 5, 16</x:Anchor>")) << drawing;
    EXPECT_TRUE(holds(drawing, "<x:Row>2</x:Row>")) << drawing;
}

// Rows of a height of their own or hidden are kept for each row, so each counts as a cell against
// what a sheet may hold: a file of nothing but hidden rows past that is refused on opening, and
// a workbook that would be such a file is refused by its save.
TEST(KeptParts, rows_of_their_own_height_count_against_the_caps) {
    test::ScratchDir dir;
    std::string rows;
    for (int r = 1; r <= 70; ++r) rows += "<row r=\"" + std::to_string(r) + "\" hidden=\"1\"/>";
    Parts parts = formatted_workbook(50);
    for (auto& [name, content] : parts)
        if (name == "xl/worksheets/sheet2.xml")
            content = std::string(kHead) + "<worksheet xmlns=\"" + kMain + "\"><sheetData>" + rows +
                      "</sheetData></worksheet>";
    const fs::path file = dir / "Filas.xlsx";
    ASSERT_TRUE(write_package(file, parts));
    auto app = Application::create();
    {
        CellLimitsForTest caps(60, 10000);
        EXPECT_THROW(app->workbooks().open(file), VbError);
    }
    auto wb = app->workbooks().open(file);
    CellLimitsForTest caps(60, 10000);
    EXPECT_THROW(wb->save_as(dir / "Otra.xlsx"), VbError);
    EXPECT_FALSE(fs::exists(dir / "Otra.xlsx"));
}

// A seeded generator of workbooks another program formatted and extended: random fonts, lines and
// alignments on random cells, and a random choice of validations, conditional formats, a filter,
// links, page breaks and set-up, merged areas and a print area on random rows; then, half the
// time, rows inserted at a random place. The oracle is the file as it was: every cell's format
// is what it was at its place (moved with its row), and every element is what the generator
// writes for its rows moved by the rule of an insertion (a row at or below the insertion point
// moves down by the rows inserted). KORVEL_KEPT_SEED and KORVEL_KEPT_COUNT set the seed and the
// number of workbooks.
struct Generated {
    Parts parts;
    std::map<int, std::string> row_formats;  // by row: its own height, "/hidden" when hidden
    std::vector<std::string> elements;  // the sheet's elements after its cells, as the generator wrote them
    std::string print_area;
};

std::string cell_name(int row, int col) {
    return std::string(1, static_cast<char>('A' + col - 1)) + std::to_string(row);
}

// The elements and print area for rows placed by `row`, which maps a row of the file to the row
// it is expected at (the same row when nothing was inserted).
struct ElementPlan {
    bool filter, formats, validation, link, breaks, setup, merged;
    int r1, r2, r3, r4, limit_row, link_row, break_row, merge_row, area_top, area_bottom;
};

std::vector<std::string> plan_elements(const ElementPlan& p, const std::function<int(int)>& row) {
    std::vector<std::string> out;
    const auto area = [&](int a, int c1, int b, int c2) { return cell_name(row(a), c1) + ":" + cell_name(row(b), c2); };
    if (p.filter) out.push_back("<autoFilter ref=\"" + area(p.r1, 1, p.r2, 4) + "\"/>");
    if (p.merged)
        out.push_back("<mergeCells count=\"1\"><mergeCell ref=\"" + area(p.merge_row, 5, p.merge_row + 1, 6) +
                      "\"/></mergeCells>");
    if (p.formats) {
        out.push_back("<conditionalFormatting sqref=\"" + area(p.r1, 2, p.r2, 2) +
                      "\"><cfRule type=\"expression\" priority=\"1\" dxfId=\"0\"><formula>$B" +
                      std::to_string(row(p.r1)) + "&gt;$F$" + std::to_string(row(p.limit_row)) +
                      "</formula></cfRule></conditionalFormatting>");
        out.push_back("<conditionalFormatting sqref=\"" + area(p.r3, 3, p.r4, 3) +
                      "\"><cfRule type=\"cellIs\" priority=\"2\" operator=\"lessThan\" "
                      "dxfId=\"0\"><formula>0</formula></cfRule></conditionalFormatting>");
    }
    if (p.validation)
        out.push_back(
            "<dataValidations count=\"1\"><dataValidation type=\"whole\" operator=\"lessThanOrEqual\" "
            "allowBlank=\"true\" sqref=\"" +
            area(p.r3, 4, p.r4, 4) + "\"><formula1>$F$" + std::to_string(row(p.limit_row)) +
            "</formula1></dataValidation></dataValidations>");
    if (p.link)
        out.push_back("<hyperlinks><hyperlink ref=\"" + cell_name(row(p.link_row), 1) +
                      "\" r:id=\"rId1\"/></hyperlinks>");
    if (p.setup) out.push_back("<pageSetup paperSize=\"5\" orientation=\"landscape\"/>");
    if (p.breaks)
        out.push_back("<rowBreaks count=\"1\" manualBreakCount=\"1\"><brk id=\"" +
                      std::to_string(row(p.break_row + 1) - 1) + "\" max=\"16383\" man=\"1\"/></rowBreaks>");
    return out;
}

Generated generate(std::mt19937& rng, const ElementPlan& plan) {
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const std::string ns = std::string("xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel + "\"";
    std::string fonts = "<font><sz val=\"10\"/><name val=\"Arial\"/></font>";
    const int font_count = pick(1, 5);
    for (int i = 0; i < font_count; ++i) {
        fonts += "<font>";
        for (const char* flag : {"b", "i", "strike"})
            if (pick(0, 1)) fonts += std::string("<") + flag + " val=\"true\"/>";
        if (pick(0, 1)) fonts += "<u val=\"" + std::string(pick(0, 1) ? "single" : "double") + "\"/>";
        char color[16];
        std::snprintf(color, sizeof color, "FF%06X", pick(0, 0xFFFFFF));
        fonts += "<sz val=\"" + std::to_string(pick(6, 28)) + "\"/><color rgb=\"" + color + "\"/><name val=\"" +
                 (pick(0, 1) ? "DejaVu Sans" : "Liberation Serif") + "\"/></font>";
    }
    std::string borders = "<border><left/><right/><top/><bottom/><diagonal/></border>";
    const int border_count = pick(1, 6);
    for (int i = 0; i < border_count; ++i) {
        borders += "<border>";
        for (const char* edge : {"left", "right", "top", "bottom"}) {
            const int style = pick(-1, static_cast<int>(std::size(kBorderStyles)) - 1);
            if (style < 0) {
                borders += std::string("<") + edge + "/>";
                continue;
            }
            char color[16];
            std::snprintf(color, sizeof color, "FF%06X", pick(0, 0xFFFFFF));
            borders += std::string("<") + edge + " style=\"" + kBorderStyles[style] + "\"><color rgb=\"" + color +
                       "\"/></" + edge + ">";
        }
        borders += "<diagonal/></border>";
    }
    static constexpr const char* kHorizontal[] = {"",     "left",    "center",           "right",
                                                  "fill", "justify", "centerContinuous", "distributed"};
    static constexpr const char* kVertical[] = {"", "top", "center", "justify", "distributed"};
    const int xf_count = pick(1, 10);
    std::string xfs = "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
    for (int i = 0; i < xf_count; ++i) {
        xfs += "<xf numFmtId=\"0\" fontId=\"" + std::to_string(pick(0, font_count)) + "\" fillId=\"0\" borderId=\"" +
               std::to_string(pick(0, border_count)) + "\" xfId=\"0\" applyFont=\"1\" applyBorder=\"1\">";
        const char* h = kHorizontal[pick(0, 7)];
        const char* v = kVertical[pick(0, 4)];
        const int indent = std::string_view(h) == "left" || std::string_view(h) == "right" ? pick(0, 3) : 0;
        xfs += "<alignment";
        if (*h) xfs += std::string(" horizontal=\"") + h + "\"";
        if (*v) xfs += std::string(" vertical=\"") + v + "\"";
        if (indent) xfs += " indent=\"" + std::to_string(indent) + "\"";
        if (pick(0, 1)) xfs += " wrapText=\"1\"";
        xfs += "/></xf>";
    }
    Generated g;
    std::string rows;
    for (int r = 1; r <= 30; ++r) {
        // Some rows of a height of their own or hidden, with cells or without, as LibreOffice
        // writes every row: with its height, custom or not.
        const bool custom = pick(0, 5) == 0, hidden = pick(0, 7) == 0;
        const std::string height = std::to_string(pick(5, 60)) + (pick(0, 1) ? ".75" : "");
        if (custom || hidden) g.row_formats[r] = (custom ? height : "") + (hidden ? "/hidden" : "");
        const bool cells = pick(0, 3) != 0;
        if (!cells && !custom && !hidden) continue;
        rows += "<row r=\"" + std::to_string(r) + "\" ht=\"" + (custom ? height : "12.8") + "\" customHeight=\"" +
                (custom ? "true" : "false") + "\" hidden=\"" + (hidden ? "true" : "false") + "\">";
        for (int c = 1; c <= 6 && cells; ++c)
            if (pick(0, 2))
                rows += "<c r=\"" + cell_name(r, c) + "\" s=\"" + std::to_string(pick(0, xf_count)) + "\"><v>" +
                        std::to_string(pick(-50, 500)) + "</v></c>";
        rows += "</row>";
    }
    g.elements = plan_elements(plan, [](int r) { return r; });
    std::string tail;
    for (const std::string& e : g.elements) tail += e;
    g.print_area = "Hoja!$A$" + std::to_string(plan.area_top) + ":$F$" + std::to_string(plan.area_bottom);
    g.parts = {
        {"[Content_Types].xml",
         std::string(kHead) +
             "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
        {"_rels/.rels", std::string(kHead) +
                            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                            "<Relationship Id=\"rId1\" "
                            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                            "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/_rels/workbook.xml.rels",
         std::string(kHead) + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                              "<Relationship Id=\"rId1\" "
                              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                              "Target=\"styles.xml\"/>"
                              "<Relationship Id=\"rId2\" "
                              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                              "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/workbook.xml", std::string(kHead) + "<workbook " + ns +
                                "><sheets><sheet name=\"Hoja\" sheetId=\"1\" r:id=\"rId2\"/></sheets><definedNames>"
                                "<definedName name=\"_xlnm.Print_Area\" localSheetId=\"0\">" +
                                g.print_area + "</definedName></definedNames></workbook>"},
        {"xl/styles.xml", std::string(kHead) + "<styleSheet xmlns=\"" + kMain + "\"><fonts count=\"" +
                              std::to_string(font_count + 1) + "\">" + fonts +
                              "</fonts><fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
                              "<fill><patternFill patternType=\"gray125\"/></fill></fills><borders count=\"" +
                              std::to_string(border_count + 1) + "\">" + borders + "</borders><cellXfs count=\"" +
                              std::to_string(xf_count + 1) + "\">" + xfs +
                              "</cellXfs><dxfs count=\"1\"><dxf><font><b val=\"1\"/></font></dxf></dxfs></styleSheet>"},
        {"xl/worksheets/sheet1.xml",
         std::string(kHead) + "<worksheet " + ns + "><sheetData>" + rows + "</sheetData>" + tail + "</worksheet>"},
        {"xl/worksheets/_rels/sheet1.xml.rels",
         std::string(kHead) + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                              "<Relationship Id=\"rId1\" "
                              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
                              "Target=\"https://example.com/\" TargetMode=\"External\"/></Relationships>"},
    };
    return g;
}

// `xml` as pugixml prints it, so that texts compare whatever their escapes.
std::string canonical(const std::string& xml) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
    return korvel::testing::printed(doc.first_child());
}

TEST(KeptParts, generated_workbooks_keep_their_formats_and_elements_through_saves_and_insertions) {
    const char* seed_env = std::getenv("KORVEL_KEPT_SEED");
    const char* count_env = std::getenv("KORVEL_KEPT_COUNT");
    const unsigned first = seed_env ? static_cast<unsigned>(std::strtoul(seed_env, nullptr, 10)) : 1;
    const unsigned count = count_env ? static_cast<unsigned>(std::strtoul(count_env, nullptr, 10)) : 150;
    test::ScratchDir dir;
    for (unsigned seed = first; seed < first + count; ++seed) {
        SCOPED_TRACE("KORVEL_KEPT_SEED=" + std::to_string(seed) + " KORVEL_KEPT_COUNT=1");
        std::mt19937 rng(seed);
        const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        ElementPlan plan{};
        plan.filter = pick(0, 1), plan.formats = pick(0, 1), plan.validation = pick(0, 1), plan.link = pick(0, 1);
        plan.breaks = pick(0, 1), plan.setup = pick(0, 1), plan.merged = pick(0, 1);
        plan.r1 = pick(1, 25), plan.r2 = plan.r1 + pick(0, 8), plan.r3 = pick(1, 25), plan.r4 = plan.r3 + pick(0, 8);
        plan.limit_row = pick(1, 40), plan.link_row = pick(1, 30), plan.break_row = pick(1, 30),
        plan.merge_row = pick(1, 30);
        plan.area_top = pick(1, 10), plan.area_bottom = plan.area_top + pick(0, 30);
        const Generated g = generate(rng, plan);
        const fs::path file = dir / ("Generado" + std::to_string(seed) + ".xlsx");
        ASSERT_TRUE(write_package(file, g.parts));
        const bool insert = pick(0, 1);
        // Mostly at or next to a row the elements name, where an off-by-one shows.
        const int named[] = {
            plan.r1,        plan.r2,       plan.r3,         plan.r4, plan.limit_row, plan.link_row, plan.break_row + 1,
            plan.merge_row, plan.area_top, plan.area_bottom};
        const int at = pick(0, 3) ? std::max(1, named[pick(0, 9)] + pick(-1, 1)) : pick(1, 35), rows = pick(1, 3);
        {
            auto app = Application::create();
            auto wb = app->workbooks().open(file);
            if (insert) wb->sheet(1).insert_rows(at, rows);
            wb->save();
        }
        const auto moved = [&](int r) { return insert && r >= at ? r + rows : r; };
        // Every cell's format, at its place.
        const std::map<std::string, std::string> parts(g.parts.begin(), g.parts.end());
        const auto before = cell_formats(parts.at("xl/styles.xml"), parts.at("xl/worksheets/sheet1.xml"));
        const auto after = cell_formats(get_part(file, "xl/styles.xml"), get_part(file, "xl/worksheets/sheet1.xml"));
        for (const auto& [cell, format] : before) {
            const size_t digits = cell.find_first_of("0123456789");
            const std::string place = cell.substr(0, digits) + std::to_string(moved(std::stoi(cell.substr(digits))));
            EXPECT_EQ(after.count(place) ? after.at(place) : "(none)", format) << cell << " at " << place;
        }
        // Every element, its rows moved, in the order written.
        std::vector<std::string> expected;
        for (const std::string& e : plan_elements(plan, moved)) expected.push_back(canonical(e));
        std::vector<std::string> found;
        for (const std::string& e : root_children(get_part(file, "xl/worksheets/sheet1.xml")))
            if (!e.starts_with("<sheetData") && !e.starts_with("<dimension") && !e.starts_with("<sheetViews") &&
                !e.starts_with("<sheetFormatPr") && !e.starts_with("<cols"))
                found.push_back(e);
        EXPECT_EQ(found, expected);
        // Every row's own height and hidden state, at its place.
        std::map<int, std::string> rows_expected, rows_found;
        for (const auto& [r, format] : g.row_formats) rows_expected[moved(r)] = format;
        pugi::xml_document saved;
        ASSERT_TRUE(saved.load_string(get_part(file, "xl/worksheets/sheet1.xml").c_str()));
        for (auto row : saved.child("worksheet").child("sheetData").children("row")) {
            const bool custom = row.attribute("customHeight").as_bool(), hidden = row.attribute("hidden").as_bool();
            if (custom || hidden)
                rows_found[row.attribute("r").as_int()] =
                    (custom ? std::string(row.attribute("ht").value()) : "") + (hidden ? "/hidden" : "");
        }
        EXPECT_EQ(rows_found, rows_expected);
        const std::string area =
            "Hoja!$A$" + std::to_string(moved(plan.area_top)) + ":$F$" + std::to_string(moved(plan.area_bottom));
        EXPECT_TRUE(holds(get_part(file, "xl/workbook.xml"), ">" + area + "</definedName>")) << area;
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
}  // namespace korvel::xl
