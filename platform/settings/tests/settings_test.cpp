#include "platform/settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>

#include "platform/text/vb_error.h"
#include "testing/bounded_child.h"
#include "testing/processes.h"
#include "testing/temp_dir.h"

using namespace korvel;
namespace fs = std::filesystem;

namespace {

// Points the store at a fresh folder for one test.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { set_settings_folder(dir_); }
    void TearDown() override { set_settings_folder({}); }
    long error_of(const std::function<void()>& f) {
        try {
            f();
        } catch (const VbError& e) {
            return e.number();
        }
        return 0;
    }
    korvel::testing::TempDir scratch_;
    fs::path dir_ = scratch_.path();
};

TEST_F(SettingsTest, missing_values_give_the_default) {
    EXPECT_EQ(GetSetting("KorvelExcel", "Inicio", "Ejercicio"), "");
    EXPECT_EQ(GetSetting("KorvelExcel", "Inicio", "Ejercicio", "2008"), "2008");
    SaveSetting("KorvelExcel", "Inicio", "Otro", "x");
    EXPECT_EQ(GetSetting("KorvelExcel", "Inicio", "Ejercicio", "2008"), "2008");
    EXPECT_EQ(GetSetting("KorvelExcel", "Settings", "Otro", "d"), "d");
}

TEST_F(SettingsTest, saved_values_read_back_per_application_section_and_key) {
    SaveSetting("KorvelExcel", "Inicio", "Ejercicio", "2008");
    SaveSetting("KorvelExcel", "Config", "RutaCer", "/home/ana/Certificados/año 2008/a=b.cer");
    SaveSetting("win", "intl", "sDecimal", ".");
    SaveSetting("KorvelExcel", "Inicio", "Ejercicio", "2007");  // replaces
    EXPECT_EQ(GetSetting("KorvelExcel", "Inicio", "Ejercicio"), "2007");
    EXPECT_EQ(GetSetting("KorvelExcel", "INICIO", "ejercicio"), "2007");  // names match in any case
    EXPECT_EQ(GetSetting("KorvelExcel", "Config", "RutaCer"), "/home/ana/Certificados/año 2008/a=b.cer");
    EXPECT_EQ(GetSetting("win", "intl", "sDecimal"), ".");
    EXPECT_EQ(GetSetting("KorvelExcel", "intl", "sDecimal", "none"), "none");
    EXPECT_TRUE(fs::exists(dir_ / "KorvelExcel.ini"));
    EXPECT_TRUE(fs::exists(dir_ / "win.ini"));
}

TEST_F(SettingsTest, awkward_names_and_values_survive) {
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"S", "k", ""},
        {"S", "k2", "  blancos  "},
        {"S", "k=3", "línea 1\nlínea 2\r\n"},
        {"[S]", "[k]", "\\x41 no es A"},
        {"S", "ruta", "C:\\Korvel\\"},
    };
    for (const auto& c : cases) SaveSetting("App", c.section, c.key, c.value);
    for (const auto& c : cases) EXPECT_EQ(GetSetting("App", c.section, c.key, "?"), c.value) << c.key;
    // An application name cannot put the file outside the folder.
    SaveSetting("../fuera", "S", "k", "v");
    EXPECT_EQ(GetSetting("../fuera", "S", "k"), "v");
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "fuera.ini"));
}

TEST_F(SettingsTest, several_keys_are_stored_in_one_rewrite) {
    SaveSetting("App", "Inicio", "Uno", "viejo");
    SaveSettings("App", "Inicio", {{"Dos", "2"}, {"uno", "1"}, {"Tres", "3"}});
    EXPECT_EQ(GetSetting("App", "Inicio", "Uno"), "1");
    EXPECT_EQ(GetSetting("App", "Inicio", "Dos"), "2");
    EXPECT_EQ(GetSetting("App", "Inicio", "Tres"), "3");
    EXPECT_EQ(error_of([] { SaveSettings("App", "Inicio", {{"", "x"}}); }), 5);
    // A whole section in one read, in the file's order; keys found without regard to case.
    const auto inicio = GetAllSettings("App", "inicio");
    EXPECT_EQ(inicio, (std::vector<std::pair<std::string, std::string>>{{"Uno", "1"}, {"Dos", "2"}, {"Tres", "3"}}));
    EXPECT_EQ(setting_in(inicio, "TRES"), "3");
    EXPECT_EQ(setting_in(inicio, "Cuatro", "4"), "4");
    EXPECT_TRUE(GetAllSettings("App", "Otra").empty());
    EXPECT_TRUE(GetAllSettings("Nadie", "Inicio").empty());
}

TEST_F(SettingsTest, delete_removes_a_key_or_a_whole_section) {
    SaveSetting("App", "A", "uno", "1");
    SaveSetting("App", "A", "dos", "2");
    SaveSetting("App", "B", "tres", "3");
    DeleteSetting("App", "a", "UNO");
    EXPECT_EQ(GetSetting("App", "A", "uno", "none"), "none");
    EXPECT_EQ(GetSetting("App", "A", "dos"), "2");
    DeleteSetting("App", "A");
    EXPECT_EQ(GetSetting("App", "A", "dos", "none"), "none");
    EXPECT_EQ(GetSetting("App", "B", "tres"), "3");

    EXPECT_EQ(error_of([] { DeleteSetting("App", "A"); }), 5);
    EXPECT_EQ(error_of([] { DeleteSetting("App", "B", "nada"); }), 5);
    EXPECT_EQ(error_of([] { DeleteSetting("Nadie", "B"); }), 5);
    EXPECT_EQ(error_of([] { SaveSetting("App", "", "k", "v"); }), 5);
}

TEST_F(SettingsTest, two_programs_saving_different_keys_at_once_lose_none) {
    constexpr int kClaves = 200;
    const auto resultados = korvel::testing::run_in_processes(2, [](int programa) {
        for (int k = 0; k < kClaves; ++k)
            SaveSetting("App", "Comun", "p" + std::to_string(programa) + "-" + std::to_string(k), std::to_string(k));
        return 0;
    });
    EXPECT_EQ(resultados, (std::vector<int>{0, 0}));
    int halladas = 0;
    for (int programa = 0; programa < 2; ++programa)
        for (int k = 0; k < kClaves; ++k)
            halladas += GetSetting("App", "Comun", "p" + std::to_string(programa) + "-" + std::to_string(k)) ==
                        std::to_string(k);
    EXPECT_EQ(halladas, 2 * kClaves);
    // The folder made for them is its owner's only.
    set_settings_folder(dir_ / "nueva" / "korvel");
    SaveSetting("App", "A", "k", "v");
    EXPECT_EQ(fs::status(dir_ / "nueva").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir_ / "nueva" / "korvel").permissions(), fs::perms::owner_all);
}

TEST_F(SettingsTest, a_write_that_cannot_happen_fails_with_75_and_leaves_no_debris) {
    SaveSetting("App", "A", "k", "old");
    // The application's file cannot be replaced (a folder stands in its place).
    fs::create_directory(dir_ / "Bloqueado.ini");
    EXPECT_EQ(error_of([] { SaveSetting("Bloqueado", "A", "k", "v"); }), 75);
    // The settings folder cannot be made (a file stands in its place).
    std::ofstream(dir_ / "archivo") << "x";
    set_settings_folder(dir_ / "archivo" / "korvel");
    EXPECT_EQ(error_of([] { SaveSetting("App", "A", "k", "new"); }), 75);
    set_settings_folder(dir_);
    EXPECT_EQ(GetSetting("App", "A", "k"), "old");
    // No temporary files are left behind.
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_TRUE(e.path().extension() == ".ini" || e.path().filename() == "archivo") << e.path();
}

// A settings name where a folder or a pipe stands is refused saying what stands there, in Spanish
// and naming the file, so that the user's message has its cause.
TEST_F(SettingsTest, a_settings_name_that_is_no_file_is_refused_naming_what_stands_there) {
    fs::create_directory(dir_ / "Carpeta.ini");
    ASSERT_EQ(::mkfifo((dir_ / "Tubo.ini").c_str(), 0600), 0);
    const std::pair<const char*, const char*> casos[] = {{"Carpeta", "es una carpeta, no un archivo"},
                                                         {"Tubo", "es una tubería con nombre (FIFO), no un archivo"}};
    for (const auto& [app, que] : casos) {
        try {
            SaveSetting(app, "A", "k", "v");
            ADD_FAILURE() << app << " was written";
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), 75);
            EXPECT_EQ(std::string(e.what()), "el archivo " + (dir_ / (std::string(app) + ".ini")).string() + " " + que);
        }
    }
}

TEST_F(SettingsTest, a_file_that_exists_but_cannot_be_read_is_an_error_and_is_never_rewritten) {
    struct Case {
        const char* why;
        std::function<void(const fs::path&)> make;
    };
    std::vector<Case> cases = {
        {"a link that leads to itself", [](const fs::path& f) { fs::create_symlink(f.filename(), f); }},
        {"a pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
    };
    if (::geteuid() != 0)  // permissions do not stop the superuser
        cases.push_back({"no read permission", [](const fs::path& f) {
                             std::ofstream(f) << "[A]\nk=keep\n";
                             fs::permissions(f, fs::perms::owner_write);
                         }});
    for (const auto& c : cases) {
        const fs::path file = dir_ / "Malo.ini";
        fs::remove(file);
        c.make(file);
        const auto before = fs::symlink_status(file).type();
        EXPECT_EQ(error_of([] { SaveSetting("Malo", "B", "k", "v"); }), 75) << c.why;
        EXPECT_EQ(error_of([] { DeleteSetting("Malo", "A"); }), 75) << c.why;
        EXPECT_EQ(error_of([] { DeleteSetting("Malo", "A", "k"); }), 75) << c.why;
        EXPECT_EQ(GetSetting("Malo", "A", "k", "default"), "default") << c.why;
        EXPECT_EQ(fs::symlink_status(file).type(), before) << c.why << ": the file was replaced";
        fs::remove(file);
    }
    // A missing file is simply empty.
    SaveSetting("Nuevo", "A", "k", "v");
    EXPECT_EQ(GetSetting("Nuevo", "A", "k"), "v");
}

// A settings file of hundreds of megabytes (one runaway line, millions of keys) is damaged: reads
// give their defaults at once, without reading it, and the next change sets it aside, kept
// whole, and starts afresh. Run in a child held to 64 MB.
TEST_F(SettingsTest, a_damaged_file_too_large_for_settings_is_set_aside_without_being_read) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"one 300 MB line",
         [](const fs::path& f) {
             std::ofstream(f) << "[A]\nk=";
             fs::resize_file(f, uintmax_t{300} << 20);  // sparse
         }},
        {"200,000 keys",
         [](const fs::path& f) {
             std::ofstream out(f);
             out << "[A]\n";
             for (int i = 0; i < 200'000; ++i) out << "clave" << i << "=valor\n";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir_ / "Danado.ini";
        fs::remove(dir_ / "Danado.ini.damaged");
        c.make(file);
        const uintmax_t size = fs::file_size(file);
        const auto outcome = korvel::testing::run_in_bounded_child(
            [] {
                std::string out;
                for (int i = 0; i < 100; ++i) out = GetSetting("Danado", "A", "k", "por omision");
                SaveSetting("Danado", "A", "nueva", "1");
                return out + " / " + GetSetting("Danado", "A", "nueva") + " " + GetSetting("Danado", "A", "k", "-");
            },
            64, 60);
        ASSERT_TRUE(outcome.finished) << outcome.report;
        EXPECT_EQ(outcome.report, "por omision / 1 -");
        EXPECT_LT(outcome.seconds, 10);
        EXPECT_EQ(fs::file_size(dir_ / "Danado.ini.damaged"), size) << "the damaged file is kept whole";
        EXPECT_LT(fs::file_size(file), 100u);
        fs::remove(file);
    }
}

// A file changed in place by another program right after a read, to the same size, is read
// again: what was read before is not trusted for a file that may still change within the
// clock's step.
TEST_F(SettingsTest, a_change_by_another_program_is_seen_at_once) {
    std::ofstream(dir_ / "Otro.ini") << "[A]\nk=1\n";
    EXPECT_EQ(GetSetting("Otro", "A", "k"), "1");
    {
        std::fstream in_place(dir_ / "Otro.ini", std::ios::in | std::ios::out);
        in_place.seekp(6);
        in_place << "2";
    }
    EXPECT_EQ(GetSetting("Otro", "A", "k"), "2");
    // One that settled before it was read is not read again until it changes.
    const auto settled = fs::last_write_time(dir_ / "Otro.ini") - std::chrono::seconds(5);
    fs::last_write_time(dir_ / "Otro.ini", settled);
    EXPECT_EQ(GetSetting("Otro", "A", "k"), "2");
    std::ofstream(dir_ / "Otro.ini") << "[A]\nk=3\n";
    EXPECT_EQ(GetSetting("Otro", "A", "k"), "3");
}

TEST_F(SettingsTest, default_folder_follows_the_environment) {
    set_settings_folder({});
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(settings_folder(), fs::path("/cfg/korvel"));
    ::setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(settings_folder(), fs::path(std::getenv("HOME")) / ".config" / "korvel");
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
