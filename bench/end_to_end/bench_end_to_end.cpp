// bench_end_to_end: the user's path on the largest report template of 2008, the steps back to
// back in one process with nothing between them but what the user does, then each step's floor:
//   new workbook (GenExc)            | inflating the template's archive from memory with
//                                    | libzip alone into the workbook file, flushed
//   capture, save and close          | storing the added rows as the sheets keep them, each row
//                                    | made once at its size, freeing them, and zipping the
//                                    | saved workbook's parts from memory, flushed
//   validation (open, ValidaDictamen | opening the workbook through the spreadsheet layer and
//   and close)                       | closing it (a validation that finds something may stop
//                                    | after a few cells)
//   package (GeneraDic)              | opening the workbook through the spreadsheet layer,
//                                    | reading the annexes' rows that the flat files take
//                                    | straight from where the sheets keep their cells and
//                                    | formatting their values into a writer's buffer, closing
//                                    | it, writing the flat files' bytes and zipping them at
//                                    | the package's level on its two threads, flushed, the
//                                    | folio's commit, and the locked workbook's save (parts
//                                    | zipped, flushed); each piece is shown
//   first signature (window action)  | sealing the same package with the library alone
// Each step's time is what the user waits for, any wait for earlier work included (a workbook
// closed before and still being freed delays the next open). Each run is a process of its own
// (this program started again), and its floors run after its path, so that no floor warms or
// cools the step it is compared with; before each floor the file system is synced and what the
// path closed is wholly freed. Each floor runs three times in a row and is the fastest of them.
// Min/median/max of the runs, each step beside its floor in every
// run, each step's own resident peak and the path's peak.
//
// KORVEL_BENCH_FREEING names how the rows of a large closed workbook are freed: "inplace" (the
// program's way, the default here), "inplace-trim", "thread" (on the freeing thread, then
// malloc_trim) or "thread-notrim"; several, separated by commas, are run in turn in each round,
// each gets its own table, and each is compared with the first round by round.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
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
#include "data/macros.h"
#include "package/generation/binary_files.h"
#include "package/generation/genera_dic.h"
#include "package/window/envio_recepcion.h"
#include "platform/components/components.h"
#include "platform/interaction/interaction.h"
#include "platform/settings/settings.h"
#include "platform/xl/application.h"
#include "platform/xl/detail.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "validation/validacion.h"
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

struct Mensajes final : MessageBoxes {
    int16_t show(const std::string& prompt, int, const std::string&) override {
        if (getenv("KORVEL_BENCH_VERBOSE")) std::fprintf(stderr, "message: %s\n", prompt.c_str());
        return vbYes;
    }
};

// The capture: RFCs, period and office, an amount or text in every annex cell, and `extra`
// index rows added to every annex. The added rows' values are made annex by annex, as the
// capture reaches it, and the seconds making them take go to `preparacion`: they stand for
// what the user brings, not for the program's work. Returns the values written.
long captura(xl::Workbook& wb, int type, int extra, double& preparacion) {
    for (int i = 1; i <= wb.sheet_count(); ++i) wb.sheet(i).unprotect(common::worksheet_password());
    wb.sheet("Contribuyente").range("C10").set_value(Variant(std::string("PEJJ800101AAA")));
    wb.sheet("Contador").range("C10").set_value(Variant(std::string("PELM700202CD2")));
    wb.sheet("Representante").range("C10").set_value(Variant(std::string("CCC030303CC3")));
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
    return n;
}

// What the path left unwritten goes to disk, and what it closed is freed, before a floor is
// timed, so that no floor pays for the path's flush or frees.
void asienta() {
    ::sync();
    korvel::xl::detail::wait_rows_freed();
}

constexpr int kPasos = 5;
// The pieces of a floor that has several, shown under it.
constexpr int kPiezas = 6;
const std::vector<std::string> kPiezasDe[kPasos] = {
    {},
    {"store rows", "free rows", "zip parts"},
    {},
    {"open", "read annexes+format", "close", "write flat files+zip", "folio", "save (zip parts)"},
    {}};
const char* const kNombres[kPasos] = {"new workbook (GenExc)", "capture, save, close", "validation", "package (GeneraDic)",
                                     "first signature"};
const char* const kPisos[kPasos] = {"inflate its template, flushed", "store+free rows, zip parts", "open and close",
                                    "read annexes+format+write+zip+folio+save", "seal alone (library)"};

// One run's figures, as a run's process hands them to the program that started it: one line
// of numbers.
struct Corrida {
    double tiempo[kPasos] = {}, suelo[kPasos] = {};
    long pico[kPasos] = {};  // each step's resident peak, MB
    long pico_camino = 0;    // the path's resident peak, MB
    double cierre = 0;       // the close at the end of the capture, within its step
    double piezas[kPasos][kPiezas] = {};  // each floor's pieces, of its fastest run
    long celdas = 0, capturadas = 0;
    std::uintmax_t tam_libro = 0, tam_paquete = 0;
    int completa = 0;  // the validation found nothing

    std::string linea() const {
        std::ostringstream o;
        o.precision(17);
        for (double t : tiempo) o << t << ' ';
        for (double t : suelo) o << t << ' ';
        for (long p : pico) o << p << ' ';
        for (const auto& paso : piezas)
            for (double t : paso) o << t << ' ';
        o << pico_camino << ' ' << cierre << ' ' << celdas << ' ' << capturadas << ' ' << tam_libro << ' '
          << tam_paquete << ' ' << completa << '\n';
        return o.str();
    }
    bool lee(const std::string& l) {
        std::istringstream i(l);
        for (double& t : tiempo) i >> t;
        for (double& t : suelo) i >> t;
        for (long& p : pico) i >> p;
        for (auto& paso : piezas)
            for (double& t : paso) i >> t;
        i >> pico_camino >> cierre >> celdas >> capturadas >> tam_libro >> tam_paquete >> completa;
        return !i.fail();
    }
};

// The process's resident peak (VmHWM) since the last call, in MB; the peak starts again from
// what is resident now.
long pico_mb(bool reinicia = true) {
    std::ifstream status("/proc/self/status");
    std::string line;
    long kb = 0;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) kb = std::atol(line.c_str() + 6);
    if (reinicia) std::ofstream("/proc/self/clear_refs") << "5";
    return kb / 1024;
}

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

// One run in this process: the setting up, the user's path, then the floors. Returns false
// (with a line on stderr) when a step fails.
bool una_corrida(int extra, const char* guarda, Corrida& c) {
    Mensajes mensajes;
    InteractionScope usuario(Interaction{.messages = &mensajes, .title = "Korvel"});
    const fs::path dir = fs::temp_directory_path() / ("korvel-bench-e2e-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "dic");
    struct Borra {
        fs::path d;
        ~Borra() {
            std::error_code ec;
            fs::remove_all(d, ec);
        }
    } borra{dir};
    common::gsRutaInstalacion = dir.string() + "/";
    setenv("KORVEL_HOME", dir.c_str(), 1);
    // The submission window remembers its folders in the settings: a benchmark keeps its own.
    set_settings_folder(dir / "config");
    set_component_registry(dir / "Componentes.reg");
    register_component("Tessar.clsEQuery", fs::path(KORVEL_RUNTIME_DIR) / "libTessar.so");
    common::gsEjercicio = "2008";
    common::gsTitulo = "Korvel";
    for (const auto& f :
         {data::catalogue_file(2008), data::templates_file(2008), data::master_file(2008), std::string("Fuente.mdb")})
        fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / f, dir / f);
    data::register_template_macros();
    const int type = largest_type();
    common::giTipoDictamen = static_cast<int16_t>(type);
    common::gsIdDictamen = "7";
    common::gnIdDictamen = 7;
    {
        common::BaseAbierta base((dir / data::master_file(2008)).string());
        base->execute(
            "INSERT INTO EMPRESA (EMP_ID, PER_RFC, PER_RFC2, PER_RFC3, DIC_TIPO, EMP_RUTA, EMP_NCORTO) VALUES (7, "
            "'PEJJ800101AAA', 'PELM700202CD2', 'CCC030303CC3', ?, ?, 'ACME')",
            std::vector<Variant>{Variant(static_cast<int32_t>(type)), Variant((dir / "dic").string() + "/")});
        for (auto [rfc, tpo] : {std::pair{"PEJJ800101AAA", "E"}, {"PELM700202CD2", "C"}, {"CCC030303CC3", "R"}})
            base->execute(
                "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO, PER_EXT, PER_EDO) VALUES (?, 'DDD040404DD4', "
                "'Nombre', ?, '1', 9)",
                std::vector<Variant>{Variant(std::string(rfc)), Variant(std::string(tpo))});
        base->execute("INSERT INTO DESPACHO (DES_NUM, DES_RFC, DES_NOM) VALUES (1, 'DDD040404DD4', 'Despacho')");
    }

    package::EnvioRecepcion ventana;
    ventana.Form_Load();
    const std::string datos = std::string(KORVEL_SOURCE_DIR) + "/crypto/tests/data/";
    fs::copy_file(datos + "user.cer", dir / "Remitente/Certificado/c.cer");
    fs::copy_file(datos + "user.p8", dir / "Remitente/Llave/c.key");
    fs::copy_file(datos + "ca.cer", dir / "Destinatario/NUR.cer");
    const std::string cer = package::binary_files::lee_archivo(datos + "user.cer"),
                      key = package::binary_files::lee_archivo(datos + "user.p8"),
                      dest = package::binary_files::lee_archivo(datos + "ca.cer");
    LateBoundLibrary lib("Mordan32");
    auto* build = lib.function<decltype(PKCS_BuildFile_)>("PKCS_BuildFile_");
    auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };

    // The template's archive as the templates database holds it, for the new workbook's floor.
    std::string plantilla;
    {
        common::BaseAbierta base((dir / data::templates_file(2008)).string(), {.read_only = true});
        auto rs = base->open_recordset(
            "Select Archivo from plantilla where ejercicio = 2008 and dic_tipo = ? and tipo = 0",
            db::RecordsetType::Snapshot, std::vector<Variant>{Variant(static_cast<int32_t>(type))});
        const std::vector<uint8_t> bytes = rs.field(0).bytes();
        plantilla.assign(bytes.begin(), bytes.end());
    }
    const std::string libro = (dir / "dic" / "ACME.xls").string();
    // The captured workbook as the package step found it, for the floors: a copy, since the
    // package's save goes on to write the report's own file.
    const fs::path capturado = dir / "capturado.xls";
    const std::string sb1 = common::gsRutaInstalacion + "Salida/ACME.sb1";
    package::clsGeneraDic dic;
    // Validation is timed on its own; the package is made whatever it found.
    dic.validacion = [](package::clsGeneraDic&, const std::string&) { return true; };

    // The path.
    ::sync();
    pico_mb();
    auto t = Reloj::now();
    {
        workbook::clsExcelN gen;
        if (gen.GenExc(static_cast<int16_t>(type), libro) != 0) return false;
    }
    c.tiempo[0] = seconds_since(t);
    c.pico[0] = pico_mb();

    t = Reloj::now();
    double preparacion = 0;
    {
        workbook::clsExcelN motor;
        if (motor.AccesoExcel(libro, false) != 0) return false;
        c.capturadas = captura(*motor.ExcApp->active_workbook(), type, extra, preparacion);
        motor.ExcApp->active_workbook()->save();
        const auto cierre = Reloj::now();
        motor.CierraExcel();
        c.cierre = seconds_since(cierre);
    }
    c.tiempo[1] = seconds_since(t) - preparacion;
    c.pico[1] = pico_mb();
    std::error_code ec;
    fs::copy_file(libro, capturado, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::fprintf(stderr, "no copy of the workbook: %s\n", ec.message().c_str()), false;

    t = Reloj::now();
    {
        workbook::clsExcelN motor;
        std::string ruta = libro;
        if (motor.AccesoExcel(libro, false) != 0) return false;
        c.completa = validation::ValidaDictamen(motor, ruta) ? 1 : 0;
        motor.CierraExcel();  // when the validation found something, it closed the workbook itself
    }
    c.tiempo[2] = seconds_since(t);
    c.pico[2] = pico_mb();

    t = Reloj::now();
    if (!dic.GeneraDic((dir / "dic").string() + "/", "ACME.xls")) {
        std::fprintf(stderr, "GeneraDic failed:\n%s\n",
                     package::binary_files::lee_archivo(common::gsRutaInstalacion + "Korvel.Log").c_str());
        return false;
    }
    c.tiempo[3] = seconds_since(t);
    c.pico[3] = pico_mb();
    const std::string paquete = common::gsRutaPlano + "DCMORVZI.DIC";

    // The user picks the action, the credentials and the package where it lies.
    bench::pide_primera_firma(ventana, paquete, sb1);
    t = Reloj::now();
    ventana.cmdEjecutar_Click();
    c.tiempo[4] = seconds_since(t);
    c.pico[4] = pico_mb();
    c.pico_camino = *std::max_element(std::begin(c.pico), std::end(c.pico));
    if (!fs::exists(sb1)) {
        std::fprintf(stderr, "the first signature wrote nothing:\n%s\n",
                     package::binary_files::lee_archivo(common::gsRutaInstalacion + "Korvel.Log").c_str());
        return false;
    }
    c.tam_libro = fs::file_size(capturado);
    c.tam_paquete = fs::file_size(paquete);
    if (guarda) fs::copy_file(capturado, guarda, fs::copy_options::overwrite_existing);

    // The floors, after the path. Each runs three times in a row, the first warming what the
    // others reuse, and is the fastest of the three; a closed workbook is freed in place, so
    // the memory it leaves is at hand for the next.
    xl::detail::set_freeing(xl::detail::Freeing::InPlace);
    // `suelo(piezas)` runs the floor once, filling its pieces (when it has any), and returns its
    // seconds (negative when it failed); the fastest run counts, with its pieces.
    const auto veces = [&c](int paso, auto&& suelo) {
        c.suelo[paso] = -1;
        for (int vez = 0; vez < 3; ++vez) {
            asienta();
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
    veces(2, [&](double*) { return bench::abre_y_cierra(capturado.string(), c.celdas); });

    std::map<std::string, std::string> planos;
    for (const auto& e : fs::directory_iterator(common::gsRutaPlano))
        if (e.path().extension() == ".txt")
            planos[e.path().filename().string()] = package::binary_files::lee_archivo(e.path().string());
    veces(3, [&](double* piezas) {
        fs::remove_all(dir / "suelo");
        fs::create_directories(dir / "suelo");
        bench::base_de_folio(dir / "suelo" / "folio.sqlite");
        ::sync();
        auto t = Reloj::now();
        const auto pieza = [&](int k) {
            piezas[k] = seconds_since(t);
            t = Reloj::now();
        };
        {
            auto app = xl::Application::create();
            auto wb = app->workbooks().open(capturado);
            pieza(0);
            bench::Formateado texto;
            bench::lee_anexos(*wb, layout, extra, texto);
            pieza(1);
            wb.reset();
            app->quit();
            pieza(2);
        }
        std::vector<fs::path> rutas;
        for (const auto& [nombre, bytes] : planos) {
            rutas.push_back(dir / "suelo" / nombre);
            package::binary_files::escribe_archivo(rutas.back().string(), bytes);
        }
        // Compressed at the package's level on the package's two threads, written flushed.
        bench::zipea_planos(rutas, "PLANO/", package::kNivelPaquete, dir / "suelo" / "paquete.zip");
        pieza(3);
        piezas[4] = bench::registra_folio(dir / "suelo" / "folio.sqlite");
        piezas[5] = bench::guarda_partes(libro, dir / "suelo" / "guardado.xls");
        return suma(piezas);
    });

    const std::string sola = common::gsRutaInstalacion + "solo.sb1";
    bool sellado = true;
    veces(4, [&](double*) {
        fs::remove(sola);
        const auto t = Reloj::now();
        sellado = sellado && build(paquete.c_str(), sola.c_str(), 1, u(cer), u(key), "secreto", u(dest), 3) == 2000;
        return seconds_since(t);
    });
    return sellado;
}

// Starts this program again for one run with `manera` of freeing; fills `c` from its answer.
bool corre_aparte(const std::string& manera, int extra, const char* guarda, Corrida& c) {
    char plantilla[] = "/tmp/korvel-bench-e2e-XXXXXX";
    const int fd = ::mkstemp(plantilla);
    if (fd < 0) return false;
    ::close(fd);
    const std::string extra_s = std::to_string(extra);
    std::vector<const char*> args{"bench_end_to_end", "--corrida", plantilla, manera.c_str(), extra_s.c_str()};
    if (guarda) args.push_back(guarda);
    args.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t hijo = ::fork();
    if (hijo == 0) {
        ::execv("/proc/self/exe", const_cast<char* const*>(args.data()));
        ::_exit(127);
    }
    int estado = 0;
    const bool ok = hijo > 0 && ::waitpid(hijo, &estado, 0) == hijo && WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
    std::ifstream in(plantilla);
    std::string linea;
    std::getline(in, linea);
    ::unlink(plantilla);
    return ok && c.lee(linea);
}

std::string mmm(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char b[64];
    std::snprintf(b, sizeof b, "%.3f/%.3f/%.3f", v.front(), v[v.size() / 2], v.back());
    return b;
}

// The table of one way of freeing over its runs.
void imprime(const std::string& manera, const std::vector<Corrida>& corridas) {
    const Corrida& c0 = corridas.front();
    std::printf("\nfreeing \"%s\": %zu runs, min/median/max in seconds; a step's peak is the largest of its runs\n",
                manera.c_str(), corridas.size());
    std::printf("report: %ld annex cells captured, %ld used cells, workbook %ju bytes, package %ju bytes; "
                "validation answered %s\n",
                c0.capturadas, c0.celdas, c0.tam_libro, c0.tam_paquete, c0.completa ? "complete" : "findings");
    std::printf("%-24s %-20s %-8s   %-34s %-20s %s\n", "step", "time", "peak MB", "floor", "floor time",
                "ratio of each run");
    std::vector<double> total, total_suelo, r_total, picos;
    for (const Corrida& c : corridas) {
        double a = 0, b = 0;
        for (int p = 0; p < kPasos; ++p) a += c.tiempo[p], b += c.suelo[p];
        total.push_back(a);
        total_suelo.push_back(b);
        r_total.push_back(a / b);
        picos.push_back(static_cast<double>(c.pico_camino));
    }
    for (int p = 0; p < kPasos; ++p) {
        std::vector<double> t, s, r;
        long pico = 0;
        for (const Corrida& c : corridas) {
            t.push_back(c.tiempo[p]);
            s.push_back(c.suelo[p]);
            r.push_back(c.tiempo[p] / c.suelo[p]);
            pico = std::max(pico, c.pico[p]);
        }
        std::printf("%-24s %-20s %-8ld   %-34s %-20s %s\n", kNombres[p], mmm(t).c_str(), pico, kPisos[p],
                    mmm(s).c_str(), mmm(r).c_str());
        if (p == 1) {
            std::vector<double> cierres;
            for (const Corrida& c : corridas) cierres.push_back(c.cierre);
            std::printf("%-24s %-20s\n", "  of which its close", mmm(cierres).c_str());
        }
        for (size_t k = 0; k < kPiezasDe[p].size(); ++k) {
            std::vector<double> v;
            for (const Corrida& c : corridas) v.push_back(c.piezas[p][k]);
            std::printf("%-24s %-20s %-8s   %-34s %-20s\n", "", "", "", ("  of which " + kPiezasDe[p][k]).c_str(),
                        mmm(v).c_str());
        }
    }
    std::printf("%-24s %-20s %-8s   %-34s %-20s %s\n", "whole path", mmm(total).c_str(), "", "",
                mmm(total_suelo).c_str(), mmm(r_total).c_str());
    std::printf("%-24s %s MB (min/median/max)\n", "path's peak", mmm(picos).c_str());
}

}  // namespace

// Usage: bench_end_to_end [runs, default 7] [index rows added to every annex in the capture, default 0]
//                         [a file to keep the first run's captured workbook in]
int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--corrida") {
        // One run, started by the program below: its figures go to the file named.
        if (!pon_liberacion(argv[3])) return 2;
        Corrida c;
        if (!una_corrida(std::max(0, std::atoi(argv[4])), argc > 5 ? argv[5] : nullptr, c)) return 1;
        std::ofstream(argv[2]) << c.linea();
        return 0;
    }
    const int kRuns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int extra = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
    const char* guarda = argc > 3 ? argv[3] : nullptr;
    std::vector<std::string> maneras;
    {
        const char* env = std::getenv("KORVEL_BENCH_FREEING");
        std::istringstream in(env && *env ? env : "inplace");
        for (std::string m; std::getline(in, m, ',');) {
            if (!pon_liberacion(m)) {
                std::fprintf(stderr, "unknown way of freeing: %s\n", m.c_str());
                return 2;
            }
            maneras.push_back(m);
        }
    }
    std::printf("%d added rows per annex\n", extra);
    std::map<std::string, std::vector<Corrida>> por_manera;
    for (int run = 0; run < kRuns; ++run)
        for (const std::string& m : maneras) {
            Corrida c;
            if (!corre_aparte(m, extra, run == 0 && m == maneras.front() ? guarda : nullptr, c)) {
                std::fprintf(stderr, "run %d (%s) failed\n", run + 1, m.c_str());
                return 1;
            }
            por_manera[m].push_back(c);
        }
    for (const std::string& m : maneras) imprime(m, por_manera[m]);
    // Each way against the first, run by run (they ran in turn, so each pair shared the load).
    for (size_t k = 1; k < maneras.size(); ++k) {
        std::printf("\n\"%s\" against \"%s\", ratio of each round's times (min/median/max)\n", maneras[k].c_str(),
                    maneras[0].c_str());
        const auto& a = por_manera[maneras[k]];
        const auto& b = por_manera[maneras[0]];
        for (int p = 0; p <= kPasos; ++p) {
            std::vector<double> r;
            for (size_t i = 0; i < a.size(); ++i) {
                double x = 0, y = 0;
                for (int q = 0; q < kPasos; ++q)
                    if (p == kPasos || p == q) x += a[i].tiempo[q], y += b[i].tiempo[q];
                r.push_back(x / y);
            }
            std::printf("%-24s %s\n", p == kPasos ? "whole path" : kNombres[p], mmm(r).c_str());
        }
    }
    return 0;
}
