/*
 * Exercises Database, Recordset and the mapping of failures to error numbers end to end, on real
 * files in a temporary folder. Each test builds a file with Database::create, often through
 * make_people's three PERSONA rows. It then reads, damages, copies, locks or reopens the file and
 * checks values, row counts and the number carried by each thrown VbError. error_of turns a thrown
 * VbError into a plain long, with 0 meaning nothing was thrown, so failures compare directly. The
 * byte helpers show a created file is a 4096-byte prefix followed by an SQLite database, and
 * forked children play a second process that crashes mid-write or races a close.
 */
#include "platform/db/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/db/connection.h"
#include "platform/db/errors.h"
#include "testing/raw_sql.h"
#include "testing/temp_dir.h"

namespace korvel::db {
namespace {

using korvel::testing::TempDir;

// Runs f and returns the number of the VbError it throws, or 0 when f returns normally. Any other
// exception type is not caught here and reaches the test framework as a failure, so it is never
// mistaken for a 0.
long error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const VbError& e) {
        return e.number();
    }
    return 0;
}

// Reads the whole file into memory. If the file cannot be opened the stream yields nothing, so the
// vector comes back empty.
std::vector<unsigned char> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Truncates p and writes b into it, so a test can replace a database with a doctored copy of its
// bytes or write a new file from scratch.
void write_bytes(const std::filesystem::path& p, const std::vector<unsigned char>& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Builds a Text FieldDef of the given width. Passing zero_length as false makes the field refuse
// empty strings, which the limits test expects to fail with kErrZeroLength.
FieldDef text_field(std::string name, int size, bool zero_length = true) {
    FieldDef f;
    f.name = std::move(name);
    f.type = FieldType::Text;
    f.size = size;
    f.allow_zero_length = zero_length;
    return f;
}

// Builds a field whose type alone describes it; size stays 0 because only the Text fields in these
// tests carry a width.
FieldDef typed(std::string name, FieldType type) {
    FieldDef f;
    f.name = std::move(name);
    f.type = type;
    f.size = 0;
    return f;
}

// Each test gets a fresh TempDir, and `file` names a path inside it that does not exist yet;
// creating over an existing file throws kErrDatabaseExists.
class DatabaseTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path file = dir / "Master08.mdb";

    // Creates `file` with a PERSONA table holding three rows whose names carry ñ, á, ú and an
    // apostrophe. Two rows share PER_EDO 9 and one has 15, and later filters count on that split.
    // The rows go in as bound parameters, so the apostrophe in O'Brien needs no escaping.
    Database make_people() {
        Database db = Database::create(file);
        db.create_table({"PERSONA",
                         {text_field("PER_RFC", 15), text_field("PER_NOM", 100), typed("PER_EDO", FieldType::Integer)},
                         {}});
        for (auto [rfc, nom, edo] :
             {std::tuple{"AAA010101AAA", "Peña Álvarez", 9}, std::tuple{"BBB020202BBB", "O'Brien", 15},
              std::tuple{"CCC030303CCC", "Núñez", 9}}) {
            // The state is passed as int16_t to match the Integer column it fills.
            std::vector<Variant> p{Variant(rfc), Variant(nom), Variant(int16_t(edo))};
            db.execute("INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_EDO) VALUES (?, ?, ?)", p);
        }
        // The database comes back still open; tests that want to reopen it or read its bytes call
        // close() first.
        return db;
    }
};

TEST_F(DatabaseTest, new_database_carries_its_prefix_and_opens_again) {
    // Closing first makes sure every page is on disk before the raw bytes are read.
    make_people().close();
    auto bytes = read_bytes(file);
    // The file must be longer than the 4096-byte prefix for the next two checks to make sense.
    ASSERT_GT(bytes.size(), 4096u);
    // A zero first byte marks the prefix; the open-failure test changes it to '#' and expects
    // kErrUnrecognizedFormat.
    EXPECT_EQ(bytes[0], 0);
    // "SQLite format 3" is the start of SQLite's own file header, found here exactly 4096 bytes
    // in, which is where the database proper begins.
    EXPECT_EQ(std::string(bytes.begin() + 4096, bytes.begin() + 4096 + 15), "SQLite format 3");
    Database db = Database::open(file);
    // name() reports the path as the caller gave it.
    EXPECT_EQ(db.name(), file.string());
    auto rs = db.open_recordset("SELECT * FROM PERSONA WHERE PER_RFC = 'BBB020202BBB'");
    EXPECT_EQ(rs["PER_NOM"].str(), "O'Brien");
}

TEST_F(DatabaseTest, the_file_behind_the_prefix_is_a_sound_sqlite_database) {
    {
        Database db = make_people();
        Database::Transaction t(db);
        for (int k = 0; k < 3000; ++k)  // many pages, so offsets past the first page are used
            db.execute("INSERT INTO PERSONA (PER_RFC, PER_NOM) VALUES (?, ?)",
                       std::vector<Variant>{Variant("R" + std::to_string(k)), Variant(std::string(90, 'x'))});
        t.commit();
    }
    auto bytes = read_bytes(file);
    auto plain = dir / "plain.sqlite";
    // Dropping the first 4096 bytes leaves a file SQLite can open on its own. A sound integrity
    // check on it shows that every page, not only the first, is laid out as a plain database would
    // have it.
    write_bytes(plain, std::vector<unsigned char>(bytes.begin() + 4096, bytes.end()));
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(plain.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // Returns the first column of the first row as text, or an empty string when the statement
    // yields no row.
    auto one = [&](const char* sql) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(raw, sql, -1, &st, nullptr);
        std::string out =
            sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "";
        sqlite3_finalize(st);
        return out;
    };
    EXPECT_EQ(one("PRAGMA integrity_check"), "ok");
    // 3 rows from make_people plus the 3000 inserted above gives 3003.
    EXPECT_EQ(one("SELECT count(*) FROM PERSONA"), "3003");
    sqlite3_close(raw);
}

// A file written by another tool may define what runs statements of its own when read: each
// view, trigger and virtual table is told by kind and name; plain tables and indexes are not.
TEST_F(DatabaseTest, views_triggers_and_virtual_tables_are_told_apart_from_tables) {
    make_people().close();
    // The index is added behind Database's back; the check that follows shows plain indexes are
    // not reported.
    korvel::testing::raw_sql(file, "CREATE INDEX por_nombre ON PERSONA (PER_NOM)");
    EXPECT_TRUE(Database::open(file).other_objects().empty());
    // Each new object would run statements of its own when used. The recursive view has no
    // stopping condition, the trigger empties PERSONA on any insert, and geo is an rtree virtual
    // table.
    korvel::testing::raw_sql(file,
                             "CREATE VIEW lazo AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) "
                             "SELECT n FROM r;"
                             "CREATE TRIGGER al_agregar AFTER INSERT ON PERSONA BEGIN DELETE FROM PERSONA; END;"
                             "CREATE VIRTUAL TABLE geo USING rtree(id, x0, x1);");
    Database db = Database::open(file);
    // Each object is reported as a pair of its kind and its name, with the virtual table's kind
    // given as "virtual".
    EXPECT_EQ(db.other_objects(), (std::vector<std::pair<std::string, std::string>>{
                                      {"view", "lazo"}, {"trigger", "al_agregar"}, {"virtual", "geo"}}));
    // PERSONA still holds its 3 rows after the file with these objects is opened and queried.
    EXPECT_EQ(db.open_recordset("SELECT COUNT(*) FROM PERSONA").field(0).to_double(), 3);
}

// A process that replaces every row of `file`'s PERSONA and dies before the commit: a small page
// cache makes the engine write changed pages into the file first, and the journal stays.
void die_in_the_middle_of_a_write(const std::filesystem::path& file) {
    // The child does the write so its death leaves the file exactly as an interrupted process
    // would.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Database db = Database::open(file);
        // With only five pages of cache, the engine has to spill changed pages into the file
        // before the commit.
        db.execute("PRAGMA cache_size=5");
        // An explicit BEGIN that is never committed keeps every change in one pending transaction.
        db.execute("BEGIN");
        db.execute("DELETE FROM PERSONA");
        for (int k = 0; k < 2000; ++k)
            db.execute("INSERT INTO PERSONA (PER_RFC, PER_NOM) VALUES (?, ?)",
                       std::vector<Variant>{Variant("X" + std::to_string(k)), Variant(std::string(90, 'y'))});
        // _exit skips destructors, so the Database is never closed and nothing rolls the
        // transaction back or commits it.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The journal is still there after the child exits, proving it left a half-written transaction
    // behind.
    ASSERT_TRUE(std::filesystem::exists(file.string() + "-journal"));
}

TEST_F(DatabaseTest, a_transaction_cut_short_by_a_crash_is_rolled_back_at_the_next_open) {
    make_people().close();
    die_in_the_middle_of_a_write(file);
    Database db = Database::open(file);
    // Snapshot type plus move_last is needed because record_count only counts rows already
    // visited.
    auto rs = db.open_recordset("SELECT PER_RFC FROM PERSONA ORDER BY PER_RFC", RecordsetType::Snapshot);
    rs.move_last();
    // The 3 original rows are back, not the 2000 rows the dead child inserted.
    EXPECT_EQ(rs.record_count(), 3);
    EXPECT_EQ(rs.field(0).str(), "CCC030303CCC");
}

// A copy made while a writer's transaction lies half in the file (its pages spilled before the
// commit, the writer gone) is the database as last committed: the engine reads it under its
// locks, where a copy of the bytes would take the uncommitted pages without their journal.
TEST_F(DatabaseTest, a_copy_is_never_torn_by_a_write_in_progress) {
    make_people().close();
    die_in_the_middle_of_a_write(file);
    const auto copy = dir / "copia.mdb";
    {
        Database db = Database::open(file);
        // The copy is made through the engine while the dead writer's journal is still beside the
        // file.
        db.copy_to(copy);
        // The second copy targets the same path, which now exists.
        EXPECT_EQ(error_of([&] { db.copy_to(copy); }), 3204) << "an existing file is never written over";
    }
    // Removing the original shows the copy needs neither it nor its journal to read correctly.
    std::filesystem::remove(file);  // the copy stands on its own
    Database db = Database::open(copy);
    auto rs = db.open_recordset("SELECT PER_RFC FROM PERSONA ORDER BY PER_RFC", RecordsetType::Snapshot);
    rs.move_last();
    EXPECT_EQ(rs.record_count(), 3);
    EXPECT_EQ(rs.field(0).str(), "CCC030303CCC");
    // The integrity check runs through Database itself, on the copy alone.
    EXPECT_EQ(db.open_recordset("PRAGMA integrity_check", RecordsetType::Snapshot).field(0).str(), "ok");
}

TEST_F(DatabaseTest, files_that_cannot_be_opened_raise_jet_numbers) {
    make_people().close();
    auto bytes = read_bytes(file);
    auto locked = dir / "locked.mdb";
    auto copy = bytes;
    // Only the first prefix byte changes; the SQLite part behind it is untouched.
    copy[0] = '#';
    write_bytes(locked, copy);
    auto foreign = dir / "foreign.mdb";
    // A valid SQLite file without the prefix still counts as an unrecognized format.
    write_bytes(foreign, std::vector<unsigned char>(bytes.begin() + 4096, bytes.end()));
    auto tiny = dir / "tiny.mdb";
    // Three bytes are too short to hold even the prefix.
    write_bytes(tiny, {0, 1, 2});

    struct Case {
        std::filesystem::path path;
        long number;
    } cases[] = {
        {locked, kErrUnrecognizedFormat},
        {foreign, kErrUnrecognizedFormat},
        {tiny, kErrUnrecognizedFormat},
        {dir / "missing.mdb", kErrFileNotFound},
        {dir / "no-folder" / "x.mdb", kErrInvalidPath},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { Database::open(c.path); }), c.number) << c.path;
    // create refuses a path that already holds a database rather than writing over it.
    EXPECT_EQ(error_of([&] { Database::create(file); }), kErrDatabaseExists);
    EXPECT_EQ(error_of([&] { Database::create(dir / "no-folder" / "x.mdb"); }), kErrInvalidPath);
}

// A name too long to leave the engine's journal room is refused as a file name, and no stub
// is left behind to open later as an empty database; a name that leaves room still works.
TEST_F(DatabaseTest, a_name_too_long_for_the_journal_is_refused_and_leaves_no_file) {
    // Each length counts the whole name, ".mdb" included, which is why length - 4 letters are
    // used.
    for (std::size_t length : {248u, 255u}) {
        const auto path = dir / (std::string(length - 4, 'n') + ".mdb");
        EXPECT_EQ(error_of([&] { Database::create(path); }), kErrInvalidFileName) << length;
        // The refused name must not leave even an empty file behind.
        EXPECT_FALSE(std::filesystem::exists(path)) << length;
    }
    // 243 letters plus ".mdb" make 247 characters. Adding the 8 of "-journal" gives 255, while the
    // refused 248 would give 256.
    const auto fits = dir / (std::string(243, 'n') + ".mdb");
    Database::create(fits).close();
    EXPECT_NO_THROW(Database::open(fits));
}

TEST_F(DatabaseTest, a_damaged_file_behind_an_intact_prefix_raises_3049) {
    make_people().close();
    auto bytes = read_bytes(file);
    // The 100 bytes right after the prefix, where SQLite's header sits, are overwritten with a
    // filler byte. The prefix stays intact, so the format is still recognized but the database
    // behind it cannot be opened.
    std::fill(bytes.begin() + 4096, bytes.begin() + 4096 + 100, 0x5A);
    write_bytes(file, bytes);
    EXPECT_EQ(error_of([&] { Database::open(file); }), kErrCannotOpen);
}

TEST_F(DatabaseTest, an_exclusive_open_keeps_other_connections_out_until_it_closes) {
    make_people().close();
    {
        // While the exclusive open is alive, even a plain open from this same process is refused.
        Database owner = Database::open(file, {.exclusive = true});
        EXPECT_EQ(error_of([&] { Database::open(file); }), kErrFileInUse);
        // The owner can still write through its own connection; this deletes the one row with
        // state 15.
        owner.execute("DELETE FROM PERSONA WHERE PER_EDO = 15");
    }
    Database again = Database::open(file);
    auto rs = again.open_recordset("PERSONA", RecordsetType::Table);
    // A Table-type recordset counts all rows without moving, so 2 shows the delete was kept after
    // the exclusive open closed.
    EXPECT_EQ(rs.record_count(), 2);
}

TEST_F(DatabaseTest, exclusive_opens_and_other_connections_of_the_process_exclude_each_other) {
    make_people().close();
    auto other = dir / "0001.mdb";
    // The Database here is a temporary, so `other` is created and closed within this statement.
    Database::create(other).execute("CREATE TABLE PERSONA (PER_RFC TEXT(15), PER_NOM TEXT(100), PER_EDO SMALLINT)");
    // The IN clause makes a connection to `other` write into `file`, reaching `file` by a second
    // route.
    const std::string into = "INSERT INTO PERSONA IN '" + file.string() + "' SELECT * FROM PERSONA";
    struct Case {
        OpenOptions first;
        std::function<void()> second;
    } cases[] = {
        {{.exclusive = true, .read_only = true}, [&] { Database::open(file); }},
        {{.exclusive = true, .read_only = true}, [&] { Database::open(file, {.read_only = true}); }},
        {{}, [&] { Database::open(file, {.exclusive = true}); }},
        {{.read_only = true}, [&] { Database::open(file, {.exclusive = true, .read_only = true}); }},
        {{.exclusive = true, .read_only = true}, [&] { Database::open(other).execute(into); }},
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        Database first = Database::open(file, cases[k].first);
        EXPECT_EQ(error_of(cases[k].second), kErrFileInUse) << k;
        first.close();
        // The second attempt's Database is a temporary that closes at once, so it never blocks the
        // next case's first open.
        EXPECT_EQ(error_of(cases[k].second), 0) << k;  // free again once the first one closes
    }
    // Shared opens share.
    Database a = Database::open(file);
    // A plain open and a read-only open of the same file share it without either being refused.
    Database b = Database::open(file, {.read_only = true});
    EXPECT_FALSE(b.open_recordset("PERSONA").eof());
}

TEST_F(DatabaseTest, values_read_back_by_their_jet_type) {
    Database db = Database::create(file);
    db.create_table({"T",
                     {text_field("TXT", 10), typed("MEM", FieldType::Memo), typed("BYT", FieldType::Byte),
                      typed("INTG", FieldType::Integer), typed("LNG", FieldType::Long), typed("SNG", FieldType::Single),
                      typed("DBL", FieldType::Double), typed("CUR", FieldType::Currency), typed("DAT", FieldType::Date),
                      typed("YN", FieldType::Boolean), typed("BIN", FieldType::LongBinary)},
                     {}});
    // Values given as text, the way the system's SQL texts carry them.
    db.execute(
        "INSERT INTO T VALUES ('007', '123', '200', '-5', '70000', '150', '0.1', '12.3456', "
        "'39813.5', '-1', X'0001')");
    auto rs = db.open_recordset("T");
    struct Case {
        const char* field;
        VarType type;
        const char* text;
    } cases[] = {
        {"TXT", VarType::String, "007"},
        {"MEM", VarType::String, "123"},
        {"BYT", VarType::Byte, "200"},
        {"INTG", VarType::Integer, "-5"},
        {"LNG", VarType::Long, "70000"},
        {"SNG", VarType::Single, "150"},
        {"DBL", VarType::Double, "0.1"},
        {"CUR", VarType::Currency, "12.3456"},
        {"DAT", VarType::Date, "31/12/2008 12:00:00"},
        {"YN", VarType::Boolean, "True"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rs[c.field].type(), c.type) << c.field;
        EXPECT_EQ(rs[c.field].to_string(), c.text) << c.field;
    }
    // The binary column is checked by its bytes, since it has no text form in the table above.
    EXPECT_EQ(rs["BIN"].bytes(), (std::vector<uint8_t>{0, 1}));
    // Index 5 counts from 0 in the order the fields were defined, which lands on SNG.
    EXPECT_EQ(rs.field_type(5), FieldType::Single);
}

// Currency holds Jet's whole range exactly, written through a recordset or a bound parameter
// and read back after the file is opened again.
TEST_F(DatabaseTest, currency_round_trips_exactly_up_to_jet_limits) {
    // Each value is a Currency count of ten-thousandths; the comments give the amount it stands
    // for.
    const int64_t cases[] = {
        INT64_MAX,            //  922337203685477.5807, Jet's largest
        INT64_MIN,            // -922337203685477.5808, Jet's smallest
        -INT64_MAX,           // -922337203685477.5807
        1234567890123456789,  //  123456789012345.6789
        9007199254740993,     //  900719925474.0993, past a Double's whole digits
        -9007199254740993,    // -900719925474.0993
        922337203685477,      //  92233720368.5477, the largest amount stored as it is
        922337203685478,      //  92233720368.5478, the smallest one stored scaled
        -922337203685478,     //
        1,                    //  0.0001
        -1,                   // -0.0001
        1500000,              //  150
        0,
    };
    {
        Database db = Database::create(file);
        db.create_table({"T", {typed("N", FieldType::Long), typed("CUR", FieldType::Currency)}, {}});
        auto rs = db.open_recordset("T", RecordsetType::Table);
        // Each case is written twice: through the recordset with N = k, and as bound parameters
        // with N = k + 100.
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            rs.add_new();
            rs.set_field("N", Variant(static_cast<int32_t>(k)));
            rs.set_field("CUR", Variant(Currency{cases[k]}));
            rs.update();
            const Variant p[] = {Variant(static_cast<int32_t>(k + 100)), Variant(Currency{cases[k]})};
            db.execute("INSERT INTO T (N, CUR) VALUES (?, ?)", p);
        }
    }
    // Reopening read-only makes every value come from the file, not from anything the writing
    // connection still holds.
    Database db = Database::open(file, {.read_only = true});
    auto rs = db.open_recordset("SELECT N, CUR FROM T ORDER BY N", RecordsetType::Snapshot);
    // ORDER BY N yields the 13 recordset rows first and then the 13 parameter rows, so pass 0
    // checks the first route and pass 1 the second.
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t k = 0; k < std::size(cases); ++k, rs.move_next()) {
            ASSERT_FALSE(rs.eof());
            EXPECT_EQ(rs["N"].to_double(), static_cast<double>(k + 100 * pass));
            ASSERT_EQ(rs["CUR"].type(), VarType::Currency);
            EXPECT_EQ(rs["CUR"].currency().scaled, cases[k]) << "case " << k << ", pass " << pass;
        }
    // 2 passes of 13 cases leave the set exactly at its end.
    EXPECT_TRUE(rs.eof());
    // Ordinary amounts stay amounts for the SQL texts that compare them.
    EXPECT_EQ(db.open_recordset("SELECT N FROM T WHERE CUR = 150 AND N < 100").field(0).to_double(), 11.0);
    EXPECT_EQ(db.open_recordset("SELECT N FROM T WHERE CUR = 0.0001 AND N < 100").field(0).to_double(), 9.0);
}

// What was written before amounts beyond a Double were kept exactly reads as it did: amounts
// stored as REALs (whole ones as INTEGERs), and Jet's limit, which a Double rounds past the
// range, reads as the limit and not as its opposite.
TEST_F(DatabaseTest, currency_written_as_an_amount_reads_as_it_did) {
    Database db = Database::create(file);
    db.create_table({"T", {typed("N", FieldType::Long), typed("CUR", FieldType::Currency)}, {}});
    // Each amount goes in as a plain Double parameter; `read` is the count of ten-thousandths
    // expected back.
    const struct {
        double stored;
        int64_t read;
    } cases[] = {
        {12.3456, 123456},
        {150.0, 1500000},
        {-0.0001, -1},
        {900719925474.0992, 9007199254740992},
        {922337203685477.5807, INT64_MAX},
        {-922337203685477.5808, INT64_MIN},
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Variant p[] = {Variant(static_cast<int32_t>(k)), Variant(cases[k].stored)};
        db.execute("INSERT INTO T (N, CUR) VALUES (?, ?)", p);
    }
    auto rs = db.open_recordset("SELECT CUR FROM T ORDER BY N", RecordsetType::Snapshot);
    for (const auto& c : cases) {
        ASSERT_FALSE(rs.eof());
        EXPECT_EQ(rs.field(0).currency().scaled, c.read) << c.stored;
        rs.move_next();
    }
    // A currency value written into a column of another type goes as its amount.
    db.create_table({"D", {typed("DBL", FieldType::Double)}, {}});
    auto d = db.open_recordset("D", RecordsetType::Table);
    d.add_new();
    // INT64_MAX as Currency is written into a Double column; the comparison below uses the same
    // decimal literal on both sides.
    d.set_field("DBL", Variant(Currency{INT64_MAX}));
    d.update();
    EXPECT_EQ(db.open_recordset("SELECT DBL FROM D").field(0).to_double(), 922337203685477.5807);
}

// An amount written as a number (an SQL literal, a bound Double) reads as the decimal number it
// spells, to the last of its four decimals, also where ten-thousandths outrun a Double's digits.
TEST_F(DatabaseTest, currency_written_as_a_number_reads_as_the_decimal_it_spells) {
    Database db = Database::create(file);
    db.create_table({"T", {typed("N", FieldType::Long), typed("CUR", FieldType::Currency)}, {}});
    const struct {
        // `read` is the count of ten-thousandths expected back.
        const char* literal;  // written into the statement; empty: `bound` goes as a parameter
        double bound;
        int64_t read;
    } cases[] = {
        {"5000000000000.25", 0, 50000000000002500},
        {"-5000000000000.25", 0, -50000000000002500},
        {"123456789012.3456", 0, 1234567890123456},
        {"92233720368.5477", 0, 922337203685477},
        {"0.1", 0, 1000},
        {"", 922337203685477.5, 9223372036854775000},
        {"", -922337203685477.5, -9223372036854775000},
        {"", 5000000000000.25, 50000000000002500},
        {"", 1e300, INT64_MAX},
        {"", -1e300, INT64_MIN},
        {"", 1e-300, 0},
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const std::string n = std::to_string(k);
        // An empty literal selects the bound-parameter route.
        if (*cases[k].literal) {
            db.execute("INSERT INTO T (N, CUR) VALUES (" + n + ", " + cases[k].literal + ")");
        } else {
            const Variant p[] = {Variant(static_cast<int32_t>(k)), Variant(cases[k].bound)};
            db.execute("INSERT INTO T (N, CUR) VALUES (?, ?)", p);
        }
    }
    auto rs = db.open_recordset("SELECT CUR FROM T ORDER BY N", RecordsetType::Snapshot);
    for (const auto& c : cases) {
        ASSERT_FALSE(rs.eof());
        EXPECT_EQ(rs.field(0).currency().scaled, c.read) << c.literal << c.bound;
        rs.move_next();
    }
}

TEST_F(DatabaseTest, jet_limits_raise_jet_numbers_through_sql_and_recordsets) {
    Database db = Database::create(file);
    FieldDef req = typed("REQ", FieldType::Long);
    // REQ is required and has a default of 0, so rows that leave it out still pass while an
    // explicit NULL must fail.
    req.required = true;
    req.default_value = "0";
    db.create_table({"T",
                     {text_field("W5", 5), text_field("NZ", 5, false), typed("I", FieldType::Integer),
                      typed("B", FieldType::Byte), typed("L", FieldType::Long), req},
                     {}});
    struct Case {
        const char* sql;
        long number;
    } cases[] = {
        {"INSERT INTO T (W5) VALUES ('abcdef')", kErrFieldTooSmall},
        {"INSERT INTO T (W5) VALUES ('ñññññ')", 0},  // width counts characters, not bytes
        {"INSERT INTO T (NZ) VALUES ('')", kErrZeroLength},
        {"INSERT INTO T (I) VALUES (40000)", 3349},
        {"INSERT INTO T (I) VALUES (-32768)", 0},
        {"INSERT INTO T (B) VALUES (256)", 3349},
        {"INSERT INTO T (B) VALUES (-1)", 3349},
        {"INSERT INTO T (L) VALUES (2147483648)", 3349},
        {"INSERT INTO T (I) VALUES ('abc')", kErrDataTypeMismatch},
        {"INSERT INTO T (REQ) VALUES (NULL)", kErrFieldRequired},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { db.execute(c.sql); }), c.number) << c.sql;

    // The same limits are checked through a recordset. Each update must fail, and cancel_update
    // drops the pending new row so the next add_new starts clean.
    auto rs = db.open_recordset("T");
    struct Write {
        const char* field;
        Variant value;
        long number;
    } writes[] = {
        {"W5", Variant("toolong"), kErrFieldTooSmall},
        {"I", Variant(int32_t(40000)), 3349},
        {"I", Variant("abc"), kErrDataTypeMismatch},
        {"NZ", Variant(""), kErrZeroLength},
    };
    for (const auto& w : writes) {
        rs.add_new();
        rs.set_field(w.field, w.value);
        EXPECT_EQ(error_of([&] { rs.update(); }), w.number) << w.field;
        rs.cancel_update();
    }
    // The failure message must name the field, quoted.
    try {
        db.execute("INSERT INTO T (REQ) VALUES (NULL)");
    } catch (const VbError& e) {
        EXPECT_NE(e.description().find("'REQ'"), std::string::npos) << e.description();
    }
}

TEST_F(DatabaseTest, text_compares_without_regard_to_case_with_windows_1252_letters) {
    Database db = make_people();
    struct Case {
        const char* where;
        long rows;
    } cases[] = {
        {"PER_NOM = 'PEÑA ÁLVAREZ'", 1}, {"PER_NOM = 'peña álvarez'", 1},
        {"PER_NOM = 'PENA ALVAREZ'", 0},  // letters with marks stay distinct from plain ones
        {"PER_RFC = 'aaa010101aaa'", 1}, {"UCase(PER_NOM) = 'NÚÑEZ'", 1},
        {"PER_NOM Like 'pe*'", 1},       {"PER_NOM Like 'N?ÑEZ'", 1},
        {"PER_NOM Like '*brien'", 1},    {"PER_RFC Like '[AB]*'", 2},
        {"PER_RFC Like '[!AB]*'", 1},    {"PER_RFC Like 'AAA######AAA'", 1},
        {"PER_NOM Like 'O''B*'", 1},
    };
    for (const auto& c : cases) {
        auto rs = db.open_recordset(std::string("SELECT * FROM PERSONA WHERE ") + c.where, RecordsetType::Snapshot);
        // move_last is needed before record_count; an empty set is counted as 0 through eof.
        rs.move_last();
        EXPECT_EQ(rs.eof() ? 0 : rs.record_count(), c.rows) << c.where;
    }
    auto sorted = db.open_recordset("SELECT PER_NOM FROM PERSONA ORDER BY PER_NOM");
    // N sorts before O and P, so Núñez comes first.
    EXPECT_EQ(sorted.field(0).str(), "Núñez");
}

TEST_F(DatabaseTest, record_count_counts_rows_visited_except_for_table_type) {
    Database db = make_people();
    auto dyn = db.open_recordset("SELECT * FROM PERSONA", RecordsetType::Dynaset);
    // A fresh dynaset counts only its current row, and the count grows as rows are visited.
    EXPECT_EQ(dyn.record_count(), 1);
    dyn.move_next();
    EXPECT_EQ(dyn.record_count(), 2);
    dyn.move_last();
    EXPECT_EQ(dyn.record_count(), 3);
    dyn.move_first();
    // Moving back to the first row does not lower the count; it stays at the furthest row reached.
    EXPECT_EQ(dyn.record_count(), 3);

    auto table = db.open_recordset("PERSONA", RecordsetType::Table);
    // A Table-type set knows all of its rows at once.
    EXPECT_EQ(table.record_count(), 3);

    auto empty = db.open_recordset("SELECT * FROM PERSONA WHERE PER_EDO = 99");
    EXPECT_TRUE(empty.eof());
    EXPECT_TRUE(empty.bof());
    EXPECT_EQ(empty.record_count(), 0);
    empty.move_last();  // harmless on an empty set
    // On an empty set move_last passes quietly, but move_next and reading a field both raise.
    EXPECT_EQ(error_of([&] { empty.move_next(); }), kErrNoCurrentRecord);
    EXPECT_EQ(error_of([&] { (void)empty.field(0); }), kErrNoCurrentRecord);
}

TEST_F(DatabaseTest, moving_past_either_end_sets_eof_or_bof_then_raises_3021) {
    Database db = make_people();
    auto rs = db.open_recordset("SELECT * FROM PERSONA ORDER BY PER_RFC");
    EXPECT_FALSE(rs.bof());
    // Stepping back from the first row sets bof without raising; a second step back raises.
    rs.move_previous();
    EXPECT_TRUE(rs.bof());
    EXPECT_EQ(error_of([&] { rs.move_previous(); }), kErrNoCurrentRecord);
    // Moving forward from bof lands on the first row.
    rs.move_next();
    EXPECT_EQ(rs.field(0).str(), "AAA010101AAA");
    rs.move_next();
    rs.move_next();
    rs.move_next();
    // Three more moves go past CCC, the last row, and set eof.
    EXPECT_TRUE(rs.eof());
    EXPECT_EQ(error_of([&] { rs.move_next(); }), kErrNoCurrentRecord);
    EXPECT_EQ(error_of([&] { (void)rs.field("NOPE"); }), kErrItemNotFound);
    // PERSONA has three columns, so index 7 is not found, just as the unknown name is not.
    EXPECT_EQ(error_of([&] { (void)rs.field(7); }), kErrItemNotFound);
}

TEST_F(DatabaseTest, add_edit_and_delete_write_through_by_rowid) {
    Database db = make_people();
    {
        // The filter and order give AAA and then CCC.
        auto rs = db.open_recordset("SELECT * FROM PERSONA WHERE PER_EDO = 9 ORDER BY PER_RFC");
        rs.edit();
        rs.set_field("PER_NOM", Variant("Cambiado"));
        rs.update();
        EXPECT_EQ(rs["PER_NOM"].str(), "Cambiado");
        rs.move_next();
        // Removes CCC; the removed row is no longer a current record.
        rs.remove();
        EXPECT_EQ(error_of([&] { (void)rs.field(0); }), kErrNoCurrentRecord);
        rs.add_new();
        // set_field takes a column index as well as a name; index 0 is PER_RFC.
        rs.set_field(0, Variant("DDD040404DDD"));
        rs.set_field("PER_EDO", Variant(int32_t(32)));
        rs.update();
        // After update the set is out of edit mode, so both calls raise until the next edit or
        // add_new.
        EXPECT_EQ(error_of([&] { rs.set_field(0, Variant("x")); }), kErrUpdateWithoutEdit);
        EXPECT_EQ(error_of([&] { rs.update(); }), kErrUpdateWithoutEdit);
    }
    auto check =
        db.open_recordset("SELECT PER_RFC, PER_NOM, PER_EDO FROM PERSONA ORDER BY PER_RFC", RecordsetType::Snapshot);
    std::vector<std::string> seen;
    for (; !check.eof(); check.move_next())
        seen.push_back(check.field(0).str() + "|" + check.field(1).text_or_empty() + "|" + check.field(2).to_string());
    EXPECT_EQ(seen,
              (std::vector<std::string>{"AAA010101AAA|Cambiado|9", "BBB020202BBB|O'Brien|15", "DDD040404DDD||32"}));
    auto snap = db.open_recordset("PERSONA", RecordsetType::Snapshot);
    // A Snapshot cannot be changed, and neither can a set built on an aggregate.
    EXPECT_EQ(error_of([&] { snap.add_new(); }), kErrReadOnly);
    auto joined = db.open_recordset("SELECT COUNT(*) AS N FROM PERSONA");
    EXPECT_EQ(joined["N"].to_string(), "3");
    EXPECT_EQ(error_of([&] { joined.edit(); }), kErrReadOnly);
}

TEST_F(DatabaseTest, a_row_added_to_an_empty_set_is_counted_and_reached_by_moving) {
    Database db = make_people();
    auto rs = db.open_recordset("SELECT * FROM PERSONA WHERE PER_EDO = 32");
    ASSERT_TRUE(rs.eof());
    rs.add_new();
    rs.set_field("PER_RFC", Variant("ZZZ"));
    rs.set_field("PER_EDO", Variant(int16_t(32)));
    rs.update();
    // The new row does not move the position, so the set stays at eof while its count becomes 1.
    EXPECT_TRUE(rs.eof());
    EXPECT_EQ(rs.record_count(), 1);
    rs.move_first();
    EXPECT_EQ(rs["PER_RFC"].str(), "ZZZ");
    // A column never set on the added row reads as Null.
    EXPECT_EQ(rs["PER_NOM"].type(), VarType::Null);
    rs.remove();
    EXPECT_EQ(rs.record_count(), 0);
    rs.move_first();
    // Once the only row is removed, move_first leaves the set both at eof and at bof.
    EXPECT_TRUE(rs.eof() && rs.bof());
}

TEST_F(DatabaseTest, rows_stay_readable_after_the_database_closes) {
    // The set is default-constructed so it can outlive the Database assigned into it below.
    Recordset rs;
    {
        Database db = make_people();
        rs = db.open_recordset("SELECT * FROM PERSONA ORDER BY PER_RFC");
    }
    rs.move_last();
    EXPECT_EQ(rs["PER_RFC"].str(), "CCC030303CCC");
    // Rows can still be read, but editing raises because the connection behind the set is gone.
    EXPECT_EQ(error_of([&] { rs.edit(); }), kErrObjectInvalid);
}

// Table and field names are one name whatever the case of their Windows-1252 letters.
TEST_F(DatabaseTest, names_fold_windows_1252_letters_like_n_with_tilde) {
    Database db = Database::create(file);
    db.create_table({"Año", {typed("Núm", FieldType::Long), text_field("Mañana", 20)}, {}});
    EXPECT_TRUE(db.has_table("AÑO"));
    // Ñ folds only to ñ, never to a plain N.
    EXPECT_FALSE(db.has_table("ANO"));
    ASSERT_EQ(db.table_fields("AÑO").size(), 2u);
    // Duplicate table and field names are detected after folding case, both across calls and
    // within one definition.
    EXPECT_EQ(error_of([&] { db.create_table({"AÑO", {typed("X", FieldType::Long)}, {}}); }), kErrTableExists);
    EXPECT_EQ(error_of([&] {
                  db.create_table({"T", {typed("Ñu", FieldType::Long), typed("ñU", FieldType::Long)}, {}});
              }),
              kErrFieldNamedTwice);
    EXPECT_EQ(error_of([&] { db.add_field("AÑO", text_field("MAÑANA", 20)); }), kErrFieldExists);
    db.add_field("AÑO", text_field("Tarde", 20));
    db.execute("INSERT INTO Año (Núm, Mañana) VALUES (1, 'sí')");
    Recordset rs = db.open_recordset("AÑO", RecordsetType::Table);
    EXPECT_EQ(rs["MAÑANA"].str(), "sí");
    EXPECT_EQ(rs["núm"].to_string(), "1");
    // drop_table takes the name in any case.
    db.drop_table("aÑo");
    EXPECT_FALSE(db.has_table("Año"));
}

// Statements name tables and columns in any case of "Ñ": each reaches the stored spelling, in
// every kind of statement, while text literals and aliases stay as written.
TEST_F(DatabaseTest, statements_fold_n_with_tilde_in_table_and_column_names) {
    Database db = Database::create(file);
    db.create_table({"Años", {typed("Año", FieldType::Long), text_field("Señal", 20)}, {}});
    db.execute("INSERT INTO Años (Año, Señal) VALUES (2020, 'AÑO')");
    // Joins the first two columns of each row as "a|b", with rows separated by ";".
    auto rows = [&](const std::string& sql) {
        std::string out;
        for (auto rs = db.open_recordset(sql, RecordsetType::Snapshot); !rs.eof(); rs.move_next())
            out += (out.empty() ? "" : ";") + rs.field(0).to_string() + "|" + rs.field(1).to_string();
        return out;
    };
    struct Case {
        const char* statement;  // run with execute
        long changed;
        // `rows` is what the table holds after the statement runs.
        const char* rows;  // SELECT Año, Señal FROM Años ORDER BY Año, afterwards
    };
    const Case cases[] = {
        {"INSERT INTO AÑOS (AÑO, SEÑAL) VALUES (2021, 'b')", 1, "2020|AÑO;2021|b"},
        {"insert into [años] ([año], [señal]) values (2022, 'c')", 1, "2020|AÑO;2021|b;2022|c"},
        {"UPDATE AÑOS SET SEÑAL = 'x' WHERE AÑOS.AÑO = 2021", 1, "2020|AÑO;2021|x;2022|c"},
        {"UPDATE años SET señal = señal & 'y' WHERE SEÑAL = 'AÑO'", 1, "2020|AÑOy;2021|x;2022|c"},
        {"DELETE FROM AÑOS WHERE AÑO = 2022", 1, "2020|AÑOy;2021|x"},
        {"DELETE FROM [AÑOS] WHERE SEÑAL = 'añoy'", 1, "2021|x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        EXPECT_EQ(db.execute(c.statement), c.changed);
        EXPECT_EQ(rows("SELECT Año, Señal FROM Años ORDER BY Año"), c.rows);
    }
    // Selects: columns, tables, qualified names and conditions; an alias keeps its spelling.
    EXPECT_EQ(rows("SELECT AÑO, SEÑAL FROM AÑOS WHERE AÑO = 2021"), "2021|x");
    EXPECT_EQ(rows("SELECT a.año, a.SEÑAL FROM años AS a WHERE [a].[AÑO] > 2000"), "2021|x");
    EXPECT_EQ(rows("SELECT AÑOS.AÑO, b.Señal FROM AÑOS INNER JOIN AÑOS AS b ON b.AÑO = AÑOS.AÑO"), "2021|x");
    {
        // The alias ÑAME keeps its own spelling as the field name and can be looked up in any
        // case. The column it renames is no longer reachable as año.
        auto rs = db.open_recordset("SELECT AÑO AS ÑAME, SEÑAL FROM AÑOS ORDER BY ÑAME");
        EXPECT_EQ(rs.field_name(0), "ÑAME");
        EXPECT_EQ(rs["ñame"].to_string(), "2021");
        EXPECT_EQ(error_of([&] { rs["año"]; }), kErrItemNotFound);
    }
    // A set over such a statement can still be changed.
    {
        auto rs = db.open_recordset("SELECT AÑO, SEÑAL FROM AÑOS", RecordsetType::Dynaset);
        rs.edit();
        rs.set_field("SEÑAL", Variant(std::string("z")));
        rs.update();
    }
    EXPECT_EQ(rows("SELECT Año, Señal FROM Años"), "2021|z");
    // A name found nowhere fails as an unknown ASCII name does.
    EXPECT_EQ(error_of([&] { rows("SELECT ÑOÑO, AÑO FROM AÑOS"); }),
              error_of([&] { rows("SELECT NONO, AÑO FROM AÑOS"); }));
    EXPECT_NE(error_of([&] { rows("SELECT NONO, AÑO FROM AÑOS"); }), 0);
    // The spelling follows the schema as it is now: the same text after the table is made again
    // with other spellings.
    const std::string same_text = "SELECT AÑO, SEÑAL FROM AÑOS";
    EXPECT_EQ(rows(same_text), "2021|z");
    db.drop_table("años");
    // The table is made again in upper case through SQL, so the same statement text now has to
    // reach the new spellings.
    db.execute("CREATE TABLE AÑOS (AÑO INTEGER, SEÑAL TEXT(20))");
    db.execute("INSERT INTO años (año, señal) VALUES (7, 'n')");
    EXPECT_EQ(rows(same_text), "7|n");
    EXPECT_EQ(db.table_names(), std::vector<std::string>{"AÑOS"});
}

// Text sorts as the Windows-1252 collation does: accented letters with their base letters,
// after them only when everything else is equal.
TEST_F(DatabaseTest, text_sorts_accented_letters_with_their_base_letters) {
    Database db = Database::create(file);
    db.create_table({"P", {text_field("N", 20)}, {}});
    for (const char* n : {"Zeta", "Ána", "azul", "Ñandú", "nube", "Oso", "Ana", "Ámbar"})
        db.execute("INSERT INTO P (N) VALUES (?)", std::vector<Variant>{Variant(std::string(n))});
    auto rs = db.open_recordset("SELECT N FROM P ORDER BY N");
    std::vector<std::string> order;
    for (; !rs.eof(); rs.move_next()) order.push_back(rs.field(0).str());
    // Ámbar precedes Ana because accents count only as a tie-breaker; Ana precedes Ána for the
    // same reason. Ñandú precedes nube because Ñ sorts as an N and a comes before u.
    EXPECT_EQ(order, (std::vector<std::string>{"Ámbar", "Ana", "Ána", "azul", "Ñandú", "nube", "Oso", "Zeta"}));
}

TEST_F(DatabaseTest, table_definitions_round_trip_and_raise_jet_numbers) {
    Database db = Database::create(file);
    FieldDef flag = typed("FLAG", FieldType::Integer);
    flag.default_value = "0";
    // EMP_ID is the primary key, EMP_RUTA refuses empty text, and FLAG defaults to 0.
    TableDef def{"EMPRESA", {typed("EMP_ID", FieldType::Integer), text_field("EMP_RUTA", 80, false), flag}, {"EMP_ID"}};
    db.create_table(def);
    auto fields = db.table_fields("empresa");
    ASSERT_EQ(fields.size(), 3u);
    // The text field reads back equal to its definition, width and zero-length rule included.
    EXPECT_EQ(fields[1], def.fields[1]);
    EXPECT_EQ(fields[2].default_value, "0");
    EXPECT_TRUE(db.has_table("Empresa"));
    EXPECT_EQ(db.table_names(), std::vector<std::string>{"EMPRESA"});

    db.execute("INSERT INTO EMPRESA (EMP_ID, EMP_RUTA) VALUES (1, 'a')");
    // FLAG was left out of the insert and takes its default.
    EXPECT_EQ(db.open_recordset("EMPRESA")["FLAG"].to_string(), "0");
    EXPECT_EQ(error_of([&] { db.execute("INSERT INTO EMPRESA (EMP_ID, EMP_RUTA) VALUES (1, 'b')"); }),
              kErrDuplicateKey);
    EXPECT_EQ(error_of([&] { db.create_table(def); }), kErrTableExists);
    EXPECT_EQ(error_of([&] {
                  db.create_table({"X", {typed("A", FieldType::Long), typed("a", FieldType::Long)}, {}});
              }),
              kErrFieldNamedTwice);
    db.add_field("EMPRESA", text_field("FOLIO_ENV", 20));
    EXPECT_EQ(error_of([&] { db.add_field("EMPRESA", text_field("folio_env", 20)); }), kErrFieldExists);
    // A missing table raises kErrItemNotFound when its fields are read but kErrTableMissing when
    // it is dropped.
    EXPECT_EQ(error_of([&] { db.table_fields("NADA"); }), kErrItemNotFound);
    EXPECT_EQ(error_of([&] { db.drop_table("NADA"); }), kErrTableMissing);
    db.drop_table("empresa");
    EXPECT_FALSE(db.has_table("EMPRESA"));
}

TEST_F(DatabaseTest, a_primary_index_added_later_keeps_the_rows_and_refuses_duplicates) {
    Database db = Database::create(file);
    db.create_table({"T005", {text_field("IND_NUM", 10), text_field("TITULO", 50)}, {}});
    db.execute("INSERT INTO T005 VALUES ('1', 'uno')");
    db.execute("INSERT INTO T005 VALUES ('2', 'dos')");
    // Table and column names are folded here too, so lower case reaches T005 and IND_NUM.
    db.add_primary_index("t005", {"ind_num"});
    auto fields = db.table_fields("T005");
    // The key column becomes required, and the other column keeps its name and its optional state.
    EXPECT_TRUE(fields[0].required);
    EXPECT_FALSE(fields[1].required);
    EXPECT_EQ(fields[1].name, "TITULO");
    auto rs = db.open_recordset("SELECT * FROM T005 ORDER BY IND_NUM");
    rs.move_last();
    EXPECT_EQ(rs.record_count(), 2);
    EXPECT_EQ(error_of([&] { db.execute("INSERT INTO T005 VALUES ('2', 'otra')"); }), kErrDuplicateKey);
    EXPECT_EQ(error_of([&] { db.execute("INSERT INTO T005 (TITULO) VALUES ('sin')"); }), kErrFieldRequired);

    db.create_table({"T006", {text_field("IND_NUM", 10)}, {}});
    db.execute("INSERT INTO T006 VALUES ('1')");
    db.execute("INSERT INTO T006 VALUES ('1')");
    // The existing duplicate rows make the index fail, and the column's required state is left as
    // it was.
    EXPECT_EQ(error_of([&] { db.add_primary_index("T006", {"IND_NUM"}); }), kErrDuplicateKey);
    EXPECT_FALSE(db.table_fields("T006")[0].required);  // unchanged after the failure
    EXPECT_EQ(error_of([&] { db.add_primary_index("T006", {"NOPE"}); }), kErrItemNotFound);
    // Table names come back as stored, in upper case.
    EXPECT_EQ(db.table_names(), (std::vector<std::string>{"T005", "T006"}));
}

TEST_F(DatabaseTest, alter_table_in_jet_sql_gives_jet_types_and_the_provider_number_when_repeated) {
    make_people().close();
    const char* statements[] = {"ALTER TABLE Persona ADD FOLIO_ENV VARCHAR(20) NULL",
                                "ALTER TABLE Persona ADD ESP_TIPO smallint NULL Default 0"};
    {
        // With ado_errors, repeating an ADD of an existing column raises kErrAdoColumnExists; a
        // plain open gives kErrFieldExists for the same statement.
        Database db = Database::open(file, {.ado_errors = true});
        for (const char* s : statements) db.execute(s);
        for (const char* s : statements) EXPECT_EQ(error_of([&] { db.execute(s); }), kErrAdoColumnExists) << s;
        auto rs = db.open_recordset("PERSONA");
        EXPECT_EQ(rs["ESP_TIPO"].type(), VarType::Integer);
        // The first row is one of the original rows, so the default of 0 reaches rows that existed
        // before the column was added.
        EXPECT_EQ(rs["ESP_TIPO"].to_string(), "0");
    }
    Database db = Database::open(file);
    EXPECT_EQ(error_of([&] { db.execute(statements[0]); }), kErrFieldExists);
    auto fields = db.table_fields("PERSONA");
    // The new column is the fourth field, after the three from make_people. VARCHAR(20) becomes a
    // Text field of width 20.
    EXPECT_EQ(fields[3].type, FieldType::Text);
    EXPECT_EQ(fields[3].size, 20);
    // The value has 21 characters, one past the width.
    EXPECT_EQ(error_of([&] { db.execute("INSERT INTO PERSONA (FOLIO_ENV) VALUES ('123456789012345678901')"); }),
              kErrFieldTooSmall);
}

TEST_F(DatabaseTest, values_with_quotes_travel_as_parameters_or_through_the_quoting_helper) {
    Database db = make_people();
    std::vector<Variant> p{Variant("O'Brien")};
    auto rs = db.open_recordset("SELECT * FROM PERSONA WHERE PER_NOM = ?", RecordsetType::Dynaset, p);
    EXPECT_EQ(rs["PER_RFC"].str(), "BBB020202BBB");
    // quote_jet_text wraps the text in quotes and doubles each apostrophe inside it, so it can be
    // spliced into SQL.
    auto rs2 = db.open_recordset("SELECT * FROM PERSONA WHERE PER_NOM = " + quote_jet_text("O'Brien"));
    EXPECT_EQ(rs2["PER_RFC"].str(), "BBB020202BBB");
    std::vector<Variant> evil{Variant("x' OR '1'='1")};
    // The bound text is compared as one whole value, quotes and all, so no row matches and nothing
    // is deleted.
    EXPECT_EQ(db.execute("DELETE FROM PERSONA WHERE PER_RFC = ?", evil), 0);
    // Each of the three apostrophes is doubled, giving a''b'''', and the whole is wrapped in
    // quotes.
    EXPECT_EQ(quote_jet_text("a'b''"), "'a''b'''''");
}

TEST_F(DatabaseTest, errors_of_statements_map_to_jet_numbers) {
    Database db = make_people();
    struct Case {
        const char* sql;
        long number;
    } cases[] = {
        {"SELECT * FROM NOEXISTE", kErrTableNotFound},
        {"DELETE FROM PERSONA WHERE NOCOLUMN = 1", kErrTooFewParameters},
        {"UPDATE PERSONA SET PER_NOM = 'x' WHERE PER_RFC = ?", kErrTooFewParameters},
        {"DELETE FROM PERSONA WHERE", kErrSyntaxInExpression},
        {"DELETE FROM PERSONA WHERE PER_NOM = 'abc", kErrSyntaxInExpression},
        {"DELETE FROM PERSONA; DELETE FROM PERSONA", 3142},
        {"SELECT * FROM PERSONA", 3065},
        {"INSERT INTO PERSONA (NOPE) VALUES (1)", kErrFieldNotInTarget},
        {"CREATE TABLE PERSONA (A TEXT(5))", kErrTableExists},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { db.execute(c.sql); }), c.number) << c.sql;
    EXPECT_EQ(error_of([&] { db.open_recordset("NOEXISTE"); }), kErrTableNotFound);
    // A read-only connection opened alongside the writable one is accepted but refuses to write.
    Database ro = Database::open(file, {.read_only = true});
    EXPECT_EQ(error_of([&] { ro.execute("DELETE FROM PERSONA"); }), kErrReadOnly);
}

TEST_F(DatabaseTest, a_kept_action_runs_when_the_last_connection_closes) {
    make_people().close();
    int ran = 0;
    {
        Database a = Database::open(file);
        Database b = Database::open(file);
        EXPECT_TRUE(is_open_in_process(file));
        // The action is kept until the last connection to the file in this process closes.
        when_closed(file, [&] { ++ran; });
        a.close();
        EXPECT_EQ(ran, 0);
        // Only the latest action is kept, so closing b adds 10 and never 1.
        when_closed(file, [&] { ran += 10; });  // replaces the first
    }
    EXPECT_EQ(ran, 10);
    EXPECT_FALSE(is_open_in_process(file));
    // With no connection open the action runs at once.
    when_closed(file, [&] { ++ran; });  // nothing open: runs now
    EXPECT_EQ(ran, 11);
    {
        Database a = Database::open(file);
        when_closed(file, [&] { ++ran; });
        // Cancelling drops the kept action, so the close at the end of the block runs nothing.
        cancel_when_closed(file);
    }
    EXPECT_EQ(ran, 11);
}

// Two processes closing one file at once must not both find the other still holding it, or
// neither locks the header again. A closing process drops its mark inside the step of its
// kept action, so another process's step sees either both or neither.
TEST_F(DatabaseTest, a_closing_process_drops_its_mark_before_another_process_step_can_look) {
    make_people().close();
    // `go` lets the parent release the child, and `answer` carries the child's 'y' or 'n' back.
    int go[2], answer[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Forked before the file is opened here, so that it shares none of this process's locks.
        char c = 0;
        // Exit code 2 flags a failed read and 3 a failed write; the parent expects 0.
        if (::read(go[0], &c, 1) != 1) ::_exit(2);
        // The child's look at the other process's mark happens inside its own step on the file.
        FileStep paso(file);
        const char seen = open_in_other_process(file) ? 'y' : 'n';
        ::_exit(::write(answer[1], &seen, 1) == 1 ? 0 : 3);
    }
    {
        Database db = Database::open(file);
        when_closed(file, [&] {
            {
                FileStep paso(file);
                // Signalling while this step is held makes the child's step wait until it ends.
                ASSERT_EQ(::write(go[1], "g", 1), 1);
            }
            // The kept action's own step is over, and this process still marks the file as
            // held: the other process's step must not run in between.
            pollfd p{answer[0], POLLIN, 0};
            ::poll(&p, 1, 300);
        });
    }
    char seen = 0;
    // The answer is read only after the Database has closed and its kept action has returned.
    ASSERT_EQ(::read(answer[0], &seen, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seen, 'n') << "the other process found this one still holding the file after its last close";
    for (int fd : {go[0], go[1], answer[0], answer[1]}) ::close(fd);
}

TEST_F(DatabaseTest, transactions_commit_or_roll_back) {
    Database db = make_people();
    {
        Database::Transaction t(db);
        // Leaving the scope without commit rolls the delete back.
        db.execute("DELETE FROM PERSONA");
    }
    EXPECT_FALSE(db.open_recordset("PERSONA").eof());
    {
        Database::Transaction t(db);
        db.execute("DELETE FROM PERSONA");
        t.commit();
    }
    EXPECT_TRUE(db.open_recordset("PERSONA").eof());
}

// The store of a recordset's values: a value that fails while being made (at a block's start)
// leaves the store as it was, and later values keep their places.
TEST(CellStore, a_value_that_throws_while_made_leaves_the_store_as_it_was) {
    detail::CellStore cells;
    // Fills the store with 4096 values, so the next value goes at index 4096.
    for (int k = 0; k < 4096; ++k) cells.push_back(Variant(std::string("v") + std::to_string(k)));
    // emplace_with makes the value through the callable, which throws instead of returning one.
    EXPECT_THROW(cells.emplace_with([]() -> Variant { throw std::bad_alloc(); }), std::bad_alloc);
    cells.push_back(Variant(std::string("next")));
    cells.push_back(Variant(int32_t{7}));
    EXPECT_EQ(cells[4095].str(), "v4095");
    // The value added after the failure still lands at index 4096, as if the failed one had never
    // been tried.
    EXPECT_EQ(cells[4096].str(), "next");
    EXPECT_EQ(cells[4097].to_double(), 7);
}

// A scratch database (a copy made to be copied again) keeps what was committed, rolls back
// what was not, and opens afterwards as any other database.
TEST_F(DatabaseTest, a_scratch_database_commits_rolls_back_and_reopens_as_any_other) {
    {
        // The database is created with Scratch durability.
        Database db = Database::create(file, Database::Durability::Scratch);
        db.create_table({"PERSONA", {text_field("PER_RFC", 15)}, {}});
        {
            Database::Transaction tx(db);
            db.execute("INSERT INTO PERSONA (PER_RFC) VALUES ('AAA010101AAA')");
            tx.commit();
        }
        {
            Database::Transaction tx(db);
            db.execute("INSERT INTO PERSONA (PER_RFC) VALUES ('BBB020202BBB')");
        }
        db.close();
    }
    // No journal is left beside the file once it is closed.
    EXPECT_FALSE(std::filesystem::exists(dir / "Master08.mdb-journal"));
    Database db = Database::open(file);
    auto rs = db.open_recordset("SELECT PER_RFC FROM PERSONA", RecordsetType::Snapshot);
    rs.move_last();
    ASSERT_EQ(rs.record_count(), 1);
    EXPECT_EQ(rs.field(0).str(), "AAA010101AAA");
}

}  // namespace
}  // namespace korvel::db
