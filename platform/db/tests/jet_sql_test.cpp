/*
 * Tests for the Jet SQL rewriter and the database layer built on it. They run Jet constructs
 * against real databases in a temporary folder, including statements with IN '<path>' that write
 * into a second file, and check that locked or missing files are refused. They also check the
 * rewriter's exact output and how respell_names spells names with non-ASCII letters. Each database
 * is built with create_table and execute before any query runs.
 */
#include "platform/db/jet_sql.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/db/errors.h"
#include "testing/temp_dir.h"

namespace korvel::db {
namespace {

using korvel::testing::TempDir;

// Runs f and returns the number of the VbError it throws, or 0 if it returns normally; any other
// exception is not caught here and reaches the test.
long error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const VbError& e) {
        return e.number();
    }
    return 0;
}

// A text field of the given size that accepts zero-length strings; the other FieldDef members keep
// their defaults.
FieldDef text_field(std::string name, int size) {
    FieldDef f;
    f.name = std::move(name);
    f.size = size;
    f.allow_zero_length = true;
    return f;
}

// The rows of a query as "a|b" lines, to compare a rewrite's effect on a real database.
std::vector<std::string> rows_of(Database& db, const std::string& sql) {
    // Each row becomes one string: the first field's text, then "|" before each later field, so
    // ('1', 'uno') gives "1|uno". Rows keep the recordset's order.
    std::vector<std::string> out;
    for (auto rs = db.open_recordset(sql, RecordsetType::Snapshot); !rs.eof(); rs.move_next()) {
        std::string line;
        for (int k = 0; k < rs.field_count(); ++k) line += (k ? "|" : "") + rs.field(k).text_or_empty();
        out.push_back(line);
    }
    return out;
}

TEST(JetSql, rewrites_of_jet_constructs_run_against_a_real_database) {
    TempDir dir;
    Database db = Database::create(dir / "0001.mdb");
    db.create_table({"005", {text_field("IND_NUM", 10), text_field("VAL", 20)}, {}});
    db.create_table({"c_mensajes", {text_field("men_num", 5), text_field("men_des", 50)}, {}});
    FieldDef flag;
    flag.name = "ACTIVO";
    flag.type = FieldType::Boolean;
    db.create_table({"flags", {text_field("N", 5), flag}, {}});
    // The inserts spell table 005 three ways (bare, with a column list, bracketed), and one uses
    // double-quoted strings, where "" stands for one quote.
    db.execute("INSERT INTO flags VALUES ('si', True)");
    db.execute("INSERT INTO flags VALUES ('no', False)");
    db.execute("INSERT INTO 005 VALUES ('1', 'uno')");
    // Stores the value dos "b", which the fifth case reads back through [005].
    db.execute("INSERT INTO 005 (IND_NUM, VAL) VALUES (\"2\", \"dos \"\"b\"\"\")");
    db.execute("INSERT INTO [005] VALUES ('3', 'tres')");
    db.execute("INSERT INTO c_mensajes VALUES ('14', 'Catorce')");

    // Each Jet statement with the rows it must return, in order. "UNO" matching "uno" and men_num=
    // 14 matching the text '14' show comparisons that ignore case and convert numbers to text.
    struct Case {
        const char* jet;
        std::vector<std::string> rows;
    } cases[] = {
        {"SELECT TOP 1 * FROM 005 ORDER BY IND_NUM DESC", {"3|tres"}},
        {"SELECT top 2 IND_NUM FROM 005 where IND_NUM <> '1'", {"2", "3"}},
        {"SELECT DISTINCT TOP 1 VAL FROM 005 WHERE VAL = \"UNO\"", {"uno"}},
        {"SELECT 005.* FROM 005 WHERE 005.IND_NUM = '1'", {"1|uno"}},
        {"SELECT [005].VAL FROM [005] WHERE IND_NUM='2'", {"dos \"b\""}},
        {"SELECT UCase(VAL) FROM 005 WHERE IND_NUM = '1'", {"UNO"}},
        {"SELECT VAL FROM 005 WHERE VAL Like 't*'", {"tres"}},
        {"SELECT VAL FROM 005 WHERE VAL Like '?no'", {"uno"}},
        {"SELECT VAL & '-' & IND_NUM FROM 005 WHERE IND_NUM = '3'", {"tres-3"}},
        {"SELECT TOP 1 * FROM c_mensajes WHERE men_num= 14", {"14|Catorce"}},
        {"SELECT * FROM 005 WHERE IND_NUM = '1';", {"1|uno"}},
        {"SELECT N FROM flags WHERE ACTIVO = True", {"si"}},
        {"SELECT N FROM flags WHERE ACTIVO = false", {"no"}},
    };
    // The statement is streamed into the failure message, so a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(rows_of(db, c.jet), c.rows) << c.jet;
}

TEST(JetSql, in_path_statements_reach_the_other_file) {
    TempDir dir;
    auto other = (dir / "Master08.mdb").string();
    {
        Database master = Database::create(other);
        master.create_table({"DESPACHO", {text_field("DES_RFC", 18), text_field("DES_NOM", 100)}, {}});
    }
    Database db = Database::create(dir / "0001.mdb");
    db.create_table({"Despacho", {text_field("DES_RFC", 18), text_field("DES_NOM", 100)}, {}});
    db.execute("INSERT INTO Despacho VALUES ('AAA', 'Firma Uno')");
    db.execute("INSERT INTO Despacho VALUES ('BBB', 'Firma Dos')");

    // Copies only the 'AAA' row into the other file's existing DESPACHO table, so execute reports
    // 1.
    EXPECT_EQ(db.execute("INSERT INTO [DESPACHO] IN '" + other + "' SELECT * FROM Despacho WHERE DES_RFC = 'AAA'"), 1);
    // SELECT ... INTO ... IN makes a new table Copia in the other file and reports both rows.
    EXPECT_EQ(db.execute("SELECT Despacho.* INTO Copia IN '" + other + "' FROM Despacho"), 2);
    // 'bbb' matches the stored 'BBB', so the local table Local gets one row.
    EXPECT_EQ(db.execute("SELECT DES_RFC INTO Local FROM Despacho WHERE DES_RFC = 'bbb'"), 1);
    // A second SELECT INTO the now-existing Local must fail with kErrTableExists and leave its one
    // row in place.
    EXPECT_EQ(error_of([&] { db.execute("SELECT DES_RFC INTO Local FROM Despacho"); }), kErrTableExists);
    EXPECT_EQ(rows_of(db, "SELECT * FROM Local"), std::vector<std::string>{"BBB"});
    // The attached file must not stay open in this process once the statements end.
    EXPECT_FALSE(is_open_in_process(other));
    db.close();

    Database master = Database::open(other);
    EXPECT_EQ(rows_of(master, "SELECT * FROM DESPACHO"), std::vector<std::string>{"AAA|Firma Uno"});
    EXPECT_EQ(rows_of(master, "SELECT DES_NOM FROM Copia ORDER BY DES_RFC"),
              (std::vector<std::string>{"Firma Uno", "Firma Dos"}));
    // The copy keeps the Jet types of its source columns.
    auto fields = master.table_fields("Copia");
    // Column 1 is DES_NOM: the copy keeps Text of size 100 from text_field("DES_NOM", 100).
    EXPECT_EQ(fields[1].type, FieldType::Text);
    EXPECT_EQ(fields[1].size, 100);
}

// Names in an IN '<path>' statement are spelled as each file spells them, when the two files
// spell them differently.
TEST(JetSql, in_path_statements_fold_names_of_each_file) {
    TempDir dir;
    auto other = (dir / "Master08.mdb").string();
    // The other file spells Año/Señal and the local file AÑO/SEÑAL, while the statements below
    // write año/señal, so each name must be found in its own file's spelling.
    Database::create(other).create_table({"Año", {text_field("Señal", 10)}, {}});
    Database db = Database::create(dir / "0001.mdb");
    db.create_table({"AÑO", {text_field("SEÑAL", 10)}, {}});
    db.execute("INSERT INTO AÑO VALUES ('a')");
    EXPECT_EQ(db.execute("INSERT INTO [año] IN '" + other + "' SELECT señal FROM año"), 1);
    EXPECT_EQ(db.execute("SELECT año.señal INTO Copia IN '" + other + "' FROM año"), 1);
    db.close();
    Database master = Database::open(other);
    EXPECT_EQ(rows_of(master, "SELECT SEÑAL FROM AÑO"), std::vector<std::string>{"a"});
    EXPECT_EQ(rows_of(master, "SELECT * FROM Copia"), std::vector<std::string>{"a"});
}

TEST(JetSql, in_path_to_a_locked_or_missing_file_is_refused) {
    TempDir dir;
    auto locked = dir / "locked.mdb";
    Database::create(locked).close();
    {
        // Overwrites the file's first byte with '#', so it is no longer in a format it can be read
        // as; the expected error is kErrUnrecognizedFormat.
        std::fstream f(locked, std::ios::in | std::ios::out | std::ios::binary);
        f.put('#');
    }
    Database db = Database::create(dir / "0001.mdb");
    db.create_table({"T", {text_field("A", 5)}, {}});
    EXPECT_EQ(error_of([&] { db.execute("INSERT INTO T IN '" + locked.string() + "' SELECT * FROM T"); }),
              kErrUnrecognizedFormat);
    EXPECT_EQ(error_of([&] { db.execute("INSERT INTO T IN '" + (dir / "none.mdb").string() + "' SELECT * FROM T"); }),
              kErrFileNotFound);
    // The statement after a failed attachment runs normally.
    EXPECT_EQ(db.execute("INSERT INTO T VALUES ('x')"), 1);
}

TEST(JetSql, rewriter_output_for_each_construct) {
    struct Case {
        const char* jet;
        const char* sql;
    } cases[] = {
        {"SELECT TOP 5 * FROM T", "SELECT * FROM T LIMIT 5"},
        {"select * from 005 where x=\"a'b\"", "select * from \"005\" where x='a''b'"},
        {"SELECT * FROM [Tipo Dictamen] WHERE [a]=1.5", "SELECT * FROM \"Tipo Dictamen\" WHERE \"a\"=1.5"},
        {"UPDATE 010 SET A = 1E5", "UPDATE \"010\" SET A = 1E5"},
        {"SELECT a & b FROM T", "SELECT a || b FROM T"},
        {"SELECT * FROM T WHERE A = ? AND B IN (1,2)", "SELECT * FROM T WHERE A = ? AND B IN (1,2)"},
    };
    // The cases cover TOP n moved to LIMIT n, numeric names and brackets turned into double
    // quotes, a double-quoted string turned single-quoted with ' doubled, 1E5 kept as a number, &
    // turned into ||, and ? parameters and IN lists kept.
    for (const auto& c : cases) EXPECT_EQ(rewrite_jet_sql(c.jet).sql, c.sql) << c.jet;

    // The doubled '' in the path literal becomes one quote in external_path. The target table is
    // qualified with the korvel_ext schema, while the source stays local.
    auto into = rewrite_jet_sql("INSERT INTO [PERSONA] IN 'C:/a b/M''08.mdb' SELECT * FROM PERSONA");
    EXPECT_EQ(into.external_path, "C:/a b/M'08.mdb");
    EXPECT_EQ(into.sql, "INSERT INTO korvel_ext.\"PERSONA\" SELECT * FROM PERSONA");
    // smallint maps to FieldType::Integer, and the default is kept as the text "0".
    auto alter = rewrite_jet_sql("ALTER TABLE Empresa ADD ESP_TIPO smallint NULL Default 0");
    ASSERT_EQ(alter.kind, JetStatement::Kind::AddColumn);
    EXPECT_EQ(alter.fields[0].type, FieldType::Integer);
    EXPECT_EQ(alter.fields[0].default_value, "0");
    // An unknown column type and an unclosed bracket raise different errors.
    EXPECT_EQ(error_of([] { rewrite_jet_sql("ALTER TABLE T ADD X WIDGET"); }), kErrSyntaxError);
    EXPECT_EQ(error_of([] { rewrite_jet_sql("SELECT [unclosed FROM T"); }), kErrSyntaxInExpression);
}

}  // namespace
// Names with letters outside ASCII are respelled by where they stand; literals, aliases, ASCII
// names and unreadable text are left as written.
TEST(JetSql, respelling_names_with_letters_outside_ascii) {
    // A stub Spelling: it returns nothing for "ÑO" and otherwise prefixes the schema and "t:" or
    // "c:". For example, main.AÑO as a table gives "maint:AÑO", and an unqualified AÑOS gives
    // "t:AÑOS".
    const Spelling mark = [](std::string_view name, NamePlace place,
                             std::string_view schema) -> std::optional<std::string> {
        if (name == "ÑO") return std::nullopt;  // unknown to the schema
        return std::string(schema) + (place == NamePlace::Table ? "t:" : "c:") + std::string(name);
    };
    struct Case {
        const char* sql;
        const char* expected;
    };
    const Case cases[] = {
        {"SELECT AÑO FROM AÑOS", R"(SELECT "c:AÑO" FROM "t:AÑOS")"},
        {"SELECT a.AÑO, AÑOS.X FROM T a JOIN AÑOS ON 1", R"(SELECT a."c:AÑO", "t:AÑOS".X FROM T a JOIN "t:AÑOS" ON 1)"},
        {R"(INSERT INTO "Año ""x""" ("Señal") VALUES ('AÑO'))",
         R"(INSERT INTO "t:Año ""x""" ("c:Señal") VALUES ('AÑO'))"},
        {"UPDATE AÑOS SET SEÑAL = 'it''s AÑO' WHERE ÑO = 1",
         R"(UPDATE "t:AÑOS" SET "c:SEÑAL" = 'it''s AÑO' WHERE ÑO = 1)"},
        {"DELETE FROM AÑOS WHERE AÑO IN (SELECT AÑO FROM AÑOS)",
         R"(DELETE FROM "t:AÑOS" WHERE "c:AÑO" IN (SELECT "c:AÑO" FROM "t:AÑOS"))"},
        {"SELECT X AS ÑAME, Y AS \"Ñ2\" FROM T", "SELECT X AS ÑAME, Y AS \"Ñ2\" FROM T"},
        {"SELECT 1e5, ANO FROM T", "SELECT 1e5, ANO FROM T"},
        {R"(INSERT INTO korvel_ext."AÑO" SELECT * FROM main.AÑO)",
         R"(INSERT INTO korvel_ext."korvel_extt:AÑO" SELECT * FROM main."maint:AÑO")"},
        {"SELECT 'unclosed AÑO", "SELECT 'unclosed AÑO"},
        {"SELECT \"unclosed AÑO", "SELECT \"unclosed AÑO"},
    };
    // Quoted names keep their doubled quotes when respelled. Aliases after AS, the unknown ÑO, the
    // ASCII ANO, literals and unclosed quotes stay as written.
    for (const auto& c : cases) EXPECT_EQ(respell_names(c.sql, mark), c.expected) << c.sql;
    // The rewriter says which statements need it.
    EXPECT_TRUE(rewrite_jet_sql("SELECT [Año] FROM T").foreign_names);
    EXPECT_TRUE(rewrite_jet_sql("DELETE FROM AÑOS").foreign_names);
    EXPECT_FALSE(rewrite_jet_sql("SELECT A FROM T WHERE B = 'AÑO'").foreign_names);
}

}  // namespace korvel::db
