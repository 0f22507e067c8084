#pragma once
// The flat-file loader: turns a report package back into a temporary report database.
//
// A load works in folders of the program folder (gsRutaInstalacion), looked up without regard
// to case and created as PLANO, Deplano, Aplano and TMPZIP:
//   PLANO/<name>  the package; pfCargaDePlano removes its header in place;
//   TMPZIP/       the unpacked archive, in a private folder held while the unpacking runs;
//                 both removed at its end (TMPZIP unless another load holds it);
//   Deplano/      the package's files, flat (member folders dropped); at the end it receives the
//                 temporary database and every file that was not loaded (free texts, tables of
//                 fewer than two fields);
//   Aplano/       the checked and decoded table files and the temporary database while the
//                 tables are loaded; emptied at the start, empty at the end.
// Table files are Windows-1252 on disk; decoded files stay Windows-1252 (fnCodifica direction 2,
// then back to the code page), so a caller reads them as the writer's readers do.
// Sizes are 64-bit throughout: a package of any size loads whole.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::package {

// Loads PLANO/<nombre> (a full package: header, archive, trailer). Returns the report id (the
// first field of its Empresa table, formatted "0000"), or "" when the load was refused after
// its message (a file without a package's header and trailer, or larger than a package; a
// package that does not unpack or holds another folder; a table file failing its check line;
// no Fuente.mdb to copy). The messages name the package `original`, the file the user gave
// (PLANO/<nombre> when empty), and the member at fault. An empty table file loads as a table
// without rows. With `modo` 1 or 2 `destino` becomes the program folder's Deplano/ and receives
// the results. Throws the layers' VbError on any other failure (an unreadable file, a value the
// table refuses). The tables take the layouts of the fiscal year the package's trailer names
// (gsEjercicio when it names none); gsEjercicio is the same afterwards.
std::string pfCargaDePlano(const std::string& nombre, std::string& destino, int16_t modo,
                           const std::string& original = "");
// True when the last pfCargaDePlano or pfCargaDePlanoConver refused the package with a message
// of its own, so that its caller adds none; false after a load, also one that found no
// Empresa table.
bool fnCargaRechazada();
// The same for the header-less package of the fiscal-year conversion; returns "9999" (its
// temporary database is Aplano/9999.MDB), or "" when refused.
std::string pfCargaDePlanoConver(const std::string& nombre, std::string& destino, int16_t modo);

// Removes the 242-byte header of the file at `ruta` in place (through a private temporary file
// in the same folder, renamed over it). Fails silently, leaving the file as it was.
void pfQuitaEncabezado(const std::string& ruta);
// Unpacks PLANO/<nombre> into a private folder and, when every member lies in one and the
// same folder, copies them into Deplano/ by file name. A package that does not unpack whole
// (damaged, empty, members absolute, climbing out, links, encrypted) or holds members of
// another folder is refused: the user is told which file (the one pfCargaDePlano was given)
// and why, naming the member at fault, nothing is copied, and the result is false.
bool pfDescomprimeDic(const std::string& nombre);
// Copies Fuente.mdb of the program folder to `ruta`: 0 done, 1 no template or a failure, 2 an
// older file at `ruta` could not be removed.
int16_t fnCreaBaseTemporal(const std::string& ruta);
// Reads Aplano/empresa.txt: `id` = field 1 formatted "0000", gsEmpresaPlano = field 12; both
// empty when the file is missing or empty.
void fnLeeEmpresaPlano(std::string& id);
// Loads the table file `carpeta` + `nombre` into its table of the database `base` and deletes
// it. Free texts (DF*, Z_*) stay; RepDifR.txt is deleted unloaded; a file of fewer than two
// fields, or whose table name NombreTablaValido refuses, stays unloaded. `sin_ancho` as for
// pfCreaTablaPlano.
void pfCargaTabla(const std::string& base, const std::string& nombre, const std::string& carpeta,
                  bool sin_ancho = false);
// Creates table `tabla` of database `base` with the layout its name selects (nothing for a name
// without a layout); `campos` sizes a data table. Text columns are made 255 wide so that no value
// the writers produced is refused. Throws VbError 3010 when the table exists, 3190 for a data
// table of more than 51 columns, 5 for a name outside [A-Z0-9_]. With `sin_ancho` (a conversion's
// load, whose values are checked against the new year's fields and listed when they do not fit)
// a data table's value columns have no width, so that a value of any length reaches that check.
void pfCreaTablaPlano(const std::string& base, const std::string& tabla, int16_t campos, bool sin_ancho = false);
// Appends every non-empty line of `carpeta` + `nombre` to `tabla`, the first `campos` fields by
// position (an empty ESP_TIPO as 0; CUANTITATIVOS rows with an empty attribute dropped).
void pfLlenaTablaPlano(const std::string& base, const std::string& carpeta, const std::string& nombre, int16_t campos,
                       const std::string& tabla);
// The number of separators (code 1) in `linea`.
int16_t fnCuentaCampos(std::string_view linea);

// The ZIP archive at the start of `bytes`, without whatever follows its end-of-central-directory
// record (the package trailer); all of `bytes` when no such record is found.
std::string_view SoloArchivo(std::string_view bytes);

// True when `tabla` is a name the loader may turn into a table: A-Z, 0-9 and "_", not empty;
// or a questionnaire's table ("X_", "TX_" or "IX_" + a questionnaire sheet's name, which may
// hold a blank).
bool NombreTablaValido(std::string_view tabla);
// True when the file `nombre` is a table file whose table name NombreTablaValido refuses: the
// load leaves it unloaded and names it to the user.
bool TablaRechazada(const std::string& nombre);

}  // namespace korvel::package
