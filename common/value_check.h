#pragma once
// Value type codes and the checks of captured values: the key filter that decides what a typed
// key becomes, the value check that tells whether a whole value fits its code and gives its
// normalised form, the message word of each code, and the date, RFC and CURP checks behind
// them. Nothing here shows a message or writes to the log; callers report.
//
// Texts are UTF-8 and positions count characters. Key codes are Windows-1252 character codes
// (the same as Unicode below 256 except 128..159). Dates are day first; the fiscal year in force
// is gsEjercicio, and in 1997 dates keep two-digit years.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/variant.h"

namespace korvel::common {

// Key-filter results besides a key code.
inline constexpr int16_t kTeclaSi = -1;
inline constexpr int16_t kTeclaNo = -2;
inline constexpr int16_t kTeclaNoAplica = -3;

// Checks `valor` against type code `codigo` and returns it normalised (trimmed, upper-cased and
// reshaped as the code wants). An empty or blank value returns "" and is never flagged.
// `error` is set to 1 when the value does not fit, and never set back to 0. Some codes rewrite
// `valor` too (numbers with a leading minus, dates, a 4-character month and year, 12-character
// RFCs under codes 14 and 16). `anterior` is not used. Codes without a rule accept everything.
// Never throws.
std::string fnValidaDato(std::string& valor, int16_t codigo, const std::string& anterior, int16_t& error);
// The same check with the optional fifth argument present: returns "1" when the value fits,
// "" when it does not, and leaves no flag. An empty value returns "".
std::string fnValidaDato(std::string& valor, int16_t codigo, const std::string& anterior, int16_t& error,
                         const Variant& opcional);

// The key filter of type code `codigo` for key code `tecla`: the key code to keep (possibly
// upper-cased), 0 to drop it, or kTeclaSi / kTeclaNo / kTeclaNoAplica for the yes, no and
// not-applicable keys of codes 6, 18 and 40. Enter (13) and Backspace (8) always pass, and so
// does every key when the code lies outside 1..40. `tecla` itself is not changed.
int16_t fnValidaCaracter(int16_t& tecla, int16_t codigo);

// "El dato debe ser " followed by the word of the code; the prefix alone for a code without
// a word (or a value that is not a number). The second argument is not used.
std::string fnMensajeTipoDato(const Variant& codigo, const Variant& ignorado = Variant());

// True when the text is a valid day/month/year date for the fiscal year in force; normalises
// the text in place ("01012008" -> "01/01/2008"; in 1997 "dd/mm/yy"). Never throws.
bool fnValidaFecha(std::string& fecha);
// The same check for a two-digit-year date ("010108" -> "01/01/08"). Never throws.
bool fnValidaFechaCorta(std::string& fecha);
// True when the text is an RFC: 13 characters, or 12 (a company's, which gets a blank in front,
// in the argument itself); a birth or incorporation date yymmdd at characters 5-10; a check
// character that is a digit or "A". A date part that cannot be read makes it False.
bool fnValidaRFC(std::string& rfc);
// True when the text is an 18-character CURP. A date part that cannot be read makes it False.
bool fnValidaCURP(std::string& curp);
// The trimmed text without leading zeros ("0" stays "0"; "0.50" gives ".50").
std::string fnQuitaCerosIzquierda(std::string_view texto);
// Widens two-digit years into 1957..2056: `tipo` 1 a year, 2 month and year ("mm/yy"),
// 3 a full date ("dd/mm/yy"); only when `modo` is 1, otherwise the text is returned (still
// with a year above 2056 taken back a century). An empty mask "  /  /  " is returned as it is.
// Throws VbError 13 when the text does not read as a date.
std::string fnNormalizaFecha(int16_t tipo, const std::string& texto, int16_t modo);
// 0 when the text holds only letters A-Z and a-z, digits and blanks; 1 otherwise.
int16_t fnTextoValido(std::string_view texto, const Variant& ignorado = Variant());
// Upper-cases the text in place; true when every character is in
// "ABCDEFGHIJKLMNÑOPQRSTUVXYZ0123456789 " (no "W").
bool fnValidaCaracteresRFC(std::string& texto);

// ---- for the data classes library, which carries these checks with its own differences ----

// Which program's rules a check follows.
enum class ValueRules {
    Program,  // the main program's
    Library,  // the data classes library's: no rule for codes 39 and 40, e-mail under 50,
              // key filter only for codes 1..38
};
// fnValidaDato with the rule set and the fiscal year given explicitly; `opcional` null means
// the fifth argument is absent.
std::string valida_dato(std::string& valor, int16_t codigo, int16_t& error, const Variant* opcional, ValueRules reglas,
                        std::string_view ejercicio);
int16_t valida_caracter(int16_t tecla, int16_t codigo, ValueRules reglas);
// fnValidaFecha for the given fiscal year.
bool valida_fecha(std::string& fecha, std::string_view ejercicio);
// The library's e-mail check: "XX@Y.Z" form in letters, digits, "_", "." and one "@".
bool fnValidaCorreo(std::string_view correo);

}  // namespace korvel::common
