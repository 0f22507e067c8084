// Who signs a package, and the signature record kept at the end of a signed file.
#include "package/signature/firmante.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/base_lock.h"
#include "package/generation/encabezado.h"
#include "package/tests/entorno_paquete.h"
#include "platform/text/cp1252.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::EntornoPaquete;

// A package whose trailer carries the taxpayer `rfc` and the accountant PELM700202CD2.
std::string paquete_con(const EntornoPaquete& e, const std::string& rfc) {
    CamposDictamen d;
    d.sRfcContribuyente = rfc;
    d.sCurpContribuyente = "GOMJ800101HDFRRN09";
    d.sFecIni = "01012008";
    d.sFecFin = "31122008";
    d.sDico = "O";
    d.sEjercicio = "2008";
    d.sTipoDictamen = "01";
    d.sAutoridad = "2";
    d.sRfcContador = "PELM700202CD2";
    d.sAlaf = "61";
    d.sContribEspecial = "2";
    const std::string ruta = e.ruta("PLANO/DCMORVZI.DIC");
    EntornoPaquete::escribe(ruta, "PK\x03\x04 cuerpo");
    EXPECT_TRUE(AgregaEncabezadoF(d, ruta));
    return ruta;
}

// A certificate file: binary around a subject that holds `sujeto`.
void certificado(const EntornoPaquete& e, const std::string& nombre, const std::string& sujeto) {
    EntornoPaquete::escribe(e.ruta("Certificado/" + nombre),
                            std::string("\x30\x82\x04\x00\x00\x13", 6) + sujeto + std::string("\x00\xff\x30", 3));
}

TEST(Firmante, the_party_is_found_by_the_rfcs_in_the_certificate) {
    struct Caso {
        const char* nombre;
        std::string rfc_contribuyente;
        std::string sujeto;
        std::string firmante, tipo;
    };
    const Caso casos[] = {
        {"taxpayer", "GOMJ800101AB1", "CN=JUAN GOMEZ / UID=GOMJ800101AB1", "0000001", "1"},
        {"taxpayer, other letter case", "GOMJ800101AB1", "uid=gomj800101ab1", "0000001", "1"},
        {"taxpayer without the first letter", "GOMJ800101AB1", "x500=OMJ800101AB1", "0000001", "1"},
        {"accountant", "GOMJ800101AB1", "UID=PELM700202CD2", "0000002", "2"},
        {"both", "GOMJ800101AB1", "GOMJ800101AB1 PELM700202CD2", "0000002", "1"},
        {"neither", "GOMJ800101AB1", "UID=OTRO010101ZZ9", "0000000", "0"},
        {"company on all 12 characters", "ABC010101XY9", "UID=ABC010101XY9 / x", "0000001", "1"},
        {"company missing its first character", "ABC010101XY9", "UID=BC010101XY9 / x", "0000000", "0"},
    };
    for (const auto& c : casos) {
        EntornoPaquete e;
        fs::create_directory(e.ruta("Certificado"));
        const std::string paquete = paquete_con(e, c.rfc_contribuyente);
        certificado(e, "firma.cer", c.sujeto);
        const std::string carpeta = e.ruta("Certificado/");
        EXPECT_EQ(ObtenFirmante("firma.cer", paquete, carpeta), c.firmante) << c.nombre;
        const std::string folio = fnArmaFolioFirma(ObtenEncabezadoF(paquete));
        EXPECT_EQ(ObtenTipoFirmante("firma.cer", folio, carpeta), c.tipo) << c.nombre;
    }
}

TEST(Firmante, missing_files_name_nobody) {
    EntornoPaquete e;
    fs::create_directory(e.ruta("Certificado"));
    const std::string carpeta = e.ruta("Certificado/");
    const std::string paquete = paquete_con(e, "GOMJ800101AB1");
    EXPECT_EQ(ObtenFirmante("falta.cer", paquete, carpeta), "0000000");
    EXPECT_EQ(ObtenTipoFirmante("falta.cer", fnArmaFolioFirma(ObtenEncabezadoF(paquete)), carpeta), "");
    EXPECT_NE(e.log().find("clsGeneraDic:ObtenTipoFirmante\t53\t"), std::string::npos);
    // Without a package there are no RFCs to look for: any certificate names nobody.
    certificado(e, "firma.cer", "GOMJ800101AB1 PELM700202CD2");
    EXPECT_EQ(ObtenFirmante("firma.cer", e.ruta("PLANO/falta.dic"), carpeta), "0000000");
    EXPECT_EQ(ObtenTipoFirmante("firma.cer", "", carpeta), "0");
}

TEST(FolioFirma, is_built_from_the_trailer) {
    EntornoPaquete e;
    const std::string folio = fnArmaFolioFirma(ObtenEncabezadoF(paquete_con(e, "ABC010101XY9")));
    ASSERT_EQ(folio.size(), kLargoFolioFirma);
    //                  RFC 1-13       accountant 14-26  marks  sit "1" year  end of period
    EXPECT_EQ(folio, "ABC010101XY9 " "PELM700202CD2" "000000" "2" "1" "2008" "31122008");
}

TEST(FolioFirma, stored_at_the_end_of_a_signed_file_reads_back) {
    EntornoPaquete e;
    const std::string folio = "GOMJ800101AB1" "PELM700202CD2" "22" "0" "12" "0" "0" "1" "2008" "31122008";
    ASSERT_EQ(folio.size(), kLargoFolioFirma);
    const std::string firmado = e.ruta("DePlano/../Entrada.sb1");
    const std::string sellado = std::string("\x30\x80 contenido sellado \x00\x01", 22);
    EntornoPaquete::escribe(firmado, sellado);
    ASSERT_TRUE(AgregaFolio(firmado, folio));
    EXPECT_EQ(fs::file_size(firmado), sellado.size() + kLargoFolioFirma);
    EXPECT_EQ(EntornoPaquete::lee(firmado).substr(sellado.size()), fnCodifica(folio, 1));
    EXPECT_EQ(ObtenFolio(firmado), folio);

    EntornoPaquete::escribe(e.ruta("DePlano/resto.tmp"), "x");
    EXPECT_EQ(QuitaFolio(firmado), folio);
    EXPECT_EQ(EntornoPaquete::lee(firmado), sellado);
    EXPECT_TRUE(fs::is_empty(e.ruta("DePlano")));
}

TEST(FolioFirma, failures_are_logged_and_leave_the_file) {
    EntornoPaquete e;
    EXPECT_EQ(ObtenFolio(e.ruta("falta.sb1")), "");
    EXPECT_EQ(QuitaFolio(e.ruta("falta.sb1")), "");
    EXPECT_FALSE(AgregaFolio(e.ruta("no/hay/carpeta.sb1"), "GOMJ800101AB1"));
    for (const char* etiqueta : {"clsGeneraDic:ObtenFolio\t53\t", "clsGeneraDic:QuitaFolio\t53\t",
                                 "clsGeneraDic:AgregaFolio\t53\t"})
        EXPECT_NE(e.log().find(etiqueta), std::string::npos) << etiqueta;

    // Without its work folder the record cannot be cut off; the signed file stays whole.
    fs::remove(e.ruta("DePlano"));
    EntornoPaquete::escribe(e.ruta("firmado.sb1"), "cuerpo" + fnCodifica(std::string(46, 'A'), 1));
    EXPECT_EQ(QuitaFolio(e.ruta("firmado.sb1")), "");
    EXPECT_EQ(EntornoPaquete::lee(e.ruta("firmado.sb1")).size(), 52u);
}

}  // namespace
}  // namespace korvel
