#pragma once
// The open-report chooser's logic: a fiscal year, a report type and a short-name prefix give
// the list of registered reports; a click on a line leaves the choice in gsDictamenElegido as
// two-digit type code + folder + short name + ".xls".
#include <cstdint>
#include <optional>
#include <string>

#include "platform/text/variant.h"
#include "ui/list_box.h"

namespace korvel::ui {

// One line of the report list (168 characters): short name (15), blank, the special
// situation's label (15), blank, folder (80), blank, 23 blanks, EMP_ID (8), blank, 23 blanks.
// Null or empty fields are blanks; longer texts are cut.
std::string RenglonDictamen(const Variant& ncorto, const Variant& esp_tipo, const Variant& ruta, const Variant& id);

// The 15-character label of a special situation (0..5; anything else reads "NINGUNO").
std::string etiqueta_especial(const Variant& esp_tipo);

// The choice built from a type item and a report line.
std::string eleccion(const std::string& item_tipo, const std::string& renglon);

class Abrir {
public:
    Abrir();

    // Load: caption, register upgrade, empty boxes, the years (the current one selected,
    // which fills the types and the list) and the types for the current menu command.
    void Form_Load();
    // The window became active: the list is rebuilt.
    void Form_Activate() { BuscaDictamenes(); }
    // The prefix changed (the window passes the box's text).
    void txtNomCor_Change(const std::string& texto);
    // The key filter of the prefix box: a-z become A-Z; A-Z, 0-9, "_", blank and backspace
    // pass; anything else gives nullopt (the key is dropped).
    static std::optional<char32_t> txtNomCor_KeyPress(char32_t tecla);
    // A click on a list line: the choice is made and the window is to be hidden.
    void lstDictamen_Click();
    // The exit button: no choice.
    void cmdSalir_Click();

    // Rebuilds the report list for the selected year, type and prefix.
    void BuscaDictamenes();

    Lista cboEjercicio;
    Lista cboTipDic;
    Lista lstDictamen;
    std::string txtNomCor;
    std::string caption;
    std::string lblTitulo = "Especifique el dictamen fiscal";
    // Set when the window is to be hidden (a choice) or closed (exit).
    bool oculta = false;
    bool cierra = false;

private:
    void cboEjercicio_Click();
    void lista_reportes();
};

}  // namespace korvel::ui
