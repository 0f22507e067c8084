// The factory that the component layer calls to create the library's classes by name.
#include <string>

#include "dataclasses/cls_equery.h"
#include "platform/text/cp1252.h"
#include "support/funkorvel/cls_excel.h"
#include "support/funkorvel/cls_pon_periodo.h"

namespace {

struct ClassEntry {
    const char* name;  // upper case, without the library's prefix
    korvel::Component* (*create)();
};

constexpr ClassEntry kClasses[] = {
    {"CLSPONPERIODO", []() -> korvel::Component* { return new korvel::funkorvel::clsPonPeriodo(); }},
    {"CLSEXCEL", []() -> korvel::Component* { return new korvel::funkorvel::clsExcel(); }},
    {"CLSEQUERY", []() -> korvel::Component* { return new korvel::dataclasses::clsEQuery(); }},
};

}  // namespace

// A new object of the class `class_name` ("FunKorvel.clsPonPeriodo" or "clsPonPeriodo", without
// regard to case), owned by the caller; nullptr for a class this library does not offer.
extern "C" korvel::Component* korvel_component_create(const char* class_name) {
    if (!class_name) return nullptr;
    std::string name = korvel::text::ucase(class_name);
    const std::string prefix = "FUNKORVEL.";
    if (name.rfind(prefix, 0) == 0) name = name.substr(prefix.size());
    for (const auto& c : kClasses)
        if (name == c.name) return c.create();
    return nullptr;
}
