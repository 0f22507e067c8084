#pragma once
// The names another hand may leave at a lock file's name that the program never made, each with
// what a refusal says stands there: tests of steps that meet them at the turn's lock file share
// them, so that every step is tried against the same kinds.
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace korvel::testing {

struct UnownedName {
    const char* what;
    // Puts the name at `lock`; `user_file` is a file of the user's that a link may lead to.
    void (*put)(const std::filesystem::path& lock, const std::filesystem::path& user_file);
    // What the refusal says stands at the lock file's name.
    const char* says;
};

inline const UnownedName kUnownedNames[] = {
    {"a folder",
     [](const std::filesystem::path& l, const std::filesystem::path&) { std::filesystem::create_directory(l); },
     "hay una carpeta"},
    {"a link to nothing",
     [](const std::filesystem::path& l, const std::filesystem::path& u) {
         std::filesystem::create_symlink(u.string() + ".no", l);
     },
     "hay un enlace simbólico"},
    {"a FIFO",
     [](const std::filesystem::path& l, const std::filesystem::path&) {
         if (::mkfifo(l.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + l.string());
     },
     "hay una tubería con nombre (FIFO)"},
    {"a hard link to a user's file",
     [](const std::filesystem::path& l, const std::filesystem::path& u) { std::filesystem::create_hard_link(u, l); },
     "hay un archivo que tiene otros nombres (un enlace físico"},
    {"a user's file",
     [](const std::filesystem::path& l, const std::filesystem::path& u) { std::filesystem::copy_file(u, l); },
     "hay un archivo que no es de este programa"},
};

}  // namespace korvel::testing
