#pragma once
// The small list interface through which the shared services fill the dialogs' list and combo
// boxes: the dialogs' Qt widgets implement it, and MemoryList below serves tests and code that
// runs without a window. Indexes count from 0; -1 is "nothing selected".
#include <cstdint>
#include <string>
#include <vector>

#include "platform/text/vb_error.h"

namespace korvel::common {

class ListControl {
public:
    virtual ~ListControl() = default;
    // Removes every entry; nothing is selected afterwards.
    virtual void Clear() = 0;
    // Appends an entry (with item data 0).
    virtual void AddItem(const std::string& item) = 0;
    virtual int32_t ListCount() const = 0;
    // The entry at `index`. Throws VbError 381 outside 0..ListCount()-1.
    virtual std::string List(int32_t index) const = 0;
    virtual int32_t ListIndex() const = 0;
    // Selects the entry at `index` (-1: none). Throws VbError 380 outside -1..ListCount()-1.
    virtual void SetListIndex(int32_t index) = 0;
    // The number kept with an entry. Both throw VbError 381 outside 0..ListCount()-1.
    virtual int32_t ItemData(int32_t index) const = 0;
    virtual void SetItemData(int32_t index, int32_t value) = 0;
};

// A list held in memory.
class MemoryList final : public ListControl {
public:
    void Clear() override {
        items_.clear();
        data_.clear();
        index_ = -1;
    }
    void AddItem(const std::string& item) override {
        items_.push_back(item);
        data_.push_back(0);
    }
    int32_t ListCount() const override { return static_cast<int32_t>(items_.size()); }
    std::string List(int32_t index) const override { return items_.at(check(index)); }
    int32_t ListIndex() const override { return index_; }
    void SetListIndex(int32_t index) override {
        if (index < -1 || index >= ListCount()) throw vb_error(380);
        index_ = index;
    }
    int32_t ItemData(int32_t index) const override { return data_.at(check(index)); }
    void SetItemData(int32_t index, int32_t value) override { data_.at(check(index)) = value; }

    const std::vector<std::string>& items() const { return items_; }

private:
    size_t check(int32_t index) const {
        if (index < 0 || index >= ListCount()) throw vb_error(381);
        return static_cast<size_t>(index);
    }
    std::vector<std::string> items_;
    std::vector<int32_t> data_;
    int32_t index_ = -1;
};

}  // namespace korvel::common
