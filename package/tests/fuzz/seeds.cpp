// Writes the first corpus of the package's fuzz targets with the package's own writers:
// package_fuzz_seeds <folder> makes <folder>/<target>/ seed files, and <folder>/large/<target>/
// those too large to fuzz from.
#include <filesystem>
#include <string>

#include "common/globals.h"
#include "package/generation/archivo_plano.h"
#include "package/generation/binary_files.h"
#include "package/generation/encabezado.h"
#include "package/signature/firmante.h"
#include "package/signature/signature_component.h"
#include "platform/zip/zip_archive.h"
#include "testing/repeating_zip.h"

int main(int argc, char** argv) {
    using namespace korvel;
    namespace fs = std::filesystem;
    if (argc != 2) return 2;
    const fs::path raiz = argv[1];
    const fs::path programa = raiz / "programa";
    fs::create_directories(programa / "PLANO");
    common::gsRutaInstalacion = programa.string() + "/";
    common::gsRutaPlano = common::gsRutaInstalacion + "PLANO/";
    for (const char* t :
         {"fuzz_flat_table", "fuzz_package_frame", "fuzz_signer_records", "fuzz_first_signature", "fuzz_flat_loader"})
        fs::create_directories(raiz / t);

    std::string tabla = common::gsRutaPlano + "Carta.txt";
    {
        package::ArchivoPlano f(tabla, package::ArchivoPlano::Modo::Nuevo);
        f.EscribeRegistro({"CAR_ALAF", "61"});
        f.EscribeRegistro({"CAR_TIPDIC", "Ñandú é"});
    }
    package::pfAgregaSuma(tabla);
    std::string empresa = common::gsRutaPlano + "Empresa.txt";
    {
        package::ArchivoPlano f(empresa, package::ArchivoPlano::Modo::Nuevo);
        f.EscribeRegistro({"12", "AAA010101AAA", "", "", "1", "", "", "", "", "", "ACME", "0417K2290B0001Z3200M", ""});
    }
    package::pfAgregaSuma(empresa);
    fs::copy_file(tabla, raiz / "fuzz_flat_table" / "carta.txt");
    fs::copy_file(empresa, raiz / "fuzz_flat_table" / "empresa.txt");

    package::CamposDictamen d;
    d.sRfcContribuyente = "GOMJ800101AB1";
    d.sRfcContador = "PELM700202CD2";
    d.sFecIni = "01012008";
    d.sFecFin = "31122008";
    d.sEjercicio = "2008";
    d.sTipoDictamen = "1";
    d.sAlaf = "61";
    d.sContribEspecial = "0";
    zip::write_archive(common::gsRutaPlano + "DCMORVZI.DIC", {fs::path(tabla), fs::path(empresa)}, programa);
    const std::string paquete = common::gsRutaPlano + "DCMORVZI.DIC";
    package::AgregaEncabezado(d, paquete);
    package::AgregaEncabezadoF(d, paquete);
    fs::copy_file(paquete, raiz / "fuzz_package_frame" / "paquete.dic");
    fs::copy_file(paquete, raiz / "fuzz_flat_loader" / "paquete.dic");

    // A package whose flat table unpacks to far more than the package weighs: its check line
    // follows 48 MB of repeated rows.
    const std::string grande = common::gsRutaPlano + "GRANDE.DIC";
    const std::string carta = package::binary_files::lee_archivo(tabla);
    const std::string renglon = carta.substr(0, carta.find('\n') + 1);
    testing::write_repeating_zip(
        grande, {{"PLANO/Carta.txt", {testing::Piece{renglon, 4'000'000}, testing::Piece{carta, 1}}, std::nullopt}});
    package::AgregaEncabezado(d, grande);
    package::AgregaEncabezadoF(d, grande);
    // Run once apart from the fuzzing: a run over it takes far longer than over the others.
    fs::create_directories(raiz / "large" / "fuzz_flat_loader");
    fs::copy_file(grande, raiz / "large" / "fuzz_flat_loader" / "paquete_grande.dic");

    const std::string firmado = common::gsRutaPlano + "firmado.sb1";
    package::binary_files::escribe_archivo(firmado, "cuerpo firmado");
    package::AgregaFolio(firmado, package::fnArmaFolioFirma(package::ObtenEncabezadoF(paquete)));
    fs::copy_file(firmado, raiz / "fuzz_signer_records" / "firmado.sb1");

    // A first-signature file as the first signature writes it: the package sealed for the
    // authority by the fixtures' taxpayer, followed by its record.
    const std::string datos = std::string(KORVEL_SOURCE_DIR) + "/crypto/tests/data/";
    const std::string primera = common::gsRutaPlano + "primera.sb1";
    if (package::CreaFirmaAvanzada()->FirmaEnsobreta(datos + "user.cer", datos + "user.p8", "secreto", paquete, 3,
                                                     primera, 1, datos + "ca.cer") != 0)
        return 1;
    std::string folio = package::fnArmaFolioFirma(package::ObtenEncabezadoF(paquete));
    folio[26] = '2';
    folio[29] = '1';
    package::AgregaFolio(primera, folio);
    fs::copy_file(primera, raiz / "fuzz_first_signature" / "primera.sb1");
    fs::remove_all(programa);
    return 0;
}
