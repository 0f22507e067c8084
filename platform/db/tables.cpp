// Table definitions: names quoted and compared, fields read from the schema, tables created
// and extended, and a file attached for one statement.
#include <cctype>
#include <string>

#include "platform/db/connection.h"
#include "platform/db/errors.h"
#include "platform/db/jet_sql.h"
#include "platform/db/prefix_vfs.h"
#include "platform/text/cp1252.h"

namespace korvel::db::detail {

std::string quote_name(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    return out + "\"";
}

bool is_plain_table_name(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (std::isspace(static_cast<unsigned char>(c))) return s.front() == '[' && s.back() == ']';
    return true;
}

// Runs a prepared statement to its end; returns the rows changed. A statement that yields rows
// is refused, as Jet refuses to execute a select query.
long step_to_end(Connection& c, sqlite3_stmt* st, std::string_view jet) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        sqlite3_reset(st);
        c.fail_jet(3065);
    }
    if (rc != SQLITE_DONE) {
        sqlite3_reset(st);
        c.fail(rc, jet);
    }
    sqlite3_reset(st);
    return sqlite3_changes(c.db);
}

namespace {

// Resets a statement of the cache when its use ends, so that it holds no lock afterwards.
struct ResetOnExit {
    sqlite3_stmt* st;
    ~ResetOnExit() {
        if (st) sqlite3_reset(st);
    }
};

std::string master_query(const std::string& schema, const char* what) {
    return std::string("SELECT ") + what + " FROM " + quote_name(schema) +
           ".sqlite_master WHERE type IN ('table','view') AND name=? COLLATE JETNAME";
}

}  // namespace

// Schema lookups run through the statement cache: SQLite prepares a cached statement again by
// itself when the schema changes, so nothing read here can be stale.
std::vector<FieldDef> fields_of(Connection& c, const std::string& schema, std::string_view table) {
    // The table as it was created (names ignore case over Windows-1252 letters, which SQLite's
    // own lookups do not), and its CREATE text.
    std::string stored(table);
    std::string create_sql;
    if (sqlite3_stmt* st = c.try_prepare(master_query(schema, "name, sql"))) {
        ResetOnExit reset{st};
        sqlite3_bind_text(st, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            stored = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            if (sqlite3_column_text(st, 1)) create_sql = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        }
    }
    static const std::string info = "SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?, ?)";
    sqlite3_stmt* st = c.prepare(info, {});
    ResetOnExit reset{st};
    sqlite3_bind_text(st, 1, stored.data(), static_cast<int>(stored.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<FieldDef> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        auto col = [&](int k) {
            auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, k));
            return p ? std::string(p) : std::string();
        };
        FieldDef f = parse_jet_type(col(1)).value_or(memo_field());
        f.name = col(0);
        f.required = sqlite3_column_int(st, 2) != 0;
        f.default_value = col(3);
        // Zero-length text is refused by a named check in the CREATE text.
        f.allow_zero_length = create_sql.find(quote_name("jet_zlen:" + f.name)) == std::string::npos;
        out.push_back(std::move(f));
    }
    return out;
}

bool table_exists(Connection& c, const std::string& schema, std::string_view table) {
    sqlite3_stmt* st = c.prepare(master_query(schema, "1"), {});
    ResetOnExit reset{st};
    sqlite3_bind_text(st, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    return sqlite3_step(st) == SQLITE_ROW;
}

// A table's name as it was created (lookups ignore case, a rebuilt table keeps the spelling).
std::string stored_name(Connection& c, std::string_view table) {
    std::string name(table);
    static const std::string sql = "SELECT name FROM sqlite_master WHERE type='table' AND name=? COLLATE JETNAME";
    if (sqlite3_stmt* st = c.try_prepare(sql)) {
        ResetOnExit reset{st};
        sqlite3_bind_text(st, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    return name;
}

std::string spelled_sql(Connection& c, const JetStatement& js) {
    if (!js.foreign_names) return js.sql;
    std::vector<std::string> schemas{"main"};
    if (!js.external_path.empty()) schemas.emplace_back(kExternalAlias);
    const std::string statement_key = text::name_key(js.sql);
    return respell_names(
        js.sql,
        [&](std::string_view name, NamePlace place, std::string_view named_schema) -> std::optional<std::string> {
            for (const auto& schema : schemas) {
                if (!named_schema.empty() && schema != named_schema) continue;
                if (place == NamePlace::Table) {
                    sqlite3_stmt* st = c.prepare(master_query(schema, "name"), {});
                    ResetOnExit reset{st};
                    sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
                    if (sqlite3_step(st) == SQLITE_ROW)
                        return reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                    continue;
                }
                // A column: of the tables that have one by that name, one the statement names wins
                // when their spellings differ.
                sqlite3_stmt* st =
                    c.prepare("SELECT p.name, m.name FROM " + quote_name(schema) +
                                  ".sqlite_master m, pragma_table_info(m.name, " + quote_jet_text(schema) +
                                  ") p WHERE m.type IN ('table','view') AND p.name = ? COLLATE JETNAME",
                              {});
                ResetOnExit reset{st};
                sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
                std::optional<std::string> found;
                while (sqlite3_step(st) == SQLITE_ROW) {
                    std::string column = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                    std::string table = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
                    bool named = statement_key.find(text::name_key(table)) != std::string::npos;
                    if (!found || named) found = std::move(column);
                    if (named) break;
                }
                if (found) return found;
            }
            return std::nullopt;
        });
}

void create_table_in(Connection& c, const std::string& schema, const TableDef& def) {
    if (table_exists(c, schema, def.name)) c.fail_jet(kErrTableExists, def.name);
    for (std::size_t a = 0; a < def.fields.size(); ++a)
        for (std::size_t b = a + 1; b < def.fields.size(); ++b)
            if (text::same_name(def.fields[a].name, def.fields[b].name)) c.fail_jet(kErrFieldNamedTwice);
    std::string sql = "CREATE TABLE " + quote_name(schema) + "." + quote_name(def.name) + " (";
    for (std::size_t k = 0; k < def.fields.size(); ++k) {
        if (k) sql += ", ";
        sql += column_sql(def.fields[k]);
    }
    if (!def.primary_key.empty()) {
        sql += ", ";
        if (!def.primary_key_name.empty()) sql += "CONSTRAINT " + quote_name(def.primary_key_name) + " ";
        sql += "PRIMARY KEY (";
        for (std::size_t k = 0; k < def.primary_key.size(); ++k)
            sql += (k ? ", " : "") + quote_name(def.primary_key[k]);
        sql += ")";
    }
    sql += ")";
    c.run_plain(sql.c_str());
}

void add_field_in(Connection& c, std::string_view table, const FieldDef& field) {
    if (!table_exists(c, "main", table)) c.fail_jet(kErrTableNotFound, table);
    for (const auto& f : fields_of(c, "main", table))
        if (text::same_name(f.name, field.name)) c.fail_jet(kErrFieldExists, field.name);
    std::string sql = "ALTER TABLE " + quote_name(stored_name(c, table)) + " ADD COLUMN " + column_sql(field);
    c.run_plain(sql.c_str());
}

Attachment::Attachment(Connection& c, const std::string& path) : c_(c) {
    if (path.empty()) return;
    auto check = check_prefix(path);
    if (check == PrefixCheck::Missing) c.fail_jet(kErrFileNotFound, path);
    if (check == PrefixCheck::NotIntact) c.fail_jet(kErrUnrecognizedFormat, path);
    if (held_against(file_id(path), false)) c.fail_jet(kErrFileInUse, path);
    sqlite3_stmt* st = nullptr;
    std::string sql = "ATTACH DATABASE ? AS " + std::string(kExternalAlias);
    int rc = sqlite3_prepare_v2(c.db, sql.c_str(), -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) c.fail(rc, path);
    id_ = file_id(path);
    if (id_) register_open(*id_, path);
    attached_ = true;
}

Attachment::~Attachment() {
    if (!attached_) return;
    // Cached statements may name the attached schema: drop them before detaching.
    c_.drop_statements();
    sqlite3_stmt* st = nullptr;
    std::string sql = "DETACH DATABASE " + std::string(kExternalAlias);
    if (sqlite3_prepare_v2(c_.db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) sqlite3_step(st);
    sqlite3_finalize(st);
    if (id_) unregister_open(*id_);
}

}  // namespace korvel::db::detail
