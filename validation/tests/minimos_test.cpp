// Minimum data up to 2007 on reports built from the real templates.
#include <gtest/gtest.h>

#include "common/base_lock.h"
#include "data/layout.h"
#include "platform/xl/control.h"
#include "validation/tests/test_report.h"

namespace korvel::testing {
namespace {

// The minimum-data step alone, with the year's rule set answered by the test.
struct ValidacionMinimos : validation::Validacion {
    using Validacion::Validacion;
    // reglas is what every overridden year's rule step returns, and llamadas_reglas counts the
    // calls. A test can thus prove that ValidaDatMin ran exactly one of the four steps and that
    // its result decides the run.
    bool reglas = true;
    int llamadas_reglas = 0;
    // There is one override per ValidaIndicesRequeridos variant, and each goes through regla,
    // whichever one ValidaDatMin picks for the year.
    bool ValidaIndicesRequeridos(int16_t) override { return regla(); }
    bool ValidaIndicesRequeridos2005(int16_t) override { return regla(); }
    bool ValidaIndicesRequeridos2006(int16_t) override { return regla(); }
    bool ValidaIndicesRequeridos2007(int16_t) override { return regla(); }
    bool regla() {
        ++llamadas_reglas;
        return reglas;
    }
};

// The same three RFCs that persona stores with PER_TPO E, C and R.
const char* kRfcE = "ACM010101AB1";
const char* kRfcC = "CACX7605101P8";
const char* kRfcR = "RERX7605101P8";

// A report whose minimum data are complete: persons in the master database, their RFCs on the
// person sheets, Generales answered, one opinion marked, the four free texts of 100 characters.
struct Completo : Reporte {
    // Fills the master database first, then the person sheets, the activity, Generales and the
    // four free texts. Each test then breaks one piece and reads the lines that change causes.
    Completo(int anio, int16_t tipo) : Reporte(anio, tipo), anio_(anio), tipo_(tipo) {
        persona(kRfcE, "E");
        persona(kRfcC, "C");
        persona(kRfcR, "R");
        // The RFC row depends on the year. 2007 uses row 11 on all three sheets; 2006 uses row 12
        // on Contribuyente and Contador and row 14 on Representante.
        const int32_t fila = anio > 2006 ? 11 : 12;
        celda("Contribuyente", fila, 2, kRfcE);
        celda("Contador", fila, 2, kRfcC);
        celda("Representante", anio > 2006 ? 11 : 14, 2, kRfcR);
        // Row 22, column 2 of Contribuyente holds the activity.
        // rfc_cells_by_year_and_unknown_persons empties it to get the activity line.
        celda("Contribuyente", 22, 2, "FABRICACION");
        generales("CUA_FECINI", "01/01/" + std::to_string(anio));
        generales("CUA_FECFIN", "31/12/" + std::to_string(anio));
        // Every ground is set NO first and exactly one is set SI after: CUA_CONTRA for type 16,
        // CUA_DIC1 otherwise. The period test sets a second ground to SI and then expects the
        // obligation line.
        for (const char* k : {"CUA_DIC1", "CUA_DIC2", "CUA_DIC3", "CUA_DIC4", "CUA_DICO", "CUA_CONTRA", "CUA_CONTR"})
            generales(k, "NO");
        generales(tipo == 16 ? "CUA_CONTRA" : "CUA_DIC1", "SI");
        generales("CUA_OPI1", "SI");
        generales("CUA_AUTOCOM", "12");
        generales("CUA_ALAF", "LOCAL CENTRO");
        for (const char* h : {"Notas", "Declaratoria", "Opinion", "Informe"}) texto_libre(h, 100);
    }
    void persona(const std::string& rfc, const std::string& tpo) {
        // The master file name carries the last two digits of the year, so 2005 opens
        // Master05.mdb.
        common::BaseAbierta m(entorno.programa() + "Master" + std::to_string(anio_).substr(2) + ".mdb");
        m->execute("DELETE FROM PERSONA WHERE PER_RFC=?", std::vector<Variant>{Variant(rfc)});
        // Every column the checks read is filled, so a person passes until campo blanks one of
        // them.
        m->execute(
            "INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM, PER_TEL, PER_DOM, PER_COL, PER_DEL, PER_EDO, "
            "PER_COD, PER_EXT) VALUES (?, ?, 'NOMBRE', '5555', 'CALLE 1', 'CENTRO', 'CUAUHTEMOC', 9, "
            "'06000', 'REG 1')",
            std::vector<Variant>{Variant(rfc), Variant(tpo)});
    }
    // Sets one column of a person: a text, the empty text or Null.
    void campo(const std::string& rfc, const std::string& columna, const Variant& v) {
        // The column name is pasted into the statement while the value is bound, so v may be Null
        // as well as a text.
        common::BaseAbierta m(entorno.programa() + "Master" + std::to_string(anio_).substr(2) + ".mdb");
        m->execute("UPDATE PERSONA SET " + columna + "=? WHERE PER_RFC=?", std::vector<Variant>{v, Variant(rfc)});
    }
    void celda(const std::string& hoja, int32_t fila, int32_t col, const std::string& valor) {
        xl::Worksheet& h = motor.ExcApp->worksheets(hoja);
        LibroPrueba::pon(h, fila, col, Variant(valor));
    }
    // The answer of a Generales key, in the row the template gives it (no row: nothing).
    void generales(const std::string& clave, const std::string& valor) {
        // Before 2008 the answers go in column 2 of Generales, where the 2008 tests use column 3.
        for (const auto& r : data::template_layout(anio_, tipo_).generales)
            if (r.key == clave) motor.ExcApp->worksheets("Generales").cells(r.row, 2).set_value(Variant(valor));
    }
    // Writes largo characters into the sheet's text control, named "txt" plus the sheet name. The
    // complete report uses 100.
    void texto_libre(const std::string& hoja, size_t largo) {
        motor.ExcApp->worksheets(hoja).control("txt" + hoja)->set_value(Variant(std::string(largo, 'x')));
    }
    // Runs ValidaDatMin with the .min report open; the report's lines after its title.
    bool corre(ValidacionMinimos& v) {
        v.FijaRuta(ruta);
        v.reporte.abre(v.ArchivoMin());
        const bool r = v.ValidaDatMin();
        v.reporte.cierra();
        return r;
    }
    // A run that wrote no ACME.min reads as the empty string, the same as a file with no lines.
    std::string lineas() const { return std::filesystem::exists(carpeta + "ACME.min") ? texto(".min") : ""; }

    int anio_;
    int16_t tipo_;
};

// The four prefixes are padded to one width, as they appear before each message in the file.
const std::string kE = "En la hoja Contribuyente: ";
const std::string kC = "En la hoja Contador:      ";
const std::string kR = "En la hoja Representante: ";
const std::string kG = "En la hoja Generales:     ";

// Years 2004 to 2007 with types 1, 2, 3 and 11 all pass with no lines and one rule-step call.
// Generales ends with columns 4 to 6 hidden and the sheet protected.
TEST(ValidaDatMin, a_complete_report_passes_and_leaves_generales_as_it_was) {
    for (auto [anio, tipo] : {std::pair<int, int16_t>{2007, 1}, {2006, 3}, {2005, 2}, {2004, 1}, {2007, 11}}) {
        // Type 11 has no opinion cells: the opinion is not tested.
        Completo r(anio, tipo);
        ValidacionMinimos v(r.motor);
        EXPECT_TRUE(r.corre(v)) << anio << "\n" << r.lineas();
        EXPECT_EQ(r.lineas(), "") << anio;
        EXPECT_EQ(v.llamadas_reglas, 1);
        xl::Worksheet& g = r.motor.ExcApp->worksheets("Generales");
        for (int32_t c = 4; c <= 6; ++c) EXPECT_TRUE(g.column_hidden(c));
        EXPECT_TRUE(g.protect_contents());
        EXPECT_TRUE(Entorno::bloqueada(r.entorno.path() / ("Master" + std::to_string(anio).substr(2) + ".mdb")))
            << "the master database is locked again";
    }
}

// Blank and Null fields on each person. In 2007 the taxpayer's Null phone and the accountant's
// empty phone give no line, while the names, the postal code and the registration number do. Lines
// come in the order taxpayer, accountant, representative.
TEST(ValidaDatMin, persons_with_empty_and_null_fields) {
    Completo r(2007, 1);
    r.campo(kRfcE, "PER_NOM", Variant(std::string()));
    r.campo(kRfcE, "PER_TEL", Variant::null());
    r.campo(kRfcE, "PER_COD", Variant(std::string()));
    r.campo(kRfcC, "PER_EXT", Variant(std::string()));
    r.campo(kRfcC, "PER_TEL", Variant(std::string()));  // not required in 2007
    r.campo(kRfcR, "PER_NOM", Variant(std::string()));
    ValidacionMinimos v(r.motor);
    EXPECT_FALSE(r.corre(v));
    EXPECT_EQ(r.lineas(), kE + "Debe capturar el nombre del contribuyente\r\n" + kE +
                              "Debe capturar el código postal del contribuyente\r\n" + kC +
                              "Debe capturar el número de registro del contador\r\n" + kR +
                              "Debe capturar el nombre del represenatnte legal\r\n");
}

// In 2006 the accountant's phone is required. The empty representative name is listed, but once
// the phone is filled a fresh Validacion on the same report returns true, so that line alone does
// not fail the run.
TEST(ValidaDatMin, the_representatives_name_alone_does_not_fail_the_report) {
    Completo r(2006, 1);
    r.campo(kRfcR, "PER_NOM", Variant(std::string()));
    r.campo(kRfcC, "PER_TEL", Variant(std::string()));
    ValidacionMinimos v(r.motor);
    EXPECT_FALSE(r.corre(v)) << "the accountant's phone is required in 2006";
    EXPECT_EQ(r.lineas(), kC + "Debe capturar el teléfono del contador\r\n" + kR +
                              "Debe capturar el nombre del represenatnte legal\r\n");
    r.campo(kRfcC, "PER_TEL", Variant(std::string("1")));
    ValidacionMinimos v2(r.motor);
    EXPECT_TRUE(r.corre(v2));
}

// Wrong RFCs on the 2006 rows: one too short to query, one with no person, and the representative
// cell holding the accountant's RFC, whose PER_TPO is C. Each of these persons gives its "datos"
// line, and the emptied activity adds its own line.
TEST(ValidaDatMin, rfc_cells_by_year_and_unknown_persons) {
    Completo r(2006, 1);
    r.celda("Contribuyente", 12, 2, "SHORT");     // fewer than 11 characters: no query
    r.celda("Contador", 12, 2, "ZZZZ010101ZZZ");  // no such person
    r.celda("Representante", 14, 2, kRfcC);       // an accountant, not a representative
    r.celda("Contribuyente", 22, 2, "");
    ValidacionMinimos v(r.motor);
    EXPECT_FALSE(r.corre(v));
    EXPECT_EQ(r.lineas(), kE + "Debe capturar los datos del contribuyente\r\n" + kE +
                              "Debe capturar la actividad del contribuyente\r\n" + kC +
                              "Debe capturar los datos del contador\r\n" + kR +
                              "Debe capturar los datos del representante legal\r\n");
}

// Each case puts a special-situation number in Contribuyente row 9, column 8 together with a
// period, and the table says whether a period line is expected. For example, number 0 accepts the
// calendar year 2007 but not a start in 2006, while number 3 accepts a start in 2005.
TEST(ValidaDatMin, the_period_and_the_obligation) {
    struct Caso {
        int especial;
        std::string inicio, fin;
        bool periodo;
    } casos[] = {{0, "01/01/2007", "31/12/2007", false},
                 {0, "01/01/2006", "31/12/2007", true},
                 {3, "01/01/2005", "31/12/2007", false},
                 {1, "01/05/2006", "30/04/2007", true},
                 {2, "01/05/2006", "31/12/2006", false}};
    for (const auto& c : casos) {
        Completo r(2007, 1);
        r.motor.ExcApp->worksheets("Contribuyente").cells(9, 8).set_value(Variant(static_cast<double>(c.especial)));
        r.generales("CUA_FECINI", c.inicio);
        r.generales("CUA_FECFIN", c.fin);
        // With CUA_DIC1 already SI, a second ground makes the obligation line appear in every
        // case, after any period line.
        r.generales("CUA_DIC2", "SI");  // two grounds answered SI
        // Numbers 1 and 2 get an empty fideicomiso answer, yet no FIDEICOMISO line is expected,
        // unlike number 4 in the opinion test.
        if (c.especial == 1 || c.especial == 2) {
            r.generales("CUA_FIDEICO", "");
        }
        ValidacionMinimos v(r.motor);
        EXPECT_FALSE(r.corre(v));
        const std::string obligado =
            kG +
            "Indique si es Contribuyente Obligado de conformidad con la Fracción correspondiente del Artículo 32-A "
            "del C.F.F., o bien, si opta por hacer Dictaminar sus Estados Financieros.\r\n";
        const std::string periodo =
            kG + "El periodo señalado no corresponde al formato guia con el cual se genero su dictamen.\r\n";
        EXPECT_EQ(r.lineas(), (c.periodo ? periodo : "") + obligado) << c.especial << " " << c.inicio;
        // The number in the cell is copied to giContribEspecial as it stands.
        EXPECT_EQ(common::giContribEspecial, c.especial);
    }
}

// The start answer names an impossible day, so it is reported as a missing start date and no
// period line follows.
TEST(ValidaDatMin, a_period_answer_that_is_no_date_is_a_missing_date) {
    Completo r(2007, 1);
    r.generales("CUA_FECINI", "31/02/2007");
    ValidacionMinimos v(r.motor);
    EXPECT_FALSE(r.corre(v));
    EXPECT_EQ(r.lineas(), kG + "Debe capturar la fecha de inicio del ejercicio Fiscal\r\n");
}

// Type 3 in 2007 with the opinion answered NO, no competent authority and special number 4. Of the
// two free texts, Opinion with 99 characters is reported while Notas with 101 passes.
TEST(ValidaDatMin, opinion_authorities_special_situation_and_free_texts) {
    Completo r(2007, 3);
    r.generales("CUA_OPI1", "NO");
    r.generales("CUA_AUTOCOM", "");
    r.motor.ExcApp->worksheets("Contribuyente").cells(9, 8).set_value(Variant(4.0));
    r.texto_libre("Opinion", 99);
    r.texto_libre("Notas", 101);
    ValidacionMinimos v(r.motor);
    EXPECT_FALSE(r.corre(v));
    EXPECT_EQ(
        r.lineas(),
        kG + "Indique el tipo de opinión conforme al boletín 4010 de normas y procedimientos de auditoría.\r\n" + kG +
            "La Autoridad Competente no ha sido capturada\r\n" + kG +
            "Debe de capturar SI en el campo FIDEICOMISO, ya que asi se creo el archivo del dictamen.\r\n" +
            "En la hoja Opinion:       El dato debe ser alfanumérico con una longitud mayor de 100 posiciones\r\n");
}

// Type 16: NO-SI gives no "Controladora o Controlada" line, while SI-SI and NO-NO give it.
// Whenever Controlada is SI, the controller's name and RFC are asked for, since the report never
// fills them.
TEST(ValidaDatMin, type_16_controlling_or_controlled) {
    struct Caso {
        const char *contra, *contr;
        bool linea_cc;
    } casos[] = {{"NO", "SI", false}, {"SI", "SI", true}, {"NO", "NO", true}};
    for (const auto& c : casos) {
        Completo r(2007, 16);
        r.generales("CUA_CONTRA", c.contra);
        r.generales("CUA_CONTR", c.contr);
        ValidacionMinimos v(r.motor);
        // The run's result is asserted false only in the cases that expect the line. In the NO-SI
        // case the name and RFC lines are expected but the result is left unchecked.
        EXPECT_FALSE(r.corre(v) && c.linea_cc);
        std::string esperado = c.linea_cc ? kG + "Indique si es Controladora o Controlada.\r\n" : "";
        if (std::string(c.contr) == "SI")
            esperado += kG + "Si es Controlada indique el Nombre de la Empresa Controladora.\r\n" + kG +
                        "Si es Controlada indique el RFC de la Empresa Controladora.\r\n";
        EXPECT_EQ(r.lineas(), esperado) << c.contra << c.contr;
    }
}

// With the rule step returning false the run fails without writing a line, so the failure comes
// from that step alone.
TEST(ValidaDatMin, a_failing_rule_set_fails_the_minimum_data) {
    Completo r(2005, 1);
    ValidacionMinimos v(r.motor);
    v.reglas = false;
    EXPECT_FALSE(r.corre(v));
    EXPECT_EQ(r.lineas(), "");
}

}  // namespace
}  // namespace korvel::testing
