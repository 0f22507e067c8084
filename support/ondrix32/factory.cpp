// The factory that the component layer calls to create the library's class by name.
#include <string>

#include "platform/text/cp1252.h"
#include "support/ondrix32/c_ondrix32.h"

// A new cOndrix32 for "Ondrix32.cOndrix32" or "cOndrix32" (without regard to case), owned by
// the caller; nullptr for any other name.
extern "C" korvel::Component* korvel_component_create(const char* class_name) {
    if (!class_name) return nullptr;
    const std::string name = korvel::text::ucase(class_name);
    if (name == "ONDRIX32.CONDRIX32" || name == "CONDRIX32") return new korvel::ondrix32::cOndrix32();
    return nullptr;
}
