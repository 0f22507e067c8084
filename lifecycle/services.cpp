#include "lifecycle/services.h"

#include "platform/text/vb_error.h"

namespace korvel::lifecycle {
namespace {
ReportServices* installed = nullptr;
}

ReportServices& report_services() {
    if (!installed) throw VbError(429, "ActiveX component can't create object");
    return *installed;
}

ReportServicesScope::ReportServicesScope(ReportServices& s) : previous_(installed) { installed = &s; }
ReportServicesScope::~ReportServicesScope() { installed = previous_; }

}  // namespace korvel::lifecycle
