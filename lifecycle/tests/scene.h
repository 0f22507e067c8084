#pragma once
// The scene of the lifecycle tests: a scratch program folder (also the home folder, where a
// legacy backup set would lie) holding the installation data of the fiscal years asked for, a
// scripted user, and fake report object and workbook engine that record what they were asked
// and do the least the procedures rely on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/path_resolver.h"
#include "common/register.h"
#include "common/schema.h"
#include "data/instalacion.h"
#include "lifecycle/services.h"
#include "lifecycle/temporaries.h"
#include "package/generation/archivo_plano.h"
#include "platform/components/components.h"
#include "platform/db/database.h"
#include "platform/files/files.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/settings/settings.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/xl/application.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "testing/bounded_child.h"
#include "testing/temp_dir.h"

namespace korvel::testing {

namespace fs = std::filesystem;

// The report object and the workbook engine, faked.
class FakeServices final : public lifecycle::ReportServices {
public:
    std::vector<std::string> llamadas;
    int16_t resultado_llena = 0;  // what pfLlenaAnexoA / pfLlenaAnexoC answer
    bool guarda_conver = true;
    bool abre_libro = true;
    // Run by pfCargaDePlanoConver: it must leave program folder + "dePlano/9999.mdb".
    std::function<void()> carga_plano;
    // Run by GuardaDicConver when it succeeds: what it leaves in the flat-file folder.
    std::function<void()> guarda_plano;
    // What pfLlenaAnexoA writes as the workbook of report `id` of `carpeta` ("libro" when unset),
    // and pfLlenaAnexoC as a converted one.
    std::function<std::string(const std::string& carpeta, const std::string& id)> contenido_libro;
    std::function<std::string(const std::string& carpeta, const std::string& id)> contenido_convertido;
    // What the converted workbook has no place for (no_puestos_en_libro), and the free texts
    // that lay beside its database when pfLlenaAnexoC built it, by suffix.
    std::vector<std::string> no_puestos;
    std::map<std::string, std::string> textos_al_construir;
    // Run by pfLlenaAnexoA and pfLlenaAnexoC as the engine's own work on the workbook; an error
    // it throws fails the build, trapped as the engine traps its errors.
    std::function<void()> al_construir;
    // Run by pfLlenaAnexoA and pfLlenaAnexoC with the master database they are given, which the
    // engine reads the register row and the people from.
    std::function<void(const std::string& master)> con_la_maestra;
    bool construye() {
        if (!al_construir) return true;
        try {
            al_construir();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    void fnDespExc(const std::string& texto, const std::string& libro, bool guarda, bool) override {
        llamadas.push_back("fnDespExc " + texto + "|" + fs::path(libro).filename().string() + "|" +
                           (guarda ? "1" : "0"));
    }
    // Writes Empresa.txt as the report object does: the year, then every column of the row.
    void SalvaDeMaster(const std::string& carpeta, bool sin_ejercicio) override {
        llamadas.push_back("SalvaDeMaster");
        common::BaseAbierta m(common::fnNombreMaster(common::gsEjercicio, "1"));
        auto rs = m->open_recordset("SELECT * FROM EMPRESA WHERE emp_id=" + common::gsIdDictamen);
        if (rs.eof()) return;
        std::vector<std::string> campos;
        if (!sin_ejercicio) campos.push_back(common::gsEjercicio);
        for (int i = 0; i < rs.field_count(); ++i) campos.push_back(text::trim(rs.field(i).text_or_empty()));
        std::string ruta = carpeta + "Empresa.txt";
        {
            package::ArchivoPlano f(ruta, package::ArchivoPlano::Modo::Nuevo);
            f.EscribeRegistro(campos);
            f.Cierra();
        }
        package::pfAgregaSuma(ruta);
        for (const char* otro : {"Persona.txt", "Despacho.txt", "Adicontri.txt", "Adirepr.txt"})
            std::ofstream(carpeta + otro) << "x";
    }
    bool fnAbreExcel(const std::string& libro) override {
        llamadas.push_back("fnAbreExcel " + fs::path(libro).filename().string());
        return abre_libro;
    }
    void fnCierraExcel(const std::string&) override { llamadas.push_back("fnCierraExcel"); }
    void ActualizaRFCContador(const std::string&, int32_t id) override {
        llamadas.push_back("ActualizaRFCContador " + std::to_string(id));
    }
    void GuardaDespacho(const std::string&) override { llamadas.push_back("GuardaDespacho"); }
    bool GuardaDicConver(const std::string&, int16_t tipo, const std::string& ejercicio) override {
        llamadas.push_back("GuardaDicConver " + std::to_string(tipo) + " " + ejercicio);
        if (guarda_conver && guarda_plano) guarda_plano();
        return guarda_conver;
    }
    std::string pfCargaDePlanoConver(const std::string& paquete, std::string& carpeta, int16_t) override {
        llamadas.push_back("pfCargaDePlanoConver " + paquete);
        if (carga_plano) carga_plano();
        carpeta = common::gsRutaInstalacion + "dePlano/";
        return "9999";
    }
    int16_t AccesoExcel(const std::string& libro, bool) override {
        llamadas.push_back("AccesoExcel " + fs::path(libro).filename().string());
        return 0;
    }
    int16_t pfLlenaAnexoA(const std::string& master, const std::string& carpeta, const std::string& id,
                          const std::string& libro, int16_t tipo, int16_t vista) override {
        llamadas.push_back("pfLlenaAnexoA " + fs::path(master).filename().string() + "|" + id + "|" + libro + "|" +
                           std::to_string(tipo) + "|" + std::to_string(vista));
        if (con_la_maestra) con_la_maestra(master);
        if (!construye()) return -1;
        // Written whole, as the engine does (through a scratch name).
        if (resultado_llena == 0)
            files::write_file(carpeta + libro, contenido_libro ? contenido_libro(carpeta, id) : std::string("libro"));
        return resultado_llena;
    }
    int16_t pfLlenaAnexoC(const std::string& master, const std::string& carpeta, const std::string& id,
                          const std::string& libro, int16_t tipo) override {
        llamadas.push_back("pfLlenaAnexoC " + fs::path(master).filename().string() + "|" + id + "|" + libro + "|" +
                           std::to_string(tipo));
        if (con_la_maestra) con_la_maestra(master);
        if (!construye()) return 1;
        for (const auto& t : common::kTextosLibres)
            if (const fs::path f = carpeta + common::free_text_name(id, t.sufijo); fs::exists(f)) {
                std::ifstream in(f, std::ios::binary);
                textos_al_construir[std::string(t.sufijo)] = std::string(std::istreambuf_iterator<char>(in), {});
            }
        if (resultado_llena == 0)
            std::ofstream(carpeta + libro) << (contenido_convertido ? contenido_convertido(carpeta, id) : "libro");
        return resultado_llena;
    }
    std::vector<std::string> no_puestos_en_libro() override { return no_puestos; }
    void show_progress() override { llamadas.push_back("show_progress"); }
    void hide_submission_window() override { llamadas.push_back("hide_submission_window"); }

    bool llamo(const std::string& prefijo) const {
        for (const auto& l : llamadas)
            if (l.rfind(prefijo, 0) == 0) return true;
        return false;
    }
};

class Scene {
public:
    // `largo`: the program folder's path (without its final "/") has that many characters; 0: any.
    explicit Scene(const std::vector<int>& anios, const std::string& ejercicio, std::size_t largo = 0)
        : dir_(Length{largo}), servicios_scope_(services) {
        saved_ = {common::gsRutaInstalacion, common::gsEjercicio, common::gsTitulo, common::gsIdDictamen,
                  common::gsRutaPlano};
        saved_tipo_ = common::giTipoDictamen;
        guarda_env("KORVEL_HOME");
        guarda_env("HOME");
        setenv("KORVEL_HOME", dir_.path().c_str(), 1);
        setenv("HOME", dir_.path().c_str(), 1);
        set_settings_folder(dir_.path() / "config");
        common::gsRutaInstalacion = dir_.path().string() + "/";
        common::gsEjercicio = ejercicio;
        common::gsTitulo = "Korvel prueba";
        const fs::path datos = KORVEL_DATA_SET_DIR;
        for (int anio : anios)
            for (const auto& f : {data::catalogue_file(anio), data::templates_file(anio), data::master_file(anio),
                                  data::conversion_file(anio)})
                fs::copy_file(datos / f, dir_.path() / f);
        // The template check asks the query object.
        set_component_registry(dir_.path() / "Componentes.reg");
        register_component("Tessar.clsEQuery", fs::path(KORVEL_RUNTIME_DIR) / "libTessar.so");
    }
    ~Scene() {
        common::gsRutaInstalacion = saved_[0];
        common::gsEjercicio = saved_[1];
        common::gsTitulo = saved_[2];
        common::gsIdDictamen = saved_[3];
        common::gsRutaPlano = saved_[4];
        common::giTipoDictamen = saved_tipo_;
        set_settings_folder({});
        set_component_registry({});
        for (const auto& [nombre, valor] : env_)
            if (valor.empty())
                unsetenv(nombre.c_str());
            else
                setenv(nombre.c_str(), valor.c_str(), 1);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    fs::path path() const { return dir_.path(); }
    std::string program() const { return dir_.path().string() + "/"; }
    // A folder of the program folder, made when missing; one of another case, as the program
    // made it, is that folder.
    std::string carpeta(const std::string& nombre) const {
        const fs::path f = common::resolve_path(dir_.path() / nombre);
        fs::create_directories(f);
        return f.string() + "/";
    }
    std::string log() const { return read(dir_.path() / "Korvel.Log"); }
    static std::string read(const fs::path& ruta) {
        std::ifstream in(ruta, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The names in a folder with the bytes of each file, sorted.
    static std::vector<std::string> contenido(const std::string& carpeta) {
        std::vector<std::string> out;
        for (const auto& f : fs::directory_iterator(carpeta))
            out.push_back(f.path().filename().string() + "=" + (f.is_regular_file() ? read(f.path()) : "?"));
        std::sort(out.begin(), out.end());
        return out;
    }

    test_support::ScriptedInteraction user;
    FakeServices services;

private:
    void guarda_env(const char* nombre) {
        const char* v = getenv(nombre);
        env_.emplace_back(nombre, v ? v : "");
    }
    TempDir dir_;
    lifecycle::ReportServicesScope servicios_scope_;
    std::vector<std::string> saved_;
    int16_t saved_tipo_ = 0;
    std::vector<std::pair<std::string, std::string>> env_;
};

// The least workbook a restore accepts as a report's: sheet "Contribuyente" naming the fiscal
// year in H1 and the report type in H2, and `marca` in A1 to tell copies apart.
inline void report_workbook(const fs::path& ruta, const std::string& ejercicio, const std::string& marca = "",
                            int tipo = 1) {
    auto app = xl::Application::create();
    auto wb = app->workbooks().add();
    wb->sheet(1).set_name("Contribuyente");
    wb->sheet(1).cells(1, 8).set_value(Variant(ejercicio));
    wb->sheet(1).cells(2, 8).set_value(Variant(static_cast<int32_t>(tipo)));
    wb->sheet(1).cells(1, 1).set_value(Variant(marca));
    wb->save_as(ruta);
    app->quit();
}
// The first bytes of a binary workbook of the old platform: a compound document's signature,
// then an empty sector table.
inline std::string old_platform_workbook() {
    return std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0');
}
// A workbook whose calculation runs far past what its cells allow: each of its 10,000 formulas
// sums the block that holds them all, so every one of them meets the rest again as a cycle.
// Calculated here as an engine would, on the thread that builds a report.
inline void calcula_libro_desmedido() {
    auto app = xl::Application::create();
    auto wb = app->workbooks().add();
    for (int r = 1; r <= 10'000; ++r) wb->sheet(1).cells(r, 1).set_formula("=SUM($A$1:$A$10000)");
    struct Cierra {
        std::shared_ptr<xl::Application>& app;
        ~Cierra() { app->quit(); }
    } cierra{app};
    wb->calculate();
}

// The marker of a report_workbook (its A1).
inline std::string workbook_mark(const fs::path& ruta) {
    auto app = xl::Application::create();
    auto wb = app->workbooks().open(ruta);
    const std::string t = wb->sheet("Contribuyente").cells(1, 1).text();
    app->quit();
    return t;
}

// A register row of a master database: the 13 columns of EMPRESA in order (Null for "~").
inline void register_row(const std::string& master, const std::vector<std::string>& fila) {
    common::BaseAbierta m(master);
    std::vector<Variant> v;
    std::string marcas;
    for (const auto& c : fila) {
        v.push_back(c == "~" ? Variant::null() : Variant(c));
        marcas += marcas.empty() ? "?" : ", ?";
    }
    m->execute("INSERT INTO EMPRESA VALUES (" + marcas + ")", v);
    m.close();
}

// The records of a flat table the package step wrote at `ruta`, decoded: one line each, its
// fields parted by "|", in UTF-8; the check line left out.
inline std::string flat_table_text(const fs::path& ruta) {
    std::ifstream in(ruta, std::ios::binary);
    auto lineas = package::fnLineasPlano(std::string(std::istreambuf_iterator<char>(in), {}));
    if (!lineas.empty()) lineas.pop_back();
    std::string t;
    for (const auto& l : lineas) {
        for (const auto& c : package::fnCamposPlano(l)) t += text::cp1252_to_utf8(c) + "|";
        t += "\n";
    }
    return t;
}

// Rows of one table of a database, every column as text ("~" for Null).
inline std::vector<std::vector<std::string>> rows(const std::string& ruta, const std::string& sql) {
    common::BaseAbierta b(ruta);
    auto rs = b->open_recordset(sql);
    std::vector<std::vector<std::string>> out;
    for (; !rs.eof(); rs.move_next()) {
        std::vector<std::string> f;
        for (int i = 0; i < rs.field_count(); ++i)
            f.push_back(rs.field(i).is_null() ? "~" : rs.field(i).text_or_empty());
        out.push_back(f);
    }
    return out;
}

inline void run_sql(const std::string& ruta, const std::string& sql, const std::vector<Variant>& p = {}) {
    common::BaseAbierta b(ruta);
    b->execute(sql, p);
    b.close();
}

// The least report database a restore takes, at `ruta`: of `anio`, report number 2 named
// `nombre`, type 1, its taxpayer `rfc` (named `persona`) and accountant.
inline void small_report_database(const std::string& ruta, int anio, const std::string& nombre,
                                  const std::string& rfc, const std::string& persona) {
    common::schema::crea_base_dictamen(ruta, anio);
    run_sql(ruta, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', ?)",
            {Variant(std::to_string(anio).substr(2))});
    run_sql(ruta,
            "INSERT INTO EMPRESA VALUES (2, ?, 'CON010101CC1', ' ', 1, '/lejos/', Null, Null, Null, Null, ?, Null, 0)",
            {Variant(rfc), Variant(nombre)});
    run_sql(ruta, "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO) VALUES (?, '', ?, 'T')",
            {Variant(rfc), Variant(persona)});
}

// Report ACME (number 3) of 2008 registered in the folder `carpeta` (ending in "/") as a backup
// takes it: its workbook, marked `marca`, and its database stating its year.
inline void report_to_back_up(const std::string& carpeta, const std::string& marca) {
    report_workbook(carpeta + "ACME.xls", "2008", marca);
    common::schema::crea_base_dictamen(carpeta + "0003.mdb", 2008);
    run_sql(carpeta + "0003.mdb", "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', '08')");
    register_row(common::fnNombreMaster("2008", "1"),
                 {"3", "AAA010101AAA", "B", "C", "1", carpeta, "~", "~", "~", "~", "ACME", "~", "~"});
}

// Another program's start on the program folder `programa`, run in a child process, as a second
// program started beside this one would run it. True when it swept and ended by itself.
inline bool another_start(const std::string& programa) {
    const auto otro = run_in_bounded_child(
        [&] {
            lifecycle::limpia_temporales(programa);
            return std::string("swept");
        },
        512, 60);
    EXPECT_TRUE(otro.finished && otro.report == "swept") << otro.report;
    return otro.finished && otro.report == "swept";
}

}  // namespace korvel::testing
