// bench_end_to_end: the user's path on the largest report template of 2008 as the program runs
// it. The program itself (`ui::ProgramaKorvel`, as main() starts it: its windows, the progress
// window, its report objects with the package's own validation) starts under a QApplication on
// a fresh program folder, and the steps run back to back with nothing between them but what the
// user does; then each step's floor:
//   new workbook (GenExc)            | inflating the template's archive from memory with
//                                    | libzip alone into the workbook file, flushed
//   capture, save and close          | storing the added rows as the sheets keep them, each row
//                                    | made once at its size, freeing them, and zipping the
//                                    | saved workbook's parts from memory, flushed
//   package: the submission window's | inflating and parsing the workbook's parts (the
//   "Especificar y preparar" (open,  | open's floor; the workbook the rest reads is then
//   macro, validation, flat files,   | opened untimed), reading the annexes' rows that the
//   package, lock and save), the     | flat files take straight from where the sheets keep
//   progress window showing the run  | their cells and formatting their values into a
//                                    | writer's buffer, each annex's tables written once it
//                                    | is read and compressed
//                                    | ahead while the next are read, as the package does,
//                                    | closing it, writing the other flat files and zipping
//                                    | them all at the package's level on as many threads as
//                                    | the package uses (up to four), those compressed ahead
//                                    | taken as they are, flushed, the folio's commit, and the
//                                    | locked workbook's save (parts zipped, flushed); each
//                                    | piece is shown. The validation reads the workbook the
//                                    | step has open: a check that finds something may stop
//                                    | after a few cells, so it adds nothing to the floor
//   first signature (window action)  | sealing the same package with the library alone, the
//                                    | sealed file flushed, then its folder
// Each step's time is what the user waits for, any wait for earlier work included (a workbook
// closed before and still being freed delays the next open). Each run is a process of its own
// (this program started again), and its floors run after its path, so that no floor warms or
// cools the step it is compared with; before each floor the file system is synced and what the
// path closed is wholly freed. Each floor runs three times in a row and is the fastest of them.
//
// The state a step starts in (KORVEL_BENCH_STATE): "cold", the user's (the default), or
// "warm"; several, separated by commas, are run in turn in each round, as the ways of freeing
// below. Cold, each step and each run of a floor starts after the program's own hand-back of
// the memory it freed (`process::return_freed_memory`, as after every action of the
// submission window) and a pause of the user's (kPausa), so that the system has taken the
// memory back: the user's program has just started, or has handed its memory back, and every
// page it touches first is lent afresh. Warm, each starts at once on what the step before
// freed and kept.
//
// A run of one job also gives:
//  - the first package after a start, through the program's own road: after the run's process
//    has ended, the program is started again in a process of its own on the run's folder (the
//    report as the package step found it), and the user picks menu 5, "Especificar y
//    preparar", the report and Ejecutar, through the windows' controllers; timed from the
//    user's Yes to the confirmation to the closing box, beside the same span of the run's
//    package step (a later package, after the capture and, cold, the hand-back), with the
//    resident size while the closing box shows and once it is answered;
//  - the open of the captured workbook through the spreadsheet layer in each state the user
//    meets it in, in a process of its own (abre_en_estados): the process's first open, one
//    after the hand-back and the pause, and one at once after its close (warm).
// With --abre, the open of one workbook in those states alone, on 2 cores and on all, quiet and
// loaded, with each choice of threads ahead (abre_rondas); KORVEL_BENCH_BUILDS names other
// builds' programs of this bench (each answering --abre-una), whose opens then run beside this
// build's in the same rounds, so that an open can be set against an earlier build's.
// Min/median/max of the runs, each step beside its floor in every run, each step's resident
// peak and the path's peak (see Picos), and the heaps of the allocator at the end of the run.
// `/usr/bin/time -f %M` on this program shows the largest peak of any process it started: a
// run's floors, which run after its path in the same process, peak above the path, and the
// road runs in a process of its own; the path's peak is the one the tables give.
//
// With --jobs J, each run is J whole jobs one after the other in one process, as a user who
// prepares the package again after each correction: each job's time, peak and the resident size
// it leaves, beside the first job's; no floors, no road.
//
// KORVEL_BENCH_FREEING names how the rows of a large closed workbook are freed: "inplace" (the
// program's way, the default here), "inplace-trim", "thread" (on the freeing thread, then
// malloc_trim) or "thread-notrim"; several, separated by commas, are run in turn in each round,
// each gets its own table, and each is compared with the first round by round.
// KORVEL_BENCH_AHEAD names, in the same way, which threads working ahead run (pon_adelante), so
// that each thread's run can be compared with one without it under the same load.
// Needs a display, or QT_QPA_PLATFORM=offscreen.
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/floors.h"
#include "bench/primera_firma.h"
#include "bench/renglones.h"
#include "common/base_lock.h"
#include "common/excel_checks.h"
#include "common/globals.h"
#include "crypto/include/mordan32.h"
#include "data/instalacion.h"
#include "data/layout.h"
#include "data/person_sheets.h"
#include "package/generation/binary_files.h"
#include "package/generation/encabezado.h"
#include "package/generation/genera_dic.h"
#include "package/window/envio_recepcion.h"
#include "package/window/qt/frm_envio_recepcion.h"
#include "platform/components/components.h"
#include "platform/interaction/interaction.h"
#include "platform/process/process.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/xl/application.h"
#include "platform/xl/control.h"
#include "platform/xl/detail.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "platform/zip/zip_archive.h"
#include "testing/heaps.h"
#include "ui/frm_principal.h"
#include "ui/programa.h"
#include "workbook/cls_excel_n.h"

namespace fs = std::filesystem;
using namespace korvel;

namespace {

using Reloj = std::chrono::steady_clock;
double seconds_since(Reloj::time_point t) { return std::chrono::duration<double>(Reloj::now() - t).count(); }

int largest_type() {
    int best = 1;
    long most = 0;
    for (int t = 1; t <= data::kReportTypes; ++t) {
        long cells = 0;
        for (const auto& a : data::template_layout(2008, t).annexes)
            cells += static_cast<long>(a.rows.size()) * a.last_col;
        if (cells > most) {
            most = cells;
            best = t;
        }
    }
    return best;
}

// How long the user takes between two actions, at least: long enough for the system to take
// back what the program handed back (a host that reclaims its guests' free pages takes them
// about two seconds after they are freed).
constexpr auto kPausa = std::chrono::seconds(3);

// The program's own hand-back of the memory it freed, then the user's pause.
void en_frio() {
    process::return_freed_memory();
    std::this_thread::sleep_for(kPausa);
}

// Whether the steps and floors of this run start cold (KORVEL_BENCH_STATE).
bool g_frio = true;

// Before a step or a floor: the state the user starts it in.
void como_el_usuario() {
    if (g_frio) en_frio();
}

long residente_ahora_kb() {
    std::ifstream statm("/proc/self/statm");
    long total = 0, paginas = 0;
    statm >> total >> paginas;
    return paginas * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The start of the package's confirmation, and the closing box of a package made.
constexpr std::string_view kConfirmacion = "ATENCIÓN";
constexpr std::string_view kCierre = "El guardado del dictamen se realizó con éxito.";

// The user at the screen: every question answered Yes (a box that only informs, accepted); the
// texts are kept, to be shown when a step fails, the package's confirmation and closing box
// are timed, and the resident size is read while the closing box shows.
struct Mensajes final : MessageBoxes {
    std::vector<std::string> vistos;
    Reloj::time_point confirmado{}, cierre{};
    long residente_en_cierre_kb = -1;
    int16_t show(const std::string& prompt, int, const std::string&) override {
        if (prompt.starts_with(kCierre)) {
            cierre = Reloj::now();
            residente_en_cierre_kb = residente_ahora_kb();
        }
        if (getenv("KORVEL_BENCH_VERBOSE")) std::fprintf(stderr, "message: %s\n", prompt.c_str());
        vistos.push_back(prompt);
        if (prompt.starts_with(kConfirmacion)) confirmado = Reloj::now();
        return vbYes;
    }
    // The seconds from the Yes to the confirmation to the closing box; negative when either
    // did not come.
    double confirmacion_a_cierre() const {
        return confirmado == Reloj::time_point{} || cierre < confirmado
                   ? -1
                   : std::chrono::duration<double>(cierre - confirmado).count();
    }
};

// A cell's answer that the capture types over what it wrote before.
struct Respuesta {
    std::string hoja;
    int32_t fila = 0, columna = 0;
    Variant valor;
};

// What the user does to satisfy the rules read in the guide, known before the capture: SI in
// index 011030 of annex 1 (column H), and a zero in the second cell of each pair that excludes
// the other (the year's catalogue, `catalogo`, lists the pairs of each report type).
std::vector<Respuesta> reglas_de_la_guia(const fs::path& catalogo, int type) {
    const data::TemplateLayout& L = data::template_layout(2008, type);
    const auto celda = [&](int anexo, const std::string& clave, int columna, Variant valor) -> std::optional<Respuesta> {
        const data::AnnexLayout* a = L.annex(anexo);
        if (!a) return std::nullopt;
        for (const auto& r : a->rows)
            if (r.key == clave && !r.formulas.count(columna)) return Respuesta{a->sheet, r.sheet_row, columna, valor};
        return std::nullopt;
    };
    std::vector<Respuesta> respuestas;
    if (auto r = celda(1, "011030", 8, Variant(std::string("SI")))) respuestas.push_back(*r);
    common::BaseAbierta cat(catalogo.string(), {.read_only = true});
    for (auto rs = cat->open_recordset("select * from Excluyentes WHERE imo_dic = ?", db::RecordsetType::Snapshot,
                                       std::vector<Variant>{Variant(static_cast<int32_t>(type))});
         !rs.eof(); rs.move_next())
        if (auto r = celda(static_cast<int>(text::val(rs["IMO_ANE"].text_or_empty())), rs["IMO_IND2"].text_or_empty(),
                           static_cast<int>(text::val(rs["IMO_COL2"].text_or_empty())), Variant(0.0)))
            respuestas.push_back(*r);
    return respuestas;
}

// The capture: RFCs, with their people shown on their sheets as the master database `maestra`
// holds them (as an RFC typed fills its sheet; the package refuses sheets that show otherwise),
// period and office, an amount or text in every annex cell, the answers the
// rules ask for (`reglas`), the four free texts, and `extra` index rows added to every annex.
// The added rows' values are made annex by annex, as the capture reaches it, and the seconds
// making them take go to `preparacion`: they stand for what the user brings, not for the
// program's work. Returns the values written.
long captura(xl::Workbook& wb, int type, int extra, const std::vector<Respuesta>& reglas, const fs::path& maestra,
             double& preparacion) {
    for (int i = 1; i <= wb.sheet_count(); ++i) wb.sheet(i).unprotect(common::worksheet_password());
    wb.sheet("Contribuyente").range("C10").set_value(Variant(std::string("PEJJ800101AAA")));
    wb.sheet("Contador").range("C10").set_value(Variant(std::string("PELM700202CD2")));
    wb.sheet("Representante").range("C10").set_value(Variant(std::string("CCC030303CC3")));
    {
        common::BaseAbierta m(maestra.string(), {.read_only = true});
        data::person_sheets::show_master(wb, *m);
    }
    const auto& L = data::template_layout(2008, type);
    for (const auto& r : L.generales) {
        const char* v = r.key == "CUA_ALAF"      ? "61"
                        : r.key == "CUA_FECINI"  ? "01/01/2008"
                        : r.key == "CUA_FECFIN"  ? "31/12/2008"
                        : r.key == "CUA_AUTOCOM" ? "2"
                                                 : nullptr;
        if (v) wb.sheet("Generales").cells(r.row, 3).set_value(Variant(std::string(v)));
    }
    long n = 0;
    for (const auto& a : L.annexes) {
        xl::Worksheet& h = wb.sheet(a.sheet);
        for (const auto& row : a.rows) {
            if (row.kind != 'I') continue;
            for (const auto& c : a.columns) {
                if (row.formulas.count(c.col)) continue;
                h.cells(row.sheet_row, c.col)
                    .set_value(c.numeric() ? Variant(1000.0 * (a.number * 37 + row.sheet_row * 11 + c.col * 3) + 250)
                                           : Variant(std::string("NO")));
                ++n;
            }
        }
        const auto t = Reloj::now();
        const bench::Renglones filas = bench::prepara_renglones(a, extra, n);
        preparacion += seconds_since(t);
        bench::escribe_renglones(h, a, filas);
    }
    for (const Respuesta& r : reglas) wb.sheet(r.hoja).cells(r.fila, r.columna).set_value(r.valor);
    for (const char* hoja : {"Notas", "Declaratoria", "Opinion", "Informe"})
        if (xl::Control* caja = wb.sheet(hoja).control(std::string("txt") + hoja))
            caja->set_text(std::string("En la hoja ") + hoja +
                           " se describen las politicas contables de la compania, los criterios de valuacion de "
                           "inventarios y activos fijos, y los hechos posteriores al cierre del ejercicio.");
    return n + static_cast<long>(reglas.size()) + 4;
}

// What the path left unwritten goes to disk, and what it closed is freed, before a floor is
// timed, so that no floor pays for the path's flush or frees.
void asienta() {
    ::sync();
    korvel::xl::detail::wait_rows_freed();
}

constexpr int kPasos = 4;
// The pieces of a floor that has several, shown under it.
constexpr int kPiezas = 6;
const std::vector<std::string> kPiezasDe[kPasos] = {
    {},
    {"store rows", "free rows", "zip parts"},
    {"inflate+parse parts", "read+format+write annexes", "close", "write the rest+zip", "folio", "save (zip parts)"},
    {}};
const char* const kNombres[kPasos] = {"new workbook (GenExc)", "capture, save, close", "package (with validation)",
                                     "first signature"};
const char* const kPisos[kPasos] = {"inflate its template, flushed", "store+free rows, zip parts",
                                    "read annexes+format+write+zip+folio+save", "seal alone (library)"};

// The resident peaks of this process, interval by interval, without ever resetting its
// high-water mark (VmHWM), so that what reads the process's peak from outside reads the whole
// run's. A thread of its own reads the resident size every millisecond. An interval's peak is
// the high-water mark where the interval raised it (exact), else the largest resident size read
// during it (a peak shorter than a millisecond may be missed by a little).
class Picos {
public:
    Picos() : statm_(::open("/proc/self/statm", O_RDONLY | O_CLOEXEC)), marca_(alto_kb()), leido_(residente_kb()) {
        vigia_ = std::thread([this] {
            while (!fin_) {
                const long r = residente_kb();
                long v = leido_.load();
                while (r > v && !leido_.compare_exchange_weak(v, r)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~Picos() {
        fin_ = true;
        vigia_.join();
        if (statm_ >= 0) ::close(statm_);
    }
    Picos(const Picos&) = delete;
    Picos& operator=(const Picos&) = delete;

    // The peak since the last call (or since this object was made), in MB; the next interval
    // starts.
    long corte() {
        const long ahora = residente_kb();
        const long leido = std::max(leido_.exchange(ahora), ahora);
        const long alto = alto_kb();
        const long pico = alto > marca_ ? alto : leido;
        marca_ = alto;
        return pico / 1024;
    }
    // The resident size now, in MB.
    long residente_mb() const { return residente_kb() / 1024; }
    // The process's high-water mark, in kB.
    static long alto_kb() {
        std::ifstream status("/proc/self/status");
        std::string line;
        long kb = 0;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0) kb = std::atol(line.c_str() + 6);
        return kb;
    }

private:
    long residente_kb() const {
        char b[128];
        const ssize_t n = statm_ < 0 ? -1 : ::pread(statm_, b, sizeof b - 1, 0);
        if (n <= 0) return 0;
        b[n] = '\0';
        long total = 0, paginas = 0;
        if (std::sscanf(b, "%ld %ld", &total, &paginas) != 2) return 0;
        return paginas * (::sysconf(_SC_PAGESIZE) / 1024);
    }

    int statm_;
    long marca_;  // the high-water mark at the start of the interval, kB
    std::atomic<long> leido_;
    std::atomic<bool> fin_{false};
    std::thread vigia_;
};

// The states of an open that the user meets: the first open of a process just started (the
// first package after a start), one after the program's hand-back of its freed memory and the
// user's pause (a later package), and one at once after a close (warm).
constexpr int kEstadosAbre = 3;
constexpr const char* kNombresEstadoAbre[kEstadosAbre] = {"fresh process", "after the hand-back", "warm"};

// One open: its seconds, and what it left resident besides what was before it, beside what the
// allocator handed out for it (both with the workbook open), and its resident peak above what
// was before it.
struct Abierta {
    double segundos = 0;
    long crece_kb = 0, asignado_kb = 0, pico_kb = 0;
    long fallas = -1;      // minor faults of the opening thread; -1 from a build that does not give them
    long proceso_kb = -1;  // the process's peak during the open (before it included); -1 likewise
};

// One open's line of --abre-una: its four figures, and the faults and the process's peak where
// the build gives them.
bool lee_abierta(std::istream& in, Abierta& a) {
    std::string linea;
    if (!std::getline(in, linea)) return false;
    std::istringstream campos(linea);
    if (!(campos >> a.segundos >> a.crece_kb >> a.asignado_kb >> a.pico_kb)) return false;
    if (!(campos >> a.fallas)) a.fallas = -1;
    if (!(campos >> a.proceso_kb)) a.proceso_kb = -1;
    return true;
}

long fallas_del_hilo() {
    rusage r{};
    ::getrusage(RUSAGE_THREAD, &r);
    return r.ru_minflt;
}

long asignado_ahora_kb() {
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

Abierta abre_midiendo(const fs::path& libro) {
    Abierta a;
    std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark starts again here
    const long antes = residente_ahora_kb(), asignado = asignado_ahora_kb();
    auto app = xl::Application::create();
    const long fallas = fallas_del_hilo();
    const auto t = Reloj::now();
    auto wb = app->workbooks().open(libro);
    a.segundos = seconds_since(t);
    a.fallas = fallas_del_hilo() - fallas;
    a.crece_kb = residente_ahora_kb() - antes;
    a.asignado_kb = asignado_ahora_kb() - asignado;
    a.proceso_kb = Picos::alto_kb();
    a.pico_kb = a.proceso_kb - antes;
    wb.reset();
    app->quit();
    xl::detail::wait_rows_freed();
    return a;
}

// The process of one variant: the three opens of `libro`, in the states' order.
bool abre_en_estados(const fs::path& libro, std::ostream& o) {
    o.precision(17);
    for (int e = 0; e < kEstadosAbre; ++e) {
        if (e == 1) en_frio();
        const Abierta a = abre_midiendo(libro);
        o << a.segundos << ' ' << a.crece_kb << ' ' << a.asignado_kb << ' ' << a.pico_kb << ' ' << a.fallas << ' '
          << a.proceso_kb << '\n';
    }
    return static_cast<bool>(o);
}

// The lines that the package's run commits to the progress window, each with when it came, on
// their way to the program's own progress window: the package step's stages are the spans
// between the lines that open them (kEtapas).
class Etapas final : public ProgressWindow {
public:
    explicit Etapas(ProgressWindow* ventana) : ventana_(ventana) {}
    bool Visible() override { return ventana_ && ventana_->Visible(); }
    void EscribeWinLog(const std::string& texto, bool bGira) override {
        if (!bGira) lineas.emplace_back(texto, Reloj::now());
        if (ventana_) ventana_->EscribeWinLog(texto, bGira);
    }
    void HabilitaClick() override {
        if (ventana_) ventana_->HabilitaClick();
    }
    std::vector<std::pair<std::string, Reloj::time_point>> lineas;

private:
    ProgressWindow* ventana_;
};

// The package step's stages, each opened by the progress line that starts with its text (the
// first from the step's start), the last ending with the step.
constexpr int kEtapas = 4;
const char* const kEtapasPaquete[kEtapas][2] = {
    {"open+macro", "Abriendo el archivo de excel"},
    {"validation", "Empezando proceso de validación"},
    {"flat files+package+save", "Empezando proceso de generación"},
    {"close+move package", "Cerrando el archivo de excel"}};

// The seconds of each stage of a package step that ran from `inicio` to `fin`, from the lines
// `lineas` it wrote; a stage whose line never came gets none.
void mide_etapas(const std::vector<std::pair<std::string, Reloj::time_point>>& lineas, Reloj::time_point inicio,
                 Reloj::time_point fin, double (&etapas)[kEtapas]) {
    Reloj::time_point desde[kEtapas + 1];
    desde[0] = inicio;
    desde[kEtapas] = fin;
    for (int e = 1; e < kEtapas; ++e) {
        desde[e] = fin;
        for (const auto& [texto, cuando] : lineas)
            if (texto.rfind(kEtapasPaquete[e][1], 0) == 0) {
                desde[e] = cuando;
                break;
            }
    }
    for (int e = 0; e < kEtapas; ++e)
        etapas[e] = std::max(0.0, std::chrono::duration<double>(desde[e + 1] - desde[e]).count());
}

// One job of a run: each step's time and resident peak.
struct Trabajo {
    double etapas[kEtapas] = {};  // the package step's stages
    double tiempo[kPasos] = {};
    long pico[kPasos] = {};  // MB
    long pico_camino = 0;    // the job's resident peak, MB
    long residente = 0;      // the resident size the job leaves, MB
    // The capture step's pieces: the workbook's open, the typing, its save and its close.
    double captura[4] = {};
    double confirmado = 0;  // the package step from the Yes to its confirmation to its closing box

    double total() const {
        double s = 0;
        for (double t : tiempo) s += t;
        return s;
    }
};

// One run's figures, as a run's process hands them to the program that started it: a line of
// the run's own numbers, then a line for each job.
struct Corrida {
    std::vector<Trabajo> trabajos;
    double suelo[kPasos] = {};
    double piezas[kPasos][kPiezas] = {};  // each floor's pieces, of its fastest run
    long celdas = 0, capturadas = 0;
    std::uintmax_t tam_libro = 0, tam_paquete = 0;
    int montones = 0;  // the allocator's heaps at the end of the run
    // The captured workbook's open in each of the user's states (abre_en_estados), in a process
    // of its own started on the folder the run left.
    Abierta abre[kEstadosAbre];
    // The run's folder, kept for the program's own road (a single job's run only), and what the
    // road gave: from the Yes to the confirmation to the closing box, the whole action, its
    // process's peak, and its resident size while the closing box shows and once it is answered
    // (MB).
    std::string carpeta;
    double recorrido = 0, recorrido_entero = 0;
    long pico_recorrido = 0;
    double residente_cierre = 0, residente_tras_cierre = 0;

    std::string texto() const {
        std::ostringstream o;
        o.precision(17);
        o << (carpeta.empty() ? "-" : carpeta) << '\n';
        for (double t : suelo) o << t << ' ';
        for (const auto& paso : piezas)
            for (double t : paso) o << t << ' ';
        o << celdas << ' ' << capturadas << ' ' << tam_libro << ' ' << tam_paquete << ' ' << montones << ' '
          << trabajos.size() << '\n';
        for (const Trabajo& j : trabajos) {
            for (double t : j.tiempo) o << t << ' ';
            for (double t : j.etapas) o << t << ' ';
            for (long p : j.pico) o << p << ' ';
            o << j.pico_camino << ' ' << j.residente;
            for (double t : j.captura) o << ' ' << t;
            o << ' ' << j.confirmado << '\n';
        }
        return o.str();
    }
    bool lee(std::istream& i) {
        i >> carpeta;
        if (carpeta == "-") carpeta.clear();
        for (double& t : suelo) i >> t;
        for (auto& paso : piezas)
            for (double& t : paso) i >> t;
        size_t n = 0;
        i >> celdas >> capturadas >> tam_libro >> tam_paquete >> montones >> n;
        trabajos.resize(i ? n : 0);
        for (Trabajo& j : trabajos) {
            for (double& t : j.tiempo) i >> t;
            for (double& t : j.etapas) i >> t;
            for (long& p : j.pico) i >> p;
            i >> j.pico_camino >> j.residente;
            for (double& t : j.captura) i >> t;
            i >> j.confirmado;
        }
        return !i.fail() && n > 0;
    }
};

// The way of freeing named by `nombre`; false when it names none.
bool pon_liberacion(const std::string& nombre) {
    using xl::detail::Freeing;
    static const std::map<std::string, Freeing> maneras{{"thread", Freeing::Thread},
                                                        {"thread-notrim", Freeing::ThreadNoTrim},
                                                        {"inplace", Freeing::InPlace},
                                                        {"inplace-trim", Freeing::InPlaceTrim}};
    const auto it = maneras.find(nombre);
    if (it == maneras.end()) return false;
    xl::detail::set_freeing(it->second);
    return true;
}

// Which of the threads that work ahead run (KORVEL_BENCH_AHEAD): "all" (the program's way),
// "no-read" (no sheet's part unpacked ahead by an open), "no-compress" (no flat file compressed
// ahead by the package) or "none".
bool pon_adelante(const std::string& nombre) {
    static const std::map<std::string, std::pair<bool, bool>> formas{
        {"all", {true, true}}, {"no-read", {false, true}}, {"no-compress", {true, false}}, {"none", {false, false}}};
    const auto it = formas.find(nombre);
    if (it == formas.end()) return false;
    xl::detail::set_read_ahead(it->second.first);
    zip::set_compress_ahead(it->second.second);
    return true;
}

// The flat files that `paquete` carries (its archive between the header and the trailer), by
// name, unpacked into `carpeta`.
std::map<std::string, std::string> planos_del_paquete(const std::string& paquete, const fs::path& carpeta) {
    const std::string bytes = package::binary_files::lee_archivo(paquete);
    std::map<std::string, std::string> planos;
    if (bytes.size() <= package::kLargoEncabezadoDic + package::kLargoEncabezadoF) return planos;
    fs::create_directories(carpeta);
    const fs::path zip = carpeta / "paquete.zip";
    package::binary_files::escribe_archivo(
        zip.string(), bytes.substr(package::kLargoEncabezadoDic,
                                   bytes.size() - package::kLargoEncabezadoDic - package::kLargoEncabezadoF));
    for (const fs::path& f : zip::extract_all(zip, carpeta / "planos"))
        planos[f.filename().string()] = package::binary_files::lee_archivo(f.string());
    return planos;
}

// The user's machine under `dir`: a home, a settings folder and the program folder, named to the
// program through the environment.
fs::path usa_carpetas(const fs::path& dir) {
    for (const char* d : {"home", "config", "dic"}) fs::create_directories(dir / d);
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("KORVEL_HOME", (dir / "programa").c_str(), 1);
    return dir / "programa";
}

// The report of the run, in its folder `dir`.
fs::path libro_de(const fs::path& dir) { return dir / "dic" / "ACME.xls"; }

// The program as main() starts it, on the folders usa_carpetas named, with the user at the
// screen: the questions answered and the package's timed (mensajes), the progress lines timed
// on their way to the program's progress window (etapas).
struct Sesion {
    ui::ProgramaKorvel k{KORVEL_RUNTIME_DIR};
    Mensajes mensajes;
    Etapas etapas{interaction().progress};
    InteractionScope responde{con_el_usuario()};

    // The program's log, for a step that failed.
    static std::string log() {
        const fs::path f = fs::path(std::getenv("KORVEL_HOME")) / "Korvel.Log";
        return fs::exists(f) ? package::binary_files::lee_archivo(f.string()) : std::string("(no log)");
    }
    // Menu 5, "5. Generar Archivo para Transmitir por Internet": the submission window's
    // controller, in which the chooser gives the report `libro`; null when no window came.
    package::EnvioRecepcion* envio(const std::string& libro) {
        k.ventana().menu().lblMenu_Click(4);
        auto* w = k.ventana().findChild<package::frmEnvioRecepcionKorvel*>("frmEnvioRecepcionKorvel");
        if (!w) return std::fprintf(stderr, "no submission window:\n%s\n", log().c_str()), nullptr;
        w->controlador().fnSeleccionaDictamen = [libro](std::string& eleccion) {
            eleccion = libro;
            return int16_t{0};
        };
        return &w->controlador();
    }
    // "Especificar y preparar": the action, the report in the chooser, Ejecutar, the user's
    // state taken just before (como_el_usuario). Returns the package's path, empty (with a line
    // on stderr) when no package stands there; `desde` and `hasta` get when Ejecutar was
    // clicked and when the action ended.
    std::string prepara(package::EnvioRecepcion& ventana, const std::string& libro, Reloj::time_point& desde,
                        Reloj::time_point& hasta) {
        ventana.ListIndex = 0;
        ventana.cmbAccion_Click();
        ventana.txtArchiEntrada_DblClick();
        const std::string paquete = ventana.txtArchiSalida;
        if (ventana.txtArchiEntrada != libro || paquete.empty())
            return std::fprintf(stderr, "the chooser gave \"%s\"\n", ventana.txtArchiEntrada.c_str()), "";
        mensajes.vistos.clear();
        mensajes.confirmado = mensajes.cierre = {};
        etapas.lineas.clear();
        como_el_usuario();
        desde = Reloj::now();
        ventana.cmdEjecutar_Click();
        hasta = Reloj::now();
        if (fs::exists(paquete)) return paquete;
        std::fprintf(stderr, "no package; the program said:\n");
        for (const auto& m : mensajes.vistos) std::fprintf(stderr, "  %s\n", m.c_str());
        std::fprintf(stderr, "%s\n", log().c_str());
        // What the validation found, as its report beside the workbook lists it.
        for (const char* informe : {"ACME.err", "ACME.min", "ACME.cru"})
            if (const fs::path f = fs::path(libro).parent_path() / informe; fs::exists(f))
                std::fprintf(stderr, "%s:\n%s\n", informe,
                             text::cp1252_to_utf8(package::binary_files::lee_archivo(f.string())).c_str());
        return "";
    }

private:
    Interaction con_el_usuario() {
        Interaction usuario = interaction();
        usuario.messages = &mensajes;
        usuario.progress = &etapas;
        return usuario;
    }
};

// One run in this process, under the QApplication that main() made: the program started, the
// report registered, `trabajos` jobs of the user's path, then (for a single job) the floors.
// A single job's run leaves its folder, with the report as the package step found it, for the
// program's own road (c.carpeta). Returns false (with a line on stderr) when a step fails.
bool una_corrida(int extra, int trabajos, const char* guarda, Corrida& c) {
    const fs::path dir = fs::temp_directory_path() / ("korvel-bench-e2e-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    struct Borra {
        fs::path d;
        bool deja = false;
        ~Borra() {
            std::error_code ec;
            if (!deja) fs::remove_all(d, ec);
        }
    } borra{dir};
    // The user's machine with an empty program folder, which the program's first start prepares.
    const fs::path programa = usa_carpetas(dir);
    Sesion sesion;
    ui::ProgramaKorvel& k = sesion.k;
    Mensajes& mensajes = sesion.mensajes;
    const auto log = [] { return Sesion::log(); };
    if (!k.arranca()) return std::fprintf(stderr, "the program did not start:\n%s\n", log().c_str()), false;

    // The report ACME of the largest type, registered with its people.
    common::gsEjercicio = "2008";
    const int type = largest_type();
    common::giTipoDictamen = static_cast<int16_t>(type);
    {
        common::BaseAbierta base((programa / data::master_file(2008)).string());
        base->execute(
            "INSERT INTO EMPRESA (EMP_ID, PER_RFC, PER_RFC2, PER_RFC3, DIC_TIPO, EMP_RUTA, EMP_NCORTO) VALUES (7, "
            "'PEJJ800101AAA', 'PELM700202CD2', 'CCC030303CC3', ?, ?, 'ACME')",
            std::vector<Variant>{Variant(static_cast<int32_t>(type)), Variant((dir / "dic").string() + "/")});
        for (auto [rfc, tpo] : {std::pair{"PEJJ800101AAA", "E"}, {"PELM700202CD2", "C"}, {"CCC030303CC3", "R"}})
            base->execute(
                "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO, PER_EXT, PER_EDO, PER_CURP) VALUES (?, "
                "'DDD040404DD4', 'Nombre', ?, '1', 9, 'PEJJ800101HNLRRS09')",
                std::vector<Variant>{Variant(std::string(rfc)), Variant(std::string(tpo))});
        base->execute("INSERT INTO DESPACHO (DES_NUM, DES_RFC, DES_NOM) VALUES (1, 'DDD040404DD4', 'Despacho')");
    }
    const std::string libro = libro_de(dir).string();
    const std::vector<Respuesta> reglas = reglas_de_la_guia(programa / data::catalogue_file(2008), type);

    // The submission window, and the signer's credentials in its folders.
    package::EnvioRecepcion* envio = sesion.envio(libro);
    if (!envio) return false;
    package::EnvioRecepcion& ventana = *envio;
    const std::string datos = std::string(KORVEL_SOURCE_DIR) + "/crypto/tests/data/";
    fs::copy_file(datos + "user.cer", programa / "Remitente/Certificado/c.cer");
    fs::copy_file(datos + "user.p8", programa / "Remitente/Llave/c.key");
    fs::copy_file(datos + "ca.cer", programa / "Destinatario/NUR.cer");
    const std::string sb1 = common::gsRutaInstalacion + "Salida/ACME.sb1";

    // The template's archive as the templates database holds it, for the new workbook's floor.
    std::string plantilla;
    {
        common::BaseAbierta base((programa / data::templates_file(2008)).string(), {.read_only = true});
        auto rs = base->open_recordset(
            "Select Archivo from plantilla where ejercicio = 2008 and dic_tipo = ? and tipo = 0",
            db::RecordsetType::Snapshot, std::vector<Variant>{Variant(static_cast<int32_t>(type))});
        const std::vector<uint8_t> bytes = rs.field(0).bytes();
        plantilla.assign(bytes.begin(), bytes.end());
    }
    // The captured workbook as the package step found it, for the floors: a copy, since the
    // package's save goes on to write the report's own file.
    const fs::path capturado = dir / "capturado.xls";
    std::string paquete;

    // The jobs.
    Picos picos;
    for (int j = 0; j < trabajos; ++j) {
        Trabajo t;
        // What an earlier job left goes first, so that each output is known to be this job's.
        for (const fs::path& f : {fs::path(libro), capturado, fs::path(sb1)}) fs::remove(f);
        if (!paquete.empty()) fs::remove(paquete);
        ::sync();
        picos.corte();

        como_el_usuario();
        auto t0 = Reloj::now();
        {
            workbook::clsExcelN gen;
            if (gen.GenExc(static_cast<int16_t>(type), libro) != 0) return false;
        }
        t.tiempo[0] = seconds_since(t0);
        t.pico[0] = picos.corte();

        como_el_usuario();
        t0 = Reloj::now();
        double preparacion = 0;
        {
            workbook::clsExcelN motor;
            auto desde = Reloj::now();
            const auto pieza = [&](int k) {
                t.captura[k] = seconds_since(desde);
                desde = Reloj::now();
            };
            if (motor.AccesoExcel(libro, false) != 0) return false;
            pieza(0);
            c.capturadas = captura(*motor.ExcApp->active_workbook(), type, extra, reglas,
                                   programa / data::master_file(2008), preparacion);
            pieza(1);
            t.captura[1] -= preparacion;
            motor.ExcApp->active_workbook()->save();
            pieza(2);
            motor.CierraExcel();
            pieza(3);
        }
        t.tiempo[1] = seconds_since(t0) - preparacion;
        t.pico[1] = picos.corte();
        std::error_code ec;
        fs::copy_file(libro, capturado, fs::copy_options::overwrite_existing, ec);
        if (ec) return std::fprintf(stderr, "no copy of the workbook: %s\n", ec.message().c_str()), false;

        // The user picks "Especificar y preparar" and the report, then Ejecutar; the progress
        // window shows the run.
        Reloj::time_point t1;
        paquete = sesion.prepara(ventana, libro, t0, t1);
        t.tiempo[2] = std::chrono::duration<double>(t1 - t0).count();
        mide_etapas(sesion.etapas.lineas, t0, t1, t.etapas);
        t.confirmado = mensajes.confirmacion_a_cierre();
        t.pico[2] = picos.corte();
        if (paquete.empty()) return false;
        // The user reads the progress window and closes it; the submission window comes back.
        k.ventana().progreso().close();

        // The user picks the action, the credentials and the package where it lies.
        bench::pide_primera_firma(ventana, paquete, sb1);
        como_el_usuario();
        t0 = Reloj::now();
        ventana.cmdEjecutar_Click();
        t.tiempo[3] = seconds_since(t0);
        t.pico[3] = picos.corte();
        if (!fs::exists(sb1))
            return std::fprintf(stderr, "the first signature wrote nothing:\n%s\n", log().c_str()), false;
        t.pico_camino = *std::max_element(std::begin(t.pico), std::end(t.pico));
        t.residente = picos.residente_mb();
        c.trabajos.push_back(t);
    }
    c.tam_libro = fs::file_size(capturado);
    c.tam_paquete = fs::file_size(paquete);
    if (guarda) fs::copy_file(capturado, guarda, fs::copy_options::overwrite_existing);
    c.montones = testing::malloc_heaps();
    if (trabajos > 1) return true;

    // The floors, after the path. Each runs three times in a row, each run in the state its
    // step started in (warm, the first warming what the others reuse), and is the fastest of
    // the three; a closed workbook is freed in place, so the memory it leaves is at hand for
    // the next.
    xl::detail::set_freeing(xl::detail::Freeing::InPlace);
    // `suelo(piezas)` runs the floor once, filling its pieces (when it has any), and returns its
    // seconds (negative when it failed); the fastest run counts, with its pieces.
    const auto veces = [&c](int paso, auto&& suelo) {
        c.suelo[paso] = -1;
        for (int vez = 0; vez < 3; ++vez) {
            asienta();
            como_el_usuario();
            double piezas[kPiezas] = {};
            const double s = suelo(piezas);
            if (s < 0) return false;
            if (c.suelo[paso] < 0 || s < c.suelo[paso]) {
                c.suelo[paso] = s;
                std::copy(std::begin(piezas), std::end(piezas), std::begin(c.piezas[paso]));
            }
        }
        return true;
    };
    const auto suma = [](const double* piezas) {
        double s = 0;
        for (int k = 0; k < kPiezas; ++k) s += piezas[k];
        return s;
    };
    if (!veces(0, [&](double*) { return bench::desempaca_plantilla(plantilla, dir / "suelo.xls"); })) return false;
    const data::TemplateLayout& layout = data::template_layout(2008, type);
    veces(1, [&](double* piezas) {
        // The added rows stored as the sheets keep them and freed as a close frees them, then
        // the parts zipped; the rows' values are made beforehand, untimed, as in the capture.
        std::vector<std::unique_ptr<xl::detail::RowMap>> hojas;
        long n = 0;
        for (const auto& a : layout.annexes) {
            const bench::Renglones filas = bench::prepara_renglones(a, extra, n);
            hojas.push_back(std::make_unique<xl::detail::RowMap>());
            piezas[0] += bench::almacena_renglones(filas, *hojas.back());
        }
        const auto t = Reloj::now();
        hojas.clear();
        piezas[1] = seconds_since(t);
        piezas[2] = bench::guarda_partes(capturado.string(), dir / "suelo.xls");
        return suma(piezas);
    });

    // The flat files as the package carries them (the run deleted its own once packaged).
    const std::map<std::string, std::string> planos = planos_del_paquete(paquete, dir / "del_paquete");
    if (planos.empty()) return std::fprintf(stderr, "the package carries no flat file\n"), false;
    veces(2, [&](double* piezas) {
        fs::remove_all(dir / "suelo");
        fs::create_directories(dir / "suelo");
        bench::base_de_folio(dir / "suelo" / "folio.sqlite");
        ::sync();
        auto t = Reloj::now();
        const auto pieza = [&](int k) {
            piezas[k] = seconds_since(t);
            t = Reloj::now();
        };
        // Each annex's tables, once it is read, written and handed to be compressed while the
        // next annexes are read, as the package does.
        zip::MembersAhead adelante("PLANO/", package::kNivelPaquete);
        std::set<std::string> escritos;
        const auto escribe = [&](const std::string& nombre, const std::string& bytes) {
            package::binary_files::escribe_archivo((dir / "suelo" / nombre).string(), bytes);
            escritos.insert(nombre);
            return dir / "suelo" / nombre;
        };
        {
            piezas[0] = bench::infla_y_analiza(capturado.string());
            auto app = xl::Application::create();
            auto wb = app->workbooks().open(capturado);  // untimed: what the rest reads
            t = Reloj::now();
            bench::Formateado texto;
            bench::lee_anexos(*wb, layout, extra, texto, [&](const data::AnnexLayout& a) {
                std::vector<fs::path> hechas;
                for (const std::string& nombre : package::TablasDelAnexo(a.sheet))
                    if (const auto p = planos.find(nombre); p != planos.end()) hechas.push_back(escribe(nombre, p->second));
                adelante.add(std::move(hechas));
            });
            pieza(1);
            wb.reset();
            app->quit();
            pieza(2);
        }
        std::vector<fs::path> rutas;
        for (const auto& [nombre, bytes] : planos)
            rutas.push_back(escritos.count(nombre) ? dir / "suelo" / nombre : escribe(nombre, bytes));
        // Compressed at the package's level on as many threads as the package uses, those
        // compressed ahead taken as they are, written flushed.
        bench::zipea_planos(rutas, "PLANO/", package::kNivelPaquete, dir / "suelo" / "paquete.zip", adelante);
        pieza(3);
        piezas[4] = bench::registra_folio(dir / "suelo" / "folio.sqlite");
        piezas[5] = bench::guarda_partes(libro, dir / "suelo" / "guardado.xls");
        return suma(piezas);
    });

    LateBoundLibrary lib("Mordan32");
    auto* build = lib.function<decltype(PKCS_BuildFile_)>("PKCS_BuildFile_");
    const std::string cer = package::binary_files::lee_archivo(datos + "user.cer"),
                      key = package::binary_files::lee_archivo(datos + "user.p8"),
                      dest = package::binary_files::lee_archivo(datos + "ca.cer");
    const auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    const std::string sola = common::gsRutaInstalacion + "solo.sb1";
    bool sellado = true;
    veces(3, [&](double*) {
        fs::remove(sola);
        const auto t = Reloj::now();
        sellado = sellado && build(paquete.c_str(), sola.c_str(), 1, u(cer), u(key), "secreto", u(dest), 3) == 2000;
        // Made durable as the program's signed file is: the file flushed, then its folder.
        if (sellado) bench::flush_file(sola);
        return seconds_since(t);
    });
    // The report's stored cells, counted untimed.
    bench::abre_y_cierra(capturado.string(), c.celdas);
    // The folder left for the program's own road, with the report as the package step found it.
    if (sellado) {
        fs::copy_file(capturado, libro, fs::copy_options::overwrite_existing);
        for (const fs::path& f : {fs::path(paquete), fs::path(sb1)}) fs::remove(f);
        c.carpeta = dir.string();
        borra.deja = true;
    }
    return sellado;
}

// The program's own road to the package, in a process of its own, as the user's program is
// after its start: the program started on the folder `dir` that a run left (its report as the
// package step found it), menu 5, "Especificar y preparar", the report (the year and type
// chosen in the chooser), Ejecutar, the user's pause taken first. Fills the span from the Yes
// to the confirmation to the closing box, the whole action, this process's peak, and its
// resident size while the closing box shows and once it is answered.
bool el_recorrido(const fs::path& dir, Corrida& c) {
    usa_carpetas(dir);
    Sesion sesion;
    if (!sesion.k.arranca())
        return std::fprintf(stderr, "the program did not start:\n%s\n", Sesion::log().c_str()), false;
    common::gsEjercicio = "2008";
    common::giTipoDictamen = static_cast<int16_t>(largest_type());
    const std::string libro = libro_de(dir).string();
    package::EnvioRecepcion* ventana = sesion.envio(libro);
    if (!ventana) return false;
    g_frio = false;  // nothing to hand back yet: the user's pause alone
    std::this_thread::sleep_for(kPausa);
    Reloj::time_point desde, hasta;
    if (sesion.prepara(*ventana, libro, desde, hasta).empty()) return false;
    c.recorrido = sesion.mensajes.confirmacion_a_cierre();
    c.recorrido_entero = std::chrono::duration<double>(hasta - desde).count();
    c.pico_recorrido = Picos::alto_kb() / 1024;
    c.residente_cierre = sesion.mensajes.residente_en_cierre_kb / 1024.0;
    c.residente_tras_cierre = residente_ahora_kb() / 1024.0;
    return c.recorrido > 0;
}

// Starts this program again (or `programa`, another build's) with `args` and the name of a file
// for its answer, which `lee` reads; false when the program failed or its answer could not be
// read.
bool corre_aparte(std::vector<std::string> args, const std::function<bool(std::istream&)>& lee,
                  const std::string& programa = {}) {
    char respuesta[] = "/tmp/korvel-bench-e2e-XXXXXX";
    const int fd = ::mkstemp(respuesta);
    if (fd < 0) return false;
    ::close(fd);
    args.insert(args.begin() + 1, respuesta);
    std::vector<char*> argv{const_cast<char*>("bench_end_to_end")};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t hijo = ::fork();
    if (hijo == 0) {
        ::execv(programa.empty() ? "/proc/self/exe" : programa.c_str(), argv.data());
        ::_exit(127);
    }
    int estado = 0;
    const bool ok = hijo > 0 && ::waitpid(hijo, &estado, 0) == hijo && WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
    std::ifstream in(respuesta);
    const bool leido = ok && lee(in);
    ::unlink(respuesta);
    return leido;
}

// A way of running the path: the state its steps start in and how a closed workbook's rows are
// freed.
struct Variante {
    std::string estado, manera, adelante;
    std::string nombre() const {
        return estado + ", freeing \"" + manera + "\"" + (adelante == "all" ? "" : ", ahead \"" + adelante + "\"");
    }
};

// The threads ahead of a run started now (pon_adelante), passed on in its environment.
constexpr const char* kAdelanteDeLaCorrida = "KORVEL_BENCH_AHEAD_RUN";

// One run of `v` in a process of its own; for a single job, then the program's own road on the
// folder it left, in another. Fills `c` from their answers.
bool una_vez(const Variante& v, int extra, int trabajos, const char* guarda, Corrida& c) {
    ::setenv(kAdelanteDeLaCorrida, v.adelante.c_str(), 1);
    std::vector<std::string> args{"--corrida", v.manera, v.estado, std::to_string(extra), std::to_string(trabajos)};
    if (guarda) args.push_back(guarda);
    if (!corre_aparte(args, [&c](std::istream& in) { return c.lee(in); })) return false;
    if (c.carpeta.empty()) return trabajos > 1;
    const bool abierto = corre_aparte({"--abre-una", libro_de(c.carpeta).string()}, [&c](std::istream& in) {
        for (Abierta& a : c.abre)
            if (!lee_abierta(in, a)) return false;
        return true;
    });
    const bool recorrido = corre_aparte({"--recorrido", c.carpeta}, [&c](std::istream& in) {
        return static_cast<bool>(in >> c.recorrido >> c.recorrido_entero >> c.pico_recorrido >> c.residente_cierre >>
                                 c.residente_tras_cierre);
    });
    std::error_code ec;
    fs::remove_all(c.carpeta, ec);
    return abierto && recorrido;
}

std::string mmm(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char b[64];
    std::snprintf(b, sizeof b, "%.3f/%.3f/%.3f", v.front(), v[v.size() / 2], v.back());
    return b;
}
std::string mmm_mb(std::vector<double> v, int decimals = 0) {
    std::sort(v.begin(), v.end());
    char b[96];
    std::snprintf(b, sizeof b, "%.*f/%.*f/%.*f", decimals, v.front(), decimals, v[v.size() / 2], decimals, v.back());
    return b;
}

void imprime_cabecera(const std::string& nombre, const std::vector<Corrida>& corridas) {
    const Corrida& c0 = corridas.front();
    std::vector<double> montones;
    for (const Corrida& c : corridas) montones.push_back(c.montones);
    std::printf("\n%s: %zu runs, min/median/max in seconds\n", nombre.c_str(), corridas.size());
    std::printf("report: %ld annex cells captured, workbook %ju bytes, package %ju bytes; heaps of the allocator "
                "at the end of a run %s\n",
                c0.capturadas, c0.tam_libro, c0.tam_paquete, mmm_mb(montones).c_str());
}

// The names listed, separated by commas, in the environment's `variable`, else in `omision`.
std::vector<std::string> lista(const char* variable, const char* omision) {
    const char* env = std::getenv(variable);
    std::istringstream in(env && *env ? env : omision);
    std::vector<std::string> v;
    for (std::string m; std::getline(in, m, ',');) v.push_back(m);
    return v;
}

// The table of one variant over its runs of one job each.
void imprime(const std::string& nombre, const std::vector<Corrida>& corridas) {
    imprime_cabecera(nombre, corridas);
    std::printf("used cells: %ld; a step's peak is the largest of its runs\n", corridas.front().celdas);
    std::printf("%-26s %-20s %-8s   %-40s %-20s %s\n", "step", "time", "peak MB", "floor", "floor time",
                "ratio of each run");
    std::vector<double> total, total_suelo, r_total, picos;
    for (const Corrida& c : corridas) {
        const Trabajo& j = c.trabajos.front();
        double b = 0;
        for (double s : c.suelo) b += s;
        total.push_back(j.total());
        total_suelo.push_back(b);
        r_total.push_back(j.total() / b);
        picos.push_back(static_cast<double>(j.pico_camino));
    }
    for (int p = 0; p < kPasos; ++p) {
        std::vector<double> t, s, r;
        long pico = 0;
        for (const Corrida& c : corridas) {
            const Trabajo& j = c.trabajos.front();
            t.push_back(j.tiempo[p]);
            s.push_back(c.suelo[p]);
            r.push_back(j.tiempo[p] / c.suelo[p]);
            pico = std::max(pico, j.pico[p]);
        }
        std::printf("%-26s %-20s %-8ld   %-40s %-20s %s\n", kNombres[p], mmm(t).c_str(), pico, kPisos[p],
                    mmm(s).c_str(), mmm(r).c_str());
        if (p == 1) {
            for (int k = 0; k < 4; ++k) {
                std::vector<double> v;
                for (const Corrida& c : corridas) v.push_back(c.trabajos.front().captura[k]);
                static const char* const kPiezasCaptura[4] = {"open", "typing", "save", "close"};
                std::printf("  %-24s %-20s\n", kPiezasCaptura[k], mmm(v).c_str());
            }
        }
        if (p == 2)
            for (int e = 0; e < kEtapas; ++e) {
                std::vector<double> v;
                for (const Corrida& c : corridas) v.push_back(c.trabajos.front().etapas[e]);
                std::printf("  %-24s %-20s\n", kEtapasPaquete[e][0], mmm(v).c_str());
            }
        for (size_t k = 0; k < kPiezasDe[p].size(); ++k) {
            std::vector<double> v;
            for (const Corrida& c : corridas) v.push_back(c.piezas[p][k]);
            std::printf("%-26s %-20s %-8s   %-40s %-20s\n", "", "", "", ("  of which " + kPiezasDe[p][k]).c_str(),
                        mmm(v).c_str());
        }
    }
    std::printf("%-26s %-20s %-8s   %-40s %-20s %s\n", "whole path", mmm(total).c_str(), "", "",
                mmm(total_suelo).c_str(), mmm(r_total).c_str());
    std::printf("%-26s %s MB (min/median/max)\n", "path's peak", mmm_mb(picos).c_str());
    // The package through the program's own road beside the path's package step, the same span;
    // the captured workbook's open, cold beside warm.
    std::vector<double> road, road_whole, step, r_road, road_peak, road_box, road_after, r_open;
    std::vector<double> open[kEstadosAbre], open_peak[kEstadosAbre];
    for (const Corrida& c : corridas) {
        const double confirmado = c.trabajos.front().confirmado;
        road.push_back(c.recorrido);
        road_whole.push_back(c.recorrido_entero);
        step.push_back(confirmado);
        r_road.push_back(c.recorrido / confirmado);
        road_peak.push_back(static_cast<double>(c.pico_recorrido));
        road_box.push_back(c.residente_cierre);
        road_after.push_back(c.residente_tras_cierre);
        for (int e = 0; e < kEstadosAbre; ++e) {
            open[e].push_back(c.abre[e].segundos);
            open_peak[e].push_back(c.abre[e].pico_kb / 1024.0);
        }
        r_open.push_back(c.abre[0].segundos / c.abre[2].segundos);
    }
    std::printf("%-42s %-20s %-34s %-20s %s\n", "", "time", "beside", "its time", "ratio of each run");
    std::printf("%-42s %-20s %-34s %-20s %s\n", "package, the first after a start (*)", mmm(road).c_str(),
                "a later one, the path's step (*)", mmm(step).c_str(), mmm(r_road).c_str());
    std::printf("%-42s %-20s\n", "  the first's whole action", mmm(road_whole).c_str());
    std::printf("%-42s %s MB\n", "  the first's process's peak", mmm_mb(road_peak).c_str());
    std::printf("%-42s %s MB\n", "  resident while its closing box shows", mmm_mb(road_box).c_str());
    std::printf("%-42s %s MB\n", "  resident once the box is answered", mmm_mb(road_after).c_str());
    for (int e = 0; e < kEstadosAbre; ++e)
        std::printf("%-42s %-20s peak above before %s MB\n",
                    (std::string("open of the captured workbook, ") + kNombresEstadoAbre[e]).c_str(),
                    mmm(open[e]).c_str(), mmm_mb(open_peak[e]).c_str());
    std::printf("%-42s %s\n", "  fresh / warm, each run", mmm(r_open).c_str());
    std::printf("(*) from the user's Yes to the package's confirmation to its closing box\n");
}

// The table of one variant over its runs of several jobs each: each job beside the run's
// first.
void imprime_trabajos(const std::string& nombre, const std::vector<Corrida>& corridas) {
    imprime_cabecera(nombre, corridas);
    const size_t n = corridas.front().trabajos.size();
    std::printf("%zu jobs in one process; per job, min/median/max of the runs; the ratios are to the same run's "
                "first job\n",
                n);
    std::printf("%-5s %-20s %-14s %-18s %-20s %-20s %s\n", "job", "whole job (s)", "peak MB", "resident after MB",
                "peak / first", "resident / first", "time / first");
    for (size_t k = 0; k < n; ++k) {
        std::vector<double> t, p, r, rp, rr, rt;
        for (const Corrida& c : corridas) {
            const Trabajo& j = c.trabajos[k];
            const Trabajo& j0 = c.trabajos.front();
            t.push_back(j.total());
            p.push_back(static_cast<double>(j.pico_camino));
            r.push_back(static_cast<double>(j.residente));
            rp.push_back(static_cast<double>(j.pico_camino) / static_cast<double>(j0.pico_camino));
            rr.push_back(static_cast<double>(j.residente) / static_cast<double>(j0.residente));
            rt.push_back(j.total() / j0.total());
        }
        std::printf("%-5zu %-20s %-14s %-18s %-20s %-20s %s\n", k + 1, mmm(t).c_str(), mmm_mb(p).c_str(),
                    mmm_mb(r).c_str(), mmm(rp).c_str(), mmm(rr).c_str(), mmm(rt).c_str());
    }
    // Each step's peak over the jobs, so that the step that sets a job's peak shows.
    std::printf("each step's peak MB, largest of the runs, job by job:\n");
    for (int s = 0; s < kPasos; ++s) {
        std::printf("  %-26s", kNombres[s]);
        for (size_t k = 0; k < n; ++k) {
            long pico = 0;
            for (const Corrida& c : corridas) pico = std::max(pico, c.trabajos[k].pico[s]);
            std::printf(" %5ld", pico);
        }
        std::printf("\n");
    }
}

// The open of one workbook in the states the user meets it in (--abre): the first open of a
// process just started (the first package after a start), one after the program's hand-back of
// its freed memory and the user's pause (a later package), and one at once after a close
// (warm). Each round runs every variant in a process of its own, in turn, on 2 cores (0 and 1)
// and on all, on a quiet machine and under a load of busy processes, one for each core, that
// this program starts for the variant's process and stops after it; so that every variant of a
// round shares the machine's state.
// Busy processes, one for each core, while this object lives; each ends by itself after two
// minutes should this program die first.
class Carga {
public:
    explicit Carga(bool con) {
        if (!con) return;
        for (unsigned k = 0; k < std::max(1u, std::thread::hardware_concurrency()); ++k) {
            const pid_t p = ::fork();
            if (p == 0) {
                ::alarm(120);
                volatile unsigned long n = 0;
                for (;;) n = n + 1;
            }
            if (p > 0) hijos_.push_back(p);
        }
    }
    ~Carga() {
        for (const pid_t p : hijos_) ::kill(p, SIGKILL);
        for (const pid_t p : hijos_) ::waitpid(p, nullptr, 0);
    }
    Carga(const Carga&) = delete;
    Carga& operator=(const Carga&) = delete;

private:
    std::vector<pid_t> hijos_;
};

// A variant of the opens: the threads ahead, on how many cores, under load or not.
struct VarianteAbre {
    std::string adelante;
    int nucleos = 0;  // 0: all of them
    bool carga = false;
    std::string programa;  // another build's bench program; empty: this one
    std::string nombre() const {
        return (nucleos ? std::to_string(nucleos) + " cores" : std::string("all cores")) +
               (carga ? ", loaded" : ", quiet") + (adelante == "all" ? "" : ", ahead \"" + adelante + "\"") +
               (programa.empty() ? "" : ", build " + programa);
    }
};

// `runs` rounds of every variant's opens of `libro`; prints each variant's table, and each
// variant's times beside the first of the same cores and load, round by round.
int abre_rondas(int runs, const std::string& libro) {
    std::vector<VarianteAbre> variantes;
    for (const std::string& n : lista("KORVEL_BENCH_CORES", "2,0"))
        for (const std::string& c : lista("KORVEL_BENCH_LOAD", "quiet,loaded"))
            for (const std::string& a : lista("KORVEL_BENCH_AHEAD", "all")) {
                if (!pon_adelante(a)) return std::fprintf(stderr, "unknown threads ahead: %s\n", a.c_str()), 2;
                variantes.push_back({a, std::atoi(n.c_str()), c == "loaded", ""});
            }
    // Other builds' opens (KORVEL_BENCH_BUILDS: their bench programs, which answer --abre-una),
    // each beside this build's on the same cores and load, in the same rounds.
    const size_t propias = variantes.size();
    for (const std::string& p : lista("KORVEL_BENCH_BUILDS", ""))
        for (size_t k = 0; k < propias; ++k)
            if (variantes[k].adelante == variantes.front().adelante) {
                VarianteAbre v = variantes[k];
                v.programa = p;
                variantes.push_back(v);
            }
    // [variant][round][state]
    std::vector<std::vector<std::array<Abierta, kEstadosAbre>>> medidas(variantes.size());
    for (int r = 0; r < runs; ++r)
        for (size_t k = 0; k < variantes.size(); ++k) {
            const VarianteAbre& v = variantes[k];
            ::setenv(kAdelanteDeLaCorrida, v.adelante.c_str(), 1);
            cpu_set_t todos, dos;
            ::sched_getaffinity(0, sizeof todos, &todos);
            CPU_ZERO(&dos);
            for (int c = 0; c < v.nucleos; ++c) CPU_SET(c, &dos);
            std::array<Abierta, kEstadosAbre> a{};
            bool ok = false;
            {
                const Carga carga(v.carga);                               // on every core
                if (v.nucleos) ::sched_setaffinity(0, sizeof dos, &dos);  // inherited by the variant's process
                ok = corre_aparte(
                    {"--abre-una", libro},
                    [&a](std::istream& in) {
                        for (Abierta& x : a)
                            if (!lee_abierta(in, x)) return false;
                        return true;
                    },
                    v.programa);
                ::sched_setaffinity(0, sizeof todos, &todos);
            }
            if (!ok) return std::fprintf(stderr, "round %d (%s) failed\n", r + 1, v.nombre().c_str()), 1;
            medidas[k].push_back(a);
        }
    std::printf(
        "the open of %s (%ju bytes), %d rounds, each variant a process of its own in turn; "
        "min/median/max\n",
        libro.c_str(), static_cast<uintmax_t>(fs::file_size(libro)), runs);
    std::printf("%-44s %-22s %-20s %-20s %-20s %-20s %-20s %-22s %s\n", "variant", "state", "seconds", "resident MB",
                "allocated MB", "peak MB", "process peak MB", "resident / allocated", "opening thread's faults");
    for (size_t k = 0; k < variantes.size(); ++k)
        for (int e = 0; e < kEstadosAbre; ++e) {
            std::vector<double> t, rs, al, pk, pp, ra, fa;
            for (const auto& ronda : medidas[k]) {
                const Abierta& x = ronda[e];
                if (x.fallas >= 0) fa.push_back(static_cast<double>(x.fallas));
                if (x.proceso_kb >= 0) pp.push_back(x.proceso_kb / 1024.0);
                t.push_back(x.segundos);
                rs.push_back(x.crece_kb / 1024.0);
                al.push_back(x.asignado_kb / 1024.0);
                pk.push_back(x.pico_kb / 1024.0);
                ra.push_back(x.asignado_kb > 0 ? static_cast<double>(x.crece_kb) / x.asignado_kb : 0);
            }
            std::printf("%-44s %-22s %-20s %-20s %-20s %-20s %-20s %-22s %s\n", e ? "" : variantes[k].nombre().c_str(),
                        kNombresEstadoAbre[e], mmm(t).c_str(), mmm_mb(rs, 2).c_str(), mmm_mb(al, 2).c_str(),
                        mmm_mb(pk, 2).c_str(), pp.empty() ? "-" : mmm_mb(pp, 2).c_str(), mmm(ra).c_str(),
                        fa.empty() ? "-" : mmm_mb(fa).c_str());
        }
    for (size_t k = 0; k < variantes.size(); ++k) {
        size_t base = 0;
        while (variantes[base].nucleos != variantes[k].nucleos || variantes[base].carga != variantes[k].carga) ++base;
        if (base == k) continue;
        std::printf("%s against %s, ratio of each round's seconds:", variantes[k].nombre().c_str(),
                    variantes[base].nombre().c_str());
        for (int e = 0; e < kEstadosAbre; ++e) {
            std::vector<double> r;
            for (size_t i = 0; i < medidas[k].size(); ++i)
                r.push_back(medidas[k][i][e].segundos / medidas[base][i][e].segundos);
            std::printf(" %s %s;", kNombresEstadoAbre[e], mmm(r).c_str());
        }
        std::printf("\n");
    }
    return 0;
}

}  // namespace

// Usage: bench_end_to_end [--jobs J] [runs, default 7] [index rows added to every annex in the
//                         capture, default 0] [a file to keep the first run's captured workbook in]
int main(int argc, char** argv) {
    if (const char* a = std::getenv(kAdelanteDeLaCorrida); a && !pon_adelante(a)) return 2;
    if (argc >= 4 && std::string(argv[1]) == "--abre-una") {
        std::ofstream o(argv[2]);
        return abre_en_estados(argv[3], o) ? 0 : 1;
    }
    if (argc >= 4 && std::string(argv[1]) == "--abre") return abre_rondas(std::max(1, std::atoi(argv[2])), argv[3]);
    if (argc >= 4 && (std::string(argv[1]) == "--corrida" || std::string(argv[1]) == "--recorrido")) {
        // A run, or the program's own road, started by the program below: its figures go to the
        // file named. The QApplication comes first, as in the program, and does not see the
        // run's arguments.
        int qt_argc = 1;
        char* qt_argv[] = {argv[0], nullptr};
        QApplication qt(qt_argc, qt_argv);
        if (std::string(argv[1]) == "--recorrido") {
            Corrida c;
            if (!el_recorrido(argv[3], c)) return 1;
            std::ofstream o(argv[2]);
            o.precision(17);
            o << c.recorrido << ' ' << c.recorrido_entero << ' ' << c.pico_recorrido << ' ' << c.residente_cierre << ' '
              << c.residente_tras_cierre << '\n';
            return 0;
        }
        if (argc < 7 || !pon_liberacion(argv[3])) return 2;
        g_frio = std::string(argv[4]) == "cold";
        Corrida c;
        if (!una_corrida(std::max(0, std::atoi(argv[5])), std::max(1, std::atoi(argv[6])), argc > 7 ? argv[7] : nullptr,
                         c))
            return 1;
        std::ofstream(argv[2]) << c.texto();
        return 0;
    }
    int trabajos = 1;
    if (argc >= 3 && std::string(argv[1]) == "--jobs") {
        trabajos = std::max(1, std::atoi(argv[2]));
        argv += 2;
        argc -= 2;
    }
    const int kRuns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int extra = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
    const char* guarda = argc > 3 ? argv[3] : nullptr;
    // The variants: each state with each way of freeing and each choice of threads ahead.
    std::vector<Variante> variantes;
    for (const std::string& e : lista("KORVEL_BENCH_STATE", "cold")) {
        if (e != "cold" && e != "warm") return std::fprintf(stderr, "unknown state: %s\n", e.c_str()), 2;
        for (const std::string& m : lista("KORVEL_BENCH_FREEING", "inplace")) {
            if (!pon_liberacion(m)) return std::fprintf(stderr, "unknown way of freeing: %s\n", m.c_str()), 2;
            for (const std::string& a : lista("KORVEL_BENCH_AHEAD", "all")) {
                if (!pon_adelante(a)) return std::fprintf(stderr, "unknown threads ahead: %s\n", a.c_str()), 2;
                variantes.push_back({e, m, a});
            }
        }
    }
    std::printf("%d added rows per annex, %d job%s in each run's process\n", extra, trabajos, trabajos > 1 ? "s" : "");
    std::vector<std::vector<Corrida>> por_variante(variantes.size());
    for (int run = 0; run < kRuns; ++run)
        for (size_t k = 0; k < variantes.size(); ++k) {
            Corrida c;
            if (!una_vez(variantes[k], extra, trabajos, run == 0 && k == 0 ? guarda : nullptr, c)) {
                std::fprintf(stderr, "run %d (%s) failed\n", run + 1, variantes[k].nombre().c_str());
                return 1;
            }
            por_variante[k].push_back(c);
        }
    for (size_t k = 0; k < variantes.size(); ++k)
        if (trabajos > 1)
            imprime_trabajos(variantes[k].nombre(), por_variante[k]);
        else
            imprime(variantes[k].nombre(), por_variante[k]);
    // Each variant against the first, run by run (they ran in turn, so each pair shared the load).
    for (size_t k = 1; k < variantes.size(); ++k) {
        std::printf("\n%s against %s, ratio of each round's times of the first job (min/median/max)\n",
                    variantes[k].nombre().c_str(), variantes[0].nombre().c_str());
        const auto& a = por_variante[k];
        const auto& b = por_variante[0];
        for (int p = 0; p <= kPasos; ++p) {
            std::vector<double> r;
            for (size_t i = 0; i < a.size(); ++i) {
                const Trabajo& x = a[i].trabajos.front();
                const Trabajo& y = b[i].trabajos.front();
                r.push_back(p == kPasos ? x.total() / y.total() : x.tiempo[p] / y.tiempo[p]);
            }
            std::printf("%-26s %s\n", p == kPasos ? "whole path" : kNombres[p], mmm(r).c_str());
        }
    }
    return 0;
}
