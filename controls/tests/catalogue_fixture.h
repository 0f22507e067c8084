/*
 * Builds a catalogue file in one pass. The five tables are created and, unless turned off, seeded
 * with three sectors and their subsectors, branches and activities. The caller's statements run
 * next, and CierraBase closes the base. bloqueada checks the result by the file's first byte.
 */
#pragma once
// A small catalogue database for the controls' tests: C_PERIODO and the four activity tables,
// written locked as the installation leaves it.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "platform/db/database.h"

namespace korvel::testing {

// filas run after the built-in rows, so they can add C_PERIODO rows or more catalogue rows. With
// con_sectores false the four activity tables stay empty.
inline void crea_catalogo(const std::filesystem::path& ruta, const std::vector<std::string>& filas,
                          bool con_sectores = true) {
    auto base = db::Database::create(ruta);
    base.execute("CREATE TABLE C_PERIODO (IMO_TIPO SMALLINT, IMO_ANE SMALLINT, PERIODO TEXT(1))");
    base.execute("CREATE TABLE Cat_Sector (Cve_Sector INTEGER, Descripcion TEXT(100))");
    base.execute("CREATE TABLE Cat_Subsector (Cve_Sector INTEGER, Cve_Subsector INTEGER, Descripcion TEXT(100))");
    base.execute(
        "CREATE TABLE Cat_Rama (Cve_Sector INTEGER, Cve_Subsector INTEGER, Cve_Rama INTEGER, "
        "descripcion TEXT(100))");
    base.execute(
        "CREATE TABLE C_Giro (Cve_Sector INTEGER, Cve_Subsector INTEGER, Cve_Rama INTEGER, "
        "Gir_Cve TEXT(10), Gir_Des TEXT(200))");
    // The seed holds a sector with no subsectors, an activity whose description is NULL, and one
    // whose description contains '|'.
    if (con_sectores) {
        for (const char* f : {
                 "INSERT INTO Cat_Sector VALUES (1, 'AGRICULTURA')",
                 "INSERT INTO Cat_Sector VALUES (2, 'MINERIA')",
                 "INSERT INTO Cat_Sector VALUES (3, 'SIN SUBSECTORES')",
                 "INSERT INTO Cat_Subsector VALUES (1, 11, 'CULTIVOS')",
                 "INSERT INTO Cat_Subsector VALUES (1, 12, 'GANADERIA')",
                 "INSERT INTO Cat_Subsector VALUES (2, 21, 'EXTRACCION')",
                 "INSERT INTO Cat_Rama VALUES (1, 11, 111, 'GRANOS')",
                 "INSERT INTO Cat_Rama VALUES (1, 12, 121, 'BOVINOS')",
                 "INSERT INTO Cat_Rama VALUES (2, 21, 211, 'PETROLEO')",
                 "INSERT INTO C_Giro VALUES (1, 11, 111, '0111', 'CULTIVO DE TRIGO')",
                 "INSERT INTO C_Giro VALUES (1, 11, 111, '0112', 'CULTIVO DE MAIZ|BLANCO')",
                 "INSERT INTO C_Giro VALUES (1, 11, 111, '0113', NULL)",
                 "INSERT INTO C_Giro VALUES (1, 12, 121, '0121', 'CRIA DE BOVINOS')",
                 "INSERT INTO C_Giro VALUES (2, 21, 211, '0211', 'EXTRACCION DE PETROLEO')",
             })
            base.execute(f);
    }
    // Each string is run as a whole statement, in the order given.
    for (const auto& f : filas) base.execute(f);
    // Runs after every statement, so the file the tests open is already in its closed, locked
    // state.
    common::CierraBase(base);
}

// A file counts as locked when its first byte is '#'. A missing or empty file makes get() return
// EOF, so it counts as unlocked.
inline bool bloqueada(const std::filesystem::path& ruta) {
    std::ifstream in(ruta, std::ios::binary);
    return in.get() == '#';
}

}  // namespace korvel::testing
