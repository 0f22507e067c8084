/*
 * Maps each value type code, through find_rule, to a TypeRule that names a key filter and a value
 * check, and runs them. valida_caracter passes one typed key through filter_key, while valida_dato
 * trims and upper-cases a whole value, dispatches on its Check, and either raises the error flag
 * or, with the optional argument, answers "1" or "". Dates go through valida_fecha, whose shape
 * depends on whether the fiscal year is 1997. RFC and CURP share the name-part and date-part
 * checks over Windows-1252 bytes.
 */
#include "common/value_check.h"

#include <algorithm>
#include <optional>

#include "common/globals.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel::common {
namespace {

using namespace korvel::text;

// What the key filter of a code keeps.
enum class Keys {
    Integer,   // digits, "-"
    Digits,    // digits
    Decimal,   // digits, ".", "-"
    Date,      // digits, "/"
    YesNo,     // S, I -> yes; N, O -> no
    Yes,       // S, I -> yes
    YesNoNa,   // S, I -> yes; N, O -> no; A -> not applicable
    Rfc,       // A-Z, Ñ, digits, "-", "&", upper-cased
    NoBlank,   // every key but the blank
    Upper,     // every key upper-cased, control keys dropped
    Any,       // every key
    Letters,   // A-Z, Ñ, blank, upper-cased
};

// What the value check of a code accepts.
enum class Check {
    Integer, Positive, Decimal, Decimal2, Decimal4, Date, MonthYear, YesNo, YesNoAsTyped, YesNoNa,
    Rfc13, Rfc12, Rfc, Curp, NoBlank, NoDoublePoint, Any, Letters, Email,
};

// One code's row: its message word, the key filter it types through and the value check it must
// pass.
struct TypeRule {
    int16_t code;
    const char* word;  // nullptr: the message has no word
    Keys keys;
    Check check;
};

// The main program's value type codes.
constexpr TypeRule kProgramRules[] = {
    {1, "numérico", Keys::Integer, Check::Integer},
    {13, "entero positivo", Keys::Digits, Check::Positive},
    {11, "entero", Keys::Decimal, Check::Decimal},
    {19, "decimal de 2 posiciones", Keys::Decimal, Check::Decimal2},
    {20, "decimal de 4 posiciones", Keys::Decimal, Check::Decimal4},
    {5, "de fecha", Keys::Date, Check::Date},
    {8, "de fecha (dd/mm/aaaa)", Keys::Date, Check::MonthYear},
    {6, "de SI/NO", Keys::YesNo, Check::YesNo},
    {18, nullptr, Keys::Yes, Check::YesNoAsTyped},
    {40, "de SI/NO/NA", Keys::YesNoNa, Check::YesNoNa},
    {7, "de RFC", Keys::Rfc, Check::Rfc13},
    {14, "de RFC", Keys::Rfc, Check::Rfc12},
    {16, "de RFC", Keys::Rfc, Check::Rfc},
    {27, "curp", Keys::Rfc, Check::Curp},
    {10, "alfanumérico sin espacios", Keys::NoBlank, Check::NoBlank},
    {17, "alfanumérico", Keys::Upper, Check::NoDoublePoint},
    {2, "alfanumérico", Keys::Upper, Check::Any},
    {3, "alfanumérico", Keys::Upper, Check::Any},
    {4, "alfanumérico", Keys::Upper, Check::Any},
    {9, "alfanumérico", Keys::Upper, Check::Any},
    {22, "alfanumérico", Keys::Upper, Check::Any},
    {34, "alfanumérico", Keys::Upper, Check::Any},
    {36, "alfanumérico", Keys::Upper, Check::Any},
    {37, "alfanumérico", Keys::Upper, Check::Any},
    {12, "alfanumérico sin espacios ni punto", Keys::Any, Check::Any},
    {15, "no aplicable en KOR", Keys::Any, Check::Any},
    {33, "alfabético con espacios", Keys::Letters, Check::Letters},
    {35, "alfabético con espacios", Keys::Letters, Check::Letters},
    {38, "alfabético con espacios", Keys::Letters, Check::Letters},
    {39, "alfabético con espacios", Keys::Letters, Check::Letters},
};

// Reached only through find_rule under the library rules; code 50 has no row in kProgramRules, so
// under the program rules it has no rule and accepts anything.
constexpr TypeRule kEmailRule = {50, nullptr, Keys::Any, Check::Email};

// The rule of a code under a rule set, or nullptr when the code has none.
const TypeRule* find_rule(int16_t code, ValueRules rules) {
    // The library's differences are settled first; any other code falls through to the program
    // table, where the first row with the code wins.
    if (rules == ValueRules::Library) {
        if (code == 50) return &kEmailRule;
        if (code == 39 || code == 40) return nullptr;
    }
    for (const auto& r : kProgramRules)
        if (r.code == code) return &r;
    return nullptr;
}

constexpr unsigned char kEnne = 0xD1;   // Ñ
constexpr unsigned char kEnnel = 0xF1;  // ñ

bool is_upper_letter(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int16_t upper_key(int16_t key) {
    return (key >= 0 && key <= 255) ? static_cast<int16_t>(ucase_cp1252_byte(static_cast<unsigned char>(key))) : key;
}

// Returns the key to keep, 0 to drop it, or a yes/no sentinel. Digits and punctuation are tested
// on the raw key and letters on its upper-cased form, so 's' and 'S' both give kTeclaSi.
int16_t filter_key(int16_t key, Keys keys) {
    const int16_t u = upper_key(key);
    const bool digit = key >= '0' && key <= '9';
    switch (keys) {
        case Keys::Integer: return (digit || key == '-') ? key : 0;
        case Keys::Digits: return digit ? key : 0;
        case Keys::Decimal: return (digit || key == '.' || key == '-') ? key : 0;
        case Keys::Date: return (digit || key == '/') ? key : 0;
        case Keys::YesNo:
        case Keys::Yes:
        case Keys::YesNoNa:
            if (u == 'S' || u == 'I') return kTeclaSi;
            if (keys != Keys::Yes && (u == 'N' || u == 'O')) return kTeclaNo;
            if (keys == Keys::YesNoNa && u == 'A') return kTeclaNoAplica;
            return 0;
        case Keys::Rfc:
            // Kept keys come back upper-cased, so a lower-case letter typed into an RFC field is
            // stored as its capital.
            return ((u >= 'A' && u <= 'Z') || u == kEnne || (u >= '0' && u <= '9') || u == '-' || u == '&') ? u : 0;
        case Keys::NoBlank: return key == ' ' ? 0 : key;
        case Keys::Upper: return (key >= 0 && key < 32) ? 0 : u;
        case Keys::Any: return key;
        case Keys::Letters: return ((u >= 'A' && u <= 'Z') || u == kEnne || u == ' ') ? u : 0;
    }
    return key;
}

bool is_1997(std::string_view ejercicio) { return val(ejercicio) == 1997; }

std::string without_slashes(std::string_view s) { return replace_all(trim(s), "/", ""); }

// Positions count characters: a mistyped date may hold letters outside ASCII.
std::string with_slashes(const std::string& t, long year_digits) {
    // Positions are one-based: "01012008" with 4 year digits gives "01/01/2008", and with 2 it
    // gives "01/01/20".
    return left(t, 2) + "/" + mid(t, 3, 2) + "/" + mid(t, 5, year_digits);
}

// The first 4 characters of an RFC or CURP (Windows-1252 bytes).
bool valid_name_part(const std::string& b) {
    // The first character may also be a blank, the one fnValidaRFC puts in front of a 12-character
    // RFC; callers pass at least 13 bytes, so the four reads stay inside.
    const unsigned char c1 = static_cast<unsigned char>(b[0]);
    if (!(c1 == ' ' || c1 == '&' || c1 == '-' || is_upper_letter(c1))) return false;
    for (int i = 1; i < 4; ++i) {
        const unsigned char c = static_cast<unsigned char>(b[i]);
        if (!(is_upper_letter(c) || c == '&' || c == kEnne || c == 165)) return false;
    }
    return true;
}

// Characters 5-10 (yymmdd) read through the day-first date conversion, written "dd/mm/yy"
// and checked as a short date. A year that could also be a day but not of that month
// (15/02/1930 reads as 30/02/15) is read again year first, so no real date is refused.
// A text neither reading accepts is not a date.
bool valid_date_part(const std::string& b) {
    // Zero-based substrings: for "ABCD800115XXX" yy is "80", mm "01" and dd "15", so "80/01/15" is
    // tried before the reversed "15/01/80".
    const std::string yy = b.substr(4, 2), mm = b.substr(6, 2), dd = b.substr(8, 2);
    auto d = parse_date(yy + "/" + mm + "/" + dd);
    if (!d) d = parse_date(dd + "/" + mm + "/" + yy);
    if (!d) return false;
    // The reading is written back with a two-digit year and judged by fnValidaFechaCorta, which
    // reshapes corta in place; only its verdict is used.
    std::string corta = format(Variant(*d), "dd/mm/yy");
    return fnValidaFechaCorta(corta);
}

// Compares single bytes, so the text must already be Windows-1252 for Ñ to match; an empty text
// passes.
bool all_of_set(const std::string& bytes, std::string_view set_cp1252) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [&](char c) { return set_cp1252.find(c) != std::string_view::npos; });
}

}  // namespace

// ---- dates ----

bool valida_fecha(std::string& fecha, std::string_view ejercicio) {
    // Outside 1997 the year has four digits: "1012008" gains a leading zero and becomes
    // "01/01/2008". fecha takes the reshaped text before parsing, so a caller sees it even when
    // the date fails.
    std::string t = without_slashes(fecha);
    if (!is_1997(ejercicio)) {
        if (len(t) == 7) t = "0" + t;
        if (len(t) == 8) t = with_slashes(t, 4);
        fecha = t;
        const auto d = parse_date(t);
        if (!d) return false;
        const std::string escrita = format(Variant(*d), "dd/mm/yyyy");
        if (val(escrita.substr(3, 2)) <= 12 && len(t) >= 8) return true;
        return escrita == "29/02/2000";
    }
    if (len(t) == 5) t = "0" + t;
    if (len(t) == 6) t = with_slashes(t, 2);
    // Eight characters with no slash in third place are read as ddmmyyyy and keep only the last
    // two year digits: "01011997" gives "01/01/97".
    if (len(t) == 8 && mid(t, 3, 1) != "/") t = left(t, 2) + "/" + mid(t, 3, 2) + "/" + mid(t, 7, 2);
    const auto d = parse_date(t);
    if (!d) {
        fecha = t;
        return false;
    }
    fecha = format(Variant(*d), "dd/mm/yy");
    if (val(fecha.substr(3, 2)) <= 12) return true;
    return fecha == "29/02/00";
}

bool fnValidaFecha(std::string& fecha) { return valida_fecha(fecha, gsEjercicio); }

bool fnValidaFechaCorta(std::string& fecha) {
    // Same reshaping as the 1997 branch: "10108" gives "010108" and then "01/01/08", which fecha
    // keeps whatever the verdict.
    std::string t = without_slashes(fecha);
    if (len(t) == 5) t = "0" + t;
    if (len(t) == 6) t = with_slashes(t, 2);
    fecha = t;
    if (const auto d = parse_date(t)) {
        if (date_parts(*d).month <= 12) return true;
    }
    return t == "29/02/00";
}

// ---- RFC and CURP ----

bool fnValidaRFC(std::string& rfc) {
    // Measured in Windows-1252 bytes, so Ñ counts as one character. A 12-byte RFC gets a blank in
    // front of both the caller's text and the bytes, so the later checks see 13.
    std::string b = utf8_to_cp1252(rfc);
    if (b.size() == 12) {
        rfc = " " + rfc;
        b = " " + b;
    }
    if (b.size() != 13) return false;
    if (!valid_name_part(b) || !valid_date_part(b)) return false;
    const unsigned char check = static_cast<unsigned char>(b[12]);
    return is_digit(check) || check == 'A';
}

bool fnValidaCURP(std::string& curp) {
    const std::string b = utf8_to_cp1252(curp);
    // Byte layout: 0-3 name, 4-9 date, 10 sex, 11-12 two capitals, 13-15 consonants, 16 a digit or
    // capital, 17 a digit.
    if (b.size() != 18) return false;
    if (!valid_name_part(b) || !valid_date_part(b)) return false;
    const unsigned char sex = static_cast<unsigned char>(b[10]);
    if (!(sex == 'H' || sex == 'M' || sex == 'h' || sex == 'm')) return false;
    if (!is_upper_letter(b[11]) || !is_upper_letter(b[12])) return false;
    for (int i = 13; i < 16; ++i) {
        const unsigned char c = static_cast<unsigned char>(b[i]);
        if (!(c >= 'B' && c <= 'Z') || c == 'E' || c == 'I' || c == 'O' || c == 'U') return false;
    }
    const unsigned char c17 = static_cast<unsigned char>(b[16]);
    return (is_digit(c17) || is_upper_letter(c17)) && is_digit(static_cast<unsigned char>(b[17]));
}

// ---- small helpers ----

std::string fnQuitaCerosIzquierda(std::string_view texto) {
    std::string t = trim(texto);
    std::size_t n = 0;
    while (n + 1 < t.size() && t[n] == '0') ++n;
    return t.substr(n);
}

std::string fnNormalizaFecha(int16_t tipo, const std::string& texto, int16_t modo) {
    // The empty date mask trims to "/  /" and is returned untouched, before any conversion can
    // throw on it.
    if (trim(texto) == "/  /") return texto;
    auto widen = [](const std::string& fecha) {
        const int y = date_parts(cdate(Variant(fecha))).year;
        // Years up to 1956 move a century forward: a year read as 1945 becomes 2045.
        return std::to_string(y > 1956 ? y : y + 100);
    };
    std::string r = texto;
    if (modo == 1) {
        switch (tipo) {
            // tipo 1 reads the year as 1 January; tipo 2 keeps "mm/" and tipo 3 keeps "dd/mm/",
            // replacing only the year. A blank text is kept, and any other tipo gives an empty
            // result.
            case 1: r = widen("01/01/" + texto); break;
            case 2: r = trim(texto).empty() ? texto : left(texto, 3) + widen("01/" + texto); break;
            case 3: r = trim(texto).empty() ? texto : left(texto, 6) + widen(texto); break;
            default: r.clear();
        }
    }
    // Runs whatever modo is: a text ending in a four-digit number above 2056 loses a century, so
    // "12/2070" gives "12/1970".
    if (len(r) >= 4) {
        const std::string last = right(r, 4);
        const double y = val(last);
        if (is_numeric(Variant(last)) && y > 2056)
            r = left(r, len(r) - 4) + std::to_string(static_cast<long>(y) - 100);
    }
    return r;
}

int16_t fnTextoValido(std::string_view texto, const Variant&) {
    for (char ch : texto) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\'') return 1;
        // The ranges leave only 0, the blank, digits and ASCII letters. Every byte from 123 up,
        // including each byte of a non-ASCII UTF-8 character, makes the text invalid.
        if ((c >= 1 && c <= 31) || (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
            c >= 123)
            return 1;
    }
    return 0;
}

bool fnValidaCaracteresRFC(std::string& texto) {
    // The caller's text is upper-cased in place before the bytes are tested, so lower-case letters
    // pass.
    texto = ucase(texto);
    return all_of_set(utf8_to_cp1252(texto), "ABCDEFGHIJKLMN\xD1OPQRSTUVXYZ0123456789 ");
}

bool fnValidaCorreo(std::string_view correo) {
    const std::string b = ucase_cp1252(utf8_to_cp1252(correo));
    const std::size_t at = b.find('@');
    if (at == std::string::npos || at < 2) return false;
    if (b.find('.', at + 2) == std::string::npos) return false;
    if (!all_of_set(b, "ABCDEFGHIJKLMN\xD1OPQRSTUVWXYZ_.0123456789@")) return false;
    if (b.find('@', at + 1) != std::string::npos || b.front() == '.' || b.back() == '.') return false;
    constexpr std::string_view kAround = "ABCDEFGHIJKLMN\xD1OPQRSTUVWXYZ_0123456789";
    // Every point needs a letter, digit or "_" on both sides, which also refuses ".." and "@.".
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (b[i] != '.') continue;
        if (i == 0 || i + 1 >= b.size()) return false;
        if (kAround.find(b[i - 1]) == std::string_view::npos || kAround.find(b[i + 1]) == std::string_view::npos)
            return false;
    }
    return true;
}

// ---- key filter and messages ----

int16_t valida_caracter(int16_t tecla, int16_t codigo, ValueRules reglas) {
    // Enter (13) and Backspace (8) are checked before the code range, so they pass under every
    // code.
    if (tecla == 13 || tecla == 8) return tecla;
    // The library filters only codes 1..38, so under it codes 39 and 40 pass every key here as
    // well.
    const int16_t last = reglas == ValueRules::Library ? 38 : 40;
    if (codigo < 1 || codigo > last) return tecla;
    const TypeRule* rule = find_rule(codigo, reglas);
    // A code in range with no row, such as 21, keeps every key.
    return rule ? filter_key(tecla, rule->keys) : tecla;
}

int16_t fnValidaCaracter(int16_t& tecla, int16_t codigo) {
    return valida_caracter(tecla, codigo, ValueRules::Program);
}

std::string fnMensajeTipoDato(const Variant& codigo, const Variant&) {
    std::string texto = "El dato debe ser ";
    // Only the program table is searched, and the code is compared as a double, so 6.5 matches no
    // row and code 18 gives the prefix alone.
    if (!is_numeric(codigo) || codigo.is_empty()) return texto;
    const double c = codigo.to_double();
    for (const auto& r : kProgramRules)
        if (r.code == c && r.word) return texto + r.word;
    return texto;
}

// ---- the value check ----

std::string valida_dato(std::string& valor, int16_t codigo, int16_t& error, const Variant* opcional,
                        ValueRules reglas, std::string_view ejercicio) {
    // resultado is only the returned form; the checks below read valor as the caller passed it,
    // except where a branch rewrites it.
    std::string resultado = ucase(trim(valor));
    if (resultado.empty()) return resultado;

    bool falla = false;
    const TypeRule* rule = find_rule(codigo, reglas);
    const Check check = rule ? rule->check : Check::Any;
    switch (check) {
        case Check::Integer:
        case Check::Positive:
        case Check::Decimal:
        case Check::Decimal2:
        case Check::Decimal4: {
            // Every character must pass the code's key filter; "-" only first; one point at most.
            const std::string b = utf8_to_cp1252(valor);
            for (std::size_t i = 0; i < b.size(); ++i) {
                const int16_t key = static_cast<unsigned char>(b[i]);
                // rule is set here, since only a rule yields these checks. A minus anywhere but
                // first, or any byte the code's key filter drops, fails.
                if ((key == '-' && i > 0) || filter_key(key, rule->keys) == 0) falla = true;
            }
            const bool decimal = check != Check::Integer && check != Check::Positive;
            if (decimal && std::count(b.begin(), b.end(), '.') >= 2) falla = true;
            // The minus is set aside while leading zeros go: "-007" gives "-7" in both resultado
            // and valor, while "007" returns "7" and leaves valor alone.
            const bool menos = !valor.empty() && valor[0] == '-';
            if (menos) valor.erase(0, 1);
            resultado = fnQuitaCerosIzquierda(valor);
            if (menos) {
                resultado = "-" + resultado;
                valor = resultado;
            }
            if (!falla && (check == Check::Decimal2 || check == Check::Decimal4)) {
                const std::size_t punto = valor.find('.');
                // The count includes the point: "1.25" counts 3 and fits code 19, while "1.255"
                // counts 4 and fails.
                const std::size_t decimales = punto == std::string::npos ? 0 : valor.size() - punto;
                if (decimales > (check == Check::Decimal2 ? 3u : 5u)) falla = true;
            }
            break;
        }
        case Check::Date: {
            if (!valida_fecha(valor, ejercicio)) falla = true;
            if (!is_1997(ejercicio)) {
                // A full date with a zero year, such as "01/01/0000", is flagged and returned with
                // its zeros.
                if (len(valor) == 10 && val(right(valor, 4)) == 0) {
                    resultado = left(valor, 6) + "0000";
                    falla = true;
                } else {
                    resultado = format(Variant(valor), "dd/mm/yyyy");
                }
            } else if (len(valor) == 8 && val(right(valor, 2)) == 0) {
                resultado = left(valor, 6) + "00";
                falla = true;
            } else if (len(valor) == 8 && mid(valor, 3, 1) != "/") {
                resultado = format(Variant(left(valor, 2) + "/" + mid(valor, 3, 2) + "/" + right(valor, 2)), "dd/mm/yy");
            } else {
                resultado = format(Variant(valor), "dd/mm/yy");
            }
            break;
        }
        case Check::MonthYear:
            // Three characters or fewer cannot be mm/yy. A four-character text such as "1/08"
            // gains a leading zero in valor, giving "01/08", while resultado keeps the form typed.
            if (len(valor) < 4) {
                falla = true;
                break;
            }
            if (len(valor) == 4) valor = "0" + valor;
            // Exactly one slash, in third place, and a numeric month from 1 to 12 are required:
            // "13/08" fails.
            if (std::count(valor.begin(), valor.end(), '/') != 1 || mid(valor, 3, 1) != "/") {
                falla = true;
            } else {
                const std::string mes = left(valor, 2);
                const double m = is_numeric(Variant(mes)) ? Variant(mes).to_double() : 0;
                if (m < 1 || m > 12) falla = true;
            }
            break;
        case Check::YesNo:
        case Check::YesNoAsTyped:
        case Check::YesNoNa:
            // valor is compared as passed; code 18 keeps "N" as typed where the other codes give
            // "NO".
            if (valor == "SI" || valor == "S") resultado = "SI";
            else if (valor == "NO" || valor == "N") resultado = check == Check::YesNoAsTyped ? resultado : "NO";
            else if (check == Check::YesNoNa && valor == "NA") resultado = "NA";
            else falla = true;
            break;
        case Check::Rfc13: falla = len(valor) != 13 || !fnValidaRFC(valor); break;
        case Check::Rfc12: falla = len(valor) != 12 || !fnValidaRFC(valor); break;
        case Check::Rfc: falla = !fnValidaRFC(valor); break;
        case Check::Curp: falla = len(valor) != 18 || !fnValidaCURP(valor); break;
        case Check::NoBlank: falla = valor.find(' ') != std::string::npos; break;
        case Check::NoDoublePoint: falla = valor.find("..") != std::string::npos; break;
        case Check::Letters: {
            const std::string b = utf8_to_cp1252(valor);
            falla = !std::all_of(b.begin(), b.end(), [](char ch) {
                const unsigned char c = static_cast<unsigned char>(ch);
                return is_upper_letter(c) || (c >= 'a' && c <= 'z') || c == kEnne || c == kEnnel || c == ' ';
            });
            break;
        }
        case Check::Email: falla = !fnValidaCorreo(valor); break;
        case Check::Any: break;
    }

    // With the optional argument the answer is "1" or "", and error is left as it was; without it,
    // error is only ever raised to 1.
    if (opcional) return falla ? std::string() : std::string("1");
    if (falla) error = 1;
    return resultado;
}

std::string fnValidaDato(std::string& valor, int16_t codigo, const std::string&, int16_t& error) {
    return valida_dato(valor, codigo, error, nullptr, ValueRules::Program, gsEjercicio);
}

std::string fnValidaDato(std::string& valor, int16_t codigo, const std::string&, int16_t& error,
                         const Variant& opcional) {
    return valida_dato(valor, codigo, error, &opcional, ValueRules::Program, gsEjercicio);
}

}  // namespace korvel::common
