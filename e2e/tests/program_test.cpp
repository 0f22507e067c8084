// The whole job through the program itself: the program that main() starts, on an empty
// program folder, driven only through its real windows. Menu entries are clicked, the
// new-report dialog filled, the workbook typed into cell by cell and saved, every action of
// the submission window run, and the report backed up, deleted, restored (from the archive, and
// from the database of its older diskette form) and converted. Only what a person
// answers is scripted, at the Qt level: the message boxes, input boxes, file dialogs and
// choosers that the program shows are found as windows and answered through their buttons
// and boxes.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <fstream>
#include <set>
#include <sstream>

#include "common/catalogue.h"
#include "common/globals.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/register.h"
#include "data/layout.h"
#include "e2e/tests/trabajo.h"
#include "package/generation/archivo_plano.h"
#include "package/generation/binary_files.h"
#include "package/generation/encabezado.h"
#include "package/signature/firmante.h"
#include "package/signature/nombre_sb2.h"
#include "platform/text/cp1252.h"
#include "platform/xl/application.h"
#include "platform/xl/control.h"
#include "platform/xl/window/workbook_window.h"
#include "platform/zip/zip_archive.h"
#include "testing/full_disk.h"
#include "testing/heaps.h"
#include "testing/temp_dir.h"
#include "ui/frm_principal.h"
#include "ui/programa.h"
#include "ui/tests/scene.h"
#include "workbook/cls_excel_n.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel::e2e {
namespace {

// A person at the screen. Whatever modal window the program shows is answered with the next
// answer in line: a message box by the caption of its button, an input box or a file dialog
// by typing into it and pressing Enter, any other window by what the test does with it. A
// window that nobody expected fails the test and is dismissed, so the run goes on.
class Usuario {
public:
    using Accion = std::function<void(QWidget*)>;
    Usuario() {
        reloj_.setInterval(5);
        QObject::connect(&reloj_, &QTimer::timeout, [this] { atiende(); });
        reloj_.start();
    }
    ~Usuario() {
        for (const auto& r : fila_) ADD_FAILURE() << "never asked: " << r.que;
    }

    // The next message box must hold `texto`; its button `boton` is pressed.
    Usuario& mensaje(const std::string& texto, const QString& boton = "Aceptar") {
        fila_.push_back({"message box \"" + texto + "\"", [this, texto, boton](QWidget* w) {
            auto* caja = qobject_cast<QMessageBox*>(w);
            if (!caja) return false;
            const std::string dice = caja->text().toStdString();
            EXPECT_NE(dice.find(texto), std::string::npos) << "expected \"" << texto << "\", the box says: " << dice;
            for (QAbstractButton* b : caja->buttons())
                if (QString(b->text()).remove(QLatin1Char('&')) == boton) {
                    QTest::mouseClick(b, Qt::LeftButton);
                    return true;
                }
            ADD_FAILURE() << "no button " << boton.toStdString() << " on: " << dice;
            return false;
        }});
        return *this;
    }
    // Types `texto` over what the line holds and presses Enter.
    static void teclea_y_acepta(QLineEdit* linea, const std::string& texto) {
        linea->selectAll();
        QTest::keyClicks(linea, QString::fromStdString(texto));
        QTest::keyClick(linea, Qt::Key_Return);
    }
    // The next window is an input box: `texto` is typed over what it offers.
    Usuario& entrada(const std::string& texto) {
        fila_.push_back({"input box for " + texto, [texto](QWidget* w) {
            auto* caja = qobject_cast<QInputDialog*>(w);
            if (!caja) return false;
            teclea_y_acepta(caja->findChild<QLineEdit*>(), texto);
            return true;
        }});
        return *this;
    }
    // The next window is a file dialog: the path is typed into its name box, then Enter.
    Usuario& archivo(const std::string& ruta) {
        fila_.push_back({"file dialog for " + ruta, [ruta](QWidget* w) {
            auto* dialogo = qobject_cast<QFileDialog*>(w);
            if (!dialogo) return false;
            auto* nombre = dialogo->findChild<QLineEdit*>("fileNameEdit");
            if (!nombre) return false;
            teclea_y_acepta(nombre, ruta);
            return true;
        }});
        return *this;
    }
    // The next window is the program's window `nombre`; `accion` works it.
    Usuario& ventana(const std::string& nombre, Accion accion) {
        fila_.push_back({"window " + nombre, [nombre, accion](QWidget* w) {
            if (w->objectName().toStdString() != nombre) return false;
            accion(w);
            return true;
        }});
        return *this;
    }
    bool atendido() const { return fila_.empty(); }
    // The texts of every message box shown, in order.
    std::vector<std::string> vistos;

private:
    struct Respuesta {
        std::string que;
        std::function<bool(QWidget*)> responde;
    };
    void atiende() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        for (const auto& h : atendidos_)
            if (h == w) return;
        atendidos_.push_back(w);
        if (auto* caja = qobject_cast<QMessageBox*>(w)) vistos.push_back(caja->text().toStdString());
        // Answered from a timer of its own: the answer may open the next modal window, and the
        // watch must go on meanwhile.
        QPointer<QWidget> ventana(w);
        QTimer::singleShot(0, [this, ventana] {
            if (!ventana) return;
            QWidget* w = ventana;
            if (!fila_.empty()) {
                Respuesta r = std::move(fila_.front());
                fila_.pop_front();
                if (r.responde(w)) return;
                ADD_FAILURE() << "expected the " << r.que << ", the program shows " << describe(w);
            } else {
                ADD_FAILURE() << "unexpected: " << describe(w);
            }
            if (!ventana) return;
            if (auto* d = qobject_cast<QDialog*>(w)) d->reject(); else w->close();
        });
    }
    static std::string describe(QWidget* w) {
        if (auto* caja = qobject_cast<QMessageBox*>(w)) return "the message box \"" + caja->text().toStdString() + "\"";
        return "the window " + w->objectName().toStdString() + " (" + w->metaObject()->className() + ", \"" +
               w->windowTitle().toStdString() + "\")";
    }
    QTimer reloj_;
    std::deque<Respuesta> fila_;
    std::vector<QPointer<QWidget>> atendidos_;
};

template <class T>
T* hijo(QWidget* w, const char* nombre) {
    T* h = w->findChild<T*>(nombre);
    EXPECT_TRUE(h) << "no " << nombre << " in " << w->objectName().toStdString();
    return h;
}

// Picks with the mouse, in the open list, the first line of `combo` that `elige` accepts, by the
// entry the line stands for (a report type's line shows its name; its entry also holds its code).
void escoge(QComboBox* combo, const std::function<bool(const std::string&)>& elige) {
    for (int i = 0; i < combo->count(); ++i)
        if (const QVariant entrada = combo->itemData(i);
            elige(entrada.isValid() ? entrada.toString().toStdString() : combo->itemText(i).toStdString())) {
            combo->showPopup();
            QAbstractItemView* lista = combo->view();
            const QModelIndex linea = lista->model()->index(i, combo->modelColumn(), combo->rootModelIndex());
            lista->scrollTo(linea);
            QTest::mouseClick(lista->viewport(), Qt::LeftButton, {}, lista->visualRect(linea).center());
            EXPECT_EQ(combo->currentIndex(), i) << "the click chose line " << i << " of " << combo->objectName().toStdString();
            return;
        }
    ADD_FAILURE() << "no such line in " << combo->objectName().toStdString();
}

QWidget* ventana_visible(const char* nombre) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == nombre && w->isVisible()) return w;
    return nullptr;
}

class ProgramaEntero : public ::testing::TestWithParam<Caso> {
protected:
    void SetUp() override {
        caso = GetParam();
        yy = std::to_string(caso.anio).substr(2);
        etiqueta = "programa_" + std::to_string(caso.anio) + "_tipo" + std::to_string(caso.tipo);
        // The person's machine: a home, a settings folder and the program folder, all empty.
        for (const char* d : {"home", "config"}) fs::create_directories(dir.path() / d);
        setenv("HOME", (dir.path() / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
        setenv("KORVEL_HOME", programa.c_str(), 1);
    }
    void TearDown() override {
        for (const auto& app : xl::Application::instances()) app->quit();
    }
    std::string ruta() const { return programa.string() + "/"; }
    std::string log() const { return lee(programa / "Korvel.Log"); }

    void clic_menu(int entrada) {
        QTest::mouseClick(hijo<QLabel>(&k->ventana(), ("lblMenu_" + std::to_string(entrada)).c_str()), Qt::LeftButton);
    }

    // The workbook window the program shows, with the report open.
    xl::window::WorkbookWindow* libro_abierto() {
        return dynamic_cast<xl::window::WorkbookWindow*>(ventana_visible("frmLibro"));
    }

    // A click on the tab of sheet `hoja`, unless it is the current one.
    static void pestana(xl::window::WorkbookWindow& w, const std::string& hoja) {
        QTabBar* tabs = w.tabs();
        if (tabs->tabText(tabs->currentIndex()).toStdString() == hoja) return;
        int i = 0;
        while (i < tabs->count() && tabs->tabText(i).toStdString() != hoja) ++i;
        ASSERT_LT(i, tabs->count()) << "no tab " << hoja;
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
        ASSERT_EQ(tabs->currentIndex(), i);
    }

    // Types `texto` into a cell of sheet `hoja` of the workbook window, as a person does: the
    // tab, a click on the cell, the first key opens the grid's cell editor, the rest is typed
    // into it and Enter ends the edit (or, `sin_enter`, the editor is left open).
    void teclea(xl::window::WorkbookWindow& w, const std::string& hoja, int fila, int col, const std::string& texto,
                bool sin_enter = false) {
        if (texto.empty()) return;
        ASSERT_NO_FATAL_FAILURE(pestana(w, hoja));
        auto* grid = w.grid();
        // A locked cell takes no typing: the program fills it (the person sheets from the
        // master database).
        if (!w.controller().editable(fila, col)) return;
        const QModelIndex celda = grid->model()->index(fila - 1, col - 1);
        grid->scrollTo(celda);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(celda).center());
        ASSERT_EQ(grid->currentIndex(), celda) << hoja << " row " << fila << " column " << col;
        const QString t = QString::fromStdString(texto);
        const auto antes = grid->viewport()->findChildren<QLineEdit*>();
        QTest::keyClick(grid, t.at(0).toLatin1());
        QLineEdit* editor = nullptr;
        for (QLineEdit* e : grid->viewport()->findChildren<QLineEdit*>())
            if (!antes.contains(e)) editor = e;
        ASSERT_TRUE(editor) << "no cell editor opened on " << hoja << " row " << fila << " column " << col;
        QTest::keyClicks(editor, t.mid(1));
        if (sin_enter) return;
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();  // the delegate commits and closes the editor from the event loop
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the closed editor
        EXPECT_FALSE(w.controller().workbook()->sheet(hoja).cells(fila, col).value().is_empty())
            << "typed \"" << texto << "\" into " << hoja << " row " << fila << " column " << col;
    }

    // Chooses on sheet `h` the entry of the box that answers row `fila` (kElecciones), with the
    // keyboard on the closed box: typed into it, or, for an entry whose start holds a blank (a
    // blank opens the list), walked to with the arrow keys; sees the answer in `columna`. False
    // when no box answers that row.
    bool elige_en_caja(xl::window::WorkbookWindow& w, xl::Worksheet& h, int fila, int columna) {
        const std::string clave = h.cells(fila, 6).value().text_or_empty();
        for (const Eleccion& e : kElecciones) {
            if (clave != e.clave) continue;
            xl::Control* control = h.control(e.caja);
            if (!control || !control->visible() || !control->enabled()) return false;
            pestana(w, h.name());
            auto* caja = qobject_cast<QComboBox*>(w.control_widget(e.caja));
            EXPECT_TRUE(caja) << e.caja;
            if (!caja) return true;
            caja->setFocus();
            const QString buscada = QString::fromUtf8(e.entrada);
            const auto muestra = [&] { return caja->currentText().startsWith(buscada); };
            if (!buscada.contains(' ')) {
                QTest::keyClicks(caja, buscada);
            } else {
                QTest::keyClick(caja, Qt::Key_Home);
                for (int i = 0; i < caja->count() && !muestra(); ++i) QTest::keyClick(caja, Qt::Key_Down);
            }
            EXPECT_TRUE(muestra()) << e.caja << " shows " << caja->currentText().toStdString();
            EXPECT_FALSE(h.cells(fila, columna).value().is_empty())
                << "the choice in " << e.caja << " answers " << clave;
            return true;
        }
        return false;
    }

    // The flat files of the package as the authority unpacks them, into a folder `nombre` of
    // the test's own.
    std::vector<fs::path> planos_del_paquete(const std::string& nombre) {
        const std::string bytes = package::binary_files::lee_archivo(paquete);
        EXPECT_GT(bytes.size(), package::kLargoEncabezadoDic + package::kLargoEncabezadoF);
        if (bytes.size() <= package::kLargoEncabezadoDic + package::kLargoEncabezadoF) return {};
        const fs::path zip = dir.path() / (nombre + ".zip");
        std::ofstream(zip, std::ios::binary)
            << bytes.substr(package::kLargoEncabezadoDic,
                            bytes.size() - package::kLargoEncabezadoDic - package::kLargoEncabezadoF);
        return zip::extract_all(zip, dir.path() / nombre);
    }

    // The states that reach the authority: in the package's Persona.txt and Adirepr.txt each
    // person's state and the notary's are NUEVO LEON, counted from AGUASCALIENTES 0 as 18.
    void revisa_estados_del_paquete() {
        const auto planos = planos_del_paquete("estados");
        const auto campos_de = [&](const std::string& tabla, const std::string& campo) {
            std::vector<std::string> valores;
            int posicion = -1;
            {
                common::BaseAbierta m(ruta() + "Master" + yy + ".mdb", {.read_only = true});
                auto rs = m->open_recordset("SELECT * FROM " + tabla, db::RecordsetType::Snapshot);
                for (int i = 0; i < rs.field_count(); ++i)
                    if (text::same_name(rs.field_name(i), campo)) posicion = i;
            }
            EXPECT_GE(posicion, 0) << campo;
            for (const auto& f : planos) {
                if (!text::same_name(f.filename().string(), tabla + ".txt")) continue;
                std::istringstream lineas(lee(f));
                std::vector<std::string> todas;
                for (std::string l; std::getline(lineas, l);) todas.push_back(l.substr(0, l.find_last_not_of('\r') + 1));
                if (!todas.empty()) todas.pop_back();  // the check line
                for (const auto& l : todas) {
                    const auto c = package::fnCamposPlano(l);
                    if (posicion >= 0 && posicion < static_cast<int>(c.size())) valores.push_back(c[posicion]);
                }
            }
            return valores;
        };
        const auto estados = campos_de("PERSONA", "PER_EDO");
        EXPECT_GE(estados.size(), 2u);
        for (const auto& e : estados) EXPECT_EQ(e, "18");
        if (caso.anio >= 2008) EXPECT_EQ(campos_de("ADIREPR", "REPR_ENTIDADNOT"), std::vector<std::string>{"18"});
    }

    // Empties a cell of sheet `hoja` as a person does: the tab, a click on the cell, Delete.
    void borra(xl::window::WorkbookWindow& w, const std::string& hoja, int fila, int col) {
        ASSERT_NO_FATAL_FAILURE(pestana(w, hoja));
        ASSERT_TRUE(w.controller().editable(fila, col)) << hoja << " row " << fila << " column " << col;
        auto* grid = w.grid();
        const QModelIndex celda = grid->model()->index(fila - 1, col - 1);
        grid->scrollTo(celda);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(celda).center());
        ASSERT_EQ(grid->currentIndex(), celda);
        QTest::keyClick(grid, Qt::Key_Delete);
        EXPECT_TRUE(w.controller().workbook()->sheet(hoja).cells(fila, col).value().is_empty());
    }

    // Step 1: the program starts on the empty folder and prepares it.
    void arranca() {
        k = std::make_unique<ui::ProgramaKorvel>(ui::prueba::Escena::compilados().string());
        ASSERT_TRUE(k->arranca()) << log();
        for (const char* f : {"Master08.mdb", "Catalo08.mdb", "Plantillas08.mdb"})
            EXPECT_TRUE(fs::is_regular_file(programa / f)) << f;
        EXPECT_TRUE(fs::is_regular_file(programa / ("Master" + yy + ".mdb")));
        EXPECT_TRUE(k->ventana().isVisible());
        // The signers' passwords will be typed into this process: it leaves no core dump.
        EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
        rlimit core{};
        ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
        EXPECT_EQ(core.rlim_cur, 0u);
    }

    // Step 2: "2. Capturar un Nuevo Dictamen": year, type and short name in the dialog; the
    // new workbook opens in the workbook window.
    void crea() {
        carpeta = ruta() + "Bases" + yy + "/";
        u.ventana("FrmCapNuevo", [&](QWidget* d) {
            escoge(hijo<QComboBox>(d, "cboEjercicio"), [&](const std::string& t) { return t == std::to_string(caso.anio); });
            escoge(hijo<QComboBox>(d, "cboTipoDic"),
                   [&](const std::string& t) { return common::fnTipoDeItem(t) == std::to_string(caso.tipo); });
            escoge(hijo<QComboBox>(d, "cboConEsp"), [](const std::string&) { return true; });
            QTest::keyClicks(hijo<QLineEdit>(d, "txtNomCorto"), "acme");
            EXPECT_EQ(hijo<QLineEdit>(d, "txtDirTrab")->text().toStdString(), carpeta);
            QTest::mouseClick(hijo<QPushButton>(d, "cmdGenerar"), Qt::LeftButton);
        });
        u.mensaje("El archivo del dictamen se generó exitosamente");
        clic_menu(1);
        ASSERT_TRUE(u.atendido()) << log();
        libro = carpeta + "ACME.xls";
        ASSERT_TRUE(fs::is_regular_file(libro)) << log();
        ASSERT_TRUE(libro_abierto()) << "the new workbook is shown";
    }

    // The one Qt application, before any timer of the person.
    QApplication& qt = ui::prueba::app();
    // Step 3: the person types the report into the workbook window: people, letter, general
    // data, every annex and the free texts; saves with Archivo > Guardar and closes it.
    void captura() {
        xl::window::WorkbookWindow* w = libro_abierto();
        ASSERT_TRUE(w);
        xl::Workbook& wb = *w->controller().workbook();
        // The person sheets take what the person types and carry it into the year's master
        // database (before 2008 through the data classes' writers, and the person joins the
        // sheet's box).
        const auto& L = data::template_layout(caso.anio, caso.tipo);
        const int col = L.value_column();
        // A row that a selection box answers is chosen in the box; the rest is typed.
        const auto pon = [&](xl::Worksheet& h, int fila, int c, const Variant& v) {
            const std::string t = v.is_empty() ? std::string() : text::cstr(v);
            if (!t.empty() && !elige_en_caja(*w, h, fila, c)) teclea(*w, h.name(), fila, c, t);
        };
        ASSERT_NO_FATAL_FAILURE(captura_personas(*w));
        captura_datos(wb, L, caso.anio, pon);
        ajusta_reglas(wb, caso.anio, caso.tipo, ruta(), pon);
        // From 2008, an IETU amount of the tax annex without its column D: it counts in the
        // grand totals.
        if (caso.anio >= 2008) {
            xl::Worksheet* impuestos = wb.find_sheet(validation::NombreHojaAnexo(4));
            ASSERT_TRUE(impuestos);
            const int fila = fila_de(*impuestos, "041030");
            ASSERT_GT(fila, 0) << "index 041030 of the tax annex";
            teclea(*w, impuestos->name(), fila, 3, "7000");
            ASSERT_NO_FATAL_FAILURE(borra(*w, impuestos->name(), fila, 4));
        }
        for (const char* hoja : {"Notas", "Declaratoria", "Opinion", "Informe"}) {
            ASSERT_NO_FATAL_FAILURE(pestana(*w, hoja));
            QWidget* caja = w->control_widget(std::string("txt") + hoja);
            ASSERT_TRUE(caja) << hoja;
            QTest::keyClicks(caja, QString::fromStdString(texto_libre(hoja)));
            QWidget* otro = w->grid();
            otro->setFocus();
            QApplication::processEvents();
        }
        // A last correction is left in its cell's editor, without Enter: Archivo > Guardar
        // puts it in the cell, the saved file and, on a person sheet, the master database.
        const int fila_tel = [&] {
            for (const auto& f : L.contribuyente)
                if (f.key == "PER_TEL") return f.row;
            return 0;
        }();
        ASSERT_GT(fila_tel, 0);
        ASSERT_NO_FATAL_FAILURE(teclea(*w, "Contribuyente", fila_tel, col, kTelefonoCorregido, true));
        guarda(*w);
        EXPECT_EQ(wb.sheet("Contribuyente").cells(fila_tel, col).text(), kTelefonoCorregido);
        EXPECT_EQ(persona_guardada(kPersonas[0], "PER_TEL"), kTelefonoCorregido);
        capturado = foto_libro(wb, caso.anio, caso.tipo);
        cierra(*w);
        {
            workbook::clsExcelN lector;
            ASSERT_EQ(lector.AccesoExcel(libro, false), 0) << log();
            EXPECT_EQ(lector.ExcApp->active_workbook()->sheet("Contribuyente").cells(fila_tel, col).text(),
                      kTelefonoCorregido)
                << "the saved file holds what the open editor held";
            lector.CierraExcel();
        }
    }

    static constexpr const char* kTelefonoCorregido = "8183450001";

    // The people typed on the person sheets: each is carried into the year's master database
    // (before 2008 through the data classes' writers, and chosen in the sheet's box).
    void captura_personas(xl::window::WorkbookWindow& w) {
        xl::Workbook& wb = *w.controller().workbook();
        const auto& L = data::template_layout(caso.anio, caso.tipo);
        const std::pair<const std::vector<data::DataRow>*, const Persona*> hojas[] = {
            {&L.contribuyente, &kPersonas[0]}, {&L.contador, &kPersonas[1]}, {&L.representante, &kPersonas[2]}};
        for (const auto& [filas, p] : hojas)
            for (const auto& f : *filas)
                if (const std::string v = dato_de(f.key, f.type_code, p, caso.anio); !v.empty()) {
                    ASSERT_NO_FATAL_FAILURE(teclea(w, p->hoja, f.row, L.value_column(), v));
                }
        for (const Persona& p : kPersonas)
            EXPECT_EQ(persona_guardada(p, "PER_NOM"), p.nombre) << p.hoja << " typed into the master database";
        if (caso.anio < 2008) {
            EXPECT_EQ(persona_guardada(kPersonas[0], "PER_EDO"), "18") << "NUEVO LEON, counted from 0";
            for (const Persona& p : kPersonas) {
                const xl::Control* caja = wb.sheet(p.hoja).control(std::string("cbo") + p.hoja);
                ASSERT_TRUE(caja) << p.hoja;
                EXPECT_EQ(caja->text(), p.rfc) << "the typed person is chosen in the box of " << p.hoja;
            }
        }
    }

    // A column of the person's row in the year's master database ("" without a row).
    std::string persona_guardada(const Persona& p, const char* columna) {
        return e2e::persona_guardada(ruta() + "Master" + yy + ".mdb", p, columna);
    }

    // Archivo > Guardar, through the window's own menu.
    void guarda(xl::window::WorkbookWindow& w) {
        for (QAction* a : w.findChildren<QAction*>())
            if (a->text() == "&Guardar") a->trigger();
        QApplication::processEvents();
    }

    // Archivo > Cerrar, through the window's own menu.
    void cierra(xl::window::WorkbookWindow& w) {
        for (QAction* a : w.findChildren<QAction*>())
            if (a->text() == "&Cerrar") a->trigger();
        QApplication::processEvents();
        EXPECT_FALSE(libro_abierto()) << "the workbook window is closed";
    }

    // Step 4: "5. Generar Archivo para Transmitir por Internet", action 0: the report chosen
    // in the chooser, validated on the way, packaged under Entrada/ACME.dic while the progress
    // window shows the run; closing the progress window brings the submission window back.
    void prepara() {
        clic_menu(4);
        QWidget* envio = ventana_visible("frmEnvioRecepcionKorvel");
        ASSERT_TRUE(envio) << "the submission window is shown";
        const QRect libre = envio->screen()->availableGeometry();
        EXPECT_TRUE(libre.contains(envio->frameGeometry())) << "inside the screen";
        // The grand-totals window, opened as support opens it: F4 in the action list, the
        // access code, Aceptar. It stays open while the package is prepared.
        QTest::keyClick(hijo<QComboBox>(envio, "cmbAccion"), Qt::Key_F4);
        QWidget* acceso = ventana_visible("frmLoginFolio");
        ASSERT_TRUE(acceso) << "F4 asks for the access code";
        QTest::keyClicks(hijo<QLineEdit>(acceso, "txtPassword"), "kuvNQ");
        QTest::mouseClick(hijo<QPushButton>(acceso, "cmdOk"), Qt::LeftButton);
        QWidget* totales = ventana_visible("frmGranTotal");
        ASSERT_TRUE(totales) << "the grand-totals window is open";
        accion(envio, "Especificar y preparar");
        elige_acme("FrmAbrir");
        QTest::mouseClick(hijo<QPushButton>(envio, "cmdEntrada"), Qt::LeftButton);
        ASSERT_TRUE(u.atendido()) << log();
        EXPECT_EQ(hijo<QLineEdit>(envio, "txtArchiEntrada")->text().toStdString(), libro);
        paquete = hijo<QLineEdit>(envio, "txtArchiSalida")->text().toStdString();
        EXPECT_EQ(paquete, ruta() + "Entrada/ACME.dic");
        u.mensaje("ATENCIÓN", "Sí");
        if (caso.anio < 2008) u.mensaje("¿Desea imprimir la Relación de Archivos?", "No");
        u.mensaje("El guardado del dictamen se realizó con éxito.");
        QTest::mouseClick(hijo<QPushButton>(envio, "cmdEjecutar"), Qt::LeftButton);
        ASSERT_TRUE(u.atendido()) << log();
        EXPECT_TRUE(fs::is_regular_file(paquete)) << log();
        EXPECT_FALSE(envio->isVisible()) << "hidden while the progress window shows the run";
        auto& progreso = k->ventana().progreso();
        ASSERT_TRUE(progreso.isVisible());
        EXPECT_NE(progreso.estado().log().find("La generación del dictamen fue exitosa."), std::string::npos)
            << progreso.estado().log();
        progreso.close();
        EXPECT_TRUE(envio->isVisible()) << "back when the progress window closes";
        guarda_artefacto(paquete, etiqueta + "_ACME.dic");
        if (caso.anio >= 2008) revisa_gran_total(*totales);
        totales->close();
    }

    // The people as the package carries them to the authority (Persona.txt): each typed
    // person, the taxpayer with the state NUEVO LEON as 18 (counted from 0), the activity and
    // the phone corrected in an editor left open.
    void revisa_personas_del_paquete() {
        std::vector<std::vector<std::string>> personas;
        for (const auto& f : planos_del_paquete("personas"))
            if (f.filename() == "Persona.txt") {
                auto lineas = package::fnLineasPlano(package::binary_files::lee_archivo(f.string()));
                if (!lineas.empty()) lineas.pop_back();  // the check line
                for (const auto& l : lineas) personas.push_back(package::fnCamposPlano(l));
            }
        const auto lleva = [](const std::vector<std::string>& r, const std::string& v) {
            return std::find(r.begin(), r.end(), v) != r.end();
        };
        for (const Persona& p : kPersonas) {
            const auto r = std::find_if(personas.begin(), personas.end(), [&](const auto& c) { return lleva(c, p.rfc); });
            ASSERT_NE(r, personas.end()) << p.hoja << " in Persona.txt";
            EXPECT_TRUE(lleva(*r, p.nombre)) << p.hoja;
            if (*p.tpo != 'E') continue;
            EXPECT_TRUE(lleva(*r, "18")) << "the state, counted from 0";
            EXPECT_TRUE(lleva(*r, kTelefonoCorregido)) << "the phone left in the open editor";
            EXPECT_TRUE(lleva(*r, "FABRICACION DE PRODUCTOS DE ACERO")) << "the activity typed";
        }
    }

    // The grand-totals window shows the report and the thirteen amounts that the package's
    // RepDifR.txt records (in the record's own order, which differs from the window's).
    void revisa_gran_total(QWidget& totales) {
        std::vector<std::string> registro;
        for (const auto& f : planos_del_paquete("gran_total"))
            if (text::same_name(f.filename().string(), "RepDifR.txt")) {
                const auto lineas = package::fnLineasPlano(lee(f));
                if (lineas.size() > 1) registro = package::fnCamposPlano(lineas.front());  // the last is the check line
            }
        ASSERT_EQ(registro.size(), 13u) << "the package records the grand totals";
        EXPECT_EQ(registro[1], "7000") << "IETU 1";
        auto* rejilla = hijo<QTableWidget>(&totales, "grdGranTotal");
        std::vector<std::string> mostrados;
        for (int c = 1; c <= 13; ++c)
            mostrados.push_back(rejilla->item(0, c) ? rejilla->item(0, c)->text().toStdString() : std::string());
        // Record order: ISR 1, IETU 1, IDE 1, IA 1, IVA 1, IEPS 1, ISR 2, IETU 2, TOTAL 1, IA 2,
        // IVA 2, IEPS 2, TOTAL 2; the window's columns: the group 1 amounts, TOTAL 1, group 2, TOTAL 2.
        const int columna_de[13] = {0, 1, 2, 3, 4, 5, 7, 8, 6, 9, 10, 11, 12};
        for (int i = 0; i < 13; ++i)
            EXPECT_EQ(mostrados[static_cast<size_t>(columna_de[i])], registro[static_cast<size_t>(i)]) << "amount " << i;
        EXPECT_EQ(hijo<QLabel>(&totales, "lblDic")->text().toStdString().rfind("Dictamen: ", 0), 0u);
        EXPECT_NE(hijo<QLabel>(&totales, "lblDic")->text().toStdString().find("ACME"), std::string::npos);
    }

    // The signers' keys and certificates, as the authority hands them out, and the authority's
    // certificate, all in folders of the person's: the program folder is never touched.
    void credenciales() {
        cred = dir.path() / "credenciales";
        autoridad = dir.path() / "autoridad";
        fs::create_directories(cred);
        fs::create_directories(autoridad);
        const std::string ca = crea_llave(cred, "nur");
        const std::string nur = (autoridad / "NUR.cer").string();
        crea_certificado(cred, ca, "/O=Autoridad de pruebas/CN=NUR pruebas/C=MX", "", "", nur);
        const std::pair<const Persona*, const char*> firmantes[] = {{&kPersonas[0], "contribuyente"}, {&kPersonas[1], "contador"}};
        for (const auto& [persona, nombre] : firmantes) {
            const std::string llave = crea_llave(cred, nombre);
            crea_certificado(cred, llave, std::string("/O=Pruebas/CN=") + nombre + "/serialNumber=" + persona->rfc + "/C=MX",
                             nur, ca, (cred / (std::string(nombre) + ".cer")).string());
        }
    }

    // A signer's key and certificate picked with the "..." buttons (open dialogs: an existing
    // file is chosen, nothing asks to replace it), and the password typed.
    void firmante(QWidget* envio, const std::string& sufijo, const std::string& nombre) {
        u.archivo((cred / (nombre + ".key")).string());
        QTest::mouseClick(hijo<QPushButton>(envio, ("cmdLlave" + sufijo).c_str()), Qt::LeftButton);
        u.archivo((cred / (nombre + ".cer")).string());
        QTest::mouseClick(hijo<QPushButton>(envio, ("cmdCertificado" + sufijo).c_str()), Qt::LeftButton);
        EXPECT_TRUE(u.atendido());
        EXPECT_EQ(hijo<QLineEdit>(envio, ("txtLlave" + sufijo).c_str())->text().toStdString(), nombre + ".key");
        auto* clave = hijo<QLineEdit>(envio, ("txtPassword" + sufijo).c_str());
        clave->selectAll();  // typed over what an earlier action left
        QTest::keyClicks(clave, kClave);
    }
    // The authority's certificate, picked with its "..." button from the person's folder; the
    // list then shows that folder's certificates.
    void destinatario(QWidget* envio) {
        u.archivo((autoridad / "NUR.cer").string());
        QTest::mouseClick(hijo<QPushButton>(envio, "cmdCertificadoDes"), Qt::LeftButton);
        EXPECT_TRUE(u.atendido());
        EXPECT_EQ(hijo<QLineEdit>(envio, "txtLlavePublicaElejida1")->text().toStdString(), "NUR.cer");
        EXPECT_EQ(hijo<QListWidget>(envio, "lstLlavesPublicas")->findItems("NUR.cer", Qt::MatchExactly).size(), 1);
    }
    void entrada_archivo(QWidget* envio, const std::string& ruta_archivo) {
        u.archivo(ruta_archivo);
        QTest::mouseClick(hijo<QPushButton>(envio, "cmdEntrada"), Qt::LeftButton);
        EXPECT_TRUE(u.atendido());
        EXPECT_EQ(hijo<QLineEdit>(envio, "txtArchiEntrada")->text().toStdString(), ruta_archivo);
    }
    void accion(QWidget* envio, const char* inicio) {
        escoge(hijo<QComboBox>(envio, "cmbAccion"), [&](const std::string& t) { return t.rfind(inicio, 0) == 0; });
    }

    // Step 5: the first signature (the taxpayer) and the second (the accountant), each sealed
    // for the authority; then the credential test.
    void firma() {
        QWidget* envio = ventana_visible("frmEnvioRecepcionKorvel");
        ASSERT_TRUE(envio);
        credenciales();
        accion(envio, "1ra Firma");
        firmante(envio, "", "contribuyente");
        destinatario(envio);
        entrada_archivo(envio, paquete);
        sb1 = hijo<QLineEdit>(envio, "txtArchiSalida")->text().toStdString();
        EXPECT_EQ(sb1, ruta() + "Consulta/ACME.SB1");
        u.mensaje("El archivo ha sido correctamente procesado");
        QTest::mouseClick(hijo<QPushButton>(envio, "cmdEjecutar"), Qt::LeftButton);
        ASSERT_TRUE(u.atendido()) << log();
        ASSERT_TRUE(fs::is_regular_file(sb1)) << log();
        const std::string folio = package::ObtenFolio(sb1);
        EXPECT_EQ(folio.substr(26, 1), "2") << "first signature marked";

        // The certificate picked for the first signature still stands for the second, and is
        // the one the second signature uses.
        accion(envio, "2da Firma");
        firmante(envio, "1", "contador");
        EXPECT_EQ(hijo<QLineEdit>(envio, "txtLlavePublicaElejida1")->text().toStdString(), "NUR.cer");
        entrada_archivo(envio, sb1);
        u.mensaje("Se ha generado con éxito el archivo");
        QTest::mouseClick(hijo<QPushButton>(envio, "cmdEjecutar"), Qt::LeftButton);
        ASSERT_TRUE(u.atendido()) << log();
        sb2 = hijo<QLineEdit>(envio, "txtArchiSalida")->text().toStdString();
        ASSERT_TRUE(fs::is_regular_file(sb2)) << sb2 << "\n" << log();
        EXPECT_GT(fs::file_size(sb2), fs::file_size(sb1));
        guarda_artefacto(sb1, etiqueta + "_ACME.sb1");
        guarda_artefacto(sb2, etiqueta + "_" + fs::path(sb2).filename().string());

        // The credential test of the taxpayer's files, which the pickers left in their folder.
        accion(envio, "Verificar Llave");
        firmante(envio, "", "contribuyente");
        u.mensaje("La Contraseña y/o Garantía proporcionada es correcta");
        QTest::mouseClick(hijo<QPushButton>(envio, "cmdEjecutar"), Qt::LeftButton);
        ASSERT_TRUE(u.atendido()) << log();
        EXPECT_TRUE(fs::is_regular_file(cred / "contribuyente.key")) << "the picked files stay";
    }

    // Step 6: the all-in-one action (the report chosen, packaged, signed twice, while the
    // progress window shows the run), the preview of the package, and Salir.
    void todo_en_uno_y_vista() {
        QWidget* envio = ventana_visible("frmEnvioRecepcionKorvel");
        ASSERT_TRUE(envio);
        accion(envio, "Preparar, Firmar y Ensobretar");
        firmante(envio, "", "contribuyente");
        firmante(envio, "1", "contador");
        destinatario(envio);
        elige_acme("FrmAbrir");
        QTest::mouseClick(hijo<QPushButton>(envio, "cmdEntrada"), Qt::LeftButton);
        ASSERT_TRUE(u.atendido()) << log();
        u.mensaje("ya existe, desea sobre escribirlo?", "Sí");
        u.mensaje("ATENCIÓN", "Sí");
        if (caso.anio < 2008) u.mensaje("¿Desea imprimir la Relación de Archivos?", "No");
        u.mensaje("Se ha generado con éxito el archivo");
        QTest::mouseClick(hijo<QPushButton>(envio, "cmdEjecutar"), Qt::LeftButton);
        ASSERT_TRUE(u.atendido()) << log();
        const std::string sb2_todo = hijo<QLineEdit>(envio, "txtArchiSalida")->text().toStdString();
        EXPECT_TRUE(fs::is_regular_file(sb2_todo)) << sb2_todo << "\n" << log();
        EXPECT_FALSE(envio->isVisible());
        k->ventana().progreso().close();
        ASSERT_TRUE(envio->isVisible());

        // The preview of the package prepared before: it is loaded, rebuilt as a workbook and
        // shown; the person reads it and closes it.
        accion(envio, "Previsualizar el archivo DIC");
        entrada_archivo(envio, paquete);
        u.mensaje("Terminó el proceso de la generación del dictamen a visualizar");
        QTest::mouseClick(hijo<QPushButton>(envio, "cmdEjecutar"), Qt::LeftButton);
        ASSERT_TRUE(u.atendido()) << log();
        EXPECT_TRUE(fs::is_regular_file(common::resolve_path(ruta() + "bases/VISUALIZADO.XLS"))) << log();
        xl::window::WorkbookWindow* vista = libro_abierto();
        ASSERT_TRUE(vista) << "the preview is shown\n" << log();
        EXPECT_EQ(vista->controller().workbook()->sheet("Contribuyente").cells(1, 8).text(), std::to_string(caso.anio));
        cierra(*vista);

        QPointer<QWidget> cerrada(envio);
        QTest::mouseClick(hijo<QPushButton>(envio, "cmdSalir"), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(cerrada.isNull()) << "Salir ends the window with what was typed in it";
    }

    // The chooser: year, type, and a click on the line of ACME.
    void elige_acme(const char* ventana) {
        u.ventana(ventana, [&](QWidget* d) {
            escoge(hijo<QComboBox>(d, "cboEjercicio"), [&](const std::string& t) { return t == std::to_string(caso.anio); });
            escoge(hijo<QComboBox>(d, "cboTipDic"),
                   [&](const std::string& t) { return common::fnTipoDeItem(t) == std::to_string(caso.tipo); });
            auto* lista = hijo<QListWidget>(d, "lstDictamen");
            for (int i = 0; i < lista->count(); ++i)
                if (lista->item(i)->text().contains("ACME")) {
                    lista->setCurrentRow(i);
                    emit lista->itemClicked(lista->item(i));
                    return;
                }
            ADD_FAILURE() << "ACME is not offered";
        });
    }

    // "6. Respaldar Dictamen": ACME chosen, its archive saved as `respaldo`.
    void respalda(const std::string& respaldo) {
        fs::create_directories(fs::path(respaldo).parent_path());
        elige_acme("FrmAbrir");
        u.archivo(respaldo);
        u.mensaje("El archivo se respaldo exitosamente.");
        clic_menu(5);
        ASSERT_TRUE(u.atendido()) << log();
        ASSERT_TRUE(fs::is_regular_file(respaldo)) << log();
    }

    // Step 7: backup, delete and restore from the menu.
    void respalda_borra_restaura() {
        const std::string respaldo = (dir.path() / "respaldos" / "ACME.kor").string();
        respalda(respaldo);
        if (HasFatalFailure()) return;
        guarda_artefacto(respaldo, etiqueta + "_ACME.kor");

        elige_acme("FrmAbrir");
        u.mensaje("¿Esta usted seguro de eliminar este archivo?", "Sí");
        u.mensaje("El borrado del dictamen se realizó con éxito.");
        clic_menu(3);
        ASSERT_TRUE(u.atendido()) << log();
        EXPECT_FALSE(fs::exists(libro));

        u.archivo(respaldo);
        u.mensaje("El dictamen se restauró exitosamente.");
        clic_menu(6);
        ASSERT_TRUE(u.atendido()) << log();
        EXPECT_TRUE(fs::is_regular_file(common::resolve_path(libro))) << log();
        std::string numero;
        EXPECT_NE(common::fnTraeMdb(carpeta, "ACME", std::to_string(caso.anio), numero), "") << "registered again";
        // The restored report is open for the person, who reads it and closes it.
        xl::window::WorkbookWindow* w = libro_abierto();
        ASSERT_TRUE(w) << "the restored report is shown\n" << log();
        const auto restaurado = foto_libro(*w->controller().workbook(), caso.anio, caso.tipo);
        EXPECT_EQ(restaurado, capturado) << "the workbook's values survive the archive:\n"
                                         << diferencias(capturado, restaurado);
        cierra(*w);
    }

    // Step 7b: the report database, restored through menu entry 8. The program keeps none of
    // its own (no command creates or writes a report's database), so the person has it as an
    // older installation's save kept it beside the workbook; the program's own diskette
    // routine puts it into an empty folder the person names in the file dialog. The report is
    // deleted and restored from the diskette's database, whose path is typed into the file
    // dialog: registered again, its workbook rebuilt and shown with every value.
    void disco_y_restaura_base() {
        std::map<std::string, std::string> antes;
        {
            workbook::clsExcelN anterior;
            ASSERT_EQ(anterior.AccesoExcel(libro, false), 0) << log();
            antes = foto_libro(*anterior.ExcApp->active_workbook(), caso.anio, caso.tipo);
            EXPECT_EQ(antes, capturado);
            const auto importe_escrito = [](const auto& kv) {
                return kv.first.find(':') != std::string::npos && !kv.second.empty();
            };
            EXPECT_GT(std::count_if(antes.begin(), antes.end(), importe_escrito), 20) << "the amounts typed";
            u.mensaje("El proceso de Guardar terminó satisfactoriamente");
            ASSERT_NO_FATAL_FAILURE(guarda_en_base(anterior, libro));
            ASSERT_TRUE(u.atendido()) << log();
            anterior.CierraExcel();
        }
        const fs::path disco = dir.path() / "disco";
        fs::create_directories(disco);
        const fs::path base_disco = disco / common::disk_package_name(std::to_string(caso.anio));
        elige_acme("FrmAbrir");
        u.archivo(base_disco.string());
        u.mensaje("¿Desea imprimir en este momento las etiquetas?", "No");
        u.mensaje("¿Desea imprimir la Relación de Archivos?", "No");
        u.mensaje("El disco para la presentación del dictamen se generó correctamente.");
        k->ventana().GeneraDisco();
        ASSERT_TRUE(u.atendido()) << log();
        ASSERT_TRUE(fs::is_regular_file(base_disco)) << log();
        for (const auto& f : fs::directory_iterator(disco))
            guarda_artefacto(f.path(), etiqueta + "_disco_" + f.path().filename().string());

        elige_acme("FrmAbrir");
        u.mensaje("¿Esta usted seguro de eliminar este archivo?", "Sí");
        u.mensaje("El borrado del dictamen se realizó con éxito.");
        clic_menu(3);
        ASSERT_TRUE(u.atendido()) << log();
        ASSERT_FALSE(fs::exists(common::resolve_path(libro)));

        u.archivo(base_disco.string());
        u.mensaje("El dictamen se restauró correctamente.");
        clic_menu(7);
        ASSERT_TRUE(u.atendido()) << log();
        const fs::path restaurado = common::resolve_path(libro);
        ASSERT_TRUE(fs::is_regular_file(restaurado)) << log();
        std::string numero;
        EXPECT_NE(common::fnTraeMdb(carpeta, "ACME", std::to_string(caso.anio), numero), "") << "registered again";
        xl::window::WorkbookWindow* w = libro_abierto();
        ASSERT_TRUE(w) << "the restored report is shown\n" << log();
        revisa_restaurado_de_disco(antes, foto_libro(*w->controller().workbook(), caso.anio, caso.tipo));
        guarda_artefacto(restaurado, etiqueta + "_restaurado_de_disco.xls");
        EXPECT_EQ(log(), "");
        cierra(*w);
    }

    // Step 8: conversion into the next year from the menu, where that year's data exist.
    void convierte() {
        const std::string ys = std::to_string(caso.anio + 1).substr(2);
        if (!fs::exists(programa / ("Trans" + ys + ".mdb")) || !fs::exists(programa / ("Plantillas" + ys + ".mdb"))) return;
        elige_acme("FrmAbrir");
        u.mensaje("ATENCIÓN", "Sí");
        u.entrada("ACME" + ys);
        u.mensaje("La conversión del dictamen se realizó");
        clic_menu(0);
        ASSERT_TRUE(u.atendido()) << log();
        const fs::path nuevo = common::resolve_path(ruta() + "Bases" + ys + "/ACME" + ys + ".xls");
        EXPECT_TRUE(fs::is_regular_file(nuevo)) << log();
        guarda_artefacto(nuevo, etiqueta + "_convertido.xls");
        for (const auto& app : xl::Application::instances()) app->quit();
    }

    // A 2007 report whose people were typed on its person sheets, converted into 2008 from the
    // menu; the person opens the converted report and types the new period on Generales.
    void convierte_con_personas_y_teclea_periodo() {
        xl::window::WorkbookWindow* w = libro_abierto();
        ASSERT_TRUE(w);
        ASSERT_NO_FATAL_FAILURE(captura_personas(*w));
        guarda(*w);
        cierra(*w);
        elige_acme("FrmAbrir");
        u.mensaje("ATENCIÓN", "Sí");
        u.entrada("ACME08");
        u.mensaje("La conversión del dictamen se realizó");
        clic_menu(0);
        ASSERT_TRUE(u.atendido()) << log();
        for (const char* visto : {"Error al guardar la información de MASTER", "vuelva a intentar", "volver a intentar"})
            for (const auto& m : u.vistos) EXPECT_EQ(m.find(visto), std::string::npos) << m;
        const fs::path nuevo = common::resolve_path(ruta() + "Bases08/ACME08.xls");
        ASSERT_TRUE(fs::is_regular_file(nuevo)) << log();
        // The people came along into the master database of 2008.
        {
            common::BaseAbierta m(ruta() + "Master08.mdb", {.read_only = true});
            for (const Persona& p : kPersonas)
                EXPECT_FALSE(m->open_recordset("SELECT * FROM PERSONA WHERE PER_RFC = ? AND PER_TPO = ?",
                                               db::RecordsetType::Snapshot,
                                               std::vector<Variant>{Variant(std::string(p.rfc)), Variant(std::string(p.tpo))})
                                 .eof())
                    << p.hoja;
        }
        // The converted report, opened with "3. Modificar un Dictamen" unless it is shown.
        xl::window::WorkbookWindow* convertido = libro_abierto();
        if (!convertido) {
            u.ventana("FrmAbrir", [&](QWidget* d) {
                escoge(hijo<QComboBox>(d, "cboEjercicio"), [](const std::string& t) { return t == "2008"; });
                escoge(hijo<QComboBox>(d, "cboTipDic"),
                       [&](const std::string& t) { return common::fnTipoDeItem(t) == std::to_string(caso.tipo); });
                auto* lista = hijo<QListWidget>(d, "lstDictamen");
                for (int i = 0; i < lista->count(); ++i)
                    if (lista->item(i)->text().contains("ACME08")) {
                        lista->setCurrentRow(i);
                        emit lista->itemClicked(lista->item(i));
                        return;
                    }
                ADD_FAILURE() << "ACME08 is not offered";
            });
            clic_menu(2);
            ASSERT_TRUE(u.atendido()) << log();
            convertido = libro_abierto();
        }
        ASSERT_TRUE(convertido) << "the converted report is shown\n" << log();
        const auto& L8 = data::template_layout(2008, caso.tipo);
        std::map<std::string, int> filas;
        for (const auto& f : L8.generales) filas[f.key] = f.row;
        ASSERT_NO_FATAL_FAILURE(pestana(*convertido, "Generales"));
        for (const auto& [clave, fecha] : {std::pair<std::string, std::string>{"CUA_FECINI", "01/01/2008"},
                                           std::pair<std::string, std::string>{"CUA_FECFIN", "31/12/2008"}}) {
            ASSERT_TRUE(filas.count(clave)) << clave;
            EXPECT_TRUE(convertido->controller().editable(filas[clave], L8.value_column()))
                << "the new period can be typed on Generales (" << clave << ")";
            ASSERT_NO_FATAL_FAILURE(teclea(*convertido, "Generales", filas[clave], L8.value_column(), fecha));
        }
        guarda(*convertido);
        xl::Worksheet& g = convertido->controller().workbook()->sheet("Generales");
        EXPECT_EQ(g.cells(filas["CUA_FECINI"], L8.value_column()).text(), "01/01/2008");
        EXPECT_EQ(g.cells(filas["CUA_FECFIN"], L8.value_column()).text(), "31/12/2008");
        EXPECT_TRUE(convertido->controller().workbook()->saved());
        guarda_artefacto(nuevo, etiqueta + "_convertido.xls");
        cierra(*convertido);
    }

    Caso caso{};
    // What the person typed, as the workbook showed it before the first save.
    std::map<std::string, std::string> capturado;
    fs::path cred, autoridad;
    std::string yy, etiqueta, carpeta, libro, paquete, sb1, sb2;
    // Reports go in the program folder's year folders, whose paths ("<dir>/programa/Bases08/")
    // have 80 characters, the most the register takes, whatever TMPDIR is.
    testing::TempDir dir{testing::Length{62}};
    fs::path programa = dir.path() / "programa";
    Usuario u;
    std::unique_ptr<ui::ProgramaKorvel> k;
};

TEST_P(ProgramaEntero, TheWholeJobThroughTheProgramsWindows) {
    arranca();
    if (HasFatalFailure()) return;
    crea();
    if (HasFatalFailure()) return;
    captura();
    if (HasFatalFailure()) return;
    guarda_artefacto(libro, etiqueta + "_capturado.xls");
    prepara();
    if (HasFatalFailure()) return;
    revisa_personas_del_paquete();
    if (HasFatalFailure()) return;
    revisa_estados_del_paquete();
    firma();
    if (HasFatalFailure()) return;
    todo_en_uno_y_vista();
    if (HasFatalFailure()) return;
    respalda_borra_restaura();
    if (HasFatalFailure()) return;
    disco_y_restaura_base();
    if (HasFatalFailure()) return;
    convierte();
}

// A 2007 report captured through the windows, converted into 2008 with its people.
class ProgramaConversion : public ProgramaEntero {};
TEST_P(ProgramaConversion, AReportOf2007WithItsPeopleConvertsAndTakesTheNewPeriod) {
    arranca();
    if (HasFatalFailure()) return;
    crea();
    if (HasFatalFailure()) return;
    convierte_con_personas_y_teclea_periodo();
}

// A report backed up through the program's menu while the year's master database lies on a
// read-only mount: the backup only reads it, so the archive is made and the user is told so,
// the master left as it was.
class ProgramaRespaldoSoloLectura : public ProgramaEntero {};
TEST_P(ProgramaRespaldoSoloLectura, ABackupReadsAReadOnlyMaster) {
    arranca();
    if (HasFatalFailure()) return;
    crea();
    if (HasFatalFailure()) return;
    cierra(*libro_abierto());
    const fs::path maestra = programa / ("Master" + yy + ".mdb");
    testing::ReadOnlyFolder solo_lectura(maestra);
    if (!solo_lectura.mounted()) GTEST_SKIP() << "this process cannot mount a file read-only";
    const std::string antes = lee(maestra);
    respalda((dir.path() / "respaldos" / "ACME.kor").string());
    EXPECT_EQ(lee(maestra), antes);
}

// A case's name in the test's name: "2008_tipo1".
std::string nombre_del_caso(const ::testing::TestParamInfo<Caso>& i) {
    return std::to_string(i.param.anio) + "_tipo" + std::to_string(i.param.tipo);
}

// One heap of the allocator serves every thread of the program: Qt's own threads, which start
// with the application (on a display, its event reader; on the offscreen platform, which starts
// none, Qt's file-information thread, as a file dialog starts it), and the helper threads of the
// package job that follows (reading ahead, making the save's parts, compressing the members),
// so that what one thread frees serves the next step whichever thread asks.
class ProgramaUnMonticulo : public ProgramaEntero {};
TEST_P(ProgramaUnMonticulo, QtsThreadsAndThePackageJobAllocateFromOneHeap) {
    const int hilos = testing::live_threads();
    QFileSystemModel archivos;
    archivos.setRootPath(QString::fromStdString(dir.path().string()));
    for (int i = 0; i < 400 && testing::live_threads() <= hilos; ++i) QTest::qWait(5);
    ASSERT_GT(testing::live_threads(), hilos) << "Qt's own thread started before the program";
    const std::function<void()> pasos[] = {[&] { arranca(); }, [&] { crea(); }, [&] { captura(); }, [&] { prepara(); }};
    for (const auto& paso : pasos) {
        paso();
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(testing::live_threads(), 1);
    EXPECT_EQ(testing::malloc_heaps(), 1);
}

INSTANTIATE_TEST_SUITE_P(Paquete, ProgramaUnMonticulo, ::testing::Values(Caso{2008, 1}), nombre_del_caso);

INSTANTIATE_TEST_SUITE_P(Respaldo, ProgramaRespaldoSoloLectura, ::testing::Values(Caso{2008, 1}), nombre_del_caso);

INSTANTIATE_TEST_SUITE_P(Conversion, ProgramaConversion, ::testing::Values(Caso{2007, 1}), nombre_del_caso);

INSTANTIATE_TEST_SUITE_P(Reportes, ProgramaEntero, ::testing::Values(Caso{2008, 1}, Caso{2005, 2}), nombre_del_caso);

}  // namespace
}  // namespace korvel::e2e
