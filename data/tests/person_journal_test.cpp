// The journal of a workbook's person entries as a program that ended without saving or
// discarding leaves it on disk, and as the next start or open finds it: each column an entry
// changed goes back to the last save's value unless another program changed it since, a row
// the entries made goes, an entry cut short by the kill goes back too, and a journal that a
// live program holds, or whose workbook was saved after it began, is not put back.
#include "data/person_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "common/globals.h"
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
        for (const auto& e : fs::directory_iterator(scratch / "DiarioPersonas", ec))
            if (!e.path().filename().string().starts_with("sello-")) out.push_back(e.path());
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
    // The first line of an entry that stores `stored` or nothing, and the kill.
    const auto cut_short = [](PersonJournal& t, std::optional<Journal>& j, bool stored) {
        j.emplace(t.workbook, t.master);
        common::BaseAbierta m(t.master.string());
        j->begin_entry(*m, {{"PERSONA", kRepresentante, {"PER_DOM", "PER_TEL"},
                             {Variant("SIN GUARDAR"), Variant("5550000000")}}});
        if (stored) m->execute("UPDATE PERSONA SET PER_DOM = 'SIN GUARDAR', PER_TEL = '5550000000'");
        j.reset();
    };
    const Caso casos[] = {
        {"killed after its entry", [&](PersonJournal& t, auto& j) { typed(t, j), j.reset(); }, "GUARDADA", ""},
        // The journal was on disk before the store, which a kill cut short after its commit.
        {"killed in the middle of an entry", [&](PersonJournal& t, auto& j) { cut_short(t, j, true); }, "GUARDADA",
         ""},
        {"killed before its store", [&](PersonJournal& t, auto& j) { cut_short(t, j, false); }, "GUARDADA", ""},
        // Another program wrote the street and saved after the kill: its value stands, while
        // the telephone still holds what the cut entry wrote.
        {"killed in the middle of an entry, the street rewritten since",
         [&](PersonJournal& t, auto& j) {
             cut_short(t, j, true);
             t.sql("UPDATE PERSONA SET PER_DOM = 'OTRA GUARDADA'");
         },
         "OTRA GUARDADA", ""},
        // The workbook deleted or moved after the kill: nothing saved holds the entries.
        {"killed, then its workbook deleted",
         [&](PersonJournal& t, auto& j) { typed(t, j), j.reset(), fs::remove(t.workbook); }, "GUARDADA", ""},
        {"killed, then its workbook moved",
         [&](PersonJournal& t, auto& j) {
             typed(t, j), j.reset();
             fs::rename(t.workbook, t.scratch / "MOVIDO.xls");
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
        fs::remove(scratch / "MOVIDO.xls");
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

// Two workbooks' entries on one column: BETA's unsaved, then GAMMA's over it. Whatever order
// the two end in, what the column is left holding is what a saved workbook left.
TEST_F(PersonJournal, entries_that_meet_on_one_column_leave_what_a_saved_workbook_left) {
    const fs::path beta = scratch / "BETA.xls", gamma = scratch / "GAMMA.xls";
    struct Caso {
        const char* name;
        std::function<void(PersonJournal&, std::optional<Journal>& b, std::optional<Journal>& g)> ends;
        const char* nom;  // PER_NOM once both ended
    };
    const auto start = [](PersonJournal& t) { put_back_left(t.scratch.path()); };
    const Caso casos[] = {
        {"BETA killed and put back by a start, then GAMMA closed unsaved",
         [&](PersonJournal& t, auto& b, auto& g) { b.reset(), start(t), g->put_back_and_discard(); }, "GUARDADO"},
        {"GAMMA closed unsaved, then BETA killed and put back",
         [&](PersonJournal& t, auto& b, auto& g) { g->put_back_and_discard(), b.reset(), start(t); }, "GUARDADO"},
        {"both killed, one start", [&](PersonJournal& t, auto& b, auto& g) { b.reset(), g.reset(), start(t); },
         "GUARDADO"},
        {"BETA closed unsaved, then GAMMA",
         [&](PersonJournal&, auto& b, auto& g) { b->put_back_and_discard(), g->put_back_and_discard(); }, "GUARDADO"},
        // BETA's file saved with its entry: the name it shows is a saved workbook's.
        {"BETA saved, then GAMMA closed unsaved",
         [&](PersonJournal&, auto& b, auto& g) {
             files::write_file(beta, "BETA saved with CAMBIADO");
             b->discard(), g->put_back_and_discard();
         },
         "CAMBIADO"},
        {"GAMMA saved, then BETA closed unsaved",
         [&](PersonJournal&, auto& b, auto& g) { g->discard(), b->put_back_and_discard(); }, "OTRO"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM PERSONA WHERE PER_TPO = 'C'");
        sql("INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM, PER_TEL) VALUES ('PEGJ7605101P8', 'C', 'GUARDADO', '')");
        files::write_file(beta, "BETA as saved");
        files::write_file(gamma, "GAMMA as saved");
        std::optional<Journal> b(std::in_place, beta, master), g(std::in_place, gamma, master);
        entry(*b, kContador, {"PER_NOM"}, "UPDATE PERSONA SET PER_NOM = 'CAMBIADO' WHERE PER_TPO = 'C'");
        entry(*g, kContador, {"PER_NOM"}, "UPDATE PERSONA SET PER_NOM = 'OTRO' WHERE PER_TPO = 'C'");
        c.ends(*this, b, g);
        EXPECT_EQ(held(kContador, "PER_NOM"), c.nom);
        if (b) b->discard();
        if (g) g->discard();
        EXPECT_TRUE(journals().empty());
    }
}

// The roads where another report's saved value was lost or a discarded one kept, each as two
// programs meet it: P2 (ACME) and P1 (BETA) on the representative's street, saved "GUARDADA".
TEST_F(PersonJournal, a_save_between_two_entries_and_an_equal_value_typed_again_stand) {
    const fs::path acme = scratch / "ACME.xls", beta = scratch / "BETA.xls";
    // An entry of `value` in PER_DOM, as the person sheets make it (the value known beforehand).
    const auto typed = [&](Journal& j, const char* value, bool ends = true) {
        const std::vector<Target> t{{"PERSONA", kRepresentante, {"PER_DOM"}, {Variant(value)}}};
        common::BaseAbierta m(master.string());
        const auto now = j.begin_entry(*m, t);
        m->execute(std::string("UPDATE PERSONA SET PER_DOM = '") + value + "' WHERE PER_RFC = 'ROLM7001019K5'");
        if (ends) j.end_entry(*m, t, now);
    };
    const auto start = [&] { put_back_left(scratch.path()); };
    // A save writes the workbook's file, then its journal goes.
    const auto saves = [&](Journal& j, const fs::path& book) {
        files::write_file(book, "saved with the entries"), j.discard();
    };
    struct Caso {
        const char* name;
        std::function<void(std::optional<Journal>& p2, std::optional<Journal>& p1)> plays;
        const char* dom;  // once both ended
    };
    const Caso casos[] = {
        {"P2 types, P1 types and saves, P2 types again and answers No",
         [&](auto& p2, auto& p1) {
             typed(*p2, "A UNO"), typed(*p1, "B GUARDADA"), saves(*p1, beta), typed(*p2, "A DOS");
             p2->put_back_and_discard();
         },
         "B GUARDADA"},
        {"the same, P2 killed and a start",
         [&](auto& p2, auto& p1) {
             typed(*p2, "A UNO"), typed(*p1, "B GUARDADA"), saves(*p1, beta), typed(*p2, "A DOS");
             p2.reset(), start();
         },
         "B GUARDADA"},
        {"P2 types, P1 types and saves, types again, is killed typing P2's value (stored), P2 answers No",
         [&](auto& p2, auto& p1) {
             typed(*p2, "A UNO"), typed(*p1, "B GUARDADA"), saves(*p1, beta), p1.emplace(beta, master);
             typed(*p1, "B DOS"), typed(*p1, "A UNO", false);
             p1.reset(), p2->put_back_and_discard(), start();
         },
         "B GUARDADA"},
        {"P1 types a value, P2 types the same and saves, P1 answers No",
         [&](auto& p2, auto& p1) {
             typed(*p1, "CALLE CORREGIDA 12"), typed(*p2, "CALLE CORREGIDA 12"), saves(*p2, acme);
             p1->put_back_and_discard();
         },
         "CALLE CORREGIDA 12"},
        {"P1 killed in the middle of an entry, P2 types that value and saves, a start",
         [&](auto& p2, auto& p1) {
             typed(*p1, "CALLE CORREGIDA 12", false), p1.reset();
             typed(*p2, "CALLE CORREGIDA 12"), saves(*p2, acme), start();
         },
         "CALLE CORREGIDA 12"},
        {"P1 types a value, P2 types the same, both answer No",
         [&](auto& p2, auto& p1) {
             typed(*p1, "CALLE CORREGIDA 12"), typed(*p2, "CALLE CORREGIDA 12");
             p1->put_back_and_discard(), p2->put_back_and_discard();
         },
         "GUARDADA"},
        // P1's later entry over a value P2 left unsaved (a kill), then P2's own entry of that
        // value over it, killed: P2's entry is over P1's saved one, not only over its own first.
        {"P2 types, P1 types and saves, P1 killed typing P2's value, P2 killed typing it again, a start",
         [&](auto& p2, auto& p1) {
             typed(*p2, "CALLE CORREGIDA 12"), typed(*p1, "B GUARDADA"), saves(*p1, beta), p1.emplace(beta, master);
             typed(*p1, "CALLE CORREGIDA 12", false), p1.reset();
             typed(*p2, "CALLE CORREGIDA 12", false), p2.reset(), start();
         },
         "B GUARDADA"},
        // P2 saved P1's first value again; a third report's unsaved value, which P1 then types
        // too, equals what P1's first entry went over: P1's "No" leaves the third's value.
        {"P2 types, P1 types, P2 types P1's value and saves, a third types P2's first, P1 too and answers No",
         [&](auto& p2, auto& p1) {
             const fs::path gamma = scratch / "GAMMA.xls";
             files::write_file(gamma, "GAMMA as saved");
             typed(*p2, "A UNO"), typed(*p1, "B GUARDADA"), typed(*p2, "B GUARDADA"), saves(*p2, acme), p2.reset();
             Journal third(gamma, master);
             typed(third, "A UNO"), typed(*p1, "A UNO"), p1->put_back_and_discard(), p1.reset();
             saves(third, gamma);
         },
         "A UNO"},
        // P1 saved the value P2 had left unsaved; P1's next journal, put back by a restore,
        // must not hand the column to P2's older entry of that value.
        {"P2 types, P1 types the same and saves, types it again, is killed and restored, P2 types another and is "
         "killed, a start",
         [&](auto& p2, auto& p1) {
             typed(*p2, "A UNO"), typed(*p1, "A UNO"), saves(*p1, beta), p1.emplace(beta, master);
             typed(*p1, "A UNO"), p1.reset();
             put_back_left(scratch.path(), beta), files::write_file(beta, "BETA restored");
             typed(*p2, "B DOS"), p2.reset(), start();
         },
         "A UNO"},
        // P1's saved value typed again over P2's entry is P1's no more once P1 types and saves
        // another: P2's later entries go back to that, however P2's first entry began.
        {"P2 types, P1 types the same and saves, then types the first value back and saves, P2 types that and its "
         "own again and answers No",
         [&](auto& p2, auto& p1) {
             typed(*p2, "CALLE CORREGIDA 12"), typed(*p1, "CALLE CORREGIDA 12"), saves(*p1, beta);
             p1.emplace(beta, master), typed(*p1, "GUARDADA"), saves(*p1, beta);
             typed(*p2, "GUARDADA"), typed(*p2, "CALLE CORREGIDA 12"), p2->put_back_and_discard();
         },
         "GUARDADA"},
        {"P1 types a value, P2 the same, P1 killed, P2's report restored, a start",
         [&](auto& p2, auto& p1) {
             typed(*p1, "CALLE CORREGIDA 12"), typed(*p2, "CALLE CORREGIDA 12"), p1.reset(), p2.reset();
             put_back_left(scratch.path(), acme), files::write_file(acme, "ACME restored"), start();
         },
         "GUARDADA"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.name);
        sql("UPDATE PERSONA SET PER_DOM = 'GUARDADA'");
        files::write_file(acme, "ACME as saved");
        files::write_file(beta, "BETA as saved");
        std::optional<Journal> p2(std::in_place, acme, master), p1(std::in_place, beta, master);
        c.plays(p2, p1);
        EXPECT_EQ(held(kRepresentante, "PER_DOM"), c.dom);
        if (p2) p2->discard();
        if (p1) p1->discard();
        start();
        EXPECT_EQ(held(kRepresentante, "PER_DOM"), c.dom) << "after a start";
    }
}

// A row one workbook made unsaved that another workbook took (its sheet filled from the row):
// when its maker leaves unsaved, the row stays while the taker keeps it, open or saved since.
TEST_F(PersonJournal, a_row_made_unsaved_stays_while_the_workbook_that_took_it_keeps_it) {
    const fs::path beta = scratch / "BETA.xls";
    struct Caso {
        const char* name;
        std::function<void(std::optional<Journal>&)> taker_ends;
        const char* nom;  // PER_NOM once the maker left unsaved
    };
    const Caso casos[] = {
        {"the taker saved",
         [&](auto& b) {
             files::write_file(beta, "BETA saved with the accountant");
             b->discard(), b.reset();
         },
         "NUEVO"},
        {"the taker still open", [](auto&) {}, "NUEVO"},
        {"the taker left unsaved", [](auto& b) { b->put_back_and_discard(), b.reset(); }, "(none)"},
        {"the taker killed", [](auto& b) { b.reset(); }, "(none)"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM PERSONA WHERE PER_TPO = 'C'");
        files::write_file(beta, "BETA as saved");
        std::optional<Journal> a(std::in_place, workbook, master), b(std::in_place, beta, master);
        entry(*a, kContador, {"PER_NOM"},
              "INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM) VALUES ('PEGJ7605101P8', 'C', 'NUEVO')");
        b->took({{"PERSONA", kContador, {}}, {"DESPACHO", {{"DES_RFC", Variant("DPA990101AB2")}}, {}}});
        c.taker_ends(b);
        a->put_back_and_discard();
        EXPECT_EQ(held(kContador, "PER_NOM"), c.nom);
        if (b) b->put_back_and_discard();
        put_back_left(scratch.path());  // the next start: notes of journals gone go
        EXPECT_TRUE(journals().empty());
    }
}

// A note of a row taken stands for that making of the row only: once the row is made again, or
// a workbook that took it is saved, no later end of an earlier taker takes the row away, nor
// its maker's "No" after that workbook is deleted.
TEST_F(PersonJournal, a_row_a_saved_workbook_holds_outlives_every_earlier_note_of_it) {
    const fs::path beta = scratch / "BETA.xls";
    const std::string make = "INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM) VALUES ('PEGJ7605101P8', 'C', 'NUEVO')";
    const std::vector<Target> row{{"PERSONA", kContador, {}}};
    const auto save = [&](std::optional<Journal>& j, const fs::path& book) {
        files::write_file(book, "saved again");
        j->discard(), j.reset();
    };
    struct Caso {
        const char* name;
        std::function<void(std::optional<Journal>& a, std::optional<Journal>& b)> play;
    };
    const Caso casos[] = {
        {"made, taken, both killed, the row goes at the maker's open; made again and saved; the taker's open",
         [&](auto& a, auto& b) {
             b->took(row);
             a.reset(), b.reset();
             put_back_left(scratch.path(), workbook);
             ASSERT_EQ(held(kContador, "PER_NOM"), "(none)");
             a.emplace(workbook, master);
             entry(*a, kContador, {"PER_NOM"}, make);
             save(a, workbook);
             put_back_left(scratch.path(), beta);
         }},
        {"taken and saved, taken again; the maker killed, a start; the taker killed, its open",
         [&](auto& a, auto& b) {
             b->took(row);
             save(b, beta);
             b.emplace(beta, master);
             b->took(row);
             a.reset();
             put_back_left(scratch.path());
             b.reset();
             put_back_left(scratch.path(), beta);
         }},
        {"taken and saved, its workbook deleted (its put-back, then the file goes), a start; the maker says No",
         [&](auto& a, auto& b) {
             b->took(row);
             save(b, beta);
             put_back_left(scratch.path(), beta);
             fs::remove(beta);
             put_back_left(scratch.path());
             a->put_back_and_discard(), a.reset();
         }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM PERSONA WHERE PER_TPO = 'C'");
        files::write_file(beta, "BETA as saved");
        std::optional<Journal> a(std::in_place, workbook, master), b(std::in_place, beta, master);
        entry(*a, kContador, {"PER_NOM"}, make);
        c.play(a, b);
        EXPECT_EQ(held(kContador, "PER_NOM"), "NUEVO");
        if (a) a->put_back_and_discard();
        if (b) b->put_back_and_discard();
        put_back_left(scratch.path());
        EXPECT_EQ(held(kContador, "PER_NOM"), "NUEVO");
        EXPECT_TRUE(journals().empty());
    }
}

// A copy of a live program's journal under another name: no start puts it back while its owner
// runs, and once its owner saved, it goes without being put back.
TEST_F(PersonJournal, a_copy_of_a_live_journal_is_the_owners_to_put_back) {
    Journal j(workbook, master);
    entry(j, kRepresentante, {"PER_DOM"}, "UPDATE PERSONA SET PER_DOM = 'SIN GUARDAR'");
    ASSERT_EQ(journals().size(), 1u);
    fs::copy_file(journals()[0], scratch / "DiarioPersonas" / "copia.txt");
    put_back_left(scratch.path());
    EXPECT_EQ(held(kRepresentante, "PER_DOM"), "SIN GUARDAR") << "its owner still runs";
    EXPECT_EQ(journals().size(), 2u);
    // The owner saves: the workbook's file holds the street now.
    files::write_file(workbook, "the workbook saved with the street");
    j.discard();
    put_back_left(scratch.path());
    EXPECT_EQ(held(kRepresentante, "PER_DOM"), "SIN GUARDAR") << "as saved";
    EXPECT_TRUE(journals().empty());
}

// Files in the journals' folder that this program would never write: each is set aside, whole,
// and named in the log; no master database changes by a byte.
TEST_F(PersonJournal, a_file_that_is_not_wholly_a_journal_changes_nothing_and_is_kept) {
    // A genuine journal of an entry, as a killed program leaves it, to make the others from.
    std::string genuine;
    {
        Journal j(workbook, master);
        entry(j, kRepresentante, {"PER_DOM"}, "UPDATE PERSONA SET PER_DOM = 'SIN GUARDAR'");
        genuine = files::read_file(journals().at(0));
        j.discard();
    }
    // The genuine journal with every `from` made `to`.
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string s = genuine;
        EXPECT_NE(s.find(from), std::string::npos) << from;
        for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
            s.replace(at, from.size(), to);
        return s;
    };
    const std::string key = "PERSONA\t2\tPER_RFC\tSROLM7001019K5\tPER_TPO\tSR";
    struct Caso {
        const char* name;
        std::string bytes;
    };
    const Caso casos[] = {
        {"a key of no columns", with(key, "PERSONA\t0")},
        {"half a key", with(key, "PERSONA\t1\tPER_TPO\tSR")},
        {"the register's table", with(key, "EMPRESA\t1\tEMP_NCORTO\tSCIE")},
        {"another year's master", with("\tMaster08.mdb\t", "\tMaster07.mdb\t")},
        {"a master outside the folder", with("\tMaster08.mdb\t", "\t../Master08.mdb\t")},
        {"a workbook by a relative path", with(workbook.string(), "CIE.xls")},
        {"a table name holding ]", with(key, "PERSONA] WHERE 1=1; --\t2\tPER_RFC\tSROLM7001019K5\tPER_TPO\tSR")},
        {"a column the table lacks", with("\tPER_DOM\t", "\tEMP_ID\t")},
        {"a truncated line", genuine.substr(0, genuine.size() / 2) + "\n"},
        {"a line without the mark", with("KorvelDiarioPersonas3", "K1")},
        {"a blob for a name", with("\tSMARIA\t", "\tH00ff41\t")},
        {"bytes that are not text for a name", with("\tSMARIA\t", "\tSMAR\xff\xfeIA\t")},
        {"a NUL in a name", with("\tSMARIA\t", std::string("\tSMA\0RIA\t", 9))},
        {"a number for a name", with("\tSMARIA\t", "\tL5\t")},
        {"a user's look-alike", "mis notas del dictamen\n"},
    };
    sql("UPDATE PERSONA SET PER_DOM = 'SIN GUARDAR'");
    const fs::path folder = scratch / "DiarioPersonas";
    const std::string installation = common::gsRutaInstalacion;
    common::gsRutaInstalacion = scratch.path().string() + "/";  // the log's folder
    const std::string before = files::read_file(master);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.name);
        files::write_file(folder / "diario-Ab12Cd.txt", c.bytes);
        put_back_left(scratch.path());
        EXPECT_TRUE(files::read_file(master) == before) << "the master database, byte for byte";
        const auto left = journals();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].filename(), "diario-Ab12Cd.txt.apartado");
        EXPECT_EQ(files::read_file(left[0]), c.bytes) << "kept whole";
        put_back_left(scratch.path());
        EXPECT_EQ(journals(), left) << "set aside once";
        const std::string log = files::read_file(scratch / "Korvel.Log");
        EXPECT_NE(log.find((folder / "diario-Ab12Cd.txt").string() + " no es un diario"), std::string::npos) << log;
        fs::remove(left[0]);
        fs::remove(scratch / "Korvel.Log");
    }
    common::gsRutaInstalacion = installation;
    // The genuine one, by another name, is put back.
    files::write_file(folder / "cualquier-nombre", genuine);
    put_back_left(scratch.path());
    EXPECT_EQ(held(kRepresentante, "PER_DOM"), "GUARDADA");
    EXPECT_TRUE(journals().empty());
}

// A journals' folder that is a link to a user's folder: nothing there is read, renamed or
// written, the log names it, and no entry is journaled (so none is stored).
TEST_F(PersonJournal, a_journals_folder_that_is_a_link_is_refused_and_named) {
    const fs::path user = scratch / "mis documentos";
    fs::create_directories(user);
    files::write_file(user / "notas.txt", "mis notas\n");
    files::write_file(user / "diario-Ab12Cd.txt", "KorvelDiarioPersonas3\tno es de Korvel\n");
    fs::create_directory_symlink(user, scratch / "DiarioPersonas");
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(user)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> kept{"diario-Ab12Cd.txt", "notas.txt"};
    const std::string installation = common::gsRutaInstalacion;
    common::gsRutaInstalacion = scratch.path().string() + "/";  // the log's folder
    put_back_left(scratch.path());
    EXPECT_EQ(names(), kept);
    const std::string log = files::read_file(scratch / "Korvel.Log");
    common::gsRutaInstalacion = installation;
    const std::string named = (scratch / "DiarioPersonas").string() + " es un enlace";
    EXPECT_NE(log.find(named), std::string::npos) << log;
    EXPECT_NE(folder_refusal(scratch.path()).find(named), std::string::npos);

    Journal j(workbook, master);
    common::BaseAbierta m(master.string());
    EXPECT_THROW(j.begin_entry(*m, {{"PERSONA", kRepresentante, {"PER_DOM"}}}), std::runtime_error);
    j.took({{"PERSONA", kRepresentante, {}}});
    EXPECT_EQ(names(), kept);
    EXPECT_EQ(files::read_file(user / "notas.txt"), "mis notas\n");
}

}  // namespace
}  // namespace korvel::data::person_journal
