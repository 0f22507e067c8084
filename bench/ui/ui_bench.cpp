// Times the main window's start up to its first paint, on an empty program folder (the first
// start copies the data set) and on the folder that start left (a later start), beside two
// references measured in the same run: copying the same files with the file system alone and
// made durable (each file and the folder flushed to disk, as a copy that survives a power cut
// must be, and as the first start does), and showing an empty Qt window plus opening the master
// database of the current year. Two more lines show how far each goal can go: the same copy
// not flushed, and the main window alone, built and painted without any start-up work. The
// last lines are the later start of the whole program as main() runs it (its windows, the wiring
// of the commands and the check of the year's databases besides the main window's start-up),
// on a folder that a start of the program left: once inside this process, and once as a fresh
// process of its own (as a user starts it) beside a fresh process that shows an empty window
// after opening the master database, timed alike from the spawn to the first paint and run
// one after the other. Run under eatmydata for the figures with flushing left out.
// Everything written before a timed step is flushed to disk first, so that no step pays for
// the writes of the one before. Each figure is the median of several runs. Run with
// QT_QPA_PLATFORM=offscreen or on a display.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "common/excel_checks.h"
#include "common/folio.h"
#include "common/globals.h"
#include "data/macros.h"
#include "data/primer_inicio.h"
#include "package/window/submission_databases.h"
#include "platform/components/components.h"
#include "platform/settings/settings.h"
#include "ui/configuracion.h"
#include "ui/frm_principal.h"
#include "ui/interaction/qt_interaction.h"
#include "ui/programa.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 7;

// Waits until `w` has been painted once.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget* w) { w->installEventFilter(this); }
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted = true;
        return false;
    }
};

double until_painted(QWidget& w, Clock::time_point start) {
    FirstPaint fp(&w);
    w.show();
    while (!fp.painted) QApplication::processEvents(QEventLoop::AllEvents, 5);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void point_at(const fs::path& programa) {
    fs::create_directories(programa);
    setenv("KORVEL_HOME", programa.c_str(), 1);
    korvel::common::gsRutaInstalacion = programa.string() + "/";
    korvel::set_component_registry(programa / "Componentes.reg");
}

// Flushes whatever is still waiting to be written on the file system of `carpeta`.
void flush_pending(const fs::path& carpeta) {
    const int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

// The files a first start copies: the data set and the generator.
std::vector<fs::path> first_start_files(const fs::path& shipped) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(shipped / "instalacion"))
        if (e.is_regular_file()) out.push_back(e.path());
    if (fs::exists(shipped / "plantillas")) out.push_back(shipped / "plantillas");
    return out;
}

// Copies `files` into the new folder `to` with the file system alone; `durable` then flushes
// every copy and the folder to disk (all copies first, so that the early ones are written out
// while the later ones are made).
double copy_reference(const std::vector<fs::path>& files, const fs::path& to, bool durable) {
    const auto t = Clock::now();
    fs::create_directory(to);
    for (const fs::path& f : files) fs::copy_file(f, to / f.filename());
    if (durable) {
        for (const fs::path& f : files) {
            const int fd = ::open((to / f.filename()).c_str(), O_RDONLY | O_CLOEXEC);
            ::fsync(fd);
            ::close(fd);
        }
        const int fd = ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(fd);
        ::close(fd);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double start_once(const fs::path& shipped, const fs::path& programa) {
    point_at(programa);
    flush_pending(programa);
    const auto start = Clock::now();
    auto s = korvel::ui::ServiciosInicio::del_programa(shipped);
    s.instalacion_anterior.clear();
    korvel::ui::frmPrincipal w(std::move(s), korvel::ui::EntradasSubsistemas{});
    if (!w.arranca()) {
        std::fprintf(stderr, "start-up ended early\n");
        std::exit(1);
    }
    return until_painted(w, start);
}

// The program as main() starts it (ProgramaKorvel: its windows, the wiring of the commands and
// the check of the submission databases besides the main window's start-up), to the first paint.
double program_start_once(const fs::path& shipped, const fs::path& programa) {
    point_at(programa);
    flush_pending(programa);
    const auto start = Clock::now();
    korvel::ui::ProgramaKorvel programa_entero(shipped.string());
    if (!programa_entero.ventana().arranca()) {
        std::fprintf(stderr, "start-up ended early\n");
        std::exit(1);
    }
    return until_painted(programa_entero.ventana(), start);
}

// A fresh process of this program in `modo` on `programa`, timed from its spawn to the line it
// prints at its first paint (milliseconds).
double fresh_process(const char* self, const char* modo, const fs::path& programa) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_adddup2(&acciones, fds[1], 1);
    posix_spawn_file_actions_addclose(&acciones, fds[0]);
    const std::string carpeta = programa.string();
    char* args[] = {const_cast<char*>(self), const_cast<char*>(modo), const_cast<char*>(carpeta.c_str()), nullptr};
    const auto t = Clock::now();
    pid_t hijo = 0;
    if (posix_spawn(&hijo, self, &acciones, nullptr, args, environ) != 0) std::exit(1);
    posix_spawn_file_actions_destroy(&acciones);
    ::close(fds[1]);
    char c = 0;
    const bool pintado = ::read(fds[0], &c, 1) == 1;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    ::close(fds[0]);
    int estado = 0;
    ::waitpid(hijo, &estado, 0);
    if (!pintado || !WIFEXITED(estado) || WEXITSTATUS(estado) != 0) {
        std::fprintf(stderr, "the %s process ended early\n", modo);
        std::exit(1);
    }
    return ms;
}

// The work of a fresh process: the program as main() starts it, or the reference (an empty
// window shown after opening the master database). Prints one line at the first paint.
int child(int argc, char** argv) {
    QApplication app(argc, argv);
    const fs::path programa = argv[2];
    setenv("KORVEL_HOME", programa.c_str(), 1);
    korvel::common::gsRutaInstalacion = programa.string() + "/";
    if (std::strcmp(argv[1], "--program") == 0) {
        korvel::ui::load_qt_spanish(app);
        korvel::ui::ProgramaKorvel p(fs::path(argv[0]).parent_path().string());
        if (!p.arranca()) return 1;
        until_painted(p.ventana(), Clock::now());
    } else {
        { korvel::common::BaseAbierta base((programa / "Master08.mdb").string()); }
        QWidget w;
        w.resize(1024, 591);
        until_painted(w, Clock::now());
    }
    std::printf("painted\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && (std::strcmp(argv[1], "--program") == 0 || std::strcmp(argv[1], "--empty") == 0)) {
        if (!getenv("QT_QPA_PLATFORM") && !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return child(argc, argv);
    }
    if (!getenv("QT_QPA_PLATFORM") && !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    korvel::data::register_template_macros();
    korvel::ui::QtInteraction interaction;
    const fs::path shipped = fs::path(argv[0]).parent_path();
    const fs::path raiz = fs::temp_directory_path() / ("korvel-ui-bench-" + std::to_string(::getpid()));
    korvel::set_settings_folder(raiz / "config");
    // The fresh processes keep their settings there too, never in the user's own.
    setenv("XDG_CONFIG_HOME", (raiz / "xdg").c_str(), 1);

    const std::vector<fs::path> files = first_start_files(shipped);
    std::vector<double> first, later, program, copy, durable, empty, window;
    for (int i = 0; i < kRuns; ++i) {
        const fs::path p = raiz / ("programa" + std::to_string(i));
        fs::remove_all(raiz / "config");
        first.push_back(start_once(shipped, p));
        later.push_back(start_once(shipped, p));
        // The program's own later start: the folder as a start of the program left it (the
        // start above ran the main window alone, without the program's check of the databases).
        program_start_once(shipped, p);
        program.push_back(program_start_once(shipped, p));

        // Reference 1: the same files copied with the file system alone; and the same copy
        // made durable.
        flush_pending(raiz);
        copy.push_back(copy_reference(files, raiz / ("copia" + std::to_string(i)), false));
        flush_pending(raiz);
        durable.push_back(copy_reference(files, raiz / ("durable" + std::to_string(i)), true));

        // Reference 2: an empty Qt window to its first paint, plus opening the master database.
        auto t = Clock::now();
        { korvel::common::BaseAbierta base((p / "Master08.mdb").string()); }
        QWidget w;
        w.resize(1024, 591);
        empty.push_back(until_painted(w, t));

        // The main window alone: built and painted on the prepared folder, no start-up work.
        t = Clock::now();
        korvel::ui::frmPrincipal sola(korvel::ui::ServiciosInicio{}, korvel::ui::EntradasSubsistemas{});
        sola.resize(std::max(1024, sola.sizeHint().width()), std::max(sola.sizeHint().height(), 591));
        window.push_back(until_painted(sola, t));
    }
    // Fresh processes, on the folder of the first run, ours and the reference one after the other.
    std::vector<double> fresh, fresh_ref;
    const char* self = "/proc/self/exe";
    std::string yo = fs::read_symlink(self).string();
    fresh_process(yo.c_str(), "--program", raiz / "programa0");  // leaves the folder as a start does
    for (int i = 0; i < kRuns; ++i) {
        flush_pending(raiz);
        fresh.push_back(fresh_process(yo.c_str(), "--program", raiz / "programa0"));
        flush_pending(raiz);
        fresh_ref.push_back(fresh_process(yo.c_str(), "--empty", raiz / "programa0"));
    }
    std::printf("runs: %d (median)\n", kRuns);
    std::printf("first start to first paint (empty folder):   %8.1f ms\n", median(first));
    std::printf("  reference: the same copy made durable:    %8.1f ms  (ratio %.2f, goal <= 2)\n", median(durable),
                median(first) / median(durable));
    std::printf("  for comparison: that copy not flushed:    %8.1f ms  (ratio %.2f)\n", median(copy),
                median(first) / median(copy));
    std::printf("later start to first paint (prepared folder): %8.1f ms\n", median(later));
    std::printf("  reference: empty window + master database: %8.1f ms  (ratio %.2f, goal <= 3)\n", median(empty),
                median(later) / median(empty));
    std::printf("  for comparison: the main window alone:     %8.1f ms  (ratio %.2f)\n", median(window),
                median(later) / median(window));
    std::printf("the program's later start as main() runs it:  %8.1f ms  (ratio %.2f to the reference, goal <= 3)\n",
                median(program), median(program) / median(empty));

    const auto spread = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return std::to_string(v.front()).substr(0, 6) + " / " + std::to_string(v[v.size() / 2]).substr(0, 6) + " / " +
               std::to_string(v.back()).substr(0, 6);
    };
    std::vector<double> ratios;
    for (int i = 0; i < kRuns; ++i) ratios.push_back(fresh[static_cast<size_t>(i)] / fresh_ref[static_cast<size_t>(i)]);
    std::printf("fresh process, the program's later start (min/median/max):   %s ms\n", spread(fresh).c_str());
    std::printf("fresh process, empty window + master database (reference):   %s ms\n", spread(fresh_ref).c_str());
    std::printf("  ratio of each pair (min/median/max):                        %s\n", spread(ratios).c_str());

    // Where a later start spends its time, step by step, on the last prepared folder.
    const fs::path p = raiz / "programa0";
    const auto paso = [](const char* nombre, auto&& f) {
        const auto t = Clock::now();
        f();
        std::printf("  step %-28s %8.2f ms\n", nombre,
                    std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    };
    struct Fija : korvel::ui::VentanaColocable {
        korvel::ui::Colocacion c{0, 0, 15360, 8865};
        korvel::ui::Colocacion colocacion() const override { return c; }
        void coloca(const korvel::ui::Colocacion& n) override { c = n; }
    } fija;
    const auto pasos = [&](const fs::path& carpeta) {
        point_at(carpeta);
        paso("prepare_program_folder", [&] { korvel::data::prepare_program_folder(shipped, carpeta); });
        paso("RegionSet", [] { korvel::common::RegionSet(); });
        paso("Configura", [&] { korvel::ui::Configura(fija); });
        paso("AgregaCurp", [] { korvel::ui::AgregaCurp("2008"); });
        paso("fConfig_Inter", [] { korvel::ui::fConfig_Inter(); });
        paso("fnValidaBasesEnvio", [] { korvel::package::fnValidaBasesEnvio(); });
        paso("AgregaCamposEmpresa", [] { korvel::common::AgregaCamposEmpresa(); });
        paso("pfCierraExcelOcultos", [] { korvel::common::pfCierraExcelOcultos(); });
    };
    std::printf("first start, by step:\n");
    pasos(raiz / "pasos");
    std::printf("later start, by step:\n");
    pasos(p);
    fs::remove_all(raiz);
    return 0;
}
