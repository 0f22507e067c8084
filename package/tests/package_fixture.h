#pragma once
// A scratch program folder for the package tests: gsRutaInstalacion and gsRutaPlano point into
// it (with PLANO/ and dePlano/ made), and are restored afterwards.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "common/base_lock.h"
#include "common/globals.h"
#include "package/generation/encabezado.h"
#include "platform/settings/settings.h"
#include "platform/text/cp1252.h"
#include "testing/temp_dir.h"

namespace korvel::testing {

class EntornoPaquete {
public:
    EntornoPaquete() : instalacion_(common::gsRutaInstalacion), plano_(common::gsRutaPlano) {
        common::gsRutaInstalacion = dir_.path().string() + "/";
        common::gsRutaPlano = common::gsRutaInstalacion + "PLANO/";
        std::filesystem::create_directory(dir_ / "PLANO");
        std::filesystem::create_directory(dir_ / "DePlano");
        set_settings_folder(dir_ / "config");
    }
    ~EntornoPaquete() {
        set_settings_folder({});
        common::gsRutaInstalacion = instalacion_;
        common::gsRutaPlano = plano_;
    }
    EntornoPaquete(const EntornoPaquete&) = delete;
    EntornoPaquete& operator=(const EntornoPaquete&) = delete;

    std::string ruta(const std::string& nombre) const { return (dir_ / nombre).string(); }
    std::string log() const { return lee(dir_ / "Korvel.Log"); }

    static std::string lee(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void escribe(const std::filesystem::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }

private:
    TempDir dir_;
    std::string instalacion_;
    std::string plano_;
};

// The header and the coded trailer of a package of a 2008 type-1 report, to frame an archive of
// a test as a package.
inline std::pair<std::string, std::string> marco_de_paquete() {
    package::CamposDictamen c;
    c.sRfcContribuyente = "AAA010101AA1";
    c.sFecIni = "01012008";
    c.sFecFin = "31122008";
    c.sDico = "O";
    c.sEjercicio = "2008";
    c.sTipoDictamen = "01";
    c.sAutoridad = "1";
    c.sNomContribuyente = "Acme";
    c.sAlaf = "82";
    c.sContribEspecial = "0";
    std::string cola =
        common::fnCodifica(text::cp1252_to_utf8(package::fnArmaEncabezadoF(c, "Tipo", "01", "08.1.04")), 1);
    cola.resize(package::kLargoEncabezadoF, ' ');
    return {package::fnArmaEncabezadoDic(c, "01"), cola};
}

// Writes at `ruta` a package of a 2008 type-1 report whose header and trailer name the taxpayer
// PEJJ800101AAA and the accountant PELM700202CD2, the signers of the signature fixtures. False
// when its trailer could not be added. `relleno` more bytes, that no compression shrinks, make
// the archive part as large as a real report's.
inline bool escribe_paquete_a_firmar(const std::string& ruta, std::size_t relleno = 0) {
    package::CamposDictamen d;
    d.sRfcContribuyente = "PEJJ800101AAA";
    d.sRfcContador = "PELM700202CD2";
    d.sFecIni = "01012008";
    d.sFecFin = "31122008";
    d.sDico = "O";
    d.sEjercicio = "2008";
    d.sTipoDictamen = "01";
    d.sAutoridad = "2";
    d.sAlaf = "61";
    d.sContribEspecial = "0";
    std::string archivo = "PK\x03\x04 el archivo del dictamen";
    for (uint32_t x = 12345; relleno > 0; --relleno) {
        x = x * 1103515245u + 12345u;
        archivo += static_cast<char>(x >> 24);
    }
    EntornoPaquete::escribe(ruta, package::fnArmaEncabezadoDic(d, "01") + archivo);
    return package::AgregaEncabezadoF(d, ruta);
}

}  // namespace korvel::testing
