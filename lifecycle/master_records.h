#pragma once
// The master records of a report installed from a report database: its register row
// (EMPRESA), its people (PERSONA, ADIREPR, ADICONTRI) and its audit firm (DESPACHO) move from
// the installed copy into the master database of the report's fiscal year, where the rest of
// the program looks for them. A person or firm the master database already holds keeps the
// installation's record there, which every report of the year packages: a restore adds only
// what it lacks and names what it kept with other values. For the package preview they are
// stored under preview keys so that the preview's people never overwrite real ones.
//
// Rows are copied column by column by position; a table has the same columns in the same
// order in a report database and in a master database. Values travel as bound parameters.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/register.h"
#include "platform/db/database.h"

namespace korvel::lifecycle {

// The report number of the package preview, and its workbook's short name.
inline constexpr int16_t IdVista = common::kIdVistaPrevia;
inline constexpr const char* kPreviewShortName = "VISUALIZADO";

// The preview key of a person or firm: the first 13 characters of its RFC followed by "V".
std::string ClaveVista(const std::string& rfc);

// Reads the registration row of the report database at `ruta`: returns its EMP_RUTA ("" when
// the row, its year or the master database cannot be read, `id` then 0), sets `id` to its
// EMP_ID, `nombre` to its EMP_NCORTO and gsEjercicio to the year of its CUA_DICT row (1997
// when empty). When the short name is registered in that year's master database, `registrado`
// becomes -1 and `id` the EMP_ID of the last such row. Never throws.
std::string fnLeeEmpresaBase(const std::string& ruta, int16_t& id, int16_t& registrado, std::string& nombre);

// The CUA_DES of the CUA_DICT row of the report database at `ruta`, "1997" when empty.
// Throws the layer's VbError (3021 when the row is missing).
std::string fnLeeCuaDict(const std::string& ruta, const std::string& no_usado = "");

// Copies every PERSONA row of the report database at `ruta` into the master database of
// gsEjercicio, keyed by its RFC in upper case without blanks around, all in one transaction: a
// person (RFC and kind) the master database lacks is added, one it holds stays as it is (the
// installation's own record, which the other reports of the year package). Mode 1 (preview)
// stores them under ClaveVista, replacing the preview's own rows, and marks the accountant's
// firm RFC with "V". "1" when the table had a row, "0" when none. Throws VbError; nothing is
// written then.
std::string fnCopiaPersonasMaster(const std::string& ruta, int16_t modo);

// The registration of an installed copy at `destino` in the master database open in `master`,
// in order: EMPRESA (under `id`, folder `carpeta`; gsEjercicio is set again from the copy),
// PERSONA, ADIREPR (from 2004), ADICONTRI (after 2004), DESPACHO. The people and the firm are
// keyed by their RFCs in upper case; those the master database already holds keep its values
// (fnCopiaPersonasMaster), and each whose values differ from the copy's is named, one line for
// the closing message, in `conservadas` (when given); the preview (mode 1) writes its own keys.
// The caller holds the transaction that makes them whole with the rest of its step: the real
// master's write of the report's set (restore_set.h), or a private copy's that the engine builds
// the workbook from. `destino` stays as it is (drop_moved_tables, once they are committed).
// Returns the report type (DIC_TIPO of the copy's row, 0 without one). Throws VbError.
int16_t register_master_records(db::Database& master, const std::string& destino, int16_t id,
                                const std::string& carpeta, int16_t modo,
                                std::vector<std::string>* conservadas = nullptr);

// Drops EMPRESA, PERSONA and DESPACHO from the installed copy at `destino`, whose records the
// master database now holds. Done again by a run that finishes a stopped one, it finds the rows
// already in place.
void drop_moved_tables(const std::string& destino);

// The master tables that hold a report's people, with the columns that identify a row: a person
// by its RFC and kind, the additional data by RFC, an audit firm by its RFC.
struct TablaPersonas {
    const char* tabla;
    std::initializer_list<const char*> clave;
};
inline constexpr TablaPersonas kTablasPersonas[] = {
    {"PERSONA", {"PER_RFC", "PER_TPO"}},
    {"ADICONTRI", {"PER_RFC"}},
    {"ADIREPR", {"PER_RFC"}},
    {"DESPACHO", {"DES_RFC"}},
};

// ---- what a step would change of a person the master database holds ----

// A row's values by column name, as read.
using ValoresDeFila = std::vector<std::pair<std::string, Variant>>;
ValoresDeFila valores_de_fila(const db::Recordset& rs);

// A column where a person's row that the master database holds and the row a step brings
// differ: its name and both values as text.
struct Diferencia {
    std::string columna, tenido, traido;
};
// The columns both rows have where their values differ, the person's data only: the key columns
// (PER_RFC, PER_TPO, DES_RFC) aside, and what no person sheet shows or writes (PER_DES, which a
// report database's copy of the representative stamps with the program's version, and the
// change mark PER_STATUS). An empty text and Null are alike, a number is compared as a number,
// and the firm an accountant names (DES_DES) without regard to case or the blanks around it.
std::vector<Diferencia> diferencias_de_fila(const ValoresDeFila& tenida, const ValoresDeFila& traida);

// A row of kTablasPersonas as the closing messages name it: "Contador PEGJ7605101P8",
// "Despacho DPA990101AB2", "Datos adicionales del representante legal ROLM7001019K5".
// `tipo` is PER_TPO for a PERSONA row.
std::string quien_es(std::string_view tabla, const std::string& rfc, const std::string& tipo = "");

// One line of a closing message for a person whose values differ: `quien`, then each column
// with its two values joined by `enlace` (` PER_NOM "A" <enlace> "B"`).
std::string linea_de_persona(const std::string& quien, const std::vector<Diferencia>& diferencias,
                             std::string_view enlace);

// The closing message's paragraph on the people a restore brought that the master database
// already held with other values ("" when none): the installation's own record is kept, so that
// the other reports of the year that name them still package what they packaged, and the
// restored workbook shows it.
std::string aviso_de_personas_conservadas(const std::vector<std::string>& lineas);

// Writes the people of report `id` of the master database `master` into a new database at
// `ruta` (replaced when it exists), each table with the master's own columns: the PERSONA rows
// and the additional data of every RFC the report's register row names, and the audit firms its
// people name (DES_DES). A backup carries it, since another installation's master database does
// not know them. No file is left when the register has no row `id` or its people no row.
// Throws VbError.
void exporta_personas(const std::string& master, int16_t id, const std::string& ruta);

// The most rows a backup's people database may hold, its tables together. A report names at
// most seven RFCs, each with a row or two of each kind and its additional data, and one audit
// firm: a few dozen rows.
inline constexpr long kMaxFilasPersonas = 1'000;

// Checks the people database at `ruta` (the backup's member `nombre`, as exporta_personas
// writes it) before a restore replaces anything: it holds tables only (no view, trigger or
// virtual table), each table of kTablasPersonas it has carries its key columns, all of them hold
// kMaxFilasPersonas rows at most, and every value of the rows that agrega_personas takes fits
// the column of `master` it goes to. Empty when sound; otherwise the reason in Spanish, naming
// the member ("su miembro Personas.dat ..."). The time it takes grows with the file's rows.
std::string revisa_personas(db::Database& master, const std::string& ruta, const std::vector<std::string>& rfcs,
                            const std::string& nombre);

// Adds to `master` the people the report names: the rows of the people database at `ruta` (the
// backup's member `nombre`) whose RFC is one of `rfcs` (PERSONA, ADICONTRI, ADIREPR) and the
// audit firms those people name (DESPACHO), those it does not hold yet, column by column by
// name, their RFCs (PER_RFC, DES_DES, DES_RFC) in upper case without blanks around, as the
// master keeps them; a row whose key (kTablasPersonas) the master already holds stays as it is,
// and is named in `conservadas` (when given), one line for the closing message, when the
// archive's values differ. Returns how many rows were added. Throws VbError (75 with
// revisa_personas's reason, naming the member, for a file it refuses); the caller holds the
// transaction.
int agrega_personas(db::Database& master, const std::string& ruta, const std::vector<std::string>& rfcs,
                    const std::string& nombre, std::vector<std::string>* conservadas = nullptr);

}  // namespace korvel::lifecycle
