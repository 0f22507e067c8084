#pragma once
// Whole-file byte access for the package procedures, with failures raised as the VB file errors
// that their error traps log (53 missing file or folder, 70 no permission, 61 disk full, ...).
// Paths are UTF-8; an existing file is found without regard to the case of its name.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::package::binary_files {

// The whole content of the file. Throws VbError (53 when it does not exist).
std::string lee_archivo(const std::string& ruta);
// The first `n` bytes of the file (all of it when shorter). Throws VbError (53 when missing).
std::string lee_inicio(const std::string& ruta, std::uintmax_t n);
// The last `n` bytes of the file (all of it when shorter). Throws VbError (53 when missing).
std::string lee_final(const std::string& ruta, std::uintmax_t n);
// The length of the file in bytes. Throws VbError 53 when it does not exist.
std::uintmax_t largo_archivo(const std::string& ruta);
// The length of the file in bytes, 0 when it does not exist. Never throws.
std::uintmax_t largo_archivo_o_cero(const std::string& ruta);
// Replaces the file's content by `bytes` (creating it). Throws VbError.
void escribe_archivo(const std::string& ruta, std::string_view bytes);
// Adds `bytes` at the end of the file (creating it). Throws VbError.
void agrega_archivo(const std::string& ruta, std::string_view bytes);
// The same, with the file flushed to the disk before it returns; an append that fails leaves
// the file at its old length. Throws VbError.
void agrega_asentado(const std::string& ruta, std::string_view bytes);
// Deletes the file when it exists. Throws VbError when it exists and cannot be deleted.
void borra_si_existe(const std::string& ruta);
// Gives the file at `de` the name `a`, replacing a file already there. Throws VbError.
void renombra(const std::string& de, const std::string& a);
// A new empty file of a unique name in `carpeta` (mode 0600, nobody else can have planted it),
// for work that is renamed into place or deleted afterwards. Returns its path. Throws VbError 76
// when the folder does not exist, 75 when no file can be made.
std::string archivo_temporal(const std::string& carpeta);

// The existing file's path with its real spelling, or `ruta` itself when none matches.
std::string ruta_real(const std::string& ruta);

}  // namespace korvel::package::binary_files
