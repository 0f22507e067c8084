#pragma once
// A small in-memory workbook for evaluating formulas in tests.
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "platform/xl/calc/calc.h"
#include "platform/xl/calc/calc_internal.h"

namespace korvel::xl::calc::testing {

class MapContext : public EvalContext {
public:
    void set(const std::string& sheet, int32_t row, int32_t col, Variant v) {
        sheets_.insert(detail::upper_utf8(sheet));
        cells_[{detail::upper_utf8(sheet), row, col}] = std::move(v);
    }
    void add_sheet(const std::string& sheet) { sheets_.insert(detail::upper_utf8(sheet)); }

    Variant cell_value(const std::string& sheet, int32_t row, int32_t col) override {
        ++cell_reads;
        auto it = cells_.find({detail::upper_utf8(sheet), row, col});
        return it == cells_.end() ? Variant() : it->second;
    }
    bool sheet_exists(const std::string& sheet) const override { return sheets_.count(detail::upper_utf8(sheet)) > 0; }

    int cell_reads = 0;

private:
    std::map<std::tuple<std::string, int32_t, int32_t>, Variant> cells_;
    std::set<std::string> sheets_;
};

}  // namespace korvel::xl::calc::testing
