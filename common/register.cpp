/*
 * Keeps the register of reports in each fiscal year's master database, and creates and deletes the
 * reports it lists. The lookups open the master for one query and keep the value of the last
 * matching row; their failures are shown in a box, some also logged. Registration runs through
 * ValidaRegNuevo: it checks the name and folder widths, offers to replace a report already
 * registered (fnTraeMdb, then pfBorraDictamen), probes the folder, and then calls pfCreaDictamen.
 * pfCreaDictamen chooses the number and adds the row inside one EscrituraDelRegistro. Deletion
 * removes the workbook under its lock, then its side files, the report database and last the
 * register rows.
 */
#include "common/register.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "platform/db/database.h"
#include "platform/db/errors.h"
#include "platform/files/files.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/xl/lock_file.h"

namespace korvel::common {

namespace fs = std::filesystem;
using db::RecordsetType;

namespace {

// The highest usable report number: 32767 is the preview's copy.
constexpr int kIdReservado = kIdVistaPrevia;

// The trimmed year's last two characters, for example " 2008 " gives "08", which is the form
// master_name and catalogue_name receive here.
std::string dos_ultimos(const std::string& ejercicio) { return text::right(text::trim(ejercicio), 2); }

// Compares the numeric value of the text, so surrounding spaces do not stop "1997" from matching.
bool es_1997(const std::string& ejercicio) { return text::val(ejercicio) == 1997; }

// The register of a fiscal year: Maestra.mdb for 1997, Master<yy>.mdb for the others.
std::string ruta_master(const std::string& ejercicio) {
    return program_path(es_1997(ejercicio) ? std::string(kBaseMaestra) : master_name(dos_ultimos(ejercicio)));
}

// Pads the report number to four digits (7 gives "0007"); a Null or Empty field gives "" rather
// than a formatted zero.
std::string cuatro_digitos(const Variant& id) {
    if (id.is_null() || id.is_empty()) return "";
    return text::format(id, "0000");
}

// The largest report number below the reserved one; 0 for an empty register.
int16_t mayor_id(db::Database& base) {
    // Binding the limit keeps the scratch row out of the maximum: with rows 1, 2, 5 and 32767 the
    // query yields 5.
    const Variant tope(static_cast<int32_t>(kIdReservado));
    auto rs = base.open_recordset("SELECT max(emp_id) FROM [EMPRESA] WHERE emp_id < ?", RecordsetType::Dynaset,
                                  std::span<const Variant>(&tope, 1));
    // An empty table still returns one row whose max is Null, so both checks are needed to reach
    // 0.
    if (rs.eof() || rs.field(0).is_null()) return 0;
    return text::cint(rs.field(0));
}

// Widths of EMP_RUTA and EMP_NCORTO in the register, in characters.
constexpr std::size_t kAnchoCarpeta = kAnchoCarpetaRegistro;
// Matches the 15-character limit named in ValidaRegNuevo's message; pfCreaDictamen checks the same
// width.
constexpr std::size_t kAnchoNombre = 15;

// A short name names a file inside the report's folder: no separators, no "." or "..", no
// control characters, whatever the dialog let through.
bool es_nombre_simple(const std::string& nombre) {
    // Trimming first means " . " is refused like "."; spaces inside the name are allowed.
    const std::string limpio = text::trim(nombre);
    if (limpio.empty() || limpio == "." || limpio == "..") return false;
    for (const unsigned char c : limpio)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// The file of a report that its deletion may act on: the registered folder as the one resolver
// finds it (a year folder renamed to another case is still the report's), then the file by
// resolve_for_removal's rule, never one of two names that differ only in case.
std::optional<fs::path> por_borrar(const std::string& ruta) {
    const fs::path p(ruta);
    // A bare name has no folder to resolve, so it goes to resolve_for_removal as given.
    if (!p.has_parent_path()) return resolve_for_removal(p);
    // Only the folder goes through resolve_path; the file name is left for resolve_for_removal's
    // own matching rule.
    return resolve_for_removal(resolve_path(p.parent_path()) / p.filename());
}

// Deletes one file. Throws VbError 70 when it may not be deleted.
void borra_archivo(const fs::path& ruta) {
    std::error_code ec;
    // fs::remove with an error_code reports failure through ec instead of throwing, and reports no
    // error for a file that is already gone.
    fs::remove(ruta, ec);
    // Every failure becomes 70, which pfBorraDictamen turns into its "en uso" sentence.
    if (ec) throw vb_error(70);
}

}  // namespace

// The program's one version, shown by the main window and the about box and carried by the
// package trailer. The major number is the fiscal year the program serves ("2008.1.4" gives
// "08.1.04" in the trailer).
std::string version_programa() { return "2008.1.4"; }

std::string carpeta_fuera_del_registro(const std::string& carpeta) {
    // The count is taken on the trimmed folder, but the message quotes the folder as given. An
    // 80-character folder fits; 85 gives a message naming 85 and 80.
    const std::size_t largo = text::char_count(text::trim(carpeta));
    if (largo <= kAnchoCarpeta) return "";
    return "La ruta de la carpeta " + carpeta + " tiene " + std::to_string(largo) +
           " caracteres y el registro de dictámenes admite carpetas de hasta " + std::to_string(kAnchoCarpeta) +
           " caracteres.";
}

int16_t siguiente_id(db::Database& base) {
    // With 32766 registered, nuevo is 32767, which is not below the reserved number, so 0 (full)
    // is returned.
    const int nuevo = mayor_id(base) + 1;
    return nuevo < kIdReservado ? static_cast<int16_t>(nuevo) : int16_t{0};
}

// The description names only the file part of the path, so the user sees for example
// "Master08.mdb" rather than the whole folder.
MaestraOcupada::MaestraOcupada(const std::string& ruta)
    : VbError(db::kErrFileInUse,
              "la base de datos maestra " + fs::path(ruta).filename().string() + " está en uso por otro programa", 0,
              ruta) {}

EscrituraDelRegistro::EscrituraDelRegistro(db::Database& base, const std::string& ruta) {
    try {
        // t_ is an optional so that the transaction can be started inside the try. A file-in-use
        // error becomes MaestraOcupada; any other error passes through unchanged.
        t_.emplace(base, db::Database::Transaction::Kind::Write);
    } catch (const VbError& e) {
        if (e.number() == db::kErrFileInUse) throw MaestraOcupada(ruta);
        throw;
    }
}

// Returns the largest number itself, not the next one; the caller adds 1. Any exception, including
// the database failing to open, gives 0.
int16_t fnSigIdEmpresa(const std::string& ruta) {
    try {
        BaseAbierta base(ruta);
        return mayor_id(*base);
    } catch (const std::exception&) {
        return 0;
    }
}

std::string fnTipoDicPorId(int16_t id, const std::string& ejercicio) {
    std::string resultado;
    // Id 0 is never looked up and returns "" without opening the master.
    if (id == 0) return resultado;
    try {
        BaseAbierta base(fnNombreMaster(ejercicio, "1"));
        const Variant p(id);
        auto rs = base->open_recordset("select * from [EMPRESA] WHERE EMP_ID=?", RecordsetType::Dynaset,
                                       std::span<const Variant>(&p, 1));
        // When several rows share the id, the DIC_TIPO of the last one read is kept.
        for (; !rs.eof(); rs.move_next()) resultado = rs["DIC_TIPO"].text_or_empty();
    } catch (const VbError& e) {
        // A type mismatch is reported as a failure to close the database; any other error quotes
        // its description. Either way the value read so far is returned.
        MsgBox(e.number() == kErrTypeMismatch ? "Se genero un error al cerrar la base de datos."
                                              : "Se genero el error: " + e.description() + ".",
               vbInformation, gsTitulo);
    }
    return resultado;
}

std::string fnTraeTipoDic(const std::string& carpeta, const std::string& nombre, const std::string& ejercicio) {
    std::string resultado;
    if (carpeta.empty() || nombre.empty()) return resultado;
    try {
        BaseAbierta base(fnNombreMaster(ejercicio, "1"));
        db::Recordset rs;
        // The year test reads gsEjercicio, while the master opened is the one for ejercicio.
        // Before 2003 a folder holding a point is matched on EMP_RUTA alone, ignoring the short
        // name.
        if (text::val(gsEjercicio) < 2003 && carpeta.find('.') != std::string::npos) {
            const Variant p(carpeta);
            rs = base->open_recordset("select * from [EMPRESA] WHERE EMP_RUTA=?", RecordsetType::Dynaset,
                                      std::span<const Variant>(&p, 1));
        } else {
            const std::vector<Variant> p{Variant(carpeta), Variant(nombre)};
            rs = base->open_recordset("select * from [EMPRESA] WHERE EMP_RUTA=? AND EMP_NCORTO = ?",
                                      RecordsetType::Dynaset, p);
        }
        // As in fnTipoDicPorId, the last matching row's DIC_TIPO wins.
        for (; !rs.eof(); rs.move_next()) resultado = rs["DIC_TIPO"].text_or_empty();
    } catch (const VbError& e) {
        log_error("ModCompara:fnTraeTipoDic", e);
        MsgBox(e.number() == kErrTypeMismatch ? "Se genero un error al cerrar la base de datos."
                                              : "Se genero el error: " + e.description() + ".",
               vbInformation, gsTitulo);
    }
    return resultado;
}

std::string fnTraeMdb(const std::string& carpeta, const std::string& nombre, const std::string& ejercicio,
                      std::string& numero) {
    std::string resultado;
    if (carpeta.empty() || nombre.empty()) return resultado;
    try {
        // Opened read-only, since this lookup only reads the register.
        BaseAbierta base(fnNombreMaster(ejercicio, "1"), {.read_only = true});
        const std::vector<Variant> p{Variant(carpeta), Variant(nombre)};
        auto rs = base->open_recordset("select * from [EMPRESA] WHERE EMP_RUTA=? AND EMP_NCORTO = ?",
                                       RecordsetType::Dynaset, p);
        for (; !rs.eof(); rs.move_next()) {
            const std::string id = cuatro_digitos(rs["EMP_ID"]);
            // The path is built from the registered folder and the padded number, for example
            // folder + "0007" + kExtensionBase. `numero` follows the same last row.
            resultado = path_in(carpeta, id + std::string(kExtensionBase));
            numero = id;
        }
    } catch (const VbError& e) {
        log_error("ModCompara:fnTraeMdb", e);
        MsgBox(e.number() == kErrTypeMismatch ? "Se genero un error en el cerrado de la base de datos."
                                              : "Se genero el error: " + e.description() + ".",
               vbInformation, gsTitulo);
    }
    return resultado;
}

std::string fnNombreMaster(const std::string& ejercicio, const std::string& modo) {
    // Mode "0" has no 1997 rule and guards only the empty year; mode "1" delegates to ruta_master.
    if (modo == "0") return ejercicio.empty() ? "" : master_name(dos_ultimos(ejercicio));
    if (modo == "1") return ruta_master(ejercicio);
    return "";
}

std::string fnRutaMasterActual(const std::string& ejercicio) {
    return es_1997(ejercicio) ? program_path(kBaseMaestra) : program_path(master_name(gsEjercicio));
}

bool pfBorraDictamen(const std::string& ruta_base, const std::string& carpeta, std::string& nombre, const std::string&,
                     std::string& mensaje) {
    bool resultado = false;
    // The short name as passed is kept, because `nombre` is rewritten to the workbook file name
    // before validation, even on the paths that return early.
    const std::string recibido = nombre;
    nombre = text::trim(nombre) + ".xls";
    if (text::trim(recibido).empty() || ruta_base.empty()) {
        mensaje +=
            "Los nombres de los archivos no pueden ser espacios en blanco, verifique y vuelva a "
            "intentar la operación. ";
        return false;
    }
    if (!es_nombre_simple(recibido)) {
        mensaje += "El nombre corto del dictamen no es un nombre de archivo válido. ";
        return false;
    }
    try {
        // carpeta is joined without a separator, so it is expected to end in "/" as the register
        // stores it.
        const std::string libro = carpeta + nombre;
        if (const auto real = por_borrar(libro)) {
            // A workbook that a spreadsheet program holds open is in use; its lock is held
            // while it goes, so that nobody opens it meanwhile.
            std::optional<xl::LockFile> cerrojo;
            try {
                // Taking the lock fails when a spreadsheet program already holds the workbook.
                // Throwing 70 then sends control to the "en uso" sentence, before the database or
                // any register row is touched.
                cerrojo.emplace(*real);
            } catch (const xl::LockRefused& e) {
                // A lock that cannot be placed at all (a full disk) says nothing about who
                // has the workbook, and nobody else can lock it either: it goes unlocked.
                if (e.site().kind != xl::LockSite::Kind::Unplaceable) throw vb_error(70);
            }
            borra_archivo(*real);
            // Released only after the file is gone, so nobody can open the workbook between the
            // check and the deletion.
            cerrojo.reset();
            // This sentence replaces whatever `mensaje` held on entry; every later sentence is
            // appended to it.
            mensaje = "El archivo: " + libro + ", se elimino correctamente. ";
            resultado = true;
            // The validation reports of the workbook go with it: a later report of the same
            // name must not find them as its own.
            for (const char* reporte : {".cru", ".min", ".err"})
                if (const auto r = por_borrar(carpeta + text::trim(recibido) + reporte)) borra_archivo(*r);
        } else {
            mensaje = " El archivo: " + libro + ", no existe, no se puede eliminar. ";
        }
        // The report database is deleted whether or not the workbook was found.
        if (const auto real = por_borrar(ruta_base)) {
            borra_archivo(*real);
            resultado = true;
            mensaje += "El archivo: " + ruta_base + ", se elimino correctamente. ";
        } else {
            mensaje += "El archivo: " + ruta_base + ", no existe, no se puede eliminar. ";
        }
        // The free-text names are built from the database path without its last extension. A path
        // with no point skips them.
        if (const auto punto = ruta_base.rfind('.'); punto != std::string::npos) {
            const std::string base = ruta_base.substr(0, punto);
            for (const auto& texto : kTextosLibres) {
                const auto real = por_borrar(free_text_name(base, texto.sufijo));
                if (!real) continue;
                borra_archivo(*real);
                resultado = true;
                mensaje += "El archivo: " + real->string() + ", se elimino correctamente. ";
            }
        }
        // The rows are removed in the master of gsEjercicio, after the files, so a file that fails
        // to go leaves its row registered.
        BaseAbierta maestra(fnNombreMaster(gsEjercicio, "1"));
        long filas = 0;
        // Before 2003 every row with that short name goes, in any folder. From 2003 only the row
        // of this folder does. Both bind the name as received, untrimmed.
        if (text::val(gsEjercicio) < 2003) {
            const Variant p(recibido);
            filas = maestra->execute("DELETE FROM [EMPRESA] WHERE [EMP_NCORTO]=?", std::span<const Variant>(&p, 1));
        } else {
            const std::vector<Variant> p{Variant(carpeta), Variant(recibido)};
            filas = maestra->execute("DELETE FROM [EMPRESA] WHERE EMP_RUTA=? and [EMP_NCORTO] = ?", p);
        }
        if (filas > 0) resultado = true;
    } catch (const VbError& e) {
        // Deletions already made stay done, and resultado keeps any true set before the error.
        // Only the 53 and 70 cases reset the mouse pointer.
        if (e.number() == 53) {
            mensaje += "El archivo no existe, verifique los nombres de los archivos. ";
            set_mouse_pointer(MousePointer::Default);
        } else if (e.number() == 70) {
            mensaje += "El archivo seleccionado esta en uso, Intentelo mas tarde. ";
            set_mouse_pointer(MousePointer::Default);
        } else {
            mensaje += "Se presento el error: " + e.description() + ".";
        }
    } catch (const std::exception& e) {
        mensaje += "Se presento el error: " + std::string(e.what()) + ".";
    }
    return resultado;
}

std::string pfCopiaPersona(const std::string& rfc, const std::string& tipo, const std::string& destino) {
    const std::string origen = ruta_master(gsEjercicio);
    BaseAbierta fuente(origen);
    const std::vector<Variant> p1{Variant(tipo), Variant(rfc)};
    auto rs =
        fuente->open_recordset("SELECT * FROM Persona WHERE per_tpo =? AND per_rfc =?", RecordsetType::Dynaset, p1);
    // With no source row, the destination is never opened.
    if (rs.record_count() < 1) return "0";

    BaseAbierta copia(destino);
    const std::vector<Variant> p2{Variant(rfc), Variant(tipo)};
    auto rd = copia->open_recordset("SELECT * FROM Persona WHERE per_rfc =? AND per_tpo=?", RecordsetType::Dynaset, p2);
    if (rd.eof())
        rd.add_new();
    else
        rd.edit();
    // Columns are copied by position, so both Persona tables must list their columns in the same
    // order.
    for (int i = 0; i < rs.field_count(); ++i) {
        const Variant& v = rs.field(i);
        // A Null field counts as empty here too. Empty values become "" in Text and Memo columns
        // and Null elsewhere, so a blank date or number is stored as Null, not as an empty string.
        if (!v.text_or_empty().empty()) {
            rd.set_field(i, v);
        } else {
            const auto t = rd.field_type(i);
            rd.set_field(i, t == db::FieldType::Text || t == db::FieldType::Memo ? Variant("") : Variant::null());
        }
    }
    // Only kind "R" rows carry the program version in PER_DES, overwriting the value just copied.
    if (tipo == "R") rd.set_field("PER_DES", Variant(version_programa()));
    rd.update();
    return "1";
}

void pfBorraTabla(const std::string& ruta, const std::string& tabla) {
    try {
        BaseAbierta base(ruta);
        // has_table keeps an absent table from raising an error; any other failure is swallowed by
        // the empty catch.
        if (base->has_table(tabla)) base->drop_table(tabla);
    } catch (const std::exception&) {
    }
}

int16_t ValidaRegNuevo(const std::string& carpeta, const std::string& nombre, const std::string& ejercicio,
                       const std::string& item) {
    const std::string nombre_mayus = text::ucase(nombre);
    // The register's widths and a plain short name are checked before anything is touched,
    // so that the user learns which limit was passed.
    const auto rechaza = [&](const std::string& razon) -> int16_t {
        log_error("ModFunciones:ValidaRegNuevo", 5, razon);
        MsgBox(razon, vbInformation, kTituloAplicacion);
        return 0;
    };
    // The cheap checks run first, before the master is opened, and each is logged as error 5
    // together with its reason.
    if (!es_nombre_simple(nombre))
        return rechaza("El nombre corto del dictamen no puede contener \"/\", \"\\\" ni ser \".\" o \"..\".");
    if (text::char_count(nombre) > kAnchoNombre)
        return rechaza("El nombre corto del dictamen no puede tener más de 15 caracteres.");
    if (const std::string larga = carpeta_fuera_del_registro(carpeta); !larga.empty()) return rechaza(larga);
    try {
        std::string carpeta_vieja;
        {
            // The short name must be free in every folder: look without regard to case.
            db::OpenOptions exclusiva;
            // The exclusive read-only open is confined to this block, which holds only the lookup.
            exclusiva.exclusive = true;
            exclusiva.read_only = true;
            BaseAbierta maestra(program_path(master_name(gsEjercicio)), exclusiva);
            const Variant p(nombre_mayus);
            // Both sides are uppercased, so "abc" finds a row registered as "ABC" in any folder.
            auto rs = maestra->open_recordset("SELECT * FROM empresa where ucase(emp_ncorto) = ?",
                                              RecordsetType::Dynaset, std::span<const Variant>(&p, 1));
            if (!rs.eof()) {
                set_mouse_pointer(MousePointer::Default);
                // The default button is No, so pressing Enter keeps the existing report.
                if (MsgBox("Ya existe el dictamen  " + nombre_mayus + ",  desea reemplazarlo?",
                           vbYesNo + vbDefaultButton2, kTituloAplicacion) != vbYes)
                    return 0;
                set_mouse_pointer(MousePointer::Hourglass);
                // The replacement is looked up in the folder where the old report is registered,
                // not the folder chosen now.
                carpeta_vieja = rs["EMP_RUTA"].text_or_empty();
            }
        }

        // Prove that the folder takes a new file, with a probe of our own: the workbook's
        // path may hold someone's file.
        {
            // An empty folder probes the current directory; the folder is resolved as existing
            // files are found.
            const fs::path dir = resolve_path(carpeta.empty() ? "." : carpeta);
            std::string plantilla = (dir / ".korvel-prueba-XXXXXX").string();
            // mkstemp creates a fresh file with a unique name, so the probe never opens or
            // overwrites a file already in the folder.
            const int fd = ::mkstemp(plantilla.data());
            if (fd < 0) {
                const int err = errno;
                // A missing folder gives 76, refused access or a read-only file system gives 70,
                // and any other errno gives 75. The catch below logs it and returns 0.
                throw VbError(err == ENOENT || err == ENOTDIR ? 76
                              : err == EACCES || err == EROFS ? 70
                                                              : 75,
                              err == ENOENT || err == ENOTDIR ? "Path not found" : "Path/File access error");
            }
            // Three bytes are written to prove that writing works, not just creating. The probe is
            // unlinked whether or not the write succeeded.
            const bool escrito = ::write(fd, " \r\n", 3) == 3;
            ::close(fd);
            ::unlink(plantilla.c_str());
            if (!escrito) throw vb_error(61);
        }

        // With no registered duplicate, the new folder itself is searched for a row of this name.
        if (carpeta_vieja.empty()) carpeta_vieja = carpeta;
        std::string numero;
        const std::string base_vieja = fnTraeMdb(carpeta_vieja, nombre, gsEjercicio, numero);
        if (!base_vieja.empty()) {
            std::string nombre_viejo = nombre_mayus;
            std::string mensaje;
            // The uppercase name is passed and the deletion message is discarded. The report list
            // is refreshed only when something was deleted.
            if (pfBorraDictamen(base_vieja, carpeta_vieja, nombre_viejo, gsEjercicio, mensaje))
                fnLlenaListaDictamenes();
        }

        // From here a failure is reported by the generic message; errors thrown earlier reach the
        // catches below.
        if (pfCreaDictamen(carpeta, nombre, ejercicio, item)) return 1;
        MsgBox("Por el momento no fue posible crear un nuevo dictamen", vbInformation, kTituloAplicacion);
        return 0;
    } catch (const VbError& e) {
        log_error("ModFunciones:ValidaRegNuevo", e);
        // Only error 52 is shown to the user; every other error is just logged.
        if (e.number() == 52) MsgBox("El archivo se encuentra actualmente en uso.", vbInformation, kTituloAplicacion);
        return 0;
    } catch (const std::exception& e) {
        log_error("ModFunciones:ValidaRegNuevo", e);
        return 0;
    }
}

bool pfCreaDictamen(const std::string& carpeta, const std::string& nombre, const std::string& ejercicio,
                    const std::string& item) {
    // The same width and name rules are checked again, so a direct caller cannot store what the
    // register would truncate.
    if (!es_nombre_simple(nombre) || text::char_count(nombre) > kAnchoNombre ||
        text::char_count(text::trim(carpeta)) > kAnchoCarpeta) {
        log_error("ModFunciones:pfCreaDictamen", 5, "Nombre corto o carpeta no válidos: " + carpeta + nombre);
        return false;
    }
    try {
        const std::string codigo = fnTipoDeItem(item);
        // A non-numeric type code stops here silently, without a message.
        if (!text::is_numeric(Variant(codigo))) return false;
        {
            BaseAbierta catalogo(program_path(catalogue_name(dos_ultimos(ejercicio))));
            const Variant p(text::val(codigo));
            auto rs = catalogo->open_recordset("SELECT * FROM C_DICTAMEN where DIC_TIPO=?", RecordsetType::Dynaset,
                                               std::span<const Variant>(&p, 1));
            if (rs.eof()) {
                catalogo.close();
                std::string vacio;
                fnObtenMensaje(10, vacio, false);
                return false;
            }
            // Set from the catalogue before the row is added, so it changes even when registration
            // fails later.
            giTipoDictamen = text::cint(rs["dic_tipo"]);
        }

        const std::string carpeta_limpia = text::trim(carpeta);
        std::string base_nueva;
        {
            // The number is chosen and its row added in one write of the register: another
            // program registering at the same moment waits, and then takes the next number.
            const std::string m2 = ruta_master(ejercicio);
            BaseAbierta maestra(m2);
            // The write lock is taken before the number is read. Leaving the block without commit,
            // as both early returns do, drops the transaction uncommitted.
            EscrituraDelRegistro escritura(*maestra, m2);
            const int16_t nuevo = siguiente_id(*maestra);
            if (nuevo == 0) {
                maestra.close();
                MsgBox("No se puede generar el nuevo dictamen", vbCritical, gsTitulo);
                return false;
            }
            base_nueva = path_in(carpeta_limpia, report_db_name(nuevo));
            // The existence check is case-insensitive, so "0007.MDB" left by another year's report
            // also blocks number 7.
            if (exists_nocase(base_nueva)) {
                // Registers of other fiscal years number their reports too: never share a database.
                log_error("ModFunciones:pfCreaDictamen", 58,
                          "El archivo " + base_nueva + " pertenece a otro dictamen de la carpeta.");
                return false;
            }
            files::checkpoint("register: number chosen");
            auto rs = maestra->open_recordset("SELECT * FROM EMPRESA ");
            rs.add_new();
            rs.set_field("EMP_ID", Variant(nuevo));
            rs.set_field("DIC_TIPO", Variant(codigo));
            rs.set_field("EMP_RUTA", Variant(carpeta_limpia));
            rs.set_field("EMP_NCORTO", Variant(nombre));
            // PER_RFC is stored as a single space rather than empty.
            rs.set_field("PER_RFC", Variant(" "));
            rs.set_field("ESP_TIPO", Variant(giContribEspecial));
            rs.update();
            // Only after the commit are the number and row visible to other programs.
            escritura.commit();
        }

        gsBaseDictamen = base_nueva;
        const std::string libro = carpeta_limpia + nombre + ".xls";
        // A workbook already lying at the new path is removed, so the new report does not inherit
        // it; a failure here returns false even though the row is already committed.
        if (const auto real = por_borrar(libro)) borra_archivo(*real);
        return true;
    } catch (const std::exception&) {
        // MaestraOcupada and every other exception end here as false, without a message.
        return false;
    }
}

}  // namespace korvel::common
