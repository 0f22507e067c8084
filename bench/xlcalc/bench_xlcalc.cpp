// Times the calculator on a report-sized load: parsing and printing 100,000 formulas,
// evaluating them against an in-memory sheet, shifting them for a row insertion and
// rendering a million values through number formats, against std::to_chars producing the same
// texts in the same run (each text compared).
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/xl/calc/calc.h"

using namespace korvel;
using namespace korvel::xl::calc;

namespace {

// A dense 500 x 20 block of numbers on every sheet.
class Grid : public EvalContext {
public:
    // Every cell of any sheet holds its row times 100 plus its column, so B3 (row 3, column 2)
    // gives 302 and '13.1'!C5 gives 503.
    Variant cell_value(const std::string&, int32_t row, int32_t col) override {
        return static_cast<double>(row * 100 + col);
    }
    // Every sheet name counts as present, including the '13.1' named by the second kind of
    // formula.
    bool sheet_exists(const std::string&) const override { return true; }
};

// The reference: the same texts written the fastest known way, std::to_chars for the digits
// (correctly rounded, as the formats round) and the grouping commas and date digits put in by
// hand, into a caller's buffer.
size_t reference_text(double x, int kind, char* out) {
    char buf[64];
    switch (kind) {
        case 0: {  // General: up to ten significant places, trailing zeros dropped
            // Counts the digits before the point so that General keeps ten significant places in
            // all: 1234.5 has 4, so it is written with 6 decimals as "1234.500000" and trimmed to
            // "1234.5"; below 10 it is 1 digit and 9 decimals.
            int int_digits = 1;
            for (double p = 10; x >= p && int_digits < 16; p *= 10) ++int_digits;
            const int n = static_cast<int>(
                std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, std::max(0, 10 - int_digits)).ptr -
                buf);
            int end = n;
            // Zeros are trimmed only after a point, so with no decimals requested a whole number
            // such as "100" keeps its zeros.
            if (std::memchr(buf, '.', static_cast<size_t>(n))) {
                while (buf[end - 1] == '0') --end;
                if (buf[end - 1] == '.') --end;
            }
            std::memcpy(out, buf, static_cast<size_t>(end));
            return static_cast<size_t>(end);
        }
        case 1:
        case 2: {  // "#,##0" and "#,##0.00"
            const int n = static_cast<int>(
                std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, kind == 1 ? 0 : 2).ptr - buf);
            const char* dot = static_cast<const char*>(std::memchr(buf, '.', static_cast<size_t>(n)));
            // The text before the point takes a comma wherever the digits left before the point
            // are a multiple of three: "1234567.89" has int_len 7, so commas go before positions 1
            // and 4, giving "1,234,567.89".
            int int_len = dot ? static_cast<int>(dot - buf) : n;
            size_t o = 0;
            for (int i = 0; i < n; ++i) {
                if (i > 0 && i < int_len && (int_len - i) % 3 == 0) out[o++] = ',';
                out[o++] = buf[i];
            }
            return o;
        }
        default: {  // dd/mm/yyyy of a serial day
            // Turns the serial into days since 1970-01-01 (serial 25569), then counts in 400-year
            // eras of 146097 days whose years begin on 1 March. Serial 36526 gives z 730425, era
            // 4, doe 146037, yoe 399, doy 306, mp 10, hence day 1, month 1, year 399 + 1600 + 1 =
            // 2000: "01/01/2000".
            int64_t z = static_cast<int64_t>(std::floor(x)) - 25569 + 719468;
            int64_t era = (z >= 0 ? z : z - 146096) / 146097;
            unsigned doe = static_cast<unsigned>(z - era * 146097);
            unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
            unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
            unsigned mp = (5 * doy + 2) / 153;
            int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
            int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
            int y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
            // Writes exactly two day digits, two month digits and four year digits, so the year
            // must lie within 0 to 9999.
            const char text[10] = {static_cast<char>('0' + d / 10), static_cast<char>('0' + d % 10), '/',
                                   static_cast<char>('0' + m / 10), static_cast<char>('0' + m % 10), '/',
                                   static_cast<char>('0' + y / 1000), static_cast<char>('0' + y / 100 % 10),
                                   static_cast<char>('0' + y / 10 % 10), static_cast<char>('0' + y % 10)};
            std::memcpy(out, text, sizeof text);
            return sizeof text;
        }
    }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    constexpr int kFormulas = 100000;
    std::vector<std::string> texts;
    texts.reserve(kFormulas);
    for (int i = 0; i < kFormulas; ++i) {
        // Rows cycle over 1 to 480 and columns over 1 to 20, so even a sum's last row, r + 20,
        // stays within the 500 x 20 block of Grid; i = 5 gives "=ROUND(F6*1.16,2)+'13.1'!C5".
        int r = 1 + i % 480, c = 1 + i % 20;
        std::string col = column_name(c);
        switch (i % 4) {
            case 0:
                texts.push_back("=SUM(" + col + std::to_string(r) + ":" + col + std::to_string(r + 20) + ")");
                break;
            case 1: texts.push_back("=ROUND(" + col + std::to_string(r) + "*1.16,2)+'13.1'!C5"); break;
            case 2: texts.push_back("=IF(" + col + std::to_string(r) + ">100,\"Sí\",\"No\")"); break;
            default:
                texts.push_back("=" + col + std::to_string(r) + "-" + col + "$" + std::to_string(r + 1) + "*(1+2)^2");
                break;
        }
    }

    auto t0 = std::chrono::steady_clock::now();
    std::vector<Formula> formulas;
    formulas.reserve(kFormulas);
    for (const auto& t : texts) formulas.push_back(Formula::parse(t));
    double parse_s = seconds_since(t0);
    // Again, into memory the first pass already touched.
    formulas.clear();
    t0 = std::chrono::steady_clock::now();
    for (const auto& t : texts) formulas.push_back(Formula::parse(t));
    double reparse_s = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    size_t chars = 0;
    // The printed lengths go into the checksum line printed at the end.
    for (const auto& f : formulas) chars += f.to_text().size();
    double print_s = seconds_since(t0);

    Grid grid;
    t0 = std::chrono::steady_clock::now();
    double sum = 0;
    for (const auto& f : formulas) {
        Variant v = f.evaluate("Hoja", grid);
        // Only numeric results are added; the IF kind gives texts, which are left out.
        if (v.is_number()) sum += v.to_double();
    }
    double eval_s = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    size_t moved = 0;
    // Each shifted formula is printed as well, so this time covers shifting and printing together.
    for (const auto& f : formulas) moved += f.with_rows_inserted("Hoja", "Hoja", 200, 3).to_text().size();
    double shift_s = seconds_since(t0);

    // Values as a report holds them: amounts with cents, and dates.
    const char* formats[] = {"General", "#,##0", "#,##0.00", "dd/mm/yyyy"};
    std::vector<Variant> values;
    values.reserve(1000000);
    for (int i = 0; i < 1000000; ++i)
        values.push_back(i % 4 == 3 ? Variant(OleDate{36526.0 + i % 10000}) : Variant(i * 1.37));
    double format_s = 1e9, to_chars_s = 1e9;
    size_t shown = 0, reference = 0, mismatches = 0;
    // Both sides run three times and keep their best time.
    for (int round = 0; round < 3; ++round) {
        shown = 0;
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000000; ++i) shown += format_value(values[i], formats[i % 4]).size();
        format_s = std::min(format_s, seconds_since(t0));
        reference = 0;
        char buf[64];
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000000; ++i) {
            // Dates give the reference their serial, numbers their double, the same number the
            // format sees.
            double x = i % 4 == 3 ? values[i].date().serial : values[i].to_double();
            reference += reference_text(x, i % 4, buf);
        }
        to_chars_s = std::min(to_chars_s, seconds_since(t0));
    }
    char buf[64];
    // The text comparison runs after and outside the timed rounds, so it adds nothing to either
    // time.
    for (int i = 0; i < 1000000; ++i) {
        double x = i % 4 == 3 ? values[i].date().serial : values[i].to_double();
        size_t n = reference_text(x, i % 4, buf);
        if (format_value(values[i], formats[i % 4]) != std::string_view(buf, n)) ++mismatches;
    }

    std::printf("parse   %d formulas: %.3f s (%.2f us each)\n", kFormulas, parse_s, parse_s * 1e6 / kFormulas);
    std::printf("reparse %d formulas: %.3f s\n", kFormulas, reparse_s);
    std::printf("print   %d formulas: %.3f s\n", kFormulas, print_s);
    std::printf("eval    %d formulas: %.3f s\n", kFormulas, eval_s);
    std::printf("shift   %d formulas: %.3f s\n", kFormulas, shift_s);
    std::printf("format  1000000 values: %.3f s; std::to_chars of the same texts %.3f s; ratio %.2fx (%zu texts differ)\n",
                format_s, to_chars_s, format_s / to_chars_s, mismatches);
    // Prints every count and sum, so each timed loop produces a result that is used.
    std::printf("(checksums %zu %.0f %zu %zu %zu)\n", chars, sum, moved, shown, reference);
    return 0;
}
