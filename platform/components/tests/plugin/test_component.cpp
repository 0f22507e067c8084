// A component library for the tests: offers "Prueba.clsUno", and a plain C function for
// late binding.
#include <cstring>

#include "platform/components/tests/plugin/saludo.h"

namespace {
class clsUno : public korvel_test::Saludo {
public:
    std::string saluda() const override { return "hola"; }
};
}  // namespace

extern "C" korvel::Component* korvel_component_create(const char* class_name) {
    if (std::strcmp(class_name, "Prueba.clsUno") == 0) return new clsUno;
    return nullptr;
}

extern "C" int korvel_test_suma(int a, int b) { return a + b; }
