// The submission window's logic: the action table, the signer checks, and the signing actions
// end to end with real certificates and keys, the sealed files opened again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <vector>

#include "crypto/include/mordan32.h"
#include "package/generation/binary_files.h"
#include "package/generation/encabezado.h"
#include "package/signature/firmante.h"
#include "package/signature/nombre_sb2.h"
#include "package/tests/certificados_prueba.h"
#include "package/tests/package_fixture.h"
#include "package/window/envio_recepcion.h"
#include "platform/components/components.h"
#include "platform/interaction/scripted_interaction.h"
#include "testing/bounded_child.h"
#include "testing/full_disk.h"
#include "testing/run_quiet.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using package::EnvioRecepcion;
using testing::EntornoPaquete;

const std::string kDatos = std::string(KORVEL_SOURCE_DIR) + "/crypto/tests/data/";
const std::string kClave = "secreto";  // password of the fixtures' keys

using testing::abre_sellado;

// A program folder with the submission folders, the taxpayer's credentials (the fixture whose
// subject carries PEJJ800101AAA), the accountant's (a certificate made for PELM700202CD2 over
// the other fixture key), the authority's recipient certificate, and a package whose trailer
// names both.
class Submission : public ::testing::Test {
protected:
    Submission() {
        ventana.Form_Load();
        const std::string p = common::gsRutaInstalacion;
        fs::copy_file(kDatos + "user.cer", p + "Remitente/Certificado/contribuyente.cer");
        fs::copy_file(kDatos + "user.p8", p + "Remitente/Llave/contribuyente.key");
        fs::copy_file(kDatos + "other.p8", p + "Remitente/Llave/contador.key");
        fs::copy_file(kDatos + "ca.cer", p + "Destinatario/NUR.cer");
        EntornoPaquete::escribe(p + "n.cnf",
                                "[req]\ndistinguished_name = dn\nstring_mask = nombstr\nprompt = no\n[dn]\n");
        EXPECT_EQ(
            testing::run_quiet({"openssl", "req", "-new", "-config", p + "n.cnf", "-key", kDatos + "other.key.pem",
                                "-subj", "/CN=Contador/serialNumber=PELM700202CD2", "-out", p + "c.csr"}),
            0);
        EXPECT_EQ(testing::run_quiet({"openssl", "x509", "-req", "-in", p + "c.csr", "-signkey",
                                      kDatos + "other.key.pem", "-md5", "-days", "30", "-outform", "DER", "-out",
                                      p + "Remitente/Certificado/contador.cer"}),
                  0);
        paquete_ = p + "Entrada/ACME.dic";
        EXPECT_TRUE(testing::escribe_paquete_a_firmar(paquete_));
    }
    void primer_firmante(const std::string& clave = kClave) {
        ventana.txtCertificado = "contribuyente.cer";
        ventana.txtLlave = "contribuyente.key";
        ventana.txtPassword = clave;
    }
    void segundo_firmante() {
        ventana.txtCertificado1 = "contador.cer";
        ventana.txtLlave1 = "contador.key";
        ventana.txtPassword1 = kClave;
    }
    void elige(int accion) {
        ventana.ListIndex = accion;
        ventana.cmbAccion_Click();
    }
    // Signs the package first into Salida/ACME.sb1, sealed for the recipient `destinatario`,
    // with the first signer's boxes as they stand, `mensaje` telling how it went; the signed
    // file's path.
    std::string primera_firma(const std::string& destinatario = "NUR.cer",
                              const std::string& mensaje = "El archivo ha sido correctamente procesado") {
        ventana.txtLlavePublicaElejida1 = destinatario;
        ventana.txtArchiEntrada = paquete_;
        const std::string sb1 = common::gsRutaInstalacion + "Salida/ACME.sb1";
        ventana.txtArchiSalida = sb1;
        usuario.answer_message(vbOK, mensaje);
        ventana.cmdEjecutar_Click();
        return sb1;
    }

    // Signs the first-signature file `sb1` second with the accountant's boxes, sealed for the
    // authority, `mensaje` telling how it went.
    void segunda_firma(const std::string& sb1, const std::string& mensaje) {
        elige(2);
        segundo_firmante();
        ventana.txtLlavePublicaElejida1 = "NUR.cer";
        ventana.txtArchiEntrada = sb1;
        ventana.txtArchiSalida = common::gsRutaInstalacion + "Consulta/x.sb2";
        usuario.answer_message(vbOK, mensaje);
        ventana.cmdEjecutar_Click();
        EXPECT_EQ(usuario.pending(), 0u);
    }

    EntornoPaquete entorno;
    test_support::ScriptedInteraction usuario;
    EnvioRecepcion ventana;
    std::string paquete_;
};

// A box that only informs waits for the user as the run's end does: what the run freed is
// handed back to the system before it, not after the user's OK. 48 MB freed in the heap, which
// keeps it for its next use, are no longer resident when the box shows.
TEST_F(Submission, what_a_run_freed_goes_back_before_a_box_that_only_informs) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: resident sizes say nothing here";
#endif
    const auto resident_kb = [] {
        long size = 0, pages = 0;
        std::ifstream("/proc/self/statm") >> size >> pages;
        return pages * (::sysconf(_SC_PAGESIZE) / 1024);
    };
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int k = 0; k < 768; ++k) {
        blocks.emplace_back(new char[64 << 10]);
        std::memset(blocks.back().get(), 1, 64 << 10);
    }
    const long held = resident_kb();
    blocks.clear();
    long at_box = 0;
    ventana.antesDeCaja = [&] { at_box = resident_kb(); };
    elige(0);  // prepare a package, with no input file named
    usuario.answer_message(vbOK, "Necesita especificar un Archivo de Entrada");
    ventana.cmdEjecutar_Click();
    EXPECT_LT(at_box, held - (40 << 10)) << "kB resident at the box, " << held << " before the memory was freed";
}

// A package the preview cannot unpack is refused aloud, once: the loader names the fault and
// no second box follows; nothing is installed.
TEST_F(Submission, the_preview_tells_why_a_damaged_package_cannot_be_shown) {
    elige(6);
    ventana.txtArchiEntrada = paquete_;
    usuario.answer_message(vbOK, "El archivo " + paquete_ + " no se puede cargar: no es un paquete completo");
    ventana.cmdEjecutar_Click();
    EXPECT_EQ(usuario.pending(), 0u);
    EXPECT_EQ(usuario.boxes().size(), 1u);
    EXPECT_FALSE(fs::exists(common::gsRutaInstalacion + "BASES"));
    // The preview's copy of the package goes with it.
    EXPECT_FALSE(fs::exists(common::gsRutaPlano + "DCMORVZI.DIC"));
}

// A preview whose folder (bases/ of the program folder) is longer than the register takes is
// refused before the package is copied or loaded, naming the user's package and the folder, and
// saying that nothing changed.
TEST_F(Submission, a_preview_folder_the_register_cannot_hold_is_refused_naming_the_package) {
    elige(6);
    const std::string raiz = common::gsRutaInstalacion;
    const std::string programa = raiz + std::string(75 - raiz.size() - 1, 'p') + "/";
    fs::create_directories(programa);
    struct Vuelve {
        std::string antes = common::gsRutaInstalacion;
        ~Vuelve() { common::gsRutaInstalacion = antes; }
    } vuelve;
    common::gsRutaInstalacion = programa;
    ASSERT_EQ((programa + "bases/").size(), 81u);
    ventana.txtArchiEntrada = paquete_;
    usuario.answer_message(vbOK, "No se puede visualizar el archivo " + paquete_ + ": La ruta de la carpeta " +
                                     programa + "bases/ tiene 81 caracteres");
    ventana.cmdEjecutar_Click();
    ASSERT_EQ(usuario.boxes().size(), 1u);
    EXPECT_TRUE(usuario.boxes()[0].prompt.ends_with(" Sus archivos no se modificaron.")) << usuario.boxes()[0].prompt;
    EXPECT_EQ(usuario.boxes()[0].prompt.find("Deplano"), std::string::npos);
    EXPECT_FALSE(fs::exists(programa + "Plano/DCMORVZI.DIC"));
    EXPECT_FALSE(fs::exists(programa + "bases"));
}

// A file that is not framed as a package (its trailer missing or garbage, its header filler) or
// is larger than any package is refused before it is copied or unpacked, with a message that
// names the user's file and what is wrong with it; the user's file stays as it was. A 600 MB
// file is refused in a child held to 128 MB, without being read.
TEST_F(Submission, the_preview_refuses_a_file_without_a_package_frame_before_reading_it) {
    elige(6);
    const std::string bytes = package::binary_files::lee_archivo(paquete_);
    const std::string sin_final = bytes.substr(0, bytes.size() - package::kLargoEncabezadoF);
    const struct {
        const char* what;
        std::string archivo;
        const char* motivo;
    } casos[] = {
        {"no trailer", sin_final + std::string(300, 'x'), "no termina con el registro final de un paquete"},
        {"a garbage trailer", sin_final + std::string(package::kLargoEncabezadoF, '\x7f'),
         "no termina con el registro final de un paquete"},
        {"a filler header", std::string(package::kLargoEncabezadoDic, 'H') + bytes.substr(package::kLargoEncabezadoDic),
         "no empieza con el encabezado de un paquete"},
        {"ten bytes", "0123456789", "es demasiado corto para ser un paquete"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.what);
        const std::string archivo = entorno.ruta("Entrada/otro.dic");
        EntornoPaquete::escribe(archivo, c.archivo);
        ventana.txtArchiEntrada = archivo;
        test_support::ScriptedInteraction usuario_caso;
        usuario_caso.answer_message(vbOK, "El archivo " + archivo + " no se puede cargar: " + c.motivo);
        ventana.cmdEjecutar_Click();
        EXPECT_EQ(usuario_caso.pending(), 0u);
        EXPECT_EQ(package::binary_files::lee_archivo(archivo), c.archivo);
        EXPECT_FALSE(fs::exists(common::gsRutaPlano + "DCMORVZI.DIC"));
    }

    const std::string grande = entorno.ruta("Entrada/grande.dic");
    { std::ofstream(grande, std::ios::binary) << bytes.substr(0, package::kLargoEncabezadoDic); }
    fs::resize_file(grande, 600u << 20);  // sparse: takes no room on disk
    const auto outcome = testing::run_in_bounded_child(
        [&] {
            test_support::ScriptedInteraction usuario_hijo;
            usuario_hijo.answer_message(vbOK, "");
            ventana.txtArchiEntrada = grande;
            ventana.cmdEjecutar_Click();
            std::string dicho;
            for (const auto& b : usuario_hijo.boxes()) dicho += b.prompt + "\n";
            return dicho;
        },
        128, 60);
    ASSERT_TRUE(outcome.finished) << outcome.report;
    EXPECT_EQ(outcome.report, "El archivo " + grande +
                                  " no se puede cargar: mide 629145600 bytes, más de lo que puede "
                                  "medir un paquete (16383988 bytes).\n");
    EXPECT_LT(outcome.peak_mb, 128);
}

TEST_F(Submission, each_action_sets_its_groups_captions_and_filters) {
    struct Caso {
        int accion;
        bool ejecutar;
        std::string filtro_entrada, filtro_salida;
        bool firma, firma1, destinatario, entrada;
        std::string caption_entrada;
    };
    const Caso casos[] = {
        {0, true, "(*.xls)|*.xls", "Dictamenes (*.dic)|*.dic", false, false, false, true, "Archivo EXCEL a preparar"},
        {1, true, "Dictamenes (*.dic)|*.dic", "Dictamenes (*.sb1)|*.sb1", true, false, true, true,
         "Archivo original a firmar"},
        {2, true, "Dictamenes (*.sb1)|*.sb1", "Dictamenes (*.sb2)|*.sb2", false, true, true, true,
         "Archivo a firmar previamente firmado"},
        {3, false, "", "", false, false, false, false, "Archivo de Entrada"},
        {4, true, "Dictamenes (*.dic)|*.dic", "Dictamenes (*.sb2)|*.sb2", true, true, true, true,
         "Archivo Original a firmar"},
        {5, false, "", "", false, false, false, false, "Archivo de Entrada"},
        {6, true, "Dictamenes (*.dic)|*.dic", "(*.xls)|*.xls", false, false, false, true,
         "Archivo del Dictamen a restaurar"},
        {7, true, "Dictamenes (*.dic)|*.dic", "Dictamenes (*.fr1)|*.fr1", true, false, false, false,
         "Archivo temporal a validar"},
    };
    ASSERT_EQ(ventana.cmbAccion.size(), 8u);
    for (const auto& c : casos) {
        ventana.txtArchiEntrada = "algo";
        elige(c.accion);
        SCOPED_TRACE(c.accion);
        EXPECT_EQ(ventana.cmdEjecutarHabilitado, c.ejecutar);
        EXPECT_EQ(ventana.msFiltroEntrada, c.filtro_entrada);
        EXPECT_EQ(package::gsFiltroSalida, c.filtro_salida);
        EXPECT_EQ(ventana.firma.habilitado, c.firma);
        EXPECT_EQ(ventana.firma1.habilitado, c.firma1);
        EXPECT_EQ(ventana.destinatario.habilitado, c.destinatario);
        EXPECT_EQ(ventana.entrada.habilitado, c.entrada);
        EXPECT_EQ(ventana.entrada.titulo, c.caption_entrada);
        EXPECT_EQ(ventana.ListIndex, c.accion == 3 || c.accion == 5 ? -1 : c.accion)
            << "a separator leaves no line chosen";
    }
    EXPECT_EQ(ventana.txtArchiEntrada, common::gsRutaInstalacion + "Entrada/Prueba.dic");
    // Typed credentials survive a change from action 1 to 4 and are emptied by choosing 1 again.
    elige(1);
    primer_firmante();
    elige(4);
    EXPECT_EQ(ventana.txtLlave, "contribuyente.key");
    elige(1);
    EXPECT_EQ(ventana.txtLlave, "");
    EXPECT_EQ(ventana.lstLlavesPublicas, std::vector<std::string>{"NUR.cer"});
}

// A work folder that cannot be made is told when the window loads, and loading goes on.
TEST_F(Submission, a_folder_that_cannot_be_made_is_told_on_loading) {
    fs::remove_all(common::gsRutaInstalacion + "Consulta");
    std::ofstream(common::gsRutaInstalacion + "Consulta") << "un archivo donde va la carpeta";
    usuario.answer_message(vbOK, "El sistema no pudo ser configurado para su funcionamiento: no se puede crear la "
                                 "carpeta " + common::gsRutaInstalacion + "Consulta/: en su lugar hay un archivo que "
                                 "no es una carpeta.");
    package::EnvioRecepcion otra;
    otra.Form_Load();
    ASSERT_FALSE(usuario.boxes().empty());
    EXPECT_EQ(usuario.boxes().back().icon, MsgIcon::Critical);
    EXPECT_EQ(otra.cmbAccion.size(), 8u) << "loading went on";
}

TEST_F(Submission, the_credential_test_accepts_the_right_password_and_refuses_a_wrong_one) {
    elige(7);
    primer_firmante();
    usuario.answer_message(vbOK, "La Contraseña y/o Garantía proporcionada es correcta");
    ventana.cmdEjecutar_Click();
    EXPECT_FALSE(fs::exists(common::gsRutaInstalacion + "Entrada/Prueba.dic")) << "the test file is removed";

    primer_firmante("equivocada");
    usuario.answer_message(vbOK, "La Contraseña de la Llave Privada es incorrecta");
    ventana.cmdEjecutar_Click();
    EXPECT_FALSE(fs::exists(common::gsRutaInstalacion + "Entrada/Prueba.dic"));
    EXPECT_EQ(entorno.log().find("equivocada"), std::string::npos) << "no password in the log";
}

TEST_F(Submission, first_and_second_signature_give_files_that_open_again_and_are_named_from_the_record) {
    elige(1);
    primer_firmante();
    const std::string sb1 = primera_firma();
    ASSERT_TRUE(fs::exists(sb1));
    const std::string folio = package::ObtenFolio(sb1);
    EXPECT_EQ(folio.substr(26, 1), "2") << "first signature marked";
    EXPECT_EQ(folio.substr(29, 1), "1") << "signed by the taxpayer";
    // The sealed part opens again to the package itself.
    const std::string sellado = entorno.ruta("sellado.bin");
    const std::string bytes = package::binary_files::lee_archivo(sb1);
    EntornoPaquete::escribe(sellado, bytes.substr(0, bytes.size() - package::kLargoFolioFirma));
    EXPECT_EQ(abre_sellado(sellado, entorno.ruta("")), package::binary_files::lee_archivo(paquete_));
    for (const char* f : {"macpaso.tmp", "temporal.tmp", "temporal_2.tmp"})
        EXPECT_FALSE(fs::exists(common::gsRutaInstalacion + f)) << f;

    // The taxpayer cannot sign twice.
    elige(2);
    ventana.txtCertificado1 = "contribuyente.cer";
    ventana.txtLlave1 = "contribuyente.key";
    ventana.txtPassword1 = kClave;
    ventana.txtLlavePublicaElejida1 = "NUR.cer";
    ventana.txtArchiEntrada = sb1;
    ventana.txtArchiSalida = common::gsRutaInstalacion + "Consulta/x.sb2";
    usuario.answer_message(vbOK, "faltante de firmar");
    ventana.cmdEjecutar_Click();

    segundo_firmante();
    usuario.answer_message(vbOK, "Se ha generado con éxito el archivo");
    ventana.cmdEjecutar_Click();
    const std::string esperado =
        common::gsRutaInstalacion + "Consulta/" +
        package::ObtenNombreSB2(folio.substr(0, 27) + "2" + folio.substr(28, 2) + "2" + folio.substr(31));
    EXPECT_EQ(ventana.txtArchiSalida, esperado);
    ASSERT_TRUE(fs::exists(esperado));
    EXPECT_EQ(abre_sellado(esperado, entorno.ruta("")), bytes.substr(0, bytes.size() - package::kLargoFolioFirma))
        << "the second envelope holds the first sealed file without its record";
}

// Key and certificate paths typed in full sign as the same files picked with "..." do, from any
// folder; the signer is identified from the typed certificate.
TEST_F(Submission, a_signature_takes_typed_key_and_certificate_paths) {
    const std::string otra = entorno.ruta("mis llaves") + "/";
    fs::create_directories(otra);
    fs::copy_file(kDatos + "user.cer", otra + "firma.cer");
    fs::copy_file(kDatos + "user.p8", otra + "firma.key");
    elige(1);
    ventana.txtCertificado = otra + "firma.cer";
    ventana.txtLlave = otra + "firma.key";
    ventana.txtPassword = kClave;
    const std::string sb1 = primera_firma();
    ASSERT_TRUE(fs::exists(sb1));
    EXPECT_EQ(package::ObtenFolio(sb1).substr(29, 1), "1") << "signed by the taxpayer";
}

TEST_F(Submission, a_failed_signature_leaves_an_earlier_output_and_a_package_without_trailer_is_refused) {
    elige(1);
    primer_firmante();
    const std::string sb1 =
        primera_firma("no-existe.cer", "La garantía/certificado del destinatario " + common::gsRutaInstalacion +
                                           "Destinatario/no-existe.cer no se puede usar: el archivo no existe.");
    EXPECT_FALSE(fs::exists(sb1));

    EntornoPaquete::escribe(common::gsRutaInstalacion + "Entrada/sin.dic", "no es un paquete");
    ventana.txtLlavePublicaElejida1 = "NUR.cer";
    ventana.txtArchiEntrada = common::gsRutaInstalacion + "Entrada/sin.dic";
    usuario.answer_message(vbOK, "no es de formato válido para ser firmado");
    ventana.cmdEjecutar_Click();
}

// A credential the signature cannot use is named with its fault before anything is signed: a
// signer certificate out of its dates (with the right key and password) by the signer checks, a
// recipient certificate cut short by the recipient check. No .sb1 is written, no work file stays.
TEST_F(Submission, a_signer_certificate_out_of_its_dates_or_a_cut_recipient_is_refused_before_signing) {
    const std::string p = common::gsRutaInstalacion, trabajo = entorno.ruta("openssl") + "/";
    fs::create_directories(trabajo);
    ASSERT_TRUE(testing::emite_certificado(trabajo, kDatos + "user.key.pem",
                                           "/CN=Juan Perez/serialNumber=PEJJ800101AAA", "20000101000000Z",
                                           "20011231235959Z", p + "Remitente/Certificado/vencido.cer"));
    elige(1);
    primer_firmante();
    ventana.txtCertificado = "vencido.cer";
    const std::string sb1 = primera_firma(
        "NUR.cer", "La garantía/certificado " + p +
                       "Remitente/Certificado/vencido.cer no se puede usar: su vigencia es del 01/01/2000 al "
                       "31/12/2001: ya venció.");
    EXPECT_FALSE(fs::exists(sb1));

    EntornoPaquete::escribe(p + "Destinatario/cortado.cer",
                            package::binary_files::lee_archivo(kDatos + "ca.cer").substr(0, 300));
    primer_firmante();
    EXPECT_FALSE(fs::exists(primera_firma(
        "cortado.cer", "La garantía/certificado del destinatario " + p +
                           "Destinatario/cortado.cer no se puede usar: está incompleto: su encabezado declara 553 "
                           "bytes y el archivo tiene 300.")));
    EXPECT_EQ(usuario.pending(), 0u);
    for (const char* f : {"macpaso.tmp", "temporal.tmp", "temporal_2.tmp"}) EXPECT_FALSE(fs::exists(p + f)) << f;
}

// The second signature checks the first-signature file's signed part against its own header
// before it signs: a part cut short or grown (its record intact) is refused naming the fault,
// and no .sb2 is made.
TEST_F(Submission, a_first_signature_file_whose_signed_part_is_cut_gets_no_second_signature) {
    elige(1);
    primer_firmante();
    const std::string sb1 = primera_firma();
    ASSERT_TRUE(fs::exists(sb1));
    const std::string bytes = package::binary_files::lee_archivo(sb1);
    const std::size_t firmado = bytes.size() - package::kLargoFolioFirma;
    const std::string registro = bytes.substr(firmado);
    const struct {
        const char* que;
        std::string archivo;
        std::string causa;
    } casos[] = {
        {"300 bytes cut from the signed part", bytes.substr(0, firmado - 300) + registro,
         "su parte firmada declara " + std::to_string(firmado) + " bytes y tiene " + std::to_string(firmado - 300) +
             " (el archivo está incompleto)."},
        {"one byte more", bytes.substr(0, firmado) + "x" + registro,
         "su parte firmada declara " + std::to_string(firmado) + " bytes y tiene " + std::to_string(firmado + 1)},
        {"a record alone", registro, "no contiene una parte firmada"},
    };
    const std::string danado = common::gsRutaInstalacion + "Salida/DANADO.sb1";
    for (const auto& c : casos) {
        SCOPED_TRACE(c.que);
        EntornoPaquete::escribe(danado, c.archivo);
        segunda_firma(danado, "El archivo " + danado + " no es de formato válido para ser ensobretado: " + c.causa);
        EXPECT_TRUE(fs::is_empty(common::gsRutaInstalacion + "Consulta")) << "no .sb2";
    }
}

// Where every element of the DER value `d` starts and how long its header is, outer first,
// descending into each constructed element: the places a length can be damaged.
std::vector<std::pair<std::size_t, std::size_t>> cabezas_der(const std::string& d, std::size_t pos, std::size_t fin) {
    std::vector<std::pair<std::size_t, std::size_t>> cabezas;
    while (pos + 2 <= fin) {
        const unsigned char tag = static_cast<unsigned char>(d[pos]), n = static_cast<unsigned char>(d[pos + 1]);
        std::size_t cabeza = 2, largo = n;
        if (n & 0x80) {
            largo = 0;
            for (std::size_t i = 0; i < (n & 0x7Fu); ++i)
                largo = (largo << 8) | static_cast<unsigned char>(d[pos + 2 + i]);
            cabeza += n & 0x7F;
        }
        cabezas.emplace_back(pos, cabeza);
        if (tag & 0x20) {
            const auto dentro = cabezas_der(d, pos + cabeza, pos + cabeza + largo);
            cabezas.insert(cabezas.end(), dentro.begin(), dentro.end());
        }
        pos += cabeza + largo;
    }
    return cabezas;
}

// A first-signature file damaged inside, its outer header and its record intact, gets no second
// signature: any bit of any inner DER length flipped (each is refused by the check, a few through
// the window), or a field of the record as the first signature did not write it. The damage is
// named and no .sb2 is made; the good file still gets its second signature, and OpenSSL reads
// both signed parts.
TEST_F(Submission, a_first_signature_file_damaged_inside_gets_no_second_signature) {
    elige(1);
    primer_firmante();
    const std::string sb1 = primera_firma();
    ASSERT_TRUE(fs::exists(sb1));
    const std::string bytes = package::binary_files::lee_archivo(sb1);
    const std::size_t firmado = bytes.size() - package::kLargoFolioFirma;
    const std::string danado = common::gsRutaInstalacion + "Salida/DANADO.sb1";
    EntornoPaquete::escribe(danado, bytes);
    EXPECT_EQ(package::FallaPrimeraFirma(danado), "");
    const auto cabezas = cabezas_der(bytes, 0, firmado);
    ASSERT_GT(cabezas.size(), 40u);
    std::vector<std::string> ventana_casos;
    for (std::size_t k = 1; k < cabezas.size(); ++k) {
        const auto [pos, cabeza] = cabezas[k];
        for (std::size_t b = pos + 1; b < pos + cabeza; ++b)
            for (int bit = 0; bit < 8; ++bit) {
                std::string malo = bytes;
                malo[b] = static_cast<char>(malo[b] ^ (1 << bit));
                EntornoPaquete::escribe(danado, malo);
                EXPECT_TRUE(package::FallaPrimeraFirma(danado).starts_with("su parte firmada "))
                    << "bit " << bit << " of byte " << b << " (the header at " << pos << ")";
                if (bit == 0 && b == pos + cabeza - 1 && (k <= 3 || k == cabezas.size() / 2 || k + 1 == cabezas.size()))
                    ventana_casos.push_back(malo);
            }
    }
    auto segunda = [&](const std::string& archivo, const std::string& mensaje) {
        EntornoPaquete::escribe(danado, archivo);
        segunda_firma(danado, mensaje);
    };
    const std::string refusal = "El archivo " + danado + " no es de formato válido para ser ensobretado: ";
    for (const std::string& malo : ventana_casos) {
        segunda(malo, refusal + "su parte firmada ");
        EXPECT_TRUE(fs::is_empty(common::gsRutaInstalacion + "Consulta")) << "no .sb2";
    }
    // The record's fields, each changed as one flipped bit would change it after decoding.
    const std::string folio = package::ObtenFolio(sb1);
    ASSERT_EQ(package::FallaFolioFirma(folio), "");
    const struct {
        std::size_t posicion;
        char caracter;
        const char* campo;
    } registros[] = {
        {26, '3', "la marca de la primera firma (desde el carácter 27)"},
        {27, '2', "la marca de la segunda firma"},
        {29, '3', "la parte de la primera firma"},
        {30, '1', "la parte de la segunda firma"},
        {32, '8', "la situación especial"},
        {36, 'x', "el ejercicio"},
        {38, '4', "la fecha del fin del periodo"},  // day 41
        {12, '/', "el RFC del contribuyente"},
        {15, '.', "el RFC del contador"},
    };
    for (const auto& r : registros) {
        SCOPED_TRACE(r.campo);
        std::string otro = folio;
        otro[r.posicion] = r.caracter;
        EXPECT_NE(package::FallaFolioFirma(otro).find(r.campo), std::string::npos) << package::FallaFolioFirma(otro);
    }
    // Through the window: the record's byte 26 flipped in the file.
    std::string malo = bytes;
    malo[firmado + 26] = static_cast<char>(malo[firmado + 26] ^ 1);
    segunda(malo, refusal + "su registro de firma está dañado");
    EXPECT_TRUE(fs::is_empty(common::gsRutaInstalacion + "Consulta")) << "no .sb2";

    // The good file: OpenSSL reads its signed part, it gets its second signature, and OpenSSL
    // reads the signed part inside that too.
    const std::string sellado = entorno.ruta("sellado.der");
    EntornoPaquete::escribe(sellado, bytes.substr(0, firmado));
    for (const char* orden : {"asn1parse", "pkcs7"})
        EXPECT_EQ(testing::run_quiet({"openssl", orden, "-inform", "DER", "-in", sellado, "-noout"}), 0) << orden;
    segunda(bytes, "Se ha generado con éxito el archivo");
    const std::string sb2 = ventana.txtArchiSalida;
    ASSERT_TRUE(fs::exists(sb2));
    EntornoPaquete::escribe(sellado, abre_sellado(sb2, entorno.ruta("")));
    EXPECT_EQ(testing::run_quiet({"openssl", "pkcs7", "-inform", "DER", "-in", sellado, "-noout"}), 0);
}


// The second signature names its file after the record: a record whose RFC became another valid
// RFC is refused unless the certificate that signed first bears the RFC of the party the record
// names; the accountant's changed RFC matches no second signer. No .sb2 is made for either.
TEST_F(Submission, a_record_naming_another_rfc_than_its_first_signer_gets_no_second_signature) {
    elige(1);
    primer_firmante();
    const std::string sb1 = primera_firma();
    ASSERT_TRUE(fs::exists(sb1));
    const std::string bytes = package::binary_files::lee_archivo(sb1);
    const std::string firmado = bytes.substr(0, bytes.size() - package::kLargoFolioFirma);
    const std::string folio = package::ObtenFolio(sb1);
    ASSERT_EQ(folio.substr(0, 13), "PEJJ800101AAA");
    const std::string otro = common::gsRutaInstalacion + "Salida/OTRO.sb1";
    const std::string refusal = "El archivo " + otro + " no es de formato válido para ser ensobretado: ";
    const struct {
        std::size_t posicion;
        char letra;
        std::string mensaje;
    } casos[] = {
        {3, 'K', refusal + "su registro de firma dice que firmó primero el RFC del contribuyente PEJK800101AAA"},
        {12, 'B', refusal + "su registro de firma dice que firmó primero el RFC del contribuyente PEJJ800101AAB"},
        {16, 'N', "La Garantía/Certificado digital del firmante no corresponde al Contribuyente o C.P.R. capturados"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.mensaje);
        std::string cambiado = folio;
        cambiado[c.posicion] = c.letra;
        ASSERT_EQ(package::FallaFolioFirma(cambiado), "") << "a valid RFC letter";
        EntornoPaquete::escribe(otro, firmado + common::fnCodifica(cambiado, 1));
        segunda_firma(otro, c.mensaje);
        EXPECT_TRUE(fs::is_empty(common::gsRutaInstalacion + "Consulta")) << "no .sb2";
    }
    // The record as the first signature wrote it still gets its second signature.
    segunda_firma(sb1, "Se ha generado con éxito el archivo");
}

// A signer's certificate whose serial length is written in long form (a form DER does not
// allow) would sign a first-signature file that the second signature refuses as damaged: the
// first signature refuses the certificate, naming it, and writes nothing.
TEST_F(Submission, a_certificate_the_second_signature_could_not_read_back_signs_nothing) {
    std::string der = package::binary_files::lee_archivo(kDatos + "user.cer");
    // The serial 00 C5 12 34 (02 04 ...) becomes 02 81 04 ...; the two enclosing lengths grow by one.
    const std::string serie("\x02\x04\x00\xC5\x12\x34", 6);
    const auto i = der.find(serie);
    ASSERT_NE(i, std::string::npos);
    der.insert(i + 1, "\x81");
    for (const std::size_t cabeza : {std::size_t{0}, std::size_t{4}}) {
        ASSERT_EQ(static_cast<unsigned char>(der[cabeza + 1]), 0x82) << "a two-byte length";
        const unsigned largo = (static_cast<unsigned char>(der[cabeza + 2]) << 8 | static_cast<unsigned char>(der[cabeza + 3])) + 1;
        der[cabeza + 2] = static_cast<char>(largo >> 8);
        der[cabeza + 3] = static_cast<char>(largo & 0xFF);
    }
    const std::string cer = common::gsRutaInstalacion + "Remitente/Certificado/largo.cer";
    EntornoPaquete::escribe(cer, der);
    for (const int accion : {1, 7}) {
        SCOPED_TRACE(accion);
        elige(accion);
        primer_firmante();
        ventana.txtCertificado = "largo.cer";
        if (accion == 7) {
            usuario.answer_message(vbOK, "no está escrito en la forma estricta (DER)");
            ventana.cmdEjecutar_Click();
        } else {
            primera_firma("NUR.cer", "no está escrito en la forma estricta (DER)");
        }
        EXPECT_EQ(usuario.pending(), 0u);
        EXPECT_NE(usuario.boxes().back().prompt.find(cer), std::string::npos) << "names the file";
        EXPECT_FALSE(fs::exists(common::gsRutaInstalacion + "Salida/ACME.sb1"));
    }
}

// Every file under `carpeta` (but the disk's filler and the log) with its bytes.
std::map<std::string, std::string> archivos_de(const std::string& carpeta) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(carpeta)) {
        const std::string n = e.path().lexically_relative(carpeta).string();
        if (n == "relleno" || n.ends_with("/relleno") || n == "Korvel.Log" || n.starts_with("config")) continue;
        out[n] = e.is_regular_file() ? package::binary_files::lee_archivo(e.path().string()) : std::string("<dir>");
    }
    return out;
}

// A full disk under the program folder, the temporary folder or the action's output folder, at 0
// and 16 KB free, for the first and second signature and the credential test: the user meets one
// box, in Spanish, that names the full disk (or, where the disk had room enough, the action's own
// closing box), and no file is left changed or behind.
TEST(SubmissionFullDisk, a_full_disk_at_each_folder_a_signature_writes_is_named_once_and_changes_nothing) {
    EntornoPaquete entorno;
    const std::string base = entorno.ruta("discos") + "/";
    // The accountant's certificate, made once.
    fs::create_directories(base + "ca");
    ASSERT_TRUE(testing::emite_certificado(base + "ca/", kDatos + "other.key.pem", "/CN=Contador/serialNumber=PELM700202CD2",
                                           "20200101000000Z", "20451231000000Z", base + "contador.cer"));
    enum Carpeta { kPrograma, kTemporal, kSalida };
    const char* const nombres[] = {"the program folder", "the temporary folder", "the output folder"};
    struct Titulo {
        std::string antes = std::exchange(common::gsTitulo, "K O R V E L '2008");
        ~Titulo() { common::gsTitulo = antes; }
    } titulo;
    const char* const tmpdir = std::getenv("TMPDIR");
    const std::string tmpdir_antes = tmpdir ? tmpdir : "";
    int caso = 0;
    for (const int accion : {1, 2, 7})
        for (const Carpeta carpeta : {kPrograma, kTemporal, kSalida})
            for (const off_t libres : {off_t{0}, off_t{16384}}) {
                SCOPED_TRACE("action " + std::to_string(accion) + ", " + nombres[carpeta] + " with " +
                             std::to_string(libres) + " bytes free");
                const std::string p = base + "p" + std::to_string(++caso) + "/", t = base + "t" + std::to_string(caso);
                testing::DiscoLleno programa(p, "2m");
                if (!programa.montado()) GTEST_SKIP() << "mounting a disk of its own needs privileges";
                common::gsRutaInstalacion = p;
                common::gsRutaPlano = p + "PLANO/";
                test_support::ScriptedInteraction usuario;
                EnvioRecepcion v;
                v.Form_Load();
                fs::create_directories(p + "PLANO");
                fs::copy_file(kDatos + "user.cer", p + "Remitente/Certificado/contribuyente.cer");
                fs::copy_file(kDatos + "user.p8", p + "Remitente/Llave/contribuyente.key");
                fs::copy_file(base + "contador.cer", p + "Remitente/Certificado/contador.cer");
                fs::copy_file(kDatos + "other.p8", p + "Remitente/Llave/contador.key");
                fs::copy_file(kDatos + "ca.cer", p + "Destinatario/NUR.cer");
                const std::string paquete = p + "Entrada/ACME.dic", sb1 = p + "Salida/ACME.sb1";
                ASSERT_TRUE(testing::escribe_paquete_a_firmar(paquete, 40000));
                const auto elige = [&](int a) {
                    v.ListIndex = a;
                    v.cmbAccion_Click();
                    v.txtLlavePublicaElejida1 = "NUR.cer";
                };
                const auto primer_firmante = [&] {
                    elige(1);
                    v.txtCertificado = "contribuyente.cer";
                    v.txtLlave = "contribuyente.key";
                    v.txtPassword = kClave;
                    v.txtArchiEntrada = paquete;
                    v.txtArchiSalida = sb1;
                };
                if (accion == 2) {
                    primer_firmante();
                    usuario.answer_message(vbOK, "El archivo ha sido correctamente procesado");
                    v.cmdEjecutar_Click();
                    ASSERT_TRUE(fs::exists(sb1));
                }
                // The disk that fills, mounted over its folder once the scene is set.
                const auto antes = archivos_de(p);
                std::optional<testing::DiscoLleno> otro;
                std::string montada;
                if (carpeta == kTemporal) {
                    otro.emplace(montada = t, "1m");
                    ::setenv("TMPDIR", t.c_str(), 1);
                } else if (carpeta == kSalida) {
                    otro.emplace(montada = p + (accion == 1 ? "Salida" : accion == 2 ? "Consulta" : "Entrada"), "1m");
                }
                (otro ? *otro : programa).llena(libres);
                const std::size_t cajas = usuario.boxes().size();
                std::string exito;
                if (accion == 7) {
                    elige(7);
                    v.txtCertificado = "contribuyente.cer";
                    v.txtLlave = "contribuyente.key";
                    v.txtPassword = kClave;
                    exito = "La Contraseña y/o Garantía proporcionada es correcta";
                } else if (accion == 1) {
                    primer_firmante();
                    exito = "El archivo ha sido correctamente procesado";
                } else {
                    elige(2);
                    v.txtCertificado1 = "contador.cer";
                    v.txtLlave1 = "contador.key";
                    v.txtPassword1 = kClave;
                    v.txtArchiEntrada = sb1;
                    v.txtArchiSalida = p + "Consulta/x.sb2";
                    exito = "Se ha generado con éxito el archivo";
                }
                // 16 KB take what the credential test writes, and what the temporary folder takes.
                const bool cabe = libres > 0 && (carpeta == kTemporal || accion == 7);
                usuario.answer_message(vbOK, cabe ? exito : "el disco está lleno");
                v.cmdEjecutar_Click();
                if (carpeta == kTemporal) ::setenv("TMPDIR", tmpdir_antes.c_str(), 1);
                if (tmpdir_antes.empty() && carpeta == kTemporal) ::unsetenv("TMPDIR");
                EXPECT_EQ(usuario.pending(), 0u);
                ASSERT_EQ(usuario.boxes().size(), cajas + 1) << "one box";
                const auto& caja = usuario.boxes().back();
                EXPECT_FALSE(caja.title.empty());
                for (const char* ingles : {"error:", "Input/output", "No space", "Disk full", "Path/File", "("})
                    EXPECT_EQ(caja.prompt.find(ingles), std::string::npos) << caja.prompt;
                if (cabe) continue;
                EXPECT_EQ(caja.icon, MsgIcon::Critical);
                // Nothing changed: the program folder holds what it held, the temporary folder
                // nothing but its filler.
                if (otro) {
                    EXPECT_TRUE(archivos_de(montada).empty()) << "only the filler on the full disk";
                }
                otro.reset();
                EXPECT_EQ(archivos_de(p), antes);
            }
}

}  // namespace
}  // namespace korvel
