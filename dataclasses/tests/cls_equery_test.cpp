/*
 * Exercises the query component as the program gets it: registered by class name in a per-test
 * registry, created through the factory and cast to common::EQuery. Each test builds a fresh
 * master database with two EMPRESA rows, points msConn at it and runs EjecutaQuery while a
 * CabeceraAbierta on that file is held; results come back as a recordset pointer, failures as a
 * null pointer with the text in sError. Cases cover connection string forms, file name case, odd
 * folder names, non-SELECT statements, error texts and the lock requirement.
 */
#include <gtest/gtest.h>

#include "common/base_lock.h"
#include "common/equery.h"
#include "common/schema.h"
#include "platform/components/components.h"
#include "testing/temp_dir.h"

namespace korvel {
namespace {

using korvel::testing::TempDir;

std::string conn_for(const std::string& path) {
    // Jet OLE DB connection string with the path unquoted, the tests' usual form.
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path + ";Persist Security Info=False";
}

// The query object, created by class name through the component registry as the program does.
class EQueryTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string master = (dir / "Master08.mdb").string();
    std::unique_ptr<Component> object;
    common::EQuery* q = nullptr;

    void SetUp() override {
        // Points the registry at a file in the test folder; TearDown resets it so later tests
        // start without this registration.
        set_component_registry(dir / "Componentes.reg");
        register_component("Tessar.clsEQuery", std::filesystem::path(KORVEL_RUNTIME_DIR) / "libTessar.so");
        object = create_object("Tessar.clsEQuery");
        q = dynamic_cast<common::EQuery*>(object.get());
        // A null here means the created object does not implement common::EQuery, and the fatal
        // assertion fails the test.
        ASSERT_NE(q, nullptr);
        common::schema::crea_maestra(master, 2008);
        common::BaseAbierta base(master);
        base->execute("INSERT INTO EMPRESA (EMP_ID, EMP_NCORTO, DIC_TIPO) VALUES (1, 'Uno', 2)");
        base->execute("INSERT INTO EMPRESA (EMP_ID, EMP_NCORTO, DIC_TIPO) VALUES (2, 'Dos', 2)");
    }
    void TearDown() override { set_component_registry({}); }
};

TEST_F(EQueryTest, a_select_gives_rows_that_outlive_the_connection) {
    EXPECT_TRUE(q->msConn().empty());
    q->set_msConn(conn_for(master));
    EXPECT_EQ(q->msConn(), conn_for(master));
    // Declared outside the block so the rows are read after the header lock is released.
    std::unique_ptr<db::Recordset> rs;
    {
        common::CabeceraAbierta header(master);
        rs = q->EjecutaQuery("SELECT * FROM empresa ORDER BY EMP_ID");
    }
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(q->sError, "");
    EXPECT_EQ((*rs)["EMP_NCORTO"].str(), "Uno");
    EXPECT_EQ(rs->field(0).to_string(), "1");
    rs->move_next();
    // Field names match without regard to case.
    EXPECT_EQ((*rs)["emp_ncorto"].str(), "Dos");
    rs->move_next();
    EXPECT_TRUE(rs->eof());

    // A SELECT with no rows still gives a recordset, positioned at its end.
    common::CabeceraAbierta header(master);
    auto none = q->EjecutaQuery("SELECT * FROM EMPRESA WHERE EMP_NCORTO = 'Tres'");
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->eof());
    EXPECT_EQ(q->sError, "");
}

TEST_F(EQueryTest, the_file_is_found_without_regard_to_case_and_a_select_may_follow_a_line_break) {
    struct Case {
        std::string conn;
        std::string sql;
    } cases[] = {
        {conn_for((dir / "MASTER08.MDB").string()), "SELECT * FROM EMPRESA ORDER BY EMP_ID"},
        {"Data Source = " + (dir / "master08.mdb").string() + " ;", "SELECT * FROM EMPRESA ORDER BY EMP_ID"},
        {conn_for(master), "\r\n  SELECT * FROM EMPRESA ORDER BY EMP_ID"},
    };
    // One lock on master serves every case, since each connection string names that same file.
    common::CabeceraAbierta header(master);
    for (const auto& c : cases) {
        q->set_msConn(c.conn);
        auto rs = q->EjecutaQuery(c.sql);
        ASSERT_NE(rs, nullptr) << c.conn << " " << q->sError;
        EXPECT_EQ((*rs)["EMP_NCORTO"].str(), "Uno") << c.conn;
    }
}

TEST_F(EQueryTest, a_program_folder_may_hold_semicolons_quotes_and_equal_signs) {
    const auto folder = dir / "Mis; Datos" / "a;Mode=1" / "x\"y";
    std::filesystem::create_directories(folder);
    const std::string copy = (folder / "Master08.mdb").string();
    std::filesystem::copy_file(master, copy);
    std::string quoted = "\"";
    // Quoted form: the path wrapped in double quotes with each inner quote doubled.
    for (char c : copy) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    // The first three leave the path unquoted, semicolons and all; the last uses the quoted form.
    const std::string conns[] = {
        conn_for(copy),
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + copy + ";",
        "Data Source=" + copy,
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + quoted + ";Persist Security Info=False",
    };
    common::CabeceraAbierta header(copy);
    for (const auto& conn : conns) {
        q->set_msConn(conn);
        auto rs = q->EjecutaQuery("SELECT * FROM EMPRESA ORDER BY EMP_ID");
        ASSERT_NE(rs, nullptr) << conn << " " << q->sError;
        EXPECT_EQ((*rs)["EMP_NCORTO"].str(), "Uno") << conn;
    }
}

TEST_F(EQueryTest, other_statements_are_carried_out_and_give_a_closed_recordset) {
    q->set_msConn(conn_for(master));
    common::CabeceraAbierta header(master);
    auto done = q->EjecutaQuery("UPDATE EMPRESA SET FOLIO_ENV = 'F1' WHERE EMP_ID = 2");
    ASSERT_NE(done, nullptr);
    // A statement that returns no rows gives a non-null recordset that is not open.
    EXPECT_FALSE(done->is_open());
    EXPECT_EQ(q->sError, "");
    auto rs = q->EjecutaQuery("SELECT FOLIO_ENV FROM EMPRESA WHERE EMP_ID = 2");
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->field(0).str(), "F1");
}

TEST_F(EQueryTest, failures_give_no_recordset_and_a_two_line_error) {
    struct Case {
        std::string conn;
        std::string sql;
        std::string error_start;
    } cases[] = {
        {"", "SELECT * FROM EMPRESA", "Error No.: -2147467259\r\nDescripción: "},
        {conn_for((dir / "none.mdb").string()), "SELECT * FROM EMPRESA",
         "Error No.: -2147467259\r\nDescripción: Could not find file"},
        {conn_for(master), "SELECT * FROM NOEXISTE", "Error No.: -2147217865\r\nDescripción: "},
        {conn_for(master), "ALTER TABLE Empresa ADD FOLIO_ENV VARCHAR(20) NULL",
         "Error No.: -2147217887\r\nDescripción: "},
        {conn_for(master), "SELECT * FROM EMPRESA WHERE", "Error No.: -2147467259\r\nDescripción: Syntax"},
    };
    common::CabeceraAbierta header(master);
    for (const auto& c : cases) {
        q->set_msConn(c.conn);
        EXPECT_EQ(q->EjecutaQuery(c.sql), nullptr) << c.sql;
        // rfind(prefix, 0) == 0 checks that sError starts with the code line, a CR LF and the
        // description label.
        EXPECT_EQ(q->sError.rfind(c.error_start, 0), 0u) << q->sError;
    }
    // A later success clears the error.
    q->set_msConn(conn_for(master));
    EXPECT_NE(q->EjecutaQuery("SELECT * FROM EMPRESA"), nullptr);
    EXPECT_EQ(q->sError, "");
}

TEST_F(EQueryTest, a_locked_file_is_refused) {
    q->set_msConn(conn_for(master));
    // No CabeceraAbierta is held here, and without it the file is refused with an
    // unrecognized-format error.
    EXPECT_EQ(q->EjecutaQuery("SELECT * FROM EMPRESA"), nullptr);
    EXPECT_NE(q->sError.find("Unrecognized database format"), std::string::npos) << q->sError;
}

TEST(EQueryFactory, unknown_classes_give_no_object) {
    TempDir dir;
    set_component_registry(dir / "Componentes.reg");
    register_component("Tessar.clsNada", std::filesystem::path(KORVEL_RUNTIME_DIR) / "libTessar.so");
    // A registered name whose library has no such class makes create_object throw VbError rather
    // than return null.
    EXPECT_THROW(create_object("Tessar.clsNada"), VbError);
    set_component_registry({});
}

}  // namespace
}  // namespace korvel
