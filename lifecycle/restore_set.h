#pragma once
// A restore's files and register row, put in place as one set, so that a run killed at any
// moment leaves either the old report whole or the new one whole.
//
// The new files are first moved into a private folder of the destination folder
// (".restauracion-" + six characters). The set then takes the register's write (the master
// database's write transaction, common::EscrituraDelRegistro): a master database that another
// program keeps busy refuses the set there, with nothing replaced. Under it the report's number
// is settled, the plan of the set ("plan.txt": the names to replace, the names to delete and the
// register row to write) is written there whole and flushed: from that moment the set goes
// ahead. Each staged file is renamed over its name (a name that is a symbolic link stays one:
// the file it leads to gets the new file, as a save through the link does), the names to delete
// go, the folder is flushed, the register row and the people are written and committed together,
// and the plan and the private folder are removed. A run killed before the plan stands has changed nothing of the
// user's (the next start removes the folder); one killed after it is carried out to its end by
// the next start (finish_restore_sets). Every step may be done twice. The private folder is
// held (files::Hold) while its run lives: another program's start, or another restore into the
// same folder, passes over it.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lifecycle/backup.h"
#include "platform/files/files.h"
#include "platform/xl/lock_file.h"

namespace korvel::db {
class Database;
}

namespace korvel::lifecycle {

class RestoreSet {
public:
    // Finishes the sets of `carpeta` (the destination folder, ending in "/") that stand with a
    // plan, then makes the private folder there. Throws VbError 75 when it cannot be made. The
    // master database must not be held open meanwhile (a finished set writes its register row).
    explicit RestoreSet(const std::string& carpeta);
    // Removes the private folder, unless a plan was written and could not be carried out: the
    // next start then finishes it.
    ~RestoreSet();
    RestoreSet(const RestoreSet&) = delete;
    RestoreSet& operator=(const RestoreSet&) = delete;

    // `origen` becomes the file `destino` of the folder (an existing file of that name in any
    // letter case is replaced; where that name is a symbolic link, the file it leads to):
    // moved into the private folder now, or copied when it lies on another file system. Returns
    // the staged file's path. Throws VbError (75 with the reason for a link to nothing). A
    // workbook (".xls") the set replaces or removes is held with its lock file until the set is
    // in place: xl::LockRefused (VbError 70) when another program holds it, before anything is
    // replaced; one it replaces gives the new file its mode.
    std::string replace(const std::string& origen, const std::string& destino);
    // The same with a copy of `origen`, which stays where it is.
    std::string copy(const std::string& origen, const std::string& destino);
    // A copy of `origen` in the private folder that replaces nothing: work the set does on a
    // file before it knows where the file goes, or a file the register work reads. Returns its
    // path, which replace() may then put in place. Throws VbError.
    std::string keep(const std::string& origen);
    // The file `destino` of the folder (in any letter case) goes with the set; nothing when
    // missing.
    void remove(const std::string& destino);
    // The register work done once the files are in place, in the register's write, one of two
    // kinds. A restored archive: the row of the short name r.valores[11] in the master database
    // `master` (or a new one), under `id` and the folder (escribe_registro), and with it the
    // people of the row's RFCs from the archive's people database `personas` (a file keep()
    // made; none when empty) that the master database does not hold yet (agrega_personas).
    void register_row(const std::string& master, const RegisterText& r, int16_t id, const std::string& personas = "");
    // An installed report database `base` (a file of the set, or one kept in the private
    // folder): its master records move into the master database of `ejercicio`
    // (register_master_records with `id`, `carpeta`, `modo`).
    void master_records(const std::string& ejercicio, const std::string& base, int16_t id, const std::string& carpeta,
                        int16_t modo);
    // The report's number is settled in the register's write as the set commits: the number of
    // the register's last row of the short name `corto` (compared without regard to case), or
    // else the next free one, so that two programs restoring at once never take one number.
    // `previsto`, the number the set's files were named by (its database, "0005.mdb", and free
    // texts, "0005OP.txt"), and the `id` given above, give way to it: those files go in under
    // the settled number's names, which must hold nothing (VbError 58 otherwise, before
    // anything is replaced). Without a call the number given is kept (the preview's).
    void numbered(const std::string& corto, int16_t previsto);

    // The set's private folder (no trailing "/"): work that goes with the set, such as a
    // workbook built before the set commits, may use a folder inside it; it goes with the set.
    const std::string& private_folder() const { return privada_; }

    // Builds the report's workbook before the set commits, as one of the set's files, so that a
    // kill leaves the old report whole or the new one whole, workbook included. The report
    // database `base` and the free texts `textos` (file, installed path) are copied into a
    // folder inside the private folder under the report number `id` ("0003"); `master_para`,
    // given that copy's path, answers the master database the engine reads the register row
    // and the people from: a private copy, named as the master database is, holding them as
    // they will stand. The engine builds the workbook there (preview flag `vista`), under the
    // bound of a workbook taken in from outside (xl::CalculationBound), and it is staged to
    // replace `libro`. Returns the engine's result: 0 when built; otherwise the engine has told
    // the user and nothing is staged; kCalculoExcesivo when the workbook's calculation passed
    // the bound (the caller tells why: calculo_excesivo). Throws VbError.
    static constexpr int16_t kCalculoExcesivo = -32768;
    int16_t build_workbook(const std::string& base, const std::vector<std::pair<std::string, std::string>>& textos,
                           const std::string& id,
                           const std::function<std::string(const std::string& copia)>& master_para,
                           const std::string& libro, int16_t tipo, int16_t vista);

    // Takes the register's write, settles the number, writes the plan, then puts the files in
    // place and does the register work, committed with the write: the archive's row goes into
    // `registro` (the master database, held open by the caller; else the set opens it). Returns
    // the report type that the master records give (0 for an archive's row). Throws VbError; a
    // master database that another program keeps busy past the wait throws
    // common::MaestraOcupada, and an archive's row that the register cannot take
    // (revisa_registro) VbError 3163 with the reason, both before the plan stands, so nothing is
    // replaced; a failure after the plan stands leaves the set for the next start.
    int16_t commit(db::Database* registro = nullptr);
    // After commit: the people the set brought that the master database already held with other
    // values, kept as it holds them (agrega_personas, register_master_records), one line each
    // for the closing message (aviso_de_personas_conservadas).
    const std::vector<std::string>& conservadas() const { return conservadas_; }

    // A file of the set: its staged name in the private folder, its name in the folder, and the
    // file that name leads to when it is a symbolic link ("" when it is none).
    struct Preparado {
        std::string preparado, nombre, enlazado;
    };

private:
    void renumera(db::Database& m);
    std::string stage(const std::string& origen, const std::string& destino, bool mover);
    void retiene(const std::string& nombre);
    std::string carpeta_, privada_;
    files::Hold tenida_;  // the private folder, held while the set lives
    // The workbooks the set replaces or removes, held until it is in place, and their names.
    std::vector<xl::LockFile> cerrojos_;
    std::vector<std::string> retenidos_;
    std::vector<Preparado> archivos_;
    std::vector<std::string> borrar_;
    std::string master_;
    std::string corto_;  // the short name whose number the register settles; "": the number given
    RegisterText registro_;
    int16_t id_ = 0;
    // The master records of an installed database: its year, file name, folder text and mode.
    std::string ejercicio_, base_, carpeta_registro_;
    bool base_privada_ = false;
    int16_t modo_ = 0;
    std::string personas_;  // the archive's people, kept in the private folder
    std::vector<std::string> conservadas_;
    int guardados_ = 0;  // files staged so far, which name the next one
    bool pendiente_ = false;
};

// Writes a restored report's register row into the master database `base`: the last row of
// its short name (only that one), or a new row, under `id` and folder `carpeta`.
void escribe_registro(db::Database& base, const RegisterText& r, int16_t id, const std::string& carpeta);

// Checks, before anything is replaced, that escribe_registro can write every value of `r` and
// the folder `carpeta` into the EMPRESA table of `base`: each text within its column's width,
// the report type and the special situation whole numbers of their column's range, the short
// name a plain file name. Empty when it can; otherwise the reason in Spanish, naming the field.
std::string revisa_registro(db::Database& base, const RegisterText& r, const std::string& carpeta);

// Finishes the sets that killed runs left in `carpeta` (a folder ending in "/"): one with its
// plan is carried out to its end (files, then the register row), one without is removed. A
// set a live run holds is passed over.
// Never throws; a set that cannot be finished for a passing cause (a locked or missing master
// database, a full disk) stays for the next start, and the log says why; one whose register row
// the register refuses by its values (too long, not a number) never could be finished and is
// dropped, logged once.
void finish_restore_sets(const std::string& carpeta);

}  // namespace korvel::lifecycle
