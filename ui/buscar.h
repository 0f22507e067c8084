#pragma once
// The access-code gate and the report search: one code opens the search window, another the
// grand-totals window; the search finds the report of a submission folio and checks it
// against its workbook, reads the folio of a chosen workbook, and lists a year's reports in
// one of three orders. The codes are settings whose defaults are the system's own; they are
// never shown or logged.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/text/variant.h"
#include "ui/list_box.h"

namespace korvel::workbook {
class clsExcelN;
}

namespace korvel::ui {

enum class Acceso { Ninguno, Busqueda, Totales };

// Which window a typed code opens (compared exactly, case and blanks included).
Acceso valida_clave(const std::string& texto);

// One line of the search list: short name padded to 18, folio padded to 23, then the folder.
std::string LineaBusqueda(const Variant& ncorto, const Variant& folio, const Variant& ruta);

class BuscarDic {
public:
    explicit BuscarDic(workbook::clsExcelN& motor);

    // Load: caption, no order, folio mode, the years (the current one selected).
    void Form_Load();
    void LlenaEjercicios();
    void optFolio_Click();
    void optArchivo_Click();
    void cmdBuscar_Click();
    void cmdDirTrab_Click();
    // A click on a column head: 1 short name, 2 folio, 3 folder.
    void ordena(int16_t orden);
    void psBuscaFolio();
    void psBuscaDics(int16_t orden);
    // Double click on a list line: the line's workbook opens.
    void lstDictamen_DblClick();
    // The workbook box's key filter: a-z become A-Z; A-Z, 0-9, "/", ":" and backspace pass.
    static std::optional<char32_t> txtDirTrab_KeyPress(char32_t tecla);

    Lista cboEjercicio;
    Lista lstDictamen;
    std::string txtFolio;
    std::string txtDirTrab;
    std::string lblResul = "Resultado:";
    std::string caption;
    bool modo_folio = true;
    int16_t orden = 0;
    std::string foco;

private:
    void cboEjercicio_Click();
    // The engine's pfBuscaDic, a workbook it could not save told to the user (false then).
    bool busca_dic(const std::string& ruta, std::string& folio);
    std::string ejercicio_al_abrir_;
    workbook::clsExcelN& motor_;
};

}  // namespace korvel::ui
