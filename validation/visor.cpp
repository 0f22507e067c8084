/*
 * Forwards each report to the viewer the current VisorScope installed; each scope restores the one
 * before it on exit, and with none set, nothing is shown.
 */
#include "validation/visor.h"

namespace korvel::validation {
namespace {
VisorReportes* g_visor = nullptr;
}

VisorScope::VisorScope(VisorReportes* visor) : anterior_(g_visor) { g_visor = visor; }
VisorScope::~VisorScope() { g_visor = anterior_; }

void MuestraReporte(const std::filesystem::path& archivo) {
    if (g_visor) g_visor->Muestra(archivo);
}

}  // namespace korvel::validation
