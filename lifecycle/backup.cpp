#include "lifecycle/backup.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/excel_checks.h"
#include "common/fallas_de_disco.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/register.h"
#include "common/turno.h"
#include "common/workbook_lock.h"
#include "common/zip_wrappers.h"
#include "data/person_journal.h"
#include "data/person_sheets.h"
#include "lifecycle/archive_members.h"
#include "lifecycle/files.h"
#include "lifecycle/master_records.h"
#include "lifecycle/restore_set.h"
#include "lifecycle/services.h"
#include "lifecycle/staged_checks.h"
#include "lifecycle/temporaries.h"
#include "package/generation/archivo_plano.h"
#include "platform/db/database.h"
#include "platform/db/errors.h"
#include "platform/db/jet_import.h"
#include "platform/files/files.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/calculation_bound.h"
#include "platform/zip/zip_archive.h"

namespace fs = std::filesystem;

namespace korvel::lifecycle {
namespace {

const std::string kEmpresaTxt(common::kTextoRegistro);
constexpr char kSeparador = '\x01';
// The highest report number a restore may give: 32767 is the package preview's.
constexpr int kIdMaximo = 32766;

bool vacio(const std::string& s) { return text::trim(s).empty(); }

// Seconds since midnight as the temporary folder's name part ("45296.52").
std::string segundos_del_dia() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const double s = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec + (ms / 10) / 100.0;
    return format_vb_number(s);
}

void agrega_directorios(const std::string& carpeta) {
    try {
        append_private(common::program_path(common::kArchivoDirectorios), text::utf8_to_cp1252(carpeta) + "\r\n");
    } catch (const VbError& e) {
        common::log_error("ModRespaldo:agrega_directorios", e);
    }
}

// Writes `carpeta` into Contribuyente H4 of the workbook at `ruta` (where the template module
// finds the master database), fills its person sheets from the people the master database
// `master` holds (those it keeps over the archive's, which the package takes), and saves it,
// through an application of its own with no macro or event running: what the report object's
// engine holds at the moment does not matter. Throws the layer's error when the workbook cannot
// be written, xl::CalculationTooLong when its calculation passes the bound of a workbook taken
// in from outside.
void nombra_carpeta_del_programa(const std::string& ruta, const std::string& carpeta, db::Database& master) {
    xl::CalculationBound acotado;
    auto app = xl::Application::create();
    try {
        app->set_enable_events(false);
        auto libro = app->workbooks().open(ruta);
        xl::Worksheet& hoja = libro->sheet("Contribuyente");
        hoja.unprotect(common::worksheet_password());
        hoja.cells(4, 8).set_value(Variant(carpeta));
        hoja.protect(common::worksheet_password());
        data::person_sheets::show_master(*libro, master);
        libro->save();
        app->quit();
    } catch (...) {
        app->quit();
        throw;
    }
}

// The register's EMP_ID of the last row with that short name; nullopt when none.
std::optional<int16_t> id_registrado(db::Database& base, const std::string& nombre) {
    const Variant p[] = {Variant(nombre)};
    auto rs = base.open_recordset("select * from [EMPRESA] where [EMP_NCORTO] = ?", db::RecordsetType::Dynaset, p);
    std::optional<int16_t> id;
    for (; !rs.eof(); rs.move_next()) id = text::cint(rs["EMP_ID"]);
    return id;
}

std::string formato_id(int id) { return text::format(Variant(static_cast<int32_t>(id)), "0000"); }

// Why the report's workbook `libro` cannot be saved for the backup when not even its lock file
// can be put beside it for a cause of the disk (a full disk, a name too long): said once, in
// the words of falla_de_disco, rather than by each step that would fail after it. "" otherwise
// (a workbook another program holds goes on to the steps that say so).
std::string sin_lugar_para_el_libro(const std::string& libro) {
    try {
        xl::LockFile prueba(libro);
    } catch (const xl::LockRefused& e) {
        if (e.site().kind == xl::LockSite::Kind::Unplaceable) return common::falla_de_disco(e.site().error, libro);
    }
    return {};
}

}  // namespace

uint8_t pfRespaldaDictamen(const std::string& carpeta, const std::string& nombre, const std::string&,
                           const std::string& archivo, std::string& mensaje) {
    if (nombre.empty()) {
        mensaje = "No se puede compactar un archivo cuyo nombre es un blanco.";
        return 2;
    }
    const std::string libro = carpeta + nombre + ".xls";
    try {
        // The archive takes one state of the report: no restore or conversion puts files in place
        // while it reads them. Backups share the turn with one another.
        const std::string archivo_turno = common::program_path(common::kArchivoTurno);
        const files::Turn turno = files::Turn::take_shared(
            archivo_turno, common::quien(files::this_program()) + " respalda el dictamen " + libro);
        if (!turno) {
            if (!turno.refusal().empty()) {
                mensaje = "No se puede generar el respaldo: " + turno.refusal();
            } else {
                const std::string quien_hace = files::Turn::holder_text(archivo_turno);
                mensaje = "No se puede generar el respaldo mientras otro programa trabaja en la carpeta del programa " +
                          common::gsRutaInstalacion + ": " +
                          (quien_hace.empty() ? std::string("no dice quién es ni qué hace") : quien_hace) +
                          ". Vuelva a intentarlo cuando termine; no se modificó ningún archivo.";
            }
            return 1;
        }
        // A master database that the disk keeps shut even for reading is said for what it is,
        // not as a report missing from the register. The backup only reads it (but for the
        // workbook's RFCs, should they differ from its register row's).
        try {
            common::BaseAbierta maestra(common::fnNombreMaster(common::gsEjercicio, "1"), {.read_only = true});
        } catch (const VbError& e) {
            if (const std::string motivo = common::falla_de_disco(e); !motivo.empty()) {
                mensaje = "No se puede generar el respaldo: " + motivo + ".";
                return 1;
            }
        }
        std::string numero;
        if (common::fnTraeMdb(carpeta, nombre, common::gsEjercicio, numero).empty()) {
            mensaje = "No se puede generar el respaldo, por que el dictamen " + libro +
                      " no está registrado en el ejercicio " + common::gsEjercicio +
                      ", verifique y vuelva a intentar la operación.";
            return 1;
        }
        common::gsIdDictamen = numero;
        if (const std::string motivo = sin_lugar_para_el_libro(resolved_path(libro)); !motivo.empty()) {
            mensaje = "No se puede generar el respaldo: " + motivo + ".";
            return 1;
        }
        // The backup marks and saves the workbook: a read-only one is named for what it is.
        if (const std::string motivo = common::libro_solo_lectura(resolved_path(libro)); !motivo.empty()) {
            mensaje = "No se puede generar el respaldo: " + motivo + ", y el respaldo anota en él que se respaldó.";
            return 1;
        }
        // One that another program (or a window) holds open could be neither marked nor saved:
        // the backup is refused, once, rather than made of its last saved state after the open's
        // own refusal.
        if (const xl::LockSite sitio = xl::lock_site(resolved_path(libro)); sitio.kind != xl::LockSite::Kind::None) {
            std::string motivo = common::negativa_de_libro(sitio);
            if (motivo.starts_with("El ")) motivo[0] = 'e';
            mensaje = "No se puede generar el respaldo: " + motivo;
            return 1;
        }
        // The exports are made in a folder of this backup's own, so that no file of the report's
        // folder, whatever its name, is read, replaced or removed, and two backups of one folder
        // at once each carry their own. The folder is held while it lives, so that another
        // program's start passes over it; a kill leaves it to the next start's sweep.
        files::TempFolder propia(common::resolve_path(common::gsRutaInstalacion), "TMP" + segundos_del_dia() + "-");
        const std::string exportes = propia.path().string() + "/";
        // The workbook's mark stays only with the archive: a backup that ends otherwise takes it back.
        struct Marca {
            bool queda = false;
            ~Marca() { report_services().MarcaDelRespaldo(queda); }
        } marca;
        report_services().fnDespExc("", libro, true, false);
        files::checkpoint("backup: workbook marked");
        report_services().SalvaDeMaster(exportes, false);
        if (!file_exists(libro) || !file_exists(exportes + kEmpresaTxt)) {
            mensaje = "No se puede generar el respaldo, por que no existe el archivo: " + libro +
                      ", verifique y vuelva a intentar la operación.";
            return 1;
        }
        // The report's people go with it: another installation's master database does not know
        // them, and the workbook, the package and a rebuild all read them there.
        const std::string personas = exportes + std::string(common::kPersonasRespaldo);
        exporta_personas(common::fnNombreMaster(common::gsEjercicio, "1"),
                         static_cast<int16_t>(text::val(common::gsIdDictamen)), personas);
        // The exports are stored as if they lay beside the workbook, where the restore finds them.
        const fs::path junto_al_libro = fs::path(resolved_path(libro)).parent_path();
        auto miembro = [](const fs::path& f) { return std::pair{f, zip::member_name(f, zip::Paths::Keep)}; };
        auto exportado = [&](const std::string& f, std::string_view nombre_en_carpeta) {
            return std::pair{fs::path(f), zip::member_name(junto_al_libro / nombre_en_carpeta, zip::Paths::Keep)};
        };
        std::vector<std::pair<fs::path, std::string>> miembros{miembro(resolved_path(libro)),
                                                               exportado(exportes + kEmpresaTxt, kEmpresaTxt)};
        const std::string base = common::path_in(carpeta, common::gsIdDictamen + std::string(common::kExtensionBase));
        if (file_exists(base)) miembros.push_back(miembro(resolved_path(base)));
        // The free texts (opinion, report, additional information...) travel with the report.
        for (const common::TextoLibre& texto : common::kTextosLibres)
            if (const std::string t = common::path_in(carpeta, common::free_text_name(common::gsIdDictamen, texto.sufijo));
                file_exists(t))
                miembros.push_back(miembro(resolved_path(t)));
        if (file_exists(personas)) miembros.push_back(exportado(personas, common::kPersonasRespaldo));
        // The list of what the archive carries goes with it: a restore refuses an archive that lost
        // one of them (a free text, say) rather than remove that file from the report.
        const std::string lista = exportes + std::string(kListaRespaldo);
        std::string nombres;
        for (const auto& [ruta, nombre] : miembros) nombres += fs::path(nombre).filename().string() + "\r\n";
        files::write_file(lista, nombres);
        miembros.push_back(exportado(lista, kListaRespaldo));
        anota_respaldo(text::trim(archivo + ".kor"));
        try {
            // A fresh archive, written whole before it replaces any file of that name. A backup
            // favours speed: it is made often and kept on the user's own disk.
            zip::write_archive_named(text::trim(archivo + ".kor"), miembros, zip::Level::Fast);
        } catch (const VbError& e) {
            // The disk's own cause where the system gave one (a full disk, a folder that cannot
            // be written), said once.
            const std::string motivo = common::falla_de_disco(e);
            mensaje = motivo.empty() ? "No se pudo respaldar, si el respaldo es en drive a:, verifique que exista el "
                                       "espacio suficiente para llevarlo acabo.\rSu disco puede estar protegido contra "
                                       "escritura."
                                     : "No se puede generar el respaldo: " + motivo + ".";
            return 1;
        }
        marca.queda = true;
        report_services().MarcaDelRespaldo(true);
        mensaje = "El dictamen ha sido respaldado satisfactoriamente.";
        return 0;
    } catch (const VbError& e) {
        const std::string motivo = common::falla_de_disco(e);
        // The one write to the master database a backup makes: the workbook's RFCs into the
        // report's register row, where they differ.
        const bool maestra = !e.item().empty() && common::resolve_path(e.item()) ==
                                                      common::resolve_path(common::fnNombreMaster(common::gsEjercicio, "1"));
        mensaje = motivo.empty() ? std::string("Ocurrió el error: ") + e.what() + "."
                  : maestra      ? "No se puede generar el respaldo: " + motivo +
                                  ", y el respaldo guarda en ella los RFC del libro, que cambiaron."
                                 : "No se puede generar el respaldo: " + motivo + ".";
        return 1;
    } catch (const std::exception& e) {
        mensaje = std::string("Ocurrió el error: ") + e.what() + ".";
        return 1;
    }
}

std::vector<std::string> rfcs_del_registro(const RegisterText& r) {
    std::vector<std::string> rfcs;
    for (const int i : {2, 3, 4, 7, 8, 9, 10})
        if (const std::string rfc = text::trim(r.valores[i]);
            !rfc.empty() && std::find(rfcs.begin(), rfcs.end(), rfc) == rfcs.end())
            rfcs.push_back(rfc);
    return rfcs;
}

RegisterText read_register_text(const std::string& ruta) {
    const auto lineas = read_text_lines(ruta);
    std::string t = lineas.empty() ? "" : lineas.front();
    RegisterText r;
    auto toma = [&t]() {
        const auto pos = t.find(kSeparador);
        std::string v = pos == std::string::npos ? t : t.substr(0, pos);
        t = pos == std::string::npos ? "" : t.substr(pos + 1);
        return v;
    };
    r.ejercicio = text::trim(toma());
    for (int i = 1; i <= 15 && !t.empty(); ++i) {
        const std::string v = toma();
        r.valores[i] = vacio(v) ? " " : v;
    }
    auto& v = r.valores;
    v[14] = vacio(v[13]) ? "0" : v[13];
    v[13] = text::len(v[12]) < 15 ? "" : v[12];
    return r;
}

RegisterText read_register_lines(const std::string& ruta) {
    const auto lineas = read_text_lines(ruta);
    auto linea = [&lineas](size_t n) { return n <= lineas.size() ? lineas[n - 1] : std::string(); };
    RegisterText r;
    auto& v = r.valores;
    for (size_t i = 1; i <= 12; ++i) v[i] = linea(i);
    if (v[12] != "Nulo" && !v[12].empty() && text::len(v[12]) < 15) {
        v[13] = "";
        v[14] = "0";
        r.ejercicio = text::trim(v[12]);
    } else {
        r.ejercicio = text::trim(linea(13));
        v[14] = text::is_numeric(Variant(linea(14))) ? text::trim(linea(14)) : "0";
        v[13] = text::len(v[12]) < 15 ? "" : v[12];
    }
    return r;
}

int16_t pfRestauraRespaldo(const std::string& archivo, std::string& carpeta, const std::string&, const std::string&) {
    const std::string P = common::gsRutaInstalacion;
    std::optional<files::TempFolder> tmp;
    try {
        // A restore puts a report and its people in place: one program's step at a time.
        const files::Turn turno =
            common::toma_turno("restaura el respaldo " + archivo, "restaurar el respaldo " + archivo);
        if (!turno) return -1;
        tmp.emplace(common::resolve_path(P), "TMP" + segundos_del_dia() + "-");
        // Every refusal names the archive and what is wrong with it, once, and changes nothing.
        auto rechaza = [&](const std::string& motivo) -> int16_t {
            set_mouse_pointer(MousePointer::Default);
            MsgBox("El dictamen NO se restauró, el respaldo " + archivo + " no es válido: " + motivo +
                       " Sus archivos no se modificaron.",
                   vbInformation, common::gsTitulo);
            const std::string t = tmp->path().string();
            if (!tmp->remove()) agrega_directorios(t);
            return -1;
        };
        std::vector<fs::path> extraidos;
        try {
            std::error_code ec;
            if (fs::is_regular_file(archivo, ec) && fs::file_size(archivo, ec) == 0)
                return rechaza("el archivo está vacío.");
            // Two members of one name: which one is the report's is unknown.
            if (fs::is_regular_file(archivo, ec)) {
                std::vector<std::string> nombres = zip::list_members(archivo, common::limits_of_backup());
                for (auto& n : nombres) n = text::ucase(n);
                std::sort(nombres.begin(), nombres.end());
                if (const auto d = std::adjacent_find(nombres.begin(), nombres.end()); d != nombres.end())
                    return rechaza("contiene dos veces el miembro " + *d + ".");
            }
            extraidos =
                zip::extract_all(archivo, tmp->path(), {}, common::limits_of_backup(), common::progress_window_turns());
        } catch (const zip::ArchiveRefused& e) {
            // The people member is named as the user knows it, not by the folder it lay in.
            if (text::same_name(fs::path(e.member()).filename().string(), common::kPersonasRespaldo))
                return rechaza(common::motivo_de_rechazo(
                    zip::ArchiveRefused(e.reason(), std::string(common::kPersonasRespaldo), e.description()),
                    common::ClaseArchivo::Respaldo));
            return rechaza(common::motivo_de_rechazo(e, common::ClaseArchivo::Respaldo));
        } catch (const VbError& e) {
            const std::string motivo = common::falla_de_disco(e);
            MsgBox(motivo.empty() ? "El dictamen NO se restauró correctamente, el disco puede estar dañado, vuelva a "
                                    "intentar la operación."
                                  : "El dictamen NO se restauró: " + motivo + ". Sus archivos no se modificaron.",
                   vbInformation, common::gsTitulo);
            const std::string t = tmp->path().string();
            if (!tmp->remove()) agrega_directorios(t);
            return -1;
        }
        std::vector<std::string> rutas;
        for (const auto& p : extraidos) rutas.push_back(p.string());
        BackupMembers m = classify_members(rutas);
        if (m.libro.empty()) {
            MsgBox("El archivo " + archivo + " no contiene el libro de un dictamen, no se puede restaurar.",
                   vbInformation, common::gsTitulo);
            return -1;
        }
        const fs::path libro_extraido(m.libro);
        const std::string carpeta_extraida = libro_extraido.parent_path().string();
        const std::string nombre_libro = libro_extraido.filename().string();
        // The workbook is installed under its member's name: a hidden name is no report's.
        if (nombre_libro.front() == '.') {
            MsgBox("El archivo " + archivo + " no contiene el libro de un dictamen (" + nombre_libro +
                       " no es un nombre de libro válido), no se puede restaurar.",
                   vbInformation, common::gsTitulo);
            return -1;
        }

        // Free texts beside the workbook leave its folder first: the register text's folder
        // holds flat tables only.
        for (std::string* texto : {&m.d1, &m.ia, &m.in, &m.n1, &m.op}) {
            if (texto->empty() || fs::path(*texto).parent_path() != libro_extraido.parent_path()) continue;
            const fs::path aparte = tmp->path() / ".textos" / fs::path(*texto).filename();
            fs::create_directories(aparte.parent_path());
            rename_over(*texto, aparte.string());
            *texto = aparte.string();
        }

        // A report is its workbook and its register row, with its database once it has one: an
        // archive without one of them would install a report that never was, or remove the
        // database in place. (The database is looked for once the register text is checked.)
        const std::string registro_viejo =
            (libro_extraido.parent_path() / (libro_extraido.stem().string() + ".txt")).string();
        // An archive of the earlier release carries the register as the workbook's own text; one
        // with neither beside the workbook (another year's workbook, say) is no report's.
        if (!file_exists(carpeta_extraida + "/" + kEmpresaTxt) && !file_exists(registro_viejo))
            return rechaza("no trae el texto de registro del dictamen (" + std::string(kEmpresaTxt) + " o " +
                           fs::path(registro_viejo).filename().string() + ") junto a su libro " + nombre_libro + ".");

        RegisterText r;
        if (file_exists(carpeta_extraida + "/" + kEmpresaTxt)) {
            // Checked here, so that the refusal names the archive and not where it was unpacked.
            if (!package::fnValidaSuma(resolved_path(carpeta_extraida + "/" + kEmpresaTxt)))
                return rechaza("su texto de registro " + kEmpresaTxt +
                               " no pasa su verificación (está dañado o no es de un respaldo).");
            // The register text is the one flat table of a backup, decoded apart: any other text
            // the archive carries beside it (a README.TXT, say) is no part of the report and is
            // passed over, as it is never installed.
            const fs::path registro = tmp->path() / ".registro";
            fs::create_directories(registro);
            rename_over(resolved_path(carpeta_extraida + "/" + kEmpresaTxt), (registro / kEmpresaTxt).string());
            if (!pfCargaTextos(registro.string() + "/")) return -1;
            r = read_register_text((registro / "txt" / kEmpresaTxt).string());
        } else {
            r = read_register_lines(registro_viejo);
        }
        // The year names the destination folder and the master database: four digits only.
        if (r.ejercicio.size() != 4 || r.ejercicio.find_first_not_of("0123456789") != std::string::npos)
            return rechaza("su texto de registro no indica un ejercicio fiscal válido.");
        common::gsEjercicio = r.ejercicio;

        const std::string master = common::fnNombreMaster(common::gsEjercicio, "1");
        if (!file_exists(master)) {
            MsgBox("No se encontro el archivo " + master +
                       ". Verifique que exista y no este protegido contra escritura. Si no lo tiene instalado podrá "
                       "obtenerlo en la página del NUR (" +
                       common::kDireccionNur + ").",
                   vbInformation, common::gsTitulo);
            return -1;
        }
        // The one identity that decides what is replaced is the register text's short name: the
        // workbook must be that report's.
        const std::string corto = text::trim(r.valores[11]);
        if (!text::same_name(nombre_libro, corto + ".xls"))
            return rechaza("su libro " + nombre_libro + " no es el del dictamen " + corto +
                           " que indica su texto de registro.");
        const std::string destino = common::year_folder(common::gsEjercicio);
        // A folder the register cannot hold is refused before anything is replaced.
        if (const std::string larga = common::carpeta_fuera_del_registro(destino); !larga.empty()) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox("El dictamen NO se restauró: " + larga + " Sus archivos no se modificaron.", vbInformation,
                   common::gsTitulo);
            tmp->remove();
            return -1;
        }
        // The number the report gets: its own where the register holds it, else the next.
        int id_previsto = 0;
        bool registrado_hoy = false;
        {
            common::BaseAbierta registro(master, {.read_only = true});
            const std::string motivo = revisa_registro(*registro, r, destino);
            // The people an archive carries are data: checked and bounded before any is added.
            const std::string personas = motivo.empty() && !m.personas.empty()
                                             ? revisa_personas(*registro, m.personas, rfcs_del_registro(r),
                                                               fs::path(m.personas).filename().string())
                                             : std::string();
            const auto registrado = motivo.empty() ? id_registrado(*registro, r.valores[11]) : std::nullopt;
            registro.close();
            if (!motivo.empty()) return rechaza("en su texto de registro " + motivo);
            if (!personas.empty()) return rechaza(personas);
            id_previsto = registrado ? *registrado : common::fnSigIdEmpresa(master) + 1;
            registrado_hoy = registrado.has_value();
        }
        // A report may have no database yet, and its backup none; one without it never takes the
        // place of a report's database.
        if (m.base.empty() && file_exists(common::path_in(destino, common::report_db_name(id_previsto))))
            return rechaza("no trae la base de datos del dictamen, y restaurarlo quitaría la base de datos " +
                           common::report_db_name(id_previsto) + " del dictamen que está en " + destino + ".");
        const int16_t tipo = static_cast<int16_t>(text::val(r.valores[5]));

        // A database of the old platform is imported; it must be a report database of the year.
        std::string base_extraida = m.base;
        if (!base_extraida.empty() && db::jet_format(base_extraida) != db::JetFormat::None) {
            try {
                base_extraida = db::import_if_jet(base_extraida).string();
            } catch (const VbError& e) {
                return rechaza("su base de datos " + fs::path(m.base).filename().string() +
                               " es de la plataforma anterior y no se pudo importar: " + e.description());
            }
        }
        // What was unpacked must open as what it claims to be before anything is replaced. A
        // binary workbook of the old platform is never taken: it is rebuilt from the database.
        const bool libro_binario = es_libro_binario(m.libro);
        std::string motivo;
        if (libro_binario) {
            if (base_extraida.empty())
                motivo = "su libro " + nombre_libro +
                         " es de la plataforma anterior y el respaldo no trae la base de datos de la que se "
                         "reconstruye.";
        } else {
            motivo = revisa_libro(m.libro, common::gsEjercicio, tipo);
        }
        if (motivo.empty() && !base_extraida.empty()) {
            const std::string miembro = fs::path(m.base).filename().string();
            motivo = revisa_base(base_extraida, {"cuantitativos"}, miembro);
            if (motivo.empty()) motivo = revisa_anio_base(base_extraida, common::gsEjercicio);
            if (motivo.empty()) motivo = revisa_tipo_base(base_extraida, tipo, common::gsEjercicio);
            if (!motivo.empty() && base_extraida != m.base) {
                // The reason names the member, not its import.
                const std::string importada = fs::path(base_extraida).filename().string();
                if (const auto pos = motivo.find(importada); pos != std::string::npos)
                    motivo.replace(pos, importada.size(), miembro);
            }
        }
        // An archive is whole or refused: every member its list names must have come (a free
        // text it lacks would otherwise be taken from the report).
        if (const auto faltan = missing_members(rutas, carpeta_extraida); motivo.empty() && !faltan.empty())
            motivo = std::string(faltan.size() > 1 ? "le faltan " : "le falta ") + members_described(faltan) +
                     ", que su lista de miembros " + std::string(kListaRespaldo) + " nombra.";
        // Without its list (an earlier release's archive, or one that lost it) an archive never
        // takes away a free text the registered report has today that it does not carry (a file
        // under a number no report holds is no report's, and goes on the user's word).
        if (motivo.empty() && registrado_hoy && !carries_member_list(rutas, carpeta_extraida)) {
            const std::map<char, const std::string*> traidos{
                {'L', &m.d1}, {'A', &m.ia}, {'I', &m.in}, {'N', &m.n1}, {'O', &m.op}};
            std::vector<std::string> quitaria;
            for (const common::TextoLibre& t : common::kTextosLibres) {
                const std::string nombre = common::free_text_name(formato_id(id_previsto), t.sufijo);
                if (traidos.at(t.clave)->empty() && file_exists(common::path_in(destino, nombre)))
                    quitaria.push_back(nombre);
            }
            if (!quitaria.empty())
                motivo = "no trae su lista de miembros " + std::string(kListaRespaldo) + " ni " +
                         members_described(quitaria) + ", y restaurarlo quitaría " +
                         (quitaria.size() > 1 ? "esos archivos" : "ese archivo") + " del dictamen que está en " +
                         destino + ".";
        }
        if (!motivo.empty()) return rechaza(motivo);
        carpeta = destino;
        // An existing workbook keeps its spelling (the set replaces it under its own name); a new
        // one takes its member's: a restore never changes the case of a name.
        const std::string libro = resolved_path(destino + nombre_libro);

        // No file the set replaces or removes (the workbook, and the database and free texts of
        // the number the report gets) goes without the user's word.
        bool ocupado = file_exists(libro) || file_exists(common::path_in(destino, common::report_db_name(id_previsto)));
        for (const common::TextoLibre& texto : common::kTextosLibres)
            ocupado = ocupado || file_exists(common::path_in(
                                     destino, common::free_text_name(formato_id(id_previsto), texto.sufijo)));
        if (ocupado && MsgBox("El dictamen: " + libro + " ya existe, ¿desea sobreescribirlo?", vbYesNo,
                              common::kTituloAplicacion) == vbNo) {
            tmp->remove();
            MsgBox("El usuario cancelo la restauración.", vbInformation, common::gsTitulo);
            return -1;
        }
        if (!files::create_private_folders(resolved_path(destino))) throw vb_error(76, destino);
        // What a program killed with this report open left unsaved in the people every report
        // of the year shares goes back first, as a deletion does: once the workbook is replaced
        // nothing tells whether its journal was saved.
        data::person_journal::put_back_left(common::resolve_path(common::gsRutaInstalacion), libro);

        // The files and the register row go in as one set: a run stopped at any moment leaves
        // the old report or the new one, never a mix (restore_set.h).
        RestoreSet juego(destino);
        // The report number: the register's row of that short name, or the next free one, settled
        // again as the set commits. The register stays open until its row is written, after the
        // files are in place.
        common::BaseAbierta registro(master);
        int id = 0;
        if (auto encontrado = id_registrado(*registro, r.valores[11])) {
            id = *encontrado;
        } else {
            id = common::fnSigIdEmpresa(master) + 1;
            if (id > kIdMaximo) throw VbError(6, "El registro de dictámenes del ejercicio está lleno");
        }
        const std::string ids = formato_id(id);

        if (!libro_binario) {
            // The workbook names this installation's program folder before it goes in with the
            // set: a run killed after the commit never leaves the folder of the archive's origin.
            // One that its save refuses, or that would not open again, goes in not at all.
            try {
                nombra_carpeta_del_programa(m.libro, P, *registro);
            } catch (const xl::LockRefused&) {
                throw;
            } catch (const VbError& e) {
                if (e.number() != 1004 || e.cause() != 0) throw;
                return rechaza(e.description());
            }
            if (const std::string no_abre = revisa_que_abre(m.libro); !no_abre.empty()) return rechaza(no_abre);
            juego.replace(m.libro, libro);
        }
        const std::string base = common::path_in(destino, common::report_db_name(id));
        std::string base_en_juego;
        if (base_extraida.empty())
            juego.remove(base);
        else
            base_en_juego = juego.replace(base_extraida, base);
        const std::pair<const std::string*, std::string_view> textos[] = {
            {&m.d1, common::free_text_suffix('L')}, {&m.ia, common::free_text_suffix('A')},
            {&m.in, common::free_text_suffix('I')}, {&m.n1, common::free_text_suffix('N')},
            {&m.op, common::free_text_suffix('O')}};
        std::vector<std::pair<std::string, std::string>> textos_en_juego;
        for (const auto& [origen, sufijo] : textos) {
            const std::string texto = common::path_in(destino, common::free_text_name(ids, sufijo));
            if (origen->empty())
                juego.remove(texto);
            else
                textos_en_juego.emplace_back(juego.replace(*origen, texto), texto);
        }
        if (libro_binario) {
            // The workbook of the old platform is rebuilt from the restored database before the
            // set commits, as one of its files, with a private copy of the master database
            // holding the register row and the archive's people as they will stand; when it
            // cannot be built nothing is replaced.
            auto master_con_fila = [&](const std::string&) {
                const std::string copia =
                    (fs::path(juego.private_folder()) / fs::path(master).filename()).string();
                files::copy_file(resolved_path(master), copia);
                common::BaseAbierta fila(copia);
                db::Database::Transaction t(*fila);
                escribe_registro(*fila, r, static_cast<int16_t>(id), destino);
                if (!m.personas.empty())
                    agrega_personas(*fila, m.personas, rfcs_del_registro(r), std::string(common::kPersonasRespaldo));
                t.commit();
                fila.close();
                return copia;
            };
            if (const int16_t construido =
                    juego.build_workbook(base_en_juego, textos_en_juego, ids, master_con_fila, libro, tipo, 0);
                construido != 0) {
                registro.close();
                tmp->remove();
                set_mouse_pointer(MousePointer::Default);
                MsgBox(construido == RestoreSet::kCalculoExcesivo
                           ? "El dictamen NO se restauró: " + calculo_excesivo(nombre_libro) +
                                 " Sus archivos no se modificaron."
                           : "No fue posible abrir el archivo : " + libro + ", intentelo nuevamente.",
                       vbInformation, common::gsTitulo);
                return -1;
            }
        }
        // The report's people join this installation's master database with its register row:
        // those it already holds stay as they are.
        juego.register_row(master, r, static_cast<int16_t>(id), m.personas.empty() ? "" : juego.keep(m.personas));
        juego.numbered(r.valores[11], static_cast<int16_t>(id));
        juego.commit(&*registro);
        registro.close();
        // The people the master database already held with other values kept its own.
        const std::string exito =
            "El dictamen se restauró exitosamente." + aviso_de_personas_conservadas(juego.conservadas());

        if (libro_binario) {
            // Built for this installation; it opens for the user where it now stands.
            tmp->remove();
            MsgBox(exito, vbInformation, common::gsTitulo);
            report_services().open_for_user(libro);
            return 0;
        }
        tmp->remove();
        MsgBox(exito, vbInformation, common::gsTitulo);
        report_services().AccesoExcel(resolved_path(libro), true);
        return 0;
    } catch (const xl::LockRefused& e) {
        // The report's workbook is open in another program: nothing was replaced.
        set_mouse_pointer(MousePointer::Default);
        MsgBox(common::negativa_de_libro(e.site()), vbInformation, common::gsTitulo);
        return -1;
    } catch (const common::MaestraOcupada& e) {
        // Another program kept the register busy: nothing was replaced.
        set_mouse_pointer(MousePointer::Default);
        MsgBox("El dictamen NO se restauró: " + e.description() + ". Sus archivos no se modificaron.", vbInformation,
               common::gsTitulo);
        return -1;
    } catch (const VbError& e) {
        set_mouse_pointer(MousePointer::Default);
        if (e.number() == db::kErrFieldNotInTarget || e.number() == db::kErrItemNotFound) {
            MsgBox(
                "Debe salir del KORVEL y volver a entrar para que los archivos recientemente instalados sean "
                "registrados en la aplicación.",
                vbInformation, common::gsTitulo);
            return -1;
        }
        if (const std::string motivo = common::falla_de_disco(e); !motivo.empty()) {
            MsgBox("No se pudo terminar la restauración del dictamen: " + motivo + ".", vbInformation, common::gsTitulo);
            return -1;
        }
        MsgBox("Ocurrio el error: " + e.description(), vbInformation, common::gsTitulo);
        if (e.number() == kErrPathNotFound)
            MsgBox(
                "Alguno de los archivos del dictamen no se encontrarón, verifique las rutas de los archivos "
                "proporcionadas y vuelva a intentar la operación.",
                vbInformation, common::gsTitulo);
        else if (e.number() == kErrPermissionDenied)
            MsgBox("El directorio " + (tmp ? tmp->path().string() : std::string()) +
                       " no tiene permisos para ser borrado, o esta ocupado en este momento.",
                   vbInformation, common::gsTitulo);
        return -1;
    } catch (const std::exception& e) {
        MsgBox(std::string("Ocurrio el error: ") + e.what(), vbInformation, common::gsTitulo);
        return -1;
    }
}

}  // namespace korvel::lifecycle
