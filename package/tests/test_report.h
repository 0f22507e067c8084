#pragma once
// A registered report of the package tests: the installation data of one fiscal year in a
// scratch program folder, the report's register row and its three people in the master
// database, its workbook made from the template of type 1 and opened hidden in the engine of a
// report object, the settings files kept in the scratch folder, and readers of the flat files
// it writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/base_lock.h"
#include "common/globals.h"
#include "data/layout.h"
#include "data/person_sheets.h"
#include "package/generation/archivo_plano.h"
#include "package/generation/binary_files.h"
#include "package/generation/genera_dic.h"
#include "platform/settings/settings.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/xl/application.h"
#include "platform/xl/control.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "workbook/tests/fixture.h"

namespace korvel::testing {

class ReportePrueba {
public:
    // The workbook lies in the program folder's folder `carpeta`, which the register names.
    explicit ReportePrueba(int anio, int tipo = 1, std::string carpeta = "dic")
        : entorno({anio}, std::to_string(anio)), anio_(anio), tipo_(tipo), carpeta_(std::move(carpeta)) {
        guardados_ = {common::gsIdDictamen, common::gsRutaPlano};
        tipo_guardado_ = common::giTipoDictamen;
        gnIdGuardado_ = common::gnIdDictamen;
        common::giTipoDictamen = static_cast<int16_t>(tipo);
        common::gsIdDictamen = "7";
        common::gnIdDictamen = 7;
        common::gsRutaPlano = entorno.programa() + "PLANO/";
        std::filesystem::create_directories(common::gsRutaPlano);
        set_settings_folder(entorno.path() / "config");
        registra();
        libro = entorno.carpeta(carpeta_) + "ACME.xls";
        workbook::clsExcelN generador;
        EXPECT_EQ(generador.GenExc(static_cast<int16_t>(tipo), libro), 0);
    }
    ~ReportePrueba() {
        dic.SueltaMotor();
        set_settings_folder({});
        common::gsIdDictamen = guardados_[0];
        common::gsRutaPlano = guardados_[1];
        common::giTipoDictamen = tipo_guardado_;
        common::gnIdDictamen = gnIdGuardado_;
    }

    // Opens the workbook in the report object's engine; the sheets come unprotected.
    void abre() {
        ASSERT_EQ(dic.objExcelN().AccesoExcel(libro, false), 0);
        for (int i = 1; i <= wb().sheet_count(); ++i) dic.objExcelN().DesProtege(wb().sheet(i).name());
    }
    // What a package needs of the open workbook: the report's three people named on their sheets
    // and shown as the master database holds them (as an RFC typed fills its sheet), the local
    // office and the period answered in Generales.
    void llena_lo_que_pide_el_paquete() {
        hoja("Contribuyente").range("C10").set_value(Variant(std::string("AAA010101AAA")));
        hoja("Contador").range("C10").set_value(Variant(std::string("BBB020202BB2")));
        hoja("Representante").range("C10").set_value(Variant(std::string("CCC030303CC3")));
        muestra_personas();
        xl::Worksheet& g = hoja("Generales");
        for (const auto& f : plantilla().generales) {
            if (f.key == "CUA_ALAF") g.cells(f.row, 3).set_value(Variant(std::string("61")));
            if (f.key == "CUA_FECINI") g.cells(f.row, 3).set_value(Variant(std::string("01/01/2008")));
            if (f.key == "CUA_FECFIN") g.cells(f.row, 3).set_value(Variant(std::string("31/12/2008")));
        }
    }
    // The person sheets of the open workbook show the people their RFCs name as the master
    // database holds them, as an RFC typed fills its sheet: the package step refuses sheets that
    // show otherwise.
    void muestra_personas() { muestra_personas_de(wb(), master()); }
    static void muestra_personas_de(xl::Workbook& libro, const std::string& maestra) {
        common::BaseAbierta m(maestra, {.read_only = true});
        data::person_sheets::show_master(libro, *m);
    }
    xl::Workbook& wb() { return *dic.objExcelN().ExcApp->active_workbook(); }
    xl::Worksheet& hoja(const std::string& nombre) { return wb().sheet(nombre); }
    const data::TemplateLayout& plantilla() const { return data::template_layout(anio_, tipo_); }
    std::string master() const { return entorno.programa() + "Master" + std::to_string(anio_).substr(2) + ".mdb"; }

    // The records of a flat table file of PLANO, decoded and split into fields; the file's
    // check line must hold.
    static std::vector<std::vector<std::string>> registros(const std::string& archivo) {
        const std::string ruta = common::gsRutaPlano + archivo;
        EXPECT_TRUE(std::filesystem::exists(ruta)) << ruta;
        if (!std::filesystem::exists(ruta)) return {};
        EXPECT_TRUE(package::fnValidaSuma(ruta)) << archivo;
        auto lineas = package::fnLineasPlano(package::binary_files::lee_archivo(ruta));
        lineas.pop_back();
        std::vector<std::vector<std::string>> out;
        for (const auto& l : lineas) {
            auto campos = package::fnCamposPlano(l);
            out.push_back(campos);
        }
        return out;
    }

    Entorno entorno;
    package::clsGeneraDic dic;
    std::string libro;

private:
    void registra() {
        common::BaseAbierta base(master());
        std::vector<Variant> empresa{Variant(int32_t{7}),
                                     Variant(std::string("AAA010101AAA")),
                                     Variant(std::string("BBB020202BB2")),
                                     Variant(std::string("CCC030303CC3")),
                                     Variant(int32_t{tipo_}),
                                     Variant(carpeta_ + "/"),
                                     Variant(std::string("ACME"))};
        base->execute(
            "INSERT INTO EMPRESA (EMP_ID, PER_RFC, PER_RFC2, PER_RFC3, DIC_TIPO, EMP_RUTA, EMP_NCORTO) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            empresa);
        const char* gente[][4] = {{"AAA010101AAA", "E", "Peña y Señores, S.A.", "6500"},
                                  {"BBB020202BB2", "C", "José Pérez", "01000"},
                                  {"CCC030303CC3", "R", "María Ñúñez", ""}};
        for (const auto& p : gente) {
            std::vector<Variant> v{Variant(std::string(p[0])), Variant(std::string("DDD040404DD4")),
                                   Variant(std::string(p[2])), Variant(std::string("Calle 1")),
                                   Variant(std::string(p[3])), Variant(int32_t{9}),
                                   Variant(std::string(p[1])), Variant(std::string("12345"))};
            base->execute(
                "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_DOM, PER_COD, PER_EDO, PER_TPO, PER_EXT) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                v);
        }
        std::vector<Variant> despacho{Variant(1.0), Variant(std::string("DDD040404DD4")),
                                      Variant(std::string("Despacho Ñ")), Variant(std::string("Centro"))};
        base->execute("INSERT INTO DESPACHO (DES_NUM, DES_RFC, DES_NOM, DES_COL) VALUES (?, ?, ?, ?)", despacho);
    }

    int anio_;
    int tipo_;
    std::string carpeta_;
    std::vector<std::string> guardados_;
    int16_t tipo_guardado_;
    float gnIdGuardado_;
};

}  // namespace korvel::testing
