#include "lifecycle/engine_services.h"

#include "common/globals.h"
#include "lifecycle/staged_checks.h"
#include "platform/interaction/interaction.h"

namespace korvel::lifecycle {

namespace {

// A workbook built to be put in place (`r`, the build's result) must open again as the user's
// open reads it: one that would not is told, and the build fails, so the report that stands there
// stays.
int16_t abre_de_nuevo(int16_t r, const std::string& libro) {
    if (r != 0) return r;
    const std::string motivo = revisa_que_abre(libro);
    if (motivo.empty()) return 0;
    MsgBox(motivo + " No se reemplazó nada.", vbInformation, common::gsTitulo);
    return 1;
}

}  // namespace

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
    return abre_de_nuevo(motor.pfLlenaAnexoA(master, carpeta, id, libro, tipo, vista), carpeta + libro);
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
    return abre_de_nuevo(motor_.pfLlenaAnexoC(master, carpeta, id, libro, tipo), carpeta + libro);
}

int16_t EngineServices::open_for_user(const std::string& libro) {
    // One engine for the one job: released afterwards, it leaves the shown workbook to the user.
    workbook::clsExcelN motor;
    return motor.AccesoExcel(libro, true);
}

}  // namespace korvel::lifecycle
