/*
 * Provides VB runtime functions over the shared Variant: Val and IsNumeric, CInt and CLng with
 * half-to-even rounding, day-first date reading, calendar arithmetic on OLE serials, Format, and
 * text functions that count UTF-8 characters. Format first decides whether a pattern is a date
 * pattern. Date patterns go through date_parts and format_date_pattern; number patterns are split
 * by sections and then filled by format_number_section from the digits of decimal_digits.
 * parse_date splits a text at its first blank into a day part for parse_day and make_date and a
 * time part for parse_time. Every failure leaves through fail or vb_error as a VbError carrying a
 * VB error number.
 */
#include "platform/text/vb.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/text/vb_error.h"

namespace korvel::text {
namespace {

// Throws the VbError for the few numbers this file raises itself; any other number raises an
// invalid procedure call instead.
[[noreturn]] void fail(long number) {
    switch (number) {
        case kErrOverflow: throw VbError(number, "Overflow");
        case kErrTypeMismatch: throw VbError(number, "Type mismatch");
        case 94: throw VbError(number, "Invalid use of Null");
        default: throw vb_error(kErrInvalidProcedureCall);
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Byte offset of the character at 0-based character index `n` (s.size() when beyond).
std::size_t byte_of_char(std::string_view s, long n) {
    // Steps over one character per pass: its lead byte and then every UTF-8 continuation byte
    // (10xxxxxx), stopping early at the end of the text.
    std::size_t i = 0;
    while (i < s.size() && n > 0) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        --n;
    }
    return i;
}

// Counts the bytes that are not UTF-8 continuation bytes, which is one per character.
long chars_in(std::string_view s) {
    long n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

int days_in_month(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 2000 is leap, 2100 is not. The month must already lie in 1..12, because
    // kDays is indexed without a check.
    if (m == 2) return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 29 : 28;
    return kDays[m - 1];
}

// Two-digit years 0..29 become 2000..2029 and 30..99 become 1900..1999, so 29 gives 2029 and 30
// gives 1930; years of 100 and up stay as they are.
int window_year(int y) { return y >= 100 ? y : (y < 30 ? 2000 + y : 1900 + y); }

// A number token of a date text: its value and how many digits it had.
struct Num {
    // The digit count lets "0008" (four digits) be told apart from "8".
    int value = 0;
    int digits = 0;
};

// Reads "h:mm[:ss]" in full; false when the text is anything else.
bool parse_time(std::string_view s, double& fraction) {
    // Hours, minutes and seconds; seconds stay 0 when only "h:mm" is given.
    int parts[3] = {0, 0, 0};
    int count = 0;
    std::size_t i = 0;
    while (count < 3) {
        int digits = 0, v = 0;
        while (i < s.size() && is_digit(s[i]) && digits < 3) v = v * 10 + (s[i++] - '0'), ++digits;
        // The digit loop stops at three digits, so a third digit shows up here and rejects the
        // part.
        if (digits == 0 || digits > 2) return false;
        parts[count++] = v;
        if (i == s.size()) break;
        if (s[i] != ':') return false;
        ++i;
    }
    // At least hours and minutes are needed, and nothing may follow the last part.
    if (i != s.size() || count < 2) return false;
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return false;
    // For example, 14:05 is 50700 seconds, giving 50700 / 86400 of a day.
    fraction = (parts[0] * 3600 + parts[1] * 60 + parts[2]) / 86400.0;
    return true;
}

std::optional<OleDate> parse_day(std::string_view s) {
    std::vector<Num> nums;
    char sep = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        // Every token must start with a digit, so an empty part such as "01//2008" fails here.
        if (!is_digit(s[i])) return std::nullopt;
        Num n;
        while (i < s.size() && is_digit(s[i])) {
            // More than four digits ends the parse, which rejects "20081231" and a five-digit
            // year.
            if (++n.digits > 4) return std::nullopt;
            n.value = n.value * 10 + (s[i++] - '0');
        }
        nums.push_back(n);
        if (i == s.size()) break;
        const char c = s[i];
        if (c != '/' && c != '-' && c != '.') return std::nullopt;
        // All separators must match the first one, so "01/02-2008" is refused.
        if (sep && c != sep) return std::nullopt;
        sep = c;
        // A separator at the end of the text leaves no token after it.
        if (++i == s.size()) return std::nullopt;
    }
    // With three numbers, the year comes first when the first cannot be a day: three or more
    // digits, or a value above 31. A third token of more than two digits then passes -1 as the day
    // so that make_date refuses it.
    if (nums.size() == 3) {
        const Num& a = nums[0];
        if (a.digits >= 3 || a.value > 31)
            return make_date(window_year(a.value), nums[1].value, nums[2].digits > 2 ? -1 : nums[2].value);
        // Otherwise the order is day, month, year: "08/12/31" is 8 December 1931.
        return make_date(window_year(nums[2].value), nums[1].value, a.value);
    }
    if (nums.size() == 2) {
        const Num &a = nums[0], &b = nums[1];
        // Two short numbers with a valid month are read as day and month of the current local
        // year.
        if (a.digits <= 2 && b.digits <= 2 && b.value >= 1 && b.value <= 12) {
            std::time_t t = std::time(nullptr);
            std::tm tm{};
            localtime_r(&t, &tm);
            if (auto d = make_date(tm.tm_year + 1900, b.value, a.value)) return d;
        }
        // Otherwise a day-sized first number with a year-like second one means month and year,
        // giving the 1st of that month: "05/2008" is 1 May 2008.
        if (a.digits <= 2 && (b.digits >= 3 || b.value > 31)) return make_date(window_year(b.value), a.value, 1);
    }
    return std::nullopt;
}

// True for the serials of the days 1/1/100 to 31/12/9999, the dates a number can stand for.
bool in_date_range(double serial) { return serial >= -657434.0 && serial < 2958466.0; }

// A number as a date; overflow beyond the date range.
OleDate date_serial(double serial) {
    // Serials outside 1/1/100..31/12/9999 raise overflow, as cdate expects for 1e300.
    if (!in_date_range(serial)) fail(kErrOverflow);
    return OleDate{serial};
}

// ---- Format helpers ----

// One piece of a parsed pattern: a placeholder ('0', '#') or literal text.
struct Token {
    // Placeholder tokens carry no text; a literal token carries its characters.
    char kind;  // '0', '#', 'L' literal
    std::string text;
};

// Splits a pattern at ";" outside quotes and escapes.
std::vector<std::string> sections(std::string_view p) {
    // Starts with one empty section, so even an empty pattern yields a single section.
    std::vector<std::string> out(1);
    bool quoted = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        // The quote character itself is kept in the section, so the section parser can still see
        // the quoted run.
        if (c == '"') quoted = !quoted;
        // An escaped pair is copied whole, so a "\;" never splits and is still seen as escaped
        // later.
        if (!quoted && c == '\\' && i + 1 < p.size()) {
            out.back() += c;
            out.back() += p[++i];
            continue;
        }
        if (!quoted && c == ';') {
            out.emplace_back();
            continue;
        }
        out.back() += c;
    }
    return out;
}

// Decimal digits of |x| rounded half away from zero to `decimals` places, taken from its
// 15-significant-digit form so that 1.005 rounds as the decimal text reads.
void decimal_digits(double x, int decimals, std::string& int_part, std::string& frac_part) {
    x = std::fabs(x);
    char buf[64];
    // "%.14e" gives 15 significant digits: one before the point and 14 after it.
    std::snprintf(buf, sizeof buf, "%.14e", x);
    // buf: d.dddddddddddddde[+-]xx
    std::string mant;
    mant += buf[0];
    mant.append(buf + 2, 14);
    const int exp = std::atoi(std::strchr(buf, 'e') + 1);
    // digits = mant, decimal point after position exp+1
    int point = exp + 1;
    std::string digits = mant;
    // Small values get leading zeros. For 0.001, the exponent -3 makes point -2, so two zeros go
    // in front and point becomes 0.
    if (point < 0) {
        digits.insert(0, static_cast<std::size_t>(-point), '0');
        point = 0;
    }
    // Large values get trailing zeros: 1e20 needs 21 integer digits but only 15 exist.
    if (point > static_cast<int>(digits.size())) digits.append(point - digits.size(), '0');
    const std::size_t keep = static_cast<std::size_t>(point + decimals);
    // Rounding looks only at the first dropped digit. For 1.005 with two decimals, the digits
    // "100500…" keep "100", see '5', and become "101".
    if (digits.size() > keep) {
        const bool up = digits[keep] >= '5';
        digits.resize(keep);
        if (up) {
            int k = static_cast<int>(keep) - 1;
            while (k >= 0 && digits[k] == '9') digits[k--] = '0';
            // A carry through all nines adds a new leading digit. For 9.99 with one decimal, "99"
            // carries to "00", gains a "1" and yields 10.0.
            if (k >= 0)
                ++digits[k];
            else {
                digits.insert(0, 1, '1');
                ++point;
            }
        }
    } else {
        // Pads the fraction when there are fewer digits than decimal places, so fp always holds
        // exactly `decimals` digits.
        digits.append(keep - digits.size(), '0');
    }
    int_part = digits.substr(0, point);
    frac_part = digits.substr(point);
    std::size_t nz = int_part.find_first_not_of('0');
    // Leading zeros are removed, so a zero integer part is empty and only '0' placeholders bring a
    // zero back.
    int_part = nz == std::string::npos ? "" : int_part.substr(nz);
}

// Formats |x| with one section; the caller decides about a minus sign.
std::string format_number_section(double x, const std::string& pat) {
    std::vector<Token> int_toks, frac_toks;
    std::string prefix_done;
    bool point = false, grouping = false;
    // Adjacent literal characters merge into one token, so each placeholder keeps its own slot.
    auto add_literal = [&](std::vector<Token>& toks, const std::string& t) {
        if (!toks.empty() && toks.back().kind == 'L')
            toks.back().text += t;
        else
            toks.push_back({'L', t});
    };
    for (std::size_t i = 0; i < pat.size(); ++i) {
        const char c = pat[i];
        auto& toks = point ? frac_toks : int_toks;
        // Only the first "." starts the fraction; a "," before it turns on grouping wherever it
        // stands, while one after it becomes a literal.
        if (c == '0' || c == '#')
            toks.push_back({c, ""});
        else if (c == '.' && !point)
            point = true;
        else if (c == ',' && !point)
            grouping = true;
        else if (c == '\\' && i + 1 < pat.size())
            add_literal(toks, std::string(1, pat[++i]));
        else if (c == '"') {
            // A quote without a closing partner takes the rest of the pattern as its literal.
            std::size_t e = pat.find('"', i + 1);
            if (e == std::string::npos) e = pat.size();
            add_literal(toks, pat.substr(i + 1, e - i - 1));
            i = e;
        } else
            add_literal(toks, std::string(1, c));
    }
    int decimals = 0;
    for (const auto& t : frac_toks)
        if (t.kind != 'L') ++decimals;
    std::string ip, fp;
    // decimals is the number of fraction placeholders, counting both '0' and '#'.
    decimal_digits(x, decimals, ip, fp);

    // Integer part: placeholders filled from the right; surplus digits go to the first one.
    int places = 0;
    for (const auto& t : int_toks)
        if (t.kind != 'L') ++places;
    std::string out_int;
    if (grouping) {
        // The placeholders from the first '0' on set the minimum number of digits; for "#,##0"
        // that is 1, so zero prints "0".
        int zeros = 0;
        bool seen0 = false;
        for (const auto& t : int_toks) {
            if (t.kind == '0') seen0 = true;
            if (seen0 && t.kind != 'L') ++zeros;
        }
        std::string d = ip;
        if (static_cast<int>(d.size()) < zeros) d.insert(0, zeros - d.size(), '0');
        std::string g;
        for (std::size_t k = 0; k < d.size(); ++k) {
            // A comma goes before every digit that has a multiple of three digits after it:
            // "1234567" gives "1,234,567".
            if (k > 0 && (d.size() - k) % 3 == 0) g += ',';
            g += d[k];
        }
        std::string lead, trail;
        bool placeholder_seen = false;
        // Literals before the first placeholder print before the digits; every later literal
        // prints after them.
        for (const auto& t : int_toks) {
            if (t.kind != 'L')
                placeholder_seen = true;
            else
                (placeholder_seen ? trail : lead) += t.text;
        }
        out_int = lead + g + trail;
    } else {
        int remaining = static_cast<int>(ip.size());
        int placeholders_left = places;
        std::vector<std::string> pieces(int_toks.size());
        // Fills placeholders from the right. For 123456 with "00-00", the last two take 6 and 5,
        // the "-" stays, the next takes 4, and the leftmost takes the rest, "123", giving
        // "1234-56".
        for (int k = static_cast<int>(int_toks.size()) - 1; k >= 0; --k) {
            const Token& t = int_toks[k];
            if (t.kind == 'L') {
                pieces[k] = t.text;
                continue;
            }
            --placeholders_left;
            // The leftmost placeholder takes every digit still left, so no digit is ever lost to a
            // short pattern.
            if (placeholders_left == 0 && remaining > 0) {
                pieces[k] = ip.substr(0, remaining);
                remaining = 0;
            } else if (remaining > 0) {
                pieces[k] = std::string(1, ip[--remaining]);
            } else if (t.kind == '0') {
                pieces[k] = "0";
            }
        }
        // Literals between placeholders that were left empty by '#' stay, as VB keeps them.
        for (const auto& p : pieces) out_int += p;
        // Without integer placeholders the integer digits are appended after any literals.
        if (places == 0) out_int += ip;  // pattern without integer places: digits still show
    }

    std::string out_frac;
    if (point) {
        // '#' places drop trailing zeros.
        std::vector<std::string> pieces(frac_toks.size());
        // di walks through fp, which has exactly one digit per non-literal fraction token.
        int di = 0;
        for (std::size_t k = 0; k < frac_toks.size(); ++k) {
            if (frac_toks[k].kind == 'L')
                pieces[k] = frac_toks[k].text;
            else
                pieces[k] = std::string(1, fp[di++]);
        }
        // Clears trailing zero digits under '#' from the right, stopping at the first '0'
        // placeholder or nonzero digit.
        for (int k = static_cast<int>(frac_toks.size()) - 1; k >= 0; --k) {
            if (frac_toks[k].kind == 'L') continue;
            if (frac_toks[k].kind == '#' && pieces[k] == "0")
                pieces[k].clear();
            else
                break;
        }
        // The point is written even when every fraction piece was cleared, so 12 with "#,##0.##"
        // gives "12.".
        out_frac = ".";
        for (const auto& p : pieces) out_frac += p;
    }
    return out_int + out_frac;
}

// The first unquoted, unescaped character that is either a digit placeholder or a date or time
// letter decides the question.
bool is_date_pattern(std::string_view p) {
    bool quoted = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\\') {
            ++i;
            continue;
        }
        if (c == '0' || c == '#') return false;
        // OR-ing with 0x20 lowercases ASCII letters, so "DD/MM/YY" is recognised as well.
        switch (c | 0x20) {
            case 'd':
            case 'm':
            case 'y':
            case 'h':
            case 'n':
            case 's': return true;
            default: break;
        }
    }
    return false;
}

// Pads to at least two digits: 7 becomes "07".
std::string two(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

std::string format_date_pattern(OleDate date, std::string_view p) {
    const DateParts dp = date_parts(date);
    std::string out;
    // Literal characters such as ":" leave this flag unchanged, so the "m" in "hh:mm" still
    // follows the hour.
    bool after_hour = false;  // "m" right after an hour means minutes
    for (std::size_t i = 0; i < p.size();) {
        const char c = p[i];
        const char lc = static_cast<char>(c | 0x20);
        if (c == '\\' && i + 1 < p.size()) {
            out += p[i + 1];
            i += 2;
            continue;
        }
        // An unterminated quote copies the rest of the pattern, and the index then runs past the
        // end, which ends the loop.
        if (c == '"') {
            std::size_t e = p.find('"', i + 1);
            if (e == std::string_view::npos) e = p.size();
            out += p.substr(i + 1, e - i - 1);
            i = e + 1;
            continue;
        }
        // A run of one letter in either case is one field; its length chooses the form.
        if (lc == 'd' || lc == 'm' || lc == 'y' || lc == 'h' || lc == 'n' || lc == 's') {
            std::size_t n = 0;
            while (i + n < p.size() && (p[i + n] | 0x20) == lc) ++n;
            i += n;
            switch (lc) {
                // Two or more "d" pad the day; one "d" prints it bare, as in "7/3/2008".
                case 'd': out += n >= 2 ? two(dp.day) : std::to_string(dp.day); break;
                case 'y':
                    // Three or more "y" print the full year; "y" and "yy" print the last two
                    // digits.
                    if (n >= 3)
                        out += std::to_string(dp.year);
                    else
                        out += two(dp.year % 100);
                    break;
                case 'h': out += n >= 2 ? two(dp.hour) : std::to_string(dp.hour); break;
                case 'n': out += n >= 2 ? two(dp.minute) : std::to_string(dp.minute); break;
                case 's': out += n >= 2 ? two(dp.second) : std::to_string(dp.second); break;
                case 'm': {
                    // An "m" run right after an hour run prints minutes; anywhere else it prints
                    // the month.
                    const int v = after_hour ? dp.minute : dp.month;
                    out += n >= 2 ? two(v) : std::to_string(v);
                    break;
                }
            }
            after_hour = lc == 'h';
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace

// The civil calendar as days since 1899-12-30 (proleptic Gregorian).
long long serial_from_civil(long long y, unsigned m, unsigned d) {
    // Treats January and February as the end of the previous year, so that the leap day falls last
    // in the counting year.
    y -= m <= 2;
    // Floor division, so that negative years land in the right 400-year era.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of year counted from 1 March, using 153 days per five months.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Subtracting 719468 gives days since 1970-01-01, and adding 25569 moves the origin to
    // 1899-12-30; 31/12/2008 comes out as 39813.
    return era * 146097 + static_cast<long long>(doe) - 719468 + 25569;
}

void civil_from_serial(long long z, int& y, int& m, int& d) {
    // Undoes the offsets that serial_from_civil applied, giving days since 0000-03-01.
    z += 719468 - 25569;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the next civil year in the March-based count.
    y = static_cast<int>(yy + (m <= 2));
}

// ---- numbers ----

double val(std::string_view s) {
    std::string t;
    std::size_t i = 0;
    auto skip = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    };
    skip();
    // "&H" or "&O" (either case) reads a hexadecimal or octal whole number; "&O17" gives 15 and
    // "&HFF" gives 255.
    if (i + 1 < s.size() && s[i] == '&' && ((s[i + 1] | 0x20) == 'h' || (s[i + 1] | 0x20) == 'o')) {
        const int base = (s[i + 1] | 0x20) == 'h' ? 16 : 8;
        i += 2;
        long long v = 0;
        int n = 0;
        for (; i < s.size(); ++i) {
            const char c = static_cast<char>(s[i] | 0x20);
            int d = is_digit(s[i]) ? s[i] - '0' : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
            // The first character that is not a digit of the base ends the number.
            if (d < 0 || d >= base) break;
            v = v * base + d;
            if (++n > 16) break;
        }
        return static_cast<double>(v);
    }
    // One leading sign is allowed, after the blanks that skip removed.
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) t += s[i++];
    bool dot = false, digits = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        // Blanks inside the digits are skipped, so "1 2 3" reads as 123. Digits and the first "."
        // are kept, and any other character, such as "," or a second ".", ends the number.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (is_digit(c))
            t += c, digits = true;
        else if (c == '.' && !dot)
            t += c, dot = true;
        else
            break;
    }
    // "E" or "D" after some digits starts an exponent, with "D" rewritten as "e": "2D2" becomes
    // "2e2", which is 200.
    if (digits && i < s.size() && ((s[i] | 0x20) == 'e' || (s[i] | 0x20) == 'd')) {
        std::size_t j = i + 1;
        std::string e = "e";
        if (j < s.size() && (s[j] == '-' || s[j] == '+')) e += s[j++];
        bool ed = false;
        while (j < s.size() && is_digit(s[j])) e += s[j++], ed = true;
        // An exponent without digits is left off, so "12e" reads as 12.
        if (ed) t += e;
    }
    // Text without digits, such as "-" or "abc", gives 0.
    if (!digits) return 0;
    return std::strtod(t.c_str(), nullptr);
}

bool is_numeric(const Variant& v) {
    switch (v.type()) {
        case VarType::Empty:
        case VarType::Boolean: return true;
        case VarType::String:
            // Text is numeric exactly when to_double can read it; the thrown type mismatch is the
            // signal that it cannot.
            try {
                v.to_double();
                return true;
            } catch (const VbError&) {
                return false;
            }
        // Null, Date, error values and binary fall here, and is_number rejects them.
        default: return v.is_number();
    }
}

double cdbl(const Variant& v) {
    // Null is checked first so that it raises 94 instead of the type mismatch that to_double would
    // raise.
    if (v.is_null()) fail(94);
    return v.to_double();
}

namespace {
// Halves to the even neighbour, whatever the rounding mode: a half lies exactly between two
// whole numbers, and half of it rounds to the even one's half.
double round_half_even(double x) {
    // For an exact half, rounding x / 2 and doubling picks the even neighbour: 2.5 gives 2 *
    // round(1.25) = 2, and 3.5 gives 2 * round(1.75) = 4.
    if (std::fabs(x - std::trunc(x)) == 0.5) return 2.0 * std::round(x / 2.0);
    return std::round(x);
}
}  // namespace

int16_t cint(const Variant& v) {
    const double r = round_half_even(cdbl(v));
    // The range test is negated so that a NaN also fails it and overflows.
    if (!(r >= -32768 && r <= 32767)) fail(kErrOverflow);
    return static_cast<int16_t>(r);
}

int32_t clng(const Variant& v) {
    const double r = round_half_even(cdbl(v));
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) fail(kErrOverflow);
    return static_cast<int32_t>(r);
}

std::string cstr(const Variant& v) { return v.to_string(); }

// ---- dates ----

std::optional<OleDate> make_date(int year, int month, int day) {
    // Accepts only years 100..9999 and months 1..12, so days_in_month is never called with a bad
    // month.
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
    if (day > days_in_month(year, month)) return std::nullopt;
    return OleDate{
        static_cast<double>(serial_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)))};
}

DateParts date_parts(OleDate d) {
    DateParts p;
    double whole = std::floor(d.serial);
    // The fraction is rounded to whole seconds, which can reach a full day.
    long secs = std::lround((d.serial - whole) * 86400.0);
    // A day's worth of rounded seconds carries into the next day, so a serial just below midnight
    // reads as 00:00:00 of the following day.
    if (secs >= 86400) {
        whole += 1;
        secs -= 86400;
    }
    civil_from_serial(static_cast<long long>(whole), p.year, p.month, p.day);
    p.hour = static_cast<int>(secs / 3600);
    p.minute = static_cast<int>(secs / 60 % 60);
    p.second = static_cast<int>(secs % 60);
    return p;
}

int weekday(OleDate d) {
    // 1899-12-30 was a Saturday (7).
    const long long days = static_cast<long long>(std::floor(d.serial));
    // Serial 0 was a Saturday, so adding 6 maps it to 6 and then 7. The double modulo keeps
    // negative serials in 0..6; for example, 39813 gives 3 and then 4.
    return static_cast<int>(((days + 6) % 7 + 7) % 7) + 1;
}

OleDate now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    const double day = static_cast<double>(
        serial_from_civil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)));
    return OleDate{day + (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) / 86400.0};
}

std::optional<OleDate> parse_date(std::string_view s) {
    // Only spaces are trimmed, so a tab around the text makes it fail to parse.
    const std::string t = trim(s);
    if (t.empty()) return std::nullopt;
    const std::size_t blank = t.find(' ');
    std::string_view day_part = t, time_part;
    if (blank != std::string::npos) {
        day_part = std::string_view(t).substr(0, blank);
        // The text has no trailing blanks after trimming, so a non-blank always follows the first
        // blank.
        time_part = std::string_view(t).substr(t.find_first_not_of(' ', blank));
    } else if (t.find(':') != std::string::npos) {
        day_part = {};
        time_part = t;
    }
    double fraction = 0;
    if (!time_part.empty() && !parse_time(time_part, fraction)) return std::nullopt;
    // A time alone is a fraction of day 0 (30/12/1899).
    if (day_part.empty()) return OleDate{fraction};
    auto d = parse_day(day_part);
    if (!d) return std::nullopt;
    return OleDate{d->serial + fraction};
}

bool is_date(const Variant& v) {
    if (v.is_date()) return true;
    if (v.is_string()) return parse_date(v.str()).has_value();
    return false;
}

OleDate cdate(const Variant& v) {
    switch (v.type()) {
        // fail never returns, so no case falls through into the next.
        case VarType::Null: fail(94);
        case VarType::Date: return v.date();
        case VarType::String: {
            if (auto d = parse_date(v.str())) return *d;
            fail(kErrTypeMismatch);
        }
        case VarType::Empty:
        case VarType::Boolean:
        case VarType::Integer:
        case VarType::Long:
        case VarType::Single:
        case VarType::Double:
        case VarType::Currency:
        // Numeric subtypes become serials after the range check in date_serial.
        case VarType::Byte: return date_serial(v.to_double());
        default: fail(kErrTypeMismatch);
    }
}

// ---- Format ----

std::string format(const Variant& v, std::string_view pattern) {
    // Empty and Null format as "" whatever the pattern.
    if (v.is_empty() || v.is_null()) return "";
    if (pattern.empty()) return v.to_string();
    // Under a date pattern, a Date is used directly, text is parsed day-first, and a number is
    // accepted only within the date range; anything else returns its CStr text.
    if (is_date_pattern(pattern)) {
        std::optional<OleDate> d;
        if (v.is_date())
            d = v.date();
        else if (v.is_string())
            d = parse_date(v.str());
        else if (v.is_number() && in_date_range(v.to_double()))
            d = OleDate{v.to_double()};
        if (!d) return v.to_string();
        return format_date_pattern(*d, pattern);
    }
    if (!is_numeric(v) || (v.is_string() && trim(v.str()).empty())) return v.to_string();
    const double x = v.is_bool() ? (v.boolean() ? -1.0 : 0.0) : v.to_double();
    // Infinities and NaN have no digits to place, so they come back as their CStr text.
    if (!std::isfinite(x)) return v.to_string();  // e.g. Val of "1E999": no digits to place
    const auto secs = sections(pattern);
    // A non-empty second section replaces the sign for negatives: -5 with "0;(0)" gives "(5)".
    if (x < 0 && secs.size() >= 2 && !secs[1].empty()) return format_number_section(x, secs[1]);
    const std::string body = format_number_section(x, secs[0]);
    // A non-empty third section replaces the result for zero: 0 with "0;(0);\"cero\"" gives
    // "cero".
    if (x == 0 && secs.size() >= 3 && !secs[2].empty()) return format_number_section(x, secs[2]);
    // The minus appears only when a nonzero digit is shown, so -0.001 with "0.00" gives "0.00".
    if (x < 0 && body.find_first_of("123456789") != std::string::npos) return "-" + body;
    return body;
}

// ---- text ----

std::string trim(std::string_view s) { return ltrim(rtrim(s)); }

// Only the space character counts as blank here; tabs stay.
std::string ltrim(std::string_view s) {
    const std::size_t b = s.find_first_not_of(' ');
    return b == std::string_view::npos ? std::string() : std::string(s.substr(b));
}

std::string rtrim(std::string_view s) {
    const std::size_t e = s.find_last_not_of(' ');
    return e == std::string_view::npos ? std::string() : std::string(s.substr(0, e + 1));
}

long len(std::string_view s) { return chars_in(s); }

// start is 1-based in characters.
std::string mid(std::string_view s, long start, long length) {
    if (start < 1) fail(kErrInvalidProcedureCall);
    const std::size_t b = byte_of_char(s, start - 1);
    // A negative length takes everything from start to the end.
    if (length < 0) return std::string(s.substr(b));
    // The end is counted in characters from the start offset, and byte_of_char clamps it to the
    // text.
    const std::size_t e = b + byte_of_char(s.substr(b), length);
    return std::string(s.substr(b, e - b));
}

std::string left(std::string_view s, long length) {
    if (length < 0) fail(kErrInvalidProcedureCall);
    // A length beyond the text clamps to its end, so the whole text comes back.
    return std::string(s.substr(0, byte_of_char(s, length)));
}

std::string right(std::string_view s, long length) {
    if (length < 0) fail(kErrInvalidProcedureCall);
    const long n = chars_in(s);
    if (length >= n) return std::string(s);
    return std::string(s.substr(byte_of_char(s, n - length)));
}

long instr(long start, std::string_view s, std::string_view find) {
    if (start < 1) fail(kErrInvalidProcedureCall);
    const long n = chars_in(s);
    // A start beyond the character count finds nothing, even for an empty search text.
    if (start > n) return 0;
    if (find.empty()) return start;
    const std::size_t b = byte_of_char(s, start - 1);
    // The search is byte-for-byte, so case matters; the byte offset is then converted back to a
    // 1-based character position.
    const std::size_t at = s.find(find, b);
    if (at == std::string_view::npos) return 0;
    return chars_in(s.substr(0, at)) + 1;
}

long instr(std::string_view s, std::string_view find) { return instr(1, s, find); }

long instr_rev(std::string_view s, std::string_view find) {
    // An empty search text reports the character length of s.
    if (find.empty()) return chars_in(s);
    const std::size_t at = s.rfind(find);
    if (at == std::string_view::npos) return 0;
    return chars_in(s.substr(0, at)) + 1;
}

std::string replace_all(std::string_view s, std::string_view find, std::string_view with) {
    // Returns the text unchanged for an empty search text, which would otherwise match at the same
    // offset forever.
    if (find.empty()) return std::string(s);
    std::string out;
    std::size_t i = 0;
    while (true) {
        const std::size_t at = s.find(find, i);
        if (at == std::string_view::npos) break;
        out.append(s.substr(i, at - i));
        out.append(with);
        // The search resumes after the match in the source, so "aa" with "a" replaced by "aa"
        // gives "aaaa".
        i = at + find.size();
    }
    out.append(s.substr(i));
    return out;
}

// Zero or a negative count gives an empty string.
std::string space(long n) { return n > 0 ? std::string(static_cast<std::size_t>(n), ' ') : std::string(); }

}  // namespace korvel::text
