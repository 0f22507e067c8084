// The journal of a workbook's person entries as a program that ended without saving or
// discarding leaves it on disk, and as the next start or open finds it: each column an entry
// changed goes back to the last save's value unless another program changed it since, a row
// the entries made goes, an entry cut short by the kill goes back too, and a journal that a
// live program holds, or whose workbook was saved after it began, is not put back.
#include "data/person_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "common/schema.h"
#include "data/tests/data_set.h"
#include "platform/db/database.h"
#include "platform/files/files.h"

namespace korvel::data::person_journal {
namespace {

namespace fs = std::filesystem;

const KeyValues kRepresentante{{"PER_RFC", Variant("ROLM7001019K5")}, {"PER_TPO", Variant("R")}};
const KeyValues kContador{{"PER_RFC", Variant("PEGJ7605101P8")}, {"PER_TPO", Variant("C")}};

class PersonJournal : public ::testing::Test {
public:
    PersonJournal() {
        common::schema::crea_maestra(master.string(), 2008);
        sql("INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM, PER_DOM, PER_TEL) VALUES "
            "('ROLM7001019K5', 'R', 'MARIA', 'GUARDADA', '')");
        files::write_file(workbook, "the saved workbook");
    }
    void sql(const std::string& statement) {
        common::BaseAbierta m(master.string());
        m->execute(statement);
    }
    // One entry of the workbook as the person sheets make it: journaled, stored, journaled.
    void entry(Journal& j, const KeyValues& key, std::vector<std::string> columns, const std::string& statement) {
        const std::vector<Target> t{{"PERSONA", key, std::move(columns)}};
        common::BaseAbierta m(master.string());
        const auto now = j.begin_entry(*m, t);
        m->execute(statement);
        j.end_entry(*m, t, now);
    }
    std::string held(const KeyValues& key, const char* column) {
        common::BaseAbierta m(master.string(), {.read_only = true});
        const Rows r = read_rows(*m, "PERSONA", key);
        if (r.values.empty()) return "(none)";
        for (size_t i = 0; i < r.columns.size(); ++i)
            if (r.columns[i] == column) return r.values[0][i].text_or_empty();
        return "(no column)";
    }
    std::vector<fs::path> journals() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(scratch / "DiarioPersonas", ec)) out.push_back(e.path());
        return out;
    }

    test::Scratch scratch;
    fs::path master = scratch / "Master08.mdb";
    fs::path workbook = scratch / "CIE.xls";
};

TEST_F(PersonJournal, a_killed_programs_entries_go_back_column_by_column) {
    {
        Journal j(workbook, master);
        entry(j, kRepresentante, {"PER_NOM", "PER_DOM"},
              "UPDATE PERSONA SET PER_DOM = 'SIN GUARDAR' WHERE PER_RFC = 'ROLM7001019K5'");
        entry(j, kContador, {"PER_NOM"},
              "INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM) VALUES ('PEGJ7605101P8', 'C', 'NUEVO')");
        ASSERT_EQ(journals().size(), 1u);
    }  // the program is gone: its journal stays, held by nobody
    ASSERT_EQ(journals().size(), 1u);
    // Another program changes another column of the same person meanwhile.
    sql("UPDATE PERSONA SET PER_TEL = '8112345678' WHERE PER_RFC = 'ROLM7001019K5'");

    put_back_left(scratch.path(), scratch / "OTRO.xls");
    EXPECT_EQ(held(kRepresentante, "PER_DOM"), "SIN GUARDAR") << "another workbook's open leaves it";
    put_back_left(scratch.path(), workbook);
    EXPECT_EQ(held(kRepresentante, "PER_DOM"), "GUARDADA");
    EXPECT_EQ(held(kRepresentante, "PER_NOM"), "MARIA");
    EXPECT_EQ(held(kRepresentante, "PER_TEL"), "8112345678") << "the other program's column stands";
    EXPECT_EQ(held(kContador, "PER_NOM"), "(none)") << "typed since the save";
    EXPECT_TRUE(journals().empty());
}

// What the next start finds, by the moment the program ended.
TEST_F(PersonJournal, the_next_start_puts_back_what_the_workbook_never_saved) {
    struct Caso {
        const char* name;
        std::function<void(PersonJournal&, std::optional<Journal>&)> ends;
        const char* dom;  // PER_DOM after the start
        const char* tel;  // PER_TEL after the start
    };
    const auto typed = [](PersonJournal& t, std::optional<Journal>& j) {
        j.emplace(t.workbook, t.master);
        t.entry(*j, kRepresentante, {"PER_DOM"}, "UPDATE PERSONA SET PER_DOM = 'SIN GUARDAR'");
    };
    const Caso casos[] = {
        {"killed after its entry", [&](PersonJournal& t, auto& j) { typed(t, j), j.reset(); }, "GUARDADA", ""},
        // The journal was on disk before the store, which a kill cut short after its commit.
        {"killed in the middle of an entry",
         [&](PersonJournal& t, auto& j) {
             j.emplace(t.workbook, t.master);
             common::BaseAbierta m(t.master.string());
             j->begin_entry(*m, {{"PERSONA", kRepresentante, {"PER_DOM", "PER_TEL"}}});
             m->execute("UPDATE PERSONA SET PER_DOM = 'SIN GUARDAR', PER_TEL = '5550000000'");
             j.reset();
         },
         "GUARDADA", ""},
        // The same kill: a line cut short after the last whole one is not read.
        {"killed while it wrote its journal",
         [&](PersonJournal& t, auto& j) {
             typed(t, j);
             const fs::path file = t.journals().at(0);
             j.reset();
             std::ofstream(file, std::ios::app) << "K1\tpartial";
         },
         "GUARDADA", ""},
        // The workbook's file was replaced by a save just before the journal went: it holds the
        // entries, which stay.
        {"killed as it saved",
         [&](PersonJournal& t, auto& j) {
             typed(t, j);
             j.reset();
             files::write_file(t.workbook, "the workbook saved with the entries");
         },
         "SIN GUARDAR", ""},
        {"still running", [&](PersonJournal& t, auto& j) { typed(t, j); }, "SIN GUARDAR", ""},
        {"saved", [&](PersonJournal& t, auto& j) { typed(t, j), j->discard(); }, "SIN GUARDAR", ""},
        {"closed unsaved", [&](PersonJournal& t, auto& j) { typed(t, j), j->put_back_and_discard(); }, "GUARDADA", ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.name);
        sql("UPDATE PERSONA SET PER_DOM = 'GUARDADA', PER_TEL = ''");
        files::write_file(workbook, "the saved workbook");
        std::optional<Journal> running;
        c.ends(*this, running);
        put_back_left(scratch.path());
        EXPECT_EQ(held(kRepresentante, "PER_DOM"), c.dom);
        EXPECT_EQ(held(kRepresentante, "PER_TEL"), c.tel);
        EXPECT_EQ(journals().size(), running && !running->touched().empty() ? 1u : 0u);
        if (running) running->discard();
    }
}

}  // namespace
}  // namespace korvel::data::person_journal
