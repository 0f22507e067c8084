// The grand totals of an annex: which rows count in which group, by year, and the record order.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/globals.h"
#include "package/generation/archivo_plano.h"
#include "package/generation/binary_files.h"
#include "package/generation/genera_dic.h"
#include "package/tests/package_fixture.h"
#include "platform/db/database.h"
#include "platform/xl/application.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

struct FilaAnexo {
    const char* clave;  // column A
    double monto;       // column C
    const char* d;
    const char* j;
    const char* k;
};

struct Rango {
    const char* desde;
    const char* hasta;
    int impuesto;
};

// Runs the grand totals of one annex sheet with `filas` (from row `primera`, CZ4 the last) over
// the catalogue ranges; the thirteen fields of RepDifR.txt, or none when no file was written.
class GranTotal : public ::testing::Test {
protected:
    GranTotal() : ejercicio_(common::gsEjercicio) {}
    ~GranTotal() override {
        common::gsEjercicio = ejercicio_;
        if (app) app->quit();
    }
    std::vector<std::string> corre(int anio, const std::vector<FilaAnexo>& filas, const std::vector<Rango>& rangos,
                                   package::VentanaGranTotal* ventana = nullptr, int32_t primera = 3) {
        common::gsEjercicio = std::to_string(anio);
        if (app) app->quit();
        fs::remove(entorno.ruta("cat.mdb"));
        app = xl::Application::create();
        auto wb = app->workbooks().add();
        xl::Worksheet& h = wb->add_sheet("5");
        h.cells(4, 104).set_value(Variant(static_cast<int32_t>(primera - 1 + filas.size())));
        int32_t r = primera;
        for (const auto& f : filas) {
            h.cells(r, 1).set_value(Variant(std::string(f.clave)));
            h.cells(r, 3).set_value(Variant(f.monto));
            h.cells(r, 4).set_value(Variant(std::string(f.d)));
            h.cells(r, 10).set_value(Variant(std::string(f.j)));
            h.cells(r, 11).set_value(Variant(std::string(f.k)));
            ++r;
        }
        auto base = db::Database::create(entorno.ruta("cat.mdb"));
        base.execute(
            "CREATE TABLE c_repdif (Anexo Text(10), IndiceInicial Text(20), IndiceFinal Text(20), Valor Integer)");
        for (const auto& g : rangos)
            base.execute("INSERT INTO c_repdif VALUES ('5', ?, ?, ?)",
                         std::vector<Variant>{Variant(std::string(g.desde)), Variant(std::string(g.hasta)),
                                              Variant(static_cast<int32_t>(g.impuesto))});
        auto rs = base.open_recordset("SELECT * FROM c_repdif ORDER BY IndiceInicial");
        package::clsGeneraDic dic;
        dic.frmGranTotal = ventana;
        EXPECT_TRUE(dic.SalvaGranTotal("/x/ACME.xls", h, rs));
        EXPECT_TRUE(rs.eof());
        std::string ruta = common::gsRutaPlano + "RepDifR.txt";
        EXPECT_TRUE(package::pfAgregaSuma(ruta));
        if (!fs::exists(ruta)) return {};
        auto lineas = package::fnLineasPlano(package::binary_files::lee_archivo(ruta));
        EXPECT_EQ(lineas.size(), 2u);
        return package::fnCamposPlano(lineas.at(0));
    }

    testing::EntornoPaquete entorno;
    std::shared_ptr<xl::Application> app;
    std::string ejercicio_;
};

// Field positions in the record: ISR 1, IETU 1, IDE 1, IA 1, IVA 1, IEPS 1, ISR 2, IETU 2,
// TOTAL 1, IA 2, IVA 2, IEPS 2, TOTAL 2.
enum { kIsr1 = 0, kIde1 = 2, kIsr2 = 6, kTotal1 = 8, kTotal2 = 12 };

TEST_F(GranTotal, a_row_counts_in_the_group_its_columns_and_year_give) {
    struct Caso {
        int anio;
        const char *d, *j, *k;
        const char* grupo;  // "1", "2" or "" (neither)
    };
    const Caso casos[] = {
        {2007, "", "", "", "1"},   {2007, "x", "x", "x", "2"}, {2007, "x", "x", "", ""},
        {2008, "x", "x", "", "2"}, {2008, "x", "", "", ""},    {2009, "x", "x", "x", ""},
    };
    for (const auto& c : casos) {
        const auto campos = corre(c.anio, {{"1500", 250, c.d, c.j, c.k}}, {{"1000", "1999", 8}});
        const std::string g = c.grupo;
        SCOPED_TRACE(std::to_string(c.anio) + " D=" + c.d + " J=" + c.j + " K=" + c.k);
        if (g.empty()) {
            EXPECT_TRUE(campos.empty()) << "no positive amount, no record";
            continue;
        }
        ASSERT_EQ(campos.size(), 13u);
        EXPECT_EQ(campos[kIsr1], g == "1" ? "250" : "0");
        EXPECT_EQ(campos[kTotal1], g == "1" ? "250" : "0");
        EXPECT_EQ(campos[kIsr2], g == "2" ? "250" : "0");
        EXPECT_EQ(campos[kTotal2], g == "2" ? "250" : "0");
    }
}

TEST_F(GranTotal, ranges_cover_keys_with_a_leading_mark_and_stop_at_the_first_key_beyond) {
    struct Pantalla : package::VentanaGranTotal {
        bool Visible() override { return true; }
        void PonDictamen(const std::string& t) override { dictamen = t; }
        void PonMonto(int fila, const std::string& t) override { montos[fila] = t; }
        std::string dictamen;
        std::map<int, std::string> montos;
    } ventana;
    const auto campos = corre(2008,
                              {{"(1500", 100.25, "", "", ""},
                               {"1600", 0.5, "", "", ""},
                               {"2100", 7, "", "", ""},
                               {"1700", 1000, "", "", ""},
                               {"1800", 3, "", "", ""}},
                              {{"1000", "1999", 128}}, &ventana);
    ASSERT_EQ(campos.size(), 13u);
    EXPECT_EQ(campos[kIde1], "100.75") << "rows after the first key beyond the range are not examined";
    EXPECT_EQ(campos[kTotal1], "100.75");
    EXPECT_EQ(ventana.dictamen, "Dictamen: /x/ACME.xls");
    EXPECT_EQ(ventana.montos[3], "100.75") << "IDE 1 is the third row of the window";
    EXPECT_EQ(ventana.montos[7], "100.75") << "TOTAL 1 is the seventh row of the window";
}

// An annex may pass 32,767 rows: the last row is read as a 32-bit number, and the rows beyond
// count as the rows before them.
TEST_F(GranTotal, rows_past_32767_count) {
    const auto campos =
        corre(2008, {{"1500", 250, "", "", ""}, {"1600", 50, "", "", ""}}, {{"1000", "1999", 8}}, nullptr, 40'000);
    ASSERT_EQ(campos.size(), 13u);
    EXPECT_EQ(campos[kIsr1], "300");
    EXPECT_EQ(campos[kTotal1], "300");
}

}  // namespace
}  // namespace korvel
