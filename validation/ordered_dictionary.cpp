/*
 * Keeps the entries in a vector in insertion order, plus a hash map from each key to its vector
 * slot. Add appends to both. Key changes the key in both without moving the slot, so Keys still
 * lists the entries in insertion order after renames. Nothing removes entries, so every stored
 * slot index stays valid.
 */
#include "validation/ordered_dictionary.h"

#include <stdexcept>

namespace korvel::validation {

void DiccionarioOrdenado::Add(const std::string& clave, const std::string& valor) {
    // A duplicate key is rejected before either container changes.
    if (Exists(clave)) throw std::invalid_argument("This key is already associated with an element of this collection");
    indice_.emplace(clave, elementos_.size());
    elementos_.emplace_back(clave, valor);
}

std::string DiccionarioOrdenado::Item(const std::string& clave) const {
    auto it = indice_.find(clave);
    // A missing key returns the empty text, the same as a key whose value is empty.
    return it == indice_.end() ? std::string() : elementos_[it->second].second;
}

void DiccionarioOrdenado::Key(const std::string& clave, const std::string& nueva) {
    auto it = indice_.find(clave);
    if (it == indice_.end()) throw std::invalid_argument("Element not found");
    // Renaming a key to itself returns here, before the existence check below would reject it.
    if (nueva == clave) return;
    if (Exists(nueva)) throw std::invalid_argument("This key is already associated with an element of this collection");
    // The slot is copied before `erase` invalidates `it`.
    const std::size_t pos = it->second;
    indice_.erase(it);
    indice_.emplace(nueva, pos);
    elementos_[pos].first = nueva;
}

std::vector<std::string> DiccionarioOrdenado::Keys() const {
    std::vector<std::string> r;
    r.reserve(elementos_.size());
    for (const auto& e : elementos_) r.push_back(e.first);
    return r;
}

}  // namespace korvel::validation
