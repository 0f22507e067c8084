// The factory that the component layer calls to create the library's class by name.
#include <string>

#include "platform/text/cp1252.h"
#include "support/lumaro/cls_open_file.h"

// A new clsOpenFile for "Lumaro.clsOpenFile" or "clsOpenFile" (without regard to case), owned
// by the caller; nullptr for any other name.
extern "C" korvel::Component* korvel_component_create(const char* class_name) {
    if (!class_name) return nullptr;
    const std::string name = korvel::text::ucase(class_name);
    if (name == "LUMARO.CLSOPENFILE" || name == "CLSOPENFILE") return new korvel::lumaro::clsOpenFile();
    return nullptr;
}
