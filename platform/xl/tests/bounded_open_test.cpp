// Hostile workbooks that weigh little on disk and ask for gigabytes once opened: each is opened
// in a child process with a memory budget it must keep, and is either read within it or
// refused as damaged, within seconds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>

#include "platform/text/vb_error.h"
#include "platform/xl/calc/calc.h"
#include "platform/xl/application.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "scratch.h"
#include "testing/bounded_child.h"
#include "testing/replaced_members.h"
#include "testing/run_quiet.h"

namespace korvel::xl {
namespace {

namespace fs = std::filesystem;
using korvel::testing::Piece;

// The cap on what formulas build, in MB: a file refused for passing it has built about as much.
constexpr double kFormulaCapMb = static_cast<double>(kMaxFormulaBuiltBytes) / (1 << 20);

constexpr char kSheetHead[] = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";

// A workbook of one sheet holding one text, saved by this layer, with the parts named in
// `parts` replaced by runs of repeated pieces.
fs::path hostile_workbook(const fs::path& dir, const std::map<std::string, std::vector<Piece>>& parts) {
    const fs::path base = dir / "base.xls", out = dir / "hostile.xls";
    {
        auto app = Application::create();
        auto wb = app->workbooks().add();
        wb->sheet(1).range("A1").set_value(Variant(std::string("x")));
        wb->save_as(base);
        wb->close();
    }
    korvel::testing::write_repeating_zip(out, korvel::testing::members_replaced(base, parts));
    return out;
}

std::string repeated(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Opens `file` in a bounded child; its report is "opened: <what check gave>" or the error.
korvel::testing::ChildOutcome open_bounded(const fs::path& file, double budget_mb,
                                           const std::function<std::string(Workbook&)>& check = {},
                                           const CellLimits& limits = {}) {
    return korvel::testing::run_in_bounded_child(
        [&]() -> std::string {
            CellLimitsForTest caps(limits);
            auto app = Application::create();
            try {
                auto wb = app->workbooks().open(file);
                return "opened: " + (check ? check(*wb) : std::string());
            } catch (const VbError& e) {
                return std::to_string(e.number()) + ": " + e.description();
            }
        },
        budget_mb, 120);
}

// Saves `wb` as `file` over an old file holding "antes": "" when saved; otherwise the refusal,
// which must be the layer's (VbError 1004) saying why the file could not be opened again, the
// old file left as it was and nothing left beside it.
std::string save_over_old_file(Workbook& wb, const fs::path& file) {
    std::ofstream(file, std::ios::trunc) << "antes";
    try {
        wb.save_as(file);
        return "";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), 1004);
        EXPECT_NE(e.description().find("no se podría volver a abrir"), std::string::npos) << e.description();
        std::ifstream in(file);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == "antes") << "the file was replaced";
        for (const auto& f : fs::directory_iterator(file.parent_path()))
            EXPECT_EQ(f.path(), file) << "left beside it";
        return e.description();
    }
}

// A shared string of the most characters a cell holds, used by 8,000 cells, is held once: every
// cell shows it, and the workbook takes far less memory than a copy for each cell would.
TEST(BoundedOpen, a_shared_string_is_held_once_however_many_cells_use_it) {
    test::ScratchDir dir;
    const std::string big(kMaxCellChars, 'a');
    std::string cells;
    for (int r = 1; r <= 8000; ++r)
        cells += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>0</v></c></row>";
    const fs::path file = hostile_workbook(
        dir.path(), {{"xl/sharedStrings.xml",
                      {Piece{"<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>" + big +
                                 "</t></si></sst>",
                             1}}},
                     {"xl/worksheets/sheet1.xml",
                      {Piece{kSheetHead + std::string("<sheetData>") + cells + "</sheetData></worksheet>", 1}}}});
    EXPECT_LT(fs::file_size(file), 100'000u);
    const auto outcome = open_bounded(file, 256, [&](Workbook& wb) {
        const Variant first = wb.sheet(1).range("A1").value(), last = wb.sheet(1).range("A8000").value();
        const bool same =
            first.is_string() && last.is_string() && first.str() == big && first.str().data() == last.str().data();
        return std::string(same ? "shared" : "copied");
    });
    ASSERT_TRUE(outcome.finished) << outcome.report;
    EXPECT_EQ(outcome.report, "opened: shared");
    EXPECT_LT(outcome.peak_mb, 128);  // a copy for each cell would take 262 MB
}

// Each of these is refused as damaged, for the cap it passes, within seconds and the budget.
// Those refused from their counts are refused while the part is unpacked, before anything is
// built from it: their peak memory stays far below the part, and a cap that building would
// pass first (text, tree) is never reached.
TEST(BoundedOpen, workbooks_asking_for_more_than_the_caps_are_refused_at_once) {
    test::ScratchDir dir;
    const std::string ten_cells = "<row>" + repeated("<c><v>1</v></c>", 10) + "</row>";
    CellLimits small_cells;
    small_cells.per_sheet = 100'000;
    CellLimits small_text;
    small_text.text = 10'000'000;
    CellLimits small_formulas;
    small_formulas.formula_text = 1'000'000;
    const struct {
        const char* what;
        std::map<std::string, std::vector<Piece>> parts;
        CellLimits limits;
        const char* reason;
        double peak_mb = 512;
    } cases[] = {
        {"250 MB of empty shared-string items",
         {{"xl/sharedStrings.xml", {Piece{"<sst>", 1}, Piece{repeated("<si/>", 200'000), 250}, Piece{"</sst>", 1}}}},
         {},
         "more elements than",
         128},
        {"250 MB of empty shared-string items, their number declared",
         {{"xl/sharedStrings.xml",
           {Piece{"<sst uniqueCount=\"50000000\">", 1}, Piece{repeated("<si/>", 200'000), 250}, Piece{"</sst>", 1}}}},
         {},
         "declares more shared strings than"},
        {"one shared string used by 200 million cells, as declared",
         {{"xl/sharedStrings.xml", {Piece{"<sst count=\"200000000\" uniqueCount=\"1\"><si><t>a</t></si></sst>", 1}}},
          {"xl/worksheets/sheet1.xml",
           {Piece{kSheetHead + std::string("<sheetData>"), 1},
            Piece{"<row>" + repeated("<c t=\"s\"><v>0</v></c>", 20) + "</row>", 100'000},
            Piece{"</sheetData></worksheet>", 1}}}},
         {},
         "declares more cells than"},
        {"a sheet the stream leaves to the tree, with 60 million elements",
         {{"xl/worksheets/sheet1.xml",
           {Piece{kSheetHead + std::string("<sheetData><!-- left to the tree -->"), 1},
            Piece{repeated("<x/>", 250'000), 240}, Piece{"</sheetData></worksheet>", 1}}}},
         {},
         "more elements than",
         128},
        {"10 million cells in one sheet, the cap lowered to 100,000",
         {{"xl/worksheets/sheet1.xml",
           {Piece{kSheetHead + std::string("<sheetData>"), 1}, Piece{repeated(ten_cells, 10'000), 100},
            Piece{"</sheetData></worksheet>", 1}}}},
         small_cells,
         "more cells than"},
        {"a fill-down of an 8 KB formula over a million cells, the formula cap lowered to 1 MB",
         {{"xl/worksheets/sheet1.xml",
           {Piece{kSheetHead +
                      std::string("<sheetData><row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A1000000\" si=\"0\">") +
                      "A2" + repeated("+A2", 2700) + "</f></c></row>",
                  1},
            Piece{repeated("<row><c><f t=\"shared\" si=\"0\"/></c></row>", 10'000), 100},
            Piece{"</sheetData></worksheet>", 1}}}},
         small_formulas,
         "more formula text than"},
        {"400 text cells of 30,000 characters each, the text cap lowered to 10 MB",
         {{"xl/worksheets/sheet1.xml",
           {Piece{kSheetHead + std::string("<sheetData>"), 1},
            Piece{"<row><c t=\"str\"><v>" + std::string(30'000, 'b') + "</v></c></row>", 400},
            Piece{"</sheetData></worksheet>", 1}}}},
         small_text,
         "more text than"},
        // Refused from their counts before any cell is built.
        {"1.5 million text cells past a sheet cap of a million, refused before a text is kept",
         {{"xl/worksheets/sheet1.xml",
           {Piece{kSheetHead + std::string("<sheetData>"), 1},
            Piece{repeated("<row>" + repeated("<c t=\"str\"><v>abcdefghij</v></c>", 10) + "</row>", 10'000), 15},
            Piece{"</sheetData></worksheet>", 1}}}},
         CellLimits{.per_sheet = 1'000'000, .text = 1'000'000},
         "the sheet has more cells than",
         96},
        {"60 million empty cells in one row",
         {{"xl/worksheets/sheet1.xml",
           {Piece{kSheetHead + std::string("<sheetData><row r=\"1\">"), 1}, Piece{repeated("<c/>", 250'000), 240},
            Piece{"</row></sheetData></worksheet>", 1}}}},
         {},
         "the sheet has more cells than",
         128},
        {"a sheet passing what the workbook may hold, the book cap lowered to 150,000",
         {{"xl/worksheets/sheet1.xml",
           {Piece{kSheetHead + std::string("<sheetData>"), 1}, Piece{repeated(ten_cells, 10'000), 100},
            Piece{"</sheetData></worksheet>", 1}}}},
         CellLimits{.per_sheet = 1'000'000, .per_book = 150'000, .text = 1'000'000},
         "more cells than a workbook",
         64},
        {"a million cells naming a row past the last, refused at the first without a tree",
         {{"xl/worksheets/sheet1.xml",
           {Piece{kSheetHead + std::string("<sheetData><row r=\"1\">"), 1},
            Piece{"<c r=\"A2000000\" t=\"str\"><v>x</v></c>", 1'000'000}, Piece{"</row></sheetData></worksheet>", 1}}}},
         {},
         "is damaged",
         96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = hostile_workbook(dir.path(), c.parts);
        EXPECT_LT(fs::file_size(file), 2'000'000u);
        const auto outcome = open_bounded(file, 512, {}, c.limits);
        ASSERT_TRUE(outcome.finished) << outcome.report;
        EXPECT_TRUE(outcome.report.starts_with("1004: ")) << outcome.report;
        EXPECT_NE(outcome.report.find(c.reason), std::string::npos) << outcome.report;
        EXPECT_LT(outcome.peak_mb, c.peak_mb);
        EXPECT_LT(outcome.seconds, 30);
    }
}

// A fill-down keeps one parsed tree for all its cells: each cell holds only how far it moved.
// Read at the real caps within a budget far below what a tree for each cell would take, its
// cells compute from their own rows; a formula naming hundreds of cells over as many rows is
// refused for what it would build, before it is built.
TEST(BoundedOpen, a_fill_down_shares_its_tree_and_is_budgeted_by_what_it_builds) {
    test::ScratchDir dir;
    const std::string fill = "<row><c><v>2</v></c><c><f t=\"shared\" si=\"0\"/></c></row>";
    const fs::path shared = hostile_workbook(
        dir.path(), {{"xl/worksheets/sheet1.xml",
                      {Piece{kSheetHead +
                                 std::string("<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\">"
                                             "<f t=\"shared\" ref=\"B1:B50000\" si=\"0\">A1*3") +
                                 repeated("+A1*3", 7) + "</f></c></row>",
                             1},
                       Piece{fill, 49'999}, Piece{"</sheetData></worksheet>", 1}}}});
    EXPECT_LT(fs::file_size(shared), 200'000u);
    const auto opened = open_bounded(shared, 384, [](Workbook& wb) {
        Worksheet& s = wb.sheet(1);
        return s.range("B1").value().to_string() + " " + s.range("B50000").value().to_string() + " " +
               s.range("B50000").formula().substr(0, 15);
    });
    ASSERT_TRUE(opened.finished) << opened.report;
    EXPECT_EQ(opened.report, "opened: 24 48 =A50000*3+A5000");
    EXPECT_LT(opened.peak_mb, 384);

    // The project's own fuzz seed: 100,000 cells of a 1.5 KB formula; and one naming 400 cells.
    std::string many = "A1";
    for (int c = 2; c <= 400; ++c) many += "+" + calc::column_name(c % 200 + 1) + std::to_string(c / 200 + 1);
    const struct {
        const char* what;
        std::string formula;
        const char* reason;
    } refused[] = {
        {"one cell named 501 times", "A2" + repeated("+A2", 500), "more formula text than"},
        {"400 cells named", many, "ocuparían más memoria que los"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const fs::path file = hostile_workbook(
            dir.path(),
            {{"xl/worksheets/sheet1.xml",
              {Piece{kSheetHead +
                         std::string("<sheetData><row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A100000\" si=\"0\">") +
                         c.formula + "</f></c></row>",
                     1},
               Piece{"<row><c><f t=\"shared\" si=\"0\"/></c></row>", 100'000}, Piece{"</sheetData></worksheet>", 1}}}});
        const auto outcome = open_bounded(file, 768);
        ASSERT_TRUE(outcome.finished) << outcome.report;
        EXPECT_TRUE(outcome.report.starts_with("1004: ")) << outcome.report;
        EXPECT_NE(outcome.report.find(c.reason), std::string::npos) << outcome.report;
        EXPECT_LT(outcome.peak_mb, 768);
    }
}

// The workbooks below count their formulas against the caps: under the sanitizer, whose
// allocator is slower by an order of magnitude, they come ten times smaller, and so do the caps
// on formulas, so that what they show stays the same.
#ifdef KORVEL_TESTING_ASAN
constexpr int kScale = 10;
#else
constexpr int kScale = 1;
#endif
constexpr CellLimits kScaledFormulaCaps{.formula_text = kMaxFormulaBytes / kScale,
                                        .formula_built = kMaxFormulaBuiltBytes / kScale};

// A sheet whose cells are given again and again, in any order: numbers, texts, formulas
// without a result and empty entries, among six columns of three rows, the first row's element
// holding 120,000 entries and some entries naming a cell of another row. Each cell keeps its
// last entry's formula, or else its last value (a formula's is its own result), as the model
// below has it, whether the row was put right as it grew or once the sheet was read. The seed
// is KORVEL_REPEATED_CELLS_SEED (random by default, printed on failure) and the rounds
// KORVEL_REPEATED_CELLS_COUNT (2, 1 under the sanitizer).
TEST(BoundedOpen, cells_given_again_and_again_keep_their_last_entries) {
    test::ScratchDir dir;
    const char* seed_text = std::getenv("KORVEL_REPEATED_CELLS_SEED");
    const char* count_text = std::getenv("KORVEL_REPEATED_CELLS_COUNT");
    const uint32_t first_seed = seed_text ? static_cast<uint32_t>(std::strtoul(seed_text, nullptr, 10))
                                          : std::random_device{}();
    const int rounds = count_text ? std::atoi(count_text) : kScale == 1 ? 2 : 1;
    constexpr int kRows = 3, kCols = 6;
    for (int round = 0; round < rounds; ++round) {
        const uint32_t seed = first_seed + static_cast<uint32_t>(round);
        SCOPED_TRACE("KORVEL_REPEATED_CELLS_SEED=" + std::to_string(seed));
        std::mt19937 rng(seed);
        const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
        // The model: each cell's last formula (its k of "k*3") and last value.
        std::optional<int> formula[kRows][kCols];
        std::optional<std::string> value[kRows][kCols];
        std::string xml = kSheetHead + std::string("<sheetData>");
        for (int r = 1; r <= kRows; ++r) {
            xml += "<row r=\"" + std::to_string(r) + "\">";
            const int entries = r == 1 ? 120'000 : 1 + pick(200);
            for (int e = 0; e < entries; ++e) {
                const int row = pick(20) == 0 ? 1 + pick(kRows) : r, col = pick(kCols);
                const std::string ref = calc::column_name(col + 1) + std::to_string(row);
                const int k = pick(100);
                switch (pick(4)) {
                    case 0:
                        xml += "<c r=\"" + ref + "\"><v>" + std::to_string(k) + "</v></c>";
                        value[row - 1][col] = std::to_string(k);
                        break;
                    case 1:
                        xml += "<c r=\"" + ref + "\" t=\"str\"><v>t" + std::to_string(k) + "</v></c>";
                        value[row - 1][col] = "t" + std::to_string(k);
                        break;
                    case 2:
                        xml += "<c r=\"" + ref + "\"><f>" + std::to_string(k) + "*3</f></c>";
                        formula[row - 1][col] = k;
                        break;
                    default:
                        xml += "<c r=\"" + ref + "\"/>";
                }
            }
            xml += "</row>";
        }
        xml += "</sheetData></worksheet>";
        std::string expected;
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c)
                expected += formula[r][c] ? "=" + std::to_string(*formula[r][c]) + "*3:" +
                                                std::to_string(*formula[r][c] * 3) + " "
                                          : value[r][c].value_or("-") + " ";
        const fs::path file = hostile_workbook(dir.path(), {{"xl/worksheets/sheet1.xml", {Piece{xml, 1}}}});
        const auto opened = open_bounded(file, 512, [](Workbook& wb) {
                std::string seen;
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c) {
                        Range cell = wb.sheet(1).cells(r, c);
                        const std::string f = cell.formula();
                        const Variant v = cell.value();
                        seen += f.starts_with("=") ? f + ":" + v.to_string() + " "
                                                   : (v.is_empty() ? std::string("-") : v.to_string()) + " ";
                    }
                return seen;
            });
        ASSERT_TRUE(opened.finished) << opened.report;
        EXPECT_EQ(opened.report, "opened: " + expected);
    }
}

// One formula cell given 300,000 times (within the cap on formulas, which counts every entry)
// opens holding one formula, and one array formula's
// first cell its one block: the entries given again are merged as the row grows, so that the
// open never holds more than a row's cells twice over, nor parses the same text at the same
// cell twice, nor fills the same block again for each entry.
TEST(BoundedOpen, one_formula_cell_given_again_and_again_is_held_once) {
    test::ScratchDir dir;
    const struct {
        const char* what;
        const char* cell;
        const char* held;  // A1's formula and value, A100's value
    } cases[] = {
        {"a formula", "<c r=\"A1\"><f>SUM(B1:B10)*2</f></c>", "=SUM(B1:B10)*2 8 "},
        {"an array formula over 100 rows", "<c r=\"A1\"><f t=\"array\" ref=\"A1:A100\">B1:B100*2</f></c>",
         "=B1:B100*2 8 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = hostile_workbook(
            dir.path(), {{"xl/worksheets/sheet1.xml",
                          {Piece{kSheetHead + std::string("<sheetData><row r=\"1\">"), 1},
                           Piece{c.cell, 300'000 / kScale},
                           Piece{"<c r=\"B1\"><v>4</v></c></row></sheetData></worksheet>", 1}}}});
        const auto opened = open_bounded(file, 512, [](Workbook& wb) {
            Worksheet& s = wb.sheet(1);
            return s.range("A1").formula() + " " + s.range("A1").value().to_string() + " " +
                   s.range("A100").value().to_string();
        });
        ASSERT_TRUE(opened.finished) << opened.report;
        EXPECT_EQ(opened.report, std::string("opened: ") + c.held);
#ifndef KORVEL_TESTING_ASAN
        // Held as they came, the formula's entries took 160 MB.
        EXPECT_LT(opened.peak_mb, 64);
#endif
    }
}

// What opens can be saved: a fill-down read in the format's shared form is saved in it again,
// counted by the save as the open counts it (its text once for each cell, its tree once), so
// that each of these opens, saves and opens again equal, its part holding the text once. The
// 32,000 characters of each of 2,000 cells come to 64 MB of formula text, within what a
// workbook may hold.
TEST(BoundedOpen, fill_downs_that_open_are_saved_in_their_shared_form_and_open_again_equal) {
    test::ScratchDir dir;
    const std::string if_formula = "IF(D5000&gt;0,D5000*E5000+F5000-G5000,ROUND(H5000/2,2))";
    const struct {
        const char* what;
        std::string formula;
        int cells;
        // The cells its last cell reads, of row n; what that cell shows, its formula cut to 16
        // characters.
        std::function<std::string(const std::string&n)> values, last;
    } cases[] = {
        {"40,000 cells", if_formula, 40'000 / kScale,
         [](const std::string& n) {
             return "<row r=\"" + n + "\"><c r=\"D" + n + "\"><v>2</v></c><c r=\"E" + n + "\"><v>3</v></c><c r=\"F" +
                    n + "\"><v>4</v></c><c r=\"G" + n + "\"><v>1</v></c></row>";
         },
         [](const std::string& n) {
             return "=IF(D" + n + ">0,D" + n + "*E" + n + "+F" + n + "-G" + n + ",ROUND(H" + n + "/2,2)) 9";
         }},
        {"80,000 cells", if_formula, 80'000 / kScale,
         [](const std::string& n) {
             return "<row r=\"" + n + "\"><c r=\"D" + n + "\"><v>-1</v></c><c r=\"H" + n + "\"><v>7.125</v></c></row>";
         },
         [](const std::string& n) {
             return "=IF(D" + n + ">0,D" + n + "*E" + n + "+F" + n + "-G" + n + ",ROUND(H" + n + "/2,2)) 3.56";
         }},
        {"2,000 cells of 32,000 characters", "LEN(\"" + std::string(31'990, 'x') + "\")+B1", 2'000 / kScale,
         [](const std::string&) { return std::string(); },
         [](const std::string&) { return std::string("=LEN(\"xxxxxxxxxx 31990"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string read = std::to_string(c.cells + 4999);  // the row the last cell reads
        const fs::path file = hostile_workbook(
            dir.path(),
            {{"xl/worksheets/sheet1.xml",
              {Piece{kSheetHead + std::string("<sheetData><row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A") +
                         std::to_string(c.cells) + "\" si=\"0\">" + c.formula + "</f></c></row>",
                     1},
               Piece{"<row><c><f t=\"shared\" si=\"0\"/></c></row>", static_cast<uint64_t>(c.cells - 1)},
               Piece{c.values(read) + "</sheetData></worksheet>", 1}}}});
        const fs::path saved = dir / "guardado.xls";
        const std::string last = "A" + std::to_string(c.cells);
        const auto shown = [&](Workbook& wb) {
            const std::string f = wb.sheet(1).range(last).formula();
            return (f.size() > 60 ? f.substr(0, 16) : f) + " " + wb.sheet(1).range(last).text();
        };
        const auto outcome = open_bounded(
            file, 1024,
            [&](Workbook& wb) {
                const std::string before = shown(wb);
                wb.save_as(saved);
                wb.close();
                auto app = Application::create();
                return before + " / " + shown(*app->workbooks().open(saved));
            },
            kScaledFormulaCaps);
        ASSERT_TRUE(outcome.finished) << outcome.report;
        EXPECT_EQ(outcome.report, "opened: " + c.last(read) + " / " + c.last(read));
        // The text once, each other cell a reference to it.
        const std::string part = korvel::testing::members_replaced(saved, {}).at(0).pieces.at(0).bytes;
        EXPECT_EQ(part.find("<f t=\"shared\" ref=\"A1:" + last + "\" si=\"0\">"), part.rfind("<f t=\"shared\" ref="));
        int filled = 0;
        for (size_t at = 0; (at = part.find("<f t=\"shared\" si=\"0\"/>", at)) != std::string::npos; ++at) ++filled;
        EXPECT_EQ(filled, c.cells - 1);
        EXPECT_LT(outcome.seconds, 60);
    }
}

// Short formulas of another writer, 80,000 rows of each, with their results left empty or out
// (as some writers leave them): the estimate of what a formula builds is close to what it takes,
// so each workbook opens within what a workbook may use, calculates every formula on opening to
// the sums other spreadsheet programs give, and saves (what opens again, its save checks).
TEST(BoundedOpen, short_formulas_of_another_writer_open_calculate_and_save) {
    test::ScratchDir dir;
    constexpr int kRows = 80'000 / kScale;
    const struct {
        const char* what;
        const char* formula;  // of row n, "n" standing for its number
        double sum;           // of every row's result
    } cases[] = {
        {"COUNTA", "COUNTA(An:Bn)", 2.0 * kRows},
        {"SUMIF", "SUMIF(An:Bn,\"&gt;0\")", double(kRows) * (kRows + 1) / 2 + kRows},
        {"COUNTIF", "COUNTIF(An:Bn,\"&gt;0\")", 2.0 * kRows},
    };
    const auto of_row = [](std::string f, const std::string& n) {
        for (size_t at; (at = f.find('n')) != std::string::npos;) f.replace(at, 1, n);
        return f;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string rows;
        for (int r = 1; r <= kRows; ++r) {
            const std::string n = std::to_string(r);
            rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
                    "\"><v>1</v></c><c r=\"C" + n + "\"><f>" + of_row(c.formula, n) + "</f>" +
                    (r % 2 ? "<v></v>" : "") + "</c></row>";
        }
        const fs::path file = hostile_workbook(
            dir.path(), {{"xl/worksheets/sheet1.xml",
                          {Piece{kSheetHead + std::string("<sheetData>") + rows + "</sheetData></worksheet>", 1}}}});
        const fs::path saved = dir / "guardado.xls";
        const std::string last = "C" + std::to_string(kRows);
        const auto sum = [&](Workbook& wb) {
            double total = 0;
            for (const Variant& v : wb.sheet(1).range("C1:" + last).values().values) total += v.to_double();
            return total;
        };
        const auto outcome = open_bounded(
            file, 1024,
            [&](Workbook& wb) {
                const double opened = sum(wb);
                wb.save_as(saved);
                return std::to_string(opened == c.sum) + " " + wb.sheet(1).range(last).formula();
            },
            kScaledFormulaCaps);
        ASSERT_TRUE(outcome.finished) << outcome.report;
        std::string shown = of_row(c.formula, std::to_string(kRows));
        for (size_t at; (at = shown.find("&gt;")) != std::string::npos;) shown.replace(at, 4, ">");
        EXPECT_EQ(outcome.report, "opened: 1 =" + shown);
        EXPECT_LT(outcome.seconds, 60);
    }
}

// A cell holds at most kMaxCellChars characters: a longer text, inline, shared or as a formula,
// is refused while its part is unpacked, before the text is kept; a part that thousands of
// sheets name is counted for each of them before any sheet is read; and formulas are refused
// once they would build more than any report needs. A text of exactly the most
// characters, each two bytes long, still opens.
TEST(BoundedOpen, long_texts_costly_formulas_and_parts_named_by_many_sheets_are_refused_at_once) {
    test::ScratchDir dir;
    const std::string sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    std::string sheets;
    for (int i = 1; i <= 4'000; ++i)  // within the sheets a workbook may hold
        sheets += "<sheet name=\"S" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i) + "\" r:id=\"rId1\"/>";
    const std::string thousand_cells = "<row>" + repeated("<c><v>1</v></c>", 10) + "</row>";
    const struct {
        const char* what;
        std::map<std::string, std::vector<Piece>> parts;
        const char* reason;
        double peak_mb;
    } cases[] = {
        {"one cell holding a 50 MB inline string",
         {{"xl/worksheets/sheet1.xml",
           {Piece{kSheetHead + std::string("<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>"), 1},
            Piece{std::string(1'000'000, 'a'), 50}, Piece{"</t></is></c></row></sheetData></worksheet>", 1}}}},
         "longer than a cell can hold",
         32},
        {"a 50 MB shared string",
         {{"xl/sharedStrings.xml",
           {Piece{sst + "<si><t>", 1}, Piece{std::string(1'000'000, 'a'), 50}, Piece{"</t></si></sst>", 1}}}},
         "longer than a cell can hold",
         32},
        {"a shared string of 40,000 characters in runs of 1,000",
         {{"xl/sharedStrings.xml",
           {Piece{sst + "<si>", 1}, Piece{"<r><t>" + std::string(1'000, 'a') + "</t></r>", 40},
            Piece{"</si></sst>", 1}}}},
         "longer than a cell can hold",
         32},
        {"a text cell of 40,000 characters",
         {{"xl/worksheets/sheet1.xml",
           {Piece{kSheetHead + std::string("<sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><v>"), 1},
            Piece{std::string(40'000, 'b'), 1}, Piece{"</v></c></row></sheetData></worksheet>", 1}}}},
         "longer than a cell can hold",
         32},
        {"a formula of 40,000 characters",
         {{"xl/worksheets/sheet1.xml",
           {Piece{kSheetHead + std::string("<sheetData><row r=\"1\"><c r=\"A1\"><f>B1"), 1}, Piece{"+B1", 13'333},
            Piece{"</f></c></row></sheetData></worksheet>", 1}}}},
         "longer than a cell can hold",
         32},
        {"one formula cell given 2 million times",
         {{"xl/worksheets/sheet1.xml",
           {Piece{kSheetHead + std::string("<sheetData><row r=\"1\">"), 1},
            Piece{"<c r=\"A1\"><f>SUM(B1:B10)*2</f></c>", 2'000'000}, Piece{"</row></sheetData></worksheet>", 1}}}},
         "ocuparían más memoria que los",
         2.5 * kFormulaCapMb},
        {"4,000 sheets naming one part of 5,000 cells",
         {{"xl/workbook.xml",
           {Piece{"<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                  "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>" +
                      sheets + "</sheets></workbook>",
                  1}}},
          {"xl/worksheets/sheet1.xml",
           {Piece{kSheetHead + std::string("<sheetData>"), 1}, Piece{thousand_cells, 500},
            Piece{"</sheetData></worksheet>", 1}}}},
         "named by 4000 sheets",
         64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = hostile_workbook(dir.path(), c.parts);
        EXPECT_LT(fs::file_size(file), 2'000'000u);
        const auto outcome = open_bounded(file, std::max(256.0, 2 * c.peak_mb));
        ASSERT_TRUE(outcome.finished) << outcome.report;
        EXPECT_TRUE(outcome.report.starts_with("1004: ")) << outcome.report;
        EXPECT_NE(outcome.report.find(c.reason), std::string::npos) << outcome.report;
#ifdef KORVEL_TESTING_ASAN
        // Its red zones and quarantine come to about as much again as what the formulas build.
        EXPECT_LT(outcome.peak_mb, 2 * c.peak_mb);
#else
        EXPECT_LT(outcome.peak_mb, c.peak_mb);
#endif
        EXPECT_LT(outcome.seconds, 30);
    }

    // 32,767 characters of two bytes each, as a shared string and as a text cell.
    std::string most;
    for (size_t i = 0; i < kMaxCellChars; ++i) most += "\xC3\xB1";
    const fs::path fits = hostile_workbook(
        dir.path(), {{"xl/sharedStrings.xml", {Piece{sst + "<si><t>" + most + "</t></si></sst>", 1}}},
                     {"xl/worksheets/sheet1.xml",
                      {Piece{kSheetHead +
                                 std::string("<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" "
                                             "t=\"str\"><v>") +
                                 most + "</v></c></row></sheetData></worksheet>",
                             1}}}});
    const auto opened = open_bounded(fits, 256, [&](Workbook& wb) {
        return std::to_string(wb.sheet(1).range("A1").value().str() == most) +
               std::to_string(wb.sheet(1).range("B1").value().str() == most);
    });
    ASSERT_TRUE(opened.finished) << opened.report;
    EXPECT_EQ(opened.report, "opened: 11");
}


// A text doubled by a chain of formulas (A1 "xx", each next cell the one above twice) would take
// gigabytes at its 40th cell; text built by a formula stops at what a cell holds, so the chain
// turns #VALUE! at the first cell past 32,767 characters and the workbook calculates, saves and
// opens again within the budget.
TEST(BoundedOpen, a_chain_of_formulas_doubling_a_text_stops_at_what_a_cell_holds) {
    test::ScratchDir dir;
    std::string rows = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>xx</t></is></c></row>";
    for (int r = 2; r <= 40; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><f>A" +
                std::to_string(r - 1) + "&amp;A" + std::to_string(r - 1) + "</f></c></row>";
    const fs::path file = hostile_workbook(
        dir.path(),
        {{"xl/worksheets/sheet1.xml", {Piece{kSheetHead + std::string("<sheetData>") + rows + "</sheetData></worksheet>", 1}}}});
    EXPECT_LT(fs::file_size(file), 4'000u);
    const fs::path again = dir / "again.xls";
    auto lengths = [](Workbook& wb) {
        std::string out;
        for (const char* cell : {"A14", "A15", "A40"}) {
            const Variant v = wb.sheet(1).range(cell).value();
            out += v.is_error() ? std::string(" error") : " " + std::to_string(v.str().size());
        }
        return out;
    };
    const auto outcome = open_bounded(file, 256, [&](Workbook& wb) {
        wb.calculate();
        const std::string first = lengths(wb);
        wb.save_as(again);
        wb.close();
        auto app = Application::create();
        return first + " /" + lengths(*app->workbooks().open(again));
    });
    ASSERT_TRUE(outcome.finished) << outcome.report;
    EXPECT_EQ(outcome.report, "opened:  16384 error error / 16384 error error");
    EXPECT_LT(outcome.peak_mb, 256);
}

// A reference to the character U+0000, which XML forbids, would cut the text short where it
// stands ("a&#0;b" read as "a"): the file is refused as damaged instead. What stands at the
// workbook's name and is no file is said to be so, a pipe at once, not called a misspelt name.
TEST(BoundedOpen, forbidden_characters_and_names_that_are_no_file_are_refused_for_their_cause) {
    test::ScratchDir dir;
    const std::string sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    const std::string shared_a1 = kSheetHead + std::string(
        "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData></worksheet>");
    auto inline_a1 = [](const std::string& text) {
        return kSheetHead + std::string("<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>") + text +
               "</t></is></c></row></sheetData></worksheet>";
    };
    const struct {
        const char* what;
        std::string strings, sheet;
        const char* reason;  // "": opened, A1 shown
    } cases[] = {
        {"a&#0;b in a shared string", sst + "<si><t>a&#0;b</t></si></sst>", shared_a1, "U+0000"},
        {"a&#x00;b in a shared string", sst + "<si><t>a&#x00;b</t></si></sst>", shared_a1, "U+0000"},
        {"a&#0;b in an inline string", sst + "</sst>", inline_a1("a&#0;b"), "U+0000"},
        {"a&#100;b is a character like any other", sst + "<si><t>a&#100;b</t></si></sst>", shared_a1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = hostile_workbook(
            dir.path(), {{"xl/sharedStrings.xml", {Piece{c.strings, 1}}}, {"xl/worksheets/sheet1.xml", {Piece{c.sheet, 1}}}});
        const auto outcome =
            open_bounded(file, 256, [](Workbook& wb) { return wb.sheet(1).range("A1").value().str(); });
        ASSERT_TRUE(outcome.finished) << outcome.report;
        if (*c.reason == '\0') {
            EXPECT_EQ(outcome.report, "opened: adb");
            continue;
        }
        EXPECT_TRUE(outcome.report.starts_with("1004: ")) << outcome.report;
        EXPECT_NE(outcome.report.find(c.reason), std::string::npos) << outcome.report;
    }

    fs::create_directory(dir / "carpeta.xls");
    ASSERT_EQ(::mkfifo((dir / "tuberia.xls").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "cero.xls");
    fs::create_symlink(dir / "nada.xls", dir / "roto.xls");
    fs::create_symlink("ciclo.xls", dir / "ciclo.xls");
    const struct {
        const char* name;
        std::string says;  // after "No se puede abrir '<file>': "; empty for a name where nothing stands
    } things[] = {
        {"carpeta.xls", "es una carpeta, no un archivo."},
        {"tuberia.xls", "es una tubería con nombre (FIFO), no un archivo."},
        {"cero.xls", "es un dispositivo, no un archivo."},
        {"roto.xls", "es un enlace a " + (dir / "nada.xls").string() + ", que no existe."},
        {"ciclo.xls", "es un enlace simbólico que forma un ciclo, no lleva a ningún archivo."},
        {"falta.xls", ""},
    };
    for (const auto& t : things) {
        SCOPED_TRACE(t.name);
        const auto outcome = open_bounded(dir / t.name, 256);
        ASSERT_TRUE(outcome.finished) << outcome.report;
        if (t.says.empty())
            EXPECT_NE(outcome.report.find("could not be found"), std::string::npos) << outcome.report;
        else
            EXPECT_EQ(outcome.report, "1004: No se puede abrir '" + (dir / t.name).string() + "': " + t.says);
    }
}


// Sheets and parts are counted before they are read: a package listing more parts than a
// workbook may hold is refused from its directory's count, before the directory is read and
// checked, and a workbook of more sheets than one may hold before the first sheet is read. Up to
// the cap, a workbook of thousands of small sheets opens: a sheet's part too small to be worth a
// thread is read in its turn, not on a thread started and waited for.
TEST(BoundedOpen, sheets_and_parts_are_counted_before_they_are_read) {
    test::ScratchDir dir;
    auto book_of = [&](int sheets, const std::string& name) {
        auto app = Application::create();
        auto wb = app->workbooks().add();
        for (int i = 2; i <= sheets; ++i) wb->add_sheet("H" + std::to_string(i));
        for (int i = 1; i <= sheets; ++i) wb->sheet(i).range("A1").set_value(Variant(1.0));
        wb->save_as(dir / name);
        wb->close();
        return dir / name;
    };
    // A small workbook whose package also lists 100,000 empty parts; its members are checked
    // only after their count (their local headers are all there: only the count refuses it).
    const fs::path small = book_of(1, "pequeno.xls");
    std::vector<korvel::testing::RepeatingMember> members = korvel::testing::members_replaced(small, {});
    for (int i = 0; i < 100'000; ++i) members.push_back({"x/" + std::to_string(i), {}, std::nullopt});
    korvel::testing::write_repeating_zip(dir / "partes.xls", members);
    // More sheets than the open takes are not saved; written by hand, all naming one part.
    EXPECT_THROW(
        {
            try {
                book_of(5'000, "no.xls");
            } catch (const VbError& e) {
                EXPECT_NE(e.description().find("5000 hojas y un libro puede tener a lo más 4096"), std::string::npos)
                    << e.description();
                throw;
            }
        },
        VbError);
    std::string sheets;
    for (int i = 1; i <= 5'000; ++i)
        sheets += "<sheet name=\"S" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i) + "\" r:id=\"rId1\"/>";
    const fs::path too_many = hostile_workbook(
        dir.path(), {{"xl/workbook.xml",
                      {Piece{"<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>" +
                                 sheets + "</sheets></workbook>",
                             1}}}});
    fs::rename(too_many, dir / "demasiadas.xls");
    const struct {
        const char* what;
        fs::path file;
        const char* said;
    } cases[] = {
        {"4,096 sheets of one cell", book_of(static_cast<int>(kMaxSheets), "hojas.xls"), "opened: 4096"},
        {"5,000 sheets naming one part", dir / "demasiadas.xls", "more sheets than a workbook can hold"},
        {"100,000 parts beside one sheet", dir / "partes.xls", "more parts than a workbook can hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto outcome = open_bounded(c.file, 256, [](Workbook& wb) { return std::to_string(wb.sheet_count()); });
        ASSERT_TRUE(outcome.finished) << outcome.report;
        EXPECT_NE(outcome.report.find(c.said), std::string::npos) << outcome.report;
        EXPECT_LT(outcome.peak_mb, 256);
    }
}


// A save that meets a full disk (a file-size limit stands for it) keeps the system's cause and
// the file with its error, so that the caller can tell the user the disk is full in plain words.
TEST(BoundedOpen, a_save_that_meets_a_full_disk_keeps_its_cause) {
    test::ScratchDir dir;
    const fs::path file = dir / "lleno.xls";
    const auto outcome = korvel::testing::run_in_bounded_child(
        [&]() -> std::string {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit rl{2'000, 2'000};
            ::setrlimit(RLIMIT_FSIZE, &rl);
            auto app = Application::create();
            auto wb = app->workbooks().add();
            for (int r = 1; r <= 500; ++r)
                wb->sheet(1).cells(r, 1).set_value(Variant("texto " + std::to_string(r * 7919)));
            try {
                wb->save_as(file);
                return std::string("saved");
            } catch (const VbError& e) {
                return std::to_string(e.number()) + " " + std::to_string(e.cause()) + " " + e.item();
            }
        },
        256, 30);
    ASSERT_TRUE(outcome.finished) << outcome.report;
    EXPECT_EQ(outcome.report, "1004 " + std::to_string(EFBIG) + " " + file.string());
    EXPECT_FALSE(fs::exists(file));
}

// The members of the workbook file at `file` that an independent XML parser (xmllint) does not
// take as well-formed, by name.
std::string parts_not_xml(const fs::path& file, const fs::path& dir) {
    std::vector<std::pair<std::string, std::string>> members;  // name, where it was written
    for (const auto& m : korvel::testing::members_replaced(file, {})) {
        const fs::path part = dir / ("parte" + std::to_string(members.size()) + ".xml");
        std::ofstream(part, std::ios::binary | std::ios::trunc) << m.pieces.at(0).bytes;
        members.emplace_back(m.name, part.string());
    }
    std::vector<std::string> all = {"xmllint", "--noout", "--nonet"};
    for (const auto& [name, part] : members) all.push_back(part);
    if (korvel::testing::run_quiet(all) == 0) return "";
    std::string bad;
    for (const auto& [name, part] : members)
        if (korvel::testing::run_quiet({"xmllint", "--noout", "--nonet", part}) != 0) bad += " " + name;
    return bad.empty() ? " (xmllint failed)" : bad;
}

// Every character XML forbids that UTF-8 text can hold, with the allowed ones beside them and
// text that looks like the format's own escape.
std::string forbidden_characters() {
    std::string s = "a";
    for (char c = 1; c < 0x20; ++c) s += c;
    return s + "\xEF\xBF\xBE\xEF\xBF\xBF _x0041_ \xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80 z";
}

// What is saved opens again: each workbook of the table (cells, texts and formulas at and past
// the caps, characters that XML forbids, bytes that are no UTF-8) either saves and opens again,
// showing what it held, with every part well-formed XML for an independent parser; or its save
// is refused in the user's words, naming the sheet or cell, and the old file stays as it was.
TEST(BoundedOpen, what_is_saved_opens_again_or_is_not_saved) {
    if (korvel::testing::run_quiet({"xmllint", "--version"}) != 0) GTEST_SKIP() << "xmllint is not installed";
    test::ScratchDir dir, parts;
    const std::string long_literal = "=\"" + std::string(kMaxCellChars - 3, 'f') + "\"";  // 32,767 without "="
    std::string emoji;
    for (int i = 0; i < 16'384; ++i) emoji += "\xF0\x9F\x98\x80";  // 32,768 units of the file format
    auto six_hundred_and_four_hundred = [](Workbook& wb) {
        wb.sheet(1).range("A1:F100").set_value(Variant(1.0));
        wb.add_sheet("Otra").range("A1:D100").set_value(Variant(2.0));
    };
    const struct {
        const char* what;
        std::function<void(Workbook&)> fill;
        CellLimits limits;
        const char* refusal;  // empty: saved and opened again
    } cases[] = {
        {"a sheet of one cell past its cap", six_hundred_and_four_hundred, {.per_sheet = 599, .per_book = 10'000},
         "la hoja Sheet1 tiene 600 celdas y una hoja puede tener a lo más 599"},
        {"a workbook of one cell past its cap", six_hundred_and_four_hundred, {.per_sheet = 1'000, .per_book = 999},
         "el libro tiene más de las 999 celdas"},
        {"a sheet and a workbook at their caps", six_hundred_and_four_hundred, {.per_sheet = 600, .per_book = 1'000}, ""},
        {"a cell of 32,767 characters",
         [](Workbook& wb) { wb.sheet(1).range("A1").set_value(Variant(std::string(kMaxCellChars, 'x'))); },
         {},
         ""},
        {"a cell of 32,768 characters",
         [](Workbook& wb) { wb.sheet(1).range("B2").set_value(Variant(std::string(kMaxCellChars + 1, 'x'))); },
         {},
         "la celda B2 de la hoja Sheet1 tiene un texto de 32768 caracteres"},
        {"a cell of 16,384 characters past the basic plane, 32,768 as the file counts them",
         [&](Workbook& wb) { wb.sheet(1).range("A1").set_value(Variant(emoji)); },
         {},
         "tiene un texto de 32768 caracteres"},
        {"a formula of 32,767 characters", [&](Workbook& wb) { wb.sheet(1).range("A1").set_formula(long_literal); }, {},
         ""},
        {"a formula of 40,000 characters",
         [](Workbook& wb) { wb.sheet(1).range("C3").set_formula("=\"" + std::string(39'998, 'g') + "\""); },
         {},
         "la fórmula de la celda C3 de la hoja Sheet1 tiene 40000 caracteres"},
        {"a formula whose text result has 32,768 characters",
         [](Workbook& wb) {
             wb.sheet(1).range("A1").set_value(Variant(std::string(kMaxCellChars + 1, 'x')));
             wb.sheet(1).range("B1").set_formula("=A1");
         },
         {},
         "tiene un texto de 32768 caracteres"},
        {"formula texts past what a workbook may hold, the cap lowered to 1 MiB (40 formulas of 32,767 characters)",
         [&](Workbook& wb) { wb.sheet(1).range("A1:A40").set_formula(long_literal); },
         {.formula_text = 1 << 20},
         "las fórmulas del libro tienen más texto que los 1 MiB que puede tener un libro (se pasan en la celda A33 "
         "de la hoja Sheet1)"},
        {"formulas typed under the usual caps that would take more memory than a workbook may use, the cap lowered "
         "to 1 MiB before the save",
         [&](Workbook& wb) {
             const CellLimitsForTest usual(CellLimits{});
             wb.sheet(1).range("A1:A2000").set_formula("=B1+C1+D1+SUM(E1:F1)");
         },
         {.formula_built = 1 << 20},
         "las fórmulas del libro ocuparían más memoria que los 1 MiB que puede usar un libro (se pasan en "
         "la celda A"},
        {"a sheet whose formula texts together pass the part cap, lowered to 1 MiB",
         [&](Workbook& wb) { wb.sheet(1).range("A1:A40").set_formula(long_literal); },
         {.part = 1 << 20},
         "la hoja Sheet1 ocuparía en el archivo más que los 1 MiB"},
        {"texts past what a workbook may hold, the cap lowered to 1 MiB",
         [](Workbook& wb) {
             for (int r = 1; r <= 40; ++r)
                 wb.sheet(1).cells(r, 1).set_value(Variant(std::to_string(r) + std::string(30'000, 'x')));
         },
         {.text = 1 << 20},
         "el libro tiene más texto en sus celdas que los 1 MiB"},
        {"each character XML forbids in a shared text, a formula's text result and a control's text",
         [](Workbook& wb) {
             Worksheet& s = wb.sheet(1);
             s.range("A1").set_value(Variant(forbidden_characters()));
             s.range("B1").set_formula("=A1&\"\r\"");
             s.add_control(ControlKind::TextBox, "txt", 3, 3).set_text(forbidden_characters());
             s.add_control(ControlKind::ComboBox, "cbo", 5, 3).set_list({forbidden_characters()});
         },
         {},
         ""},
        {"the bytes of a surrogate, which are no UTF-8",
         [](Workbook& wb) { wb.sheet(1).range("D4").set_value(Variant(std::string("a\xED\xA0\x80z"))); },
         {},
         "la celda D4 de la hoja Sheet1 tiene bytes que no forman caracteres"},
        {"the bytes of a code past U+10FFFF in a formula's text",
         [](Workbook& wb) { wb.sheet(1).range("A1").set_formula("=\"\xF4\x90\x80\x80\""); },
         {},
         "la fórmula de la celda A1 de la hoja Sheet1 tiene bytes que no forman caracteres"},
        {"a control's text that is no UTF-8",
         [](Workbook& wb) { wb.sheet(1).add_control(ControlKind::TextBox, "txt", 1, 1).set_text("a\xFF"); },
         {},
         "tiene bytes que no forman caracteres"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / "libro.xls";
        CellLimitsForTest caps(c.limits);
        auto app = Application::create();
        auto wb = app->workbooks().add();
        c.fill(*wb);
        // What each cell and control shows before the save.
        auto shown = [](Workbook& book) {
            std::string out;
            for (int k = 1; k <= book.sheet_count(); ++k) {
                Worksheet& s = book.sheet(k);
                out += "[" + s.name() + "]";
                for (const char* cell : {"A1", "B1", "B2", "C3", "D4", "D100", "F100", "A1100"})
                    out += std::string(cell) + "=" + s.range(cell).value().text_or_empty() + "|" +
                           s.range(cell).formula() + "\n";
                for (Control* ctl : s.controls()) {
                    out += ctl->name() + "=" + ctl->text();
                    for (const auto& item : ctl->list()) out += "|" + item;
                    out += "\n";
                }
            }
            return out;
        };
        const std::string before = shown(*wb);
        const std::string refusal = save_over_old_file(*wb, file);
        EXPECT_EQ(refusal.empty(), *c.refusal == '\0') << refusal;
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        wb->close(false);
        if (!refusal.empty()) continue;
        EXPECT_EQ(parts_not_xml(file, parts.path()), "");
        auto reopened = app->workbooks().open(file);
        EXPECT_EQ(shown(*reopened), before);
        app->quit();
    }
}

// Workbooks of random texts (every kind of character, bytes that are no UTF-8, short ones and
// ones about as long as a cell holds) in cells, formulas, their results, controls and sheet
// names, some under lowered caps, each saved over an old file: a save either succeeds, and the
// workbook opens again showing what it held, every part well-formed XML; or it is refused in
// Spanish and the old file stays. What the save lets through, the open takes.
TEST(BoundedOpen, random_workbooks_either_open_again_as_saved_or_are_not_saved) {
    if (korvel::testing::run_quiet({"xmllint", "--version"}) != 0) GTEST_SKIP() << "xmllint is not installed";
    test::ScratchDir dir, parts;
    std::mt19937 rng(701);
    auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto random_text = [&](size_t most) {
        static const std::vector<std::string> kinds = {
            "a", "Z", " ", "9", "&", "<", ">", "\"", "'", "_x0041_", "_", "\t", "\n", "\r", "\x01", "\x0B", "\x1F",
            "\xC3\xB1", "\xE2\x82\xAC", "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80",
            "\xF4\x8F\xBF\xBF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "\x80", "\xC3"};
        std::string s = "t";  // never a number, a date or a formula when typed
        if (below(40) == 0)  // about as long as `most`: a character or two either side
            return s + std::string(most - 1 - below(2), 'a') + kinds[below(kinds.size())];
        const size_t n = below(24);
        for (size_t i = 0; i < n; ++i) {
            const size_t k = below(100);
            s += k < 70 ? kinds[below(2)] : k < 99 ? kinds[below(kinds.size() - 5)] : kinds[below(kinds.size())];
        }
        return s;
    };
    // Under the lowered caps a formula past what formulas may build is refused as it is typed.
    const auto typed_formula = [](Range& cell, const std::string& formula) {
        try {
            cell.set_formula(formula);
        } catch (const VbError& e) {
            EXPECT_TRUE(e.description().starts_with("No se puede escribir la fórmula: ")) << e.description();
        }
    };
    int saved = 0, refused = 0;
    for (int round = 0; round < 80; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CellLimits limits;
        if (below(3) == 0) limits = {.text = 200'000, .formula_text = 100'000, .formula_built = 400'000,
                                     .part = 300'000, .other_part = 200'000};
        CellLimitsForTest caps(limits);
        const fs::path file = dir / "libro.xls";
        auto app = Application::create();
        auto wb = app->workbooks().add();
        for (int s = 2; s <= 3; ++s) {
            try {
                wb->add_sheet(random_text(8).substr(0, 12));
            } catch (const VbError&) {
                wb->add_sheet("Hoja" + std::to_string(s));
            }
        }
        for (int k = 0; k < 30; ++k) {
            Worksheet& ws = wb->sheet(static_cast<int>(below(3)) + 1);
            Range cell = ws.cells(static_cast<int32_t>(below(6)) + 1, static_cast<int32_t>(below(4)) + 1);
            switch (below(5)) {
                case 0: cell.set_value(Variant(static_cast<double>(rng()) / 7.0)); break;
                case 1: {
                    std::string t = random_text(kMaxCellChars / 4);
                    std::erase(t, '"');
                    typed_formula(cell, "=\"" + t + "\"&A1");
                    break;
                }
                case 2: typed_formula(cell, "=A1&B2&C3"); break;
                default: cell.set_value(Variant(random_text(kMaxCellChars)));
            }
        }
        wb->sheet(1).add_control(ControlKind::TextBox, "txt", 8, 1).set_text(random_text(200));
        auto shown = [](Workbook& book) {
            std::string out;
            for (int s = 1; s <= book.sheet_count(); ++s) {
                Worksheet& ws = book.sheet(s);
                out += "[" + ws.name() + "]";
                for (int32_t r = 1; r <= 6; ++r)
                    for (int32_t c = 1; c <= 4; ++c) {
                        const Variant v = ws.cells(r, c).value();
                        out += (v.is_string() ? v.str() : v.to_string()) + "|" + ws.cells(r, c).formula() + "\n";
                    }
                for (Control* ctl : ws.controls()) out += ctl->name() + "=" + ctl->text() + "\n";
            }
            return out;
        };
        const std::string before = shown(*wb);
        if (!save_over_old_file(*wb, file).empty()) {
            ++refused;
            continue;
        }
        ++saved;
        wb->close(false);
        EXPECT_EQ(parts_not_xml(file, parts.path()), "");
        try {
            auto reopened = app->workbooks().open(file);
            EXPECT_EQ(shown(*reopened), before);
        } catch (const VbError& e) {
            ADD_FAILURE() << "saved, and then refused: " << e.description();
        }
    }
    // Both roads were taken.
    EXPECT_GT(saved, 10);
    EXPECT_GT(refused, 10);
}

// A character that XML forbids is damage, by reference or raw, in a shared text or in a
// sheet's own cells, however its reference is spelt: the file is refused as damaged, naming
// it. The characters XML allows read as themselves, references of many leading zeros among them,
// and so does a character past the basic plane given in the format's escape as its two halves;
// one half alone is refused.
TEST(BoundedOpen, characters_that_xml_forbids_are_damage_by_reference_or_raw) {
    test::ScratchDir dir;
    const std::string sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    struct Case {
        std::string what, text;  // the text as it stands in the part
        std::string reason;      // empty: opened, showing `shows`
        std::string shows;
    };
    std::vector<Case> cases;
    for (unsigned c = 0; c < 0x20; ++c) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        char name[16], hex[16];
        std::snprintf(name, sizeof name, "U+%04X", c);
        std::snprintf(hex, sizeof hex, "a&#x%X;b", c);
        cases.push_back({std::string("a hex reference to ") + name, hex, name, ""});
        cases.push_back({std::string("a decimal reference to ") + name, "a&#" + std::to_string(c) + ";b", name, ""});
        if (c != 0) cases.push_back({std::string("a raw ") + name, std::string("a") + static_cast<char>(c) + "b", name, ""});
    }
    for (const auto& [what, text, reason] : std::vector<std::array<std::string, 3>>{
             {"U+FFFE by hex reference", "a&#xFFFE;b", "U+FFFE"},
             {"U+FFFF by decimal reference", "a&#65535;b", "U+FFFF"},
             {"U+FFFE raw", "a\xEF\xBF\xBE" "b", "U+FFFE"},
             {"U+FFFF raw", "a\xEF\xBF\xBF" "b", "U+FFFF"},
             {"a high surrogate", "a&#xD800;b", "U+D800"},
             {"a low surrogate by decimal reference", "a&#57343;b", "U+DFFF"},
             {"U+110000", "a&#x110000;b", "past U+10FFFF"},
             {"a reference of 20 digits", "a&#12345678901234567890;b", "past U+10FFFF"},
             {"a reference of 20 digits that wraps round to a letter", "a&#18446744073709551681;b", "past U+10FFFF"},
             {"an upper-case X", "a&#X1;b", "U+0001"},
             {"half a character in the format's escape", "a_xD800_b", "half of a character"},
         })
        cases.push_back({what, text, reason, ""});
    for (const auto& [what, text, shows] : std::vector<std::array<std::string, 3>>{
             {"tab, line feed and carriage return by reference", "a&#x9;&#xA;&#xD;b", "a\t\n\rb"},
             {"a letter after twenty zeros", "a&#00000000000000000000100;b", "adb"},
             {"U+10FFFF", "a&#x10FFFF;b", "a\xF4\x8F\xBF\xBF" "b"},
             {"a control character in the format's escape", "a_x0001_b", "a\x01" "b"},
             {"a character past the basic plane as its two escaped halves", "a_xD83D__xDE00_b", "a\xF0\x9F\x98\x80" "b"},
         })
        cases.push_back({what, text, "", shows});
    const std::string shared_a1 = kSheetHead + std::string(
        "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData></worksheet>");
    for (const auto& c : cases)
        for (const bool inline_text : {false, true}) {
            SCOPED_TRACE(c.what + (inline_text ? " in a sheet's cell" : " in a shared text"));
            const std::string strings = sst + (inline_text ? "" : "<si><t>" + c.text + "</t></si>") + "</sst>";
            const std::string sheet =
                inline_text ? kSheetHead + std::string("<sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><v>") + c.text +
                                  "</v></c></row></sheetData></worksheet>"
                            : shared_a1;
            const fs::path file = hostile_workbook(
                dir.path(), {{"xl/sharedStrings.xml", {Piece{strings, 1}}}, {"xl/worksheets/sheet1.xml", {Piece{sheet, 1}}}});
            const auto outcome =
                open_bounded(file, 256, [](Workbook& wb) { return wb.sheet(1).range("A1").value().str(); });
            ASSERT_TRUE(outcome.finished) << outcome.report;
            if (c.reason.empty()) {
                EXPECT_EQ(outcome.report, "opened: " + c.shows);
                continue;
            }
            EXPECT_TRUE(outcome.report.starts_with("1004: ")) << outcome.report;
            EXPECT_NE(outcome.report.find(c.reason), std::string::npos) << outcome.report;
        }

    // A part in UTF-16 is looked at as its characters.
    auto utf16 = [](const std::string& ascii_with_controls) {
        std::string out = "\xFF\xFE";
        for (char ch : ascii_with_controls) out += std::string{ch, '\0'};
        return out;
    };
    for (const auto& [what, body, reason] : std::vector<std::array<std::string, 3>>{
             {"a raw U+0001 in UTF-16", "a\x01" "b", "U+0001"},
             {"a reference to U+0001 in UTF-16", "a&#x1;b", "U+0001"},
             {"a plain text in UTF-16", "ab", ""},
         }) {
        SCOPED_TRACE(what);
        const fs::path file = hostile_workbook(
            dir.path(),
            {{"xl/sharedStrings.xml",
              {Piece{utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + sst + "<si><t>" + body + "</t></si></sst>"), 1}}},
             {"xl/worksheets/sheet1.xml", {Piece{shared_a1, 1}}}});
        const auto outcome = open_bounded(file, 256, [](Workbook& wb) { return wb.sheet(1).range("A1").value().str(); });
        ASSERT_TRUE(outcome.finished) << outcome.report;
        if (reason.empty())
            EXPECT_EQ(outcome.report, "opened: ab");
        else
            EXPECT_NE(outcome.report.find(reason), std::string::npos) << outcome.report;
    }
}

// A fill-down of $AZ$900000&$AZ$900000 over `cells` cells of column A from row `first`, where
// AZ900000 holds 16,000 characters: kilobytes on disk that would compute 32,000 characters a cell.
fs::path long_text_fill_down(const fs::path& dir, int first, uint64_t cells) {
    const std::string at = "A" + std::to_string(first);
    return hostile_workbook(
        dir, {{"xl/worksheets/sheet1.xml",
               {Piece{std::string(kSheetHead) + "<sheetData><row r=\"" + std::to_string(first) + "\"><c r=\"" + at +
                          "\"><f t=\"shared\" si=\"0\">$AZ$900000&amp;$AZ$900000</f></c></row>",
                      1},
                Piece{"<row><c><f t=\"shared\" si=\"0\"/></c></row>", cells - 1},
                Piece{"<row r=\"900000\"><c r=\"AZ900000\" t=\"inlineStr\"><is><t>" + std::string(16'000, 'z') +
                          "</t></is></c></row></sheetData></worksheet>",
                      1}}}});
}

// 20,000 and 60,000 filled-down cells of $AZ$900000&$AZ$900000, where AZ900000 holds 16,000
// characters, weigh kilobytes on disk and would compute 640 MB and 1.9 GB of text: the workbook
// opens, its calculation builds no more text than a file may hold, and its save is refused in the
// user's words, within the budget.
TEST(BoundedOpen, formulas_repeating_a_long_text_are_bounded_and_not_saved) {
    test::ScratchDir dir;
    for (const uint64_t cells : {uint64_t{20'000}, uint64_t{60'000}}) {
        SCOPED_TRACE(std::to_string(cells) + " cells");
        const fs::path file = long_text_fill_down(dir.path(), 1, cells);
        EXPECT_LT(fs::file_size(file), 100'000u);
        const fs::path saved = dir / "guardado.xls";
        const auto outcome = open_bounded(file, 512, [&](Workbook& wb) {
            const Variant first = wb.sheet(1).range("A1").value();
            try {
                wb.save_as(saved);
                return std::string("saved");
            } catch (const VbError& e) {
                return std::to_string(first.str().size()) + " " + e.description();
            }
        });
        ASSERT_TRUE(outcome.finished) << outcome.report;
        // Its sheet would pass what a sheet's part may hold, or the workbook what it may hold of text.
        EXPECT_TRUE(outcome.report.starts_with("opened: 32000 No se puede guardar")) << outcome.report;
        EXPECT_NE(outcome.report.find("256 MiB"), std::string::npos) << outcome.report;
        EXPECT_NE(outcome.report.find("no se podría volver a abrir"), std::string::npos) << outcome.report;
        EXPECT_FALSE(fs::exists(saved));
#ifndef KORVEL_TESTING_ASAN  // its quarantine keeps freed memory resident: the peak says nothing there
        EXPECT_LT(outcome.peak_mb, 512);
#endif
        EXPECT_LT(outcome.seconds, 60);
    }
}

// Which results the bound on built text leaves as errors does not hang on where or when the
// formulas were made: formulas typed at A1 and below the last row, after the 20,000 of the file
// opened, are reached in the order of their cells, the first with its whole text.
TEST(BoundedOpen, the_text_bound_reaches_formulas_in_the_order_of_their_cells) {
    test::ScratchDir dir;
    const fs::path file = long_text_fill_down(dir.path(), 2, 20'000);
    const auto outcome = open_bounded(file, 512, [](Workbook& wb) {
        Worksheet& sheet = wb.sheet(1);
        sheet.range("A20002").set_formula("=$AZ$900000&$AZ$900000");
        sheet.range("A1").set_formula("=$AZ$900000&$AZ$900000");
        sheet.range("AZ900000").set_value(Variant(std::string(16'000, 'y')));
        std::string shown;
        for (const char* at : {"A1", "A2", "A20001", "A20002"}) {
            const Variant v = sheet.range(at).value();
            shown += std::string(" ") + at + "=" + (v.is_string() ? std::to_string(v.str().size()) : "error");
        }
        return shown;
    });
    ASSERT_TRUE(outcome.finished) << outcome.report;
    EXPECT_EQ(outcome.report, "opened:  A1=32000 A2=32000 A20001=error A20002=error");
}

}  // namespace
}  // namespace korvel::xl
