// Hostile workbooks: small packages whose parts ask for gigabytes once read, fill-downs whose
// cells would each build a tree, and bytes that are not UTF-8.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/hostile_inputs/inputs.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "testing/replaced_members.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;
using korvel::Variant;
using korvel::testing::Piece;
using Parts = std::map<std::string, std::vector<Piece>>;

// kHead opens a worksheet part and kTail closes it; kSst stops before its closing '>' so
// attributes such as count can follow.
const std::string kHead = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
const std::string kTail = "</sheetData></worksheet>";
const std::string kSst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";

// Reserves once, e.g. "<c/>" × 250,000 reserves exactly 1,000,000 bytes.
std::string repeated(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// A workbook of `sheets` sheets saved by the layer, its parts named in `parts` replaced.
void hostile_workbook(const fs::path& file, const Parts& parts, int sheets = 1) {
    // The base workbook is saved beside the target and removed after the copy.
    const fs::path base = file.parent_path() / "base.xls";
    {
        auto app = korvel::xl::Application::create();
        auto wb = app->workbooks().add();
        // A new workbook already has sheet_count() sheets; more are added as Hoja<n> up to
        // `sheets`, none when that count is already reached.
        for (int i = wb->sheet_count() + 1; i <= sheets; ++i) wb->add_sheet("Hoja" + std::to_string(i));
        // Every sheet gets A1 = "x", so each sheet part exists with a cell in it.
        for (int i = 1; i <= sheets; ++i) wb->sheet(i).range("A1").set_value(Variant(std::string("x")));
        wb->save_as(base);
        wb->close();
    }
    // Each Piece is text with a repeat count, so Piece{1,000,000 bytes, 200} writes 200 MB; parts
    // not named in `parts` are copied from the base.
    korvel::testing::write_repeating_zip(file, korvel::testing::members_replaced(base, parts));
    fs::remove(base);
}

}  // namespace

// Reports the sheet count and the used range of sheet 1 only; a VbError becomes the refusal, and
// any other exception leaves this function.
std::string open_workbook(const fs::path& file) {
    auto app = korvel::xl::Application::create();
    try {
        auto wb = app->workbooks().open(file);
        const auto used = wb->sheet(1).used_range();
        return "opened: " + std::to_string(wb->sheet_count()) + " sheet(s), used " + used.address();
    } catch (const korvel::VbError& e) {
        return "refused: " + e.description();
    }
}

namespace {

// `parts` and `sheets` are copied into the make closure, so each Input rebuilds its own workbook.
Input workbook(const char* fault, const char* name, Parts parts, int sheets = 1) {
    return Input{
        fault, name,
        [parts, sheets](const fs::path& dir, const fs::path&) { hostile_workbook(dir / "hostile.xls", parts, sheets); },
        [](const fs::path& dir, const fs::path&) { return open_workbook(dir / "hostile.xls"); }};
}

// Replaces only the first sheet's part.
Parts sheet(std::vector<Piece> pieces) { return {{"xl/worksheets/sheet1.xml", std::move(pieces)}}; }

}  // namespace

// B2 holds the user's work, saved as ACME.xls in the report folder.
void make_existing_report(const fs::path& report) {
    auto app = korvel::xl::Application::create();
    auto wb = app->workbooks().add();
    wb->sheet(1).range("B2").set_value(Variant(std::string("trabajo del usuario")));
    wb->save_as(report / "ACME.xls");
    wb->close();
}

std::vector<Input> workbook_inputs() {
    // One row of ten value cells; 100 rows of it make the 1,000-cell part and 200,000 rows the 2
    // million cells.
    const std::string ten_cells = "<row>" + repeated("<c><v>1</v></c>", 10) + "</row>";
    // A1 opens a shared formula over A1:A100000 with si 0 and leaves its text open; 99,999
    // fill_cell rows then cover A2 to A100000.
    const std::string fill_head = kHead + "<row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A100000\" si=\"0\">";
    const std::string fill_cell = "<row><c><f t=\"shared\" si=\"0\"/></c></row>";
    // 400 references: letter 'A' + c % 26 and row c / 26 + 1, e.g. c = 2 gives C1, c = 26 gives
    // A2, c = 27 gives B2.
    std::string many_refs = "A1";
    for (int c = 2; c <= 400; ++c)
        many_refs += "+" + std::string(1, static_cast<char>('A' + c % 26)) + std::to_string(c / 26 + 1);
    std::string many_sheets;
    // Every sheet entry points to rId1, so all 20,000 sheets name one relationship and one part.
    for (int i = 1; i <= 20'000; ++i)
        many_sheets +=
            "<sheet name=\"S" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i) + "\" r:id=\"rId1\"/>";
    std::string five_thousand_sheets;
    for (int i = 1; i <= 5'000; ++i)
        five_thousand_sheets +=
            "<sheet name=\"H" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i) + "\" r:id=\"rId1\"/>";
    // Head, then 240 copies of 1,000,000 'a' (240 MB), then tail; used for both sheets and the
    // shared strings.
    const auto long_text = [](const std::string& head, const std::string& tail) {
        return std::vector<Piece>{Piece{head, 1}, Piece{std::string(1'000'000, 'a'), 240}, Piece{tail, 1}};
    };
    // Sizes follow from the counts, e.g. repeated(ten_cells, 10,000) × 100 gives 1,000,000 rows of
    // ten cells, and "<c/>" × 250,000 × 240 gives 60 million cells.
    return {
        workbook("54", "one cell holding a 200 MB inline string",
                 sheet({Piece{kHead + "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>", 1},
                        Piece{std::string(1'000'000, 'a'), 200}, Piece{"</t></is></c></row>" + kTail, 1}})),
        workbook("54", "2 sheets x 240 MB string + a 240 MB shared string",
                 {{"xl/worksheets/sheet1.xml",
                   long_text(kHead + "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>", "</v></c></row>" + kTail)},
                  {"xl/worksheets/sheet2.xml",
                   long_text(kHead + "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>", "</v></c></row>" + kTail)},
                  {"xl/sharedStrings.xml", long_text(kSst + "><si><t>", "</t></si></sst>")}},
                 2),
        workbook("54", "20,000 sheets sharing one 1,000-cell part",
                 {{"xl/workbook.xml",
                   {Piece{"<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>" +
                              many_sheets + "</sheets></workbook>",
                          1}}},
                  {"xl/worksheets/sheet1.xml", {Piece{kHead, 1}, Piece{ten_cells, 100}, Piece{kTail, 1}}}}),
        workbook("54", "one formula cell repeated 2 million times",
                 sheet({Piece{kHead + "<row r=\"1\">", 1}, Piece{"<c r=\"A1\"><f>SUM(B1:B10)*2</f></c>", 2'000'000},
                        Piece{"</row>" + kTail, 1}})),
        workbook("54", "a formula cell in each of 2 million rows",
                 sheet({Piece{kHead, 1}, Piece{"<row><c><f>SUM(B1:B10)*2</f></c></row>", 2'000'000}, Piece{kTail, 1}})),
        workbook("4", "fill-down of a 1.5 KB formula over 100,000 cells",
                 sheet({Piece{fill_head + "A2" + repeated("+A2", 500) + "</f></c></row>", 1}, Piece{fill_cell, 99'999},
                        Piece{kTail, 1}})),
        workbook(
            "4", "fill-down naming 400 cells over 100,000 cells",
            sheet({Piece{fill_head + many_refs + "</f></c></row>", 1}, Piece{fill_cell, 99'999}, Piece{kTail, 1}})),
        workbook("6", "10 million cells in one sheet",
                 sheet({Piece{kHead, 1}, Piece{repeated(ten_cells, 10'000), 100}, Piece{kTail, 1}})),
        workbook("6", "2 million cells in one sheet (large seed many_cells)",
                 sheet({Piece{kHead, 1}, Piece{ten_cells, 200'000}, Piece{kTail, 1}})),
        workbook("6", "60 million empty cells <c/> (240 MB) in one row",
                 sheet({Piece{kHead + "<row r=\"1\">", 1}, Piece{repeated("<c/>", 250'000), 240},
                        Piece{"</row>" + kTail, 1}})),
        workbook("6", "60 million empty cells <c/> in rows of ten",
                 sheet({Piece{kHead, 1}, Piece{repeated("<row>" + repeated("<c/>", 10) + "</row>", 10'000), 600},
                        Piece{kTail, 1}})),
        workbook("6", "cells whose row lies past the sheet's last row",
                 sheet({Piece{kHead + "<row r=\"1\">", 1}, Piece{"<c r=\"A2000000\"><v>1</v></c>", 5'000'000},
                        Piece{"</row>" + kTail, 1}})),
        workbook("6", "60 million elements left to the tree (240 MB)",
                 sheet({Piece{kHead + "<!-- left to the tree -->", 1}, Piece{repeated("<x/>", 250'000), 240},
                        Piece{kTail, 1}})),
        workbook("6", "2 million elements left to the tree (large seed tree_sheet)",
                 sheet({Piece{kHead + "<!-- left to the tree -->", 1}, Piece{repeated("<x/>", 10'000), 200},
                        Piece{kTail, 1}})),
        workbook("6", "250 MB of empty shared strings, no count",
                 {{"xl/sharedStrings.xml",
                   {Piece{kSst + ">", 1}, Piece{repeated("<si/>", 200'000), 250}, Piece{"</sst>", 1}}}}),
        workbook("6", "1 million empty shared strings (large seed)",
                 {{"xl/sharedStrings.xml",
                   {Piece{kSst + ">", 1}, Piece{repeated("<si/>", 10'000), 100}, Piece{"</sst>", 1}}}}),
        workbook("6", "a shared string in 20 cells of 500,000 rows, declared",
                 {{"xl/sharedStrings.xml",
                   {Piece{kSst + " count=\"200000000\" uniqueCount=\"1\"><si><t>a</t></si></sst>", 1}}},
                  {"xl/worksheets/sheet1.xml",
                   {Piece{kHead, 1}, Piece{"<row>" + repeated("<c t=\"s\"><v>0</v></c>", 20) + "</row>", 500'000},
                    Piece{kTail, 1}}}}),
        workbook("6", "a shared string in 20 cells of 500,000 rows, undeclared",
                 {{"xl/sharedStrings.xml", {Piece{kSst + "><si><t>a</t></si></sst>", 1}}},
                  {"xl/worksheets/sheet1.xml",
                   {Piece{kHead, 1}, Piece{"<row>" + repeated("<c t=\"s\"><v>0</v></c>", 20) + "</row>", 500'000},
                    Piece{kTail, 1}}}}),
        workbook("6", "a 2 MB shared string in 4,000 cells (large seed)",
                 {{"xl/sharedStrings.xml",
                   {Piece{kSst + "><si><t>", 1}, Piece{std::string(65537, 'a'), 32}, Piece{"</t></si></sst>", 1}}},
                  {"xl/worksheets/sheet1.xml",
                   {Piece{kHead, 1}, Piece{"<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>0</v></c></row>", 2000},
                    Piece{kTail, 1}}}}),
        Input{"11", "Windows-1252 and stray bytes in a shared string (damage: refused, nothing saved)",
              [](const fs::path& dir, const fs::path&) {
                  // Only the shared strings part is replaced, so A1 refers to that one string.
                  hostile_workbook(
                      dir / "hostile.xls",
                      {{"xl/sharedStrings.xml", {Piece{kSst + "><si><t>A\xF1o \xC3 \xFF fin</t></si></sst>", 1}}}});
              },
              [](const fs::path& dir, const fs::path&) -> std::string {
                  // Opens, saves as saved.xls, then reopens the copy and reads A1, so any change
                  // the save made shows in the reported text; a VbError from either open or the
                  // save is the refusal.
                  auto app = korvel::xl::Application::create();
                  try {
                      auto wb = app->workbooks().open(dir / "hostile.xls");
                      wb->save_as(dir / "saved.xls");
                      wb->close();
                      auto again = app->workbooks().open(dir / "saved.xls");
                      return "opened: saved and read again as \"" + again->sheet(1).range("A1").value().to_string() +
                             "\"";
                  } catch (const korvel::VbError& e) {
                      return "refused: " + e.description();
                  }
              }},
        // The layer saves no workbook of more sheets than it opens: the list is written instead.
        workbook("63", "5,000 sheets of one cell",
                 {{"xl/workbook.xml",
                   {Piece{"<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>" +
                              five_thousand_sheets + "</sheets></workbook>",
                          1}}}}),
        Input{"63", "a 2 KB chain of 40 formulas each doubling the text above, calculated",
              [](const fs::path& dir, const fs::path&) {
                  // A1 holds "xx", 2 bytes. Each row r holds A(r-1)&A(r-1) (&amp; is the escaped
                  // &), so row r doubles to 2^r bytes and A40 would need 2^40, about 1.1 TB.
                  std::string rows = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>xx</t></is></c></row>";
                  for (int r = 2; r <= 40; ++r)
                      rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><f>A" +
                              std::to_string(r - 1) + "&amp;A" + std::to_string(r - 1) + "</f></c></row>";
                  hostile_workbook(dir / "hostile.xls", sheet({Piece{kHead + rows + kTail, 1}}));
              },
              [](const fs::path& dir, const fs::path&) -> std::string {
                  auto app = korvel::xl::Application::create();
                  try {
                      auto wb = app->workbooks().open(dir / "hostile.xls");
                      // calculate forces the chain to be evaluated; an error value is reported by
                      // its text, anything else by its length in bytes.
                      wb->calculate();
                      const Variant last = wb->sheet(1).range("A40").value();
                      return "opened: A40 gives " + (last.is_error() ? last.to_string() : "a text of " +
                                                     std::to_string(last.str().size()) + " bytes");
                  } catch (const korvel::VbError& e) {
                      return "refused: " + e.description();
                  }
              }},
    };
}

}  // namespace hostile
