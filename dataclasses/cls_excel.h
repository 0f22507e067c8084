/*
 * Report data object that serves the common::ReportData interface as a loadable Component. Its
 * state is plain strings: an error text, the current report, a global step, sRFCContador_, and a
 * DatosPeriodo grouping the path, fiscal year, four period dates and the step text that the
 * period-title routine reads and writes. Query methods return Filas, the Guarda methods take an
 * RFC plus a string the callee may change, and private helpers give database paths, run one SELECT
 * under a header lock and drive one Escritor.
 */
#pragma once
// The report data object of the shared data classes library (class "Tessar.clsExcel").
#include "dataclasses/library.h"
#include "common/report_data.h"
#include "platform/components/component.h"

namespace korvel::dataclasses {

// Getters return references to members, so a held reference shows the new value after the next
// setter call on that field.
class clsExcel : public Component, public common::ReportData {
public:
    void set_sError(const std::string& v) override { sError_ = v; }
    const std::string& sError() const override { return sError_; }
    // Defined out of line, unlike the setters beside it; ElPath() reads periodo_.ElPath, the field
    // library.h's PonPeriodo uses to find the year's catalogue.
    void set_ElPath(const std::string& v) override;
    const std::string& ElPath() const override { return periodo_.ElPath; }
    void set_Dictamenactual(const std::string& v) override { Dictamenactual_ = v; }
    const std::string& Dictamenactual() const override { return Dictamenactual_; }
    // Also out of line; Ejercicio() reads periodo_.Ejercicio, whose last two characters pick the
    // catalogue file in libreria.cpp.
    void set_Ejercicio(const std::string& v) override;
    const std::string& Ejercicio() const override { return periodo_.Ejercicio; }
    void set_FechaInicioAct(const std::string& v) override { periodo_.FechaInicioAct = v; }
    const std::string& FechaInicioAct() const override { return periodo_.FechaInicioAct; }
    void set_FechaFinalAct(const std::string& v) override { periodo_.FechaFinalAct = v; }
    const std::string& FechaFinalAct() const override { return periodo_.FechaFinalAct; }
    void set_FechaInicioAnt(const std::string& v) override { periodo_.FechaInicioAnt = v; }
    const std::string& FechaInicioAnt() const override { return periodo_.FechaInicioAnt; }
    void set_FechaFinalAnt(const std::string& v) override { periodo_.FechaFinalAnt = v; }
    const std::string& FechaFinalAnt() const override { return periodo_.FechaFinalAnt; }
    void set_PasoGlobal(const std::string& v) override { PasoGlobal_ = v; }
    const std::string& PasoGlobal() const override { return PasoGlobal_; }
    void set_Paso(const std::string& v) override { periodo_.Paso = v; }
    const std::string& Paso() const override { return periodo_.Paso; }

    Filas Giro(const std::string& sWhere = {}) override;
    Filas Sector(const std::string& sWhere = {}) override;
    Filas Estado() override;
    Filas Entidad() override;
    Filas ExtraePersona(const std::string& PER_TPO, const std::string& sWhere = {}) override;
    Filas Contribuyente(const std::string& sWhere = {}) override;
    Filas Contador(const std::string& sWhere = {}) override;
    Filas Representante(const std::string& sWhere = {}) override;
    Filas Adquiriente(const std::string& sWhere = {}) override;
    Filas SociedadEmisora(const std::string& sWhere = {}) override;
    // These two select by RFC rather than by a where clause.
    Filas Contribuyente2(const std::string& strRFC) override;
    Filas Representante2(const std::string& strRFC) override;
    Filas Despacho(const std::string& sWhere = {}) override;
    Filas Carta(int16_t intAdministracion) override;
    Filas Auto_Competente() override;
    Filas Admin_Local(int16_t Cve_Autoridad) override;

    // TextoAValidar, LoQueHabia and SalidaSinError are non-const references, so the callee may
    // change the caller's values besides returning a string.
    std::string Validar(std::string& TextoAValidar, int16_t tipo, std::string& LoQueHabia,
                        int16_t& SalidaSinError) override;
    std::string Protege(const std::string& strCadena) override;
    // Same parameters in the same order as fnSeInserta in library.h, which answers 0 when a
    // SeInserta row matches and 1 when none does.
    int16_t SeInserta(int16_t Queane, const std::string& strEjercicio, int16_t Tipodedictamen,
                      const std::string& strTexto) override;
    // psConcepto is in and out, since the period routine may overwrite it with the title; periodo_
    // has the type of that routine's first argument.
    void PonPeriodo(Variant& psConcepto, int16_t Tipodedictamen, const Variant& piAnexo) override;

    void GuardaContribuyente(const std::string& strRFC, std::string& strCadena) override;
    void GuardaContador(const std::string& strRFC, std::string& strCadena) override;
    void GuardaDespacho(const std::string& strRFC, std::string& strCadena) override;
    void GuardaRepresentante(const std::string& strRFC, std::string& strCadena) override;
    void GuardaRepresentante2(const std::string& strRFC, std::string& strCadena) override;
    void GuardaContribuyente2(const std::string& strRFC, std::string& strCadena) override;
    void GuardaContribEsp(const std::string& EMP_NCORTO, int16_t ESP_TIPO) override;
    void GuardaAdquiriente(const std::string& strRFC, std::string& strCadena) override;
    void GuardaSociedadEmisora(const std::string& strRFC, std::string& strCadena) override;

    int16_t SaveAs(const std::string& DIC_TIPO, std::string& Nombre, const std::string& Ruta,
                   int16_t ESP_TIPO = 0) override;
    int16_t ObtenMaxEmpId(const std::string& Base) override;
    std::string Obten_Nombre_MDB(const std::string& Nombre) override;
    void BorrardeBase(const std::string& IND_NUM, const std::string& strAnexo, const std::string& Nombre) override;
    int16_t YaEstaCreada(const std::string& Base, const std::string& TablaAbrir) override;
    void GuardaCambiosPlataforma(const std::string& strRFC, int16_t TipoPersona) override;
    Filas IndicesBloqueados(int16_t numDictamen, int16_t numAnexo) override;

    // One writer of the family: its table, lookup and field lists (defined in the .cpp).
    struct Escritor;

private:
    std::string maestra() const;
    std::string catalogo() const;
    // Runs one SELECT on the database at `ruta` under its header lock; sError as the query's.
    Filas lee(const std::string& ruta, const std::string& sql, std::vector<Variant> params = {});
    // Takes the same strRFC and strCadena as the Guarda methods, plus the Escritor that describes
    // what to write.
    void guarda(const Escritor& e, const std::string& strRFC, std::string& strCadena);

    std::string sError_;
    std::string Dictamenactual_;
    std::string PasoGlobal_;
    // Has no accessor among the public members.
    std::string sRFCContador_;
    DatosPeriodo periodo_;
};

}  // namespace korvel::dataclasses
