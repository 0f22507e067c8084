#pragma once
// Which unpacked member of a backup archive is which: the workbook, the report database and
// the five free-text files. Names are matched at their end, without regard to case, so that a
// register text named after a taxpayer ("GARCIA.TXT") is never taken for a free text.
#include <string>
#include <vector>

namespace korvel::lifecycle {

struct BackupMembers {
    std::string libro;               // the last member whose file name ends in ".xls"; "" when none
    std::string base;                // the last ending in ".mdb"
    std::string d1, ia, in, n1, op;  // the last ending in "D1.TXT", "IA.TXT", ... that is not a register text
    std::string personas;            // the last named as the people a backup exports ("Personas.dat")
};

// Classifies the unpacked paths ("/"-separated). The register texts ("Empresa.txt", and the
// workbook's name with ".txt") are never free texts.
BackupMembers classify_members(const std::vector<std::string>& rutas);

}  // namespace korvel::lifecycle
