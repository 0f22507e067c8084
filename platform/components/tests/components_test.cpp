/*
 * Tests the component registry and late binding against a throwaway folder. Each test points the
 * registry at a file there and then checks registration edits, lookups that ignore case, rewrites
 * that keep bytes intact, and registration from two processes at once. Further tests check that an
 * unreadable registry is never rewritten, that create_object fails with 429, and that
 * LateBoundLibrary raises 53 and 453. TEST_COMPONENT_LIB supplies a factory, the Saludo class and
 * korvel_test_suma.
 */
#include "platform/components/components.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "platform/components/tests/plugin/saludo.h"
#include "platform/text/vb_error.h"
#include "testing/processes.h"
#include "testing/temp_dir.h"

using namespace korvel;
namespace fs = std::filesystem;

namespace {

class ComponentsTest : public ::testing::Test {
protected:
    // The file need not exist: a missing registry reads as empty, and the first registration
    // creates it.
    void SetUp() override { set_component_registry(dir_ / "Componentes.reg"); }
    // An empty path restores the default registry, so later tests do not see this folder.
    void TearDown() override { set_component_registry({}); }
    // Returns the VbError number that f throws, or 0 when f returns normally; other exceptions
    // pass through.
    static long error_of(const std::function<void()>& f) {
        try {
            f();
        } catch (const VbError& e) {
            return e.number();
        }
        return 0;
    }
    korvel::testing::TempDir scratch_;
    // Initialised after scratch_, which is declared first, so the folder exists when dir_ takes
    // its path.
    fs::path dir_ = scratch_.path();
};

TEST_F(ComponentsTest, creates_a_registered_class_from_its_library) {
    register_component("Prueba.clsUno", TEST_COMPONENT_LIB);
    auto object = create_object("PRUEBA.CLSUNO");  // class names match in any case
    ASSERT_TRUE(object);
    auto* saludo = dynamic_cast<korvel_test::Saludo*>(object.get());
    ASSERT_NE(saludo, nullptr);
    EXPECT_EQ(saludo->saluda(), "hola");
}

TEST_F(ComponentsTest, registering_and_unregistering_edit_the_registry_lines) {
    std::ofstream(dir_ / "Componentes.reg") << "# componentes\nTessar.clsEQuery=libTessar.so\n";
    register_component("Ondrix32.cOndrix32", "libOndrix32.so");
    // Matched without regard to case against the existing Tessar line, which is rewritten in place
    // with the new spelling, so it stays ahead of the Ondrix32 line.
    register_component("tessar.CLSEQUERY", "otra/libTessar.so");  // replaces, keeps its place
    EXPECT_EQ(registered_classes(), (std::vector<std::string>{"tessar.CLSEQUERY", "Ondrix32.cOndrix32"}));
    EXPECT_EQ(registered_library("Tessar.clsEQuery"), dir_ / "otra/libTessar.so");
    register_component("Tessar.clsExcel", "otra/libTessar.so");

    EXPECT_TRUE(unregister_component("ONDRIX32.cOndrix32"));
    EXPECT_FALSE(unregister_component("Ondrix32.cOndrix32"));
    // Once resolved, the absolute path matches both tessar.CLSEQUERY and Tessar.clsExcel, which
    // were registered as otra/libTessar.so.
    EXPECT_EQ(unregister_library(dir_ / "otra" / "libTessar.so"), 2);
    EXPECT_TRUE(registered_classes().empty());
    std::ifstream in(dir_ / "Componentes.reg");
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "# componentes");  // other lines are kept

    EXPECT_EQ(error_of([] { register_component("", "x.so"); }), 5);
    EXPECT_EQ(error_of([] { register_component("a=b", "x.so"); }), 5);
}

TEST_F(ComponentsTest, adding_a_class_keeps_every_other_line_byte_for_byte) {
    // Written by an editor with CR LF ends, one line with a stray CR before its end.
    const std::string before = "# componentes\r\nA.uno=libA.so\r\nB.dos=libB.so\r\r\n";
    std::ofstream(dir_ / "Componentes.reg", std::ios::binary) << before;
    const auto library_b = registered_library("B.dos");
    register_component("C.tres", "libC.so");
    std::ifstream in(dir_ / "Componentes.reg", std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The new line is written from its fields with a bare LF, while untouched lines come back with
    // their CRs.
    EXPECT_EQ(after, before + "C.tres=libC.so\n");
    EXPECT_EQ(registered_library("B.dos"), library_b);
    EXPECT_EQ(registered_library("A.uno"), dir_ / "libA.so");
}

TEST_F(ComponentsTest, two_programs_registering_at_once_lose_no_class) {
    constexpr int kClases = 50;
    // Fifty registrations in each of two processes; the folder lock around each read-modify-write
    // must keep all 100 lines.
    const auto resultados = korvel::testing::run_in_processes(2, [](int programa) {
        for (int k = 0; k < kClases; ++k)
            register_component("P" + std::to_string(programa) + ".Clase" + std::to_string(k),
                               "lib" + std::to_string(programa) + ".so");
        return 0;
    });
    EXPECT_EQ(resultados, (std::vector<int>{0, 0}));
    EXPECT_EQ(registered_classes().size(), 2u * kClases);
    for (int programa = 0; programa < 2; ++programa)
        EXPECT_EQ(registered_library("P" + std::to_string(programa) + ".Clase" + std::to_string(kClases - 1)),
                  dir_ / ("lib" + std::to_string(programa) + ".so"));
}

TEST_F(ComponentsTest, create_object_fails_with_429) {
    // The library loads, so the failure comes from the null object check.
    register_component("Prueba.clsNinguna", TEST_COMPONENT_LIB);  // the factory refuses it
    register_component("Prueba.sinFabrica", TEST_NOFACTORY_LIB);
    register_component("Prueba.sinArchivo", dir_ / "libNoExiste.so");
    for (const char* name : {"Prueba.noRegistrada", "Prueba.clsNinguna", "Prueba.sinFabrica", "Prueba.sinArchivo"})
        EXPECT_EQ(error_of([&] { create_object(name); }), 429) << name;
    // No registry file at all.
    set_component_registry(dir_ / "none" / "Componentes.reg");
    EXPECT_EQ(error_of([] { create_object("Prueba.clsUno"); }), 429);
}

TEST_F(ComponentsTest, a_registry_that_exists_but_cannot_be_read_is_never_rewritten) {
    const fs::path file = dir_ / "Componentes.reg";
    struct Case {
        const char* why;
        std::function<void()> make;
    };
    std::vector<Case> cases = {
        {"a link that leads to itself", [&] { fs::create_symlink(file.filename(), file); }},
        {"a folder", [&] { fs::create_directory(file); }},
    };
    if (::geteuid() != 0)  // permissions do not stop the superuser
        cases.push_back({"no read permission", [&] {
                             std::ofstream(file) << "Tessar.clsEQuery=libTessar.so\n";
                             // Only the owner's write bit is left, so opening the file for reading
                             // fails.
                             fs::permissions(file, fs::perms::owner_write);
                         }});
    for (const auto& c : cases) {
        c.make();
        // symlink_status looks at the link itself, so replacing a looping link with a regular file
        // would be noticed.
        const auto before = fs::symlink_status(file).type();
        EXPECT_EQ(error_of([] { register_component("Otra.Clase", "libOtra.so"); }), 75) << c.why;
        EXPECT_EQ(error_of([] { unregister_component("Tessar.clsEQuery"); }), 75) << c.why;
        EXPECT_EQ(error_of([] { unregister_library("libTessar.so"); }), 75) << c.why;
        // Lookups treat the unreadable registry as holding no classes, so creation fails with 429
        // rather than 75.
        EXPECT_EQ(error_of([] { create_object("Tessar.clsEQuery"); }), 429) << c.why;
        EXPECT_EQ(registered_classes(), std::vector<std::string>{}) << c.why;
        EXPECT_EQ(fs::symlink_status(file).type(), before) << c.why << ": the registry was replaced";
        fs::remove_all(file);
    }
}

TEST_F(ComponentsTest, late_bound_functions_tell_a_missing_library_from_a_missing_entry) {
    LateBoundLibrary lib(TEST_COMPONENT_LIB);
    auto suma = lib.function<int(int, int)>("korvel_test_suma");
    EXPECT_EQ(suma(2, 3), 5);
    try {
        // The library is loaded, so a missing entry gives 453 with the entry name in its
        // description.
        lib.symbol("PKCS_BuildFile_");
        ADD_FAILURE() << "no error";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), 453);
        EXPECT_NE(e.description().find("PKCS_BuildFile_"), std::string::npos);
    }

    // A bare name with no matching file in either folder or on the system's search path.
    LateBoundLibrary missing("KorvelNoExiste32");
    try {
        missing.symbol("PKCS_BuildFile_");
        ADD_FAILURE() << "no error";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), 53);
        EXPECT_EQ(e.description(), "File not found: KorvelNoExiste32");
    }
    // The handle stays null after a failed load, so each call searches again.
    EXPECT_EQ(error_of([&] { missing.symbol("x"); }), 53);  // tried again, still missing
}

TEST_F(ComponentsTest, bare_library_names_are_found_in_the_program_folder) {
    const char* old = std::getenv("KORVEL_HOME");
    const std::string saved = old ? old : "";
    fs::copy_file(TEST_COMPONENT_LIB, dir_ / "libPruebaK.so");
    ::setenv("KORVEL_HOME", dir_.c_str(), 1);
    LateBoundLibrary lib("PruebaK");
    EXPECT_EQ(lib.function<int(int, int)>("korvel_test_suma")(4, 5), 9);
    // The previous value is put back so other tests see the environment as before.
    if (old)
        ::setenv("KORVEL_HOME", saved.c_str(), 1);
    else
        ::unsetenv("KORVEL_HOME");
}

}  // namespace
