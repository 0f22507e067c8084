// The package's header and trailer records: layouts, the substitution, writing them around a
// package and reading the trailer back.
#include "package/generation/encabezado.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "common/base_lock.h"
#include "package/tests/package_fixture.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/zip/zip_archive.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::EntornoPaquete;

// One field of a record: where it starts, its width and the text it must hold (before the
// header's substitution); the rest of its width keeps the record's fill.
struct Celda {
    const char* campo;
    std::size_t posicion;
    std::size_t ancho;
    std::string texto;  // UTF-8
};

// The record that a layout table describes: the fill, each field placed, then the fixed marks.
std::string arma(std::size_t largo, char relleno, const std::vector<Celda>& celdas,
                 const std::vector<std::pair<std::size_t, std::string>>& fijos, bool invierte) {
    std::string r(largo, relleno);
    for (const auto& c : celdas) {
        std::string bytes = text::utf8_to_cp1252(c.texto);
        EXPECT_LE(bytes.size(), c.ancho) << c.campo;
        if (invierte) bytes = package::Invierte(c.texto);
        r.replace(c.posicion - 1, bytes.size(), bytes);
    }
    for (const auto& [p, t] : fijos) r.replace(p - 1, t.size(), t);
    return r;
}

std::vector<std::pair<std::size_t, std::string>> marcas_encabezado() {
    std::vector<std::pair<std::size_t, std::string>> m;
    for (std::size_t p : {14, 33, 50, 52, 57, 108, 110, 115, 121, 135, 226, 229, 232, 240, 242}) m.push_back({p, "|"});
    m.push_back({233, "       "});
    m.push_back({241, "\x0c"});
    return m;
}

std::vector<std::pair<std::size_t, std::string>> marcas_final() {
    std::vector<std::pair<std::size_t, std::string>> m;
    for (std::size_t p : {14, 33, 50, 52, 57, 60, 109, 111, 116, 122, 136, 227, 230, 233, 241, 243, 245, 247})
        m.push_back({p, "|"});
    m.push_back({242, "1"});
    m.push_back({246, "\x0c"});
    return m;
}

package::CamposDictamen completo() {
    package::CamposDictamen d;
    d.sRfcContribuyente = "GOMJ800101AB1";
    d.sCurpContribuyente = "GOMJ800101HDFRRN09";
    d.sFecIni = "01012008";
    d.sFecFin = "31122008";
    d.sDico = "Obligado";
    d.sEjercicio = "2008";
    d.sTipoDictamen = "01";
    d.sAutoridad = "1";
    d.sConsedo = "S";
    d.sContra = "No";
    d.sContr = "S";
    d.sResRepresentante = "N";
    d.sRegContador = "123456";
    d.sRfcContador = "PELM700202CD2";
    d.sNomContribuyente = "Peña y Asociados, S.A. de C.V.";
    d.sAlaf = "82";
    d.sContribEspecial = "3";
    return d;
}

// A company: 12-character RFC stored with a leading "-", no CURP, a one-digit office code, a
// name longer than its field (with accented letters inside the cut).
package::CamposDictamen empresa() {
    package::CamposDictamen d = completo();
    d.sRfcContribuyente = "-BC010101XY9";
    d.sCurpContribuyente = "";
    d.sAlaf = "5";
    d.sNomContribuyente = std::string(85, 'x') + "ÁÉÍÓÚÑ la cola";
    d.sContribEspecial = "";
    return d;
}

TEST(Invierte, every_character_becomes_one_letter_or_digit) {
    EXPECT_EQ(package::Invierte("AZ09"), "UP26");
    EXPECT_EQ(package::Invierte("Ñ"), "7");
    EXPECT_EQ(package::Invierte(std::string(1, '\0')), "U");
    std::string todos;
    for (int c = 0; c < 256; ++c) todos += static_cast<char>(c);
    const std::string r = package::Invierte(text::cp1252_to_utf8(todos));
    ASSERT_EQ(r.size(), 256u);
    for (char c : r) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << int(c);
}

TEST(EncabezadoDic, fields_are_substituted_in_place_and_the_rest_keeps_code_0) {
    struct Caso {
        const char* nombre;
        package::CamposDictamen campos;
        std::string ordinal;
        std::vector<Celda> celdas;
    };
    const Caso casos[] = {
        {"person",
         completo(),
         "9",
         {{"RFC", 1, 13, "GOMJ800101AB1"},
          {"CURP", 15, 18, "GOMJ800101HDFRRN09"},
          {"period", 34, 16, "0101200831122008"},
          {"obliged", 51, 1, "O"},
          {"year", 53, 4, "2008"},
          {"type", 58, 50, "01"},
          {"authority", 109, 1, "1"},
          {"flags", 111, 4, "SNSN"},
          {"registration", 116, 5, "12345"},
          {"accountant", 122, 13, "PELM700202CD2"},
          {"name", 136, 90, "Peña y Asociados, S.A. de C.V."},
          {"office", 227, 2, "82"},
          {"ordinal", 230, 2, "09"}}},
        {"company, no CURP, unknown ordinal",
         empresa(),
         "",
         {{"RFC", 1, 13, "_BC010101XY9"},
          {"period", 34, 16, "0101200831122008"},
          {"obliged", 51, 1, "O"},
          {"year", 53, 4, "2008"},
          {"type", 58, 50, "01"},
          {"authority", 109, 1, "1"},
          {"flags", 111, 4, "SNSN"},
          {"registration", 116, 5, "12345"},
          {"accountant", 122, 13, "PELM700202CD2"},
          {"name", 136, 90, std::string(85, 'x') + "ÁÉÍÓÚ"},
          {"office", 227, 2, "05"}}},
    };
    for (const auto& c : casos) {
        const std::string r = package::fnArmaEncabezadoDic(c.campos, c.ordinal);
        ASSERT_EQ(r.size(), package::kLargoEncabezadoDic);
        EXPECT_EQ(r, arma(package::kLargoEncabezadoDic, '\0', c.celdas, marcas_encabezado(), true)) << c.nombre;
    }
    const std::string r = package::fnArmaEncabezadoDic(empresa(), "");
    EXPECT_EQ(r[12], '\0');                              // 12-character RFC
    EXPECT_EQ(r.substr(59, 48), std::string(48, '\0'));  // 60-107 always fill
}

TEST(EncabezadoF, fields_are_placed_plain_and_the_rest_keeps_blanks) {
    struct Caso {
        const char* nombre;
        package::CamposDictamen campos;
        std::string nombreTipo, ordinal, version;
        std::vector<Celda> celdas;
    };
    const Caso casos[] = {
        {"person",
         completo(),
         "Dictamen fiscal de estados financieros para efectos fiscales, largo",
         "9",
         "08.1.04",
         {{"RFC", 1, 13, "GOMJ800101AB1"},
          {"CURP", 15, 18, "GOMJ800101HDFRRN09"},
          {"period", 34, 16, "0101200831122008"},
          {"obliged", 51, 1, "O"},
          {"year", 53, 4, "2008"},
          {"type", 58, 2, "01"},
          {"type name", 61, 48, "Dictamen fiscal de estados financieros para efec"},
          {"authority", 110, 1, "1"},
          {"flags", 112, 4, "SNSN"},
          {"registration", 117, 5, "12345"},
          {"accountant", 123, 13, "PELM700202CD2"},
          {"name", 137, 90, "Peña y Asociados, S.A. de C.V."},
          {"office", 228, 2, "82"},
          {"ordinal", 231, 2, "09"},
          {"version", 234, 7, "08.1.04"},
          {"special", 244, 1, "3"}}},
        {"company, no CURP, unknown ordinal",
         empresa(),
         "Estados financieros",
         "",
         ".1.00",
         {{"RFC", 1, 13, "_BC010101XY9"},
          {"period", 34, 16, "0101200831122008"},
          {"obliged", 51, 1, "O"},
          {"year", 53, 4, "2008"},
          {"type", 58, 2, "01"},
          {"type name", 61, 48, "Estados financieros"},
          {"authority", 110, 1, "1"},
          {"flags", 112, 4, "SNSN"},
          {"registration", 117, 5, "12345"},
          {"accountant", 123, 13, "PELM700202CD2"},
          {"name", 137, 90, std::string(85, 'x') + "ÁÉÍÓÚ"},
          {"office", 228, 2, "05"},
          {"version", 234, 7, ".1.00"}}},
    };
    for (const auto& c : casos) {
        const std::string r = package::fnArmaEncabezadoF(c.campos, c.nombreTipo, c.ordinal, c.version);
        ASSERT_EQ(r.size(), package::kLargoEncabezadoF);
        EXPECT_EQ(r, arma(package::kLargoEncabezadoF, ' ', c.celdas, marcas_final(), false)) << c.nombre;
    }
}

TEST(EncabezadoF, version_field_takes_parts_of_each_number) {
    EXPECT_EQ(package::fnVersionEncabezado("2008", "1", "4"), "08.1.04");
    EXPECT_EQ(package::fnVersionEncabezado("2008", "12", "150"), "08.1.15");
    EXPECT_EQ(package::fnVersionEncabezado("0", "1", "0"), ".1.00");
}

// A package body of exactly two 500-byte blocks.
std::string cuerpo() {
    std::string b = "PK\x03\x04";
    for (int k = 0; b.size() < 1000; ++k) b += static_cast<char>(k * 7);
    return b;
}

TEST(AgregaEncabezado, puts_the_header_in_front_and_removes_its_work_file) {
    EntornoPaquete e;
    const std::string paquete = e.ruta("PLANO/DCMORVZI.DIC");
    EntornoPaquete::escribe(paquete, cuerpo());
    EntornoPaquete::escribe(e.ruta("PLANO/UNO.TXT"), "viejo");
    ASSERT_TRUE(package::AgregaEncabezado(completo(), paquete));
    EXPECT_EQ(EntornoPaquete::lee(paquete), package::fnArmaEncabezadoDic(completo(), "9") + cuerpo());
    EXPECT_FALSE(fs::exists(e.ruta("PLANO/UNO.TXT")));
    EXPECT_FALSE(fs::exists(e.ruta("PLANO/Uno.Txt")));
}

TEST(AgregaEncabezado, package_beyond_the_block_count_is_refused) {
    EntornoPaquete e;
    const std::string paquete = e.ruta("PLANO/DCMORVZI.DIC");
    struct Caso {
        std::uintmax_t largo;
        bool hecho;
    };
    for (const Caso c : {Caso{16383499, true}, Caso{16383500, false}}) {
        { std::ofstream(paquete, std::ios::binary | std::ios::trunc); }
        fs::resize_file(paquete, c.largo);
        EXPECT_EQ(package::AgregaEncabezado(completo(), paquete), c.hecho) << c.largo;
        if (c.hecho) {
            EXPECT_EQ(fs::file_size(paquete), c.largo + package::kLargoEncabezadoDic);
        } else {
            // The error leaves the files as it found them: the body in the work file.
            EXPECT_EQ(fs::file_size(e.ruta("PLANO/Uno.Txt")), c.largo);
        }
    }
}

TEST(AgregaEncabezado, missing_package_gives_false_without_a_log_line) {
    EntornoPaquete e;
    EXPECT_FALSE(package::AgregaEncabezado(completo(), e.ruta("PLANO/DCMORVZI.DIC")));
    EXPECT_FALSE(package::AgregaEncabezadoF(completo(), e.ruta("PLANO/DCMORVZI.DIC")));
    EXPECT_FALSE(fs::exists(e.ruta("PLANO/DCMORVZI.DIC")));
    EXPECT_EQ(e.log(), "");
}

TEST(AgregaEncabezadoF, appends_the_coded_trailer_that_reads_back) {
    EntornoPaquete e;
    const std::string paquete = e.ruta("PLANO/DCMORVZI.DIC");
    EntornoPaquete::escribe(paquete, cuerpo());
    ASSERT_TRUE(package::AgregaEncabezadoF(completo(), paquete));
    const std::string bytes = EntornoPaquete::lee(paquete);
    ASSERT_EQ(bytes.size(), cuerpo().size() + package::kLargoEncabezadoF);
    EXPECT_EQ(bytes.substr(0, cuerpo().size()), cuerpo());
    EXPECT_FALSE(fs::exists(e.ruta("PLANO/Dos.Txt")));

    const std::string t = package::ObtenEncabezadoF(paquete);
    ASSERT_EQ(text::len(t), 247);
    // The trailer reads back upper-cased; the layout itself is fixed by the table above.
    EXPECT_EQ(text::mid(t, 1, 60), "GOMJ800101AB1|GOMJ800101HDFRRN09|0101200831122008|O|2008|01|");
    EXPECT_EQ(text::mid(t, 137, 30), "PEÑA Y ASOCIADOS, S.A. DE C.V.");
    EXPECT_EQ(text::mid(t, 241, 7), "|1|3|\x0c|");
    EXPECT_TRUE(package::ValidaEncabezado(paquete));
}

TEST(AgregaEncabezadoF, blank_type_or_office_leaves_the_package_untouched) {
    EntornoPaquete e;
    const std::string paquete = e.ruta("PLANO/DCMORVZI.DIC");
    EntornoPaquete::escribe(paquete, cuerpo());
    package::CamposDictamen sin_tipo = completo();
    sin_tipo.sTipoDictamen = "  ";
    package::CamposDictamen sin_alaf = completo();
    sin_alaf.sAlaf = "";
    EXPECT_FALSE(package::AgregaEncabezadoF(sin_tipo, paquete));
    EXPECT_FALSE(package::AgregaEncabezadoF(sin_alaf, paquete));
    EXPECT_EQ(EntornoPaquete::lee(paquete), cuerpo());
}

// The package written whole in one go holds the bytes of the archive passed through the header
// and the trailer one after the other, and fails where they fail.
TEST(EscribePaquete, writes_what_the_header_and_trailer_steps_leave) {
    EntornoPaquete e;
    package::CamposDictamen sin_tipo = completo();
    sin_tipo.sTipoDictamen = "  ";
    package::CamposDictamen sin_alaf = completo();
    sin_alaf.sAlaf = "";
    struct Caso {
        const char* nombre;
        package::CamposDictamen campos;
        const std::string* cuerpo;
        bool hecho;
    };
    const std::string normal = cuerpo();
    const Caso casos[] = {
        {"complete", completo(), &normal, true},
        {"blank type", sin_tipo, &normal, false},
        {"blank office", sin_alaf, &normal, false},
    };
    for (const Caso& c : casos) {
        const std::string pasos = e.ruta("PLANO/PASOS.DIC"), entero = e.ruta("PLANO/DCMORVZI.DIC");
        EntornoPaquete::escribe(pasos, *c.cuerpo);
        const bool por_pasos = package::AgregaEncabezado(c.campos, pasos) &&
                               package::AgregaEncabezadoF(c.campos, pasos, "DICTAMEN FISCAL");
        EXPECT_EQ(por_pasos, c.hecho) << c.nombre;
        EXPECT_EQ(package::EscribePaquete(c.campos, *c.cuerpo, entero, "DICTAMEN FISCAL"), c.hecho) << c.nombre;
        EXPECT_EQ(EntornoPaquete::lee(entero), EntornoPaquete::lee(pasos)) << c.nombre;
        if (c.hecho) EXPECT_TRUE(package::ValidaEncabezado(entero)) << c.nombre;
        fs::remove(entero);
    }
}

// The trailer's copy takes the header and the archive together, so the archive may take the
// limit less the header. One byte more refuses the package, writing nothing, and tells the user
// the limit, the size and the tables that fill it.
TEST(EscribePaquete, a_package_beyond_the_block_count_is_refused_and_told) {
    EntornoPaquete e;
    test_support::ScriptedInteraction usuario;
    usuario.progress_visible = true;
    const std::string ruta = e.ruta("PLANO/DCMORVZI.DIC");
    const std::size_t cabe = package::kLimitePaquete - package::kLargoEncabezadoDic;
    struct Caso {
        std::size_t largo;
        bool hecho;
    };
    for (const Caso c : {Caso{cabe, true}, Caso{cabe + 1, false}}) {
        if (!c.hecho) usuario.answer_message(vbOK, "el límite es de 16,383,499 bytes");
        EXPECT_EQ(package::EscribePaquete(completo(), std::string(c.largo, 'Z'), ruta, "DICTAMEN FISCAL"), c.hecho)
            << c.largo;
        EXPECT_EQ(fs::exists(ruta), c.hecho) << c.largo;
        if (c.hecho) EXPECT_EQ(fs::file_size(ruta), package::kLimitePaquete + package::kLargoEncabezadoF);
        fs::remove(ruta);
    }

    // A real archive: the message names its tables by the room they take, largest first.
    std::mt19937_64 azar(11);
    std::string ruido(cabe / 8 * 8, '\0');
    for (std::size_t i = 0; i < ruido.size(); i += 8) {
        const std::uint64_t x = azar();
        std::memcpy(ruido.data() + i, &x, 8);
    }
    EntornoPaquete::escribe(e.ruta("PLANO/012.txt"), ruido);
    EntornoPaquete::escribe(e.ruta("PLANO/Empresa.txt"), std::string(5000, 'E'));
    const std::string archivo =
        zip::archive_bytes_under({e.ruta("PLANO/Empresa.txt"), e.ruta("PLANO/012.txt")}, "PLANO/", zip::Level::Fast);
    ASSERT_FALSE(package::PaqueteCabe(archivo.size()));
    usuario.answer_message(vbOK, "012.txt (");
    EXPECT_FALSE(package::EscribePaquete(completo(), archivo, ruta, "DICTAMEN FISCAL"));
    EXPECT_FALSE(fs::exists(ruta));
    ASSERT_EQ(usuario.boxes().size(), 2u);
    const std::string& aviso = usuario.boxes().back().prompt;
    EXPECT_EQ(usuario.boxes().back().icon, MsgIcon::Critical);
    EXPECT_NE(
        aviso.find(text::format(Variant(static_cast<double>(archivo.size() + package::kLargoEncabezadoDic)), "#,##0") +
                   " bytes"),
        std::string::npos)
        << aviso;
    EXPECT_LT(aviso.find("012.txt"), aviso.find("Empresa.txt")) << aviso;
    EXPECT_NE(e.log().find("clsGeneraDic:EscribePaquete"), std::string::npos);
    ASSERT_FALSE(usuario.progress_calls.empty());
    EXPECT_EQ(usuario.progress_calls.back().texto, aviso);
}

TEST(fnAvisoPaqueteGrande, gives_the_size_the_limit_and_at_most_five_tables_by_room) {
    std::vector<zip::StoredMember> miembros;
    for (int i = 1; i <= 7; ++i) miembros.push_back({"PLANO/" + std::to_string(i) + ".txt", 1000u * i, 3000u * i});
    const std::string aviso = package::fnAvisoPaqueteGrande(20'000'000, miembros);
    EXPECT_EQ(aviso,
              "El archivo del dictamen no se puede generar: su encabezado y su información comprimida ocupan "
              "20,000,242 bytes y el límite es de 16,383,499 bytes. Las tablas que más ocupan: 7.txt (7,000 bytes "
              "de 21,000 bytes), 6.txt (6,000 bytes de 18,000 bytes), 5.txt (5,000 bytes de 15,000 bytes), 4.txt "
              "(4,000 bytes de 12,000 bytes), 3.txt (3,000 bytes de 9,000 bytes).");
    EXPECT_EQ(package::fnAvisoPaqueteGrande(20'000'000, {}).find("tablas"), std::string::npos);
}

TEST(ValidaEncabezado, files_without_a_trailer_fail) {
    EntornoPaquete e;
    EntornoPaquete::escribe(e.ruta("sin.dic"), cuerpo());
    EntornoPaquete::escribe(e.ruta("corto.dic"), common::fnCodifica("|\x0c|", 1));
    EXPECT_FALSE(package::ValidaEncabezado(e.ruta("sin.dic")));
    EXPECT_FALSE(package::ValidaEncabezado(e.ruta("corto.dic")));
    EXPECT_FALSE(package::ValidaEncabezado(e.ruta("falta.dic")));
}

TEST(ObtenEncabezadoF, missing_file_is_logged_and_gives_empty_text) {
    EntornoPaquete e;
    EXPECT_EQ(package::ObtenEncabezadoF(e.ruta("falta.dic")), "");
    EXPECT_NE(e.log().find("clsGeneraDic:ObtenEncabezadoF\t53\t"), std::string::npos) << e.log();
}

}  // namespace
}  // namespace korvel
