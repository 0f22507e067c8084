// The file name of the second-signature file.
#include "package/signature/nombre_sb2.h"

#include <gtest/gtest.h>

#include "package/tests/package_fixture.h"

namespace korvel {
namespace {

// A signature record: RFC field (13), accountant (13), marks (2), "0", parties "12", "0",
// situation, "1", year, end of the period.
std::string folio(const std::string& rfc13, const std::string& marcas, const std::string& situacion,
                  const std::string& anio, const std::string& fin) {
    std::string f = rfc13 + "PELM700202CD2" + marcas + "0120" + situacion + "1" + anio + fin;
    EXPECT_EQ(f.size(), 46u);
    return f;
}

TEST(ObtenNombreSB2, name_encodes_rfc_year_day_signatures_and_situation) {
    struct Caso {
        const char* nombre;
        std::string folio;
        std::string esperado;
    };
    const Caso casos[] = {
        {"company, both signatures", folio("ABC010101XY9 ", "22", "0", "2008", "31122008"),
         "_ABC010101XY9083654"
         "0.SB2"},
        {"person", folio("GOMJ800101AB1", "22", "3", "2008", "31122008"),
         "GOMJ800101AB1083654"
         "3.SB2"},
        {"blank RFC", folio("             ", "21", "1", "2008", "30062008"),
         "_081813"
         "1.SB2"},
        {"second signature not marked", folio("GOMJ800101AB1", "10", "0", "2008", "31122008"),
         "GOMJ800101AB108365"
         "0.SB2"},
        {"marks 11", folio("GOMJ800101AB1", "11", "0", "2008", "31122008"),
         "GOMJ800101AB1083651"
         "0.SB2"},
        {"marks 12", folio("GOMJ800101AB1", "12", "0", "2008", "31122008"),
         "GOMJ800101AB1083652"
         "0.SB2"},
        {"2007 ends on day 364", folio("GOMJ800101AB1", "22", "0", "2007", "31122007"),
         "GOMJ800101AB1073644"
         "0.SB2"},
        {"first day of the year", folio("GOMJ800101AB1", "22", "0", "2008", "01012008"),
         "GOMJ800101AB1080004"
         "0.SB2"},
        {"first day of 2009", folio("GOMJ800101AB1", "22", "0", "2009", "01012009"),
         "GOMJ800101AB1090014"
         "0.SB2"},
    };
    for (const auto& c : casos) EXPECT_EQ(package::ObtenNombreSB2(c.folio), c.esperado) << c.nombre;
    EXPECT_EQ(std::string("_ABC010101XY9083654"
                          "0.SB2")
                  .size(),
              24u);
}

TEST(ObtenNombreSB2, a_period_end_that_is_no_date_gives_no_name) {
    testing::EntornoPaquete e;
    for (const std::string fin : {"00000000", "31022008", "        "}) {
        EXPECT_EQ(package::ObtenNombreSB2(folio("GOMJ800101AB1", "22", "0", "2008", fin)), "") << fin;
    }
    EXPECT_EQ(package::ObtenNombreSB2(""), "");
    EXPECT_NE(e.log().find("ModWeb:ObtenNombreSB2\t13\t"), std::string::npos) << e.log();
}

TEST(ObtenNombreSB2, an_rfc_with_other_characters_never_names_a_file_outside_its_folder) {
    testing::EntornoPaquete e;
    for (const std::string rfc : {"../../../../x", "AB/CD010101XY", "abc010101xy9 ", "AB\\C010101X9Z"})
        EXPECT_EQ(package::ObtenNombreSB2(folio(rfc, "22", "0", "2008", "31122008")), "") << rfc;
    // The year and the situation code come from the signed file too.
    for (const std::string situacion : {".", "/", "\\"})
        EXPECT_EQ(package::ObtenNombreSB2(folio("GOMJ800101AB1", "22", situacion, "2008", "31122008")), "")
            << situacion;
    for (const std::string anio : {"20..", "20/x", "20 8"})
        EXPECT_EQ(package::ObtenNombreSB2(folio("GOMJ800101AB1", "22", "0", anio, "31122008")), "") << anio;
    EXPECT_EQ(package::ObtenNombreSB2(folio("A&A010101XY9 ", "22", "0", "2008", "31122008")),
              "_A&A010101XY9083654"
              "0.SB2");
}

}  // namespace
}  // namespace korvel
