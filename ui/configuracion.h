#pragma once
// The environment the main window prepares at every start: the user settings with their
// defaults and the window's placement, the program's regional format entries, the widening of
// two-digit years, the creation of folders and the CURP column of the register's people.
#include <cstdint>
#include <string>

namespace korvel::ui {

// The application name under which the program keeps its sections "Inicio", "Settings" and
// "Config" in the per-user settings store.
inline constexpr const char* kAplicacion = "KorvelExcel";

// The fiscal year that every start puts in force.
inline constexpr const char* kEjercicioPorOmision = "2008";

// A window's position and size in twips.
struct Colocacion {
    long left = 0, top = 0, width = 0, height = 0;
};

// What Configura needs of the main window.
class VentanaColocable {
public:
    virtual ~VentanaColocable() = default;
    virtual Colocacion colocacion() const = 0;
    virtual void coloca(const Colocacion& c) = 0;
};

// Gives the keys of section "Inicio" their defaults, resets the stored fiscal year to 2008,
// stores the window's placement the first time and places the window from the stored one,
// and sets gsEjercicio. A stored placement that is not a number is replaced by the window's
// current value. When the settings cannot be written, logs "FrmPrincipal:Configura", tells the
// user once and goes on with the values read; returns false then, true when all was stored.
bool Configura(VentanaColocable& ventana);

// Keeps the entries "intl" of the application "win" at decimal ".", grouping ",", date
// separator "/" and short date "dd/mm/yy": when one of them differs all four are written.
// Failures are logged ("FrmPrincipal:fConfig_Inter"); never throws.
void fConfig_Inter();

// Widens a year (kind 1: "08"), month and year (kind 2: "03/08") or date (kind 3:
// "25/12/08", which is also rewritten as dd/mm/yy in `texto`) to four-digit years within
// 1957..2056. `ampliar` other than 1 returns the text unchanged, as does a blank masked date
// "/  /". Throws VbError 13 when the text does not hold a year.
std::string Cambia2000(int16_t tipo, std::string& texto, int16_t ampliar);

// Creates every level of an absolute folder path that is followed by "/" (levels that exist
// in any letter case are passed over). 0 when the path is usable, 1 when it is refused
// (shorter than 4 characters, not absolute, holding "//") or a level cannot be made.
int16_t Construye(const std::string& ruta);

// Adds the text column PER_CURP (20, zero length allowed) to table Persona of the master
// database of `ejercicio` when it lacks it. A missing database is reported to the user and,
// when the next year's database exists, the next year is stored as the year to work on.
// Failures are logged ("FrmPrincipal:AgregaCurp"); never throws.
void AgregaCurp(const std::string& ejercicio);

// The master database of a fiscal year: Maestra.Mdb for 1997, else Master<yy>.Mdb.
std::string ruta_master(const std::string& ejercicio);

}  // namespace korvel::ui
