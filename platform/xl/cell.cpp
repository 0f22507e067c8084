#include <cstring>
#include <new>

#include "platform/xl/detail.h"

namespace korvel::xl::detail {

Cell::Cell(Cell&& o) noexcept
    : formula(std::move(o.formula)),
      style(o.style),
      col(o.col),
      kind_(o.kind_),
      short_size_(o.short_size_),
      payload_(o.payload_) {
    o.kind_ = Kind::Empty;  // what it owned moved with the payload
}

Cell& Cell::operator=(Cell&& o) noexcept {
    if (this == &o) return *this;
    release();
    formula = std::move(o.formula);
    style = o.style;
    col = o.col;
    payload_ = o.payload_;
    kind_ = o.kind_;
    short_size_ = o.short_size_;
    o.kind_ = Kind::Empty;
    return *this;
}

void Cell::take_value(Cell& from) noexcept {
    if (this == &from) return;
    release();
    payload_ = from.payload_;
    kind_ = from.kind_;
    short_size_ = from.short_size_;
    from.kind_ = Kind::Empty;
    from.payload_.number = 0;
}

void Cell::release() noexcept {
    if (kind_ == Kind::Long) ::operator delete(payload_.owned);
    if (kind_ == Kind::Other) delete payload_.other;
    kind_ = Kind::Empty;
    payload_.number = 0;
}

void Cell::set_text(std::string_view s) {
    release();
    if (s.size() <= sizeof payload_.text) {
        std::memcpy(payload_.text, s.data(), s.size());
        short_size_ = static_cast<uint8_t>(s.size());
        kind_ = Kind::Short;
        return;
    }
    auto* t = static_cast<LongText*>(::operator new(sizeof(LongText) + s.size()));
    t->size = s.size();
    std::memcpy(t + 1, s.data(), s.size());
    payload_.owned = t;
    kind_ = Kind::Long;
}

void Cell::set_value(const Variant& v) {
    release();
    switch (v.type()) {
        case VarType::Empty: break;
        case VarType::Double:
            payload_.number = *v.if_double();
            kind_ = Kind::Number;
            break;
        case VarType::Date:
            payload_.number = v.date().serial;
            kind_ = Kind::Date;
            break;
        case VarType::Boolean:
            payload_.boolean = v.boolean();
            kind_ = Kind::Boolean;
            break;
        case VarType::Error:
            payload_.error = static_cast<int32_t>(v.error());
            kind_ = Kind::Error;
            break;
        case VarType::String: set_text(v.str()); break;
        default:  // the rarer subtypes
            payload_.other = new Variant(v);
            kind_ = Kind::Other;
            break;
    }
}

Variant Cell::value() const {
    switch (kind_) {
        case Kind::Empty: return Variant();
        case Kind::Number: return payload_.number;
        case Kind::Date: return OleDate{payload_.number};
        case Kind::Boolean: return payload_.boolean;
        case Kind::Error: return static_cast<CellError>(payload_.error);
        case Kind::Short: return std::string(payload_.text, short_size_);
        case Kind::Shared: return *payload_.shared;
        case Kind::Long: return std::string(payload_.owned->bytes(), payload_.owned->size);
        case Kind::Other: return *payload_.other;
    }
    return Variant();
}

std::string_view Cell::text_view() const {
    switch (kind_) {
        case Kind::Short: return {payload_.text, short_size_};
        case Kind::Shared: return payload_.shared->str();
        case Kind::Long: return {payload_.owned->bytes(), payload_.owned->size};
        case Kind::Other:
            return payload_.other->is_string() ? std::string_view(payload_.other->str()) : std::string_view();
        default: return {};
    }
}

VarType Cell::type() const {
    switch (kind_) {
        case Kind::Empty: return VarType::Empty;
        case Kind::Number: return VarType::Double;
        case Kind::Date: return VarType::Date;
        case Kind::Boolean: return VarType::Boolean;
        case Kind::Error: return VarType::Error;
        case Kind::Short:
        case Kind::Shared:
        case Kind::Long: return VarType::String;
        case Kind::Other: return payload_.other->type();
    }
    return VarType::Empty;
}

}  // namespace korvel::xl::detail
