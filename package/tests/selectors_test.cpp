// The submission window's report choice, input picker and certificate pickers.
#include <gtest/gtest.h>

#include <filesystem>

#include "package/tests/test_report.h"
#include "package/window/envio_recepcion.h"
#include "package/window/file_helpers.h"
#include "platform/settings/settings.h"
#include "testing/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using package::EnvioRecepcion;
using testing::ReportePrueba;

// A registered 2008 report (id 7, short name ACME in dic/) with every database of the year in
// place, a submission window loaded over it, and the settings in the scratch folder.
class Selectors : public ::testing::Test {
protected:
    Selectors() : r(2008) {
        for (const char* f : {"Trans08.mdb", "Fuente.mdb"})
            fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / f, r.entorno.path() / f);
        ventana.Form_Load();
        ventana.fnSeleccionaDictamen = [this](std::string& e) {
            e = eleccion;
            return static_cast<int16_t>(eleccion.empty() ? 1 : 0);
        };
    }
    void elige(int accion) {
        ventana.ListIndex = accion;
        ventana.cmbAccion_Click();
    }
    std::string lee(const std::string& archivo) {
        return package::binary_files::lee_archivo(r.entorno.programa() + archivo);
    }

    ReportePrueba r;
    EnvioRecepcion ventana;
    std::string eleccion;
};

TEST_F(Selectors, the_report_choice_proposes_the_workbook_as_it_is_named_and_the_output_of_the_action) {
    {
        common::BaseAbierta base(r.master());
        base->execute("UPDATE EMPRESA SET EMP_RUTA = ?, EMP_NCORTO = 'Acme'",
                      std::vector<Variant>{Variant(r.entorno.programa() + "dic/")});
    }
    eleccion = r.entorno.programa() + "dic/Acme.xls";
    elige(0);
    ventana.txtArchiEntrada_DblClick();
    EXPECT_EQ(ventana.txtArchiEntrada, r.entorno.programa() + "dic/Acme.xls") << "the real path, not upper-cased";
    EXPECT_EQ(ventana.txtArchiSalida, r.entorno.programa() + "Entrada/ACME.dic");
    EXPECT_EQ(ventana.msRutaDictamen, r.entorno.programa() + "dic/");
    EXPECT_EQ(ventana.msArchivoDictamen, "Acme.xls");
    EXPECT_EQ(common::gsIdDictamen, "7");
    EXPECT_EQ(lee("Dictamen.txt"), "0007.mdb\r\n");
    EXPECT_EQ(lee("Korvel.tmp"), "7\r\n");
    elige(4);
    ventana.txtArchiEntrada_DblClick();
    EXPECT_EQ(ventana.txtArchiSalida, r.entorno.programa() + "Consulta/ACME.sb2");

    // A report with the id of a manual submission is refused.
    {
        common::BaseAbierta base(r.master());
        base->execute("UPDATE EMPRESA SET EMP_ID = 32767");
    }
    elige(0);
    r.entorno.usuario.answer_message(vbOK, "No es posible generar para envío por Internet");
    ventana.txtArchiEntrada_DblClick();
    EXPECT_EQ(ventana.txtArchiEntrada, "");
    EXPECT_EQ(lee("Korvel.tmp"), "\r\n");
    EXPECT_EQ(common::gsIdDictamen, "") << "the refused report's identity is not kept";
}

// A workbook chosen outside the register takes no report identity: the run over it can never
// write into the register row of the report chosen before.
TEST_F(Selectors, a_workbook_chosen_outside_the_register_does_not_keep_the_previous_reports_identity) {
    {
        common::BaseAbierta base(r.master());
        base->execute("UPDATE EMPRESA SET EMP_RUTA = ?, EMP_NCORTO = 'ACME'",
                      std::vector<Variant>{Variant(r.entorno.programa() + "dic/")});
    }
    common::gsIdDictamen.clear();
    eleccion = r.libro;
    elige(0);
    ventana.txtArchiEntrada_DblClick();
    ASSERT_EQ(common::gsIdDictamen, "7");
    eleccion = r.entorno.programa() + "dic/OTRO.xls";
    ventana.txtArchiEntrada_DblClick();
    EXPECT_EQ(ventana.msArchivoDictamen, "OTRO.xls");
    EXPECT_EQ(ventana.txtArchiEntrada, "");
    EXPECT_EQ(common::gsIdDictamen, "");
    // Cancelling the chooser keeps what stands.
    eleccion.clear();
    ventana.txtArchiEntrada_DblClick();
    EXPECT_EQ(common::gsIdDictamen, "");
    eleccion = r.libro;
    ventana.txtArchiEntrada_DblClick();
    EXPECT_EQ(common::gsIdDictamen, "7");
}

TEST_F(Selectors, the_input_picker_proposes_the_output_and_a_cancel_keeps_both) {
    elige(1);
    const std::string dic = r.entorno.programa() + "Entrada/Reporte.final.dic";
    package::binary_files::escribe_archivo(dic, "x");
    r.entorno.usuario.answer_open_file(dic);
    ventana.txtArchiEntrada_DblClick();
    EXPECT_EQ(ventana.txtArchiEntrada, dic);
    EXPECT_EQ(ventana.txtArchiSalida, r.entorno.programa() + "Consulta/Reporte.SB1") << "cut at the first point";
    r.entorno.usuario.answer_open_file("");
    ventana.txtArchiEntrada_DblClick();
    EXPECT_EQ(ventana.txtArchiEntrada, dic);
    EXPECT_EQ(ventana.txtArchiSalida, r.entorno.programa() + "Consulta/Reporte.SB1");
    EXPECT_EQ(ventana.tagArchiEntrada, "Reporte.SB1");
}

// The pickers choose an existing file: an open dialog, which never asks to replace it.
TEST_F(Selectors, a_certificate_pick_remembers_its_folder_until_the_window_loads_again) {
    const std::string otra = r.entorno.carpeta("otra");
    r.entorno.usuario.answer_open_file(otra + "firma.cer");
    ventana.txtCertificado_DblClick();
    EXPECT_EQ(ventana.txtCertificado, "firma.cer");
    EXPECT_EQ(package::gsRutaCertificado, otra);
    EXPECT_EQ(GetSetting("KorvelExcel", "Config", "RutaCer", ""), otra);
    EXPECT_EQ(package::gsRutaLlave, r.entorno.programa() + "Remitente/Llave/") << "the key folder is not moved";
    r.entorno.usuario.answer_open_file("");
    ventana.txtCertificado_DblClick();
    EXPECT_EQ(ventana.txtCertificado, "firma.cer") << "a cancel leaves the box";
    ventana.Form_Load();
    EXPECT_EQ(package::gsRutaCertificado, r.entorno.programa() + "Remitente/Certificado/");
    EXPECT_EQ(GetSetting("KorvelExcel", "Config", "RutaCer", ""), r.entorno.programa() + "Remitente/Certificado/");
}

// A cancelled picker leaves the folder its signer or the recipient uses, although another
// picker of the same kind has since remembered another folder.
TEST_F(Selectors, a_cancelled_picker_leaves_the_folder_that_the_run_uses) {
    const std::string a = r.entorno.carpeta("a"), b = r.entorno.carpeta("b");
    const std::string destinatario = r.entorno.programa() + "Destinatario/";
    using Picker = void (EnvioRecepcion::*)();
    // The picker that is cancelled, the folder it sets, its box, and a picker of the same
    // kind that then chooses in b. The signers' pickers first chose a file in a; the
    // recipient's certificate was chosen in the program's list.
    struct Caso { const char* nombre; Picker abre; std::string* carpeta; std::string* caja; Picker otro; };
    const Caso casos[] = {
        {"txtCertificado",    &EnvioRecepcion::txtCertificado_DblClick,  &package::gsRutaCertificado,  &ventana.txtCertificado,          &EnvioRecepcion::txtCertificado1_DblClick},
        {"txtLlave",          &EnvioRecepcion::txtLlave_DblClick,        &package::gsRutaLlave,        &ventana.txtLlave,                &EnvioRecepcion::txtLlave1_DblClick},
        {"txtCertificado1",   &EnvioRecepcion::txtCertificado1_DblClick, &package::gsRutaCertificado1, &ventana.txtCertificado1,         &EnvioRecepcion::txtCertificado_DblClick},
        {"txtLlave1",         &EnvioRecepcion::txtLlave1_DblClick,       &package::gsRutaLlave1,       &ventana.txtLlave1,               &EnvioRecepcion::txtLlave_DblClick},
        {"cmdCertificadoDes", &EnvioRecepcion::cmdCertificadoDes_Click,  &package::gsRutaDestinatario, &ventana.txtLlavePublicaElejida1, &EnvioRecepcion::txtCertificado_DblClick},
    };
    for (const Caso& c : casos) {
        ventana.Form_Load();
        elige(4);
        const bool firmante = c.carpeta != &package::gsRutaDestinatario;
        if (firmante) {
            r.entorno.usuario.answer_open_file(a + "propio.x");
            (ventana.*c.abre)();
        } else {
            *c.caja = "NUR.cer";
        }
        const std::string caja = *c.caja;
        r.entorno.usuario.answer_open_file(b + "ajeno.x");
        (ventana.*c.otro)();
        r.entorno.usuario.answer_open_file("");
        (ventana.*c.abre)();
        EXPECT_EQ(*c.carpeta, firmante ? a : destinatario) << c.nombre;
        EXPECT_EQ(*c.caja, caja) << c.nombre;
    }
}

// A recipient certificate picked in a folder of the user's is the one the next signature uses
// while its name stands in the box; another name brings back the program's recipient folder.
TEST_F(Selectors, a_picked_recipient_certificate_keeps_its_folder_across_actions_while_its_name_stands) {
    const std::string propia = r.entorno.carpeta("autoridad");
    package::binary_files::escribe_archivo(propia + "NUR.cer", "c");
    package::binary_files::escribe_archivo(propia + "otro.cer", "c");
    const std::string destinatario = r.entorno.programa() + "Destinatario/";
    elige(1);
    r.entorno.usuario.answer_open_file(propia + "NUR.cer");
    ventana.cmdCertificadoDes_Click();
    ASSERT_EQ(ventana.txtLlavePublicaElejida1, "NUR.cer");
    ASSERT_EQ(package::gsRutaDestinatario, propia);
    for (const int accion : {2, 4, 1}) {
        elige(accion);
        EXPECT_EQ(ventana.txtLlavePublicaElejida1, "NUR.cer") << "action " << accion;
        EXPECT_EQ(package::gsRutaDestinatario, propia) << "action " << accion;
        EXPECT_EQ(ventana.lstLlavesPublicas, (std::vector<std::string>{"NUR.cer", "otro.cer"})) << "action " << accion;
    }
    // A name the picked folder does not hold: the program's folder is back.
    ventana.txtLlavePublicaElejida1 = "ajeno.cer";
    elige(2);
    EXPECT_EQ(package::gsRutaDestinatario, destinatario);
    EXPECT_TRUE(ventana.lstLlavesPublicas.empty());
    // An action that empties the recipient group forgets the pick.
    ventana.txtLlavePublicaElejida1 = "NUR.cer";
    package::gsRutaDestinatario = propia;
    elige(0);
    elige(1);
    EXPECT_EQ(ventana.txtLlavePublicaElejida1, "");
    EXPECT_EQ(package::gsRutaDestinatario, destinatario);
}

TEST(FileHelpers, answer_false_on_every_failure_and_delete_only_where_the_folder_is_spelled_exactly) {
    korvel::testing::TempDir dir;
    const std::string raiz = dir.path().string() + "/";
    fs::create_directories(raiz + "Datos");
    fs::create_directories(raiz + "datos2");
    package::binary_files::escribe_archivo(raiz + "Datos/abc.dic", "x");
    package::binary_files::escribe_archivo(raiz + "datos2/otro.dic", "y");

    EXPECT_TRUE(package::fnExisteCarpeta(raiz + "DATOS"));
    EXPECT_FALSE(package::fnExisteCarpeta(raiz + "Datos/abc.dic")) << "a file is no folder";
    EXPECT_TRUE(package::fnExisteArchivoFso(raiz + "datos/ABC.DIC"));
    EXPECT_FALSE(package::fnExisteArchivoFso(raiz + "Datos")) << "a folder is no file";
    EXPECT_FALSE(package::fnExisteArchivoFso(""));

    EXPECT_FALSE(package::fnCreaCarpeta(raiz + "Datos")) << "already there";
    EXPECT_FALSE(package::fnCreaCarpeta(raiz + "falta/nueva")) << "parent missing";
    EXPECT_TRUE(package::fnCreaCarpeta(raiz + "Nueva"));
    EXPECT_TRUE(fs::is_directory(raiz + "Nueva"));

    EXPECT_FALSE(package::fnEliminaArchivo(raiz + "Datos/falta.dic")) << "missing";
    EXPECT_FALSE(package::fnEliminaArchivo(raiz + "Nueva")) << "a folder is not deleted";
    EXPECT_FALSE(package::fnEliminaArchivo(raiz + "DATOS2/otro.dic")) << "the folder's case differs";
    EXPECT_TRUE(fs::exists(raiz + "datos2/otro.dic"));
    EXPECT_TRUE(package::fnEliminaArchivo(raiz + "Datos/ABC.dic")) << "the file's own name may differ in case";
    EXPECT_FALSE(fs::exists(raiz + "Datos/abc.dic"));

    struct Caso {
        const char* ruta;
        const char* nombre;
    };
    for (const Caso& c : {Caso{"/Datos/abc.dic", "abc.dic"}, Caso{"abc.dic", "abc.dic"}, Caso{"/Datos/", ""}})
        EXPECT_EQ(package::fnNombreArchivo(c.ruta), c.nombre) << c.ruta;
}

}  // namespace
}  // namespace korvel
