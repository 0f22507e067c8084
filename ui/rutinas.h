#pragma once
// Main-window routines that no menu entry calls: the backup of a report through the outside
// support script, running a program and waiting for it, reading a value of an INI-style file,
// the regeneration of a report from its submission package and the checks before saving a
// report workbook.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvel::ui {

// Runs the program sComando[0] with its arguments (never through a shell) and waits for it
// with the hourglass, letting the window events run.
void EsperarProceso(const std::vector<std::string>& comando, int16_t estilo);

// The value after the first "=" of the first line of section [seccion] (exact header line,
// case aside) that holds `clave` anywhere; "" when there is none or the file is missing.
std::string GetSettingM(const std::string& archivo, const std::string& seccion, const std::string& clave);

// Copies the report database `base` and its text files into a work folder of the program
// folder and has SOPORTE.BAT compress them (mode 1 a backup, else the legacy diskette set).
// `resultado` 0 when the script answered "0" in RESPUEST.TXT; 1 when the user declined, the
// script failed or left no answer (`al_fallar` then runs: the main window's exit question).
// The work folder is removed in every case.
void CopiaBase(const std::string& base, long& resultado, long modo, const std::function<void()>& al_fallar = {},
               const std::function<void(const std::vector<std::string>&)>& ejecuta = {});

// The checks before saving a report workbook: the chooser, then a workbook reserved for
// previews or a missing one is reported. `elige` shows the chooser (0 chosen).
void GuardaExcelDictamen(const std::function<int16_t(std::string&)>& elige);

}  // namespace korvel::ui
