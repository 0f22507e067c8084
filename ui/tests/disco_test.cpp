#include "ui/disco.h"

#include <gtest/gtest.h>

#include <QPdfDocument>
#include <QPdfSelection>
#include <filesystem>
#include <fstream>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/schema.h"
#include "ui/qt_printer.h"
#include "ui/tests/scene.h"

namespace korvel::ui {
namespace {

namespace fs = std::filesystem;
using prueba::Escena;

TEST(ClaveTipoDic, CodesByTypeAndYear) {
    const std::tuple<int, const char*, const char*> casos[] = {
        {1, "2008", "DFEF"},  {16, "2008", "DFSC"}, {10, "1999", "DFUN"}, {10, "2000", "DFIF"},
        {14, "1999", "DFIC"}, {14, "2000", "DFCR"}, {0, "2008", "EXTR"},  {17, "2008", "EXTR"}};
    for (const auto& [tipo, anio, clave] : casos) EXPECT_EQ(ClaveTipoDic(tipo, anio), clave) << tipo << " " << anio;
}

TEST(PeriodText, DatesWrittenOut) {
    EXPECT_EQ(texto_periodo("1/01/2008", "31/12/2008"), "1 DE ENERO DE 2008 AL 31 DE DICIEMBRE DE 2008");
    EXPECT_EQ(texto_periodo("01/01/2008", "1/06/2008"), "01 DE ENERO DE 2008 A 1 DE JUNIO DE 2008");
    EXPECT_EQ(texto_periodo("01/01/2008", "2008"), "");
}

// A saved report of 2008: register row, people, audit firm, report database and free texts.
struct Reporte {
    explicit Reporte(Escena& e) {
        carpeta = e.ruta() + "Bases08/";
        base = carpeta + "0001.mdb";
        {
            common::BaseAbierta m(e.ruta() + "Master08.mdb");
            m->execute(
                "INSERT INTO EMPRESA (EMP_ID, DIC_TIPO, EMP_RUTA, EMP_NCORTO, PER_RFC, PER_RFC2, ESP_TIPO) "
                "VALUES (1, 1, ?, 'ACME', 'AAA010101AAA', 'CCC010101CCC', 0)",
                std::vector<Variant>{Variant(carpeta)});
            m->execute(
                "INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM, PER_DOM, PER_COL, PER_EDO, PER_COD) VALUES "
                "('AAA010101AAA', 'E', 'ACME INDUSTRIAL SA DE CV', 'REFORMA 1', 'CENTRO', 8, '6000')");
            m->execute(
                "INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM, PER_EXT, DES_DES) VALUES "
                "('CCC010101CCC', 'C', 'JUAN PEREZ', '123', 'DES010101DDD')");
            m->execute("INSERT INTO DESPACHO (DES_NUM, DES_RFC, DES_NOM) VALUES (1, 'DES010101DDD', 'DESPACHO X')");
        }
        {
            db::Database d = db::Database::create(base);
            d.create_table(common::schema::tabla_cuantitativos(2008));
            d.create_table(common::schema::tabla_persona(2008));
            d.execute("INSERT INTO cuantitativos (ATRIBUTO, CLAVE) VALUES ('CUA_DICT', '2008')");
            d.execute("INSERT INTO cuantitativos (ATRIBUTO, CLAVE) VALUES ('CUA_FECINI', '01/01/2008')");
            d.execute("INSERT INTO cuantitativos (ATRIBUTO, CLAVE) VALUES ('CUA_FECFIN', '31/12/2008')");
        }
        common::pfProtegeBase(base, 0);
        for (const char* suf : {"N1", "D1", "OP", "IN"})
            std::ofstream(carpeta + "0001" + suf + ".txt") << std::string(100, 'x');
    }
    std::string carpeta, base;
};

// On a machine without a printer the file list becomes a PDF in Salida, and no paper is
// asked for.
TEST(GeneraDisco, FillsTheFolderAndPrintsTheFileList) {
    Escena e;
    e.instala();
    Reporte r(e);
    const fs::path disco = e.raiz() / "disco";
    const fs::path pdf = e.programa() / "Salida" / "Relacion de archivos.pdf";
    ServiciosDisco s;
    s.elige = [&](std::string& ruta) -> int16_t {
        ruta = r.carpeta + "ACME.xls";
        return 0;
    };
    s.carpeta = [&] { return disco.string(); };
    s.impresora = [&](const std::string& trabajo) { return impresora_qt(trabajo, "", [] { return false; }); };
    e.usuario.answer_message(vbNo, "¿Desea imprimir en este momento las etiquetas?")
        .answer_message(vbYes, "¿Desea imprimir la Relación de Archivos?")
        .answer_message(vbOK);  // message 52
    GeneraDisco(s);

    std::vector<std::string> nombres;
    for (const auto& f : fs::directory_iterator(disco)) nombres.push_back(f.path().filename());
    std::sort(nombres.begin(), nombres.end());
    EXPECT_EQ(nombres,
              (std::vector<std::string>{"DFEFD1.txt", "DFEFIN.txt", "DFEFN1.txt", "DFEFOP.txt", "dcmorv08.dic"}));
    // The copy holds the report's register rows; the user's own report database keeps its tables.
    common::pfProtegeBase((disco / "dcmorv08.dic").string(), 1);
    {
        db::Database d = db::Database::open(disco / "dcmorv08.dic");
        EXPECT_EQ(d.open_recordset("SELECT * FROM Empresa").record_count(), 1);
        auto p = d.open_recordset("SELECT * FROM Persona ORDER BY PER_TPO");
        p.move_last();
        EXPECT_EQ(p.record_count(), 2);
        EXPECT_EQ(d.open_recordset("SELECT * FROM Despacho").record_count(), 1);
    }
    {
        common::BaseAbierta propia(r.base);
        EXPECT_TRUE(propia->has_table("PERSONA"));
    }

    QPdfDocument doc;
    ASSERT_EQ(doc.load(QString::fromStdString(pdf.string())), QPdfDocument::Error::None);
    const QString texto = doc.getAllText(0).text();
    EXPECT_TRUE(texto.contains("RELACIÓN DE ARCHIVOS")) << texto.toStdString();
    EXPECT_TRUE(texto.contains("ACME INDUSTRIAL SA DE CV"));
    EXPECT_TRUE(texto.contains("A:\\dcmorv08.dic"));
    EXPECT_TRUE(texto.contains("5 ARCHIVOS"));
    EXPECT_TRUE(texto.contains("C.P.: JUAN PEREZ"));
    EXPECT_TRUE(texto.contains("No.CPR: 00123"));
}

// Where a printer takes the file list, the user is asked to put the sheets in first.
TEST(GeneraDisco, APrinterAsksForTheSheetsFirst) {
    Escena e;
    e.instala();
    Reporte r(e);
    struct Papel final : Impresora {
        void fuente(const std::string&, double, bool) override {}
        void negrita(bool) override {}
        void tamano(double) override {}
        void posicion(long, long) override {}
        long x() const override { return 0; }
        void imprime(const std::string&, bool) override { ++*lineas; }
        void columna(int) override {}
        long ancho(const std::string&) const override { return 0; }
        void termina() override {}
        int* lineas;
    };
    int lineas = 0;
    ServiciosDisco s;
    s.elige = [&](std::string& ruta) -> int16_t {
        ruta = r.carpeta + "ACME.xls";
        return 0;
    };
    s.carpeta = [&] { return (e.raiz() / "disco").string(); };
    s.impresora = [&](const std::string&) {
        auto p = std::make_unique<Papel>();
        p->lineas = &lineas;
        return p;
    };
    e.usuario.answer_message(vbNo, "¿Desea imprimir en este momento las etiquetas?")
        .answer_message(vbYes, "¿Desea imprimir la Relación de Archivos?")
        .answer_message(vbOK, "Inserte las hojas para la impresión de la Relación de Archivos")
        .answer_message(vbOK);  // message 52
    GeneraDisco(s);
    EXPECT_EQ(e.usuario.pending(), 0u);
    EXPECT_GT(lineas, 0);
}

TEST(GeneraDisco, ChecksBeforeAnythingIsWritten) {
    Escena e;
    e.instala();
    Reporte r(e);
    const fs::path disco = e.raiz() / "disco";
    ServiciosDisco s;
    s.elige = [&](std::string& ruta) -> int16_t {
        ruta = r.carpeta + "ACME.xls";
        return 0;
    };
    s.carpeta = [&] { return disco.string(); };

    // A folder that holds a file: message 51.
    fs::create_directories(disco);
    std::ofstream(disco / "viejo.txt") << "x";
    e.usuario.answer_message(vbOK);
    GeneraDisco(s);
    EXPECT_EQ(std::distance(fs::directory_iterator(disco), {}), 1);
    fs::remove(disco / "viejo.txt");

    // A free text of 99 bytes is refused.
    std::ofstream(r.carpeta + "0001OP.txt") << std::string(99, 'x');
    e.usuario.answer_message(vbOK, "Necesita capturar previamente la información de la opinión para generar el disco");
    GeneraDisco(s);
    EXPECT_TRUE(fs::is_empty(disco));

    // A report that was never saved.
    s.elige = [&](std::string& ruta) -> int16_t {
        ruta = r.carpeta + "OTRO.xls";
        return 0;
    };
    e.usuario.answer_message(vbOK, "El dictamen que usted selecciono no ha sido guardado.");
    GeneraDisco(s);
    // Cancelled: nothing.
    s.elige = [](std::string&) -> int16_t { return 1; };
    GeneraDisco(s);
}

}  // namespace
}  // namespace korvel::ui
