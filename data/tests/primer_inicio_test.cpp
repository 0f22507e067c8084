#include "data/primer_inicio.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/components/components.h"
#include "platform/text/vb_error.h"
#include "testing/temp_dir.h"

namespace korvel::data {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Folders {
    testing::TempDir dir;
    fs::path shipped = dir / "bin";
    fs::path program = dir / "korvel";
    Folders() {
        write(shipped / "instalacion" / "Catalo08.mdb", "catalogo");
        write(shipped / "instalacion" / "Master08.mdb", "maestra vacia");
        write(shipped / "instalacion" / "Manual" / "M_UsuarioKorvel2008.pdf", "%PDF manual");
        write(shipped / "plantillas", "generador v1");
        write(shipped / "libTessar.so", "biblioteca");
        set_component_registry(program / "Componentes.reg");
    }
    ~Folders() { set_component_registry({}); }
};

TEST(PrimerInicio, a_new_program_folder_receives_the_data_set_generator_and_components) {
    Folders f;
    auto report = prepare_program_folder(f.shipped, f.program);
    EXPECT_EQ(report.copied, (std::vector<std::string>{"Catalo08.mdb", "Manual/M_UsuarioKorvel2008.pdf", "Master08.mdb",
                                                       "plantillas"}));
    EXPECT_EQ(read(f.program / "Catalo08.mdb"), "catalogo");
    EXPECT_EQ(read(f.program / "Manual" / "M_UsuarioKorvel2008.pdf"), "%PDF manual") << "subfolders come too";
    EXPECT_EQ(read(f.program / "plantillas"), "generador v1");
    auto tessar = registered_library("Tessar.clsEQuery");
    ASSERT_TRUE(tessar.has_value());
    EXPECT_EQ(fs::canonical(*tessar), fs::canonical(f.shipped / "libTessar.so"));
    EXPECT_TRUE(registered_library("Tessar.clsExcel").has_value());
    // A library that is not shipped registers nothing.
    EXPECT_FALSE(registered_library("Ondrix32.cOndrix32").has_value());
    // A second start finds everything in place and copies nothing.
    EXPECT_TRUE(prepare_program_folder(f.shipped, f.program).copied.empty());
    // Classes taken out of the registry meanwhile (a clean-up run) are registered again.
    unregister_library(f.shipped / "libTessar.so");
    ASSERT_FALSE(registered_library("Tessar.clsExcel").has_value());
    prepare_program_folder(f.shipped, f.program);
    EXPECT_TRUE(registered_library("Tessar.clsEQuery").has_value());
    EXPECT_TRUE(registered_library("Tessar.clsExcel").has_value());
}

TEST(PrimerInicio, the_users_databases_are_never_replaced_but_a_new_generator_is) {
    Folders f;
    write(f.program / "MASTER08.MDB", "registro del usuario");  // another spelling of the name
    auto report = prepare_program_folder(f.shipped, f.program);
    EXPECT_EQ(report.copied,
              (std::vector<std::string>{"Catalo08.mdb", "Manual/M_UsuarioKorvel2008.pdf", "plantillas"}));
    EXPECT_EQ(read(f.program / "MASTER08.MDB"), "registro del usuario");
    EXPECT_FALSE(fs::exists(f.program / "Master08.mdb") &&
                 !fs::equivalent(f.program / "Master08.mdb", f.program / "MASTER08.MDB"));

    write(f.shipped / "plantillas", "generador v2");
    EXPECT_EQ(prepare_program_folder(f.shipped, f.program).copied, (std::vector<std::string>{"plantillas"}));
    EXPECT_EQ(read(f.program / "plantillas"), "generador v2");
    // A generator of the same length is told apart too, shipped anew or changed in the program
    // folder; one that is the shipped one is left alone.
    for (const fs::path& cambiado : {f.shipped / "plantillas", f.program / "plantillas"}) {
        SCOPED_TRACE(cambiado);
        write(cambiado, cambiado == f.program / "plantillas" ? "generador vX" : "generador v3");
        EXPECT_EQ(prepare_program_folder(f.shipped, f.program).copied, (std::vector<std::string>{"plantillas"}));
        EXPECT_EQ(read(f.program / "plantillas"), "generador v3");
    }
    EXPECT_EQ(prepare_program_folder(f.shipped, f.program).copied, std::vector<std::string>{});
    for (const auto& e : fs::directory_iterator(f.program))
        EXPECT_NE(e.path().filename().string().front(), '.') << "temporary left: " << e.path();
}

// A program folder whose generator was renamed to another case keeps that one name: an
// up-to-date generator is not copied again beside it, a new one replaces it under its name.
TEST(PrimerInicio, the_generator_is_found_whatever_the_case_of_its_name) {
    Folders f;
    prepare_program_folder(f.shipped, f.program);
    fs::rename(f.program / "plantillas", f.program / "PLANTILLAS");
    EXPECT_EQ(prepare_program_folder(f.shipped, f.program).copied, std::vector<std::string>{});
    write(f.shipped / "plantillas", "generador v2");
    EXPECT_EQ(prepare_program_folder(f.shipped, f.program).copied, (std::vector<std::string>{"plantillas"}));
    EXPECT_EQ(read(f.program / "PLANTILLAS"), "generador v2");
    EXPECT_FALSE(fs::exists(f.program / "plantillas"));
}

TEST(PrimerInicio, a_program_without_its_data_set_is_refused) {
    Folders f;
    fs::remove_all(f.shipped / "instalacion");
    try {
        prepare_program_folder(f.shipped, f.program);
        FAIL() << "no error";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), 76);
    }
}

}  // namespace
}  // namespace korvel::data
