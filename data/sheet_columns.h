#pragma once
// The layout contract between the report templates and the engine: the columns that mark the
// rows of annex and questionnaire sheets, and the columns and parameter cells of the data
// sheets. The template builder writes them, the engine, the macros and the validation read
// them; all take them from here.
namespace korvel::data {

// Columns of the annex and questionnaire sheets that the engine and the validation read.
inline constexpr int kColKey = 1;           // A: index key
inline constexpr int kColText = 2;          // B: title or description
inline constexpr int kColFirstData = 3;     // C: first data column
inline constexpr int kColIndexNum = 100;    // CV: IND_NUM of the row
inline constexpr int kColRowKind = 101;     // CW: "T" title, "I" index, "A"/"N" added rows
inline constexpr int kColTypeCode = 102;    // CX: the row's own type code (empty: the names)
inline constexpr int kColMaxLength = 103;   // CY: the row's own maximum length
inline constexpr int kColControl = 104;     // CZ: CZ3 last column, CZ4 last row, CZ5 change flag
inline constexpr int kColTitleState = 105;  // DA: "I"/"U" title or description changed
inline constexpr int kColSaved = 107;       // DC: "B" once saved
inline constexpr int kColValueState = 108;  // DD: "I"/"U"/"D" values changed
inline constexpr int kColNameType = 110;    // DF: row c holds the type code of data column c
inline constexpr int kColNameLength = 111;  // DG: row c holds the maximum length of column c
inline constexpr int kFirstAnnexRow = 3;

// Columns of the data sheets (Contribuyente, Carta, ...).
inline constexpr int kColDataType = 4;  // D: value type code of a data-sheet row
inline constexpr int kColDataLen = 5;   // E: maximum length
inline constexpr int kColDataKey = 6;   // F: attribute key or field name
inline constexpr int kColDataTag = 7;   // G: "CARTA" on the letter's rows
inline constexpr int kColParams = 8;    // H: parameter cells of Contribuyente (H3 last row, H4 program folder)
inline constexpr int kColBoxes = 9;     // I: where the selection boxes stand, beside the hidden columns
inline constexpr int kColFixed = 10;    // J: "*" on a letter row that the loader never fills

}  // namespace korvel::data
