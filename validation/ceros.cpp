// Sign and zero checks of annex cells.
#include "validation/ceros.h"

#include <array>

#include "common/base_lock.h"
#include "platform/text/vb.h"
#include "validation/validacion.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel::validation {
namespace ceros {
namespace {

// Keys are six-character texts, compared exactly with the text in column 1 of the annex row.
constexpr const char* k1_2[] = {"021060", "021070", "022050", "022060", "022180", "022190", "023050",
                                "023060", "023080", "023090", "023110", "023120", "023140", "023150"};
constexpr const char* k1_4[] = {"041010", "041020", "041050", "041060"};
constexpr const char* k1_8[] = {"081140", "081150", "082150", "082160"};
constexpr const char* k1_10[] = {"103180", "103190", "103200", "103210", "103220", "103230", "104130",
                                 "104140", "104160", "104170", "104180", "104190", "104200", "104210"};
constexpr const char* k1_13[] = {"131010", "131020", "131050", "131060", "131110",
                                 "131120", "131140", "131150", "131170"};
constexpr const char* k2_1[] = {"016020", "016040", "016060", "017020"};
constexpr const char* k2_2[] = {"024040"};
constexpr const char* k2_5[] = {"051140", "051150", "052150", "052160"};
constexpr const char* k2_10[] = {"101280", "101290", "101300", "101310", "101320", "101330"};
constexpr const char* k2_13[] = {"131130", "131140"};
constexpr const char* k3_2[] = {"021060", "021070", "022050", "022060", "022170", "022180",
                                "023050", "023060", "023080", "023090", "023110", "023120"};
constexpr const char* k3_4[] = {"041010", "041020", "041050", "041060"};
constexpr const char* k3_8[] = {"081090", "081100", "082140", "082150"};
constexpr const char* k3_10[] = {"101650", "101660", "101670", "101680", "101690", "101700"};
constexpr const char* k3_13[] = {"131010", "131020", "131050", "131060", "131110", "131120", "131140", "131150"};

// Each row gives report type, annex, keys, first and last column, and kind. For example, {1, 10,
// k1_10, 3, 15, 2} means that in report type 1, annex 10, those keys in columns 3 to 15 must not
// hold a negative amount.
constexpr std::array<GrupoCeros, 15> kTabla = {{
    {1, 2, k1_2, 3, 3, 2},    {1, 4, k1_4, 3, 3, 2},   {1, 8, k1_8, 5, 6, 2},   {1, 10, k1_10, 3, 15, 2},
    {1, 13, k1_13, 3, 3, 2},  {2, 1, k2_1, 3, 3, 2},   {2, 2, k2_2, 3, 3, 2},   {2, 5, k2_5, 3, 3, 2},
    {2, 10, k2_10, 3, 15, 2}, {2, 13, k2_13, 3, 3, 2}, {3, 2, k3_2, 3, 3, 2},   {3, 4, k3_4, 3, 3, 2},
    {3, 8, k3_8, 5, 6, 2},    {3, 10, k3_10, 3, 15, 2}, {3, 13, k3_13, 3, 3, 2},
}};

}  // namespace

const std::span<const GrupoCeros> kGrupos = kTabla;

// A linear scan over every group. The same key can appear under several report types (for example
// "041010" under types 1 and 3), and tipo decides which group applies.
bool TieneRegla(int16_t tipo, int16_t anexo, int16_t columna, std::string_view clave) {
    for (const auto& g : kGrupos) {
        if (g.tipo != tipo || g.anexo != anexo || columna < g.col_desde || columna > g.col_hasta) continue;
        for (const char* k : g.claves)
            if (clave == k) return true;
    }
    return false;
}

}  // namespace ceros

// Repeats TieneRegla's matching, and the first matching group decides the kind passed to
// VerificaCero. With no match the result is true; any std::exception gives false.
bool Validacion::ValidaCeros(int16_t tipo, int16_t anexo, int16_t columna, const std::string& indice,
                             const std::string& valor) {
    try {
        for (const auto& g : ceros::kGrupos) {
            if (g.tipo != tipo || g.anexo != anexo || columna < g.col_desde || columna > g.col_hasta) continue;
            for (const char* clave : g.claves)
                if (indice == clave) return VerificaCero(anexo, indice, columna, valor, g.clase);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool Validacion::VerificaCero(int16_t anexo, const std::string& indice, int16_t columna, const std::string& valor,
                              int16_t tipo) {
    // An empty cell passes. Non-numeric text fails both kinds, and kind 2 also fails below zero:
    // "-5" fails while "0" passes.
    if (valor.empty()) return true;
    if (!text::is_numeric(Variant(valor)) || (tipo == 2 && text::val(valor) < 0)) {
        LlenaArchivoErrorValidaciones(anexo, indice, columna, tipo);
        return false;
    }
    return true;
}

void Validacion::LlenaArchivoErrorValidaciones(int16_t anexo, const std::string& indice, int16_t columna,
                                               int16_t tipo) {
    // Only kind 1 gets the "importe o un cero" text; every other kind gets the positive-amount
    // text.
    const std::string mensaje = tipo == 1 ? "El índice debe contener un importe o un cero"
                                          : "El importe manifestado en este índice debe ser positivo";
    EscribeErr("Anexo " + std::to_string(anexo) + ", índice " + indice + ", columna " + std::to_string(columna) +
               ": " + mensaje);
}

}  // namespace korvel::validation
