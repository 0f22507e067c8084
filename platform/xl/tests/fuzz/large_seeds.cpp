// Writes seeds in the shapes of hostile workbooks and archives, for the fuzz targets that read
// them: large_fuzz_seeds <folder> makes <folder>/<target>/ small seeds (each shape with a few
// repeats, so that every run is quick and still reaches the same paths) and
// <folder>/large/<target>/ the same shapes at full size, which unpack to far more than they
// weigh and are run once apart from the fuzzing. Each stays a few tens of kilobytes on disk.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/xl/application.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "testing/replaced_members.h"

namespace fs = std::filesystem;
using korvel::testing::Piece;

namespace {

std::string repeated(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The workbook shapes, with every repeat count divided by `scale` (at least one).
std::map<std::string, std::map<std::string, std::vector<Piece>>> workbook_shapes(size_t scale) {
    const auto n = [scale](size_t count) { return count / scale > 0 ? count / scale : 1; };
    const std::string head =
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    const std::string tail = "</sheetData></worksheet>";
    const std::string sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    return {
        {"shared_string_many_cells.xlsx",
         {{"xl/sharedStrings.xml",
           {Piece{sst + "<si><t>", 1}, Piece{std::string(65536 / scale + 1, 'a'), n(32)}, Piece{"</t></si></sst>", 1}}},
          {"xl/worksheets/sheet1.xml",
           {Piece{head, 1}, Piece{"<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>0</v></c></row>", n(2000)},
            Piece{tail, 1}}}}},
        {"empty_shared_strings.xlsx",
         {{"xl/sharedStrings.xml", {Piece{sst, 1}, Piece{repeated("<si/>", n(10000)), n(100)}, Piece{"</sst>", 1}}}}},
        {"tree_sheet.xlsx",
         {{"xl/worksheets/sheet1.xml",
           {Piece{head + "<!-- left to the tree -->", 1}, Piece{repeated("<x/>", n(10000)), n(200)}, Piece{tail, 1}}}}},
        {"many_cells.xlsx",
         {{"xl/worksheets/sheet1.xml",
           {Piece{head, 1}, Piece{"<row>" + repeated("<c><v>1</v></c>", 10) + "</row>", n(200000)}, Piece{tail, 1}}}}},
        {"fill_down.xlsx",
         {{"xl/worksheets/sheet1.xml",
           {Piece{head + "<row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A100000\" si=\"0\">A2" +
                      repeated("+A2", n(500)) + "</f></c></row>",
                  1},
            Piece{"<row><c><f t=\"shared\" si=\"0\"/></c></row>", n(100000)}, Piece{tail, 1}}}}},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const fs::path root = argv[1];
    const fs::path base = root / "base.xls";
    fs::create_directories(root);
    {
        auto app = korvel::xl::Application::create();
        auto wb = app->workbooks().add();
        wb->sheet(1).range("A1").set_value(korvel::Variant(std::string("x")));
        wb->save_as(base);
        wb->close();
    }
    // Small seeds go to the fuzzers' corpora; the full-size ones apart.
    const struct {
        fs::path folder;
        size_t scale;
    } sizes[] = {{root, 1000}, {root / "large", 1}};
    for (const auto& size : sizes) {
        for (const char* t : {"fuzz_xl_workbook", "fuzz_zip_extract", "fuzz_backup_archive"})
            fs::create_directories(size.folder / t);
        for (const auto& [name, parts] : workbook_shapes(size.scale))
            korvel::testing::write_repeating_zip(size.folder / "fuzz_xl_workbook" / name,
                                                 korvel::testing::members_replaced(base, parts));
        const std::vector<Piece> zeros = {Piece{std::string((1 << 20) / size.scale, '\0'), 48}};
        for (const char* target : {"fuzz_zip_extract", "fuzz_backup_archive"}) {
            const fs::path dir = size.folder / target;
            const std::string book = std::string(target) == "fuzz_backup_archive" ? "ACME.xls" : "a.bin";
            korvel::testing::write_repeating_zip(dir / "large_member.zip", {{book, zeros, std::nullopt}});
            korvel::testing::write_repeating_zip(dir / "lying_member.zip", {{book, zeros, 1000}});
            korvel::testing::write_repeating_zip(
                dir / "many_members.zip",
                {{"a/1.txt", zeros, std::nullopt}, {"a/2.txt", zeros, std::nullopt}, {"b.mdb", zeros, 10}});
        }
    }
    fs::remove(base);
    return 0;
}
