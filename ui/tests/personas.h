#pragma once
// A person working the real windows of a running program, and this test program run again as a
// second program on the same program folder: what the tests of people shared by several reports
// and several programs are made of. The second program's part is ScriptedProgram's (in
// killed_entries_test.cpp): it follows a script of tab-separated verbs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabBar>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/base_lock.h"
#include "common/globals.h"
#include "data/layout.h"
#include "package/generation/archivo_plano.h"
#include "package/generation/binary_files.h"
#include "package/generation/genera_dic.h"
#include "platform/components/components.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/text/vb.h"
#include "platform/xl/application.h"
#include "platform/xl/window/workbook_window.h"
#include "ui/frm_principal.h"
#include "ui/interaction/qt_interaction.h"
#include "ui/programa.h"
#include "ui/tests/scene.h"

namespace korvel::ui::personas {

namespace fs = std::filesystem;
using prueba::Escena;

// What the part run in the second process reads from its environment.
inline constexpr const char* kAnioVar = "KORVEL_PRUEBA_ANIO";
inline constexpr const char* kListoVar = "KORVEL_PRUEBA_LISTO";
inline constexpr const char* kGuionVar = "KORVEL_PRUEBA_GUION";

// A fresh installation with the spreadsheet component registered and the reports `nombres` of
// `anio` made and saved; the workbook of the last one.
inline std::string reportes_guardados(Escena& e, int anio, std::initializer_list<const char*> nombres) {
    e.instala();
    register_component("Tessar.clsExcel", Escena::compilados() / "libTessar.so");
    std::string book;
    for (const char* nombre : nombres) book = e.reporte_guardado(nombre, anio);
    return book;
}

// The master database of `anio` in the scene's program folder.
inline std::string master_of(Escena& e, int anio) {
    return e.ruta() + "Master" + std::to_string(anio).substr(2) + ".mdb";
}

inline int row_of(int anio, const std::string& sheet, const std::string& key) {
    const data::TemplateLayout& L = data::template_layout(anio, 1);
    const auto& rows = sheet == "Contribuyente" ? L.contribuyente : sheet == "Contador" ? L.contador : L.representante;
    for (const auto& r : rows)
        if (r.key == key) return r.row;
    ADD_FAILURE() << "no " << key << " on " << sheet;
    return 1;
}

inline xl::window::WorkbookWindow* shown_workbook_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "frmLibro" && w->isVisible()) return dynamic_cast<xl::window::WorkbookWindow*>(w);
    return nullptr;
}

// A line of a combo box chosen as a person chooses it: the list opened, the line clicked.
inline void choose(QComboBox* combo, const QString& text) {
    ASSERT_TRUE(combo);
    const int i = combo->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    const QModelIndex line = list->model()->index(i, combo->modelColumn(), combo->rootModelIndex());
    list->scrollTo(line);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(line).center());
    ASSERT_EQ(combo->currentIndex(), i);
}

// A person working in a running program through its windows: opens a report, types into a
// person sheet's value cells, saves, closes.
class Persona {
public:
    Persona(ProgramaKorvel& k, test_support::ScriptedInteraction& user, int anio) : k_(k), user_(user), anio_(anio) {}

    // "3. Modificar un Dictamen", the year and the report chosen with clicks.
    void abre(const std::string& nombre) {
        elige(nombre);
        QTest::mouseClick(k_.ventana().findChild<QLabel*>("lblMenu_2"), Qt::LeftButton);
        w_ = shown_workbook_window();
        ASSERT_TRUE(w_) << nombre;
        w_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w_));
    }
    // A click on the cell, the text, Enter.
    void escribe(const std::string& sheet, const std::string& key, const std::string& text) {
        ASSERT_NO_FATAL_FAILURE(muestra(sheet));
        auto* grid = w_->grid();
        const QModelIndex cell = grid->model()->index(row_of(anio_, sheet, key) - 1, columna() - 1);
        grid->scrollTo(cell);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
        QTest::keyClick(grid, text[0]);
        auto* editor = grid->viewport()->findChild<QLineEdit*>();
        ASSERT_TRUE(editor);
        QTest::keyClicks(editor, QString::fromStdString(text.substr(1)));
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The person's line chosen in the sheet's box (before 2008), the list opened and clicked.
    void elige_en_caja(const std::string& sheet, const std::string& rfc) {
        ASSERT_NO_FATAL_FAILURE(muestra(sheet));
        auto* combo = dynamic_cast<QComboBox*>(w_->control_widget("cbo" + sheet));
        ASSERT_NO_FATAL_FAILURE(choose(combo, QString::fromStdString(rfc)));
        combo->hidePopup();
        QCoreApplication::processEvents();
        w_->activateWindow();
        w_->grid()->setFocus();
        QCoreApplication::processEvents();
    }
    // Whether the sheet's box (before 2008) lists `rfc`.
    bool en_caja(const std::string& sheet, const std::string& rfc) {
        auto* combo = dynamic_cast<QComboBox*>(w_->control_widget("cbo" + sheet));
        return combo && combo->findText(QString::fromStdString(rfc)) >= 0;
    }
    std::string muestra(const std::string& sheet, const std::string& key) {
        return w_->controller().workbook()->sheet(sheet).cells(row_of(anio_, sheet, key), columna()).text();
    }
    void guarda() {
        QTest::keyClick(w_->grid(), Qt::Key_S, Qt::ControlModifier);
        QCoreApplication::processEvents();
    }
    // Ctrl+W, answering the question about saving with No when the workbook changed.
    void cierra_sin_guardar() {
        ASSERT_TRUE(w_) << "no report is shown";
        responde(vbNo, "¿Desea guardar los cambios");
        QTest::keyClick(w_->grid(), Qt::Key_W, Qt::ControlModifier);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(shown_workbook_window());
        ASSERT_EQ(user_.pending(), 0u);
        w_ = nullptr;
    }
    void cierra_guardado() {
        guarda();
        QTest::keyClick(w_->grid(), Qt::Key_W, Qt::ControlModifier);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(shown_workbook_window());
        w_ = nullptr;
    }

    // "4. Eliminar un Dictamen", the report chosen, the question answered with Yes.
    void borra(const std::string& nombre) {
        elige(nombre);
        responde(vbYes, "¿Esta usted seguro de eliminar este archivo?");
        responde(vbOK, "El borrado del dictamen se realizó con éxito.");
        QTest::mouseClick(k_.ventana().findChild<QLabel*>("lblMenu_3"), Qt::LeftButton);
        ASSERT_EQ(user_.pending(), 0u);
    }

    // "6. Respaldar un Dictamen", the report chosen, the archive named in the save dialog.
    void respalda(const std::string& nombre, const std::string& archivo) {
        elige(nombre);
        user_.answer_save_file(archivo);
        responde(vbOK, "El archivo se respaldo exitosamente.");
        QTest::mouseClick(k_.ventana().findChild<QLabel*>("lblMenu_5"), Qt::LeftButton);
        ASSERT_EQ(user_.pending(), 0u);
    }
    // "7. Restaurar un Dictamen", the archive chosen in the open dialog, the question about
    // overwriting answered with Yes; the text of the box that ends it. The restored report is
    // then the one shown.
    std::string restaura(const std::string& archivo) {
        user_.answer_open_file(archivo);
        responde(vbYes, "ya existe, ¿desea sobreescribirlo?");
        responde(vbOK, "El dictamen se restauró exitosamente.");
        const size_t antes = user_.boxes().size();
        QTest::mouseClick(k_.ventana().findChild<QLabel*>("lblMenu_6"), Qt::LeftButton);
        EXPECT_EQ(user_.pending(), 0u);
        w_ = shown_workbook_window();  // the restored report is shown to the user
        if (w_) {
            w_->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(w_));
        }
        return user_.boxes().size() > antes ? user_.boxes().back().prompt : std::string();
    }

    // From here on the message boxes are answered by a rule (`CajasPorRegla`), not by the script.
    void por_regla() { por_regla_ = true; }

private:
    void responde(int16_t answer, const char* expect) {
        if (!por_regla_) user_.answer_message(answer, expect);
    }
    // The year and the report chosen with clicks in the dialog the next menu entry shows.
    void elige(const std::string& nombre) {
        user_.when_shown("FrmAbrir", [this, nombre](HostedWindow& h) {
            QWidget* d = static_cast<QtHostedWindow&>(h).widget();
            ASSERT_NO_FATAL_FAILURE(choose(d->findChild<QComboBox*>("cboEjercicio"), QString::number(anio_)));
            auto* list = d->findChild<QListWidget*>("lstDictamen");
            ASSERT_TRUE(list);
            const auto lines = list->findItems(QString::fromStdString(nombre), Qt::MatchContains);
            ASSERT_EQ(lines.size(), 1) << nombre;
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(lines[0]).center());
        });
    }
    void muestra(const std::string& sheet) {
        QTabBar* tabs = w_->tabs();
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i).toStdString() == sheet)
                QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
        ASSERT_EQ(tabs->tabText(tabs->currentIndex()).toStdString(), sheet);
    }
    int columna() const { return data::template_layout(anio_, 1).value_column(); }

    ProgramaKorvel& k_;
    test_support::ScriptedInteraction& user_;
    int anio_;
    xl::window::WorkbookWindow* w_ = nullptr;
    bool por_regla_ = false;
};

// Message boxes answered as a person answers them without reading closely, for steps whose boxes
// a script cannot foresee: the question about saving a changed workbook "No", any other question
// "Yes", a notice its default; each box's text kept (and written to `archivo`, one a line) for
// the checks. Until `archivo` or `activo` is set, the boxes go to the scripted user `user`.
class CajasPorRegla : public MessageBoxes {
public:
    explicit CajasPorRegla(test_support::ScriptedInteraction& user) : user_(user) {}
    int16_t show(const std::string& prompt, int style, const std::string& title) override {
        if (!activo && archivo.empty()) return user_.show(prompt, style, title);
        vistas.push_back(prompt);
        if (!archivo.empty()) {
            std::string linea = prompt;
            for (char& c : linea)
                if (c == '\n' || c == '\r') c = '|';
            std::ofstream(archivo, std::ios::app) << linea << "\n";
        }
        if (prompt.find("¿Desea guardar los cambios") != std::string::npos) return vbNo;
        const auto allowed = answers_of(style);
        if (std::find(allowed.begin(), allowed.end(), int16_t{vbYes}) != allowed.end()) return vbYes;
        return default_answer_of(style);
    }
    bool activo = false;
    std::string archivo;
    std::vector<std::string> vistas;

private:
    test_support::ScriptedInteraction& user_;
};

// A second program on the program folder of `e`: this test program run again for one disabled
// part, `var` set to `value` in its environment. It ends on its own or is killed by `mata`.
class SegundoPrograma {
public:
    SegundoPrograma(Escena& e, int anio, const std::string& part, const char* var, const std::string& value,
                    std::string salida = "segundo.txt")
        : e_(e), salida_(std::move(salida)) {
        setenv(kAnioVar, std::to_string(anio).c_str(), 1);
        setenv(var, value.c_str(), 1);
        std::vector<std::string> args{"/proc/self/exe", "--gtest_also_run_disabled_tests", "--gtest_filter=" + part};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        const fs::path out = e.raiz() / salida_;
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        const int r = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        unsetenv(kAnioVar);
        unsetenv(var);
        EXPECT_EQ(r, 0);
    }
    // The program that follows `guion` (ScriptedProgram's part).
    SegundoPrograma(Escena& e, int anio, const std::vector<std::string>& guion)
        : SegundoPrograma(e, anio, "ScriptedProgram.DISABLED_FollowsItsScript", kGuionVar, escribe_guion(e, guion)) {}
    // The program that follows the script file `guion` as it grows (its first line "sigue"), its
    // output in `salida` beside the program folder.
    SegundoPrograma(Escena& e, int anio, const fs::path& guion, const std::string& salida)
        : SegundoPrograma(e, anio, "ScriptedProgram.DISABLED_FollowsItsScript", kGuionVar, guion.string(), salida) {}
    ~SegundoPrograma() { mata(); }
    // Waits until the program makes the file `senal`, or ends; false (with its output) if it
    // ended first.
    ::testing::AssertionResult espera(const std::string& senal) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!fs::exists(e_.raiz() / senal) && std::chrono::steady_clock::now() < until) {
            if (termino()) break;
            QTest::qWait(20);
        }
        if (fs::exists(e_.raiz() / senal)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the second program did not get to " << senal << ":\n" << salida();
    }
    void senal(const std::string& nombre) { std::ofstream(e_.raiz() / nombre) << "listo"; }
    // Waits for its end; whether it passed.
    ::testing::AssertionResult termina() {
        int status = 0;
        if (pid_ > 0) ::waitpid(pid_, &status, 0);
        pid_ = -1;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << salida();
    }
    void mata() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    static std::string escribe_guion(Escena& e, const std::vector<std::string>& guion) {
        const fs::path file = e.raiz() / "guion.txt";
        std::ofstream out(file);
        for (const auto& l : guion) out << l << "\n";
        return file.string();
    }
    bool termino() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
        return pid_ <= 0;
    }
    std::string salida() const {
        std::ifstream out(e_.raiz() / salida_);
        return std::string(std::istreambuf_iterator<char>(out), {});
    }
    Escena& e_;
    std::string salida_;
    pid_t pid_ = -1;
};

// The representative's or the new accountant's column in the master database; "(none)" without
// the person.
inline std::string held(const std::string& master, const char* rfc, const char* kind, const char* column) {
    common::BaseAbierta m(master, {.read_only = true});
    const Variant key[] = {Variant(std::string(rfc)), Variant(std::string(kind))};
    auto rs =
        m->open_recordset("SELECT * FROM PERSONA WHERE PER_RFC = ? AND PER_TPO = ?", db::RecordsetType::Snapshot, key);
    return rs.eof() ? std::string("(none)") : rs[column].text_or_empty();
}

// The records of the flat table `file` of the package folder, of the master database's `table`
// (its check line left out): each by its first field (a person's or a firm's RFC), each field by its column.
inline std::map<std::string, std::map<std::string, std::string>> records_of(const std::string& master, const char* table,
                                                                     const char* file) {
    std::vector<std::string> columns;
    {
        common::BaseAbierta m(master, {.read_only = true});
        for (const auto& f : m->table_fields(table)) columns.push_back(f.name);
    }
    std::map<std::string, std::map<std::string, std::string>> records;
    auto lines = package::fnLineasPlano(package::binary_files::lee_archivo(common::gsRutaPlano + file));
    if (!lines.empty()) lines.pop_back();  // the check line
    for (const auto& line : lines) {
        const auto fields = package::fnCamposPlano(line);
        for (size_t i = 0; i < columns.size() && i < fields.size(); ++i) records[fields[0]][columns[i]] = fields[i];
    }
    return records;
}

// The people of report `nombre`'s package as Persona.txt carries them: each person's record by
// RFC, each field by its column.
inline std::map<std::string, std::map<std::string, std::string>> packaged_people(Escena& e, int anio,
                                                                          const std::string& nombre) {
    const std::string master = master_of(e, anio);
    common::gsEjercicio = std::to_string(anio);
    {
        common::BaseAbierta m(master, {.read_only = true});
        const Variant key[] = {Variant(nombre)};
        auto rs = m->open_recordset("SELECT EMP_ID FROM EMPRESA WHERE EMP_NCORTO = ?", db::RecordsetType::Snapshot,
                                    key);
        if (rs.eof()) return {};
        common::gsIdDictamen = rs.field(0).text_or_empty();
    }
    common::gsRutaPlano = e.ruta() + "PLANO/";
    fs::create_directories(common::gsRutaPlano);
    test_support::ScriptedInteraction user;
    package::clsGeneraDic dic;
    const std::string book = e.ruta() + "Bases" + std::to_string(anio).substr(2) + "/" + nombre + ".xls";
    EXPECT_TRUE(dic.fnAbreExcel(book));
    EXPECT_TRUE(dic.SalvaEmpresa());
    EXPECT_TRUE(dic.SalvaDeMaster(common::gsRutaPlano, true)) << e.archivo("Korvel.Log");
    dic.fnCierraExcel(book);
    return records_of(master, "PERSONA", "Persona.txt");
}

// The package step of report `nombre` (its validation passed over): whether the package stands.
inline bool package_of(Escena& e, int anio, const std::string& nombre) {
    common::gsEjercicio = std::to_string(anio);
    {
        common::BaseAbierta m(master_of(e, anio), {.read_only = true});
        const Variant key[] = {Variant(nombre)};
        auto rs = m->open_recordset("SELECT EMP_ID FROM EMPRESA WHERE EMP_NCORTO = ?", db::RecordsetType::Snapshot,
                                    key);
        if (rs.eof()) return false;
        common::gsIdDictamen = rs.field(0).text_or_empty();
        // As the choice of a report sets both: the folio is registered on the numeric one.
        common::gnIdDictamen = static_cast<float>(text::val(common::gsIdDictamen));
    }
    package::clsGeneraDic dic;
    dic.validacion = [](package::clsGeneraDic&, const std::string&) { return true; };
    return dic.GeneraDic(e.ruta() + "Bases" + std::to_string(anio).substr(2) + "/", nombre + ".xls");
}

// What the saved workbook of report `nombre` shows on a person sheet, by field.
inline std::map<std::string, std::string> shown_on(Escena& e, int anio, const std::string& nombre, const std::string& sheet) {
    package::clsGeneraDic dic;
    const std::string book = e.ruta() + "Bases" + std::to_string(anio).substr(2) + "/" + nombre + ".xls";
    EXPECT_TRUE(dic.fnAbreExcel(book));
    std::map<std::string, std::string> shown;
    const data::TemplateLayout& L = data::template_layout(anio, 1);
    const auto& rows = sheet == "Contribuyente" ? L.contribuyente : sheet == "Contador" ? L.contador : L.representante;
    xl::Worksheet& s = dic.objExcelN().ExcApp->active_workbook()->sheet(sheet);
    for (const auto& r : rows) shown[r.key] = text::trim(s.cells(r.row, L.value_column()).text());
    dic.fnCierraExcel(book);
    return shown;
}

}  // namespace korvel::ui::personas
