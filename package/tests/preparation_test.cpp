// The preparation actions of the submission window on a real report workbook: the all-in-one
// action end to end, and a preparation whose generation fails.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "common/base_lock.h"
#include "common/excel_checks.h"
#include "common/program_names.h"
#include "package/generation/encabezado.h"
#include "package/signature/firmante.h"
#include "package/signature/nombre_sb2.h"
#include "package/signature/signature_component.h"
#include "package/tests/test_report.h"
#include "package/window/envio_recepcion.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/lock_file.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "platform/zip/zip_archive.h"
#include "testing/full_disk.h"
#include "testing/kill_rounds.h"
#include "testing/run_quiet.h"
#include "testing/turn_watch.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using package::EnvioRecepcion;
using testing::ReportePrueba;

const std::string kDatos = std::string(KORVEL_SOURCE_DIR) + "/crypto/tests/data/";

// The registered 2008 report of ReportePrueba, filled enough to be packaged, in a folder whose
// name holds a point; certificates for its taxpayer and accountant over the fixture keys.
class Preparation : public ::testing::Test {
protected:
    explicit Preparation(int anio = 2008) : r(anio) {
        fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / "Fuente.mdb", r.entorno.path() / "Fuente.mdb");
        ventana.Form_Load();
        ventana.validacion = [](package::clsGeneraDic&, const std::string&) { return true; };
        const std::string p = r.entorno.programa();
        EntornoCert("user", "AAA010101AAA", p + "Remitente/Certificado/contribuyente.cer");
        EntornoCert("other", "BBB020202BB2", p + "Remitente/Certificado/contador.cer");
        fs::copy_file(kDatos + "user.p8", p + "Remitente/Llave/contribuyente.key");
        fs::copy_file(kDatos + "other.p8", p + "Remitente/Llave/contador.key");
        fs::copy_file(kDatos + "ca.cer", p + "Destinatario/NUR.cer");

        r.abre();
        // The RFC cells of the year's templates: taxpayer, accountant, representative.
        const bool antes = anio < 2007;
        r.hoja("Contribuyente").range(antes ? "B12" : "C10").set_value(Variant(std::string("AAA010101AAA")));
        r.hoja("Contador").range(antes ? "B12" : "C10").set_value(Variant(std::string("BBB020202BB2")));
        r.hoja("Representante").range(antes ? "B14" : "C10").set_value(Variant(std::string("CCC030303CC3")));
        r.muestra_personas();
        for (const auto& f : r.plantilla().generales)
            if (f.key == "CUA_ALAF")
                r.hoja("Generales").cells(f.row, 3).set_value(Variant(std::string("61")));
            else if (f.key == "CUA_FECINI")
                r.hoja("Generales").cells(f.row, 3).set_value(Variant(std::string("01/01/2008")));
            else if (f.key == "CUA_FECFIN")
                r.hoja("Generales").cells(f.row, 3).set_value(Variant(std::string("31/12/2008")));
        r.wb().save();
        r.dic.SueltaMotor();
        fs::create_directories(p + "mis.dictamenes");
        fs::rename(r.libro, p + "mis.dictamenes/ACME.xls");
        ventana.msRutaDictamen = p + "mis.dictamenes/";
        ventana.msArchivoDictamen = "ACME.xls";
    }
    void EntornoCert(const std::string& llave, const std::string& rfc, const std::string& salida) {
        const std::string p = r.entorno.programa();
        package::binary_files::escribe_archivo(
            p + "n.cnf", "[req]\ndistinguished_name = dn\nstring_mask = nombstr\nprompt = no\n[dn]\n");
        ASSERT_EQ(
            testing::run_quiet({"openssl", "req", "-new", "-config", p + "n.cnf", "-key", kDatos + llave + ".key.pem",
                                "-subj", "/CN=Firmante/serialNumber=" + rfc, "-out", p + "f.csr"}),
            0);
        ASSERT_EQ(
            testing::run_quiet({"openssl", "x509", "-req", "-in", p + "f.csr", "-signkey", kDatos + llave + ".key.pem",
                                "-md5", "-days", "30", "-outform", "DER", "-out", salida}),
            0);
    }
    // The package-only action on the workbook `libro` of the folder `ventana.msRutaDictamen`,
    // into `paquete`, its confirmations answered Yes: the end of the run is left to the test.
    void genera(const std::string& libro, const std::string& paquete) {
        ventana.ListIndex = 0;
        ventana.cmbAccion_Click();
        ventana.txtArchiEntrada = libro;
        ventana.txtArchiSalida = paquete;
        if (fs::exists(paquete)) r.entorno.usuario.answer_message(vbYes, "ya existe, desea sobre escribirlo");
        r.entorno.usuario.answer_message(vbYes, "ATENCIÓN");
    }
    // The register holds the report in `carpeta`, where it lies now.
    void registra_en(const std::string& carpeta) {
        common::BaseAbierta base(r.master());
        base->execute("UPDATE EMPRESA SET EMP_RUTA = ? WHERE EMP_ID = 7", std::vector<Variant>{Variant(carpeta)});
    }
    void credenciales() {
        ventana.txtCertificado = "contribuyente.cer";
        ventana.txtLlave = "contribuyente.key";
        ventana.txtPassword = "secreto";
        ventana.txtCertificado1 = "contador.cer";
        ventana.txtLlave1 = "contador.key";
        ventana.txtPassword1 = "secreto";
        ventana.txtLlavePublicaElejida1 = "NUR.cer";
    }

    ReportePrueba r;
    EnvioRecepcion ventana;
};

TEST_F(Preparation, the_all_in_one_action_names_the_package_after_the_file_and_names_the_sb2_from_the_record) {
    ventana.ListIndex = 4;
    ventana.cmbAccion_Click();
    credenciales();
    ventana.txtArchiEntrada = ventana.msRutaDictamen + "ACME.xls";
    ventana.txtArchiSalida = r.entorno.programa() + "Consulta/ACME.sb2";
    r.entorno.usuario.answer_message(vbYes, "ATENCIÓN");
    r.entorno.usuario.answer_message(vbOK, "Se ha generado con éxito el archivo");
    // The turn covers the work only: another program may take it while a box waits.
    std::optional<testing::TurnWatch> observa(std::in_place, r.entorno.programa() + std::string(common::kArchivoTurno),
                                              package::kPruebaDeCredencial);
    ventana.cmdEjecutar_Click();
    EXPECT_EQ(observa->boxes_with_turn, std::vector<std::string>{});
    EXPECT_EQ(observa->work_without_turn, std::vector<std::string>{});
    observa.reset();
    const std::string paquete = r.entorno.programa() + "Entrada/ACME.dic";
    ASSERT_TRUE(fs::exists(paquete)) << "cut at the first point of the file name, not of the folder";
    const std::string folio = package::fnArmaFolioFirma(package::ObtenEncabezadoF(paquete));
    const std::string esperado =
        package::ObtenNombreSB2(folio.substr(0, 26) + "22" + folio.substr(28, 2) + "2" + folio.substr(31));
    EXPECT_EQ(ventana.txtArchiSalida, r.entorno.programa() + "Consulta/" + esperado);
    EXPECT_TRUE(fs::exists(ventana.txtArchiSalida));
    for (const char* f : {"macpaso.tmp", "temporal.tmp", "temporal_2.tmp"})
        EXPECT_FALSE(fs::exists(r.entorno.programa() + f)) << f;
}

TEST_F(Preparation, a_failed_generation_never_reports_success_and_leaves_the_earlier_output) {
    ventana.validacion = [](package::clsGeneraDic&, const std::string&) { return false; };
    ventana.ListIndex = 0;
    ventana.cmbAccion_Click();
    ventana.txtArchiEntrada = ventana.msRutaDictamen + "ACME.xls";
    ventana.txtArchiSalida = r.entorno.programa() + "Entrada/ACME.dic";
    package::binary_files::escribe_archivo(ventana.txtArchiSalida, "anterior");
    r.entorno.usuario.answer_message(vbNo, "ya existe, desea sobre escribirlo");
    ventana.cmdEjecutar_Click();
    EXPECT_EQ(package::binary_files::lee_archivo(ventana.txtArchiSalida), "anterior");

    // Yes to overwrite, then No at the warning: the earlier package is still there.
    r.entorno.usuario.answer_message(vbYes, "ya existe, desea sobre escribirlo");
    r.entorno.usuario.answer_message(vbNo, "ATENCIÓN");
    ventana.cmdEjecutar_Click();
    EXPECT_EQ(package::binary_files::lee_archivo(ventana.txtArchiSalida), "anterior");

    // A generation that fails replaces nothing either.
    r.entorno.usuario.answer_message(vbYes, "ya existe, desea sobre escribirlo");
    r.entorno.usuario.answer_message(vbYes, "ATENCIÓN");
    r.entorno.usuario.answer_message(vbOK, "La generación del dictamen no fue exitosa.");
    ventana.cmdEjecutar_Click();
    EXPECT_EQ(package::binary_files::lee_archivo(ventana.txtArchiSalida), "anterior");
    EXPECT_TRUE(ventana.habilitada) << "the end steps enable the window again";
}

// A generation that fails on an error of its own (one that its validation did not expect)
// sends the user to Korvel.Log, and the log holds the error's line.
TEST_F(Preparation, an_unexpected_failure_that_points_to_the_log_writes_its_line_there) {
    ventana.validacion = [](package::clsGeneraDic&, const std::string&) -> bool {
        throw VbError(kErrSubscriptOutOfRange, vb_error_text(kErrSubscriptOutOfRange));
    };
    const std::string log = r.entorno.programa() + "Korvel.Log";
    ASSERT_FALSE(fs::exists(log));
    ventana.ListIndex = 0;
    ventana.cmbAccion_Click();
    ventana.txtArchiEntrada = ventana.msRutaDictamen + "ACME.xls";
    ventana.txtArchiSalida = r.entorno.programa() + "Entrada/ACME.dic";
    r.entorno.usuario.answer_message(vbYes, "ATENCIÓN");
    r.entorno.usuario.answer_message(vbOK, "Consulte el archivo Korvel.Log");
    ventana.cmdEjecutar_Click();
    EXPECT_FALSE(fs::exists(ventana.txtArchiSalida));
    const std::string linea = package::binary_files::lee_archivo(log);
    EXPECT_NE(linea.find("clsGeneraDic:GeneraDic"), std::string::npos) << linea;
}

// A report folder copied as a quick snapshot (cp -al) gives the workbook a second name: the
// package is made, and the workbook's save at its end goes to the report's own name, the
// snapshot keeping the workbook as it was.
TEST_F(Preparation, a_hard_linked_report_is_packaged_and_its_snapshot_keeps_the_workbook_as_it_was) {
    registra_en(ventana.msRutaDictamen);
    const std::string libro = ventana.msRutaDictamen + "ACME.xls";
    const std::string copia = r.entorno.programa() + "instantanea/ACME.xls";
    fs::create_directories(fs::path(copia).parent_path());
    fs::create_hard_link(libro, copia);
    const std::string antes = package::binary_files::lee_archivo(libro);
    const std::string paquete = r.entorno.programa() + "Entrada/ACME.dic";
    genera(libro, paquete);
    r.entorno.usuario.answer_message(vbOK, "El guardado del dictamen se realizó con éxito.");
    ventana.cmdEjecutar_Click();
    EXPECT_TRUE(fs::exists(paquete)) << r.entorno.log();
    EXPECT_NE(package::binary_files::lee_archivo(libro), antes) << "the package step locks and saves the workbook";
    EXPECT_EQ(package::binary_files::lee_archivo(copia), antes);
    EXPECT_EQ(fs::hard_link_count(libro), 1u);
    EXPECT_FALSE(xl::lock_file_present(libro));
}

// The workbook's save at the end of the package step, which its disk cannot take (a full disk, a
// disk that cannot be written, the report's folder gone since it was opened), is told in Spanish
// with the cause rather than as an unexpected error, and the workbook stays as it was.
TEST_F(Preparation, a_save_the_disk_cannot_take_at_the_end_is_told_with_its_cause_and_the_workbook_kept) {
    const std::string paquete = r.entorno.programa() + "Entrada/ACME.dic";
    const std::string original = ventana.msRutaDictamen + "ACME.xls";
    for (const testing::DiskFailure falla : testing::kDiskFailures) {
        SCOPED_TRACE(testing::disk_failure_name(falla));
        testing::FailingDisk disco(r.entorno.path() / ("disco" + std::to_string(static_cast<int>(falla))), falla);
        if (!disco.possible()) continue;  // this process cannot mount a disk of its own
        const std::string libro = (disco.folder() / "ACME.xls").string();
        fs::copy_file(original, libro);
        registra_en(disco.folder().string() + "/");
        std::string antes;
        ventana.validacion = [&](package::clsGeneraDic&, const std::string&) {
            antes = package::binary_files::lee_archivo(libro);
            disco.fail();
            return true;
        };
        ventana.msRutaDictamen = disco.folder().string() + "/";
        genera(libro, paquete);
        r.entorno.usuario.answer_message(vbOK,
                                         "La generación del dictamen no fue exitosa: " + disco.told("ACME.xls") + ".");
        ventana.cmdEjecutar_Click();
        EXPECT_EQ(r.entorno.usuario.pending(), 0u);
        EXPECT_EQ(package::binary_files::lee_archivo(disco.where("ACME.xls").string()), antes);
    }
}

// A package whose flat tables the disk cannot take (their folder a small disk of its own, a few
// kilobytes left: the tables or the free texts fail, whichever comes first) is told in one
// Spanish box naming the full disk, and the log says it in the same words.
TEST_F(Preparation, a_package_on_a_full_disk_is_told_once_naming_it_in_spanish) {
    const std::string libro = ventana.msRutaDictamen + "ACME.xls";
    registra_en(ventana.msRutaDictamen);
    const std::string plano = common::program_folder(common::kCarpetaPlano);
    for (const off_t libres : {off_t{16} << 10, off_t{32} << 10}) {
        SCOPED_TRACE(std::to_string(libres >> 10) + " KB free");
        testing::DiscoLleno disco(plano, "1m");
        if (!disco.montado()) GTEST_SKIP() << "this process cannot mount a small disk";
        disco.llena(libres, "aparte/relleno");
        fs::remove(r.entorno.programa() + "Korvel.Log");
        const std::size_t antes = r.entorno.usuario.boxes().size();
        genera(libro, r.entorno.programa() + "Entrada/ACME.dic");
        r.entorno.usuario.answer_message(vbOK,
                                         "La generación del dictamen no fue exitosa: no se pudo escribir " + plano);
        ventana.cmdEjecutar_Click();
        ASSERT_EQ(r.entorno.usuario.pending(), 0u);
        const std::string caja = r.entorno.usuario.boxes().back().prompt;
        EXPECT_NE(caja.find(": el disco está lleno, no queda espacio para el archivo."), std::string::npos) << caja;
        EXPECT_EQ(r.entorno.usuario.boxes().size(), antes + 2) << "the confirmation and the one failure";
        const std::string log = r.entorno.log();
        EXPECT_EQ(log.find("Disk full"), std::string::npos) << log;
        EXPECT_NE(log.find("no queda espacio para el archivo"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(r.entorno.programa() + "Entrada/ACME.dic"));
    }
}

// A program folder, master database or report workbook that cannot be written is named once, in
// Spanish, for what it is, at each step of the submission window: at the choice of the report,
// at a run whose report the register could not give (the folder or master), and at the package
// (the workbook); never blamed on the installation, a report not chosen or an unexpected error.
TEST_F(Preparation, a_read_only_folder_master_or_workbook_is_named_once_at_each_step) {
    const std::string libro = ventana.msRutaDictamen + "ACME.xls";
    registra_en(ventana.msRutaDictamen);
    const std::string paquete = r.entorno.programa() + "Entrada/ACME.dic";
    const auto sin_textos_ajenos = [&](std::size_t desde) {
        for (std::size_t i = desde; i < r.entorno.usuario.boxes().size(); ++i)
            for (const char* ajeno : {"Necesita estar instalado", "Es necesario especificar un Dictamen", "inesperado",
                                      "Se genero el error"})
                EXPECT_EQ(r.entorno.usuario.boxes()[i].prompt.find(ajeno), std::string::npos)
                    << r.entorno.usuario.boxes()[i].prompt;
    };
    // The master of mode 0444 is told in the Parts' own words; a read-only mount by its cause.
    for (const std::string que : {"la carpeta del programa", "la base maestra", "la base maestra de modo 0444"}) {
        SCOPED_TRACE(que);
        const bool por_modo = que == "la base maestra de modo 0444";
        std::optional<testing::ReadOnlyFolder> solo_lectura;
        if (por_modo) {
            fs::permissions(r.master(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        } else {
            solo_lectura.emplace(que == "la carpeta del programa" ? r.entorno.programa() : r.master());
            if (!solo_lectura->mounted()) continue;  // this process cannot mount a folder read-only
        }
        const std::string causa = por_modo ? "verifique que el archivo no este como SOLO LECTURA" : "solo lectura";
        const std::size_t antes = r.entorno.usuario.boxes().size();
        ventana.ListIndex = 0;
        ventana.cmbAccion_Click();
        ventana.fnSeleccionaDictamen = [](std::string&) -> int16_t {
            ADD_FAILURE() << "the chooser comes up over a database that cannot be written";
            return 1;
        };
        r.entorno.usuario.answer_message(vbOK, causa);
        ventana.txtArchiEntrada_DblClick();
        // A run whose report the register could not give: the same one cause.
        common::gsIdDictamen.clear();
        ventana.txtArchiEntrada = libro;
        ventana.txtArchiSalida = paquete;
        r.entorno.usuario.answer_message(vbOK, causa);
        ventana.cmdEjecutar_Click();
        EXPECT_EQ(r.entorno.usuario.pending(), 0u);
        EXPECT_EQ(r.entorno.usuario.boxes().size(), antes + 2);
        sin_textos_ajenos(antes);
        EXPECT_FALSE(fs::exists(paquete));
        common::gsIdDictamen = "7";
        if (por_modo) fs::permissions(r.master(), fs::perms::owner_write, fs::perm_options::add);
    }
    {
        SCOPED_TRACE("a workbook of mode 0444");
        fs::permissions(libro, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const std::string antes_libro = package::binary_files::lee_archivo(libro);
        const std::size_t antes = r.entorno.usuario.boxes().size();
        genera(libro, paquete);
        r.entorno.usuario.answer_message(
            vbOK, "La generación del dictamen no fue exitosa: el libro " + libro + " es de solo lectura");
        ventana.cmdEjecutar_Click();
        EXPECT_EQ(r.entorno.usuario.pending(), 0u);
        EXPECT_EQ(r.entorno.usuario.boxes().size(), antes + 2);
        sin_textos_ajenos(antes);
        EXPECT_FALSE(fs::exists(paquete));
        EXPECT_EQ(package::binary_files::lee_archivo(libro), antes_libro);
    }
}

// A year before 2008, whose preparation offers the printed relations of files.
class PreparationWithRelations : public Preparation {
protected:
    PreparationWithRelations() : Preparation(2005) {}
};

// A relation that is not printed is told at the end, and success is not claimed over it; the
// report's folder stays where the report is, for the next run.
TEST_F(PreparationWithRelations, a_relation_that_is_not_printed_is_told_and_success_is_not_claimed) {
    struct SinImpresora : package::ImpresoraTexto {
        int documentos = 0;
        void Fuente(const std::string&) override {}
        void Tamano(double) override {}
        void Negrita(bool) override {}
        void Imprime(const std::string&, bool) override {}
        void Termina() override {
            ++documentos;
            throw VbError(482, "Printer error");
        }
    } impresora;
    ventana.impresora = &impresora;
    const std::string carpeta = ventana.msRutaDictamen;
    {
        common::BaseAbierta base(r.master());
        base->execute("UPDATE EMPRESA SET EMP_RUTA = ? WHERE EMP_ID = 7", std::vector<Variant>{Variant(carpeta)});
    }
    const std::string paquete = r.entorno.programa() + "Entrada/ACME.dic";
    ventana.ListIndex = 0;
    ventana.cmbAccion_Click();
    ventana.txtArchiEntrada = carpeta + "ACME.xls";
    ventana.txtArchiSalida = paquete;
    r.entorno.usuario.answer_message(vbYes, "ATENCIÓN");
    r.entorno.usuario.answer_message(vbYes, "¿Desea imprimir la Relación de Archivos?");
    r.entorno.usuario.answer_message(vbOK, "Inserte las hojas");
    r.entorno.usuario.answer_message(vbOK, "El dictamen se guardó en " + paquete +
                                               ", pero no fue posible imprimir la Relación de Archivos.");
    r.entorno.usuario.progress_visible = true;
    ventana.cmdEjecutar_Click();
    std::string lineas;
    for (const auto& l : r.entorno.usuario.progress_calls) lineas += l.texto + (l.bGira ? "" : "\n");
    EXPECT_TRUE(fs::exists(paquete)) << r.entorno.log() << lineas;
    EXPECT_EQ(impresora.documentos, 2);
    EXPECT_EQ(ventana.msRutaDictamen, carpeta);
}

// One report type throughout: the package goes by the registered type whatever H2 holds (a
// disagreeing type, nothing at all), and the progress window names H2.
TEST_F(Preparation, the_package_takes_the_registered_type_whatever_h2_holds) {
    registra_en(ventana.msRutaDictamen);
    const std::string libro = ventana.msRutaDictamen + "ACME.xls";
    const std::string paquete = r.entorno.programa() + "Entrada/ACME.dic";
    struct Caso {
        Variant h2;
        const char* aviso;
    };
    const Caso casos[] = {
        {Variant(std::string("2")), "La celda H2 de la hoja Contribuyente (2) no contiene el tipo de dictamen "
                                    "registrado (1); el dictamen se genera como tipo 1."},
        {Variant(), "La celda H2 de la hoja Contribuyente () no contiene el tipo de dictamen registrado (1); el "
                    "dictamen se genera como tipo 1."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.h2.text_or_empty());
        {
            auto app = xl::Application::create();
            auto wb = app->workbooks().open(libro);
            xl::Worksheet& h = wb->sheet("Contribuyente");
            h.unprotect(common::worksheet_password());
            h.range("H2").set_value(c.h2);
            h.protect(common::worksheet_password());
            wb->save();
            app->quit();
        }
        genera(libro, paquete);
        r.entorno.usuario.answer_message(vbOK, "El guardado del dictamen se realizó con éxito.");
        r.entorno.usuario.progress_visible = true;
        r.entorno.usuario.progress_calls.clear();
        ventana.cmdEjecutar_Click();
        ASSERT_TRUE(fs::exists(paquete)) << r.entorno.log();
        const std::string final = package::ObtenEncabezadoF(paquete);
        ASSERT_GE(final.size(), 59u);
        EXPECT_EQ(text::trim(final.substr(57, 2)), "1") << "the trailer's report type";
        bool nombrada = false;
        for (const auto& l : r.entorno.usuario.progress_calls) nombrada = nombrada || l.texto == c.aviso;
        EXPECT_TRUE(nombrada);
    }
}

// The members of the archive between a package's header and its trailer; empty when the
// package is not whole (short, or its trailer or archive does not read).
std::vector<std::string> miembros_del_paquete(const std::string& paquete, const fs::path& trabajo) {
    const std::string bytes = package::binary_files::lee_archivo(paquete);
    if (bytes.size() < package::kLargoEncabezadoDic + package::kLargoEncabezadoF || !package::ValidaEncabezado(paquete))
        return {};
    const fs::path zip = trabajo / "miembros.zip";
    package::binary_files::escribe_archivo(
        zip.string(), bytes.substr(package::kLargoEncabezadoDic,
                                   bytes.size() - package::kLargoEncabezadoDic - package::kLargoEncabezadoF));
    try {
        return zip::list_members(zip);
    } catch (const std::exception&) {
        return {};
    }
}

// A package generated again over an earlier one and killed at any moment leaves at the output
// path the earlier package byte for byte, or a whole new one; never a part of either.
TEST_F(Preparation, a_generation_killed_at_any_moment_leaves_a_whole_package_at_the_output_path) {
    ventana.ListIndex = 0;
    ventana.cmbAccion_Click();
    ventana.txtArchiEntrada = ventana.msRutaDictamen + "ACME.xls";
    const std::string salida = r.entorno.programa() + "Entrada/ACME.dic";
    ventana.txtArchiSalida = salida;
    r.entorno.usuario.answer_message(vbYes, "ATENCIÓN").answer_message(vbOK, "con éxito");
    ventana.cmdEjecutar_Click();
    const std::string anterior = package::binary_files::lee_archivo(salida);
    const auto miembros = miembros_del_paquete(salida, r.entorno.path());
    ASSERT_GT(miembros.size(), 3u);
    testing::kill_rounds(
        12, std::chrono::milliseconds(400),
        [&] {
            ventana.txtArchiSalida = salida;
            ventana.cmdEjecutar_Click();
        },
        [&](int ronda) {
            ASSERT_TRUE(fs::exists(salida)) << "round " << ronda;
            if (package::binary_files::lee_archivo(salida) != anterior) {
                EXPECT_EQ(miembros_del_paquete(salida, r.entorno.path()), miembros) << "round " << ronda;
            }
        });
}


// A printer that takes every relation.
struct ImpresoraMuda : package::ImpresoraTexto {
    int documentos = 0;
    void Fuente(const std::string&) override {}
    void Tamano(double) override {}
    void Negrita(bool) override {}
    void Imprime(const std::string&, bool) override {}
    void Termina() override { ++documentos; }
};

// The turn covers the work only: another program may take it while any box of a run waits on
// its user (the confirmation, the printed relations' question, the closing box), and the run
// holds it while it works.
TEST_F(PreparationWithRelations, no_box_waits_on_the_user_while_the_turn_is_held) {
    ImpresoraMuda impresora;
    ventana.impresora = &impresora;
    registra_en(ventana.msRutaDictamen);
    const std::string paquete = r.entorno.programa() + "Entrada/ACME.dic";
    genera(ventana.msRutaDictamen + "ACME.xls", paquete);
    r.entorno.usuario.answer_message(vbYes, "¿Desea imprimir la Relación de Archivos?");
    r.entorno.usuario.answer_message(vbOK, "Inserte las hojas");
    r.entorno.usuario.answer_message(vbOK, "El guardado del dictamen se realizó con éxito.");
    testing::TurnWatch observa(r.entorno.programa() + std::string(common::kArchivoTurno), package::kPruebaDeCredencial);
    ventana.cmdEjecutar_Click();
    EXPECT_TRUE(fs::exists(paquete)) << r.entorno.log();
    EXPECT_EQ(impresora.documentos, 2);
    EXPECT_EQ(observa.boxes_with_turn, std::vector<std::string>{});
    EXPECT_EQ(observa.work_without_turn, std::vector<std::string>{});
}

// A generation that fails tells it in its closing box, which waits without the turn too.
TEST_F(Preparation, the_closing_box_of_a_failed_generation_waits_without_the_turn) {
    ventana.validacion = [](package::clsGeneraDic&, const std::string&) { return false; };
    genera(ventana.msRutaDictamen + "ACME.xls", r.entorno.programa() + "Entrada/ACME.dic");
    r.entorno.usuario.answer_message(vbOK, "La generación del dictamen no fue exitosa.");
    testing::TurnWatch observa(r.entorno.programa() + std::string(common::kArchivoTurno), package::kPruebaDeCredencial);
    ventana.cmdEjecutar_Click();
    EXPECT_EQ(r.entorno.usuario.pending(), 0u);
    EXPECT_EQ(observa.boxes_with_turn, std::vector<std::string>{});
}

// The FOLIO_ENV of the report's register row.
std::string folio_registrado(const std::string& master) {
    common::BaseAbierta base(master);
    auto rs = base->open_recordset("SELECT FOLIO_ENV FROM EMPRESA WHERE EMP_ID = 7", db::RecordsetType::Snapshot);
    return rs.eof() ? "(sin fila)" : rs.field(0).text_or_empty();
}

// A package that its disk cannot take (the flat tables' folder nearly full, by a few amounts)
// names the disk's cause in Spanish, leaves the register's folio as it was, and takes away the
// tables and package it had written in part.
TEST_F(Preparation, a_package_its_disk_cannot_take_names_the_cause_and_leaves_the_folio_as_it_was) {
    registra_en(ventana.msRutaDictamen);
    const std::string libro = ventana.msRutaDictamen + "ACME.xls";
    const std::string paquete = r.entorno.programa() + "Entrada/ACME.dic";
    const std::string plano = r.entorno.programa() + "Plano";
    {
        // The folio of an earlier package, which a failed one must leave.
        common::BaseAbierta base(r.master());
        base->execute("UPDATE EMPRESA SET FOLIO_ENV = '0417K2290B0001Z3200M' WHERE EMP_ID = 7");
    }
    // The amounts left meet the tables' files and, past the folio, the master data's tables.
    for (const off_t libres : {off_t{0}, off_t{8 << 10}, off_t{32 << 10}, off_t{96 << 10}}) {
        SCOPED_TRACE(std::to_string(libres) + " bytes free");
        testing::DiscoLleno disco(plano, "4m");
        if (!disco.montado()) GTEST_SKIP() << "this process cannot mount a disk of its own";
        // The filler stands in a folder of its own: the package empties Plano/ as it starts.
        disco.llena(libres, "lleno/relleno");
        genera(libro, paquete);
        r.entorno.usuario.answer_message(vbOK, "La generación del dictamen no fue exitosa: no se pudo escribir " +
                                                   plano);
        ventana.cmdEjecutar_Click();
        EXPECT_EQ(r.entorno.usuario.pending(), 0u);
        EXPECT_NE(r.entorno.usuario.boxes().back().prompt.find(
                      ": el disco está lleno, no queda espacio para el archivo."),
                  std::string::npos);
        std::string cajas;
        for (const auto& c : r.entorno.usuario.boxes()) cajas += c.prompt + "\n";
        EXPECT_FALSE(fs::exists(paquete)) << cajas;
        EXPECT_EQ(folio_registrado(r.master()), "0417K2290B0001Z3200M");
        // What the run wrote before the disk was full goes with it: only the filler stays.
        std::vector<std::string> restos;
        for (const auto& f : fs::directory_iterator(plano)) restos.push_back(f.path().filename().string());
        EXPECT_EQ(restos, std::vector<std::string>{"lleno"});
    }
}

}  // namespace
}  // namespace korvel
