#pragma once
// Installing a report from a report database and rebuilding its workbook: the main window's
// restore from a database file the user picks (mode 0), the submission window's package
// preview (mode 1: the database the package loader left in Deplano/, installed as report
// IdVista with the workbook kLibroVistaPrevia), and the same restore from a given path
// (mode 2).
//
// The steps: the source is copied into the report folder of its fiscal year (year_folder, the
// preview into kCarpetaVistaPrevia; names in common/program_names.h) under the report number (the registered
// number of its short name, or the next free one, settled again as the set commits); its
// register row and people move into the master database of that year; its free-text files are
// brought from Deplano/ (the opinion and the additional information also from beside the
// source); a legacy backup set (below) may replace the copy; the workbook engine builds the
// workbook. The database, the free texts and the workbook go in as one set with the master
// records last (restore_set.h), once the copy opens as a report database and its year has a
// template for its type (without one nothing is replaced): the engine builds the workbook from
// a copy of the database inside the set's private folder, reading the register row and the
// people from a private copy of the master database that holds them as they will stand; the
// register row and the people go into the master database only with the set, after every lock
// it takes, and the workbook opens for the user once the set stands, so that a run stopped at
// any moment leaves the old report or the new one, workbook and people included; a workbook
// that cannot be built, a workbook another program holds and a master database another program
// keeps busy replace nothing. A destination kept
// as it is (the source is the destination) goes through the set as a copy of itself. The
// progress window shows the run and is released at every end.
//
// Legacy backup set: earlier installations kept a report as a ZIP set "respaldo.cid" (the
// database kBaseJuegoAntiguo and its free texts) in the root of the user's
// drive, here the home folder. When one is there during a restore from a database (never for
// a preview), the user is asked, before anything is replaced, whether to use it; on Yes it is
// unpacked in-process inside the set's private folder, and its database and free texts go in
// with the set in place of the copy and the texts found, while the register row and the people
// still come from the database restored. A set that cannot be unpacked, or holds no report
// database, replaces nothing.
#include <cstdint>
#include <filesystem>
#include <string>

namespace korvel::lifecycle {

// Installs the report; returns -1 when it was installed and its workbook built, 0 otherwise.
// `ruta` is read in mode 2 only. Shows its own messages; errors are trapped and shown by
// number. gsEjercicio becomes the installed report's year.
int16_t pfRestauraDictamen(int16_t& modo, std::string& ruta);

// Where a legacy backup set is looked for: $HOME + "/respaldo.cid" (any letter case).
std::filesystem::path legacy_set_path();

}  // namespace korvel::lifecycle
