#pragma once
// Internal state of the object model, shared by its units and the file code. Not part of the
// layer's surface: callers use application.h, workbook.h, worksheet.h and range.h.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/text/variant.h"
#include "platform/xl/application.h"
#include "platform/xl/calc/calc.h"
#include "platform/xl/control.h"
#include "platform/xl/lock_file.h"
#include "platform/xl/macros.h"
#include "platform/xl/range.h"
#include "platform/xl/workbook.h"

namespace korvel::xl::detail {

// Cell format; cells hold an index into the workbook's table of distinct formats.
struct Style {
    std::string number_format = "General";
    bool locked = true, hidden = false, wrap = false, add_indent = false, shrink = false;
    int16_t vertical = kXlBottom;
    int16_t orientation = kXlHorizontal;
    int16_t fill = kXlColorIndexNone;  // palette index 1..56 of a solid background
    uint8_t borders = 0;               // kBorder* edges that carry a line
    // The horizontal alignment, as the format names it (kHorizontalNames; 0 general), and its indent.
    uint8_t horizontal = 0;
    uint8_t indent = 0;
    // The font, an index into the table's fonts (0 the workbook's default).
    uint16_t font = 0;
    // The lines of the edges as a file drew them (StyleTable::border; 0: thin lines on `borders`).
    uint16_t border = 0;
    bool operator==(const Style&) const = default;
};
// The horizontal alignments a format names, by Style::horizontal.
inline constexpr const char* kHorizontalNames[] = {"general", "left",    "center",           "right",
                                                   "fill",    "justify", "centerContinuous", "distributed"};
struct StyleHash {
    size_t operator()(const Style& s) const;
};
class StyleTable {
public:
    StyleTable();  // index 0 is the default format
    uint32_t intern(const Style& s);
    const Style& get(uint32_t i) const { return styles_[i]; }
    size_t size() const { return styles_.size(); }
    // Whether the number format shows a date (then numbers read back as dates).
    bool is_date(uint32_t i) const { return date_[i]; }
    // Whether the number format is "@": text typed into such a cell stays text.
    bool is_text(uint32_t i) const { return text_[i]; }

    // Fonts and edge lines are kept as the file wrote them (one XML element each, its
    // namespaces declared on it), so that a save writes them back as they were. Font 0 is the
    // workbook's default (kDefaultFont unless its file named another); border 0 is none kept.
    static constexpr const char* kDefaultFont = "<font><sz val=\"11\"/><name val=\"Calibri\"/></font>";
    uint16_t intern_font(const std::string& xml) { return fonts_.intern(xml); }
    uint16_t intern_border(const std::string& xml) { return borders_.intern(xml); }
    // Makes `xml` font 0, where no other font was added yet.
    void set_default_font(const std::string& xml) { fonts_ = KeptTable(xml); }
    const std::vector<std::string>& fonts() const { return fonts_.items; }
    const std::string& border(uint16_t i) const { return borders_.items[i]; }
    // The formats that conditional formats name (the styles part's <dxfs>), as the file wrote
    // them; empty when none.
    std::string differential;

private:
    struct KeptTable {
        explicit KeptTable(const std::string& first) : items{first}, index{{first, 0}} {}
        // The index of `xml`, added when missing; past 65,535 entries, 0.
        uint16_t intern(const std::string& xml);
        std::vector<std::string> items;
        std::unordered_map<std::string, uint16_t> index;
    };
    KeptTable fonts_{kDefaultFont}, borders_{std::string()};
    std::vector<Style> styles_;
    std::vector<bool> date_, text_;
    std::unordered_map<Style, uint32_t, StyleHash> index_;
};
bool is_date_format(std::string_view fmt);

struct BookData;

// A formula of one cell, at a stable address so the dependency index can point at it. While it
// is indexed it knows its workbook, and leaves the index and the dirty set when destroyed, so
// no list outlives the cell it points at.
struct FormulaCell {
    FormulaCell() = default;
    FormulaCell(const FormulaCell&) = delete;
    FormulaCell& operator=(const FormulaCell&) = delete;
    ~FormulaCell();
    BookData* book = nullptr;  // set while indexed
    Worksheet* sheet = nullptr;
    int32_t row = 0, col = 0;
    calc::Formula formula;
    std::vector<calc::RangeRef> refs;  // references with the sheet filled in
    uint8_t state = 0;                 // 0 current, 1 dirty, 2 being visited
    bool cyclic = false;
    bool array = false;  // an array formula (operators work over blocks)
    // The result the file gave is kept through every recalculation: the formula calls a
    // function the calculator does not know, so it would only give #NAME?.
    bool kept = false;
    // Where the cell of an array formula lies in its block (see BookData::array_blocks): every
    // cell of the block holds the block's formula and shows its own value of the result.
    uint16_t block_row = 0, block_col = 0;
    // What the formula was charged against the cap on what a workbook's formulas build (see
    // FileCounts::built_by): counted in BookData::formula_built while it is indexed.
    uint32_t charged = 0;
    // Its place on the stack of a walk of precedents while it is on it (state 2), so that a
    // formula reached again is found there at once.
    uint32_t depth = 0;
};

// One stored cell in 24 bytes: a million of these make a large report, and every byte of
// them is memory touched while reading, capturing and saving it. The value is held compactly
// and turned into a Variant where it is read:
//   a number or a date (its serial), bit for bit; a Boolean; an error code;
//   text of up to 8 bytes in place; text of the workbook's shared table by address (the table
//   outlives its cells, see BookData::shared_text); longer text in one allocation of its own;
//   any rarer subtype (a formula's Currency or Integer result, ...) as a Variant of its own.
// Cells move but do not copy: a cell owns its text and its formula.
class Cell {
public:
    Cell() = default;
    // A number, its value made in place (the reader makes a million of these).
    Cell(int32_t c, uint32_t s, double number) : style(s), col(static_cast<uint16_t>(c)), kind_(Kind::Number) {
        payload_.number = number;
    }
    Cell(Cell&& o) noexcept;
    Cell& operator=(Cell&& o) noexcept;
    ~Cell() {
        if (kind_ >= Kind::Long) release();  // only these own memory
    }

    std::unique_ptr<FormulaCell> formula;  // null for constants
    uint32_t style = 0;
    uint16_t col = 0;

private:
    // Long and Other, last, are the kinds that own memory.
    enum class Kind : uint8_t { Empty, Number, Date, Boolean, Error, Short, Shared, Long, Other };
    Kind kind_ = Kind::Empty;
    uint8_t short_size_ = 0;  // of Short text

public:
    // The value as callers see it (constant, or the formula's last result), without the date
    // view of its format (see cell_value).
    Variant value() const;
    void set_value(const Variant& v);
    void set_value(double number) {
        if (kind_ >= Kind::Long) release();
        payload_.number = number;
        kind_ = Kind::Number;
    }
    // Text of the workbook's shared table, held by address: `text` must outlive the cell.
    void set_shared_text(const Variant* text) {
        release();
        payload_.shared = text;
        kind_ = Kind::Shared;
    }
    // Text held as it is, never read as a number or a date.
    void set_text(std::string_view s);
    void clear_value() { release(); }
    // Takes the value of `from`, which is left empty.
    void take_value(Cell& from) noexcept;

    VarType type() const;
    // The text held, viewed where the cell keeps it (valid while the cell is left unchanged);
    // empty when the value is no text.
    std::string_view text_view() const;
    bool is_empty() const { return kind_ == Kind::Empty; }
    bool is_error() const { return kind_ == Kind::Error; }
    bool is_bool() const { return kind_ == Kind::Boolean; }
    // The number held (not a date), or nullptr, for tight numeric loops.
    const double* if_double() const { return kind_ == Kind::Number ? &payload_.number : nullptr; }

private:
    // Text longer than fits in place: its length, its bytes following in the same block.
    struct LongText {
        size_t size;
        const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
    };
    void release() noexcept;

    union Payload {
        double number;          // Number, Date
        bool boolean;           // Boolean
        int32_t error;          // Error, its CellError code
        char text[8];           // Short, its length in short_size_
        const Variant* shared;  // Shared
        LongText* owned;        // Long
        Variant* other;         // Other
    } payload_{.number = 0};
};
static_assert(sizeof(Cell) == 24, "a cell is three words: value, formula, format and column");

// Cells of one row, ordered by column.
struct Row {
    std::vector<Cell> cells;
    Cell* find(int32_t col);
    const Cell* find(int32_t col) const;
    Cell& get(int32_t col);  // adds an empty cell when missing
};

// A sheet's rows by number. The row found last is remembered, so that reading or writing a
// row cell after cell looks it up once, and the row after it is the next node, so that rows
// read one after the other are not searched for. Removing rows forgets it: the members below
// stand in for the map's own, and nothing else removes or renumbers a row (an insertion leaves
// the remembered node and its order valid).
class RowMap : public std::map<int32_t, Row> {
public:
    using Base = std::map<int32_t, Row>;
    RowMap() = default;
    RowMap(const RowMap&) = delete;
    RowMap& operator=(const RowMap&) = delete;
    // Frees the rows' cells in row order, mostly the order they were made in, so that each
    // free finds its neighbours in cache; the map's own teardown goes node by node elsewhere.
    ~RowMap() {
        for (auto& entry : *this) std::vector<Cell>().swap(entry.second.cells);
    }
    // The row of that number, or nullptr.
    Row* row(int32_t number) {
        if (last_) {
            if (last_number_ == number) return last_;
            if (last_number_ < number && number - last_number_ == 1) {
                const auto next = std::next(last_it_);
                // Nothing lies between the remembered row and the next node.
                if (next == end() || next->first != number) return nullptr;
                return remember(next);
            }
        }
        auto it = Base::find(number);
        return it == end() ? nullptr : remember(it);
    }
    Row* remember(Base::iterator it) {
        last_it_ = it;
        last_number_ = it->first;
        return last_ = &it->second;
    }
    template <class... A>
    auto erase(A&&... a) {
        last_ = nullptr;
        return Base::erase(std::forward<A>(a)...);
    }
    template <class... A>
    auto extract(A&&... a) {
        last_ = nullptr;
        return Base::extract(std::forward<A>(a)...);
    }
    void clear() noexcept {
        last_ = nullptr;
        Base::clear();
    }
    void swap(RowMap&) = delete;

private:
    Row* last_ = nullptr;
    Base::iterator last_it_;
    int32_t last_number_ = 0;
};

struct ColumnInfo {
    double width = 0;
    bool hidden = false;
    uint32_t style = 0;  // the format of the column's empty cells, as another program's file gave it
};

// A protection; after it is lifted (on false) its hash stays, so that protecting again with the
// same password can keep its salt.
struct Protection {
    bool on = false;
    std::string algorithm, hash, salt;  // base64
    uint32_t spin = 0;
};

struct Area {
    int32_t row1, col1, row2, col2;
    bool operator==(const Area&) const = default;
};

// The numbers of one column as flat arrays, for sums over long blocks (see calc.h).
struct ColumnCache {
    std::vector<double> value;
    std::vector<uint8_t> number;
    int32_t first_row = 0;
    bool usable = true;  // false when the column holds an error, or the sheet is sparse
    bool valid = false;
};

// What the layer does not read of a sheet that another program made, kept whole to be written
// back as it was: the part of its cells' comments and the drawing that shows them (the part its
// legacyDrawing names), as their bytes; empty when it has none.
struct KeptComments {
    std::string comments, drawing;
    std::string drawing_id;  // the relationship its legacyDrawing names, while the sheet is read
};

// A relationship of a part that the layer keeps for what it does not read: its id, type, and
// target (a part's name in the package, or an address outside it when `external`).
struct KeptRelation {
    std::string id, type, target;
    bool external = false;
};

// An element of a part kept as the file wrote it (kept_xml), with its place among the part's
// elements in the order the format requires (`rank`: elements of a rank are written in the
// order read, after those of lower ranks).
struct KeptElement {
    int rank = 0;
    std::string xml;
};

// What a sheet's part held that the layer does not interpret (data validations, conditional
// formats, filters, links, page set-up, drawings, ...), kept to be written back where the format
// puts it; row insertions move what names its cells (see move_kept_rows). Empty for the sheets
// of our own files.
struct KeptSheet {
    std::string properties;               // <sheetPr> holding more than a tab colour, or empty
    std::string views;                    // <sheetViews> holding more than one selection, or empty
    std::string format;                   // <sheetFormatPr> unlike ours, or empty
    bool no_format = false;               // the part had no <sheetFormatPr>: readers use their own row height
    std::vector<KeptElement> elements;    // after the cells, in the file's order
    std::vector<KeptRelation> relations;  // the sheet's relationships besides its comments'
};

struct SheetData {
    std::string key;  // folded name, for the dependency index
    // Flat views of columns, built on demand; every change of a cell's value goes into its
    // column's view (note_value), moving rows drops them all.
    std::unordered_map<int32_t, ColumnCache> column_cache;
    size_t formula_count = 0;  // formulas of this sheet in the dependency index
    RowMap rows;
    std::map<int32_t, ColumnInfo> columns;
    std::vector<Area> merged;
    std::vector<std::unique_ptr<Control>> controls;
    bool visible = true;
    int tab_color = kXlColorIndexNone;
    Protection protection;
    bool protect_contents = false, protect_objects = false, protect_scenarios = false;
    Area selection{1, 1, 1, 1};
    int32_t active_row = 1, active_col = 1;
    KeptComments kept_comments;
    KeptSheet kept;
    // Rows of a height of their own or hidden, as another program's file gave them, by row
    // number (rows with cells or without); a row insertion moves them.
    struct RowFormat {
        double height = 0;  // in points; 0 for the default height
        bool hidden = false;
    };
    std::map<int32_t, RowFormat> row_formats;
    bool very_hidden = false;  // hidden so that only a program shows it again (with visible false)

    Cell* find(int32_t row, int32_t col);
    const Cell* find(int32_t row, int32_t col) const;
    Cell& get(int32_t row, int32_t col);
};

// Formulas that read a cell, per sheet (by folded name, so references to sheets added later
// are found too). A range less than kWideRange columns across is listed under each of its
// columns, a wider one in one list of its own.
inline constexpr int32_t kWideRange = 64;
struct RangeDep {
    int32_t row1, col1, row2, col2;
    FormulaCell* f;
};
struct SheetDeps {
    std::unordered_map<uint64_t, std::vector<FormulaCell*>> single;  // key row<<32 | col
    std::unordered_map<int32_t, std::vector<RangeDep>> by_col;       // ranges, per column
    std::vector<RangeDep> wide;                                      // ranges over many columns
};

struct BookData {
    BookData() = default;
    BookData(const BookData&) = delete;
    BookData& operator=(const BookData&) = delete;
    ~BookData();  // the sheets go first, without taking their formulas out of the index

    // The shared texts of the file this workbook was read from, each held once. Cells point at
    // them: the list is filled before any cell is read and never changed after, and it is
    // declared before the sheets so that it outlives every cell.
    std::vector<Variant> shared_text;
    std::vector<std::unique_ptr<Worksheet>> sheets;
    std::unordered_map<std::string, Worksheet*> by_name;  // folded name
    std::map<std::string, DefinedName> names;             // folded name
    StyleTable styles;
    std::string macro_module;
    std::filesystem::path file;     // empty before the first save
    std::filesystem::path written;  // the file the last save wrote; empty before one
    LockFile lock;
    Protection protection;
    bool saved = true;
    bool read_only = false;     // opened from a file that may not be written (Workbook::read_only)
    int active_sheet = 0;       // 0-based
    std::string untitled_name;  // "Book<n>" until the first save
    bool closing = false;  // inside close(), so a second close from an event is a no-op
    bool ending = false;   // being destroyed: formulas going need not leave the index

    std::unordered_map<std::string, SheetDeps> deps;
    // What the indexed formulas were charged, together: a formula typed that would carry it past
    // cell_limits().formula_built is refused as it is typed.
    size_t formula_built = 0;
    std::unordered_set<FormulaCell*> dirty;
    // Indexed formulas calling TODAY or NOW: calculated again on every change.
    std::unordered_set<FormulaCell*> volatiles;
    // The blocks of more than one cell of the array formulas of the file it was read from
    // (sheet, block): the first cell's formula is written for the whole block, the other
    // cells hold its values. A row insertion moves them; a block is never changed in part.
    std::vector<std::pair<const Worksheet*, Area>> array_blocks;
    // The circular references found by recalculation and not yet named to the user (each as
    // its cells, "Hoja1!A1, Hoja1!B1"), and the ones named already, so that each is named once.
    std::vector<std::string> cycles_found;
    std::set<std::string> cycles_named;

    // What the file it was read from held besides what the layer reads, kept to be written back
    // as it was: the parts that kept relationships lead to (charts, pictures, printer settings,
    // theme, ...) by name, each with its content type and bytes (its own relationships among
    // them); the workbook's elements and relationships; and the defined names the layer does not
    // use (print areas and titles, names local to a sheet, names of formulas), each with its
    // sheet (null for the workbook) and its attributes besides the sheet.
    struct KeptPart {
        std::string content_type, bytes;
    };
    std::map<std::string, KeptPart> kept_parts;
    std::vector<KeptElement> kept_elements;
    std::vector<KeptRelation> kept_relations, kept_root_relations;
    struct KeptName {
        const Worksheet* sheet = nullptr;
        std::vector<std::pair<std::string, std::string>> attributes;
        std::string text;
    };
    std::vector<KeptName> kept_names;
    // The calculation settings of the file besides those a save sets (iterations, reference
    // style, ...), as attributes ready to write (" iterate=\"true\"").
    std::string kept_calculation;
    // What the file held that a save cannot keep, in the user's words, for the workbook window
    // to name once when it shows the workbook.
    std::vector<std::string> dropped;
};

// Frees the rows of an ending workbook's sheets (their cells, texts and formulas) as freeing()
// says when they are many; fewer rows, and rows freed in place, go with their sheets. With
// Freeing::Thread or ThreadNoTrim they go to the layer's freeing thread, leaving the sheets'
// maps empty; the thread frees one workbook at a time, in the order handed: a workbook handed
// while another is being freed waits for it, and so does the open of a file (freeing.cpp).
constexpr size_t kRowsFreedElsewhere = 1024;
void release_rows(std::vector<std::unique_ptr<Worksheet>>& sheets);
// Returns once every row handed so far is freed.
void wait_rows_freed();

// Readies the heap for about `bytes` of small blocks about to be made: the whole heap is marked
// for huge pages, and the room on its top that those blocks take past the free room among the
// heap's blocks is extended and faulted in ahead of the writes. Nothing stays allocated; room
// readied that the writes never reach stays resident until the next hand-back, so `bytes` is
// an estimate, not a bound (heap.cpp).
void ready_heap(size_t bytes);

// Keeps the heap marked for huge pages while an open fills it with cells: the first call marks
// the whole heap (the holes a hand-back left among its blocks included), and each later one
// marks it again only if it has grown since, so that the cells' fresh pages fault 2 MB at a
// time. An open expecting (`expected`, its sheets' parts unpacked) less than what huge pages pay
// for marks nothing, unless what it has built so far (`built`, as counted against the caps, or
// what a sheet's first cells foretell it will have built once read) or the heap grows past that
// all the same. Nothing is touched or reserved: a file refused at once leaves nothing resident.
// The hand-back unmarks the heap (heap.cpp).
class HeapMarks {
public:
    explicit HeapMarks(size_t expected);
    void keep_up(size_t built = 0);

private:
    bool worth_;
    void* start_;  // the heap's end when the open began
    void* marked_to_ = nullptr;
};

// Bytes that grow from their start and are dropped whole: a save's part texts, and the parts an
// open reads. Under 1 MB they come from the heap; from 1 MB on they lie in pages mapped for them
// alone, grown in place or moved by the system without a copy, and handed back whole when
// dropped. In the heap, a text that grows where other blocks surround it moves and leaves its
// old room behind, and the holes a save's texts left among the rows of a workbook were still
// resident at the next job's peak; an open's parts, freed with it, stayed resident beside the
// cells it read.
// A mapping is marked for huge pages whole, so that it stays one range the system can move,
// and each new room of 4 MB or more is faulted in on the heap's readier thread, unless asked
// not to: an open's part is sized from what the file declares, and may be refused after its
// first bytes.
// The pages of an open's parts (`kept`) are handed back when dropped, so that an open leaves
// resident only what its cells take, and their sizes noted: the close of a workbook read from a
// file faults in pages of those sizes again (ready_part_pages) for the next bytes that grow past
// 1 MB, so that an open at once after a close, or a save's parts, writes into pages already
// faulted rather than into fresh ones the system must zero. Each buffer of that open takes back
// the pages its like grew. The hand-back (process::return_freed_memory) returns them.
class GrowingBytes {
public:
    GrowingBytes() = default;
    explicit GrowingBytes(bool kept) : kept_(kept) {}
    GrowingBytes(GrowingBytes&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)),
          capacity_(std::exchange(o.capacity_, 0)),
          mapped_(std::exchange(o.mapped_, false)),
          kept_(o.kept_),
          asked_(std::exchange(o.asked_, 0)),
          grower_(std::exchange(o.grower_, 0)) {}
    GrowingBytes& operator=(GrowingBytes&& o) noexcept {
        if (this != &o) {
            drop();
            data_ = std::exchange(o.data_, nullptr);
            capacity_ = std::exchange(o.capacity_, 0);
            mapped_ = std::exchange(o.mapped_, false);
            asked_ = std::exchange(o.asked_, 0);
            grower_ = std::exchange(o.grower_, 0);
        }
        return *this;
    }
    ~GrowingBytes() { drop(); }

    char* data() const { return data_; }
    size_t capacity() const { return capacity_; }
    // Whether the bytes lie in pages of their own.
    bool mapped() const { return mapped_; }
    // Room for `n` bytes at least, the first `keep` (at most the capacity) kept, the new room
    // faulted in ahead when `ready`; throws std::bad_alloc, the bytes left as they were.
    void grow_to(size_t n, size_t keep, bool ready = true);
    // Hands the bytes back; the capacity is 0 again.
    void drop() noexcept;

private:
    char* data_ = nullptr;
    size_t capacity_ = 0;
    bool mapped_ = false;
    bool kept_ = false;  // its pages are kept for later bytes when dropped
    // The bytes it first asked for in pages of its own, and what its pages are kept under: the
    // first asked of the last buffer that grew them, so that the same buffer of the next open,
    // asking for as many, takes them again.
    size_t asked_ = 0, grower_ = 0;
};

// Faults in again the pages that the part buffers of the last open grew (see GrowingBytes), at
// the close of a workbook read from a file, whose cells the heap keeps for the next open too.
void ready_part_pages() noexcept;

// How the rows of a large ending workbook are freed: InPlace, the way that measured fastest on
// the user's whole path, unless a benchmark sets another to compare them.
enum class Freeing {
    Thread,        // on the freeing thread, the memory then given back to the system (malloc_trim)
    ThreadNoTrim,  // on the freeing thread, the memory kept by the allocator for reuse
    InPlace,       // with the workbook, on the closing thread
    InPlaceTrim,   // with the workbook, the memory then given back to the system
};
void set_freeing(Freeing how);
Freeing freeing();

// Whether an open unpacks a sheet's part on a thread of its own while the sheet before it is
// read: on, unless a benchmark compares the open without it (each part is then unpacked in its
// turn).
void set_read_ahead(bool on);

// Validates a sheet name (VbError 1004).
void check_sheet_name(const std::string& name);

// Dependency bookkeeping (workbook.cpp).
void index_formula(BookData& b, FormulaCell* f);
void unindex_formula(BookData& b, FormulaCell* f);
// Marks every formula that reads (sheet, row, col) dirty, and their dependents in turn.
void mark_dependents(BookData& b, const Worksheet& sheet, int32_t row, int32_t col);
// The same, given the index of the cell's sheet.
void mark_dependents(BookData& b, const SheetDeps& deps, int32_t row, int32_t col);
void mark_dirty(BookData& b, FormulaCell* f);
// Marks every formula of the workbook dirty (after a rename).
void mark_all_dirty(BookData& b);
// Marks the formulas calling TODAY or NOW dirty, and their dependents (on every change).
void mark_volatiles(BookData& b);
// Finds the circular references among the formulas of a file just read, for the workbook
// window to name (BookData::cycles_found); nothing is calculated. The walk starts at `starts`
// alone (CycleStarts), in their order; without them, at those CycleStarts finds among `formulas`.
void find_cycles(Workbook& wb, const std::vector<FormulaCell*>& formulas, const std::vector<FormulaCell*>& starts);
void find_cycles(Workbook& wb, const std::vector<FormulaCell*>& formulas);
// The formulas of a file just read that a cycle may start from, noted one at a time as the open
// indexes them, while each is at hand. In the order of sheets, rows and columns, a formula whose
// every block lies wholly before it reads only formulas before it, and a cycle cannot go back
// all the way round: every cycle holds a formula that reads a block not wholly before it. The
// usual workbook, whose formulas read what lies above them or on earlier sheets, has none, and
// its open walks nothing.
class CycleStarts {
public:
    explicit CycleStarts(const BookData& b) : b_(b) {}
    void note(FormulaCell* f);
    const std::vector<FormulaCell*>& list() const { return starts_; }

private:
    size_t place(const Worksheet* ws) const;  // the sheet's place in the workbook

    const BookData& b_;
    std::vector<FormulaCell*> starts_;
    // The formula's own sheet and the sheet last named, with their places: formulas mostly read
    // their own sheet.
    const Worksheet* own_ = nullptr;
    size_t own_at_ = 0;
    bool named_ = false;
    std::string last_name_;
    const Worksheet* last_ = nullptr;
    size_t last_at_ = 0;
};
// Evaluates every dirty formula in dependency order; cycles give #VALUE!.
void recalculate(Workbook& wb);
// Drops a cell's formula from the index and the dirty set.
void drop_formula(BookData& b, Cell& c);
// Re-reads a formula's references after its text changed, and re-indexes it.
void reparse_refs(BookData& b, FormulaCell* f);
// Attaches a parsed formula to a cell of `sheet`, charged `charge` (FileCounts::built_by), and
// marks it dirty.
void attach_formula(BookData& b, Worksheet& sheet, int32_t row, Cell& c, calc::Formula f, size_t charge);

// The block of the array formula holding the cell (row, col) of `sheet`, or null.
const Area* array_block(const BookData& b, const Worksheet& sheet, int32_t row, int32_t col);
// Readies the cells of `area` of `sheet` to be written: an array formula's block lying wholly
// inside is written over as cells of their own; one the area meets in part cannot be changed
// so (VbError naming it, nothing written).
void write_over_arrays(BookData& b, const Worksheet& sheet, const Area& area);
// The address of a block as the user reads it ("Hoja1!D11:D13"; one cell as "Hoja1!D11").
std::string block_name(const Worksheet& sheet, const Area& a);

// Records a cell's new value in its column's flat view (or drops the view when the row lies
// outside it). Every change of a cell's value goes through here.
void note_value(SheetData& d, int32_t row, int32_t col, const Variant& v);

// Writes values into one sheet as typed (see Range::set_value), one cell at a time. A run of
// writes along a row finds each cell from where the last one was, and the sheet's dependency
// index is looked up once; every write still leaves what a single write leaves. Valid while
// nothing else changes the sheet's rows.
// Refuses (VbError 1004, naming the cell) a formula typed at `row`, `col` of `sheet` that would
// carry what the workbook's formulas build past cell_limits().formula_built.
[[noreturn]] void refuse_formula_room(const Worksheet& sheet, int32_t row, int32_t col);
// Refuses, as CellWriter::write would at the first cell past the cap, `v` written into every
// cell of `area` when it is a formula: checked before any cell is written, so that a range is
// written whole or not at all.
void check_formula_room(Worksheet& sheet, const Area& area, const Variant& v);

class CellWriter {
public:
    explicit CellWriter(Worksheet& sheet);
    void write(int32_t row, int32_t col, const Variant& v);
    // Makes room in `row` for the cells it lacks among columns col1, col1 + 1, ... whose
    // `content` is set, about to be written (creating the row when it gets any).
    void make_room(int32_t row, int32_t col1, const std::vector<uint8_t>& content);

private:
    void seek_row(int32_t row);
    Cell* find(int32_t row, int32_t col);
    Cell& get(int32_t row, int32_t col);
    void mark_dependents(int32_t row, int32_t col) {
        if (b_.deps.empty()) return;
        if (!deps_known_) look_up_deps();
        if (deps_ && reads_unmarked(row, col)) detail::mark_dependents(b_, *deps_, row, col);
    }
    void look_up_deps();
    // Whether a formula not marked yet reads the cell.
    bool reads_unmarked(int32_t row, int32_t col);
    // Whether the index may hold formulas reading single cells of `row`.
    bool single_row_may_have(int32_t row);
    // Drops the cell's formula, if any, from the index.
    void forget_formula(Cell& c) {
        if (c.formula) drop_indexed_formula(c);
    }
    void drop_indexed_formula(Cell& c);

    Worksheet& sheet_;
    BookData& b_;
    SheetData& d_;
    bool sought_ = false;       // whether the members below describe row_number_
    int32_t row_number_ = 0;    // the row sought last
    RowMap::iterator next_;     // where it is in the map, or would go
    Row* row_ = nullptr;        // it, or none
    size_t at_ = 0;             // where in row_ the last cell sought is, or would go
    const SheetDeps* deps_ = nullptr;
    // What the members below learnt of deps_ holds; a write that changes the index clears it.
    bool deps_known_ = false;
    struct ColumnReaders {
        // The column's ranges in deps_; none when it has none, or all of them are marked.
        const std::vector<RangeDep>* list = nullptr;
        bool known = false;
    };
    std::vector<ColumnReaders> by_col_;  // from column by_col_first_ on, filled as written
    int32_t by_col_first_ = 0;
    bool wide_marked_ = false;          // every wide range's formula is marked
    std::vector<int32_t> single_rows_;  // rows the single-cell index names, in order
    bool single_rows_known_ = false;
    size_t single_looks_ = 0;  // lookups made before single_rows_ was listed
    int32_t single_row_ = 0;   // the row asked about last, and whether it is named
    bool single_row_named_ = false;
    bool volatiles_marked_ = false;  // TODAY and NOW were marked by a write of this writer
};
Variant read_cell(Worksheet& sheet, int32_t row, int32_t col);
// The value a cell shows to formulas and to callers alike: a number under a date format is a
// date.
Variant cell_value(const BookData& b, const Cell& c);

// Protection hashes: SHA-512 of salt + UTF-16LE password, iterated `spin` times (base64).
// Derivations are remembered in memory (keyed by the first round's digest and the count).
Protection make_protection(const std::string& password);
// The same, keeping the salt and count of `previous` (the sheet's current protection, or one
// since lifted) when it was made with this password.
Protection make_protection(const std::string& password, const Protection& previous);
bool protection_matches(const Protection& p, const std::string& password);
// SHA-512 of `data` as lower-case hex (for tests of the hash itself).
std::string sha512_hex(std::string_view data);

// Tab and fill colour palette: index 1..56 to RGB, and back (first index of that colour; 0
// none). palette_nearest gives the index of the closest colour, for colours from other files.
uint32_t palette_rgb(int index);
int palette_index(uint32_t rgb);
int palette_nearest(uint32_t rgb);

// The registered module of that name, held while a macro runs.
std::shared_ptr<const MacroModule> macro_module_ref(std::string_view name);

// Moves what a workbook's kept elements, parts and names say of the rows of `sheet` (areas,
// formulas, page breaks, drawings' anchors, the ranges charts plot) as `count` rows are inserted
// before row `at` of it (xlsx_kept.cpp).
void move_kept_rows(BookData& b, const Worksheet& sheet, int32_t at, int32_t count);

// Files (xlsx_read.cpp, xlsx_write.cpp). read fills a fresh workbook; throws VbError 1004 on
// any damage. write refuses, with VbError 1004, a workbook whose file read would refuse.
void read_workbook_file(Workbook& wb, const std::filesystem::path& file);
void write_workbook_file(Workbook& wb, const std::filesystem::path& file);

// What a workbook's file holds, counted against cell_limits() alike by the open, as it reads a
// file, and by the save, as it makes one: what the save lets through, the open takes. Texts
// count in the bytes a cell holds them in (escapes decoded), a shared text once; formula texts
// without their "=", a fill-down's text once for each of its cells.
struct FileCounts {
    size_t cells = 0, text = 0, formula_text = 0, formula_built = 0;

    // Each adds `n` and returns true, or returns false, the count left as it was, when that
    // would pass its cap.
    bool add_text(size_t n) { return add(text, n, cell_limits().text); }
    bool add_formula_text(size_t n) { return add(formula_text, n, cell_limits().formula_text); }
    bool add_formula_built(size_t n) { return add(formula_built, n, cell_limits().formula_built); }

    // What a formula cell builds when read, a budget on memory rather than on text, close to
    // what the allocator hands out for it: the formula's record and its list of references; for
    // each distinct reference its place in that list and its entry in the dependency index (a
    // cell's list of its own, a block's entry in the list of each column it spans, or in one list
    // when it is wide); and, unless it shares the first cell's tree of a fill-down, its own tree
    // (own_tree).
    static size_t built_by(const calc::Formula& f, bool own_tree) {
        constexpr size_t kBlock = 16;  // what the allocator takes for each block besides its bytes
        constexpr size_t kRecordBytes = sizeof(FormulaCell) + 2 * kBlock;
        constexpr size_t kCellEntryBytes = 96;   // a table entry holding a list of one
        constexpr size_t kBlockEntryBytes = 36;  // an entry in a list, with the room the list keeps to grow
        const calc::Formula::References refs = f.distinct_references(kWideRange);
        return kRecordBytes + (refs.cells + refs.blocks) * sizeof(calc::RangeRef) + refs.cells * kCellEntryBytes +
               refs.block_entries * kBlockEntryBytes + (own_tree ? f.tree_bytes() : 0);
    }

private:
    static bool add(size_t& count, size_t n, size_t cap) {
        if (n > cap - count) return false;
        count += n;
        return true;
    }
};

// A size in the user's words: whole mebibytes where it is some ("64 MiB").
std::string size_words(uint64_t bytes);
// A cell in the user's words: "la celda B7 de la hoja Hoja1".
std::string cell_place(const std::string& sheet, int32_t row, int32_t col);
// Why formulas that pass the cap on what they build at `place` (cell_place) are refused, in the
// same words when typed, opened or saved.
std::string formula_memory_passed(const std::string& place);

// Whether the part `name`, of `size` bytes unpacked, passes the cap on a part of its kind (a
// sheet or the shared strings, or any other), or, after `before` bytes of other parts, the cap
// on all parts together (cell_limits()).
bool part_too_large(std::string_view name, uint64_t size, uint64_t before);

}  // namespace korvel::xl::detail
