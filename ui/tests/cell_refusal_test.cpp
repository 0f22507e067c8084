// A value that a person sheet refuses, typed into the report's workbook window as a person
// types it: the program's own message box says so once, at the cell, and is answered through
// its button; the keyboard is back in the grid afterwards, so the next value typed lands whole
// in the next cell; and the sheet, the master database and the package's Persona.txt agree.
// Typed on without waiting for the box, as a quick typist does, no key answers it and every
// value ends in its own cell or visibly nowhere.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "common/globals.h"
#include "data/layout.h"
#include "package/tests/test_report.h"
#include "platform/components/components.h"
#include "platform/xl/window/workbook_window.h"
#include "testing/keyboard.h"
#include "ui/interaction/qt_interaction.h"
#include "ui/tests/scene.h"

namespace korvel::ui {
namespace {

// A person at the screen who reads each message box the program shows and, `delay_ms` after
// it appeared, presses its button `answer`.
class Reader : public QObject {
public:
    Reader() { QCoreApplication::instance()->installEventFilter(this); }
    ~Reader() override { QCoreApplication::instance()->removeEventFilter(this); }
    std::vector<std::string> read;      // the boxes' texts as they appeared, in order
    std::vector<std::string> answered;  // their texts as they were answered
    std::vector<std::string> gone;      // the boxes that something else answered first
    QString answer = "Aceptar";
    int delay_ms = 0;
    int waiting = 0;  // boxes read and not yet answered

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (!box || event->type() != QEvent::Show) return false;
        const std::string text = box->text().toStdString();
        read.push_back(text);
        ++waiting;
        QTimer::singleShot(delay_ms, this, [this, text, box = QPointer<QMessageBox>(box)] {
            --waiting;
            if (!box || !box->isVisible()) return gone.push_back(text);
            answered.push_back(box->text().toStdString());
            for (QAbstractButton* b : box->buttons())
                if (QString(b->text()).remove('&') == answer) return QTest::mouseClick(b, Qt::LeftButton);
            ADD_FAILURE() << "no " << answer.toStdString() << " on " << text;
            box->reject();
        });
        return false;
    }
};

// The Representante sheet of a new report in the report's workbook window, typed into through
// the keyboard and the mouse, with the program's own message boxes read by `user`.
class RepresentanteSheet {
public:
    // Opens a report of `year` and `type` and shows its Representante sheet.
    void open(int year, int type) {
        prueba::app();
        report.emplace(year, type);
        // The sheets store what is typed through the report data object.
        register_component("Tessar.clsExcel", std::filesystem::path(KORVEL_RUNTIME_DIR) / "libTessar.so");
        layout = &data::template_layout(year, type);
        col = layout->value_column();
        {
            // The workbook as a new report's is built: its program folder in place, its boxes listed.
            workbook::clsExcelN builder;
            builder.hand_over = false;
            ASSERT_TRUE(builder.pfLlenaAnexoN(report->libro, static_cast<int16_t>(type))) << report->entorno.log();
        }
        for (const auto& app : xl::Application::instances()) app->quit();

        windows.emplace();
        boxes.emplace(nullptr, common::gsTitulo);  // the program's own message boxes
        user.emplace();
        workbook::clsExcelN& engine = report->dic.objExcelN();
        ASSERT_EQ(engine.AccesoExcel(report->libro, true), 0);
        w = windows->window_of(*engine.ExcApp);
        ASSERT_TRUE(w);
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        QTabBar* tabs = w->tabs();
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == "Representante") QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
        sheet = &w->controller().workbook()->sheet("Representante");
        ASSERT_EQ(&w->model()->sheet(), sheet);
    }
    // Closes the workbook, answering No to the save question, which must be the next box.
    void close_without_saving() {
        user->answer = "No";
        const size_t told = user->read.size();
        report->dic.objExcelN().CierraExcel();
        for (int i = 0; i < 200 && user->read.size() == told; ++i) QTest::qWait(10);
        ASSERT_EQ(user->read.size(), told + 1) << "the save question";
        EXPECT_EQ(user->read.back(), "¿Desea guardar los cambios efectuados en 'ACME.xls'?");
    }

    int row_of(const std::string& key) const {
        for (const auto& r : layout->representante)
            if (r.key == key) return r.row;
        ADD_FAILURE() << "no " << key;
        return 1;
    }
    // The field of the sheet's next row below `key`'s that holds a field, the RFC aside.
    std::string field_after(const std::string& key) const {
        const int row = row_of(key);
        const data::DataRow* next = nullptr;
        for (const auto& r : layout->representante)
            if (r.row > row && r.key != "PER_RFC" && (!next || r.row < next->row)) next = &r;
        return next ? next->key : std::string();
    }
    std::string cell_name(const std::string& key) const {
        return std::string(1, static_cast<char>('A' + col - 1)) + std::to_string(row_of(key));
    }

    // Keys go wherever the keyboard is, as a person's do, one at a time. Once a box is gone,
    // the window system makes the window active again.
    template <class Key>
    void key(Key k, Qt::KeyboardModifiers with = {}) {
        if (!QApplication::activeWindow()) {
            w->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        }
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus) << "nothing has the keyboard";
        QTest::keyClick(focus, k, with);
        QCoreApplication::processEvents();
    }
    // `text` typed and ended by Enter, or by Ctrl+S (Guardar) with the cell's editor still open.
    void type(const std::string& text, bool save = false) {
        for (char ch : text) ASSERT_NO_FATAL_FAILURE(key(ch));
        if (save)
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_S, Qt::ControlModifier));
        else
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    }
    // A click on the answer cell of `key`'s row.
    void click(const std::string& key) {
        const QModelIndex cell = w->model()->index(row_of(key) - 1, col - 1);
        w->grid()->scrollTo(cell);
        QTest::mouseClick(w->grid()->viewport(), Qt::LeftButton, {}, w->grid()->visualRect(cell).center());
    }
    // `key`'s cell clicked and `text` typed into it.
    void enter(const std::string& key, const std::string& text) {
        click(key);
        ASSERT_NO_FATAL_FAILURE(type(text));
    }

    std::string shown(const std::string& key) const { return sheet->cells(row_of(key), col).text(); }
    // Every field of the sheet as it shows it.
    std::map<std::string, std::string> shown_fields() const {
        std::map<std::string, std::string> out;
        for (const auto& r : layout->representante) out[r.key] = shown(r.key);
        return out;
    }
    // The representative's row of the master database, by column.
    std::map<std::string, std::string> in_master() const {
        std::map<std::string, std::string> out;
        common::BaseAbierta master(report->master(), {.read_only = true});
        const Variant rfc[] = {Variant(std::string("CCC030303CC3"))};
        auto rs = master->open_recordset("SELECT * FROM PERSONA WHERE PER_RFC = ? AND PER_TPO = 'R'",
                                         db::RecordsetType::Snapshot, rfc);
        EXPECT_FALSE(rs.eof());
        if (rs.eof()) return out;
        for (const auto& f : master->table_fields("PERSONA")) out[f.name] = rs.field(f.name).text_or_empty();
        return out;
    }
    // The representative as the package carries him: his record of Persona.txt, which the
    // package writes from the master database, by column.
    std::map<std::string, std::string> in_package() {
        std::vector<std::string> columns;
        {
            common::BaseAbierta master(report->master(), {.read_only = true});
            for (const auto& f : master->table_fields("PERSONA")) columns.push_back(f.name);
        }
        EXPECT_TRUE(report->dic.SalvaDeMaster(common::gsRutaPlano, true));
        const auto people = testing::ReportePrueba::registros("Persona.txt");
        EXPECT_EQ(people.size(), 3u);
        const auto kind = std::find(columns.begin(), columns.end(), "PER_TPO") - columns.begin();
        std::map<std::string, std::string> out;
        for (const auto& person : people)
            if (static_cast<size_t>(kind) < person.size() && person[kind] == "R")
                for (size_t i = 0; i < columns.size() && i < person.size(); ++i) out[columns[i]] = person[i];
        EXPECT_FALSE(out.empty()) << "no representative in Persona.txt";
        return out;
    }

    std::optional<testing::ReportePrueba> report;
    const data::TemplateLayout* layout = nullptr;
    int col = 0;
    std::optional<xl::window::WorkbookWindows> windows;
    std::optional<QtInteraction> boxes;
    std::optional<Reader> user;
    xl::window::WorkbookWindow* w = nullptr;
    xl::Worksheet* sheet = nullptr;
};

// A refused entry: on a report of `year` and `type`, the Representante's `field` first takes
// `kept` (stored), then `refused`, whose box must say `why`; then `next` is typed into the
// next field below (the RFC aside, holding an older value) without touching the mouse. The refused entry is ended by
// Enter, or by Ctrl+S (Guardar) with the cell's editor still open when `saved`.
struct Refusal {
    const char* name;
    int year;
    int type;
    const char* field;
    const char* kept;
    const char* stored;  // `kept` as the master database holds it
    const char* refused;
    const char* why;
    const char* next;
    bool saved = false;
};

const Refusal kRefusals[] = {
    {"nationality_2006_type_2", 2006, 2, "PER_RES", "NACIONAL", "N", "SI",
     "\"SI\" no es una nacionalidad: escriba NACIONAL o EXTRANJERA", "MARIA LOPEZ"},
    {"nationality_2007", 2007, 1, "PER_RES", "EXTRANJERA", "S", "N", "\"N\" no es una nacionalidad",
     "ROLM700101MNLDPR04"},
    {"nationality_2008", 2008, 1, "PER_RES", "NACIONAL", "N", "abc", "\"abc\" no es una nacionalidad",
     "ROLM700101MNLDPR04"},
    {"too_long_2006_type_2", 2006, 2, "PER_COD", "64000", "64000", "CENTRO33000000003300000000",
     "el campo PER_COD admite a lo más 8 caracteres y se escribieron 26", "8183450000"},
    {"too_long_2008", 2008, 1, "PER_COD", "64000", "64000", "CENTRO33000000003300000000",
     "el campo PER_COD admite a lo más 8 caracteres y se escribieron 26", "CALLE 2"},
    {"too_long_2008_saved", 2008, 1, "PER_COD", "64000", "64000", "CENTRO33000000003300000000",
     "el campo PER_COD admite a lo más 8 caracteres y se escribieron 26", "CALLE 2", true},
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class CellRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(CellRefusal, is_told_once_at_its_cell_and_the_next_typing_lands_in_the_next_cell) {
    const Refusal& c = GetParam();
    RepresentanteSheet s;
    ASSERT_NO_FATAL_FAILURE(s.open(c.year, c.type));
    const std::string next_field = s.field_after(c.field);
    ASSERT_FALSE(next_field.empty());
    const int row = s.row_of(c.field), next_row = s.row_of(next_field);
    Reader& user = *s.user;

    ASSERT_NO_FATAL_FAILURE(s.enter("PER_RFC", "CCC030303CC3"));
    ASSERT_NO_FATAL_FAILURE(s.enter(c.field, c.kept));
    ASSERT_NO_FATAL_FAILURE(s.enter(next_field, "ANTERIOR"));  // what the next value replaces
    ASSERT_EQ(user.read, std::vector<std::string>{}) << "a kept value is taken without a word";

    s.click(c.field);
    ASSERT_NO_FATAL_FAILURE(s.type(c.refused, c.saved));
    ASSERT_EQ(user.read.size(), 1u) << "the refusal is told; the boxes: " << ::testing::PrintToString(user.read);
    EXPECT_NE(user.read[0].find("Celda " + s.cell_name(c.field)), std::string::npos) << user.read[0];
    EXPECT_NE(user.read[0].find(c.why), std::string::npos) << user.read[0];
    EXPECT_EQ(s.shown(c.field), c.kept) << "the cell goes back to what is stored";

    // Down to the next field and its value typed, all from the keyboard.
    for (int r = c.saved ? row : row + 1; r < next_row; ++r) ASSERT_NO_FATAL_FAILURE(s.key(Qt::Key_Down));
    ASSERT_NO_FATAL_FAILURE(s.type(c.next));
    EXPECT_EQ(user.read.size(), 1u) << "told once: " << user.read.back();
    EXPECT_EQ(user.answered, user.read) << "a box that dropped no key says nothing of dropped keys";
    EXPECT_EQ(s.shown(next_field), c.next) << "the next value replaces the next cell";
    EXPECT_EQ(s.shown(c.field), c.kept);

    // The master database and the package's Persona.txt hold what the sheet shows.
    const auto held = s.in_master();
    EXPECT_EQ(held.at(c.field), c.stored);
    EXPECT_EQ(held.at(next_field), c.next);
    const auto carried = s.in_package();
    for (const std::string& f : {std::string(c.field), next_field})
        EXPECT_EQ(carried.at(f), held.at(f)) << f << " in Persona.txt";
    ASSERT_NO_FATAL_FAILURE(s.close_without_saving());
}

INSTANTIATE_TEST_SUITE_P(Entries, CellRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& i) { return std::string(i.param.name); });

// A run typed on past a refused value, as a quick typist types without looking up: on a
// report of `year`, the Representante's `field` holds `kept` and the four fields below it
// `before`; then, from the cell above `field` down, `lead`, `refused` and the four values of
// `next`, each ended by Enter, are queued as one run of keys before the first is taken.
struct TypedAhead {
    const char* name;
    int year;
    const char* field;
    const char* kept;
    const char* lead;
    const char* refused;
    std::array<const char*, 4> before;
    std::array<const char*, 4> next;
    bool past_the_box = false;  // the run reaches the sheet's window, not the box
};

const TypedAhead kRuns[] = {
    {"nationality_2007", 2007, "PER_RES", "NACIONAL", "JUAN ROLDAN", "SI",
     {"PEPJ800101HDFRRN09", "CALLE ANTERIOR", "COLONIA ANTERIOR", "MUNICIPIO ANTERIOR"},
     {"ROLM700101MNLDPR04", "CALZADA 5", "CENTRO", "MONTERREY"}},
    {"postal_code_2008", 2008, "PER_COD", "64000", "CENTRO", "CENTRO33000000003300000000",
     {"CALLE ANTERIOR", "POBLACION ANTERIOR", "5550000000", "ANTERIOR@CORREO.MX"},
     {"CALZADA 5", "MONTERREY", "8183450000", "REP@CORREO.MX"}},
    {"postal_code_2008_at_the_window", 2008, "PER_COD", "64000", "CENTRO", "CENTRO33000000003300000000",
     {"CALLE ANTERIOR", "POBLACION ANTERIOR", "5550000000", "ANTERIOR@CORREO.MX"},
     {"CALZADA 5", "MONTERREY", "8183450000", "REP@CORREO.MX"},
     true},
};

void PrintTo(const TypedAhead& r, std::ostream* os) { *os << r.name; }

class TypedPastARefusal : public ::testing::TestWithParam<TypedAhead> {};

TEST_P(TypedPastARefusal, answers_no_box_and_every_value_ends_in_its_own_cell_or_nowhere) {
    const TypedAhead& c = GetParam();
    RepresentanteSheet s;
    ASSERT_NO_FATAL_FAILURE(s.open(c.year, 1));
    Reader& user = *s.user;
    // The run's fields, a row each from the one above `field` down.
    std::vector<std::string> fields;
    for (const auto& r : s.layout->representante)
        if (r.row == s.row_of(c.field) - 1) fields.push_back(r.key);
    ASSERT_EQ(fields.size(), 1u) << "a field above " << c.field;
    fields.push_back(c.field);
    for (size_t i = 0; i < c.next.size(); ++i) {
        fields.push_back(s.field_after(fields.back()));
        ASSERT_EQ(s.row_of(fields.back()), s.row_of(c.field) + static_cast<int>(i) + 1) << "Enter goes down a row";
    }
    std::vector<std::string> run{c.lead, c.refused};
    run.insert(run.end(), c.next.begin(), c.next.end());

    ASSERT_NO_FATAL_FAILURE(s.enter("PER_RFC", "CCC030303CC3"));
    ASSERT_NO_FATAL_FAILURE(s.enter(c.field, c.kept));
    for (size_t i = 0; i < c.before.size(); ++i) ASSERT_NO_FATAL_FAILURE(s.enter(fields[i + 2], c.before[i]));
    ASSERT_EQ(user.read, std::vector<std::string>{}) << "the values before are taken without a word";
    const auto shown_before = s.shown_fields();
    const auto carried_before = s.in_package();

    // The run, queued at once; the person reads the box and clicks its button a moment after
    // it appears.
    s.click(fields[0]);
    user.delay_ms = 400;
    testing::QuickTypist typist(*s.w);
    typist.past_the_box = c.past_the_box;
    for (const std::string& value : run) typist.type(QString::fromStdString(value) + "\n");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return typist.done() && user.waiting == 0 && !QApplication::activeModalWidget() &&
                   !s.w->grid()->indexWidget(s.w->grid()->currentIndex());  // no entry left open
        },
        20000));

    EXPECT_EQ(user.read.size(), 1u) << "the refusal is told once; the boxes: " << ::testing::PrintToString(user.read);
    if (!user.read.empty()) {
        EXPECT_NE(user.read[0].find("Celda " + s.cell_name(c.field)), std::string::npos) << user.read[0];
    }
    EXPECT_EQ(user.gone, std::vector<std::string>{}) << "a key typed on answered the box";
    EXPECT_EQ(typist.lost, 0);
    // The box says that the typing that followed was not taken, and the cursor waits where the
    // first value dropped belongs.
    ASSERT_EQ(user.answered.size(), 1u);
    EXPECT_EQ(user.answered[0], user.read[0] + "\n\n" + kTypedAheadDropped);
    EXPECT_EQ(s.w->grid()->currentIndex().row(), s.row_of(fields[2]) - 1)
        << "the cursor on " << s.w->grid()->currentIndex().row() + 1;

    // Each value in its own cell, in the sheet and in the package alike, or nowhere: the one
    // before the refusal in its cell, the refused one nowhere; no other field touched.
    const auto shown_after = s.shown_fields();
    const auto carried_after = s.in_package();
    std::map<std::string, std::string> typed;
    for (size_t i = 0; i < run.size(); ++i) typed[fields[i]] = run[i];
    const auto in = [](const std::map<std::string, std::string>& person, const std::string& field) {
        const auto at = person.find(field);  // the notary's fields are not in Persona.txt
        return at == person.end() ? std::string() : at->second;
    };
    for (const auto& [field, now] : shown_after) {
        const std::string held = in(carried_after, field);
        const bool untouched = now == shown_before.at(field) && held == in(carried_before, field);
        const auto value = typed.find(field);
        const bool own = value != typed.end() && now == value->second &&
                         (held == value->second || !carried_after.count(field));
        const std::string seen = field + " shows \"" + now + "\", holds \"" + held + "\"; before \"" +
                                 shown_before.at(field) + "\"";
        if (field == fields[0])
            EXPECT_TRUE(own) << seen << ": typed before the refusal";
        else if (field == c.field || value == typed.end())
            EXPECT_TRUE(untouched) << seen;
        else
            EXPECT_TRUE(own || untouched) << seen << "; typed \"" << value->second << "\"";
    }

    // Having read the box, the person types again from the cell where the run was lost.
    ASSERT_NO_FATAL_FAILURE(s.type(c.next[0]));
    EXPECT_EQ(s.shown(fields[2]), c.next[0]);
    EXPECT_EQ(s.in_package().at(fields[2]), c.next[0]);
    ASSERT_NO_FATAL_FAILURE(s.close_without_saving());
}

INSTANTIATE_TEST_SUITE_P(Entries, TypedPastARefusal, ::testing::ValuesIn(kRuns),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace korvel::ui
