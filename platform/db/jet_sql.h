#pragma once
// The rewriter of Jet SQL into SQLite SQL: the one place where Jet's dialect is translated.
// Understood: TOP n (becomes LIMIT n), table names that begin with a digit (FROM 005),
// double-quoted literals ("abc" is the text 'abc'), & as text concatenation, True/False as -1/0,
// INSERT INTO [T] IN '<path>' SELECT ..., SELECT ... INTO T [IN '<path>'] FROM ...,
// ALTER TABLE T ADD [COLUMN] c <Jet type> [NULL|NOT NULL] [DEFAULT v] and CREATE TABLE with Jet
// types. UCase(...) and Like with * ? # [..] are functions registered on every connection,
// so they need no rewriting. Bound parameters ("?") pass through.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/database.h"

namespace korvel::db {

struct JetStatement {
    enum class Kind { Plain, SelectInto, AddColumn, CreateTable } kind = Kind::Plain;
    std::string sql;               // SQLite text (Plain), the SELECT to copy (SelectInto)
    std::string external_path;     // the file of IN '<path>'; empty when none
    std::string target_table;      // SelectInto / AddColumn / CreateTable: the table named
    std::vector<FieldDef> fields;  // AddColumn (one) / CreateTable (all)
    bool foreign_names = false;    // sql names something with a letter outside ASCII (respell_names)
};

// The schema alias under which the file of IN '<path>' is attached.
inline constexpr std::string_view kExternalAlias = "korvel_ext";

// Rewrites one Jet statement. Throws VbError 3075/3134 for text it cannot read (an unclosed
// literal or bracket, more than one statement, a Jet type name it does not know).
JetStatement rewrite_jet_sql(std::string_view jet_sql);

// Where a name stands in a statement, for respell_names.
enum class NamePlace { Table, Column };
// The spelling the schema gives a name, or std::nullopt to leave the name as written. `schema` is
// the schema named before it ("main", kExternalAlias), empty when none is.
using Spelling =
    std::function<std::optional<std::string>(std::string_view name, NamePlace place, std::string_view schema)>;
// `sql` (a rewritten statement) with every name that holds a letter outside ASCII replaced by
// `spelling`'s form of it, quoted. SQLite matches names without regard to case for ASCII letters
// only, so a statement naming "AÑO" reaches it as the schema spells the name ("Año"). A name after
// FROM, JOIN, INTO, UPDATE or TABLE, before a "." or after a schema's name stands for a table;
// others for columns.
// Text literals and names given after AS (aliases) are left as written. Never throws for
// unreadable text (an unclosed quote is left as it stands).
std::string respell_names(std::string_view sql, const Spelling& spelling);

// The Jet type of a declared column type ("TEXT(15)", "smallint", "VARCHAR(20)", "LONGTEXT"),
// with the width for text; std::nullopt for a name Jet does not know.
std::optional<FieldDef> parse_jet_type(std::string_view declared);
// The declared type we write for a field ("TEXT(15)", "SMALLINT", ...), parse_jet_type's inverse.
std::string declared_type(const FieldDef& field);
// The column definition we create for `field`: quoted name, declared type, the text collation,
// and the named checks that raise Jet's limits.
std::string column_sql(const FieldDef& field);

}  // namespace korvel::db
