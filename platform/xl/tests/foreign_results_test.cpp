// Workbooks another program calculated: results of formulas this calculator cannot evaluate
// stay as the file gave them through edits and saves, and a file that asks for every formula
// to be calculated on opening gets the calculator's values in place of its placeholders; TODAY
// is calculated on every opening.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/calc/calc.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "scratch.h"

namespace korvel::xl {
namespace {

namespace fs = std::filesystem;
using test::get_part;
using test::put_part;

const std::string kHead = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
const std::string kTail = "</sheetData></worksheet>";

// A workbook file of one sheet whose rows are `rows`, made by this layer and then given those
// rows as another program writes them.
fs::path foreign_file(const test::ScratchDir& dir, const std::string& name, const std::string& rows) {
    const fs::path file = dir / name;
    auto app = Application::create();
    app->workbooks().add()->save_as(file);
    app->quit();
    put_part(file, "xl/worksheets/sheet1.xml", kHead + rows + kTail);
    return file;
}

// A1 and A2 hold 2 and 3. B1 and C1 call functions the calculator does not know, D1 names a
// name it does not know, E1:E2 is an array formula it knows and G1:G2 one it does not, and F1
// a formula it knows; every result is stored as the other program computed it.
const std::string kForeignRows =
    "<row r=\"1\"><c r=\"A1\"><v>2</v></c>"
    "<c r=\"B1\"><f>GCD(A1,4)</f><v>2</v></c>"
    "<c r=\"C1\"><f>_xlfn.XLOOKUP(A1,A1:A2,A1:A2)</f><v>2</v></c>"
    "<c r=\"D1\"><f>Tasa*A1</f><v>0.32</v></c>"
    "<c r=\"E1\"><f t=\"array\" ref=\"E1:E2\">A1:A2*3</f><v>6</v></c>"
    "<c r=\"F1\"><f>A1*10</f><v>20</v></c>"
    "<c r=\"G1\"><f t=\"array\" ref=\"G1:G2\">GCD(A1:A2,4)</f><v>2</v></c></row>"
    "<row r=\"2\"><c r=\"A2\"><v>3</v></c><c r=\"E2\"><v>9</v></c><c r=\"G2\"><v>1</v></c></row>";

TEST(ForeignResults, results_the_calculator_cannot_compute_stay_through_edits_and_the_save) {
    test::ScratchDir dir;
    const fs::path file = foreign_file(dir, "Ajeno.xls", kForeignRows);
    {
        auto app = Application::create();
        auto wb = app->workbooks().open(file);
        Worksheet& ws = wb->sheet(1);
        const std::string s = ws.name() + "!";
        EXPECT_EQ(wb->kept_results(), (std::vector<std::string>{s + "B1", s + "C1", s + "D1", s + "G1:G2"}));
        ws.range("A1").set_value(5.0);
        ws.range("A2").set_value(4.0);
        EXPECT_EQ(ws.range("F1").value(), Variant(50.0));
        // Every cell of the array the calculator knows is calculated; the other keeps its results.
        EXPECT_EQ(ws.range("E1").value(), Variant(15.0));
        EXPECT_EQ(ws.range("E2").value(), Variant(12.0));
        EXPECT_EQ(ws.range("G1").value(), Variant(2.0));
        EXPECT_EQ(ws.range("G2").value(), Variant(1.0));
        EXPECT_EQ(ws.range("B1").value(), Variant(2.0));
        EXPECT_EQ(ws.range("C1").value(), Variant(2.0));
        EXPECT_EQ(ws.range("D1").value(), Variant(0.32));
        wb->calculate();
        EXPECT_EQ(ws.range("B1").value(), Variant(2.0));
        wb->save();
        app->quit();
    }
    auto app = Application::create();
    auto wb = app->workbooks().open(file);
    Worksheet& ws = wb->sheet(1);
    EXPECT_EQ(ws.range("B1").formula(), "=GCD(A1,4)");
    EXPECT_EQ(ws.range("B1").value(), Variant(2.0));
    EXPECT_EQ(ws.range("C1").value(), Variant(2.0));
    EXPECT_EQ(ws.range("D1").value(), Variant(0.32));
    EXPECT_EQ(ws.range("F1").value(), Variant(50.0));
    const std::string part = get_part(file, "xl/worksheets/sheet1.xml");
    EXPECT_NE(part.find("_xlfn.XLOOKUP("), std::string::npos);
    // Each array formula is written for its whole block, its other cells holding its values.
    EXPECT_NE(part.find("<f t=\"array\" ref=\"E1:E2\">A1:A2*3</f>"), std::string::npos) << part;
    EXPECT_NE(part.find("<f t=\"array\" ref=\"G1:G2\">GCD(A1:A2,4)</f>"), std::string::npos) << part;
    EXPECT_EQ(part.find("<c r=\"E2\"><f"), std::string::npos) << part;
    EXPECT_EQ(ws.range("E2").value(), Variant(12.0));
    EXPECT_EQ(ws.range("G2").value(), Variant(1.0));
    EXPECT_EQ(wb->kept_results(), (std::vector<std::string>{ws.name() + "!B1", ws.name() + "!C1",
                                                            ws.name() + "!D1", ws.name() + "!G1:G2"}));
    // A formula the user types anew is calculated here: an unknown function gives #NAME?.
    ws.range("B1").set_formula("=GCD(A1,4)");
    EXPECT_EQ(ws.range("B1").value(), Variant(CellError::Name));
}

// An array formula's block is changed whole or not at all, and a row insertion moves it whole
// or is refused where it would split it.
TEST(ForeignResults, an_array_formula_is_changed_and_moved_only_whole) {
    test::ScratchDir dir;
    const fs::path file = foreign_file(dir, "Matriz.xls", kForeignRows);
    auto app = Application::create();
    auto wb = app->workbooks().open(file);
    Worksheet& ws = wb->sheet(1);
    for (const char* part : {"E2", "E1", "E2:F2", "D1:E1"}) {
        EXPECT_THROW(ws.range(part).set_value(1.0), VbError) << part;
        EXPECT_THROW(ws.range(part).clear_contents(), VbError) << part;
    }
    EXPECT_THROW(ws.range("E2").insert_entire_rows(), VbError);
    EXPECT_EQ(ws.range("E2").value(), Variant(9.0));
    EXPECT_EQ(ws.range("E2").formula(), "=A1:A2*3");

    ws.range("A1").insert_entire_rows();  // the block moves to E2:E3 and reads A2:A3
    ws.range("A2").set_value(4.0);
    EXPECT_EQ(ws.range("E2").value(), Variant(12.0));
    EXPECT_EQ(ws.range("E3").value(), Variant(9.0));
    EXPECT_THROW(ws.range("E3").set_value(1.0), VbError);
    wb->save();
    EXPECT_NE(get_part(file, "xl/worksheets/sheet1.xml").find("<f t=\"array\" ref=\"E2:E3\">A2:A3*3</f>"),
              std::string::npos);

    // The whole block written over becomes cells of their own.
    ws.range("E2:E3").set_value(7.0);
    ws.range("E3").set_value(8.0);
    EXPECT_FALSE(ws.range("E2").has_formula());
    wb->save();
    EXPECT_EQ(get_part(file, "xl/worksheets/sheet1.xml").find("ref=\"E2:E3\""), std::string::npos);
}

// A workbook saved holding two circular references names both on opening, each once, and
// keeps the results its file gave.
TEST(ForeignResults, the_circular_references_of_a_file_are_named_on_opening) {
    test::ScratchDir dir;
    const fs::path file = foreign_file(dir, "Ciclos.xls",
                                       "<row r=\"1\"><c r=\"A1\"><f>B1</f><v>0</v></c><c r=\"B1\"><f>A1</f><v>0</v></c>"
                                       "<c r=\"C1\"><f>SUM(D1:D2)</f><v>0</v></c><c r=\"E1\"><f>A1+1</f><v>1</v></c></row>"
                                       "<row r=\"2\"><c r=\"D2\"><f>C1*2</f><v>0</v></c></row>");
    auto app = Application::create();
    auto wb = app->workbooks().open(file);
    Worksheet& ws = wb->sheet(1);
    const std::string s = ws.name() + "!";
    const std::string named = wb->take_circular_reference();
    for (const std::string& cycle : {s + "A1, " + s + "B1", s + "C1, " + s + "D2"})
        EXPECT_NE(named.find(cycle), std::string::npos) << cycle << " in " << named;
    EXPECT_EQ(named.find("E1"), std::string::npos) << named;
    EXPECT_EQ(ws.range("E1").value(), Variant(1.0));
    EXPECT_EQ(wb->take_circular_reference(), "");
}

// A block of formulas that all read one another closes a cycle at every formula: the open
// names a few of them and goes on, rather than walking and keeping every one.
TEST(ForeignResults, a_block_of_formulas_reading_one_another_names_a_few_cycles_and_opens) {
    test::ScratchDir dir;
    std::string rows;
    for (int r = 1; r <= 4000; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                "\"><f>SUM($A$1:$A$4000)</f><v>0</v></c></row>";
    const fs::path file = foreign_file(dir, "Bloque.xls", rows);
    auto app = Application::create();
    auto wb = app->workbooks().open(file);
    const std::string named = wb->take_circular_reference();
    ASSERT_FALSE(named.empty());
    const size_t cycles = 1 + static_cast<size_t>(std::count(named.begin(), named.end(), ';'));
    EXPECT_LE(cycles, 16u) << named.substr(0, 200);
    EXPECT_EQ(wb->sheet(1).range("A4000").value(), Variant(0.0));
}

// Workbooks of two sheets whose formulas read cells and blocks of either sheet, before or after
// themselves, in any mix, generated from a seed: the cycles named on opening are each a real
// cycle (each cell reads the next, the last the first), a file with a cycle names at least one
// per group of formulas reading one another (up to the sixteen kept), and a file without one
// names none. The model is a walk of the same cells' references. KORVEL_FILE_CYCLES_SEED sets
// the first seed (random by default, printed on failure) and KORVEL_FILE_CYCLES_COUNT the
// workbooks (40).
TEST(ForeignResults, the_cycles_named_on_opening_are_those_of_the_file) {
    test::ScratchDir dir;
    const char* seed_text = std::getenv("KORVEL_FILE_CYCLES_SEED");
    const char* count_text = std::getenv("KORVEL_FILE_CYCLES_COUNT");
    const uint32_t first_seed =
        seed_text ? static_cast<uint32_t>(std::strtoul(seed_text, nullptr, 10)) : std::random_device{}();
    const int count = count_text ? std::atoi(count_text) : 40;
    constexpr int kSheets = 2, kRows = 6, kCols = 4;
    // A cell of the model: its sheet (0 or 1), row and column, from 1.
    struct Place {
        int sheet, row, col;
        auto operator<=>(const Place&) const = default;
    };
    struct Ref {
        int sheet, row1, col1, row2, col2;
    };
    const fs::path base = dir / "Base.xls";
    std::string names[kSheets];
    {
        auto app = Application::create();
        auto wb = app->workbooks().add();
        while (wb->sheet_count() < kSheets) wb->add_sheet("Otra" + std::to_string(wb->sheet_count()));
        for (int s = 0; s < kSheets; ++s) names[s] = wb->sheet(s + 1).name();
        wb->save_as(base);
        app->quit();
    }
    for (int round = 0; round < count; ++round) {
        const uint32_t seed = first_seed + static_cast<uint32_t>(round);
        SCOPED_TRACE("KORVEL_FILE_CYCLES_SEED=" + std::to_string(seed));
        std::mt19937 rng(seed);
        const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
        // How often a reference may lie anywhere rather than wholly before its formula: none in
        // some workbooks, so that many have no cycle at all.
        const int anywhere = pick(4) == 0 ? 0 : 1 + pick(12);
        std::map<Place, std::vector<Ref>> formulas;
        for (int s = 0; s < kSheets; ++s)
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) {
                    if (pick(3) == 0) continue;  // a number
                    std::vector<Ref>& refs = formulas[{s, r, c}];
                    for (int k = 1 + pick(2); k > 0; --k) {
                        if (pick(100) < anywhere) {
                            const int sheet = pick(kSheets), r1 = 1 + pick(kRows), c1 = 1 + pick(kCols);
                            const bool block = pick(3) == 0;
                            refs.push_back({sheet, r1, c1, block ? r1 + pick(kRows - r1 + 1) : r1,
                                            block ? c1 + pick(kCols - c1 + 1) : c1});
                        } else if (s == 1 && pick(2) == 0) {  // the earlier sheet, anywhere on it
                            const int r1 = 1 + pick(kRows), c1 = 1 + pick(kCols);
                            refs.push_back({0, r1, c1, r1, c1});
                        } else if (r > 1 || c > 1) {  // a cell before it on its own sheet
                            const int at = pick((r - 1) * kCols + c - 1);
                            refs.push_back({s, 1 + at / kCols, 1 + at % kCols, 1 + at / kCols, 1 + at % kCols});
                        }
                    }
                }
        // The model: which formulas each reads, and whether each lies in a group of formulas
        // reading one another (itself included).
        std::map<Place, std::vector<Place>> reads;
        for (const auto& [at, refs] : formulas) {
            std::vector<Place>& out = reads[at];
            for (const Ref& x : refs)
                for (int r = x.row1; r <= x.row2; ++r)
                    for (int c = x.col1; c <= x.col2; ++c)
                        if (formulas.count({x.sheet, r, c})) out.push_back({x.sheet, r, c});
        }
        const auto reaches = [&reads](const Place& from, const Place& to) {
            std::set<Place> seen;
            std::vector<Place> todo(reads.at(from));
            while (!todo.empty()) {
                const Place p = todo.back();
                todo.pop_back();
                if (p == to) return true;
                if (seen.insert(p).second) todo.insert(todo.end(), reads.at(p).begin(), reads.at(p).end());
            }
            return false;
        };
        std::set<std::set<Place>> groups;
        for (const auto& [at, out] : reads) {
            if (!reaches(at, at)) continue;
            std::set<Place> group;
            for (const auto& [other, o] : reads)
                if (reaches(at, other) && reaches(other, at)) group.insert(other);
            groups.insert(group);
        }
        // The file: each formula adds its references' sums, with a cached result of 0.
        std::string rows[kSheets];
        for (int s = 0; s < kSheets; ++s)
            for (int r = 1; r <= kRows; ++r) {
                rows[s] += "<row r=\"" + std::to_string(r) + "\">";
                for (int c = 1; c <= kCols; ++c) {
                    const std::string cell = calc::column_name(c) + std::to_string(r);
                    auto it = formulas.find({s, r, c});
                    if (it == formulas.end()) {
                        rows[s] += "<c r=\"" + cell + "\"><v>" + std::to_string(r * 10 + c) + "</v></c>";
                        continue;
                    }
                    std::string text = "0";
                    for (const Ref& x : it->second)
                        text += "+SUM(" + names[x.sheet] + "!" + calc::column_name(x.col1) + std::to_string(x.row1) +
                                ":" + calc::column_name(x.col2) + std::to_string(x.row2) + ")";
                    rows[s] += "<c r=\"" + cell + "\"><f>" + text + "</f><v>0</v></c>";
                }
                rows[s] += "</row>";
            }
        const fs::path file = dir / ("Ciclos" + std::to_string(round) + ".xls");
        fs::copy_file(base, file, fs::copy_options::overwrite_existing);
        for (int s = 0; s < kSheets; ++s)
            put_part(file, ("xl/worksheets/sheet" + std::to_string(s + 1) + ".xml").c_str(), kHead + rows[s] + kTail);
        auto app = Application::create();
        auto wb = app->workbooks().open(file);
        const std::string named = wb->take_circular_reference();
        app->quit();
        if (groups.empty()) {
            EXPECT_EQ(named, "");
            continue;
        }
        ASSERT_NE(named, "") << groups.size() << " groups";
        // "c1, c2, ... [y K celdas más]; ...; y N referencias circulares más"
        size_t told = 0, more = 0;
        const std::string tail = " referencias circulares más";
        std::string cycles = named;
        if (const size_t y = cycles.rfind("; y "); y != std::string::npos && cycles.ends_with(tail)) {
            more = std::stoul(cycles.substr(y + 4));
            cycles.resize(y);
        }
        for (size_t from = 0; from <= cycles.size();) {
            const size_t end = std::min(cycles.find("; ", from), cycles.size());
            std::string cycle = cycles.substr(from, end - from);
            from = end + 2;
            ++told;
            const size_t cut = cycle.find(" y ");
            const bool whole = cut == std::string::npos;
            if (!whole) cycle.resize(cut);
            std::vector<Place> cells;
            for (size_t at = 0; at <= cycle.size();) {
                const size_t stop = std::min(cycle.find(", ", at), cycle.size());
                const std::string name = cycle.substr(at, stop - at);
                at = stop + 2;
                const size_t bang = name.find('!');
                ASSERT_NE(bang, std::string::npos) << named;
                const int sheet = name.substr(0, bang) == names[0] ? 0 : 1;
                size_t digits = bang + 1;
                while (digits < name.size() && !std::isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
                cells.push_back({sheet, std::stoi(name.substr(digits)), name[bang + 1] - 'A' + 1});
            }
            for (size_t i = 0; i < cells.size(); ++i) {
                ASSERT_TRUE(formulas.count(cells[i])) << cycle << " in " << named;
                if (i + 1 < cells.size() || whole) {
                    const Place& next = cells[(i + 1) % cells.size()];
                    const std::vector<Place>& out = reads.at(cells[i]);
                    EXPECT_NE(std::find(out.begin(), out.end(), next), out.end()) << cycle << " in " << named;
                }
            }
        }
        EXPECT_GE(told + more, std::min<size_t>(16, groups.size())) << named;
    }
}

TEST(ForeignResults, a_file_asking_for_calculation_on_opening_gets_the_true_values) {
    // Placeholder results of 0, as a writing library leaves them; G1 cannot be computed here.
    const std::string rows =
        "<row r=\"1\"><c r=\"A1\"><v>-1458</v></c>"
        "<c r=\"B1\"><f>SUM(A1:A2)</f><v>0</v></c>"
        "<c r=\"C1\"><f t=\"array\" ref=\"C1\">SUM(A1:A2*A1:A2)</f><v>0</v></c>"
        "<c r=\"D1\"><f>VLOOKUP(7,A2:B2,2,FALSE)</f><v>0</v></c>"
        "<c r=\"G1\"><f>GCD(4,6)</f><v>0</v></c>"
        "<c r=\"H1\"><f>TODAY()</f><v>1</v></c></row>"
        "<row r=\"2\"><c r=\"A2\"><v>7</v></c><c r=\"B2\"><v>8</v></c></row>";
    const struct {
        const char* calc;
        double sum, squares, found;
    } cases[] = {
        {"<calcPr calcId=\"0\" fullCalcOnLoad=\"1\"/>", -1451, 2125813, 8},
        {"<calcPr calcId=\"191029\"/>", 0, 0, 0},  // the stored results are believed
    };
    for (const auto& c : cases) {
        test::ScratchDir dir;
        const fs::path file = foreign_file(dir, "Biblioteca.xlsx", rows);
        std::string book = get_part(file, "xl/workbook.xml");
        const size_t at = book.find("<calcPr");
        ASSERT_NE(at, std::string::npos);
        book.replace(at, book.find("/>", at) + 2 - at, c.calc);
        put_part(file, "xl/workbook.xml", book);
        auto app = Application::create();
        auto wb = app->workbooks().open(file);
        Worksheet& ws = wb->sheet(1);
        EXPECT_EQ(ws.range("B1").value(), Variant(c.sum)) << c.calc;
        EXPECT_EQ(ws.range("C1").value(), Variant(c.squares)) << c.calc;
        EXPECT_EQ(ws.range("D1").value(), Variant(c.found)) << c.calc;
        EXPECT_EQ(ws.range("G1").value(), Variant(0.0)) << c.calc;
        // TODAY is calculated on every opening.
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        const double today =
            static_cast<double>(text::serial_from_civil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                                        static_cast<unsigned>(tm.tm_mday)));
        EXPECT_EQ(ws.range("H1").value(), Variant(OleDate{today})) << c.calc;
        EXPECT_EQ(wb->kept_results(), std::vector<std::string>{ws.name() + "!G1"}) << c.calc;
    }
}

}  // namespace
}  // namespace korvel::xl
