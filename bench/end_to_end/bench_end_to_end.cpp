// bench_end_to_end: the user's path on the largest report template of 2008, one step after
// the other, each beside its floor measured in the same run on the same bytes:
//   new workbook (GenExc)            | inflating the template's archive from memory with
//                                    | libzip alone into the workbook file, flushed
//   capture and save                 | zipping the saved workbook's parts from memory, flushed
//   validation (ValidaDictamen)      | opening the workbook through the spreadsheet layer and
//                                    | visiting every stored cell (and closing it when the
//                                    | validation closed it on findings)
//   package (GeneraDic)              | reading and formatting every used cell, writing the flat
//                                    | files' bytes and zipping them at the package's level on
//                                    | its two threads, flushed, the folio's commit, and
//                                    | the locked workbook's save (parts zipped, flushed)
//   first signature (window action)  | sealing the same package with the library alone
// Min/median/max of the runs (seven by default), each step beside its floor in every run, and
// each step's own resident peak (the floors' memory left out). Before each step and each floor
// the file system is synced and a workbook closed before is wholly freed, so that none pays for
// another's writes or frees.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/floors.h"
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

// What earlier steps left unwritten goes to disk, and what they closed is freed, before a step
// or a floor is timed, so that neither pays for the other's flush or frees.
void asienta() {
    ::sync();
    korvel::xl::detail::wait_rows_freed();
}

struct Paso {
    const char* nombre;
    const char* piso;
    std::vector<double> tiempos, suelos;  // one of each per run
    long pico = 0;                        // largest resident peak of the step over the runs, MB
};

// The process's resident peak (VmHWM) since the last call, in MB; the peak starts again from
// what is resident now, so each step's figure leaves out the floors measured before it.
long pico_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    long kb = 0;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) kb = std::atol(line.c_str() + 6);
    std::ofstream("/proc/self/clear_refs") << "5";
    return kb / 1024;
}

}  // namespace

// Usage: bench_end_to_end [runs, default 7] [index rows added to every annex in the capture, default 0]
//                         [a file to keep the first run's captured workbook in]
int main(int argc, char** argv) {
    Mensajes mensajes;
    InteractionScope usuario(Interaction{&mensajes});
    const fs::path dir = fs::temp_directory_path() / ("korvel-bench-e2e-" + std::to_string(::getpid()));
    fs::create_directories(dir / "dic");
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

    Paso pasos[] = {{"new workbook (GenExc)", "inflate its template, flushed"},
                    {"capture and save", "zip its parts, flushed"},
                    {"validation", "open, visit every cell"},
                    {"package (GeneraDic)", "read+format+write+zip+folio+save"},
                    {"first signature", "seal alone (library)"}};
    const std::string libro = (dir / "dic" / "ACME.xls").string();
    std::vector<double> cierres;  // the close at the end of the capture, within its step
    long celdas = 0, capturadas = 0;
    std::uintmax_t tam_libro = 0, tam_paquete = 0;
    const int kRuns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int extra = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
    for (int run = 0; run < kRuns; ++run) {
        fs::remove(libro);
        asienta();
        pico_mb();
        auto t = Reloj::now();
        {
            workbook::clsExcelN gen;
            if (gen.GenExc(static_cast<int16_t>(type), libro) != 0) return 1;
        }
        pasos[0].tiempos.push_back(seconds_since(t));
        pasos[0].pico = std::max(pasos[0].pico, pico_mb());
        asienta();
        const double suelo_nuevo = bench::desempaca_plantilla(plantilla, dir / "suelo.xls");
        if (suelo_nuevo < 0) return 1;
        pasos[0].suelos.push_back(suelo_nuevo);

        asienta();
        pico_mb();
        t = Reloj::now();
        double preparacion = 0;
        {
            workbook::clsExcelN motor;
            if (motor.AccesoExcel(libro, false) != 0) return 1;
            capturadas = captura(*motor.ExcApp->active_workbook(), type, extra, preparacion);
            motor.ExcApp->active_workbook()->save();
            const auto c = Reloj::now();
            motor.CierraExcel();
            cierres.push_back(seconds_since(c));
        }
        pasos[1].tiempos.push_back(seconds_since(t) - preparacion);
        pasos[1].pico = std::max(pasos[1].pico, pico_mb());
        tam_libro = fs::file_size(libro);
        asienta();
        pasos[1].suelos.push_back(bench::guarda_partes(libro, dir / "suelo.xls"));

        bool cerro = false;
        {
            workbook::clsExcelN motor;
            std::string ruta = libro;
            asienta();
            pico_mb();
            t = Reloj::now();
            if (motor.AccesoExcel(libro, false) != 0) return 1;
            const bool ok = validation::ValidaDictamen(motor, ruta);
            pasos[2].tiempos.push_back(seconds_since(t));
            pasos[2].pico = std::max(pasos[2].pico, pico_mb());
            if (run == 0) std::printf("validation answered %s\n", ok ? "complete" : "findings");
            // On findings the validation has closed the workbook within its time; the floor
            // then closes it too.
            cerro = !motor.ExcApp;
            motor.CierraExcel();
        }
        asienta();
        pasos[2].suelos.push_back(bench::abre_y_recorre(libro, celdas, cerro));
        if (argc > 3 && run == 0) fs::copy_file(libro, argv[3], fs::copy_options::overwrite_existing);

        const fs::path copia = dir / "capturado.xls";
        fs::copy_file(libro, copia, fs::copy_options::overwrite_existing);
        {
            package::clsGeneraDic dic;
            // Validation is timed on its own above; here the package is made whatever it found.
            dic.validacion = [](package::clsGeneraDic&, const std::string&) { return true; };
            asienta();
            pico_mb();
            t = Reloj::now();
            if (!dic.GeneraDic((dir / "dic").string() + "/", "ACME.xls")) {
                std::fprintf(stderr, "GeneraDic failed; see %sKorvel.Log\n", common::gsRutaInstalacion.c_str());
                return 1;
            }
            pasos[3].tiempos.push_back(seconds_since(t));
            pasos[3].pico = std::max(pasos[3].pico, pico_mb());
        }
        const std::string paquete = common::gsRutaPlano + "DCMORVZI.DIC";
        tam_paquete = fs::file_size(paquete);
        std::map<std::string, std::string> planos;
        for (const auto& e : fs::directory_iterator(common::gsRutaPlano))
            if (e.path().extension() == ".txt")
                planos[e.path().filename().string()] = package::binary_files::lee_archivo(e.path().string());
        fs::create_directories(dir / "suelo");
        bench::base_de_folio(dir / "suelo" / "folio.sqlite");
        asienta();
        t = Reloj::now();
        {
            auto app = xl::Application::create();
            auto wb = app->workbooks().open(copia);
            std::string texto;
            bench::lee_celdas_guardadas(*wb, &texto);
            app->quit();
        }
        {
            std::vector<fs::path> rutas;
            for (const auto& [nombre, bytes] : planos) {
                rutas.push_back(dir / "suelo" / nombre);
                package::binary_files::escribe_archivo(rutas.back().string(), bytes);
            }
            // Compressed at the package's level on the package's two threads, written flushed.
            bench::zipea_planos(rutas, "PLANO/", package::kNivelPaquete, dir / "suelo" / "paquete.zip");
        }
        const double suelo_paquete = seconds_since(t) + bench::registra_folio(dir / "suelo" / "folio.sqlite") +
                                     bench::guarda_partes(libro, dir / "suelo" / "guardado.xls");
        pasos[3].suelos.push_back(suelo_paquete);
        fs::remove_all(dir / "suelo");

        const std::string dic = common::gsRutaInstalacion + "Entrada/ACME.dic",
                          sb1 = common::gsRutaInstalacion + "Salida/ACME.sb1";
        fs::copy_file(paquete, dic, fs::copy_options::overwrite_existing);
        fs::remove(sb1);
        ventana.ListIndex = 1;
        ventana.cmbAccion_Click();
        ventana.txtCertificado = "c.cer";
        ventana.txtLlave = "c.key";
        ventana.txtPassword = "secreto";
        ventana.txtLlavePublicaElejida1 = "NUR.cer";
        ventana.txtArchiEntrada = dic;
        ventana.txtArchiSalida = sb1;
        asienta();
        pico_mb();
        t = Reloj::now();
        ventana.cmdEjecutar_Click();
        pasos[4].tiempos.push_back(seconds_since(t));
        pasos[4].pico = std::max(pasos[4].pico, pico_mb());
        if (!fs::exists(sb1)) {
            std::fprintf(stderr, "the first signature wrote nothing; see %sKorvel.Log\n",
                         common::gsRutaInstalacion.c_str());
            return 1;
        }
        const std::string sola = common::gsRutaInstalacion + "solo.sb1";
        asienta();
        t = Reloj::now();
        if (build(dic.c_str(), sola.c_str(), 1, u(cer), u(key), "secreto", u(dest), 3) != 2000) return 1;
        pasos[4].suelos.push_back(seconds_since(t));
        fs::remove(sola);
    }
    std::printf("report type %d: %ld annex cells captured, %ld used cells, workbook %ju bytes, package %ju bytes\n",
                type, capturadas, celdas, tam_libro, tam_paquete);
    // Min/median/max over the runs; each run times each step and then its floor.
    const auto mmm = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        char b[64];
        std::snprintf(b, sizeof b, "%.3f/%.3f/%.3f", v.front(), v[v.size() / 2], v.back());
        return std::string(b);
    };
    std::printf("%d runs, min/median/max in seconds; a step's peak is the largest resident peak of its runs\n", kRuns);
    std::printf("%-24s %-20s %-8s   %-34s %-20s %s\n", "step", "time", "peak MB", "floor", "floor time",
                "ratio of each run");
    std::vector<double> total(static_cast<size_t>(kRuns)), total_suelo(static_cast<size_t>(kRuns));
    long pico = 0;
    for (const auto& p : pasos) {
        std::vector<double> r;
        for (size_t i = 0; i < p.tiempos.size(); ++i) {
            r.push_back(p.tiempos[i] / p.suelos[i]);
            total[i] += p.tiempos[i];
            total_suelo[i] += p.suelos[i];
        }
        pico = std::max(pico, p.pico);
        std::printf("%-24s %-20s %-8ld   %-34s %-20s %s\n", p.nombre, mmm(p.tiempos).c_str(), p.pico, p.piso,
                    mmm(p.suelos).c_str(), mmm(r).c_str());
        if (&p == &pasos[1]) std::printf("%-24s %-20s\n", "  of which its close", mmm(cierres).c_str());
    }
    std::vector<double> r;
    for (size_t i = 0; i < total.size(); ++i) r.push_back(total[i] / total_suelo[i]);
    std::printf("%-24s %-20s %-8ld   %-34s %-20s %s\n", "whole path", mmm(total).c_str(), pico, "",
                mmm(total_suelo).c_str(), mmm(r).c_str());
    fs::remove_all(dir);
    return 0;
}
