#pragma once
// The installation data set: the databases that the program finds in its program folder,
// built from the text files of data/ and the template generator.
//   Catalo<yy>.mdb      catalogue of the fiscal year (tables of data/catalogo/esquema.tsv)
//   Plantillas<yy>.mdb  table plantilla: one zipped template workbook per report type
//   Trans<yy>.mdb       table Transforma: the cells carried from year yy-1 into year yy
//   Master<yy>.mdb      empty register of reports and people (Maestra.mdb for 1997)
//   Fuente.mdb          empty report database from which the package loader starts
// Every file is written whole under a temporary name, moved into place, and left locked
// (its header lock set) like every database of the program folder.
#include <filesystem>
#include <string>
#include <vector>

#include "common/program_names.h"

namespace korvel::data {

// "Catalo08.mdb", "Plantillas08.mdb", "Trans08.mdb", "Master08.mdb" ("Maestra.mdb" for 1997).
std::string catalogue_file(int year);
std::string templates_file(int year);
std::string conversion_file(int year);
std::string master_file(int year);
inline constexpr std::string_view kFuenteFile = common::kBaseFuente;

// The tables of the catalogue and their columns for `year`, as data/catalogo/esquema.tsv
// declares them, with A{tipo} and C{tipo}{anexo} expanded to the real table names. In the
// order in which build_catalogue creates them.
struct CatalogueColumn {
    std::string table, column, type;  // type as Jet names it: "Integer", "Text(100)", ...
};
std::vector<CatalogueColumn> catalogue_columns(int year);

// Builds the catalogue of `year` at `file`, replacing any file there.
void build_catalogue(const std::filesystem::path& file, int year);

// The template of `type` and `year` as the bytes of a ZIP archive holding the workbook
// "<key><year>.xls".
std::vector<unsigned char> zipped_template(int year, int type);

// Builds Plantillas<yy>.mdb at `file` holding the templates of all sixteen report types.
void build_templates(const std::filesystem::path& file, int year);
// Generates the template of `type` and `year` into the templates database at `file`: creates
// the database when it is missing, replaces the row of that year, type and kind 0 when there
// is one. The file is unlocked for the work and locked again afterwards.
void add_template(const std::filesystem::path& file, int year, int type);

// Builds Trans<yy>.mdb at `file` for the conversion from `year` - 1 into `year` (empty for
// the first year of the data).
void build_conversion(const std::filesystem::path& file, int year);

// Builds the empty master database of `year` (1997 gives the layout of Maestra.mdb).
void build_master(const std::filesystem::path& file, int year);

// Builds Fuente.mdb: a report database without tables.
void build_fuente(const std::filesystem::path& file);

// Builds the files of the fiscal years `years` (each of 2003..2008) into `folder` (created
// when missing); with `common_files`, also Maestra.mdb and Fuente.mdb.
void build_installation(const std::filesystem::path& folder, const std::vector<int>& years, bool common_files);

}  // namespace korvel::data
