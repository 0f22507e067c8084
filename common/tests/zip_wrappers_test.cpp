#include "common/zip_wrappers.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/globals.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/text/vb_error.h"
#include "platform/zip/zip_archive.h"
#include "testing/repeating_zip.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace korvel;

namespace {

// A scratch folder that also names its files as texts, as the wrappers take them.
struct TempDir : korvel::testing::TempDir {
    std::string at(const std::string& name) const { return (path() / name).string(); }
};

void write_file(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void clear_unzip_names() {
    for (auto* v : {&common::gsArchivoXls, &common::gsArchivoMdb, &common::gsArchivoD1, &common::gsArchivoIA,
                    &common::gsArchivoIN, &common::gsArchivoN1, &common::gsArchivoOP})
        v->clear();
}

// An archive of the named files (contents = their names), stored without paths.
std::string make_archive(const TempDir& dir, const std::string& archive, const std::vector<std::string>& names) {
    std::vector<fs::path> files;
    for (const auto& n : names) {
        write_file(dir.path() / "src" / n, n);
        files.push_back(dir.path() / "src" / n);
    }
    korvel::zip::write_archive(dir.path() / archive, files, korvel::zip::Paths::Junk);
    return dir.at(archive);
}

}  // namespace

TEST(VBUnZip32, records_the_unpacked_members_by_kind) {
    struct Case {
        const char* why;
        std::vector<std::string> members;
        const char* xls;
        const char* mdb;
        const char* d1;
        const char* ia;
        const char* in;
        const char* n1;
        const char* op;
    };
    const Case cases[] = {
        {"workbook and database", {"0001.mdb", "Dict.xls"}, "Dict.xls", "0001.mdb", "", "", "", "", ""},
        {"only texts: the first text", {"a.txt", "b.txt"}, "a.txt", "", "", "", "", "", ""},
        {"a later workbook replaces the text", {"a.txt", "x.XLS"}, "x.XLS", "", "", "", "", "", ""},
        {"the last workbook wins", {"one.xls", "two.xls"}, "two.xls", "", "", "", "", "", ""},
        {"the five free texts, any case",
         {"DictD1.txt", "DictIA.TXT", "dictin.txt", "DictN1.txt", "DictOP.txt"},
         "DictD1.txt",
         "",
         "DictD1.txt",
         "DictIA.TXT",
         "dictin.txt",
         "DictN1.txt",
         "DictOP.txt"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        clear_unzip_names();
        common::gsArchivoXls = "left over";
        const std::string archive = make_archive(dir, "a.zip", c.members);
        std::string out;
        ASSERT_TRUE(common::VBUnZip32(archive, dir.at("out"), "", "", out)) << c.why;
        EXPECT_EQ(out, archive);
        auto full = [&](const char* n) { return *n ? dir.at("out") + "/" + n : std::string(); };
        EXPECT_EQ(common::gsArchivoXls, full(c.xls)) << c.why;
        EXPECT_EQ(common::gsArchivoMdb, full(c.mdb)) << c.why;
        EXPECT_EQ(common::gsArchivoD1, full(c.d1)) << c.why;
        EXPECT_EQ(common::gsArchivoIA, full(c.ia)) << c.why;
        EXPECT_EQ(common::gsArchivoIN, full(c.in)) << c.why;
        EXPECT_EQ(common::gsArchivoN1, full(c.n1)) << c.why;
        EXPECT_EQ(common::gsArchivoOP, full(c.op)) << c.why;
    }
    clear_unzip_names();
}

TEST(VBUnZip32, replaces_existing_files_and_keeps_the_other_names) {
    TempDir dir;
    clear_unzip_names();
    common::gsArchivoMdb = "kept";
    write_file(dir.path() / "out" / "Dict.xls", "old contents");
    const std::string archive = make_archive(dir, "a.zip", {"Dict.xls"});
    std::string out;
    ASSERT_TRUE(common::VBUnZip32(archive, dir.at("out"), "", "", out));
    EXPECT_EQ(read_file(dir.path() / "out" / "Dict.xls"), "Dict.xls");
    EXPECT_EQ(common::gsArchivoMdb, "kept") << "only gsArchivoXls is emptied by the unzip itself";
    clear_unzip_names();
}

TEST(VBUnZip32, failures_give_false_and_leave_the_out_argument) {
    TempDir dir;
    write_file(dir.path() / "plain.zip", "not an archive");
    for (const char* archive : {"missing.zip", "plain.zip"}) {
        common::gsArchivoXls = "stale";
        std::string out = "untouched";
        EXPECT_FALSE(common::VBUnZip32(dir.at(archive), dir.at("out"), "", "", out)) << archive;
        EXPECT_EQ(out, "untouched");
        EXPECT_EQ(common::gsArchivoXls, "") << archive;
    }
}

TEST(pfDescomprime, copies_the_workbook_to_its_destination_and_tidies_up) {
    TempDir dir;
    clear_unzip_names();
    const std::string archive = make_archive(dir, "plantilla.zip", {"Plantilla.xls", "otra.mdb"});
    write_file(dir.path() / "dest" / "Nuevo.xls", "to be replaced");
    common::pfDescomprime(archive, dir.at("dest/Nuevo.xls"));
    EXPECT_EQ(read_file(dir.path() / "dest" / "Nuevo.xls"), "Plantilla.xls");
    EXPECT_FALSE(fs::exists(archive)) << "the archive is deleted";
    EXPECT_FALSE(fs::exists(common::gsArchivoXls)) << "the unpacked copy is deleted";
    EXPECT_FALSE(fs::exists(fs::path(common::gsArchivoXls).parent_path())) << "no temporary folder is left";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "dest"), fs::directory_iterator()), 1);
    clear_unzip_names();
}

TEST(pfDescomprime, an_archive_without_a_recorded_member_raises_file_not_found) {
    TempDir dir;
    write_file(dir.path() / "bad.zip", "garbage");
    write_file(dir.path() / "dest.xls", "old");
    try {
        common::pfDescomprime(dir.at("bad.zip"), dir.at("dest.xls"));
        FAIL() << "no error raised";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), 53);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "dest.xls")) << "the destination was removed before the copy";
}

// A template archive whose workbook unpacks past the limit of a workbook, declared or not, is
// refused as one without a workbook, within seconds.
TEST(pfDescomprime, a_template_larger_than_any_workbook_raises_file_not_found) {
    TempDir dir;
    const std::vector<korvel::testing::Piece> large = {{std::string(1 << 20, '\0'), 600}};
    for (const std::optional<std::uint64_t> declared :
         {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(100)}) {
        SCOPED_TRACE(declared ? "declaring 100 bytes" : "declaring its size");
        clear_unzip_names();
        korvel::testing::write_repeating_zip(dir.path() / "plantilla.zip", {{"Plantilla.xls", large, declared}});
        try {
            common::pfDescomprime(dir.at("plantilla.zip"), dir.at("Nuevo.xls"));
            ADD_FAILURE() << "unpacked";
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), 53);
        }
        EXPECT_FALSE(fs::exists(dir.path() / "Nuevo.xls"));
    }
}

TEST(VBZip32, writes_the_first_count_files_with_their_paths) {
    TempDir dir;
    test_support::ScriptedInteraction user;
    std::vector<std::string> list;
    for (const char* n : {"PLANO/a.txt", "PLANO/b.txt", "PLANO/c.txt", "PLANO/d.txt"}) {
        write_file(dir.path() / n, n);
        list.push_back(dir.at(n));
    }
    ASSERT_TRUE(common::VBZip32(list, "  " + dir.at("DCMORVZI.DIC") + " ", dir.at("PLANO"), 3));
    const auto names = korvel::zip::list_members(dir.path() / "DCMORVZI.DIC");
    ASSERT_EQ(names.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ("/" + names[i], list[i]);
    EXPECT_EQ(user.pointer_changes, (std::vector<MousePointer>{MousePointer::Hourglass, MousePointer::Default}));
    // A second run adds to the archive, as the backup relies on.
    ASSERT_TRUE(common::VBZip32({list[3]}, dir.at("DCMORVZI.DIC"), "", 1));
    EXPECT_EQ(korvel::zip::list_members(dir.path() / "DCMORVZI.DIC").size(), 4u);
}

TEST(VBZip32, refuses_what_it_cannot_write_without_raising) {
    TempDir dir;
    write_file(dir.path() / "a.txt", "a");
    const std::vector<std::string> list = {dir.at("a.txt"), dir.at("missing.txt")};
    struct Case {
        const char* why;
        std::string archive;
        int16_t count;
    };
    const Case cases[] = {
        {"empty archive path", "", 1},          {"blank archive path", "   ", 1},
        {"a missing file", dir.at("x.zip"), 2}, {"count beyond the list", dir.at("x.zip"), 3},
        {"count of zero", dir.at("x.zip"), 0},  {"folder of the archive missing", dir.at("no/x.zip"), 1},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(common::VBZip32(list, c.archive, "", c.count)) << c.why;
        EXPECT_FALSE(fs::exists(dir.path() / "x.zip")) << c.why;
    }
}

TEST(VBUnZip32, asks_once_for_the_password_and_a_refusal_lasts_for_the_run) {
    zip_uint16_t method = ZIP_EM_AES_256;
    if (!zip_encryption_method_supported(method, 1)) method = ZIP_EM_TRAD_PKWARE;
    if (!zip_encryption_method_supported(method, 1)) GTEST_SKIP() << "this libzip cannot encrypt";
    TempDir dir;
    auto make = [&](const std::string& name) {
        write_file(dir.path() / "src" / "Dict.xls", "libro");
        int err = 0;
        zip_t* z = zip_open(dir.at(name).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        const auto i =
            zip_file_add(z, "Dict.xls", zip_source_file(z, (dir.path() / "src" / "Dict.xls").c_str(), 0, -1), 0);
        zip_file_set_encryption(z, static_cast<zip_uint64_t>(i), method, "clave");
        ASSERT_EQ(zip_close(z), 0);
    };
    make("a.zip");
    test_support::ScriptedInteraction user;
    std::string out;
    user.answer_input("clave", "Please Enter The Password!");
    EXPECT_TRUE(common::VBUnZip32(dir.at("a.zip"), dir.at("out"), "", "", out));
    EXPECT_EQ(read_file(dir.path() / "out" / "Dict.xls"), "libro");

    user.answer_input("");
    EXPECT_FALSE(common::VBUnZip32(dir.at("a.zip"), dir.at("out2"), "", "", out));
    // Refused once: later archives fail without asking (an unexpected box would fail the test).
    EXPECT_FALSE(common::VBUnZip32(dir.at("a.zip"), dir.at("out3"), "", "", out));
    EXPECT_EQ(user.boxes().size(), 2u);
    clear_unzip_names();
}

// Archives that no report needs are refused by what their members declare, before a byte is
// unpacked: members past the size a report can need, or unpacking to far more than they are
// stored in. A member lying about its size is stopped once it passes what it declared.
TEST(ArchiveLimits, what_no_report_needs_is_refused_before_anything_is_unpacked) {
    using korvel::testing::Piece;
    using korvel::testing::RepeatingMember;
    TempDir dir;
    const auto mib = [](std::uint64_t n) { return std::vector<Piece>{Piece{std::string(1 << 20, '\0'), n}}; };
    // Text of a report's shape, repeated: it compresses like one, far below a bomb's ratio.
    std::string renglon;
    for (int i = 0; i < 400; ++i) renglon += std::to_string(i * 7919) + "\x01" + "SI\x01" + std::to_string(i) + "\r\n";
    std::vector<RepeatingMember> ocho_tablas;
    for (int i = 0; i < 8; ++i) ocho_tablas.push_back({"PLANO/T" + std::to_string(i) + ".txt", mib(120), std::nullopt});
    const struct {
        const char* why;
        korvel::zip::Limits limits;
        std::vector<RepeatingMember> members;
        bool unpacks_nothing;
    } cases[] = {
        {"a 1000 MiB database in a backup", common::limits_of_backup(),
         {{"ACME.xls", {Piece{"libro", 1}}, std::nullopt}, {"0001.mdb", mib(1000), std::nullopt}}, true},
        {"eight flat tables of 120 MiB in a package", common::limits_of_package(), ocho_tablas, true},
        {"a 20 MiB database of zeros", common::limits_of_backup(), {{"0001.mdb", mib(20), std::nullopt}}, true},
        {"a flat table of zeros declaring 1 KiB", common::limits_of_package(), {{"PLANO/T.txt", mib(30), 1024}},
         false},
        {"a legacy set's database of 200 MiB", common::limits_of_legacy_set(),
         {{"dictm.mdb", mib(200), std::nullopt}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        korvel::testing::write_repeating_zip(dir.path() / "a.zip", c.members);
        std::uint64_t told = 0;
        const auto start = std::chrono::steady_clock::now();
        try {
            korvel::zip::extract_all(dir.path() / "a.zip", dir.path() / "out", {}, c.limits,
                             [&](std::uint64_t n) { told = n; });
            ADD_FAILURE() << "unpacked";
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), korvel::zip::kErrBadArchive);
        }
        if (c.unpacks_nothing) EXPECT_EQ(told, 0u);
        EXPECT_LE(told, 2u << 20);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_TRUE(!fs::exists(dir.path() / "out") || fs::is_empty(dir.path() / "out"));
    }
    // A report's own data, within every limit, unpacks whole.
    korvel::testing::write_repeating_zip(dir.path() / "b.zip",
                                         {{"PLANO/T.txt", {Piece{renglon, 600}}, std::nullopt},
                                          {"0001.mdb", {Piece{renglon, 900}}, std::nullopt}});
    EXPECT_EQ(korvel::zip::extract_all(dir.path() / "b.zip", dir.path() / "ok", {}, common::limits_of_backup()).size(), 2u);
}
