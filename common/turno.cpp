/*
 * Takes the program folder's turn for a step and words the two ways it can be refused. toma_turno
 * retries files::Turn::take on the turn file until the take succeeds, reports a refusal, or the
 * user stops, and it builds each box from turno_ocupado or turno_sin_dueno.
 */
#include "common/turno.h"

#include "common/globals.h"
#include "common/program_names.h"
#include "common/workbook_lock.h"
#include "platform/interaction/interaction.h"

namespace korvel::common {

std::string turno_ocupado(const std::string& quien_hace, const std::string& hacer) {
    return "Otro programa está trabajando en la carpeta del programa " + gsRutaInstalacion + ": " +
           (quien_hace.empty() ? std::string("no dice quién es ni qué hace") : quien_hace) +
           ".\r\n\r\nMientras tanto no se puede " + hacer +
           ", para que el trabajo de un programa no se mezcle con el del otro; no se modificó ningún archivo. "
           "Espere a que termine y elija Reintentar, o elija Cancelar.";
}

std::string turno_sin_dueno(const std::string& motivo, const std::string& hacer) {
    return "No se puede " + hacer + ": " + motivo + "\r\n\r\nNo se modificó ningún archivo.";
}

files::Turn toma_turno(const std::string& hace, const std::string& hacer) {
    const std::string archivo = program_path(kArchivoTurno);
    for (;;) {
        // Each attempt names this program through quien and then the step, which is the text
        // another program's user reads.
        files::Turn turno = files::Turn::take(archivo, quien(files::this_program()) + " " + hace);
        if (turno) return turno;
        set_mouse_pointer(MousePointer::Default);
        // A refusal means no program can hold the turn, so there is nothing to retry.
        if (!turno.refusal().empty()) {
            MsgBox(turno_sin_dueno(turno.refusal(), hacer), vbCritical, gsTitulo);
            return {};
        }
        const int16_t respuesta =
            MsgBox(turno_ocupado(files::Turn::holder_text(archivo), hacer), vbRetryCancel + vbExclamation, gsTitulo);
        if (respuesta != vbRetry) return {};
        set_mouse_pointer(MousePointer::Hourglass);
    }
}

}  // namespace korvel::common
