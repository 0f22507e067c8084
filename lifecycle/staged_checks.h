#pragma once
// Checks of files unpacked or copied into a staging place, made before they replace anything
// of the user's: each answers an empty text when the file is sound, otherwise the reason in
// Spanish, naming the file, ready to be shown.
#include <initializer_list>
#include <string>

namespace korvel::db {
class Database;
}

namespace korvel::lifecycle {

// The file opens as a workbook, its sheet "Contribuyente" names fiscal year `ejercicio` in H1
// and, when `tipo` is not negative, report type `tipo` in H2, and its formulas calculate within
// the bound of a workbook taken in from outside (xl::CalculationBound). No macro or event runs.
std::string revisa_libro(const std::string& ruta, const std::string& ejercicio, int tipo = -1);

// The workbook at `ruta`, made or written to be put in place, opens again as the user's open
// reads it, by the same caps (xl::check_workbook_opens): the report it replaces stays when it
// would not.
std::string revisa_que_abre(const std::string& ruta);

// The reason that the workbook named `nombre` is refused when its calculation passed that bound.
std::string calculo_excesivo(const std::string& nombre);

// True when the file is a binary workbook of the old platform (a compound document), which
// the spreadsheet layer does not read: a restore rebuilds such a workbook from its database.
bool es_libro_binario(const std::string& ruta);

// The report database states fiscal year `ejercicio` (its CUA_DICT row of cuantitativos), or
// any year when `ejercicio` is empty; one that states no year is refused. Its header is locked again afterwards. The reason names
// the file as `nombre` (its own file name when empty).
std::string revisa_anio_base(const std::string& ruta, const std::string& ejercicio, const std::string& nombre = "");

// The report database is of report type `tipo`: the DIC_TIPO of its register row (EMPRESA),
// where it still has one, is `tipo`, and each of its annex tables (T<nnn>, I<nnn>, <nnn>) is of
// an annex of that type in the catalogue of `ejercicio` (its table A<ttt>; not looked at when
// the catalogue lacks it). Headers are locked again afterwards. The reason names the file as
// `nombre` (its own file name when empty).
std::string revisa_tipo_base(const std::string& ruta, int tipo, const std::string& ejercicio,
                             const std::string& nombre = "");

// What in the open database `base` is no table of data: "la vista X", "el disparador X" or
// "la tabla virtual X" for the first one found; "" when it holds tables only. A file from
// outside is refused for any of them: each runs statements of the file's own.
std::string objeto_que_no_es_tabla(db::Database& base);

// The report database holds tables only, and the tables whose rows a restore moves into the
// master database and then drops (EMPRESA, PERSONA, ADIREPR, ADICONTRI, DESPACHO), and
// CUANTITATIVOS, those it has, carry the columns the restore reads, each key where the copy by
// position takes it (PER_RFC first, DES_RFC second). Its header is locked again afterwards. The
// reason names the file as `nombre` (its own file name when empty).
std::string revisa_tablas_del_dictamen(const std::string& ruta, const std::string& nombre = "");

// The file opens as a database and holds every table of `tablas` (a report database keeps its
// general data in "cuantitativos"; one not yet installed also its register row in EMPRESA).
// Its header is locked again afterwards. The reason names the file as `nombre` (its own file
// name when empty).
std::string revisa_base(const std::string& ruta, std::initializer_list<const char*> tablas,
                        const std::string& nombre = "");

}  // namespace korvel::lifecycle
