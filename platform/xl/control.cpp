#include "platform/xl/control.h"

#include "platform/text/vb_error.h"

namespace korvel::xl {

Control::Control(ControlKind kind, std::string name, int32_t row, int32_t col)
    : kind_(kind), name_(std::move(name)), row_(row), col_(col) {}

void Control::set_list(std::vector<std::string> items) {
    list_ = std::move(items);
    list_index_ = -1;
    if (kind_ == ControlKind::ListBox) text_.clear();
}

void Control::add_item(std::string item) { list_.push_back(std::move(item)); }

void Control::clear() { set_list({}); }

void Control::set_list_index(int32_t index) {
    if (index < -1 || index >= list_count()) throw vb_error(kErrInvalidPropertyValue);
    list_index_ = index;
    if (index >= 0)
        text_ = list_[index];
    else if (kind_ == ControlKind::ListBox)
        text_.clear();
}

void Control::set_text(std::string text) {
    if (kind_ == ControlKind::TextBox) {
        text_ = std::move(text);
        return;
    }
    int32_t found = -1;
    for (int32_t i = 0; i < list_count(); ++i)
        if (list_[i] == text) {
            found = i;
            break;
        }
    if (kind_ == ControlKind::ListBox && found < 0 && !text.empty()) throw vb_error(kErrInvalidPropertyValue);
    list_index_ = found;
    text_ = std::move(text);
}

Variant Control::value() const {
    if (kind_ == ControlKind::ListBox && list_index_ < 0) return Variant::null();
    return Variant(text_);
}

void Control::set_value(const Variant& v) {
    if (v.is_null() || v.is_empty())
        set_text("");
    else
        set_text(v.to_string());
}

}  // namespace korvel::xl
