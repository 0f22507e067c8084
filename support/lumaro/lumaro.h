#pragma once
// The annex document window, as callers reach it after creating "Lumaro.clsOpenFile" by class
// name: dynamic_cast the created korvel::Component to korvel::lumaro::DocumentoAnexo.
#include <cstdint>
#include <string_view>

#include "common/program_names.h"

namespace korvel::lumaro {

class DocumentoAnexo {
public:
    virtual ~DocumentoAnexo() = default;

    // Shows the window of the annex document (kDocumentoAnexo in the program folder), not
    // modal, and returns 0 at once, whether the document exists or not. The library keeps one
    // window: a later call while it is open shows the same window again. Needs a running Qt
    // application; without one it shows nothing and still returns 0.
    virtual int16_t Ruta() = 0;
};

// The annex document, relative to the program folder.
inline constexpr std::string_view kDocumentoAnexo = common::kDocumentoAnexoRmf;

}  // namespace korvel::lumaro
