#include "platform/xl/window/workbook_controller.h"

#include <algorithm>

#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"
#include "platform/xl/calc/calc.h"
#include "platform/xl/detail.h"
#include "platform/xl/range.h"

namespace korvel::xl::window {

namespace {

constexpr const char* kProtectedMessage = "La celda que intenta cambiar está protegida y es de solo lectura.";

// Splits tab-separated text into rows of cells; a final line end adds no empty row.
std::vector<std::vector<std::string>> split_block(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> cells;
        size_t s = 0;
        for (;;) {
            size_t t = line.find('\t', s);
            cells.push_back(line.substr(s, t == std::string::npos ? t : t - s));
            if (t == std::string::npos) break;
            s = t + 1;
        }
        rows.push_back(std::move(cells));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return rows;
}

// What the user would type to get the cell back as it is: its formula, or its constant; a
// text constant that would read back as something else (a number, a date) gets the leading
// apostrophe that keeps it text.
std::string as_typed(const Range& cell) {
    std::string text = cell.formula();
    if (cell.has_formula() || cell.number_format() == "@" || text.empty()) return text;
    if (!cell.value().is_string()) return text;
    Variant again = calc::parse_typed_text(text);
    const bool same = again.is_string() && again.str() == text && text[0] != '=';
    return same ? text : "'" + text;
}

std::string save_question(const Workbook& book) {
    return "¿Desea guardar los cambios efectuados en '" + book.name() + "'?";
}

// What the user is told of a workbook opened read-only, when it is shown and when it is saved.
std::string read_only_notice(const Workbook& book) {
    return "El archivo " + book.full_name() +
           " es de solo lectura: el libro se abrió solo para consulta y sus cambios no se pueden guardar en él.";
}

}  // namespace

WorkbookController::WorkbookController(Application& app) : app_(app.weak_from_this()) { sync(); }

bool WorkbookController::sync() {
    auto a = app();
    if (!a || a->has_quit() || !a->visible() || !a->active_workbook()) {
        detach();
        return false;
    }
    auto active = a->active_workbook();
    if (active != book_) {
        book_ = active;
        close_answered_ = false;
        undo_.clear();
        tab_ = 0;
        auto shown = sheets();
        Worksheet* act = &book_->active_sheet();
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i] == act) tab_ = static_cast<int>(i);
        status_ = book_->read_only() ? read_only_notice(*book_) : std::string();
        tell_kept_results();
        name_circular_reference();
    }
    changed();
    return true;
}

namespace {
// Names, once as the workbook is shown, what its file held that a save will not keep.
void tell_dropped(const Workbook& book) {
    const std::vector<std::string>& dropped = book.dropped_on_save();
    if (dropped.empty()) return;
    constexpr size_t kNamed = 20;
    std::string list;
    for (size_t i = 0; i < dropped.size() && i < kNamed; ++i) list += "\n" + dropped[i];
    if (dropped.size() > kNamed) list += "\ny " + std::to_string(dropped.size() - kNamed) + " más";
    MsgBox("Este libro tiene lo siguiente, que este programa no conserva; al guardarlo se perderá:" + list,
           vbExclamation);
}
}  // namespace

void WorkbookController::tell_kept_results() {
    std::erase_if(told_, [](const std::weak_ptr<Workbook>& w) { return w.expired(); });
    for (const auto& w : told_)
        if (w.lock() == book_) return;
    told_.push_back(book_);
    tell_dropped(*book_);
    const std::vector<std::string> cells = book_->kept_results_explained();
    if (cells.empty()) return;
    constexpr size_t kNamed = 20;
    std::string list;
    for (size_t i = 0; i < cells.size() && i < kNamed; ++i) list += "\n" + cells[i];
    if (cells.size() > kNamed) list += "\ny " + std::to_string(cells.size() - kNamed) + " más";
    MsgBox("Estas celdas conservan el resultado que calculó otro programa, porque este programa no calcula sus "
           "fórmulas:" +
               list + "\nEse resultado no cambia aunque cambien los datos de los que depende.",
           vbInformation);
}

void WorkbookController::detach() {
    app_.reset();
    undo_.clear();
    changed();
}

bool WorkbookController::attached() const {
    auto a = app();
    return a && !a->has_quit() && book_ && book_->is_open();
}

std::string WorkbookController::title() const {
    if (!book_) return {};
    return book_->read_only() ? book_->name() + " [Solo lectura]" : book_->name();
}

std::vector<Worksheet*> WorkbookController::sheets() const {
    std::vector<Worksheet*> out;
    if (!book_) return out;
    for (int i = 1; i <= book_->sheet_count(); ++i)
        if (book_->sheet(i).visible()) out.push_back(&book_->sheet(i));
    return out;
}

Worksheet* WorkbookController::current_sheet() const {
    auto shown = sheets();
    if (tab_ < 0 || tab_ >= static_cast<int>(shown.size())) return nullptr;
    return shown[static_cast<size_t>(tab_)];
}

void WorkbookController::select_tab(int tab) {
    auto shown = sheets();
    if (tab < 0 || tab >= static_cast<int>(shown.size()) || tab == tab_) return;
    tab_ = tab;
    if (attached()) shown[static_cast<size_t>(tab)]->activate();
    status_.clear();
    changed();
}

void WorkbookController::select(int32_t row1, int32_t col1, int32_t row2, int32_t col2) {
    Worksheet* ws = current_sheet();
    if (!ws || !attached()) return;
    ws->range(ws->cells(row1, col1), ws->cells(row2, col2)).select();
}

bool WorkbookController::editable(int32_t row, int32_t col) const {
    Worksheet* ws = current_sheet();
    if (!ws || !attached()) return false;
    return !(ws->protect_contents() && ws->cells(row, col).locked());
}

void WorkbookController::refuse_locked() { status_ = kProtectedMessage; }

std::string WorkbookController::edit_text(int32_t row, int32_t col) const {
    Worksheet* ws = current_sheet();
    return ws ? as_typed(ws->cells(row, col)) : std::string();
}

WorkbookController::CellState WorkbookController::capture(Worksheet& ws, int32_t row, int32_t col) const {
    Range cell = ws.cells(row, col);
    return {row, col, as_typed(cell), cell.number_format()};
}

void WorkbookController::type(Worksheet& ws, int32_t row, int32_t col, const std::string& text) {
    try {
        ws.user_edit(row, col, text);
    } catch (const VbError& e) {
        if (status_.empty()) status_ = e.description();
    } catch (const std::exception& e) {
        if (status_.empty()) status_ = e.what();
    }
}

void WorkbookController::push(Step step) {
    undo_.push_back(std::move(step));
    while (undo_.size() > kUndoDepth) undo_.pop_front();
}

bool WorkbookController::interactive() const {
    auto a = app();
    return a && !a->has_quit() && a->interactive();
}

bool WorkbookController::block_editable(int32_t row1, int32_t col1, int32_t row2, int32_t col2) {
    if (!interactive()) return false;
    for (int32_t r = row1; r <= row2; ++r)
        for (int32_t c = col1; c <= col2; ++c)
            if (!editable(r, c)) {
                refuse_locked();
                return false;
            }
    return true;
}

bool WorkbookController::refuse_unsupported_form(const std::string& text) {
    const std::string form = calc::unsupported_form(text);
    if (form.empty()) return false;
    status_ = "La fórmula " + text + " usa " + form + ", que no se calcula aquí; la celda no cambió.";
    MsgBox(status_, vbExclamation);
    return true;
}

bool WorkbookController::edit(int32_t row, int32_t col, const std::string& text) {
    Worksheet* ws = current_sheet();
    if (!ws || !attached()) return false;
    if (!block_editable(row, col, row, col)) return false;
    if (refuse_unsupported_form(text)) return false;
    auto keep_app = app();  // a change handler may drop the engine's reference
    status_.clear();
    push({ws, {capture(*ws, row, col)}});
    type(*ws, row, col, text);
    name_circular_reference();
    changed();
    return true;
}

void WorkbookController::name_circular_reference() {
    if (!book_ || !attached()) return;  // a change handler closed the workbook
    std::string cells;
    try {
        cells = book_->take_circular_reference();
    } catch (const std::exception&) {
        return;  // a recalculation stopped by its bound: the reads that follow tell it
    }
    if (!cells.empty())
        MsgBox("Referencia circular: " + cells +
                   ". Una fórmula usa su propio resultado; esas celdas muestran #VALUE! hasta que se corrija.",
               vbExclamation);
}

bool WorkbookController::paste(int32_t row, int32_t col, const std::string& text) {
    Worksheet* ws = current_sheet();
    if (!ws || !attached()) return false;
    auto rows = split_block(text);
    if (rows.empty()) return false;
    size_t width = 0;
    for (auto& r : rows) width = std::max(width, r.size());
    int32_t row2 = row + static_cast<int32_t>(rows.size()) - 1;
    int32_t col2 = col + static_cast<int32_t>(width) - 1;
    if (row2 > 1048576 || col2 > 16384) {
        status_ = "Los datos no se pueden pegar porque no caben en la hoja.";
        return false;
    }
    if (!block_editable(row, col, row2, col2)) return false;
    for (const auto& r : rows)
        for (const std::string& cell : r)
            if (refuse_unsupported_form(cell)) return false;
    auto keep_app = app();
    status_.clear();
    Step step{ws, {}};
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            step.cells.push_back(capture(*ws, row + static_cast<int32_t>(r), col + static_cast<int32_t>(c)));
    push(std::move(step));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c) {
            if (!attached()) break;  // a change handler closed the workbook
            type(*ws, row + static_cast<int32_t>(r), col + static_cast<int32_t>(c), rows[r][c]);
        }
    name_circular_reference();
    changed();
    return true;
}

bool WorkbookController::clear(int32_t row1, int32_t col1, int32_t row2, int32_t col2) {
    Worksheet* ws = current_sheet();
    if (!ws || !attached()) return false;
    if (!block_editable(row1, col1, row2, col2)) return false;
    auto keep_app = app();
    status_.clear();
    Step step{ws, {}};
    for (int32_t r = row1; r <= row2; ++r)
        for (int32_t c = col1; c <= col2; ++c)
            if (!ws->cells(r, c).formula().empty()) step.cells.push_back(capture(*ws, r, c));
    if (step.cells.empty()) return true;
    for (auto& s : step.cells)
        if (attached()) type(*ws, s.row, s.col, "");
    push(std::move(step));
    changed();
    return true;
}

std::string WorkbookController::copy(int32_t row1, int32_t col1, int32_t row2, int32_t col2) const {
    Worksheet* ws = current_sheet();
    std::string out;
    if (!ws) return out;
    for (int32_t r = row1; r <= row2; ++r) {
        for (int32_t c = col1; c <= col2; ++c) {
            if (c > col1) out += '\t';
            out += ws->cells(r, c).text();
        }
        out += '\n';
    }
    return out;
}

bool WorkbookController::undo() {
    if (undo_.empty() || !attached() || !interactive()) return false;
    Step step = std::move(undo_.back());
    undo_.pop_back();
    Worksheet& ws = *step.sheet;
    for (auto& s : step.cells)
        if (ws.protect_contents() && ws.cells(s.row, s.col).locked()) {
            refuse_locked();
            changed();
            return false;
        }
    auto keep_app = app();
    status_.clear();
    for (auto it = step.cells.rbegin(); it != step.cells.rend(); ++it) {
        if (!attached()) break;
        ws.cells(it->row, it->col).set_number_format(it->number_format);
        type(ws, it->row, it->col, it->text);
    }
    changed();
    return true;
}

void WorkbookController::choose(Control& control, int32_t index) {
    if (!interactive()) return changed();
    auto keep_app = app();
    status_.clear();
    try {
        // Through the sheet, so that the template carries the choice into its cell.
        if (Worksheet* ws = current_sheet())
            ws->user_choose(control, index);
        else
            control.set_list_index(index);
        if (attached()) book_->data().saved = false;
    } catch (const VbError& e) {
        status_ = e.description();
    } catch (const std::exception& e) {
        status_ = e.what();
    }
    changed();
}

bool WorkbookController::set_control_text(Control& control, const std::string& text) {
    if (!interactive()) {
        changed();
        return false;
    }
    // What a text box holds goes to the Windows-1252 text files: a character they cannot hold
    // is refused here, before it can be saved as "?".
    if (std::string refusal = text::outside_cp1252(text); !refusal.empty()) {
        status_ = refusal;
        MsgBox(refusal, vbExclamation);
        changed();
        return false;
    }
    try {
        control.set_text(text);
        if (book_) book_->data().saved = false;
        status_.clear();
    } catch (const VbError& e) {
        status_ = e.description();
        changed();
        return false;
    }
    changed();
    return true;
}

bool WorkbookController::save() {
    if (!attached()) return false;
    try {
        // A read-only file is never written: the way out is a copy under another name.
        const bool read_only = book_->read_only();
        if (read_only && MsgBox(read_only_notice(*book_) +
                                    "\r\n\r\nPara guardar una copia, elija Aceptar y dé al libro otro nombre en "
                                    "\"Guardar como\".",
                                vbOKCancel + vbExclamation) != vbOK)
            return false;
        if (book_->path().empty() || read_only) {
            std::string file;
            if (interaction().files) {
                FileDialogRequest req;
                req.title = "Guardar como";
                req.filter = "Libros (*.xls)|*.xls|Todos los archivos (*.*)|*.*";
                req.file_name = book_->name() + ".xls";
                file = interaction().files->save_file(req);
            }
            if (file.empty()) return false;
            book_->save_as(file);
        } else {
            book_->save();
        }
        // The file written, which a name pointed elsewhere since the opening no longer leads to.
        status_ = "Libro guardado en " + book_->last_written().string();
    } catch (const VbError& e) {
        status_ = e.description();
        return false;
    }
    changed();
    return true;
}

bool WorkbookController::request_close() {
    if (!attached()) return true;
    auto keep_app = app();
    auto keep_book = book_;
    if (!book_->saved() && keep_app->display_alerts()) {
        int16_t answer = MsgBox(save_question(*book_), vbYesNoCancel + vbExclamation);
        if (answer == vbCancel) return false;
        if (answer == vbYes && !save()) {
            if (!status_.empty()) MsgBox(status_, vbCritical);
            return false;
        }
    }
    close_answered_ = true;
    try {
        if (!keep_book->close(false)) {  // a handler cancelled
            close_answered_ = false;
            return false;
        }
    } catch (const VbError& e) {
        close_answered_ = false;
        status_ = e.description();
        return false;
    }
    changed();
    return true;
}

bool WorkbookController::left_unsaved() const { return book_ && !book_->saved() && !close_answered_; }

void WorkbookController::offer_to_save(const std::shared_ptr<Workbook>& book) {
    if (!book || book->saved()) return;
    if (MsgBox(save_question(*book), vbYesNo + vbExclamation) != vbYes) return;
    try {
        book->save();
    } catch (const VbError& e) {
        MsgBox(e.description(), vbCritical);
    }
}

std::vector<std::string> WorkbookController::workbook_names() const {
    std::vector<std::string> out;
    auto a = app();
    if (!a || a->has_quit()) return out;
    for (auto& wb : a->workbooks()) out.push_back(wb->name());
    return out;
}

void WorkbookController::activate_workbook(int index) {
    auto a = app();
    if (!a || a->has_quit() || index < 1 || index > a->workbooks().count()) return;
    auto target = a->workbooks().item(index);
    target->activate();  // raises WorkbookDeactivate on the shown workbook
    sync();
}

bool WorkbookController::open_other() {
    auto a = app();
    if (!a || a->has_quit() || !interaction().files) return false;
    FileDialogRequest req;
    req.title = "Abrir";
    req.filter = "Libros (*.xls;*.xlsx)|*.xls;*.xlsx|Todos los archivos (*.*)|*.*";
    std::string file = interaction().files->open_file(req);
    if (file.empty()) return false;
    try {
        a->workbooks().open(file);
    } catch (const VbError& e) {
        status_ = e.description();
        changed();
        return false;
    }
    sync();
    return true;
}

}  // namespace korvel::xl::window
