#pragma once
// The part of the workbook engine (clsExcelN) that the register's procedures use: the report
// database creation, the submission folio and the folio search. The engine lives in a layer
// above the shared services, so those procedures take it through this interface; MotorDe adapts
// the engine (or any object with the same members) to it without a link to that layer.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/text/variant.h"
#include "platform/xl/application.h"

namespace korvel::common {

class MotorLibro {
public:
    virtual ~MotorLibro() = default;

    // The engine's application (ExcApp): empty, or the application holding the report workbook.
    // Callers may read it and empty it.
    virtual std::shared_ptr<xl::Application>& Aplicacion() = 0;
    // Sets the engine's current sheet (sHoja), on which the cell writers act.
    virtual void PonHoja(const std::string& hoja) = 0;
    // Protects / unprotects sheet `hoja` with the worksheet password. False after a failure.
    virtual bool Protege(const std::string& hoja) = 0;
    virtual bool DesProtege(const std::string& hoja) = 0;
    // Writes `texto` into (fila, columna) of the current sheet as typed. 0 written, 1 failed.
    virtual int16_t AsignaTexto(int32_t fila, int32_t columna, const std::string& texto) = 0;
    // Opens the workbook at `ruta` in a new application held by the engine. 0 open, otherwise
    // not (the engine has told the user why where it does).
    virtual int16_t AccesoExcel(const std::string& ruta, bool visible) = 0;
    // Closes the active workbook without saving and ends the application. False after a failure.
    virtual bool CierraExcel() = 0;
};

// MotorLibro over an engine object `M` with the members ExcApp, sHoja, Protege, DesProtege
// (bool or a Variant holding a Boolean), AsignaTexto, AccesoExcel and CierraExcel. It holds a
// reference: the engine must outlive it.
template <class M>
class MotorDe final : public MotorLibro {
public:
    explicit MotorDe(M& motor) : m_(motor) {}

    std::shared_ptr<xl::Application>& Aplicacion() override { return m_.ExcApp; }
    void PonHoja(const std::string& hoja) override { m_.sHoja = hoja; }
    bool Protege(const std::string& hoja) override { return verdad(m_.Protege(hoja)); }
    bool DesProtege(const std::string& hoja) override { return verdad(m_.DesProtege(hoja)); }
    int16_t AsignaTexto(int32_t fila, int32_t columna, const std::string& texto) override {
        return m_.AsignaTexto(fila, columna, texto);
    }
    int16_t AccesoExcel(const std::string& ruta, bool visible) override { return m_.AccesoExcel(ruta, visible); }
    bool CierraExcel() override { return verdad(m_.CierraExcel()); }

private:
    static bool verdad(bool b) { return b; }
    static bool verdad(const Variant& v) { return v.is_bool() ? v.boolean() : !v.is_empty() && !v.is_null(); }

    M& m_;
};

}  // namespace korvel::common
