#pragma once
// The engine's caught errors in Korvel.Log, labelled "clsExcelN:<member>" as every member of
// the engine object labels its own.
#include <exception>
#include <string>

#include "common/log.h"

namespace korvel::workbook::engine_log {

inline void registra(const std::string& miembro, const std::exception& e) {
    common::log_error("clsExcelN:" + miembro, e);
}
inline void registra(const std::string& miembro, long numero, const std::string& texto) {
    common::log_error("clsExcelN:" + miembro, numero, texto);
}

}  // namespace korvel::workbook::engine_log
