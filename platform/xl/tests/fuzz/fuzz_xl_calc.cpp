// The calculator on arbitrary text. The first byte picks what the rest is: a formula (parsed,
// printed, parsed again and evaluated over a small sheet), a number format (each kind of value
// rendered through it) or typed text. Printing must parse back to the same text.
#include <string>
#include <string_view>

#include "platform/xl/calc/calc.h"

using namespace korvel;
using namespace korvel::xl;

namespace {

// A sheet "S" of a few values, every other cell blank; other sheets do not exist.
class Sheet : public calc::EvalContext {
public:
    Variant cell_value(const std::string& sheet, int32_t row, int32_t col) override {
        if (!sheet_exists(sheet)) return CellError::Ref;
        switch ((row * 7 + col) % 6) {
            case 0: return static_cast<double>(row) - col;
            case 1: return std::string(row % 2 ? "texto" : "12");
            case 2: return row % 3 == 0;
            case 3: return OleDate{39813.0 + row};
            case 4: return CellError::Div0;
            default: return Variant();
        }
    }
    bool sheet_exists(const std::string& sheet) const override { return sheet.empty() || sheet == "S"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            calc::Formula f = calc::Formula::parse(text);
            std::string printed = f.to_text();
            if (f.is_valid()) {
                calc::Formula again = calc::Formula::parse(printed);
                if (!again.is_valid() || again.to_text() != printed) __builtin_trap();
            }
            Sheet sheet;
            (void)f.evaluate("S", 3, 2, false, sheet);
            (void)f.evaluate("S", 3, 2, true, sheet);
            (void)f.translated(2, -1).to_text();
            break;
        }
        case 1:
            for (const Variant& v : {Variant(1234.5678), Variant(-0.25), Variant(0.0), Variant(OleDate{39813.75}),
                                     Variant(std::string("abc")), Variant(true), Variant(1e300)})
                (void)calc::format_value(v, text);
            break;
        default: (void)calc::parse_typed_text(text); break;
    }
    return 0;
}
