// Reads arbitrary bytes as the component registry, registers one more class, and checks that
// every class registered before keeps its library.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/components/components.h"
#include "platform/fuzz/fuzz_scratch.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& folder = fuzz::scratch();
    fuzz::clear(folder);
    const fs::path registry = folder / "Componentes.reg";
    korvel::set_component_registry(registry);
    fuzz::write(registry, data, size);
    const std::vector<std::string> classes = korvel::registered_classes();
    std::vector<std::optional<fs::path>> libraries;
    for (const auto& c : classes) libraries.push_back(korvel::registered_library(c));
    try {
        korvel::register_component("Fuzz.Probe", "libFuzzProbe.so");
    } catch (const korvel::VbError&) {
        return 0;
    }
    if (korvel::registered_library("Fuzz.Probe") != folder / "libFuzzProbe.so") abort();
    for (size_t i = 0; i < classes.size(); ++i) {
        if (korvel::text::ucase(classes[i]) == "FUZZ.PROBE") continue;
        if (korvel::registered_library(classes[i]) != libraries[i]) abort();  // another class was lost
    }
    return 0;
}
