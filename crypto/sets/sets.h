// Named item sets: a fixed table of 20 named lists of copied byte strings, where the
// sealed-file operations keep certificates, keys, passwords and intermediate results.
// Every stored copy is wiped before its memory is given back.
#pragma once

#include <cstdint>

namespace mordan {

// Set results.
enum SetResult : int {
    kSetOk = 0,
    kSetExists = 1,
    kSetNotFound = 2,
    kSetFull = 3,
    kSetNoMemory = 4,
    kSetNoItem = 5,
    kSetEmptyItem = 7,
};

constexpr int kSetSlots = 20;
constexpr int kSetNameMax = 49;  // characters of a name; longer names are cut

// Frees every slot. Unlike a bare reset, the items dropped are wiped and released.
int SET_Init();
// 1 when a set has the name; 3 when all slots are used; else takes a slot and returns 0.
int SET_Create(const char* name);
// 2 when no set has the name; else wipes and releases its items, frees the slot, 0.
int SET_Destroy(const char* name);
// Destroys every set in use. Returns 0.
int SET_Destroy_All();
// Appends a copy: 7 for length 0 (tested first), 2 for no such set, 4 out of memory.
int SET_AddItem(const char* name, const uint8_t* bytes, uint32_t length);
// Sets `count` to 0, then: 2 for no such set, else the number of items and 0.
int SET_Count(const char* name, uint32_t& count);
// Sets the outputs to null and 0, then: 2 for no such set, 5 for position 0 or past the
// last item, else a pointer to the stored bytes (valid until the set is cleared or
// destroyed) and their length, and 0. Positions count from 1.
int SET_GetItem(const char* name, uint32_t position, const uint8_t*& bytes, uint32_t& length);
// 2 for no such set; else wipes and releases its items and keeps the set, empty. 0.
int SET_Clear(const char* name);

// Empties the set when it exists, else creates it. Returns 0 or a set result.
int SET_Reset(const char* name);

}  // namespace mordan
