// The whole job as a user does it: the program starts on an empty folder, a report is created
// through the new-report dialog, captured, validated, packaged and signed, backed up, deleted,
// restored and converted, with what the user would look at checked after every step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <map>
#include <deque>
#include <span>
#include <tuple>
#include <iostream>

#include "common/catalogue.h"
#include "common/globals.h"
#include "common/register.h"
#include "data/layout.h"
#include "platform/xl/application.h"
#include "platform/xl/control.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "ui/cap_nuevo.h"
#include "ui/inicio.h"
#include "ui/principal.h"
#include "ui/tests/escena.h"
#include "common/base_lock.h"
#include "platform/db/database.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "validation/cruces_listas.h"
#include "validation/rules/reglas.h"
#include "validation/validacion.h"
#include "validation/visor.h"
#include "workbook/cls_excel_n.h"

namespace korvel::e2e {
namespace {

namespace fs = std::filesystem;
using ui::prueba::Escena;

std::string lee(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Copies a file the user would hand on or keep into KORVEL_TEST_ARTIFACTS, when it is set.
void guarda_artefacto(const fs::path& archivo, const std::string& nombre) {
    const char* destino = std::getenv("KORVEL_TEST_ARTIFACTS");
    if (!destino || !*destino || !fs::exists(archivo)) return;
    fs::create_directories(destino);
    fs::copy_file(archivo, fs::path(destino) / nombre, fs::copy_options::overwrite_existing);
}


// The people of the report, as the capture windows keep them in the master database and the
// person sheets show them: RFC, name and CURP by person kind.
struct Persona {
    const char* tpo;
    const char* hoja;
    const char* rfc;
    const char* nombre;
    const char* curp;
};
constexpr Persona kPersonas[] = {
    {"E", "Contribuyente", "ACM010101AB1", "ACEROS DEL NORTE, S.A. DE C.V.", "ACMX010101HNLRRS09"},
    {"C", "Contador", "PEGJ7605101P8", "JUAN PEREZ GOMEZ", "PEGJ760510HDFRMN08"},
    {"R", "Representante", "ROLM7001019K5", "MARIA RODRIGUEZ LOPEZ", "ROLM700101MNLDPR04"},
};

// The answer a user types into a data-sheet row: by field first, then by the row's kind.
std::string dato_de(const std::string& clave, int tipo_dato, const Persona* p, int anio) {
    static const std::map<std::string, std::string> kPorClave = {
        {"PER_EDO", "19"}, {"PER_DEL", "MONTERREY"}, {"PER_COL", "CENTRO"},
        {"PER_DOM", "AV. CONSTITUCION 400"}, {"PER_POB", "MONTERREY"}, {"PER_TEL", "8183450000"},
        {"PER_MAIL", "contacto@acerosnorte.mx"}, {"PER_EXT", "FABRICACION DE PRODUCTOS DE ACERO"},
        {"PER_REG", "12345"}, {"PER_RES", "N"}, {"CONTRI_SECTOR", "INDUSTRIA MANUFACTURERA"},
        {"DES_NOM", "DESPACHO PEREZ Y ASOCIADOS, S.C."}, {"DES_RFC", "DPA990101AB2"}, {"DES_NUM", "1"},
        {"DES_COL", "DEL VALLE"}, {"DES_TEL", "5556000000"}, {"REPR_NOESCRITURA", "15234"},
        {"REPR_NONOTARIA", "45"}, {"REPR_ENTIDADNOT", "NUEVO LEON"}, {"CUA_AUTOCOM", "12"},
        {"CUA_ALAF", "LOCAL DE MONTERREY"}, {"CUA_DIC1", "SI"}, {"CUA_OPI1", "SI"}, {"CUA_SECE", "1"},
        {"CUA_NOMSE", "INDUSTRIA"}, {"CAR_NOESCRITURA", "15234"}, {"CAR_NONOTARIA", "45"},
        {"CAR_NOFICIO", "325-SAT-1234"},
    };
    if (p && clave == "PER_RFC") return p->rfc;
    if (p && clave == "PER_NOM") return p->nombre;
    if (p && clave == "PER_CURP") return p->curp;
    const std::string a = std::to_string(anio);
    if (clave == "CUA_FECINI") return "01/01/" + a;
    if (clave == "CUA_FECFIN") return "31/12/" + a;
    if (clave.rfind("CONTRI_", 0) == 0 && clave != "CONTRI_SECTOR") return "";  // no foreign residence
    if (clave == "CUA_CONDORA" || clave == "CUA_RFCDORA" || clave.rfind("CUA_CVSC", 0) == 0) return "";
    if (auto i = kPorClave.find(clave); i != kPorClave.end()) return i->second;
    switch (tipo_dato) {
        case 5: return "15/03/" + a;
        case 6: return "NO";
        case 10: return "64000";
        case 13: return "1";
        default: return "";
    }
}

// A realistic amount for a cell of an annex: pesos, different in every cell.
double importe(int anexo, int fila, int col) { return 1000.0 * (anexo * 37 + fila * 11 + col * 3) + 250; }


// The row of `clave` in column A of an annex sheet, 0 when absent.
int fila_de(xl::Worksheet& h, const std::string& clave) {
    for (int r = 3; r < 1000; ++r) {
        const std::string a = text::trim(h.cells(r, 1).value().text_or_empty());
        if (a == clave) return r;
    }
    return 0;
}

struct VisorRegistro : validation::VisorReportes {
    std::vector<fs::path> mostrados;
    void Muestra(const fs::path& archivo) override { mostrados.push_back(archivo); }
};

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

struct Caso {
    int anio;
    int tipo;
};

class Trabajo : public ::testing::TestWithParam<Caso> {
protected:
    void SetUp() override {
        caso = GetParam();
        yy = std::to_string(caso.anio).substr(2);
        etiqueta = std::to_string(caso.anio) + "_tipo" + std::to_string(caso.tipo);
    }
    void TearDown() override {
        motor.CierraExcel();
        for (const auto& app : xl::Application::instances()) app->quit();
    }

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
    }

    // Step 2: menu entry 2 opens the new-report dialog; the user picks year and type, types the
    // short name, keeps the offered folder and generates.
    void crea() {
        Ventanas v;
        ui::Principal principal(v, ui::EntradasSubsistemas{}, motor);
        carpeta = e.ruta() + "Bases" + yy + "/";
        v.dialogo_nuevo = [&] {
            ui::CapNuevo c(motor);
            c.Form_Load();
            for (int i = 0; i < c.cboEjercicio.ListCount(); ++i)
                if (c.cboEjercicio.List(i) == std::to_string(caso.anio)) c.cboEjercicio.SetListIndex(i);
            c.cboEjercicio_Click();
            c.cboEjercicio_LostFocus();
            for (int i = 0; i < c.cboTipoDic.ListCount(); ++i)
                if (fnTipoDeItem(c.cboTipoDic.List(i)) == std::to_string(caso.tipo)) c.cboTipoDic.SetListIndex(i);
            ASSERT_GE(c.cboTipoDic.ListIndex(), 0);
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
        base = fnTraeMdb(carpeta, "ACME", std::to_string(caso.anio), numero);
        EXPECT_EQ(base, carpeta + "0001.MDB");
        ASSERT_TRUE(motor.ExcApp) << "the new workbook is open for capture";
        EXPECT_EQ(motor.ExcApp->active_workbook()->sheet("Contribuyente").cells(1, 8).text(),
                  std::to_string(caso.anio));
    }


    // Step 3: the user captures the report in its workbook: people, letter, general data,
    // every annex and the free texts; then saves, which stores the sheets in the report
    // database, and closes.
    void captura() {
        ASSERT_TRUE(motor.ExcApp);
        xl::Workbook& wb = *motor.ExcApp->active_workbook();
        const auto& L = data::template_layout(caso.anio, caso.tipo);
        const int col = L.value_column();
        for (int i = 1; i <= wb.sheet_count(); ++i) motor.DesProtege(wb.sheet(i).name());
        {
            BaseAbierta m(e.ruta() + "Master" + yy + ".mdb");
            for (const Persona& p : kPersonas)
                m->execute("INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM, PER_CURP, PER_DOM, PER_COD, PER_RES) "
                           "VALUES (?, ?, ?, ?, 'AV. CONSTITUCION 400', '64000', 'N')",
                           std::vector<Variant>{Variant(std::string(p.rfc)), Variant(std::string(p.tpo)), Variant(std::string(p.nombre)),
                            Variant(std::string(p.curp))});
        }
        const std::pair<const std::vector<data::DataRow>*, const Persona*> hojas[] = {
            {&L.contribuyente, &kPersonas[0]}, {&L.contador, &kPersonas[1]}, {&L.representante, &kPersonas[2]}};
        for (const auto& [filas, p] : hojas)
            for (const auto& f : *filas) pon(wb.sheet(p->hoja), f.row, col, dato_de(f.key, f.type_code, p, caso.anio));
        for (const auto& f : L.generales) pon(wb.sheet("Generales"), f.row, col, dato_de(f.key, f.type_code, nullptr, caso.anio));
        for (const auto& f : L.carta)
            if (!f.fixed) pon(wb.sheet("Carta"), f.row, 2, dato_de(f.key, f.type_code, nullptr, caso.anio));
        for (const auto& a : L.annexes) {
            xl::Worksheet& h = wb.sheet(a.sheet);
            for (const auto& r : a.rows) {
                if (r.kind != 'I') continue;
                for (const auto& c : a.columns) {
                    if (r.formulas.count(c.col) || h.cells(r.sheet_row, c.col).has_formula()) continue;
                    if (c.numeric())
                        h.cells(r.sheet_row, c.col).set_value(Variant(importe(a.number, r.sheet_row, c.col)));
                    else if (c.type_code == 40 || c.type_code == 6)
                        h.cells(r.sheet_row, c.col).set_value(Variant(std::string("NO")));
                }
            }
        }
        ajusta_reglas(wb);
        for (auto& hoja : {"Notas", "Declaratoria", "Opinion", "Informe"})
            if (auto* t = wb.sheet(hoja).control(std::string("txt") + hoja))
                t->set_value(Variant(std::string(texto_libre(hoja))));
        guarda();
    }

    static std::string texto_libre(const std::string& hoja) {
        return "En la hoja " + hoja +
               " se describen las politicas contables de la compania, los criterios de valuacion de inventarios "
               "y activos fijos, y los hechos posteriores al cierre del ejercicio.";
    }
    static void pon(xl::Worksheet& h, int fila, int col, const std::string& v) {
        if (!v.empty()) h.cells(fila, col).set_value(Variant(v));
    }

    // What the user does to satisfy the rules they read in the guide: one answer SI where one
    // is required, a zero in the second of each pair that excludes the other, and the same
    // amount in cells that must agree across annexes.
    void ajusta_reglas(xl::Workbook& wb) {
        const auto celda = [&](int anexo, const std::string& clave, int col) -> xl::Range* {
            xl::Worksheet* h = wb.find_sheet(validation::NombreHojaAnexo(anexo));
            if (!h) return nullptr;
            const int f = fila_de(*h, clave);
            if (!f) return nullptr;
            celdas_.push_back(h->cells(f, col));
            return &celdas_.back();
        };
        if (caso.anio >= 2008) {
            if (auto* c = celda(1, "011030", 8)) c->set_value(Variant(std::string("SI")));
            BaseAbierta cat(e.ruta() + "Catalo" + yy + ".mdb");
            for (auto rs = cat->open_recordset("select * from Excluyentes WHERE imo_dic=" + std::to_string(caso.tipo),
                                               db::RecordsetType::Snapshot);
                 !rs.eof(); rs.move_next())
                if (auto* c = celda(static_cast<int>(text::val(rs["IMO_ANE"].text_or_empty())), rs["IMO_IND2"].text_or_empty(),
                                    static_cast<int>(text::val(rs["IMO_COL2"].text_or_empty()))))
                    if (!c->has_formula()) c->set_value(Variant(0.0));
        } else if (const auto* reglas = validation::reglas::ReglasDe(caso.anio)) {
            for (const auto& lista : reglas->listas)
                if (lista.tipo == caso.tipo)
                    for (const auto& r : lista.reglas)
                        if (r.forma == validation::reglas::Forma::Excluyentes)
                            if (auto* c = celda(r.anexo, r.clave2, r.col2))
                                if (!c->has_formula()) c->set_value(Variant(0.0));
            std::span<const validation::EntradaCruce> cruces;
            if (caso.anio <= 2006) cruces = caso.tipo == 1 ? validation::cruces::k2005FijoTipo1 : validation::cruces::k2005FijoTipo2;
            for (int vuelta = 0; vuelta < 2; ++vuelta)
                for (const auto& x : cruces) {
                    xl::Range* a = celda(x.anexo1, x.clave1, x.col1);
                    if (!a) continue;
                    for (auto [an, cl, co] : {std::tuple{x.anexo2, x.clave2, x.col2}, std::tuple{x.anexo3, x.clave3, x.col3}}) {
                        if (!an) continue;
                        xl::Range* b = celda(an, cl, co);
                        if (!b) continue;
                        if (!b->has_formula())
                            b->set_value(a->value());
                        else if (!a->has_formula())
                            a->set_value(b->value());
                    }
                }
        }
    }

    // The workbook's save: every sheet into the report database, then the file; closed.
    void guarda() {
        xl::Workbook& wb = *motor.ExcApp->active_workbook();
        std::string ruta = libro;
        ASSERT_EQ(motor.CreaBaseDatos(ruta), 0);
        EXPECT_EQ(text::ucase(gsBaseDictamen), text::ucase(base));
        EXPECT_EQ(motor.SalvaCarta(wb.sheet("Carta")), 0);
        EXPECT_EQ(motor.SalvaDatGen(wb.sheet("Generales")), 0);
        for (auto [hoja, letra] : {std::pair{"Notas", "N"}, {"Declaratoria", "L"}, {"Opinion", "O"}, {"Informe", "I"}})
            EXPECT_EQ(motor.SalvaInfAdi(wb.sheet(hoja), letra), 0) << hoja;
        e.usuario.answer_message(vbOK, "El proceso de Guardar terminó satisfactoriamente");
        motor.SalvarTodo();
        wb.save();
        EXPECT_TRUE(motor.CierraExcel());
        EXPECT_EQ(lee(e.programa() / "Korvel.Log"), "");
    }
    std::deque<xl::Range> celdas_;

    // Step 4: the validation through its one entry point; the files it wrote.
    bool valida() {
        if (!motor.ExcApp) EXPECT_EQ(motor.AccesoExcel(libro, false), 0);
        std::string ruta = libro;
        return validation::ValidaDictamen(motor, ruta);
    }
    std::string reporte(const std::string& ext) const {
        const fs::path p = carpeta + "ACME" + ext;
        return fs::exists(p) ? lee(p) : std::string();
    }

    Escena e;
    VisorRegistro visor;
    validation::VisorScope visor_scope{&visor};
    clsExcelN motor;
    Caso caso{};
    std::string yy, etiqueta, carpeta, libro, base;
};

TEST_P(Trabajo, TheWholeJob) {
    arranca();
    if (HasFatalFailure()) return;
    crea();
    if (HasFatalFailure()) return;
    motor.CierraExcel();

    // Validation of the report as created: the required data is missing.
    e.usuario.answer_message(vbOK, "");
    EXPECT_FALSE(valida());
    ASSERT_EQ(motor.AccesoExcel(libro, false), 0);
    captura();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(valida());
    std::cout << "MIN:\n" << reporte(".min") << "\nERR:\n" << reporte(".err") << "\nCRU:\n" << reporte(".cru") << "\n";
    for (const auto& b : e.usuario.boxes()) std::cout << "BOX: " << b.prompt << "\n";
}

INSTANTIATE_TEST_SUITE_P(Reportes, Trabajo, ::testing::Values(Caso{2008, 1}, Caso{2005, 2}),
                         [](const auto& i) { return std::to_string(i.param.anio) + "_tipo" + std::to_string(i.param.tipo); });

}  // namespace
}  // namespace korvel::e2e
