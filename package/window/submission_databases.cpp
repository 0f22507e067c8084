/*
 * Checks, before a report is prepared for submission, that the program's database (.mdb) files can
 * be opened and written, shows one message box for the first problem found and returns its kind.
 * Each .mdb file in the installation folder is checked first for the owner's write bit and then
 * with access(). The year's catalogue must exist and hold at least one c_dictamen row, though a
 * catalogue BasesVistas finds unchanged is not reopened. Four more databases must exist and keep
 * the owner's write bit. Errors thrown along the way become messages naming the file then under
 * test.
 */
#include "package/window/submission_databases.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/base_lock.h"
#include "common/bases_vistas.h"
#include "common/fallas_de_disco.h"
#include "common/globals.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"

namespace korvel::package {

namespace fs = std::filesystem;

namespace {

// A file that stat cannot read counts as writable here, so the existence or access() checks that
// follow are the ones that report it.
bool solo_lectura(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

// Why a database file that is not marked read-only still cannot be written (its folder or disk
// is read-only, say), or "" when it can.
std::string no_se_escribe(const fs::path& p) {
    // access() catches what the mode bits miss, such as a read-only folder or disk; the errno of
    // the failed call becomes the cause text.
    if (::access(p.c_str(), W_OK) == 0) return {};
    return common::falla_de_disco(errno, p.string());
}

void falta(const std::string& ruta) {
    MsgBox("No se encontro el archivo " + ruta +
               ". Verifique que exista y no este protegido contra escritura. Si no lo tiene instalado podrá "
               "obtenerlo en la página del NUR (" +
               kPaginaNur + ").",
           vbInformation, common::gsTitulo);
}

void no_se_abre(const std::string& archivo) {
    MsgBox("No se puede abrir la base de datos " + archivo + ", verifique que el archivo no este como SOLO LECTURA",
           vbInformation, "");
}

}  // namespace

bool fnValidaBasesEnvio() { return revisa_bases_envio() == FallaBases::Ninguna; }

FallaBases revisa_bases_envio() {
    // Holds the path of the database being checked so the catch blocks can name it; it stays empty
    // during the folder scan.
    std::string bajo_prueba;
    try {
        for (const auto& e : fs::directory_iterator(common::gsRutaInstalacion)) {
            const std::string n = e.path().filename().string();
            // The last three characters are compared after upper-casing, so "Datos.mdb" and
            // "DATOS.MDB" both pass.
            if (!e.is_regular_file() || text::ucase(text::right(n, 3)) != "MDB") continue;
            if (solo_lectura(e.path())) {
                no_se_abre(n);
                return FallaBases::Escritura;
            }
            if (const std::string causa = no_se_escribe(e.path()); !causa.empty()) {
                MsgBox("No se puede abrir la base de datos " + n + ": " + causa + ".", vbInformation, common::gsTitulo);
                return FallaBases::Escritura;
            }
        }
        const std::string& anio = common::gsEjercicio;
        bajo_prueba = common::program_path(common::catalogue_name(anio));
        const fs::path catalogo = bajo_prueba;
        if (!fs::is_regular_file(catalogo)) {
            falta(bajo_prueba);
            return FallaBases::Instalacion;
        }
        // A catalogue unchanged since it was found with report types still has them: it is not
        // opened again.
        common::BasesVistas vistas("catalogo");
        if (!vistas.al_dia(catalogo.string())) {
            common::BaseAbierta base(catalogo.string());
            // A snapshot with no rows means no report type was captured, so there is nothing to
            // submit.
            if (base->open_recordset("SELECT * FROM c_dictamen", db::RecordsetType::Snapshot).eof()) {
                MsgBox("No existe información de dictamenes, debe de capturar un dictamen para poder envíar.",
                       vbCritical, "");
                return FallaBases::Instalacion;
            }
            // The stamp is taken before the handle closes and recorded only when one was obtained;
            // without it the catalogue is opened again on the next check.
            const auto h = common::BasesVistas::toma(catalogo.string());
            base.close();
            if (h) vistas.anota(catalogo.string(), *h);
        }
        vistas.guarda();
        // These four are not tested with access(), only for existence and the owner's write bit.
        for (const std::string& nombre : {common::master_name(anio), common::mapping_name(anio),
                                          common::templates_name(anio), std::string(common::kBaseFuente)}) {
            bajo_prueba = common::program_path(nombre);
            const fs::path p = bajo_prueba;
            if (!fs::is_regular_file(p)) {
                falta(bajo_prueba);
                return FallaBases::Instalacion;
            }
            if (solo_lectura(p)) {
                no_se_abre(bajo_prueba);
                return FallaBases::Escritura;
            }
        }
        return FallaBases::Ninguna;
    } catch (const VbError& e) {
        // Error 3051, raised while a database is under test, is shown as the missing-file message
        // for that path.
        if (e.number() == 3051) {
            falta(bajo_prueba);
            return FallaBases::Instalacion;
        }
        MsgBox("No se puede abrir la base de datos " + bajo_prueba + ": " + common::falla_de_base(e, bajo_prueba) + ".",
               vbInformation, common::gsTitulo);
        // A VB error that falla_de_disco turns into a disk cause means the file cannot be written;
        // any other error means a broken installation.
        return common::falla_de_disco(e).empty() ? FallaBases::Instalacion : FallaBases::Escritura;
    } catch (const std::exception& e) {
        MsgBox("No se puede abrir la base de datos " + bajo_prueba + ": " + common::falla_de_base(e, bajo_prueba) + ".",
               vbInformation, common::gsTitulo);
        return FallaBases::Instalacion;
    }
}

}  // namespace korvel::package
