#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "common/excel_checks.h"
#include "common/workbook_lock.h"
#include "platform/files/files.h"
#include "platform/xl/lock_file.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "workbook/cls_excel_n.h"
#include "workbook/tests/fixture.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::Entorno;

// A small workbook with the sheets Contribuyente and Otra.
std::string libro_chico(const std::string& carpeta, const std::string& nombre = "Chico.xls") {
    auto app = xl::Application::create();
    auto wb = app->workbooks().add();
    wb->sheet(1).set_name("Contribuyente");
    wb->add_sheet("Otra");
    wb->save_as(carpeta + nombre);
    app->quit();
    return carpeta + nombre;
}

// Another program that opens a report through the open the report chooser uses: a child process
// that opens `libro` when told, says whether it got it ("A") or the refusal it was shown ("N" and
// the message), and closes it when told (end()).
class Programa {
public:
    explicit Programa(const std::string& libro) {
        int orden[2], respuesta[2];
        EXPECT_EQ(::pipe(orden), 0);
        EXPECT_EQ(::pipe(respuesta), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(orden[1]);
            ::close(respuesta[0]);
            test_support::ScriptedInteraction nadie("Korvel");
            nadie.answer_message(vbOK, "El libro que desea abrir ya está abierto");
            char b = 0;
            if (::read(orden[0], &b, 1) != 1) ::_exit(2);
            workbook::clsExcelN propio;
            const char r = propio.AccesoExcel(libro, true) == 0 ? 'A' : 'N';
            std::string texto(1, r);
            if (r == 'N' && !nadie.boxes().empty()) texto += nadie.boxes().back().prompt;
            if (::write(respuesta[1], texto.data(), texto.size()) < 0) ::_exit(2);
            ::close(respuesta[1]);
            if (::read(orden[0], &b, 1) == 1 && propio.ExcApp) propio.CierraExcel();
            ::_exit(0);
        }
        ::close(orden[0]);
        ::close(respuesta[1]);
        orden_ = orden[1];
        respuesta_ = respuesta[0];
    }
    ~Programa() { end(); }
    Programa(const Programa&) = delete;
    Programa& operator=(const Programa&) = delete;

    bool started() const { return pid_ > 0; }
    // Tells it to open the report.
    void open() { EXPECT_EQ(::write(orden_, "a", 1), 1); }
    // What it answered: "A", or "N" and the refusal.
    std::string answer() {
        std::string texto;
        char buf[512];
        pollfd pf{respuesta_, POLLIN, 0};
        while (::poll(&pf, 1, 20000) == 1) {
            const ssize_t n = ::read(respuesta_, buf, sizeof buf);
            if (n <= 0) break;
            texto.append(buf, static_cast<std::size_t>(n));
        }
        return texto;
    }
    // Closes what it opened and ends.
    void end() {
        if (pid_ <= 0) return;
        (void)!::write(orden_, "c", 1);
        ::close(orden_);
        ::close(respuesta_);
        int estado = 0;
        ::waitpid(pid_, &estado, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int orden_ = -1, respuesta_ = -1;
};

// Two programs open a report at nearly the same moment, the second `separacion` ms after the
// first, each by its own name for it: their answers, in that order.
std::pair<std::string, std::string> abren_a_la_vez(const std::string& uno, const std::string& otro, int separacion) {
    Programa a(uno), b(otro);
    EXPECT_TRUE(a.started() && b.started());
    a.open();
    if (separacion) std::this_thread::sleep_for(std::chrono::milliseconds(separacion));
    b.open();
    return {a.answer(), b.answer()};
}

class Engine : public ::testing::Test {
protected:
    Entorno entorno{{}, "2008"};
    std::string carpeta = entorno.carpeta("libros");
    std::string libro = libro_chico(carpeta);
    workbook::clsExcelN motor;

    void TearDown() override {
        if (motor.ExcApp) motor.ExcApp->quit();
    }
};

TEST_F(Engine, an_existing_workbook_opens_as_the_active_workbook_with_the_visibility_asked) {
    for (bool visible : {false, true}) {
        ASSERT_EQ(motor.AccesoExcel(libro, visible), 0);
        ASSERT_TRUE(motor.ExcApp);
        EXPECT_EQ(motor.ExcApp->visible(), visible);
        EXPECT_EQ(motor.ExcApp->active_workbook()->name(), "Chico.xls");
        EXPECT_EQ(motor.AbiertoEx(), 1);
        EXPECT_TRUE(motor.HayLibroAbierto());
        EXPECT_TRUE(motor.CierraExcel()) << "a close that ended the application is a success";
        EXPECT_FALSE(motor.ExcApp);
    }
    EXPECT_TRUE(xl::Application::instances().empty());
}

TEST_F(Engine, refusals_are_told_and_change_nothing) {
    auto& u = entorno.usuario;
    u.answer_message(vbOK, "Error : AbreArchivoExcel no encontro el archivo Xls para su proceso");
    EXPECT_EQ(motor.AccesoExcel(carpeta + "Falta.xls", false), 1);
    EXPECT_FALSE(motor.ExcApp);
    EXPECT_TRUE(xl::Application::instances().empty()) << "no application is started for a missing file";

    ASSERT_EQ(motor.AccesoExcel(libro, true), 0);
    auto propia = motor.ExcApp;
    u.answer_message(vbOK, "Ya existe una instancia de Excel activa");
    EXPECT_EQ(motor.AccesoExcel(libro_chico(carpeta, "Otro.xls"), false), 1);
    EXPECT_EQ(motor.ExcApp, propia);

    // Another engine: the workbook is shown in a visible window, by name with or without
    // its extension, and a workbook of another name does not stand in the way.
    workbook::clsExcelN otro;
    u.answer_message(vbOK, "El libro que desea abrir ya está abierto");
    EXPECT_EQ(otro.AccesoExcel(entorno.carpeta("otra") + "Chico.xls", false), 1);
    EXPECT_FALSE(otro.ExcApp);
    EXPECT_EQ(otro.AccesoExcel(carpeta + "Otro.xls", false), 0);
    EXPECT_TRUE(otro.CierraExcel());
    EXPECT_TRUE(motor.CierraExcel());

    // A lock file left by another spreadsheet program, for the name or for the name without
    // ".xls".
    for (const std::string marcado : {"Chico.xls", "Chico"}) {
        xl::LockFile ajeno(fs::path(carpeta + marcado));
        u.answer_message(vbOK, "El libro que desea abrir ya está abierto");
        EXPECT_EQ(motor.AccesoExcel(libro, false), 1) << marcado;
        EXPECT_FALSE(motor.ExcApp);
    }

    // Another program's lock file names who holds the report: the message adds it.
    std::ofstream(xl::lock_file_path(fs::path(libro))) << "Ana Pérez,ana,oficina-2,13.12.2026 09:15,file:///home/ana;";
    u.answer_message(vbOK, "El libro que desea abrir ya está abierto");
    EXPECT_EQ(motor.AccesoExcel(libro, false), 1);
    EXPECT_EQ(u.boxes().back().prompt,
              std::string(common::kLibroEnUso) +
                  "\n\nLo tiene abierto Ana Pérez en el equipo oficina-2 desde 13.12.2026 09:15.");
    fs::remove(xl::lock_file_path(fs::path(libro)));

    // A name without ".xls" fails without a message and is logged.
    const std::string sin_extension = carpeta + "Libro.ods";
    fs::copy_file(libro, sin_extension);
    EXPECT_EQ(motor.AccesoExcel(sin_extension, false), 1);
    EXPECT_NE(entorno.log().find("clsExcelN:AccesoExcel\t5"), std::string::npos);
}

// Whatever stands at a report's lock name and is not a lock file refuses the open, with a
// message that says what is there; it is never followed, read from (a FIFO would block),
// ignored or removed. The spreadsheet layer's own open refuses it too.
TEST_F(Engine, a_lock_name_held_by_anything_but_a_lock_file_is_refused_with_what_stands_there) {
    auto& u = entorno.usuario;
    const fs::path lock = xl::lock_file_path(fs::path(libro));
    // A live lock file of another program, which a link at the lock name must not pass for.
    const fs::path ajeno = fs::path(carpeta) / "ajeno";
    std::ofstream(ajeno) << ",ana,oficina-2,13.12.2026 09:15,file:///home/ana;";
    struct Caso {
        const char* que;
        std::function<void()> pon;
        std::string dice;
        fs::file_type tipo;
    } casos[] = {
        {"link", [&] { fs::create_symlink(ajeno, lock); }, "un enlace simbólico a " + ajeno.string(),
         fs::file_type::symlink},
        {"dangling link", [&] { fs::create_symlink(fs::path(carpeta) / "no-existe", lock); },
         "un enlace simbólico roto (apunta a " + carpeta + "no-existe, que no existe)", fs::file_type::symlink},
        {"loop", [&] { fs::create_symlink(lock.filename(), lock); }, "un enlace simbólico que forma un ciclo",
         fs::file_type::symlink},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, "una tubería con nombre (FIFO)",
         fs::file_type::fifo},
        {"folder", [&] { fs::create_directory(lock); }, "una carpeta", fs::file_type::directory},
    };
    for (const Caso& c : casos) {
        c.pon();
        u.answer_message(
            vbOK, "No se puede abrir el libro: en lugar de su archivo de bloqueo " + lock.string() + " hay " + c.dice);
        EXPECT_EQ(motor.AccesoExcel(libro, true), 1) << c.que;
        EXPECT_FALSE(motor.ExcApp) << c.que;
        auto app = xl::Application::create();
        EXPECT_THROW(app->workbooks().open(libro), xl::LockRefused) << c.que;
        app->quit();
        EXPECT_EQ(fs::symlink_status(lock).type(), c.tipo) << c.que << ": left in place";
        fs::remove_all(lock);
    }
    EXPECT_TRUE(xl::Application::instances().empty());
    // With the name free again, the report opens.
    ASSERT_EQ(motor.AccesoExcel(libro, false), 0);
}

// A report name where something stands that is no workbook file is refused for what it is,
// naming it, on each of the engine's opens, never as a workbook that was not found: a FIFO
// (never opened, since that would block), a folder, a link to nothing, a loop of links.
TEST_F(Engine, a_name_that_is_no_workbook_file_is_refused_for_what_it_is) {
    auto& u = entorno.usuario;
    ASSERT_EQ(::mkfifo((carpeta + "Tubo.xls").c_str(), 0600), 0);
    fs::create_directory(carpeta + "Carpeta.xls");
    fs::create_symlink(carpeta + "Falta.xls", carpeta + "Roto.xls");
    fs::create_symlink("Ciclo.xls", carpeta + "Ciclo.xls");
    const struct {
        const char* nombre;
        std::string dice;
    } casos[] = {
        {"Tubo.xls", "es una tubería con nombre (FIFO), no un archivo"},
        {"Carpeta.xls", "es una carpeta, no un archivo"},
        {"Roto.xls", "es un enlace a " + carpeta + "Falta.xls, que no existe"},
        {"Ciclo.xls", "es un enlace simbólico que forma un ciclo, no lleva a ningún archivo"},
    };
    for (const auto& c : casos) {
        const std::string ruta = carpeta + c.nombre;
        const std::string negada = "No se puede abrir el libro " + ruta + ": " + c.dice + ".";
        for (int via = 0; via < 3; ++via) {
            u.answer_message(vbOK);
            const int16_t rc = via == 0   ? motor.AccesoExcel(ruta, false)
                               : via == 1 ? motor.AbreExcelShell(ruta)
                                          : (motor.AccesoExcelTemporal(ruta) ? 0 : 1);
            EXPECT_EQ(rc, 1) << c.nombre << ", open " << via;
            ASSERT_FALSE(u.boxes().empty());
            EXPECT_EQ(u.boxes().back().prompt, negada) << c.nombre << ", open " << via;
        }
    }
    EXPECT_TRUE(xl::Application::instances().empty());
}

// A report opened by two programs at nearly the same moment, each through the open the report
// chooser uses: exactly one gets it, the other is refused with the name of its holder. Each
// program is a child process that opens the report when told, says whether it got it, and
// closes it when told; the second starts 0, 50 or 200 ms after the first.
TEST_F(Engine, of_two_programs_that_open_one_report_at_once_exactly_one_gets_it) {
    // A report large enough that reading it takes a while, as a real one does.
    {
        auto app = xl::Application::create();
        auto wb = app->workbooks().open(libro);
        xl::Block bloque(400, 60);
        for (int f = 0; f < 400; ++f)
            for (int c = 0; c < 60; ++c) bloque.at(f, c) = Variant(static_cast<double>(f * 60 + c) + 0.25);
        wb->sheet("Otra").range("A1:BH400").set_values(bloque);
        wb->save();
        app->quit();
    }
    for (const int separacion : {0, 50, 200}) {
        for (int intento = 0; intento < 20; ++intento) {
            const auto [r1, r2] = abren_a_la_vez(libro, libro, separacion);
            const std::string caso = std::to_string(separacion) + " ms, trial " + std::to_string(intento);
            ASSERT_FALSE(r1.empty() || r2.empty()) << caso;
            EXPECT_EQ((r1[0] == 'A') + (r2[0] == 'A'), 1) << caso << ": " << r1 << " | " << r2;
            const std::string& negada = r1[0] == 'N' ? r1 : r2;
            EXPECT_NE(negada.find("Lo tiene abierto "), std::string::npos) << caso << ": " << negada;
            EXPECT_FALSE(xl::lock_file_present(libro)) << caso;
        }
    }
}

// One report reached by two names is one report. Whichever of the two names each of two
// programs uses, exactly one of them gets it, the other told who holds it. An edit saved
// through the second name reaches the file it leads to, and a link stays a link. A file that
// has a second name of its own (a hard link) is saved as an editor saves through a new file:
// the name saved gets it, and the other keeps what it held.
TEST_F(Engine, one_report_reached_by_two_names_is_one_report) {
    const std::string otra = entorno.carpeta("otra");
    const struct {
        const char* que;
        std::string nombre;  // the second name
        std::function<void()> pon;
        const char* negada;  // what a refusal says after the message of a report held
        bool mismo_archivo;  // the edit saved through it reaches the report's own name
    } casos[] = {
        {"a symbolic link", otra + "Atajo.xls", [&] { fs::create_symlink(libro, otra + "Atajo.xls"); },
         "Lo tiene abierto ", true},
        {"a hard link", otra + "Duro.xls", [&] { fs::create_hard_link(libro, otra + "Duro.xls"); },
         "Otro programa lo tiene abierto con otro de sus nombres", false},
        {"a linked folder", entorno.programa() + "enlace/Chico.xls",
         [&] { fs::create_directory_symlink(carpeta, entorno.programa() + "enlace"); }, "Lo tiene abierto ", true},
        {"another letter case", carpeta + "CHICO.XLS", [] {}, "Lo tiene abierto ", true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.que);
        c.pon();
        for (const int separacion : {0, 50}) {
            for (const bool primero_el_libro : {true, false}) {
                const std::string& uno = primero_el_libro ? libro : c.nombre;
                const std::string& dos = primero_el_libro ? c.nombre : libro;
                const auto [r1, r2] = abren_a_la_vez(uno, dos, separacion);
                ASSERT_FALSE(r1.empty() || r2.empty());
                EXPECT_EQ((r1[0] == 'A') + (r2[0] == 'A'), 1) << r1 << " | " << r2;
                const std::string& negada = r1[0] == 'N' ? r1 : r2;
                EXPECT_NE(negada.find("El libro que desea abrir ya está abierto"), std::string::npos) << negada;
                EXPECT_NE(negada.find(c.negada), std::string::npos) << negada;
            }
        }

        // An edit saved through the second name.
        const std::string antes = files::read_file(libro);
        ASSERT_EQ(motor.AccesoExcel(c.nombre, false), 0);
        motor.ExcApp->active_workbook()->sheet("Otra").range("A1").set_value(Variant(std::string(c.que)));
        motor.ExcApp->active_workbook()->save();
        EXPECT_TRUE(motor.CierraExcel());
        const auto en_a1 = [](const std::string& nombre) {
            auto app = xl::Application::create();
            const Variant v = app->workbooks().open(nombre)->sheet("Otra").range("A1").value();
            app->quit();
            return v;
        };
        if (c.mismo_archivo) {
            EXPECT_EQ(en_a1(libro), Variant(std::string(c.que)));
        } else {
            EXPECT_EQ(en_a1(c.nombre), Variant(std::string(c.que)));
            EXPECT_EQ(files::read_file(libro), antes);
            EXPECT_EQ(fs::hard_link_count(libro), 1u);
            fs::remove(c.nombre);
        }
        if (std::string(c.que) == "a symbolic link") EXPECT_TRUE(fs::is_symlink(c.nombre)) << "the link was replaced";
        EXPECT_FALSE(xl::lock_file_present(libro));
    }
}

TEST_F(Engine, closing_the_report_workbook_or_leaving_it_ends_the_application) {
    // The user closes the workbook.
    ASSERT_EQ(motor.AccesoExcel(libro, true), 0);
    auto app = motor.ExcApp;
    EXPECT_TRUE(app->active_workbook()->close());
    EXPECT_FALSE(motor.ExcApp);
    EXPECT_TRUE(app->has_quit());

    // The user activates another workbook in the same application.
    ASSERT_EQ(motor.AccesoExcel(libro, true), 0);
    app = motor.ExcApp;
    app->workbooks().add();
    EXPECT_FALSE(motor.ExcApp);
    EXPECT_TRUE(app->has_quit());

    // An application the engine no longer holds does not touch the engine's new one.
    ASSERT_EQ(motor.AccesoExcel(libro, false), 0);
    auto ajena = xl::Application::create();
    ajena->workbooks().add();
    ajena->workbooks().add();
    EXPECT_TRUE(motor.ExcApp);
    ajena->quit();
}

TEST_F(Engine, a_workbook_shown_to_the_user_outlives_its_engine) {
    {
        workbook::clsExcelN dialogo;
        ASSERT_EQ(dialogo.AccesoExcel(libro, true), 0);
        workbook::clsExcelN oculto;
        ASSERT_EQ(oculto.AccesoExcel(libro_chico(carpeta, "Oculto.xls"), false), 0);
    }
    auto vivas = xl::Application::instances();
    ASSERT_EQ(vivas.size(), 1u) << "the hidden one ended with its engine";
    auto app = vivas.front();
    ASSERT_TRUE(app->active_workbook());
    EXPECT_EQ(app->active_workbook()->name(), "Chico.xls");
    app->active_workbook()->close();  // the user closes it
    EXPECT_TRUE(app->has_quit());
    EXPECT_TRUE(xl::Application::instances().empty());
}

// The shell openers leave the workbook shown in an application that no engine holds; the
// user ends it by closing the workbook.
TEST_F(Engine, the_shell_openers_leave_the_workbook_with_the_user) {
    auto& u = entorno.usuario;
    const auto abierta_por_el_usuario = [&](const std::string& nombre) {
        auto vivas = xl::Application::instances();
        ASSERT_EQ(vivas.size(), 1u);
        auto app = vivas.front();
        EXPECT_TRUE(app->visible());
        ASSERT_TRUE(app->active_workbook());
        EXPECT_EQ(app->active_workbook()->name(), nombre);
        app->active_workbook()->close();
        EXPECT_TRUE(xl::Application::instances().empty());
    };

    EXPECT_EQ(motor.AccesoExcelShell(libro), 0);
    EXPECT_FALSE(motor.ExcApp);
    abierta_por_el_usuario("Chico.xls");
    EXPECT_EQ(motor.AbreExcelShell(libro), 0);
    EXPECT_FALSE(motor.ExcApp);
    abierta_por_el_usuario("Chico.xls");

    // AccesoExcelShell refuses as AccesoExcel does: a missing file, an engine that holds an
    // application, a workbook another window shows.
    u.answer_message(vbOK, "Error : AbreArchivoExcel no encontro el archivo Xls para su proceso");
    EXPECT_EQ(motor.AccesoExcelShell(carpeta + "Falta.xls"), 1);
    ASSERT_EQ(motor.AccesoExcel(libro, true), 0);
    u.answer_message(vbOK, "Ya existe una instancia de Excel activa");
    EXPECT_EQ(motor.AccesoExcelShell(libro_chico(carpeta, "Otro.xls")), 1);
    workbook::clsExcelN otro;
    u.answer_message(vbOK, "El libro que desea abrir ya está abierto");
    EXPECT_EQ(otro.AccesoExcelShell(libro), 1);
    EXPECT_TRUE(motor.CierraExcel());

    u.answer_message(vbOK, "El archivo seleccionado no existe, Por favor verifique y vuelva a intentar");
    EXPECT_EQ(motor.AbreExcelShell(carpeta + "Falta.xls"), 1);
    EXPECT_TRUE(xl::Application::instances().empty());
    // A file that is no workbook fails quietly and leaves no application behind.
    std::ofstream(carpeta + "Roto.xls") << "no es un libro";
    EXPECT_EQ(motor.AbreExcelShell(carpeta + "Roto.xls"), 1);
    u.answer_message(vbOK, "Error : AbreArchivoExcel no pudo abrir el archivo requerido: el archivo " + carpeta +
                               "Roto.xls no es un libro de Excel válido, está dañado o pasa de lo que puede tener un "
                               "libro.");
    EXPECT_EQ(motor.AccesoExcelShell(carpeta + "Roto.xls"), 1);
    EXPECT_TRUE(xl::Application::instances().empty());
    EXPECT_EQ(entorno.log().find("Shell"), std::string::npos) << "the shell openers log nothing";
}

TEST_F(Engine, a_temporary_application_belongs_to_its_caller_and_saves_on_close) {
    auto app = motor.AccesoExcelTemporal(libro);
    ASSERT_TRUE(app);
    EXPECT_FALSE(motor.ExcApp);
    EXPECT_FALSE(app->visible());
    app->worksheets("Otra").cells(2, 2).set_value(Variant(7.0));
    EXPECT_EQ(motor.CierraExcel2(app), 0);
    EXPECT_FALSE(app);
    EXPECT_EQ(motor.CierraExcel2(app), 1);

    ASSERT_EQ(motor.AccesoExcel(libro, false), 0);
    EXPECT_EQ(motor.ExcApp->worksheets("Otra").cells(2, 2).value(), Variant(7.0));

    entorno.usuario.answer_message(vbOK, "no encontro el archivo XlS");
    EXPECT_FALSE(motor.AccesoExcelTemporal(carpeta + "Falta.xls"));
}

TEST_F(Engine, save_as_writes_the_active_workbook_under_a_new_name) {
    EXPECT_EQ(motor.SaveAs(carpeta, "Copia.xls"), 1) << "no application";
    ASSERT_EQ(motor.AccesoExcel(libro, false), 0);
    EXPECT_EQ(motor.SaveAs(carpeta, "Copia.xls"), 0);
    EXPECT_EQ(motor.ExcApp->active_workbook()->name(), "Copia.xls");
    EXPECT_TRUE(fs::exists(carpeta + "Copia.xls"));
    EXPECT_EQ(motor.SaveAs(carpeta + "falta/", "Copia.xls"), 1);
}

TEST_F(Engine, texts_become_dates_only_when_they_are_full_dates) {
    ASSERT_EQ(motor.AccesoExcel(libro, false), 0);
    motor.sHoja = "Otra";
    struct Caso {
        std::string texto;
        bool fecha;
        std::string mostrado;
    } casos[] = {{"15/03/2008", true, "15/03/2008"},
                 {"15-03-2008", true, "15/03/2008"},
                 {"1-2", false, "1-2"},
                 {"A-1", false, "A-1"},
                 {"2008", false, "2008"},
                 {"31/02/2008", false, "31/02/2008"},
                 {"12/2008", false, "12/2008"}};
    int fila = 1;
    for (const auto& c : casos) {
        EXPECT_EQ(motor.AsignaTexto(fila, 2, c.texto), 0);
        xl::Range celda = motor.ExcApp->worksheets("Otra").cells(fila, 2);
        EXPECT_EQ(celda.value().is_date(), c.fecha) << c.texto;
        EXPECT_EQ(celda.text(), c.mostrado) << c.texto;
        ++fila;
    }
    motor.sHoja = "NoExiste";
    EXPECT_EQ(motor.AsignaTexto(1, 1, "x"), 1);
}

TEST_F(Engine, formulas_get_the_decimals_they_show_and_are_justified) {
    ASSERT_EQ(motor.AccesoExcel(libro, false), 0);
    motor.sHoja = "Otra";
    xl::Worksheet& hoja = motor.ExcApp->worksheets("Otra");
    hoja.cells(1, 1).set_value(Variant(1234.5));
    hoja.cells(2, 1).set_value(Variant(12.0));
    hoja.cells(3, 1).set_value(Variant(12.0));
    hoja.cells(3, 1).set_number_format("0.00");
    struct Caso {
        int fila;
        std::string formula, mostrado, formato;
    } casos[] = {{1, "=A1", "1234.5", "#,##0.0"},
                 {2, "=A2*2", "24", "#,##0"},
                 {3, "=A3", "12.00", "#,##0"},
                 {4, "=\"texto\"", "texto", "General"}};
    for (const auto& c : casos) {
        if (c.fila == 3) hoja.cells(3, 3).set_number_format("0.00");
        std::string f = c.formula;
        EXPECT_EQ(motor.AsignaFormula(c.fila, 3, f), 0);
        EXPECT_EQ(f, c.mostrado) << c.formula;
        xl::Range celda = hoja.cells(c.fila, 3);
        EXPECT_EQ(celda.number_format(), c.formato) << c.formula;
        EXPECT_TRUE(celda.wrap_text());
        EXPECT_EQ(celda.vertical_alignment(), xl::kXlCenter);
    }
}

TEST_F(Engine, protection_and_cell_locking) {
    ASSERT_EQ(motor.AccesoExcel(libro, false), 0);
    xl::Worksheet& hoja = motor.ExcApp->worksheets("Otra");
    EXPECT_TRUE(motor.Protege("Otra"));
    EXPECT_TRUE(hoja.protect_contents());
    EXPECT_TRUE(motor.ExcApp->workbooks().item(1)->protect_structure());
    hoja.unprotect(common::worksheet_password());  // the same password opens it

    EXPECT_TRUE(motor.Protege("Otra"));
    motor.sHoja = "Otra";
    EXPECT_EQ(motor.DesBloqueo(2, 3, 4, 5), 0);
    EXPECT_FALSE(hoja.protect_contents()) << "left unprotected for the caller";
    EXPECT_FALSE(motor.ExcApp->workbooks().item(1)->protect_structure());
    EXPECT_FALSE(hoja.cells(4, 5).locked());
    EXPECT_FALSE(hoja.cells(2, 3).formula_hidden());
    EXPECT_TRUE(hoja.cells(5, 5).locked());

    EXPECT_EQ(motor.Bloqueo(2, 3, 2, 3), 0);
    EXPECT_TRUE(hoja.cells(2, 3).locked());
    EXPECT_TRUE(hoja.cells(2, 3).formula_hidden());
    EXPECT_FALSE(hoja.protect_contents());
    EXPECT_EQ(motor.DesProtege("Otra"), Variant(true));
    EXPECT_FALSE(motor.Protege("NoExiste"));

    motor.sHoja = "NoExiste";
    EXPECT_EQ(motor.DesBloqueo(1, 1, 1, 1), 1);
    EXPECT_NE(entorno.log().find("clsExcelN:DesBloqueo\t9"), std::string::npos);
}

TEST_F(Engine, members_without_an_application_fail_quietly) {
    EXPECT_EQ(motor.AbiertoEx(), 0);
    EXPECT_FALSE(motor.CierraExcel());
    EXPECT_FALSE(motor.Protege("Otra"));
    EXPECT_EQ(motor.DesProtege("Otra"), Variant(false));
    EXPECT_EQ(motor.AsignaTexto(1, 1, "x"), 1);
    EXPECT_THROW(motor.HayLibroAbierto(), VbError);
    std::string f = "=1";
    EXPECT_EQ(motor.AsignaFormula(1, 1, f), 1);
}

TEST(EngineWithoutWorkbook, the_annex_buffer_and_file_names) {
    workbook::clsExcelN motor;
    motor.aValores = xl::Block(4, 2);
    EXPECT_EQ(motor.AsignaTexto1(1, 3, "primero"), 0);
    EXPECT_EQ(motor.AsignaTexto1(4, 4, "último"), 0);
    EXPECT_EQ(motor.aValores.at(0, 0), Variant("primero"));
    EXPECT_EQ(motor.aValores.at(3, 1), Variant("último"));
    EXPECT_EQ(motor.AsignaTexto1(5, 3, "x"), 1);
    EXPECT_EQ(motor.AsignaTexto1(1, 2, "x"), 1);

    const std::pair<std::string, std::string> nombres[] = {
        {"/datos/dic/ACME.xls", "ACME.xls"}, {"ACME.xls", "ACME.xls"}, {"/datos/dic/", ""}, {"", ""}};
    for (const auto& [ruta, nombre] : nombres) EXPECT_EQ(workbook::clsExcelN::fcnSoloArchivo(ruta), nombre) << ruta;
}

}  // namespace
}  // namespace korvel
