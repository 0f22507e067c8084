// Minimum data of 2008 on reports built from the real 2008 templates, with the catalogue's
// person rules replaced by a small fixture and its block tables emptied.
#include <gtest/gtest.h>

#include "common/base_lock.h"
#include "data/layout.h"
#include "platform/xl/control.h"
#include "validation/tests/test_report.h"

namespace korvel::testing {
namespace {

// Replaces the catalogue-driven rule step of 2008 with one that always succeeds and counts its
// calls. ValidaDatMin2008 is then tested apart from the index rules, and a test can check that the
// step ran exactly once.
struct Validacion2008 : validation::Validacion {
    using Validacion::Validacion;
    int llamadas = 0;
    bool ValidaIndicesRequeridos2008(int16_t) override {
        ++llamadas;
        return true;
    }
};

// The three persons are stored with PER_TPO E, C and R, and each RFC is written on its matching
// person sheet. The ADICONTRI and ADIREPR rows added by the tests are keyed to the first and the
// third.
const char* kRfcE = "ACM010101AB1";
const char* kRfcC = "CACX7605101P8";
const char* kRfcR = "RERX7605101P8";

struct Completo2008 : Reporte {
    explicit Completo2008(int16_t tipo, const std::string& rfc_e = kRfcE) : Reporte(2008, tipo), tipo_(tipo) {
        {
            common::BaseAbierta cat(entorno.programa() + "Catalo08.mdb");
            // Emptying the block and conditional tables keeps those rules silent. CAMPOS_MINIMOS
            // is reduced to three rules for 2008 and this tipo: two on the taxpayer (E) and one on
            // the representative (R). Their CAM_MENSAJE texts are the lines the tests expect.
            cat->execute("DELETE FROM Bloques_Minimos");
            cat->execute("DELETE FROM Indices_Condicionales");
            cat->execute("DELETE FROM CAMPOS_MINIMOS");
            for (const char* f :
                 {"'E', 'PER_NOM', 'En la hoja Contribuyente: Debe capturar el nombre del contribuyente'",
                  "'E', 'CONTRI_SECTOR', 'En la hoja Contribuyente: Debe capturar el sector'",
                  "'R', 'REPR_NOESCRITURA', 'En la hoja Representante: Debe capturar la escritura'"})
                cat->execute(std::string("INSERT INTO CAMPOS_MINIMOS (CAM_EJERCICIO, CAM_DICTAMEN, CAM_PERSONA, "
                                         "CAM_CAMPO, CAM_MENSAJE) VALUES (2008, ") +
                             std::to_string(tipo) + ", " + f + ")");
        }
        // Only the taxpayer gets a CURP, one of 18 characters, which is what type 3 asks for. The
        // type 3 case shows that one of 17 is reported.
        persona(rfc_e, "E", "ABCD800101HDFXXX01");
        persona(kRfcC, "C", "");
        persona(kRfcR, "R", "");
        // Row 10, column 3 of each person sheet carries the RFC the run looks up. rfc_e lets a
        // case give the taxpayer a different RFC.
        celda("Contribuyente", rfc_e);
        celda("Contador", kRfcC);
        celda("Representante", kRfcR);
        // A period inside the year and filled authority answers. generales_answers_by_key shows
        // that moving CUA_FECFIN a year later, or emptying CUA_ALAF, each adds a Generales line.
        generales("CUA_FECINI", "01/01/2008");
        generales("CUA_FECFIN", "31/12/2008");
        generales("CUA_AUTOCOM", "12");
        generales("CUA_ALAF", "LOCAL CENTRO");
        for (const char* h : {"Notas", "Declaratoria", "Opinion", "Informe"})
            motor.ExcApp->worksheets(h).control(std::string("txt") + h)->set_value(Variant(std::string(100, 'x')));
        // The global dictamen type is kept equal to the type the report and the catalogue rows
        // were built for.
        common::giTipoDictamen = tipo;
    }
    void sql(const std::string& texto, std::vector<Variant> p = {}) {
        common::BaseAbierta m(entorno.programa() + "Master08.mdb");
        m->execute(texto, p);
    }
    // Deleting before inserting leaves one row per RFC, even if the master database already holds
    // it. PER_NOM is always 'NOMBRE', which satisfies the PER_NOM rule, and PER_RES 'N' makes
    // every person national unless a test updates it.
    void persona(const std::string& rfc, const std::string& tpo, const std::string& curp) {
        sql("DELETE FROM PERSONA WHERE PER_RFC=?", {Variant(rfc)});
        sql("INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM, PER_CURP, PER_RES) VALUES (?, ?, 'NOMBRE', ?, 'N')",
            {Variant(rfc), Variant(tpo), Variant(curp)});
    }
    void celda(const std::string& hoja, const std::string& rfc) {
        LibroPrueba::pon(motor.ExcApp->worksheets(hoja), 10, 3, Variant(rfc));
    }
    // Finds the key's row in the 2008 layout of tipo_ and writes the answer in column 3. A key the
    // layout lacks writes nothing, and a key listed twice would be written in every row that
    // carries it.
    void generales(const std::string& clave, const std::string& valor) {
        for (const auto& r : data::template_layout(2008, tipo_).generales)
            if (r.key == clave) motor.ExcApp->worksheets("Generales").cells(r.row, 3).set_value(Variant(valor));
    }
    // FijaRuta comes first so that ArchivoMin is built from the report's path. The report is
    // closed after ValidaDatMin2008, so lineas reads a finished file.
    bool corre(Validacion2008& v) {
        v.FijaRuta(ruta);
        v.reporte.abre(v.ArchivoMin());
        const bool r = v.ValidaDatMin2008();
        v.reporte.cierra();
        return r;
    }
    // A run that wrote no ACME.min reads as the empty string, the same as a file with no lines.
    std::string lineas() const { return std::filesystem::exists(carpeta + "ACME.min") ? texto(".min") : ""; }
    int16_t tipo_;
};

// A complete type 1 report passes with no lines and one call to the rule step. Both databases are
// locked again afterwards, and Generales ends with column 6, the column its keys are searched in,
// hidden and the sheet protected.
TEST(ValidaDatMin2008, a_complete_report_passes_and_locks_both_databases) {
    Completo2008 r(1);
    Validacion2008 v(r.motor);
    EXPECT_TRUE(r.corre(v)) << r.lineas();
    EXPECT_EQ(r.lineas(), "");
    EXPECT_EQ(v.llamadas, 1);
    EXPECT_TRUE(Entorno::bloqueada(r.entorno.path() / "Master08.mdb"));
    EXPECT_TRUE(Entorno::bloqueada(r.entorno.path() / "Catalo08.mdb"));
    EXPECT_TRUE(r.motor.ExcApp->worksheets("Generales").column_hidden(6));
    EXPECT_TRUE(r.motor.ExcApp->worksheets("Generales").protect_contents());
}

// With no ADICONTRI row the CONTRI_SECTOR rule is skipped, as the complete report shows. An added
// row with an empty sector makes that rule report its message.
TEST(ValidaDatMin2008, a_joined_column_is_tested_only_when_the_extra_row_exists) {
    Completo2008 r(1);
    r.sql("INSERT INTO ADICONTRI (PER_RFC, CONTRI_SECTOR) VALUES (?, '')", {Variant(std::string(kRfcE))});
    Validacion2008 v(r.motor);
    EXPECT_FALSE(r.corre(v));
    EXPECT_EQ(r.lineas(), "En la hoja Contribuyente: Debe capturar el sector\r\n");
}

TEST(ValidaDatMin2008, the_representative_and_the_curps) {
    struct Caso {
        int16_t tipo;
        std::string rfc_e, curp_e, res;
        std::string lineas;
    } casos[] = {
        // A taxpayer without RFC of its own: the representative is tested, no taxpayer's CURP
        // line; a national representative (PER_RES "N", as NACIONAL is stored) needs a CURP.
        {1, "_ACM010101AB", "ABC", "N", "En la hoja Representante: Debe capturar la escritura\r\n"
                                        "En la hoja Representante: Debe capturar la CURP del representante legal\r\n"},
        // Type 2 tests the representative of any taxpayer; a foreign one, or one whose
        // nationality was left empty, needs no CURP.
        {2, kRfcE, "ABC", "S", "En la hoja Representante: Debe capturar la escritura\r\n"},
        {2, kRfcE, "ABC", "", "En la hoja Representante: Debe capturar la escritura\r\n"},
        // Type 3 wants the taxpayer's CURP of 18 characters.
        {3, kRfcE, "ABCD800101HDFXXX0", "N", "En la hoja Contribuyente: Debe capturar la CURP del contribuyente\r\n"},
    };
    // Each case builds a fresh report, sets the taxpayer's CURP and the representative's PER_RES,
    // and gives the representative an empty REPR_NOESCRITURA. The escritura line therefore appears
    // exactly in the cases where the representative is tested.
    for (const auto& c : casos) {
        Completo2008 r(c.tipo, c.rfc_e);
        r.sql("UPDATE PERSONA SET PER_CURP=? WHERE PER_TPO='E'", {Variant(c.curp_e)});
        r.sql("UPDATE PERSONA SET PER_RES=? WHERE PER_TPO='R'", {Variant(c.res)});
        r.sql("INSERT INTO ADIREPR (PER_RFC, REPR_NOESCRITURA) VALUES (?, '')", {Variant(std::string(kRfcR))});
        Validacion2008 v(r.motor);
        EXPECT_FALSE(r.corre(v));
        EXPECT_EQ(r.lineas(), c.lineas) << c.tipo;
    }
}

// Type 16 with Controlada SI and a controller's name but no RFC, an empty local administration, a
// period ending a year late, and 4 in row 9, column 8 of Contribuyente. Each of these gives one
// line, in the order the checks run, and the 4 is copied to giContribEspecial.
TEST(ValidaDatMin2008, generales_answers_by_key) {
    Completo2008 r(16);
    r.generales("CUA_CONTR", "SI");
    r.generales("CUA_CONDORA", "CONTROLADORA SA");
    r.generales("CUA_ALAF", "");
    r.generales("CUA_FECFIN", "31/12/2009");
    r.motor.ExcApp->worksheets("Contribuyente").cells(9, 8).set_value(Variant(4.0));
    Validacion2008 v(r.motor);
    EXPECT_FALSE(r.corre(v));
    const std::string g = "En la hoja Generales:     ";
    EXPECT_EQ(r.lineas(),
              g + "El periodo señalado no corresponde al formato guia con el cual se genero su dictamen.\r\n" + g +
                  "Si es Controlada indique el RFC de la Empresa Controladora.\r\n" + g +
                  "La Administración Local no ha sido capturada\r\n" + g +
                  "Debe de capturar SI en el campo FIDEICOMISO, ya que asi se creo el archivo del dictamen.\r\n");
    EXPECT_EQ(common::giContribEspecial, 4);
}

// A CAMPOS_MINIMOS rule on a column PERSONA does not have makes the run show a message containing
// " -->Desc:" and return false. The simulated user accepts that message. Both databases must still
// be locked again on this path.
TEST(ValidaDatMin2008, an_unknown_column_in_campos_minimos_ends_the_checks_with_a_message) {
    Completo2008 r(1);
    {
        common::BaseAbierta cat(r.entorno.programa() + "Catalo08.mdb");
        cat->execute(
            "INSERT INTO CAMPOS_MINIMOS (CAM_EJERCICIO, CAM_DICTAMEN, CAM_PERSONA, CAM_CAMPO, CAM_MENSAJE) "
            "VALUES (2008, 1, 'C', 'NO_EXISTE', 'x')");
    }
    r.entorno.usuario.answer_message(vbOK, " -->Desc:");
    Validacion2008 v(r.motor);
    EXPECT_FALSE(r.corre(v));
    EXPECT_TRUE(Entorno::bloqueada(r.entorno.path() / "Master08.mdb"));
    EXPECT_TRUE(Entorno::bloqueada(r.entorno.path() / "Catalo08.mdb"));
}

// Keys are searched in column 6 only up to row 499. CUA_LEJOS in row 500 is reported by a message
// and reads as empty. The lower-case cua_cerca in row 30 is found by CUA_CERCA, so the comparison
// ignores case.
TEST(BuscaCampoHoja, a_key_beyond_row_499_is_reported_and_reads_empty) {
    Completo2008 r(1);
    xl::Worksheet& g = r.motor.ExcApp->worksheets("Generales");
    g.cells(500, 6).set_value(Variant(std::string("CUA_LEJOS")));
    g.cells(500, 3).set_value(Variant(std::string("valor")));
    g.cells(30, 6).set_value(Variant(std::string("cua_cerca")));
    g.cells(30, 3).set_value(Variant(std::string("aqui")));
    r.entorno.usuario.answer_message(vbOK, "El campo CUA_LEJOS no fue encontrado en la hoja Generales");
    Validacion2008 v(r.motor);
    EXPECT_EQ(v.BuscaCampoHoja("CUA_LEJOS", 6, "Generales", 3), "");
    EXPECT_EQ(v.BuscaCampoHoja("CUA_CERCA", 6, "Generales", 3), "aqui");
}

}  // namespace
}  // namespace korvel::testing
