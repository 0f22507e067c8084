// Binding Variants to statement parameters and reading column values back by their Jet type.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/db/connection.h"
#include "platform/db/errors.h"
#include "platform/db/jet_sql.h"

namespace korvel::db::detail {
namespace {

// VB's rounding to an integer (half to even), for a Double read from an integer column.
double round_even(double d) { return std::nearbyint(d); }

// How a currency value is stored. Up to Jet's largest whole amount in ten-thousandths
// (±92,233,720,368.5477) it is kept as its amount, a REAL (an INTEGER when whole, as SQLite's
// numeric affinity stores it), so that SQL sees amounts and databases written before read
// unchanged; a Double holds every such amount exactly (below 2^51 ten-thousandths the
// division and the product back each round once). A larger amount, which a Double would cut,
// is kept as its scaled integer: its magnitude lies above every whole amount Jet allows, so
// the stored INTEGER tells which it is.
constexpr int64_t kLargestWholeAmount = 922'337'203'685'477;

bool stored_as_amount(int64_t scaled) { return scaled >= -kLargestWholeAmount && scaled <= kLargestWholeAmount; }

// The scaled amount of the decimal number a Double spells in its shortest text: what an SQL
// literal or a bound Double said ("5000000000000.25", not the binary fraction beside it), taken
// digit by digit in exact integer arithmetic and rounded half to even at the fourth decimal, as
// Jet converts to currency. Past Jet's range it reads as the limit on that side.
Currency currency_from_double(double d) {
    if (std::isnan(d)) return Currency{0};
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    if (ec != std::errc()) return Currency{0};
    const std::string_view t(buf, static_cast<size_t>(end - buf));
    if (t.find("inf") != std::string_view::npos) return Currency{d > 0 ? INT64_MAX : INT64_MIN};
    const bool negative = t.front() == '-';
    unsigned __int128 digits = 0;
    int exponent = 4;  // of ten, on `digits`: the amount times 10^4
    bool past_point = false;
    size_t k = negative ? 1 : 0;
    for (; k < t.size() && t[k] != 'e'; ++k) {
        if (t[k] == '.') {
            past_point = true;
            continue;
        }
        digits = digits * 10 + static_cast<unsigned>(t[k] - '0');  // at most 17 digits
        if (past_point) --exponent;
    }
    if (k < t.size()) exponent += std::stoi(std::string(t.substr(k + 1)));
    constexpr unsigned __int128 kLimit = static_cast<unsigned __int128>(INT64_MAX) + 1;
    if (digits != 0 && exponent > 0) {
        if (exponent > 19) return Currency{negative ? INT64_MIN : INT64_MAX};
        for (; exponent > 0; --exponent) digits *= 10;
    }
    if (exponent < 0) {
        if (exponent < -20) {
            digits = 0;
        } else {
            unsigned __int128 divisor = 1;
            for (; exponent < 0; ++exponent) divisor *= 10;
            const unsigned __int128 rest = digits % divisor;
            digits /= divisor;
            if (rest * 2 > divisor || (rest * 2 == divisor && (digits & 1))) ++digits;
        }
    }
    if (negative) return Currency{digits >= kLimit ? INT64_MIN : -static_cast<int64_t>(digits)};
    return Currency{digits >= kLimit ? INT64_MAX : static_cast<int64_t>(digits)};
}

Currency currency_of(sqlite3_value* v) {
    if (sqlite3_value_type(v) == SQLITE_INTEGER) {
        const sqlite3_int64 i = sqlite3_value_int64(v);
        return Currency{stored_as_amount(i) ? i * 10000 : i};
    }
    // A REAL past the scaled range can only be Jet's limit as a Double rounds it (written
    // before amounts that large were kept exactly): it reads as the limit.
    return currency_from_double(sqlite3_value_double(v));
}

}  // namespace

void bind_value(Connection& c, sqlite3_stmt* st, int index, const Variant& v) {
    int rc = SQLITE_OK;
    switch (v.type()) {
        case VarType::Empty:
        case VarType::Null: rc = sqlite3_bind_null(st, index); break;
        case VarType::Boolean: rc = sqlite3_bind_int(st, index, v.boolean() ? -1 : 0); break;
        case VarType::Integer:
        case VarType::Long:
        case VarType::Byte: rc = sqlite3_bind_int64(st, index, static_cast<sqlite3_int64>(v.to_double())); break;
        case VarType::Single:
        case VarType::Double:
        case VarType::Date: rc = sqlite3_bind_double(st, index, v.to_double()); break;
        case VarType::Currency: {
            const int64_t scaled = v.currency().scaled;
            rc = stored_as_amount(scaled) ? sqlite3_bind_double(st, index, static_cast<double>(scaled) / 10000.0)
                                          : sqlite3_bind_int64(st, index, scaled);
            break;
        }
        case VarType::String:
            rc = sqlite3_bind_text(st, index, v.str().data(), static_cast<int>(v.str().size()), SQLITE_TRANSIENT);
            break;
        case VarType::Binary:
            rc = sqlite3_bind_blob(st, index, v.bytes().data(), static_cast<int>(v.bytes().size()), SQLITE_TRANSIENT);
            break;
        default: throw vb_error(kErrTypeMismatch);
    }
    if (rc != SQLITE_OK) c.fail(rc);
}

Variant for_column(const Variant& v, std::optional<FieldType> type) {
    if (v.type() == VarType::Currency && type != FieldType::Currency) return v.to_double();
    return v;
}

void bind_all(Connection& c, sqlite3_stmt* st, std::span<const Variant> params) {
    int expected = sqlite3_bind_parameter_count(st);
    if (expected > static_cast<int>(params.size()))
        c.fail_jet(kErrTooFewParameters, std::to_string(expected - static_cast<int>(params.size())));
    for (int k = 0; k < expected; ++k) bind_value(c, st, k + 1, params[k]);
}

// The type of a result column: its declared Jet type; for expressions, none.
std::optional<FieldDef> column_jet_type(sqlite3_stmt* st, int col) {
    const char* decl = sqlite3_column_decltype(st, col);
    if (!decl) return std::nullopt;
    return parse_jet_type(decl);
}

namespace {

// A column's value read back by its Jet type. The column is read once as a value object: each
// sqlite3_column_* call repeats the statement's bookkeeping, which dominates reading a large set.
inline Variant value_of(sqlite3_value* v, std::optional<FieldType> type) {
    int storage = sqlite3_value_type(v);
    if (storage == SQLITE_NULL) return Variant::null();
    auto text = [&] {
        auto p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        return std::string(p, static_cast<std::size_t>(sqlite3_value_bytes(v)));
    };
    if (storage == SQLITE_BLOB) {
        auto p = static_cast<const uint8_t*>(sqlite3_value_blob(v));
        return std::vector<uint8_t>(p, p + sqlite3_value_bytes(v));
    }
    if (!type) {
        if (storage == SQLITE_INTEGER) {
            sqlite3_int64 i = sqlite3_value_int64(v);
            if (i >= INT32_MIN && i <= INT32_MAX) return static_cast<int32_t>(i);
            return static_cast<double>(i);
        }
        if (storage == SQLITE_FLOAT) return sqlite3_value_double(v);
        return text();
    }
    if (storage == SQLITE_TEXT && *type != FieldType::Text && *type != FieldType::Memo)
        return text();  // text kept in a numeric column (written by an outside program)
    switch (*type) {
        case FieldType::Text:
        case FieldType::Memo: return text();
        case FieldType::Boolean: return sqlite3_value_double(v) != 0;
        case FieldType::Byte: return static_cast<uint8_t>(round_even(sqlite3_value_double(v)));
        case FieldType::Integer: return static_cast<int16_t>(round_even(sqlite3_value_double(v)));
        case FieldType::Long: return static_cast<int32_t>(round_even(sqlite3_value_double(v)));
        case FieldType::Single: return static_cast<float>(sqlite3_value_double(v));
        case FieldType::Double: return sqlite3_value_double(v);
        case FieldType::Currency: return currency_of(v);
        case FieldType::Date: return OleDate{sqlite3_value_double(v)};
        case FieldType::Binary:
        case FieldType::LongBinary: return text();
    }
    return text();
}

}  // namespace

Variant read_value(sqlite3_stmt* st, int col, std::optional<FieldType> type) {
    return value_of(sqlite3_column_value(st, col), type);
}

void read_row(sqlite3_stmt* st, int first, std::span<const std::optional<FieldType>> types, CellStore& cells) {
    for (std::size_t k = 0; k < types.size(); ++k)
        cells.emplace_with([&] { return value_of(sqlite3_column_value(st, first + static_cast<int>(k)), types[k]); });
}

// The type given to a column whose Jet type is unknown (an expression, a foreign declaration).
FieldDef memo_field() {
    FieldDef f;
    f.type = FieldType::Memo;
    f.size = 0;
    return f;
}

}  // namespace korvel::db::detail
