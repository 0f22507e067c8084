#include "common/base_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/lock_table.h"
#include "platform/db/errors.h"
#include "platform/text/cp1252.h"
#include "testing/full_disk.h"
#include "testing/processes.h"
#include "testing/temp_dir.h"

namespace korvel {
namespace {

using korvel::testing::TempDir;
using Bytes = std::vector<unsigned char>;

Bytes read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A file of `size` bytes that starts with `first` and then counts up, so every header byte differs.
Bytes sample(unsigned char first, std::size_t size = 600) {
    Bytes b(size);
    for (std::size_t k = 0; k < size; ++k) b[k] = static_cast<unsigned char>(k * 7 + 3);
    b[0] = first;
    return b;
}

long error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const VbError& e) {
        return e.number();
    }
    return 0;
}

TEST(LockTable, is_a_permutation_with_fixed_line_ends_blank_and_zero_and_its_inverse_undoes_it) {
    std::set<int> values(common::kTablaBloqueo.begin() + 1, common::kTablaBloqueo.begin() + 256);
    EXPECT_EQ(values.size(), 255u);
    EXPECT_EQ(*values.begin(), 1);
    EXPECT_EQ(*values.rbegin(), 255);
    for (int c : {0, 10, 13, 32}) EXPECT_EQ(common::kTablaBloqueo[c], c);
    EXPECT_EQ(common::kTablaBloqueo[256], 0);
    EXPECT_EQ(common::kTablaDesbloqueo[256], 0);
    for (int c = 0; c <= 255; ++c) EXPECT_EQ(common::kTablaDesbloqueo[common::kTablaBloqueo[c]], c);
    // Golden values: coded files of earlier runs must stay readable.
    EXPECT_EQ(common::kTablaBloqueo[1], 231);
    EXPECT_EQ(common::kTablaBloqueo['A'], 217);
    EXPECT_EQ(common::kTablaBloqueo[255], 105);
    long weighted = 0;
    for (int c = 0; c <= 256; ++c) weighted += c * common::kTablaBloqueo[c];
    EXPECT_EQ(weighted, 4053657L);
}

TEST(ProtegeBase, locking_stores_the_mark_of_the_first_byte_and_unlocking_restores_the_header) {
    TempDir dir;
    struct Case {
        unsigned char first;
        unsigned char mark;
    } cases[] = {{0, '#'}, {1, '@'}, {2, '/'}, {3, '+'}, {4, '*'}};
    for (const auto& c : cases) {
        auto file = dir / "f.mdb";
        Bytes plain = sample(c.first);
        write_bytes(file, plain);
        common::pfProtegeBase(file.string(), 0);
        Bytes locked = read_bytes(file);
        ASSERT_EQ(locked.size(), plain.size());
        EXPECT_EQ(locked[0], c.mark);
        for (std::size_t k = 1; k < 256; ++k) EXPECT_EQ(locked[k], common::kTablaBloqueo[255 - plain[k]]) << k;
        EXPECT_TRUE(std::equal(plain.begin() + 256, plain.end(), locked.begin() + 256));
        common::pfProtegeBase(file.string(), 0);  // already locked: unchanged
        EXPECT_EQ(read_bytes(file), locked);
        common::pfProtegeBase(file.string(), 1);
        EXPECT_EQ(read_bytes(file), plain);
    }
}

TEST(ProtegeBase, headers_outside_the_marked_range_follow_the_complement_rules) {
    TempDir dir;
    auto file = dir / "f.bin";
    struct Case {
        unsigned char first;
        int flag;
        int expected_first;  // -1: file unchanged
    } cases[] = {
        {0, 1, -1},                   // unlocking a plain database: unchanged
        {251, 0, -1},                 // locking a plain file whose first byte is above 250: unchanged
        {255, 0, -1}, {100, 0, 155},  // complemented without a mark
        {100, 1, -1},                 // unlocking below 250: nothing
        {250, 1, 5},                  // unlocking at 250 or above: complemented
        {5, 0, 250},
    };
    for (const auto& c : cases) {
        Bytes plain = sample(c.first);
        write_bytes(file, plain);
        common::pfProtegeBase(file.string(), static_cast<int16_t>(c.flag));
        Bytes after = read_bytes(file);
        if (c.expected_first < 0) {
            EXPECT_EQ(after, plain) << int(c.first) << "/" << c.flag;
            continue;
        }
        EXPECT_EQ(after[0], c.expected_first) << int(c.first) << "/" << c.flag;
        for (std::size_t k = 0; k < 256; ++k) EXPECT_EQ(after[k], 255 - plain[k]);
        EXPECT_TRUE(std::equal(plain.begin() + 256, plain.end(), after.begin() + 256));
    }
    // A file locked without a mark is restored by locking it a second time.
    Bytes plain = sample(100);
    write_bytes(file, plain);
    common::pfProtegeBase(file.string(), 0);
    common::pfProtegeBase(file.string(), 0);
    EXPECT_EQ(read_bytes(file), plain);
}

TEST(ProtegeBase, missing_blank_and_short_files_are_left_alone) {
    TempDir dir;
    common::pfProtegeBase("", 0);
    common::pfProtegeBase("   ", 1);
    common::pfProtegeBase((dir / "none.mdb").string(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "none.mdb"));
    auto shortfile = dir / "short.mdb";
    Bytes tiny = sample(0, 100);
    write_bytes(shortfile, tiny);
    common::pfProtegeBase(shortfile.string(), 0);
    EXPECT_EQ(read_bytes(shortfile), tiny);
}

class BaseTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string file = (dir / "Master08.mdb").string();

    void SetUp() override {
        db::Database d = db::Database::create(file);
        db::FieldDef f;
        f.name = "PER_RFC";
        f.size = 15;
        d.create_table({"PERSONA", {f}, {}});
        d.execute("INSERT INTO PERSONA VALUES ('AAA010101AAA')");
        common::CierraBase(d);
        EXPECT_FALSE(d.is_open());
    }
    unsigned char first_byte() { return read_bytes(file)[0]; }
    long rows() {
        common::BaseAbierta base(file);
        auto rs = base->open_recordset("PERSONA", db::RecordsetType::Table);
        return rs.record_count();
    }
};

TEST_F(BaseTest, a_locked_database_is_refused_by_the_engine_until_unlocked) {
    EXPECT_EQ(first_byte(), '#');
    EXPECT_EQ(error_of([&] { db::Database::open(file); }), db::kErrUnrecognizedFormat);
    common::pfProtegeBase(file, 1);
    EXPECT_EQ(first_byte(), 0);
    db::Database d = db::Database::open(file);
    common::CierraBase(d);
    EXPECT_EQ(first_byte(), '#');
}

TEST_F(BaseTest, round_trips_through_the_guard_keep_the_data_and_lock_on_every_exit) {
    for (int k = 0; k < 3; ++k) {
        common::BaseAbierta base(file);
        EXPECT_EQ(first_byte(), 0);
        base->execute("INSERT INTO PERSONA VALUES (?)", std::vector<Variant>{Variant("R" + std::to_string(k))});
    }
    EXPECT_EQ(first_byte(), '#');
    EXPECT_EQ(rows(), 4);
    // The work throws: the guard still closes and locks.
    EXPECT_EQ(error_of([&] {
                  common::BaseAbierta base(file);
                  base->execute("SELECT * FROM NOEXISTE");
              }),
              db::kErrTableNotFound);
    EXPECT_EQ(first_byte(), '#');
    // The open itself fails (a damaged file at rest, locked): its header is locked again.
    auto damaged = (dir / "damaged.mdb").string();
    Bytes junk(9000, 0x41);
    junk[0] = 0;
    write_bytes(damaged, junk);
    common::pfProtegeBase(damaged, 0);
    Bytes at_rest = read_bytes(damaged);
    EXPECT_EQ(at_rest[0], '#');
    EXPECT_EQ(error_of([&] { common::BaseAbierta base(damaged); }), db::kErrUnrecognizedFormat);
    EXPECT_EQ(read_bytes(damaged), at_rest);
}

TEST_F(BaseTest, a_lock_asked_for_while_the_file_is_open_waits_for_its_close) {
    {
        common::BaseAbierta base(file);
        common::pfProtegeBase(file, 0);
        EXPECT_EQ(first_byte(), 0);
        base->execute("INSERT INTO PERSONA VALUES ('BBB')");
        common::pfProtegeBase(file, 0);
        EXPECT_EQ(first_byte(), 0);
    }
    EXPECT_EQ(first_byte(), '#');
    EXPECT_EQ(rows(), 2);
    // CierraBase of one of two connections: the file stays plain until the second closes.
    common::pfProtegeBase(file, 1);
    db::Database a = db::Database::open(file);
    db::Database b = db::Database::open(file);
    common::CierraBase(a);
    EXPECT_EQ(first_byte(), 0);
    b.execute("DELETE FROM PERSONA WHERE PER_RFC = 'BBB'");
    common::CierraBase(b);
    EXPECT_EQ(first_byte(), '#');
    EXPECT_EQ(rows(), 1);
    db::Database none;
    common::CierraBase(none);  // nothing open: nothing locked, nothing thrown
}

TEST_F(BaseTest, a_header_locked_by_another_program_while_open_here_is_unlocked_for_a_second_open) {
    common::BaseAbierta primera(file);
    // Another program locks the header in between: the same bytes a lock at rest gives.
    const auto copia = (dir / "copia.mdb").string();
    std::filesystem::copy_file(file, copia);
    common::pfProtegeBase(copia, 0);
    Bytes contenido = read_bytes(file);
    const Bytes bloqueada = read_bytes(copia);
    std::copy(bloqueada.begin(), bloqueada.begin() + 256, contenido.begin());
    write_bytes(file, contenido);
    ASSERT_EQ(first_byte(), '#');

    {
        common::BaseAbierta segunda(file);
        auto rs = segunda->open_recordset("PERSONA", db::RecordsetType::Table);
        EXPECT_EQ(rs.record_count(), 1);
    }
    primera.close();
    EXPECT_EQ(first_byte(), '#');
    EXPECT_EQ(rows(), 1);
}

TEST_F(BaseTest, programs_opening_one_database_at_once_wait_for_each_other_and_never_find_it_locked) {
    constexpr int kProgramas = 3, kVueltas = 40;
    const auto inicio = std::chrono::steady_clock::now();
    // Each program's result: 0, or the first error's number less 3000 (3343 gives 43, 3045 45).
    const auto resultados = korvel::testing::run_in_processes(kProgramas, [&](int programa) {
        for (int k = 0; k < kVueltas; ++k) {
            try {
                common::BaseAbierta base(file);
                base->execute("INSERT INTO PERSONA VALUES (?)",
                              std::vector<Variant>{Variant("P" + std::to_string(programa) + "-" + std::to_string(k))});
            } catch (const VbError& e) {
                return static_cast<int>(e.number() - 3000);
            }
        }
        return 0;
    });
    EXPECT_EQ(resultados, std::vector<int>(kProgramas, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(30));
    EXPECT_EQ(first_byte(), '#');
    EXPECT_EQ(rows(), 1 + kProgramas * kVueltas);
}

TEST_F(BaseTest, a_close_here_leaves_the_file_plain_while_another_program_holds_it_and_its_close_locks_it) {
    int abierta[2], cierra[2];
    ASSERT_EQ(::pipe(abierta), 0);
    ASSERT_EQ(::pipe(cierra), 0);
    const pid_t otro = ::fork();
    ASSERT_GE(otro, 0);
    if (otro == 0) {
        char c = 0;
        {
            common::BaseAbierta base(file);
            [[maybe_unused]] auto n = ::write(abierta[1], "x", 1);
            n = ::read(cierra[0], &c, 1);
        }
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(abierta[0], &c, 1), 1);
    EXPECT_EQ(rows(), 1);        // opened and closed here meanwhile
    EXPECT_EQ(first_byte(), 0);  // not locked under the other program's connection
    ASSERT_EQ(::write(cierra[1], "x", 1), 1);
    int estado = 0;
    ASSERT_EQ(::waitpid(otro, &estado, 0), otro);
    EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);
    EXPECT_EQ(first_byte(), '#');  // its last close locked it
    for (int fd : {abierta[0], abierta[1], cierra[0], cierra[1]}) ::close(fd);
}

TEST_F(BaseTest, the_guards_leave_a_file_that_is_not_our_database_unchanged) {
    // A workbook (a ZIP archive), and a file whose first byte looks like a lock mark's complement.
    for (const unsigned char first : {static_cast<unsigned char>('P'), static_cast<unsigned char>(0xFB)}) {
        const auto ajeno = (dir / "libro.xlsx").string();
        const Bytes original = sample(first, 1000);
        write_bytes(ajeno, original);
        for (int intento = 0; intento < 2; ++intento) {
            EXPECT_NE(error_of([&] { common::BaseAbierta base(ajeno); }), 0) << int(first);
            EXPECT_EQ(read_bytes(ajeno), original) << int(first) << ", attempt " << intento;
            { common::CabeceraAbierta cabecera(ajeno); }
            EXPECT_EQ(read_bytes(ajeno), original) << int(first) << ", attempt " << intento;
        }
    }
}

// A locked database on a disk that cannot be written (its header cannot be unlocked there) is
// read as it lies by a read-only open, and left as it was; an open for writing is refused naming
// the read-only disk. A file that is not one of our databases, locked or otherwise, is refused
// there too, by its header or by the rest of the prefix.
// A reader after another program was killed in the middle of a write (its rows spilled into
// the file, the journal beside it) reads what was committed: the write is rolled back, where a
// reading connection alone would fail on the journal it cannot roll back.
TEST_F(BaseTest, a_read_after_a_write_cut_short_by_a_kill_finds_what_was_committed) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        common::BaseAbierta base(file);
        base->execute("PRAGMA cache_size=5");
        base->execute("BEGIN");
        base->execute("DELETE FROM PERSONA");
        for (int k = 0; k < 2000; ++k)
            base->execute("INSERT INTO PERSONA VALUES (?)", std::vector<Variant>{Variant("X" + std::to_string(k))});
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(std::filesystem::exists(file + "-journal"));
    {
        common::BaseAbierta base(file, {.read_only = true});
        auto rs = base->open_recordset("SELECT PER_RFC FROM PERSONA", db::RecordsetType::Snapshot);
        rs.move_last();
        EXPECT_EQ(rs.record_count(), 1);
        EXPECT_EQ(rs.field(0).text_or_empty(), "AAA010101AAA");
    }
    EXPECT_FALSE(std::filesystem::exists(file + "-journal"));
    EXPECT_EQ(first_byte(), '#');
}

TEST_F(BaseTest, a_locked_database_on_a_read_only_disk_is_read_as_it_lies) {
    const Bytes locked = read_bytes(file);
    Bytes foreign_header = locked, foreign_prefix = locked;
    foreign_header[5] ^= 0x20;
    foreign_prefix[300] = 'x';
    const auto other = [&](const char* name, const Bytes& b) {
        write_bytes(dir / name, b);
        return (dir / name).string();
    };
    const std::string ajenos[] = {other("cabecera.mdb", foreign_header), other("prefijo.mdb", foreign_prefix)};
    korvel::testing::ReadOnlyFolder solo_lectura(dir.path());
    if (!solo_lectura.mounted()) GTEST_SKIP() << "this process cannot mount a folder read-only";
    {
        common::BaseAbierta base(file, {.read_only = true});
        auto rs = base->open_recordset("SELECT PER_RFC FROM PERSONA", db::RecordsetType::Snapshot);
        ASSERT_FALSE(rs.eof());
        EXPECT_EQ(rs.field(0).text_or_empty(), "AAA010101AAA");
    }
    EXPECT_EQ(read_bytes(file), locked);
    try {
        common::BaseAbierta base(file);
        ADD_FAILURE() << "opened for writing on a read-only disk";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), db::kErrUnrecognizedFormat);
        EXPECT_NE(std::string(e.what()).find("solo lectura"), std::string::npos) << e.what();
    }
    for (const std::string& ajeno : ajenos) {
        EXPECT_EQ(error_of([&] { common::BaseAbierta base(ajeno, {.read_only = true}); }), db::kErrUnrecognizedFormat)
            << ajeno;
    }
}

TEST_F(BaseTest, existe_tabla_answers_and_leaves_the_file_locked) {
    Bytes locked = read_bytes(file);
    EXPECT_EQ(common::fnExisteTabla(file, ""), 0);
    EXPECT_EQ(read_bytes(file), locked);
    EXPECT_EQ(common::fnExisteTabla(file, "PERSONA"), 1);
    EXPECT_EQ(common::fnExisteTabla(file, "persona"), 1);
    EXPECT_EQ(common::fnExisteTabla(file, "NOEXISTE"), 0);
    EXPECT_EQ(common::fnExisteTabla(file, "PERSONA] WHERE [PER_RFC"), 0);
    EXPECT_EQ(first_byte(), '#');
    EXPECT_EQ(common::fnExisteTabla((dir / "none.mdb").string(), "PERSONA"), 0);
    EXPECT_EQ(common::fnExisteTabla("", "PERSONA"), 0);
}

TEST(ExisteArchivo, names_only_visible_regular_files) {
    TempDir dir;
    write_bytes(dir / "Master08.mdb", {1});
    write_bytes(dir / ".oculto.mdb", {1});
    std::filesystem::create_directory(dir / "Bases08");
    struct Case {
        std::string path;
        std::string name;
    } cases[] = {
        {"", ""},
        {"    ", ""},
        {(dir / "Master08.mdb").string(), "Master08.mdb"},
        {(dir / "MASTER08.MDB").string(), "Master08.mdb"},
        {(dir / "Master09.mdb").string(), ""},
        {(dir / "Bases08").string(), ""},
        {(dir / ".oculto.mdb").string(), ""},
        {(dir / "*.MDB").string(), "Master08.mdb"},
        {(dir / "Master0?.mdb").string(), "Master08.mdb"},
        {(dir / "nofolder" / "x.mdb").string(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(common::fnExisteArchivo(c.path), c.name) << c.path;
}

TEST(ExisteArchivo, dos_patterns_match_names_without_a_point) {
    TempDir dir;
    write_bytes(dir / "LEEME", {1});
    struct Case {
        std::string pattern;
        std::string name;
    } cases[] = {
        {"*.*", "LEEME"}, {"leeme.*", "LEEME"}, {"*.mdb", ""}, {"LEE?E", "LEEME"}, {"*.", "LEEME"},
    };
    for (const auto& c : cases) EXPECT_EQ(common::fnExisteArchivo((dir / c.pattern).string()), c.name) << c.pattern;
}

TEST(Codifica, codes_upper_cased_windows_1252_bytes_and_decodes_them_back) {
    EXPECT_EQ(common::fnCodifica("", 1), "");
    EXPECT_EQ(common::fnCodifica("peña álvarez", 1), common::fnCodifica("PEÑA ÁLVAREZ", 1));
    std::string coded = common::fnCodifica("  Peña, Ávila 12  ", 1);
    EXPECT_EQ(coded.size(), std::string("PEÑA, ÁVILA 12").size() - 2);  // one byte per letter
    EXPECT_EQ(coded.find(' '), 5u);                                     // the blank stays a blank
    EXPECT_EQ(common::fnCodifica(coded, 0), "PEÑA, ÁVILA 12");
    EXPECT_EQ(common::fnCodifica(coded, 2), "PEÑA, ÁVILA 12");
    // No byte codes to a line end, so coded lines never break.
    std::string all;
    for (int c = 1; c < 256; ++c)
        if (c != 10 && c != 13) all.push_back(static_cast<char>(c));
    std::string sub = common::fnCodificaCadena(all, 1);
    EXPECT_EQ(sub.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(common::fnCodificaCadena(sub, 0), all);
    EXPECT_EQ(common::fnCodificaCadena(std::string(1, '\0'), 1), std::string(1, '\0'));
    EXPECT_EQ(common::fnComplemento("A"), std::string(1, static_cast<char>(190)));
    EXPECT_EQ(common::fnComplemento(std::string(1, '\0')), std::string(1, static_cast<char>(255)));
}

// The one-pass coder against its steps one after the other, over every byte alone (ASCII and
// invalid UTF-8) and over texts that mix them with blanks at the ends; appending keeps what
// the buffer held, its own blanks at the end included.
TEST(Codifica, codes_in_one_pass_what_its_steps_give) {
    auto por_pasos = [](std::string_view texto) {
        std::string coded = common::fnCodificaCadena(text::ucase_cp1252(text::utf8_to_cp1252(texto)), 1);
        const std::size_t a = coded.find_first_not_of(' ');
        return a == std::string::npos ? std::string() : coded.substr(a, coded.find_last_not_of(' ') - a + 1);
    };
    std::vector<std::string> textos = {"", "   ", " aé ", "  Peña, Ávila 12  ", "\xff\xfe x", "ß ÿ š œ ž €"};
    for (int c = 0; c < 256; ++c) textos.push_back(std::string(1, static_cast<char>(c)) + " z" + char(c));
    for (const auto& t : textos) {
        for (const std::string previo : {"previo", "previo  ", " "}) {
            std::string out = previo;
            common::fnCodificaAgrega(t, out);
            EXPECT_EQ(out, previo + por_pasos(t)) << t;
        }
        EXPECT_EQ(common::fnCodifica(t, 1), por_pasos(t)) << t;
    }
}

}  // namespace
}  // namespace korvel
