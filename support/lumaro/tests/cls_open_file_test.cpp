/*
 * Tests the Lumaro library's clsOpenFile through DocumentoAnexo, created by class name from the
 * built shared library with KORVEL_HOME pointing at a scratch folder. Each test may write a
 * one-page PDF, calls Ruta, then finds the window among the top-level widgets by object name and
 * its viewer by the child name "WebBrowser". One QApplication serves the whole binary. TearDown
 * deletes every top-level widget and runs the deferred deletes, so the library's single window
 * never carries over into the next test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPdfDocument>
#include <QPdfView>
#include <QResizeEvent>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/components/components.h"
#include "support/lumaro/lumaro.h"
#include "testing/temp_dir.h"

// The PDF viewer's scroll gestures and page-rendering thread are allocated inside Qt and never
// released by it. Full allocation stacks (Qt has no frame pointers) let the suppressions name
// exactly those; every other leak is still reported.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
// Each "leak:" line is matched against frames of the reported allocation stack.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:QScroller::grabGesture\nleak:QPdfPageRenderer::setRenderMode\n";
}

namespace korvel::lumaro {
namespace {

// One application for the whole test binary, never destroyed (Qt's own statics would
// otherwise be torn down under it at exit).
QApplication& app() {
    // Static, because QApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "lumaro_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    return *qApp;
}

// A one-page PDF with a correct cross-reference table.
std::string pdf_de_una_pagina() {
    // Catalog, page tree and one 200 by 200 page, as objects 1 to 3.
    const char* objetos[] = {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                             "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>"};
    std::string pdf = "%PDF-1.4\n";
    std::ostringstream xref;
    xref << "xref\n0 4\n0000000000 65535 f \n";
    for (int i = 0; i < 3; ++i) {
        char linea[32];
        // Each entry is the object's byte offset before it is written, ten digits wide, giving the
        // fixed 20-byte xref line.
        std::snprintf(linea, sizeof linea, "%010zu 00000 n \n", pdf.size());
        xref << linea;
        pdf += std::to_string(i + 1) + " 0 obj" + objetos[i] + "endobj\n";
    }
    const std::size_t inicio = pdf.size();
    // startxref points at the "xref" keyword, whose offset is taken before the table is appended.
    pdf += xref.str() + "trailer<</Size 4/Root 1 0 R>>\nstartxref\n" + std::to_string(inicio) + "\n%%EOF\n";
    return pdf;
}

// The class created by name from the built library, with the program folder in a scratch
// folder.
class DocumentoTest : public ::testing::Test {
protected:
    korvel::testing::TempDir dir;
    std::unique_ptr<Component> object;
    DocumentoAnexo* doc = nullptr;

    // Ensures the application exists before any widget can be made.
    DocumentoTest() { app(); }
    void SetUp() override {
        setenv("KORVEL_HOME", dir.path().c_str(), 1);
        set_component_registry(dir / "Componentes.reg");
        register_component("Lumaro.clsOpenFile", std::filesystem::path(KORVEL_RUNTIME_DIR) / "libLumaro.so");
        object = create_object("Lumaro.clsOpenFile");
        doc = dynamic_cast<DocumentoAnexo*>(object.get());
        ASSERT_NE(doc, nullptr);
    }
    void TearDown() override {
        // Deleting the window clears the library's QPointer, so the next Ruta makes a new window.
        for (QWidget* w : QApplication::topLevelWidgets()) delete w;
        // Several rounds let queued events, such as the close handler's timer, run and their
        // deferred deletes complete.
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        set_component_registry({});
        unsetenv("KORVEL_HOME");
    }

    QList<QWidget*> ventanas() {
        QList<QWidget*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "frmMuestraArchivo") out << w;
        return out;
    }
    // front() assumes at least one window exists; callers call Ruta first.
    QPdfView* visor() { return ventanas().front()->findChild<QPdfView*>("WebBrowser"); }
    void crea_documento() {
        std::filesystem::create_directories(dir / "Manual");
        std::ofstream(dir.path() / kDocumentoAnexo, std::ios::binary) << pdf_de_una_pagina();
    }
};

TEST_F(DocumentoTest, ruta_shows_one_window_whether_or_not_the_document_exists) {
    EXPECT_EQ(doc->Ruta(), 0);
    // The second call finds the live window and only shows it again.
    EXPECT_EQ(doc->Ruta(), 0);
    ASSERT_EQ(ventanas().size(), 1);
    QWidget* w = ventanas().front();
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isModal());
    EXPECT_EQ(w->windowTitle().toStdString(), " Apertura de Archivo Anexo 6 RMF 2007 DOF030507");
    ASSERT_NE(visor(), nullptr);
    // No document was written, so loading fails silently and the status never becomes Ready.
    EXPECT_NE(visor()->document()->status(), QPdfDocument::Status::Ready);

    // A second object of the class reaches the same window.
    auto otro = create_object("LUMARO.CLSOPENFILE");
    EXPECT_EQ(dynamic_cast<DocumentoAnexo*>(otro.get())->Ruta(), 0);
    EXPECT_EQ(ventanas().size(), 1);
}

TEST_F(DocumentoTest, the_document_of_the_program_folder_fills_the_window) {
    crea_documento();
    doc->Ruta();
    QPdfView* v = visor();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->document()->status(), QPdfDocument::Status::Ready);
    EXPECT_EQ(v->document()->pageCount(), 1);
    const QSize cliente = ventanas().front()->size();
    // The viewer is kept one pixel short of the window in each direction.
    EXPECT_EQ(v->size(), cliente - QSize(1, 1));
}

TEST_F(DocumentoTest, the_document_is_found_without_regard_to_case) {
    std::filesystem::create_directories(dir / "MANUAL");
    std::string nombre = std::filesystem::path(kDocumentoAnexo).filename().string();
    for (char& c : nombre) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::ofstream(dir / "MANUAL" / nombre, std::ios::binary) << pdf_de_una_pagina();
    doc->Ruta();
    ASSERT_NE(visor(), nullptr);
    EXPECT_EQ(visor()->document()->status(), QPdfDocument::Status::Ready);
}

TEST_F(DocumentoTest, every_resize_loads_the_document_again_and_a_zero_size_keeps_the_viewer) {
    crea_documento();
    doc->Ruta();
    QWidget* w = ventanas().front();
    QPdfView* v = visor();
    int cargas = 0;
    QObject::connect(v->document(), &QPdfDocument::statusChanged, [&](QPdfDocument::Status s) {
        if (s == QPdfDocument::Status::Ready) ++cargas;
    });

    w->resize(600, 400);
    // 600 by 400 minus the one-pixel margin gives 599 by 399.
    QApplication::sendPostedEvents();
    EXPECT_EQ(v->size(), QSize(599, 399));
    EXPECT_EQ(cargas, 1);

    // A zero size leaves the viewer as it was, since only positive sizes are applied, but the
    // document is still loaded again.
    QResizeEvent minimizada(QSize(0, 0), w->size());
    QApplication::sendEvent(w, &minimizada);
    EXPECT_EQ(v->size(), QSize(599, 399));
    EXPECT_EQ(cargas, 2);
}

TEST_F(DocumentoTest, closing_the_window_unloads_it_and_the_next_call_makes_a_new_one) {
    doc->Ruta();
    ventanas().front()->close();
    // WA_DeleteOnClose makes close schedule a deferred delete; flushing it removes the window.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(ventanas().isEmpty());
    EXPECT_EQ(doc->Ruta(), 0);
    EXPECT_EQ(ventanas().size(), 1);
}

// A window that counts the Enter key presses it receives.
class Receptor : public QWidget {
public:
    int enter = 0;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Return) ++enter;
    }
};

// Only the press is counted, so the posted release does not change the count of one.
TEST_F(DocumentoTest, closing_the_window_sends_one_enter_to_the_window_left_active) {
    auto* otra = new Receptor;
    otra->setFocusPolicy(Qt::StrongFocus);
    otra->show();
    doc->Ruta();
    ventanas().front()->close();
    // Focus is moved to the receiver before events run, because the close handler chooses its
    // target only when its zero-delay timer fires.
    QApplication::setActiveWindow(otra);
    otra->setFocus();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(otra->enter, 1);
}

}  // namespace
}  // namespace korvel::lumaro
