// What a user types on a report's person sheets, in its workbook window: a value the master
// database cannot keep (an RFC or a firm's RFC too long for a column it reaches, a "|" before
// 2008, a state or a notary's state outside the list, a number that would be kept otherwise
// than the cell shows it, a character the package's Windows-1252 files cannot hold) is refused at
// its cell, the cell shows
// again what it held, and the next entry on the sheet is stored; after every entry the sheet,
// the master database and the package's flat files agree.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/program_names.h"
#include "data/layout.h"
#include "package/tests/test_report.h"
#include "platform/components/components.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/text/vb.h"
#include "platform/xl/control.h"
#include "platform/xl/window/workbook_window.h"
#include "ui/tests/scene.h"

namespace korvel::ui {
namespace {

// One entry: on `sheet`, `first` is typed and kept, then `typed`; the cell then shows `shows`
// and `column` of the person's (or firm's) row in `table` holds `holds`. `why` is the reason
// the message gives for a refusal, empty when the value is kept.
struct Entry {
    const char* sheet;
    const char* field;
    const char* first;
    std::string typed;
    std::string why;  // empty: kept
    std::string shows;
    const char* table;
    const char* column;
    std::string holds;
    bool before_2008_only = false;
};

const std::string k51(51, 'X');

std::vector<Entry> entries() {
    std::vector<Entry> all{
        // An RFC one character past its column, over the stored one.
        {"Contribuyente", "PER_RFC", nullptr, "AAA010101AAAXYZW",
         "el campo PER_RFC admite a lo más 15 caracteres y se escribieron 16", "AAA010101AAA", "PERSONA", "PER_RFC",
         "AAA010101AAA"},
        {"Contador", "PER_RFC", nullptr, "BBB020202BB2XYZW",
         "el campo PER_RFC admite a lo más 15 caracteres y se escribieron 16", "BBB020202BB2", "PERSONA", "PER_RFC",
         "BBB020202BB2"},
        {"Representante", "PER_RFC", nullptr, "CCC030303CC3XYZW",
         "el campo PER_RFC admite a lo más 15 caracteres y se escribieron 16", "CCC030303CC3", "PERSONA", "PER_RFC",
         "CCC030303CC3"},
        // A "|" parts the records of the writers before 2008.
        {"Contribuyente", "PER_RFC", nullptr, "AAA|10101AAA", "el dato PER_RFC no puede llevar el carácter \"|\"",
         "AAA010101AAA", "PERSONA", "PER_RFC", "AAA010101AAA", true},
        // The firm's RFC also names the firm on the accountant (DES_DES, 15 characters).
        {"Contador", "DES_RFC", nullptr, "DDD040404DD4XYZ", "", "DDD040404DD4XYZ", "PERSONA", "DES_DES",
         "DDD040404DD4XYZ"},
        {"Contador", "DES_RFC", nullptr, "DDD040404DD4XYZW",
         "el campo DES_DES admite a lo más 15 caracteres y se escribieron 16", "DDD040404DD4XYZ", "PERSONA", "DES_DES",
         "DDD040404DD4XYZ"},
        {"Contador", "DES_RFC", nullptr, "DDD040404DD4XYZWVU",
         "el campo DES_DES admite a lo más 15 caracteres y se escribieron 18", "DDD040404DD4XYZ", "PERSONA", "DES_DES",
         "DDD040404DD4XYZ"},
        {"Contador", "DES_RFC", nullptr, "DDD040404DD4XYZWVUT",
         "el campo DES_RFC admite a lo más 18 caracteres y se escribieron 19", "DDD040404DD4XYZ", "PERSONA", "DES_DES",
         "DDD040404DD4XYZ"},
        // A character the package's Windows-1252 files cannot hold, in any field of any sheet.
        {"Contribuyente", "PER_NOM", "ACEROS SA", "ACEROS Ω SA",
         "el carácter «Ω» no cabe en los archivos de texto, que usan el juego de caracteres Windows-1252",
         "ACEROS SA", "PERSONA", "PER_NOM", "ACEROS SA"},
        {"Representante", "PER_COL", "CENTRO", "CENTRO 漢",
         "el carácter «漢» no cabe en los archivos de texto, que usan el juego de caracteres Windows-1252", "CENTRO",
         "PERSONA", "PER_COL", "CENTRO"},
        {"Contador", "DES_NOM", "DESPACHO UNO", "DESPACHO Ω 漢",
         "los caracteres «Ω», «漢» no caben en los archivos de texto, que usan el juego de caracteres Windows-1252",
         "DESPACHO UNO", "DESPACHO", "DES_NOM", "DESPACHO UNO"},
        // States: a whole number in the list's range is its place; anything else is refused.
        {"Contribuyente", "PER_EDO", "JALISCO", "0", "", "0", "PERSONA", "PER_EDO", "0"},
        {"Contribuyente", "PER_EDO", "JALISCO", "31", "", "31", "PERSONA", "PER_EDO", "31"},
        {"Contribuyente", "PER_EDO", "JALISCO", "32", "\"32\" no es una entidad federativa del catálogo", "JALISCO",
         "PERSONA", "PER_EDO", "13"},
        {"Contador", "PER_EDO", "JALISCO", "33", "\"33\" no es una entidad federativa del catálogo", "JALISCO",
         "PERSONA", "PER_EDO", "13"},
        {"Representante", "PER_EDO", "JALISCO", "-1", "\"-1\" no es una entidad federativa del catálogo", "JALISCO",
         "PERSONA", "PER_EDO", "13"},
        {"Contribuyente", "PER_EDO", "JALISCO", "2.5", "\"2.5\" no es una entidad federativa del catálogo", "JALISCO",
         "PERSONA", "PER_EDO", "13"},
        {"Contribuyente", "PER_EDO", "JALISCO", "99", "\"99\" no es una entidad federativa del catálogo", "JALISCO",
         "PERSONA", "PER_EDO", "13"},
        {"Contribuyente", "PER_EDO", "JALISCO", "NARNIA", "\"NARNIA\" no es una entidad federativa del catálogo",
         "JALISCO", "PERSONA", "PER_EDO", "13"},
        // A number is kept only as the cell shows it: the firm's number in digits with a point
        // before its decimals that read back the same (its cell reads "1e1" as 10 and shows
        // 10; a text typed after an apostrophe stays text). The blanks around a value are no
        // part of it, in any field.
        {"Contador", "DES_NUM", "7", "1,5", "\"1,5\" no es un número", "7", "DESPACHO", "DES_NUM", "7"},
        {"Contador", "DES_NUM", "7", "1e1", "", "10", "DESPACHO", "DES_NUM", "10"},
        {"Contador", "DES_NUM", "7", "1.234", "", "1.234", "DESPACHO", "DES_NUM", "1.234"},
        {"Contador", "DES_NUM", "7", " 5 ", "", "5", "DESPACHO", "DES_NUM", "5"},
        {"Contador", "DES_NUM", "7", "0x1F", "\"0x1F\" no es un número", "7", "DESPACHO", "DES_NUM", "7"},
        {"Contador", "DES_NUM", "7", "'007", "\"007\" se guardaría como 7", "7", "DESPACHO", "DES_NUM", "7"},
        // Typed as digits, a number the grid shows in scientific form is quoted as typed.
        {"Contador", "DES_NUM", "7", "1000000000000000",
         "\"1000000000000000\" tiene demasiadas cifras: se guardaría como 1E+15", "7", "DESPACHO", "DES_NUM", "7"},
        // The notary's state is a state like the others, kept as the digits of its place.
        {"Representante", "REPR_ENTIDADNOT", "NUEVO LEON", "MARTE",
         "\"MARTE\" no es una entidad federativa del catálogo", "NUEVO LEON", "ADIREPR", "REPR_ENTIDADNOT", "18"},
        {"Representante", "REPR_ENTIDADNOT", "NUEVO LEON", "99", "\"99\" no es una entidad federativa del catálogo",
         "NUEVO LEON", "ADIREPR", "REPR_ENTIDADNOT", "18"},
        {"Representante", "REPR_ENTIDADNOT", "NUEVO LEON", k51,
         "\"" + k51 + "\" no es una entidad federativa del catálogo", "NUEVO LEON", "ADIREPR", "REPR_ENTIDADNOT", "18"},
    };
    // A state's place only in digits, whatever else reads as a number; each state alike.
    struct State {
        const char *sheet, *field, *table;
    };
    for (const State& st :
         {State{"Contribuyente", "PER_EDO", "PERSONA"}, State{"Contador", "PER_EDO", "PERSONA"},
          State{"Representante", "PER_EDO", "PERSONA"}, State{"Representante", "REPR_ENTIDADNOT", "ADIREPR"}}) {
        for (const std::string typed : {"1,5", "1e1", "1.234", "0x1F"})
            all.push_back({st.sheet, st.field, "JALISCO", typed,
                           "\"" + typed + "\" no es una entidad federativa del catálogo", "JALISCO", st.table, st.field,
                           "13"});
        all.push_back({st.sheet, st.field, "JALISCO", " 5 ", "", " 5 ", st.table, st.field, "5"});
    }
    return all;
}

const char* const kRfc[] = {"AAA010101AAA", "BBB020202BB2", "CCC030303CC3"};
const char* const kKinds[] = {"E", "C", "R"};
const char* const kSheets[] = {"Contribuyente", "Contador", "Representante"};
int person_of(const std::string& sheet) { return sheet == "Contribuyente" ? 0 : sheet == "Contador" ? 1 : 2; }

class PersonEntries : public ::testing::TestWithParam<int> {};

TEST_P(PersonEntries, what_the_store_cannot_keep_is_refused_at_its_cell_and_the_next_entry_is_stored) {
    const int year = GetParam();
    prueba::app();
    testing::ReportePrueba report(year, 1);
    register_component("Tessar.clsExcel", std::filesystem::path(KORVEL_RUNTIME_DIR) / "libTessar.so");
    const data::TemplateLayout& L = data::template_layout(year, 1);
    const int col = L.value_column();
    const auto row_of = [&](const std::string& sheet, const std::string& key) {
        const auto& rows = sheet == "Contribuyente" ? L.contribuyente
                           : sheet == "Contador"    ? L.contador
                                                    : L.representante;
        for (const auto& r : rows)
            if (r.key == key || (key == "PER_EXT" && r.key == "PER_REG")) return r.row;
        ADD_FAILURE() << "no " << key << " on " << sheet;
        return 1;
    };
    {
        workbook::clsExcelN builder;
        builder.hand_over = false;
        ASSERT_TRUE(builder.pfLlenaAnexoN(report.libro, 1)) << report.entorno.log();
    }
    for (const auto& app : xl::Application::instances()) app->quit();

    xl::window::WorkbookWindows windows;
    workbook::clsExcelN& engine = report.dic.objExcelN();
    ASSERT_EQ(engine.AccesoExcel(report.libro, true), 0);
    xl::window::WorkbookWindow* w = windows.window_of(*engine.ExcApp);
    ASSERT_TRUE(w);
    xl::Workbook& book = *w->controller().workbook();

    // Types into the sheet's value cell of `key` as a person does: a click, the text, Enter.
    const auto type = [&](const std::string& sheet, const std::string& key, const std::string& text) {
        QTabBar* tabs = w->tabs();
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i).toStdString() == sheet)
                QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
        ASSERT_EQ(&w->model()->sheet(), &book.sheet(sheet));
        const QModelIndex cell = w->model()->index(row_of(sheet, key) - 1, col - 1);
        w->grid()->scrollTo(cell);
        QTest::mouseClick(w->grid()->viewport(), Qt::LeftButton, {}, w->grid()->visualRect(cell).center());
        const QString t = QString::fromStdString(text);
        QTest::keyClick(w->grid(), t.at(0).toLatin1());
        auto* editor = w->grid()->viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr) << sheet << " " << key;
        // A character no key of the test's keyboard map names (Ω, 漢) comes as the text of a key.
        for (const QChar ch : t.mid(1))
            if (ch.unicode() < 0x80)
                QTest::keyClick(editor, ch.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    const auto shown = [&](const std::string& sheet, const std::string& key) {
        return book.sheet(sheet).cells(row_of(sheet, key), col).text();
    };
    // A column of the master database's row of `table` for `person` (0 taxpayer, 1
    // accountant, 2 representative): its PERSONA row, its firm, its deed.
    const auto held = [&](const std::string& table, const std::string& column, int person) {
        common::BaseAbierta m(report.master(), {.read_only = true});
        std::string sql = "SELECT * FROM PERSONA WHERE PER_RFC = ? AND PER_TPO = ?";
        std::vector<Variant> key{Variant(std::string(kRfc[person])), Variant(std::string(kKinds[person]))};
        if (table == "DESPACHO") {
            auto p = m->open_recordset(sql, db::RecordsetType::Snapshot, key);
            key = {p.eof() ? Variant(std::string()) : p["DES_DES"]};
            sql = "SELECT * FROM DESPACHO WHERE DES_RFC = ?";
        } else if (table == "ADIREPR") {
            key.pop_back();
            sql = "SELECT * FROM ADIREPR WHERE PER_RFC = ?";
        }
        auto rs = m->open_recordset(sql, db::RecordsetType::Snapshot, key);
        return rs.eof() ? std::string("(none)") : rs[column].text_or_empty();
    };
    // The same column as the package writes it: Persona.txt holds the three people in order,
    // Despacho.txt and Adirepr.txt one row each.
    const auto packaged = [&](const std::string& table, const std::string& column, int person) {
        {
            test_support::ScriptedInteraction quiet;
            EXPECT_TRUE(report.dic.SalvaDeMaster(common::gsRutaPlano, true));
        }
        const std::string file = table == "PERSONA"    ? std::string(common::kPlanoPersona)
                                 : table == "DESPACHO" ? std::string(common::kPlanoDespacho)
                                                       : std::string(common::kPlanoAdirepr);
        const auto records = testing::ReportePrueba::registros(file);
        common::BaseAbierta m(report.master(), {.read_only = true});
        const auto fields = m->table_fields(table);
        const size_t record = table == "PERSONA" ? static_cast<size_t>(person) : 0;
        for (size_t i = 0; i < fields.size(); ++i)
            if (text::same_name(fields[i].name, column))
                return record < records.size() && i < records[record].size() ? records[record][i]
                                                                             : std::string("(none)");
        return std::string("(no column)");
    };

    // The sheets name the report's people as the register does.
    for (int p = 0; p < 3; ++p) {
        test_support::ScriptedInteraction user;
        ASSERT_NO_FATAL_FAILURE(type(kSheets[p], "PER_RFC", kRfc[p]));
    }
    int n = 0;
    for (const Entry& e : entries()) {
        if (e.before_2008_only && year >= 2008) continue;
        const std::string street = "CALLE " + std::to_string(++n);
        SCOPED_TRACE(std::string(e.sheet) + " " + e.field + " \"" + e.typed + "\"");
        const int person = person_of(e.sheet);
        test_support::ScriptedInteraction user;
        if (e.first) ASSERT_NO_FATAL_FAILURE(type(e.sheet, e.field, e.first));
        ASSERT_EQ(user.boxes().size(), 0u) << "a kept value is taken without a word";
        if (!e.why.empty()) user.answer_message(vbOK, e.why);
        ASSERT_NO_FATAL_FAILURE(type(e.sheet, e.field, e.typed));
        ASSERT_EQ(user.boxes().size(), e.why.empty() ? 0u : 1u) << "one box for a refusal, none for a kept value";
        if (!e.why.empty()) {
            const std::string cell =
                std::string(1, static_cast<char>('A' + col - 1)) + std::to_string(row_of(e.sheet, e.field));
            EXPECT_NE(user.boxes()[0].prompt.find("Celda " + cell), std::string::npos) << user.boxes()[0].prompt;
        }
        EXPECT_EQ(shown(e.sheet, e.field), e.shows) << "the cell";
        // The next entry on the sheet is stored as typed, under the person the sheet shows.
        ASSERT_NO_FATAL_FAILURE(type(e.sheet, "PER_DOM", street));
        EXPECT_EQ(shown(e.sheet, "PER_DOM"), street);
        EXPECT_EQ(held(e.table, e.column, person), e.holds) << "the master database";
        EXPECT_EQ(held("PERSONA", "PER_DOM", person), street) << "the next entry is stored";
        EXPECT_EQ(packaged(e.table, e.column, person), e.holds) << "the package";
        EXPECT_EQ(packaged("PERSONA", "PER_DOM", person), street) << "the package's next entry";
        EXPECT_EQ(user.boxes().size(), e.why.empty() ? 0u : 1u) << "the next entry is taken without a word";
    }
    if (year >= 2008) {
        // A state typed by its name shows its entry in the box beside it.
        test_support::ScriptedInteraction user;
        ASSERT_NO_FATAL_FAILURE(type("Contribuyente", "PER_EDO", "distrito federal"));
        ASSERT_NO_FATAL_FAILURE(type("Representante", "REPR_ENTIDADNOT", "JALISCO"));
        EXPECT_EQ(book.sheet("Contribuyente").control("cboEstado")->text(), "DISTRITO FEDERAL");
        EXPECT_EQ(book.sheet("Representante").control("cboEntidad")->text(), "JALISCO");
        EXPECT_EQ(held("PERSONA", "PER_EDO", 0), "8");
    }
    // Closed without saving; the question comes once the window closes.
    test_support::ScriptedInteraction user;
    user.answer_message(vbNo, "¿Desea guardar los cambios");
    engine.CierraExcel();
    for (int i = 0; i < 200 && user.boxes().empty(); ++i) QTest::qWait(10);
}

INSTANTIATE_TEST_SUITE_P(Years, PersonEntries, ::testing::Values(2006, 2008),
                         [](const auto& i) { return std::to_string(i.param); });

}  // namespace
}  // namespace korvel::ui
