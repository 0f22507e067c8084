#include "common/annex_columns.h"

#include <cctype>

#include "common/base_lock.h"
#include "common/log.h"
#include "common/program_names.h"
#include "common/text_utils.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"

namespace korvel::common {

using namespace text;

namespace {

struct Ancho {
    int codigo;
    int32_t ancho;
};

constexpr Ancho kAnchos[] = {
    {1, 15},  {2, 100},  {3, 40},   {4, 40},  {5, 10},  {6, 2},   {7, 13},   {8, 7},
    {9, 70},  {11, 15},  {13, 10},  {16, 13}, {17, 19}, {19, 15}, {20, 15},  {22, 255},
    {33, 80}, {34, 100}, {35, 100}, {36, 50}, {37, 20}, {38, 40}, {39, 100}, {40, 2},
};

bool solo_alfanumerico(const std::string& s) {
    for (unsigned char c : s)
        if (!std::isalnum(c)) return false;
    return true;
}

}  // namespace

std::string ruta_catalogo(const std::string& ejercicio) {
    return path_in(fnRutaAplicacion(), catalogue_name(ejercicio));
}

int16_t CargaYCuenta(CodigosColumna& codigos, const std::string& ejercicio, int16_t tipo, const std::string& sufijo) {
    try {
        BaseAbierta base(ruta_catalogo(ejercicio));
        const int16_t cuenta = CargaYCuenta(codigos, *base, tipo, sufijo);
        base.close();
        return cuenta;
    } catch (const std::exception& e) {
        log_error("ModConver:CargaYCuenta", e);
    }
    return 0;
}

int16_t CargaYCuenta(CodigosColumna& codigos, db::Database& catalogo, int16_t tipo, const std::string& sufijo) {
    int16_t cuenta = 0;
    try {
        if (!solo_alfanumerico(sufijo)) throw VbError(3078, "Nombre de tabla no válido: " + sufijo);
        const std::string tabla = "C" + format(Variant(tipo), "000") + sufijo;
        db::Recordset rs = catalogo.open_recordset("SELECT * FROM " + tabla);
        while (!rs.eof()) {
            if (cuenta + 1 >= static_cast<int>(codigos.size())) throw vb_error(9);
            codigos[cuenta + 1] = cint(rs.field(1));
            ++cuenta;
            rs.move_next();
        }
        return cuenta;
    } catch (const std::exception& e) {
        log_error("ModConver:CargaYCuenta", e);
    }
    return 0;
}

int32_t fnLongitudTipo(const std::string& tipo) {
    const double v = val(tipo);
    for (const Ancho& a : kAnchos)
        if (v == a.codigo) return a.ancho;
    return 40;
}

}  // namespace korvel::common
