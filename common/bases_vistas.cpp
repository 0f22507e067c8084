#include "common/bases_vistas.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "common/base_lock.h"
#include "common/program_names.h"

namespace korvel::common {
namespace {

namespace fs = std::filesystem;

std::int64_t cambio_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

// The same file, unwritten since `h` was noted: the same inode, length and change time.
bool sin_cambios(const std::string& ruta, const Huella& h) {
    struct stat st {};
    return h.inodo != 0 && ::stat(ruta.c_str(), &st) == 0 && st.st_ino == h.inodo &&
           static_cast<std::uint64_t>(st.st_size) == h.largo && cambio_ns(st) == h.cambio_ns;
}

std::string nombre_de(const std::string& ruta) { return fs::path(ruta).filename().string(); }

std::vector<std::string> campos_de(const std::string& linea) {
    std::vector<std::string> campos;
    for (std::size_t desde = 0;;) {
        const std::size_t tab = linea.find('\t', desde);
        campos.push_back(linea.substr(desde, tab == std::string::npos ? tab : tab - desde));
        if (tab == std::string::npos) return campos;
        desde = tab + 1;
    }
}

}  // namespace

BasesVistas::BasesVistas(std::string comprobacion) : comprobacion_(std::move(comprobacion)) {
    std::ifstream in(program_path(kArchivoBasesVistas), std::ios::binary);
    std::string linea;
    while (std::getline(in, linea)) {
        const auto c = campos_de(linea);
        if (c.size() != 6) continue;
        try {
            Huella h;
            std::size_t fin[4] = {};
            h.largo = std::stoull(c[2], &fin[0]);
            h.hash = std::stoull(c[3], &fin[1], 16);
            h.inodo = std::stoull(c[4], &fin[2]);
            h.cambio_ns = std::stoll(c[5], &fin[3]);
            bool entero = true;
            for (std::size_t k = 0; k < 4; ++k) entero = entero && fin[k] == c[k + 2].size();
            if (entero) antes_[{c[0], c[1]}] = h;
        } catch (const std::exception&) {
        }
    }
    for (const auto& [clave, h] : antes_)
        if (clave.first != comprobacion_) ahora_[clave] = h;
}

bool BasesVistas::al_dia(const std::string& ruta) {
    const Clave clave{comprobacion_, nombre_de(ruta)};
    const auto it = antes_.find(clave);
    if (it == antes_.end()) return false;
    const Huella& vista = it->second;
    // A file that was opened since (its header unlocked and locked again) is read.
    bool igual = sin_cambios(ruta, vista);
    if (!igual) {
        const auto h = toma(ruta);
        igual = h && h->largo == vista.largo && h->hash == vista.hash;
    }
    // Kept as it was noted, so that a file only read since does not rewrite the memory.
    if (igual) ahora_[clave] = vista;
    return igual;
}

std::optional<Huella> BasesVistas::toma(const std::string& ruta) {
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::string bytes;
    bool leido = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(sizeof(Cabecera));
    if (leido) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t hecho = 0;
        while (hecho < bytes.size()) {
            const ssize_t n = ::pread(fd, bytes.data() + hecho, bytes.size() - hecho, static_cast<off_t>(hecho));
            if (n <= 0) break;
            hecho += static_cast<std::size_t>(n);
        }
        leido = hecho == bytes.size();
    }
    ::close(fd);
    if (!leido) return std::nullopt;
    Cabecera cabecera;
    std::memcpy(cabecera.bytes, bytes.data(), sizeof cabecera.bytes);
    desbloquea_en_memoria(cabecera);
    std::memcpy(bytes.data(), cabecera.bytes, sizeof cabecera.bytes);
    return Huella{bytes.size(), std::hash<std::string_view>{}(bytes)};
}

void BasesVistas::anota(const std::string& ruta, Huella h) {
    struct stat st {};
    if (::stat(ruta.c_str(), &st) != 0) return;
    // Read again after the change time is taken: a write by another program since the check
    // is then either in these bytes or after that time, and never passes for checked.
    const auto otra = toma(ruta);
    if (!otra || otra->largo != h.largo || otra->hash != h.hash) return;
    h.inodo = st.st_ino;
    h.cambio_ns = cambio_ns(st);
    ahora_[{comprobacion_, nombre_de(ruta)}] = h;
}

void BasesVistas::guarda() {
    if (ahora_ == antes_) return;
    std::string texto;
    char hash[17];
    for (const auto& [clave, h] : ahora_) {
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(h.hash));
        texto += clave.first + "\t" + clave.second + "\t" + std::to_string(h.largo) + "\t" + hash + "\t" +
                 std::to_string(h.inodo) + "\t" + std::to_string(h.cambio_ns) + "\n";
    }
    // Written under a temporary name and renamed into place, so that no reader sees half a
    // list; not flushed to disk, since a list lost in a power cut only costs a check.
    try {
        const std::string destino = program_path(kArchivoBasesVistas);
        std::string temporal = destino + ".XXXXXX";
        const int fd = ::mkstemp(temporal.data());  // its owner's only
        if (fd < 0) return;
        bool escrito = ::write(fd, texto.data(), texto.size()) == static_cast<ssize_t>(texto.size());
        escrito = ::close(fd) == 0 && escrito;
        if (escrito && ::rename(temporal.c_str(), destino.c_str()) == 0)
            antes_ = ahora_;
        else
            ::unlink(temporal.c_str());
    } catch (const std::exception&) {
        // Not kept: the next run checks the files again.
    }
}

}  // namespace korvel::common
