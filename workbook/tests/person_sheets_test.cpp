/*
 * Tests the workbook engine's three person-sheet fillers against a master database that each test
 * builds fresh, using the report's taxpayer, accountant and representative sheets. SetUp creates
 * the master, inserts one person of each kind with its extra rows, then generates and opens a
 * report workbook from template type 1 and leaves Generales active. Each test may change the rows,
 * run one or more fillers, and then read cells, combo boxes, protection, the active sheet, the
 * recorded message boxes and whether the master file is still held. Later tests drive the same
 * fillers through pfSelecCombosExc and check every 2008 template for the cells and boxes the
 * fillers write.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/excel_checks.h"
#include "common/schema.h"
#include "common/text_utils.h"
#include "data/macros.h"
#include "platform/db/database.h"
#include "platform/xl/control.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "workbook/cls_excel_n.h"
#include "workbook/tests/fixture.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::Entorno;

// The engine with its person-sheet fillers within reach of the tests.
struct Llenador : workbook::clsExcelN {
    using workbook::clsExcelN::llenarDatosContador;
    using workbook::clsExcelN::llenarDatosContribuyente;
    using workbook::clsExcelN::llenarDatosRepresentante;
};

// Each RFC keys one PERSONA row, of type E, C and R in that order, and is the argument the
// matching filler receives.
const char* const kContribuyente = "AAA010101AAA";
const char* const kContador = "CCC010101CCC";
const char* const kRepresentante = "RRR010101RRR";

// A 2008 report workbook made from the installation's template, open in the engine, and a
// master database of 2008 made from the schema holding one person of each kind.
class PersonSheets : public ::testing::Test {
protected:
    // Removing the old file first lets crea_maestra start from an empty master for every test;
    // each insert below goes through sql(), which opens its own connection.
    void SetUp() override {
        fs::remove(maestra());
        common::schema::crea_maestra(maestra(), 2008);
        // PER_CURP is NULL, so taxpayer C12 is expected empty. PER_EDO 7 is expected as list index
        // 7 with CHIHUAHUA in C14.
        sql("INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM, PER_CURP, PER_EDO, PER_DEL, PER_COL, PER_COD, PER_DOM, "
            "PER_POB, PER_TEL, PER_MAIL, PER_EXT) VALUES (?, 'E', 'ALFA SA DE CV', NULL, 7, 'TUXTLA', 'CENTRO', "
            "'29000', 'AV CENTRAL 1', 'TUXTLA GUTIERREZ', '961 100 2000', 'alfa@alfa.mx', "
            "'1121 - CULTIVO DE JITOMATE')",
            {Variant(kContribuyente)});
        // This extra-data row feeds taxpayer cells C24 to C29 in column order: sector, name,
        // address, country, identifier, activity.
        sql("INSERT INTO ADICONTRI (PER_RFC, CONTRI_SECTOR, CONTRI_RAZON, CONTRI_DOM, CONTRI_PAIS, CONTRI_IDENT, "
            "CONTRI_ACTIVIDAD) VALUES (?, 'AGRICOLA', 'ALFA INC', 'MAIN ST 1', 'ESTADOS UNIDOS', 'US-998', "
            "'FARMING')",
            {Variant(kContribuyente)});
        // PER_EDO 9 shows up as DURANGO in accountant C15. PER_EXT 12345 goes to C13, and DES_DES
        // points at the firm row inserted next.
        sql("INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM, PER_CURP, PER_EDO, PER_DEL, PER_COL, PER_COD, PER_DOM, "
            "PER_POB, PER_TEL, PER_MAIL, PER_EXT, DES_DES) VALUES (?, 'C', 'CARLOS CONTRERAS', "
            "'COCC700101HDFNRR01', 9, 'COYOACAN', 'DEL CARMEN', '04100', 'FRANCISCO SOSA 5', 'MEXICO', '55 5000 "
            "1000', 'cc@despacho.mx', '12345', 'DES010101DES')",
            {Variant(kContador)});
        // The firm's DES_COL, DES_NOM, DES_RFC and DES_NUM fill accountant C23 to C26. DES_NUM is
        // numeric and reads back as 42.0.
        sql("INSERT INTO DESPACHO (DES_RFC, DES_NOM, DES_COL, DES_NUM, DES_TEL) VALUES ('DES010101DES', "
            "'CONTRERAS Y ASOCIADOS SC', 'NAPOLES', 42, '55 1111 2222')");
        // PER_EDO 1 is expected as BAJA CALIFORNIA NORTE in C16, and PER_RES 'N' as NACIONAL in
        // C12.
        sql("INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM, PER_CURP, PER_EDO, PER_DEL, PER_COL, PER_COD, PER_DOM, "
            "PER_POB, PER_TEL, PER_MAIL, PER_RES) VALUES (?, 'R', 'ROSA RAMIREZ', 'RARR800202MDFMSS02', 1, "
            "'AGUASCALIENTES', 'ZONA CENTRO', '20000', 'MADERO 3', 'AGUASCALIENTES', '449 300 4000', "
            "'rosa@alfa.mx', 'N')",
            {Variant(kRepresentante)});
        // REPR_ENTIDADNOT '09' parses to code 9, so cboEntidad goes to index 9 and C26 reads
        // DURANGO.
        sql("INSERT INTO ADIREPR (PER_RFC, REPR_NOESCRITURA, REPR_NONOTARIA, REPR_ENTIDADNOT, REPR_FECCERTPOD, "
            "REPR_FECAPOSTILLA) VALUES (?, '1234', '56', '09', '15/03/2008', '20/03/2008')",
            {Variant(kRepresentante)});

        libro_ = entorno.carpeta("Dictamenes") + "ACME.xls";
        // GenExc and AccesoExcel return 0 on success. An ASSERT in SetUp ends the test before its
        // body runs.
        ASSERT_EQ(motor.GenExc(1, libro_), 0);
        ASSERT_EQ(motor.AccesoExcel(libro_, false), 0);
        // Generales is made active so a test can tell, through activa(), whether a filler selected
        // its own sheet.
        motor.ExcApp->worksheets("Generales").select();
    }

    std::string maestra() const { return (entorno.path() / "Master08.mdb").string(); }
    // The connection object lives only for this call, so the fixture keeps no handle open between
    // statements. Parameters bind to the ? marks in order.
    void sql(const std::string& texto, std::vector<Variant> parametros = {}) {
        common::BaseAbierta base(maestra());
        base->execute(texto, parametros);
    }
    xl::Worksheet& hoja(const char* nombre) { return motor.ExcApp->worksheets(nombre); }
    // A missing control throws with its name, so a template without the box fails the test clearly
    // instead of dereferencing null.
    xl::Control& caja(const char* h, const char* nombre) {
        xl::Control* c = hoja(h).control(nombre);
        if (!c) throw std::runtime_error(std::string("the template lacks ") + nombre);
        return *c;
    }
    // Returns the raw cell value: an empty cell compares equal to Variant(), not to an empty
    // string.
    Variant celda(const char* h, const char* direccion) { return hoja(h).range(direccion).value(); }
    std::string activa() { return motor.ExcApp->active_workbook()->active_sheet().name(); }
    // True when no connection of the process holds the master database any more.
    bool maestra_libre() {
        // A VbError from either pfProtegeBase or the exclusive open counts as the file being held,
        // not only one from the open.
        try {
            common::pfProtegeBase(maestra(), 1);
            db::OpenOptions sola;
            sola.exclusive = true;
            db::Database::open(maestra(), sola).close();
            return true;
        } catch (const VbError&) {
            return false;
        }
    }
    // Writes a mark into the cells of a sheet, so that a test sees which ones the fill clears.
    void marca(const char* h, const std::vector<const char*>& celdas) {
        // The sheet is unprotected only for the writes and protected again, so the filler starts
        // from the same protected state as in a real report.
        motor.DesProtege(h);
        for (const char* c : celdas) hoja(h).range(c).set_value(Variant("viejo"));
        motor.Protege(h);
    }

    // Year 2008 for both the installation and its label. usuario records message boxes and
    // progress calls and answers queued messages.
    Entorno entorno{{2008}, "2008"};
    Llenador motor;

private:
    std::string libro_;
};

// One expected cell: its address and its value, where Variant() stands for an empty cell.
struct Esperado {
    const char* celda;
    Variant valor;
};

// ---- the three sheets -----------------------------------------------------------------------

TEST_F(PersonSheets, taxpayer_sheet_gets_its_fields_activity_and_state_and_is_protected_again) {
    // C12 is marked so the null CURP can be seen clearing it. C13 and C23 are not written by this
    // filler and must keep the mark.
    marca("Contribuyente", {"C12", "C13", "C23"});
    motor.llenarDatosContribuyente(kContribuyente);

    // Rows 10 to 29 of column C. The state text in C14 comes from code 7, and C24 to C29 come from
    // ADICONTRI.
    const std::vector<Esperado> esperado = {
        {"C10", Variant(kContribuyente)},   {"C11", Variant("ALFA SA DE CV")},
        {"C12", Variant()},                 {"C13", Variant("viejo")},
        {"C14", Variant("CHIHUAHUA")},      {"C15", Variant("TUXTLA")},
        {"C16", Variant("CENTRO")},         {"C17", Variant("29000")},
        {"C18", Variant("AV CENTRAL 1")},   {"C19", Variant("TUXTLA GUTIERREZ")},
        {"C20", Variant("961 100 2000")},   {"C21", Variant("alfa@alfa.mx")},
        {"C22", Variant("1121 - CULTIVO DE JITOMATE")}, {"C23", Variant("viejo")},
        {"C24", Variant("AGRICOLA")},       {"C25", Variant("ALFA INC")},
        {"C26", Variant("MAIN ST 1")},      {"C27", Variant("ESTADOS UNIDOS")},
        {"C28", Variant("US-998")},         {"C29", Variant("FARMING")},
    };
    for (const auto& e : esperado) EXPECT_EQ(celda("Contribuyente", e.celda), e.valor) << e.celda;

    xl::Control& giro = caja("Contribuyente", "cboGiro");
    EXPECT_EQ(giro.text(), "1121 - CULTIVO DE JITOMATE");
    EXPECT_TRUE(giro.visible()) << "the activity box stays in view";
    // The combo's index equals the stored code, because state positions are counted from 0.
    EXPECT_EQ(caja("Contribuyente", "cboEstado").list_index(), 7) << "code 7 is the eighth entry";
    EXPECT_TRUE(caja("Contribuyente", "cboEstado").visible()) << "every box stays in view, as in a new report";
    EXPECT_TRUE(hoja("Contribuyente").protect_contents());
    EXPECT_EQ(activa(), "Contribuyente");
    // An empty list means the fill showed no message box at all.
    EXPECT_TRUE(entorno.usuario.boxes().empty());
    EXPECT_FALSE(Entorno::bloqueada(maestra())) << "the caller locks the header when its own connection closes";
    EXPECT_TRUE(maestra_libre()) << "the filler's connection is closed";
}

TEST_F(PersonSheets, accountant_sheet_gets_the_registration_number_the_firm_and_the_state) {
    // Accountant row 14 is outside the fill, so its mark survives.
    marca("Contador", {"C14"});
    motor.llenarDatosContador(kContador);

    // Rows 13 and 15 to 22 come from PERSONA, and rows 23 to 26 come from the linked DESPACHO row.
    const std::vector<Esperado> esperado = {
        {"C10", Variant(kContador)},              {"C11", Variant("CARLOS CONTRERAS")},
        {"C12", Variant("COCC700101HDFNRR01")},   {"C13", Variant("12345")},
        {"C14", Variant("viejo")},                {"C15", Variant("DURANGO")},
        {"C16", Variant("COYOACAN")},             {"C17", Variant("DEL CARMEN")},
        {"C18", Variant("04100")},                 {"C19", Variant("FRANCISCO SOSA 5")},
        {"C20", Variant("MEXICO")},               {"C21", Variant("55 5000 1000")},
        {"C22", Variant("cc@despacho.mx")},       {"C23", Variant("NAPOLES")},
        {"C24", Variant("CONTRERAS Y ASOCIADOS SC")}, {"C25", Variant("DES010101DES")},
        {"C26", Variant(42.0)},
    };
    for (const auto& e : esperado) EXPECT_EQ(celda("Contador", e.celda), e.valor) << e.celda;
    EXPECT_EQ(caja("Contador", "cboEstado").list_index(), 9);
    EXPECT_TRUE(caja("Contador", "cboEstado").visible());
    EXPECT_TRUE(hoja("Contador").protect_contents());
    EXPECT_TRUE(entorno.usuario.boxes().empty());
}

TEST_F(PersonSheets, representative_sheet_is_filled_its_data_area_locked_and_protected_again) {
    marca("Representante", {"C13", "C15"});
    // This precondition makes the later locked() checks prove that the fill itself locked the
    // cells.
    ASSERT_FALSE(hoja("Representante").range("C10").locked()) << "the template leaves the input cells open";
    motor.llenarDatosRepresentante(kRepresentante);

    // C13 and C15 are not written. C16 is the person's state and C26 the notary's, both named from
    // their codes.
    const std::vector<Esperado> esperado = {
        {"C10", Variant(kRepresentante)},        {"C11", Variant("ROSA RAMIREZ")},
        {"C12", Variant("NACIONAL")},            {"C13", Variant("viejo")},
        {"C14", Variant("RARR800202MDFMSS02")},  {"C15", Variant("viejo")},
        {"C16", Variant("BAJA CALIFORNIA NORTE")}, {"C17", Variant("AGUASCALIENTES")},
        {"C18", Variant("ZONA CENTRO")},         {"C19", Variant("20000")},
        {"C20", Variant("MADERO 3")},            {"C21", Variant("AGUASCALIENTES")},
        {"C22", Variant("449 300 4000")},        {"C23", Variant("rosa@alfa.mx")},
        {"C24", Variant("1234")},                {"C25", Variant("56")},
        {"C26", Variant("DURANGO")},             {"C27", Variant("15/03/2008")},
        {"C28", Variant("20/03/2008")},
    };
    for (const auto& e : esperado) EXPECT_EQ(celda("Representante", e.celda), e.valor) << e.celda;
    for (const char* nombre : {"cboEstado", "cboEntidad", "cboNacional"})
        EXPECT_TRUE(caja("Representante", nombre).visible()) << nombre;
    EXPECT_EQ(caja("Representante", "cboEntidad").list_index(), 9);

    xl::Worksheet& r = hoja("Representante");
    // The fill reads H3 as the last row of the area it locks; the template sets 28, matching C28
    // as the last field.
    const double ultima = r.range("H3").value().to_double();
    ASSERT_EQ(ultima, 28) << "H3 holds the last row of the data area";
    for (const char* c : {"A1", "C10", "C28"}) EXPECT_TRUE(r.range(c).locked()) << c;
    // After locking, the selection is moved back to A1.
    EXPECT_EQ(r.selection().address(), "$A$1");
    EXPECT_TRUE(r.protect_contents());
    EXPECT_TRUE(entorno.usuario.boxes().empty());
}

// For each RFC, no PERSONA row of the accountant or representative kind matches, so neither filler
// finds a row.
TEST_F(PersonSheets, a_person_without_a_row_of_its_kind_leaves_the_sheet_untouched_and_unselected) {
    // A taxpayer's RFC given as the accountant, an unknown RFC, and an RFC holding a quote,
    // which stays a value and never becomes part of the query.
    for (const std::string& rfc : {std::string(kContribuyente), std::string("ZZZ010101ZZZ"),
                                  std::string("X' OR '1'='1")}) {
        motor.llenarDatosContador(rfc);
        motor.llenarDatosRepresentante(rfc);
    }
    // The accountant's RFC has no type E row, so the taxpayer filler finds nothing either.
    motor.llenarDatosContribuyente(kContador);
    // No filler activated its sheet, since Generales is still active.
    EXPECT_EQ(activa(), "Generales");
    for (const char* h : {"Contribuyente", "Contador", "Representante"}) {
        // C10 empty on all three sheets shows nothing was written, and the boxes and protection
        // are as in a new report.
        EXPECT_TRUE(celda(h, "C10").is_empty()) << h;
        EXPECT_TRUE(caja(h, "cboEstado").visible()) << h;
        EXPECT_TRUE(hoja(h).protect_contents()) << h;
    }
    EXPECT_TRUE(entorno.usuario.boxes().empty());
    EXPECT_TRUE(maestra_libre());
}

TEST_F(PersonSheets, missing_extra_data_empties_its_cells) {
    // With no ADICONTRI row, the taxpayer's extra cells C24 to C29 must be cleared rather than
    // left with their mark.
    sql("DELETE FROM ADICONTRI");
    // 'NADIE' matches no DESPACHO row, so the firm cells C23 to C26 must be cleared while the
    // person's own data still fills.
    sql("UPDATE PERSONA SET DES_DES = 'NADIE' WHERE PER_TPO = 'C'");
    marca("Contribuyente", {"C24", "C25", "C26", "C27", "C28", "C29"});
    marca("Contador", {"C23", "C24", "C25", "C26"});
    motor.llenarDatosContribuyente(kContribuyente);
    motor.llenarDatosContador(kContador);
    for (const char* c : {"C24", "C25", "C26", "C27", "C28", "C29"})
        EXPECT_TRUE(celda("Contribuyente", c).is_empty()) << c;
    for (const char* c : {"C23", "C24", "C25", "C26"}) EXPECT_TRUE(celda("Contador", c).is_empty()) << c;
    EXPECT_EQ(celda("Contador", "C11"), Variant("CARLOS CONTRERAS"));

    // A representative without an extra-data row is filled like one with an empty row.
    sql("DELETE FROM ADIREPR");
    // The same filler runs with ADIREPR now empty. The person's fields still fill, and the
    // notary's state falls to no selection, index -1.
    motor.llenarDatosRepresentante(kRepresentante);
    EXPECT_EQ(celda("Representante", "C11"), Variant("ROSA RAMIREZ"));
    EXPECT_EQ(caja("Representante", "cboEntidad").list_index(), -1);
    EXPECT_TRUE(celda("Representante", "C26").is_empty()) << "no notary's state: an empty cell";
}

TEST_F(PersonSheets, several_rows_fill_the_sheet_once_from_the_first) {
    // A second extra-data row for the same RFC, with number 9999 and state 3, beside the SetUp row
    // with 1234 and 09.
    sql("INSERT INTO ADIREPR (PER_RFC, REPR_NOESCRITURA, REPR_ENTIDADNOT) VALUES (?, '9999', '3')",
        {Variant(kRepresentante)});
    motor.llenarDatosRepresentante(kRepresentante);
    const Variant escritura = celda("Representante", "C24");
    EXPECT_TRUE(escritura == Variant("1234") || escritura == Variant("9999"));
    // Either row may come first, but C24 and the notary's state must come from the same one: 1234
    // goes with 9, 9999 goes with 3.
    EXPECT_EQ(caja("Representante", "cboEntidad").list_index(), escritura == Variant("1234") ? 9 : 3)
        << "the notary's state comes from the same row";
    EXPECT_TRUE(entorno.usuario.boxes().empty());
}

// ---- combo selections -----------------------------------------------------------------------

TEST_F(PersonSheets, the_activity_is_the_first_entry_whose_code_equals_the_persons) {
    struct Caso {
        const char* per_ext;
        std::vector<std::string> lista;
        int32_t antes;
        int32_t despues;
    };
    // Each case holds PER_EXT, the box's list, the index before the fill and the one expected
    // after. The code is the text before the first "-", trimmed. In the first case PER_EXT gives
    // 1121, the entry "  1121  - OTRO" also trims to 1121, so index 1 wins over the later exact
    // text at 2.
    const std::vector<Caso> casos = {
        {"1121 - JITOMATE", {"1111 - MAIZ", "  1121  - OTRO", "1121 - JITOMATE"}, -1, 1},
        {" 1121 -X", {"1111", "1121"}, -1, 1},                    // entry without "-": its whole text
        {"1121", {"1121 X", "1121 - B"}, -1, 1},                  // PER_EXT without "-": compared whole
        {"1121 - B", {"01121 - B", "1121 X", "9999 - Z"}, 2, 2},  // a leading zero matters; no match keeps
        {"ab - x", {"AB - x", "Ab - x"}, 0, 0},                   // case matters
        {"1121-", {"1121-", "1121"}, -1, 0},
    };
    for (const auto& c : casos) {
        sql("UPDATE PERSONA SET PER_EXT = ? WHERE PER_TPO = 'E'", {Variant(c.per_ext)});
        xl::Control& giro = caja("Contribuyente", "cboGiro");
        giro.set_list(c.lista);
        // The previous selection is set first so that no-match cases, such as the fourth and
        // fifth, show it is kept.
        giro.set_list_index(c.antes);
        motor.llenarDatosContribuyente(kContribuyente);
        EXPECT_EQ(giro.list_index(), c.despues) << c.per_ext;
        // C22 always gets the whole PER_EXT text, whether or not an entry matched.
        EXPECT_EQ(celda("Contribuyente", "C22"), Variant(c.per_ext)) << "the whole activity text";
    }
    EXPECT_TRUE(entorno.usuario.boxes().empty());
}

// A state is stored as its position in the list counted from 0: AGUASCALIENTES 0, NUEVO LEON 18.
TEST_F(PersonSheets, a_stored_code_selects_the_entry_at_its_position) {
    struct Caso {
        Variant entidad;
        int32_t posicion;
        const char* texto;
    };
    // A state left empty chooses nothing and leaves its cell empty; one kept by its name (as
    // older installations kept the notary's) chooses that name.
    const std::vector<Caso> casos = {
        {Variant("07"), 7, "CHIHUAHUA"},     {Variant("7"), 7, "CHIHUAHUA"},
        {Variant("  7 - CHIHUAHUA"), 7, "CHIHUAHUA"}, {Variant(""), -1, ""},
        {Variant("  "), -1, ""},             {Variant::null(), -1, ""},
        {Variant("X7"), 0, "AGUASCALIENTES"}, {Variant("18"), 18, "NUEVO LEON"},
        {Variant("nuevo leon "), 18, "NUEVO LEON"}, {Variant("31"), 31, "ZACATECAS"},
    };
    for (const auto& c : casos) {
        sql("UPDATE ADIREPR SET REPR_ENTIDADNOT = ?", {c.entidad});
        motor.llenarDatosRepresentante(kRepresentante);
        EXPECT_EQ(caja("Representante", "cboEntidad").list_index(), c.posicion) << c.entidad.text_or_empty();
        EXPECT_EQ(celda("Representante", "C26").text_or_empty(), c.texto) << c.entidad.text_or_empty();
        // An empty expected text means the cell holds no value at all, not an empty string.
        if (!*c.texto) EXPECT_TRUE(celda("Representante", "C26").is_empty()) << "an empty cell, not an empty text";
    }
    {
        // Only the accountant's state is kept; the taxpayer and representative lose theirs.
        sql("UPDATE PERSONA SET PER_EDO = NULL WHERE PER_TPO <> 'C'");  // a state not chosen
        motor.llenarDatosContribuyente(kContribuyente);
        motor.llenarDatosRepresentante(kRepresentante);
        EXPECT_EQ(caja("Contribuyente", "cboEstado").list_index(), -1);
        EXPECT_TRUE(celda("Contribuyente", "C14").is_empty());
        EXPECT_TRUE(celda("Representante", "C16").is_empty());
        EXPECT_EQ(celda("Contribuyente", "C15"), Variant("TUXTLA")) << "the rest of the sheet is filled";
    }
    // Code 0 is a real state, AGUASCALIENTES, and is not read as "none".
    sql("UPDATE PERSONA SET PER_EDO = 0 WHERE PER_TPO = 'R'");
    motor.llenarDatosRepresentante(kRepresentante);
    EXPECT_EQ(caja("Representante", "cboEstado").list_index(), 0);
    EXPECT_EQ(celda("Representante", "C16"), Variant("AGUASCALIENTES")) << "states are counted from 0";
    EXPECT_TRUE(entorno.usuario.boxes().empty());
}

// A state's code means one state to every reader and writer: the rebuild selects and shows it,
// the printout names it as fnNombreEstado(code + 1), and choosing that state on the sheet keeps
// the same code in the master database.
TEST_F(PersonSheets, a_state_code_means_the_same_state_to_every_reader_and_writer) {
    struct Caso {
        int16_t codigo;
        const char* estado;
    };
    const Caso casos[] = {{0, "AGUASCALIENTES"}, {18, "NUEVO LEON"}, {31, "ZACATECAS"}};
    // Registering the template's macros lets the user_choose calls below run the sheet's box
    // handlers, which store the choice back into the master.
    data::register_template_macros();
    motor.DesProtege("Contribuyente");
    // cells(4, 8) is H4 of the taxpayer sheet.
    hoja("Contribuyente").cells(4, 8).set_value(Variant(entorno.programa()));  // where the master lies
    motor.Protege("Contribuyente");
    // Reads one stored field back as text through a read-only connection, or "<no row>" when
    // nothing matches. A non-null tipo also filters on PER_TPO.
    const auto guardado = [&](const char* tabla, const char* campo, const char* tipo) {
        common::BaseAbierta base(maestra(), {.read_only = true});
        std::string sql = std::string("SELECT ") + campo + " FROM " + tabla + " WHERE PER_RFC = ?";
        std::vector<Variant> claves{Variant(kRepresentante)};
        if (tipo) {
            sql += " AND PER_TPO = ?";
            claves.emplace_back(std::string(tipo));
        }
        auto rs = base->open_recordset(sql, db::RecordsetType::Snapshot, claves);
        return rs.eof() ? std::string("<no row>") : rs.field(0).text_or_empty();
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.estado);
        sql("UPDATE PERSONA SET PER_EDO = ? WHERE PER_TPO = 'R'", {Variant(c.codigo)});
        sql("UPDATE ADIREPR SET REPR_ENTIDADNOT = ?", {Variant(std::to_string(c.codigo))});
        motor.llenarDatosRepresentante(kRepresentante);
        EXPECT_EQ(caja("Representante", "cboEstado").list_index(), c.codigo);
        EXPECT_EQ(celda("Representante", "C16"), Variant(c.estado));
        EXPECT_EQ(celda("Representante", "C26"), Variant(c.estado));
        // fnNombreEstado counts from 1: code 18 is named by fnNombreEstado(19), NUEVO LEON.
        EXPECT_EQ(common::fnNombreEstado(static_cast<int16_t>(c.codigo + 1)), c.estado);

        // Chosen afresh on the sheet: another state first, then this one.
        sql("UPDATE PERSONA SET PER_EDO = NULL WHERE PER_TPO = 'R'");
        // With both stored codes cleared, only the choices made on the sheet can put them back.
        sql("UPDATE ADIREPR SET REPR_ENTIDADNOT = NULL");
        xl::Worksheet& r = hoja("Representante");
        for (const char* nombre : {"cboEstado", "cboEntidad"}) {
            // A different entry is chosen first (1 for code 0, otherwise 0), so the second choice
            // is a real change of selection.
            r.user_choose(caja("Representante", nombre), c.codigo == 0 ? 1 : 0);
            r.user_choose(caja("Representante", nombre), c.codigo);
        }
        EXPECT_EQ(celda("Representante", "C16"), Variant(c.estado));
        // The code is stored as text such as "18", the same value the rebuild read.
        EXPECT_EQ(guardado("PERSONA", "PER_EDO", "R"), std::to_string(c.codigo));
        EXPECT_EQ(guardado("ADIREPR", "REPR_ENTIDADNOT", nullptr), std::to_string(c.codigo));
    }
    EXPECT_TRUE(entorno.usuario.boxes().empty());
}

TEST_F(PersonSheets, only_an_upper_case_n_selects_the_second_nationality) {
    // A nationality left empty chooses nothing and leaves its cell empty.
    const std::vector<std::pair<Variant, int32_t>> casos = {
        {Variant("N"), 1}, {Variant("n"), 0}, {Variant("S"), 0}, {Variant(""), -1}, {Variant::null(), -1}};
    // Only an upper-case N gives index 1. Any other non-empty text gives 0, and empty or null text
    // gives -1.
    for (const auto& [res, posicion] : casos) {
        sql("UPDATE PERSONA SET PER_RES = ? WHERE PER_TPO = 'R'", {res});
        motor.llenarDatosRepresentante(kRepresentante);
        xl::Control& nacional = caja("Representante", "cboNacional");
        EXPECT_EQ(nacional.list_index(), posicion) << res.text_or_empty();
        EXPECT_EQ(celda("Representante", "C12"),
                  posicion < 0 ? Variant() : Variant(nacional.list()[static_cast<size_t>(posicion)]));
    }
    EXPECT_TRUE(entorno.usuario.boxes().empty());
}

// ---- failures -------------------------------------------------------------------------------

TEST_F(PersonSheets, a_code_that_cannot_be_selected_stops_the_fill_with_a_message) {
    // The taxpayer's state is set after the sheet was opened: the cells before it stay written,
    // the sheet stays unprotected. The accountant's comes before: nothing is written.
    sql("UPDATE PERSONA SET PER_EDO = 33 WHERE PER_TPO = 'E'");
    // Both codes lie past the 32-entry state lists, whose positions run 0 to 31, so selecting them
    // fails.
    sql("UPDATE PERSONA SET PER_EDO = 40 WHERE PER_TPO = 'C'");
    // Answers are queued in the order the two fillers will show their messages.
    entorno.usuario.answer_message(vbOK, "Error en llenarDatosContribuyente: ");
    entorno.usuario.answer_message(vbOK, "Error en llenarDatosContador: ");
    motor.llenarDatosContribuyente(kContribuyente);
    motor.llenarDatosContador(kContador);

    const auto& cajas = entorno.usuario.boxes();
    ASSERT_EQ(cajas.size(), 2u);
    EXPECT_EQ(cajas[0].title, common::kTituloAplicacion);
    EXPECT_EQ(cajas[0].style, vbOKOnly);
    // The taxpayer fill had already cleared C12 and written C11 before it reached the state, and
    // it left the sheet unprotected.
    EXPECT_EQ(celda("Contribuyente", "C12"), Variant());
    EXPECT_EQ(celda("Contribuyente", "C11"), Variant("ALFA SA DE CV"));
    EXPECT_TRUE(celda("Contribuyente", "C14").is_empty());
    EXPECT_TRUE(caja("Contribuyente", "cboEstado").visible());
    EXPECT_FALSE(hoja("Contribuyente").protect_contents());

    // The accountant fill failed before writing C10, so its sheet keeps its protection.
    EXPECT_TRUE(celda("Contador", "C10").is_empty());
    EXPECT_TRUE(caja("Contador", "cboEstado").visible());
    EXPECT_TRUE(hoja("Contador").protect_contents());
    EXPECT_TRUE(maestra_libre()) << "the connection is closed after a failure too";
}

// A taxpayer typed without an activity, or a list with an empty entry, fills the sheet whole.
TEST_F(PersonSheets, an_activity_left_empty_fills_the_sheet_with_an_empty_cell) {
    struct Caso {
        Variant per_ext;
        std::vector<std::string> lista;
        int32_t posicion;
    };
    // In the last case the empty entry at index 1 is skipped over and the match at index 2 is
    // chosen.
    const std::vector<Caso> casos = {
        {Variant(""), {"1121 - A"}, -1},
        {Variant::null(), {"1121 - A"}, -1},
        {Variant("1121 - A"), {"1111 - B", "", "1121 - A"}, 2},  // an empty entry before the match
    };
    for (const auto& c : casos) {
        sql("UPDATE PERSONA SET PER_EXT = ? WHERE PER_TPO = 'E'", {c.per_ext});
        caja("Contribuyente", "cboGiro").set_list(c.lista);
        // Marking C10 and C22 on every pass makes each case prove that both cells are written
        // again.
        marca("Contribuyente", {"C10", "C22"});
        motor.llenarDatosContribuyente(kContribuyente);
        EXPECT_EQ(caja("Contribuyente", "cboGiro").list_index(), c.posicion);
        EXPECT_EQ(celda("Contribuyente", "C10"), Variant(kContribuyente));
        // A null PER_EXT leaves C22 empty, which text_or_empty reads as "".
        EXPECT_EQ(celda("Contribuyente", "C22").text_or_empty(), c.per_ext.text_or_empty());
        EXPECT_EQ(celda("Contribuyente", "C29"), Variant("FARMING")) << "the last field is filled too";
        EXPECT_TRUE(hoja("Contribuyente").protect_contents());
    }
    EXPECT_TRUE(entorno.usuario.boxes().empty());
}

TEST_F(PersonSheets, an_empty_last_row_leaves_the_representative_sheet_written_and_open) {
    motor.DesProtege("Representante");
    // With H3 empty, the fill writes every field and then fails at the locking step.
    hoja("Representante").range("H3").set_value(Variant());
    motor.Protege("Representante");
    entorno.usuario.answer_message(vbOK, "Error en llenarDatosRepresentante: ");
    motor.llenarDatosRepresentante(kRepresentante);
    EXPECT_EQ(entorno.usuario.boxes().size(), 1u);
    EXPECT_EQ(celda("Representante", "C28"), Variant("20/03/2008"));
    // The failure came before the lock, so C10 stays open and the sheet unprotected, with one
    // message shown.
    EXPECT_FALSE(hoja("Representante").range("C10").locked());
    EXPECT_FALSE(hoja("Representante").protect_contents());
}

TEST_F(PersonSheets, a_master_database_that_cannot_be_opened_is_told_and_nothing_changes) {
    // With the master gone, opening it fails. The filler shows one message, does not activate its
    // sheet and writes nothing.
    fs::remove(maestra());
    entorno.usuario.answer_message(vbOK, "Error en llenarDatosContador: ");
    motor.llenarDatosContador(kContador);
    EXPECT_EQ(entorno.usuario.boxes().size(), 1u);
    EXPECT_EQ(activa(), "Generales");
    EXPECT_TRUE(celda("Contador", "C10").is_empty());
}

TEST_F(PersonSheets, a_missing_sheet_is_told) {
    // Renaming a sheet needs the workbook unprotected; the filler then finds no sheet named
    // Representante.
    motor.ExcApp->active_workbook()->unprotect(common::worksheet_password());
    motor.ExcApp->worksheets("Representante").set_name("Otra");
    entorno.usuario.answer_message(vbOK, "Error en llenarDatosRepresentante: ");
    motor.llenarDatosRepresentante(kRepresentante);
    EXPECT_EQ(entorno.usuario.boxes().size(), 1u);
}

// ---- through the rebuild of a report --------------------------------------------------------

TEST_F(PersonSheets, a_rebuild_fills_all_three_goes_on_after_a_failure_and_locks_the_master) {
    // The taxpayer RFC has trailing spaces and the representative's a leading one. Both sheets
    // still fill, so the rebuild trims the RFCs it reads from EMPRESA.
    sql("INSERT INTO EMPRESA (EMP_ID, PER_RFC, PER_RFC2, PER_RFC3, DIC_TIPO, EMP_NCORTO) VALUES (1, ?, ?, ?, 1, "
        "'ACME')",
        {Variant(std::string(kContribuyente) + "  "), Variant(kContador), Variant(std::string(" ") + kRepresentante)});
    // Code 40 makes the accountant fill fail, as in the failure tests.
    sql("UPDATE PERSONA SET PER_EDO = 40 WHERE PER_TPO = 'C'");
    entorno.usuario.progress_visible = true;
    entorno.usuario.answer_message(vbOK, "Error en llenarDatosContador: ");
    const std::string carpeta = entorno.carpeta("Dictamenes");
    // The rebuild still returns 0 and goes on to the representative after the accountant's
    // message.
    EXPECT_EQ(motor.pfSelecCombosExc(maestra(), "1", carpeta), 0);

    EXPECT_EQ(celda("Contribuyente", "C10"), Variant(kContribuyente));
    EXPECT_TRUE(celda("Contador", "C10").is_empty());
    EXPECT_EQ(celda("Representante", "C10"), Variant(kRepresentante));
    std::vector<std::string> lineas;
    // Lone "." progress calls are dropped, leaving one heading and one result line per sheet.
    for (const auto& p : entorno.usuario.progress_calls)
        if (p.texto != ".") lineas.push_back(p.texto);
    // The accountant's line also ends in "..... Ok" although its fill showed a message.
    EXPECT_EQ(lineas, (std::vector<std::string>{"Llenando información de Contribuyente ", "..... Ok",
                                                "Llenando información de Contador ", "..... Ok",
                                                "Llenando información de Representante ", "..... Ok"}));
    // Unlike a single filler, the rebuild leaves the master locked.
    EXPECT_TRUE(Entorno::bloqueada(maestra()));
}

// ---- the year's templates -------------------------------------------------------------------

TEST(PersonTemplates, every_2008_template_carries_the_cells_and_boxes_the_fill_addresses) {
    Entorno entorno({2008}, "2008");
    struct Hoja {
        const char* nombre;
        std::vector<int32_t> filas;  // the rows of column C that the fill writes
        std::vector<const char*> cajas;
    };
    // Column C rows the fixture tests expect written. Rows 13 and 23 of the taxpayer sheet, 14 of
    // the accountant's and 13 and 15 of the representative's are absent.
    const std::vector<Hoja> hojas = {
        {"Contribuyente", {10, 11, 12, 14, 15, 16, 17, 18, 19, 20, 21, 22, 24, 25, 26, 27, 28, 29},
         {"cboGiro", "cboEstado"}},
        {"Contador", {10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26}, {"cboEstado"}},
        {"Representante", {10, 11, 12, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28},
         {"cboEstado", "cboEntidad", "cboNacional"}},
    };
    const std::string carpeta = entorno.carpeta("Plantillas");
    workbook::clsExcelN motor;
    int revisadas = 0;
    // Types 1 to 20 are tried. VerificaPlantilla skips types without a template, and the final
    // EXPECT_GT requires at least one to be checked.
    for (int16_t tipo = 1; tipo <= 20; ++tipo) {
        if (!motor.VerificaPlantilla(tipo)) continue;
        ++revisadas;
        const std::string libro = carpeta + "T" + std::to_string(tipo) + ".xls";
        ASSERT_EQ(motor.GenExc(tipo, libro), 0) << tipo;
        // Each generated workbook is opened in its own application, which is quit at the end of
        // the pass.
        auto app = xl::Application::create();
        app->workbooks().open(libro);
        for (const auto& h : hojas) {
            xl::Worksheet& s = app->worksheets(h.nombre);
            EXPECT_TRUE(s.protect_contents()) << tipo << h.nombre;
            for (int32_t fila : h.filas) EXPECT_FALSE(s.cells(fila, 3).locked()) << tipo << h.nombre << fila;
            for (const char* c : h.cajas) ASSERT_NE(s.control(c), nullptr) << tipo << h.nombre << c;
            xl::Control& estado = *s.control("cboEstado");
            // Thirty-two entries give positions 0 to 31, the range of stored state codes.
            EXPECT_EQ(estado.list_count(), 32) << "position = state code, counted from 0";
            EXPECT_EQ(estado.list().at(0), "AGUASCALIENTES");
            EXPECT_EQ(estado.list().at(18), "NUEVO LEON");
        }
        xl::Worksheet& r = app->worksheets("Representante");
        // H3 must hold 28, the last row of the representative's data area that the fill locks.
        EXPECT_EQ(r.range("H3").value(), Variant(28.0)) << tipo;
        EXPECT_EQ(r.control("cboEntidad")->list_count(), 32);
        EXPECT_EQ(r.control("cboNacional")->list(), (std::vector<std::string>{"EXTRANJERA", "NACIONAL"}));
        for (const auto& giro : app->worksheets("Contribuyente").control("cboGiro")->list())
            EXPECT_NE(giro.find(" - "), std::string::npos) << "code - activity: " << giro;
        app->quit();
    }
    EXPECT_GT(revisadas, 0);
}

}  // namespace
}  // namespace korvel
