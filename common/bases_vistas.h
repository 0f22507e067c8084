#pragma once
// A memory of database files that a check of the program found in good order (the register
// upgrade found a master with both columns and no Null special situation; the check of the
// year's databases found the catalogue with report types), kept in the program folder, so
// that a later run need not open a file that has not changed since. A file counts as unchanged
// when it is the same file with the same length and change time (the system moves the change
// time at every write), or else when its bytes, the header taken as unlocked, hash the same as
// then (locking and unlocking the header changes nothing else). The list is only a memory: a
// missing or damaged one means every file is checked again.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace korvel::common {

// What a file held when a check found it in good order.
struct Huella {
    std::uint64_t largo = 0;
    std::uint64_t hash = 0;
    std::uint64_t inodo = 0;
    std::int64_t cambio_ns = 0;
    bool operator==(const Huella&) const = default;
};

class BasesVistas {
public:
    // The memory of the check named `comprobacion`, read from the program folder.
    explicit BasesVistas(std::string comprobacion);

    // True when the file at `ruta` was found in good order by this check and has not changed
    // since; it is then kept in the memory.
    bool al_dia(const std::string& ruta);
    // The file's content now; taken while the check still has it open, as the check left it.
    // Nothing when it cannot be read.
    static std::optional<Huella> toma(const std::string& ruta);
    // Remembers the file at `ruta` as found in good order with content `h`, and its inode and
    // change time now (after its header is locked again); nothing when its content is no longer
    // `h`.
    void anota(const std::string& ruta, Huella h);
    // Writes the memory when this run changed it: the files of this check that were confirmed
    // or noted in this run, and those of the other checks as they were. Never throws.
    void guarda();

private:
    using Clave = std::pair<std::string, std::string>;  // the check, the file name
    std::string comprobacion_;
    std::map<Clave, Huella> antes_, ahora_;
};

}  // namespace korvel::common
