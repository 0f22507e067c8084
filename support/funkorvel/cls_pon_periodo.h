/*
 * Component implementing PeriodoTitulo. Its eight properties are stored verbatim by the setters
 * and returned unchanged by the getters. The title and helper methods are implemented in
 * cls_pon_periodo.cpp, where PonPeriodo reads the dates, path and year and writes Paso_.
 */
#pragma once
// The period title class of the FunKorvel library ("FunKorvel.clsPonPeriodo").
#include "platform/components/component.h"
#include "support/funkorvel/funkorvel.h"

namespace korvel::funkorvel {

class clsPonPeriodo : public Component, public PeriodoTitulo {
public:
    void set_ElPath(const std::string& v) override { ElPath_ = v; }
    const std::string& ElPath() const override { return ElPath_; }
    void set_FechaInicioAct(const std::string& v) override { FechaInicioAct_ = v; }
    const std::string& FechaInicioAct() const override { return FechaInicioAct_; }
    void set_FechaFinalAct(const std::string& v) override { FechaFinalAct_ = v; }
    const std::string& FechaFinalAct() const override { return FechaFinalAct_; }
    void set_FechaInicioAnt(const std::string& v) override { FechaInicioAnt_ = v; }
    const std::string& FechaInicioAnt() const override { return FechaInicioAnt_; }
    void set_FechaFinalAnt(const std::string& v) override { FechaFinalAnt_ = v; }
    const std::string& FechaFinalAnt() const override { return FechaFinalAnt_; }
    void set_ejercicio(const std::string& v) override { ejercicio_ = v; }
    const std::string& ejercicio() const override { return ejercicio_; }
    void set_PasoGlobal(const std::string& v) override { PasoGlobal_ = v; }
    const std::string& PasoGlobal() const override { return PasoGlobal_; }
    void set_Paso(const std::string& v) override { Paso_ = v; }
    const std::string& Paso() const override { return Paso_; }

    void PonPeriodo(std::string& psConcepto, std::string& Tipodedictamen, std::string& piAnexo) override;
    std::string ObtenTituloPeriodo(std::string& ejercicio, std::string& tipoDictamen, std::string& anexo,
                                   OleDate& fechaInicioActual, OleDate& fechaFinalActual, OleDate& fechaInicioAnterior,
                                   OleDate& fechaFinalAnterior) override;
    // These four forward their arguments unchanged to the korvel::common functions of the same
    // name.
    int16_t CuantosCaracteresTiene(std::string& CADENA, std::string& Cual) override;
    void CierraBase(db::Database& MiBaseDatos) override;
    std::string NombreMes(int16_t& que) override;
    std::string QuitaCadena(std::string& CADENA, std::string& que, std::string& PonCadena) override;

private:
    // PonPeriodo joins ElPath_ with the catalogue name of ejercicio_ to find the catalogue, and
    // reads the four dates as they stand.
    std::string ElPath_, FechaInicioAct_, FechaFinalAct_, FechaInicioAnt_, FechaFinalAnt_;
    // None of the class's methods reads PasoGlobal_. Paso_ keeps its previous title whenever
    // PonPeriodo returns without building one.
    std::string ejercicio_, PasoGlobal_, Paso_;
};

}  // namespace korvel::funkorvel
