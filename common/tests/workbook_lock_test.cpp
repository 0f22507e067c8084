#include "common/workbook_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/xl/application.h"
#include "testing/full_disk.h"
#include "testing/temp_dir.h"

namespace korvel::common {
namespace {

namespace fs = std::filesystem;

// A report name of exactly `bytes` bytes, ".xls" included, with letters of two bytes so that a
// cut may fall inside one.
std::string nombre_de(std::size_t bytes) {
    std::string n = "Reporte";
    while (n.size() + 2 + 4 <= bytes) n += "ñ";
    n.resize(bytes - 4, 'x');
    return n + ".xls";
}

// Two programs open one report. Wherever a lock file can be placed, exactly one of them gets it
// and the other is told who holds it; where none can be (a name too long for its lock file's
// name, a full disk), both are refused with that cause, never let in unlocked.
TEST(WorkbookLock, two_opens_give_the_report_to_one_or_refuse_both_naming_the_cause) {
    struct Caso {
        std::size_t bytes;  // of the report's file name
        bool disco_lleno;
        int abren;          // how many of the two programs open it
        const char* causa;  // what every refusal says
    } casos[] = {
        {240, false, 1, "Lo tiene abierto"},  {241, false, 1, "Lo tiene abierto"},
        {247, false, 1, "Lo tiene abierto"},  {248, false, 0, "el nombre del libro es demasiado largo"},
        {12, true, 0, "el disco está lleno"},
    };
    bool sin_disco = false;
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::to_string(c.bytes) + (c.disco_lleno ? " bytes on a full disk" : " bytes"));
        testing::TempDir dir;
        std::optional<testing::DiscoLleno> disco;
        fs::path carpeta = dir.path();
        if (c.disco_lleno) {
            disco.emplace(carpeta / "disco");
            if (!disco->montado()) {
                sin_disco = true;
                continue;
            }
            carpeta /= "disco";
        }
        const fs::path libro = carpeta / nombre_de(c.bytes);
        {
            // A name whose lock cannot be placed cannot be saved either: it is written under a
            // shorter one and renamed.
            auto app = xl::Application::create();
            app->workbooks().add()->save_as(carpeta / "Corto.xls");
            app->quit();
            fs::rename(carpeta / "Corto.xls", libro);
        }
        if (disco) disco->llena();

        auto uno = xl::Application::create();
        auto otro = xl::Application::create();
        int abren = 0;
        std::vector<std::string> negativas;
        for (auto* app : {&uno, &otro}) {
            try {
                (*app)->workbooks().open(libro);
                ++abren;
            } catch (const xl::LockRefused& e) {
                negativas.push_back(negativa_de_libro(e.site()));
            }
        }
        EXPECT_EQ(abren, c.abren);
        EXPECT_EQ(negativas.size(), 2u - static_cast<std::size_t>(abren));
        for (const std::string& n : negativas) EXPECT_NE(n.find(c.causa), std::string::npos) << n;
        uno->quit();
        otro->quit();
    }
    if (sin_disco) GTEST_SKIP() << "the full disk: this process cannot mount a small disk";
}

// A refusal says the truth about the lock: whom it names and that its program is not running
// when it was left behind and cannot be removed; that another name of the file holds it.
TEST(WorkbookLock, a_refusal_says_whom_a_lock_names_and_whether_its_program_runs) {
    using K = xl::LockSite::Kind;
    const auto sitio = [](K kind, std::optional<xl::LockHolder> holder, int error) {
        xl::LockSite s;
        s.kind = kind;
        s.path = "/datos/.~lock.ACME.xls#";
        s.holder = std::move(holder);
        s.error = error;
        return s;
    };
    const xl::LockHolder ana{"ana", "oficina", "13.12.2026 09:15"};
    const struct {
        xl::LockSite site;
        std::string dice;
    } casos[] = {
        {sitio(K::Abandoned, ana, EPERM),
         "No se puede abrir el libro: su archivo de bloqueo /datos/.~lock.ACME.xls# lo dejó un programa que ya no "
         "está en ejecución (lo tenía abierto ana en el equipo oficina desde 13.12.2026 09:15), y no se puede "
         "retirar: es de otro usuario, y en su carpeta cada usuario solo puede retirar sus propios archivos. Pida a "
         "ana o al administrador del equipo que retire ese archivo y vuelva a intentarlo."},
        {sitio(K::Abandoned, std::nullopt, EROFS),
         "No se puede abrir el libro: su archivo de bloqueo /datos/.~lock.ACME.xls# lo dejó un programa que ya no "
         "está en ejecución, y no se puede retirar: el disco es de solo lectura. Pida al administrador del equipo "
         "que retire ese archivo y vuelva a intentarlo."},
        {sitio(K::OtherName, std::nullopt, 0),
         std::string(kLibroEnUso) +
             "\n\nOtro programa lo tiene abierto con otro de sus nombres: el archivo tiene más de un nombre en el "
             "disco (enlaces duros)."},
        {sitio(K::LockFile, ana, 0),
         std::string(kLibroEnUso) + "\n\nLo tiene abierto ana en el equipo oficina desde 13.12.2026 09:15."},
        // A lock file that names nobody (an empty one), or names nobody readable (random bytes):
        // the user learns that the file may be removed.
        {sitio(K::LockFile, std::nullopt, 0),
         std::string(kLibroEnUso) +
             "\n\nSu archivo de bloqueo /datos/.~lock.ACME.xls# no dice quién lo tiene abierto. Si nadie tiene "
             "abierto el libro, retire ese archivo y vuelva a intentarlo."},
        {sitio(K::LockFile, xl::LockHolder{std::string("\x9c\x01\xf3z", 4), std::string(300, 'k'), "\x07"}, 0),
         std::string(kLibroEnUso) +
             "\n\nSu archivo de bloqueo /datos/.~lock.ACME.xls# no dice quién lo tiene abierto. Si nadie tiene "
             "abierto el libro, retire ese archivo y vuelva a intentarlo."},
    };
    for (const auto& c : casos) EXPECT_EQ(negativa_de_libro(c.site), c.dice);
}

}  // namespace
}  // namespace korvel::common
