#pragma once
// The scene of the validation tests on in-memory workbooks: an engine holding a fresh
// workbook, annex sheets built from a few rows, the report files in a scratch folder, a
// scripted user and a recording report viewer.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/globals.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/xl/application.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "testing/temp_dir.h"
#include "validation/report_viewer.h"
#include "validation/validacion.h"

namespace korvel::testing {

// One row of an annex sheet: the key in column A and values by column.
struct FilaAnexo {
    std::string clave;
    std::map<int, Variant> valores;
};

struct VisorPrueba : validation::VisorReportes {
    std::vector<std::filesystem::path> mostrados;
    void Muestra(const std::filesystem::path& archivo) override { mostrados.push_back(archivo); }
};

inline std::string lee_archivo(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LibroPrueba {
public:
    LibroPrueba() : visor_scope_(&visor) {
        motor.ExcApp = xl::Application::create();
        libro = motor.ExcApp->workbooks().add();
        saved_ = {common::gsEjercicio};
        saved_tipo_ = common::giTipoDictamen;
    }
    ~LibroPrueba() {
        validacion.reporte.cierra();
        if (motor.ExcApp) motor.ExcApp->quit();
        common::gsEjercicio = saved_[0];
        common::giTipoDictamen = saved_tipo_;
    }
    LibroPrueba(const LibroPrueba&) = delete;
    LibroPrueba& operator=(const LibroPrueba&) = delete;

    // An annex sheet named by the shared rule, rows from row 3, CZ4 = the last row.
    xl::Worksheet& anexo(int numero, const std::vector<FilaAnexo>& filas) {
        return hoja(validation::NombreHojaAnexo(numero), filas);
    }
    xl::Worksheet& hoja(const std::string& nombre, const std::vector<FilaAnexo>& filas) {
        xl::Worksheet* h = libro->find_sheet(nombre);
        if (!h) h = &libro->add_sheet(nombre);
        int fila = 3;
        for (const auto& f : filas) {
            if (!f.clave.empty()) pon(*h, fila, 1, Variant(f.clave));
            for (const auto& [col, v] : f.valores) pon(*h, fila, col, v);
            ++fila;
        }
        h->cells(4, 104).set_value(Variant(static_cast<double>(fila - 1)));
        return *h;
    }
    // Writes `v` into a cell; a text stays text (keys such as "021010", amounts such as "1,500").
    static void pon(xl::Worksheet& h, int32_t fila, int32_t col, const Variant& v) {
        if (v.is_string()) h.cells(fila, col).set_number_format("@");
        h.cells(fila, col).set_value(v);
    }
    // Saves the workbook as PRUEBA.xls in the scratch folder, so that its .err file is
    // PRUEBA.err beside it.
    void guarda() { libro->save_as(dir / "PRUEBA.xls"); }
    std::string err() { return text_of(dir / "PRUEBA.err"); }
    // Opens the .min report (as step B does) in the scratch folder.
    void abre_min() {
        validacion.FijaRuta((dir.path() / "PRUEBA.xls").string());
        validacion.reporte.abre(validacion.ArchivoMin());
    }
    void abre_cru() {
        validacion.FijaRuta((dir.path() / "PRUEBA.xls").string());
        validacion.reporte.abre(validacion.ArchivoCru());
    }
    // The report's bytes, decoded from Windows-1252, after closing the handle.
    std::string min() {
        validacion.reporte.cierra();
        return text_of(validacion.ArchivoMin());
    }
    std::string cru() {
        validacion.reporte.cierra();
        return text_of(validacion.ArchivoCru());
    }
    static std::string text_of(const std::filesystem::path& p);

    TempDir dir;
    test_support::ScriptedInteraction usuario;
    VisorPrueba visor;
    workbook::clsExcelN motor;
    std::shared_ptr<xl::Workbook> libro;
    validation::Validacion validacion{motor};

private:
    validation::VisorScope visor_scope_;
    std::vector<std::string> saved_;
    int16_t saved_tipo_ = 0;
};

}  // namespace korvel::testing

#include "platform/text/cp1252.h"
inline std::string korvel::testing::LibroPrueba::text_of(const std::filesystem::path& p) {
    return text::cp1252_to_utf8(lee_archivo(p));
}
