#pragma once
// The three person sheets of a report workbook (Contribuyente, Contador, Representante) and the
// people of the fiscal year's master database behind them, as the template's macro module
// keeps them in step.
//
// What the user types on a person sheet is carried into the master database, keyed by the
// sheet's RFC, where the package takes its people from: from 2008 directly, in one
// transaction; before 2008 through the writers of the report data object "Tessar.clsExcel"
// (GuardaContribuyente, GuardaContador and GuardaDespacho, GuardaRepresentante and
// GuardaRepresentante2, GuardaContribuyente2). Both roads write the columns of one table of
// destinations: each table a sheet reaches, its key and the columns that take the sheet's
// fields (the firm's RFC also names the firm on the accountant, PERSONA.DES_DES).
//
// Every report of the year shares a person's row (and a firm's): an entry writes into a row the
// master database holds only the columns of the cells the user changed, never a value the sheet
// merely shows; a row it makes takes every field of the sheet. An RFC typed for a person of the
// sheet's kind that the master holds (or a firm's RFC for a firm it holds) fills the sheet from
// the master and writes nothing over it.
//
// States:
//   1. After every entry the sheet, the master database and the package agree: a value the
//      store cannot keep is refused before anything is stored, and the rest is stored as typed.
//   2. What the store cannot keep is asked of the store: each value of the sheet is written
//      into every column it reaches, in a transaction that is never committed, and read back.
//      A value the database refuses (too wide, of the wrong kind, required) or would keep
//      otherwise than typed is refused, and so is a code that is not an entry of its list (a
//      state, a nationality; a whole number in the list's range stands for its entry).
//   3. A refused cell goes back to what it held before the entry (the cell the user changed)
//      or else to what the master database holds for the sheet's stored person, never to
//      anything looked up by the refused value; one message names each refused cell.
//   4. A workbook's entries are journaled on disk, before each is stored, until the workbook
//      is saved (`saved`; data/person_journal.h). When it leaves its application unsaved
//      (`closed`: "No" to the save question, or a quit), or the program ended without either
//      (the next `opened` of the workbook, or the next start), every column they changed goes
//      back to what it held before the workbook wrote it (never to another workbook's unsaved
//      entry that has gone), so that the master database again holds what saved workbooks show;
//      a column that another program changed since stands. A store that fails part-way is
//      undone at once.
//
// A failure to store tells the user the sheet and, in Spanish, the cause; the typing stands.
// Everything here runs on the thread of the workbook's window.
#include <string>
#include <vector>

#include "platform/text/variant.h"

namespace korvel::db {
class Database;
}
namespace korvel::xl {
class Workbook;
class Worksheet;
class Range;
class Control;
}  // namespace korvel::xl

namespace korvel::data::person_sheets {

// The workbook's fiscal year (Contribuyente H1); 0 when it holds none.
int year_of(xl::Workbook& wb);

// Before 2008: lists in each person sheet's box the RFCs of the master database's people of its
// kind, keeping the entry the box shows while that person is there.
void list_boxes(xl::Workbook& wb);
// Before 2008: fills each person sheet from the person its box shows.
void fill_from_boxes(xl::Workbook& wb);
// Before 2008: a person chosen in the sheet's own box ("cbo" + sheet) fills the sheet.
void chosen(xl::Workbook& wb, xl::Worksheet& sheet, xl::Control& box);

// Every year: fills each person sheet whose RFC the open master database `master` holds for the
// sheet's kind with what it holds (the person as the package takes it), its boxes showing the
// entries; a sheet whose person it lacks stays as it is. Throws the database's VbError.
void show_master(xl::Workbook& wb, db::Database& master);

// A field of a person sheet that shows otherwise than the master database holds for the sheet's
// person (another report that shares the person changed it since this workbook was saved), or a
// value that the package's Windows-1252 files cannot hold.
struct Difference {
    std::string sheet;
    std::string cell;   // "C15"
    std::string label;  // the row's caption, "" without one
    std::string on_sheet;
    std::string in_master;
    std::string why;  // for a value the files cannot hold, in place of what the master holds
};
// One line per field: sheet, cell and caption, then what each side holds (or why).
std::string describe(const std::vector<Difference>& found);

// The fields of the person sheets whose people the open master database `master` holds (by
// the sheet's RFC and kind, the firm by the accountant's) with other values than the sheets show,
// as the package takes them; compared as stored (an RFC in upper case, a state by its place).
// Throws the database's VbError.
std::vector<Difference> differences(xl::Workbook& wb, db::Database& master);
// The fields of the person sheets whose master value (in `master`, the open database of the file
// `master_file`) another report holds unsaved: another program has it open with that entry, or
// ended and left it to be put back. No such value is signed until its report is saved or let go.
std::vector<Difference> held_unsaved(xl::Workbook& wb, db::Database& master, const std::string& master_file);
// The person sheets' values that the package's Windows-1252 files cannot hold.
std::vector<Difference> outside_cp1252(xl::Workbook& wb);

// An entry the user made on `sheet` (`target` held `before`): when `sheet` is a person sheet
// and `target` reaches its value column, refuses what the store cannot keep and stores the rest
// (see above). Tells the user of a refusal or a failure itself; never throws.
void entered(xl::Workbook& wb, xl::Worksheet& sheet, const xl::Range& target, const Variant& before);

// The workbook was written to its file: its entries so far are what the file holds.
void saved(xl::Workbook& wb);
// The workbook left its application: entries made since its last save are undone in the
// master database. Never throws.
void closed(xl::Workbook& wb);
// The workbook was opened: what a program that ended with it unsaved left in the master
// database goes back first. Opened for the user (a visible application), its person sheets then
// show what the master database holds, which the package takes, and the user is told once which
// fields another report changed since this one was saved. Never throws.
void opened(xl::Workbook& wb);

}  // namespace korvel::data::person_sheets
