// Recordset: rows read in full when opened, moved over in memory, written back by rowid.
#include <algorithm>
#include <string>

#include "platform/db/connection.h"
#include "platform/db/database.h"
#include "platform/db/errors.h"
#include "platform/text/cp1252.h"

namespace korvel::db {

using detail::Connection;
using namespace detail;

namespace {

// Every Recordset method goes through this function, so any use after close() or a move-from
// raises kErrObjectInvalid.
detail::RowSet& live(const std::unique_ptr<detail::RowSet>& rs) {
    if (!rs) throw jet_error(kErrObjectInvalid);
    return *rs;
}

// Returns the first column, in select order, whose name matches under same_name.
int field_index(const detail::RowSet& r, std::string_view name) {
    for (std::size_t k = 0; k < r.names.size(); ++k)
        if (text::same_name(r.names[k], name)) return static_cast<int>(k);
    throw jet_error(kErrItemNotFound);
}

void check_index(const detail::RowSet& r, int index) {
    if (index < 0 || index >= static_cast<int>(r.width())) throw jet_error(kErrItemNotFound);
}

// Reads the row with `rowid` of the base table into `out` (the fields in order).
template <class Out>
void reload_row(detail::RowSet& r, sqlite3_int64 rowid, Out out) {
    // A column with no origin is selected as NULL, so select positions stay equal to k.
    std::string sql = "SELECT ";
    for (std::size_t k = 0; k < r.width(); ++k)
        sql += (k ? ", " : "") + (r.origins[k].empty() ? std::string("NULL") : quote_name(r.origins[k]));
    sql += " FROM " + quote_name(r.table) + " WHERE rowid = ?";
    sqlite3_stmt* st = r.conn->prepare(sql, sql);
    sqlite3_bind_int64(st, 1, rowid);
    if (sqlite3_step(st) == SQLITE_ROW)
        for (std::size_t k = 0; k < r.width(); ++k)
            if (!r.origins[k].empty()) out[k] = read_value(st, static_cast<int>(k), r.types[k]);
    sqlite3_reset(st);
}

}  // namespace

Recordset::Recordset() = default;
Recordset::Recordset(Recordset&&) noexcept = default;
Recordset& Recordset::operator=(Recordset&&) noexcept = default;
Recordset::~Recordset() = default;

bool Recordset::is_open() const { return rs_ != nullptr; }
void Recordset::close() { rs_.reset(); }
bool Recordset::eof() const { return live(rs_).eof; }
bool Recordset::bof() const { return live(rs_).bof; }

// Any pending add or edit is abandoned. Deleted rows are skipped, and when none remain the
// position is rows() with both bof and eof set.
void Recordset::move_first() {
    auto& r = live(rs_);
    r.mode = detail::RowSet::Mode::None;
    long p = 0;
    while (p < r.rows() && r.deleted[p]) ++p;
    if (p >= r.rows()) {
        r.pos = r.rows();
        r.bof = r.eof = true;
        return;
    }
    r.pos = p;
    r.bof = r.eof = false;
    r.note_visit();
}

void Recordset::move_last() {
    auto& r = live(rs_);
    r.mode = detail::RowSet::Mode::None;
    long p = r.rows() - 1;
    while (p >= 0 && r.deleted[p]) --p;
    if (p < 0) {
        r.pos = r.rows();
        r.bof = r.eof = true;
        return;
    }
    r.pos = p;
    r.bof = r.eof = false;
    r.note_visit();
}

void Recordset::move_next() {
    auto& r = live(rs_);
    if (r.eof) throw jet_error(kErrNoCurrentRecord);
    r.mode = detail::RowSet::Mode::None;
    // With 3 rows, pos 0 and row 1 deleted, p becomes 2. From pos 2, p becomes 3, which sets eof
    // and leaves pos at rows().
    long p = r.pos + 1;
    while (p < r.rows() && r.deleted[p]) ++p;
    r.bof = false;
    r.pos = p;
    if (p >= r.rows()) {
        r.pos = r.rows();
        r.eof = true;
        return;
    }
    r.note_visit();
}

void Recordset::move_previous() {
    auto& r = live(rs_);
    if (r.bof) throw jet_error(kErrNoCurrentRecord);
    r.mode = detail::RowSet::Mode::None;
    long p = r.pos - 1;
    while (p >= 0 && r.deleted[p]) --p;
    r.eof = false;
    r.pos = p;
    if (p < 0) {
        // Before the first row the position is -1, the mirror of rows() at the end.
        r.pos = -1;
        r.bof = true;
    }
}

long Recordset::record_count() const {
    auto& r = live(rs_);
    // A table-type set counts every row not deleted. Other types report only rows visited so far,
    // so with 10 rows and 3 visited the count is 3.
    if (r.type == RecordsetType::Table) return r.live_total();
    return std::min(r.visited, r.live_total());
}

int Recordset::field_count() const { return static_cast<int>(live(rs_).width()); }

const std::string& Recordset::field_name(int index) const {
    auto& r = live(rs_);
    check_index(r, index);
    return r.names[index];
}

FieldType Recordset::field_type(int index) const {
    auto& r = live(rs_);
    check_index(r, index);
    // Columns whose type is unknown are reported as Text.
    return r.types[index].value_or(FieldType::Text);
}

const Variant& Recordset::field(int index) const {
    auto& r = live(rs_);
    check_index(r, index);
    // During add or edit, the buffer is read instead of the row. It holds Nulls for a new row and
    // copies of the current row's values for an edit.
    if (r.mode != detail::RowSet::Mode::None) return r.buffer[index];
    if (r.bof || r.eof || r.deleted[r.pos]) throw jet_error(kErrNoCurrentRecord);
    // Cells are stored row by row. With width 3, pos 2 and index 1, the slot is 2*3+1 = 7.
    return r.cells[static_cast<std::size_t>(r.pos) * r.width() + index];
}

const Variant& Recordset::field(std::string_view name) const { return field(field_index(live(rs_), name)); }

void Recordset::add_new() {
    auto& r = live(rs_);
    if (!r.updatable()) throw jet_error(kErrReadOnly);
    r.conn->require_open();
    r.mode = detail::RowSet::Mode::Add;
    r.buffer.assign(r.width(), Variant::null());
    // Only fields marked dirty by set_field are written by update().
    r.dirty.assign(r.width(), 0);
}

void Recordset::edit() {
    auto& r = live(rs_);
    if (!r.updatable()) throw jet_error(kErrReadOnly);
    r.conn->require_open();
    if (r.bof || r.eof || r.deleted[r.pos]) throw jet_error(kErrNoCurrentRecord);
    r.mode = detail::RowSet::Mode::Edit;
    r.buffer.clear();
    for (std::size_t k = 0; k < r.width(); ++k) r.buffer.push_back(r.cells[r.pos * r.width() + k]);
    r.dirty.assign(r.width(), 0);
}

void Recordset::set_field(int index, Variant value) {
    auto& r = live(rs_);
    check_index(r, index);
    if (r.mode == detail::RowSet::Mode::None) throw jet_error(kErrUpdateWithoutEdit);
    // Columns without an origin table column cannot be written back.
    if (r.origins[index].empty()) throw jet_error(kErrReadOnly);
    r.buffer[index] = std::move(value);
    r.dirty[index] = 1;
}

void Recordset::set_field(std::string_view name, Variant value) {
    set_field(field_index(live(rs_), name), std::move(value));
}

void Recordset::update() {
    auto& r = live(rs_);
    if (r.mode == detail::RowSet::Mode::None) throw jet_error(kErrUpdateWithoutEdit);
    auto& c = *r.conn;
    c.require_open();
    std::vector<Variant> values;
    std::string sql;
    if (r.mode == detail::RowSet::Mode::Add) {
        std::string cols, marks;
        for (std::size_t k = 0; k < r.width(); ++k) {
            // Only assigned fields are inserted, so the table supplies defaults for the rest. With
            // none assigned, DEFAULT VALUES is used.
            if (!r.dirty[k]) continue;
            cols += (cols.empty() ? "" : ", ") + quote_name(r.origins[k]);
            marks += marks.empty() ? "?" : ", ?";
            values.push_back(for_column(r.buffer[k], r.types[k]));
        }
        sql = cols.empty() ? "INSERT INTO " + quote_name(r.table) + " DEFAULT VALUES"
                           : "INSERT INTO " + quote_name(r.table) + " (" + cols + ") VALUES (" + marks + ")";
    } else {
        std::string sets;
        for (std::size_t k = 0; k < r.width(); ++k) {
            if (!r.dirty[k]) continue;
            sets += (sets.empty() ? "" : ", ") + quote_name(r.origins[k]) + " = ?";
            values.push_back(for_column(r.buffer[k], r.types[k]));
        }
        // An edit that changed nothing runs no statement and just leaves edit mode.
        if (sets.empty()) {
            r.mode = detail::RowSet::Mode::None;
            return;
        }
        sql = "UPDATE " + quote_name(r.table) + " SET " + sets + " WHERE rowid = ?";
        // This value only reserves the last parameter for the rowid. It is bound again below as a
        // 64-bit integer, so the rowid does not pass through a double.
        values.push_back(static_cast<double>(r.rowids[r.pos]));
    }
    sqlite3_stmt* st = c.prepare(sql, sql);
    bind_all(c, st, values);
    if (r.mode == detail::RowSet::Mode::Edit) sqlite3_bind_int64(st, static_cast<int>(values.size()), r.rowids[r.pos]);
    step_to_end(c, st, sql);
    if (r.mode == detail::RowSet::Mode::Add) {
        // The new row is read back so its cells hold what the table stored, including defaults. It
        // is appended after the last row rather than at the current position.
        sqlite3_int64 rowid = sqlite3_last_insert_rowid(c.db);
        std::vector<Variant> row(r.width(), Variant::null());
        reload_row(r, rowid, row.begin());
        for (auto& v : row) r.cells.push_back(std::move(v));
        r.rowids.push_back(rowid);
        r.deleted.push_back(0);
        ++r.visited;
        if (r.eof) r.pos = r.rows();  // at EOF (or in an empty set) the position stays past the end
    } else {
        std::vector<Variant> row;
        // Seeded with the old cells, so columns without an origin keep their values, and so does
        // every column if the row cannot be read back.
        for (std::size_t k = 0; k < r.width(); ++k) row.push_back(r.cells[r.pos * r.width() + k]);
        reload_row(r, r.rowids[r.pos], row.begin());
        for (std::size_t k = 0; k < r.width(); ++k) r.cells[r.pos * r.width() + k] = std::move(row[k]);
    }
    // Reached only when the statement ran. If a step above throws, the mode and buffer are kept,
    // so update() can be retried or cancel_update() called.
    r.mode = detail::RowSet::Mode::None;
}

void Recordset::cancel_update() {
    auto& r = live(rs_);
    if (r.mode == detail::RowSet::Mode::None) throw jet_error(kErrUpdateWithoutEdit);
    // Leaving the mode is enough to discard the buffer, because field() reads the stored row
    // again.
    r.mode = detail::RowSet::Mode::None;
}

void Recordset::remove() {
    auto& r = live(rs_);
    if (!r.updatable()) throw jet_error(kErrReadOnly);
    auto& c = *r.conn;
    c.require_open();
    if (r.bof || r.eof || r.deleted[r.pos]) throw jet_error(kErrNoCurrentRecord);
    std::string sql = "DELETE FROM " + quote_name(r.table) + " WHERE rowid = ?";
    sqlite3_stmt* st = c.prepare(sql, sql);
    sqlite3_bind_int64(st, 1, r.rowids[r.pos]);
    step_to_end(c, st, sql);
    // The row is marked rather than erased, so positions, cells and rowids stay aligned. The
    // position stays on it, and field(), edit() and remove() raise kErrNoCurrentRecord until a
    // move.
    r.deleted[r.pos] = 1;
    ++r.ndeleted;
    if (r.visited > 0) --r.visited;
    r.mode = detail::RowSet::Mode::None;
}

}  // namespace korvel::db
