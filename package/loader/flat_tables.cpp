// The layouts of the tables a report package can carry, chosen from the table name. Columns are
// filled by position, so each layout lists its columns in the order the writers write them.
#include <vector>

#include "common/base_lock.h"
#include "common/globals.h"
#include "package/loader/flat_loader.h"
#include "platform/db/database.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel::package {

namespace {

using db::FieldType;

// One column of a layout. `desde` / `hasta`: the column exists only when the current fiscal
// year is at least / at most that year (0: always).
struct Columna {
    const char* nombre;
    FieldType tipo;
    int ancho;  // declared width of a text column (loading makes every text column 255 wide)
    bool vacio;
    int desde = 0;
    int hasta = 0;
    const char* por_defecto = "";
};

constexpr FieldType T = FieldType::Text;

// The telephone stands in every year: the master databases hold it and the package writes
// every column of the firm's row (a file without it still loads).
const std::vector<Columna> kDespacho = {
    {"DES_NUM", FieldType::Double, 0, false}, {"DES_RFC", T, 18, true}, {"DES_NOM", T, 100, true},
    {"DES_COL", T, 100, true},                {"DES_TEL", T, 25, true},
};
const std::vector<Columna> kEmpresa = {
    {"EMP_ID", FieldType::Integer, 0, false}, {"PER_RFC", T, 15, true},     {"PER_RFC2", T, 15, true},
    {"PER_RFC3", T, 15, true},                {"DIC_TIPO", FieldType::Integer, 0, false},
    {"EMP_RUTA", T, 80, true},                {"PER_RFC4", T, 15, true},    {"PER_RFC5", T, 15, true},
    {"PER_RFC6", T, 15, true},                {"PER_RFC7", T, 15, true},    {"EMP_NCORTO", T, 15, true},
    {"FOLIO_ENV", T, 20, true},               {"ESP_TIPO", FieldType::Integer, 0, false, 0, 0, "0"},
};
const std::vector<Columna> kFormulasExc = {
    {"ANEXO", T, 3, false},     {"INDICE", T, 20, false},    {"COLUMNA", FieldType::Double, 0, false},
    {"FORMULA", FieldType::Memo, 0, false}, {"NOMBRE", T, 50, true},
};
const std::vector<Columna> kFormula = {
    {"FOR_NUM", FieldType::Integer, 0, false}, {"FOR_TIPO", FieldType::Byte, 0, false},
    {"FOR_FOR", FieldType::Memo, 0, true},     {"FOR_CELDA", FieldType::Memo, 0, true},
    {"FOR_NOMBRE", T, 200, false},             {"FOR_OPERADOR", T, 10, true},
    {"FOR_anexo", T, 3, false},
};
const std::vector<Columna> kPersona = {
    {"PER_RFC", T, 15, true},  {"DES_DES", T, 15, true},  {"PER_NOM", T, 100, true}, {"PER_DOM", T, 100, true},
    {"PER_COL", T, 100, true}, {"PER_DEL", T, 100, true}, {"PER_POB", T, 100, true}, {"PER_COD", T, 8, true},
    {"PER_TEL", T, 25, true},  {"PER_EDO", FieldType::Integer, 0, false},              {"PER_TPO", T, 1, true},
    {"PER_EXT", T, 255, true}, {"PER_DES", T, 15, true},  {"PER_RES", T, 1, true},   {"PER_CURP", T, 20, true},
    {"PER_MAIL", T, 80, true, 2008},                      {"PER_STATUS", FieldType::Byte, 0, false, 2008},
};
const std::vector<Columna> kAdirepr = {
    {"PER_RFC", T, 15, true},         {"REPR_NOESCRITURA", T, 20, true}, {"REPR_NONOTARIA", T, 20, true},
    {"REPR_FECCERTPOD", T, 20, true}, {"REPR_NOFIREP", T, 20, true},     {"REPR_FECAPOSTILLA", T, 20, true},
    {"REPR_ENTIDADNOT", T, 50, true},
};
const std::vector<Columna> kAdicontri = {
    {"PER_RFC", T, 15, true},       {"CONTRI_RAZON", T, 100, true},     {"CONTRI_DOM", T, 100, true},
    {"CONTRI_PAIS", T, 100, true},  {"CONTRI_IDENT", T, 100, true},     {"CONTRI_ACTIVIDAD", T, 100, true},
    {"CONTRI_SECTOR", T, 100, true},
};
const std::vector<Columna> kAtributo18 = {{"ATRIBUTO", T, 18, false}, {"CUA_DES", T, 100, true}};
const std::vector<Columna> kAtributo20 = {{"ATRIBUTO", T, 20, false}, {"CUA_DES", T, 100, true}};
const std::vector<Columna> kIndice = {
    {"IND_NUM", FieldType::Single, 0, false}, {"AGR_IND", T, 20, false}, {"AGR_DES", T, 255, true}};
const std::vector<Columna> kTitulo = {{"IND_NUM", FieldType::Single, 0, false}, {"TIT_DES", T, 150, true}};

constexpr int kMaxColumnasDatos = 51;

// The layout of a table name; nullptr for a data table (built from its field count) and for a
// name without a layout (`sin` set).
const std::vector<Columna>* layout_de(const std::string& tabla, bool& datos, bool& sin) {
    datos = sin = false;
    const char c = tabla.empty() ? '\0' : tabla[0];
    if ((c >= '0' && c <= '9') || c == 'X') {
        datos = true;
        return nullptr;
    }
    switch (c) {
        case 'D': return &kDespacho;
        case 'E': return &kEmpresa;
        case 'F': return text::trim(tabla) == "FORMULASEXC" ? &kFormulasExc : &kFormula;
        case 'P': return &kPersona;
        case 'A':
            if (tabla.size() >= 4 && tabla[3] == 'R') return &kAdirepr;
            if (tabla.size() >= 4 && tabla[3] == 'C') return &kAdicontri;
            return &kAtributo20;
        case 'C': return tabla.size() >= 2 && tabla[1] == 'A' ? &kAtributo18 : &kAtributo20;
        case 'I': return &kIndice;
        case 'T': return &kTitulo;
        default: sin = true; return nullptr;
    }
}

db::FieldDef campo(const Columna& c) {
    db::FieldDef f;
    f.name = c.nombre;
    f.type = c.tipo;
    f.size = c.tipo == T ? 255 : 0;
    f.allow_zero_length = c.vacio;
    f.default_value = c.por_defecto;
    return f;
}

}  // namespace

void pfCreaTablaPlano(const std::string& base, const std::string& tabla, int16_t campos, bool sin_ancho) {
    if (!NombreTablaValido(tabla)) throw vb_error(5, "table " + tabla);
    bool datos = false, sin = false;
    const std::vector<Columna>* layout = layout_de(tabla, datos, sin);
    if (sin) return;
    const int ejercicio = static_cast<int>(text::val(common::gsEjercicio));
    db::TableDef def;
    def.name = tabla;
    if (datos) {
        if (campos > kMaxColumnasDatos) throw VbError(3190, "Too many fields defined.");
        def.fields.push_back(campo({"IND_NUM", FieldType::Single, 0, false}));
        for (int i = 1; i < campos; ++i) {
            char nombre[8];
            std::snprintf(nombre, sizeof nombre, "C%02d", i);
            db::FieldDef f = sin_ancho ? db::FieldDef{.type = FieldType::Memo, .allow_zero_length = true}
                                       : campo({"", T, 255, true});
            f.name = nombre;
            def.fields.push_back(f);
        }
    } else {
        for (const Columna& c : *layout) {
            if ((c.desde && ejercicio < c.desde) || (c.hasta && ejercicio > c.hasta)) continue;
            def.fields.push_back(campo(c));
        }
    }
    // The temporary database stays unlocked for the whole load (and after it).
    db::Database b = db::Database::open(base);
    if (b.has_table(tabla)) throw VbError(3010, "Table '" + tabla + "' already exists.");
    b.create_table(def);
}

}  // namespace korvel::package
