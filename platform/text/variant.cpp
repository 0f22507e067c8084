#include "platform/text/variant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/text/vb_error.h"

namespace korvel {

const char* cell_error_text(CellError e) {
    switch (e) {
        case CellError::Null: return "#NULL!";
        case CellError::Div0: return "#DIV/0!";
        case CellError::Value: return "#VALUE!";
        case CellError::Ref: return "#REF!";
        case CellError::Name: return "#NAME?";
        case CellError::Num: return "#NUM!";
        case CellError::NA: return "#N/A";
    }
    return "#VALUE!";
}

VarType Variant::type() const {
    static constexpr VarType kTypes[] = {VarType::Empty,  VarType::Null,   VarType::Boolean, VarType::Integer,
                                         VarType::Long,   VarType::Single, VarType::Double,  VarType::Currency,
                                         VarType::Date,   VarType::String, VarType::Error,   VarType::Byte,
                                         VarType::Binary, VarType::String};
    return kTypes[v_.index()];
}

Variant Variant::shared_text(std::string s) {
    Variant v;
    // Short texts fit inside the string itself; sharing them would only cost an allocation.
    if (s.size() < 16)
        v.v_ = std::move(s);
    else
        v.v_ = std::make_shared<const std::string>(std::move(s));
    return v;
}

bool Variant::is_number() const {
    switch (type()) {
        case VarType::Integer:
        case VarType::Long:
        case VarType::Single:
        case VarType::Double:
        case VarType::Currency:
        case VarType::Byte: return true;
        default: return false;
    }
}

namespace {

// Reads a whole text as a number the way IsNumeric accepts it: optional blanks and sign,
// digits with "," grouping, one ".", an exponent. Returns false when it is not a number.
bool parse_numeric_text(const std::string& s, double& out) {
    std::string t;
    size_t i = 0, n = s.size();
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    while (n > i && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
    if (i == n) return false;
    bool digits = false, dot = false;
    for (size_t k = i; k < n; ++k) {
        char c = s[k];
        if ((c == '+' || c == '-') && k == i)
            t += c;
        else if (c >= '0' && c <= '9') {
            t += c;
            digits = true;
        } else if (c == ',' && !dot && digits)
            continue;
        else if (c == '.' && !dot) {
            t += c;
            dot = true;
        } else if ((c == 'e' || c == 'E') && digits) {
            t += c;
            size_t m = k + 1;
            if (m < n && (s[m] == '+' || s[m] == '-')) t += s[m++];
            if (m >= n) return false;
            for (; m < n; ++m) {
                if (s[m] < '0' || s[m] > '9') return false;
                t += s[m];
            }
            break;
        } else
            return false;
    }
    if (!digits) return false;
    char* end = nullptr;
    out = std::strtod(t.c_str(), &end);
    return end && *end == '\0';
}

std::string format_date(double serial) {
    double whole = std::floor(serial);
    char buf[64];
    // A time of day alone (day 0, 30/12/1899) is its time, as CStr gives it: "12:30:00", "00:00:00".
    if (long secs = std::lround((serial - whole) * 86400.0); whole == 0 && secs < 86400) {
        std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", secs / 3600, secs / 60 % 60, secs % 60);
        return buf;
    }
    // Civil date from days since 1899-12-30 (Howard Hinnant's algorithm, days from 1970-01-01).
    long long days = static_cast<long long>(whole) - 25569;  // 1899-12-30 -> 1970-01-01
    days += 719468;
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(days - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = static_cast<long long>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    unsigned m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    std::snprintf(buf, sizeof buf, "%02u/%02u/%04lld", d, m, y);
    std::string out = buf;
    long secs = std::lround((serial - whole) * 86400.0);
    if (secs > 0 && secs < 86400) {
        std::snprintf(buf, sizeof buf, " %02ld:%02ld:%02ld", secs / 3600, secs / 60 % 60, secs % 60);
        out += buf;
    }
    return out;
}

}  // namespace

namespace {

// Room for the two short forms of a number's text below.
constexpr std::size_t kVbDigits = 24;

// The text of the two forms most cells hold, written into `digits`: its end, or nullptr when
// `d` is of neither form.
char* vb_number_short(double d, char* digits) {
    // Whole numbers of up to 15 digits print as their digits: %.15G neither rounds them nor
    // switches to the exponent form below 1E+15. Most cells hold such amounts.
    if (std::fabs(d) < 1e15 && d == std::trunc(d))
        return std::to_chars(digits, digits + kVbDigits, static_cast<int64_t>(d)).ptr;
    // Amounts in cents (what most other cells hold): when d is the double nearest to m / 100
    // for a whole m of at most 15 digits, "%.15G" gives exactly the digits of m / 100, since any
    // decimal of 15 significant digits survives the trip through a double. Its form is the fixed
    // one (0.01 <= |d| < 1E+13), so the digits of m with the point put back are the text.
    if (std::fabs(d) < 1e13) {
        // d * 100 rounded to a whole number as nearbyint does, without its call: below 2^51 in
        // magnitude, adding 1.5 * 2^52 leaves no fraction in the sum, and taking it off again is
        // exact.
        constexpr double kSinFraccion = 6755399441055744.0;  // 1.5 * 2^52
        const double centavos = (d * 100 + kSinFraccion) - kSinFraccion;
        if (centavos / 100 == d) {
            const auto m = static_cast<int64_t>(centavos);
            const uint64_t magnitud = m < 0 ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
            char* p = digits;
            if (m < 0) *p++ = '-';
            p = std::to_chars(p, digits + kVbDigits, magnitud / 100).ptr;
            const unsigned resto = static_cast<unsigned>(magnitud % 100);
            if (resto != 0) {
                *p++ = '.';
                *p++ = static_cast<char>('0' + resto / 10);
                if (resto % 10 != 0) *p++ = static_cast<char>('0' + resto % 10);
            }
            return p;
        }
    }
    return nullptr;
}

}  // namespace

std::string exact_number_text(double d) {
    std::string t = format_vb_number(d);
    double back = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), back);
    if (!std::isfinite(d) || (ec == std::errc() && end == t.data() + t.size() && back == d)) return t;
    char buf[32];
    char* stop = std::to_chars(buf, buf + sizeof buf, d).ptr;
    std::replace(buf, stop, 'e', 'E');
    return std::string(buf, stop);
}

std::string format_vb_number(double d) {
    if (d == 0) return "0";
    if (std::isnan(d) || std::isinf(d)) return d > 0 ? "1.#INF" : (d < 0 ? "-1.#INF" : "1.#QNAN");
    char digits[kVbDigits];
    if (char* end = vb_number_short(d, digits)) return std::string(digits, end);
    // The text of "%.15G" (the same digits, trailing zeros dropped), without the locale work
    // of printf.
    char buf[64];
    std::string s(buf, std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15).ptr);
    auto e = s.find('e');
    if (e != std::string::npos) s[e] = 'E';
    std::string mant = e == std::string::npos ? s : s.substr(0, e);
    std::string exp = e == std::string::npos ? "" : s.substr(e);
    if (mant.find('.') != std::string::npos) {
        while (!mant.empty() && mant.back() == '0') mant.pop_back();
        if (!mant.empty() && mant.back() == '.') mant.pop_back();
    }
    if (!exp.empty()) {
        // %G gives E+20 / E-05 already; VB writes at least two exponent digits as well.
        char sign = exp[1];
        std::string digits = exp.substr(2);
        while (digits.size() > 2 && digits[0] == '0') digits.erase(0, 1);
        exp = std::string("E") + sign + digits;
    }
    return mant + exp;
}

namespace {

// A currency amount as CStr writes it: every digit, exact, without trailing zeros
// ("922337203685477.5807", "1.5", "-0.0001"); a Double would keep only 15 of them.
std::string currency_text(Currency c) {
    const bool negative = c.scaled < 0;
    // The magnitude, taken unsigned so that the smallest amount has one.
    const uint64_t m = negative ? 0 - static_cast<uint64_t>(c.scaled) : static_cast<uint64_t>(c.scaled);
    std::string out = (negative ? "-" : "") + std::to_string(m / 10000);
    std::string fraction = std::to_string(m % 10000);
    fraction.insert(0, 4 - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) out += "." + fraction;
    return out;
}

}  // namespace

double Variant::to_double() const {
    switch (type()) {
        case VarType::Empty: return 0;
        case VarType::Boolean: return std::get<bool>(v_) ? -1 : 0;
        case VarType::Integer: return std::get<int16_t>(v_);
        case VarType::Long: return std::get<int32_t>(v_);
        case VarType::Single: return std::get<float>(v_);
        case VarType::Double: return std::get<double>(v_);
        case VarType::Currency: return static_cast<double>(std::get<Currency>(v_).scaled) / 10000.0;
        case VarType::Date: return std::get<OleDate>(v_).serial;
        case VarType::Byte: return std::get<uint8_t>(v_);
        case VarType::String: {
            double d = 0;
            if (parse_numeric_text(str(), d)) return d;
            break;
        }
        default: break;
    }
    throw vb_error(kErrTypeMismatch);
}

void append_vb_number(std::string& out, double d) {
    char digits[kVbDigits];
    if (d != 0)
        if (char* end = vb_number_short(d, digits)) {
            out.append(digits, end);
            return;
        }
    out += format_vb_number(d);
}

std::string Variant::to_string() const {
    switch (type()) {
        case VarType::Empty: return "";
        case VarType::Null: throw vb_error(94);
        case VarType::Boolean: return std::get<bool>(v_) ? "True" : "False";
        case VarType::Integer: return std::to_string(std::get<int16_t>(v_));
        case VarType::Long: return std::to_string(std::get<int32_t>(v_));
        case VarType::Byte: return std::to_string(std::get<uint8_t>(v_));
        case VarType::Single: {
            // A Single prints with its own 7 significant digits (150 -> "150", 0.1 -> "0.1").
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.7G", static_cast<double>(std::get<float>(v_)));
            return format_vb_number(std::strtod(buf, nullptr));
        }
        case VarType::Double: return format_vb_number(std::get<double>(v_));
        case VarType::Currency: return currency_text(std::get<Currency>(v_));
        case VarType::Date: return format_date(std::get<OleDate>(v_).serial);
        case VarType::String: return str();
        case VarType::Error: return cell_error_text(std::get<CellError>(v_));
        case VarType::Binary: {
            const auto& b = std::get<std::vector<uint8_t>>(v_);
            return std::string(b.begin(), b.end());
        }
    }
    return "";
}

std::string Variant::text_or_empty() const {
    if (is_null()) return "";
    return to_string();
}

}  // namespace korvel
