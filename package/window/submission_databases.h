#pragma once
// The check that the databases of the current fiscal year are in place before a report is
// prepared for submission.
#include <string>

namespace korvel::package {

// The authority's web address shown in the missing-file message.
inline constexpr const char* kPaginaNur = "https://www.nur.gob";

// True when every database file of the program folder is writable, Catalo<yy>.mdb exists and
// lists a report type, and Master<yy>, Trans<yy>, Plantillas<yy> and Fuente.mdb exist writable
// (yy: the last two characters of gsEjercicio). Otherwise one message tells what is wrong and
// the result is false. A file is read-only when its owner may not write it. Never throws.
bool fnValidaBasesEnvio();

}  // namespace korvel::package
