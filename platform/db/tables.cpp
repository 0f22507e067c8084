// Table definitions: names quoted and compared, fields read from the schema, tables created
// and extended, and a file attached for one statement.
#include <cctype>
#include <string>

#include "platform/db/connection.h"
#include "platform/db/errors.h"
#include "platform/db/jet_sql.h"
#include "platform/db/prefix_vfs.h"

namespace korvel::db::detail {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (fold_ascii(a[k]) != fold_ascii(b[k])) return false;
    return true;
}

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

std::vector<FieldDef> fields_of(Connection& c, const std::string& schema, std::string_view table) {
    std::string sql = "SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?, ?)";
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(c.db, sql.c_str(), -1, &st, nullptr);
    if (rc != SQLITE_OK) c.fail(rc);
    sqlite3_bind_text(st, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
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
        f.allow_zero_length = true;
        out.push_back(std::move(f));
    }
    sqlite3_finalize(st);
    // Zero-length text is refused by a named check; find which columns carry one.
    std::string create_sql;
    std::string master = "SELECT sql FROM " + quote_name(schema) +
                         ".sqlite_master WHERE type='table' AND name=? COLLATE NOCASE";
    if (sqlite3_prepare_v2(c.db, master.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            create_sql = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    for (auto& f : out)
        if (create_sql.find(quote_name("jet_zlen:" + f.name)) != std::string::npos)
            f.allow_zero_length = false;
    return out;
}

bool table_exists(Connection& c, const std::string& schema, std::string_view table) {
    std::string sql = "SELECT 1 FROM " + quote_name(schema) +
                      ".sqlite_master WHERE type IN ('table','view') AND name=? COLLATE NOCASE";
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(c.db, sql.c_str(), -1, &st, nullptr);
    if (rc != SQLITE_OK) c.fail(rc);
    sqlite3_bind_text(st, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    bool found = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    return found;
}

// A table's name as it was created (lookups ignore case, a rebuilt table keeps the spelling).
std::string stored_name(Connection& c, std::string_view table) {
    sqlite3_stmt* st = nullptr;
    std::string name(table);
    if (sqlite3_prepare_v2(c.db, "SELECT name FROM sqlite_master WHERE type='table' AND name=? COLLATE NOCASE",
                           -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return name;
}

void create_table_in(Connection& c, const std::string& schema, const TableDef& def) {
    if (table_exists(c, schema, def.name)) c.fail_jet(kErrTableExists, def.name);
    for (std::size_t a = 0; a < def.fields.size(); ++a)
        for (std::size_t b = a + 1; b < def.fields.size(); ++b)
            if (iequals(def.fields[a].name, def.fields[b].name)) c.fail_jet(kErrFieldNamedTwice);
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
        if (iequals(f.name, field.name)) c.fail_jet(kErrFieldExists, field.name);
    std::string sql = "ALTER TABLE " + quote_name(table) + " ADD COLUMN " + column_sql(field);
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
    if (id_) register_open(*id_);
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
