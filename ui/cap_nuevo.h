#pragma once
// The new-report dialog's logic: fiscal year, report type, short name, special situation and
// working folder are checked in a fixed order; the report is registered, its workbook built
// from the year's template and opened for capture. A failed build undoes the registration.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/list_box.h"

namespace korvel::workbook {
class clsExcelN;
}

namespace korvel::ui {

class CapNuevo {
public:
    // `motor` builds and opens the workbook; it outlives the dialog.
    explicit CapNuevo(workbook::clsExcelN& motor);

    void Form_Load();
    void cboTipoDic_Click();
    void cboEjercicio_Click();
    void cboEjercicio_LostFocus();
    // The short name's key filter: a-z become A-Z; A-Z, 0-9, "_", blank and backspace pass.
    static std::optional<char32_t> txtNomCorto_KeyPress(char32_t tecla);
    // Sets the short name as the box would hold it (at most 15 characters).
    void pon_nombre(const std::string& texto);
    void cmdDirTrab_Click();
    bool ValidaDatosCap();
    void cmdGenerar_Click();
    void cmdSalir_Click() { cierra = true; }

    Lista cboEjercicio;
    Lista cboTipoDic;
    Lista cboConEsp;
    std::string txtNomCorto;
    std::string txtDirTrab;
    std::string lblTitulo = "Nuevo dictamen";
    std::string caption;
    // The control that is to take the focus ("" for none), and whether the dialog closes.
    std::string foco;
    bool cierra = false;
    // Starts an outside program without waiting (the template generator).
    std::function<void(const std::vector<std::string>&)> inicia_programa;

private:
    workbook::clsExcelN& motor_;
};

}  // namespace korvel::ui
