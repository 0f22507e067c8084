#pragma once
// The value type shared by the database layer, the spreadsheet layer and the code above them:
// a VB Variant. It holds one of the VB subtypes below; text is UTF-8.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace korvel {

// VB's VarType codes, so that code written against VarType() can compare them directly.
enum class VarType : int {
    Empty = 0,
    Null = 1,
    Integer = 2,  // 16-bit
    Long = 3,     // 32-bit
    Single = 4,
    Double = 5,
    Currency = 6,  // fixed point, 4 decimals
    Date = 7,      // OLE date: days since 1899-12-30, time as the fraction
    String = 8,
    Error = 10,  // a spreadsheet error value such as #REF! (see CellError)
    Boolean = 11,
    Byte = 17,
    Binary = 8209  // vbArray | vbByte: a Jet binary/OLE field
};

// Spreadsheet error values, by the codes that VB's CVErr uses for them.
enum class CellError : int32_t {
    Null = 2000,   // #NULL!
    Div0 = 2007,   // #DIV/0!
    Value = 2015,  // #VALUE!
    Ref = 2023,    // #REF!
    Name = 2029,   // #NAME?
    Num = 2036,    // #NUM!
    NA = 2042      // #N/A
};

// The text a spreadsheet shows for an error value ("#REF!"); "#VALUE!" for an unknown code.
const char* cell_error_text(CellError e);

struct Currency {
    int64_t scaled = 0;  // value * 10000
    bool operator==(const Currency&) const = default;
};
struct OleDate {
    double serial = 0;  // days since 1899-12-30
    bool operator==(const OleDate&) const = default;
};

class Variant {
public:
    Variant() = default;  // Empty
    Variant(bool b) : v_(b) {}
    Variant(int16_t i) : v_(i) {}
    Variant(int32_t l) : v_(l) {}
    Variant(float f) : v_(f) {}
    Variant(double d) : v_(d) {}
    Variant(Currency c) : v_(c) {}
    Variant(OleDate d) : v_(d) {}
    Variant(CellError e) : v_(e) {}
    Variant(uint8_t b) : v_(b) {}
    Variant(std::string s) : v_(std::move(s)) {}
    Variant(const char* s) : v_(std::string(s)) {}
    // Text held once however many copies of the value are made (a workbook's shared strings):
    // copies share it and nothing can change it. The same String as any other text.
    static Variant shared_text(std::string s);
    Variant(std::vector<uint8_t> bytes) : v_(std::move(bytes)) {}

    // VB's Null (a database field without a value).
    static Variant null() {
        Variant v;
        v.v_ = NullTag{};
        return v;
    }

    VarType type() const;
    bool is_empty() const { return std::holds_alternative<std::monostate>(v_); }
    bool is_null() const { return std::holds_alternative<NullTag>(v_); }
    bool is_string() const { return std::holds_alternative<std::string>(v_) || std::holds_alternative<SharedText>(v_); }
    bool is_error() const { return std::holds_alternative<CellError>(v_); }
    bool is_bool() const { return std::holds_alternative<bool>(v_); }
    bool is_date() const { return std::holds_alternative<OleDate>(v_); }
    // True for the numeric subtypes (Integer, Long, Single, Double, Currency, Byte); not Boolean or Date.
    bool is_number() const;

    // Numeric value of a number, Boolean (True = -1), Date (its serial) or Empty (0).
    // Text that reads as a number by IsNumeric converts too. Throws VbError 13 otherwise
    // (Null, error values, other text, binary).
    double to_double() const;
    // VB's CStr: numbers with up to 15 significant digits (a Currency with all of its digits,
    // exact), "." as decimal, no grouping;
    // Boolean "True"/"False"; Date "dd/mm/yyyy" (with " hh:mm:ss" when it has a time);
    // Empty ""; error values as the spreadsheet shows them. Throws VbError 94 for Null.
    std::string to_string() const;
    // The text when the value is text, otherwise to_string(); Null gives "" (like `"" & x`).
    std::string text_or_empty() const;

    // The Double held, or nullptr for any other subtype (for tight numeric loops).
    const double* if_double() const { return std::get_if<double>(&v_); }
    // Direct access; throws std::bad_variant_access when the subtype differs.
    const std::string& str() const {
        if (const auto* shared = std::get_if<SharedText>(&v_)) return **shared;
        return std::get<std::string>(v_);
    }
    bool boolean() const { return std::get<bool>(v_); }
    CellError error() const { return std::get<CellError>(v_); }
    OleDate date() const { return std::get<OleDate>(v_); }
    Currency currency() const { return std::get<Currency>(v_); }
    const std::vector<uint8_t>& bytes() const { return std::get<std::vector<uint8_t>>(v_); }

    // Same subtype and same value (no conversions): for tests and change detection.
    bool operator==(const Variant& o) const {
        if (is_string() || o.is_string()) return is_string() && o.is_string() && str() == o.str();
        return v_ == o.v_;
    }

private:
    struct NullTag {
        bool operator==(const NullTag&) const = default;
    };
    using SharedText = std::shared_ptr<const std::string>;
    std::variant<std::monostate, NullTag, bool, int16_t, int32_t, float, double, Currency, OleDate, std::string,
                 CellError, uint8_t, std::vector<uint8_t>, SharedText>
        v_;
};

// VB's CStr of a double: 15 significant digits, "." decimal, no trailing zeros, exponent
// form "1E+20" / "1E-05" outside the range VB prints in full.
std::string format_vb_number(double d);
// The same text appended to `out`, without a string of its own for the common forms.
void append_vb_number(std::string& out, double d);
// format_vb_number's text when it reads back as d, else the shortest text that does (up to
// 17 significant digits, exponent as "E+16"): a number written so that nothing of it is lost.
std::string exact_number_text(double d);

}  // namespace korvel
