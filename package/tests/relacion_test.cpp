// The printed relation of files, on a recording printer: the lines and their columns.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/globals.h"
#include "package/generation/binary_files.h"
#include "package/generation/genera_dic.h"
#include "package/tests/package_fixture.h"
#include "platform/text/vb.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Keeps every printed line whole (a print that continues the line is joined to the next).
struct Grabadora final : package::ImpresoraTexto {
    void Fuente(const std::string&) override {}
    void Tamano(double) override {}
    void Negrita(bool) override {}
    void Imprime(const std::string& t, bool sigue) override {
        actual += t;
        if (!sigue) {
            lineas.push_back(actual);
            actual.clear();
        }
    }
    void Termina() override { terminado = true; }
    std::vector<std::string> lineas;
    std::string actual;
    bool terminado = false;
};

TEST(Relation, files_are_numbered_with_their_sizes_and_totals_in_their_columns) {
    testing::EntornoPaquete e;
    const std::string ejercicio = common::gsEjercicio;
    common::gsEjercicio = "2008";
    const std::string carpeta = e.ruta("rel/");
    fs::create_directories(carpeta);
    package::binary_files::escribe_archivo(carpeta + "a.txt", "");
    package::binary_files::escribe_archivo(carpeta + "b.txt", std::string(999, 'x'));
    package::binary_files::escribe_archivo(carpeta + "c.txt", std::string(1234567, 'x'));
    Grabadora g;
    package::clsGeneraDic dic;
    dic.impresora = &g;
    dic.sNomContribuyente = "PEÑA SA";
    dic.sCodContribuyente = "6700";
    dic.ImprimeRelacion("ARCHIVOS SIN FIRMA", carpeta, "*.*");
    ASSERT_TRUE(g.terminado) << e.log();
    EXPECT_EQ(g.lineas.at(1), std::string(25, ' ') + "ARCHIVOS SIN FIRMA");
    EXPECT_EQ(g.lineas.at(2), std::string(84, ' ') + "KORVEL '2008");
    std::vector<std::string> archivos;
    for (const auto& l : g.lineas)
        if (l.size() == 96 && l.find(".TXT") != std::string::npos) archivos.push_back(l);
    ASSERT_EQ(archivos.size(), 3u);
    std::sort(archivos.begin(), archivos.end(),
              [](const std::string& a, const std::string& b) { return a.substr(86, 2) < b.substr(86, 2); });
    // Sizes end in column 66, numbers start in column 87.
    std::map<std::string, std::string> tamano;
    for (const auto& l : archivos) tamano[l.substr(8, l.find(".TXT") + 4 - 8)] = l.substr(57, 9);
    const std::string c = [&] {
        std::string s = carpeta;
        for (auto& ch : s) ch = static_cast<char>(std::toupper(ch));
        return s;
    }();
    EXPECT_EQ(tamano[text::left(c + "A.TXT", 48)], std::string(9, ' ')) << "an empty file has an empty size";
    EXPECT_EQ(tamano[text::left(c + "B.TXT", 48)], "      999");
    EXPECT_EQ(tamano[text::left(c + "C.TXT", 48)], "1,234,567");
    std::string totales;
    for (const auto& l : g.lineas)
        if (l.rfind("        TOTALES: ", 0) == 0) totales = l;
    EXPECT_EQ(totales.substr(57, 15), "1,235,566 BYTES");
    EXPECT_EQ(totales.substr(82, 11), "03 ARCHIVOS");
    bool codigo = false;
    for (const auto& l : g.lineas) codigo = codigo || l == "   CODIGO POSTAL:    06700";
    EXPECT_TRUE(codigo);
    common::gsEjercicio = ejercicio;
}

TEST(Relation, without_a_printer_or_a_matching_file_the_failure_is_logged) {
    testing::EntornoPaquete e;
    package::clsGeneraDic dic;
    dic.ImprimeRelacion("X", e.ruta("PLANO/"), "*.*");
    EXPECT_NE(e.log().find("clsGeneraDic:ImprimeRelacion\t482\t"), std::string::npos);
    Grabadora g;
    dic.impresora = &g;
    dic.ImprimeRelacion("X", e.ruta("PLANO/"), "*.*");
    EXPECT_FALSE(g.terminado);
    EXPECT_NE(e.log().find("clsGeneraDic:ImprimeRelacion\t53\t"), std::string::npos);
}

}  // namespace
}  // namespace korvel
