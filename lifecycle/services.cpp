#include "lifecycle/services.h"

#include "platform/text/vb_error.h"

namespace korvel::lifecycle {
namespace {
ReportServices* installed = nullptr;
}

ReportServices& report_services() {
    if (!installed) throw vb_error(429);
    return *installed;
}

ReportServicesScope::ReportServicesScope(ReportServices& s) : previous_(installed) { installed = &s; }
ReportServicesScope::~ReportServicesScope() { installed = previous_; }

}  // namespace korvel::lifecycle
