#include "package/signature/nombre_sb2.h"

#include <cmath>

#include "common/log.h"
#include "package/generation/binary_files.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"

namespace korvel::package {

namespace {

struct Combinacion {
    const char* marcas;
    const char* clave;
};
// How the two signatures were made, from their marks.
constexpr Combinacion kCombinaciones[] = {{"11", "1"}, {"12", "2"}, {"21", "3"}, {"22", "4"}};

// The day number of a date: the date's day of the year or one less, as the authority's file
// names count it.
std::string numero_dia(const std::string& ddmmyyyy) {
    const std::string fecha =
        text::mid(ddmmyyyy, 1, 2) + "/" + text::mid(ddmmyyyy, 3, 2) + "/" + text::mid(ddmmyyyy, 5, 4);
    const OleDate d = text::cdate(Variant(fecha));
    const int y = text::date_parts(d).year;
    const double v = (d.serial / 365.255 - (y - 1900)) * 365.255;
    return text::format(Variant(std::floor(v)), "000");
}

}  // namespace

bool EsClaveDeRegistro(const std::string& rfc) {
    for (std::size_t i = 0; i < rfc.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(rfc[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '&') continue;
        if (c == 0xC3 && i + 1 < rfc.size() && static_cast<unsigned char>(rfc[i + 1]) == 0x91) {  // Ñ
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

std::string ObtenNombreSB2(const std::string& folioFirma) {
    try {
        std::string rfc = text::trim(text::mid(folioFirma, 1, 13));
        if (!EsClaveDeRegistro(rfc)) throw vb_error(5, "RFC " + rfc);
        if (text::len(rfc) != 13) rfc = "_" + rfc;
        const std::string anio = text::mid(folioFirma, 37, 2);
        const std::string situacion = text::mid(folioFirma, 33, 1);
        if (!EsClaveDeRegistro(anio) || !EsClaveDeRegistro(situacion))
            throw vb_error(5, "Ejercicio " + anio + " situacion " + situacion);
        const std::string dia = numero_dia(text::mid(folioFirma, 39, 8));
        const std::string marcas = text::mid(folioFirma, 27, 2);
        std::string combinacion;
        for (const auto& c : kCombinaciones)
            if (marcas == c.marcas) combinacion = c.clave;
        return rfc + anio + dia + combinacion + situacion + ".SB2";
    } catch (const std::exception& e) {
        common::log_error("ModWeb:ObtenNombreSB2", e);
        return "";
    }
}

}  // namespace korvel::package
