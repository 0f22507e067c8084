#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "common/schema.h"
#include "platform/db/database.h"
#include "platform/text/vb.h"
#include "platform/xl/application.h"
#include "platform/xl/control.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "workbook/cls_excel_n.h"
#include "workbook/tests/fixture.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::Entorno;

struct Fila {
    const char* clave;
    std::optional<std::string> valor;  // nullopt: Null
};

// A report workbook of one fiscal year made from the installation's template and open in the
// engine, beside its report database made from the schema.
class GeneralSheets : public ::testing::Test {
protected:
    void abre(int anio) {
        entorno.reset();  // its globals go back before the next scene takes them
        entorno = std::make_unique<Entorno>(std::vector<int>{anio}, std::to_string(anio));
        anio_ = anio;
        const std::string carpeta = entorno->carpeta("Dictamenes");
        base = carpeta + "0012.mdb";
        common::schema::crea_base_dictamen(base, anio);
        ASSERT_EQ(motor.GenExc(1, carpeta + "0012.xls"), 0);
        ASSERT_EQ(motor.AccesoExcel(carpeta + "0012.xls", false), 0);
    }
    void TearDown() override {
        if (motor.ExcApp) motor.CierraExcel();
    }
    // Replaces the rows of a table. In cuantitativos of 2008 the value stands in the second
    // column (CLAVE), the one the loader reads.
    void llena(const std::string& tabla, const std::vector<Fila>& filas) {
        common::BaseAbierta db(base);
        db->execute("DELETE FROM " + tabla);
        // Every year keeps the answer in CUA_DES (2008 has a CLAVE column besides).
        const std::string sql = "INSERT INTO " + tabla + " (ATRIBUTO, CUA_DES) VALUES (?, ?)";
        for (const Fila& f : filas) {
            std::vector<Variant> p = {Variant(f.clave), f.valor ? Variant(*f.valor) : Variant::null()};
            db->execute(sql, p);
        }
    }
    xl::Worksheet& hoja(const char* nombre) { return motor.ExcApp->worksheets(nombre); }
    std::string celda(const char* h, int fila, int columna) { return hoja(h).cells(fila, columna).text(); }
    void pon(const char* h, int fila, int columna, const std::string& texto) {
        motor.DesProtege(h);
        hoja(h).cells(fila, columna).set_value(Variant(texto));
        motor.Protege(h);
    }
    xl::Control& caja(const char* h, const char* nombre) {
        xl::Control* c = hoja(h).control(nombre);
        if (!c) throw std::runtime_error(std::string("no box ") + nombre);
        return *c;
    }

    std::unique_ptr<Entorno> entorno;
    workbook::clsExcelN motor;
    std::string base;
    int anio_ = 0;
};

// ---- Carta ------------------------------------------------------------------------------------

TEST_F(GeneralSheets, letter_values_go_to_column_b_when_they_pass_their_type) {
    abre(2008);
    pon("Carta", 9, 2, "viejo");
    pon("Carta", 11, 2, "viejo");
    pon("Carta", 15, 2, "viejo");
    llena("Carta", {
                       {"CAR_CONEFI", "S"},              // yes/no, one letter: normalised
                       {"CAR_CONADA", "X"},              // yes/no, not a yes or no: left
                       {"CAR_TIPDIC", "OTRO"},           // "*" in column J: never filled
                       {"CAR_NOEXISTE", "1"},            // not on the sheet
                       {"CAR_NOESCRITURA", "  E-77  "},  // trimmed
                       {"CAR_CONFECAUT", "31/02/2008"},  // a date that fails its check
                       {"CAR_NOFICIO", std::nullopt},    // Null: empty, left
                       {"CAR_EMPPAR", "NO"},
                   });
    const std::string tipo_antes = celda("Carta", 5, 2);

    EXPECT_EQ(motor.pfCargaCarta(base), "0");
    EXPECT_EQ(celda("Carta", 8, 2), "SI");
    EXPECT_EQ(celda("Carta", 9, 2), "viejo");
    EXPECT_EQ(celda("Carta", 5, 2), tipo_antes);
    EXPECT_EQ(celda("Carta", 14, 2), "E-77");
    EXPECT_EQ(celda("Carta", 11, 2), "viejo");
    EXPECT_EQ(celda("Carta", 15, 2), "viejo");
    EXPECT_EQ(celda("Carta", 12, 2), "NO");
    EXPECT_EQ(motor.miResultado, 0);
    EXPECT_EQ(motor.sHoja, "Carta");
    for (int c : {4, 5, 6}) EXPECT_TRUE(hoja("Carta").column_hidden(c)) << c;
    EXPECT_TRUE(hoja("Carta").protect_contents());
    EXPECT_TRUE(Entorno::bloqueada(base));
}

TEST_F(GeneralSheets, a_letter_without_rows_or_table_leaves_the_sheet_alone) {
    abre(2008);
    pon("Carta", 8, 2, "viejo");
    EXPECT_EQ(motor.pfCargaCarta(base), "0");
    EXPECT_EQ(celda("Carta", 8, 2), "viejo");
    {
        common::BaseAbierta db(base);
        db->execute("DROP TABLE Carta");
    }
    EXPECT_EQ(motor.pfCargaCarta(base), "0");
    EXPECT_TRUE(Entorno::bloqueada(base));
}

TEST_F(GeneralSheets, letter_selects_authority_and_local_office_in_its_boxes) {
    abre(2003);
    xl::Control& aut = caja("Carta", "CboAut");
    xl::Control& loc = caja("Carta", "CboLocales");
    ASSERT_GE(loc.list_count(), 12);
    const std::string& doce = loc.list()[11];
    const std::string codigo = text::trim(doce.substr(101)), nombre = text::trim(doce.substr(0, 100));
    ASSERT_EQ(codigo.size(), 2u);

    struct Caso {
        std::string autoridad, local;
        int32_t indice_aut, indice_loc;
    };
    const std::vector<Caso> casos = {
        {"3", codigo + "  " + nombre, 2, 11},  // code and name: that entry
        {"", codigo, 2, 11},                   // code alone: first entry holding it; empty: box kept
        {"1", "", 0, 0},                       // empty office: the first entry
        {"2", "NO EXISTE", 1, 0},              // no entry: box kept
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.local);
        llena("Carta", {{"CAR_AUTOCOM", c.autoridad}, {"CAR_ALAF", c.local}});
        ASSERT_EQ(motor.pfCargaCarta(base), "0");
        EXPECT_EQ(aut.list_index(), c.indice_aut);
        EXPECT_EQ(loc.list_index(), c.indice_loc);
    }
}

TEST_F(GeneralSheets, from_2004_the_authority_answers_live_on_generales_only) {
    // A letter row of an older save that names the authority has no row on Carta any more:
    // it is passed over and the rest of the letter loads.
    for (int anio : {2004, 2008}) {
        SCOPED_TRACE(anio);
        motor.CierraExcel();
        motor.ExcApp.reset();
        abre(anio);
        EXPECT_FALSE(hoja("Carta").find("CAR_AUTOCOM", {}).has_value());
        EXPECT_FALSE(hoja("Carta").find("CAR_ALAF", {}).has_value());
        llena("Carta", {{"CAR_CONEFI", "S"}, {"CAR_AUTOCOM", "3"}, {"CAR_EMPPAR", "NO"}});
        EXPECT_EQ(motor.pfCargaCarta(base), "0");
        EXPECT_EQ(celda("Carta", 8, 2), "SI");
        EXPECT_EQ(celda("Carta", 12, 2), "NO");
        EXPECT_TRUE(hoja("Carta").protect_contents());
        EXPECT_TRUE(Entorno::bloqueada(base));
    }
}

// ---- Generales --------------------------------------------------------------------------------

// The CboLocales entry of `i` as "<code> <name>", the text the sheet keeps on row 13.
std::string oficina(const xl::Control& loc, size_t i) {
    const std::string& e = loc.list()[i];
    return text::trim(e.substr(101)) + " " + text::trim(e.substr(0, 100));
}

// The answer column is the template's (B before 2008, C from 2008), also while converting (command 1).
TEST_F(GeneralSheets, general_values_are_written_as_stored_into_the_year_column) {
    struct Caso {
        int anio;
        int comando;
        int columna;
        bool cajas;  // selection boxes set from rows 11 and 13
    };
    for (const Caso& c : std::vector<Caso>{{2008, 2, 3, true}, {2008, 1, 3, true}, {2007, 1, 2, true}, {2007, 2, 2, true}}) {
        SCOPED_TRACE(std::to_string(c.anio) + " command " + std::to_string(c.comando));
        motor.CierraExcel();
        motor.ExcApp.reset();
        abre(c.anio);
        motor.ComandoActual = Variant(static_cast<double>(c.comando));
        xl::Control& loc = caja("Generales", "CboLocales");
        llena("cuantitativos", {
                                   {"CUA_AUTOCOM", "3"},
                                   {"CUA_ALAF", oficina(loc, 6)},
                                   {"CUA_DIC1", "S"},  // written as stored, not "SI"
                                   {"CUA_DIC2", "X"},  // fails its type: not written
                                   {"CUA_NADA", "1"},  // not on the sheet
                                   {"CUA_CONDORA", " ALFA "},
                               });
        ASSERT_EQ(motor.pfCargaCuantit(base), 0);
        EXPECT_EQ(celda("Generales", 16, c.columna), "S");
        EXPECT_EQ(celda("Generales", 17, c.columna), "");
        EXPECT_EQ(celda("Generales", 23, c.columna), "ALFA");
        EXPECT_EQ(celda("Generales", 11, c.columna), "3");
        EXPECT_EQ(motor.dicGenerales.at("CUA_DIC1"), 16);
        EXPECT_TRUE(hoja("Generales").column_hidden(5));
        EXPECT_TRUE(hoja("Generales").protect_contents());
        EXPECT_TRUE(motor.ExcApp->enable_events()) << "the change tracking comes back after the load";
        EXPECT_EQ(caja("Generales", "CboAut").list_index(), c.cajas ? 2 : -1);
        EXPECT_EQ(loc.list_index(), c.cajas ? 6 : -1);
        EXPECT_EQ(motor.sHoja, "Generales");
        EXPECT_TRUE(Entorno::bloqueada(base));
    }
}

TEST_F(GeneralSheets, general_boxes_follow_the_sheet_even_without_rows) {
    abre(2008);
    xl::Control& loc = caja("Generales", "CboLocales");
    xl::Control& aut = caja("Generales", "CboAut");
    ASSERT_GE(loc.list_count(), 8);
    pon("Generales", 11, 3, "2");
    pon("Generales", 13, 3, oficina(loc, 6));
    ASSERT_EQ(motor.pfCargaCuantit(base), 0);
    EXPECT_EQ(aut.list_index(), 1);
    EXPECT_EQ(loc.list_index(), 6);
    EXPECT_TRUE(motor.ExcApp->enable_events());  // no rows: the sheet part never ran

    // A one-digit code loses the name's first letter, so no entry matches.
    const std::string siete = oficina(loc, 6);
    ASSERT_EQ(siete.substr(0, 3), "07 ");
    pon("Generales", 13, 3, siete.substr(1));
    ASSERT_EQ(motor.pfCargaCuantit(base), 0);
    EXPECT_EQ(loc.list_index(), -1);

    // An empty authority answer leaves both boxes as they are.
    loc.set_list_index(3);
    pon("Generales", 11, 3, "  ");
    ASSERT_EQ(motor.pfCargaCuantit(base), 0);
    EXPECT_EQ(loc.list_index(), 3);

    // An office name longer than a list entry allows is an error.
    pon("Generales", 11, 3, "2");
    pon("Generales", 13, 3, "07 " + std::string(101, 'A'));
    EXPECT_EQ(motor.pfCargaCuantit(base), 1);
    EXPECT_NE(entorno->log().find("clsExcelN:pfCargaCuantit\t5\t"), std::string::npos) << entorno->log();
}

TEST_F(GeneralSheets, before_2004_the_general_sheet_has_no_boxes_to_set) {
    abre(2003);
    llena("cuantitativos", {{"CUA_AUTOCOM", "3"}, {"CUA_DICO", "N"}});
    ASSERT_EQ(motor.pfCargaCuantit(base), 0);
    EXPECT_EQ(celda("Generales", 20, 2), "N");
    EXPECT_EQ(caja("Carta", "CboAut").list_index(), -1);
}

TEST_F(GeneralSheets, a_key_held_twice_on_the_sheet_keeps_its_upper_row) {
    abre(2008);
    const int32_t ultima = text::cint(hoja("Generales").range("H3").value());
    pon("Generales", ultima, 6, "CUA_DIC1");
    motor.GuardaGenerales();
    EXPECT_EQ(motor.dicGenerales.at("CUA_DIC1"), 16);
    EXPECT_EQ(motor.dicGenerales.count(""), 0u);
    // A sheet without a readable last row leaves the index empty and is logged.
    pon("Generales", 3, 8, "mucho");
    motor.GuardaGenerales();
    EXPECT_TRUE(motor.dicGenerales.empty());
    EXPECT_NE(entorno->log().find("clsExcelN:GuardaGenerales\t13\t"), std::string::npos) << entorno->log();
}

}  // namespace
}  // namespace korvel
