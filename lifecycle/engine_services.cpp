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

int16_t EngineServices::build_rebuilt_workbook(const std::string& master, const std::string& carpeta,
                                              const std::string& id, const std::string& libro, int16_t tipo,
                                              int16_t vista, const std::string& carpeta_del_reporte) {
    workbook::clsExcelN motor;
    motor.hand_over = false;
    motor.carpeta_del_reporte = carpeta_del_reporte;
    return motor.pfLlenaAnexoA(master, carpeta, id, libro, tipo, vista);
}

int16_t EngineServices::build_converted_workbook(const std::string& master, const std::string& carpeta,
                                                const std::string& id, const std::string& libro, int16_t tipo,
                                                const std::string& carpeta_del_reporte) {
    // The program-wide engine hands over again afterwards, and records the folder it builds
    // in, whatever the build did.
    struct Entrega {
        workbook::clsExcelN& m;
        ~Entrega() {
            m.hand_over = true;
            m.carpeta_del_reporte.clear();
        }
    } entrega{motor_};
    motor_.hand_over = false;
    motor_.carpeta_del_reporte = carpeta_del_reporte;
    return motor_.pfLlenaAnexoC(master, carpeta, id, libro, tipo);
}

int16_t EngineServices::open_for_user(const std::string& libro) {
    // One engine for the one job: released afterwards, it leaves the shown workbook to the user.
    workbook::clsExcelN motor;
    return motor.AccesoExcel(libro, true);
}

}  // namespace korvel::lifecycle
