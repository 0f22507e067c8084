#pragma once
// The journal of what a workbook's entries on its person sheets changed in the master database
// since the workbook was last saved, kept on disk so that no end of the program (a quit, a
// crash, a kill) leaves the master database holding what the workbook's file never held.
//
// States of one workbook's journal:
//   1. Empty: no entry since the workbook's last save (or its open) touched the master
//      database; no file.
//   2. Kept: the first entry that touches a row notes the row as it was (`before`: the last
//      save's) in a file of the program folder's "DiarioPersonas/" ("diario-" + six characters +
//      ".txt", its owner's only), which the program makes and holds (files::Hold) while the
//      workbook is open. Every entry appends the whole journal to it, flushed, twice: before the
//      master database is written (`pending`: the columns the entry writes) and once it is
//      written (`after`, and `written`: the columns an entry changed). The file starts anew in
//      a second file once it passes kJournalRewrite.
//   3. Saved (`discard`): the workbook was written to its file: the file goes, back to 1.
//   4. Discarded (`put_back_and_discard`): the workbook left its application unsaved: its rows
//      go back (`put_back`), then the file goes.
//   5. Left: the program ended without 3 or 4: the file stays, held by nobody. The next open of
//      that workbook, or the next start of a program on that program folder
//      (`put_back_left`), puts its rows back as 4 does and removes it, unless the workbook's
//      file was replaced since the journal began (saved in the moment before the journal
//      went): then the file only goes. A workbook gone or moved since saved nothing: its
//      journal goes back all the same (and a report's deletion puts its journal back first).
//
// The rule kept: once every program has ended, each person column holds the value of the
// latest entry, in the order the entries were made, whose workbook was saved after it; where
// there is none, the value before all of them. A row entries made stays while a workbook that
// made it or took it was saved after that.
//
// A row one workbook's entries made unsaved may be taken by another workbook (its sheet filled
// from the row when its RFC was typed there, or the person picked in its box): the taker notes
// it (`took`) in a file of its own in the same folder ("tomada-" ... ".txt"), held while its
// journal lives. A put-back leaves such a row standing while the taker runs or once the
// taker's workbook was saved since; a note whose workbook is seen saved since when it is about to
// be opened, deleted or replaced says so for good (its mark "guardada"), since afterwards the
// workbook cannot tell. A taker that left unsaved removes its notes, and the row
// with them when its maker's journal is gone unsaved and no other taker keeps it; an open of
// the taker's workbook, or a start, does the same for a taker whose program ended. A note
// stands for one making of the row: the notes of a row go with it (a row made again later is
// nobody's taken row), and once its maker or a taker is saved the row is saved for good and its
// other notes go.
//
// An entry that types a value another workbook's journal left unsaved in that column (or was
// writing when its program ended) notes so in the same kind of file, with the value beneath
// that journal's entry: the value is this workbook's too, and that journal's put-back, which
// cannot tell the two apart, leaves it (or goes back to it) while the note is kept.
//
// Each column an entry writes names its latest writer in a stamp of the same folder ("sello-" +
// a hash of the table, key and column + ".txt"), from before the store ("pendiente") and once the
// entry is over ("fin"): a put-back leaves a column another workbook's later entry wrote, though
// it typed the same value, and an entry over another's later entry of the same value notes the
// column anew. A stamp of an entry under way also names the writers before it (down to one whose
// entry was over, the same workbook's own included): a put-back leaves a column whose latest
// finished writer since its own entry is another workbook, and where several journals left the
// value a column holds, the chain noted beneath it is the latest writer's. A put-back that
// changes a column names as its writer the journal whose standing entry it goes back to, where
// known, or none.
// A workbook that types another value in a column drops its own notes, since its
// last save, of a value typed again there. Stamps go when no journal is left; a column without
// one (a folder of the build before) is judged by its value alone.
//
// A journal put back while another journal's chain or a note names it leaves an empty mark
// ("devuelto-" + its id + ".txt"): its workbook saved or restored later does not count as
// having saved its entries. A mark goes once nothing names it.
//
// A journal is held by its id: while a live program holds one file of a journal, every file
// that carries the same id (a copy under another name) is passed over too.
//
// Putting back goes column by column: a column that an entry of the workbook wrote, and that
// still holds what the workbook left, goes back to what it held before the workbook's entries
// there (noted anew when another program wrote the column between two of them); so does a
// column an entry under way was writing that holds what that entry writes (noted before the
// store, where known). A column that another program changed since stands. A row the entries
// made goes away unless another program changed it since; then it stays as it is.
//
// What a column held before may itself be another workbook's unsaved entry: then the journal
// notes, beneath it, what that workbook's journal notes beneath its own (`Beneath`), a chain
// down to a value a saved workbook or a standing write left. Putting back walks the chain: a
// value stands while the program of the journal that wrote it runs, or its workbook's file was
// saved since the journal began (and the journal was not put back), or another workbook typed
// it again and keeps it; otherwise its workbook left it unsaved (a journal an ended program
// left goes back too) and the value beneath is taken. So "No", a kill and a crash never bring
// back what no saved workbook held.
//
// The journals' folder must be a folder of the program folder's own: a link there (to a user's
// folder, say) is refused and named, in the log and by the start to the user; nothing there is
// read, renamed or written, and no entry can be journaled (so none is stored) until it goes.
//
// The journal is input like any file: a file of "DiarioPersonas/" is taken only when each of
// its lines carries the journal's mark and names only the person tables of one of the program
// folder's own master databases, each row by its table's whole key, and only that table's
// columns, each value of the column's kind (text, valid and without NUL, in a text column; a
// number, a date or a yes/no in the others; Null in any). Any other file there is set aside
// under a name of its own (".apartado") and named in the log, the master databases untouched.
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/files.h"
#include "platform/text/variant.h"

namespace korvel::db {
class Database;
}

namespace korvel::data::person_journal {

// Where a journal starts a new file, in bytes.
inline constexpr std::size_t kJournalRewrite = 256 * 1024;

// The key of rows of a table: column and value pairs.
using KeyValues = std::vector<std::pair<std::string, Variant>>;

// " WHERE [c1] = ? AND [c2] = ?" for `key`, and its values in that order.
std::string where(const KeyValues& key);
std::vector<Variant> values_of(const KeyValues& key);
// The same columns with the same values, as text.
bool same_key(const KeyValues& a, const KeyValues& b);

// The rows of a table that one key names, each as its values in the table's column order.
struct Rows {
    std::vector<std::string> columns;
    std::vector<std::vector<Variant>> values;
    bool operator==(const Rows&) const = default;
};
// Throws the database's VbError.
Rows read_rows(db::Database& m, const std::string& table, const KeyValues& key);
// Replaces the rows `key` names by `rows`. Throws the database's VbError.
void write_rows(db::Database& m, const std::string& table, const KeyValues& key, const Rows& rows);

// The rows of one table and key that an entry writes, the columns it writes there and, when
// known, the value it writes in each (in the order of `columns`).
struct Target {
    std::string table;
    KeyValues key;
    std::vector<std::string> columns;
    std::vector<Variant> values = {};
};

// What lies beneath a column's `before` (or beneath the link above it) when that value was
// another workbook's unsaved entry: that workbook's journal (its id), its file and the file's
// mark when the journal began, and the value beneath its entry. A link with no file and the mark
// `kSavedWriter` names a workbook whose entry of that value was saved: the value stands.
inline constexpr const char* kSavedWriter = "guardado";
struct Beneath {
    std::string column;
    std::string journal;
    std::string workbook;
    std::string mark;
    Variant value;
};

// One set of rows the workbook's entries touched.
struct Touched {
    std::string table;
    KeyValues key;
    Rows before;                       // each column as it was before the workbook first wrote it
    Rows after;                        // as its entries left them
    std::vector<std::string> written;  // columns an entry of the workbook changed
    std::vector<std::string> pending;  // columns the entry under way writes
    std::vector<Beneath> beneath;      // outermost first, per column
    Rows writing = {};                 // what the entry under way writes in them, where known
};

// A value a workbook typed again over the unsaved entry of another workbook's journal
// (`journal`) in one column of one row, and keeps (its program runs, or it was saved since),
// with the value beneath that journal's entry.
struct Kept {
    std::string journal;
    std::string table;
    KeyValues key;
    std::string column;
    Variant under;
    Variant value;
};

// The tables a journal may name, with each one's whole key.
struct PersonTable {
    const char* table;
    std::vector<const char*> key;
};
extern const PersonTable kPersonTables[4];

// Puts `touched` back into `m`, in one transaction, as told above; `journals` are the ids of the
// journals on disk. Throws the database's VbError, and VbError kErrInvalidProcedureCall for rows
// that are not a person table's by its whole key or columns the table lacks, before changing
// anything.
// `taken` are the rows made by the entries that another workbook took and keeps: they stay.
// `gone_back` are the ids of journals put back since: their workbooks never saved their entries.
// `kept` are the values other workbooks typed again over a journal's unsaved entry and keep:
// they stand as a saved value does. `own` is the id of the journal of `touched`; `folder`, the
// journals' folder, holds each column's latest writer (its stamp), which tells this journal's
// entry from another's of the same value (without it, a column is judged by its value alone).
void put_back(db::Database& m, const std::vector<Touched>& touched, const std::vector<std::string>& journals,
              const std::vector<Target>& taken = {}, const std::vector<std::string>& gone_back = {},
              const std::vector<Kept>& kept = {}, const std::string& own = {},
              const std::filesystem::path& folder = {});

// The journal of one open workbook.
class Journal {
public:
    // The journal of the workbook whose file is `workbook` ("" for one never saved) and whose
    // entries reach the master database `master` (a file of its program folder).
    Journal(std::filesystem::path workbook, std::filesystem::path master);
    // Closes its file, which stays for the next open of the workbook or the next start.
    ~Journal();
    Journal(Journal&&) noexcept;
    Journal& operator=(Journal&&) noexcept;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::filesystem::path& master() const { return master_; }
    const std::vector<Touched>& touched() const { return touched_; }

    // An entry is about to write `targets` of `m` (the master database): notes each row the
    // journal does not hold yet as it is now (its last save's), marks the columns pending and
    // writes the journal to disk. Returns the rows as they are now, one for each target.
    // Throws VbError when the journal cannot be written (runtime_error, naming it, when the
    // journals' folder is a link): nothing may be stored then.
    std::vector<Rows> begin_entry(db::Database& m, const std::vector<Target>& targets);
    // The entry begun is over, stored or not: reads what it left in `m`, notes the columns
    // it changed (from `now`, begin_entry's result) and writes the journal. Never throws: a
    // journal that cannot be written keeps its pending columns on disk, which go back.
    void end_entry(db::Database& m, const std::vector<Target>& targets, const std::vector<Rows>& now);
    // The workbook's sheet filled from `rows` (a Target's table and key): each that another
    // workbook's entries made unsaved is noted as taken by this workbook. Never throws.
    void took(const std::vector<Target>& rows);
    // The workbook is saved: the journal is emptied and its file goes; its notes of rows taken
    // stay. Never throws.
    void discard();
    // The workbook left unsaved: its rows go back, then its file goes. Never throws (a failure
    // is logged, and the file stays for the next start).
    void put_back_and_discard();

private:
    void write();
    void close_file();
    void note_take(const std::string& line);
    // On a save: the notes of values this workbook typed again over another's entry and saved
    // before (not `mine`, this journal's own) go where this journal's entries wrote another
    // value in that column, which the save now keeps in its place.
    void drop_superseded_takes(const std::vector<std::filesystem::path>& mine);

    std::filesystem::path workbook_, master_;
    std::string id_;    // the journal's own, kept in its every file
    std::string mark_;  // the workbook's file as the journal began (file_mark)
    std::vector<Touched> touched_;
    std::filesystem::path file_;
    files::Hold hold_;
    int fd_ = -1;
    std::size_t size_ = 0;
    std::vector<std::pair<std::filesystem::path, files::Hold>> notes_;  // rows taken, held
};

// A value of the master database that another workbook's entries wrote and that workbook has
// not saved: its program runs, or ended and left its journal to be put back.
struct Unsaved {
    std::string table;
    KeyValues key;
    std::string column;
    Variant value;
    std::filesystem::path workbook;
};
// The values of `m` (the master database file `master` of its program folder) that workbooks
// other than `workbook` hold unsaved; a row another workbook made counts only while `workbook`
// has not taken it. Never throws: nothing is found when the journals cannot be read.
std::vector<Unsaved> unsaved_elsewhere(db::Database& m, const std::filesystem::path& master,
                                       const std::filesystem::path& workbook);

// Why the journals' folder of the program folder `programa` is refused (it is a link), in the
// user's words; "" when it is not.
std::string folder_refusal(const std::filesystem::path& programa);

// Puts back the journals that ended programs left in the program folder `programa`: every
// one (a start), or only those of the workbook `workbook` (its open). What a live program
// holds is passed over; a file that is not wholly a journal is set aside. Never throws.
void put_back_left(const std::filesystem::path& programa, const std::filesystem::path& workbook = {});

}  // namespace korvel::data::person_journal
