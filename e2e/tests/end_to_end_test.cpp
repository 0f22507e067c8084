// The whole job over the controllers behind the program's windows, with what the user would
// look at checked after every step; no window is shown (program_test.cpp drives the same job
// through the real windows). The program starts on an empty program folder (also one whose
// names are spelled in another case); a report is created through the new-report dialog's
// controller; it is captured through the workbook window's controller, typed cell by cell and
// chosen in the sheets' boxes, the people of every year carried into the master database by
// the templates' macros; packaged and signed twice through the submission window's controller,
// with keys and certificates picked from the user's folders; previewed; backed up, deleted and
// restored through the menu's commands; restored from its older diskette form; and converted.
// What a person answers (messages, input boxes, file dialogs, the report chooser) is scripted.
// Steps that no user takes at this level enter their subsystem directly:
// - the validation is run at its one entry, on the new and on the captured report (the program
//   runs it inside the package preparation, which follows and runs it again);
// - the report database is written as an older installation's save wrote it, since the
//   restore from the diskette needs it and none of this program's commands writes it;
// - the submission window's controller gets from the test the wiring the program gives it
//   (validation, report chooser, rebuild of the preview);
// - a 2005 report is converted into 2006 at the conversion's entry: the menu converts 2007
//   reports only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/globals.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/register.h"
#include "data/layout.h"
#include "lifecycle/backup.h"
#include "lifecycle/conversion.h"
#include "lifecycle/program_services.h"
#include "lifecycle/restore_report.h"
#include "package/generation/archivo_plano.h"
#include "package/generation/binary_files.h"
#include "package/generation/encabezado.h"
#include "package/generation/genera_dic.h"
#include "package/loader/flat_loader.h"
#include "package/signature/firmante.h"
#include "package/signature/nombre_sb2.h"
#include "package/window/envio_recepcion.h"
#include "platform/db/database.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/xl/application.h"
#include "platform/xl/control.h"
#include "platform/xl/window/workbook_controller.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "platform/zip/zip_archive.h"
#include "testing/run_quiet.h"
#include "ui/cap_nuevo.h"
#include "ui/disco.h"
#include "ui/inicio.h"
#include "ui/principal.h"
#include "ui/programa.h"
#include "e2e/tests/trabajo.h"
#include "ui/tests/scene.h"
#include "validation/cross_check_lists.h"
#include "validation/report_viewer.h"
#include "validation/rules/reglas.h"
#include "validation/validacion.h"
#include "workbook/cls_excel_n.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel::e2e {
namespace {

namespace fs = std::filesystem;
using ui::prueba::Escena;



// A printer that keeps what was printed, one string per document.
struct ImpresoraRegistro : package::ImpresoraTexto {
    std::vector<std::string> documentos;
    std::string actual;
    void Fuente(const std::string&) override {}
    void Tamano(double) override {}
    void Negrita(bool) override {}
    void Imprime(const std::string& texto, bool sigue) override { actual += texto + (sigue ? "" : "\n"); }
    void Termina() override {
        documentos.push_back(actual);
        actual.clear();
    }
};




struct VisorRegistro : validation::VisorReportes {
    std::vector<fs::path> mostrados;
    void Muestra(const fs::path& archivo) override { mostrados.push_back(archivo); }
};

// The size of `bytes` deflated raw (as a ZIP member holds them) at deflate's default level.
std::size_t al_nivel_por_defecto(const std::string& bytes) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    const std::size_t n = z.total_out;
    deflateEnd(&z);
    return r == Z_STREAM_END ? n : 0;
}

// A file or folder the job made, with the permission bits it must have.
struct Modo {
    fs::path ruta;
    fs::perms modo;
};

// Checks each entry's permission bits (a missing entry fails too).
void revisa_modos(const std::vector<Modo>& tabla) {
    for (const Modo& m : tabla) {
        std::error_code ec;
        const auto st = fs::status(m.ruta, ec);
        EXPECT_FALSE(ec) << m.ruta;
        EXPECT_EQ(st.permissions() & fs::perms::mask, m.modo)
            << m.ruta << ": " << std::oct << static_cast<unsigned>(st.permissions() & fs::perms::mask);
    }
}

// The main window's surroundings: the new-report dialog is driven as the user fills it.
struct Ventanas : ui::VentanasPrincipal {
    std::function<void()> dialogo_nuevo;
    int16_t selecciona_dictamen(const std::string&, std::string& ruta) override {
        if (eleccion.empty()) return 1;
        ruta = eleccion;
        return 0;
    }
    void captura_nuevo() override { dialogo_nuevo(); }
    void muestra_login_folio() override {}
    void muestra_acerca() override {}
    void muestra_ayuda(const std::string&) override {}
    bool progreso_visible() override { return false; }
    void termina() override {}
    std::string eleccion;
};

// Every name under `dir` with the case of its letters swapped ("Bases08" becomes "bASES08").
void revuelve(const fs::path& dir) {
    const std::vector<fs::path> entradas{fs::directory_iterator(dir), fs::directory_iterator()};
    for (const fs::path& p : entradas) {
        if (fs::is_directory(p)) revuelve(p);
        std::string n = p.filename().string();
        for (char& c : n)
            c = std::islower(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                                                            : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        fs::rename(p, p.parent_path() / n);
    }
}

// The workbook window's controller over the report the engine holds open: what the window
// hands the user's typing, the choices in the sheets' boxes, the free texts and Archivo >
// Guardar to.
class Teclado {
public:
    explicit Teclado(xl::Application& app) : ventana_(app) {}
    xl::window::WorkbookController& ventana() { return ventana_; }

    // Shows the tab of sheet `hoja`.
    void pestana(const std::string& hoja) {
        const auto hojas = ventana_.sheets();
        for (size_t i = 0; i < hojas.size(); ++i)
            if (hojas[i]->name() == hoja) {
                if (ventana_.current_tab() != static_cast<int>(i)) ventana_.select_tab(static_cast<int>(i));
                return;
            }
        ADD_FAILURE() << "no tab " << hoja;
    }

    // Answers row `fila` of sheet `h` in column `col` as a person does: a row that a selection
    // box answers is chosen in the box, a locked cell of a protected sheet takes no typing (the
    // program fills it), any other cell takes `texto` typed. An empty answer is not typed.
    void responde(xl::Worksheet& h, int fila, int col, const std::string& texto) {
        if (texto.empty()) return;
        ASSERT_NO_FATAL_FAILURE(pestana(h.name()));
        if (elige(h, fila, col) || !ventana_.editable(fila, col)) return;
        EXPECT_TRUE(ventana_.edit(fila, col, texto)) << h.name() << " row " << fila << " column " << col;
        EXPECT_EQ(ventana_.status(), "") << "typing \"" << texto << "\" into " << h.name() << " row " << fila;
    }

    // Types `texto` into row `fila` of `h` in column `col`, whatever box answers the row.
    void teclea(xl::Worksheet& h, int fila, int col, const std::string& texto) {
        ASSERT_NO_FATAL_FAILURE(pestana(h.name()));
        EXPECT_TRUE(ventana_.edit(fila, col, texto)) << h.name() << " row " << fila;
        EXPECT_EQ(ventana_.status(), "") << "typing \"" << texto << "\" into " << h.name() << " row " << fila;
    }

    // Chooses in box `caja` of `h` the first entry that starts with `entrada`; returns the
    // entry as the box lists it.
    std::string elige_entrada(xl::Worksheet& h, const std::string& caja, const std::string& entrada) {
        pestana(h.name());
        xl::Control* c = h.control(caja);
        if (!c) {
            ADD_FAILURE() << h.name() << " has no " << caja;
            return {};
        }
        const auto& lista = c->list();
        const auto i = std::find_if(lista.begin(), lista.end(), [&](const std::string& l) { return l.starts_with(entrada); });
        if (i == lista.end()) {
            ADD_FAILURE() << caja << " lists no " << entrada;
            return {};
        }
        ventana_.choose(*c, static_cast<int32_t>(i - lista.begin()));
        EXPECT_EQ(ventana_.status(), "") << caja;
        return *i;
    }

    // Types `texto` into the text box `caja` of sheet `hoja`.
    void escribe(const std::string& hoja, const std::string& caja, const std::string& texto) {
        ASSERT_NO_FATAL_FAILURE(pestana(hoja));
        xl::Control* control = ventana_.current_sheet()->control(caja);
        ASSERT_TRUE(control) << caja;
        ventana_.set_control_text(*control, texto);
        EXPECT_EQ(ventana_.status(), "") << caja;
    }

private:
    // Chooses the entry a person picks in the box that answers row `fila` of `h`, and sees the
    // answer in `col`; false when no shown and enabled box answers the row.
    bool elige(xl::Worksheet& h, int fila, int col) {
        const std::string clave = h.cells(fila, 6).value().text_or_empty();
        for (const Eleccion& e : kElecciones) {
            if (clave != e.clave) continue;
            xl::Control* caja = h.control(e.caja);
            if (!caja || !caja->visible() || !caja->enabled()) return false;
            const auto& lista = caja->list();
            const auto i = std::find_if(lista.begin(), lista.end(), [&](const std::string& l) { return l.starts_with(e.entrada); });
            EXPECT_NE(i, lista.end()) << e.caja << " lists no " << e.entrada;
            if (i == lista.end()) return true;
            ventana_.choose(*caja, static_cast<int32_t>(i - lista.begin()));
            EXPECT_EQ(ventana_.status(), "") << e.caja;
            EXPECT_FALSE(h.cells(fila, col).value().is_empty()) << "the choice in " << e.caja << " answers " << clave;
            return true;
        }
        return false;
    }
    xl::window::WorkbookController ventana_;
};

class WholeJob : public ::testing::TestWithParam<Caso> {
protected:
    void SetUp() override {
        // The usual mask, under which a file made without a mode of its own is readable by all.
        umask_antes = ::umask(022);
        caso = GetParam();
        yy = std::to_string(caso.anio).substr(2);
        etiqueta = std::to_string(caso.anio) + "_tipo" + std::to_string(caso.tipo) + (caso.revuelto ? "_revuelto" : "");
    }
    void TearDown() override {
        motor.CierraExcel();
        dic.SueltaMotor();
        for (const auto& app : xl::Application::instances()) app->quit();
        ::umask(umask_antes);
    }
    mode_t umask_antes = 0;

    // Step 1: the program starts on an empty program folder.
    void arranca() {
        ASSERT_TRUE(fs::is_empty(e.programa()) || !fs::exists(e.programa() / "Master08.mdb"));
        ui::prueba::VentanaFija v;
        ui::Inicio inicio(v, e.servicios());
        inicio.Form_Initialize();
        ASSERT_EQ(inicio.Form_Load(), ui::ResultadoInicio::Mostrar);
        for (const char* f : {"Master08.mdb", "Catalo08.mdb", "Plantillas08.mdb"})
            EXPECT_TRUE(fs::is_regular_file(e.programa() / f)) << f;
        EXPECT_TRUE(fs::is_regular_file(e.programa() / ("Master" + yy + ".mdb")));
        EXPECT_TRUE(fs::is_directory(e.programa() / ("Bases" + yy)));
        EXPECT_FALSE(fs::exists(e.programa() / "err_delete_arch.log"));
        EXPECT_TRUE(e.usuario.boxes().empty());
        if (caso.revuelto) {
            revuelve(e.programa());
            // The program finds its component registry in its folder by itself.
            set_component_registry({});
            ASSERT_FALSE(fs::exists(e.programa() / ("Bases" + yy)));
            ASSERT_TRUE(fs::is_directory(e.programa() / ("bASES" + yy)));
            ASSERT_TRUE(fs::is_directory(e.programa() / "pLANO"));
        }
    }

    // A folder or file of the program folder as it is spelled on disk: what the user sees in a
    // file dialog and picks.
    std::string en_disco(const std::string& relativo) { return common::resolve_path(e.ruta() + relativo).string(); }

    // Step 2: menu entry 2 opens the new-report dialog; the user picks year and type, types the
    // short name, keeps the offered folder and generates.
    void crea() {
        Ventanas v;
        ui::Principal principal(v, ui::EntradasSubsistemas{}, motor);
        carpeta = en_disco("Bases" + yy) + "/";
        v.dialogo_nuevo = [&] {
            ui::CapNuevo c(motor);
            c.Form_Load();
            for (int i = 0; i < c.cboEjercicio.ListCount(); ++i)
                if (c.cboEjercicio.List(i) == std::to_string(caso.anio)) c.cboEjercicio.SetListIndex(i);
            c.cboEjercicio_Click();
            c.cboEjercicio_LostFocus();
            for (int i = 0; i < c.cboTipoDic.ListCount(); ++i)
                if (common::fnTipoDeItem(c.cboTipoDic.List(i)) == std::to_string(caso.tipo)) c.cboTipoDic.SetListIndex(i);
            ASSERT_GE(c.cboTipoDic.ListIndex(), 0) << lee(e.programa() / "Korvel.Log");
            c.cboTipoDic_Click();
            c.cboConEsp.SetListIndex(0);
            c.pon_nombre("acme");
            EXPECT_EQ(c.txtDirTrab, carpeta);
            e.usuario.answer_message(vbOK, "El archivo del dictamen se generó exitosamente");
            c.cmdGenerar_Click();
            EXPECT_TRUE(c.cierra);
        };
        principal.lblMenu_Click(1);
        libro = carpeta + "ACME.xls";
        ASSERT_TRUE(fs::is_regular_file(libro));
        std::string numero;
        base = common::fnTraeMdb(carpeta, "ACME", std::to_string(caso.anio), numero);
        EXPECT_EQ(base, carpeta + "0001.mdb");
        ASSERT_TRUE(motor.ExcApp) << "the new workbook is open for capture";
        EXPECT_EQ(motor.ExcApp->active_workbook()->sheet("Contribuyente").cells(1, 8).text(),
                  std::to_string(caso.anio));
    }


    // Step 3: the user captures the report in the workbook window: people, letter, general
    // data, every annex and the free texts, through the window's controller; then saves and
    // closes. The people typed on the person sheets reach the year's master database (before
    // 2008 through the data classes' writers). A person-sheet row that `propio` answers
    // (returning true) is left to it.
    using Propio = std::function<bool(Teclado&, xl::Worksheet&, const data::DataRow&)>;
    void captura(const Propio& propio = {}) {
        ASSERT_TRUE(motor.ExcApp);
        Teclado t(*motor.ExcApp);
        ASSERT_TRUE(t.ventana().workbook()) << "the report is shown";
        xl::Workbook& wb = *t.ventana().workbook();
        const auto& L = data::template_layout(caso.anio, caso.tipo);
        const int col = L.value_column();
        const auto pon = [&](xl::Worksheet& h, int fila, int c, const Variant& v) {
            t.responde(h, fila, c, v.is_empty() ? std::string() : text::cstr(v));
        };
        const std::pair<const std::vector<data::DataRow>*, const Persona*> hojas[] = {
            {&L.contribuyente, &kPersonas[0]}, {&L.contador, &kPersonas[1]}, {&L.representante, &kPersonas[2]}};
        for (const auto& [filas, p] : hojas)
            for (const auto& f : *filas)
                if (!propio || !propio(t, wb.sheet(p->hoja), f))
                    ASSERT_NO_FATAL_FAILURE(pon(wb.sheet(p->hoja), f.row, col, Variant(dato_de(f.key, f.type_code, p, caso.anio))));
        const std::string master = e.ruta() + "Master" + yy + ".mdb";
        for (const Persona& p : kPersonas)
            EXPECT_EQ(persona_guardada(master, p, "PER_NOM"), p.nombre) << p.hoja << " typed into the master database";
        if (caso.anio < 2008 && !propio) {
            EXPECT_EQ(persona_guardada(master, kPersonas[0], "PER_EDO"), "18") << "NUEVO LEON, counted from 0";
        }
        captura_datos(wb, L, caso.anio, pon);
        ajusta_reglas(wb, caso.anio, caso.tipo, e.ruta(), pon);
        for (const char* hoja : {"Notas", "Declaratoria", "Opinion", "Informe"})
            if (wb.sheet(hoja).control(std::string("txt") + hoja)) t.escribe(hoja, std::string("txt") + hoja, texto_libre(hoja));
        guarda(t);
    }

    // The save as an older installation made it (every sheet into the report database: this
    // program's own save writes the workbook file only, and none of its commands writes a
    // report's database), then Archivo > Guardar; closed.
    void guarda(Teclado& t) {
        const auto& L = data::template_layout(caso.anio, caso.tipo);
        std::string alaf;  // the local office as Generales shows the choice
        for (const auto& f : L.generales)
            if (f.key == "CUA_ALAF") alaf = t.ventana().workbook()->sheet("Generales").cells(f.row, L.value_column()).text();
        EXPECT_NE(alaf.find("MONTERREY"), std::string::npos) << alaf;
        e.usuario.answer_message(vbOK, "El proceso de Guardar terminó satisfactoriamente");
        ASSERT_NO_FATAL_FAILURE(guarda_en_base(motor, libro));
        EXPECT_EQ(text::ucase(common::gsBaseDictamen), text::ucase(base));
        EXPECT_TRUE(t.ventana().save()) << t.ventana().status();
        EXPECT_TRUE(motor.CierraExcel());
        // The free texts beside the report database, and the general answers inside it.
        const std::string raiz = base.substr(0, base.size() - 4);
        EXPECT_EQ(validation::LeeReporte(raiz + "N1.txt"), texto_libre("Notas") + "\n");
        {
            common::BaseAbierta b(base);
            auto rs = b->open_recordset("SELECT CUA_DES FROM cuantitativos WHERE ATRIBUTO = 'CUA_ALAF'",
                                        db::RecordsetType::Snapshot);
            ASSERT_FALSE(rs.eof());
            EXPECT_EQ(rs.field(0).text_or_empty(), alaf);
        }
        EXPECT_EQ(lee(e.programa() / "Korvel.Log"), "");
    }


    // The submission window's first action on the report: the package, validated on the way,
    // into the output folder of the user's.
    void prepara_paquete(package::EnvioRecepcion& v) {
        const std::string salida = en_disco("Salida") + "/";
        v.Form_Load();
        v.validacion = [](package::clsGeneraDic& d, const std::string& ruta) {
            std::string r = ruta;
            return validation::ValidaDictamen(d.objExcelN(), r);
        };
        v.impresora = &impresora;
        v.fnSeleccionaDictamen = [&](std::string& eleccion) {
            eleccion = libro;
            return int16_t{0};
        };
        v.ListIndex = 0;
        v.cmbAccion_Click();
        v.txtArchiEntrada_DblClick();
        EXPECT_EQ(v.txtArchiEntrada, libro);
        paquete = salida + "ACME.dic";
        v.txtArchiSalida = paquete;
        e.usuario.answer_message(vbYes, "");
        if (caso.anio == 2007) {
            // The usual amounts do not satisfy the cross-checks of 2007: the user is told and
            // goes on without correcting.
            e.usuario.answer_message(vbOK, "realizó el cruce de información");
            e.usuario.answer_message(vbNo, "¿Desea corregir su dictamen?");
        }
        const bool relacion = caso.anio < 2008;
        if (relacion) {
            e.usuario.answer_message(vbYes, "¿Desea imprimir la Relación de Archivos?");
            e.usuario.answer_message(vbOK, "Inserte las hojas");
        }
        e.usuario.answer_message(vbOK, "El guardado del dictamen se realizó con éxito.");
        v.cmdEjecutar_Click();
        ASSERT_TRUE(fs::is_regular_file(paquete)) << lee(e.programa() / "Korvel.Log");
        EXPECT_EQ(impresora.documentos.size(), relacion ? 2u : 0u);
        if (relacion && impresora.documentos.size() == 2) {
            EXPECT_NE(impresora.documentos[0].find("RELACIÓN DE ARCHIVOS PLANOS"), std::string::npos);
            const auto& planos = impresora.documentos[0];
            // A file line shows its folder and name cut at 48 characters, so what shows of a
            // name depends on how long the temporary folder's path is.
            const auto impreso = [](const std::string& carpeta, const std::string& nombre) {
                return text::ucase(carpeta + nombre).substr(0, 48);
            };
            for (const char* n : {"CUANTITATIVOS.", "PERSONA.TXT", "001.TXT"})
                EXPECT_NE(planos.find(impreso(common::gsRutaPlano, n)), std::string::npos) << n << "\n" << planos;
            for (const char* t : {"ACEROS DEL NORTE", "ACM010101AB1", "19 - NUEVO LEON", "C.P.: JUAN PEREZ GOMEZ",
                                  "No.CPR: 12345"})
                EXPECT_NE(planos.find(t), std::string::npos) << t << "\n" << planos;
            const std::string total = text::format(Variant(static_cast<double>(fs::file_size(paquete))), "#,##0");
            EXPECT_NE(impresora.documentos[1].find(impreso(salida, "ACME.DIC")), std::string::npos)
                << impresora.documentos[1];
            EXPECT_NE(impresora.documentos[1].find(total + " BYTES          01 ARCHIVOS"), std::string::npos)
                << impresora.documentos[1];
        }
    }

    // Step 5: the submission window prepares the package from the workbook (validating it
    // on the way), then the taxpayer signs it first and the accountant second.
    void empaqueta() {
        // The signers' keys and certificates, as the authority hands them out, and the
        // authority's certificate, all in folders of the user's, picked with the window's
        // pickers: nothing is put into the program folder.
        const fs::path cred = e.raiz() / "credenciales", autoridad = e.raiz() / "autoridad";
        fs::create_directories(cred);
        fs::create_directories(autoridad);
        const std::string nur = (autoridad / "NUR.cer").string(), salida = en_disco("Salida") + "/";
        const std::string ca = crea_llave(cred, "nur");
        crea_certificado(cred, ca, "/O=Autoridad de pruebas/CN=NUR pruebas/C=MX", "", "", nur);
        const std::pair<const Persona*, const char*> firmantes[] = {{&kPersonas[0], "contribuyente"},
                                                                    {&kPersonas[1], "contador"}};
        for (const auto& [persona, nombre] : firmantes) {
            const std::string llave = crea_llave(cred, nombre);
            crea_certificado(cred, llave, std::string("/O=Pruebas/CN=") + nombre + "/serialNumber=" + persona->rfc + "/C=MX",
                             nur, ca, (cred / (std::string(nombre) + ".cer")).string());
        }
        package::EnvioRecepcion v;
        ASSERT_NO_FATAL_FAILURE(prepara_paquete(v));
        revisa_paquete();

        // A file picked in the open dialog that `picker` shows; `caja` then names it.
        const auto elige = [&](void (package::EnvioRecepcion::*picker)(), package::EnvioRecepcion& v, const std::string& caja,
                               const fs::path& archivo) {
            e.usuario.answer_open_file(archivo.string());
            (v.*picker)();
            EXPECT_EQ(caja, archivo.filename().string());
        };


        // First signature: the taxpayer, sealed for the authority.
        v.ListIndex = 1;
        v.cmbAccion_Click();
        elige(&package::EnvioRecepcion::txtCertificado_DblClick, v, v.txtCertificado, cred / "contribuyente.cer");
        elige(&package::EnvioRecepcion::txtLlave_DblClick, v, v.txtLlave, cred / "contribuyente.key");
        v.txtPassword = kClave;
        elige(&package::EnvioRecepcion::cmdCertificadoDes_Click, v, v.txtLlavePublicaElejida1, nur);
        EXPECT_EQ(v.lstLlavesPublicas, std::vector<std::string>{"NUR.cer"}) << "the recipients of the picked folder";
        v.txtArchiEntrada = paquete;
        sb1 = salida + "ACME.sb1";
        v.txtArchiSalida = sb1;
        e.usuario.answer_message(vbOK, "El archivo ha sido correctamente procesado");
        v.cmdEjecutar_Click();
        ASSERT_TRUE(fs::is_regular_file(sb1)) << lee(e.programa() / "Korvel.Log");
        const std::string folio = package::ObtenFolio(sb1);
        ASSERT_EQ(folio.size(), package::kLargoFolioFirma);
        EXPECT_EQ(folio.substr(26, 1), "2") << "first signature marked";
        EXPECT_EQ(folio.substr(29, 1), "1") << "signed by the taxpayer";

        // Second signature: the accountant; the file is named from its record.
        v.ListIndex = 2;
        v.cmbAccion_Click();
        elige(&package::EnvioRecepcion::txtCertificado1_DblClick, v, v.txtCertificado1, cred / "contador.cer");
        elige(&package::EnvioRecepcion::txtLlave1_DblClick, v, v.txtLlave1, cred / "contador.key");
        v.txtPassword1 = kClave;
        EXPECT_EQ(v.txtLlavePublicaElejida1, "NUR.cer") << "the recipient picked for the first signature stands";
        v.txtArchiEntrada = sb1;
        v.txtArchiSalida = salida + "segunda.sb2";
        e.usuario.answer_message(vbOK, "Se ha generado con éxito el archivo");
        v.cmdEjecutar_Click();
        sb2 = v.txtArchiSalida;
        ASSERT_TRUE(fs::is_regular_file(sb2)) << lee(e.programa() / "Korvel.Log");
        EXPECT_EQ(text::ucase(fs::path(sb2).extension().string()), ".SB2");
        const std::string registro2 = folio.substr(0, 27) + "2" + folio.substr(28, 2) + "2" + folio.substr(31);
        EXPECT_EQ(fs::path(sb2).filename().string(), fs::path(package::ObtenNombreSB2(registro2)).filename().string());
        EXPECT_GT(fs::file_size(sb2), fs::file_size(sb1));

        guarda_artefacto(paquete, etiqueta + "_ACME.dic");
        guarda_artefacto(sb1, etiqueta + "_ACME.sb1");
        guarda_artefacto(sb2, etiqueta + "_" + fs::path(sb2).filename().string());
        for (const char* f : {"nur", "contribuyente", "contador"}) {
            guarda_artefacto(cred / (std::string(f) + ".key"), etiqueta + "_" + f + ".key");
            guarda_artefacto(cred / (std::string(f) + ".key.pem"), etiqueta + "_" + f + ".key.pem");
        }
        guarda_artefacto(nur, etiqueta + "_nur.cer");
        for (const char* f : {"contribuyente", "contador"})
            guarda_artefacto(cred / (std::string(f) + ".cer"), etiqueta + "_" + f + ".cer");
        std::ofstream(cred / "password.txt") << kClave << "\n";
        guarda_artefacto(cred / "password.txt", etiqueta + "_password.txt");
    }

    // What the user can check of the package: the 242-byte header in front of a ZIP archive,
    // the trailer behind it naming the report, and members PLANO/<table>.txt, each with its
    // check line.
    void revisa_paquete() {
        const std::string bytes = package::binary_files::lee_archivo(paquete);
        ASSERT_GT(bytes.size(), package::kLargoEncabezadoDic + package::kLargoEncabezadoF);
        EXPECT_EQ(bytes.substr(package::kLargoEncabezadoDic, 4), std::string("PK\x03\x04", 4));
        EXPECT_TRUE(package::ValidaEncabezado(paquete));
        const std::string trailer = package::ObtenEncabezadoF(paquete);
        EXPECT_NE(trailer.find(kPersonas[0].rfc), std::string::npos) << trailer;
        EXPECT_NE(trailer.find(kPersonas[1].rfc), std::string::npos) << trailer;
        EXPECT_NE(trailer.find(std::to_string(caso.anio)), std::string::npos) << trailer;
        const fs::path zip = e.raiz() / "paquete.zip";
        std::ofstream(zip, std::ios::binary)
            << bytes.substr(package::kLargoEncabezadoDic,
                            bytes.size() - package::kLargoEncabezadoDic - package::kLargoEncabezadoF);
        const auto miembros = zip::list_members(zip);
        std::set<std::string> nombres;
        for (const auto& m : miembros) {
            EXPECT_EQ(m.rfind("PLANO/", 0), 0u) << m;
            nombres.insert(m.substr(6));
        }
        for (const char* t : {"Empresa.txt", "Persona.txt", "Carta.txt", "Cuantitativos.txt"})
            EXPECT_TRUE(nombres.count(t)) << t;
        const auto& L = data::template_layout(caso.anio, caso.tipo);
        // One table per annex, named by its number in three digits.
        for (const auto& a : L.annexes) {
            if (a.questionnaire) continue;
            char tabla[16];
            std::snprintf(tabla, sizeof tabla, "%03d.txt", a.number);
            EXPECT_TRUE(nombres.count(tabla)) << tabla;
        }
        const fs::path dentro = e.raiz() / "paquete";
        // Every table ends in its check line; the free texts (<type key><kind>.txt) are plain.
        for (const auto& f : zip::extract_all(zip, dentro))
            if (f.filename().string().rfind(L.clave, 0) != 0) { EXPECT_TRUE(package::fnValidaSuma(f.string())) << f.filename(); }
        // The members are compressed at deflate's default level: together they take no more
        // than the same bytes deflated at that level here, give or take 2% (a faster level
        // makes them about a tenth larger, and a large report reaches the size limit sooner).
        std::uint64_t guardados = 0, por_defecto = 0;
        for (const auto& m : zip::stored_members(lee(zip))) {
            guardados += m.stored;
            por_defecto += al_nivel_por_defecto(lee(dentro / m.name));
        }
        ASSERT_GT(por_defecto, 0u);
        EXPECT_LE(static_cast<double>(guardados), 1.02 * static_cast<double>(por_defecto))
            << guardados << " bytes stored against " << por_defecto << " at the default level";
    }
    ImpresoraRegistro impresora;
    std::string paquete, sb1, sb2;


    std::map<std::string, std::string> foto_libro(xl::Workbook& wb) {
        return e2e::foto_libro(wb, caso.anio, caso.tipo);
    }

    // What the report's workbook shows now, opened in the engine and closed again.
    std::map<std::string, std::string> foto_del_libro() {
        EXPECT_EQ(motor.AccesoExcel(libro, false), 0);
        if (!motor.ExcApp || !motor.ExcApp->active_workbook()) {
            ADD_FAILURE() << "the workbook does not open";
            return {};
        }
        auto f = foto_libro(*motor.ExcApp->active_workbook());
        motor.CierraExcel();
        return f;
    }

    // The open workbook whose file is named `nombre` (any case), nullptr when none.
    static xl::Workbook* abierto(const std::string& nombre) {
        for (const auto& app : xl::Application::instances())
            if (auto w = app->active_workbook(); w && text::same_name(w->name(), nombre)) return w.get();
        return nullptr;
    }

    // The package previewed through the submission window, its workbook open for the user
    // (the caller holds the program's services).
    xl::Workbook* vista_previa() {
        package::EnvioRecepcion v;
        v.Form_Load();
        v.pfRestauraDictamen = [](int16_t modo, const std::string& ruta) {
            std::string r = ruta;
            return lifecycle::pfRestauraDictamen(modo, r) == -1;
        };
        v.ListIndex = 6;
        v.cmbAccion_Click();
        v.txtArchiEntrada = paquete;
        e.usuario.answer_message(vbOK, "Terminó el proceso de la generación del dictamen a visualizar");
        v.cmdEjecutar_Click();
        const fs::path visto = common::resolve_path(e.ruta() + "bases/VISUALIZADO.XLS");
        EXPECT_TRUE(fs::is_regular_file(visto)) << lee(e.programa() / "Korvel.Log");
        xl::Workbook* wb = abierto("VISUALIZADO.XLS");
        EXPECT_TRUE(wb) << "the preview is open for the user";
        return wb;
    }

    // Step 5b: the package previewed twice through the submission window: its workbook, built
    // from the package alone, shows every amount, answer and free text of the report.
    void previsualiza() {
        lifecycle::ProgramServices servicios(dic, motor, {}, {});
        lifecycle::ReportServicesScope scope(servicios);
        std::map<std::string, std::string> antes;
        ASSERT_NO_FATAL_FAILURE(antes = foto_del_libro());
        for (const char* f : {"Notas!texto", "Opinion!texto", "Informe!texto"})
            ASSERT_EQ(antes.at(f), texto_libre(std::string(f).substr(0, std::string(f).find('!')))) << f;
        for (int vez = 1; vez <= 2; ++vez) {
            SCOPED_TRACE("preview " + std::to_string(vez));
            xl::Workbook* wb = nullptr;
            ASSERT_NO_FATAL_FAILURE(wb = vista_previa());
            ASSERT_TRUE(wb);
            auto visto_ahora = foto_libro(*wb);
            // The preview registers its people under keys of its own (RFC + "V").
            for (auto* f : {&visto_ahora}) std::erase_if(*f, [](const auto& kv) { return kv.first.ends_with("!PER_RFC"); });
            auto esperado = antes;
            std::erase_if(esperado, [](const auto& kv) { return kv.first.ends_with("!PER_RFC"); });
            EXPECT_EQ(visto_ahora, esperado);
            for (const auto& app : xl::Application::instances()) app->quit();
        }
        EXPECT_EQ(lee(e.programa() / "Korvel.Log"), "");
    }

    // Step 6: back the report up, delete it, restore it, and convert it into the next year.
    // The program's own entry points into backup and restore, over this run's report object.
    struct Menu {
        explicit Menu(WholeJob& t) : servicios(t.dic, t.motor, {}, {}), principal(v, programa.entradas(), t.motor) {}
        lifecycle::ProgramServices servicios;
        lifecycle::ReportServicesScope scope{servicios};
        ui::Programa programa;
        Ventanas v;
        ui::Principal principal;
    };

    void respalda_borra_restaura() {
        Menu menu(*this);
        auto& [servicios, scope, programa, v, principal] = menu;
        std::map<std::string, std::string> antes;
        ASSERT_NO_FATAL_FAILURE(antes = foto_del_libro());

        // Backup: menu entry 6, the report chosen, the archive named.
        const std::string respaldo = e.raiz().string() + "/respaldos/ACME";
        fs::create_directories(e.raiz() / "respaldos");
        v.eleccion = libro;
        e.usuario.answer_save_file(respaldo + ".kor");
        e.usuario.answer_message(vbOK, "El archivo se respaldo exitosamente.");
        principal.lblMenu_Click(5);
        ASSERT_TRUE(fs::is_regular_file(respaldo + ".kor")) << lee(e.programa() / "Korvel.Log");
        std::set<std::string> miembros;
        for (const auto& m : zip::list_members(respaldo + ".kor")) miembros.insert(fs::path(m).filename().string());
        EXPECT_TRUE(miembros.count("ACME.xls") && miembros.count("Empresa.txt")) << "backup members";
        EXPECT_TRUE(miembros.count("0001.mdb") || miembros.count("0001.mdb")) << "backup members";
        guarda_artefacto(respaldo + ".kor", etiqueta + "_ACME.kor");

        // Delete: menu entry 4; the register row and the files go.
        e.usuario.answer_message(vbYes, "¿Esta usted seguro de eliminar este archivo?");
        e.usuario.answer_message(vbOK, "El borrado del dictamen se realizó con éxito.");
        principal.lblMenu_Click(3);
        EXPECT_FALSE(fs::exists(libro));
        std::string numero;
        EXPECT_EQ(common::fnTraeMdb(carpeta, "ACME", std::to_string(caso.anio), numero), "") << "register row removed";

        // Restore: menu entry 7 and the archive chosen.
        e.usuario.answer_open_file(respaldo + ".kor");
        e.usuario.answer_message(vbOK, "");
        principal.lblMenu_Click(6);
        // The workbook comes back (under the upper-case name the restore gives it, which the
        // program's paths find without regard to case) and is open for the user.
        EXPECT_EQ(e.usuario.boxes().back().prompt, "El dictamen se restauró exitosamente.");
        const fs::path restaurado = common::resolve_path(libro);
        ASSERT_TRUE(fs::is_regular_file(restaurado)) << lee(e.programa() / "Korvel.Log");
        EXPECT_EQ(common::fnTraeMdb(carpeta, "ACME", std::to_string(caso.anio), numero), carpeta + "0001.mdb") << "registered again";
        ASSERT_TRUE(dic.objExcelN().ExcApp && dic.objExcelN().ExcApp->active_workbook());
        EXPECT_EQ(foto_libro(*dic.objExcelN().ExcApp->active_workbook()), antes)
            << "the workbook's values survive the round trip";
        dic.objExcelN().CierraExcel();
        guarda_artefacto(restaurado, etiqueta + "_restaurado.xls");
    }


    // Step 6b: the report's older diskette form, written by the program's own routine into a
    // folder standing for drive A:, is what the user keeps. The report is deleted, and menu
    // entry 8 restores it from the diskette's database: registered again under the next
    // number, its workbook rebuilt with every value.
    void restaura_de_disco() {
        common::gsEjercicio = std::to_string(caso.anio);  // the year the chooser was left on
        Menu menu(*this);
        auto& [servicios, scope, programa, v, principal] = menu;
        std::map<std::string, std::string> antes;
        ASSERT_NO_FATAL_FAILURE(antes = foto_del_libro());

        const fs::path disco = e.raiz() / "disco";
        fs::create_directories(disco);
        ui::ServiciosDisco s;
        s.elige = [&](std::string& ruta) {  // the chooser names the report as the register has it
            ruta = libro;
            return int16_t{0};
        };
        s.carpeta = [&] { return disco.string(); };
        e.usuario.answer_message(vbNo, "¿Desea imprimir en este momento las etiquetas?");
        e.usuario.answer_message(vbNo, "¿Desea imprimir la Relación de Archivos?");
        e.usuario.answer_message(vbOK, "El disco para la presentación del dictamen se generó correctamente.");
        ui::GeneraDisco(s);
        const fs::path base_disco = disco / common::disk_package_name(std::to_string(caso.anio));
        ASSERT_TRUE(fs::is_regular_file(base_disco)) << lee(e.programa() / "Korvel.Log");
        const std::string clave = ui::ClaveTipoDic(caso.tipo, std::to_string(caso.anio));
        for (const char* sufijo : {"N1", "D1", "OP", "IN"})
            EXPECT_TRUE(fs::is_regular_file(disco / common::free_text_name(clave, sufijo))) << sufijo;
        for (const auto& f : fs::directory_iterator(disco))
            guarda_artefacto(f.path(), etiqueta + "_disco_" + f.path().filename().string());

        e.usuario.answer_message(vbYes, "¿Esta usted seguro de eliminar este archivo?");
        e.usuario.answer_message(vbOK, "El borrado del dictamen se realizó con éxito.");
        v.eleccion = libro;
        principal.lblMenu_Click(3);
        ASSERT_FALSE(fs::exists(common::resolve_path(libro)));
        std::string numero;
        ASSERT_EQ(common::fnTraeMdb(carpeta, "ACME", std::to_string(caso.anio), numero), "") << "register row removed";

        e.usuario.answer_open_file(base_disco.string());
        e.usuario.answer_message(vbOK, "El dictamen se restauró correctamente.");
        principal.lblMenu_Click(7);
        const fs::path restaurado = common::resolve_path(libro);
        ASSERT_TRUE(fs::is_regular_file(restaurado)) << lee(e.programa() / "Korvel.Log");
        const std::string instalada = common::fnTraeMdb(carpeta, "ACME", std::to_string(caso.anio), numero);
        ASSERT_NE(instalada, "") << "registered again";
        // The installed database and the rebuilt workbook are the user's alone.
        revisa_modos({{restaurado, fs::perms(0600)}, {common::resolve_path(instalada), fs::perms(0600)}});
        // The rebuilt workbook is left open for the user.
        xl::Workbook* wb = abierto(restaurado.filename().string());
        ASSERT_TRUE(wb) << "the restored workbook is open";
        revisa_restaurado_de_disco(antes, foto_libro(*wb));
        for (const auto& app : xl::Application::instances()) app->quit();
        guarda_artefacto(restaurado, etiqueta + "_restaurado_de_disco.xls");
        EXPECT_EQ(lee(e.programa() / "Korvel.Log"), "");
    }

    // Conversion into the next fiscal year, where its templates and mapping table exist: the
    // new report is registered under the name the user gives, and its workbook carries the
    // people, the general answers and the amounts over.
    void convierte() {
        const std::string siguiente = std::to_string(caso.anio + 1), ys = siguiente.substr(2);
        if (!common::exists_nocase(e.programa() / ("Trans" + ys + ".mdb")) ||
            !common::exists_nocase(e.programa() / ("Plantillas" + ys + ".mdb")))
            return;
        lifecycle::ProgramServices servicios(dic, motor, {}, {});
        lifecycle::ReportServicesScope scope(servicios);
        std::map<std::string, std::string> antes;
        ASSERT_NO_FATAL_FAILURE(antes = foto_del_libro());
        common::gsEjercicio = std::to_string(caso.anio);
        std::string numero;
        std::string ruta_base = common::fnTraeMdb(carpeta, "ACME", common::gsEjercicio, numero);
        e.usuario.answer_message(vbYes, "ATENCIÓN");
        e.usuario.answer_input("ACME" + ys, "Nombre Corto");
        e.usuario.answer_message(vbOK, "La conversión del dictamen se realizó");
        // The chooser offers the workbook under its name on disk.
        const std::string nombre = common::resolve_path(libro).filename().string();
        EXPECT_EQ(lifecycle::pfGuardarComo(ruta_base, static_cast<int16_t>(caso.tipo), carpeta, nombre), 0)
            << lee(e.programa() / "Korvel.Log");
        EXPECT_EQ(common::gsEjercicio, siguiente);
        const std::string nueva = en_disco("Bases" + ys) + "/";
        EXPECT_NE(common::fnTraeMdb(nueva, "ACME" + ys, siguiente, numero), "") << "registered in the next year";
        const fs::path libro_nuevo = common::resolve_path(nueva + "ACME" + ys + ".xls");
        ASSERT_TRUE(fs::is_regular_file(libro_nuevo)) << lee(e.programa() / "Korvel.Log");
        // The new workbook is left open for the user.
        xl::Workbook* abierto = nullptr;
        for (const auto& app : xl::Application::instances())
            if (auto w = app->active_workbook(); w && text::ucase(w->name()) == text::ucase(libro_nuevo.filename().string()))
                abierto = w.get();
        ASSERT_TRUE(abierto) << "the converted workbook is open";
        xl::Workbook& wb = *abierto;
        EXPECT_EQ(wb.sheet("Contribuyente").cells(1, 8).text(), siguiente);
        const auto& L = data::template_layout(caso.anio + 1, caso.tipo);
        for (const auto& r : L.contribuyente)
            if (r.key == "PER_RFC") { EXPECT_EQ(wb.sheet("Contribuyente").cells(r.row, L.value_column()).text(), kPersonas[0].rfc) << lee(e.programa() / "Korvel.Log"); }
        int iguales = 0, comparados = 0;
        for (const auto& [clave, valor] : antes) {
            const auto bang = clave.find('!');
            const std::string hoja = clave.substr(0, bang), resto = clave.substr(bang + 1);
            const auto dos = resto.find(':');
            if (dos == std::string::npos || !wb.find_sheet(hoja)) continue;
            xl::Worksheet& h = wb.sheet(hoja);
            const int f = fila_de(h, resto.substr(0, dos));
            if (!f) continue;
            ++comparados;
            if (h.cells(f, std::stoi(resto.substr(dos + 1))).text() == valor) ++iguales;
        }
        EXPECT_GT(comparados, 0);
        EXPECT_EQ(iguales, comparados) << "every amount and answer carried into the new year";
        guarda_artefacto(libro_nuevo, etiqueta + "_convertido.xls");
    }

    // Step 4: the validation through its one entry point, on the workbook open in the engine.
    bool valida() {
        if (!motor.ExcApp) { EXPECT_EQ(motor.AccesoExcel(libro, false), 0); }
        std::string ruta = libro;
        return validation::ValidaDictamen(motor, ruta);
    }

    Escena e;
    // The program-wide report object, as the program holds it for backup, restore and conversion.
    package::clsGeneraDic dic;
    VisorRegistro visor;
    validation::VisorScope visor_scope{&visor};
    workbook::clsExcelN motor;
    Caso caso{};
    std::string yy, etiqueta, carpeta, libro, base;
};

TEST_P(WholeJob, TheWholeJob) {
    arranca();
    if (HasFatalFailure()) return;
    crea();
    if (HasFatalFailure()) return;
    motor.CierraExcel();

    // Validation of the report as created: the required data is missing.
    e.usuario.answer_message(vbOK, "");
    EXPECT_FALSE(valida());
    {
        // The .min report: its two title lines, a blank line, then one line per finding.
        std::istringstream in(validation::LeeReporte(carpeta + "ACME.min"));
        std::vector<std::string> lineas;
        for (std::string l; std::getline(in, l);) lineas.push_back(l);
        ASSERT_GE(lineas.size(), 3u);
        EXPECT_EQ(lineas[0], "Resúmen de validación de datos mínimos del archivo: " + libro);
        EXPECT_EQ(lineas[1].rfind("Fecha validación: ", 0), 0u);
        lineas.erase(lineas.begin(), lineas.begin() + 3);
        while (!lineas.empty() && lineas.back().empty()) lineas.pop_back();
        EXPECT_EQ(lineas, hallazgos_sin_datos(caso.anio));
        EXPECT_EQ(visor.mostrados, std::vector<fs::path>{carpeta + "ACME.min"}) << "the report is shown to the user";
        EXPECT_FALSE(fs::exists(carpeta + "ACME.err")) << "the cell checks do not run after missing data";
        guarda_artefacto(carpeta + "ACME.min", etiqueta + "_sin_datos.min");
        guarda_artefacto(carpeta + "ACME.cru", etiqueta + "_sin_datos.cru");
        guarda_artefacto(libro, etiqueta + "_nuevo.xls");
    }
    // Opened and shown, as "3. Modificar un Dictamen" opens it.
    ASSERT_EQ(motor.AccesoExcel(libro, true), 0);
    captura();
    if (HasFatalFailure()) return;
    // The complete report: no findings in any step, no report shown.
    visor.mostrados.clear();
    EXPECT_TRUE(valida());
    {
        std::istringstream in(validation::LeeReporte(carpeta + "ACME.min"));
        std::vector<std::string> lineas;
        for (std::string l; std::getline(in, l);)
            if (!l.empty()) lineas.push_back(l);
        EXPECT_EQ(lineas.size(), 2u) << "only the title lines";
        EXPECT_FALSE(fs::exists(carpeta + "ACME.err")) << validation::LeeReporte(carpeta + "ACME.err");
        EXPECT_TRUE(visor.mostrados.empty());
        // The cross-check report holds its titles and no disagreement (a line naming a key).
        std::istringstream cru(validation::LeeReporte(carpeta + "ACME.cru"));
        for (std::string l; std::getline(cru, l);)
            EXPECT_FALSE(!l.empty() && std::isdigit(static_cast<unsigned char>(l[0]))) << l;
        guarda_artefacto(carpeta + "ACME.min", etiqueta + "_completo.min");
        guarda_artefacto(carpeta + "ACME.cru", etiqueta + "_completo.cru");
        guarda_artefacto(libro, etiqueta + "_capturado.xls");
    }
    motor.CierraExcel();
    empaqueta();
    if (HasFatalFailure()) return;
    // What the job made so far is the user's alone: the folders of the reports and the
    // package, and every file that holds the taxpayer's data.
    constexpr fs::perms kSuyo = fs::perms(0600), kSuya = fs::perms(0700);
    std::vector<Modo> modos{{common::resolve_path(e.programa() / ("Bases" + yy)), kSuya},
                            {common::resolve_path(e.programa() / "Salida"), kSuya},
                            {libro, kSuyo},
                            {base, kSuyo},
                            {common::resolve_path(base.substr(0, base.size() - 4) + "N1.txt"), kSuyo},  // a free text
                            {carpeta + "ACME.min", kSuyo},
                            {carpeta + "ACME.cru", kSuyo},
                            {paquete, kSuyo},
                            {sb1, kSuyo},
                            {sb2, kSuyo}};
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(common::resolve_path(e.programa() / "Plano"), ec))
        if (f.is_regular_file()) modos.push_back({f.path(), kSuyo});
    revisa_modos(modos);
    previsualiza();
    if (HasFatalFailure()) return;
    respalda_borra_restaura();
    if (HasFatalFailure()) return;
    // The backup, and the report's files as the restore put them back.
    revisa_modos({{e.raiz() / "respaldos" / "ACME.kor", kSuyo},
                  {common::resolve_path(libro), kSuyo},
                  {common::resolve_path(carpeta + "0001.mdb"), kSuyo}});
    restaura_de_disco();
    if (HasFatalFailure()) return;
    convierte();
}

INSTANTIATE_TEST_SUITE_P(Reportes, WholeJob, ::testing::Values(Caso{2008, 1}, Caso{2005, 2}, Caso{2005, 2, true}),
                         [](const auto& i) {
                             return std::to_string(i.param.anio) + "_tipo" + std::to_string(i.param.tipo) +
                                    (i.param.revuelto ? "_revuelto" : "");
                         });

// ---- the people on every road -----------------------------------------------------------------

// How a person field is entered: typed into its cell, chosen in the box that answers it, or
// left empty.
enum class Como { Tecleado, Elegido, Vacio };

// A person field that a run of the people's roads enters otherwise than the job's usual answer:
// the run (Caso::personas), sheet and key, how, and what is typed or the start of the entry
// chosen.
struct Dato {
    int personas;
    const char* hoja;
    const char* clave;
    Como como;
    const char* texto;
};

// Across the three runs every boxed field is entered each way once: runs 1 and 2 of 2008 choose
// or leave empty the activity, the nationality and the notary's state, and the state on three
// sheets at once; run 3 of 2007, whose person sheets choose only the person, types them (the
// activity and the nationality, which the conversion then carries into 2008) or leaves them
// empty where the minimum data allows.
constexpr Dato kDatos[] = {
    {1, "Contribuyente", "PER_EDO",         Como::Elegido,  "NUEVO"},
    {1, "Contribuyente", "PER_EXT",         Como::Elegido,  "3211"},
    {1, "Contador",      "PER_EDO",         Como::Tecleado, "JALISCO"},
    {1, "Contador",      "PER_MAIL",        Como::Vacio,    ""},
    {1, "Representante", "PER_EDO",         Como::Vacio,    ""},
    {1, "Representante", "PER_RES",         Como::Elegido,  "NACIONAL"},
    {1, "Representante", "REPR_ENTIDADNOT", Como::Vacio,    ""},
    {2, "Contribuyente", "PER_EDO",         Como::Vacio,    ""},
    {2, "Contribuyente", "PER_EXT",         Como::Vacio,    ""},
    {2, "Contador",      "PER_EDO",         Como::Elegido,  "JALISCO"},
    {2, "Representante", "PER_EDO",         Como::Tecleado, "NUEVO LEON"},
    {2, "Representante", "PER_RES",         Como::Vacio,    ""},
    {2, "Representante", "REPR_ENTIDADNOT", Como::Elegido,  "NUEVO"},
    {3, "Contribuyente", "PER_EXT",         Como::Tecleado, "FABRICACION DE PRODUCTOS DE ACERO"},
    {3, "Contador",      "PER_EDO",         Como::Vacio,    ""},
    {3, "Representante", "PER_EDO",         Como::Vacio,    ""},
    {3, "Representante", "PER_RES",         Como::Tecleado, "NACIONAL"},
    {3, "Representante", "REPR_ENTIDADNOT", Como::Tecleado, "NUEVO LEON"},
    {3, "Representante", "PER_TEL",         Como::Vacio,    ""},
};

// The box that answers a key on a person sheet.
const char* caja_de(const std::string& clave) {
    for (const Eleccion& e : kElecciones)
        if (clave == e.clave) return e.caja;
    return "";
}

// Each person field, typed, chosen or left empty, reads back as it was entered after the save,
// a choice of the person in its box (before 2008), the package and its preview, the rebuild of
// the workbook from its databases, and the conversion into the next year; no message box comes.
class PeopleOnEveryRoad : public WholeJob {
protected:
    // What the person sheets of `wb` (of fiscal year `anio`) show, by "sheet!key".
    std::map<std::string, std::string> personas(xl::Workbook& wb, int anio) const {
        const auto& L = data::template_layout(anio, caso.tipo);
        const std::pair<const char*, const std::vector<data::DataRow>*> hojas[] = {
            {"Contribuyente", &L.contribuyente}, {"Contador", &L.contador}, {"Representante", &L.representante}};
        std::map<std::string, std::string> f;
        for (const auto& [hoja, filas] : hojas)
            for (const auto& r : *filas) f[std::string(hoja) + "!" + r.key] = wb.sheet(hoja).cells(r.row, L.value_column()).text();
        return f;
    }

    // Enters a field of this run's table as its row says; false for the fields it leaves to
    // the job's usual answers.
    bool entra(Teclado& t, xl::Worksheet& h, const data::DataRow& f) {
        for (const Dato& d : kDatos) {
            if (d.personas != caso.personas || h.name() != d.hoja || f.key != d.clave) continue;
            std::string& esperado = entrado[h.name() + "!" + f.key];
            const int col = data::template_layout(caso.anio, caso.tipo).value_column();
            switch (d.como) {
                case Como::Tecleado: t.teclea(h, f.row, col, d.texto); esperado = d.texto; break;
                case Como::Elegido: esperado = text::trim(t.elige_entrada(h, caja_de(f.key), d.texto)); break;
                case Como::Vacio: esperado.clear(); break;
            }
            return true;
        }
        return false;
    }

    // What road `camino` shows of the people (`ahora`) is what was captured (`antes`), the keys
    // `fuera` left out.
    void revisa(const std::string& camino, std::map<std::string, std::string> antes, std::map<std::string, std::string> ahora,
                std::initializer_list<const char*> fuera = {}) {
        for (const char* clave : fuera) {
            antes.erase(clave);
            ahora.erase(clave);
        }
        EXPECT_EQ(ahora, antes) << camino << ":\n" << diferencias(antes, ahora);
    }

    // The rebuild: the workbook lost, menu entry 3 makes it again from the databases; its person
    // sheets show what was captured.
    void reconstruye(const std::string& camino, const std::map<std::string, std::string>& capturado) {
        Menu menu(*this);
        auto& [servicios, scope, programa, v, principal] = menu;
        fs::remove(common::resolve_path(libro));
        v.eleccion = libro;
        e.usuario.answer_message(vbYes, "No existe el archivo en Excel, Desea generarlo");
        principal.lblMenu_Click(2);
        xl::Workbook* wb = abierto(common::resolve_path(libro).filename().string());
        ASSERT_TRUE(wb) << lee(e.programa() / "Korvel.Log");
        revisa(camino, capturado, personas(*wb, caso.anio));
        for (const auto& app : xl::Application::instances()) app->quit();
    }

    std::map<std::string, std::string> entrado;  // what the table's fields were entered as
};

TEST_P(PeopleOnEveryRoad, each_field_reads_back_as_it_was_entered) {
    arranca();
    if (HasFatalFailure()) return;
    crea();
    if (HasFatalFailure()) return;
    captura([this](Teclado& t, xl::Worksheet& h, const data::DataRow& f) { return entra(t, h, f); });
    if (HasFatalFailure()) return;

    // The save: the workbook opened again shows what was entered.
    ASSERT_EQ(motor.AccesoExcel(libro, true), 0);
    const auto capturado = personas(*motor.ExcApp->active_workbook(), caso.anio);
    for (const auto& [clave, valor] : entrado) EXPECT_EQ(capturado.at(clave), valor) << clave << " as saved";
    if (caso.anio < 2008) {
        // Before 2008 the person is chosen in its sheet's box, which fills the sheet from the
        // master database.
        Teclado t(*motor.ExcApp);
        for (const Persona& p : kPersonas) t.elige_entrada(t.ventana().workbook()->sheet(p.hoja), std::string("cbo") + p.hoja, p.rfc);
        revisa("the person chosen in its box", capturado, personas(*t.ventana().workbook(), caso.anio));
    }
    motor.CierraExcel();

    // The package, and its preview built from the package alone: its people under keys of
    // their own (the RFC and "V"), every text in capitals as the package's lines carry them.
    {
        package::EnvioRecepcion v;
        ASSERT_NO_FATAL_FAILURE(prepara_paquete(v));
        lifecycle::ProgramServices servicios(dic, motor, {}, {});
        lifecycle::ReportServicesScope scope(servicios);
        xl::Workbook* wb = nullptr;
        ASSERT_NO_FATAL_FAILURE(wb = vista_previa());
        ASSERT_TRUE(wb);
        auto en_mayusculas = capturado;
        for (auto& [clave, valor] : en_mayusculas) valor = text::ucase(valor);
        revisa("the preview", en_mayusculas, personas(*wb, caso.anio),
               {"Contribuyente!PER_RFC", "Contador!PER_RFC", "Representante!PER_RFC", "Contador!DES_RFC"});
        for (const auto& app : xl::Application::instances()) app->quit();
    }

    ASSERT_NO_FATAL_FAILURE(reconstruye("the rebuild", capturado));
    EXPECT_EQ(lee(e.programa() / "Korvel.Log"), "");

    // The conversion into the next year: every field the new year's sheets carry.
    if (caso.anio >= 2008) return;
    lifecycle::ProgramServices servicios(dic, motor, {}, {});
    lifecycle::ReportServicesScope scope(servicios);
    const std::string siguiente = std::to_string(caso.anio + 1), ys = siguiente.substr(2);
    std::string numero, ruta_base = common::fnTraeMdb(carpeta, "ACME", common::gsEjercicio, numero);
    e.usuario.answer_message(vbYes, "ATENCIÓN");
    e.usuario.answer_input("ACME" + ys, "Nombre Corto");
    e.usuario.answer_message(vbOK, "La conversión del dictamen se realizó");
    ASSERT_EQ(lifecycle::pfGuardarComo(ruta_base, static_cast<int16_t>(caso.tipo), carpeta,
                                       common::resolve_path(libro).filename().string()), 0)
        << lee(e.programa() / "Korvel.Log");
    xl::Workbook* wb = abierto("ACME" + ys + ".xls");
    ASSERT_TRUE(wb) << "the converted workbook is open";
    std::map<std::string, std::string> nuevo = personas(*wb, caso.anio + 1), antes;
    for (const auto& [clave, valor] : capturado)
        if (nuevo.count(clave)) antes[clave] = valor;
    std::erase_if(nuevo, [&](const auto& kv) { return !antes.count(kv.first); });
    revisa("the conversion", antes, nuevo);
}

INSTANTIATE_TEST_SUITE_P(Personas, PeopleOnEveryRoad,
                         ::testing::Values(Caso{2008, 1, false, 1}, Caso{2008, 1, false, 2}, Caso{2007, 1, false, 3}),
                         [](const auto& i) { return std::to_string(i.param.anio) + "_" + std::to_string(i.param.personas); });

// ---- what a conversion cannot carry ------------------------------------------------------------

// What a 2007 report holds that the conversion into 2008 must get past.
enum class Escollo { FirmaVacia, TextoLargo };

// A 2007 report converted into 2008 through the program's conversion: with the accountant's audit
// firm (name, RFC, number...) left empty, the firm stays empty and nothing stops the run; with a
// text of 300 characters typed into a mapped amount cell, the text is listed in the conversion
// log by the key the sheet shows in column A, and the run goes on to the new report.
class ConversionPastWhatItCannotCarry : public WholeJob {
protected:
    void SetUp() override {
        umask_antes = ::umask(022);
        caso = Caso{2007, 1};
        yy = "07";
        etiqueta = "2007_tipo1";
    }
    void convierte_con(Escollo escollo);
};

void ConversionPastWhatItCannotCarry::convierte_con(Escollo escollo) {
    arranca();
    if (HasFatalFailure()) return;
    crea();
    if (HasFatalFailure()) return;
    captura([&](Teclado&, xl::Worksheet& h, const data::DataRow& f) {
        return escollo == Escollo::FirmaVacia && h.name() == "Contador" && f.key.starts_with("DES_");
    });
    if (HasFatalFailure()) return;

    // The long text, typed over the first amount of an annex row that shows its key.
    const std::string largo(300, 'X');  // in capitals, as the conversion package carries every text
    std::string listado;  // the start of the line the conversion log must hold
    if (escollo == Escollo::TextoLargo) {
        ASSERT_EQ(motor.AccesoExcel(libro, true), 0);
        Teclado t(*motor.ExcApp);
        xl::Workbook& wb = *t.ventana().workbook();
        for (int i = 1; i <= wb.sheet_count() && listado.empty(); ++i) {
            xl::Worksheet& h = wb.sheet(i);
            if (h.name().find_first_not_of("0123456789") != std::string::npos) continue;
            ASSERT_NO_FATAL_FAILURE(t.pestana(h.name()));
            for (int r = 3; r < 1000 && listado.empty(); ++r) {
                if (h.cells(r, 100).text().empty()) break;
                const std::string clave = text::trim(h.cells(r, 1).text());
                if (clave.empty() || !t.ventana().editable(r, 3)) continue;
                ASSERT_NO_FATAL_FAILURE(t.teclea(h, r, 3, largo));
                listado = "Hoja " + h.name() + ", celda C del renglón " + clave + ": " + largo + " (";
            }
        }
        ASSERT_FALSE(listado.empty()) << "no amount cell to type into";
        EXPECT_TRUE(t.ventana().save()) << t.ventana().status();
        motor.CierraExcel();
    }

    lifecycle::ProgramServices servicios(dic, motor, {}, {});
    lifecycle::ReportServicesScope scope(servicios);
    std::string numero, ruta_base = common::fnTraeMdb(carpeta, "ACME", "2007", numero);
    e.usuario.progress_visible = true;
    e.usuario.answer_message(vbYes, "ATENCIÓN");
    e.usuario.answer_input("ACME08", "Nombre Corto");
    // (The usual answers of some questionnaires have no place in 2008: they are listed too.)
    e.usuario.answer_message(vbOK, "La conversión del dictamen se realizó, pero ");
    ASSERT_EQ(lifecycle::pfGuardarComo(ruta_base, 1, carpeta, common::resolve_path(libro).filename().string()), 0)
        << lee(e.programa() / "Korvel.Log");
    // The progress window closes with what the box says.
    ASSERT_FALSE(e.usuario.progress_calls.empty());
    EXPECT_EQ(e.usuario.progress_calls.back().texto, e.usuario.boxes().back().prompt);
    xl::Workbook* wb = abierto("ACME08.xls");
    ASSERT_TRUE(wb) << "the converted workbook is open";
    const auto& L = data::template_layout(2008, 1);
    if (escollo == Escollo::FirmaVacia) {
        for (const auto& r : L.contador)
            if (r.key.starts_with("DES_")) EXPECT_EQ(wb->sheet("Contador").cells(r.row, L.value_column()).text(), "") << r.key;
    } else {
        const std::string trankor = text::cp1252_to_utf8(lee(e.programa() / "TRANKOR08_ACME08.txt"));
        EXPECT_NE(trankor.find("Dato no convertido : " + listado), std::string::npos) << listado << "\n" << trankor;
    }
    for (const auto& app : xl::Application::instances()) app->quit();
    EXPECT_EQ(lee(e.programa() / "Korvel.Log"), "");
}

TEST_F(ConversionPastWhatItCannotCarry, an_empty_audit_firm_stays_empty) { convierte_con(Escollo::FirmaVacia); }

TEST_F(ConversionPastWhatItCannotCarry, a_long_text_in_an_amount_cell_is_listed_by_its_key) {
    convierte_con(Escollo::TextoLargo);
}

// ---- a backup taken to another installation -------------------------------------------------

// A report backed up on one installation and restored on another that never saw it (the
// program started on an empty folder): its people come with the backup, so that the package is
// made and a rebuild of the workbook from its databases shows every person field as it was
// entered.
class BackupOnAnotherInstallation : public PeopleOnEveryRoad {};

TEST_P(BackupOnAnotherInstallation, the_restored_report_packages_and_rebuilds_with_its_people) {
    arranca();
    if (HasFatalFailure()) return;
    crea();
    if (HasFatalFailure()) return;
    captura();
    if (HasFatalFailure()) return;
    ASSERT_EQ(motor.AccesoExcel(libro, true), 0);
    const auto capturado = personas(*motor.ExcApp->active_workbook(), caso.anio);
    motor.CierraExcel();

    const std::string respaldo = e.raiz().string() + "/respaldos/ACME.kor";
    {
        Menu menu(*this);
        auto& [servicios, scope, programa, v, principal] = menu;
        fs::create_directories(e.raiz() / "respaldos");
        v.eleccion = libro;
        e.usuario.answer_save_file(respaldo);
        e.usuario.answer_message(vbOK, "El archivo se respaldo exitosamente.");
        principal.lblMenu_Click(5);
        ASSERT_TRUE(fs::is_regular_file(respaldo)) << lee(e.programa() / "Korvel.Log");
    }
    // The other installation: this one's program folder is gone, the program starts afresh.
    fs::rename(e.programa(), e.raiz() / "primera_instalacion");
    fs::create_directories(e.programa());
    {
        ui::prueba::VentanaFija ventana;
        ui::Inicio inicio(ventana, e.servicios());
        inicio.Form_Initialize();
        ASSERT_EQ(inicio.Form_Load(), ui::ResultadoInicio::Mostrar);
    }
    {
        Menu menu(*this);
        auto& [servicios, scope, programa, v, principal] = menu;
        e.usuario.answer_open_file(respaldo);
        e.usuario.answer_message(vbOK, "El dictamen se restauró exitosamente.");
        principal.lblMenu_Click(6);
        ASSERT_TRUE(fs::is_regular_file(common::resolve_path(libro))) << lee(e.programa() / "Korvel.Log");
        dic.objExcelN().CierraExcel();
    }
    {
        package::EnvioRecepcion v;
        ASSERT_NO_FATAL_FAILURE(prepara_paquete(v));
    }
    ASSERT_NO_FATAL_FAILURE(reconstruye("the rebuild on the other installation", capturado));
    EXPECT_EQ(lee(e.programa() / "Korvel.Log"), "");
}

INSTANTIATE_TEST_SUITE_P(Instalaciones, BackupOnAnotherInstallation, ::testing::Values(Caso{2008, 1}, Caso{2006, 1}),
                         [](const auto& i) { return std::to_string(i.param.anio); });

}  // namespace
}  // namespace korvel::e2e
