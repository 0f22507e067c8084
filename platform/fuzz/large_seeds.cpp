// Writes seeds that unpack to far more than they weigh, for the fuzz targets that read
// workbooks and archives: large_fuzz_seeds <folder> makes <folder>/<target>/ seed files. Each
// stays a few tens of kilobytes on disk, so that the fuzzers start from the large cases.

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

// Concatenates n copies of s; n = 0 gives the empty string.
std::string repeated(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Any argument count other than one folder returns 2 without writing anything.
    if (argc != 2) return 2;
    const fs::path root = argv[1];
    for (const char* t : {"fuzz_xl_workbook", "fuzz_zip_extract", "fuzz_backup_archive"})
        fs::create_directories(root / t);

    // The block closes the workbook and releases the application before base.xls is used as the
    // source of every workbook seed.
    const fs::path base = root / "base.xls";
    {
        auto app = korvel::xl::Application::create();
        auto wb = app->workbooks().add();
        wb->sheet(1).range("A1").set_value(korvel::Variant(std::string("x")));
        wb->save_as(base);
        wb->close();
    }
    const std::string head =
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    const std::string tail = "</sheetData></worksheet>";
    const std::string sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    // Maps each seed's file name to the members to replace and the pieces, each a text and a
    // count, that make them up. The sheets use one shared string of 65536 'a's, runs of 10000
    // empty <si/> or unknown <x/> elements, rows of ten numeric cells, or a shared formula over
    // A1:A100000 of 500 '+A2' terms that 100000 rows reuse through si 0.
    const std::map<std::string, std::map<std::string, std::vector<Piece>>> workbooks = {
        {"shared_string_many_cells.xlsx",
         {{"xl/sharedStrings.xml",
           {Piece{sst + "<si><t>", 1}, Piece{std::string(65536, 'a'), 32}, Piece{"</t></si></sst>", 1}}},
          {"xl/worksheets/sheet1.xml",
           {Piece{head, 1}, Piece{"<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>0</v></c></row>", 2000},
            Piece{tail, 1}}}}},
        {"empty_shared_strings.xlsx",
         {{"xl/sharedStrings.xml", {Piece{sst, 1}, Piece{repeated("<si/>", 10000), 100}, Piece{"</sst>", 1}}}}},
        {"tree_sheet.xlsx",
         {{"xl/worksheets/sheet1.xml",
           {Piece{head + "<!-- left to the tree -->", 1}, Piece{repeated("<x/>", 10000), 200}, Piece{tail, 1}}}}},
        {"many_cells.xlsx",
         {{"xl/worksheets/sheet1.xml",
           {Piece{head, 1}, Piece{"<row>" + repeated("<c><v>1</v></c>", 10) + "</row>", 200000}, Piece{tail, 1}}}}},
        {"fill_down.xlsx",
         {{"xl/worksheets/sheet1.xml",
           {Piece{head + "<row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A100000\" si=\"0\">A2" +
                      repeated("+A2", 500) + "</f></c></row>",
                  1},
            Piece{"<row><c><f t=\"shared\" si=\"0\"/></c></row>", 100000}, Piece{tail, 1}}}}},
    };
    for (const auto& [name, parts] : workbooks)
        korvel::testing::write_repeating_zip(root / "fuzz_xl_workbook" / name,
                                             korvel::testing::members_replaced(base, parts));
    // Only the three target folders stay in the root folder.
    fs::remove(base);

    // One run of 1 MiB of zero bytes with count 48, the content of every member in the archive
    // seeds.
    const std::vector<Piece> zeros = {Piece{std::string(1 << 20, '\0'), 48}};
    for (const char* target : {"fuzz_zip_extract", "fuzz_backup_archive"}) {
        const fs::path dir = root / target;
        // The backup archive seeds name their member ACME.xls, the extraction seeds a.bin.
        const std::string book = std::string(target) == "fuzz_backup_archive" ? "ACME.xls" : "a.bin";
        korvel::testing::write_repeating_zip(dir / "large_member.zip", {{book, zeros, std::nullopt}});
        // Identical to large_member.zip except for 1000 instead of nullopt in the third field.
        korvel::testing::write_repeating_zip(dir / "lying_member.zip", {{book, zeros, 1000}});
        // b.mdb has the ending that fuzz_zip_extract gives its own limit, 4 MiB against 16 MiB per
        // member.
        korvel::testing::write_repeating_zip(
            dir / "many_members.zip",
            {{"a/1.txt", zeros, std::nullopt}, {"a/2.txt", zeros, std::nullopt}, {"b.mdb", zeros, 10}});
    }
    return 0;
}
