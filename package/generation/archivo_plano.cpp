#include "package/generation/archivo_plano.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/base_lock.h"
#include "common/fallas_de_disco.h"
#include "common/log.h"
#include "package/generation/binary_files.h"
#include "package/generation/constantes_suma.h"
#include "platform/db/errors.h"
#include "platform/files/files.h"
#include "platform/text/vb_error.h"

namespace korvel::package {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void falla_escritura(const std::string& ruta) {
    int err = errno ? errno : EIO;
    long numero = vb_error_for_errno(err);
    // The cause and the file are kept, for the user's message.
    throw VbError(numero, std::string(vb_error_text(numero)) + " (" + std::strerror(err) + ")", err, ruta);
}

// The longest line the check can sum: positions are counted in a 16-bit signed integer.
constexpr std::size_t kLargoMaximoLinea = 32767;

// A table's lines go to its thread in pieces of this size at least; a table that never reaches
// it is coded, written and summed at its close, on the writer's thread.
constexpr std::size_t kTrozoSuma = std::size_t{256} << 10;

// A table's lines wait as they were made, each after its length, and are coded in pieces: on
// the table's own thread for a large table, so that the writer goes on making the next lines.
void agrega_crudo(std::string_view linea, std::string& crudo) {
    const auto largo = static_cast<uint32_t>(linea.size());
    crudo.append(reinterpret_cast<const char*>(&largo), sizeof largo);
    crudo += linea;
}

// The lines of `crudo` coded and each ended by CR LF, appended to `out`.
void codifica_trozo(std::string_view crudo, std::string& out) {
    while (crudo.size() >= sizeof(uint32_t)) {
        uint32_t largo = 0;
        std::memcpy(&largo, crudo.data(), sizeof largo);
        crudo.remove_prefix(sizeof largo);
        common::fnCodificaAgrega(crudo.substr(0, largo), out);
        out += "\r\n";
        crudo.remove_prefix(std::min<std::size_t>(largo, crudo.size()));
    }
}

}  // namespace

// The thread of a large table: it takes one piece of lines at a time, in the order they were
// handed over, codes it, writes it to the file and adds it up, while the writer makes the next.
// A failed write stops the writing and is told to the writer at its next hand-over or at the
// close.
class ArchivoPlano::SumaAparte {
public:
    explicit SumaAparte(ArchivoPlano& archivo) : hilo_([this, &archivo] { trabaja(archivo); }) {}
    ~SumaAparte() { termina(); }
    SumaAparte(const SumaAparte&) = delete;
    SumaAparte& operator=(const SumaAparte&) = delete;

    // Hands `crudo` over, waiting while the piece before is still waiting; `crudo` comes back
    // empty. Returns the error of a failed write (0 when none), and then hands nothing over.
    int entrega(std::string& crudo) {
        std::unique_lock lock(m_);
        libre_.wait(lock, [this] { return !lleno_; });
        if (falla_ != 0) return falla_;
        entrada_.swap(crudo);
        lleno_ = true;
        lock.unlock();
        hay_.notify_one();
        crudo.clear();
        return 0;
    }
    // Waits until every piece handed over is written and summed; returns the error of a failed
    // write, 0 when none.
    int termina() {
        if (hilo_.joinable()) {
            {
                std::lock_guard lock(m_);
                fin_ = true;
            }
            hay_.notify_one();
            hilo_.join();
        }
        return falla_;
    }

private:
    void trabaja(ArchivoPlano& archivo) {
        std::string trozo, codificado;
        for (;;) {
            {
                std::unique_lock lock(m_);
                hay_.wait(lock, [this] { return lleno_ || fin_; });
                if (!lleno_) return;
                trozo.swap(entrada_);
            }
            codificado.clear();
            codifica_trozo(trozo, codificado);
            trozo.clear();
            const bool escrito =
                std::fwrite(codificado.data(), 1, codificado.size(), archivo.archivo_) == codificado.size();
            const int error = escrito ? 0 : (errno ? errno : EIO);
            {
                std::lock_guard lock(m_);
                lleno_ = false;
                if (error != 0) falla_ = error;
            }
            libre_.notify_one();
            if (error != 0) return;  // nothing more is written after a failure
            archivo.suma(codificado);
        }
    }
    std::mutex m_;
    std::condition_variable hay_, libre_;
    std::string entrada_;
    bool lleno_ = false, fin_ = false;
    int falla_ = 0;     // errno of a failed write
    std::thread hilo_;  // last: it starts once the rest is ready
};

namespace {

[[noreturn]] void falla_con(int error, const std::string& ruta) {
    errno = error;
    falla_escritura(ruta);
}

}  // namespace

ArchivoPlano::ArchivoPlano(const std::string& ruta, Modo modo) : ruta_(binary_files::ruta_real(ruta)) {
    if (modo == Modo::Tabla) {
        // What an open would refuse now is refused now; the file itself waits for a record.
        std::error_code ec;
        const fs::path carpeta = fs::path(ruta_).parent_path();
        if (!carpeta.empty() && !fs::is_directory(carpeta, ec)) {
            errno = ENOENT;
            falla_escritura(ruta);
        }
        // ruta_ is the existing file's own spelling when there is one.
        if (fs::exists(fs::symlink_status(ruta_, ec))) binary_files::borra_si_existe(ruta_);
        pendiente_ = true;
        sumando_ = true;
        return;
    }
    archivo_ = files::open_private(ruta_, modo == Modo::Nuevo ? "wb" : "ab");
    if (!archivo_) falla_escritura(ruta);
}

ArchivoPlano::~ArchivoPlano() {
    aparte_.reset();  // the thread uses the members below; it writes what it was handed
    if (!archivo_) return;
    // A table left unfinished (its writer failed) keeps every line written, as a closed one.
    if (!pendientes_.empty()) {
        bytes_.clear();
        codifica_trozo(pendientes_, bytes_);
        std::fwrite(bytes_.data(), 1, bytes_.size(), archivo_);
    }
    std::fclose(archivo_);
}

void ArchivoPlano::abierto() {
    if (pendiente_) {
        archivo_ = files::open_private(ruta_, "wb");
        if (!archivo_) falla_escritura(ruta_);
        pendiente_ = false;
    }
    if (!archivo_) throw VbError(kErrBadFileName, "El archivo " + ruta_ + " ya está cerrado");
}

void ArchivoPlano::escribe(std::string_view bytes) {
    abierto();
    if (std::fwrite(bytes.data(), 1, bytes.size(), archivo_) != bytes.size()) falla_escritura(ruta_);
}

void ArchivoPlano::vuelca_pendientes() {
    // Reported once: a close after a failure does not write the lines again.
    if (aparte_) {
        const int error = aparte_->termina();
        aparte_.reset();
        if (error != 0) {
            pendientes_.clear();
            falla_con(error, ruta_);
        }
    }
    bytes_.clear();
    codifica_trozo(pendientes_, bytes_);
    pendientes_.clear();
    escribe(bytes_);
    suma(bytes_);
}

void ArchivoPlano::entrega_pendientes() {
    if (!aparte_) {
        try {
            aparte_ = std::make_unique<SumaAparte>(*this);
        } catch (const std::system_error&) {  // no thread to spare: done here
            vuelca_pendientes();
            return;
        }
    }
    if (const int error = aparte_->entrega(pendientes_); error != 0) {
        pendientes_.clear();
        aparte_.reset();
        falla_con(error, ruta_);
    }
}

void ArchivoPlano::termina_suma() {
    if (archivo_) vuelca_pendientes();
    pendientes_.clear();
}

void ArchivoPlano::suma(std::string_view bytes) {
    // Every write ends its last line with CR LF, so its lines are the file's lines: the reader's
    // split of the written bytes is the split of the whole file, a CR inside a coded line
    // included.
    if (sumado_.falla) return;
    try {
        LectorLineas lector(bytes);
        for (std::string_view linea; lector.siguiente(linea); sumado_.alguna_linea = true) sumado_.suma.agrega(linea);
    } catch (const std::exception&) {
        sumado_.falla = std::current_exception();
    }
}

namespace {

// The high bit of each byte of `w` that equals the byte repeated in `patron`, and no other bit.
inline uint64_t iguales(uint64_t w, uint64_t patron) {
    constexpr uint64_t kBajos = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t v = w ^ patron;
    return ~(((v & kBajos) + kBajos) | v | kBajos);
}

}  // namespace

bool RegistroPlano::termina() {
    // Counted and looked over eight bytes at a time, without a branch per byte; the rare line
    // with a line end inside is mended after.
    constexpr uint64_t kUnos = 0x0101010101010101ull;
    const char* p = linea_.data();
    const std::size_t n = linea_.size();
    std::size_t separadores = 0, i = 0;
    uint64_t saltos = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        // One bit a byte at most: the bytes' sum, made in the top byte, is their count.
        separadores += static_cast<std::size_t>(
            ((iguales(w, kUnos * static_cast<unsigned char>(kSeparadorPlano)) >> 7) * kUnos) >> 56);
        saltos |= iguales(w, kUnos * '\r') | iguales(w, kUnos * '\n');
    }
    for (; i < n; ++i) {
        separadores += p[i] == kSeparadorPlano;
        saltos |= static_cast<uint64_t>((p[i] == '\r') | (p[i] == '\n'));
    }
    if (saltos != 0)
        std::replace_if(linea_.begin(), linea_.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return separadores == campos_;
}

void ArchivoPlano::EscribeRegistro(const std::vector<std::string>& campos) {
    registro_.limpia();
    for (const auto& campo : campos) registro_.campo(campo);
    EscribeRegistro(registro_);
}

void ArchivoPlano::EscribeRegistro(RegistroPlano& registro) {
    if (!registro.termina())
        throw VbError(kErrInvalidProcedureCall, "Un campo del archivo " + ruta_ + " contiene el separador de campos");
    EscribeLinea(registro.linea_);
}

void ArchivoPlano::EscribeLinea(std::string_view linea) {
    if (sumando_) {
        // A table's line waits as it is, to be coded, written and summed with the next ones.
        abierto();
        agrega_crudo(linea, pendientes_);
        if (pendientes_.size() >= kTrozoSuma) entrega_pendientes();
        return;
    }
    bytes_.clear();
    common::fnCodificaAgrega(linea, bytes_);
    bytes_ += "\r\n";
    escribe(bytes_);
}

void ArchivoPlano::Cierra() {
    pendiente_ = false;
    if (!archivo_) return;
    if (sumando_) vuelca_pendientes();  // closed without its check line: its lines go all the same
    std::FILE* f = archivo_;
    archivo_ = nullptr;
    if (std::fclose(f) != 0) falla_escritura(ruta_);
}

void ArchivoPlano::CierraConSuma() {
    const bool sin_archivo = pendiente_;
    if (!sumando_) {
        Cierra();
        if (sin_archivo) return;
        std::string r = ruta_;
        if (!pfAgregaSuma(r)) throw vb_error(75, ruta_);
        return;
    }
    sumando_ = false;
    termina_suma();
    const bool con_suma = !sin_archivo && sumado_.alguna_linea && !sumado_.falla;
    if (con_suma) escribe(sumado_.suma.digitos());
    Cierra();
    if (sin_archivo || con_suma) return;
    if (!sumado_.falla) {
        binary_files::borra_si_existe(ruta_);  // nothing but empty writes: no table
        return;
    }
    try {
        std::rethrow_exception(sumado_.falla);
    } catch (const std::exception& e) {
        // A disk that cannot take the table is told once, with its cause, by the generation.
        if (!common::falla_de_disco(e).empty()) throw;
        common::log_error("clsGeneraDic:pfAgregaSuma", e);
    }
    throw vb_error(75, ruta_);
}

bool LectorLineas::siguiente(std::string_view& linea) {
    if (inicio_ >= bytes_.size()) return false;
    std::size_t fin = bytes_.find('\r', inicio_);
    if (fin == std::string_view::npos) {
        linea = bytes_.substr(inicio_);
        inicio_ = bytes_.size();
        return true;
    }
    linea = bytes_.substr(inicio_, fin - inicio_);
    inicio_ = fin + 1;
    if (inicio_ < bytes_.size() && bytes_[inicio_] == '\n') ++inicio_;
    return true;
}

std::vector<std::string> fnLineasPlano(std::string_view bytes) {
    std::vector<std::string> lineas;
    LectorLineas lector(bytes);
    for (std::string_view linea; lector.siguiente(linea);) lineas.emplace_back(linea);
    return lineas;
}

static_assert(kAcumuladoresSuma.size() == 5, "SumaPlano keeps five sums");

void SumaPlano::agrega(std::string_view linea) {
    if (linea.size() > kLargoMaximoLinea)
        throw VbError(kErrOverflow, "Desbordamiento: una línea de más de 32767 caracteres");
    // Each step rounds the accumulator plus p * (c + sumando) to single precision. That product
    // is a whole number below 2^24 (p <= 32767, c + sumando <= 266), so single precision holds
    // it exactly, and a sum of two singles rounded once to single is the same number as the
    // sum rounded first to double and then to single (double keeps more than twice the bits
    // plus two). So the steps add singles: a quarter of the latency of widening, adding in
    // double and narrowing, on chains where every step waits for the one before.
    // The sums live in locals for the loop (the line's bytes could alias members), and a class
    // of 1, which holds every position, needs no counter. Each other class's counter runs down
    // to the next multiple, so that no position is divided. The sums are the same, added in
    // the same order: each accumulator's first class before its second at every position.
    constexpr std::size_t kN = kAcumuladoresSuma.size();
    float s[kN];
    int falta1[kN], falta2[kN];
    for (std::size_t a = 0; a < kN; ++a) {
        s[a] = acumulado_[a];
        falta1[a] = kAcumuladoresSuma[a].clase1;
        falta2[a] = kAcumuladoresSuma[a].clase2;
    }
    auto cuenta = [](int& falta, int clase) {
        if (--falta != 0) return false;
        falta = clase;
        return true;
    };
    auto paso = [&]<std::size_t A>(int32_t p, int32_t c) {
        constexpr AcumuladorSuma acc = kAcumuladoresSuma[A];
        static_assert(acc.sumando >= 0 && int64_t{kLargoMaximoLinea} * (255 + acc.sumando) < (int64_t{1} << 24),
                      "a step's product must be exact in single precision");
        const float producto = static_cast<float>(p * (c + acc.sumando));
        if (acc.clase1 == 1 || cuenta(falta1[A], acc.clase1)) s[A] += producto;
        if (acc.clase2 == 1 || cuenta(falta2[A], acc.clase2)) s[A] += producto;
    };
    for (std::size_t k = 0; k < linea.size(); ++k) {
        const auto p = static_cast<int32_t>(k + 1);
        const int32_t c = static_cast<unsigned char>(linea[k]);
        [&]<std::size_t... A>(std::index_sequence<A...>) {
            (paso.template operator()<A>(p, c), ...);
        }(std::make_index_sequence<kN>{});
    }
    for (std::size_t a = 0; a < kN; ++a) acumulado_[a] = s[a];
}

std::string SumaPlano::digitos() const {
    std::string digitos;
    for (std::size_t a = 0; a < kAcumuladoresSuma.size(); ++a) {
        float v = acumulado_[a];
        while (static_cast<double>(v) > 2147483646.0) v = v / 2.0f;
        const float cociente = v / static_cast<float>(kAcumuladoresSuma[a].divisor);
        const long entero = std::lrint(cociente);  // nearest, ties to even
        digitos += static_cast<char>('0' + entero % 10);
    }
    return digitos;
}

std::string LineaSuma(const std::vector<std::string>& lineas) {
    SumaPlano suma;
    for (const auto& linea : lineas) suma.agrega(linea);
    return suma.digitos();
}

bool pfAgregaSuma(std::string& ruta) {
    try {
        const std::string bytes = binary_files::lee_archivo(ruta);
        LectorLineas lector(bytes);
        SumaPlano suma;
        bool alguna = false;
        for (std::string_view linea; lector.siguiente(linea); alguna = true) suma.agrega(linea);
        if (!alguna) {
            binary_files::borra_si_existe(ruta);
            return true;
        }
        binary_files::agrega_archivo(ruta, suma.digitos());
        return true;
    } catch (const std::exception& e) {
        // A disk that cannot take the table is told once, with its cause, by the generation.
        if (!common::falla_de_disco(e).empty()) throw;
        common::log_error("clsGeneraDic:pfAgregaSuma", e);
        return false;
    }
}

bool fnValidaSuma(const std::string& ruta) {
    const std::string bytes = binary_files::lee_archivo(ruta);
    LectorLineas lector(bytes);
    SumaPlano suma;
    // Each line is added once the next one shows it was not the check line.
    std::string_view anterior;
    std::size_t lineas = 0;
    for (std::string_view linea; lector.siguiente(linea);) {
        if (++lineas > kMaxLineasPlano) return false;
        if (lineas > 1) suma.agrega(anterior);
        anterior = linea;
    }
    return lineas > 0 && suma.digitos() == anterior;
}

std::vector<std::string> fnCamposPlano(std::string_view lineaCodificada) {
    const std::string linea = common::fnCodifica(lineaCodificada, 2);
    std::vector<std::string> campos;
    std::size_t inicio = 0;
    for (std::size_t fin; (fin = linea.find(kSeparadorPlano, inicio)) != std::string::npos; inicio = fin + 1)
        campos.push_back(linea.substr(inicio, fin - inicio));
    if (inicio < linea.size()) campos.push_back(linea.substr(inicio));
    return campos;
}

}  // namespace korvel::package
