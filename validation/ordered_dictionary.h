#pragma once
// A dictionary with text keys that keeps the order of insertion and lets a key be renamed in
// place (the kind dictionary of the table-driven rules). Keys compare exactly.
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvel::validation {

class DiccionarioOrdenado {
public:
    // Adds `clave` with `valor` at the end. Throws std::invalid_argument when the key exists.
    void Add(const std::string& clave, const std::string& valor);
    bool Exists(const std::string& clave) const { return indice_.count(clave) != 0; }
    // The value of `clave`; the empty text when the key is missing.
    std::string Item(const std::string& clave) const;
    // Renames `clave` to `nueva`, keeping its place and value. Throws std::invalid_argument when
    // `clave` is missing or `nueva` is another existing key.
    void Key(const std::string& clave, const std::string& nueva);
    // The keys in order.
    std::vector<std::string> Keys() const;
    std::size_t Count() const { return indice_.size(); }

private:
    std::vector<std::pair<std::string, std::string>> elementos_;  // renamed slots are kept in place
    std::unordered_map<std::string, std::size_t> indice_;
};

}  // namespace korvel::validation
