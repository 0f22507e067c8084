#include "lifecycle/engine_services.h"

namespace korvel::lifecycle {

int16_t EngineServices::AccesoExcel(const std::string& libro, bool visible) {
    return motor_.AccesoExcel(libro, visible);
}

int16_t EngineServices::pfLlenaAnexoA(const std::string& master, const std::string& carpeta, const std::string& id,
                                      const std::string& libro, int16_t tipo, int16_t vista) {
    // One engine for the one job, released afterwards; the workbook stays open for the user.
    workbook::clsExcelN motor;
    return motor.pfLlenaAnexoA(master, carpeta, id, libro, tipo, vista);
}

int16_t EngineServices::pfLlenaAnexoC(const std::string& master, const std::string& carpeta, const std::string& id,
                                      const std::string& libro, int16_t tipo) {
    return motor_.pfLlenaAnexoC(master, carpeta, id, libro, tipo);
}

}  // namespace korvel::lifecycle
