// Buffers that the library hands to a caller inside a DataItem: a copy of the bytes followed
// by one NUL (not counted in the length), allocated with malloc so that VB_CleanArray and
// VB_CleanVariable can give them back with free.
#pragma once

#include "crypto/include/mordan32.h"

namespace mordan {

// Fills item with a fresh copy of len bytes plus a NUL. Returns false (item left empty) when
// memory is short.
bool item_assign(DataItem& item, const unsigned char* bytes, uint32_t len) noexcept;
// Gives the item's buffer back (zeroing it first) and leaves the item empty.
void item_release(DataItem& item) noexcept;

void get_item_stream(const DataItem& item, unsigned char* destination) noexcept;
uint32_t get_item(const DataItem* items, int32_t position, unsigned char* destination) noexcept;
void clean_array(DataItem* items, int32_t count) noexcept;
// Zeroes the whole of a buffer from malloc, whatever length the caller believes it has.
void wipe_allocation(void* buffer) noexcept;
// Wipes and frees a buffer the library handed out (count 0: nothing is done).
void clean_variable(void* buffer, int32_t count) noexcept;

}  // namespace mordan
