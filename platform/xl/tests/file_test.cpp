// Workbook files: everything written reads back, damaged files are refused without changing
// anything, saves are safe, and the lock file marks an open workbook.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/detail.h"
#include "platform/xl/lock_file.h"
#include "scratch.h"

namespace korvel::xl {
namespace {

namespace fs = std::filesystem;
using test::get_part;
using test::put_part;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// A workbook that uses every feature the files keep.
void build_everything(Workbook& wb) {
    Worksheet& a = wb.sheet(1);
    a.set_name("Contribuyente");
    Worksheet& b = wb.add_sheet("13.1");
    Worksheet& c = wb.add_sheet("Información Adicional");
    wb.add_sheet("raro_x0041_'s & <x>");
    a.range("A1").set_value("texto <&> \"comillas\"");
    a.range("A2").set_value(1234.5678);
    a.range("A3").set_value(true);
    a.range("A4").set_value(OleDate{39813});
    a.range("A5").set_formula("=1/0");
    a.range("A6").set_value(" espacios \r\n y línea ");
    a.range("A7").set_value(std::string("ctl\x01z _x0041_", 13));
    a.range("B1").set_formula("=SUM('13.1'!C5:C6)");
    a.range("B2").set_formula("=IF(A3,\"sí\",\"no\")");
    a.range("B3").set_formula("=A3");
    a.range("B4").set_formula("=A5");
    b.range("C5").set_value(10);
    b.range("C6").set_value(-2.25);
    b.range("C5:D6").set_number_format("#,##0.00");
    b.range("C5").set_locked(false);
    b.range("C5").set_formula_hidden(true);
    b.range("D5").set_vertical_alignment(kXlCenter);
    b.range("D5").set_wrap_text(true);
    b.range("D5").set_orientation(kXlUpward);
    b.range("D6").set_orientation(-45);
    b.range("D5").set_add_indent(true);
    b.range("D5").set_shrink_to_fit(true);
    b.range("E1:F2").set_merge_cells(true);
    b.range("B2:D3").set_borders(kBorderAll);
    b.range("B2:D2").set_interior_color_index(15);
    b.range("C3").set_interior_color_index(19);
    b.range("C3").set_borders(kBorderTop | kBorderRight);
    b.set_column_hidden(7, true);
    b.set_column_width(2, 25.5);
    b.set_tab_color_index(46);
    b.protect("clave", true, true, true);
    c.set_visible(false);
    c.range("B7:C8").select();
    Control& combo = a.add_control(ControlKind::ComboBox, "cboaut", 10, 2);
    combo.set_list({"1 - Sí", "2 - No"});
    combo.set_list_index(1);
    combo.set_size(120, 20);
    combo.set_enabled(false);
    Control& list = a.add_control(ControlKind::ListBox, "ListBoxNotasIA", 12, 2);
    list.set_list({"uno", "dos"});
    list.set_list_index(0);
    Control& text = c.add_control(ControlKind::TextBox, "txtInfAdicional", 2, 2);
    text.set_multi_line(true);
    text.set_text(std::string(70000, 'x') + "\r\nfin & <fin>");
    text.set_visible(false);
    wb.define_name("TD3_13.1", "13.1", 5, 3, 5, 3);
    wb.define_name("NC3_13.1", "13.1", 1, 3, 2, 4);
    wb.set_macro_module("Plantilla2008");
    wb.protect("libro");
}

TEST(FileTest, everything_written_reads_back) {
    test::ScratchDir dir;
    auto app = Application::create();
    auto wb = app->workbooks().add();
    build_everything(*wb);
    wb->save_as(dir / "Dictamen.xls");
    EXPECT_TRUE(wb->saved());
    wb->close();

    auto back = app->workbooks().open(dir / "Dictamen.xls");
    EXPECT_EQ(back->name(), "Dictamen.xls");
    EXPECT_EQ(back->path(), dir.path().string());
    ASSERT_EQ(back->sheet_count(), 4);
    EXPECT_EQ(back->sheet(4).name(), "raro_x0041_'s & <x>");
    Worksheet& a = back->sheet(1);
    Worksheet& b = back->sheet("13.1");
    Worksheet& c = back->sheet(3);
    EXPECT_EQ(a.name(), "Contribuyente");
    EXPECT_EQ(c.name(), "Información Adicional");
    EXPECT_EQ(a.range("A1").value(), Variant("texto <&> \"comillas\""));
    EXPECT_EQ(a.range("A2").value(), Variant(1234.5678));
    EXPECT_EQ(a.range("A3").value(), Variant(true));
    EXPECT_EQ(a.range("A4").value(), Variant(OleDate{39813}));
    EXPECT_EQ(a.range("A4").text(), "31/12/2008");
    EXPECT_EQ(a.range("A5").value(), Variant(CellError::Div0));
    EXPECT_EQ(a.range("A6").value(), Variant(" espacios \r\n y línea "));
    EXPECT_EQ(a.range("A7").value(), Variant(std::string("ctl\x01z _x0041_", 13)));
    EXPECT_EQ(a.range("B1").formula(), "=SUM('13.1'!C5:C6)");
    EXPECT_EQ(a.range("B1").value(), Variant(7.75));
    EXPECT_EQ(a.range("B2").value(), Variant("sí"));
    EXPECT_EQ(a.range("B4").value(), Variant(CellError::Div0));
    // Formulas read back keep recalculating.
    b.range("C6").set_value(0);
    EXPECT_EQ(a.range("B1").value(), Variant(10.0));

    EXPECT_EQ(b.range("C5").number_format(), "#,##0.00");
    EXPECT_EQ(b.range("C5").text(), "10.00");
    EXPECT_FALSE(b.range("C5").locked());
    EXPECT_TRUE(b.range("C5").formula_hidden());
    EXPECT_TRUE(b.range("D5").locked());
    EXPECT_EQ(b.range("D5").vertical_alignment(), kXlCenter);
    EXPECT_TRUE(b.range("D5").wrap_text());
    EXPECT_EQ(b.range("D5").orientation(), kXlUpward);
    EXPECT_EQ(b.range("D6").orientation(), -45);
    EXPECT_TRUE(b.range("D5").add_indent());
    EXPECT_TRUE(b.range("D5").shrink_to_fit());
    EXPECT_TRUE(b.range("F2").merge_cells());
    // Fills and borders, shared by several cells or on one alone.
    EXPECT_EQ(b.range("B2").interior_color_index(), 15);
    EXPECT_EQ(b.range("D2").borders(), kBorderAll);
    EXPECT_EQ(b.range("C3").interior_color_index(), 19);
    EXPECT_EQ(b.range("C3").borders(), kBorderTop | kBorderRight);
    EXPECT_EQ(b.range("B3").interior_color_index(), kXlColorIndexNone);
    EXPECT_EQ(b.range("B3").borders(), kBorderAll);
    EXPECT_EQ(b.range("E3").borders(), 0);
    EXPECT_TRUE(b.column_hidden(7));
    EXPECT_DOUBLE_EQ(b.column_width(2), 25.5);
    EXPECT_EQ(b.tab_color_index(), 46);
    EXPECT_EQ(a.tab_color_index(), kXlColorIndexNone);
    EXPECT_TRUE(b.protect_contents());
    EXPECT_THROW(b.unprotect("otra"), VbError);
    EXPECT_NO_THROW(b.unprotect("clave"));
    EXPECT_FALSE(c.visible());
    EXPECT_EQ(c.selection().address(), "$B$7:$C$8");

    Control* combo = a.control("CBOAUT");
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->kind(), ControlKind::ComboBox);
    EXPECT_EQ(combo->list(), (std::vector<std::string>{"1 - Sí", "2 - No"}));
    EXPECT_EQ(combo->list_index(), 1);
    EXPECT_EQ(combo->value(), Variant("2 - No"));
    EXPECT_EQ(combo->row(), 10);
    EXPECT_DOUBLE_EQ(combo->width(), 120);
    EXPECT_FALSE(combo->enabled());
    Control* list = a.control("listboxnotasia");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->value(), Variant("uno"));
    Control* text = c.control("txtInfAdicional");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->multi_line());
    EXPECT_FALSE(text->visible());
    EXPECT_EQ(text->text(), std::string(70000, 'x') + "\r\nfin & <fin>");
    EXPECT_EQ(a.controls().size(), 2u);

    EXPECT_EQ(back->name_range("TD3_13.1").value(), Variant(10.0));
    EXPECT_EQ(back->name_range("NC3_13.1").address(), "$C$1:$D$2");
    EXPECT_EQ(back->macro_module(), "Plantilla2008");
    EXPECT_TRUE(back->protect_structure());
    EXPECT_THROW(back->unprotect("x"), VbError);
    back->unprotect("libro");
}

TEST(FileTest, passwords_are_stored_only_as_salted_hashes) {
    test::ScratchDir dir;
    auto app = Application::create();
    auto wb = app->workbooks().add();
    wb->sheet(1).protect("MiClaveSecreta");
    wb->protect("MiClaveSecreta");
    wb->save_as(dir / "p.xlsx");
    wb->sheet(1).unprotect("MiClaveSecreta");
    wb->sheet(1).protect("MiClaveSecreta");
    wb->save_as(dir / "q.xlsx");
    // Unpack every part and look for the password in any spelling.
    for (const char* name : {"p.xlsx", "q.xlsx"}) {
        int err = 0;
        zip_t* za = zip_open((dir / name).c_str(), ZIP_RDONLY, &err);
        ASSERT_TRUE(za);
        std::string all;
        for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
            zip_stat_t st;
            zip_stat_index(za, i, 0, &st);
            std::string data(st.size, '\0');
            zip_file_t* f = zip_fopen_index(za, i, 0);
            zip_fread(f, data.data(), st.size);
            zip_fclose(f);
            all += data;
        }
        zip_close(za);
        EXPECT_EQ(all.find("MiClaveSecreta"), std::string::npos);
        EXPECT_NE(all.find("SHA-512"), std::string::npos);
    }
    // The salt differs on each protection, so equal passwords give different hashes.
    auto p = detail::make_protection("x"), q = detail::make_protection("x");
    EXPECT_NE(p.salt, q.salt);
    EXPECT_NE(p.hash, q.hash);
    EXPECT_TRUE(detail::protection_matches(p, "x"));
    EXPECT_FALSE(detail::protection_matches(p, "X"));
}

// Protecting again with the same password keeps the stored salt and count (the derivation is
// then remembered); another password gets a fresh salt, and a wrong one is still refused.
TEST(FileTest, protecting_again_with_the_same_password_keeps_its_salt) {
    test::ScratchDir dir;
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& ws = wb->sheet(1);
    ws.protect("clave");
    const detail::Protection first = ws.data().protection;
    ws.protect("clave");  // again while protected
    EXPECT_EQ(ws.data().protection.salt, first.salt);
    ws.unprotect("clave");
    EXPECT_FALSE(ws.protect_contents());
    ws.protect("clave");
    EXPECT_EQ(ws.data().protection.salt, first.salt);
    EXPECT_EQ(ws.data().protection.hash, first.hash);
    EXPECT_EQ(ws.data().protection.spin, first.spin);
    EXPECT_THROW(ws.unprotect("otra"), VbError);
    ws.unprotect("clave");
    ws.protect("otra");
    EXPECT_NE(ws.data().protection.salt, first.salt);
    EXPECT_THROW(ws.unprotect("clave"), VbError);
    wb->save_as(dir / "p.xls");
    wb->close();
    auto again = app->workbooks().open(dir / "p.xls");
    EXPECT_THROW(again->sheet(1).unprotect("clave"), VbError);
    again->sheet(1).unprotect("otra");
    EXPECT_FALSE(again->sheet(1).protect_contents());
}

TEST(FileTest, sha512_matches_the_standard_vectors) {
    EXPECT_EQ(detail::sha512_hex("abc"),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(detail::sha512_hex(std::string(1000, 'a')).substr(0, 16), "67ba5535a46e3f86");
}

TEST(FileTest, damaged_files_are_refused_and_nothing_changes) {
    test::ScratchDir dir;
    auto app = Application::create();
    auto good = app->workbooks().add();
    good->sheet(1).range("A1").set_value(1);
    good->save_as(dir / "bueno.xls");
    std::string bytes = slurp(dir / "bueno.xls");

    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"vacio.xls", ""},
        {"texto.xls", "esto no es un libro"},
        {"cortado.xls", bytes.substr(0, bytes.size() / 2)},
    };
    for (const auto& c : cases) {
        std::ofstream(dir / c.name, std::ios::binary) << c.content;
    }
    // A package whose sheet part is not well-formed XML.
    fs::copy_file(dir / "bueno.xls", dir / "roto.xls");
    {
        int err = 0;
        zip_t* za = zip_open((dir / "roto.xls").c_str(), 0, &err);
        ASSERT_TRUE(za);
        static const char junk[] = "<worksheet><sheetData><row>";
        zip_source_t* src = zip_source_buffer(za, junk, sizeof junk - 1, 0);
        zip_file_add(za, "xl/worksheets/sheet1.xml", src, ZIP_FL_OVERWRITE);
        ASSERT_EQ(zip_close(za), 0);
    }
    // A package without its workbook part.
    fs::copy_file(dir / "bueno.xls", dir / "sinlibro.xls");
    {
        int err = 0;
        zip_t* za = zip_open((dir / "sinlibro.xls").c_str(), 0, &err);
        zip_delete(za, zip_name_locate(za, "xl/workbook.xml", 0));
        ASSERT_EQ(zip_close(za), 0);
    }
    auto active = app->active_workbook();
    for (const char* name : {"vacio.xls", "texto.xls", "cortado.xls", "roto.xls", "sinlibro.xls"}) {
        std::string before = slurp(dir / name);
        try {
            app->workbooks().open(dir / name);
            ADD_FAILURE() << name << " was opened";
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), 1004) << name;
            EXPECT_NE(e.description().find(name), std::string::npos) << e.description();
        }
        EXPECT_EQ(slurp(dir / name), before) << name;
        EXPECT_FALSE(lock_file_present(dir / name)) << name;
    }
    EXPECT_EQ(app->workbooks().count(), 1);
    EXPECT_EQ(app->active_workbook(), active);
    EXPECT_THROW(app->workbooks().open(dir / "no-existe.xls"), VbError);
}

// Expects opening `file` to be refused as damaged, the refusal naming `reason`.
void expect_refused(Application& app, const fs::path& file, const std::string& reason) {
    try {
        app.workbooks().open(file);
        ADD_FAILURE() << file << " was opened";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), 1004);
        EXPECT_NE(e.description().find(reason), std::string::npos) << e.description();
    }
}

// A part whose bytes do not match the checksum its package states for them is damaged, whether
// it is a large sheet (unpacked ahead of its turn, whole), a small one or another part, and
// nothing is opened.
TEST(FileTest, a_part_whose_checksum_does_not_match_is_refused) {
    test::ScratchDir dir;
    auto app = Application::create();
    {
        auto base = app->workbooks().add();
        base->sheet(1).range("A1").set_value(Variant(std::string("texto")));
        base->sheet(1).range("A2").set_value(2.5);
        base->save_as(dir / "base.xls");
        base->close();
        // Distinct numbers pack about as tightly as a real sheet does.
        auto large = app->workbooks().add();
        Block block(40'000, 3);
        for (int r = 0; r < 40'000; ++r)
            for (int c = 0; c < 3; ++c) block.at(r, c) = Variant(r * 7.25 + c * 1'000'003.5);
        large->sheet(1).range("A1:C40000").set_values(block);
        large->add_sheet("Hoja2");
        large->sheet(2).range("A1").set_value(1);
        large->save_as(dir / "grande.xls");
        large->close();
    }
    for (const auto& [base, part] : std::vector<std::pair<std::string, std::string>>{
             {"base.xls", "xl/worksheets/sheet1.xml"},
             {"base.xls", "xl/sharedStrings.xml"},
             {"base.xls", "xl/styles.xml"},
             {"grande.xls", "xl/worksheets/sheet1.xml"},
         }) {
        SCOPED_TRACE(base + " " + part);
        const std::string bytes = slurp(dir / base);
        uint32_t crc = 0;
        {
            int err = 0;
            zip_t* za = zip_open((dir / base).c_str(), ZIP_RDONLY, &err);
            ASSERT_TRUE(za);
            zip_stat_t st;
            ASSERT_EQ(zip_stat(za, part.c_str(), 0, &st), 0);
            crc = st.crc;
            if (base == "grande.xls") {
                EXPECT_GT(st.size, 1'000'000u);
                EXPECT_LT(st.size / st.comp_size, 16u);
            }
            zip_discard(za);
        }
        // The checksum stands in the part's local header and in the central directory; each is
        // changed in one bit, so that the two still agree.
        const std::string stated(reinterpret_cast<const char*>(&crc), 4);
        const uint32_t wrong_crc = crc ^ 1;
        const std::string wrong(reinterpret_cast<const char*>(&wrong_crc), 4);
        std::string changed = bytes;
        int found = 0;
        for (size_t at = changed.find(stated); at != std::string::npos; at = changed.find(stated, at + 4), ++found)
            changed.replace(at, 4, wrong);
        ASSERT_EQ(found, 2);
        const fs::path file = dir / "suma.xls";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << changed;
        expect_refused(*app, file, "the part " + part + " is damaged");
        EXPECT_EQ(app->workbooks().count(), 0);
    }
    EXPECT_EQ(app->workbooks().open(dir / "base.xls")->sheet(1).range("A2").value(), Variant(2.5));
    EXPECT_EQ(app->workbooks().open(dir / "grande.xls")->sheet(1).range("C40000").value(),
              Variant(39'999 * 7.25 + 2 * 1'000'003.5));
}

// Sheets are read in their order, however far ahead their parts are unpacked: the first damaged
// sheet is the one reported, whatever the sheets after it hold, and the damage of a later sheet
// is reported once the earlier ones read.
TEST(FileTest, the_first_damaged_sheet_is_the_one_reported) {
    test::ScratchDir dir;
    auto app = Application::create();
    {
        auto base = app->workbooks().add();
        base->add_sheet("Hoja2");
        base->add_sheet("Hoja3");
        for (int s = 1; s <= 3; ++s) base->sheet(s).range("A1").set_value(s);
        base->save_as(dir / "base.xls");
        base->close();
    }
    const std::string head = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    const std::string not_xml = "<worksheet><sheetData><row>";
    const std::string too_long = head + "<sheetData><row r=\"1\"><c r=\"A1\" t=\"str\"><v>" +
                                 std::string(300'000, 'a') + "</v></c></row></sheetData></worksheet>";
    const std::string gone;  // empty: the part is taken out of the package
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::string>> parts;
        const char* reason;
    } cases[] = {
        {"two sheets not well-formed",
         {{"xl/worksheets/sheet2.xml", not_xml}, {"xl/worksheets/sheet3.xml", not_xml}},
         "the part xl/worksheets/sheet2.xml is not well-formed XML"},
        {"a sheet's part missing before one not well-formed",
         {{"xl/worksheets/sheet2.xml", gone}, {"xl/worksheets/sheet3.xml", not_xml}},
         "the part xl/worksheets/sheet2.xml is missing"},
        {"the first sheet not well-formed before a part missing",
         {{"xl/worksheets/sheet1.xml", not_xml}, {"xl/worksheets/sheet2.xml", gone}},
         "the part xl/worksheets/sheet1.xml is not well-formed XML"},
        {"a text too long for a cell before a part missing",
         {{"xl/worksheets/sheet2.xml", too_long}, {"xl/worksheets/sheet3.xml", gone}},
         "the part xl/worksheets/sheet2.xml holds a text longer than a cell can hold"},
        {"the last sheet's part missing",
         {{"xl/worksheets/sheet3.xml", gone}},
         "the part xl/worksheets/sheet3.xml is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / "orden.xls";
        fs::remove(file);
        fs::copy_file(dir / "base.xls", file);
        for (const auto& [part, content] : c.parts) {
            if (!content.empty()) {
                put_part(file, part, content);
                continue;
            }
            int err = 0;
            zip_t* za = zip_open(file.c_str(), 0, &err);
            ASSERT_TRUE(za);
            ASSERT_EQ(zip_delete(za, static_cast<zip_uint64_t>(zip_name_locate(za, part, 0))), 0);
            ASSERT_EQ(zip_close(za), 0);
        }
        expect_refused(*app, file, c.reason);
    }
    EXPECT_EQ(app->workbooks().count(), 0);
}

TEST(FileTest, well_formed_parts_with_impossible_content_are_refused) {
    test::ScratchDir dir;
    auto app = Application::create();
    auto good = app->workbooks().add();
    good->sheet(1).range("A1").set_value("uno");
    good->save_as(dir / "base.xls");
    good->close();
    const std::string head =
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    const char* cells[] = {
        "<row r=\"1\"><c r=\"1A\"><v>1</v></c></row>",                   // reference without letters first
        "<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>",                 // past the last column
        "<row r=\"1\"><c r=\"A0\"><v>1</v></c></row>",                   // row 0
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>",           // no such shared string
        "<row r=\"1\"><c r=\"A1\"><v>doce</v></c></row>",                // not a number
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>-1</v></c></row>",          // negative string index
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1e300</v></c></row>",       // string index far too large
        "<row r=\"1048577\"><c><v>1</v></c></row>",                      // row past the last one
        "<row r=\"1048576\"/><row><c><v>1</v></c></row>",                // next row past the last one
        "<row r=\"1\"><c r=\"XFD1\"/><c><v>1</v></c></row>",             // next cell past the last column
        "<row r=\"1\"><c r=\"A1\" t=\"d\"><v>31/12/2008</v></c></row>",  // not a date
    };
    int n = 0;
    for (const char* c : cells) {
        fs::path file = dir / ("malo" + std::to_string(++n) + ".xls");
        fs::copy_file(dir / "base.xls", file);
        put_part(file, "xl/worksheets/sheet1.xml", head + c + "</sheetData></worksheet>");
        try {
            app->workbooks().open(file);
            ADD_FAILURE() << c;
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), 1004) << c;
        }
    }
    EXPECT_EQ(app->workbooks().count(), 0);
    // Cells in a row without references follow one another.
    fs::copy_file(dir / "base.xls", dir / "bien.xls");
    put_part(dir / "bien.xls", "xl/worksheets/sheet1.xml",
             head + "<row><c><v>1</v></c><c><v>2</v></c></row><row><c t=\"b\"><v>1</v></c></row>" +
                 "</sheetData></worksheet>");
    auto wb = app->workbooks().open(dir / "bien.xls");
    EXPECT_EQ(wb->sheet(1).range("B1").value(), Variant(2.0));
    EXPECT_EQ(wb->sheet(1).range("A2").value(), Variant(true));
}

// The cell caps, lowered so a small file stands for an over-large one: two sheets of 3 rows of
// 4 cells, 24 cells in all. Over either cap the file is refused whole; at the caps it opens.
TEST(FileTest, files_over_the_cell_caps_are_refused) {
    test::ScratchDir dir;
    auto app = Application::create();
    auto base = app->workbooks().add();
    base->add_sheet("Hoja2");
    base->save_as(dir / "base.xls");
    base->close();
    std::string rows;
    for (int r = 1; r <= 3; ++r) {
        rows += "<row r=\"" + std::to_string(r) + "\">";
        for (int c = 0; c < 4; ++c) rows += "<c><v>" + std::to_string(r * 10 + c) + "</v></c>";
        rows += "</row>";
    }
    const std::string sheet =
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<sheetData>" +
        rows + "</sheetData></worksheet>";
    fs::path file = dir / "grande.xls";
    fs::copy_file(dir / "base.xls", file);
    put_part(file, "xl/worksheets/sheet1.xml", sheet);
    put_part(file, "xl/worksheets/sheet2.xml", sheet);
    const std::string before = slurp(file);
    auto active = app->workbooks().add();

    // The second sheet is judged against what the first left of the workbook's cap.
    struct Case {
        size_t per_sheet, per_book;
        const char* refusal;  // null: opens
    } cases[] = {
        {11, 24, "the sheet has more cells than a sheet can hold"},  // one cell over the sheet cap
        {12, 20, "it has more cells than a workbook can hold"},      // each sheet fits, the workbook does not
        {12, 23, "it has more cells than a workbook can hold"},      // one cell over the workbook cap
        {12, 30, nullptr},                                           // the workbook's cap above the sheets'
        {12, 24, nullptr},                                           // exactly at both caps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("sheet cap " + std::to_string(c.per_sheet) + ", workbook cap " + std::to_string(c.per_book));
        CellLimitsForTest limits(c.per_sheet, c.per_book);
        if (!c.refusal) {
            auto wb = app->workbooks().open(file);
            EXPECT_EQ(wb->sheet(1).range("D3").value(), Variant(33.0));
            EXPECT_EQ(wb->sheet(2).range("A1").value(), Variant(10.0));
            wb->close();
            continue;
        }
        expect_refused(*app, file, c.refusal);
        EXPECT_EQ(app->workbooks().count(), 1);
        EXPECT_EQ(app->active_workbook(), active);
        EXPECT_FALSE(lock_file_present(file));
        EXPECT_EQ(slurp(file), before);
    }
    // The caps come back once the override is gone.
    EXPECT_EQ(cell_limits().per_sheet, kMaxCellsPerSheet);
    EXPECT_EQ(cell_limits().per_book, kMaxCellsPerBook);
}

// What other programs write that we do not: fill-downs as shared formulas, dates as text,
// formats by number alone, array formulas, cells repeated or out of order.
TEST(FileTest, packages_of_other_programs_read_whole) {
    test::ScratchDir dir;
    auto app = Application::create();
    auto base = app->workbooks().add();
    base->sheet(1).range("A1").set_value(1.0);
    base->save_as(dir / "base.xls");
    base->close();
    const std::string head =
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    auto make = [&](const std::string& name, const std::string& rows) {
        fs::path file = dir / name;
        fs::copy_file(dir / "base.xls", file);
        put_part(file, "xl/worksheets/sheet1.xml", head + rows + "</sheetData></worksheet>");
        return file;
    };

    // A fill-down: the followers keep their formulas, moved to their own rows, through a save.
    {
        auto wb = app->workbooks().open(
            make("compartida.xls",
                 "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f t=\"shared\" ref=\"B1:B3\" si=\"0\">A1*2+$A$1</f>"
                 "<v>3</v></c></row><row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"B2\"><f t=\"shared\" "
                 "si=\"0\"/><v>5</v></c></row>"
                 "<row r=\"3\"><c r=\"A3\"><v>3</v></c><c r=\"B3\"><f t=\"shared\" si=\"0\"/><v>7</v></c></row>"));
        Worksheet& ws = wb->sheet(1);
        EXPECT_EQ(ws.range("B3").formula(), "=A3*2+$A$1");
        ws.range("A3").set_value(10.0);
        EXPECT_EQ(ws.range("B3").value(), Variant(21.0));
        wb->save();
        wb->close();
        auto again = app->workbooks().open(dir / "compartida.xls");
        EXPECT_EQ(again->sheet(1).range("B2").formula(), "=A2*2+$A$1");
        EXPECT_EQ(again->sheet(1).range("B3").value(), Variant(21.0));
        again->close();
    }
    // A date cell, and formats given by number: 22 (date and time), 14 (date), 12 (fraction).
    {
        fs::path file = make("fechas.xls",
                             "<row r=\"1\"><c r=\"A1\" t=\"d\"><v>2008-12-31T18:00:00</v></c>"
                             "<c r=\"B1\" s=\"1\"><v>39813.75</v></c><c r=\"C1\" s=\"2\"><v>39813</v></c>"
                             "<c r=\"D1\" s=\"3\"><v>1.5</v></c></row>");
        put_part(file, "xl/styles.xml",
                 "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cellXfs>"
                 "<xf numFmtId=\"0\"/><xf numFmtId=\"22\"/><xf numFmtId=\"14\"/><xf numFmtId=\"12\"/>"
                 "</cellXfs></styleSheet>");
        auto wb = app->workbooks().open(file);
        Worksheet& ws = wb->sheet(1);
        EXPECT_EQ(ws.range("A1").value(), Variant(OleDate{39813.75}));
        EXPECT_EQ(ws.range("A1").text(), "31/12/2008 18:00:00");
        EXPECT_EQ(ws.range("B1").value(), Variant(OleDate{39813.75}));
        EXPECT_EQ(ws.range("B1").text(), "31/12/2008 18:00");
        EXPECT_EQ(ws.range("C1").text(), "31/12/2008");
        EXPECT_EQ(ws.range("D1").text(), "1 1/2");
        wb->close();
    }
    // Fills by RGB (one off the palette goes to the nearest colour) or by legacy index, a
    // pattern that is no solid fill, borders of any style or only some edges, and ids that
    // point past their tables.
    {
        fs::path file = make("relleno.xls",
                             "<row r=\"1\"><c r=\"A1\" s=\"1\"/><c r=\"B1\" s=\"2\"/><c r=\"C1\" s=\"3\"/>"
                             "<c r=\"D1\" s=\"4\"/><c r=\"E1\" s=\"5\"/></row>");
        put_part(
            file, "xl/styles.xml",
            "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
            "<fills><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>"
            "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFFF99\"/></patternFill></fill>"
            "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFC1C2C3\"/></patternFill></fill>"
            "<fill><patternFill patternType=\"solid\"><fgColor indexed=\"22\"/></patternFill></fill></fills>"
            "<borders><border/><border><left style=\"medium\"/><right/><top style=\"none\"/>"
            "<bottom style=\"dashed\"/></border></borders><cellXfs><xf/>"
            "<xf fillId=\"2\" borderId=\"1\"/><xf fillId=\"3\"/><xf fillId=\"4\"/><xf fillId=\"1\"/>"
            "<xf fillId=\"99\" borderId=\"99\"/></cellXfs></styleSheet>");
        auto wb = app->workbooks().open(file);
        Worksheet& ws = wb->sheet(1);
        EXPECT_EQ(ws.range("A1").interior_color_index(), 36);  // FFFF99
        EXPECT_EQ(ws.range("A1").borders(), kBorderLeft | kBorderBottom);
        EXPECT_EQ(ws.range("B1").interior_color_index(), 15);  // C0C0C0, the closest
        EXPECT_EQ(ws.range("C1").interior_color_index(), 15);  // legacy index 22
        EXPECT_EQ(ws.range("D1").interior_color_index(), kXlColorIndexNone);
        EXPECT_EQ(ws.range("E1").interior_color_index(), kXlColorIndexNone);
        EXPECT_EQ(ws.range("E1").borders(), 0);
        wb->close();
    }
    // A workbook counting days from 1904 stores 31/12/2008 as 38351.
    {
        fs::path file = make("1904.xls", "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>38351</v></c></row>");
        put_part(file, "xl/styles.xml",
                 "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cellXfs>"
                 "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>");
        std::string book = get_part(file, "xl/workbook.xml");
        book.replace(book.find("<workbookPr/>"), 13, "<workbookPr date1904=\"1\"/>");
        put_part(file, "xl/workbook.xml", book);
        auto wb = app->workbooks().open(file);
        EXPECT_EQ(wb->sheet(1).range("A1").value(), Variant(OleDate{39813}));
        wb->close();
    }
    // An array formula computes over its blocks and stays one through a save.
    {
        auto wb = app->workbooks().open(
            make("matriz.xls",
                 "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c r=\"A2\"><v>2</v></c></row>"
                 "<row r=\"3\"><c r=\"A3\"><v>3</v></c></row><row r=\"4\"><c r=\"A4\">"
                 "<f t=\"array\" ref=\"A4\">SUM(A1:A3*A1:A3)</f></c></row>"));
        EXPECT_EQ(wb->sheet(1).range("A4").value(), Variant(14.0));
        wb->sheet(1).range("A1").set_value(10.0);
        EXPECT_EQ(wb->sheet(1).range("A4").value(), Variant(113.0));
        wb->save();
        wb->close();
        auto again = app->workbooks().open(dir / "matriz.xls");
        again->sheet(1).range("A2").set_value(0.0);
        EXPECT_EQ(again->sheet(1).range("A4").value(), Variant(109.0));
        again->close();
    }
    // A cell given twice keeps its last entry (the first formula, never computed, is gone);
    // cells in reverse order land in their columns.
    {
        auto wb = app->workbooks().open(
            make("repetida.xls",
                 "<row r=\"1\"><c r=\"A1\"><f>1+1</f></c><c r=\"A1\"><f>2+2</f></c></row>"
                 "<row r=\"2\"><c r=\"C2\"><v>3</v></c><c r=\"B2\"><v>2</v></c><c r=\"A2\"><v>1</v></c></row>"));
        Worksheet& ws = wb->sheet(1);
        EXPECT_EQ(ws.range("A1").value(), Variant(4.0));
        EXPECT_EQ(ws.range("A1").formula(), "=2+2");
        EXPECT_EQ(ws.range("A2").value(), Variant(1.0));
        EXPECT_EQ(ws.range("C2").value(), Variant(3.0));
        ws.range("A2").set_value(5.0);
        EXPECT_EQ(ws.range("B2").value(), Variant(2.0));
        wb->close();
    }
    // Thousands of overlapping whole-sheet column entries cost no more than one.
    {
        std::string cols = "<cols>";
        for (int i = 0; i < 20000; ++i) cols += "<col min=\"1\" max=\"16384\" width=\"5\" customWidth=\"1\"/>";
        fs::path file = dir / "columnas.xls";
        fs::copy_file(dir / "base.xls", file);
        put_part(file, "xl/worksheets/sheet1.xml",
                 "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + cols +
                     "</cols><sheetData/></worksheet>");
        auto wb = app->workbooks().open(file);
        EXPECT_EQ(wb->sheet(1).column_width(3), 5);
        wb->close();
    }
}

// The same cells and surroundings, spelled as different writers spell them: escapes, quotes
// and spaces inside tags, comments and CDATA among the cells, an inline string, an element of
// the same name deeper down. Each spelling reads alike; a part damaged after its cells is
// refused.
TEST(FileTest, sheet_parts_read_alike_however_they_are_spelled) {
    test::ScratchDir dir;
    auto app = Application::create();
    auto base = app->workbooks().add();
    base->sheet(1).range("A1").set_value(1.0);
    base->save_as(dir / "base.xls");
    base->close();
    const std::string head =
        "<?xml version=\"1.0\"?>\n<!-- written by hand -->"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<cols><col min=\"2\" max=\"2\" width=\"20\" customWidth=\"1\"/></cols>";
    const std::string tail = "<mergeCells count=\"1\"><mergeCell ref=\"E5:F6\"/></mergeCells></worksheet>";
    const std::string a1 = "<c r=\"A1\" s=\"0\"><v>1.5</v></c>";
    const std::string b1 = "<c r=\"B1\" t=\"str\"><v>a&lt;b &amp; c</v></c>";
    const std::string c1 = "<c r=\"C1\" t=\"str\"><f>IF(A1&lt;2,\"x&amp;y\",\"z\")</f><v>x&amp;y</v></c>";
    const std::string row2 = "<row r=\"2\"><c><v>7</v></c><c t=\"b\"><v>1</v></c></row>";
    struct Case {
        const char* name;
        std::string cells;
    } cases[] = {
        {"plain", "<sheetData><row r=\"1\">" + a1 + b1 + c1 + "</row>" + row2 + "</sheetData>"},
        {"quotes and spaces in tags", "<sheetData >\n <row r = '1' spans='1:3'>\n  <c r='A1' ><v >1.5</v ></c >" + b1 +
                                          c1 + "</row >" + row2 + "</sheetData >"},
        {"a comment among the cells",
         "<sheetData><row r=\"1\">" + a1 + "<!-- b -->" + b1 + c1 + "</row>" + row2 + "</sheetData>"},
        {"CDATA and character references",
         "<sheetData><row r=\"1\">" + a1 + "<c r=\"B1\" t=\"str\"><v>a&#60;b &#x26; c</v></c>" +
             "<c r=\"C1\" t=\"str\"><f><![CDATA[IF(A1<2,\"x&y\",\"z\")]]></f><v>x&amp;y</v></c></row>" + row2 +
             "</sheetData>"},
        {"an inline string", "<sheetData><row r=\"1\">" + a1 +
                                 "<c r=\"B1\" t=\"inlineStr\"><is><t>a&lt;b &amp; c</t></is></c>" + c1 + "</row>" +
                                 row2 + "</sheetData>"},
        {"cells of the same name deeper down",
         "<extLst><ext><sheetData><row r=\"1\"><c r=\"A1\"><v>9</v></c></row></sheetData></ext></extLst>"
         "<sheetData><row r=\"1\">" +
             a1 + b1 + c1 + "</row>" + row2 + "</sheetData>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir / "deletreo.xls";
        fs::remove(file);
        fs::copy_file(dir / "base.xls", file);
        put_part(file, "xl/worksheets/sheet1.xml", head + c.cells + tail);
        auto wb = app->workbooks().open(file);
        Worksheet& ws = wb->sheet(1);
        EXPECT_EQ(ws.range("A1").value(), Variant(1.5));
        EXPECT_EQ(ws.range("B1").value(), Variant("a<b & c"));
        EXPECT_EQ(ws.range("C1").formula(), "=IF(A1<2,\"x&y\",\"z\")");
        EXPECT_EQ(ws.range("C1").value(), Variant("x&y"));
        EXPECT_EQ(ws.range("A2").value(), Variant(7.0));
        EXPECT_EQ(ws.range("B2").value(), Variant(true));
        EXPECT_EQ(ws.column_width(2), 20);
        EXPECT_TRUE(ws.range("F6").merge_cells());
        wb->close();
    }
    // Damage after the cells, or a cell's end tag missing, refuses the file.
    for (const std::string& bad :
         {head + "<sheetData><row r=\"1\">" + a1 + "</row></sheetData><mergeCells></worksheet>",
          head + "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></row></sheetData>" + tail}) {
        fs::path file = dir / "roto.xls";
        fs::remove(file);
        fs::copy_file(dir / "base.xls", file);
        put_part(file, "xl/worksheets/sheet1.xml", bad);
        EXPECT_THROW(app->workbooks().open(file), VbError) << bad;
    }
    EXPECT_EQ(app->workbooks().count(), 0);
}

// A date keeps its display through a save: reached through a formula, or written into a cell
// that a template formats as text.
TEST(FileTest, dates_keep_their_display_through_a_save) {
    test::ScratchDir dir;
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& datos = wb->sheet(1);
    datos.set_name("Datos");
    datos.range("B6").set_value(Variant(OleDate{39813}));
    datos.range("C1").set_formula("=Datos!B6");
    datos.range("D1").set_number_format("@");
    datos.range("D1").set_value(Variant(OleDate{39813}));
    EXPECT_EQ(datos.range("C1").text(), "31/12/2008");
    EXPECT_EQ(datos.range("D1").text(), "31/12/2008");
    wb->save_as(dir / "fechas.xls");
    wb->close();
    auto again = app->workbooks().open(dir / "fechas.xls");
    Worksheet& ws = again->sheet(1);
    EXPECT_EQ(ws.range("C1").text(), "31/12/2008");
    EXPECT_EQ(ws.range("C1").value(), Variant(OleDate{39813}));
    EXPECT_EQ(ws.range("D1").text(), "31/12/2008");
    EXPECT_EQ(ws.range("D1").value(), Variant(OleDate{39813}));
}

// Names up to the longest whose lock file's name fits in a folder (247 bytes: the lock file
// adds 8) save and open again, held (the temporary names do not grow with them). A longer name
// could never be held by anybody: its save is refused for that cause and writes nothing.
TEST(FileTest, workbooks_with_names_up_to_their_lock_files_limit_save_and_longer_ones_are_refused) {
    test::ScratchDir dir;
    auto app = Application::create();
    for (size_t len : {241u, 247u}) {
        fs::path file = dir / (std::string(len - 4, 'n') + ".xls");
        auto wb = app->workbooks().add();
        wb->sheet(1).range("A1").set_value(7.0);
        ASSERT_NO_THROW(wb->save_as(file)) << len;
        wb->sheet(1).range("A1").set_value(8.0);
        ASSERT_NO_THROW(wb->save()) << len;
        EXPECT_EQ(lock_site(file).kind, LockSite::Kind::LockFile) << len;
        wb->close();
        auto again = app->workbooks().open(file);
        EXPECT_EQ(again->sheet(1).range("A1").value(), Variant(8.0)) << len;
        again->close();
    }
    for (size_t len : {248u, 255u}) {
        fs::path file = dir / (std::string(len - 4, 'n') + ".xls");
        auto wb = app->workbooks().add();
        try {
            wb->save_as(file);
            ADD_FAILURE() << len << " saved";
        } catch (const LockRefused& e) {
            EXPECT_EQ(e.site().kind, LockSite::Kind::Unplaceable) << len;
            EXPECT_EQ(e.site().error, ENAMETOOLONG) << len;
            EXPECT_EQ(e.number(), kErrBadFileName) << len;
        }
        EXPECT_FALSE(fs::exists(file)) << len;
        wb->close();
    }
}

// Large sheets are made while the sheet before them is compressed. Texts that recur across
// sheets, texts of every length and numbers read back into the right cells, from a workbook
// built here and from one read from a file, whose cells share their text objects.
TEST(FileTest, large_sheets_with_texts_shared_across_them_read_back_whole) {
    test::ScratchDir dir;
    constexpr int kSheets = 4, kRows = 1500, kCols = 4;  // each sheet large enough to be made ahead
    auto expected = [](int s, int r, int c) -> Variant {
        switch (c) {
            case 0: return Variant("Concepto " + std::to_string(r));  // the same on every sheet
            case 1: return Variant("Un texto largo que comparten varias hojas " + std::to_string(r % 700));
            case 2: return Variant(r * 0.1 + s);
            default: return Variant("H" + std::to_string(s) + "R" + std::to_string(r));  // once only
        }
    };
    auto check = [&](Workbook& wb) {
        for (int s = 0; s < kSheets; ++s) {
            const Block got = wb.sheet(s + 1).range("A1").resize(kRows, kCols).values();
            for (int r = 0; r < kRows; ++r)
                for (int c = 0; c < kCols; ++c)
                    ASSERT_EQ(got.at(r, c), expected(s, r, c)) << "sheet " << s + 1 << " row " << r + 1 << " col " << c + 1;
        }
        EXPECT_EQ(wb.sheet(kSheets).range("F1").value(), Variant("Concepto 7 y fin"));
    };
    auto app = Application::create();
    {
        auto wb = app->workbooks().add();
        for (int s = 0; s < kSheets; ++s) {
            Worksheet& ws = s == 0 ? wb->sheet(1) : wb->add_sheet("H" + std::to_string(s));
            Block block(kRows, kCols);
            for (int r = 0; r < kRows; ++r)
                for (int c = 0; c < kCols; ++c) block.at(r, c) = expected(s, r, c);
            ws.range("A1").resize(kRows, kCols).set_values(block);
        }
        wb->sheet(kSheets).range("F1").set_formula("=A8&\" y fin\"");
        wb->save_as(dir / "uno.xls");
        wb->close();
    }
    auto read = app->workbooks().open(dir / "uno.xls");
    check(*read);
    read->save_as(dir / "dos.xls");
    read->close();
    auto again = app->workbooks().open(dir / "dos.xls");
    check(*again);
}

// A protection that asks for more hash rounds than the format allows is refused on reading,
// so that unprotecting cannot hang.
TEST(FileTest, a_protection_with_an_endless_spin_count_is_refused) {
    test::ScratchDir dir;
    auto app = Application::create();
    auto wb = app->workbooks().add();
    wb->sheet(1).protect("clave");
    wb->save_as(dir / "base.xls");
    wb->close();
    std::string sheet = get_part(dir / "base.xls", "xl/worksheets/sheet1.xml");
    size_t at = sheet.find("spinCount=\"");
    ASSERT_NE(at, std::string::npos);
    at += 11;
    sheet.replace(at, sheet.find('"', at) - at, "4294967295");
    put_part(dir / "base.xls", "xl/worksheets/sheet1.xml", sheet);
    try {
        app->workbooks().open(dir / "base.xls");
        ADD_FAILURE() << "opened";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), 1004);
    }
}

TEST(FileTest, a_save_that_cannot_replace_its_target_cleans_up_after_itself) {
    test::ScratchDir dir;
    fs::create_directories(dir / "carpeta.xls" / "dentro");
    auto app = Application::create();
    auto wb = app->workbooks().add();
    wb->sheet(1).range("A1").set_value(1);
    EXPECT_THROW(wb->save_as(dir / "carpeta.xls"), VbError);
    EXPECT_TRUE(fs::is_directory(dir / "carpeta.xls" / "dentro"));
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);                   // no temporary file left behind
    EXPECT_EQ(wb->full_name(), wb->name());  // still unsaved
}

TEST(FileTest, a_failed_save_leaves_the_old_file_and_no_temporary) {
    if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    test::ScratchDir dir;
    fs::create_directory(dir / "sub");
    auto app = Application::create();
    auto wb = app->workbooks().add();
    wb->sheet(1).range("A1").set_value("primera");
    wb->save_as(dir / "sub" / "libro.xls");
    std::string before = slurp(dir / "sub" / "libro.xls");
    wb->sheet(1).range("A1").set_value("segunda");
    chmod((dir / "sub").c_str(), 0555);
    EXPECT_THROW(wb->save(), VbError);
    chmod((dir / "sub").c_str(), 0755);
    EXPECT_EQ(slurp(dir / "sub" / "libro.xls"), before);
    EXPECT_FALSE(wb->saved());
    int files = 0;
    for (auto& e : fs::directory_iterator(dir / "sub"))
        files += e.path().filename().string().starts_with(".libro") ? 0 : 1;
    EXPECT_EQ(files, 1);  // only the workbook (the lock file is ".~lock...")
    wb->save();
    auto other = Application::create();
    EXPECT_EQ(other->workbooks().open(dir / "sub" / "libro.xls")->sheet(1).range("A1").value(), Variant("segunda"));
}

// A workbook file that may not be written opens read-only: its save, and a save as under its
// own name, write nothing (in Spanish, naming "Guardar como"); another name keeps the changes.
// A save keeps what the system keeps of the file: its mode and its extended attributes.
TEST(FileTest, a_read_only_file_is_never_written_and_a_save_keeps_the_files_attributes) {
    test::ScratchDir dir;
    const fs::path file = dir / "R.xls";
    {
        auto app = Application::create();
        auto wb = app->workbooks().add();
        wb->sheet(1).range("A1").set_value(Variant(std::string("primero")));
        wb->save_as(file);
        app->quit();
    }
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = slurp(file);
    auto app = Application::create();
    auto wb = app->workbooks().open(file);
    EXPECT_TRUE(wb->read_only());
    wb->sheet(1).range("A1").set_value(Variant(std::string("editado")));
    for (const auto& save : std::vector<std::function<void()>>{[&] { wb->save(); }, [&] { wb->save_as(file); }}) {
        try {
            save();
            ADD_FAILURE() << "saved";
        } catch (const VbError& e) {
            EXPECT_NE(std::string(e.what()).find(file.string() + " es de solo lectura"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("\"Guardar como\""), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(slurp(file), before);
    wb->save_as(dir / "Copia.xls");
    EXPECT_FALSE(wb->read_only());
    const bool attributes = ::setxattr((dir / "Copia.xls").c_str(), "user.korvel.prueba", "valor", 5, 0) == 0;
    wb->sheet(1).range("A1").set_value(Variant(std::string("otra vez")));
    wb->save();
    app->quit();
    EXPECT_EQ(slurp(file), before);
    if (attributes) {
        char value[16] = {};
        EXPECT_EQ(::getxattr((dir / "Copia.xls").c_str(), "user.korvel.prueba", value, sizeof value), 5);
        EXPECT_STREQ(value, "valor");
    }
    auto other = Application::create();
    EXPECT_EQ(other->workbooks().open(dir / "Copia.xls")->sheet(1).range("A1").value().text_or_empty(), "otra vez");
    other->quit();
}

// A save writes the file its program holds, whatever its name leads to by then. Through a link,
// or a linked folder, pointed at another report that another program holds, the edit reaches the
// report opened and the other stays byte for byte; where the report opened is gone from its
// place, nothing is written. A name pointed at nothing saves the report opened too. A report with a second name of its own (a hard link) is saved as an
// editor saves through a new file: the name saved gets it, the other keeps what it held, and the
// lock stays on the file saved.
TEST(FileTest, a_save_writes_the_file_it_holds_whatever_its_name_leads_to_now) {
    const auto report = [](const fs::path& file, const std::string& text) {
        auto app = Application::create();
        auto wb = app->workbooks().add();
        wb->sheet(1).range("A1").set_value(Variant(text));
        wb->save_as(file);
        app->quit();
    };
    const auto shown = [](const fs::path& file) {
        auto app = Application::create();
        const std::string text = app->workbooks().open(file)->sheet(1).range("A1").value().text_or_empty();
        app->quit();
        return text;
    };
    const auto point = [](const fs::path& link, const fs::path& to) {
        fs::remove(link);
        fs::is_directory(to) ? fs::create_directory_symlink(to, link) : fs::create_symlink(to, link);
    };
    const struct {
        const char* what;
        const char* opened;  // the name the first program opens, in the scratch folder
        const char* first;   // the report it reaches
        const char* second;  // the report the name leads to when it saves
        const char* edited;  // where the edit is then, "" when the save is refused
        std::function<void(const fs::path&)> change;
    } cases[] = {
        {"a link pointed at another report", "L.xls", "R1.xls", "R2.xls", "R1.xls",
         [&](const fs::path& d) { point(d / "L.xls", d / "R2.xls"); }},
        {"a linked folder pointed at another folder", "F/R.xls", "d1/R.xls", "d2/R.xls", "d1/R.xls",
         [&](const fs::path& d) { point(d / "F", d / "d2"); }},
        {"a link pointed at a file that is not there", "L.xls", "R1.xls", "R2.xls", "R1.xls",
         [&](const fs::path& d) { point(d / "L.xls", d / "d3" / "NONE.xls"); }},
        {"a linked folder pointed at a folder that is not there", "F/R.xls", "d1/R.xls", "d2/R.xls", "d1/R.xls",
         [&](const fs::path& d) {
             fs::remove(d / "F");
             fs::create_directory_symlink(d / "d3", d / "F");
         }},
        {"a link pointed elsewhere once its report was moved away", "L.xls", "R1.xls", "R2.xls", "",
         [&](const fs::path& d) {
             fs::rename(d / "R1.xls", d / "Movido.xls");
             point(d / "L.xls", d / "R2.xls");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir dir;
        fs::create_directories(dir / "d1");
        fs::create_directories(dir / "d2");
        report(dir / c.first, "primero");
        report(dir / c.second, "segundo");
        if (std::string(c.opened) == "L.xls")
            fs::create_symlink(dir / c.first, dir / "L.xls");
        else
            fs::create_directory_symlink(dir / "d1", dir / "F");
        auto a = Application::create();
        auto wb = a->workbooks().open(dir / c.opened);
        wb->sheet(1).range("A1").set_value(Variant(std::string("editado")));
        auto b = Application::create();
        b->workbooks().open(dir / c.second);
        c.change(dir.path());
        const std::string second_before = slurp(dir / c.second);
        try {
            wb->save();
            EXPECT_NE(*c.edited, '\0') << "saved";
        } catch (const VbError& e) {
            EXPECT_EQ(*c.edited, '\0') << e.what();
            EXPECT_NE(std::string(e.what()).find("lleva ahora a otro archivo"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("No se escribió nada"), std::string::npos) << e.what();
        }
        a->quit();
        b->quit();
        EXPECT_EQ(slurp(dir / c.second), second_before);
        if (*c.edited) {
            EXPECT_EQ(shown(dir / c.edited), "editado");
        }
        if (!*c.edited) {
            EXPECT_EQ(shown(dir / "Movido.xls"), "primero");
        }
        EXPECT_TRUE(fs::is_symlink(dir / (std::string(c.opened) == "L.xls" ? "L.xls" : "F")));
    }

    // A second name of the file.
    test::ScratchDir dir;
    report(dir / "R.xls", "primero");
    fs::create_hard_link(dir / "R.xls", dir / "Duro.xls");
    auto a = Application::create();
    auto wb = a->workbooks().open(dir / "Duro.xls");
    wb->sheet(1).range("A1").set_value(Variant(std::string("editado")));
    wb->save();
    EXPECT_EQ(fs::hard_link_count(dir / "Duro.xls"), 1u);
    auto b = Application::create();
    EXPECT_THROW(b->workbooks().open(dir / "Duro.xls"), LockRefused);
    EXPECT_EQ(b->workbooks().open(dir / "R.xls")->sheet(1).range("A1").value(), Variant(std::string("primero")));
    b->quit();
    wb->sheet(1).range("A1").set_value(Variant(std::string("otra vez")));
    wb->save();
    a->quit();
    EXPECT_EQ(shown(dir / "Duro.xls"), "otra vez");
    EXPECT_EQ(shown(dir / "R.xls"), "primero");
}

// Cell comments of a workbook another program made, which this layer does not read, are saved
// as they were, with the drawing that shows them, through every save and under another name;
// the cells around them are saved as edited.
TEST(FileTest, cell_comments_of_another_programs_workbook_survive_its_saves) {
    test::ScratchDir dir;
    {
        auto app = Application::create();
        auto wb = app->workbooks().add();
        wb->sheet(1).set_name("Contribuyente");
        wb->sheet(1).range("A1").set_value(Variant(std::string("RFC")));
        wb->add_sheet("Otra").range("A1").set_value(1.0);
        wb->save_as(dir / "ajeno.xls");
        app->quit();
    }
    test::add_comment(dir / "ajeno.xls", "Ana", "Revisar el RFC &amp; &lt;el&gt; nombre");
    const std::string comments = get_part(dir / "ajeno.xls", "xl/comments1.xml");
    const std::string drawing = get_part(dir / "ajeno.xls", "xl/drawings/vmlDrawing1.vml");
    auto app = Application::create();
    auto wb = app->workbooks().open(dir / "ajeno.xls");
    wb->sheet("Contribuyente").range("B2").set_value(Variant(std::string("editado")));
    wb->save();
    wb->close();
    wb = app->workbooks().open(dir / "ajeno.xls");
    wb->save_as(dir / "copia.xls");
    wb->close();
    for (const char* name : {"ajeno.xls", "copia.xls"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir / name;
        EXPECT_EQ(get_part(file, "xl/comments1.xml"), comments);
        EXPECT_EQ(get_part(file, "xl/drawings/vmlDrawing1.vml"), drawing);
        const std::string rels = get_part(file, "xl/worksheets/_rels/sheet1.xml.rels");
        EXPECT_NE(rels.find("Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                            "comments\" Target=\"../comments1.xml\""),
                  std::string::npos)
            << rels;
        EXPECT_NE(rels.find("Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                            "vmlDrawing\" Target=\"../drawings/vmlDrawing1.vml\""),
                  std::string::npos)
            << rels;
        EXPECT_NE(get_part(file, "xl/worksheets/sheet1.xml").find("<legacyDrawing r:id=\"rId2\"/></worksheet>"),
                  std::string::npos);
        EXPECT_EQ(get_part(file, "xl/worksheets/_rels/sheet2.xml.rels"), "");
        const std::string types = get_part(file, "[Content_Types].xml");
        EXPECT_NE(
            types.find("<Override PartName=\"/xl/comments1.xml\" "
                       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml\"/>"),
            std::string::npos);
        EXPECT_NE(types.find("<Default Extension=\"vml\" "
                             "ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>"),
                  std::string::npos);
        auto again = app->workbooks().open(file);
        EXPECT_EQ(again->sheet("Contribuyente").range("B2").value(), Variant(std::string("editado")));
        again->close();
    }
}

// Bytes that are not UTF-8 in a part (a surrogate's bytes, an overlong NUL, a code past
// U+10FFFF, a byte no UTF-8 holds) are damage, as XML has it, wherever they stand: in a shared
// text, a cell, a formula or a control. The file is refused and nothing that was open changes.
TEST(FileTest, bytes_that_are_not_utf8_are_damage) {
    test::ScratchDir dir;
    {
        auto app = Application::create();
        auto wb = app->workbooks().add();
        wb->sheet(1).range("A1").set_value(Variant(std::string("texto")));
        wb->sheet(1).add_control(ControlKind::TextBox, "txt", 2, 2).set_text("x");
        wb->save_as(dir / "base.xls");
        wb->close();
    }
    const std::string head =
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\">";
    const std::string tail = "</row></sheetData></worksheet>";
    const std::string base_strings = get_part(dir / "base.xls", "xl/sharedStrings.xml");
    const std::string base_extra = get_part(dir / "base.xls", "korvel/extra.xml");
    ASSERT_NE(base_strings.find("texto"), std::string::npos);
    ASSERT_NE(base_extra.find("<text>x</text>"), std::string::npos);
    const auto replaced = [](std::string s, const std::string& from, const std::string& to) {
        return s.replace(s.find(from), from.size(), to);
    };
    for (const std::string bytes : {"\xED\xA0\x80", "\xC0\x80", "\xF4\x90\x80\x80", "\xFF", "\xF1", "\x93"}) {
        const struct {
            const char* where;
            const char* part;
            std::string content;
        } places[] = {
            {"a shared text", "xl/sharedStrings.xml", replaced(base_strings, "texto", "a" + bytes + "b")},
            {"a cell", "xl/worksheets/sheet1.xml", head + "<c r=\"A1\" t=\"str\"><v>a" + bytes + "b</v></c>" + tail},
            {"a formula", "xl/worksheets/sheet1.xml", head + "<c r=\"A1\"><f>LEN(\"a" + bytes + "\")</f></c>" + tail},
            {"a control", "korvel/extra.xml", replaced(base_extra, "<text>x</text>", "<text>x" + bytes + "</text>")},
        };
        for (const auto& p : places) {
            SCOPED_TRACE(std::string(p.where) + ", bytes " + text::shown_text(bytes, 16));
            fs::copy_file(dir / "base.xls", dir / "ajeno.xls", fs::copy_options::overwrite_existing);
            put_part(dir / "ajeno.xls", p.part, p.content);
            const std::string before = slurp(dir / "ajeno.xls");
            auto app = Application::create();
            try {
                app->workbooks().open(dir / "ajeno.xls");
                ADD_FAILURE() << "opened";
            } catch (const VbError& e) {
                EXPECT_EQ(e.number(), 1004);
                EXPECT_NE(std::string(e.what()).find("is not UTF-8 text"), std::string::npos) << e.what();
            }
            EXPECT_EQ(app->workbooks().count(), 0);
            EXPECT_FALSE(lock_file_present(dir / "ajeno.xls"));
            EXPECT_EQ(slurp(dir / "ajeno.xls"), before);
        }
    }
}

TEST(FileTest, an_open_workbook_holds_a_lock_file_beside_it) {
    test::ScratchDir dir;
    auto app = Application::create();
    auto wb = app->workbooks().add();
    wb->save_as(dir / "Reporte.xls");
    fs::path lock = dir / ".~lock.Reporte.xls#";
    EXPECT_EQ(lock_file_path(dir / "Reporte.xls"), lock);
    ASSERT_TRUE(fs::exists(lock));
    std::string text = slurp(lock);
    EXPECT_EQ(text.front(), ',');
    EXPECT_EQ(text.back(), ';');
    EXPECT_EQ(std::count(text.begin(), text.end(), ','), 4);
    // Saving under another name moves the lock.
    wb->save_as(dir / "Otro.xls");
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_TRUE(lock_file_present(dir / "Otro.xls"));
    wb->close();
    EXPECT_FALSE(lock_file_present(dir / "Otro.xls"));
    // Opening marks it again; quitting releases it.
    auto again = app->workbooks().open(dir / "Otro.xls");
    EXPECT_TRUE(lock_file_present(dir / "Otro.xls"));
    EXPECT_EQ(app->workbooks().open(dir / "Otro.xls"), again);  // already open: the same one
    app->quit();
    EXPECT_FALSE(lock_file_present(dir / "Otro.xls"));
}

// Two programs that name one workbook in two letter cases meet at one lock file, which every
// user of the folder can read (0644 less the umask) and only its owner can write.
TEST(FileTest, the_lock_file_follows_the_name_on_disk_and_is_readable_by_others) {
    struct Caso {
        mode_t umask;
        fs::perms modo;
    } casos[] = {
        {022, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read},
        {027, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
        {077, fs::perms::owner_read | fs::perms::owner_write},
    };
    for (const Caso& c : casos) {
        test::ScratchDir dir;
        auto app = Application::create();
        auto wb = app->workbooks().add();
        wb->save_as(dir / "ACME.XLS");
        wb->close();
        const mode_t antes = ::umask(c.umask);
        auto abierto = app->workbooks().open(dir / "ACME.XLS");
        ::umask(antes);
        EXPECT_TRUE(lock_file_present(dir / "ACME.xls"));
        EXPECT_EQ(lock_file_path(dir / "acme.xls"), dir / ".~lock.ACME.XLS#");
        EXPECT_EQ(static_cast<unsigned>(fs::status(dir / ".~lock.ACME.XLS#").permissions() & fs::perms::all),
                  static_cast<unsigned>(c.modo))
            << "umask " << std::oct << c.umask;
        app->quit();
    }
}

// A second user of the folder whose open is refused is told who holds the workbook. Run as
// root, a child takes the uid of "nobody" and opens the workbook this process holds.
TEST(FileTest, another_users_open_is_refused_naming_the_holder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    const passwd* yo = ::getpwuid(::getuid());
    ASSERT_TRUE(yo && yo->pw_name);
    const std::string titular = yo->pw_name;

    test::ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);  // a folder the users share
    const fs::path libro = dir / "Compartido.xls";
    auto app = Application::create();
    auto wb = app->workbooks().add();
    wb->save_as(libro);
    fs::permissions(libro, fs::perms::all);

    // 0: refused naming the holder; 1: opened; 2: refused naming nobody else; 3: could not
    // become the other user; 4: refused naming nobody.
    const int visto = test::as_another_user([&] {
        try {
            auto otra = Application::create();
            otra->workbooks().open(libro);
            return 1;
        } catch (const LockRefused& e) {
            if (!e.site().holder) return 4;
            return e.site().holder->user == titular ? 0 : 2;
        } catch (...) {
            return 5;
        }
    });
    EXPECT_EQ(visto, 0) << "1 opened, 2 named another, 3 no other user, 4 named nobody, 5 other error";
    app->quit();
}

// A workbook that another program holds is neither opened nor written over; its lock file is
// left alone.
TEST(FileTest, another_programs_lock_file_refuses_the_open_and_is_left_alone) {
    test::ScratchDir dir;
    auto app = Application::create();
    auto wb = app->workbooks().add();
    wb->save_as(dir / "Compartido.xls");
    wb->close();
    fs::path lock = lock_file_path(dir / "Compartido.xls");
    std::ofstream(lock) << ",otra,maquina,01.01.2026 10:00,file:///home/otra;";
    try {
        app->workbooks().open(dir / "Compartido.xls");
        ADD_FAILURE() << "opened a workbook another program holds";
    } catch (const LockRefused& e) {
        EXPECT_EQ(e.number(), 70);
        EXPECT_EQ(e.site().kind, LockSite::Kind::LockFile);
        ASSERT_TRUE(e.site().holder);
        EXPECT_EQ(e.site().holder->user, "otra");
    }
    EXPECT_EQ(app->workbooks().count(), 0);
    auto otro = app->workbooks().add();
    EXPECT_THROW(otro->save_as(dir / "Compartido.xls"), LockRefused);
    EXPECT_EQ(slurp(lock), ",otra,maquina,01.01.2026 10:00,file:///home/otra;");
    app->quit();
}

TEST(FileTest, the_holder_of_a_live_lock_file_is_read_cut_and_cleaned) {
    test::ScratchDir dir;
    fs::path libro = dir / "Reporte.xls";
    struct Caso {
        std::string texto;
        std::optional<LockHolder> quien;
    } casos[] = {
        {",otra,maquina,01.01.2026 10:00,file:///home/otra;", LockHolder{"otra", "maquina", "01.01.2026 10:00"}},
        {"Ana Pérez,ana,oficina,02.02.2026 09:15,file:///x;", LockHolder{"Ana Pérez", "oficina", "02.02.2026 09:15"}},
        {",in\x1b[31mtruso\r\n,eq\x07uipo", LockHolder{"in[31mtruso", "equipo", ""}},
        {"," + std::string(300, 'u') + ",h", LockHolder{std::string(64, 'u'), "h", ""}},
        // Bytes that are not UTF-8 are shown as the Windows-1252 text they are, C1 controls left out.
        {",Jos\xE9,equipo\x81\xC2\x9B"
         "2J,01.01.2026 10:00",
         LockHolder{"José", "equipo2J", "01.01.2026 10:00"}},
        {",\xFF\xFE\xC3,h", LockHolder{"ÿþÃ", "h", ""}},
        {"," + std::string(63, 'u') + "ñ,h", LockHolder{std::string(63, 'u') + "ñ", "h", ""}},  // cut by characters
        {",,,01.01.2026 10:00,file:///x;", std::nullopt},                                       // names nobody
        {"", std::nullopt},
    };
    for (const Caso& c : casos) {
        std::ofstream(lock_file_path(libro), std::ios::binary | std::ios::trunc) << c.texto;
        const auto quien = lock_file_holder(libro);
        ASSERT_EQ(quien.has_value(), c.quien.has_value()) << c.texto;
        if (!quien) continue;
        EXPECT_EQ(quien->user, c.quien->user) << c.texto;
        EXPECT_EQ(quien->host, c.quien->host) << c.texto;
        EXPECT_EQ(quien->when, c.quien->when) << c.texto;
    }
    fs::remove(lock_file_path(libro));
    EXPECT_FALSE(lock_file_holder(libro));
    // A user's file linked at the lock's name is no lock: it refuses the open, naming nobody.
    std::ofstream(dir / "datos.txt") << ",precious user data,equipo,01.01.2026 10:00";
    fs::create_hard_link(dir / "datos.txt", lock_file_path(libro));
    const LockSite site = lock_site(libro);
    EXPECT_EQ(site.kind, LockSite::Kind::LockFile);
    EXPECT_FALSE(site.holder) << site.holder->user;
    auto app = Application::create();
    try {
        app->workbooks().add()->save_as(libro);
        ADD_FAILURE() << "saved";
    } catch (const LockRefused& e) {
        EXPECT_FALSE(e.site().holder);
    }
    EXPECT_EQ(slurp(dir / "datos.txt"), ",precious user data,equipo,01.01.2026 10:00");
}

TEST(FileTest, a_lock_left_behind_by_a_crash_does_not_keep_the_workbook_locked) {
    test::ScratchDir dir;
    fs::path libro = dir / "Reporte.xls";
    {
        auto app = Application::create();
        app->workbooks().add()->save_as(libro);
    }
    // What a program of ours that died while the workbook was open leaves behind: our lock
    // text, with nobody holding it.
    fs::path lock = lock_file_path(libro);
    std::ofstream(lock) << ",contador,equipo,01.01.2026 10:00,file:///home/contador/.config/korvel;";
    EXPECT_FALSE(lock_file_present(libro));

    // Opening takes the stale lock over, and then it is live again, also for a second holder.
    auto app = Application::create();
    auto wb = app->workbooks().open(libro);
    EXPECT_TRUE(lock_file_present(libro));
    EXPECT_NE(slurp(lock).find(",file://"), std::string::npos);
    EXPECT_THROW(LockFile second(libro), LockRefused);
    wb->close();
    EXPECT_FALSE(fs::exists(lock));
}

// The start's sweep takes away the locks of programs that ended, and the private names a taker
// killed while placing its lock left; a live lock, another program's, a user's file that only
// has a scratch name and anything that is not a regular file stay.
TEST(FileTest, a_folder_sweep_takes_stale_locks_of_ours_and_nothing_else) {
    test::ScratchDir dir;
    const std::string nuestro = ",contador,equipo,01.01.2026 10:00,file:///home/contador/.config/korvel;";
    std::ofstream(dir / ".~lock.Muerto.xls#") << nuestro;
    std::ofstream(dir / ".~lock.Muerto.xls#.a1B2c3") << nuestro;
    std::ofstream(dir / ".~lock.Muerto.xls#.x9Y8z7");  // killed before it was written
    std::ofstream(dir / ".~lock.Notas.xls#.n0T4s1") << "mis notas";
    // A taker at work holds its scratch file.
    std::ofstream(dir / ".~lock.Otro.xls#.q1W2e3") << nuestro;
    const int tomado = ::open((dir / ".~lock.Otro.xls#.q1W2e3").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(tomado, 0);
    ASSERT_EQ(::flock(tomado, LOCK_EX | LOCK_NB), 0);
    std::ofstream(dir / ".~lock.Ajeno.xls#") << ",otra,maquina,01.01.2026 10:00,file:///home/otra;";
    fs::create_directory(dir / ".~lock.Carpeta.xls#");
    fs::create_symlink(dir / ".~lock.Muerto.xls#", dir / ".~lock.Enlace.xls#");
    LockFile vivo(dir / "Vivo.xls");
    ASSERT_TRUE(vivo.held());

    remove_stale_locks_in(dir.path());

    EXPECT_FALSE(fs::exists(dir / ".~lock.Muerto.xls#"));
    EXPECT_FALSE(fs::exists(dir / ".~lock.Muerto.xls#.a1B2c3"));
    EXPECT_FALSE(fs::exists(dir / ".~lock.Muerto.xls#.x9Y8z7"));
    EXPECT_TRUE(fs::exists(dir / ".~lock.Otro.xls#.q1W2e3"));
    EXPECT_EQ(slurp(dir / ".~lock.Notas.xls#.n0T4s1"), "mis notas");
    ::close(tomado);
    EXPECT_TRUE(fs::exists(dir / ".~lock.Ajeno.xls#"));
    EXPECT_TRUE(fs::is_directory(dir / ".~lock.Carpeta.xls#"));
    EXPECT_TRUE(fs::is_symlink(dir / ".~lock.Enlace.xls#"));
    EXPECT_TRUE(lock_file_present(dir / "Vivo.xls"));
    EXPECT_THROW(LockFile(dir / "Vivo.xls"), LockRefused);
}

// A lock taken leaves no scratch file beside the workbook, and a folder that cannot take a
// lock file at all leaves the workbook opening as before, unlocked.
TEST(FileTest, a_lock_leaves_nothing_else_and_a_read_only_folder_opens_unlocked) {
    test::ScratchDir dir;
    fs::path libro = dir / "Reporte.xls";
    {
        auto app = Application::create();
        app->workbooks().add()->save_as(libro);
    }
    {
        LockFile lock(libro);
        EXPECT_TRUE(lock.held());
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir.path())) n += e.path() != libro;
        EXPECT_EQ(n, 1) << "only the lock file";
    }
    if (::geteuid() == 0) return;  // root writes into a read-only folder
    fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::remove);
    auto app = Application::create();
    EXPECT_TRUE(app->workbooks().open(libro));
    EXPECT_FALSE(lock_file_present(libro));
    app->quit();
    fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::add);
}

// The <dimension> a sheet's part names is its used range, read before the part is written,
// for sheets whose used range comes from formatting, merges, empty results or removed cells.
TEST(FileTest, a_sheet_part_names_the_used_range_as_its_dimension) {
    struct Case {
        const char* name;
        std::function<void(Worksheet&)> fill;
    };
    const Case cases[] = {
        {"no cells", [](Worksheet&) {}},
        {"one value away from A1", [](Worksheet& ws) { ws.range("D7").set_value(5); }},
        {"formatted empty cells around the values",
         [](Worksheet& ws) {
             ws.range("C4").set_value("x");
             ws.range("F9").set_number_format("0.00");
             ws.range("B12").set_interior_color_index(15);
         }},
        {"formatted empty cells alone", [](Worksheet& ws) { ws.range("E3:G5").set_borders(kBorderAll); }},
        {"merged cells beyond the values",
         [](Worksheet& ws) {
             ws.range("B2").set_value(1);
             ws.range("H10:J12").set_merge_cells(true);
         }},
        {"a formula that gives empty text",
         [](Worksheet& ws) {
             ws.range("C3").set_formula("=\"\"");
             ws.range("E5").set_value(2);
         }},
        {"values cleared at the far corner",
         [](Worksheet& ws) {
             ws.range("B2").set_value(1);
             ws.range("Z100").set_value(2);
             ws.range("Z100").clear_contents();
         }},
        {"rows put in above the values",
         [](Worksheet& ws) {
             ws.range("C2").set_value(1);
             ws.range("D3").set_value(2);
             ws.insert_rows(2, 5);
         }},
        {"the whole sheet, with a long head",
         [](Worksheet& ws) {
             ws.range("A1").set_value(1);
             ws.range("XFD1048576").set_value(2);
             ws.set_tab_color_index(46);
             for (int32_t col = 1; col <= 300; col += 3) ws.set_column_width(col, 12.25);
             ws.range("XFC1048575:XFD1048576").select();
         }},
    };
    test::ScratchDir dir;
    auto app = Application::create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto wb = app->workbooks().add();
        c.fill(wb->sheet(1));
        const Range used = wb->sheet(1).used_range();
        std::string expected = used.address();
        std::erase(expected, '$');
        wb->save_as(dir / "d.xls");
        wb->close();
        const std::string part = get_part(dir / "d.xls", "xl/worksheets/sheet1.xml");
        ASSERT_TRUE(part.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "));
        EXPECT_NE(part.find("<dimension ref=\"" + expected + "\"/><sheetViews>"), std::string::npos)
            << part.substr(0, 400);
        auto back = app->workbooks().open(dir / "d.xls");
        EXPECT_EQ(back->sheet(1).used_range().address(), used.address());
        back->close();
    }
}

// Texts are numbered in the shared strings in the order first met, each once, whether short
// (kept inside their cells, found by their bytes) or long, written or read from a file.
TEST(FileTest, shared_texts_are_numbered_once_each_in_the_order_met) {
    // Texts around the size kept inside a cell, differing only in one byte at each place.
    // clang-format off
    const std::vector<std::string> texts = {
        "a",        "b",         "ab",        "ba",       "abc",       "aXc",       "Xbc",        "abX",
        "abcd",     "Xbcd",      "abXd",      "abcX",     "abcde",     "abXde",     "abcdX",      "Xbcde",
        "abcdef",   "abcXef",    "abcdefg",   "abcdXfg",  "abcdefgh",  "abcXefgh",  "abcdXfgh",   "abcdefgX",
        "abcdefghi", "abcdefghX", "abcdXfghi", "ñ",       "añ",        "año",       "años",       "añosañ",
        "aaaa",     "aaaaa",     "aaaaaaaa",  "aaaaaaaaa", "Texto largo de concepto", "Texto largo de conceptO"};
    // clang-format on
    // Each sheet: the texts down column A, then again in reverse down column B.
    auto check_texts = [&](Workbook& wb, int sheets) {
        for (int s = 1; s <= sheets; ++s)
            for (size_t i = 0; i < texts.size(); ++i) {
                ASSERT_EQ(wb.sheet(s).cells(static_cast<int32_t>(i + 1), 1).value(), Variant(texts[i])) << s << " " << i;
                ASSERT_EQ(wb.sheet(s).cells(static_cast<int32_t>(i + 1), 2).value(),
                          Variant(texts[texts.size() - 1 - i]));
            }
    };
    // The shared strings part the texts must give: each text once, in the order met (row by
    // row).
    std::string expected = "uniqueCount=\"" + std::to_string(texts.size()) + "\">";
    std::set<std::string> met;
    for (size_t i = 0; i < texts.size(); ++i)
        for (const std::string& t : {texts[i], texts[texts.size() - 1 - i]})
            if (met.insert(t).second) expected += "<si><t>" + t + "</t></si>";
    expected += "</sst>";

    test::ScratchDir dir;
    auto app = Application::create();
    auto wb = app->workbooks().add();
    wb->add_sheet("Dos");
    for (int s = 1; s <= 2; ++s)
        for (size_t i = 0; i < texts.size(); ++i) {
            wb->sheet(s).cells(static_cast<int32_t>(i + 1), 1).set_value(texts[i]);
            wb->sheet(s).cells(static_cast<int32_t>(i + 1), 2).set_value(texts[texts.size() - 1 - i]);
        }
    wb->save_as(dir / "uno.xls");
    wb->close();
    const std::string strings = get_part(dir / "uno.xls", "xl/sharedStrings.xml");
    EXPECT_TRUE(strings.ends_with(expected)) << strings;
    EXPECT_NE(strings.find("count=\"" + std::to_string(texts.size() * 4) + "\""), std::string::npos);

    // Read back, the texts are shared objects: saving again gives the same parts.
    auto back = app->workbooks().open(dir / "uno.xls");
    check_texts(*back, 2);
    back->save_as(dir / "dos.xls");
    back->close();
    for (const char* part : {"xl/sharedStrings.xml", "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"})
        EXPECT_EQ(get_part(dir / "dos.xls", part), get_part(dir / "uno.xls", part)) << part;
}

// A formula's literals are saved with the digits that give back their doubles, so that the
// reopened formula computes the value shown before saving.
TEST(FileTest, formula_literals_of_sixteen_and_seventeen_digits_come_back_exactly) {
    test::ScratchDir dir;
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& ws = wb->sheet(1);
    const char* formulas[] = {"=12345678901234567", "=INT(0.9999999999999999)", "=0.1+0.2000000000000001",
                              "=1000000000000.456*1", "=1.2345678901234567E+300", "=2.5"};
    std::vector<Variant> before;
    for (int r = 1; r <= static_cast<int>(std::size(formulas)); ++r) {
        ws.cells(r, 1).set_formula(formulas[r - 1]);
        before.push_back(ws.cells(r, 1).value());
    }
    EXPECT_EQ(ws.cells(6, 1).formula(), "=2.5");  // what 15 digits give back stays as it was
    wb->save_as(dir / "literales.xls");
    wb->close();
    auto back = app->workbooks().open(dir / "literales.xls");
    for (int r = 1; r <= static_cast<int>(std::size(formulas)); ++r) {
        // Entered again from the saved text, so that the value is computed, not the one stored.
        Range cell = back->sheet(1).cells(r, 1);
        cell.set_formula(cell.formula());
        const Variant got = cell.value();
        ASSERT_TRUE(got.if_double()) << formulas[r - 1];
        EXPECT_EQ(*got.if_double(), *before[static_cast<size_t>(r - 1)].if_double())
            << formulas[r - 1] << " saved as " << back->sheet(1).cells(r, 1).formula();
    }
    app->quit();
}

}  // namespace
}  // namespace korvel::xl
