/*
 * Tests clsPonPeriodo through PeriodoTitulo against a Catalo08.mdb whose C_PERIODO table maps
 * report type and annex to a one-letter period kind. PonPeriodo turns the current and previous
 * period dates into a title in Paso, and for kind A also writes it into the heading. The fixture
 * sets fiscal year 2008 and the calendar years 2008 and 2007 as the two periods. Each test then
 * varies the dates, annex or fiscal year and checks Paso, the heading and the stored dates, and
 * that the catalogue's first byte is '#' again.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "common/base_lock.h"
#include "common/equery.h"
#include "platform/db/database.h"
#include "support/funkorvel/funkorvel.h"
#include "support/funkorvel/tests/fixtures.h"

namespace korvel::funkorvel {
namespace {

// A catalogue of 2008 whose C_PERIODO gives report type 2 one annex per kind.
class PonPeriodoTest : public ObjetoFunKorvel<PeriodoTitulo> {
protected:
    std::string catalogo = carpeta + "Catalo08.mdb";

    void SetUp() override {
        crea("clsPonPeriodo");
        {
            // The block closes the new database before it is protected and handed to the object.
            db::Database base = db::Database::create(catalogo);
            db::TableDef tabla;
            tabla.name = "C_PERIODO";
            for (auto [nombre, tipo, ancho] :
                 {std::tuple{"IMO_TIPO", db::FieldType::Integer, 0}, std::tuple{"IMO_ANE", db::FieldType::Integer, 0},
                  std::tuple{"PERIODO", db::FieldType::Text, 1}}) {
                db::FieldDef campo;
                campo.name = nombre;
                campo.type = tipo;
                // Only PERIODO gets a size, one character; the integer fields keep their default.
                if (ancho) campo.size = ancho;
                tabla.fields.push_back(campo);
            }
            base.create_table(tabla);
            // Type 2 annexes 1 to 6 give kinds A to F. Annex 7 holds lowercase 'a', which gives no
            // title, and annex 8 holds a Null, which raises error 94. The type 5 row shows that
            // matching is by number.
            const char* filas[] = {"2, 1, 'A'", "2, 2, 'B'", "2, 3, 'C'",  "2, 4, 'D'", "2, 5, 'E'",
                                   "2, 6, 'F'", "2, 7, 'a'", "2, 8, NULL", "5, 12, 'D'"};
            for (const char* f : filas)
                base.execute(std::string("INSERT INTO C_PERIODO (IMO_TIPO, IMO_ANE, PERIODO) VALUES (") + f + ")");
        }
        // Puts the catalogue in the protected state that the object expects to find and must
        // restore; the utility test switches it with mode 1 before opening it directly.
        common::pfProtegeBase(catalogo, 0);
        obj->set_ElPath(carpeta);
        obj->set_ejercicio("2008");
        periodos("01/01/2008", "31/12/2008", "01/01/2007", "31/12/2007");
    }

    void periodos(const std::string& ia, const std::string& fa, const std::string& ib, const std::string& fb) {
        obj->set_FechaInicioAct(ia);
        obj->set_FechaFinalAct(fa);
        obj->set_FechaInicioAnt(ib);
        obj->set_FechaFinalAnt(fb);
    }

    // Runs PonPeriodo for report type 2 and `anexo` on a heading; gives the heading afterwards.
    std::string titulo(const std::string& anexo, std::string concepto = "2008") {
        std::string tipo = "2", ane = anexo;
        obj->PonPeriodo(concepto, tipo, ane);
        return concepto;
    }
};

// When the previous end has the same day and month as the current one (31/12), kinds A to C end in
// "Y DE 2007". When it differs (30/06), they name the previous end and kind B names the whole
// previous period. Kinds D to F add no previous part. The double space before each year is part of
// the title.
TEST_F(PonPeriodoTest, each_kind_gives_its_title_and_only_kind_a_rewrites_the_heading) {
    struct Caso {
        const char* anexo;
        const char* inicio_ant;
        const char* fin_ant;
        const char* paso;
    } casos[] = {
        {"1", "01/01/2007", "31/12/2007", "AL 31 DE DICIEMBRE DE  2008 Y DE 2007"},
        {"2", "01/01/2007", "31/12/2007", "DEL 01 DE ENERO AL 31 DE DICIEMBRE DE  2008 Y DE 2007"},
        {"3", "01/01/2007", "31/12/2007", "31 DE DICIEMBRE DE  2008 Y DE 2007"},
        {"4", "01/01/2007", "31/12/2007", "31 DE DICIEMBRE DE  2008"},
        {"5", "01/01/2007", "31/12/2007", "AL 31 DE DICIEMBRE DE  2008"},
        {"6", "01/01/2007", "31/12/2007", "DEL 01 DE ENERO AL 31 DE DICIEMBRE DE  2008"},
        {"1", "01/07/2006", "30/06/2007", "AL 31 DE DICIEMBRE DE  2008 Y AL 30 DE JUNIO DE  2007"},
        {"2", "01/07/2006", "30/06/2007",
         "DEL 01 DE ENERO AL 31 DE DICIEMBRE DE  2008 Y DEL 01 DE JULIO AL 30 DE JUNIO DE  2007"},
        {"3", "01/07/2006", "30/06/2007", "31 DE DICIEMBRE DE  2008 Y AL 30 DE JUNIO DE  2007"},
        {"6", "01/07/2006", "30/06/2007", "DEL 01 DE ENERO AL 31 DE DICIEMBRE DE  2008"},
        // Same day and month at the end but not at the start: kind B names the previous period.
        {"2", "01/02/2007", "31/12/2007",
         "DEL 01 DE ENERO AL 31 DE DICIEMBRE DE  2008 Y DEL 01 DE FEBRERO AL 31 DE DICIEMBRE DE  2007"},
        // The placeholder of an empty previous end passes the length test and names no month.
        {"1", "01/01/2007", "", "AL 31 DE DICIEMBRE DE  2008 Y AL    DE   DE  2007"},
        // A previous end shorter than 8 characters gives no tail.
        {"1", "01/01/2007", "1/1/07", "AL 31 DE DICIEMBRE DE  2008"},
    };
    for (const auto& c : casos) {
        periodos("01/01/2008", "31/12/2008", c.inicio_ant, c.fin_ant);
        // Paso is reset so that a case which writes no title would still show "antes".
        obj->set_Paso("antes");
        const std::string concepto = titulo(c.anexo);
        EXPECT_EQ(obj->Paso(), c.paso) << "annex " << c.anexo << " " << c.fin_ant;
        EXPECT_EQ(concepto, std::string(c.anexo) == "1" ? c.paso : "2008") << "annex " << c.anexo;
    }
}

TEST_F(PonPeriodoTest, the_years_come_from_valid_end_dates_and_otherwise_from_the_fiscal_year) {
    periodos("01/01/2009", "31/12/2009", "01/01/2005", "31/12/2005");
    titulo("3");
    EXPECT_EQ(obj->Paso(), "31 DE DICIEMBRE DE  2009 Y DE 2005");

    // An end date that is no date is still cut by position; the years stay 2008 and 2007.
    periodos("01/01/2008", "31/13/2009", "01/01/2007", "1/7/2008");
    titulo("3");
    // Month 13 has the name " ", so the bad date still yields a title with an empty month.
    EXPECT_EQ(obj->Paso(), "31 DE   DE  2008 Y AL 1/ DE   DE  2008");

    // An empty fiscal year reads Catalo.mdb and gives the years 0 and -1.
    std::filesystem::copy_file(catalogo, carpeta + "Catalo.mdb");
    obj->set_ejercicio("");
    // The "----" years are no valid dates, so the years fall back to the empty fiscal year.
    periodos("01/01/----", "31/12/----", "01/01/----", "31/12/----");
    EXPECT_EQ(titulo("1"), "AL 31 DE DICIEMBRE DE  0 Y DE-1");
    EXPECT_EQ(primer_byte(carpeta + "Catalo.mdb"), '#');
}

TEST_F(PonPeriodoTest, headings_that_name_no_year_change_nothing_at_all) {
    // With annex 1 and empty dates these headings leave Paso, the heading and the dates untouched;
    // the dates are not even turned into the "  /  /  " placeholder, unlike in the test of no
    // known kind.
    for (const char* concepto : {"1993", " 1993 ", "2013", "2021", "Concepto"}) {
        periodos("", "", "", "");
        obj->set_Paso("antes");
        EXPECT_EQ(titulo("1", concepto), concepto);
        EXPECT_EQ(obj->Paso(), "antes") << concepto;
        EXPECT_EQ(obj->FechaFinalAct(), "") << concepto;
    }
    periodos("01/01/2008", "31/12/2008", "01/01/2007", "31/12/2007");
    // These headings, including one with text before the year, still give the kind D title.
    for (const char* concepto : {"2020", "2001", "1998", "AL 2008"}) {
        obj->set_Paso("antes");
        titulo("4", concepto);
        EXPECT_EQ(obj->Paso(), "31 DE DICIEMBRE DE  2008") << concepto;
    }
}

TEST_F(PonPeriodoTest, no_title_without_a_known_kind_or_a_current_end_date) {
    // Annex 7 finds the lowercase kind, which matches no kind, and annex 99 finds no row; both
    // leave heading and Paso as they were.
    for (const char* anexo : {"7", "99"}) {  // kind "a"; no row
        obj->set_Paso("antes");
        EXPECT_EQ(titulo(anexo), "2008");
        EXPECT_EQ(obj->Paso(), "antes") << anexo;
    }
    // Without a current end date no title is made, and each of the four dates comes back as the "
    // /  /  " placeholder.
    periodos("", "", "", "");
    obj->set_Paso("antes");
    EXPECT_EQ(titulo("1"), "2008");
    EXPECT_EQ(obj->Paso(), "antes");
    for (const std::string& f :
         {obj->FechaInicioAct(), obj->FechaFinalAct(), obj->FechaInicioAnt(), obj->FechaFinalAnt()})
        EXPECT_EQ(f, "  /  /  ");
    EXPECT_EQ(primer_byte(catalogo), '#');
}

TEST_F(PonPeriodoTest, type_and_annex_are_matched_as_numbers) {
    std::string concepto = "2008", tipo = "5", anexo = "12";
    obj->PonPeriodo(concepto, tipo, anexo);
    EXPECT_EQ(obj->Paso(), "31 DE DICIEMBRE DE  2008");
}

TEST_F(PonPeriodoTest, errors_reach_the_caller_and_the_catalogue_is_locked_again) {
    struct Caso {
        const char* ejercicio;
        const char* tipo;
        const char* anexo;
        long numero;
    } casos[] = {
        {"40000", "2", "1", kErrOverflow}, {"2008", "", "1", 3075},
        {"2008", "2", "1 OR 1=1", 3075},   {"2008", "2", "8", 94},  // PERIODO is Null
        {"2007", "2", "1", 3024},                                   // no Catalo07.mdb
    };
    for (const auto& c : casos) {
        obj->set_ejercicio(c.ejercicio);
        std::string concepto = "2008", tipo = c.tipo, anexo = c.anexo;
        try {
            obj->PonPeriodo(concepto, tipo, anexo);
            ADD_FAILURE() << "no error for " << c.anexo;
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), c.numero) << c.ejercicio << " " << c.tipo << " " << c.anexo;
        }
        // The catalogue is locked again after every failure, not only after success.
        EXPECT_EQ(primer_byte(catalogo), '#') << c.anexo;
    }
}

TEST_F(PonPeriodoTest, obten_titulo_periodo_gives_nothing_and_fails_only_on_overflow) {
    OleDate a{}, b{}, c{}, d{};
    std::string tipo = "2", anexo = "1";
    // The call returns an empty string for these years and writes neither Paso nor the dates,
    // which keep the fixture's "31/12/2008".
    for (const char* ejercicio : {"2008", "", "32767"}) {
        std::string e = ejercicio;
        EXPECT_EQ(obj->ObtenTituloPeriodo(e, tipo, anexo, a, b, c, d), "");
    }
    EXPECT_EQ(obj->Paso(), "");
    EXPECT_EQ(obj->FechaFinalAct(), "31/12/2008");
    // 32767 is accepted but -32768 and 40000 overflow.
    for (const char* ejercicio : {"-32768", "40000"}) {
        std::string e = ejercicio;
        try {
            obj->ObtenTituloPeriodo(e, tipo, anexo, a, b, c, d);
            ADD_FAILURE() << ejercicio;
        } catch (const VbError& err) {
            EXPECT_EQ(err.number(), kErrOverflow) << ejercicio;
        }
    }
}

TEST_F(PonPeriodoTest, utility_methods_and_stored_properties) {
    // Months outside 1 to 12 give a single space.
    int16_t meses[] = {0, 1, 9, 12, 13};
    const char* nombres[] = {" ", "ENERO", "SEPTIEMBRE", "DICIEMBRE", " "};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(obj->NombreMes(meses[i]), nombres[i]);
    std::string cadena = "2000", cero = "0", vacia = "";
    // "2000" holds "0" three times; an empty pattern gives the length plus one, 4 + 1 = 5.
    EXPECT_EQ(obj->CuantosCaracteresTiene(cadena, cero), 3);
    EXPECT_EQ(obj->CuantosCaracteresTiene(cadena, vacia), 5);
    std::string texto = "A|B|C", que = "|", pon = ", ";
    EXPECT_EQ(obj->QuitaCadena(texto, que, pon), "A, B, C");
    obj->set_PasoGlobal("global");
    EXPECT_EQ(obj->PasoGlobal(), "global");

    // Mode 1 lets the test open the file directly; CierraBase then closes it and the check shows
    // '#' again.
    common::pfProtegeBase(catalogo, 1);
    db::Database base = db::Database::open(catalogo);
    obj->CierraBase(base);
    EXPECT_FALSE(base.is_open());
    EXPECT_EQ(primer_byte(catalogo), '#');
}

TEST(FunKorvelFactory, offers_its_three_classes_by_name_and_no_other) {
    korvel::testing::TempDir dir;
    set_component_registry(dir / "Componentes.reg");
    const auto lib = std::filesystem::path(KORVEL_RUNTIME_DIR) / "libFunKorvel.so";
    for (const char* c : {"FunKorvel.clsPonPeriodo", "FunKorvel.clsExcel", "FunKorvel.clsEQuery", "FunKorvel.Otra"})
        register_component(c, lib);
    // Names match without regard to case, and each class casts to its own interface.
    EXPECT_NE(dynamic_cast<PeriodoTitulo*>(create_object("FUNKORVEL.CLSPONPERIODO").get()), nullptr);
    EXPECT_NE(dynamic_cast<RegistroDespacho*>(create_object("FunKorvel.clsExcel").get()), nullptr);
    EXPECT_NE(dynamic_cast<common::EQuery*>(create_object("FunKorvel.clsEQuery").get()), nullptr);
    try {
        // "FunKorvel.Otra" is registered, but the library makes no such class, so create_object
        // throws 429.
        create_object("FunKorvel.Otra");
        ADD_FAILURE();
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), 429);
    }
    set_component_registry({});
}

}  // namespace
}  // namespace korvel::funkorvel
