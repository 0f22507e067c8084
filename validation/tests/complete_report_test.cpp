// The templates agree with the rule lists: for every fiscal year and report type with a list,
// a report filled as a user fills it passes the year's required-index rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base_lock.h"
#include "data/layout.h"
#include "platform/text/vb.h"
#include "validation/rules/reglas.h"
#include "validation/tests/test_report.h"

namespace korvel::testing {
namespace {

struct Caso {
    int anio;
    int16_t tipo;
};

std::string PrintToString(const Caso& c) { return std::to_string(c.anio) + "_tipo_" + std::to_string(c.tipo); }

// The years and types that have a rule list: the fixed lists up to 2007, the catalogue's
// rules for every type of 2008.
std::vector<Caso> con_lista() {
    std::vector<Caso> casos;
    for (int anio = 2004; anio <= 2007; ++anio)
        for (const auto& lista : validation::reglas::ReglasDe(anio)->listas) casos.push_back({anio, lista.tipo});
    for (int16_t tipo = 1; tipo <= data::kReportTypes; ++tipo) casos.push_back({2008, tipo});
    return casos;
}

// A pair of cells of which only one may hold an amount.
struct Par {
    int anexo;
    std::string clave1;
    int col1;
    std::string clave2;
    int col2;
};

std::vector<Par> pares(const Caso& c, const std::string& programa) {
    std::vector<Par> out;
    if (c.anio <= 2007) {
        for (const auto& lista : validation::reglas::ReglasDe(c.anio)->listas)
            if (lista.tipo == c.tipo)
                for (const auto& r : lista.reglas)
                    if (r.forma == validation::reglas::Forma::Excluyentes)
                        out.push_back({r.anexo, r.clave, r.col, r.clave2, r.col2});
        return out;
    }
    common::BaseAbierta cat(programa + "Catalo08.mdb");
    for (auto rs = cat->open_recordset("SELECT * FROM Excluyentes WHERE imo_dic = " + std::to_string(c.tipo),
                                       db::RecordsetType::Snapshot);
         !rs.eof(); rs.move_next())
        out.push_back({static_cast<int>(text::val(rs["IMO_ANE"].text_or_empty())), rs["IMO_IND"].text_or_empty(),
                       static_cast<int>(text::val(rs["IMO_COL"].text_or_empty())), rs["IMO_IND2"].text_or_empty(),
                       static_cast<int>(text::val(rs["IMO_COL2"].text_or_empty()))});
    return out;
}

class ReporteCompleto : public ::testing::TestWithParam<Caso> {};

// Every cell without a formula gets an amount (or "NO" in a yes/no column); each pair keeps the
// amount of its first cell and a zero in its second. Both cells of a pair are cells the user
// types into: neither is a sum of the other.
TEST_P(ReporteCompleto, passes_the_rule_list_of_its_year) {
    const Caso c = GetParam();
    Reporte r(c.anio, c.tipo);
    xl::Workbook& wb = *r.motor.ExcApp->active_workbook();
    const data::TemplateLayout& L = data::template_layout(c.anio, c.tipo);
    for (const auto& a : L.annexes) {
        xl::Worksheet& h = wb.sheet(a.sheet);
        for (const auto& f : a.rows) {
            if (f.kind != 'I') continue;
            for (const auto& col : a.columns) {
                xl::Range celda = h.cells(f.sheet_row, col.col);
                if (celda.has_formula()) continue;
                if (col.numeric())
                    celda.set_value(Variant(1000.0 * (a.number * 37 + f.sheet_row * 11 + col.col * 3) + 250));
                else if (col.type_code == 40 || col.type_code == 6)
                    celda.set_value(Variant(std::string("NO")));
            }
        }
    }
    for (const Par& p : pares(c, r.entorno.programa())) {
        xl::Worksheet& h = wb.sheet(validation::NombreHojaAnexo(static_cast<int16_t>(p.anexo)));
        const data::AnnexLayout* a = L.sheet(h.name());
        ASSERT_TRUE(a) << h.name();
        const data::AnnexRow* f1 = a->row_of(p.clave1);
        const data::AnnexRow* f2 = a->row_of(p.clave2);
        ASSERT_TRUE(f1 && f2) << p.clave1 << " / " << p.clave2;
        EXPECT_FALSE(h.cells(f1->sheet_row, p.col1).has_formula()) << p.clave1 << " is typed, paired with " << p.clave2;
        EXPECT_FALSE(h.cells(f2->sheet_row, p.col2).has_formula()) << p.clave2 << " is typed, paired with " << p.clave1;
        h.cells(f2->sheet_row, p.col2).set_value(Variant(0.0));
    }

    common::giTipoDictamen = c.tipo;
    validation::Validacion v(r.motor);
    v.FijaRuta(r.ruta);
    v.reporte.abre(v.ArchivoMin());
    bool paso = false;
    switch (c.anio) {
        case 2004: paso = v.ValidaIndicesRequeridos(c.tipo); break;
        case 2005: paso = v.ValidaIndicesRequeridos2005(c.tipo); break;
        case 2006: paso = v.ValidaIndicesRequeridos2006(c.tipo); break;
        case 2007: paso = v.ValidaIndicesRequeridos2007(c.tipo); break;
        default: paso = v.ValidaIndicesRequeridos2008(c.tipo); break;
    }
    v.reporte.cierra();
    EXPECT_TRUE(paso);
    EXPECT_EQ(r.texto(".min"), "");
}

INSTANTIATE_TEST_SUITE_P(ConLista, ReporteCompleto, ::testing::ValuesIn(con_lista()),
                         [](const ::testing::TestParamInfo<Caso>& i) { return PrintToString(i.param); });

}  // namespace
}  // namespace korvel::testing
