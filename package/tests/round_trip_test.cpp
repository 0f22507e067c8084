// The whole road: a filled report workbook -> GeneraDic -> the package -> the loader -> a
// temporary report database whose rows equal the source data. Any position mismatch between a
// writer and a table layout shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>

#include "common/catalogue.h"
#include "common/excel_checks.h"
#include "package/loader/flat_loader.h"
#include "package/tests/package_fixture.h"
#include "package/tests/test_report.h"
#include "platform/zip/zip_archive.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::ReportePrueba;

std::vector<std::string> filas(const std::string& base, const std::string& sql) {
    common::BaseAbierta b(base);
    std::vector<std::string> out;
    for (auto rs = b->open_recordset(sql, db::RecordsetType::Snapshot); !rs.eof(); rs.move_next()) {
        std::string f;
        for (int i = 0; i < rs.field_count(); ++i) f += (i ? "|" : "") + rs.field(i).text_or_empty();
        out.push_back(f);
    }
    return out;
}

void copia_fuente(const ReportePrueba& r) {
    fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / "Fuente.mdb", r.entorno.path() / "Fuente.mdb");
}

class PackageRoundTrip : public ::testing::Test {
protected:
    PackageRoundTrip() : r(2008) {}

    // Fills the workbook: letter and general answers, one annex row, the period and office.
    void llena() {
        r.abre();
        const auto& L = r.plantilla();
        carta_fila = &L.carta.at(0);
        r.llena_lo_que_pide_el_paquete();
        r.hoja("Carta").cells(carta_fila->row, 2).set_value(Variant(std::string("Ñandú é")));
        for (const auto& a : L.annexes) {
            if (a.questionnaire) continue;
            for (const auto& row : a.rows)
                if (row.kind == 'I' && row.formulas.empty() && a.columns.at(0).numeric()) {
                    anexo = &a;
                    fila = &row;
                    break;
                }
            if (anexo) break;
        }
        r.hoja(anexo->sheet).cells(fila->sheet_row, 3).set_value(Variant(123456789012.345));
        r.wb().save();
        r.dic.SueltaMotor();
    }

    ReportePrueba r;
    const data::DataRow* carta_fila = nullptr;
    const data::AnnexLayout* anexo = nullptr;
    const data::AnnexRow* fila = nullptr;
};

TEST_F(PackageRoundTrip, the_loaded_tables_equal_the_workbook_and_the_register) {
    copia_fuente(r);
    llena();
    int validaciones = 0;
    r.dic.validacion = [&](package::clsGeneraDic&, const std::string&) { return ++validaciones > 0; };
    ASSERT_TRUE(r.dic.GeneraDic(r.entorno.programa() + "dic/", "ACME.xls")) << r.entorno.log();
    EXPECT_EQ(validaciones, 1);
    const std::string paquete = common::gsRutaPlano + "DCMORVZI.DIC";
    ASSERT_TRUE(fs::exists(paquete));

    // Header and trailer byte for byte.
    const std::string bytes = package::binary_files::lee_archivo(paquete);
    EXPECT_EQ(bytes.substr(0, package::kLargoEncabezadoDic),
              package::fnArmaEncabezadoDic(r.dic, common::fnOrdenIndice(r.dic.sAlaf)));
    EXPECT_TRUE(package::ValidaEncabezado(paquete));

    // Members: relative to the program folder, ordered by name without regard to case.
    const std::string zip = r.entorno.programa() + "solo.zip";
    package::binary_files::escribe_archivo(
        zip, bytes.substr(package::kLargoEncabezadoDic,
                          bytes.size() - package::kLargoEncabezadoDic - package::kLargoEncabezadoF));
    const auto miembros = zip::list_members(zip);
    ASSERT_FALSE(miembros.empty());
    for (size_t i = 0; i < miembros.size(); ++i) {
        EXPECT_EQ(miembros[i].rfind("PLANO/", 0), 0u) << miembros[i];
        if (i) {
            EXPECT_LT(text::ucase(miembros[i - 1]), text::ucase(miembros[i]));
        }
    }

    // The register now holds the folio; the workbook is locked.
    EXPECT_EQ(filas(r.master(), "SELECT FOLIO_ENV FROM EMPRESA").at(0).size(), 20u);

    // Load a copy and compare.
    fs::copy_file(paquete, common::gsRutaPlano + "copia.dic");
    std::string destino;
    const std::string id = package::pfCargaDePlano("copia.dic", destino, 1);
    ASSERT_EQ(id, "0007");
    EXPECT_EQ(common::gsEmpresaPlano, filas(r.master(), "SELECT FOLIO_ENV FROM EMPRESA").at(0));
    const std::string base = destino + "0007.mdb";
    ASSERT_TRUE(fs::exists(base));
    EXPECT_EQ(filas(base, "SELECT EMP_ID, PER_RFC, PER_RFC2, PER_RFC3, DIC_TIPO, ESP_TIPO FROM EMPRESA"),
              filas(r.master(), "SELECT EMP_ID, PER_RFC, PER_RFC2, PER_RFC3, DIC_TIPO, 0 FROM EMPRESA"));
    EXPECT_EQ(filas(base, "SELECT PER_RFC, PER_TPO, PER_EXT, PER_EDO FROM PERSONA"),
              (std::vector<std::string>{"AAA010101AAA|E|12345|9", "BBB020202BB2|C|12345|9", "CCC030303CC3|R|12345|9"}))
        << "taxpayer, accountant, representative";
    EXPECT_EQ(filas(base, "SELECT PER_NOM FROM PERSONA").at(0), "PEÑA Y SEÑORES, S.A.") << "the files carry upper case";
    EXPECT_EQ(filas(base, "SELECT CUA_DES FROM CARTA WHERE ATRIBUTO = '" + carta_fila->key + "'"),
              std::vector<std::string>{"ÑANDÚ É"});
    EXPECT_EQ(filas(base, "SELECT CUA_DES FROM CUANTITATIVOS WHERE ATRIBUTO = 'CUA_DICT'"),
              std::vector<std::string>{"2008"});
    const std::string tabla = text::format(Variant(text::replace_all(anexo->sheet, ".", "")), "000");
    EXPECT_EQ(filas(base, "SELECT C01 FROM [" + tabla + "] WHERE IND_NUM = " + std::to_string(fila->ind_num)),
              std::vector<std::string>{"123456789012.345"});
    EXPECT_TRUE(fs::is_empty(r.entorno.programa() + "Aplano")) << "the work folder is left empty";
}

TEST_F(PackageRoundTrip, a_failed_validation_ships_nothing_and_registers_no_folio) {
    copia_fuente(r);
    llena();
    r.dic.validacion = [](package::clsGeneraDic&, const std::string&) { return false; };
    r.entorno.usuario.answer_message(vbOK, "La generación del dictamen no fue exitosa.");
    EXPECT_FALSE(r.dic.GeneraDic(r.entorno.programa() + "dic/", "ACME.xls"));
    EXPECT_FALSE(fs::exists(common::gsRutaPlano + "DCMORVZI.DIC"));
    EXPECT_EQ(filas(r.master(), "SELECT FOLIO_ENV FROM EMPRESA"), std::vector<std::string>{""});
}

// The generated report is locked through the engine's BloqueaExcel: a workbook that cannot be
// locked (a sheet whose last row, 3E+9, overflows) is told with its message and left unsaved;
// the package stands.
TEST_F(PackageRoundTrip, a_workbook_that_cannot_be_locked_is_told_and_left_as_it_was) {
    copia_fuente(r);
    llena();
    const std::string libro = r.entorno.programa() + "dic/ACME.xls";
    const auto antes = fs::last_write_time(libro);
    r.dic.validacion = [](package::clsGeneraDic& dic, const std::string&) {
        xl::Workbook& wb = *dic.objExcelN().ExcApp->active_workbook();
        wb.unprotect(common::worksheet_password());
        wb.add_sheet("99").cells(4, 104).set_value(Variant(3e9));
        return true;
    };
    r.entorno.usuario.answer_message(vbOK, "Error al generar el archivo de excel");
    EXPECT_TRUE(r.dic.GeneraDic(r.entorno.programa() + "dic/", "ACME.xls")) << r.entorno.log();
    ASSERT_FALSE(r.entorno.usuario.boxes().empty());
    EXPECT_EQ(r.entorno.usuario.boxes().back().prompt, "Error al generar el archivo de excel");
    EXPECT_EQ(r.entorno.usuario.boxes().back().icon, MsgIcon::Information);
    EXPECT_TRUE(fs::exists(common::gsRutaPlano + "DCMORVZI.DIC"));
    EXPECT_EQ(fs::last_write_time(libro), antes) << "a workbook that was not locked is not saved";
}

// Free texts set in their boxes by a macro or another program, and a person value set in its
// cell the same way, with characters that the package's Windows-1252 files cannot hold: the
// package is refused naming each, before anything is written; a "?" never stands in for them.
TEST_F(PackageRoundTrip, texts_the_files_cannot_hold_are_named_and_nothing_is_written) {
    copia_fuente(r);
    r.abre();
    r.llena_lo_que_pide_el_paquete();
    r.hoja("Notas").control("txtNotas")->set_text("Nota Ω");
    r.hoja("Opinion").control("txtOpinion")->set_text("Opinión 漢字");
    r.hoja("Información Adicional").control("txtInfAdicional")->set_text("Sin nada raro: ñ, €, ¿?");
    for (const auto& f : r.plantilla().contador)
        if (f.key == "PER_DOM") r.hoja("Contador").cells(f.row, 3).set_value(Variant(std::string("CALLE Ω")));
    r.wb().save();
    r.dic.SueltaMotor();
    r.dic.validacion = [](package::clsGeneraDic&, const std::string&) { return true; };
    r.entorno.usuario.answer_message(vbOK, "Los archivos del paquete no pueden llevar estos textos del dictamen");
    EXPECT_FALSE(r.dic.GeneraDic(r.entorno.programa() + "dic/", "ACME.xls"));
    ASSERT_EQ(r.entorno.usuario.boxes().size(), 1u) << "one refusal, one box";
    const std::string told = r.entorno.usuario.boxes()[0].prompt;
    for (const char* named : {"Notas, cuadro txtNotas: el carácter «Ω» no cabe",
                              "Opinion, cuadro txtOpinion: los caracteres «漢», «字» no caben", "Contador, celda C"})
        EXPECT_NE(told.find(named), std::string::npos) << named << " in: " << told;
    EXPECT_EQ(told.find("txtInfAdicional"), std::string::npos) << "a text that fits is not named";
    EXPECT_FALSE(fs::exists(common::gsRutaPlano + "DCMORVZI.DIC"));
    EXPECT_FALSE(fs::exists(common::gsRutaPlano + "Persona.txt")) << "nothing written";
    EXPECT_EQ(filas(r.master(), "SELECT FOLIO_ENV FROM EMPRESA"), std::vector<std::string>{""});

    // The writer of a free text refuses too, whoever calls it: no file with a "?" for the Ω.
    r.abre();
    fs::create_directories(common::gsRutaPlano);
    EXPECT_FALSE(r.dic.SalvaInfAdi(r.hoja("Notas"), "N"));
    for (const auto& e : fs::directory_iterator(common::gsRutaPlano))
        EXPECT_EQ(package::binary_files::lee_archivo(e.path().string()).find('?'), std::string::npos) << e.path();
}

// Grand totals that cannot be made (an amount of annex 4 that is no number) fail the package:
// the failure is told, and no package ships without its totals.
TEST_F(PackageRoundTrip, grand_totals_that_fail_fail_the_package) {
    copia_fuente(r);
    llena();
    r.dic.validacion = [](package::clsGeneraDic& dic, const std::string&) {
        xl::Worksheet& h = dic.objExcelN().ExcApp->active_workbook()->sheet("4");
        const int32_t ultima = text::clng(h.cells(4, 104).value());
        for (int32_t fila = 3; fila <= ultima; ++fila) h.cells(fila, 3).set_value(Variant(std::string("abc")));
        return true;
    };
    r.entorno.usuario.progress_visible = true;
    r.entorno.usuario.answer_message(vbOK, "La generación del dictamen no fue exitosa.");
    EXPECT_FALSE(r.dic.GeneraDic(r.entorno.programa() + "dic/", "ACME.xls"));
    EXPECT_FALSE(fs::exists(common::gsRutaPlano + "DCMORVZI.DIC"));
    EXPECT_NE(r.entorno.log().find("clsGeneraDic:SalvaGranTotal"), std::string::npos);
    const auto& lineas = r.entorno.usuario.progress_calls;
    EXPECT_TRUE(std::any_of(lineas.begin(), lineas.end(), [](const auto& l) {
        return l.texto.rfind("Ocurrio un error en los totales del anexo 4. 13 - ", 0) == 0;
    }));
    EXPECT_FALSE(std::any_of(lineas.begin(), lineas.end(),
                             [](const auto& l) { return l.texto.find("con éxito") != std::string::npos; }));
}

// A person sheet renamed in the workbook reaches the package step's validation, which names it
// in the .err as it names any missing sheet; nothing on the way (the template macro that fills
// the person sheets from their boxes before 2008) fails on it first with an error of its own.
TEST(PackageStep, a_renamed_person_sheet_is_named_by_the_validation) {
    struct Caso {
        int anio, tipo;
        const char* hoja;
    };
    for (const Caso& c : {Caso{2005, 1, "Contribuyente"}, Caso{2005, 2, "Contribuyente"},
                          Caso{2007, 1, "Contribuyente"}, Caso{2008, 1, "Contribuyente"}, Caso{2006, 1, "Contador"}}) {
        const std::string caso = std::to_string(c.anio) + " tipo " + std::to_string(c.tipo) + " " + c.hoja;
        ReportePrueba r(c.anio, c.tipo);
        {
            // The validation finds the report in the register by its folder.
            common::BaseAbierta m(r.master());
            const Variant carpeta[] = {Variant(r.entorno.programa() + "dic/")};
            m->execute("UPDATE EMPRESA SET EMP_RUTA = ?", carpeta);
        }
        r.abre();
        r.wb().unprotect(common::worksheet_password());
        r.hoja(c.hoja).set_name(std::string("X") + c.hoja);
        r.wb().save();
        r.dic.SueltaMotor();
        r.entorno.usuario.answer_message(vbOK, "revise el archivo");
        r.entorno.usuario.answer_message(vbOK, "La generación del dictamen no fue exitosa.");
        EXPECT_FALSE(r.dic.GeneraDic(r.entorno.programa() + "dic/", "ACME.xls")) << caso;
        const std::string err = r.entorno.programa() + "dic/ACME.err";
        const std::string texto = fs::exists(err) ? text::cp1252_to_utf8(package::binary_files::lee_archivo(err)) : "";
        EXPECT_NE(texto.find("Error : Falta la hoja del formato guia; si se le cambió el nombre, devuélvale el "
                             "nombre " +
                             std::string(c.hoja) + "."),
                  std::string::npos)
            << caso << "\n"
            << texto;
        EXPECT_EQ(r.entorno.log(), "") << caso << ": nothing failed on the way";
        for (const auto& b : r.entorno.usuario.boxes())
            EXPECT_EQ(b.prompt.find("Korvel.Log"), std::string::npos) << caso << ": " << b.prompt;
    }
}

TEST(LargePackage, a_package_of_over_8_mb_loads_whole) {
    testing::EntornoPaquete entorno;
    const std::string vieja = common::gsEjercicio;
    common::gsEjercicio = "2008";
    fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / "Fuente.mdb", entorno.ruta("Fuente.mdb"));
    // Incompressible values so that the archive itself passes 8 MB.
    std::mt19937 azar(7);
    const char* letras = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const int registros = 60000;
    {
        package::ArchivoPlano f(common::gsRutaPlano + "001.txt", package::ArchivoPlano::Modo::Nuevo);
        for (int i = 1; i <= registros; ++i) {
            std::vector<std::string> campos{std::to_string(i)};
            for (int c = 0; c < 8; ++c) {
                std::string v(25, ' ');
                for (auto& ch : v) ch = letras[azar() % 36];
                campos.push_back(v);
            }
            f.EscribeRegistro(campos);
        }
    }
    {
        package::ArchivoPlano f(common::gsRutaPlano + "Empresa.txt", package::ArchivoPlano::Modo::Nuevo);
        f.EscribeRegistro({"12", "AAA010101AAA", "", "", "1", "", "", "", "", "", "ACME", "0417K2290B0001Z3200M", ""});
    }
    std::string r = common::gsRutaPlano + "001.txt", e = common::gsRutaPlano + "Empresa.txt";
    ASSERT_TRUE(package::pfAgregaSuma(r));
    ASSERT_TRUE(package::pfAgregaSuma(e));
    zip::write_archive(common::gsRutaPlano + "solo.zip", {fs::path(r), fs::path(e)},
                       fs::path(common::gsRutaInstalacion));
    const auto [encabezado, cola] = testing::marco_de_paquete();
    const std::string paquete =
        encabezado + package::binary_files::lee_archivo(common::gsRutaPlano + "solo.zip") + cola;
    ASSERT_GT(paquete.size(), 8u * 1024 * 1024);
    package::binary_files::escribe_archivo(common::gsRutaPlano + "grande.dic", paquete);
    std::string destino;
    EXPECT_EQ(package::pfCargaDePlano("grande.dic", destino, 1), "0012");
    EXPECT_EQ(common::gsEmpresaPlano, "0417K2290B0001Z3200M");
    const std::string base = entorno.ruta("DePlano/0012.mdb");
    ASSERT_TRUE(fs::exists(base));
    EXPECT_EQ(filas(base, "SELECT COUNT(*) FROM [001]"), std::vector<std::string>{std::to_string(registros)});
    common::gsEjercicio = vieja;
}

}  // namespace
}  // namespace korvel
