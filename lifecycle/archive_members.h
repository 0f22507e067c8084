#pragma once
// Which unpacked member of a backup archive is which: the workbook, the report database and
// the five free-text files. Names are matched at their end, without regard to case, so that a
// register text named after a taxpayer ("GARCIA.TXT") is never taken for a free text.
#include <string>
#include <string_view>
#include <vector>

namespace korvel::lifecycle {

// The names of every member a backup's archive carries, one a line, stored beside them, so that
// a restore refuses an archive that lost one.
// Not a ".txt": the archive's texts beside it are flat tables.
inline constexpr std::string_view kListaRespaldo = "Miembros.lst";

struct BackupMembers {
    std::string libro;               // the last member whose file name ends in ".xls"; "" when none
    std::string base;                // the last ending in ".mdb"
    std::string d1, ia, in, n1, op;  // the last ending in "D1.TXT", "IA.TXT", ... that is not a register text
    std::string personas;            // the last named as the people a backup exports ("Personas.dat")
};

// Classifies the unpacked paths ("/"-separated). The register texts ("Empresa.txt", and the
// workbook's name with ".txt") are never free texts.
BackupMembers classify_members(const std::vector<std::string>& rutas);

// The names that the archive's list of members (kListaRespaldo in `carpeta`, the
// workbook's folder) holds and that no unpacked path of `rutas` in that folder has (compared
// without regard to case), in the list's order. None when the archive carries no list, as an
// archive of an earlier version.
std::vector<std::string> missing_members(const std::vector<std::string>& rutas, const std::string& carpeta);
// Whether the unpacked paths `rutas` hold the archive's list of members in `carpeta`.
bool carries_member_list(const std::vector<std::string>& rutas, const std::string& carpeta);

// A member of a backup as the user knows it: "el texto libre 0001IA.txt (Información
// Adicional)", "la base de datos 0001.mdb", "el libro ACME.xls"...
std::string member_described(const std::string& nombre);
// The members `nombres` as the user knows them, in one phrase: "A", "A y B", "A, B y C".
std::string members_described(const std::vector<std::string>& nombres);

}  // namespace korvel::lifecycle
