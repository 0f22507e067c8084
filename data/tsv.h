#pragma once
// The tab-separated data files of data/: lines starting with "#" are comments, the first
// other line names the columns, each further line is one row. "\N" stands for Null.
#include <string>
#include <string_view>
#include <vector>

namespace korvel::data {

struct TsvTable {
    std::string name;  // the file it came from
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;  // each as wide as `columns`

    // Index of a column (exact name); throws std::runtime_error naming the file when missing.
    size_t column(std::string_view name) const;
};

// Parses the text of one file. Throws std::runtime_error ("<name>:<line>: ...") for a row
// whose width differs from the header's, or a file without a header.
TsvTable parse_tsv(std::string_view name, std::string_view text);

// The embedded file `name` (e.g. "catalogo/c_mensajes.tsv"), parsed once and kept.
// Throws std::runtime_error when there is no such file.
const TsvTable& data_table(std::string_view name);

// Numbers of a list written as "3", "1-16" or "1-3,8,16". Throws std::runtime_error for
// anything else.
std::vector<int> parse_int_list(std::string_view list);
// True when `value` is in the list `list`; "*" holds every value.
bool list_holds(std::string_view list, int value);

}  // namespace korvel::data
