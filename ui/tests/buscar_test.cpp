#include "ui/buscar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/register.h"
#include "platform/files/files.h"
#include "platform/settings/settings.h"
#include "platform/xl/application.h"
#include "platform/xl/worksheet.h"
#include "testing/full_disk.h"
#include "testing/temp_dir.h"
#include "ui/frm_apoyo.h"
#include "ui/tests/scene.h"
#include "workbook/cls_excel_n.h"

namespace korvel::ui {
namespace {

namespace fs = std::filesystem;
using prueba::Escena;

void registra(const Escena& e, int id, const std::string& nombre, const Variant& folio, const std::string& ruta) {
    common::BaseAbierta base(e.ruta() + "Master08.mdb");
    const std::vector<Variant> p{Variant(static_cast<int32_t>(id)), Variant(ruta), Variant(nombre), folio};
    base->execute(
        "INSERT INTO EMPRESA (EMP_ID, DIC_TIPO, EMP_RUTA, EMP_NCORTO, PER_RFC, ESP_TIPO, FOLIO_ENV) "
        "VALUES (?, 1, ?, ?, ' ', 0, ?)",
        p);
}

TEST(Acceso, CodesAreExactAndComeFromTheSettings) {
    Escena e;
    const std::pair<const char*, Acceso> casos[] = {{"kuvDoT48", Acceso::Busqueda}, {"KUVDOT48", Acceso::Ninguno},
                                                    {" kuvDoT48", Acceso::Ninguno}, {"kuvDoT48 ", Acceso::Ninguno},
                                                    {"kuvNQ", Acceso::Totales},     {"", Acceso::Ninguno}};
    for (const auto& [texto, acceso] : casos) EXPECT_EQ(valida_clave(texto), acceso) << texto;
    SaveSetting(kAplicacion, "Config", "ClaveBusqueda", "otra");
    EXPECT_EQ(valida_clave("kuvDoT48"), Acceso::Ninguno);
    EXPECT_EQ(valida_clave("otra"), Acceso::Busqueda);
}

TEST(BuscarDic, ListsTheYearInThreeOrdersAndFindsByBoundFolio) {
    Escena e;
    e.instala();
    std::ofstream(e.programa() / "Master00.mdb") << "";
    registra(e, 1, "ZETA", Variant("F-002"), "/r/a/");
    registra(e, 2, "ACME", Variant::null(), "/r/c/");
    registra(e, 3, "MEDIO", Variant("F-001"), "/r/b/");
    // The package preview's copy of a report, with a folio of its own: no report of the user's.
    registra(e, common::kIdVistaPrevia, "VISUALIZADO", Variant("F-009"), e.ruta() + "bases/");
    EXPECT_EQ(LineaBusqueda(Variant("ACME"), Variant::null(), Variant("/r/c/")),
              "ACME" + std::string(14, ' ') + std::string(23, ' ') + "/r/c/");

    workbook::clsExcelN motor;
    BuscarDic b(motor);
    common::gsEjercicio = "2008";
    b.Form_Load();
    EXPECT_EQ(b.cboEjercicio.items(), (std::vector<std::string>{"2003", "2004", "2005", "2006", "2007", "2008"}));
    EXPECT_EQ(b.cboEjercicio.Text(), "2008");
    EXPECT_TRUE(b.modo_folio);
    EXPECT_EQ(b.lstDictamen.ListCount(), 0) << "no column sort chosen yet: the year lists nothing";
    b.cboEjercicio.SetListIndex(4);
    b.cboEjercicio.SetListIndex(5);
    EXPECT_EQ(e.usuario.boxes().size(), 0u) << "nor does a year click";

    const auto nombres = [&] {
        std::vector<std::string> r;
        for (const auto& l : b.lstDictamen.items()) r.push_back(l.substr(0, l.find(' ')));
        return r;
    };
    b.ordena(1);
    ASSERT_EQ(b.lstDictamen.ListCount(), 3);
    EXPECT_EQ(nombres(), (std::vector<std::string>{"ACME", "MEDIO", "ZETA"}));
    b.ordena(2);
    EXPECT_EQ(nombres(), (std::vector<std::string>{"ACME", "MEDIO", "ZETA"}));
    b.ordena(3);
    EXPECT_EQ(nombres(), (std::vector<std::string>{"ZETA", "MEDIO", "ACME"}));

    // A folio is a value, never SQL: a quote finds nothing and breaks nothing.
    b.txtFolio = "x' OR '1'='1";
    e.usuario.answer_message(vbOK, "No se encontró ningún archivo con el folio proporcionado");
    b.cmdBuscar_Click();
    EXPECT_EQ(b.lblResul, "");
    b.txtFolio = "F-009";
    e.usuario.answer_message(vbOK, "No se encontró ningún archivo con el folio proporcionado");
    b.cmdBuscar_Click();
    EXPECT_EQ(b.lblResul, "") << "the preview copy is never found";

    // Searching needs its input.
    b.txtFolio.clear();
    e.usuario.answer_message(vbOK, "Debe especificar el folio a buscar");
    b.cmdBuscar_Click();
    EXPECT_EQ(b.foco, "txtFolio");
    b.optArchivo_Click();
    e.usuario.answer_message(vbOK, "Debe especificar la ruta y el nombre del archivo");
    b.cmdBuscar_Click();

    // Once sorted, a year click lists; a year without reports keeps the previous lines.
    e.usuario.answer_message(vbOK, "No se encontro información para el ejercicio 2007");
    b.cboEjercicio.SetListIndex(4);
    EXPECT_EQ(common::gsEjercicio, "2007");
    EXPECT_EQ(b.lstDictamen.ListCount(), 3);
}

// A report whose folio is not the one searched is saved as the search leaves it. A save its disk
// cannot take (a full disk, a disk that cannot be written) is told in Spanish with the cause,
// the workbook staying as it was and closed.
TEST(BuscarDic, AWorkbookSaveTheDiskCannotTakeIsToldWithItsCause) {
    Escena e;
    e.instala();
    int id = 10;
    for (const korvel::testing::DiskFailure falla :
         {korvel::testing::DiskFailure::Full, korvel::testing::DiskFailure::ReadOnly}) {
        SCOPED_TRACE(korvel::testing::disk_failure_name(falla));
        korvel::testing::TempDir reportes;  // a folder the register's 80 characters hold
        korvel::testing::FailingDisk disco(reportes.path() / "dic", falla);
        if (!disco.possible()) continue;  // this process cannot mount a disk of its own
        // A report with a folio of its own and a long text that no few pages hold.
        const std::string libro = (disco.folder() / "ACME.xls").string();
        {
            auto app = xl::Application::create();
            auto wb = app->workbooks().add();
            xl::Worksheet& hoja = wb->add_sheet("Contribuyente");
            hoja.cells(8, 8).set_value(Variant(std::string("0001B0002C0003D0004E")));
            std::string ruido;
            for (uint32_t x = 1, i = 0; i < 30'000; ++i)
                ruido += static_cast<char>('a' + ((x = x * 1103515245u + 12345u) >> 16) % 26);
            hoja.cells(1, 1).set_value(Variant(ruido));
            wb->save_as(libro);
            app->quit();
        }
        ++id;
        registra(e, id, "ACME", Variant("F-" + std::to_string(id)), disco.folder().string() + "/");
        const std::string antes = files::read_file(libro);
        disco.fail(4096);  // on a full disk, a page for the lock file

        workbook::clsExcelN motor;
        BuscarDic b(motor);
        common::gsEjercicio = "2008";
        b.Form_Load();
        b.txtFolio = "F-" + std::to_string(id);
        e.usuario.answer_message(vbOK, "El folio proporcionado no corresponde al archivo encontrado " + libro);
        e.usuario.answer_message(vbOK, "No se pudo guardar el libro: " + disco.told("ACME.xls") + ".");
        b.cmdBuscar_Click();
        EXPECT_EQ(e.usuario.pending(), 0u);
        EXPECT_NE(b.lblResul, libro);
        EXPECT_EQ(files::read_file(libro), antes);
        EXPECT_TRUE(xl::Application::instances().empty());
    }
}

TEST(BuscarDic, WorkbookPathKeyFilter) {
    std::string r;
    for (char32_t c : std::u32string(U"c:/dat.xls"))
        if (const auto k = BuscarDic::txtDirTrab_KeyPress(c)) r += static_cast<char>(*k);
    EXPECT_EQ(r, "C:/DATXLS");
}

TEST(FrmAcerca, VersionLine) {
    EXPECT_EQ(FrmAcerca::linea_version(2008, 1, 4), " Ver. 2008.01.0004");
    EXPECT_EQ(FrmAcerca::linea_version(2008, 12, 12345), " Ver. 2008.12.12345");
}

TEST(frmLoginFolio, AWrongCodeStaysAndTheTotalsCodeOpensTheGrandTotals) {
    Escena e;
    e.instala();
    workbook::clsExcelN motor;
    frmGranTotal totales;
    auto* prompt = new frmLoginFolio(motor, [&] { totales.show(); });
    QPointer<frmLoginFolio> vivo(prompt);
    prompt->show();
    auto* clave = prompt->findChild<QLineEdit*>("txtPassword");
    ASSERT_TRUE(clave);
    EXPECT_EQ(clave->echoMode(), QLineEdit::Password);
    QTest::keyClicks(clave, "KUVNQ");
    e.usuario.answer_message(vbOK, "La contraseña no es válida. Vuelva a intentarlo");
    QTest::mouseClick(prompt->findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_EQ(clave->selectedText(), "KUVNQ");
    clave->setText("kuvNQ");
    QTest::mouseClick(prompt->findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(totales.isVisible());
    QTest::qWait(1);
    EXPECT_TRUE(vivo.isNull() || !vivo->isVisible());

    auto* grid = totales.findChild<QTableWidget*>("grdGranTotal");
    ASSERT_TRUE(grid);
    for (int c = 1; c <= 13; ++c) {
        EXPECT_EQ(grid->horizontalHeaderItem(c)->text().toStdString(),
                  frmGranTotal::kEtiquetas[static_cast<size_t>(c - 1)]);
        EXPECT_EQ(grid->item(0, c), nullptr);
    }
    totales.escribe("/r/ACME.xls", {1, 2, 0, 0, 0.5, 0, 3.5, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(totales.findChild<QLabel*>("lblDic")->text(), "Dictamen: /r/ACME.xls");
    EXPECT_EQ(grid->item(0, 5)->text(), "0.5");
    EXPECT_EQ(grid->item(0, 7)->text(), "3.5");
    EXPECT_EQ(grid->item(0, 13)->text(), "0");
}

TEST(frmAyuda, ShowsTheManual) {
    Escena e;
    const fs::path manual = e.programa() / "manual.pdf";
    {
        QPdfWriter w(QString::fromStdString(manual.string()));
        QPainter p(&w);
        p.drawText(100, 100, "Manual");
        w.newPage();
        p.drawText(100, 100, "Segunda");
    }
    common::gsTitulo = "K O R V E L '2008";
    auto* ayuda = new frmAyuda(manual.string());
    EXPECT_EQ(ayuda->windowTitle(), "K O R V E L '2008 AYUDA");
    EXPECT_EQ(ayuda->paginas(), 2);
    ayuda->show();
    ayuda->close();
}

}  // namespace
}  // namespace korvel::ui
