// Temporary stubs; replaced by the parser and evaluator.
#include "platform/xl/calc/calc.h"

namespace korvel::xl::calc {

struct Formula::Impl {
    std::string text;
};

void EvalContext::read_block(const std::string& sheet, int32_t row1, int32_t col1, int32_t row2,
                             int32_t col2, std::vector<Variant>& out) {
    out.clear();
    for (int32_t r = row1; r <= row2; ++r)
        for (int32_t c = col1; c <= col2; ++c) out.push_back(cell_value(sheet, r, c));
}

Formula::Formula() : impl_(std::make_shared<Impl>()) {}
Formula::Formula(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
Formula Formula::parse(std::string_view text) {
    auto p = std::make_shared<Impl>();
    p->text = std::string(text);
    return Formula(std::move(p));
}
std::string Formula::to_text() const { return impl_->text; }
std::vector<RangeRef> Formula::references() const { return {}; }
bool Formula::is_valid() const { return false; }
Formula Formula::with_rows_inserted(const std::string&, const std::string&, int32_t, int32_t) const {
    return *this;
}
Variant Formula::evaluate(const std::string&, EvalContext&) const { return Variant(CellError::Name); }

std::string format_value(const Variant& v, std::string_view) { return v.text_or_empty(); }
Variant parse_typed_text(std::string_view text) { return Variant(std::string(text)); }
std::string column_name(int32_t) { return {}; }
std::optional<RangeRef> parse_address(std::string_view) { return std::nullopt; }

}  // namespace korvel::xl::calc
