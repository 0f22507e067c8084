/*
 * Keeps a process-wide registry of live applications, each holding a workbook list and the active
 * workbook, and opens, adds, finds and detaches workbooks. Opening resolves the path and reuses a
 * book already open under the same resolved path. Otherwise it checks for a regular file, takes
 * the lock, waits for freed rows and reads the file. Only then does it register the book, make it
 * active and run its opened handler. quit detaches every book, which runs each closed handler and
 * releases each lock, then removes the application from the registry; the destructor calls quit as
 * well. Registry reads and writes take g_registry_mutex.
 */
#include "platform/xl/application.h"

#include <algorithm>
#include <mutex>

#include "platform/files/files.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"
#include "platform/xl/detail.h"
#include "platform/xl/international.h"
#include "platform/xl/macros.h"

namespace korvel::xl {

namespace {

// Live applications. The raw address identifies an entry without taking a reference, so no
// application can be destroyed while the registry's lock is held.
std::mutex g_registry_mutex;
// The raw pointer is only compared, for removal; the weak reference lets instances() hand out
// owning pointers without the registry keeping applications alive.
struct Entry {
    const Application* app;
    std::weak_ptr<Application> ref;
};
std::vector<Entry>& registry() {
    static std::vector<Entry> r;
    return r;
}

// Removing an address that is not present does nothing, so quit and the destructor may both call
// this.
void registry_remove(const Application* app) {
    std::lock_guard lock(g_registry_mutex);
    std::erase_if(registry(), [app](const Entry& e) { return e.app == app; });
}

// Shared by every application and never reset, so untitled names keep counting up across
// applications: Book1, Book2, and so on.
int g_untitled = 0;

// Resolves links so that two spellings of one file compare equal. When weakly_canonical fails, it
// falls back to the absolute, lexically normalized path.
std::filesystem::path normal_path(const std::filesystem::path& p) {
    std::error_code ec;
    auto c = std::filesystem::weakly_canonical(p, ec);
    return ec ? std::filesystem::absolute(p).lexically_normal() : c;
}

// Refuses what stands at `target` (the path `file` names) when it is no file, as open says.
void check_is_file(const std::filesystem::path& target, const std::filesystem::path& file) {
    // Something stands there that is no file (a folder, a FIFO, a device, a link that leads
    // nowhere or in a loop): said as it is, not as a name misspelt.
    if (const std::string what = files::not_a_file(std::filesystem::absolute(file).lexically_normal()); !what.empty())
        throw VbError(1004, "No se puede abrir '" + file.string() + "': " + what + ".");
    // The error_code overload does not throw. A missing path gives a type other than regular and
    // reaches the "could not be found" message.
    std::error_code ec;
    const auto status = std::filesystem::status(target, ec);
    if (status.type() != std::filesystem::file_type::regular)
        throw VbError(1004, "'" + file.string() +
                                "' could not be found. Check the spelling of "
                                "the file name, and verify that the file location is correct.");
}

}  // namespace

// Tests that a file reads as a workbook, in a throwaway application and workbook that are never
// registered in a Workbooks list. No lock is taken. Quit's destructor quits the application on
// every exit, including when the read throws.
void check_workbook_opens(const std::filesystem::path& file) {
    const std::filesystem::path target = normal_path(file);
    check_is_file(target, file);
    auto app = Application::create();
    struct Quit {
        Application& app;
        ~Quit() { app.quit(); }
    } quit{*app};
    detail::wait_rows_freed();
    auto wb = std::make_shared<Workbook>(app.get());
    detail::read_workbook_file(*wb, target);
}

// ---- Workbooks ---------------------------------------------------------------------------

std::shared_ptr<Workbook> Workbooks::open(const std::filesystem::path& file) {
    if (app_->has_quit()) throw VbError(1004, "The application has quit.");
    std::filesystem::path target = normal_path(file);
    // A book already open under the same resolved path is activated and returned, even when
    // spelled differently, without checking the file again.
    for (auto& wb : books_)
        if (!wb->data().file.empty() && normal_path(wb->data().file) == target) {
            auto keep = wb;
            keep->activate();
            return keep;
        }
    check_is_file(target, file);
    // Kept as the caller spelled it (made absolute), not with links resolved.
    const std::filesystem::path spelled = std::filesystem::absolute(file).lexically_normal();
    // The lock first: a workbook that another program holds is refused before it is read, and
    // of two programs that open it at once only one gets it (LockRefused).
    LockFile lock(spelled);
    // A large workbook closed just before is freed first, so that the two are never in memory
    // together.
    detail::wait_rows_freed();
    auto wb = std::make_shared<Workbook>(app_);
    detail::read_workbook_file(*wb, target);  // throws before anything changes
    wb->data().file = spelled;
    wb->data().saved = true;
    // Moving the lock into the workbook holds it for as long as the book stays open; detach
    // releases it.
    wb->data().read_only = files::is_read_only(target);
    wb->data().lock = std::move(lock);
    books_.push_back(wb);
    app_->set_active(wb);
    // The opened handler runs after the book is listed and active, so it can reach the book
    // through the application.
    run_workbook_handler(*wb, &MacroModule::on_opened);
    return wb;
}

std::shared_ptr<Workbook> Workbooks::add() {
    if (app_->has_quit()) throw VbError(1004, "The application has quit.");
    auto wb = std::make_shared<Workbook>(app_);
    wb->data().untitled_name = "Book" + std::to_string(++g_untitled);
    wb->add_sheet("Sheet1");
    wb->data().saved = true;
    books_.push_back(wb);
    app_->set_active(wb);
    return wb;
}

std::shared_ptr<Workbook> Workbooks::item(int index) const {
    // The index is 1-based; 0 or anything above count() throws 9.
    if (index < 1 || index > count()) throw vb_error(kErrSubscriptOutOfRange);
    return books_[index - 1];
}

std::shared_ptr<Workbook> Workbooks::item(std::string_view name) const {
    // Both sides go through text::name_key before comparing. The first match in open order is
    // returned, or 9 is thrown.
    std::string key = text::name_key(name);
    for (auto& wb : books_)
        if (text::name_key(wb->name()) == key) return wb;
    throw vb_error(kErrSubscriptOutOfRange);
}

// ---- Application -------------------------------------------------------------------------

Application::Application() : workbooks_(*this) {}

std::shared_ptr<Application> Application::create() {
    std::shared_ptr<Application> app(new Application());
    std::lock_guard lock(g_registry_mutex);
    registry().push_back({app.get(), app});
    return app;
}

// Only applications that are still alive and have not quit are returned. The owning copies let
// callers use them after the lock is released.
std::vector<std::shared_ptr<Application>> Application::instances() {
    std::vector<std::shared_ptr<Application>> out;
    std::lock_guard lock(g_registry_mutex);
    for (auto& e : registry())
        if (auto p = e.ref.lock(); p && !p->quit_) out.push_back(std::move(p));
    return out;
}

std::shared_ptr<Application> Application::showing(std::string_view file_name) {
    const std::string want = text::name_key(file_name);
    // Returns the first visible application in registry order that shows the file, or null.
    for (auto& app : instances())
        if (app->visible() && app->shows(want)) return app;
    return nullptr;
}

bool Application::showing_file(std::string_view file_name) { return showing(file_name) != nullptr; }

bool Application::bring_to_front(std::string_view file_name) {
    auto app = showing(file_name);
    if (!app) return false;
    // Only sets a request flag and notifies the window.
    app->front_request_ = true;
    notify_window(*app);
    return true;
}

// Matches a workbook's full name or its name without extension. For example, a key made from
// "Book1" matches a workbook named "Book1.xlsx".
bool Application::shows(const std::string& key) const {
    for (auto& wb : workbooks_) {
        const std::string name = text::name_key(wb->name());
        const std::string stem = text::name_key(std::filesystem::path(wb->name()).stem().string());
        if (name == key || stem == key) return true;
    }
    return false;
}

Application::~Application() {
    quit();
    registry_remove(this);
}

void Application::quit() {
    if (quit_) return;
    quit_ = true;
    // The list is copied because detach erases from workbooks_.books_ while this loop runs.
    auto books = workbooks_.books_;  // detach() edits the list
    for (auto& wb : books) detach(*wb);
    workbooks_.books_.clear();
    active_.reset();
    notify_window(*this);
    registry_remove(this);
}

std::shared_ptr<Workbook> Application::active_workbook() const { return active_.lock(); }

Worksheet& Application::worksheets(std::string_view name) {
    auto wb = active_workbook();
    if (!wb) throw VbError(1004, "No workbook is open.");
    return wb->sheet(name);
}

Worksheet& Application::worksheets(int index) {
    auto wb = active_workbook();
    if (!wb) throw VbError(1004, "No workbook is open.");
    return wb->sheet(index);
}

Range Application::active_cell() {
    auto wb = active_workbook();
    if (!wb) throw VbError(1004, "No workbook is open.");
    return wb->active_sheet().active_cell();
}

Range Application::selection() {
    auto wb = active_workbook();
    if (!wb) throw VbError(1004, "No workbook is open.");
    return wb->active_sheet().selection();
}

// Only indices 3, 4, 32 and 43 are answered, from the current international settings; any other
// index gives Empty.
Variant Application::international(int index) const {
    International in = current_international();
    switch (index) {
        case 3: return in.decimal_separator;
        case 4: return in.thousands_separator;
        case 32: return static_cast<int32_t>(in.date_order);
        case 43: return in.four_digit_years;
        default: return Variant();
    }
}

Variant Application::run(std::string_view macro, const std::vector<Variant>& args) {
    // More than three arguments throws 450 before any lookup.
    if (args.size() > 3) throw vb_error(450);
    // Keeps this application alive while a macro runs, since the macro may quit or drop it.
    auto keep = shared_from_this();
    std::string_view name = macro;
    std::vector<std::shared_ptr<Workbook>> candidates;
    // The text after the last "!" is the macro name, and the text before it names the only
    // workbooks to search. Single quotes around that workbook name are stripped, so "'My
    // Book.xls'!Go" searches "My Book.xls" for "Go".
    if (auto bang = macro.rfind('!'); bang != std::string_view::npos) {
        std::string book(macro.substr(0, bang));
        if (book.size() >= 2 && book.front() == '\'' && book.back() == '\'') book = book.substr(1, book.size() - 2);
        name = macro.substr(bang + 1);
        for (auto& wb : workbooks_.books_)
            if (text::name_key(wb->name()) == text::name_key(book)) candidates.push_back(wb);
    } else {
        // Without a workbook name, the active workbook is searched first, then the other books in
        // open order, each only once.
        if (auto a = active_workbook()) candidates.push_back(a);
        for (auto& wb : workbooks_.books_)
            if (std::find(candidates.begin(), candidates.end(), wb) == candidates.end()) candidates.push_back(wb);
    }
    for (auto& wb : candidates) {
        if (wb->macro_module().empty()) continue;
        auto module = detail::macro_module_ref(wb->macro_module());
        if (!module || !module->run) continue;
        // A module whose run returns nothing did not find the macro, so the search goes on. The
        // first result that comes back is returned.
        if (auto result = module->run(*this, *wb, name, std::span<const Variant>(args))) return *result;
    }
    throw VbError(1004, "The macro '" + std::string(macro) + "' cannot be found.");
}

void Application::raise_before_close(Workbook& wb, bool& cancel) {
    if (!enable_events_ || quit_ || !before_close_) return;
    auto handler = before_close_;  // the handler may replace itself
    handler(wb, cancel);
}

void Application::raise_deactivate(Workbook& wb) {
    if (!enable_events_ || quit_ || !deactivate_) return;
    auto handler = deactivate_;
    handler(wb);
}

void Application::set_active(const std::shared_ptr<Workbook>& wb) {
    auto keep = shared_from_this();
    auto current = active_.lock();
    if (current == wb) return;
    // The deactivate handler runs before the switch. The handler may quit the application or close
    // wb, so both are checked after it.
    if (current) raise_deactivate(*current);
    if (quit_ || !wb->is_open()) return;
    active_ = wb;
    notify_window(*this);
}

void Application::detach(Workbook& wb) {
    auto& books = workbooks_.books_;
    auto it =
        std::find_if(books.begin(), books.end(), [&](const std::shared_ptr<Workbook>& p) { return p.get() == &wb; });
    std::shared_ptr<Workbook> keep;
    if (it != books.end()) {
        keep = *it;
        // The closed handler runs while the book is still in the list.
        run_workbook_handler(wb, &MacroModule::on_closed);
        books.erase(it);
    }
    // When the closing book was active, the most recently listed remaining book becomes active;
    // with none left, nothing is active.
    if (active_.lock().get() == &wb) active_ = books.empty() ? std::weak_ptr<Workbook>() : books.back();
    // The back pointer is cleared and the lock released even when the book was not found in the
    // list.
    wb.app_ = nullptr;
    wb.data().lock.release();
    notify_window(*this);
}

}  // namespace korvel::xl
