/*
 * Tests folio generation, writing a folio into a report workbook and its register row, reading or
 * checking a workbook's folio, and the upgrade that adds FOLIO_ENV and ESP_TIPO to master
 * databases. AzarFijo feeds fnGeneraFolio a fixed queue of draws, so each character of a folio can
 * be traced back to one draw. Escena is the scene shared by the pfRegFolio tests: a 2008 master
 * with rows 7 and 8, and a workbook opened through MotorPrueba. It also saves gnIdDictamen and
 * puts it back on destruction. The AgregaCamposEmpresa tests build old-style masters with
 * maestra_antigua and inspect them afterwards through columnas_empresa, esp_tipo and the program
 * log.
 */
#include "common/folio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/tests/test_engine.h"
#include "common/tests/test_program.h"
#include "platform/db/errors.h"
#include "platform/interaction/scripted_interaction.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test_support::ScriptedInteraction;
using testing::MotorPrueba;
using testing::ProgramaPrueba;

// Serves draws from a fixed queue in order. Throwing on an empty queue turns an unexpected extra
// draw into a test failure, and restantes lets a test check that no draw was left unused.
class AzarFijo final : public common::FuenteAzar {
public:
    explicit AzarFijo(std::deque<float> r) : r_(std::move(r)) {}
    float siguiente() override {
        if (r_.empty()) throw std::logic_error("more draws than expected");
        const float x = r_.front();
        r_.pop_front();
        return x;
    }
    size_t restantes() const { return r_.size(); }

private:
    std::deque<float> r_;
};

// Reads Korvel.Log from the program folder whole and in binary mode, so CR LF endings stay as
// written. A missing log gives an empty string, because the failed stream yields no characters.
std::string lee_log(const ProgramaPrueba& prog) {
    std::ifstream in(prog.path() / "Korvel.Log", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Folio, groups_and_letters_come_from_the_draws_in_order) {
    const float casi_uno = 0.99999994f;  // the largest float below 1
    struct Caso {
        std::deque<float> r;
        const char* folio;
    } casos[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, "0001B0001B0001B0001B"},
        {{casi_uno, casi_uno, casi_uno, casi_uno, casi_uno, casi_uno, casi_uno, casi_uno}, "3200Z3200Z3200Z3200Z"},
        {{0.5f, 0.5f, 0.25f, 0.04f, 0.0003f, 0.96f, 0.9999f, 0.0f}, "1601N0801C0001Z3200B"},
    };
    for (const auto& c : casos) {
        AzarFijo azar(c.r);
        EXPECT_EQ(common::fnGeneraFolio(azar), c.folio);
        // Exactly eight draws are used: one for the number and one for the letter of each of the
        // four groups.
        EXPECT_EQ(azar.restantes(), 0u);
    }
}

TEST(Folio, the_system_generator_gives_well_formed_folios) {
    // Four groups of four digits, each followed by one letter from B to Z, so A never appears.
    const std::regex forma("([0-9]{4}[B-Z]){4}");
    std::set<std::string> vistos;
    for (int k = 0; k < 300; ++k) {
        const std::string folio = common::fnGeneraFolio(common::azar_del_sistema());
        ASSERT_TRUE(std::regex_match(folio, forma)) << folio;
        for (int g = 0; g < 4; ++g) {
            const int n = std::stoi(folio.substr(g * 5, 4));
            EXPECT_GE(n, 1) << folio;
            EXPECT_LE(n, 3200) << folio;
        }
        vistos.insert(folio);
    }
    // 300 folios must give more than 290 distinct values. This leaves room for a few chance
    // repeats but catches a source that keeps returning the same draws.
    EXPECT_GT(vistos.size(), 290u);
}

// A report workbook and a register holding rows 7 and 8 in the master database of 2008.
struct Escena {
    ProgramaPrueba prog{"2008"};
    // Members are initialised in declaration order. maestra and libro read prog, and m keeps a
    // reference to motor, so these lines must stay after the members they use.
    std::string maestra = prog.maestra(2008);
    std::string libro = (prog.path() / "Balance.xls").string();
    MotorPrueba motor;
    common::MotorDe<MotorPrueba> m{motor};
    // Saves the global report id that the tests overwrite; the destructor restores it so later
    // tests see the earlier value.
    float id_previo = common::gnIdDictamen;

    explicit Escena(bool con_contribuyente = true) {
        ProgramaPrueba::agrega_reporte(maestra, 7, "/r/", "SIETE");
        ProgramaPrueba::agrega_reporte(maestra, 8, "/r/", "OCHO");
        if (con_contribuyente) {
            // Builds a workbook whose folio is empty. The other branch saves a blank workbook,
            // which the failure test uses as one that lacks the Contribuyente sheet.
            testing::libro_con_folio(libro, "");
        } else {
            auto app = xl::Application::create();
            app->workbooks().add()->save_as(libro);
            app->quit();
        }
        // Opens the workbook through the engine, so pfRegFolio works on the application held in
        // motor.ExcApp.
        motor.AccesoExcel(libro, false);
    }
    ~Escena() {
        // Quits the application only when one is still held, so a scene whose workbook never
        // opened still tears down.
        if (motor.ExcApp) motor.ExcApp->quit();
        common::gnIdDictamen = id_previo;
    }
    // Opens its own connection to the master and binds the id as a 32-bit parameter, so the value
    // is read from the file as pfRegFolio left it.
    Variant folio_registrado(int id) const {
        common::BaseAbierta base(maestra);
        const std::vector<Variant> p{Variant(static_cast<int32_t>(id))};
        auto rs = base->open_recordset("SELECT FOLIO_ENV FROM EMPRESA WHERE EMP_ID = ?", db::RecordsetType::Dynaset, p);
        return rs.field(0);
    }
};

TEST(RegFolio, the_folio_goes_into_the_workbook_and_the_register_row_of_the_report) {
    Escena e;
    common::gnIdDictamen = 7;
    // With the draws of the third folio case, report 7 receives 1601N0801C0001Z3200B. The folio
    // goes into cell (8,8) of Contribuyente and 1 into cell (5,8). The sheet ends protected and
    // named in sHoja, only register row 7 changes, and the master is locked again.
    AzarFijo azar({0.5f, 0.5f, 0.25f, 0.04f, 0.0003f, 0.96f, 0.9999f, 0.0f});
    EXPECT_TRUE(pfRegFolio(e.m, azar).is_empty());

    xl::Worksheet& hoja = e.motor.ExcApp->worksheets("Contribuyente");
    EXPECT_EQ(hoja.cells(8, 8).value().text_or_empty(), "1601N0801C0001Z3200B");
    EXPECT_EQ(hoja.cells(5, 8).text(), "1");
    EXPECT_TRUE(hoja.protect_contents());
    EXPECT_EQ(e.motor.sHoja, "Contribuyente");
    EXPECT_EQ(e.folio_registrado(7).text_or_empty(), "1601N0801C0001Z3200B");
    EXPECT_TRUE(e.folio_registrado(8).is_null());
    EXPECT_TRUE(ProgramaPrueba::bloqueada(e.maestra));
}

TEST(RegFolio, failures_reach_the_caller_and_never_leave_a_folio_the_workbook_lacks) {
    {
        SCOPED_TRACE("no register row");
        Escena e;
        // Id 9 has no register row, so the lookup fails with kErrNoCurrentRecord. The error
        // reaches the caller, and the master is still left locked.
        common::gnIdDictamen = 9;
        AzarFijo azar({0, 0, 0, 0, 0, 0, 0, 0});
        try {
            pfRegFolio(e.m, azar);
            ADD_FAILURE() << "no error";
        } catch (const VbError& err) {
            EXPECT_EQ(err.number(), db::kErrNoCurrentRecord);
        }
        EXPECT_TRUE(ProgramaPrueba::bloqueada(e.maestra));
    }
    {
        SCOPED_TRACE("workbook without the taxpayer sheet");
        // A workbook without the Contribuyente sheet makes the write fail with 1004. Row 7 keeps
        // its Null folio, so the register is not written when the workbook could not be.
        Escena e(false);
        common::gnIdDictamen = 7;
        AzarFijo azar({0, 0, 0, 0, 0, 0, 0, 0});
        try {
            pfRegFolio(e.m, azar);
            ADD_FAILURE() << "no error";
        } catch (const VbError& err) {
            EXPECT_EQ(err.number(), 1004);
        }
        EXPECT_TRUE(e.folio_registrado(7).is_null());
    }
}

// An empty pedido reads the folio from the workbook and returns it upper-cased. A non-empty one is
// compared regardless of case and surrounding spaces, and is left as given. A missing or different
// folio shows an information box titled gsTitulo and closes the workbook; a found or matching one
// leaves it shown. Every case returns true, releases motor.ExcApp and restores the pointer.
TEST(BuscaDic, reads_or_checks_the_folio_of_a_workbook) {
    struct Caso {
        const char* nombre;
        std::string en_libro, pedido;
        std::string aviso;  // expected message, "" for none
        bool mostrado;      // the workbook stays open for the user
        std::string folio_despues;
    } casos[] = {
        {"read", "0001b0002C0003D0004E", "", "", true, "0001B0002C0003D0004E"},
        {"read, no folio", "", "", "El archivo proporcionado no tiene folio de envio", false, ""},
        {"check, same folio", " 0001B0002C0003D0004E ", "0001b0002c0003d0004e  ", "", true, "0001b0002c0003d0004e  "},
        {"check, other folio", "0001B0002C0003D0004E", "0001B0002C0003D0004F",
         "El folio proporcionado no corresponde al archivo encontrado ", false, "0001B0002C0003D0004F"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        ScriptedInteraction usuario;
        ProgramaPrueba prog;
        const std::string libro = (prog.path() / "Balance.xls").string();
        testing::libro_con_folio(libro, c.en_libro);
        if (!c.aviso.empty()) usuario.answer_message(vbOK, c.aviso);
        MotorPrueba motor;
        common::MotorDe<MotorPrueba> m(motor);
        std::string folio = c.pedido;

        EXPECT_TRUE(pfBuscaDic(m, libro, folio));
        EXPECT_EQ(folio, c.folio_despues);
        EXPECT_EQ(motor.ExcApp, nullptr);
        EXPECT_EQ(usuario.pointer, MousePointer::Default);
        if (!c.aviso.empty()) {
            EXPECT_EQ(usuario.boxes().at(0).title, common::gsTitulo);
            EXPECT_EQ(usuario.boxes().at(0).icon, MsgIcon::Information);
        }
        // A shown workbook lives on for the user until it is closed.
        EXPECT_EQ(xl::Application::showing_file("Balance.xls"), c.mostrado);
        // Closes whatever a case left visible, so the next case starts with no Balance.xls on
        // screen.
        for (auto& app : xl::Application::instances())
            if (app->visible()) app->active_workbook()->close(false);
        EXPECT_FALSE(xl::Application::showing_file("Balance.xls"));
    }
}

// acceso_falla makes the engine fail to open the workbook. pfBuscaDic then returns false after a
// box naming the path, and folio stays empty.
TEST(BuscaDic, a_workbook_that_cannot_be_opened_is_reported) {
    ScriptedInteraction usuario;
    usuario.answer_message(vbOK, "No se pudo abrir el archivo /no/hay.xls");
    MotorPrueba motor;
    motor.acceso_falla = true;
    common::MotorDe<MotorPrueba> m(motor);
    std::string folio;
    EXPECT_FALSE(pfBuscaDic(m, "/no/hay.xls", folio));
    EXPECT_EQ(usuario.pointer, MousePointer::Default);
    EXPECT_TRUE(folio.empty());
}

// A master database of earlier releases (no FOLIO_ENV, ESP_TIPO) with one register row.
void maestra_antigua(const std::string& ruta) {
    {
        // The block ends the database object's life before pfProtegeBase works on the same file.
        auto base = db::Database::create(ruta);
        // tabla_empresa(false) gives the older EMPRESA layout, which the upgrade tests count as
        // eleven columns.
        base.create_table(common::schema::tabla_empresa(false));
        base.execute("INSERT INTO EMPRESA (EMP_ID, EMP_NCORTO) VALUES (1, 'UNO')");
    }
    common::pfProtegeBase(ruta, 0);
}

// Field names in the order the table lists them, so a column can be checked by position.
std::vector<std::string> columnas_empresa(const std::string& ruta) {
    common::BaseAbierta base(ruta);
    std::vector<std::string> r;
    for (const auto& f : base->table_fields("EMPRESA")) r.push_back(f.name);
    return r;
}

Variant esp_tipo(const std::string& ruta, int id) {
    common::BaseAbierta base(ruta);
    const std::vector<Variant> p{Variant(static_cast<int32_t>(id))};
    auto rs = base->open_recordset("SELECT ESP_TIPO FROM EMPRESA WHERE EMP_ID = ?", db::RecordsetType::Dynaset, p);
    return rs.field(0);
}

TEST(AgregaCamposEmpresa, every_master_database_gets_both_columns_and_no_null_special_situation) {
    ProgramaPrueba prog;
    // The upper-case name is still expected to be found and upgraded.
    const std::string vieja = (prog.path() / "MASTER06.MDB").string();
    maestra_antigua(vieja);
    const std::string nueva = prog.maestra(2008);
    ProgramaPrueba::agrega_reporte(nueva, 3, "/r/", "TRES");  // ESP_TIPO left Null
    const std::string de1997 = (prog.path() / "Maestra.mdb").string();
    maestra_antigua(de1997);
    // A file named like a master's lock file but holding plain text. Its bytes must stay as
    // written and nothing may be logged about it.
    ProgramaPrueba::escribe(prog.path() / "Master08.ldb", "no es una base");

    // Two runs show the upgrade can repeat. The second run finds both columns present and must
    // neither fail nor log anything.
    for (int vuelta = 1; vuelta <= 2; ++vuelta) {
        SCOPED_TRACE(vuelta);
        common::AgregaCamposEmpresa();
        EXPECT_EQ(columnas_empresa(vieja).size(), 13u);
        // The first added column lands at index 11, right after the eleven older ones.
        EXPECT_EQ(columnas_empresa(vieja).at(11), "FOLIO_ENV");
        // A Null ESP_TIPO becomes 0, whether the row is in an upgraded file or in one that already
        // had the column.
        EXPECT_EQ(esp_tipo(vieja, 1), Variant(int16_t{0}));
        EXPECT_EQ(esp_tipo(nueva, 3), Variant(int16_t{0}));
        EXPECT_EQ(columnas_empresa(nueva).size(), 13u);
        for (const auto& ruta : {vieja, nueva, de1997}) EXPECT_TRUE(ProgramaPrueba::bloqueada(ruta)) << ruta;
        // Neither the 1997 register nor a lock file is among the files upgraded.
        EXPECT_EQ(columnas_empresa(de1997).size(), 11u);
        std::ifstream ldb(prog.path() / "Master08.ldb", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ldb), {}), "no es una base");
        EXPECT_EQ(lee_log(prog), "");
    }
}

std::string bytes_de(const std::string& ruta) {
    std::ifstream in(ruta, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A master found up to date is not opened or rewritten at the next run; any change to its
// content since then, by the database layer or by a file written over it in place, makes the
// next run check and upgrade it again.
TEST(AgregaCamposEmpresa, a_master_found_up_to_date_is_left_alone_until_its_content_changes) {
    ProgramaPrueba prog;
    const std::string nueva = prog.maestra(2008);
    ProgramaPrueba::agrega_reporte(nueva, 3, "/r/", "TRES");  // ESP_TIPO left Null
    common::AgregaCamposEmpresa();
    ASSERT_EQ(esp_tipo(nueva, 3), Variant(int16_t{0}));

    // Modification times are compared to the nanosecond, so even rewriting identical bytes would
    // show.
    struct stat antes {}, despues {};
    ASSERT_EQ(::stat(nueva.c_str(), &antes), 0);
    const std::string bytes = bytes_de(nueva);
    common::AgregaCamposEmpresa();
    ASSERT_EQ(::stat(nueva.c_str(), &despues), 0);
    EXPECT_EQ(bytes_de(nueva), bytes);
    EXPECT_EQ(despues.st_mtim.tv_sec, antes.st_mtim.tv_sec);
    EXPECT_EQ(despues.st_mtim.tv_nsec, antes.st_mtim.tv_nsec);

    // A Null written through the database layer.
    {
        common::BaseAbierta base(nueva);
        base->execute("UPDATE EMPRESA SET ESP_TIPO = Null WHERE EMP_ID = 3");
    }
    common::AgregaCamposEmpresa();
    EXPECT_EQ(esp_tipo(nueva, 3), Variant(int16_t{0}));

    // A register without the columns written over the file in place, and one put in its place.
    const std::string vieja = (prog.path() / "vieja.mdb").string();
    maestra_antigua(vieja);
    for (const bool en_su_lugar : {true, false}) {
        SCOPED_TRACE(en_su_lugar);
        // The first pass rewrites the file through a truncating stream, the second through
        // copy_file; each change must be noticed and upgraded.
        if (en_su_lugar)
            std::ofstream(nueva, std::ios::binary | std::ios::trunc) << bytes_de(vieja);
        else
            fs::copy_file(vieja, nueva, fs::copy_options::overwrite_existing);
        ASSERT_EQ(columnas_empresa(nueva).size(), 11u);
        common::AgregaCamposEmpresa();
        EXPECT_EQ(columnas_empresa(nueva).size(), 13u);
        EXPECT_EQ(esp_tipo(nueva, 1), Variant(int16_t{0}));
        EXPECT_TRUE(ProgramaPrueba::bloqueada(nueva));
    }
    // A damaged list of masters found up to date only means every file is checked.
    ProgramaPrueba::escribe(prog.path() / "bases.chk", "registro\tMaster08.mdb\tx\t\n\t\t\nbasura");
    // Removing before copying gives a fresh file that lacks the columns, which the run must
    // upgrade despite the damaged list.
    fs::remove(nueva);
    fs::copy_file(vieja, nueva);
    common::AgregaCamposEmpresa();
    EXPECT_EQ(columnas_empresa(nueva).size(), 13u);
    EXPECT_EQ(lee_log(prog), "");
}

TEST(AgregaCamposEmpresa, a_file_that_cannot_be_opened_is_logged_with_the_providers_number) {
    ProgramaPrueba prog;
    // Five thousand bytes of z under a master's name cannot be opened as a database. The log line
    // carries the module label, a tab and kErrAdoGeneric.
    ProgramaPrueba::escribe(prog.path() / "Master05.mdb", std::string(5000, 'z'));
    common::AgregaCamposEmpresa();
    EXPECT_NE(lee_log(prog).find("clsExcelN:AgregaCamposEmpresa\t" + std::to_string(db::kErrAdoGeneric)),
              std::string::npos)
        << lee_log(prog);
}

// Unlike AgregaCamposEmpresa, the DAO variant leaves an existing Null ESP_TIPO as it is. Running
// it twice in a row must not fail on columns already added.
TEST(AgregaCamposEmpresaDAO, adds_what_each_file_lacks_and_leaves_nulls_alone) {
    ProgramaPrueba prog;
    const std::string vieja = (prog.path() / "Master06.mdb").string();
    maestra_antigua(vieja);
    const std::string nueva = prog.maestra(2008);
    ProgramaPrueba::agrega_reporte(nueva, 3, "/r/", "TRES");

    common::AgregaCamposEmpresaDAO();
    common::AgregaCamposEmpresaDAO();
    EXPECT_EQ(columnas_empresa(vieja).size(), 13u);
    EXPECT_TRUE(esp_tipo(nueva, 3).is_null());
    // New rows get the default special situation.
    ProgramaPrueba::agrega_reporte(vieja, 2, "/r/", "DOS");
    EXPECT_EQ(esp_tipo(vieja, 2), Variant(int16_t{0}));
    {
        common::BaseAbierta base(vieja);
        // The update must not throw, so the added FOLIO_ENV accepts an empty string.
        base->execute("UPDATE EMPRESA SET FOLIO_ENV = '' WHERE EMP_ID = 2");
    }
    EXPECT_TRUE(ProgramaPrueba::bloqueada(vieja));
    EXPECT_EQ(lee_log(prog), "");
}

}  // namespace
}  // namespace korvel
