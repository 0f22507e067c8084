/*
 * Translates Jet SQL text into SQLite SQL and maps Jet column types to SQLite column clauses.
 * rewrite_jet_sql first runs the text through tokenize, which already converts Jet's quoting,
 * True/False and & into SQLite's forms. It then recognises a few statement shapes by their
 * non-blank tokens: ALTER TABLE ADD and CREATE TABLE are parsed into FieldDefs through
 * parse_column and parse_jet_type, while SELECT and INSERT ... IN are edited token by token and
 * joined back into text. respell_names scans SQLite text and hands each name with a non-ASCII byte
 * to a caller's Spelling. column_sql builds a column clause from a FieldDef with declared_type,
 * sql_default and quote_jet_text, adding CHECK constraints for Jet's widths and ranges.
 */
#include "platform/db/jet_sql.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/db/errors.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel::db {
namespace {

// Space tokens are kept so that join rebuilds the text with its original spacing; Param is a bare
// '?' placeholder.
enum class Tok { Space, Word, Number, Text, Ident, Param, Punct };

struct Token {
    Tok kind;
    std::string text;  // SQLite form: Text as '...', Ident as "..."
};

// Bytes from 0x80 up count as name bytes, so every byte of a UTF-8 letter stays inside one word.
bool word_char(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

std::string upper(std::string_view s) {
    std::string u(s);
    for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Doubles any '"' inside the name: a"b becomes "a""b"; unquote_ident reverses this.
std::string quote_ident(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Splits Jet text into tokens; literals and bracketed names are converted to SQLite's quoting.
std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    std::size_t i = 0;
    // The text of the last non-blank token, upper-cased when it is a Word; the digit branch uses
    // it to tell a table name after FROM from a number.
    auto prev_word = [&]() -> std::string {
        for (auto it = out.rbegin(); it != out.rend(); ++it)
            if (it->kind != Tok::Space) return it->kind == Tok::Word ? upper(it->text) : it->text;
        return {};
    };
    while (i < s.size()) {
        unsigned char c = s[i];
        if (std::isspace(c)) {
            std::size_t j = i;
            while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
            out.push_back({Tok::Space, std::string(s.substr(i, j - i))});
            i = j;
        } else if (c == '\'' || c == '"') {
            // Jet literal in either quote; the quote doubled inside stands for itself.
            std::string value;
            std::size_t j = i + 1;
            for (;; ++j) {
                // An unclosed literal throws, naming the whole text.
                if (j >= s.size()) throw jet_error(kErrSyntaxInExpression, s);
                if (s[j] == static_cast<char>(c)) {
                    if (j + 1 < s.size() && s[j + 1] == static_cast<char>(c)) {
                        value.push_back(static_cast<char>(c));
                        ++j;
                        continue;
                    }
                    break;
                }
                value.push_back(s[j]);
            }
            // Whichever quote Jet used, the token is written in SQLite's single-quote form: "a'b"
            // becomes 'a''b'.
            out.push_back({Tok::Text, quote_jet_text(value)});
            i = j + 1;
        } else if (c == '[') {
            // Brackets have no escape: the name is everything up to the first ']', and a missing
            // ']' is a syntax error.
            std::size_t j = s.find(']', i + 1);
            if (j == std::string_view::npos) throw jet_error(kErrSyntaxInExpression, s);
            out.push_back({Tok::Ident, quote_ident(s.substr(i + 1, j - i - 1))});
            i = j + 1;
        } else if (c == '`') {
            std::size_t j = s.find('`', i + 1);
            if (j == std::string_view::npos) throw jet_error(kErrSyntaxInExpression, s);
            out.push_back({Tok::Ident, quote_ident(s.substr(i + 1, j - i - 1))});
            i = j + 1;
        } else if (std::isdigit(c)) {
            std::size_t j = i;
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            // Decides between a number and a name that begins with digits: after FROM, 123 is the
            // table "123"; 12.* or 12.[x] is a qualifier; 5A is a name; 1e5 stays a number,
            // because e/E reads as an exponent unless the place or a following '.' says name.
            bool letters_follow = j < s.size() && word_char(static_cast<unsigned char>(s[j])) &&
                                  !std::isdigit(static_cast<unsigned char>(s[j]));
            bool qualifier = j + 1 < s.size() && s[j] == '.' &&
                             (s[j + 1] == '*' || s[j + 1] == '[' ||
                              (std::isalpha(static_cast<unsigned char>(s[j + 1])) ||
                               s[j + 1] == '_'));
            std::string before = prev_word();
            bool table_place = before == "FROM" || before == "JOIN" || before == "INTO" ||
                               before == "UPDATE" || before == "TABLE";
            bool exponent = letters_follow && (s[j] == 'e' || s[j] == 'E') && !table_place &&
                            !qualifier;
            if ((letters_follow && !exponent) || qualifier || table_place) {
                // A name that begins with a digit ("005", "005A", "005.*").
                while (j < s.size() && word_char(static_cast<unsigned char>(s[j]))) ++j;
                out.push_back({Tok::Ident, quote_ident(s.substr(i, j - i))});
            } else {
                // A number runs over letters, digits, '.' and a sign right after e/E, so 3.25 and
                // 1e-5 are one token each.
                while (j < s.size() &&
                       (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.' ||
                        ((s[j] == '+' || s[j] == '-') && (s[j - 1] == 'e' || s[j - 1] == 'E'))))
                    ++j;
                out.push_back({Tok::Number, std::string(s.substr(i, j - i))});
            }
            i = j;
        } else if (word_char(c)) {
            std::size_t j = i;
            while (j < s.size() && word_char(static_cast<unsigned char>(s[j]))) ++j;
            std::string word(s.substr(i, j - i));
            // Jet's True is -1, not SQLite's 1.
            std::string u = upper(word);
            if (u == "TRUE" || u == "FALSE")
                out.push_back({Tok::Number, u == "TRUE" ? "-1" : "0"});
            else
                out.push_back({Tok::Word, std::move(word)});
            i = j;
        } else if (c == '?') {
            out.push_back({Tok::Param, "?"});
            ++i;
        } else {
            // One punctuation byte, or one of the two-byte operators <>, <=, >=, ||.
            std::string p(1, static_cast<char>(c));
            if (i + 1 < s.size()) {
                std::string two(s.substr(i, 2));
                if (two == "<>" || two == "<=" || two == ">=" || two == "||") p = two;
            }
            if (p == "&") p = "||";  // Jet's text concatenation
            out.push_back({Tok::Punct, p});
            // & is one source byte even though its token is the two-byte ||, so the advance cannot
            // use p.size() here.
            i += (p == "||" && c == '&') ? 1 : p.size();
        }
    }
    // One statement per call: a ";" may only end the text.
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (out[k].kind == Tok::Punct && out[k].text == ";") {
            for (std::size_t m = k + 1; m < out.size(); ++m)
                if (out[m].kind != Tok::Space) throw jet_error(3142);
            out.resize(k);
            break;
        }
    }
    while (!out.empty() && out.back().kind == Tok::Space) out.pop_back();
    while (!out.empty() && out.front().kind == Tok::Space) out.erase(out.begin());
    // The result has no blank at either end, so the first significant token is the statement's
    // first word.
    return out;
}

// Only bare words match, ignoring case; a bracketed [Select] is an Ident and never matches a
// keyword.
bool is_word(const Token& t, std::string_view w) { return t.kind == Tok::Word && upper(t.text) == w; }

// Indexes of the tokens that are not blanks.
std::vector<std::size_t> significant(const std::vector<Token>& toks) {
    // Callers index this list to reach the n-th word whatever the spacing: at(1) is always the
    // second non-blank token.
    std::vector<std::size_t> idx;
    for (std::size_t k = 0; k < toks.size(); ++k)
        if (toks[k].kind != Tok::Space) idx.push_back(k);
    return idx;
}

// A token emptied by blank contributes nothing to the joined text.
std::string join(const std::vector<Token>& toks) {
    std::string out;
    for (const auto& t : toks) out += t.text;
    return out;
}

// Strips the outer quotes and undoubles inside: "a""b" gives a"b. Any kind other than Ident is
// returned unchanged.
std::string unquote_ident(const Token& t) {
    if (t.kind != Tok::Ident) return t.text;
    std::string out;
    for (std::size_t k = 1; k + 1 < t.text.size(); ++k) {
        out.push_back(t.text[k]);
        if (t.text[k] == '"') ++k;
    }
    return out;
}

// Expects a Text token in SQLite form: 'C:\a''b.mdb' gives C:\a'b.mdb.
std::string literal_value(const Token& t) {
    std::string out;
    for (std::size_t k = 1; k + 1 < t.text.size(); ++k) {
        out.push_back(t.text[k]);
        if (t.text[k] == '\'') ++k;
    }
    return out;
}

// Parses "<name> <type>[(n)] [NULL | NOT NULL] [DEFAULT v]" from sig[pos..end).
FieldDef parse_column(const std::vector<Token>& toks, const std::vector<std::size_t>& sig,
                      std::size_t& pos, std::size_t end, long err) {
    auto at = [&](std::size_t p) -> const Token& { return toks[sig[p]]; };
    // A name and a type must both come before end. On return, pos is at the first token not taken,
    // which the caller checks for a ',' or the end.
    if (pos + 1 >= end) throw jet_error(err);
    FieldDef f;
    f.name = unquote_ident(at(pos++));
    std::string type = at(pos++).text;
    // The parenthesised size is rebuilt from non-blank tokens only, so TEXT ( 50 ) reaches
    // parse_jet_type as TEXT(50).
    if (pos + 2 < end + 1 && pos < end && at(pos).text == "(") {
        type += "(";
        ++pos;
        while (pos < end && at(pos).text != ")") type += at(pos++).text;
        if (pos >= end) throw jet_error(err);
        type += ")";
        ++pos;
    }
    auto parsed = parse_jet_type(type);
    if (!parsed) throw jet_error(err);
    // parse_jet_type leaves the name empty, so it is set on the parsed copy before that copy
    // replaces f.
    parsed->name = f.name;
    f = *parsed;
    f.allow_zero_length = true;  // columns made by SQL accept "" as Jet's do
    // The modifiers may come in any order. Any other token stops the loop and is left for the
    // caller, which then refuses it.
    while (pos < end) {
        if (is_word(at(pos), "NULL")) {
            ++pos;
        } else if (is_word(at(pos), "NOT") && pos + 1 < end && is_word(at(pos + 1), "NULL")) {
            f.required = true;
            pos += 2;
        } else if (is_word(at(pos), "DEFAULT") && pos + 1 < end) {
            ++pos;
            std::string v;
            // The minus is a separate Punct token and is joined back here: DEFAULT -1 stores "-1".
            // A text default keeps its SQLite quotes, which sql_default strips.
            if (at(pos).text == "-" && pos + 1 < end) v = at(pos++).text;
            v += at(pos++).text;
            f.default_value = v;
        } else {
            break;
        }
    }
    return f;
}

// Every byte of a multi-byte UTF-8 character is 0x80 or above, so this marks any non-ASCII name.
bool has_foreign_letter(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

}  // namespace

// Only the shapes below are rewritten. Any other statement (UPDATE, DELETE, CREATE INDEX, ALTER
// TABLE DROP) comes back as the tokenised text, its quoting and operators already converted.
JetStatement rewrite_jet_sql(std::string_view jet_sql) {
    auto toks = tokenize(jet_sql);
    auto sig = significant(toks);
    JetStatement st;
    // Text literals do not count toward foreign_names; only bare words and bracketed names do.
    for (const auto& t : toks)
        if ((t.kind == Tok::Word || t.kind == Tok::Ident) && has_foreign_letter(t.text)) st.foreign_names = true;
    if (sig.empty()) throw jet_error(kErrSyntaxInExpression, jet_sql);
    auto at = [&](std::size_t p) -> Token& { return toks[sig[p]]; };
    // Empties a token together with the blank before it, so removed words leave single spacing:
    // SELECT TOP 5 * becomes SELECT *.
    auto blank = [&](std::size_t p) {
        toks[sig[p]].text.clear();
        // drop the blank before it too, so the text stays tidy
        if (sig[p] > 0 && toks[sig[p] - 1].kind == Tok::Space) toks[sig[p] - 1].text.clear();
    };
    const std::string first = upper(at(0).text);

    // The whole rest of the statement must be one column definition; any leftover token is
    // kErrSyntaxError.
    if (first == "ALTER" && sig.size() >= 5 && is_word(at(1), "TABLE") && is_word(at(3), "ADD")) {
        st.kind = JetStatement::Kind::AddColumn;
        st.target_table = unquote_ident(at(2));
        std::size_t pos = 4;
        if (is_word(at(pos), "COLUMN")) ++pos;
        st.fields.push_back(parse_column(toks, sig, pos, sig.size(), kErrSyntaxError));
        if (pos != sig.size()) throw jet_error(kErrSyntaxError, jet_sql);
        return st;
    }
    if (first == "CREATE" && sig.size() >= 5 && is_word(at(1), "TABLE")) {
        st.kind = JetStatement::Kind::CreateTable;
        st.target_table = unquote_ident(at(2));
        // The name must be followed by '(' and the last token must be ')'. Columns are read up to
        // that ')', separated by commas, and anything that is not a column definition (a PRIMARY
        // KEY clause, for one) ends in 3290.
        if (at(3).text != "(" || at(sig.size() - 1).text != ")") throw jet_error(3290);
        std::size_t pos = 4, end = sig.size() - 1;
        while (pos < end) {
            st.fields.push_back(parse_column(toks, sig, pos, end, 3290));
            if (pos < end) {
                if (at(pos).text != ",") throw jet_error(3290);
                ++pos;
            }
        }
        return st;
    }

    if (first == "SELECT") {
        // TOP n right after SELECT [DISTINCT]: becomes LIMIT n at the end.
        std::size_t p = 1;
        if (p < sig.size() && (is_word(at(p), "DISTINCT") || is_word(at(p), "ALL") ||
                               is_word(at(p), "DISTINCTROW"))) {
            if (is_word(at(p), "DISTINCTROW")) at(p).text = "DISTINCT";
            ++p;
        }
        std::string limit;
        // TOP is taken only when a number token follows it; TOP n PERCENT is refused, since LIMIT
        // cannot express a share.
        if (p + 1 < sig.size() && is_word(at(p), "TOP") && at(p + 1).kind == Tok::Number) {
            limit = at(p + 1).text;
            if (p + 2 < sig.size() && is_word(at(p + 2), "PERCENT"))
                throw jet_error(kErrSyntaxInExpression, jet_sql);
            blank(p);
            blank(p + 1);
        }
        // SELECT ... INTO T [IN '<path>'] FROM ...
        for (std::size_t k = 1; k + 1 < sig.size(); ++k) {
            // The first INTO after SELECT makes this SELECT ... INTO. The INTO and the table name
            // are removed and the name is kept in target_table, leaving sql a plain SELECT.
            if (!is_word(at(k), "INTO")) continue;
            st.kind = JetStatement::Kind::SelectInto;
            st.target_table = unquote_ident(at(k + 1));
            blank(k);
            blank(k + 1);
            // An optional IN 'path' names another database file; it goes to external_path and is
            // removed from the text.
            if (k + 3 < sig.size() && is_word(at(k + 2), "IN") && at(k + 3).kind == Tok::Text) {
                st.external_path = literal_value(at(k + 3));
                blank(k + 2);
                blank(k + 3);
            }
            break;
        }
        st.sql = join(toks);
        // LIMIT goes after everything, ORDER BY included: SELECT TOP 3 a FROM t ORDER BY a gives
        // SELECT a FROM t ORDER BY a LIMIT 3.
        if (!limit.empty()) st.sql += " LIMIT " + limit;
        return st;
    }

    if (first == "INSERT" && sig.size() >= 5 && is_word(at(1), "INTO") && is_word(at(3), "IN") &&
        at(4).kind == Tok::Text) {
        // INSERT INTO [T] IN '<path>' ...: the other file is attached under our alias.
        st.external_path = literal_value(at(4));
        std::string table = unquote_ident(at(2));
        // The table is qualified by the alias and IN 'path' is dropped: INSERT INTO Ventas IN
        // 'b.mdb' SELECT ... becomes INSERT INTO <alias>."Ventas" SELECT ....
        at(2).text = std::string(kExternalAlias) + "." + quote_ident(table);
        blank(3);
        blank(4);
    }
    st.sql = join(toks);
    return st;
}

// Copies the text token by token. A name is offered to spelling only when it contains a non-ASCII
// byte, and a nullopt answer keeps it exactly as written.
std::string respell_names(std::string_view sql, const Spelling& spelling) {
    // Unlike word_char, '$' also counts as a name byte here.
    auto word_byte = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; };
    auto next_significant = [&](std::size_t i) -> char {
        while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
        return i < sql.size() ? sql[i] : '\0';
    };
    std::string out;
    out.reserve(sql.size());
    std::string prev, before_prev;  // the last two words or marks before the current token, upper case
    std::size_t i = 0;
    while (i < sql.size()) {
        const unsigned char c = static_cast<unsigned char>(sql[i]);
        // Any byte not handled below is a one-byte token, such as '.', ',' or '('.
        std::size_t j = i + 1;
        std::string name;  // the name of a name token; empty for anything else
        // Blanks are copied as they are and leave prev and before_prev unchanged.
        if (std::isspace(c)) {
            while (j < sql.size() && std::isspace(static_cast<unsigned char>(sql[j]))) ++j;
            out.append(sql.substr(i, j - i));
            i = j;
            continue;
        }
        // A single-quoted literal is skipped whole, with '' read as one quote, so nothing inside a
        // literal is respelled; an unclosed one runs to the end of the text.
        if (c == '\'') {
            for (; j < sql.size(); ++j) {
                if (sql[j] != '\'') continue;
                if (j + 1 < sql.size() && sql[j + 1] == '\'') {
                    ++j;
                    continue;
                }
                break;
            }
            j = std::min(j + 1, sql.size());
        } else if (c == '"') {
            for (; j < sql.size(); ++j) {
                if (sql[j] != '"') {
                    name.push_back(sql[j]);
                } else if (j + 1 < sql.size() && sql[j + 1] == '"') {
                    name.push_back('"');
                    ++j;
                } else {
                    break;
                }
            }
            if (j >= sql.size()) name.clear();  // unclosed: left as it stands
            j = std::min(j + 1, sql.size());
        } else if (word_byte(c)) {
            while (j < sql.size() && word_byte(static_cast<unsigned char>(sql[j]))) ++j;
            // A word that starts with a digit is a number, not a name.
            if (!std::isdigit(c)) name = std::string(sql.substr(i, j - i));
        }
        std::string_view token = sql.substr(i, j - i);
        std::optional<std::string> spelled;
        // The word after AS defines an alias and is left untouched.
        if (!name.empty() && has_foreign_letter(name) && prev != "AS") {
            std::string schema;
            // After main. or the external alias and a '.', the name is a table in that schema.
            // Only bare words match here, because a quoted "main" keeps its quotes in prev.
            if (prev == "." && (before_prev == "MAIN" || before_prev == upper(kExternalAlias)))
                schema = before_prev == "MAIN" ? "main" : std::string(kExternalAlias);
            // In Año.Mes, Año is a Table because a '.' follows it. Mes comes after a '.' that does
            // not follow main or the alias, so it is a Column.
            bool table = prev == "FROM" || prev == "JOIN" || prev == "INTO" || prev == "UPDATE" ||
                         prev == "TABLE" || next_significant(j) == '.' || !schema.empty();
            spelled = spelling(name, table ? NamePlace::Table : NamePlace::Column, schema);
        }
        out += spelled ? quote_ident(*spelled) : std::string(token);
        before_prev = std::move(prev);
        // Words are stored upper-cased and everything else exactly as written, to match the
        // keyword tests above.
        prev = word_byte(c) ? upper(token) : std::string(token);
        i = j;
    }
    return out;
}

namespace {

// Names are upper case because parse_jet_type upper-cases the declared type before comparing.
// COUNTER and AUTOINCREMENT map to plain Long; no counter behaviour comes from this table.
struct TypeName {
    const char* name;
    FieldType type;
};
// Jet's type names (DDL and DAO), as they may stand in a declared column type.
constexpr TypeName kTypeNames[] = {
    {"TEXT", FieldType::Text},          {"VARCHAR", FieldType::Text},
    {"CHAR", FieldType::Text},          {"CHARACTER", FieldType::Text},
    {"STRING", FieldType::Text},        {"NVARCHAR", FieldType::Text},
    {"ALPHANUMERIC", FieldType::Text},  {"LONGTEXT", FieldType::Memo},
    {"MEMO", FieldType::Memo},          {"NOTE", FieldType::Memo},
    {"BYTE", FieldType::Byte},          {"TINYINT", FieldType::Byte},
    {"INTEGER1", FieldType::Byte},      {"SMALLINT", FieldType::Integer},
    {"SHORT", FieldType::Integer},      {"INTEGER2", FieldType::Integer},
    {"INTEGER", FieldType::Long},       {"INT", FieldType::Long},
    {"LONG", FieldType::Long},          {"INTEGER4", FieldType::Long},
    {"COUNTER", FieldType::Long},       {"AUTOINCREMENT", FieldType::Long},
    {"SINGLE", FieldType::Single},      {"REAL", FieldType::Single},
    {"FLOAT4", FieldType::Single},      {"IEEESINGLE", FieldType::Single},
    {"DOUBLE", FieldType::Double},      {"FLOAT", FieldType::Double},
    {"FLOAT8", FieldType::Double},      {"NUMBER", FieldType::Double},
    {"NUMERIC", FieldType::Double},     {"IEEEDOUBLE", FieldType::Double},
    {"CURRENCY", FieldType::Currency},  {"MONEY", FieldType::Currency},
    {"DATETIME", FieldType::Date},      {"DATE", FieldType::Date},
    {"TIME", FieldType::Date},          {"TIMESTAMP", FieldType::Date},
    {"BIT", FieldType::Boolean},        {"YESNO", FieldType::Boolean},
    {"LOGICAL", FieldType::Boolean},    {"LOGICAL1", FieldType::Boolean},
    {"BOOLEAN", FieldType::Boolean},    {"BINARY", FieldType::Binary},
    {"VARBINARY", FieldType::Binary},   {"LONGBINARY", FieldType::LongBinary},
    {"OLEOBJECT", FieldType::LongBinary}, {"IMAGE", FieldType::LongBinary},
    {"GENERAL", FieldType::LongBinary},
};

// The declared type we write for each Jet type (chosen so that SQLite's affinity suits it).
struct Declared {
    FieldType type;
    const char* name;
};
// declared_type takes the first entry with the field's type; Text's name is never used, because
// its width is added there.
constexpr Declared kDeclared[] = {
    {FieldType::Boolean, "BIT"},         {FieldType::Byte, "BYTE"},
    {FieldType::Integer, "SMALLINT"},    {FieldType::Long, "INTEGER"},
    {FieldType::Currency, "CURRENCY"},   {FieldType::Single, "SINGLE"},
    {FieldType::Double, "DOUBLE"},       {FieldType::Date, "DATETIME"},
    {FieldType::Binary, "BINARY"},       {FieldType::Text, "TEXT"},
    {FieldType::LongBinary, "LONGBINARY"}, {FieldType::Memo, "LONGTEXT"},
};

// TRUE/YES/ON become -1 and FALSE/NO/OFF become 0, in any case.
std::string sql_default(const FieldDef& f) {
    std::string v = f.default_value;
    std::string u = upper(v);
    if (u == "TRUE" || u == "YES" || u == "ON") return "-1";
    if (u == "FALSE" || u == "NO" || u == "OFF") return "0";
    if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
        char q = v.front();
        // Requoted in single quotes; an unclosed quote keeps everything after it: "abc becomes
        // 'abc'.
        std::string inner = v.size() >= 2 && v.back() == q ? v.substr(1, v.size() - 2) : v.substr(1);
        return quote_jet_text(inner);
    }
    // Only digits and '.', with an optional leading '-', pass as a number: -2.5 does, but 1E3 or
    // Now() becomes a text literal. An empty value also becomes text, giving ''.
    bool numeric = !v.empty();
    for (std::size_t k = 0; k < v.size(); ++k) {
        char c = v[k];
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || (k == 0 && c == '-')))
            numeric = false;
    }
    return numeric ? v : quote_jet_text(v);
}

}  // namespace

// Matches the trimmed part before '(' against kTypeNames, ignoring case; an unknown name gives
// nullopt. Only Text reads a width, from the digits right after '(', which must give 1 to 255:
// TEXT(50) is 50, TEXT alone is 255, and TEXT(0) or TEXT(300) is refused. DOUBLE(8) ignores its
// parenthesis. The name is left empty.
std::optional<FieldDef> parse_jet_type(std::string_view declared) {
    std::string u = upper(declared);
    std::size_t paren = u.find('(');
    std::string base = u.substr(0, paren);
    while (!base.empty() && std::isspace(static_cast<unsigned char>(base.back()))) base.pop_back();
    while (!base.empty() && std::isspace(static_cast<unsigned char>(base.front())))
        base.erase(base.begin());
    for (const auto& t : kTypeNames) {
        if (base != t.name) continue;
        FieldDef f;
        f.type = t.type;
        f.size = t.type == FieldType::Text ? 255 : 0;
        if (t.type == FieldType::Text && paren != std::string::npos) {
            int n = 0;
            for (std::size_t k = paren + 1; k < u.size() && std::isdigit(static_cast<unsigned char>(u[k])); ++k)
                n = n * 10 + (u[k] - '0');
            if (n < 1 || n > 255) return std::nullopt;
            f.size = n;
        }
        return f;
    }
    return std::nullopt;
}

// A Text column carries its width, as in TEXT(50); a type with no entry in kDeclared falls back to
// TEXT(255).
std::string declared_type(const FieldDef& field) {
    for (const auto& d : kDeclared) {
        if (d.type != field.type) continue;
        if (field.type == FieldType::Text) return "TEXT(" + std::to_string(field.size) + ")";
        return d.name;
    }
    return "TEXT(255)";
}

// For a required Text "Nombre" of 50 characters: "Nombre" TEXT(50) COLLATE JETTEXT CONSTRAINT
// "jet_width:Nombre" CHECK (length("Nombre") <= 50) NOT NULL.
std::string column_sql(const FieldDef& f) {
    const std::string col = quote_ident(f.name);
    std::string out = col + " " + declared_type(f);
    // Each constraint is named "<kind>:<column>", quoted like a name.
    auto check = [&](const char* kind, const std::string& expr) {
        out += " CONSTRAINT " + quote_ident(std::string(kind) + ":" + f.name) + " CHECK (" + expr + ")";
    };
    // Two comparisons rather than an IN list, which the engine would evaluate through a
    // temporary index on every row written.
    const std::string numeric = "typeof(" + col + ") <> 'text' AND typeof(" + col + ") <> 'blob'";
    switch (f.type) {
        case FieldType::Text:
        case FieldType::Memo:
            out += " COLLATE JETTEXT";
            if (f.type == FieldType::Text)
                check("jet_width", "length(" + col + ") <= " + std::to_string(f.size));
            // Columns from parse_column always allow "", so this check comes only from FieldDefs
            // made elsewhere.
            if (!f.allow_zero_length) check("jet_zlen", col + " <> ''");
            break;
        case FieldType::Byte:
            check("jet_type", numeric);
            check("jet_range", col + " BETWEEN 0 AND 255");
            break;
        case FieldType::Integer:
            check("jet_type", numeric);
            check("jet_range", col + " BETWEEN -32768 AND 32767");
            break;
        case FieldType::Long:
            check("jet_type", numeric);
            check("jet_range", col + " BETWEEN -2147483648 AND 2147483647");
            break;
        case FieldType::Boolean:
        case FieldType::Currency:
        case FieldType::Single:
        case FieldType::Double:
        case FieldType::Date:
            check("jet_type", numeric);
            break;
        case FieldType::Binary:
        case FieldType::LongBinary:
            break;
    }
    if (f.required) out += " NOT NULL";
    if (!f.default_value.empty()) out += " DEFAULT " + sql_default(f);
    return out;
}

// Doubles each single quote inside: it's becomes 'it''s'.
std::string quote_jet_text(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

}  // namespace korvel::db
