/*
 * Copies bytes into malloc buffers that carry one spare NUL, copies them back out to caller
 * memory, and zeroes them before freeing. item_assign and item_release pair up inside the library,
 * while clean_array and clean_variable are how a caller returns what it was handed.
 */
#include "crypto/items/items.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "crypto/bytes/bytes.h"

namespace mordan {

bool item_assign(DataItem& item, const unsigned char* bytes, uint32_t len) noexcept {
    item.Data = nullptr;
    item.len = 0;
    // Widening to size_t keeps len + 1 from wrapping to 0 when len is UINT32_MAX; len 5 asks for 6
    // bytes.
    auto* buffer = static_cast<unsigned char*>(std::malloc(std::size_t(len) + 1));
    if (buffer == nullptr) return false;
    if (len != 0) std::memcpy(buffer, bytes, len);
    buffer[len] = 0;
    item.Data = buffer;
    item.len = len;
    return true;
}

void item_release(DataItem& item) noexcept {
    if (item.Data != nullptr) {
        // Decoded names and serial numbers may be private; do not leave them in freed memory.
        secure_zero(item.Data, item.len);
        std::free(item.Data);
    }
    item.Data = nullptr;
    item.len = 0;
}

void get_item_stream(const DataItem& item, unsigned char* destination) noexcept {
    if (item.len != 0) std::memcpy(destination, item.Data, item.len);
}

uint32_t get_item(const DataItem* items, int32_t position, unsigned char* destination) noexcept {
    const DataItem& item = items[position - 1];
    get_item_stream(item, destination);
    return item.len;
}

void clean_array(DataItem* items, int32_t count) noexcept {
    for (int32_t k = 0; k < count; ++k)
        if (items[k].Data != nullptr) item_release(items[k]);
}

void wipe_allocation(void* buffer) noexcept {
    // malloc_usable_size can report more than was requested, so the wipe covers every usable byte.
    if (buffer != nullptr) secure_zero(buffer, malloc_usable_size(buffer));
}

void clean_variable(void* buffer, int32_t count) noexcept {
    if (count >= 1 && buffer != nullptr) {
        wipe_allocation(buffer);
        std::free(buffer);
    }
}

}  // namespace mordan
