/*
 * Keeps a fixed table of named slots, each owning a singly linked list of copied byte strings; a
 * slot is free when its name is empty. Lookup compares at most kSetNameMax characters. Items are
 * appended at the tail and counted from 1. Each copy is wiped before it is freed, whether by
 * clearing, destroying or SET_Init.
 */
#include "crypto/sets/sets.h"

#include <cstring>
#include <new>

#include "crypto/bytes/bytes.h"

namespace mordan {
namespace {

struct Node {
    uint8_t* bytes;
    uint32_t length;
    Node* next;
};

struct Slot {
    char name[kSetNameMax + 1];
    Node* head;
};

// Static storage starts zeroed, so every slot is free before the first SET_Init.
Slot g_slots[kSetSlots];

void release_items(Slot& s) {
    Node* n = s.head;
    while (n != nullptr) {
        Node* next = n->next;
        secure_zero(n->bytes, n->length);
        delete[] n->bytes;
        // The node itself is wiped as well before it is freed.
        secure_zero(n, sizeof *n);
        delete n;
        n = next;
    }
    s.head = nullptr;
}

Slot* find(const char* name) {
    if (name == nullptr) return nullptr;
    for (Slot& s : g_slots)
        if (s.name[0] != '\0' && std::strncmp(s.name, name, kSetNameMax) == 0) return &s;
    return nullptr;
}

void free_slot(Slot& s) {
    release_items(s);
    std::memset(s.name, 0, sizeof s.name);
}

}  // namespace

int SET_Init() {
    for (Slot& s : g_slots) free_slot(s);
    return kSetOk;
}

int SET_Create(const char* name) {
    // An existing name is tested first; a null or empty name then gives kSetNotFound.
    if (find(name) != nullptr) return kSetExists;
    if (name == nullptr || name[0] == '\0') return kSetNotFound;
    // Free slots are taken from the end of the table.
    for (int i = kSetSlots - 1; i >= 0; --i) {
        Slot& s = g_slots[i];
        if (s.name[0] == '\0') {
            std::strncpy(s.name, name, kSetNameMax);
            s.name[kSetNameMax] = '\0';
            s.head = nullptr;
            return kSetOk;
        }
    }
    return kSetFull;
}

int SET_Destroy(const char* name) {
    Slot* s = find(name);
    if (s == nullptr) return kSetNotFound;
    free_slot(*s);
    return kSetOk;
}

int SET_Destroy_All() {
    for (Slot& s : g_slots)
        if (s.name[0] != '\0') free_slot(s);
    return kSetOk;
}

int SET_AddItem(const char* name, const uint8_t* bytes, uint32_t length) {
    if (length == 0) return kSetEmptyItem;
    Slot* s = find(name);
    if (s == nullptr) return kSetNotFound;
    uint8_t* copy = new (std::nothrow) uint8_t[length];
    Node* node = new (std::nothrow) Node{copy, length, nullptr};
    // If either allocation fails, both are freed and nothing is appended.
    if (copy == nullptr || node == nullptr) {
        delete[] copy;
        delete node;
        return kSetNoMemory;
    }
    std::memcpy(copy, bytes, length);
    Node** tail = &s->head;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
    return kSetOk;
}

int SET_Count(const char* name, uint32_t& count) {
    count = 0;
    Slot* s = find(name);
    if (s == nullptr) return kSetNotFound;
    for (Node* n = s->head; n != nullptr; n = n->next) ++count;
    return kSetOk;
}

int SET_GetItem(const char* name, uint32_t position, const uint8_t*& bytes, uint32_t& length) {
    bytes = nullptr;
    length = 0;
    Slot* s = find(name);
    if (s == nullptr) return kSetNotFound;
    if (position == 0) return kSetNoItem;
    Node* n = s->head;
    // Walks position - 1 links; running out before that gives kSetNoItem.
    for (uint32_t i = 1; n != nullptr && i < position; ++i) n = n->next;
    if (n == nullptr) return kSetNoItem;
    bytes = n->bytes;
    length = n->length;
    return kSetOk;
}

int SET_Clear(const char* name) {
    Slot* s = find(name);
    if (s == nullptr) return kSetNotFound;
    release_items(*s);
    return kSetOk;
}

int SET_Reset(const char* name) { return SET_Clear(name) == kSetOk ? kSetOk : SET_Create(name); }

}  // namespace mordan
