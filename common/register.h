#pragma once
// The register of reports (table EMPRESA of the master database of each fiscal year) and the
// registration of a new report. A report is one register row, known by its number EMP_ID
// (1..32767; 32767 is kept for the restore's scratch report) or by its folder EMP_RUTA (ending
// in "/") and short name EMP_NCORTO. Its workbook is folder + short name + ".xls"; its report
// database is folder + report_db_name(EMP_ID) ("0001.mdb"); names as in program_names.h,
// existing files found through resolve_path.
//
// Every database is opened for one operation under the header lock (common/base_lock.h).
// Folder names, short names and RFCs travel as bound parameters. File names are looked up
// without regard to case.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/db/database.h"
#include "platform/text/vb_error.h"

namespace korvel::common {

// The most characters the register keeps of a report's folder (EMP_RUTA).
inline constexpr std::size_t kAnchoCarpetaRegistro = 80;

// Why `carpeta` cannot be a report's folder when it is longer than the register keeps (the
// folder and the limit named, for a message box); "" when it fits.
std::string carpeta_fuera_del_registro(const std::string& carpeta);

// The register number of the package preview's copy of a report: never a report of the user's,
// so no chooser lists it and no search finds it.
inline constexpr int16_t kIdVistaPrevia = 32767;

// The largest report number below 32767 in the register of the master database at `ruta`
// (callers add 1 for the next one); 0 for an empty register, one holding only the scratch row
// 32767, or any failure. Never throws.
int16_t fnSigIdEmpresa(const std::string& ruta);

// The next free report number of the register open in `base` (the largest below 32767, plus 1);
// 0 when the register is full. Read inside the write transaction that adds the report's row
// (EscrituraDelRegistro), so that no other program takes the same number meanwhile.
int16_t siguiente_id(db::Database& base);

// A register change refused because another program keeps the master database at `ruta` in a
// write of its own past the wait: VbError 3045 whose description says so in Spanish, naming the
// file ("la base de datos maestra Master08.mdb está en uso por otro programa").
class MaestraOcupada : public VbError {
public:
    explicit MaestraOcupada(const std::string& ruta);
};

// The write transaction in which a change of the register (the master database open in `base`,
// at `ruta`) is made whole with what goes with it: a report's new number and its row, the
// report's people. Its write lock is taken as it begins, so that two programs never choose one
// number, and what it reads stays as read until it commits; another program's write is waited
// for as the database layer waits for one, and one that outlasts the wait throws MaestraOcupada
// before anything is written. Rolled back when dropped uncommitted.
class EscrituraDelRegistro {
public:
    EscrituraDelRegistro(db::Database& base, const std::string& ruta);
    void commit() { t_->commit(); }

private:
    std::optional<db::Database::Transaction> t_;
};

// DIC_TIPO of the report numbered `id` in the register of fiscal year `ejercicio`, as text
// ("" for Null, no row, or id 0). A failure shows an information box (title gsTitulo) and
// returns what was read so far.
std::string fnTipoDicPorId(int16_t id, const std::string& ejercicio);

// DIC_TIPO of the report with that folder and short name ("" when either is empty or there is
// no row). Before 2003 (gsEjercicio), a folder holding a point is looked up by folder alone.
// A failure is logged ("ModCompara:fnTraeTipoDic"), shown, and returns what was read so far.
std::string fnTraeTipoDic(const std::string& carpeta, const std::string& nombre, const std::string& ejercicio);

// The report database path (folder + report_db_name(EMP_ID), as found on disk) of the report with that folder
// and short name, "" when either is empty or there is no row; `numero` receives the number in
// four digits (left unchanged without a row). Failures as fnTraeTipoDic ("ModCompara:fnTraeMdb").
std::string fnTraeMdb(const std::string& carpeta, const std::string& nombre, const std::string& ejercicio,
                      std::string& numero);

// The master database of a year. Mode "1": its path in the program folder (kBaseMaestra for
// 1997, otherwise master_name of the trimmed year). Mode "0": the file name alone (master_name,
// no 1997 rule; "" for an empty year). Other modes: "".
std::string fnNombreMaster(const std::string& ejercicio, const std::string& modo);

// The path of kBaseMaestra when `ejercicio` is 1997, otherwise of master_name(gsEjercicio), in
// the program folder.
std::string fnRutaMasterActual(const std::string& ejercicio);

// Deletes a report: its workbook (folder + trimmed name + ".xls"; `nombre` receives that file
// name), its report database `ruta_base`, its free-text files (the database path before its
// last point + each free text's suffix + ".txt", found without regard to case) and its register rows (before
// 2003 every row of that short name, from 2003 the row of that folder and name). `mensaje`
// collects one sentence per file deleted or missing. True when anything was deleted. A blank
// name or database path deletes nothing and returns false with the blank-names sentence. A
// workbook open in a spreadsheet program (its lock file present) is not deleted: the "en uso"
// sentence is added and the deletion stops there. Files are deleted in the registered folder
// as the resolver finds it (see resolve_for_removal); a short name that is not a plain file name deletes
// nothing. Never throws; shows nothing.
bool pfBorraDictamen(const std::string& ruta_base, const std::string& carpeta, std::string& nombre,
                     const std::string& ejercicio, std::string& mensaje);

// Copies the PERSONA row of `rfc` and kind `tipo` from the current year's master database into
// the database at `destino` (added, or replacing the row there), column by column by position;
// for kind "R" the copy's PER_DES is the program's version. "1" when copied, "0" when the
// source has no such row. Throws the layer's VbError on failure.
std::string pfCopiaPersona(const std::string& rfc, const std::string& tipo, const std::string& destino);

// Drops table `tabla` of the database at `ruta`; every error is ignored. `tabla` must be a
// table of that database (other names are refused without touching the file).
void pfBorraTabla(const std::string& ruta, const std::string& tabla);

// Registers a new report from the new-report dialog: `carpeta` (ending in "/"), `nombre` (the
// short name), `ejercicio` (four digits, also in gsEjercicio) and `item` (an ItemTipoDic entry,
// type code at columns 102-103). A short name that is not a plain file name, longer than 15
// characters, or a folder longer than 80 (the register's widths) is refused first, with a
// message naming the limit, before anything is touched. A short name already registered in any folder (compared
// without regard to case) is offered for replacement (Yes deletes that report first); the
// folder is proved writable with a probe file of our own. 1 when registered (gsBaseDictamen
// and giTipoDictamen set), 0 when not: the user answered No, the folder cannot be written,
// the master database is missing or busy (logged as "ModFunciones:ValidaRegNuevo"), or
// pfCreaDictamen failed ("Por el momento no fue posible crear un nuevo dictamen" shown).
int16_t ValidaRegNuevo(const std::string& carpeta, const std::string& nombre, const std::string& ejercicio,
                       const std::string& item);

// Adds the register row of a new report: the next number below 32767 (a full register shows
// "No se puede generar el nuevo dictamen"), the type code of `item`, which the catalogue must
// list (otherwise catalogue message 10), the trimmed folder, the short name, PER_RFC " " and
// ESP_TIPO giContribEspecial. The number is chosen and the row added in one write transaction
// (EscrituraDelRegistro): two programs that register at once get numbers of their own. Refuses
// (false, logged) when the report database the new number would name already exists in the
// folder (it belongs to a report of another fiscal year), or when the master database stays
// busy with another program's write. Sets giTipoDictamen and gsBaseDictamen and deletes a
// workbook file lying at the new path. True when the row was added; false otherwise. Never
// throws.
bool pfCreaDictamen(const std::string& carpeta, const std::string& nombre, const std::string& ejercicio,
                    const std::string& item);

// The program's version as the register stores it for a representative: "major.minor.revision".
std::string version_programa();

}  // namespace korvel::common
