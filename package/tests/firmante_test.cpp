// Who signs a package, and the signature record kept at the end of a signed file.
#include "package/signature/firmante.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/base_lock.h"
#include "package/generation/encabezado.h"
#include "package/tests/package_fixture.h"
#include "platform/text/cp1252.h"
#include "testing/run_quiet.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::EntornoPaquete;

// A package whose trailer carries the taxpayer `rfc` and the accountant PELM700202CD2.
std::string paquete_con(const EntornoPaquete& e, const std::string& rfc) {
    package::CamposDictamen d;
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
    EXPECT_TRUE(package::AgregaEncabezadoF(d, ruta));
    return ruta;
}

// A real certificate made by OpenSSL for `sujeto` (OpenSSL's "/A=v/B=w" form, UTF-8 text
// stored as PrintableString or, for other letters, T61String), version 1, self-signed with
// MD5, in DER or PEM, at Certificado/<nombre>; one key serves every certificate of a test.
void certificado(const EntornoPaquete& e, const std::string& nombre, const std::string& sujeto, bool pem = false) {
    const std::string llave = e.ruta("llave.pem");
    const std::string cnf = e.ruta("nombstr.cnf");
    if (!fs::exists(llave)) {
        ASSERT_EQ(testing::run_quiet({"openssl", "genrsa", "-out", llave, "1024"}), 0);
        EntornoPaquete::escribe(cnf, "[req]\ndistinguished_name = dn\nstring_mask = nombstr\nprompt = no\n[dn]\n");
    }
    const std::string csr = e.ruta("firma.csr");
    ASSERT_EQ(testing::run_quiet(
                  {"openssl", "req", "-new", "-utf8", "-config", cnf, "-key", llave, "-subj", sujeto, "-out", csr}),
              0)
        << sujeto;
    ASSERT_EQ(testing::run_quiet({"openssl", "x509", "-req", "-in", csr, "-signkey", llave, "-md5", "-days", "30",
                                  "-outform", pem ? "PEM" : "DER", "-out", e.ruta("Certificado/" + nombre)}),
              0)
        << sujeto;
}

TEST(Firmante, the_party_is_the_whole_rfc_in_a_field_of_the_subject) {
    struct Caso {
        const char* nombre;
        std::string rfc_contribuyente;
        std::string sujeto;
        std::string firmante, tipo;
    };
    const Caso casos[] = {
        {"taxpayer", "GOMJ800101AB1", "/CN=JUAN GOMEZ/x500UniqueIdentifier=GOMJ800101AB1", "0000001", "1"},
        {"taxpayer, other letter case", "GOMJ800101AB1", "/x500UniqueIdentifier=gomj800101ab1", "0000001", "1"},
        {"part of an RFC is nobody", "GOMJ800101AB1", "/x500UniqueIdentifier=OMJ800101AB1", "0000000", "0"},
        {"accountant", "GOMJ800101AB1", "/x500UniqueIdentifier=PELM700202CD2", "0000002", "2"},
        {"both", "GOMJ800101AB1", "/CN=GOMJ800101AB1/x500UniqueIdentifier=PELM700202CD2", "0000002", "1"},
        {"neither", "GOMJ800101AB1", "/x500UniqueIdentifier=OTRO010101ZZ9", "0000000", "0"},
        {"company and its representative", "ABC010101XY9", "/x500UniqueIdentifier=ABC010101XY9 \\/ GOMJ800101AB1",
         "0000001", "1"},
        {"the taxpayer's RFC inside an e-mail address is not the taxpayer", "GOMJ800101AB1",
         "/CN=Pedro/emailAddress=GOMJ800101AB1@correo.mx/x500UniqueIdentifier=PELM700202CD2", "0000002", "2"},
        {"an RFC with Ñ", "ÑAÑ010101XY9", "/CN=Ñandú/x500UniqueIdentifier=ÑAÑ010101XY9", "0000001", "1"},
    };
    EntornoPaquete e;
    fs::create_directory(e.ruta("Certificado"));
    const std::string carpeta = e.ruta("Certificado/");
    for (const auto& c : casos) {
        const std::string paquete = paquete_con(e, c.rfc_contribuyente);
        const std::string folio = package::fnArmaFolioFirma(package::ObtenEncabezadoF(paquete));
        for (bool pem : {false, true}) {
            certificado(e, "firma.cer", c.sujeto, pem);
            EXPECT_EQ(package::ObtenFirmante("firma.cer", paquete, carpeta), c.firmante)
                << c.nombre << (pem ? " (PEM)" : "");
            EXPECT_EQ(package::ObtenTipoFirmante("firma.cer", folio, carpeta), c.tipo)
                << c.nombre << (pem ? " (PEM)" : "");
        }
    }
}

TEST(Firmante, missing_files_name_nobody) {
    EntornoPaquete e;
    fs::create_directory(e.ruta("Certificado"));
    const std::string carpeta = e.ruta("Certificado/");
    const std::string paquete = paquete_con(e, "GOMJ800101AB1");
    EXPECT_EQ(package::ObtenFirmante("falta.cer", paquete, carpeta), "0000000");
    EXPECT_EQ(
        package::ObtenTipoFirmante("falta.cer", package::fnArmaFolioFirma(package::ObtenEncabezadoF(paquete)), carpeta),
        "");
    EXPECT_NE(e.log().find("clsGeneraDic:ObtenTipoFirmante\t53\t"), std::string::npos);
    // Without a package there are no RFCs to look for: any certificate names nobody.
    certificado(e, "firma.cer", "/CN=GOMJ800101AB1/x500UniqueIdentifier=PELM700202CD2");
    EXPECT_EQ(package::ObtenFirmante("firma.cer", e.ruta("PLANO/falta.dic"), carpeta), "0000000");
    EXPECT_EQ(package::ObtenTipoFirmante("firma.cer", "", carpeta), "0");
    // A file that is no certificate names nobody either.
    EntornoPaquete::escribe(e.ruta("Certificado/basura.cer"), "GOMJ800101AB1");
    EXPECT_EQ(package::ObtenFirmante("basura.cer", paquete, carpeta), "0000000");
}

TEST(FolioFirma, is_built_from_the_trailer) {
    EntornoPaquete e;
    const std::string folio = package::fnArmaFolioFirma(package::ObtenEncabezadoF(paquete_con(e, "ABC010101XY9")));
    ASSERT_EQ(folio.size(), package::kLargoFolioFirma);
    //                  RFC 1-13       accountant 14-26  marks  sit "1" year  end of period
    EXPECT_EQ(folio,
              "ABC010101XY9 "
              "PELM700202CD2"
              "000000"
              "2"
              "1"
              "2008"
              "31122008");
}

TEST(FolioFirma, stored_at_the_end_of_a_signed_file_reads_back) {
    EntornoPaquete e;
    const std::string folio =
        "GOMJ800101AB1"
        "PELM700202CD2"
        "22"
        "0"
        "12"
        "0"
        "0"
        "1"
        "2008"
        "31122008";
    ASSERT_EQ(folio.size(), package::kLargoFolioFirma);
    const std::string firmado = e.ruta("DePlano/../Entrada.sb1");
    const std::string sellado = std::string("\x30\x80 contenido sellado \x00\x01", 22);
    EntornoPaquete::escribe(firmado, sellado);
    ASSERT_TRUE(package::AgregaFolio(firmado, folio));
    EXPECT_EQ(fs::file_size(firmado), sellado.size() + package::kLargoFolioFirma);
    EXPECT_EQ(EntornoPaquete::lee(firmado).substr(sellado.size()), common::fnCodifica(folio, 1));
    EXPECT_EQ(package::ObtenFolio(firmado), folio);

    EntornoPaquete::escribe(e.ruta("DePlano/resto.tmp"), "x");
    EXPECT_EQ(package::QuitaFolio(firmado), folio);
    EXPECT_EQ(EntornoPaquete::lee(firmado), sellado);
    EXPECT_TRUE(fs::is_empty(e.ruta("DePlano")));
}

TEST(FolioFirma, failures_are_logged_and_leave_the_file) {
    EntornoPaquete e;
    EXPECT_EQ(package::ObtenFolio(e.ruta("falta.sb1")), "");
    EXPECT_EQ(package::QuitaFolio(e.ruta("falta.sb1")), "");
    EXPECT_FALSE(package::AgregaFolio(e.ruta("no/hay/carpeta.sb1"), "GOMJ800101AB1"));
    // A full disk is a failure, not a signed file.
    EXPECT_FALSE(package::AgregaFolio("/dev/full", "GOMJ800101AB1"));
    for (const char* etiqueta : {"clsGeneraDic:ObtenFolio\t53\t", "clsGeneraDic:QuitaFolio\t53\t",
                                 "clsGeneraDic:AgregaFolio\t53\t", "clsGeneraDic:AgregaFolio\t61\t"})
        EXPECT_NE(e.log().find(etiqueta), std::string::npos) << etiqueta;
}

TEST(FolioFirma, a_link_planted_in_the_work_folder_is_never_written_through) {
    EntornoPaquete e;
    EntornoPaquete::escribe(e.ruta("ajeno.txt"), "intacto");
    fs::create_symlink(e.ruta("ajeno.txt"), e.ruta("DePlano/temp.txt"));
    EntornoPaquete::escribe(e.ruta("firmado.sb1"), "cuerpo" + common::fnCodifica(std::string(46, 'A'), 1));
    EXPECT_EQ(package::QuitaFolio(e.ruta("firmado.sb1")), std::string(46, 'A'));
    EXPECT_EQ(EntornoPaquete::lee(e.ruta("firmado.sb1")), "cuerpo");
    EXPECT_EQ(EntornoPaquete::lee(e.ruta("ajeno.txt")), "intacto");
    // Without the work folder the record is cut off all the same.
    fs::remove_all(e.ruta("DePlano"));
    EntornoPaquete::escribe(e.ruta("firmado.sb1"), "cuerpo" + common::fnCodifica(std::string(46, 'B'), 1));
    EXPECT_EQ(package::QuitaFolio(e.ruta("firmado.sb1")), std::string(46, 'B'));
    EXPECT_EQ(EntornoPaquete::lee(e.ruta("firmado.sb1")), "cuerpo");
}

}  // namespace
}  // namespace korvel
