// What the lifecycle benchmarks share: a silent user that answers every box with its first
// button (Yes, OK), input boxes from a list, and a report object and workbook engine that do
// the least the procedures rely on.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/register.h"
#include "lifecycle/services.h"
#include "package/generation/archivo_plano.h"
#include "platform/interaction/interaction.h"
#include "platform/text/vb.h"

namespace bench {

using Clock = std::chrono::steady_clock;
inline double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct User final : korvel::MessageBoxes, korvel::InputBoxes {
    std::deque<std::string> entradas;
    int16_t show(const std::string& texto, int style, const std::string&) override {
        if (getenv("BENCH_VERBOSE")) std::fprintf(stderr, "box: %s\n", texto.c_str());
        return korvel::answers_of(style).front();
    }
    std::string ask(const std::string&, const std::string&, const std::string&) override {
        std::string s = entradas.empty() ? "" : entradas.front();
        if (!entradas.empty()) entradas.pop_front();
        return s;
    }
};

struct Services final : korvel::lifecycle::ReportServices {
    std::function<void()> carga_plano;
    void fnDespExc(const std::string&, const std::string&, bool, bool) override {}
    void SalvaDeMaster(const std::string& carpeta, bool) override {
        using namespace korvel;
        common::BaseAbierta m(common::fnNombreMaster(common::gsEjercicio, "1"));
        auto rs = m->open_recordset("SELECT * FROM EMPRESA WHERE emp_id=" + common::gsIdDictamen);
        std::vector<std::string> campos{common::gsEjercicio};
        for (int i = 0; i < rs.field_count(); ++i) campos.push_back(text::trim(rs.field(i).text_or_empty()));
        std::string ruta = carpeta + "Empresa.txt";
        {
            package::ArchivoPlano f(ruta, package::ArchivoPlano::Modo::Nuevo);
            f.EscribeRegistro(campos);
            f.Cierra();
        }
        package::pfAgregaSuma(ruta);
    }
    bool fnAbreExcel(const std::string&) override { return true; }
    void fnCierraExcel(const std::string&) override {}
    void ActualizaRFCContador(const std::string&, int32_t) override {}
    void GuardaDespacho(const std::string&) override {}
    bool GuardaDicConver(const std::string&, int16_t, const std::string&) override { return true; }
    std::string pfCargaDePlanoConver(const std::string&, std::string& carpeta, int16_t) override {
        if (carga_plano) carga_plano();
        carpeta = korvel::common::gsRutaInstalacion + "dePlano/";
        return "9999";
    }
    int16_t AccesoExcel(const std::string&, bool) override { return 0; }
    int16_t pfLlenaAnexoA(const std::string&, const std::string&, const std::string&, const std::string&, int16_t,
                          int16_t) override {
        return 0;
    }
    // The workbook step faked: the conversion finds a file where the engine would have built the
    // workbook (the engine's own time is measured apart).
    int16_t pfLlenaAnexoC(const std::string&, const std::string& carpeta, const std::string&, const std::string& libro,
                          int16_t) override {
        std::ofstream(carpeta + libro, std::ios::binary) << "libro";
        return 0;
    }
    void show_progress() override {}
    void hide_submission_window() override {}
};

}  // namespace bench
