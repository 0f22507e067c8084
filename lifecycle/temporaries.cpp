#include "lifecycle/temporaries.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string_view>
#include <vector>

#include "common/base_lock.h"
#include "common/folio.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "data/person_journal.h"
#include "lifecycle/files.h"
#include "lifecycle/restore_set.h"
#include "platform/db/database.h"
#include "platform/files/files.h"
#include "platform/settings/settings.h"
#include "platform/files/turn.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/xl/lock_file.h"

namespace fs = std::filesystem;

namespace korvel::lifecycle {
namespace {

// Each program's own list: "respaldos-" + six characters + ".txt" in the program folder, whose
// first line is this mark, so that a user's file of such a name is never taken for one.
constexpr const char* kPrefijoLista = "respaldos-";
constexpr const char* kExtensionLista = ".txt";
constexpr std::string_view kCabeceraLista = "KORVEL-RESPALDOS 1";

// Removes `p` when it is a file or folder of that kind and not a link.
void quita(const fs::path& p, bool carpeta) {
    std::error_code ec;
    const auto estado = fs::symlink_status(p, ec);
    if (ec || fs::is_symlink(estado)) return;
    if (carpeta ? !fs::is_directory(estado) : !fs::is_regular_file(estado)) return;
    fs::remove_all(p, ec);
    if (ec) common::log_error("limpia_temporales", static_cast<long>(ec.value()), ec.message() + ": " + p.string());
}

// Removes the free texts of the report database `base` (its number + suffix + ".txt" beside it,
// found whatever their case), which go with it.
void quita_textos(const fs::path& base) {
    const std::string raiz = base.stem().string();
    for (const common::TextoLibre& t : common::kTextosLibres)
        quita(common::resolve_path((base.parent_path() / common::free_text_name(raiz, t.sufijo)).string()), false);
}

// A conversion's note: its lines (database, number, master database, "1" when it replaced one;
// then the workbook and "1" when it replaced one, when there is a workbook).
struct Nota {
    std::string base, master;
    int id = 0;
    bool reemplaza = false;
    std::string libro;
    bool reemplaza_libro = false;
};

std::string texto_nota(const Nota& n) {
    std::string t = n.base + "\n" + std::to_string(n.id) + "\n" + n.master + "\n" + (n.reemplaza ? "1" : "0") + "\n";
    if (!n.libro.empty()) t += n.libro + "\n" + (n.reemplaza_libro ? "1" : "0") + "\n";
    return t;
}

// Handles the note a killed conversion left: its database (with its free texts) goes unless the
// register row came or it replaced an earlier one; then the note goes.
void atiende_nota(const fs::path& nota) {
    std::ifstream in(nota, std::ios::binary);
    Nota n;
    std::string id, reemplaza;
    if (std::getline(in, n.base) && std::getline(in, id) && std::getline(in, n.master) && std::getline(in, reemplaza) &&
        n.base.find('/') == std::string::npos && !n.base.empty() && reemplaza == "0") {
        n.id = std::stoi(id);
        bool registrada = false;
        {
            common::BaseAbierta m(n.master);
            const Variant p[] = {Variant(static_cast<int16_t>(n.id))};
            registrada =
                !m->open_recordset("SELECT EMP_ID FROM EMPRESA WHERE EMP_ID = ?", db::RecordsetType::Snapshot, p).eof();
            m.close();
        }
        if (!registrada) {
            quita(nota.parent_path() / n.base, false);
            quita_textos(nota.parent_path() / n.base);
            std::string libro, reemplaza_libro;
            if (std::getline(in, libro) && std::getline(in, reemplaza_libro) && reemplaza_libro == "0" &&
                !libro.empty() && libro.find('/') == std::string::npos)
                quita(nota.parent_path() / libro, false);
        }
    }
    in.close();
    quita(nota, false);
}

// What killed conversions left in the year's folder `anio`. A conversion holds a folder of its
// own there ("conversion-" + six characters), which bears the mark of a program's scratch, and
// fills its new database beside it under the same name + ".mdb" (with the engine's journal),
// with its note (+ ".nota"): those are that run's only where its folder bears the mark, and the
// folder goes last, so that they are known for the run's until they are gone. A live run's
// folder is held, and what is beside it stays.
void atiende_conversiones(const fs::path& anio) {
    static const std::regex kConversion("(conversion-[A-Za-z0-9]{6})\\.mdb(-journal|-wal|-shm)?");
    static const std::regex kNota("(conversion-[A-Za-z0-9]{6})\\.mdb\\.nota");
    static const std::regex kObra("conversion-[A-Za-z0-9]{6}");
    std::vector<fs::path> obras;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(anio, ec)) {
        const std::string nombre = f.path().filename().string();
        if (std::regex_match(nombre, kObra)) {
            obras.push_back(f.path());
            continue;
        }
        std::smatch m;
        const bool base = std::regex_match(nombre, m, kConversion);
        if (!base && !std::regex_match(nombre, m, kNota)) continue;
        const fs::path obra = anio / m[1].str();
        if (!files::is_scratch(obra) || files::is_held(obra)) continue;
        if (base) {
            quita(f.path(), false);
        } else if (!fs::is_symlink(f.symlink_status())) {
            try {
                atiende_nota(f.path());
            } catch (const std::exception& x) {
                common::log_error("limpia_temporales", x);
            }
        }
    }
    for (const fs::path& obra : obras) files::remove_stale_scratch(obra);
}

// The report folders the registers name (EMP_RUTA of table EMPRESA in the master database of
// every year of the program folder), each once. A register that cannot be read names none.
std::vector<fs::path> carpetas_registradas(const fs::path& programa) {
    static const std::regex kMaestra("(Maestra|Master[0-9]{2})\\.mdb", std::regex::icase);
    std::vector<fs::path> carpetas;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(programa, ec)) {
        if (!std::regex_match(e.path().filename().string(), kMaestra) || !fs::is_regular_file(e.symlink_status()))
            continue;
        try {
            common::BaseAbierta maestra(e.path().string(), db::OpenOptions{.read_only = true});
            for (auto rs = maestra->open_recordset("SELECT DISTINCT EMP_RUTA FROM EMPRESA"); !rs.eof();
                 rs.move_next()) {
                const std::string ruta = rs["EMP_RUTA"].text_or_empty();
                if (ruta.empty() || ruta.front() != '/') continue;
                const fs::path carpeta = common::resolve_path(ruta);
                if (std::find(carpetas.begin(), carpetas.end(), carpeta) == carpetas.end()) carpetas.push_back(carpeta);
            }
        } catch (const std::exception&) {
        }
    }
    return carpetas;
}

// A database engine's journal beside one of our databases (a master database, say) is what
// rolls back a transaction that a kill interrupted: opening the database once rolls it back and
// takes the journal away. A journal of a transaction killed before it wrote the database is not
// needed for that and the open leaves it: a write begun and rolled back takes it away. The
// engine's own locks keep a live writer's journal from being taken for a dead one's (the
// write then waits for it and gives up, and the journal stays).
void deshace_diarios(const fs::path& carpeta) {
    static const std::regex kDiario("(.+\\.mdb)-journal", std::regex::icase);
    std::vector<fs::path> bases;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(carpeta, ec)) {
        std::smatch m;
        const std::string n = f.path().filename().string();
        if (!std::regex_match(n, m, kDiario) || fs::is_symlink(f.symlink_status())) continue;
        // A conversion's working database goes whole with its run (atiende_conversiones).
        if (n.starts_with("conversion-")) continue;
        const fs::path base = carpeta / m[1].str();
        std::error_code e2;
        if (fs::is_regular_file(fs::symlink_status(base, e2))) bases.push_back(base);
    }
    for (const auto& base : bases) {
        try {
            common::BaseAbierta abierta(base.string());
            std::error_code e2;
            if (fs::exists(base.string() + "-journal", e2)) {
                db::Database::Transaction t(*abierta);
                abierta->execute("CREATE TABLE [korvel_diario] ([x] LONG)");
            }  // rolled back here
            abierta.close();
        } catch (const std::exception& x) {
            common::log_error("limpia_temporales", x);
        }
    }
}

// The answer file of the backup script and the restores, which a restore leaves and a killed
// backup may leave: taken only as the program writes it ("0" or "1" on a line of its own) and
// when no live program holds it while it waits for the script's answer; a user's file of that
// name stays.
void quita_respuesta(const fs::path& ruta) {
    if (!fs::is_regular_file(fs::symlink_status(ruta))) return;
    const files::Hold tenida = files::Hold::take(ruta);
    if (!tenida) return;
    if (respuesta_del_programa(ruta)) quita(ruta, false);
}

// This program's list of what its backups write outside their own folders, made at its first
// backup in the program folder `programa` and held while the program runs (files::Hold): another
// program's start leaves it, and what it names, alone; once the program has ended, however it
// ended, the next start takes both away. A child process makes a list of its own.
fs::path lista_propia(const std::string& programa) {
    struct Lista {
        pid_t pid;
        std::string programa;
        fs::path ruta;
        files::Hold tenida;
    };
    static std::vector<Lista> listas;
    for (const Lista& l : listas)
        if (l.pid == ::getpid() && l.programa == programa) return l.ruta;
    auto [ruta, tenida] = files::make_held_file(common::resolve_path(programa), kPrefijoLista, kExtensionLista);
    append_private(ruta.string(), std::string(kCabeceraLista) + "\r\n");
    listas.push_back({::getpid(), programa, ruta, std::move(tenida)});
    return listas.back().ruta;
}

// Removes what the list `lista` of an ended program names, then the list: the temporaries
// beside each archive that no live writer holds. Passes over a list a live program holds, and a
// file without the list's mark; an empty one is a list its program was killed making.
void atiende_lista(const fs::path& lista) {
    const files::Hold tenida = files::Hold::take(lista);
    if (!tenida) return;
    std::ifstream in(lista, std::ios::binary);
    if (!in) return;
    std::string linea;
    if (std::getline(in, linea) && linea != std::string(kCabeceraLista) + "\r") return;
    while (std::getline(in, linea)) {
        if (!linea.empty() && linea.back() == '\r') linea.pop_back();
        const fs::path archivo(text::cp1252_to_utf8(linea));
        if (archivo.is_absolute() && archivo.has_filename()) files::remove_stale_temporaries(archivo);
    }
    in.close();
    std::error_code ec;
    fs::remove(lista, ec);
}

}  // namespace

ConversionNote::ConversionNote(const std::string& temporal, const std::string& base, int id, const std::string& master,
                               const std::string& libro)
    : nota_(temporal + ".nota"), base_(base), libro_(libro) {
    reemplaza_ = std::filesystem::exists(common::resolve_path(base));
    reemplaza_libro_ = !libro.empty() && std::filesystem::exists(common::resolve_path(libro));
    files::write_file(nota_, texto_nota({fs::path(base).filename().string(), master, id, reemplaza_,
                                         libro.empty() ? std::string() : fs::path(libro).filename().string(),
                                         reemplaza_libro_}));
}

ConversionNote::~ConversionNote() {
    if (!hecho_ && !reemplaza_) {
        quita(common::resolve_path(base_), false);
        quita_textos(base_);
    }
    if (!hecho_ && !libro_.empty() && !reemplaza_libro_) quita(common::resolve_path(libro_), false);
    std::error_code ec;
    fs::remove(nota_, ec);
}

void ConversionNote::done() { hecho_ = true; }

void anota_respaldo(const std::string& archivo) {
    try {
        append_private(lista_propia(common::gsRutaInstalacion).string(), text::utf8_to_cp1252(archivo) + "\r\n");
    } catch (...) {
    }
}

void limpia_temporales(const std::string& programa) {
    try {
        static const std::regex kRestauracion("TMP[0-9]+([.,][0-9]+)?-[A-Za-z0-9]{6}", std::regex::icase);
        static const std::regex kAnio(std::string(common::kPrefijoCarpetaEjercicio) + "[0-9]{2}", std::regex::icase);
        static const std::regex kListaPropia(std::string(kPrefijoLista) + "[A-Za-z0-9]{6}\\" + kExtensionLista);
        // The folder the package's printed relations keep the flat tables in while their question waits.
        static const std::regex kRelacion("\\.relacion-[A-Za-z0-9]{6}");
        const fs::path carpeta = common::resolve_path(programa);
        std::error_code ec;
        std::vector<fs::path> listas;
        for (const auto& e : fs::directory_iterator(carpeta, ec)) {
            const std::string n = e.path().filename().string();
            // A restore's or a backup's folder a killed run left: one a live program holds, or a
            // user's folder of that name (it bears no mark), stays.
            if (std::regex_match(n, kRestauracion) || std::regex_match(n, kRelacion))
                files::remove_stale_scratch(e.path());
            if (text::ucase(n) == text::ucase(std::string(common::kArchivoRespuesta))) quita_respuesta(e.path());
            if (std::regex_match(n, kListaPropia)) listas.push_back(e.path());
            if (!std::regex_match(n, kAnio) || fs::is_symlink(e.symlink_status())) continue;
            // A report database a killed restore or conversion left mid-transaction is settled
            // before anything reads it (a read-only open cannot roll it back, and a backup would
            // carry it without its journal).
            deshace_diarios(e.path());
            // A restore killed while it put its set in place is finished first.
            finish_restore_sets(e.path().string() + "/");
            // A writer killed there leaves its temporary, and a conversion's note is never
            // written again under the same name, so nothing else would take it away.
            files::remove_stale_temporaries_in(e.path());
            // A program killed with a report open leaves its lock: the next taker of that report
            // would take it over, but a name that nobody opens again would keep it for good.
            xl::remove_stale_locks_in(e.path());
            atiende_conversiones(e.path());
        }
        files::remove_stale_temporaries_in(carpeta);
        // The settings are rewritten whole through a temporary beside them: a program killed
        // while it saved them leaves it in the settings folder.
        files::remove_stale_temporaries_in(settings_folder());
        // A program killed while it held the turn leaves its lock file naming it: taken away.
        files::Turn::remove_stale(carpeta / common::kArchivoTurno);

        // The flat tables and free texts a killed generation, preview or conversion left; a run
        // of a program still working holds its folder, which stays as it is.
        // A killed writer's temporary there (a conversion's package) is a folder, which the
        // emptying leaves.
        for (const std::string_view c : {common::kCarpetaPlano, common::kCarpetaAplano, common::kCarpetaDeplano}) {
            const fs::path f = common::resolve_path(programa + std::string(c));
            files::empty_unused_folder(f);
            files::remove_stale_temporaries_in(f);
        }
        // The folder a package is unpacked in lives only while a load runs.
        files::remove_unless_held(common::resolve_path(programa + std::string(common::kCarpetaTmpZip)));
        // A transaction a kill interrupted is rolled back, not thrown away.
        deshace_diarios(carpeta);
        // A folio registered for a package that a killed run never put at its output goes back.
        common::devuelve_folios_pendientes(programa);
        // What the person sheets of a workbook that a killed program held unsaved wrote goes back.
        data::person_journal::put_back_left(carpeta);

        // The preview's install puts its set in the preview folder.
        const fs::path vista = common::resolve_path(programa + std::string(common::kCarpetaVistaPrevia));
        deshace_diarios(vista);
        finish_restore_sets(vista.string() + "/");

        // A program killed with the preview's workbook or a report of a folder the user chose
        // open, or while it saved one, leaves its lock and its save's temporary there too.
        std::vector<fs::path> reportes = carpetas_registradas(carpeta);
        reportes.insert(reportes.begin(), vista);
        for (const fs::path& c : reportes) {
            xl::remove_stale_locks_in(c);
            files::remove_stale_temporaries_in(c);
        }

        for (const fs::path& lista : listas) atiende_lista(lista);
    } catch (...) {
    }
}

}  // namespace korvel::lifecycle
