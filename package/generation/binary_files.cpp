#include "package/generation/binary_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/log.h"
#include "common/path_resolver.h"
#include "platform/db/errors.h"
#include "platform/files/files.h"
#include "platform/text/vb_error.h"

namespace korvel::package::binary_files {
namespace fs = std::filesystem;

namespace {

struct CierraArchivo {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using Archivo = std::unique_ptr<std::FILE, CierraArchivo>;

[[noreturn]] void lanza_errno(int err, const std::string& ruta) {
    long numero = vb_error_for_errno(err);
    throw VbError(numero, std::string(vb_error_text(numero)) + " (" + std::strerror(err) + ")");
}

// A write's failure also keeps its cause and file, so that a full disk or a folder that cannot be
// written is told to the user for what it is (common::falla_de_disco).
[[noreturn]] void lanza_escritura(int err, const std::string& ruta) {
    long numero = vb_error_for_errno(err);
    throw VbError(numero, std::string(vb_error_text(numero)) + " (" + std::strerror(err) + ")", err, ruta);
}

Archivo abre(const std::string& ruta, const char* modo) {
    std::FILE* f = files::open_private(ruta, modo);
    if (!f) lanza_errno(errno, ruta);
    return Archivo(f);
}

void escribe(const std::string& ruta, std::string_view bytes, const char* modo) {
    Archivo f(files::open_private(ruta, modo));
    if (!f) lanza_escritura(errno, ruta);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        lanza_escritura(errno ? errno : EIO, ruta);
    if (std::fclose(f.release()) != 0) lanza_escritura(errno ? errno : EIO, ruta);
}

}  // namespace

std::string ruta_real(const std::string& ruta) { return common::resolve_path(ruta).string(); }

std::string lee_archivo(const std::string& ruta) {
    const std::string real = ruta_real(ruta);
    // A file that cannot be opened keeps the number of its cause (53 missing, 70 denied, 75 a
    // folder), which callers report; the bytes come from the one whole-file reader.
    if (::access(real.c_str(), R_OK) != 0) lanza_errno(errno, ruta);
    std::error_code ec;
    if (fs::is_directory(real, ec)) lanza_errno(EISDIR, ruta);
    return files::read_file(real);
}

std::string lee_inicio(const std::string& ruta, std::uintmax_t n) {
    Archivo f = abre(ruta_real(ruta), "rb");
    std::string out(static_cast<std::size_t>(n), '\0');
    const std::size_t leidos = std::fread(out.data(), 1, out.size(), f.get());
    if (leidos < out.size() && std::ferror(f.get())) lanza_errno(errno ? errno : EIO, ruta);
    out.resize(leidos);
    return out;
}

std::string lee_final(const std::string& ruta, std::uintmax_t n) {
    Archivo f = abre(ruta_real(ruta), "rb");
    if (std::fseek(f.get(), 0, SEEK_END) != 0) lanza_errno(errno ? errno : EIO, ruta);
    const long largo = std::ftell(f.get());
    if (largo < 0) lanza_errno(errno ? errno : EIO, ruta);
    const long desde = static_cast<std::uintmax_t>(largo) > n ? largo - static_cast<long>(n) : 0;
    if (std::fseek(f.get(), desde, SEEK_SET) != 0) lanza_errno(errno ? errno : EIO, ruta);
    std::string out(static_cast<std::size_t>(largo - desde), '\0');
    if (!out.empty() && std::fread(out.data(), 1, out.size(), f.get()) != out.size())
        lanza_errno(errno ? errno : EIO, ruta);
    return out;
}

std::uintmax_t largo_archivo(const std::string& ruta) {
    std::error_code ec;
    auto n = fs::file_size(ruta_real(ruta), ec);
    if (ec) lanza_errno(ec.value(), ruta);
    return n;
}

void escribe_archivo(const std::string& ruta, std::string_view bytes) { escribe(ruta_real(ruta), bytes, "wb"); }

void agrega_archivo(const std::string& ruta, std::string_view bytes) { escribe(ruta_real(ruta), bytes, "ab"); }

void agrega_asentado(const std::string& ruta, std::string_view bytes) {
    // Straight to the descriptor, so that nothing buffered is written after a failure's cut.
    const int fd = ::open(ruta_real(ruta).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) lanza_escritura(errno, ruta);
    struct Cierra {
        int fd;
        ~Cierra() { ::close(fd); }
    } cierra{fd};
    struct stat antes {};
    if (::fstat(fd, &antes) != 0) lanza_errno(errno, ruta);
    const auto falla = [&](int causa) {
        if (::ftruncate(fd, antes.st_size) == 0) ::fsync(fd);
        lanza_escritura(causa, ruta);
    };
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) falla(n < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) falla(errno);
}

void borra_si_existe(const std::string& ruta) {
    if (!common::exists_nocase(ruta)) return;
    std::error_code ec;
    fs::remove(ruta_real(ruta), ec);
    if (ec) lanza_errno(ec.value(), ruta);
}

void renombra(const std::string& de, const std::string& a) {
    std::error_code ec;
    fs::rename(ruta_real(de), ruta_real(a), ec);
    if (ec) lanza_errno(ec.value(), de);
}

std::uintmax_t largo_archivo_o_cero(const std::string& ruta) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(ruta, ec);
    return ec ? 0 : n;
}

std::string archivo_temporal(const std::string& carpeta) {
    std::error_code ec;
    if (!std::filesystem::is_directory(carpeta, ec)) throw vb_error(76, carpeta);
    std::string patron = (std::filesystem::path(carpeta) / ".korvelXXXXXX").string();
    const int fd = ::mkstemp(patron.data());
    if (fd < 0) lanza_escritura(errno, patron);
    ::close(fd);
    return patron;
}

}  // namespace korvel::package::binary_files
