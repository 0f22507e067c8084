#pragma once
// The program folder's turn: one program at a time runs a step that works in the folders and
// files the program folder's programs share (the package's flat tables in Plano/, Aplano/ and
// Deplano/, the package being unpacked in TMPZIP/, the preview's report in bases/, the signature's
// work files, the conversion's log): every action of the submission window, a conversion, and
// both restores. The turn is the advisory lock of the lock file "Trabajo.lck" of the program
// folder (files::Turn), which names who holds it and for what; a second program's step finds it
// taken before it writes anything, and its user is told who works and what, and may try again
// or give up. A step inside another (the preview's install) shares its turn. A step takes the
// turn once its user has answered its questions and lets it go before its closing box: a step
// that waits on its user holds nothing another program needs.
#include <string>

#include "platform/files/turn.h"

namespace korvel::common {

// Takes the program folder's turn for a step. `hace` says what the step does, as another
// program's user will read it after its holder ("genera el paquete del dictamen /x/ACME.xls");
// `hacer` what it would do, as this program's user reads it when the turn is taken ("generar el
// paquete del dictamen"). While another program holds the turn the user is asked, naming who
// and what, whether to try again (Reintentar) or give up (Cancelar). Empty when the user gave
// up: nothing was done. Where no program can hold the turn (a name at the lock file that is not
// ours, a file system without advisory locks) the user is told why and what to do, and the step is
// refused: empty. Never throws but for the user's answer.
files::Turn toma_turno(const std::string& hace, const std::string& hacer);

// The refusal shown while another program holds the turn: `quien_hace` (what the holder wrote,
// "" when it says nothing) and the step that waits, `hacer`.
std::string turno_ocupado(const std::string& quien_hace, const std::string& hacer);
// The refusal shown where no program can hold the turn: `motivo` (files::Turn::refusal) and the
// step refused, `hacer`.
std::string turno_sin_dueno(const std::string& motivo, const std::string& hacer);

}  // namespace korvel::common
