// The person sheets of 2003 to 2007 in the workbook window, as a user works them: what is typed
// is stored in the year's master database through the report data object, the person joins
// the sheet's box, choosing a person in the box fills the sheet, and a failure says what failed.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>

#include "common/base_lock.h"
#include "common/excel_checks.h"
#include "common/schema.h"
#include "data/layout.h"
#include "data/macros.h"
#include "data/sheet_columns.h"
#include "data/tests/data_set.h"
#include "platform/components/components.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/text/vb.h"
#include "platform/xl/control.h"
#include "platform/xl/window/workbook_window.h"
#include "platform/xl/worksheet.h"
#include "testing/qt_application.h"

namespace korvel::data {
namespace {

class PersonSheets : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        korvel::testing::ensure_qt_application();
        year = GetParam();
        set_component_registry(scratch / "Componentes.reg");
        register_component("Tessar.clsExcel", std::filesystem::path(KORVEL_RUNTIME_DIR) / "libTessar.so");
        master = (scratch / master_file(year)).string();
        common::schema::crea_maestra(master, year);
        {
            common::BaseAbierta base(master);
            base->execute(
                "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_EDO, PER_TPO, PER_COD) VALUES "
                "('AAA010101AAA', 'COMERCIAL DEL NORTE SA', 6, 'E', '29000')");
        }
        register_template_macros();
        windows = std::make_unique<xl::window::WorkbookWindows>();
        ASSERT_NO_FATAL_FAILURE(book = open_report(app, scratch.path()));
        app->set_visible(true);
        window = windows->window_of(*app.app);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        windows.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set_component_registry({});
    }

    // A report of the year's template, unpacked into `folder` and opened in `a`: it names the
    // program folder, as the engine writes it, and its boxes list what the start-up macro lists.
    std::shared_ptr<xl::Workbook> open_report(test::App& a, const std::filesystem::path& folder) {
        const auto file = test::unpack_template(test::data_set() / templates_file(year), year, 1, folder);
        EXPECT_FALSE(file.empty());
        auto wb = a->workbooks().open(file);
        xl::Worksheet& c = wb->sheet("Contribuyente");
        c.unprotect(common::worksheet_password());
        c.cells(4, kColParams).set_value(Variant(scratch.path().string() + "/"));
        c.protect(common::worksheet_password());
        a->run("Inicializacion", {Variant(false)});
        return wb;
    }

    const std::vector<DataRow>& rows(const std::string& sheet) const {
        const TemplateLayout& L = template_layout(year, 1);
        return sheet == "Contribuyente" ? L.contribuyente : sheet == "Contador" ? L.contador : L.representante;
    }
    int row_of(const std::string& sheet, const std::string& key) const {
        for (const auto& r : rows(sheet))
            if (r.key == key) return r.row;
        ADD_FAILURE() << "no " << key << " on " << sheet;
        return 1;
    }
    void show(const std::string& sheet) {
        for (int i = 0; i < window->tabs()->count(); ++i)
            if (window->tabs()->tabText(i).toStdString() == sheet)
                QTest::mouseClick(window->tabs(), Qt::LeftButton, {}, window->tabs()->tabRect(i).center());
        ASSERT_EQ(&window->model()->sheet(), &book->sheet(sheet));
    }
    // The value column: B before 2008, C from 2008.
    int value_column() const { return year >= 2008 ? 3 : 2; }
    // Clicks the value cell of `key`.
    void click(const std::string& sheet, const std::string& key) {
        ASSERT_NO_FATAL_FAILURE(show(sheet));
        const QModelIndex cell = window->model()->index(row_of(sheet, key) - 1, value_column() - 1);
        window->grid()->scrollTo(cell);
        QTest::mouseClick(window->grid()->viewport(), Qt::LeftButton, {}, window->grid()->visualRect(cell).center());
    }
    // Clicks the value cell of `key` and types `text`, then Enter.
    void type(const std::string& sheet, const std::string& key, const std::string& text) {
        ASSERT_NO_FATAL_FAILURE(click(sheet, key));
        const QString t = QString::fromStdString(text);
        QTest::keyClick(window->grid(), t.at(0).toLatin1());
        auto* editor = window->grid()->viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr) << sheet << " " << key;
        QTest::keyClicks(editor, t.mid(1));
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::string shown(const std::string& sheet, const std::string& key) {
        return book->sheet(sheet).cells(row_of(sheet, key), value_column()).text();
    }
    // One column of the row a query finds in the master database, "(none)" without a row.
    std::string stored(const std::string& sql, const char* column) {
        common::BaseAbierta base(master, {.read_only = true});
        auto rs = base->open_recordset(sql, db::RecordsetType::Snapshot);
        if (rs.eof()) return "(none)";
        const Variant v = rs.field(column);
        return v.is_null() ? "(null)" : text::cstr(v);
    }

    int year = 0;
    test::Scratch scratch;
    std::string master;
    std::unique_ptr<xl::window::WorkbookWindows> windows;
    test::App app;
    std::shared_ptr<xl::Workbook> book;
    xl::window::WorkbookWindow* window = nullptr;
};

TEST_P(PersonSheets, typed_people_are_stored_through_the_writers_and_join_their_boxes) {
    type("Contribuyente", "PER_RFC", "ACM010101AB1");
    type("Contribuyente", "PER_NOM", "ACEROS DEL NORTE, S.A. DE C.V.");
    type("Contribuyente", "PER_EDO", "NUEVO LEON");
    type("Contribuyente", "PER_EXT", "FABRICACION DE ACERO");
    if (year >= 2007) type("Contribuyente", "CONTRI_SECTOR", "INDUSTRIA");
    const std::string e = "SELECT * FROM PERSONA WHERE PER_RFC = 'ACM010101AB1' AND PER_TPO = 'E'";
    EXPECT_EQ(stored(e, "PER_NOM"), "ACEROS DEL NORTE, S.A. DE C.V.");
    EXPECT_EQ(stored(e, "PER_EDO"), "18");  // counted from 0: AGUASCALIENTES is 0
    EXPECT_EQ(stored(e, "PER_EXT"), "FABRICACION DE ACERO");
    EXPECT_EQ(stored("SELECT COUNT(*) AS N FROM PERSONA WHERE PER_RFC = 'ACM010101AB1'", "N"), "1")
        << "later typing updates the row";
    if (year >= 2007) {
        EXPECT_EQ(stored("SELECT * FROM ADICONTRI WHERE PER_RFC = 'ACM010101AB1'", "CONTRI_SECTOR"), "INDUSTRIA");
    }
    xl::Control* box = book->sheet("Contribuyente").control("cboContribuyente");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->list(), (std::vector<std::string>{"AAA010101AAA", "ACM010101AB1"}));
    EXPECT_EQ(box->text(), "ACM010101AB1");

    type("Contador", "PER_RFC", "PEGJ7605101P8");
    type("Contador", "PER_NOM", "JUAN PEREZ GOMEZ");
    type("Contador", "PER_REG", "12345");
    type("Contador", "DES_RFC", "DPA990101AB2");
    type("Contador", "DES_NOM", "DESPACHO PEREZ, S.C.");
    type("Contador", "DES_NUM", "7");
    const std::string c = "SELECT * FROM PERSONA WHERE PER_RFC = 'PEGJ7605101P8' AND PER_TPO = 'C'";
    EXPECT_EQ(stored(c, "PER_EXT"), "12345");
    EXPECT_EQ(stored(c, "DES_DES"), "DPA990101AB2");
    EXPECT_EQ(stored("SELECT * FROM DESPACHO WHERE DES_RFC = 'DPA990101AB2'", "DES_NOM"), "DESPACHO PEREZ, S.C.");
    EXPECT_EQ(stored("SELECT * FROM DESPACHO WHERE DES_RFC = 'DPA990101AB2'", "DES_NUM"), "7");

    type("Representante", "PER_RFC", "ROLM7001019K5");
    type("Representante", "PER_NOM", "MARIA O'HARA LOPEZ");  // a quote stays a quote
    type("Representante", "PER_RES", "NACIONAL");
    type("Representante", "REPR_NOESCRITURA", "15234");
    type("Representante", "REPR_ENTIDADNOT", "NUEVO LEON");
    const std::string r = "SELECT * FROM PERSONA WHERE PER_RFC = 'ROLM7001019K5' AND PER_TPO = 'R'";
    EXPECT_EQ(stored(r, "PER_NOM"), "MARIA O'HARA LOPEZ");
    EXPECT_EQ(stored(r, "PER_RES"), "N");
    const std::string d = "SELECT * FROM ADIREPR WHERE PER_RFC = 'ROLM7001019K5'";
    EXPECT_EQ(stored(d, "REPR_NOESCRITURA"), "15234");
    EXPECT_EQ(stored(d, "REPR_ENTIDADNOT"), "18");
}

TEST_P(PersonSheets, choosing_a_person_in_the_box_fills_the_sheet) {
    ASSERT_NO_FATAL_FAILURE(show("Contribuyente"));
    auto* combo = dynamic_cast<QComboBox*>(window->control_widget("cboContribuyente"));
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 1) << "the register's taxpayers";
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(shown("Contribuyente", "PER_RFC"), "AAA010101AAA");
    EXPECT_EQ(shown("Contribuyente", "PER_NOM"), "COMERCIAL DEL NORTE SA");
    EXPECT_EQ(shown("Contribuyente", "PER_EDO"), "CHIAPAS");  // stored 6, counted from 0
    EXPECT_EQ(shown("Contribuyente", "PER_COD"), "29000");
}

// An RFC typed for a person the master database holds brings that person into the sheet and
// writes nothing over it, whatever the sheet showed; a firm's RFC likewise brings the firm.
TEST_P(PersonSheets, a_known_rfc_fills_the_sheet_and_writes_nothing_over_the_person) {
    {
        common::BaseAbierta base(master);
        base->execute(
            "INSERT INTO DESPACHO (DES_RFC, DES_NOM, DES_COL, DES_NUM) VALUES ('DGO980101CD3', 'DESPACHO GOMEZ', "
            "'CENTRO', 9)");
    }
    type("Contribuyente", "PER_DOM", "CALLE DE OTRO");  // no RFC yet: stored nowhere
    type("Contribuyente", "PER_RFC", "AAA010101AAA");
    EXPECT_EQ(shown("Contribuyente", "PER_NOM"), "COMERCIAL DEL NORTE SA");
    EXPECT_EQ(shown("Contribuyente", "PER_EDO"), "CHIAPAS");
    EXPECT_EQ(shown("Contribuyente", "PER_DOM"), "") << "the person's, not what the sheet showed";
    const std::string e = "SELECT * FROM PERSONA WHERE PER_RFC = 'AAA010101AAA' AND PER_TPO = 'E'";
    EXPECT_EQ(stored(e, "PER_DOM"), "(null)") << "nothing written";
    EXPECT_EQ(stored(e, "PER_COD"), "29000");

    type("Contador", "PER_RFC", "PEGJ7605101P8");  // a new person: the sheet makes it
    type("Contador", "DES_NOM", "NOMBRE DE OTRO");
    type("Contador", "DES_RFC", "DGO980101CD3");
    EXPECT_EQ(shown("Contador", "DES_NOM"), "DESPACHO GOMEZ");
    EXPECT_EQ(shown("Contador", "DES_NUM"), "9");
    const std::string f = "SELECT * FROM DESPACHO WHERE DES_RFC = 'DGO980101CD3'";
    EXPECT_EQ(stored(f, "DES_NOM"), "DESPACHO GOMEZ");
    EXPECT_EQ(stored(f, "DES_COL"), "CENTRO");
    EXPECT_EQ(stored("SELECT * FROM PERSONA WHERE PER_RFC = 'PEGJ7605101P8' AND PER_TPO = 'C'", "DES_DES"),
              "DGO980101CD3")
        << "the accountant names the firm";
}

// A value its field cannot keep is refused at its cell, which goes back to what the master
// database holds; the rest of the sheet is stored as typed. A failure to store says which
// sheet and what failed.
TEST_P(PersonSheets, a_refused_value_goes_back_to_what_is_stored_and_a_failure_to_store_is_named) {
    type("Contribuyente", "PER_RFC", "ACM010101AB1");
    type("Contribuyente", "PER_EDO", "NUEVO LEON");
    type("Contribuyente", "PER_NOM", "ACEROS DEL NORTE");
    struct Caso {
        const char* key;
        const char* label;
        const char* typed;
        const char* told;
        const char* back;  // what the master database holds
    };
    const Caso casos[] = {
        {"PER_EDO", "ENTIDAD FEDERATIVA", "NARNIA", "\"NARNIA\" no es una entidad federativa", "NUEVO LEON"},
        {"PER_NOM", "NOMBRE, DENOMINACION O RAZON SOCIAL", "ACEROS|NORTE",
         "el dato PER_NOM no puede llevar el carácter \"|\"", "ACEROS DEL NORTE"},
        // Too wide for its column: the postal code takes 8 characters; nothing is stored yet.
        {"PER_COD", "CODIGO POSTAL", "123456789", "el campo PER_COD admite a lo más 8 caracteres y se escribieron 9",
         ""},
    };
    for (const Caso& c : casos) {
        test_support::ScriptedInteraction user;
        user.answer_message(
            vbOK, "Celda B" + std::to_string(row_of("Contribuyente", c.key)) + " (" + c.label + "): " + c.told);
        type("Contribuyente", c.key, c.typed);
        EXPECT_EQ(shown("Contribuyente", c.key), c.back) << c.typed;
    }
    const std::string e = "SELECT * FROM PERSONA WHERE PER_RFC = 'ACM010101AB1' AND PER_TPO = 'E'";
    EXPECT_EQ(stored(e, "PER_EDO"), "18");
    EXPECT_EQ(stored(e, "PER_COD"), "");
    type("Contribuyente", "PER_DOM", "AV. CONSTITUCION 400");
    EXPECT_EQ(stored(e, "PER_DOM"), "AV. CONSTITUCION 400") << "the rest of the sheet is stored, with no word";
    EXPECT_EQ(stored(e, "PER_NOM"), "ACEROS DEL NORTE");

    std::filesystem::remove(master);
    test_support::ScriptedInteraction user;
    user.answer_message(vbOK, "hoja Contribuyente: no se encontró la base de datos " + master_file(year));
    type("Contribuyente", "PER_NOM", "ACEROS DEL NORTE");
}

// The nationality is typed by its name, as the 2008 box lists it, and kept as the one letter
// every year stores ("N" national, "S" foreign, "" none); another text is refused and named.
TEST_P(PersonSheets, the_nationality_is_typed_by_its_name_and_means_the_same_in_every_year) {
    type("Representante", "PER_RFC", "ROLM7001019K5");
    const std::string r = "SELECT * FROM PERSONA WHERE PER_RFC = 'ROLM7001019K5' AND PER_TPO = 'R'";
    struct Caso {
        const char* tecleado;
        const char* guardado;
    };
    const Caso casos[] = {{"NACIONAL", "N"}, {"extranjera", "S"}, {"Nacional", "N"}};
    for (const Caso& c : casos) {
        type("Representante", "PER_RES", c.tecleado);
        EXPECT_EQ(stored(r, "PER_RES"), c.guardado) << c.tecleado;
    }
    for (const char* otro : {"SI", "N", "MEXICANA"}) {
        test_support::ScriptedInteraction user;
        user.answer_message(vbOK, std::string("hoja Representante no admite lo escrito; cada celda vuelve a lo que "
                                              "está guardado.\nCelda B") +
                                      std::to_string(row_of("Representante", "PER_RES")) + " (NACIONALIDAD): \"" +
                                      otro + "\" no es una nacionalidad: escriba NACIONAL o EXTRANJERA.");
        type("Representante", "PER_RES", otro);
        EXPECT_EQ(stored(r, "PER_RES"), "N") << otro << " leaves the stored nationality";
        EXPECT_EQ(shown("Representante", "PER_RES"), "NACIONAL") << otro << " goes back to it on the sheet";
    }
    type("Representante", "PER_RES", "EXTRANJERA");
    // After a refusal the sheet keeps nothing the master database lacks: a CURP cleared next
    // (Delete on its cell) is cleared there too.
    type("Representante", "PER_CURP", "ROLM700101MNLDPR04");
    {
        test_support::ScriptedInteraction user;
        user.answer_message(vbOK, "\"SI\" no es una nacionalidad");
        type("Representante", "PER_RES", "SI");
    }
    ASSERT_NO_FATAL_FAILURE(click("Representante", "PER_CURP"));
    QTest::keyClick(window->grid(), Qt::Key_Delete);
    EXPECT_EQ(shown("Representante", "PER_CURP"), "");
    EXPECT_EQ(stored(r, "PER_CURP"), "");
    EXPECT_EQ(stored(r, "PER_RES"), "S");
    // Chosen again in the box, the person shows the nationality by its name.
    type("Representante", "PER_NOM", "MARIA LOPEZ");
    xl::Control* box = book->sheet("Representante").control("cboRepresentante");
    ASSERT_NE(box, nullptr);
    book->sheet("Representante").user_choose(*box, box->list_index());
    EXPECT_EQ(shown("Representante", "PER_RES"), "EXTRANJERA");
}

// A workbook closed without saving takes its people's entries back out of the master database:
// the columns they changed go back to what they held at the last save (a person first typed
// since then goes away), except a column another program changed meanwhile.
TEST_P(PersonSheets, entries_of_a_workbook_closed_unsaved_go_back_to_the_last_save) {
    type("Contribuyente", "PER_RFC", "ACM010101AB1");
    type("Contribuyente", "PER_NOM", "ACEROS DEL NORTE");
    type("Contador", "PER_RFC", "PEGJ7605101P8");
    type("Contador", "DES_RFC", "DPA990101AB2");
    type("Contador", "DES_NOM", "DESPACHO PEREZ");
    book->save();
    type("Contribuyente", "PER_NOM", "ACEROS DEL SUR");
    type("Contribuyente", "PER_COD", "64000");
    type("Contador", "DES_NOM", "DESPACHO GOMEZ");
    type("Representante", "PER_RFC", "ROLM7001019K5");
    type("Representante", "PER_NOM", "MARIA LOPEZ");
    const std::string e = "SELECT * FROM PERSONA WHERE PER_RFC = 'ACM010101AB1' AND PER_TPO = 'E'";
    const std::string f = "SELECT * FROM DESPACHO WHERE DES_RFC = 'DPA990101AB2'";
    const std::string r = "SELECT * FROM PERSONA WHERE PER_RFC = 'ROLM7001019K5' AND PER_TPO = 'R'";
    ASSERT_EQ(stored(e, "PER_NOM"), "ACEROS DEL SUR");
    ASSERT_EQ(stored(f, "DES_NOM"), "DESPACHO GOMEZ");
    ASSERT_EQ(stored(r, "PER_NOM"), "MARIA LOPEZ");
    // Meanwhile another program renames the firm, and gives the taxpayer a telephone.
    {
        common::BaseAbierta base(master);
        base->execute("UPDATE DESPACHO SET DES_NOM = 'OTRO NOMBRE' WHERE DES_RFC = 'DPA990101AB2'");
        base->execute("UPDATE PERSONA SET PER_TEL = '8112345678' WHERE PER_RFC = 'ACM010101AB1'");
    }
    book->close(false);
    EXPECT_EQ(stored(e, "PER_NOM"), "ACEROS DEL NORTE") << "as saved";
    EXPECT_EQ(stored(e, "PER_COD"), "") << "as saved";
    EXPECT_EQ(stored(e, "PER_TEL"), "8112345678") << "another program's column of the same row stands";
    EXPECT_EQ(stored(r, "PER_NOM"), "(none)") << "typed since the save";
    EXPECT_EQ(stored(f, "DES_NOM"), "OTRO NOMBRE") << "another program's change stands";
    EXPECT_EQ(stored("SELECT * FROM PERSONA WHERE PER_RFC = 'PEGJ7605101P8' AND PER_TPO = 'C'", "DES_DES"),
              "DPA990101AB2");
}

// A workbook saved after its entries keeps them in the master database when it closes.
TEST_P(PersonSheets, entries_of_a_saved_workbook_stay) {
    type("Contribuyente", "PER_RFC", "ACM010101AB1");
    type("Contribuyente", "PER_NOM", "ACEROS DEL NORTE");
    book->save();
    book->close(false);
    EXPECT_EQ(stored("SELECT * FROM PERSONA WHERE PER_RFC = 'ACM010101AB1' AND PER_TPO = 'E'", "PER_NOM"),
              "ACEROS DEL NORTE");
}

INSTANTIATE_TEST_SUITE_P(Years, PersonSheets, ::testing::Values(2006, 2007),
                         [](const auto& i) { return std::to_string(i.param); });

// An RFC typed on a second report in any case, or with blanks around it, keys the one person in
// upper case: the first report's accountant keeps its one row under its key, and before 2008 the
// first report's box, listed again as its open lists it, still shows that accountant chosen.
class RfcKeys : public PersonSheets {};
TEST_P(RfcKeys, an_rfc_typed_in_any_case_keys_the_one_person_in_upper_case) {
    // The first report: its accountant stored, and (before 2008) chosen in its box.
    {
        common::BaseAbierta base(master);
        base->execute("INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('PEGJ7605101P8', 'CONTADOR', 'C')");
    }
    test::App primero;
    test::Scratch suyo;
    std::shared_ptr<xl::Workbook> primer_libro;
    if (year < 2008) {
        ASSERT_NO_FATAL_FAILURE(primer_libro = open_report(primero, suyo.path()));
        xl::Control* caja = primer_libro->sheet("Contador").control("cboContador");
        ASSERT_NE(caja, nullptr);
        caja->set_list_index(0);
        ASSERT_EQ(caja->text(), "PEGJ7605101P8");
    }
    for (const char* tecleado : {"pegj7605101p8", " PEGJ7605101P8 ", "PEGJ7605101P8"}) {
        SCOPED_TRACE(std::string("typed \"") + tecleado + "\"");
        type("Contador", "PER_RFC", tecleado);
        type("Contador", "PER_NOM", "JUAN PEREZ GOMEZ");
        std::vector<std::string> claves;
        {
            common::BaseAbierta base(master, {.read_only = true});
            for (auto rs = base->open_recordset("SELECT PER_RFC, PER_NOM FROM PERSONA WHERE PER_TPO = 'C'",
                                                db::RecordsetType::Snapshot);
                 !rs.eof(); rs.move_next())
                claves.push_back(rs.field(0).text_or_empty() + "|" + rs.field(1).text_or_empty());
        }
        EXPECT_EQ(claves, std::vector<std::string>{"PEGJ7605101P8|JUAN PEREZ GOMEZ"});
        if (primer_libro) {
            primero->run("Inicializacion", {Variant(false)});
            const xl::Control* caja = primer_libro->sheet("Contador").control("cboContador");
            ASSERT_GE(caja->list_index(), 0) << "the first report's accountant is chosen";
            EXPECT_EQ(caja->list().at(static_cast<size_t>(caja->list_index())), "PEGJ7605101P8");
        }
    }
    // The audit firm the accountant names, typed in lower case: its row and the accountant's
    // reference to it in upper case.
    type("Contador", "DES_RFC", "dpa990101ab2");
    type("Contador", "DES_NOM", "DESPACHO PEREZ, S.C.");
    common::BaseAbierta base(master, {.read_only = true});
    auto rs = base->open_recordset("SELECT P.DES_DES, D.DES_RFC FROM PERSONA P, DESPACHO D WHERE P.PER_TPO = 'C'",
                                   db::RecordsetType::Snapshot);
    ASSERT_FALSE(rs.eof());
    EXPECT_EQ(rs.field(0).text_or_empty() + "|" + rs.field(1).text_or_empty(), "DPA990101AB2|DPA990101AB2");
}

INSTANTIATE_TEST_SUITE_P(Years, RfcKeys, ::testing::Values(2006, 2008),
                         [](const auto& i) { return std::to_string(i.param); });

}  // namespace
}  // namespace korvel::data
