#pragma once
// The VB conversion and text functions that the program's logic relies on, with VB's meaning
// under the conventions the program requires of the platform: "." decimal, "," grouping,
// day-month-year dates, two-digit years read into 1930..2029.
// Text is UTF-8; positions, lengths and cuts count characters, not bytes, and are 1-based as in VB.
// Errors are VbError with VB's numbers: 5 invalid procedure call, 6 overflow, 13 type mismatch,
// 94 invalid use of Null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/variant.h"

namespace korvel::text {

// ---- numbers -------------------------------------------------------------------------------

// VB's Val: reads the longest leading number of the text (blanks, tabs and line feeds are
// skipped anywhere; optional sign; digits; one "."; exponent "E"/"D"; "&H"/"&O" prefixes);
// 0 when there is none. Never throws.
double val(std::string_view s);

// VB's IsNumeric: true for numbers, Boolean, Empty and text that reads as a number
// (blanks at the ends, sign, "," grouping, one ".", exponent); false for Null, dates, errors,
// binary and other text.
bool is_numeric(const Variant& v);

// VB's CDbl. Throws 13 for text that is not a number and for error values, 94 for Null.
double cdbl(const Variant& v);
// VB's CInt and CLng: rounded half to even (2.5 -> 2, 3.5 -> 4), then range-checked.
// Throws 6 out of range, 13 type mismatch, 94 for Null.
int16_t cint(const Variant& v);
int32_t clng(const Variant& v);
// VB's CStr (see Variant::to_string). Throws 94 for Null.
std::string cstr(const Variant& v);

// ---- dates ---------------------------------------------------------------------------------

struct DateParts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The date serial (days since 1899-12-30) of a calendar day, and the day of a serial, in the
// proleptic Gregorian calendar; no range checks (make_date checks).
long long serial_from_civil(long long year, unsigned month, unsigned day);
void civil_from_serial(long long serial, int& year, int& month, int& day);

// The date of a calendar day (no time), or nothing when the day does not exist
// (month outside 1..12, a day the month lacks, year outside 100..9999).
std::optional<OleDate> make_date(int year, int month, int day);
// The calendar fields of a date (times rounded to the second).
DateParts date_parts(OleDate d);
// VB's Weekday: Sunday = 1 ... Saturday = 7.
int weekday(OleDate d);
// The system's current local date and time.
OleDate now();

// Reads a date text day first: "d/m/y" (also with "-" or "." between the parts), "d/m" of the
// current year, "m/y" when the second number cannot be a month, "y/m/d" when the first number
// has three or four digits or is above 31; an optional time "h:mm[:ss]" after a blank, or a
// time alone. A year below 100 reads as 1930..2029. Nothing for any other text (a bare number
// included) or a day that does not exist.
std::optional<OleDate> parse_date(std::string_view s);
// VB's IsDate: dates, and text that parse_date reads.
bool is_date(const Variant& v);
// VB's CDate: dates, numbers (as the day serial), text by parse_date, Empty as serial 0.
// Throws 6 for a number beyond the days 1/1/100 to 31/12/9999, 13 for other text and values,
// 94 for Null.
OleDate cdate(const Variant& v);

// ---- Format --------------------------------------------------------------------------------

// VB's Format with the patterns the program uses:
// - number patterns of "0", "#", "," (grouping), "." and literal characters ("0000", "00",
//   "#,##0", "#,##0.00", "2000" = a literal 2 then three digit places), up to three sections
//   "positive;negative;zero"; rounding half away from zero; a number too wide for its places
//   keeps all its digits;
// - date patterns of d, dd, m, mm, yy, yyyy, h, hh, n, nn, s, ss in either case ("mm" right
//   after an hour is minutes, as in "HH:MM"), with "/", ":", "-", blanks and other literals;
// - "\" escapes the next character and "..." quotes literal text.
// A value that does not fit the pattern's kind (text that is not a number or a date) is
// returned as CStr gives it; Empty and Null give "". An empty pattern gives CStr.
// A number that is not finite, or beyond the date range under a date pattern, is returned as
// CStr gives it too. Never throws.
std::string format(const Variant& v, std::string_view pattern);

// ---- text ----------------------------------------------------------------------------------

// VB's Trim, LTrim, RTrim: blanks (" ") only.
std::string trim(std::string_view s);
std::string ltrim(std::string_view s);
std::string rtrim(std::string_view s);
// VB's Len in characters.
long len(std::string_view s);
// VB's Mid(s, start[, length]); length < 0 means "to the end". Throws 5 for start < 1.
std::string mid(std::string_view s, long start, long length = -1);
// VB's Left and Right. Throws 5 for a negative length.
std::string left(std::string_view s, long length);
std::string right(std::string_view s, long length);
// VB's InStr(start, s, find), binary comparison: the character position of the first
// occurrence at or after `start`, 0 when none; an empty `find` gives `start` (0 when start is
// beyond the text). Throws 5 for start < 1.
long instr(long start, std::string_view s, std::string_view find);
long instr(std::string_view s, std::string_view find);
// VB's InStrRev: the position of the last occurrence, 0 when none.
long instr_rev(std::string_view s, std::string_view find);
// VB's Replace of every occurrence, left to right, scanning on after each replacement.
std::string replace_all(std::string_view s, std::string_view find, std::string_view with);
// VB's Space and String(n, c).
std::string space(long n);

}  // namespace korvel::text
