// The flat text tables: record format, coding, the check line and its verifier.
#include "package/generation/archivo_plano.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "package/generation/constantes_suma.h"
#include "platform/text/vb_error.h"
#include "testing/full_disk.h"
#include "testing/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

std::string lee(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void escribe(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

long numero_error(const std::function<void()>& f) {
    try {
        f();
    } catch (const VbError& e) {
        return e.number();
    }
    return 0;
}

// Three records with accented and lower-case text, an empty field and blanks at the ends of the
// line; the bytes were worked out by hand from the coding table.
const std::string kTablaChica =
    "\xd9\xc4\x27\xe7\x32\x83\xc4\xd9\x20\xc4\xd9\xc8\x81\x3f\xe7\x0d\x0a"
    "\x65\xe7\xe7\x0d\x0a"
    "\x12\x83\x58\x27\x70\x20\x20\xe7\xa9\xe7\x0d\x0a";
const std::string kSumaTablaChica = "31681";

void escribe_tabla_chica(const std::string& ruta) {
    package::ArchivoPlano archivo(ruta, package::ArchivoPlano::Modo::Nuevo);
    archivo.EscribeRegistro({"Año", "Peña Ñandú"});
    archivo.EscribeRegistro({"x", ""});
    archivo.EscribeRegistro({"  lejos  ", "1"});
}

TEST(ArchivoPlano, writes_coded_records_and_a_check_line_without_line_end) {
    testing::TempDir dir;
    std::string ruta = (dir / "Carta.txt").string();
    escribe(ruta, "lo que hubo antes\r\n");
    escribe_tabla_chica(ruta);
    EXPECT_EQ(lee(ruta), kTablaChica);
    package::pfAgregaSuma(ruta);
    EXPECT_EQ(lee(ruta), kTablaChica + kSumaTablaChica);
    EXPECT_TRUE(package::fnValidaSuma(ruta));
}

TEST(ArchivoPlano, records_read_back_upper_cased_field_by_field) {
    testing::TempDir dir;
    std::string ruta = (dir / "Persona.txt").string();
    escribe_tabla_chica(ruta);
    package::pfAgregaSuma(ruta);
    const auto lineas = package::fnLineasPlano(lee(ruta));
    ASSERT_EQ(lineas.size(), 4u);
    EXPECT_EQ(package::fnCamposPlano(lineas[0]), (std::vector<std::string>{"AÑO", "PEÑA ÑANDÚ"}));
    EXPECT_EQ(package::fnCamposPlano(lineas[1]), (std::vector<std::string>{"X", ""}));
    // Blanks before the first field are trimmed with the line; inner ones stay.
    EXPECT_EQ(package::fnCamposPlano(lineas[2]), (std::vector<std::string>{"LEJOS  ", "1"}));
}

// A record's line is looked over several bytes at a time: a separator inside a field is refused,
// and a line end goes as a blank, wherever in the line they lie and however long the line is.
TEST(ArchivoPlano, a_separator_or_line_end_is_found_at_every_place_of_a_line) {
    testing::TempDir dir;
    const std::string con = (dir / "con.txt").string(), sin = (dir / "sin.txt").string();
    package::ArchivoPlano a(con, package::ArchivoPlano::Modo::Nuevo), b(sin, package::ArchivoPlano::Modo::Nuevo);
    for (std::size_t largo = 1; largo <= 40; ++largo)
        for (std::size_t en = 0; en < largo; ++en) {
            SCOPED_TRACE("field of " + std::to_string(largo) + ", at " + std::to_string(en));
            std::string campo(largo, 'a');
            campo[en] = '\x01';
            EXPECT_EQ(numero_error([&] { a.EscribeRegistro({"k", campo, "z"}); }), 5);
            for (const char salto : {'\r', '\n'}) {
                campo[en] = salto;
                a.EscribeRegistro({"k", campo, "z"});
                campo[en] = ' ';
                b.EscribeRegistro({"k", campo, "z"});
            }
        }
    a.Cierra();
    b.Cierra();
    EXPECT_EQ(lee(con), lee(sin));
    EXPECT_EQ(package::fnLineasPlano(lee(con)).size(), 2u * (40 * 41 / 2));
}

TEST(ArchivoPlano, appending_mode_adds_after_what_the_file_holds) {
    testing::TempDir dir;
    std::string ruta = (dir / "FORMULASEXC.txt").string();
    {
        package::ArchivoPlano a(ruta, package::ArchivoPlano::Modo::Agrega);
        a.EscribeRegistro({"Año", "Peña Ñandú"});
    }
    {
        package::ArchivoPlano a(ruta, package::ArchivoPlano::Modo::Agrega);
        a.EscribeLinea(std::string("x\x01\x01"));
        a.EscribeRegistro({"  lejos  ", "1"});
        a.Cierra();
        EXPECT_EQ(numero_error([&] { a.EscribeLinea("y"); }), 52);
    }
    EXPECT_EQ(lee(ruta), kTablaChica);
}

TEST(ArchivoPlano, field_holding_the_separator_is_refused_and_nothing_written) {
    testing::TempDir dir;
    const std::string ruta = (dir / "001.txt").string();
    package::ArchivoPlano a(ruta, package::ArchivoPlano::Modo::Nuevo);
    EXPECT_EQ(numero_error([&] { a.EscribeRegistro({"uno", std::string("do\x01s")}); }), 5);
    a.Cierra();
    EXPECT_EQ(lee(ruta), "");
}

TEST(ArchivoPlano, missing_folder_raises_the_file_error) {
    testing::TempDir dir;
    EXPECT_EQ(numero_error(
                  [&] { package::ArchivoPlano a((dir / "no/T001.txt").string(), package::ArchivoPlano::Modo::Nuevo); }),
              53);
}

TEST(ArchivoPlano, table_without_records_leaves_no_file) {
    testing::TempDir dir;
    std::string ruta = (dir / "Adirepr.txt").string();
    { package::ArchivoPlano a(ruta, package::ArchivoPlano::Modo::Nuevo); }
    ASSERT_TRUE(fs::exists(ruta));
    package::pfAgregaSuma(ruta);
    EXPECT_FALSE(fs::exists(ruta));
}

// A table of the package is made by its first record and ends with its check line; one that
// gets no record has no file, not even the earlier file of its name.
TEST(ArchivoPlano, a_table_is_made_by_its_first_record_and_ends_with_its_check_line) {
    testing::TempDir dir;
    const std::string ruta = (dir / "T001.txt").string();
    {
        package::ArchivoPlano a(ruta, package::ArchivoPlano::Modo::Tabla);
        EXPECT_FALSE(fs::exists(ruta));
        a.EscribeRegistro({"Año", "Peña Ñandú"});
        a.EscribeRegistro({"x", ""});
        a.EscribeRegistro({"  lejos  ", "1"});
        a.CierraConSuma();
        EXPECT_EQ(numero_error([&] { a.EscribeLinea("y"); }), 52);
    }
    EXPECT_EQ(lee(ruta), kTablaChica + kSumaTablaChica);
    {
        package::ArchivoPlano a(ruta, package::ArchivoPlano::Modo::Tabla);
        EXPECT_FALSE(fs::exists(ruta));
        a.CierraConSuma();
    }
    EXPECT_FALSE(fs::exists(ruta));
    EXPECT_EQ(numero_error(
                  [&] { package::ArchivoPlano a((dir / "no/T001.txt").string(), package::ArchivoPlano::Modo::Tabla); }),
              53);
}

// A table whose writer fails before its end, or that is closed without its check line, keeps
// every line written, also past the first piece gathered for the file, and no check line.
TEST(ArchivoPlano, a_table_left_unfinished_keeps_every_line_written) {
    testing::TempDir dir;
    const std::string ruta = (dir / "001.txt").string();
    std::string esperado;
    for (int i = 0; i < 12000; ++i) esperado += kTablaChica;  // about 400 KiB
    for (const bool cerrada : {false, true}) {
        SCOPED_TRACE(cerrada ? "closed" : "abandoned");
        {
            package::ArchivoPlano a(ruta, package::ArchivoPlano::Modo::Tabla);
            for (int i = 0; i < 12000; ++i) {
                a.EscribeRegistro({"Año", "Peña Ñandú"});
                a.EscribeRegistro({"x", ""});
                a.EscribeRegistro({"  lejos  ", "1"});
            }
            if (cerrada) a.Cierra();
        }
        EXPECT_EQ(lee(ruta), esperado);
    }
}

// A table's lines reach its file in pieces, a large table's on a thread of its own: a full disk
// is reported (error 61) whichever piece it stops, and never ends as a table written.
TEST(ArchivoPlano, a_table_the_disk_cannot_hold_is_reported) {
    testing::TempDir dir;
    struct Caso {
        const char* nombre;
        int registros;
        bool llena;  // the disk is full from the start
    };
    const Caso casos[] = {
        {"megabytes of lines, past the disk's end", 30000, false},
        {"a few lines on a full disk, written at the close", 3, true},
        {"megabytes of lines on a full disk", 30000, true},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        testing::DiscoLleno disco(dir / caso.nombre);
        if (!disco.montado()) GTEST_SKIP() << "no disk of its own can be mounted here";
        if (caso.llena) disco.llena();
        bool cerrada = false;
        EXPECT_EQ(numero_error([&] {
                      package::ArchivoPlano a((dir / caso.nombre / "001.txt").string(),
                                              package::ArchivoPlano::Modo::Tabla);
                      for (int i = 0; i < caso.registros; ++i)
                          a.EscribeRegistro({"Año " + std::to_string(i), "Peña Ñandú"});
                      a.CierraConSuma();
                      cerrada = true;
                  }),
                  61);
        EXPECT_FALSE(cerrada);
    }
}

// A table sums its lines as it writes them; its file must be the one that the closed file plus
// pfAgregaSuma gives, whatever the lines hold, and it must fail where that fails.
TEST(ArchivoPlano, a_table_ends_as_the_closed_file_plus_its_added_check_line) {
    struct Caso {
        const char* nombre;
        std::vector<std::string> lineas;
    };
    const std::string larga(40000, 'a');
    // Megabytes of lines, which a table sums on a thread of its own piece after piece.
    std::vector<std::string> muchas;
    for (int k = 0; k < 30000; ++k)
        muchas.push_back("renglon " + std::to_string(k) + "\x01" + std::string(k % 97, 'a' + k % 26) + "\x01");
    auto con = [&](std::vector<std::string> antes, std::vector<std::string> despues) {
        antes.insert(antes.end(), muchas.begin(), muchas.end());
        antes.insert(antes.end(), despues.begin(), despues.end());
        return antes;
    };
    const Caso casos[] = {
        {"plain lines", {"uno\x01", "dos\x01tres\x01"}},
        {"a CR inside a line splits it", {"a\rb", "c\r\nd", "e\r"}},
        {"empty and blank lines", {"", "   ", "x"}},
        {"a line the check cannot sum", {"x", larga, "y"}},
        {"a long line after a split", {"z\r" + larga}},
        {"the longest line it can sum", {std::string(32767, 'q')}},
        {"many lines", con({}, {})},
        {"many lines, then one the check cannot sum", con({}, {larga, "y"})},
        {"one the check cannot sum, then many lines", con({"x", larga}, {})},
        {"many lines with CRs inside, then a short one", con({"a\rb"}, {"c\r", "fin"})},
    };
    testing::TempDir dir;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        const std::string cerrado = (dir / "cerrado.txt").string(), tabla = (dir / "tabla.txt").string();
        {
            package::ArchivoPlano a(cerrado, package::ArchivoPlano::Modo::Nuevo);
            for (const auto& l : caso.lineas) a.EscribeLinea(l);
        }
        std::string r = cerrado;
        const bool sumado = package::pfAgregaSuma(r);
        const long error = numero_error([&] {
            package::ArchivoPlano a(tabla, package::ArchivoPlano::Modo::Tabla);
            for (const auto& l : caso.lineas) a.EscribeLinea(l);
            a.CierraConSuma();
        });
        EXPECT_EQ(error, sumado ? 0 : 75);
        EXPECT_EQ(lee(tabla), lee(cerrado));
    }
}

TEST(FlatLines, lines_end_at_cr_with_an_optional_lf) {
    struct Caso {
        std::string bytes;
        std::vector<std::string> lineas;
    };
    const Caso casos[] = {
        {"", {}},
        {"abc", {"abc"}},
        {"abc\r\n", {"abc"}},
        {"abc\r\n\r\n", {"abc", ""}},
        {"a\rb", {"a", "b"}},
        {"a\nb\r\n12345", {"a\nb", "12345"}},
        {"\r\n", {""}},
    };
    for (const auto& c : casos) EXPECT_EQ(package::fnLineasPlano(c.bytes), c.lineas) << c.bytes;
}

TEST(LineaSuma, golden_values_fix_the_constants) {
    std::string todos;
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 256; ++c) todos += static_cast<char>(c);
    struct Caso {
        std::vector<std::string> lineas;
        std::string suma;
    };
    const Caso casos[] = {
        {{}, "00000"},
        {{"00000"}, "98088"},
        {{"ABCD"}, "00043"},
        // Positions restart at every line: the same text split differently sums differently.
        {{"AB", "CD"}, "88180"},
        {{todos}, "28661"},
        // The longest line that can be summed; its accumulators pass the halving limit.
        {{std::string(32767, 'Z')}, "40460"},
    };
    for (const auto& c : casos) EXPECT_EQ(package::LineaSuma(c.lineas), c.suma) << c.lineas.size();
}

// The check digits as the constants define them: at each position p of a line, each accumulator
// adds p * (c + sumando), taken in double and rounded to single precision, once for each of its
// classes that divides p; the digits are taken after every line of many lines of every kind of
// byte, long enough that the accumulators reach the sizes where single precision rounds.
TEST(LineaSuma, digits_are_those_of_single_precision_sums_rounded_through_double) {
    const auto& accs = package::kAcumuladoresSuma;
    float acumulado[5] = {};
    const auto digitos = [&] {
        std::string d;
        for (size_t a = 0; a < accs.size(); ++a) {
            float v = acumulado[a];
            while (static_cast<double>(v) > 2147483646.0) v = v / 2.0f;
            d += static_cast<char>('0' + std::lrint(v / static_cast<float>(accs[a].divisor)) % 10);
        }
        return d;
    };
    std::mt19937 azar(20081231);
    std::vector<std::string> lineas;
    for (int i = 0; i < 120; ++i) {
        std::string linea(azar() % (i % 10 == 0 ? 32768 : 3000), '\0');
        for (char& c : linea) c = i % 3 == 0 ? '\xff' : static_cast<char>(azar());
        for (size_t k = 0; k < linea.size(); ++k) {
            const double p = static_cast<double>(k + 1);
            const int c = static_cast<unsigned char>(linea[k]);
            for (size_t a = 0; a < accs.size(); ++a)
                for (const int clase : {accs[a].clase1, accs[a].clase2})
                    if ((k + 1) % static_cast<size_t>(clase) == 0)
                        acumulado[a] = static_cast<float>(acumulado[a] + p * (c + accs[a].sumando));
        }
        lineas.push_back(std::move(linea));
        ASSERT_EQ(package::LineaSuma(lineas), digitos()) << "after line " << i;
    }
}

TEST(LineaSuma, line_longer_than_32767_characters_overflows) {
    testing::TempDir dir;
    EXPECT_EQ(numero_error([] { package::LineaSuma({std::string(32768, 'A')}); }), 6);
    std::string ruta = (dir / "001.txt").string();
    escribe(ruta, std::string(32768, 'A') + "\r\n");
    package::pfAgregaSuma(ruta);
    EXPECT_EQ(lee(ruta).size(), 32770u);  // no check line added
    escribe(ruta, std::string(32768, 'A') + "\r\n00000");
    EXPECT_EQ(numero_error([&] { package::fnValidaSuma(ruta); }), 6);
}

TEST(ValidaSuma, files_that_are_not_what_was_written_are_refused) {
    struct Caso {
        const char* nombre;
        std::string bytes;
        bool valido;
    };
    const Caso casos[] = {
        {"as written", kTablaChica + kSumaTablaChica, true},
        {"trailing line end after the check line", kTablaChica + kSumaTablaChica + "\r\n", true},
        {"only 00000", "00000", true},
        {"only another line", "12345", false},
        {"empty file", "", false},
        {"a character altered", "\xd9\xc5" + kTablaChica.substr(2) + kSumaTablaChica, false},
        {"a line removed", kTablaChica.substr(17) + kSumaTablaChica, false},
        {"a line added", kTablaChica + "\x65\r\n" + kSumaTablaChica, false},
        {"check line edited", kTablaChica + "31682", false},
        {"line joined to the check line", kTablaChica + kSumaTablaChica + "\x65\xe7\r\n", false},
        {"line after the check line", kTablaChica + kSumaTablaChica + "\r\n\x65\xe7\r\n", false},
    };
    testing::TempDir dir;
    const std::string ruta = (dir / "Empresa.txt").string();
    for (const auto& c : casos) {
        escribe(ruta, c.bytes);
        EXPECT_EQ(package::fnValidaSuma(ruta), c.valido) << c.nombre;
    }
}

TEST(ValidaSuma, missing_file_raises_to_the_caller) {
    testing::TempDir dir;
    EXPECT_EQ(numero_error([&] { package::fnValidaSuma((dir / "Despacho.txt").string()); }), 53);
}

TEST(AgregaSuma, finds_the_file_without_regard_to_case) {
    testing::TempDir dir;
    escribe(dir / "EMPRESA.TXT", kTablaChica);
    std::string ruta = (dir / "Empresa.txt").string();
    package::pfAgregaSuma(ruta);
    EXPECT_EQ(lee(dir / "EMPRESA.TXT"), kTablaChica + kSumaTablaChica);
}

}  // namespace
}  // namespace korvel
