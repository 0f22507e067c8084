#pragma once
// The submission folio of a report and the upgrade of the register of reports.
//
// A folio is 20 characters: four groups of a number 0001..3200 in four digits followed by a
// capital letter B..Z (never A), "0417K2290B0001Z3200M". It is kept in the register column
// FOLIO_ENV of the report's row and in cell (8, 8) of the workbook's sheet "Contribuyente".
// Nothing checks that another report already holds the same folio.
#include <string>

#include "common/motor_libro.h"
#include "platform/files/files.h"
#include "platform/text/variant.h"

namespace korvel::common {

// Uniform numbers in [0, 1) from which a folio is drawn. The program uses the operating
// system's generator; tests put a fixed sequence in its place.
class FuenteAzar {
public:
    virtual ~FuenteAzar() = default;
    // The next number, at least 0 and below 1.
    virtual float siguiente() = 0;
};

// The operating system's generator (getrandom): 24 random bits over 2^24. Throws VbError 5
// when the system gives no random bytes. One object for the whole program.
FuenteAzar& azar_del_sistema();

// A folio from eight draws r1..r8 of `azar`, in that order: groups int(r * 3200) + 1 of r1, r3,
// r5, r7 and letters with code 65 + int(r * 25) + 1 of r2, r4, r6, r8 (single precision).
std::string fnGeneraFolio(FuenteAzar& azar);

// Gives the report being packaged a new folio: writes it into cell (8, 8) and "1" into cell
// (5, 8) of the sheet "Contribuyente" of the engine's active workbook (unprotected for the
// writes, protected again; the workbook is not saved), then into FOLIO_ENV of the register
// row EMP_ID = gnIdDictamen of gsRutaInstalacion + "master" + yy + ".mdb" (yy: the last two
// characters of gsEjercicio). Returns an empty Variant. Traps nothing: throws VbError 1004
// when the workbook cell cannot be written (the register is then not touched), 3021 when the
// register has no such row, and the database layer's errors.
Variant pfRegFolio(MotorLibro& motor, FuenteAzar& azar = azar_del_sistema());
// The same with the folio `folio` drawn already.
Variant pfRegFolio(MotorLibro& motor, const std::string& folio);

// The FOLIO_ENV of the register row EMP_ID = gnIdDictamen of the year's master database (Null
// when the row has none), and its writing back: a package that was not made leaves the row with
// the folio it had. Throw VbError 3021 when the register has no such row, and the database
// layer's errors.
Variant folio_registrado();
void registra_folio(const Variant& folio);

// A folio registered for a package that is not yet where the user finds it. Before the register
// takes the new folio, a record of the program folder (".folio-" + six characters + ".txt",
// held while it lives) names the register row, the folio it held and the new one, and later
// the package made, with its size and digest, and each output it goes to. Dropped before
// hecho(), it puts the earlier folio back; a record a killed program left is handled by the
// next start (devuelve_folios_pendientes), which keeps the new folio only where the last output
// the record names holds that package whole. The earlier folio goes back only over the new one: a register
// row another run has changed since keeps its folio.
//
// The workbook carries the folio too (cell (8, 8) of "Contribuyente", with the mark "1" in
// (5, 8)), and the package saves it before the package reaches its output: the record then names
// the workbook and what those cells held before (libro_por_guardar), and a put-back gives the
// workbook those values too, where its cell still holds the new folio, before the register's. A
// workbook that cannot be written then (another program holds it) keeps the record, and the
// register its new folio, for the next start: register and workbook always name one folio.
class FolioPendiente {
public:
    // The report's workbook and the values of its folio cells before the package wrote them.
    struct Libro {
        std::string ruta, folio, marca;
    };
    // The workbook open in the engine `motor` (its active workbook) as it stands now.
    static Libro libro_de(MotorLibro& motor);

    // Notes the register row EMP_ID = gnIdDictamen of gsEjercicio's master, its folio now and
    // `nuevo`, flushed to disk. Throws VbError 3021 when the register has no such row, 75 when
    // the record cannot be written, and the database layer's errors.
    explicit FolioPendiente(const std::string& nuevo, Libro libro = {});
    ~FolioPendiente();
    FolioPendiente(const FolioPendiente&) = delete;
    FolioPendiente& operator=(const FolioPendiente&) = delete;
    // The workbook given to the constructor is about to be saved with the new folio. Throws
    // VbError 75 when it cannot be noted.
    void libro_por_guardar();
    // The package with the new folio stands whole at `ruta`. Throws VbError 75 when it cannot
    // be read or noted.
    void paquete_en(const std::string& ruta);
    // The package noted by paquete_en is about to be moved to `destino`. Throws VbError 75 when
    // it cannot be noted, 5 before paquete_en.
    void paquete_ira_a(const std::string& destino);
    // The package is where the user finds it: the new folio stays.
    void hecho();

private:
    std::string ruta_, huella_;
    Libro libro_;
    files::Hold tenido_;
    bool hecho_ = false;
};

// The backup's mark of a workbook ("1" in cell (1, 9) of "Contribuyente"), which stands only
// with the backup's archive. A record of the program folder (".marca-" + six characters +
// ".txt", held while it lives), flushed before the workbook is marked, names the workbook and what
// that cell held; dropped before hecho(), the cell gets that value back where it still holds the
// mark (the workbook opened and saved), and a record a killed program left is handled so by the
// next start (devuelve_folios_pendientes).
class MarcaPendiente {
public:
    // Throws VbError 75 when the record cannot be written.
    MarcaPendiente(const std::string& libro, const Variant& antes);
    ~MarcaPendiente();
    MarcaPendiente(const MarcaPendiente&) = delete;
    MarcaPendiente& operator=(const MarcaPendiente&) = delete;
    // The archive stands: the mark stays.
    void hecho();

private:
    std::string ruta_;
    files::Hold tenido_;
    bool hecho_ = false;
};

// Handles the records of FolioPendiente and MarcaPendiente that ended programs left in the
// program folder `programa`: the register row and the workbook get their earlier folio back,
// unless the last output the record names holds the package whole, and a workbook its earlier
// mark; then the record goes. A record a live program holds, or a file without the record's
// mark, stays. Never throws.
void devuelve_folios_pendientes(const std::string& programa);

// Opens the workbook at `ruta` hidden through the engine and checks its folio (cell (8, 8) of
// "Contribuyente"). With an empty `folio`: the upper-cased cell value goes into `folio` and the
// workbook is shown to the user; an empty cell shows "El archivo proporcionado no tiene folio
// de envio" and closes the workbook. With a folio: when it equals the cell's value (trimmed,
// without regard to case) the workbook is shown; otherwise "El folio proporcionado no
// corresponde al archivo encontrado " + ruta is shown and the workbook is saved and closed.
// The engine lets go of its application afterwards (a shown workbook stays open for the user).
// Returns true when the workbook could be opened; false after "No se pudo abrir el archivo " +
// ruta. Messages carry gsTitulo and the information icon. Errors of the spreadsheet layer
// are not trapped.
bool pfBuscaDic(MotorLibro& motor, const std::string& ruta, std::string& folio);

// Lets go of an engine's application: a visible one with a workbook open stays open for the
// user (until its workbook is closed or left), any other is ended. `ExcApp` is empty afterwards.
void SueltaAplicacion(std::shared_ptr<xl::Application>& ExcApp);

// Upgrades the register table Empresa of every file of gsRutaInstalacion whose name begins
// with "MASTER" and ends with "MDB" (without regard to case), in the order the folder lists
// them: adds FOLIO_ENV Text(20) and ESP_TIPO Integer (default 0) where missing, and sets every
// Null ESP_TIPO to 0. A column that a table already has is passed over, so a second run
// changes nothing. Any other error is logged ("clsExcelN:AgregaCamposEmpresa") and ends the
// upgrade; the remaining files are not visited. Every file is locked again. Never throws.
void AgregaCamposEmpresa();

// The same upgrade decided column by column from each file's table definition: adds FOLIO_ENV
// (Text(20), zero-length allowed) and ESP_TIPO (Integer, default 0) where missing; leaves Null
// values of ESP_TIPO as they are. Errors as AgregaCamposEmpresa (same log label). Never throws.
void AgregaCamposEmpresaDAO();

}  // namespace korvel::common
