#pragma once
// The layout of every report template, worked out from the text files of data/plantillas:
// which sheets a fiscal year and report type has, the rows, keys and columns of each annex
// sheet, and the rows of the data sheets. The catalogue builder, the template builder, the
// conversion tables and the tests all read the layout from here, so they agree by
// construction.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "data/sheet_columns.h"

namespace korvel::data {

inline constexpr int kFirstYear = 2003;
inline constexpr int kLastYear = 2008;
inline constexpr int kReportTypes = 16;

// How the index keys of an annex are written.
struct KeyForm {
    char kind = '6';  // '6' six digits, annex first; 'L' letter + digits; 'N' digits only
    int digits = 4;   // digits after the annex ('6'), after the letter ('L'), or in all ('N')
};

// The key of row number `number` (such as 1010) of `annex` in `form`:
// ('6', 2, 1010) gives "021010", ('L' 7, 2, 290) "B0000290", ('N' 10, 5, 5238) "0000005238".
std::string index_key(KeyForm form, int annex, int number);
// The number a key stands for: its digits after the annex or the letter.
long key_number(KeyForm form, std::string_view key);

struct AnnexColumn {
    int col = 0;        // sheet column (3 = C)
    int type_code = 0;  // value type code (19 decimal with 2 places, 40 SI/NO/NA, ...)
    int length = 0;     // maximum length in characters
    bool numeric() const;
};

struct AnnexRow {
    char kind = 'I';                      // 'T' title row, 'I' index row
    std::string key;                      // column A; empty on title rows
    long number = 0;                      // the key's number (0 on title rows)
    std::string text;                     // column B
    int ind_num = 0;                      // IND_NUM (column CV)
    int sheet_row = 0;                    // the row on the sheet
    std::map<int, std::string> formulas;  // column -> formula ("=SUM(C4:C11)")
};

struct AnnexLayout {
    int number = 0;     // annex number (ane_tipo)
    std::string sheet;  // sheet name
    std::string title;
    bool questionnaire = false;
    bool listed = true;  // listed in A<ttt>; false for a questionnaire of Cuestionarios
    KeyForm form;
    int last_col = 0;                                                                    // CZ3
    std::vector<AnnexColumn> columns;                                                    // columns 3 .. last_col
    std::vector<AnnexRow> rows;                                                          // from row 3 down
    int last_row() const { return kFirstAnnexRow + static_cast<int>(rows.size()) - 1; }  // CZ4
    const AnnexRow* row_of(std::string_view key) const;
};

// One row of a data sheet (Generales, Carta, the person sheets).
struct DataRow {
    int row = 0;
    std::string key;     // attribute key or field name (hidden column F)
    std::string label;   // caption (column A)
    int type_code = 0;   // column D
    int length = 0;      // column E
    bool fixed = false;  // Carta: "*" in column J, a row the loader never fills
};

struct TemplateLayout {
    int year = 0;
    int type = 0;
    std::string clave;                 // four-letter key of the type ("DFEF")
    std::string nombre;                // name of the type
    std::vector<AnnexLayout> annexes;  // annex sheets in order, then the listed questionnaires
    std::vector<DataRow> generales, carta, contribuyente, contador, representante;

    // The column of the answers on Generales and the person sheets: B, or C from 2008.
    int value_column() const { return year >= 2008 ? 3 : 2; }
    const AnnexLayout* annex(int number) const;  // listed annexes only
    const AnnexLayout* sheet(std::string_view name) const;
    // The last row of a data sheet (H3 / G3).
    static int last_row(const std::vector<DataRow>& rows);
};

// The layout of one fiscal year and report type. Throws std::runtime_error for a year
// outside 2003..2008 or a type outside 1..16, or when the data files disagree.
const TemplateLayout& template_layout(int year, int type);

// Replaces every "@a:n" in `text` by the key of row number n of annex a in the form that the
// year and type give that annex ("@2:1010" -> "021010" for type 1).
std::string expand_key_refs(std::string_view text, int year, int type);

// The key form of an annex of a year and type (data/plantillas/formas.tsv).
KeyForm key_form(int year, int type, int annex);

// The name of the workbook inside the template's ZIP archive ("DFEF2008.xls").
std::string template_member_name(int year, int type);

}  // namespace korvel::data
