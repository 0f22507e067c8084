#include "lifecycle/servicios.h"

#include "platform/text/vb_error.h"

namespace korvel::lifecycle {
namespace {
ServiciosDictamen* installed = nullptr;
}

ServiciosDictamen& servicios() {
    if (!installed) throw VbError(429, "ActiveX component can't create object");
    return *installed;
}

ServiciosScope::ServiciosScope(ServiciosDictamen& s) : previous_(installed) { installed = &s; }
ServiciosScope::~ServiciosScope() { installed = previous_; }

}  // namespace korvel::lifecycle
