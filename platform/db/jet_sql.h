#pragma once
// The rewriter of Jet SQL into SQLite SQL: the one place where Jet's dialect is translated.
// Understood: TOP n (becomes LIMIT n), table names that begin with a digit (FROM 005),
// double-quoted literals ("abc" is the text 'abc'), & as text concatenation, True/False as -1/0,
// INSERT INTO [T] IN '<path>' SELECT ..., SELECT ... INTO T [IN '<path>'] FROM ...,
// ALTER TABLE T ADD [COLUMN] c <Jet type> [NULL|NOT NULL] [DEFAULT v] and CREATE TABLE with Jet
// types. UCase(...) and Like with * ? # [..] are functions registered on every connection,
// so they need no rewriting. Bound parameters ("?") pass through.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/database.h"

namespace korvel::db {

struct JetStatement {
    enum class Kind { Plain, SelectInto, AddColumn, CreateTable } kind = Kind::Plain;
    std::string sql;             // SQLite text (Plain), the SELECT to copy (SelectInto)
    std::string external_path;   // the file of IN '<path>'; empty when none
    std::string target_table;    // SelectInto / AddColumn / CreateTable: the table named
    std::vector<FieldDef> fields;  // AddColumn (one) / CreateTable (all)
};

// The schema alias under which the file of IN '<path>' is attached.
inline constexpr std::string_view kExternalAlias = "korvel_ext";

// Rewrites one Jet statement. Throws VbError 3075/3134 for text it cannot read (an unclosed
// literal or bracket, more than one statement, a Jet type name it does not know).
JetStatement rewrite_jet_sql(std::string_view jet_sql);

// The Jet type of a declared column type ("TEXT(15)", "smallint", "VARCHAR(20)", "LONGTEXT"),
// with the width for text; std::nullopt for a name Jet does not know.
std::optional<FieldDef> parse_jet_type(std::string_view declared);
// The declared type we write for a field ("TEXT(15)", "SMALLINT", ...), parse_jet_type's inverse.
std::string declared_type(const FieldDef& field);
// The column definition we create for `field`: quoted name, declared type, the text collation,
// and the named checks that raise Jet's limits.
std::string column_sql(const FieldDef& field);

}  // namespace korvel::db
