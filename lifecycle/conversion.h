#pragma once
// Conversion of a report of fiscal year Y into a report of year Y+1.
//
// The driver pfGuardarComo registers the new report in the master database of Y+1 (its row
// copied from the old one under a new short name), copies the report's people there
// (CopiarPersona), writes the old workbook out as a package of flat tables and has the package
// loader turn it into a temporary report database, fills a new report database from it
// through the mapping table Transforma of Trans<yy>.mdb (CopiaDatosde), adds the
// economic-sector rows, moves the program's fiscal year to Y+1 and has the workbook engine
// build the new workbook in a private folder, from a private copy of the master database of
// Y+1 that holds the new row and the people. The new database and workbook are then renamed
// into place (through a name that is a symbolic link, into the file it leads to) and the
// register row and the people committed last, in one write of the register that settles the
// new report's number (another program may have registered a report under the one picked
// first: the files then go in under the settled one), so that a run stopped at any moment
// leaves either no new report, the master database's people as they were, or a whole one; a
// workbook that cannot be built, a workbook another program holds and a master database
// another program keeps busy leave no new report and the fiscal year at Y. The five free texts
// go with the report under its new number. The detail of the mapping goes to the new report's
// conversion log in the program folder (common::conversion_log_name), with every value or free text of the old report that the
// new one does not receive (listed there and in the summary, counted in the closing message);
// mapping errors go to Korvel.Log and are counted in the closing summary.
#include <cstdint>
#include <filesystem>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/base_lock.h"
#include "data/person_journal.h"
#include "platform/db/database.h"

namespace korvel::lifecycle {

// ---- the people of a report ----

// Brings the people named by report `id`'s EMPRESA row of the master database `origen` into
// the master database `destino`: the taxpayer's (PER_RFC) PERSONA row of kind "E", the
// accountant's (PER_RFC2) of kind "C" and the representative's (PER_RFC3) of kind "R", never
// another kind of row of those RFCs; the taxpayer's ADICONTRI (fiscal year gsEjercicio after
// 2004), the representative's ADIREPR (from 2004) and the audit firm (DESPACHO of the
// accountant's DES_DES). A row the target lacks is added with every value the source holds,
// column by name; a row the target already holds (the same RFC and kind, another report's person
// of that year) keeps the target's values, so that a saved value of the next year is never
// replaced by an older one and no column the source lacks is blanked. Every RFC is keyed in the
// target in upper case without blanks around (common::clave_rfc). A person the source lacks
// leaves the target as it was; a row the target refuses is dropped. `extension` receives the
// PER_EXT ("0" when it is Null) of the taxpayer as the target then holds it, unchanged when the
// source has no taxpayer row. Returns true. The rows are written in one transaction: a VbError
// thrown midway (the layer's) leaves the target as it was.
bool CopiarPersona(const std::string& origen, const std::string& destino, int32_t id, std::string& extension);

// The same on master databases the caller holds open, inside the caller's transaction on
// `destino` (none is begun or committed here), so that the caller can write its own rows in
// the same commit. A representative added keeps his nationality's meaning in the target: a
// stored letter other than "N" (national) and "S" (foreign), which every reader takes for
// foreign, is written there as "S"; each such change is appended to `cambios` (when given) as a
// line for the conversion's summary. Each row the target held and kept whose values differ from
// the source's is appended to `conservadas` (when given), one line naming it and each column
// where they differ (lifecycle::diferencias_de_fila), for the closing message.
bool CopiarPersona(db::Database& origen, db::Database& destino, int32_t id, std::string& extension,
                   std::vector<std::string>* cambios = nullptr, std::vector<std::string>* conservadas = nullptr);

// The new report's workbook `libro`, whose people live in the master database `master`, takes
// the people rows it names as a workbook that fills a person's sheet does: a row of that year
// that another workbook's entries made and have not saved stays once the converted report
// stands, whatever that workbook does next. `toma` notes the rows report `id` of `origen` (the
// year `anio`'s master database) names, before `libro` is put in place; `guardado`, once the
// report and its people are committed, keeps them as the saved workbook's. Left without
// `guardado` (the conversion stopped), the notes go back as an unsaved workbook's do. Never
// throws: a take that cannot be noted is logged.
class TomaDePersonas {
public:
    TomaDePersonas(std::filesystem::path libro, std::filesystem::path master);
    ~TomaDePersonas();
    TomaDePersonas(const TomaDePersonas&) = delete;
    TomaDePersonas& operator=(const TomaDePersonas&) = delete;

    void toma(db::Database& origen, int32_t id, const std::string& anio);
    void guardado();

private:
    data::person_journal::Journal diario_;
    bool guardado_ = false;
};

// ---- the data of a report ----

// The start of each line of the conversion log that names a value or free text of the old
// report that the new one does not receive.
inline constexpr std::string_view kDatoNoConvertido = "Dato no convertido : ";

// What one conversion counts: annex tables created, index rows added, mapping rows that failed;
// and, one line each (its sheet, cell and row, the value as it was and why), the values of the
// old report that the new one does not receive. Each line is in the conversion log too.
struct MappingCounts {
    int16_t anexos = 0;
    int16_t indices = 0;
    int16_t errores = 0;
    std::vector<std::string> no_convertidos;
};

// The state of one run of the mapping: the source and target report databases held open, the
// source tables read once, and the target rows gathered until they are written in one pass.
// The key a sheet of the old workbook shows in column A for the row of an IND_NUM ("081050"),
// "" when unknown: a value not carried is listed by it where the index table does not name its
// row.
using ClaveDeRenglon = std::function<std::string(const std::string& hoja, float indice)>;

class MappingRun {
public:
    // Opens both databases (header lock discipline) and begins the run's transaction on the
    // target. Throws VbError.
    MappingRun(const std::string& origen, const std::string& destino, std::string ejercicio, int16_t tipo,
               std::string log, MappingCounts& cuenta);
    // Works on databases the caller holds open, inside the caller's transaction on `destino`:
    // termina then neither commits nor closes them.
    MappingRun(db::Database& origen, db::Database& destino, std::string ejercicio, int16_t tipo, std::string log,
               MappingCounts& cuenta, ClaveDeRenglon clave_de = {});
    ~MappingRun();
    MappingRun(const MappingRun&) = delete;
    MappingRun& operator=(const MappingRun&) = delete;

    db::Database& origen() { return *origen_db_; }
    db::Database& destino() { return *destino_db_; }
    // After the mapping rows: every value of a source annex table that no mapping row named
    // (apart from the cells of formulas) goes to the target cell of the same column in the
    // row of the same index key, where the target has that row and the mapping carries into
    // that cell (a row the user added in the old year whose key the new year has); any other
    // is not carried and is listed, with its sheet and cell, in `no_convertidos` and the
    // conversion log.
    void lleva_no_mapeados();
    // Writes the gathered target rows (a row that the table refuses whole is written cell by
    // cell; each cell refused is listed as not carried), commits the run's own transaction,
    // appends the conversion log lines to the log file, then closes the databases the run
    // opened.
    void termina();

private:
    friend void CopiaElValor(MappingRun&, const std::string&, const std::string&, const std::string&,
                             const std::string&, const std::string&, const std::string&, const std::string&);
    struct TablaOrigen;
    struct TablaDestino;
    // The source cell of a value: its table (a key of origenes_), row and column number, and the
    // row's key as its index table names it (in renglones_; null for none).
    struct Origen {
        const std::string* tabla;
        float indice;
        int columna;
        const std::string* renglon;
    };
    // A value gathered for a target cell, with the source cell it comes from.
    struct Celda {
        Variant valor;
        Origen origen;
    };
    // Gathers `valor` for the cell (k, column) of `d`, the column given with its width (0 for a
    // column that is not text); a text longer than the column is listed as not carried instead.
    // True when gathered.
    bool pon(TablaDestino& d, float k, const std::pair<const std::string, int>& columna, const std::string& valor,
             const Origen& origen);
    // Lists the value of cell `origen` as not carried, with `motivo`.
    void no_llevado(const Origen& origen, const std::string& valor, const std::string& motivo);
    TablaOrigen* tabla_origen(const std::string& nombre);
    TablaDestino* tabla_destino(const std::string& nombre);
    void crea_tabla(const std::string& nombre);
    struct Ultima;
    // The table name of annex number `anexo`, remembered in `u` for the next row.
    const std::string& tabla_de(Ultima& u, const std::string& anexo);
    void escribe_log(const std::string& linea);

    std::unique_ptr<common::BaseAbierta> origen_, destino_;  // empty when the caller holds them
    db::Database* origen_db_;
    db::Database* destino_db_;
    std::unique_ptr<common::BaseAbierta> catalogo_;  // opened at the first annex table created
    // Every change to the target is one transaction, committed by termina (or by the caller).
    std::unique_ptr<db::Database::Transaction> transaccion_;
    std::string lineas_log_;  // conversion log lines, appended to the file by termina
    std::string ejercicio_;
    int16_t tipo_;
    std::string log_;
    MappingCounts& cuenta_;
    std::map<std::string, std::unique_ptr<TablaOrigen>> origenes_;
    std::map<std::string, std::unique_ptr<TablaDestino>> destinos_;
    // What the mapping rows name on the target side: the target table of each source table,
    // and per target table the index of each row key and the cells carried into.
    struct MapaDestino {
        std::map<std::string, float> indices;            // row key (the label) -> IND_NUM
        std::set<std::pair<float, std::string>> celdas;  // (IND_NUM, column)
    };
    std::map<std::string, std::string> destino_de_;  // source table -> target table
    std::map<std::string, MapaDestino> mapa_destino_;
    // The tables of the last lookups: the mapping rows come grouped by annex, so most rows
    // ask for the same tables as the row before.
    struct Ultima {
        std::string anexo;  // the annex number as the mapping row gives it
        std::string tabla;  // its table name
    };
    Ultima ultima_o_, ultima_d_;
    std::deque<std::string> renglones_;  // the row keys that values listed or gathered name
    const std::string* origen_visto_ = nullptr;  // the name of origen_ultimo_ (in origenes_)
    TablaOrigen* origen_ultimo_ = nullptr;
    const std::string* destino_visto_ = nullptr;  // the name of destino_ultimo_ (in destinos_)
    TablaDestino* destino_ultimo_ = nullptr;
    bool terminado_ = false;
    ClaveDeRenglon clave_de_;
};

// Carries one mapped cell (source annex, index, column to target annex, index, column; texts
// as the mapping table holds them) from the source into the target, creating the target annex
// table from the catalogue layout of the target year when missing ("Anexo transformado : "
// logged, annex counted) and the target index row when missing ("Indice transformado : " +
// `etiqueta` + " del Anexo " + table, index counted). A missing source table, row or a blank
// value does nothing. Errors are logged ("ModConver:CopiaElValor") and counted; never throws.
void CopiaElValor(MappingRun& c, const std::string& anexo_o, const std::string& indice_o, const std::string& columna_o,
                  const std::string& anexo_d, const std::string& indice_d, const std::string& columna_d,
                  const std::string& etiqueta);

// Fills the report database `destino` from `origen`: its CUA_DICT row gets `ejercicio`, the
// source's CUA_AUTOCOM and CUA_ALAF rows are added, and every mapping row of report type
// `tipo` of Trans<yy>.mdb (yy of `ejercicio`) is carried by CopiaElValor, with progress lines
// per source annex. Errors are logged ("ModConver:CopiaDatosde") and counted; never throws.
void CopiaDatosde(const std::string& origen, const std::string& destino, const std::string& ejercicio, int16_t tipo,
                  const std::string& log, MappingCounts& cuenta);

// The same on report databases the caller holds open, inside the caller's transaction on
// `destino`: nothing is committed or closed here, so the caller can add its own rows to the
// one commit.
void CopiaDatosde(db::Database& origen, db::Database& destino, const std::string& ejercicio, int16_t tipo,
                  const std::string& log, MappingCounts& cuenta, ClaveDeRenglon clave_de = {});

// ---- the driver ----

// The report number in a report database's file name: the first four of its last eight
// characters ("0012" of ".../0012.mdb"); "32767" when the name holds 32767 anywhere.
std::string fnIdDeArchivo(const std::string& nombre);

// The name of economic sector 1..9; "" for any other code.
std::string fnNombreSector(uint8_t sector);

// Converts the report whose database is `ruta_base` (type `tipo`, workbook carpeta_libro +
// nombre_libro) of fiscal year gsEjercicio into year gsEjercicio + 1 under a short name the
// user gives, through the mapping of type `tipo` (never the program-wide report type). Returns 0
// when converted (`ruta_base` then empty) or when the user gave no name; 1 otherwise. Shows its
// own messages; errors are logged ("ModConver:pfGuardarComo").
int16_t pfGuardarComo(std::string& ruta_base, int16_t tipo, const std::string& carpeta_libro,
                      const std::string& nombre_libro);

}  // namespace korvel::lifecycle
