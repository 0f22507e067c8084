/*
 * Writes timestamped error lines to the program folder's log file, and passes progress text to the
 * progress window. pfEscribeArchivoLog reads the local time, formats one line with format_log_line
 * and gives the bytes to append_log_line, which opens the file for appending, writes and closes it
 * on every call. The log_error overloads all lead to pfEscribeArchivoLog: they turn a number into
 * text, or an exception into a number and description through caught_error and falla_de_disco, and
 * swallow anything thrown.
 */
#include "common/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/fallas_de_disco.h"
#include "common/globals.h"
#include "common/program_names.h"
#include "platform/db/errors.h"
#include "platform/interaction/interaction.h"
#include "platform/text/vb_error.h"

namespace korvel::common {

std::string format_log_line(const std::tm& when, const std::string& sEtiqueta, const std::string& sNumero,
                            const std::string& sDescripcion) {
    char stamp[64];
    // tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900: 31 Dec 2008 at 23:05:09
    // gives "31/12/2008 23:05:09 ".
    std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d %02d:%02d:%02d ", when.tm_mday, when.tm_mon + 1,
                  when.tm_year + 1900, when.tm_hour, when.tm_min, when.tm_sec);
    std::string line = stamp;
    line += sEtiqueta;
    line += '\t';
    line += sNumero;
    line += '\t';
    line += sDescripcion;
    line += "\r\n";
    return line;
}

void append_log_line(const std::filesystem::path& file, const std::string& line) {
    std::error_code ec;
    // Passing ec keeps is_directory from throwing, so a missing or unreadable folder reads as
    // false and becomes error 76.
    if (!std::filesystem::is_directory(file.parent_path(), ec)) throw vb_error(76, file.parent_path().string());
    // O_APPEND places each write at the file's current end; mode 0644 applies only when the file
    // is created here.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw vb_error(75, file.string());
    // One write per line, so that lines of two running programs never interleave.
    size_t done = 0;
    bool failed = false;
    // A short write resumes at `done`; EINTR retries the same write, and any other error stops the
    // loop.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The descriptor is closed even after a failed write, and a failed close also counts as a
    // failure.
    if (::close(fd) != 0) failed = true;
    if (failed) throw vb_error(75, file.string());
}

void pfEscribeArchivoLog(const std::string& sEtiqueta, const std::string& sNumero, const std::string& sDescripcion) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's struct instead of a shared static one.
    localtime_r(&now, &local);
    append_log_line(program_path(kArchivoLog),
                    format_log_line(local, sEtiqueta, sNumero, sDescripcion));
}

void pfEscribeLog(const std::string& texto, bool bGira) {
    ProgressWindow* window = interaction().progress;
    if (window && window->Visible()) window->EscribeWinLog(texto, bGira);
}

void HabilitaClick() {
    if (ProgressWindow* window = interaction().progress) window->HabilitaClick();
}

CaughtError caught_error(const std::exception& e) {
    // VbError is tested first, then filesystem_error, whose errno value is mapped by
    // vb_error_for_errno; anything else becomes kErrInvalidProcedureCall.
    if (const auto* vb = dynamic_cast<const VbError*>(&e)) return {vb->number(), vb->description()};
    if (const auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&e))
        return {vb_error_for_errno(fe->code().value()), fe->what()};
    return {kErrInvalidProcedureCall, e.what()};
}

void log_error(const std::string& sEtiqueta, const std::string& sNumero, const std::string& sDescripcion) noexcept {
    try {
        pfEscribeArchivoLog(sEtiqueta, sNumero, sDescripcion);
    } catch (...) {
    }
}

void log_error(const std::string& sEtiqueta, long numero, const std::string& sDescripcion) noexcept {
    try {
        // to_string can throw bad_alloc; the catch keeps that from escaping a noexcept function.
        log_error(sEtiqueta, std::to_string(numero), sDescripcion);
    } catch (...) {
    }
}

void log_error(const std::string& sEtiqueta, const std::exception& e) noexcept {
    try {
        const CaughtError err = caught_error(e);
        // A disk's failure is logged in the words the user's message gives it.
        const std::string disco = falla_de_disco(e);
        // An empty falla_de_disco text means the exception is not a disk failure, so
        // caught_error's description is logged.
        log_error(sEtiqueta, err.number, disco.empty() ? err.description : disco);
    } catch (...) {
    }
}

}  // namespace korvel::common
