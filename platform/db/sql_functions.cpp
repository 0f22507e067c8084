// Text comparison as Jet does it and the SQL functions registered on every connection.
#include <algorithm>
#include <string>

#include "platform/db/connection.h"
#include "platform/text/cp1252.h"

namespace korvel::db::detail {
namespace {

// Jet compares text without regard to case, accented letters with their base letters.
int jet_collate(void*, int na, const void* a, int nb, const void* b) {
    // The result of compare_text is passed through unchanged as the collation's order.
    return text::compare_text(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(na)),
                              std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(nb)));
}

// Names of tables and fields: equal without regard to case ("Año" is "AÑO").
int name_collate(void*, int na, const void* a, int nb, const void* b) {
    // Both names are reduced to keys, so names that differ only in letter case compare equal.
    const std::string ka = text::name_key(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(na)));
    const std::string kb = text::name_key(std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(nb)));
    const int c = ka.compare(kb);
    // std::string::compare may return any magnitude, so it is reduced to -1, 0 or 1.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void fn_ucase(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // A Null argument gives Null, not an empty string.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    auto p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    std::string u = text::ucase(std::string_view(p, sqlite3_value_bytes(argv[0])));
    // SQLITE_TRANSIENT makes SQLite copy the text, because `u` is destroyed on return.
    sqlite3_result_text(ctx, u.data(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
}

std::u32string code_points(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        // The lead byte sets the sequence length, and a byte that cannot start a sequence counts
        // as one character. For C3 A9, C3 >> 5 is 6, so len is 2 and cp = (0x03 << 6) | 0x29 =
        // 0xE9.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        // A sequence cut short by the end of the string keeps only the bytes present. i then
        // passes the end and the loop stops.
        for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

// Jet's Like: * any run, ? one character, # one digit, [abc] [!a-z] a set; without regard to case.
bool like_match(const std::u32string& p, std::size_t pi, const std::u32string& t, std::size_t ti) {
    while (pi < p.size()) {
        char32_t c = p[pi];
        if (c == U'*') {
            while (pi < p.size() && p[pi] == U'*') ++pi;
            // A run of stars counts as one star, and a trailing star matches the rest of the text.
            if (pi == p.size()) return true;
            // k runs up to t.size() inclusive, so a star can match nothing. For "A*B" against
            // "AXB", k = 1 fails and k = 2 matches.
            for (std::size_t k = ti; k <= t.size(); ++k)
                if (like_match(p, pi, t, k)) return true;
            return false;
        }
        // Every element other than a star needs one character of text.
        if (ti >= t.size()) return false;
        if (c == U'?') {
        } else if (c == U'#') {
            if (t[ti] < U'0' || t[ti] > U'9') return false;
        } else if (c == U'[') {
            std::size_t close = p.find(U']', pi + 1);
            if (close == std::u32string::npos) {
                // A '[' with no closing ']' is matched as a literal character.
                if (t[ti] != c) return false;
            } else {
                std::size_t k = pi + 1;
                bool negate = k < close && p[k] == U'!';
                if (negate) ++k;
                bool in = false;
                for (; k < close; ++k) {
                    // A range needs both ends before the ']'. Both texts are upper-cased before
                    // matching, so [a-z] becomes [A-Z] and still matches a lower-case letter.
                    if (k + 2 < close && p[k + 1] == U'-') {
                        if (t[ti] >= p[k] && t[ti] <= p[k + 2]) in = true;
                        k += 2;
                    } else if (t[ti] == p[k]) {
                        in = true;
                    }
                }
                if (in == negate) return false;
                // pi lands on the ']', and the increment below moves past it.
                pi = close;
            }
        } else if (t[ti] != c) {
            return false;
        }
        ++pi;
        ++ti;
    }
    return ti == t.size();
}

void fn_like(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    auto text_of = [](sqlite3_value* v) {
        auto p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        return text::ucase(std::string_view(p, sqlite3_value_bytes(v)));
    };
    // SQLite calls like(Y, X) for "X LIKE Y", so argv[0] is the pattern. Both sides are
    // upper-cased before decoding, which makes the match ignore case.
    auto pattern = code_points(text_of(argv[0]));
    auto value = code_points(text_of(argv[1]));
    sqlite3_result_int(ctx, like_match(pattern, 0, value, 0) ? 1 : 0);
}

}  // namespace

void register_sql_functions(sqlite3* db) {
    sqlite3_create_collation(db, "JETTEXT", SQLITE_UTF8, nullptr, jet_collate);
    sqlite3_create_collation(db, "JETNAME", SQLITE_UTF8, nullptr, name_collate);
    sqlite3_create_function(db, "ucase", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn_ucase, nullptr, nullptr);
    // Only the two-argument form is replaced on this connection, so LIKE with ESCAPE still uses
    // SQLite's own three-argument like.
    sqlite3_create_function(db, "like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn_like, nullptr, nullptr);
}

}  // namespace korvel::db::detail
