/*
 * Tests for the text helpers in common/text_utils and for the case-insensitive path lookup. Each
 * test pins a behaviour down with literal inputs and expected outputs. Tests that change
 * program-wide state, namely gsTitulo and the KORVEL_HOME, XDG_DATA_HOME and HOME variables, set
 * it back before they end. Message boxes are answered by a ScriptedInteraction, which records
 * every box shown, so its count, icon and title can be checked.
 */
#include "common/text_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/globals.h"
#include "common/path_resolver.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"
#include "testing/temp_dir.h"

using namespace korvel;
namespace fs = std::filesystem;

namespace {

using korvel::testing::TempDir;

// The file is read in binary mode, so zero bytes and 0xFF bytes survive for the byte-exact
// comparison in binary_field_to_file.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(TextUtils, counting_and_replacing_substrings) {
    const struct {
        const char* text;
        const char* what;
        int16_t count;
    } counts[] = {{"31/12/2008", "/", 2}, {"aaa", "aa", 2}, {"abc", "", 4}, {"", "a", 0},
                  {"Ñandú Ñu", "Ñ", 2},   {"ab", "abc", 0}, {"ñññ", "", 4}};
    // Overlapping matches are counted: "aa" is found twice in "aaa". An empty search text yields
    // the character count plus one, so "abc" gives 4, and "ñññ" also gives 4, because characters
    // are counted rather than bytes.
    for (const auto& c : counts) EXPECT_EQ(common::CuantosCaracteresTiene(c.text, c.what), c.count) << c.text;

    const struct {
        const char* text;
        const char* what;
        const char* with;
        const char* expected;
    } replaces[] = {
        {"1.2.3", ".", "", "123"},
        {"abc", "", "x", "abc"},
        {"aab", "ab", "b", "b"},          // a match formed by a replacement is found too
        {"a-b-c", "-", "--", "a--b--c"},  // a replacement holding the text does not loop
        {"C:\\x\\y", "\\", "/", "C:/x/y"},
        {"ÁÁÁ", "Á", "A", "AAA"},
        {"", "a", "b", ""},
    };
    // An empty search text leaves the input unchanged. Matches created by a replacement are
    // replaced again, so "aab" becomes "ab" and then "b". Text inserted by the replacement is not
    // searched again within the same pass, which is why "-" to "--" ends.
    for (const auto& c : replaces) EXPECT_EQ(common::QuitaCadena(c.text, c.what, c.with), c.expected) << c.text;
}

TEST(TextUtils, splitting_at_the_last_character) {
    test_support::ScriptedInteraction user;
    std::string after = "unchanged";
    // The input is split at the last occurrence of the character. The part before it is returned
    // and the part after it goes to the second argument, so a leading "/" gives an empty result
    // with "ACME" after it.
    EXPECT_EQ(common::fnBuscaCaracter("/home/u/Bases08/ACME.xls", after, "/"), "/home/u/Bases08");
    EXPECT_EQ(after, "ACME.xls");
    EXPECT_EQ(common::fnBuscaCaracter("ACME.backup.xls", after, "."), "ACME.backup");
    EXPECT_EQ(after, "xls");
    EXPECT_EQ(common::fnBuscaCaracter("/ACME", after, "/"), "");
    EXPECT_EQ(after, "ACME");

    after = "unchanged";
    // Empty input returns an empty string, leaves the out argument untouched and shows no box.
    EXPECT_EQ(common::fnBuscaCaracter("", after, "/"), "");
    EXPECT_EQ(after, "unchanged");

    // When the character is absent, an Information box titled with gsTitulo is shown and an empty
    // string is returned, with the out argument left alone. gsTitulo is cleared again afterwards.
    common::gsTitulo = "Korvel";
    user.answer_message(vbOK, "Se presento el error: ");
    EXPECT_EQ(common::fnBuscaCaracter("sin punto", after, "."), "");
    EXPECT_EQ(after, "unchanged");
    ASSERT_EQ(user.boxes().size(), 1u);
    EXPECT_EQ(user.boxes()[0].icon, MsgIcon::Information);
    EXPECT_EQ(user.boxes()[0].title, "Korvel");
    common::gsTitulo.clear();
}

TEST(TextUtils, cutting_text_at_a_width) {
    std::string t = "  uno dos tres  ";
    // Leading blanks are dropped and the text is cut at the last blank that fits in the width.
    // Width 8 returns "uno dos " and leaves the trimmed rest, "tres", in the argument. Text
    // shorter than the width returns "" and stays as it was, and a first word wider than the width
    // raises VbError.
    EXPECT_EQ(common::fnCortaTexto(t, Variant(), 8), "uno dos ");
    EXPECT_EQ(t, "tres");
    t = "corto";
    EXPECT_EQ(common::fnCortaTexto(t, Variant(), 10), "");
    EXPECT_EQ(t, "corto");
    t = "sinblancosaqui y";
    EXPECT_THROW(common::fnCortaTexto(t, Variant(), 5), VbError);
}

TEST(TextUtils, state_names_weekdays_and_columns) {
    // States are numbered 1 to 32, and any number outside that range gives an empty name.
    EXPECT_EQ(common::fnNombreEstado(1), "AGUASCALIENTES");
    EXPECT_EQ(common::fnNombreEstado(9), "DISTRITO FEDERAL");
    EXPECT_EQ(common::fnNombreEstado(15), "ESTADO DE MEXICO");
    EXPECT_EQ(common::fnNombreEstado(32), "ZACATECAS");
    EXPECT_EQ(common::fnNombreEstado(0), "");
    EXPECT_EQ(common::fnNombreEstado(33), "");

    // Dates are read month first, and days are numbered from 1 for Sunday to 7 for Saturday. A
    // month of 13 raises VbError rather than returning 0.
    EXPECT_EQ(common::fnDiaSemana("12-31-2008"), 4);  // month first: Wednesday
    EXPECT_EQ(common::fnDiaSemana("12/13/2026"), 1);  // Sunday
    EXPECT_EQ(common::fnDiaSemana("01-03-2009"), 7);  // Saturday
    EXPECT_THROW(common::fnDiaSemana("13-31-2008"), VbError);

    const struct {
        int16_t n;
        const char* letters;
    } columns[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {256, "IV"}, {702, "ZZ"}, {703, "AAA"}};
    // Columns use letters with no zero digit: 26 is Z, 27 is AA, 52 is AZ and 703 is AAA. Column 0
    // raises VbError.
    for (const auto& c : columns) EXPECT_EQ(common::fnLetraColumna(c.n), c.letters) << c.n;
    EXPECT_THROW(common::fnLetraColumna(0), VbError);
}

TEST(TextUtils, index_keys_read_as_numbers) {
    const struct {
        const char* key;
        int16_t number;
    } cases[] = {{"1.2.3", 123},        {"5", 5}, {"13.1", 131}, {"(FT)(A)12.4", 124}, {"(ft)x)7", 7},
                 {"(ft1)(2)3T)4)5", 5},  // the "T" is looked for as written
                 {"3.2.7.6.8", 1},      {"", 0},  {"abc", 0},    {"12abc", 12}};
    // Dots are dropped and digits are read in order, so "1.2.3" gives 123. A parenthesised prefix
    // is skipped. Reading stops at the first other character, so "12abc" gives 12, while "abc" and
    // "" give 0.
    for (const auto& c : cases) EXPECT_EQ(common::fnLeeIndiceFT(c.key), c.number) << c.key;
}

TEST(TextUtils, version_and_program_folder) {
    std::string version, build;
    common::fnVersionWindows(version, build);
    // The version and build strings depend on the host, so only their shape is checked: a leading
    // blank, and ". " inside the version.
    EXPECT_EQ(version[0], ' ');
    EXPECT_NE(version.find(". "), std::string::npos);
    EXPECT_EQ(build[0], ' ');

    // Keep the environment as it was for the other tests.
    struct Env {
        const char* name;
        bool set;
        std::string value;
    } saved[] = {{"KORVEL_HOME", false, ""}, {"XDG_DATA_HOME", false, ""}, {"HOME", false, ""}};
    for (auto& e : saved)
        if (const char* v = std::getenv(e.name)) e.set = true, e.value = v;
    ::setenv("KORVEL_HOME", "/opt/korvel//", 1);
    // Trailing slashes collapse to a single one, but the root "/" stays a single slash instead of
    // being doubled.
    EXPECT_EQ(common::fnRutaAplicacion(), "/opt/korvel/");
    ::setenv("KORVEL_HOME", "/", 1);
    EXPECT_EQ(common::fnRutaAplicacion(), "/");  // the root itself: one slash, not two
    ::setenv("KORVEL_HOME", "/srv/k", 1);
    // KORVEL_HOME takes precedence whenever it is set, and default_program_folder gives the same
    // folder.
    EXPECT_EQ(common::fnRutaAplicacion(), "/srv/k/");
    EXPECT_EQ(common::default_program_folder(), "/srv/k/");
    ::unsetenv("KORVEL_HOME");
    ::setenv("XDG_DATA_HOME", "/data", 1);
    // Without KORVEL_HOME, the folder is "korvel/" under XDG_DATA_HOME.
    EXPECT_EQ(common::fnRutaAplicacion(), "/data/korvel/");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/ana", 1);
    // With neither variable set, the folder falls back to .local/share/korvel/ under HOME.
    EXPECT_EQ(common::default_program_folder(), "/home/ana/.local/share/korvel/");
    for (const auto& e : saved) {
        if (e.set)
            ::setenv(e.name, e.value.c_str(), 1);
        else
            ::unsetenv(e.name);
    }
}

TEST(TextUtils, creating_folder_paths) {
    TempDir tmp;
    const std::string base = tmp.path().string();
    // Success is reported as Variant 0 and refusal as Variant 1. Without a trailing slash, the
    // last part counts as a file name and is not created, so only "tres" appears.
    EXPECT_EQ(common::pfCreaRuta(base + "/uno/dos/"), Variant(int16_t(0)));
    EXPECT_TRUE(fs::is_directory(tmp.path() / "uno" / "dos"));
    EXPECT_EQ(common::pfCreaRuta(base + "/tres/cuatro"), Variant(int16_t(0)));
    EXPECT_TRUE(fs::is_directory(tmp.path() / "tres"));
    EXPECT_FALSE(fs::exists(tmp.path() / "tres" / "cuatro"));
    // An existing level in another spelling is passed over, not doubled.
    EXPECT_EQ(common::pfCreaRuta(base + "/UNO/Dos/cinco/"), Variant(int16_t(0)));
    // Existing levels are matched without regard to case, so "UNO/Dos" reuses "uno/dos" and
    // creates only "cinco" inside it.
    EXPECT_TRUE(fs::is_directory(tmp.path() / "uno" / "dos" / "cinco"));
    EXPECT_FALSE(fs::exists(tmp.path() / "UNO"));

    // Each of these is refused with 1: a single level under the root, a relative path, a doubled
    // slash, and a path that starts with "//".
    for (const std::string& refused :
         {std::string("/a/"), std::string("rel/a/b/"), base + "//x/", std::string("//server/share/")})
        EXPECT_EQ(common::pfCreaRuta(refused), Variant(int16_t(1))) << refused;
    // A file where a folder should go cannot be passed over.
    std::ofstream(tmp.path() / "archivo") << "x";
    // A plain file in place of a folder level makes the call fail with 1, even though a level of
    // that name exists.
    EXPECT_EQ(common::pfCreaRuta(base + "/archivo/sub/"), Variant(int16_t(1)));
}

TEST(TextUtils, binary_field_to_file) {
    TempDir tmp;
    test_support::ScriptedInteraction user;
    const fs::path target = tmp.path() / "campo.bin";
    // The old content is longer than the new bytes, so the comparison below also proves that the
    // file is truncated.
    std::ofstream(target) << "a much longer old content that must not survive";
    const std::vector<uint8_t> bytes = {0, 1, 2, 255, 'P', 'K'};
    EXPECT_EQ(common::fnCampoAArchivo(Variant(bytes), target.string()), target.string());
    // The expected string is built with an explicit length of 6 because it contains a zero byte.
    EXPECT_EQ(read_all(target), std::string("\0\1\2\xFFPK", 6));

    // With an empty target name, the bytes go to a new temporary file whose path is returned. The
    // test removes that file afterwards.
    const std::string temp = common::fnCampoAArchivo(Variant(std::vector<uint8_t>(3000, 7)), "");
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(fs::file_size(temp), 3000u);
    fs::remove(temp);

    user.answer_message(vbOK, "ERROR: ");
    // When the file cannot be written, a box with an empty title is shown and an empty path is
    // returned.
    EXPECT_EQ(common::fnCampoAArchivo(Variant(bytes), (tmp.path() / "no" / "such.bin").string()), "");
    ASSERT_EQ(user.boxes().size(), 1u);
    EXPECT_EQ(user.boxes()[0].title, "");
}

TEST(PathResolver, finds_names_without_regard_to_case) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "Plano");
    std::ofstream(tmp.path() / "Plano" / "Master08.mdb") << "x";
    std::ofstream(tmp.path() / "Año.txt") << "x";

    // Every level is matched without regard to case, including letters outside ASCII such as Ñ,
    // and the name as it exists on disk is returned.
    EXPECT_EQ(common::resolve_path(tmp.path() / "PLANO" / "master08.MDB"), tmp.path() / "Plano" / "Master08.mdb");
    EXPECT_EQ(common::resolve_path(tmp.path() / "AÑO.TXT"), tmp.path() / "Año.txt");
    EXPECT_TRUE(common::exists_nocase(tmp.path() / "plano"));
    // Missing parts keep the caller's spelling from where the match ends.
    EXPECT_EQ(common::resolve_path(tmp.path() / "PLANO" / "Nuevo" / "X.txt"), tmp.path() / "Plano" / "Nuevo" / "X.txt");
    // exists_nocase is false when any level is missing.
    EXPECT_FALSE(common::exists_nocase(tmp.path() / "plano" / "otro.mdb"));
    // An exact spelling wins over others.
    fs::create_directories(tmp.path() / "PLANO");
    // A level spelled exactly as given is taken, even when other spellings also exist.
    EXPECT_EQ(common::resolve_path(tmp.path() / "PLANO"), tmp.path() / "PLANO");
    // Of two other spellings neither is taken: the caller's spelling stands.
    EXPECT_EQ(common::resolve_path(tmp.path() / "pLano" / "Master08.mdb"), tmp.path() / "pLano" / "Master08.mdb");
    // With two other spellings of one level, the lookup gives up at that level, so exists_nocase
    // reports false.
    EXPECT_FALSE(common::exists_nocase(tmp.path() / "plano" / "master08.mdb"));
    // In a folder spelled as it exists: the one other spelling of a name, else the caller's.
    std::ofstream(tmp.path() / "Plano" / "Dup.txt") << "x";
    std::ofstream(tmp.path() / "Plano" / "DUP.txt") << "x";
    EXPECT_EQ(common::resolve_path(tmp.path() / "Plano" / "MASTER08.mdb"), tmp.path() / "Plano" / "Master08.mdb");
    // "dup.TXT" matches both Dup.txt and DUP.txt, so the caller's spelling is kept. A name with no
    // match at all is also kept as given.
    EXPECT_EQ(common::resolve_path(tmp.path() / "Plano" / "dup.TXT"), tmp.path() / "Plano" / "dup.TXT");
    EXPECT_EQ(common::resolve_path(tmp.path() / "Plano" / "nuevo.txt"), tmp.path() / "Plano" / "nuevo.txt");
    // Where resolve_path falls back to the caller's spelling, resolve_for_removal returns nullopt,
    // so an ambiguous name never resolves to a file to delete.
    EXPECT_EQ(common::resolve_for_removal(tmp.path() / "Plano" / "dup.txt"), std::nullopt);
    EXPECT_EQ(common::resolve_for_removal(tmp.path() / "Plano" / "master08.MDB"), tmp.path() / "Plano" / "Master08.mdb");

    // Names compare without regard to case, including accented capitals, but the whole name must
    // match, so an extension with an extra letter differs.
    EXPECT_TRUE(text::same_name("Ñandú.MDB", "ñANDÚ.mdb"));
    EXPECT_FALSE(text::same_name("a.mdb", "a.mdbx"));
}

}  // namespace

// One meaning for a workbook name without its extension: the text before the first ".xls".
TEST(TextUtils, sin_xls_cuts_at_the_first_xls_in_any_case) {
    EXPECT_EQ(korvel::common::sin_xls("ACME.XLS"), "ACME");
    // Cutting at the first ".xls" drops everything after it, so a doubled extension and ".xlsx"
    // both reduce to the bare name.
    EXPECT_EQ(korvel::common::sin_xls("acme.xls.xls"), "acme");
    EXPECT_EQ(korvel::common::sin_xls("acme.xlsx"), "acme");
    // A name without ".xls" gives nullopt rather than the name unchanged.
    EXPECT_EQ(korvel::common::sin_xls("acme.mdb"), std::nullopt);
}
