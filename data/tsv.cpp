/*
 * Parses tab-separated tables, hands out parsed copies of the embedded data files, and reads
 * integer lists that may hold ranges. parse_tsv walks the text line by line, drops blank and "#"
 * lines, takes the first remaining line as the header and pads short rows to the header's width.
 * data_table looks a name up among embedded_files(), parses that file on its first request and
 * keeps it in a mutex-guarded map, so later calls return the same reference. parse_int_list and
 * list_holds both walk a list through for_each_range, which checks every item with to_int.
 */
#include "data/tsv.h"

#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "data/embedded.h"

namespace korvel::data {

namespace {

// Splits at every tab and keeps empty cells, so "a\t\tb" gives "a", "", "b". An empty line gives
// one empty cell, so the result is never empty.
std::vector<std::string> split_tabs(std::string_view line) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t tab = line.find('\t', start);
        // When no tab is left, substr with npos takes the rest of the line as the last cell.
        out.emplace_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return out;
}

// Converts the whole of `s` as a decimal int. Empty text, trailing characters ("3x") and values
// outside int's range all throw; `list` serves only the error text.
int to_int(std::string_view s, std::string_view list) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty())
        throw std::runtime_error("not a number list: \"" + std::string(list) + "\"");
    return v;
}

}  // namespace

// Linear search: when the header repeats a name, the first column with that name wins.
size_t TsvTable::column(std::string_view col) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == col) return i;
    throw std::runtime_error(name + ": no column \"" + std::string(col) + "\"");
}

TsvTable parse_tsv(std::string_view name, std::string_view text) {
    TsvTable t;
    t.name = std::string(name);
    size_t pos = 0;
    int line_no = 0;
    bool header = false;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        ++line_no;
        // Strips a trailing CR, so a file with CRLF line ends gives the same cells as one with LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Comment and blank lines are skipped before the header as well as after it. line_no still
        // counts them, so an error names the physical line.
        if (line.empty() || line.front() == '#') continue;
        auto cells = split_tabs(line);
        if (!header) {
            t.columns = std::move(cells);
            header = true;
            continue;
        }
        // A row may leave trailing empty cells out.
        if (cells.size() < t.columns.size()) cells.resize(t.columns.size());
        // Only rows wider than the header reach this check, e.g. 4 cells under 3 columns throws
        // "<name>:7: 4 cells for 3 columns".
        if (cells.size() != t.columns.size())
            throw std::runtime_error(t.name + ":" + std::to_string(line_no) + ": " + std::to_string(cells.size()) +
                                     " cells for " + std::to_string(t.columns.size()) + " columns");
        t.rows.push_back(std::move(cells));
    }
    // Also thrown for an empty text or one holding only comments and blank lines.
    if (!header) throw std::runtime_error(t.name + ": no header line");
    return t;
}

const TsvTable& data_table(std::string_view name) {
    static std::mutex mu;
    // Entries are never removed, so each returned reference stays valid for the rest of the run.
    // std::less<> lets find take the string_view without building a string.
    static std::map<std::string, std::unique_ptr<TsvTable>, std::less<>> cache;
    // The lock is held through the parse, so two first requests for the same file parse it only
    // once.
    std::lock_guard lock(mu);
    if (auto it = cache.find(name); it != cache.end()) return *it->second;
    // A name that is not embedded is never cached, so every such request scans the files again and
    // throws.
    for (const auto& f : embedded_files()) {
        if (f.name == name) {
            auto t = std::make_unique<TsvTable>(parse_tsv(f.name, f.content));
            return *cache.emplace(std::string(name), std::move(t)).first->second;
        }
    }
    throw std::runtime_error("no data file \"" + std::string(name) + "\"");
}

namespace {

// Calls `each(first, last)` for every item of the list ("3" gives 3, 3; "1-4" gives 1, 4), the
// whole list checked whatever `each` does.
template <class Each>
void for_each_range(std::string_view list, Each each) {
    size_t start = 0;
    // The test is `<=`, so an empty list or a trailing comma yields an empty part, which to_int
    // rejects: both "" and "1," throw.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string_view part =
            list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // The search starts at 1, so a leading minus is a sign: "-3" is the single value -3, and
        // "-5-2" is the range -5 to 2.
        size_t dash = part.find('-', 1);
        if (dash == std::string_view::npos) {
            const int v = to_int(part, list);
            each(v, v);
        } else {
            int a = to_int(part.substr(0, dash), list), b = to_int(part.substr(dash + 1), list);
            // A range must ascend and span at most 100000, which bounds what parse_int_list
            // expands: "5-3" and "0-200000" both throw.
            if (b < a || b - a > 100000) throw std::runtime_error("bad range: \"" + std::string(list) + "\"");
            each(a, b);
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
}

}  // namespace

std::vector<int> parse_int_list(std::string_view list) {
    std::vector<int> out;
    for_each_range(list, [&](int a, int b) {
        // Expands each range in list order and keeps duplicates, so "1-3,8,2" gives 1, 2, 3, 8, 2.
        for (int v = a; v <= b; ++v) out.push_back(v);
    });
    return out;
}

bool list_holds(std::string_view list, int value) {
    // "*" is only recognised as the whole list; inside a longer list to_int rejects it.
    if (list == "*") return true;
    bool held = false;
    // Keeps scanning after a match, so a bad later item still throws: list_holds("1,x", 1) throws
    // rather than returning true.
    for_each_range(list, [&](int a, int b) { held = held || (a <= value && value <= b); });
    return held;
}

}  // namespace korvel::data
