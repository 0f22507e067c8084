// The catalogue, templates and conversion databases of the data set hold every table and
// column that the program reads, and the rows that it relies on.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "data/layout.h"
#include "data/tests/data_set.h"
#include "data/tsv.h"
#include "platform/interaction/interaction.h"

namespace korvel::data {
namespace {

using test::data_set;

// True for the six numeric field types of the database layer. kind_of folds them all into one
// kind, so lecturas.tsv need not say whether a column is Integer or Double.
bool numeric(db::FieldType t) {
    return t == db::FieldType::Integer || t == db::FieldType::Long || t == db::FieldType::Byte ||
           t == db::FieldType::Single || t == db::FieldType::Double || t == db::FieldType::Currency;
}

// Maps a field type to the one-letter kind that ends each "name:kind" entry of lecturas.tsv: 'n'
// for numbers, 't' for text or memo, 'b' for binary. Any other type gives '?', so such a column
// fails the kind check unless the list asks for '?'.
char kind_of(db::FieldType t) {
    if (numeric(t)) return 'n';
    if (t == db::FieldType::Text || t == db::FieldType::Memo) return 't';
    if (t == db::FieldType::LongBinary || t == db::FieldType::Binary) return 'b';
    return '?';
}

// Reads the whole file into a string through the stream buffer. A file that cannot be opened gives
// an empty string, not an exception.
std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Turns the "archivo" value of a lecturas.tsv row into the database file of the year. Any kind
// other than the three named, such as "Trans", falls through to the conversion file.
std::string database_file(const std::string& kind, int year) {
    if (kind == "Catalo") return catalogue_file(year);
    if (kind == "Plantillas") return templates_file(year);
    if (kind == "Master") return master_file(year);
    return conversion_file(year);
}

// For every year and each of the four databases, every lecturas.tsv row for that file and year
// must name a table that exists. Each of its listed columns must also exist with the listed kind.
TEST(CatalogueTables, every_table_the_program_reads_has_its_columns_and_kinds) {
    const auto list =
        parse_tsv("lecturas.tsv", file_text(std::filesystem::path(KORVEL_SOURCE_DIR) / "data/tests/lecturas.tsv"));
    for (int year = kFirstYear; year <= kLastYear; ++year) {
        for (const std::string kind : {"Catalo", "Plantillas", "Trans", "Master"}) {
            common::BaseAbierta base((data_set() / database_file(kind, year)).string(), {.read_only = true});
            const auto tables = base->table_names();
            for (const auto& r : list.rows) {
                // Skips rows for another database, and rows whose "ejercicios" list does not hold
                // this year as list_holds reads it.
                if (r[list.column("archivo")] != kind || !list_holds(r[list.column("ejercicios")], year)) continue;
                std::vector<std::string> names;
                const std::string& t = r[list.column("tabla")];
                for (const auto& n : tables) {
                    // "A###" matches any four-character name of A and a digit, e.g. "A005".
                    // "C######" matches any seven-character name of C and a digit, e.g. "C005012".
                    // A name without '#' must match exactly.
                    const bool annex_list = t == "A###" && n.size() == 4 && n[0] == 'A' && std::isdigit(n[1]);
                    const bool layout = t == "C######" && n.size() == 7 && n[0] == 'C' && std::isdigit(n[1]);
                    if (annex_list || layout || (t.find('#') == std::string::npos && n == t)) names.push_back(n);
                }
                // The A### family needs one table per report type, kReportTypes tables in all.
                if (t == "A###") {
                    EXPECT_EQ(names.size(), static_cast<size_t>(kReportTypes)) << year;
                }
                // ASSERT ends the whole test at the first missing table, since its columns cannot
                // be checked.
                ASSERT_FALSE(names.empty()) << kind << year << " lacks " << t;
                for (const auto& n : names) {
                    const auto fields = base->table_fields(n);
                    // "columnas" is a comma-separated list. "men_num:n" gives the name men_num
                    // (the text before the first colon) and the kind 'n' (the last character). An
                    // entry without a colon keeps the whole text as its name.
                    std::stringstream cols(r[list.column("columnas")]);
                    std::string c;
                    while (std::getline(cols, c, ',')) {
                        const std::string name = c.substr(0, c.find(':'));
                        const char want = c.back();
                        auto f = std::find_if(fields.begin(), fields.end(), [&](const db::FieldDef& d) {
                            // Names are compared without case, so a column listed as IMO_ANE
                            // matches a field stored as imo_ane.
                            return strcasecmp(d.name.c_str(), name.c_str()) == 0;
                        });
                        ASSERT_NE(f, fields.end()) << kind << year << " " << n << " lacks " << name;
                        EXPECT_EQ(kind_of(f->type), want) << kind << year << " " << n << "." << name;
                    }
                }
            }
        }
    }
}

// Messages the program shows by number, and whether the program asks a Yes/No question with it.
struct Message {
    int number;
    bool question;
};
const Message kMessages[] = {{7, false},  {8, true},   {10, false}, {14, false}, {26, false}, {27, false}, {29, false},
                             {38, false}, {39, false}, {40, false}, {41, false}, {42, false}, {43, false}, {44, false},
                             {45, false}, {47, false}, {48, true},  {49, false}, {51, false}, {52, false}, {75, false}};

// Every listed number must have a c_mensajes row in every year's catalogue. That row needs text in
// its second field and a numeric style in its third, from which buttons_of and icon_of read.
TEST(CatalogueRows, every_numbered_message_exists_with_buttons_fit_for_its_use) {
    for (int year = kFirstYear; year <= kLastYear; ++year) {
        common::BaseAbierta base((data_set() / catalogue_file(year)).string(), {.read_only = true});
        for (const auto& m : kMessages) {
            const Variant n[] = {Variant(static_cast<int16_t>(m.number))};
            auto rs =
                base->open_recordset("SELECT * FROM c_mensajes WHERE men_num = ?", db::RecordsetType::Snapshot, n);
            ASSERT_FALSE(rs.eof()) << "message " << m.number << " of " << year;
            EXPECT_FALSE(rs.field(1).text_or_empty().empty());
            // The style is read as a double and truncated to int before its buttons and icon are
            // taken apart.
            const int style = static_cast<int>(rs.field(2).to_double());
            // The check runs both ways: a question must have Yes/No buttons, and a message not
            // marked as one must not. Only questions also need the question icon.
            EXPECT_EQ(buttons_of(style) == MsgButtons::YesNo, m.question) << "message " << m.number;
            if (m.question) {
                EXPECT_EQ(icon_of(style), MsgIcon::Question);
            }
        }
    }
}

// Rows are read in Dic_Tipo order and counted from 1, so the nth row must have Dic_Tipo n and the
// nth key. For example, the third row needs type 3 and "DFSI". The count at the end then needs
// kReportTypes rows with no gap or duplicate.
TEST(CatalogueRows, report_types_carry_their_four_letter_keys_and_fit_the_type_list) {
    const char* keys[] = {"DFEF", "DFDO", "DFSI", "DFBA", "DFGF", "DFCB", "DFCC", "DFEP",
                          "DFSF", "DFIF", "DFAL", "DFAR", "DFEM", "DFCR", "DFIN", "DFSC"};
    common::BaseAbierta base((data_set() / catalogue_file(2007)).string(), {.read_only = true});
    auto rs = base->open_recordset("SELECT * FROM c_Dictamen ORDER BY Dic_Tipo", db::RecordsetType::Snapshot);
    int type = 0;
    for (; !rs.eof(); rs.move_next()) {
        ++type;
        EXPECT_EQ(rs.field(0).to_double(), type);
        EXPECT_LE(rs.field(1).str().size(), 100u);  // the type list pads names to 100 characters
        EXPECT_EQ(rs["Dic_Clave"].str(), keys[type - 1]);
    }
    EXPECT_EQ(type, kReportTypes);
}

// Only membership is checked, so the order of the codes does not matter here.
TEST(CatalogueRows, every_office_code_that_the_ordering_knows_is_an_office) {
    const int codes[] = {61, 41, 42, 47, 43, 72, 51, 52, 57, 62, 76, 78, 53, 54, 11, 12, 13, 14, 81, 82, 55, 1, 2,
                         7,  27, 30, 5,  63, 65, 66, 67, 68, 15, 16, 3,  8,  28, 64, 31, 35, 36, 71, 21, 23, 4, 73,
                         77, 6,  44, 48, 49, 45, 46, 50, 74, 32, 33, 37, 38, 39, 22, 24, 25, 26, 29, 34, 75, 56};
    common::BaseAbierta base((data_set() / catalogue_file(2008)).string(), {.read_only = true});
    std::set<int> offices;
    // Codes from both office tables go into one set; a code found in either one counts.
    for (const char* t : {"c_locales", "c_lgrandes"})
        for (auto rs = base->open_recordset(t, db::RecordsetType::Snapshot); !rs.eof(); rs.move_next())
            offices.insert(static_cast<int>(rs["CVE_ADMIN"].to_double()));
    for (int c : codes) EXPECT_TRUE(offices.count(c)) << "office " << c;
}

// Every index key that a rule table of the catalogue names stands on its annex sheet.
TEST(CatalogueRows, rule_tables_name_keys_that_stand_on_their_annex_sheets) {
    // A rule is a query, the column that holds the report type, and pairs of (annex column, key
    // column). Each pair names one row that must stand on an annex sheet of that type.
    struct Rule {
        const char* sql;
        const char* type;
        std::vector<std::pair<const char*, const char*>> cells;  // annex column, key column
    };
    const std::vector<Rule> rules = {
        {"SELECT * FROM TIPOS_INDICE", "imo_dic", {{"imo_ane", "imo_ind"}}},
        {"SELECT * FROM SeInserta", "imo_tipo", {{"imo_ane", "imo_ind"}}},
        {"SELECT * FROM Opcionales", "imo_dic", {{"imo_ane", "imo_ind"}}},
        {"SELECT * FROM Excluyentes", "imo_dic", {{"IMO_ANE", "IMO_IND"}, {"IMO_ANE", "IMO_IND2"}}},
        {"SELECT * FROM Bloques_Minimos", "imo_dic", {{"imo_ane", "imo_indi"}, {"imo_ane", "imo_indf"}}},
        {"SELECT * FROM Indices_Condicionales",
         "imo_dic",
         {{"imo_ane_cond", "imo_ind_cond"}, {"imo_ane", "imo_indi"}, {"imo_ane", "imo_indf"}}},
        {"SELECT * FROM c_repdif", "Dic_Tipo", {{"Anexo", "IndiceInicial"}, {"Anexo", "IndiceFinal"}}},
    };
    // Only the 2006 and 2008 catalogues are checked.
    for (int year : {2006, 2008}) {
        common::BaseAbierta base((data_set() / catalogue_file(year)).string(), {.read_only = true});
        int checked = 0;
        for (const auto& rule : rules) {
            // substr(14) drops the 14 characters of "SELECT * FROM ", so "SELECT * FROM
            // Opcionales" gives "Opcionales". A rule whose table that year's catalogue lacks is
            // skipped.
            if (!base->has_table(std::string(rule.sql).substr(14))) continue;
            for (auto rs = base->open_recordset(rule.sql, db::RecordsetType::Snapshot); !rs.eof(); rs.move_next()) {
                // Each row gives its own report type, so its keys are looked up in the template
                // layout of that year and type.
                const int type = static_cast<int>(rs[rule.type].to_double());
                for (const auto& [annex, key] : rule.cells) {
                    const int a = static_cast<int>(rs[annex].to_double());
                    const AnnexLayout* sheet = template_layout(year, type).annex(a);
                    ASSERT_NE(sheet, nullptr) << rule.sql << " annex " << a << " of type " << type;
                    EXPECT_NE(sheet->row_of(rs[key].str()), nullptr)
                        << rule.sql << " key " << rs[key].str() << " of type " << type << " in " << year;
                    ++checked;
                }
            }
        }
        // Counts every key checked, so a year whose rule tables were all skipped still fails.
        EXPECT_GT(checked, 0);
    }
}

// Every annex of A<ttt> below 100 has a column layout C<ttt><annex> as wide as its sheet.
TEST(CatalogueRows, annex_lists_and_column_layouts_agree_with_the_templates) {
    // Only the 2005 catalogue and its templates are compared.
    common::BaseAbierta base((data_set() / catalogue_file(2005)).string(), {.read_only = true});
    for (int type = 1; type <= kReportTypes; ++type) {
        char name[8];
        // Type 7 gives the annex list "A007".
        std::snprintf(name, sizeof name, "A%03d", type);
        // Annexes numbered 100 or more are left out of the check.
        for (auto rs = base->open_recordset(
                 std::string("SELECT ane_tipo FROM ") + name + " Where ane_tipo < 100 order by ane_tipo",
                 db::RecordsetType::Snapshot);
             !rs.eof(); rs.move_next()) {
            const int annex = static_cast<int>(rs.field(0).to_double());
            const AnnexLayout* a = template_layout(2005, type).annex(annex);
            ASSERT_NE(a, nullptr);
            char layout[16];
            // Type 7 and annex 12 give the layout table "C007012".
            std::snprintf(layout, sizeof layout, "C%03d%03d", type, annex);
            auto cols = base->open_recordset(layout, db::RecordsetType::Snapshot);
            cols.move_last();
            // The layout has one row per data column, and data starts at column C. An annex whose
            // last column is 10 (J) therefore needs 10 - 2 = 8 rows.
            EXPECT_EQ(cols.record_count(), a->last_col - 2) << layout;
        }
    }
}

}  // namespace
}  // namespace korvel::data
