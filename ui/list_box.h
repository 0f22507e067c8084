#pragma once
// A list or combo box's contents held by a dialog's controller. Selecting an entry, by the
// user or in code, runs the box's click handling before the selecting code goes on, as the
// dialogs rely on; the window mirrors the contents into its Qt box.
#include <functional>

#include "common/list_control.h"

namespace korvel::ui {

class Lista final : public common::ListControl {
public:
    void Clear() override {
        datos_.Clear();
        ++version_;
    }
    void AddItem(const std::string& item) override {
        datos_.AddItem(item);
        ++version_;
    }
    int32_t ListCount() const override { return datos_.ListCount(); }
    std::string List(int32_t index) const override { return datos_.List(index); }
    int32_t ListIndex() const override { return datos_.ListIndex(); }
    // Runs the click handling after every selection, also of the entry already selected.
    void SetListIndex(int32_t index) override {
        datos_.SetListIndex(index);
        if (al_clic) al_clic();
    }
    int32_t ItemData(int32_t index) const override { return datos_.ItemData(index); }
    void SetItemData(int32_t index, int32_t value) override { datos_.SetItemData(index, value); }

    // The selected entry's text, "" when nothing is selected.
    std::string Text() const { return ListIndex() < 0 ? std::string() : List(ListIndex()); }
    const std::vector<std::string>& items() const { return datos_.items(); }
    // Grows at every change of the entries, so that a window refills its box only then.
    unsigned version() const { return version_; }

    std::function<void()> al_clic;

private:
    common::MemoryList datos_;
    unsigned version_ = 0;
};

}  // namespace korvel::ui
