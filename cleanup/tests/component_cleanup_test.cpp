#include "cleanup/component_cleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/components/components.h"
#include "testing/temp_dir.h"

namespace korvel::cleanup {
namespace {

namespace fs = std::filesystem;

std::string lee(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void escribe(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

TEST(VersionSistema, release_text_gives_major_and_minor) {
    struct Caso {
        const char* release;
        int mayor;
        int menor;
    };
    const Caso casos[] = {
        {"6.1.0-18-amd64", 6, 1}, {"5.10", 5, 10}, {"4", 4, 0}, {"3.x", 3, 0}, {"", 0, 0}, {"abc", 0, 0},
    };
    for (const auto& c : casos) {
        const VersionSistema v = fnLeeVersion("Linux", c.release);
        EXPECT_EQ(v.plataforma, "Linux") << c.release;
        EXPECT_EQ(v.mayor, c.mayor) << c.release;
        EXPECT_EQ(v.menor, c.menor) << c.release;
    }
}

TEST(VersionSistema, running_system_is_known_and_has_a_system_folder) {
    const VersionSistema v = fnVersionSistema();
    EXPECT_EQ(v.plataforma, "Linux");
    EXPECT_GE(v.mayor, 1);
    EXPECT_EQ(fnCarpetaSistema(v, "/opt/comp"), "/opt/comp/");
}

TEST(VersionSistema, system_folder_by_version) {
    struct Caso {
        VersionSistema version;
        const char* componentes;
        const char* carpeta;
    };
    const Caso casos[] = {
        {{"Linux", 6, 1}, "/opt/comp", "/opt/comp/"},
        {{"Linux", 2, 6}, "/opt/comp/", "/opt/comp/"},  // no second "/"
        {{"Linux", 0, 0}, "/opt/comp", ""},             // a release that could not be read
        {{"", 0, 0}, "/opt/comp", ""},                  // a failed version call
        {{"FreeBSD", 14, 0}, "/opt/comp", ""},          // a platform outside the table
    };
    for (const auto& c : casos)
        EXPECT_EQ(fnCarpetaSistema(c.version, c.componentes), c.carpeta)
            << c.version.plataforma << " " << c.version.mayor << "." << c.version.menor;
}

TEST(ListaDlls, holds_the_one_shared_data_classes_library) {
    EXPECT_EQ(fnListaDlls(), std::vector<std::string>{"libTessar.so"});
}

TEST(IzquierdaVentana, quarter_of_the_free_width_rounded_toward_zero) {
    struct Caso {
        int pantalla, ventana, izquierda;
    };
    const Caso casos[] = {{1024, 624, 100}, {800, 624, 44}, {627, 624, 0}, {621, 624, 0}, {600, 624, -6}};
    for (const auto& c : casos)
        EXPECT_EQ(fnIzquierdaVentana(c.pantalla, c.ventana), c.izquierda) << c.pantalla << " " << c.ventana;
}

// A program folder, and a component folder with its registry where an old installation left
// its copy of the library registered under two classes by two spellings of its path.
class ComponentCleanup : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(sistema);
        fs::create_directories(programa);
        set_component_registry(registro);
        escribe(registro,
                "# componentes\n"
                "Tessar.clsEQuery=libTessar.so\n"
                "Tessar.clsExcel=" +
                    (sistema / "libTessar.so").string() +
                    "\n"
                    "Tessar.clsNuevo=/opt/korvel/bin/libTessar.so\n"
                    "Otro.clsOtro=libOtro.so\n");
        escribe(sistema / "libOtro.so", "otra");
    }
    void TearDown() override { set_component_registry({}); }

    const fs::path log() const { return programa / "err_delete_arch.log"; }
    const std::vector<std::string> quedan = {"Tessar.clsNuevo", "Otro.clsOtro"};

    testing::TempDir tmp;
    const fs::path sistema = tmp / "sistema";
    const fs::path programa = tmp / "programa";
    const fs::path registro = sistema / "Componentes.reg";
};

TEST_F(ComponentCleanup, installed_copy_is_unregistered_and_deleted_and_the_current_one_kept) {
    escribe(sistema / "libTessar.so", "vieja");
    EXPECT_TRUE(pfLimpiaInstalacion(programa / ""));
    EXPECT_FALSE(fs::exists(sistema / "libTessar.so"));
    EXPECT_TRUE(fs::exists(sistema / "libOtro.so"));
    EXPECT_EQ(registered_classes(), quedan);
    EXPECT_NE(lee(registro).find("# componentes\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(log()));
}

TEST_F(ComponentCleanup, the_library_the_program_ships_is_kept_when_its_folder_is_the_component_folder) {
    // A plain installation: the program, its libraries and the registry share one folder.
    escribe(sistema / "libTessar.so", "actual");
    EXPECT_TRUE(pfDesregistraDlls(sistema.string() + "/", fnListaDlls(), programa, sistema));
    EXPECT_EQ(lee(sistema / "libTessar.so"), "actual");
    EXPECT_EQ(registered_classes().size(), 4u) << "its classes stay registered";
    // The same folder under another spelling of its path.
    EXPECT_TRUE(pfDesregistraDlls(sistema.string() + "/", fnListaDlls(), programa, sistema / "." / ""));
    EXPECT_TRUE(fs::exists(sistema / "libTessar.so"));
}

TEST_F(ComponentCleanup, copy_spelled_in_other_case_is_found_and_deleted) {
    escribe(sistema / "LIBTESSAR.SO", "vieja");
    EXPECT_TRUE(pfDesregistraDlls(sistema.string() + "/", fnListaDlls(), programa));
    EXPECT_FALSE(fs::exists(sistema / "LIBTESSAR.SO"));
    EXPECT_EQ(registered_classes(), quedan);
}

TEST_F(ComponentCleanup, absent_or_undeletable_library_is_not_an_error_and_runs_repeat_quietly) {
    // Absent: its registry lines still go.
    EXPECT_TRUE(pfLimpiaInstalacion(programa));
    EXPECT_EQ(registered_classes(), quedan);
    // Cannot be deleted (a folder of that name, with contents): left as it is.
    fs::create_directories(sistema / "libTessar.so");
    escribe(sistema / "libTessar.so" / "dentro", "x");
    EXPECT_TRUE(pfLimpiaInstalacion(programa));
    EXPECT_TRUE(fs::exists(sistema / "libTessar.so" / "dentro"));
    EXPECT_EQ(registered_classes(), quedan);
    EXPECT_FALSE(fs::exists(log()));
}

TEST_F(ComponentCleanup, without_a_system_folder_nothing_is_touched_and_the_reason_is_logged) {
    // A bare name would be a file of the current folder: it must survive.
    escribe(tmp / "libTessar.so", "ajena");
    const fs::path antes = fs::current_path();
    fs::current_path(tmp.path());
    const bool hecho = pfDesregistraDlls("", fnListaDlls(), programa);
    fs::current_path(antes);
    EXPECT_FALSE(hecho);
    EXPECT_TRUE(fs::exists(tmp / "libTessar.so"));
    EXPECT_EQ(registered_classes().size(), 4u);
    EXPECT_EQ(lee(log()),
              "No se reconoce la versi\xF3n del sistema: no se borr\xF3 ninguna librer\xED"
              "a\r\n");
}

// Holds the size of any file this process writes to `limite` bytes, so that writing a longer
// file fails even for a user whom permissions do not stop.
class LimiteArchivo {
public:
    explicit LimiteArchivo(rlim_t limite) {
        ::getrlimit(RLIMIT_FSIZE, &antes_);
        senal_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit r = antes_;
        r.rlim_cur = limite;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    ~LimiteArchivo() {
        ::setrlimit(RLIMIT_FSIZE, &antes_);
        ::signal(SIGXFSZ, senal_);
    }

private:
    rlimit antes_{};
    sighandler_t senal_;
};

TEST_F(ComponentCleanup, registry_that_cannot_be_written_keeps_the_library_and_logs_one_line_per_run) {
    escribe(sistema / "libTessar.so", "vieja");
    escribe(registro, lee(registro) + "# " + std::string(4000, '-') + "\n");
    const std::string registro_antes = lee(registro);
    {
        LimiteArchivo limite(1024);
        EXPECT_FALSE(pfLimpiaInstalacion(programa));
        EXPECT_FALSE(pfLimpiaInstalacion(programa));
    }
    EXPECT_TRUE(fs::exists(sistema / "libTessar.so"));
    EXPECT_EQ(lee(registro), registro_antes);
    EXPECT_EQ(lee(log()), "Path/File access error\r\nPath/File access error\r\n");
}

TEST(AnotaError, appends_the_description_in_windows_1252_and_never_throws) {
    testing::TempDir tmp;
    pfAnotaError(tmp.path(), "Acción denegada");
    pfAnotaError(tmp.path(), "otra");
    EXPECT_EQ(lee(tmp / "err_delete_arch.log"), "Acci\xF3n denegada\r\notra\r\n");
    EXPECT_NO_THROW(pfAnotaError(tmp / "no-existe", "x"));
    EXPECT_FALSE(fs::exists(tmp / "no-existe"));
}

TEST(BorraPardel, deletes_the_installed_program_whatever_its_case_and_nothing_else) {
    testing::TempDir tmp;
    fs::create_directories(tmp / "Verifica_Estatus");
    EXPECT_EQ(fnRutaPardel(tmp.path()), tmp / "Verifica_Estatus" / "Pardel");

    escribe(tmp / "Verifica_Estatus" / "pardel", "programa");
    escribe(tmp / "Verifica_Estatus" / "otro", "x");
    BorraPardel(tmp.path());
    EXPECT_FALSE(fs::exists(tmp / "Verifica_Estatus" / "pardel"));
    EXPECT_TRUE(fs::exists(tmp / "Verifica_Estatus" / "otro"));

    EXPECT_NO_THROW(BorraPardel(tmp.path()));         // already gone
    EXPECT_NO_THROW(BorraPardel(tmp / "no-existe"));  // no such folder
    fs::create_directories(tmp / "Verifica_Estatus" / "Pardel");
    BorraPardel(tmp.path());
    EXPECT_TRUE(fs::is_directory(tmp / "Verifica_Estatus" / "Pardel"));

    // A folder whose name differs only in case is another folder: nothing there is deleted.
    testing::TempDir otra;
    fs::create_directories(otra / "VERIFICA_ESTATUS");
    escribe(otra / "VERIFICA_ESTATUS" / "Pardel", "ajeno");
    BorraPardel(otra.path());
    EXPECT_TRUE(fs::exists(otra / "VERIFICA_ESTATUS" / "Pardel"));
}

}  // namespace
}  // namespace korvel::cleanup
