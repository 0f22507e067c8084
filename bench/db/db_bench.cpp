// Inserts and reads back 100,000 rows through the database layer and through raw SQLite, in
// the same run and on the same disk, and prints the times and their ratio. Raw SQLite uses a
// plain table; with BENCH_SAME_DDL set it uses the layer's own column definitions (the checks
// that give Jet's limits), which isolates the layer's own cost from the engine's.
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/db/database.h"
#include "platform/db/jet_sql.h"

namespace {

constexpr int kRows = 100000;
using Clock = std::chrono::steady_clock;

// Measures with the steady clock, so changes to the wall clock cannot shift a timing, and returns
// fractional milliseconds.
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// One side's result: insert and read times in milliseconds, plus a checksum over the rows read
// back that main compares between the two sides.
struct Times {
    double insert = 0, read = 0;
    long checksum = 0;
};

// The column definitions that the layer's table uses, and that the raw side turns into DDL through
// column_sql when BENCH_SAME_DDL is set.
std::vector<korvel::db::FieldDef> fields() {
    using korvel::db::FieldDef;
    using korvel::db::FieldType;
    return {FieldDef{"PER_RFC", FieldType::Text, 15, true, false, ""},
            FieldDef{"PER_NOM", FieldType::Text, 100, true, false, ""},
            FieldDef{"PER_EDO", FieldType::Integer, 0, false, false, ""},
            FieldDef{"IMPORTE", FieldType::Double, 0, false, false, ""}};
}

// Row 0 adds 4 ("RFC0") + 29 (the name) to the checksum, then the truncated sum 1 + 0.0, giving 34
// in all.
Times through_layer(const std::filesystem::path& file) {
    using namespace korvel;
    Times t;
    db::Database d = db::Database::create(file);
    d.create_table({"PERSONA", fields(), {}});
    auto start = Clock::now();
    {
        // The commit falls inside the block, so the insert time includes it.
        db::Database::Transaction tx(d);
        // One parameter vector is reused, and each row overwrites all four slots.
        std::vector<Variant> p(4);
        for (int k = 0; k < kRows; ++k) {
            p[0] = Variant("RFC" + std::to_string(k));
            p[1] = Variant("Nombre de la persona numero " + std::to_string(k));
            // The value cycles through 1 to 32; for example, k = 33 gives 2.
            p[2] = Variant(static_cast<int16_t>(k % 32 + 1));
            // 1.25 is exact in binary, so both sides store the same doubles and their checksums
            // can agree exactly.
            p[3] = Variant(k * 1.25);
            d.execute("INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_EDO, IMPORTE) VALUES (?, ?, ?, ?)", p);
        }
        tx.commit();
    }
    t.insert = ms_since(start);
    start = Clock::now();
    auto rs = d.open_recordset("SELECT * FROM PERSONA", db::RecordsetType::Snapshot);
    for (; !rs.eof(); rs.move_next()) {
        t.checksum += static_cast<long>(rs.field(0).str().size() + rs.field(1).str().size());
        t.checksum += static_cast<long>(rs.field(2).to_double() + rs.field(3).to_double());
    }
    t.read = ms_since(start);
    return t;
}

Times raw_sqlite(const std::filesystem::path& file) {
    Times t;
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    // Runs a statement that returns no rows: prepare, a single step, then finalize.
    auto run = [&](const char* sql) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        sqlite3_step(st);
        sqlite3_finalize(st);
    };
    // Sets SQLite's rollback journal mode, in which the journal file is deleted at each commit.
    run("PRAGMA journal_mode=DELETE");
    if (getenv("BENCH_SAME_DDL")) {
        // Orders text by its bytes, and then by length when one string is a prefix of the other;
        // "AB" against "ABC" compares 2 bytes equal and returns 2 - 3 = -1.
        sqlite3_create_collation(db, "JETTEXT", SQLITE_UTF8, nullptr,
                                 [](void*, int na, const void* a, int nb, const void* b) {
                                     int c = memcmp(a, b, static_cast<size_t>(na < nb ? na : nb));
                                     return c ? c : na - nb;
                                 });
        std::string ddl = "CREATE TABLE PERSONA (";
        // Adds no comma after the opening parenthesis, so the columns join as "(a, b, c, d".
        for (const auto& f : fields()) ddl += (ddl.back() == '(' ? "" : ", ") + korvel::db::column_sql(f);
        run((ddl + ")").c_str());
    } else {
        run("CREATE TABLE PERSONA (PER_RFC TEXT, PER_NOM TEXT, PER_EDO INTEGER, IMPORTE REAL)");
    }
    auto start = Clock::now();
    // All inserts share one transaction, as the layer's do.
    run("BEGIN");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_EDO, IMPORTE) VALUES (?, ?, ?, ?)", -1, &ins,
                       nullptr);
    for (int k = 0; k < kRows; ++k) {
        std::string rfc = "RFC" + std::to_string(k);
        std::string nom = "Nombre de la persona numero " + std::to_string(k);
        // SQLITE_TRANSIENT makes SQLite copy the text, because rfc and nom are destroyed at the
        // end of each iteration.
        sqlite3_bind_text(ins, 1, rfc.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, nom.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(ins, 3, k % 32 + 1);
        sqlite3_bind_double(ins, 4, k * 1.25);
        sqlite3_step(ins);
        // Reset lets the same prepared statement run again, and the next row rebinds all four
        // parameters.
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    run("COMMIT");
    t.insert = ms_since(start);
    start = Clock::now();
    sqlite3_stmt* sel = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM PERSONA", -1, &sel, nullptr);
    // Raw rows are read into owned values too, as any caller keeping them would.
    std::vector<std::string> texts;
    std::vector<double> numbers;
    while (sqlite3_step(sel) == SQLITE_ROW) {
        // The pointer from sqlite3_column_text is only valid until the next step, so the text is
        // copied into an owned string.
        texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(sel, 0)));
        texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(sel, 1)));
        numbers.push_back(sqlite3_column_int(sel, 2));
        numbers.push_back(sqlite3_column_double(sel, 3));
    }
    sqlite3_finalize(sel);
    // Each row pushed two texts and two numbers, so index k and k+1 in both vectors belong to the
    // same row. The checksum is computed inside the read timing.
    for (std::size_t k = 0; k < numbers.size(); k += 2)
        t.checksum += static_cast<long>(texts[k].size() + texts[k + 1].size() + numbers[k] + numbers[k + 1]);
    t.read = ms_since(start);
    sqlite3_close(db);
    return t;
}

}  // namespace

int main() {
    // mkdtemp replaces the XXXXXX in place, which is why it is given the string's writable buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvel-bench-XXXXXX").string();
    std::filesystem::path dir = mkdtemp(tmpl.data());
    // Best of three rounds, alternating, so that a busy machine hurts both sides alike.
    Times layer, raw;
    // Each round writes new files whose names carry the round number, so no round reuses an
    // earlier table.
    for (int round = 0; round < 3; ++round) {
        std::string n = std::to_string(round);
        Times l = through_layer(dir / ("layer" + n + ".mdb"));
        Times r = raw_sqlite(dir / ("raw" + n + ".sqlite"));
        // Each of the four times keeps its own minimum, so the best insert and the best read may
        // come from different rounds.
        if (round == 0 || l.insert < layer.insert) layer.insert = l.insert;
        if (round == 0 || l.read < layer.read) layer.read = l.read;
        if (round == 0 || r.insert < raw.insert) raw.insert = r.insert;
        if (round == 0 || r.read < raw.read) raw.read = r.read;
        // The rows are the same every round, so keeping the last round's checksum is enough.
        layer.checksum = l.checksum;
        raw.checksum = r.checksum;
    }
    std::filesystem::remove_all(dir);
    std::printf("rows: %d\n", kRows);
    // A ratio above 1 means the layer took longer than raw SQLite.
    std::printf("insert: layer %.1f ms, raw %.1f ms, ratio %.2f\n", layer.insert, raw.insert,
                layer.insert / raw.insert);
    std::printf("read:   layer %.1f ms, raw %.1f ms, ratio %.2f\n", layer.read, raw.read, layer.read / raw.read);
    std::printf("total:  ratio %.2f (checksums %s)\n", (layer.insert + layer.read) / (raw.insert + raw.read),
                layer.checksum == raw.checksum ? "agree" : "DIFFER");
    // The exit status is nonzero when the two sides read back different data.
    return layer.checksum == raw.checksum ? 0 : 1;
}
