/*
 * Holds one process-wide viewer pointer, installed by VisorScope for its lifetime; MuestraReporte
 * forwards to it. LeeReporte turns a report file into the text a viewer shows.
 */
#include "validation/report_viewer.h"

#include <fstream>
#include <iterator>

#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"

namespace korvel::validation {
namespace {
VisorReportes* g_visor = nullptr;
}

// Nested scopes restore the viewers in reverse order of their creation.
VisorScope::VisorScope(VisorReportes* visor) : anterior_(g_visor) { g_visor = visor; }
VisorScope::~VisorScope() { g_visor = anterior_; }

void MuestraReporte(const std::filesystem::path& archivo) {
    if (g_visor) g_visor->Muestra(archivo);
}

std::string LeeReporte(const std::filesystem::path& archivo) {
    std::ifstream in(archivo, std::ios::binary);
    if (!in) throw vb_error(53, archivo.string());
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Only CR LF pairs become LF. For example, "A\r\nB" becomes "A\nB", and a lone CR is kept.
    return text::replace_all(text::cp1252_to_utf8(bytes), "\r\n", "\n");
}

}  // namespace korvel::validation
