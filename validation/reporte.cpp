/*
 * Writes report files line by line in append mode. Each line is converted to Windows-1252 and
 * ended by CR LF. Each line is flushed at once. The handle counts the lines written since it was
 * opened. Helpers append one line to a file, pad text by characters, and remove a file.
 */
#include "validation/reporte.h"

#include "platform/files/files.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"

namespace korvel::validation {

void ArchivoReporte::abre(const std::filesystem::path& archivo) {
    cierra();
    // Append mode keeps any earlier contents, while the line count restarts at zero.
    f_ = files::open_private(archivo, "ab");
    if (!f_) throw vb_error(75, archivo.string());
    lineas_ = 0;
}

void ArchivoReporte::escribe(const std::string& linea) {
    if (!f_) throw vb_error(52);
    const std::string bytes = text::utf8_to_cp1252(linea) + "\r\n";
    // Flushing each line puts it in the file before the next step, even if the run stops later.
    if (std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size() || std::fflush(f_) != 0) throw vb_error(75);
    ++lineas_;
}

void ArchivoReporte::cierra() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
}

void AgregaLinea(const std::filesystem::path& archivo, const std::string& linea) {
    ArchivoReporte f;
    f.abre(archivo);
    // `f` closes the file when it leaves scope.
    f.escribe(linea);
}

std::string Rellena(const std::string& texto, std::size_t ancho) {
    const std::size_t n = text::char_count(texto);
    // Text that is already wider is returned whole, not cut. For example, "anexo 3:" has 8
    // characters and gets 18 blanks.
    return n >= ancho ? texto : texto + std::string(ancho - n, ' ');
}

std::string PrefijoAnexo(const std::string& anexo) { return Rellena("anexo " + anexo + ":", 26); }

void BorraSiExiste(const std::filesystem::path& archivo) {
    std::error_code ec;
    if (!std::filesystem::exists(archivo, ec)) return;
    // A removal that reports nothing removed also throws, even when no error code is set.
    if (!std::filesystem::remove(archivo, ec) || ec) throw vb_error(70, archivo.string());
}

}  // namespace korvel::validation
