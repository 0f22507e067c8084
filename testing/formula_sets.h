#pragma once
// A workbook of many lookup and criteria formulas beside the 1,000-row table they read, as a
// report's cross-checks hold them: ten formulas a row (SUMIFS, VLOOKUP, INDEX/MATCH, IFS, TEXT,
// ROUND, COUNTIFS, ...), and what each row gives, worked out here. The sheet part comes in the
// two forms other programs write: each formula with its own text, or each column as one
// fill-down in the format's shared form; neither holds results.
#include <algorithm>
#include <string>
#include <vector>

#include "testing/libreoffice_files.h"

namespace korvel::testing::formula_sets {

constexpr int kTableRows = 1'000;  // L: key, M: category, N: amount

inline std::string category(int key) { return "c" + std::to_string(key % 7); }

// The ten formulas of row `r` (A to J), without their "=".
inline std::vector<std::string> row_formulas(int r) {
    const std::string n = std::to_string(r);
    return {
        "SUMIFS($N$1:$N$1000,$M$1:$M$1000,\"c\"&MOD(ROW(),7),$L$1:$L$1000,\">\"&MOD(ROW(),900))",
        "VLOOKUP(MOD(ROW()*7,1000)+1,$L$1:$N$1000,3,FALSE)",
        "INDEX($N$1:$N$1000,MATCH(B" + n + ",$N$1:$N$1000,0))",
        "IFS(B" + n + ">1500,\"alto\",B" + n + ">300,\"medio\",TRUE,\"bajo\")",
        "TEXT(B" + n + ",\"0\")",
        "ROUND(B" + n + "/3,2)",
        "A" + n + "+F" + n,
        "COUNTIFS($M$1:$M$1000,\"c\"&MOD(ROW(),7))",
        "IF(ISNUMBER(C" + n + "),C" + n + "*2,0)",
        "VLOOKUP(MOD(ROW(),1000)+1,$L$1:$N$1000,2,FALSE)",
    };
}

// What row `r`'s formulas give, as the cells show them: "A B C D E F G H I J".
inline std::string expected_row(int r) {
    const int key = (7 * r) % 1000 + 1;
    long sumifs = 0, count = 0;
    for (int k = 1; k <= kTableRows; ++k) {
        if (k % 7 != r % 7) continue;
        ++count;
        if (k > r % 900) sumifs += 3 * k;
    }
    const int b = 3 * key;
    const char* band = b > 1500 ? "alto" : b > 300 ? "medio" : "bajo";
    return std::to_string(sumifs) + " " + std::to_string(b) + " " + std::to_string(b) + " " + band + " " +
           std::to_string(b) + " " + std::to_string(key) + " " + std::to_string(sumifs + key) + " " +
           std::to_string(count) + " " + std::to_string(2 * b) + " " + category(r % 1000 + 1);
}

// A formula as a file holds it: the functions later than the format's first edition carry the
// prefix "_xlfn." (IFS is the only one of the ten), then escaped for XML.
inline std::string file_text(const std::string& formula) {
    return xml_escaped(formula.starts_with("IFS(") ? "_xlfn." + formula : formula);
}

// The sheet part of `rows` rows of the ten formulas and the table, without results: each
// formula with its own text, or (`shared`) each column as one fill-down from its first row.
inline std::string sheet_xml(int rows, bool shared) {
    const std::vector<std::string> first = row_formulas(1);
    std::string sheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    for (int r = 1; r <= std::max(rows, kTableRows); ++r) {
        const std::string n = std::to_string(r);
        sheet += "<row r=\"" + n + "\">";
        const std::vector<std::string> formulas = shared ? std::vector<std::string>{} : row_formulas(r);
        for (int c = 0; c < 10 && r <= rows; ++c) {
            const std::string col(1, static_cast<char>('A' + c));
            sheet += "<c r=\"" + col + n + "\">";
            if (!shared)
                sheet += "<f>" + file_text(formulas[c]) + "</f>";
            else if (r == 1)
                sheet += "<f t=\"shared\" ref=\"" + col + "1:" + col + std::to_string(rows) + "\" si=\"" +
                         std::to_string(c) + "\">" + file_text(first[c]) + "</f>";
            else
                sheet += "<f t=\"shared\" si=\"" + std::to_string(c) + "\"/>";
            sheet += "</c>";
        }
        if (r <= kTableRows)
            sheet += "<c r=\"L" + n + "\"><v>" + n + "</v></c><c r=\"M" + n + "\" t=\"inlineStr\"><is><t>" +
                     category(r) + "</t></is></c><c r=\"N" + n + "\"><v>" + std::to_string(3 * r) + "</v></c>";
        sheet += "</row>";
    }
    return sheet + "</sheetData></worksheet>";
}

}  // namespace korvel::testing::formula_sets
