#pragma once
// Random schedules of two and three programs sharing one program folder's people, played on the
// person journal as the programs drive it (an entry journaled, stored, journaled; a save; a
// close unsaved; a kill, whole or in the middle of an entry, followed by a start, an open, a
// delete or a restore of the killed report), and a small model of what the master database
// must hold once every program has ended:
//   - each column of the shared person holds the value of the latest entry, in the order the
//     entries were made, whose workbook was saved after it; where there is none, the value
//     before all of them;
//   - a row that entries made holds while some workbook that made or took it (typed its RFC, or
//     picked it in a box) was saved after that; otherwise it goes.
// A layer above the journal's may add one more kind of step (`Conversion`): a report of the year
// before, naming one of the two people with the old year's values, converted into the schedule's
// year. The model's rule for it: a person the year lacks is added with the old year's values and
// is held by the converted report (saved); a person the year holds keeps every value it holds.
// Used by the suite (a few hundred schedules) and by the bench (many more).
#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "common/schema.h"
#include "data/person_journal.h"
#include "platform/db/database.h"
#include "platform/files/files.h"
#include "testing/temp_dir.h"

namespace korvel::data::person_journal::schedules {

namespace fs = std::filesystem;

inline const KeyValues kShared{{"PER_RFC", Variant("ROLM7001019K5")}, {"PER_TPO", Variant("R")}};
inline const KeyValues kNew{{"PER_RFC", Variant("NUE800101AB1")}, {"PER_TPO", Variant("R")}};
inline const char* const kColumns[] = {"PER_DOM", "PER_NOM"};
inline const char* const kInitial[] = {"DOM INICIAL", "NOM INICIAL"};
inline const char* const kValues[] = {"A UNO", "B GUARDADA", "CALLE CORREGIDA 12"};

// The old year's values of the people a converted report names: the shared person (whose row the
// schedule's year always holds) and the new one (whose row it may lack).
inline const char* const kOldShared[] = {"DOM DEL AÑO ANTERIOR", "NOM DEL AÑO ANTERIOR"};
inline const char* const kOldNewName = "NUEVA DEL AÑO ANTERIOR SA";
inline const char* const kMadeNewName = "NUEVA SIN GUARDAR SA";

// A conversion into the schedule's year, whose master database is `master`, of the report of the
// year before (kept in `programa`, made by the step when it first runs) that names as its
// representative the shared person (`which` 0) or the new one (1).
using Conversion = std::function<void(const fs::path& programa, const fs::path& master, int which)>;

// A small generator of its own, so that a seed means the same schedule everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t below(uint32_t n) {
        s_ ^= s_ << 13, s_ ^= s_ >> 7, s_ ^= s_ << 17;
        return static_cast<uint32_t>((s_ >> 11) % n);
    }

private:
    uint64_t s_;
};

// The model's ledger: each column's entries and the makes and takes of the new row, in the order
// they were made, each with its program and what became of it (its workbook saved after it, or
// the entry discarded by a "No", a kill, a restore or a delete).
enum class State { Unsaved, Saved, Gone };
struct Entry {
    int program;
    std::string value;
    State state;
};
struct Ledger {
    std::vector<std::vector<Entry>> columns;
    std::vector<Entry> row_uses;  // makes and takes of the new row, since it was last made

    explicit Ledger(size_t n) : columns(n) {}
    // What became of program `program`'s entries not yet saved nor discarded.
    void settle(int program, State to) {
        for (auto& list : columns)
            for (Entry& e : list)
                if (e.program == program && e.state == State::Unsaved) e.state = to;
        for (Entry& e : row_uses)
            if (e.program == program && e.state == State::Unsaved) e.state = to;
    }
    // What column `c` holds once every program has ended: the latest entry whose workbook was
    // saved after it; where there is none, `before`, the value before all of them.
    std::string want(size_t c, const std::string& before) const {
        std::string want = before;
        for (const Entry& e : columns[c])
            if (e.state == State::Saved) want = e.value;
        return want;
    }
    // Whether the new row stays: some workbook that made or took it was saved after that.
    bool row_kept() const {
        return std::any_of(row_uses.begin(), row_uses.end(), [](const Entry& e) { return e.state == State::Saved; });
    }
};

// One schedule on a fresh program folder. Returns "" when the master database ends as the
// model says, otherwise what differs, after the steps played (one a line).
// `over_unsaved` lets a conversion name the new person while the row is there only by a
// workbook's unsaved entries (none saved holds it); without it such a step names the shared one.
inline std::string play(int year, uint64_t seed, int programs, int steps, const Conversion& convert = {},
                        bool over_unsaved = true) {
    // In memory where the system has it: what is played is the journal's logic, not the disk.
    std::error_code ec;
    testing::TempDir scratch(fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path());
    const fs::path programa = scratch.path();
    const fs::path master = programa / common::schema::nombre_maestra(year);
    common::schema::crea_maestra(master.string(), year);
    {
        common::BaseAbierta m(master.string());
        m->execute("INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM, PER_DOM) VALUES "
                   "('ROLM7001019K5', 'R', 'NOM INICIAL', 'DOM INICIAL')");
    }
    struct Program {
        fs::path workbook;
        std::optional<Journal> journal;
        bool running = false;
        bool left = false;  // killed: its journal waits for an open, a start, a delete or a restore
        int version = 0;
    };
    std::vector<Program> p(static_cast<size_t>(programs));
    for (int i = 0; i < programs; ++i) {
        p[i].workbook = programa / ("Reporte" + std::to_string(i)) / "CIE.xls";
        fs::create_directories(p[i].workbook.parent_path());
        files::write_file(p[i].workbook, "guardado 0");
    }
    Ledger ledger(2);
    auto& entries = ledger.columns;
    auto& row_uses = ledger.row_uses;
    std::string new_name;         // the name the new row was last made with
    const int kConverted = -1;    // the program of a converted report's uses: saved as it is made
    std::ostringstream log;
    Random r(seed);

    const auto journal = [&](int i) -> Journal& {
        if (!p[i].journal) p[i].journal.emplace(p[i].workbook, master);
        return *p[i].journal;
    };
    const auto settle = [&](int i, State to) { ledger.settle(i, to); };
    const auto held = [&](const KeyValues& key, const char* column) -> std::optional<std::string> {
        common::BaseAbierta m(master.string(), {.read_only = true});
        const Rows rows = read_rows(*m, "PERSONA", key);
        if (rows.values.empty()) return std::nullopt;
        for (size_t c = 0; c < rows.columns.size(); ++c)
            if (rows.columns[c] == column) return rows.values[0][c].text_or_empty();
        return std::nullopt;
    };
    const auto write_workbook = [&](int i, const std::string& how) {
        files::write_file(p[i].workbook, how + " " + std::to_string(++p[i].version));
    };
    // What follows a kill: the journal it left is put back, then the report goes on as chosen.
    const auto after_kill = [&](int i) {
        switch (r.below(5)) {
            case 0: log << "  start\n", put_back_left(programa); break;
            case 1: log << "  open " << i << "\n", put_back_left(programa, p[i].workbook), p[i].running = true; break;
            case 2:
                log << "  delete and recreate " << i << "\n";
                put_back_left(programa, p[i].workbook);
                fs::remove(p[i].workbook);
                write_workbook(i, "nuevo");
                break;
            case 3:
                log << "  restore from an archive " << i << "\n";
                put_back_left(programa, p[i].workbook);
                write_workbook(i, "respaldo");
                break;
            default:
                log << "  restore from a report database " << i << "\n";
                put_back_left(programa, p[i].workbook);
                write_workbook(i, "base");
        }
        p[i].left = false;
    };

    for (int step = 0; step < steps; ++step) {
        if (std::getenv("KORVEL_SCHEDULE_TRACE")) {
            log << "    [" << held(kShared, "PER_DOM").value_or("-") << " | " << held(kShared, "PER_NOM").value_or("-") << "]";
            std::error_code e;
            for (const auto& f : fs::directory_iterator(programa / "DiarioPersonas", e)) log << " " << f.path().filename().string();
            log << "\n";
            // KORVEL_SCHEDULE_TRACE=2: what each file of the journals' folder holds, too.
            if (std::string(std::getenv("KORVEL_SCHEDULE_TRACE")) == "2")
                for (const auto& f : fs::directory_iterator(programa / "DiarioPersonas", e))
                    log << "      " << f.path().filename().string() << ": " << files::read_file(f.path()) << "\n";
        }
        if (convert && r.below(6) == 0) {
            int which = static_cast<int>(r.below(2));
            const bool saved_use = ledger.row_kept();
            if (which == 1 && !over_unsaved && held(kNew, "PER_NOM") && !saved_use) which = 0;
            const KeyValues& key = which == 0 ? kShared : kNew;
            const bool held_before = held(key, "PER_NOM").has_value();
            log << "convert the report of the year before naming the " << (which == 0 ? "shared" : "new") << " person"
                << (held_before ? " (held)" : " (lacking)") << "\n";
            if (which == 1 && !held_before) {
                if (saved_use) log << "!! the new row is gone though a saved workbook holds it\n";
                row_uses.clear();
                new_name = kOldNewName;
            }
            std::vector<std::optional<std::string>> was;
            for (const char* c : {"PER_DOM", "PER_NOM"}) was.push_back(held(key, c));
            convert(programa, master, which);
            if (which == 1) row_uses.push_back({kConverted, "", State::Saved});
            std::vector<std::optional<std::string>> now;
            for (const char* c : {"PER_DOM", "PER_NOM"}) now.push_back(held(key, c));
            if (held_before) {  // a row the year holds keeps every value; the model is unchanged
                if (now != was) log << "!! the conversion changed a row the year holds\n";
            } else if (held(kNew, "PER_NOM") != std::optional<std::string>(kOldNewName)) {
                log << "!! the new row was not added with the old year's values\n";
            }
            continue;
        }
        const int i = static_cast<int>(r.below(static_cast<uint32_t>(programs)));
        Program& me = p[i];
        if (me.left) {
            after_kill(i);
            continue;
        }
        if (!me.running) {
            if (r.below(4) == 0) {  // a closed report restored over its workbook, kept closed
                log << "restore " << i << "\n";
                put_back_left(programa, me.workbook);
                write_workbook(i, "respaldo");
                continue;
            }
            log << "open " << i << "\n";
            put_back_left(programa, me.workbook);
            me.running = true;
            continue;
        }
        switch (r.below(9)) {
            case 0:
            case 1:
            case 2: {  // an entry of one column: a value of the pool, or the one the column holds
                const int c = static_cast<int>(r.below(2));
                const std::string now = held(kShared, kColumns[c]).value_or("");
                const std::string value = r.below(3) == 0 ? now : kValues[r.below(3)];
                log << "type " << i << " " << kColumns[c] << " '" << value << "'\n";
                const std::vector<Target> t{{"PERSONA", kShared, {kColumns[c]}, {Variant(value)}}};
                Journal& j = journal(i);
                common::BaseAbierta m(master.string());
                const auto before = j.begin_entry(*m, t);
                m->execute("UPDATE PERSONA SET [" + std::string(kColumns[c]) + "] = ?" + where(kShared),
                           std::vector<Variant>{Variant(value), kShared[0].second, kShared[1].second});
                j.end_entry(*m, t, before);
                entries[c].push_back({i, value, State::Unsaved});
                break;
            }
            case 3: {  // the new person's RFC typed (made, or filled from the row), or picked in a box
                Journal& j = journal(i);
                if (!held(kNew, "PER_NOM")) {
                    if (ledger.row_kept())
                        log << "!! the new row is gone though a saved workbook holds it\n";
                    log << "make " << i << "\n";
                    row_uses.clear();
                    new_name = kMadeNewName;
                    const std::vector<Target> t{{"PERSONA", kNew, {"PER_NOM"}, {Variant(kMadeNewName)}}};
                    common::BaseAbierta m(master.string());
                    const auto before = j.begin_entry(*m, t);
                    m->execute("INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM) VALUES (?, ?, ?)",
                               std::vector<Variant>{kNew[0].second, kNew[1].second, Variant(kMadeNewName)});
                    j.end_entry(*m, t, before);
                } else {
                    log << "take " << i << "\n";
                    j.took({{"PERSONA", kNew, {}}});
                }
                row_uses.push_back({i, "", State::Unsaved});
                break;
            }
            case 4:
            case 5:
                log << "save " << i << "\n";
                write_workbook(i, "guardado");
                if (me.journal) me.journal->discard();
                me.journal.reset();
                settle(i, State::Saved);
                break;
            case 6:
                log << "close unsaved " << i << "\n";
                if (me.journal) me.journal->put_back_and_discard();
                me.journal.reset();
                me.running = false;
                settle(i, State::Gone);
                break;
            case 7:
                log << "kill " << i << "\n";
                me.journal.reset();
                me.running = false;
                me.left = true;
                settle(i, State::Gone);
                break;
            default: {  // killed in the middle of an entry, before or after its store
                const int c = static_cast<int>(r.below(2));
                const std::string value = kValues[r.below(3)];
                const bool stored = r.below(2) == 0;
                log << "kill " << i << " in the middle of typing " << kColumns[c] << " '" << value << "'"
                    << (stored ? " (stored)" : "") << "\n";
                {
                    common::BaseAbierta m(master.string());
                    journal(i).begin_entry(*m, {{"PERSONA", kShared, {kColumns[c]}, {Variant(value)}}});
                    if (stored)
                        m->execute("UPDATE PERSONA SET [" + std::string(kColumns[c]) + "] = ?" + where(kShared),
                                   std::vector<Variant>{Variant(value), kShared[0].second, kShared[1].second});
                }
                me.journal.reset();
                me.running = false;
                me.left = true;
                settle(i, State::Gone);
            }
        }
    }
    // Every program ends: those running save or close unsaved, the killed are followed up, a start.
    for (int i = 0; i < programs; ++i) {
        if (p[i].left) after_kill(i);
        if (!p[i].running) continue;
        if (r.below(2)) {
            log << "save " << i << "\n";
            write_workbook(i, "guardado");
            if (p[i].journal) p[i].journal->discard();
            settle(i, State::Saved);
        } else {
            log << "close unsaved " << i << "\n";
            if (p[i].journal) p[i].journal->put_back_and_discard();
            settle(i, State::Gone);
        }
        p[i].journal.reset();
        p[i].running = false;
    }
    log << "start\n";
    put_back_left(programa);

    std::string wrong;
    for (int c = 0; c < 2; ++c) {
        const std::string want = ledger.want(static_cast<size_t>(c), kInitial[c]);
        const std::string got = held(kShared, kColumns[c]).value_or("(no row)");
        if (got != want) wrong += std::string(kColumns[c]) + " holds '" + got + "', the model '" + want + "'\n";
    }
    const bool kept = ledger.row_kept();
    const std::optional<std::string> new_row = held(kNew, "PER_NOM");
    if (new_row.has_value() != kept)
        wrong += std::string("the new row ") + (kept ? "is gone, though a saved workbook holds it" : "stays, though no saved workbook holds it") + "\n";
    else if (new_row && *new_row != new_name)
        wrong += "the new row is named '" + *new_row + "', the model '" + new_name + "'\n";
    if (log.str().find("!!") != std::string::npos) wrong += "a step went wrong (marked !! below)\n";
    return wrong.empty() ? std::string() : wrong + "after:\n" + log.str();
}

}  // namespace korvel::data::person_journal::schedules
