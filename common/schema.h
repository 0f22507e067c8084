#pragma once
// The table layouts of the master databases (Master<yy>.mdb, Maestra.mdb for 1997) and of the
// report databases, with the variants that depend on the fiscal year. Code that creates these
// tables, and tests that need such databases, take the layouts from here.
//
// No table has a key or an index; no column is required. Columns keep the order given (rows are
// copied between files by position).
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/database.h"

namespace korvel::common::schema {

// EMPRESA, the register of reports: 13 columns. Without `con_folio`, the layout of earlier
// releases, lacking FOLIO_ENV and ESP_TIPO (11 columns).
db::TableDef tabla_empresa(bool con_folio = true);
// PERSONA for fiscal year `ejercicio`: PER_COL, PER_DEL, PER_POB are Text(50) before 2003 and
// Text(100) after; PER_MAIL and PER_STATUS exist from 2008. Without `con_curp`, the layout of
// earlier releases, lacking PER_CURP.
db::TableDef tabla_persona(int ejercicio, bool con_curp = true);
db::TableDef tabla_adicontri();
db::TableDef tabla_adirepr();
db::TableDef tabla_despacho();
// CUANTITATIVOS (named "cuantitativos" as the report database creates it): ATRIBUTO, from 2008
// CLAVE Text(150), CUA_DES. Only the second column accepts zero-length text.
db::TableDef tabla_cuantitativos(int ejercicio);
// Carta: ATRIBUTO Text(20) (Text(18) when the report database is rebuilt from a package's flat
// tables) and CUA_DES Text(100).
db::TableDef tabla_carta(bool reconstruida = false);

// The layout of one of the tables above by name, without regard to case ("empresa", "Carta").
// Throws VbError 3265 for another name.
db::TableDef tabla(std::string_view nombre, int ejercicio);

// The file name of the master database of `ejercicio`: "Master08.mdb", "Maestra.mdb" for 1997.
std::string nombre_maestra(int ejercicio);

// Creates the master database of `ejercicio` at `ruta` with EMPRESA, PERSONA, ADICONTRI, ADIREPR
// and DESPACHO, and leaves it locked. Throws the layer's VbError (3204 when the file exists).
void crea_maestra(const std::string& ruta, int ejercicio);
// Creates a report database at `ruta` with EMPRESA, PERSONA, DESPACHO, cuantitativos and Carta
// (annex tables are added by the workbook engine), and leaves it locked. Same errors.
void crea_base_dictamen(const std::string& ruta, int ejercicio);

}  // namespace korvel::common::schema
