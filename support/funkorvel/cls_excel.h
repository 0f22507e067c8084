/*
 * Component implementing RegistroDespacho. Its three properties are plain strings, read by
 * GuardaDespacho and ActualizaDespachoEnPersona to locate the master database and report outcomes.
 */
#pragma once
// The audit-firm record class of the FunKorvel library ("FunKorvel.clsExcel").
#include "platform/components/component.h"
#include "support/funkorvel/funkorvel.h"

namespace korvel::funkorvel {

class clsExcel : public Component, public RegistroDespacho {
public:
    void set_Ruta(const std::string& v) override { Ruta_ = v; }
    const std::string& Ruta() const override { return Ruta_; }
    void set_ejercicio(const std::string& v) override { ejercicio_ = v; }
    const std::string& ejercicio() const override { return ejercicio_; }
    void set_Error(const std::string& v) override { Error_ = v; }
    const std::string& Error() const override { return Error_; }

    void GuardaDespacho(std::string& rfcDespacho, std::string& datos) override;
    void ActualizaDespachoEnPersona(std::string& rfcContador, std::string& rfcDespacho) override;

private:
    // GuardaDespacho replaces Error_ but ActualizaDespachoEnPersona appends to it, so its text
    // depends on call order.
    std::string Ruta_, ejercicio_, Error_;
};

}  // namespace korvel::funkorvel
