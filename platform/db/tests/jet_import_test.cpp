#include "platform/db/jet_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>

#include "platform/db/database.h"
#include "platform/text/vb.h"
#include "testing/jet_fixtures.h"
#include "testing/temp_dir.h"

namespace korvel::db {
namespace {

namespace fs = std::filesystem;
using korvel::testing::jet_fixtures;
using korvel::testing::TempDir;

constexpr const char* kNull = "@NULL@";

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    return out;
}

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// mdb-export's CSV: fields quoted with doubled quotes (newlines inside quotes), rows ended by
// "\n"; an unquoted kNull is a Null.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false, in_quotes = false;
    auto end_field = [&] {
        row.push_back(!quoted && field == kNull ? std::string("\x01NULL") : field);
        field.clear();
        quoted = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_quotes) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += '"', ++i;
            else if (c == '"')
                in_quotes = false;
            else
                field += c;
        } else if (c == '"') {
            in_quotes = quoted = true;
        } else if (c == ',') {
            end_field();
        } else if (c == '\n') {
            end_field();
            rows.push_back(std::move(row));
            row.clear();
        } else {
            field += c;
        }
    }
    return rows;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[3];
    for (uint8_t v : bytes) std::snprintf(b, sizeof b, "%02X", v), s += b;
    return s;
}

bool outside_oracle_dates(double serial) { return serial < 0.0 || serial > 1e6; }

// A value of ours in mdb-export's format for its type.
std::string as_oracle(const Variant& v) {
    char b[64];
    switch (v.type()) {
        case VarType::Null: return "\x01NULL";
        case VarType::Boolean: return v.boolean() ? "1" : "0";
        case VarType::Currency: {
            const int64_t s = v.currency().scaled;
            const uint64_t a = s < 0 ? 0 - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
            std::snprintf(b, sizeof b, "%s%" PRIu64 ".%04" PRIu64, s < 0 ? "-" : "", a / 10000, a % 10000);
            return b;
        }
        case VarType::Single: std::snprintf(b, sizeof b, "%.8g", static_cast<double>(v.to_double())); return b;
        case VarType::Double: std::snprintf(b, sizeof b, "%.16g", v.to_double()); return b;
        case VarType::Date: {
            const double serial = v.date().serial;
            if (outside_oracle_dates(serial)) return "1900-01-00 00:00:00";
            const long long day = static_cast<long long>(serial);
            const long secs = std::lround((serial - static_cast<double>(day)) * 86400.0);
            int y, m, d;
            text::civil_from_serial(day, y, m, d);
            std::snprintf(b, sizeof b, "%04d-%02d-%02d %02ld:%02ld:%02ld", y, m, d, secs / 3600, secs / 60 % 60,
                          secs % 60);
            return b;
        }
        case VarType::Binary: return hex(v.bytes());
        case VarType::String: return v.str();
        default: return v.to_string();
    }
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The primary keys mdb-schema finds, by table (lower case, as its postgres output has them).
std::map<std::string, std::vector<std::string>> oracle_keys(const fs::path& jet) {
    std::map<std::string, std::vector<std::string>> keys;
    const std::string schema = run("mdb-schema --indexes " + shell_quote(jet.string()) + " postgres 2>/dev/null");
    const std::regex line(R"re(ALTER TABLE "([^"]+)" ADD CONSTRAINT "[^"]*" PRIMARY KEY \(([^)]*)\);)re");
    for (std::sregex_iterator it(schema.begin(), schema.end(), line), end; it != end; ++it) {
        const std::string cols = (*it)[2];
        const std::regex col("\"([^\"]+)\"");
        for (std::sregex_iterator c(cols.begin(), cols.end(), col); c != end; ++c) keys[(*it)[1]].push_back((*c)[1]);
    }
    return keys;
}

class JetImport : public ::testing::Test {
protected:
    void SetUp() override {
        fixtures_ = jet_fixtures();
        if (fixtures_.empty()) GTEST_SKIP() << "the Jet fixtures (../shared/fixtures/jet) are absent";
        if (std::system("mdb-export --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "mdb-export is not installed";
    }
    fs::path fixtures_;
    TempDir dir_;
};

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Every table's rows of a database of ours, each value as as_oracle gives it, sorted.
std::map<std::string, std::vector<std::vector<std::string>>> dump(const fs::path& file) {
    Database db = Database::open(file, {.read_only = true});
    std::map<std::string, std::vector<std::vector<std::string>>> out;
    for (const std::string& table : db.table_names()) {
        auto& rows = out[table];
        for (Recordset rs = db.open_recordset("SELECT * FROM [" + table + "]", RecordsetType::Snapshot); !rs.eof();
             rs.move_next()) {
            rows.emplace_back();
            for (int c = 0; c < rs.field_count(); ++c) rows.back().push_back(as_oracle(rs.field(c)));
        }
        std::sort(rows.begin(), rows.end());
    }
    return out;
}

// Every table, column and value of both fixtures, imported and read back through our layer,
// equals what mdb-export prints; the primary indexes are those mdb-schema finds. So it is for
// a copy with bytes after its last whole page (a stray line end, most of a page), as a public
// Jet test set's file has one: its whole pages import, as mdb-export reads them, equal to the
// file without those bytes.
TEST_F(JetImport, BothFixturesMatchTheIndependentReaderTableByTable) {
    const struct {
        const char* name;
        std::string tail;  // after the fixture's whole pages
    } cases[] = {
        {"nwind.mdb", ""},
        {"DateTestDatabase.mdb", ""},
        {"nwind.mdb", "\n"},
        {"DateTestDatabase.mdb", std::string(4095, '\x5a')},
    };
    for (const auto& [name, tail] : cases) {
        SCOPED_TRACE(std::string(name) + " and " + std::to_string(tail.size()) + " bytes more");
        fs::path jet = fixtures_ / name;
        if (!tail.empty()) {
            jet = dir_ / ("cola_" + std::string(name));
            write(jet, bytes_of(fixtures_ / name) + tail);
        }
        const fs::path ours = dir_ / (std::string(name) + ".ours");
        import_jet(jet, ours);
        if (!tail.empty()) {
            const fs::path cut = dir_ / (std::string(name) + ".cut");
            import_jet(fixtures_ / name, cut);
            EXPECT_EQ(dump(ours), dump(cut));
        }
        Database db = Database::open(ours, {.read_only = true});

        std::vector<std::string> expected_tables;
        const std::string listed = run("mdb-tables -1 " + shell_quote(jet.string()));
        for (size_t p = 0, e; p < listed.size(); p = e + 1) {
            e = listed.find('\n', p);
            if (e == std::string::npos) e = listed.size();
            if (e > p) expected_tables.push_back(listed.substr(p, e - p));
        }
        std::vector<std::string> tables = db.table_names();
        std::sort(tables.begin(), tables.end());
        std::sort(expected_tables.begin(), expected_tables.end());
        ASSERT_EQ(tables, expected_tables);

        const auto keys = oracle_keys(jet);
        std::vector<std::pair<std::string, size_t>> keyed;
        for (const std::string& table : tables) {
            SCOPED_TRACE(table);
            const auto csv = parse_csv(run("mdb-export -b hex -0 " + std::string(kNull) +
                                           " -D '%Y-%m-%d %H:%M:%S' -T '%Y-%m-%d %H:%M:%S' " +
                                           shell_quote(jet.string()) + " " + shell_quote(table)));
            ASSERT_FALSE(csv.empty());
            const std::vector<FieldDef> fields = db.table_fields(table);
            std::vector<std::string> names;
            for (const auto& f : fields) names.push_back(f.name);
            EXPECT_EQ(names, csv[0]);

            // Rows compared as sets: mdb-export reads in page order, our layer in key order.
            std::vector<std::vector<std::string>> got, want(csv.begin() + 1, csv.end());
            Recordset rs = db.open_recordset("SELECT * FROM [" + table + "]", RecordsetType::Snapshot);
            for (; !rs.eof(); rs.move_next()) {
                got.emplace_back();
                for (int c = 0; c < rs.field_count(); ++c) got.back().push_back(as_oracle(rs.field(c)));
            }
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            ASSERT_EQ(got.size(), want.size());
            for (size_t r = 0; r < got.size(); ++r) ASSERT_EQ(got[r], want[r]) << "row " << r;

            // Our primary index is over the key columns mdb-schema names: each is required.
            const auto k = keys.find(lower(table));
            if (k == keys.end()) continue;
            for (const std::string& col : k->second) {
                const auto f =
                    std::find_if(fields.begin(), fields.end(), [&](const FieldDef& d) { return lower(d.name) == col; });
                ASSERT_NE(f, fields.end()) << col;
                EXPECT_TRUE(f->required) << col;
            }
            keyed.emplace_back(table, k->second.size());
        }
        // A row that repeats the first row's key is refused by the imported primary index.
        db.close();
        Database rw = Database::open(ours);
        for (const auto& [table, width] : keyed) {
            SCOPED_TRACE(table);
            Recordset rs = rw.open_recordset("[" + table + "]", RecordsetType::Table);
            std::vector<Variant> first;
            for (int c = 0; c < rs.field_count(); ++c) first.push_back(rs.field(c));
            rs.add_new();
            for (int c = 0; c < rs.field_count(); ++c) rs.set_field(c, first[static_cast<size_t>(c)]);
            long error = 0;
            try {
                rs.update();
            } catch (const VbError& e) {
                error = e.number();
            }
            EXPECT_EQ(error, 3022);
        }
        if (std::string(name) == "nwind.mdb") {
            EXPECT_EQ(keyed.size(), 9u);
        }
    }
}

// Dates the independent reader cannot print (before 1899-12-30 or past its range) keep their
// serial: the years the fixture's own texts name.
TEST_F(JetImport, DatesOutsideTheReadersRangeKeepTheirSerial) {
    const fs::path ours = dir_ / "fechas.mdb";
    import_jet(fixtures_ / "DateTestDatabase.mdb", ours);
    Database db = Database::open(ours, {.read_only = true});
    Recordset rs = db.open_recordset("SELECT IDCol, DateTimeCol, LongTextCol FROM DateTest ORDER BY IDCol",
                                     RecordsetType::Snapshot);
    std::map<std::string, int> years;
    for (; !rs.eof(); rs.move_next()) {
        int y, m, d;
        text::civil_from_serial(static_cast<long long>(rs.field(1).date().serial), y, m, d);
        years[rs.field(2).str()] = y;
    }
    EXPECT_EQ(years["Year 9999"], 9999);
    EXPECT_LT(years["Pre-1900 years"], 1900);
    EXPECT_LT(years["Pre-1000 years"], 1000);
    EXPECT_GE(years["Pre-1000 years"], 100);
}

// The import only reads the Jet file.
TEST_F(JetImport, LeavesTheJetFileAsItWas) {
    const fs::path jet = dir_ / "copia.mdb";
    fs::copy_file(fixtures_ / "DateTestDatabase.mdb", jet);
    const std::string before = bytes_of(jet);
    const fs::path ours = import_if_jet(jet);
    EXPECT_EQ(ours, dir_ / "copia.importada.mdb");
    EXPECT_TRUE(has_database_prefix(ours));
    EXPECT_EQ(bytes_of(jet), before);
    // A database of ours goes on as it is.
    EXPECT_EQ(import_if_jet(ours), ours);
}

// A file that is not a whole, readable Jet 3 or Jet 4 database is refused with a message
// naming it, and the target keeps what it held.
TEST_F(JetImport, RefusesWhatItCannotReadAndReplacesNothing) {
    const std::string nwind = bytes_of(fixtures_ / "nwind.mdb");
    const std::string dates = bytes_of(fixtures_ / "DateTestDatabase.mdb");
    // A mark set in a copy's header: from byte 0x18 each byte is its field's byte XOR a fixed
    // key stream, so changing one sets the field it hides: a database password at 0x42 (Jet 4:
    // UTF-16), the key of the pages' encoding at 0x3e.
    auto marked = [](std::string bytes, size_t at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
        return bytes;
    };
    // The width of Customers.City (byte 157885, 15 characters) cut to 3: its texts are longer
    // than their column, as on a garbled page.
    auto narrowed = [](std::string bytes) {
        EXPECT_EQ(bytes[157885], 15);
        bytes[157885] = 3;
        return bytes;
    };
    // A page of a copy zeroed: page 19 of the dates (4096-byte pages) and 568 of nwind (2048)
    // hold the rows that keep their tables' usage maps, the lists of DateTest's and Products'
    // data pages.
    auto zeroed = [](std::string bytes, size_t page, size_t page_size) {
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(page * page_size), page_size, '\0');
        return bytes;
    };
    auto version = [](std::string bytes, char v) {
        bytes[0x14] = v;
        return bytes;
    };
    std::mt19937 random(38);
    std::string noise(2048 * 200, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    std::string ace = std::string("\0\1\0\0Standard ACE DB\0", 20) + std::string(4096 * 8 - 20, '\0');
    struct Case {
        const char* file;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"cortada.mdb", nwind.substr(0, 100000), "dañada o incompleta"},
        {"cortada_en_pagina.mdb", nwind.substr(0, 1 << 20), "dañada o incompleta"},
        {"ruido.mdb", nwind.substr(0, 0x15) + noise.substr(0x15), "dañada o incompleta"},
        {"ruido_tras_la_cabecera.mdb", nwind.substr(0, 2048) + noise.substr(2048), "dañada o incompleta"},
        {"nueva.accdb", ace, "ACE (.accdb)"},
        // Neither Jet 3 (0) nor Jet 4 (1), nor the other's: the header is damaged.
        {"version_desconocida.mdb", version(nwind, 7), "dañada: su cabecera declara una versión de Jet que no existe (7)"},
        {"jet3_dice_jet4.mdb", version(nwind, 1), "dañada o incompleta"},
        {"jet4_dice_jet3.mdb", version(dates, 0), "dañada o incompleta"},
        {"fechas_sin_mapa.mdb", zeroed(dates, 19, 4096), "dañada o incompleta"},
        {"nwind_sin_mapa.mdb", zeroed(nwind, 568, 2048), "dañada o incompleta"},
        // Damage within the whole pages is found whatever follows them.
        {"fechas_sin_mapa_y_cola.mdb", zeroed(dates, 19, 4096) + "\n", "dañada o incompleta"},
        {"nwind_sin_mapa_y_cola.mdb", zeroed(nwind, 568, 2048) + std::string(2047, '\0'), "dañada o incompleta"},
        {"texto.mdb", std::string("esto no es una base de datos\n", 29), "no es una base de datos reconocida"},
        {"contraseña3.mdb", marked(nwind, 0x42), "protegida con contraseña"},
        {"contraseña3_ultima.mdb", marked(nwind, 0x42 + 19), "protegida con contraseña"},
        {"contraseña4.mdb", marked(dates, 0x43), "protegida con contraseña"},
        {"contraseña4_ultima.mdb", marked(dates, 0x42 + 39), "protegida con contraseña"},
        {"cifrada3.mdb", marked(nwind, 0x3e), "está cifrada"},
        {"cifrada4.mdb", marked(dates, 0x41), "está cifrada"},
        {"texto_largo.mdb", narrowed(nwind), "dañada o incompleta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path jet = dir_ / c.file;
        write(jet, c.bytes);
        const fs::path target = dir_ / "destino.mdb";
        write(target, "lo que el usuario tenía");
        long number = 0;
        std::string message;
        try {
            import_jet(jet, target);
        } catch (const VbError& e) {
            number = e.number();
            message = e.what();
        }
        EXPECT_EQ(number, 3343);
        EXPECT_NE(message.find(jet.string()), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_EQ(bytes_of(target), "lo que el usuario tenía");
        EXPECT_EQ(bytes_of(jet), c.bytes);
    }
    // A file past its format's limit is called too large, not damaged (sparse: no disk used).
    const struct {
        const char* file;
        const std::string* head;
        std::uintmax_t size;
        const char* reason;
    } grandes[] = {
        {"grande3.mdb", &nwind, (1ull << 30) + 2048, "(1 GB)"},
        {"grande4.mdb", &dates, (2ull << 30) + 4096, "(2 GB)"},
    };
    for (const auto& g : grandes) {
        SCOPED_TRACE(g.file);
        const fs::path jet = dir_ / g.file;
        write(jet, g.head->substr(0, 4096));
        fs::resize_file(jet, g.size);
        try {
            import_jet(jet, dir_ / "destino.mdb");
            ADD_FAILURE() << "imported";
        } catch (const VbError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("más grande de lo que admite"), std::string::npos) << message;
            EXPECT_NE(message.find(g.reason), std::string::npos) << message;
            EXPECT_EQ(message.find("dañada"), std::string::npos) << message;
        }
        fs::remove(jet);
    }
}

// Jet's currency, an integer of ten-thousandths, comes through whole up to its limits, and a
// text of no characters stays a text apart from Null. The fixture is patched in place: the
// Freight of six orders (little-endian at the byte given) and the null bit of ALFKI's Region.
TEST_F(JetImport, CurrencyToItsLimitsAndEmptyTextsComeThroughExactly) {
    std::string bytes = bytes_of(fixtures_ / "nwind.mdb");
    const struct {
        int order;
        size_t at;
        int64_t before, after;
    } fletes[] = {
        {10330, 819084, 127500, INT64_MAX},            //  922337203685477.5807
        {10331, 818975, 101900, -INT64_MAX},           // -922337203685477.5807
        {10332, 818855, 528400, 9007199254740993},     //  900719925474.0993
        {10333, 818753, 5900, -9007199254740993},      // -900719925474.0993
        {10334, 818639, 85600, 1},                     //  0.0001
        {10335, 818515, 421100, 1234567890123456789},  //  123456789012345.6789
    };
    for (const auto& f : fletes) {
        int64_t v = 0;
        std::memcpy(&v, bytes.data() + f.at, 8);
        ASSERT_EQ(v, f.before) << f.order;
        std::memcpy(bytes.data() + f.at, &f.after, 8);
    }
    constexpr size_t kRegionAlfki = 163838;  // the row's null mask; Region is bit 6
    ASSERT_EQ(static_cast<unsigned char>(bytes[kRegionAlfki]), 0xbf);
    bytes[kRegionAlfki] = static_cast<char>(0xff);
    const fs::path jet = dir_ / "parchada.mdb";
    write(jet, bytes);
    const fs::path ours = dir_ / "parchada.ours";
    import_jet(jet, ours);

    Database db = Database::open(ours, {.read_only = true});
    for (const auto& f : fletes) {
        const Variant order[] = {Variant(static_cast<int32_t>(f.order))};
        Recordset rs =
            db.open_recordset("SELECT Freight FROM Orders WHERE OrderID = ?", RecordsetType::Snapshot, order);
        ASSERT_FALSE(rs.eof()) << f.order;
        ASSERT_EQ(rs.field(0).type(), VarType::Currency);
        EXPECT_EQ(rs.field(0).currency().scaled, f.after) << f.order;
    }
    Recordset rs = db.open_recordset(
        "SELECT CustomerID, Region FROM Customers WHERE CustomerID IN ('ALFKI', 'ANATR') "
        "ORDER BY CustomerID",
        RecordsetType::Snapshot);
    ASSERT_FALSE(rs.eof());
    EXPECT_EQ(rs.field(1), Variant(std::string())) << "a text of no characters";
    rs.move_next();
    ASSERT_FALSE(rs.eof());
    EXPECT_TRUE(rs.field(1).is_null()) << "a Null";
}

// A long value is gathered from its pieces whole, however many there are, up to the limit it
// is given; what does not add up to its stored length is damage, never a cut value.
TEST(JetLongValue, IsGatheredWholeUpToItsLimit) {
    const size_t room = kLongValuePieceBytes;
    std::string value(5 * (1u << 20) + 123, '\0');  // past the 1 MiB a single buffer held
    std::mt19937 random(38);
    for (char& c : value) c = static_cast<char>(random());
    const auto length = static_cast<std::uint32_t>(value.size());
    struct Case {
        const char* what;
        std::uint32_t length_field;
        std::uint64_t limit;
        size_t served;  // bytes the pieces give before they end
        size_t piece;   // bytes a piece gives
        LongValue expected;
    } cases[] = {
        {"on a chain of pages", length, length, value.size(), room - 4, LongValue::Whole},
        {"on one page", 0x40000000u | 3000, 3000, 3000, 3000, LongValue::Whole},
        {"in its row", 0x80000000u | 40, 40, 40, 40, LongValue::Whole},
        {"empty", 0x80000000u, 0, 0, 0, LongValue::Whole},
        {"one byte past its limit", length, length - 1, value.size(), room - 4, LongValue::TooLong},
        {"pieces that go on past it (a loop)", 1000, 1u << 30, value.size(), 600, LongValue::Damaged},
        {"pieces that end short", length, length, value.size() - 1, room - 4, LongValue::Damaged},
        {"a piece larger than a page", 8000, 8000, 8000, room + 1, LongValue::Damaged},
        {"both kinds of storage at once", 0xc0000000u | 40, 40, 40, 40, LongValue::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t given = 0, calls = 0;
        auto next_piece = [&](unsigned char* piece) -> size_t {
            ++calls;
            const size_t n = std::min(c.piece, c.served - given);
            if (n > 0) std::memcpy(piece, value.data() + given, std::min(n, room));
            given += n;
            return n;
        };
        std::string out = "lo de antes";
        EXPECT_EQ(read_long_value(c.length_field, c.limit, next_piece, out), c.expected);
        if (c.expected == LongValue::Whole) {
            EXPECT_EQ(out, value.substr(0, c.length_field & 0x3fffffffu));
        } else if (c.expected == LongValue::TooLong) {
            EXPECT_EQ(calls, 0u);
        } else {  // reading stops at the first piece too many
            EXPECT_LE(calls, (c.length_field & 0x3fffffffu) / std::max<size_t>(c.piece, 1) + 2);
        }
    }
}

// The limit grows with the file: every value a file of up to 100 MB can hold, and for the
// largest Jet file nearly the 1 GiB of Jet's own length field.
TEST(JetLongValue, LimitHoldsWhatTheFileCanHold) {
    for (const std::uintmax_t file : {std::uintmax_t{3'002'368}, std::uintmax_t{100'000'000}}) {
        SCOPED_TRACE(file);
        EXPECT_GE(long_value_limit(file), file);
    }
    EXPECT_GE(long_value_limit(std::uintmax_t{2} << 30), std::uint64_t{900} << 20);
    EXPECT_LT(long_value_limit(std::uintmax_t{2} << 30), std::uint64_t{1} << 30);
}

}  // namespace
}  // namespace korvel::db
