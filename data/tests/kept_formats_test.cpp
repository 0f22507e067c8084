// A report's workbook of 2008 saved again by the program is its file byte for byte; formatted and
// extended in another spreadsheet program, it comes back from the program's save with what that
// program added, and LibreOffice reads it so.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <pugixml.hpp>

#include "data/layout.h"
#include "data/tests/data_set.h"
#include "platform/xl/range.h"
#include "platform/xl/worksheet.h"
#include "testing/run_quiet.h"
#include "testing/workbook_parts.h"

namespace korvel::data {
namespace {

using korvel::testing::read_package;
using korvel::testing::WorkbookParts;
using test::App;
using test::data_set;
using test::Scratch;

std::string& part(WorkbookParts& parts, const std::string& name) {
    for (auto& [n, content] : parts)
        if (n == name) return content;
    ADD_FAILURE() << "no part " << name;
    static std::string none;
    return none;
}

// What LibreOffice leaves in a report's workbook whose user, in it, made the title of the first
// annex sheet bold, red, centred and framed with a double line, froze its head, added a list of
// allowed values, a filter, conditional formats and a print area: the sheet's part and the
// styles and workbook parts so changed.
void format_as_another_program(WorkbookParts& parts, const std::string& sheet_part, int sheet_index,
                               const std::string& sheet_name) {
    pugi::xml_document styles;
    ASSERT_TRUE(styles.load_string(part(parts, "xl/styles.xml").c_str()));
    auto ss = styles.child("styleSheet");
    auto fonts = ss.child("fonts");
    pugi::xml_document font;
    font.load_string("<font><b val=\"true\"/><sz val=\"14\"/><color rgb=\"FFC9211E\"/><name val=\"Arial\"/></font>");
    fonts.append_copy(font.first_child());
    const int font_id =
        static_cast<int>(std::distance(fonts.children("font").begin(), fonts.children("font").end())) - 1;
    fonts.attribute("count") = font_id + 1;
    auto borders = ss.child("borders");
    pugi::xml_document border;
    border.load_string(
        "<border><left style=\"double\"><color rgb=\"FF000000\"/></left><right style=\"double\"><color "
        "rgb=\"FF000000\"/></right><top style=\"mediumDashDot\"><color rgb=\"FF3465A4\"/></top><bottom "
        "style=\"hair\"/><diagonal/></border>");
    borders.append_copy(border.first_child());
    const int border_id =
        static_cast<int>(std::distance(borders.children("border").begin(), borders.children("border").end())) - 1;
    borders.attribute("count") = border_id + 1;
    pugi::xml_document sheet;
    ASSERT_TRUE(sheet.load_string(part(parts, sheet_part).c_str()));
    auto ws = sheet.child("worksheet");
    auto a1 = ws.child("sheetData").child("row").child("c");
    auto xfs = ss.child("cellXfs");
    unsigned old_xf = a1.attribute("s").as_uint();
    unsigned i = 0;
    pugi::xml_node copied;
    for (auto xf : xfs.children("xf"))
        if (i++ == old_xf) copied = xf;
    pugi::xml_node title = xfs.append_copy(copied);
    title.attribute("fontId") = font_id;
    title.attribute("borderId") = border_id;
    title.remove_child("alignment");
    auto al = title.prepend_child("alignment");
    al.append_attribute("horizontal") = "center";
    al.append_attribute("vertical") = "center";
    xfs.attribute("count") = i + 1;
    (a1.attribute("s") ? a1.attribute("s") : a1.append_attribute("s")) = i;
    // The sheet's head frozen, a filter, formats and a list.
    auto view = ws.child("sheetViews").child("sheetView");
    auto pane = view.prepend_child("pane");
    pane.append_attribute("ySplit") = "4";
    pane.append_attribute("topLeftCell") = "A5";
    pane.append_attribute("activePane") = "bottomLeft";
    pane.append_attribute("state") = "frozen";
    view.child("selection").append_attribute("pane") = "bottomLeft";
    pugi::xml_document added;
    added.load_string(
        "<x><autoFilter ref=\"A4:D40\"/>"
        "<conditionalFormatting sqref=\"C5:C40\"><cfRule type=\"cellIs\" priority=\"1\" operator=\"lessThan\" "
        "dxfId=\"0\"><formula>0</formula></cfRule></conditionalFormatting>"
        "<conditionalFormatting sqref=\"D5:D40\"><cfRule type=\"expression\" priority=\"2\" "
        "dxfId=\"0\"><formula>$D5&gt;$C5</formula></cfRule></conditionalFormatting>"
        "<conditionalFormatting sqref=\"B5:B40\"><cfRule type=\"containsBlanks\" priority=\"3\" "
        "dxfId=\"0\"><formula>LEN(TRIM(B5))=0</formula></cfRule></conditionalFormatting>"
        "<dataValidations count=\"2\"><dataValidation type=\"list\" allowBlank=\"true\" showErrorMessage=\"true\" "
        "sqref=\"E5:E40\"><formula1>\"SI,NO\"</formula1></dataValidation><dataValidation type=\"decimal\" "
        "operator=\"greaterThanOrEqual\" allowBlank=\"true\" showErrorMessage=\"true\" "
        "sqref=\"F5:F40\"><formula1>0</formula1></dataValidation></dataValidations>"
        "<pageSetup paperSize=\"5\" orientation=\"landscape\"/></x>");
    pugi::xml_node at =
        ws.insert_copy_after(added.first_child().first_child(),
                             ws.child("sheetProtection") ? ws.child("sheetProtection") : ws.child("sheetData"));
    if (auto merged = ws.child("mergeCells")) at = merged;
    for (auto e = added.first_child().first_child().next_sibling(); e; e = e.next_sibling())
        at = ws.insert_copy_after(e, at);
    pugi::xml_document dxf;
    dxf.load_string("<dxfs count=\"1\"><dxf><font><b val=\"1\"/><color rgb=\"FF9C0006\"/></font></dxf></dxfs>");
    ss.insert_copy_after(dxf.first_child(), ss.child("cellStyles"));
    pugi::xml_document book;
    ASSERT_TRUE(book.load_string(part(parts, "xl/workbook.xml").c_str()));
    auto names = book.child("workbook").child("definedNames");
    auto print = names.append_child("definedName");
    print.append_attribute("name") = "_xlnm.Print_Area";
    print.append_attribute("localSheetId") = sheet_index;
    print.text() = ("'" + sheet_name + "'!$A$1:$F$40").c_str();
    // The filter's range, which LibreOffice names beside the filter.
    auto filter = names.append_child("definedName");
    filter.append_attribute("name") = "_xlnm._FilterDatabase";
    filter.append_attribute("localSheetId") = sheet_index;
    filter.append_attribute("hidden") = "1";
    filter.text() = ("'" + sheet_name + "'!$A$4:$D$40").c_str();
    for (auto [doc, name] :
         {std::pair{&styles, "xl/styles.xml"}, {&sheet, sheet_part.c_str()}, {&book, "xl/workbook.xml"}}) {
        std::ostringstream os;
        doc->save(os, "", pugi::format_raw);
        part(parts, name) = os.str();
    }
}

TEST(KeptFormats, a_2008_report_workbook_formatted_elsewhere_comes_back_from_a_save) {
    Scratch scratch;
    const auto book = test::unpack_template(data_set() / templates_file(2008), 2008, 1, scratch.path());
    ASSERT_FALSE(book.empty());
    App app;
    // Saved again as it is, every part is what it was.
    {
        auto wb = app->workbooks().open(book);
        wb->save_as(scratch / "Otra vez.xls");
        wb->close(false);
    }
    EXPECT_EQ(read_package(scratch / "Otra vez.xls"), read_package(book));

    WorkbookParts parts = read_package(book);
    std::string sheet_part, name;
    int sheet_index = -1;
    {
        auto wb = app->workbooks().open(book);
        name = template_layout(2008, 1).annexes.front().sheet;
        for (int i = 1; i <= wb->sheet_count() && sheet_index < 0; ++i)
            if (wb->sheet(i).name() == name) sheet_index = i - 1;
        ASSERT_GE(sheet_index, 0);
        sheet_part = "xl/worksheets/sheet" + std::to_string(sheet_index + 1) + ".xml";
        wb->close(false);
    }
    format_as_another_program(parts, sheet_part, sheet_index, name);
    const auto formatted = scratch / "Formateado.xls";
    ASSERT_TRUE(korvel::testing::write_package(formatted, parts));
    {
        auto wb = app->workbooks().open(formatted);
        xl::Worksheet& ws = wb->sheet(sheet_index + 1);
        // One cell the user may type into.
        bool typed = false;
        for (int32_t r = 5; r < 60 && !typed; ++r)
            for (int32_t c = 2; c < 12 && !typed; ++c)
                if (!ws.cells(r, c).locked() && !ws.cells(r, c).has_formula()) {
                    ws.cells(r, c).set_value(1234.0);
                    typed = true;
                }
        EXPECT_TRUE(typed);
        wb->save();
    }
    WorkbookParts saved = read_package(formatted);
    const auto before = korvel::testing::cell_formats(part(parts, "xl/styles.xml"), part(parts, sheet_part));
    const auto after = korvel::testing::cell_formats(part(saved, "xl/styles.xml"), part(saved, sheet_part));
    ASSERT_TRUE(before.count("A1") && before.at("A1").find("<b val=\"true\"/>") != std::string::npos);
    for (const auto& [cell, format] : before) EXPECT_EQ(after.count(cell) ? after.at(cell) : "", format) << cell;
    const auto elements = korvel::testing::root_children(part(saved, sheet_part));
    for (const std::string& e : korvel::testing::root_children(part(parts, sheet_part)))
        if (e.starts_with("<autoFilter") || e.starts_with("<conditionalFormatting") ||
            e.starts_with("<dataValidations") || e.starts_with("<pageSetup"))
            EXPECT_NE(std::find(elements.begin(), elements.end(), e), elements.end()) << e;
    EXPECT_NE(part(saved, sheet_part)
                  .find("<pane ySplit=\"4\" topLeftCell=\"A5\" activePane=\"bottomLeft\" state=\"frozen\"/>"),
              std::string::npos);
    EXPECT_NE(part(saved, "xl/workbook.xml")
                  .find("localSheetId=\"" + std::to_string(sheet_index) + "\">'" + name + "'!$A$1:$F$40<"),
              std::string::npos);
    EXPECT_NE(part(saved, "xl/styles.xml").find("<dxfs count=\"1\">"), std::string::npos);

    // LibreOffice reads them in our save.
    if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "soffice is not installed";
    ASSERT_EQ(korvel::testing::libreoffice_convert(formatted, "fods", scratch / "profile", false), 0);
    std::ifstream in(scratch / "Formateado.fods", std::ios::binary);
    const std::string fods((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string quoted = "&apos;" + name + "&apos;.";
    for (const std::string& seen :
         {"table:print-ranges=\"" + quoted + "A1:" + quoted + "F40\"",
          "table:target-range-address=\"" + quoted + "A4:" + quoted + "D40\"",
          std::string("table:condition=\"of:cell-content-is-in-list(&quot;SI&quot;;&quot;NO&quot;)\""),
          "calcext:target-range-address=\"" + quoted + "C5:" + quoted + "C40\"", std::string("fo:font-weight=\"bold\""),
          std::string("fo:color=\"#c9211e\""), std::string("fo:text-align=\"center\""), std::string("double")})
        EXPECT_NE(fods.find(seen), std::string::npos) << seen;
}

}  // namespace
}  // namespace korvel::data
