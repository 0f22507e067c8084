// Required-index rule list of 2005: one list per report type, entries in the order they run.
// Every key stands in column A of its annex sheet in the 2005 templates of its report type.
#include "validation/rules/reglas.h"

namespace korvel::validation::reglas {
namespace {

using F = Forma;

// Members of the at-least-one-of groups. Corre reads each in column 3 of the rule's annex, and the
// group passes if any member holds a number. The type-1 and type-3 arrays hold the same keys but
// are kept apart, one per list.
constexpr const char* g2005_1_2_0[] = {"021010", "021020", "021030"};
constexpr const char* g2005_1_8_1[] = {"081010", "082010", "082020"};
constexpr const char* g2005_3_2_0[] = {"021010", "021020", "021030"};
constexpr const char* g2005_3_8_1[] = {"081010", "082010", "082020"};

// Report type 1, run in this order. Fields by position: form, annex, key, column and kind; for
// Excluyentes, the second key and column; for Grupo, the member array and the line written when
// none holds a number. Grupo rules leave key empty and kind 0, which Corre never reads, and
// Columnas rules give column 0, which Corre ignores. The 15 Columnas rules of annex 10 test 13
// columns each, 195 cells. The 033030 pair names one key twice, so columns 7 and 8 of a single row
// may not both be nonzero.
constexpr Regla kTipo1[] = {
    {F::Indice, 1, "011010", 3, 1},
    {F::Indice, 1, "011900", 3, 1},
    {F::Indice, 1, "014900", 3, 1},
    {F::Grupo, 2, "", 3, 0, "", 0, g2005_1_2_0,
     "anexo 2:                  Debe especificar un importe o un cero en al menos uno de los índices 021010, 021020, "
     "021030 columna C"},
    {F::Indice, 2, "021040", 3, 2},
    {F::Indice, 2, "021040", 3, 1},
    {F::Indice, 2, "021060", 3, 2},
    {F::Indice, 2, "021070", 3, 2},
    {F::Indice, 2, "022050", 3, 2},
    {F::Indice, 2, "022060", 3, 2},
    {F::Indice, 2, "022180", 3, 2},
    {F::Indice, 2, "022190", 3, 2},
    {F::Indice, 2, "023050", 3, 2},
    {F::Indice, 2, "023060", 3, 2},
    {F::Indice, 2, "023080", 3, 2},
    {F::Indice, 2, "023090", 3, 2},
    {F::Indice, 2, "023110", 3, 2},
    {F::Indice, 2, "023120", 3, 2},
    {F::Excluyentes, 2, "023140", 3, 2, "023150", 3},
    {F::Excluyentes, 3, "033030", 7, 1, "033030", 8},
    {F::Indice, 3, "033900", 3, 1},
    {F::Indice, 4, "041010", 3, 2},
    {F::Indice, 4, "041020", 3, 2},
    {F::Excluyentes, 4, "041050", 3, 2, "041060", 3},
    {F::Indice, 5, "051110", 11, 1},
    {F::Indice, 5, "052040", 11, 1},
    {F::Indice, 5, "053050", 11, 1},
    {F::Indice, 5, "054060", 11, 1},
    {F::Indice, 5, "055040", 11, 1},
    {F::Indice, 5, "056020", 11, 1},
    {F::Indice, 5, "056040", 11, 1},
    {F::Indice, 5, "057450", 11, 1},
    {F::Indice, 5, "059900", 11, 1},
    {F::Grupo, 8, "", 3, 0, "", 0, g2005_1_8_1,
     "anexo 8:                  Debe especificar un importe o un cero en al menos uno de los índices 081010, 082010, "
     "082020 columna C"},
    {F::Indice, 8, "081140", 5, 2},
    {F::Indice, 8, "081140", 6, 2},
    {F::Indice, 8, "081150", 5, 2},
    {F::Indice, 8, "081150", 6, 2},
    {F::Indice, 8, "082150", 5, 2},
    {F::Indice, 8, "082150", 6, 2},
    {F::Indice, 8, "082160", 5, 2},
    {F::Indice, 8, "082160", 6, 2},
    {F::Columnas, 10, "103180", 0, 2},
    {F::Columnas, 10, "103190", 0, 2},
    {F::Columnas, 10, "103200", 0, 2},
    {F::Columnas, 10, "103210", 0, 2},
    {F::Columnas, 10, "103220", 0, 2},
    {F::Columnas, 10, "103230", 0, 2},
    {F::Columnas, 10, "104120", 0, 2},
    {F::Columnas, 10, "104130", 0, 2},
    {F::Columnas, 10, "104140", 0, 2},
    {F::Columnas, 10, "104150", 0, 2},
    {F::Columnas, 10, "104160", 0, 2},
    {F::Columnas, 10, "104170", 0, 2},
    {F::Columnas, 10, "104180", 0, 2},
    {F::Columnas, 10, "104190", 0, 2},
    {F::Columnas, 10, "104200", 0, 2},
    {F::Excluyentes, 13, "131010", 3, 2, "131020", 3},
    {F::Indice, 13, "131050", 3, 2},
    {F::Indice, 13, "131060", 3, 2},
    {F::Indice, 13, "131110", 3, 2},
    {F::Indice, 13, "131120", 3, 2},
    {F::Indice, 13, "131140", 3, 2},
    {F::Indice, 13, "131150", 3, 2},
    {F::Indice, 13, "131170", 3, 2},
    {F::Indice, 13, "131170", 3, 1},
    {F::Indice, 18, "181120", 3, 1},
    {F::Indice, 18, "181260", 3, 1},
};

// Report type 2, in a denser layout of the same fields. Keys 051140 to 052160 are tested in
// columns 5 and 6 by separate rules, so each column is checked on its own for a negative value.
constexpr Regla kTipo2[] = {
    {F::Indice, 1, "011010", 3, 1},    {F::Indice, 1, "011020", 3, 1},    {F::Indice, 1, "011030", 3, 1},
    {F::Indice, 1, "011040", 3, 1},    {F::Indice, 1, "011050", 3, 1},    {F::Indice, 1, "016020", 3, 2},
    {F::Indice, 1, "016040", 3, 2},    {F::Indice, 1, "016060", 3, 2},    {F::Indice, 1, "017020", 3, 2},
    {F::Indice, 2, "024040", 3, 2},    {F::Indice, 5, "051140", 5, 2},    {F::Indice, 5, "051140", 6, 2},
    {F::Indice, 5, "051150", 5, 2},    {F::Indice, 5, "051150", 6, 2},    {F::Indice, 5, "052150", 5, 2},
    {F::Indice, 5, "052150", 6, 2},    {F::Indice, 5, "052160", 5, 2},    {F::Indice, 5, "052160", 6, 2},
    {F::Columnas, 10, "101280", 0, 2}, {F::Columnas, 10, "101290", 0, 2}, {F::Columnas, 10, "101300", 0, 2},
    {F::Columnas, 10, "101310", 0, 2}, {F::Columnas, 10, "101320", 0, 2}, {F::Columnas, 10, "101330", 0, 2},
    {F::Indice, 13, "131130", 3, 2},   {F::Indice, 13, "131140", 3, 2},
};

// Report type 3. Key 021040 runs twice, kind 2 then kind 1. A blank cell passes the first and
// fails the second, while "-5" fails the first and passes the second, so together they ask for a
// number that is not negative, under two messages. Keys 041050 and 041060 are tested singly here,
// so unlike in type 1 both may hold values.
constexpr Regla kTipo3[] = {
    {F::Grupo, 2, "", 3, 0, "", 0, g2005_3_2_0,
     "anexo 2:                  Debe especificar un importe o un cero cuando menos para uno de los índices 021010, "
     "021020, 021030  columna C"},
    {F::Indice, 2, "021040", 3, 2},
    {F::Indice, 2, "021040", 3, 1},
    {F::Indice, 2, "021060", 3, 2},
    {F::Indice, 2, "021070", 3, 2},
    {F::Indice, 2, "022050", 3, 2},
    {F::Indice, 2, "022060", 3, 2},
    {F::Indice, 2, "022170", 3, 2},
    {F::Indice, 2, "022180", 3, 2},
    {F::Indice, 2, "023050", 3, 2},
    {F::Indice, 2, "023060", 3, 2},
    {F::Indice, 2, "023080", 3, 2},
    {F::Indice, 2, "023090", 3, 2},
    {F::Indice, 2, "023110", 3, 2},
    {F::Indice, 2, "023120", 3, 2},
    {F::Excluyentes, 2, "023140", 3, 2, "023150", 3},
    {F::Indice, 4, "041010", 3, 2},
    {F::Indice, 4, "041020", 3, 2},
    {F::Indice, 4, "041050", 3, 2},
    {F::Indice, 4, "041060", 3, 2},
    {F::Indice, 5, "051110", 11, 1},
    {F::Indice, 5, "052040", 11, 1},
    {F::Indice, 5, "053050", 11, 1},
    {F::Indice, 5, "054050", 11, 1},
    {F::Indice, 5, "055040", 11, 1},
    {F::Indice, 5, "056020", 11, 1},
    {F::Indice, 5, "056040", 11, 1},
    {F::Indice, 5, "057460", 11, 1},
    {F::Indice, 5, "059900", 11, 1},
    {F::Grupo, 8, "", 3, 0, "", 0, g2005_3_8_1,
     "anexo 8:                  Debe especificar un importe o un cero en al menos uno de los índices 081010, 082010, "
     "082020 columna C"},
    {F::Indice, 8, "081090", 5, 2},
    {F::Indice, 8, "081090", 6, 2},
    {F::Indice, 8, "081100", 5, 2},
    {F::Indice, 8, "081100", 6, 2},
    {F::Indice, 8, "082140", 5, 2},
    {F::Indice, 8, "082140", 6, 2},
    {F::Indice, 8, "082150", 5, 2},
    {F::Indice, 8, "082150", 6, 2},
    {F::Columnas, 10, "101650", 0, 2},
    {F::Columnas, 10, "101660", 0, 2},
    {F::Columnas, 10, "101670", 0, 2},
    {F::Columnas, 10, "101680", 0, 2},
    {F::Columnas, 10, "101690", 0, 2},
    {F::Columnas, 10, "101700", 0, 2},
    {F::Indice, 13, "131010", 3, 2},
    {F::Indice, 13, "131020", 3, 2},
    {F::Indice, 13, "131050", 3, 2},
    {F::Indice, 13, "131060", 3, 2},
    {F::Indice, 13, "131110", 3, 2},
    {F::Indice, 13, "131120", 3, 2},
    {F::Indice, 13, "131140", 3, 2},
    {F::Indice, 13, "131150", 3, 2},
};

// Report type 4, whose keys carry a letter and more digits. Every rule is kind 1, so each single
// cell needs a number or zero. Each pair needs at least one cell filled and forbids nonzero values
// in both, with no sign check.
constexpr Regla kTipo4[] = {
    {F::Indice, 1, "A000000040", 3, 1},
    {F::Indice, 1, "A000000050", 3, 1},
    {F::Indice, 1, "A000000090", 3, 1},
    {F::Indice, 1, "A000000100", 3, 1},
    {F::Excluyentes, 2, "B000000140", 3, 1, "B000000150", 3},
    {F::Indice, 3, "C000000320", 27, 1},
    {F::Excluyentes, 4, "D000000010", 3, 1, "D000000020", 3},
    {F::Excluyentes, 10, "I000000140", 3, 1, "I000000150", 3},
};

// Report type 5; the annex 3 cell is read in column 19 rather than 3.
constexpr Regla kTipo5[] = {
    {F::Indice, 1, "A0001010", 3, 1},
    {F::Indice, 1, "A0001020", 3, 1},
    {F::Indice, 1, "A0001030", 3, 1},
    {F::Indice, 1, "A0001040", 3, 1},
    {F::Excluyentes, 2, "B0000220", 3, 1, "B0000230", 3},
    {F::Indice, 2, "B0001010", 3, 1},
    {F::Indice, 3, "C0001010", 19, 1},
    {F::Excluyentes, 4, "D0000010", 3, 1, "D0000020", 3},
    {F::Excluyentes, 10, "J0000010", 3, 1, "J0000020", 3},
    {F::Indice, 11, "K0000090", 3, 1},
    {F::Indice, 11, "K0000200", 3, 1},
};

// Report type 6. The annex 3 pair joins two keys in different columns, so column 15 of C0000400
// and column 16 of C0000410 may not both be nonzero.
constexpr Regla kTipo6[] = {
    {F::Indice, 1, "A0001010", 3, 1},
    {F::Indice, 1, "A0001020", 3, 1},
    {F::Indice, 1, "A0001030", 3, 1},
    {F::Indice, 1, "A0001040", 3, 1},
    {F::Indice, 1, "A0001050", 3, 1},
    {F::Indice, 1, "A0001060", 3, 1},
    {F::Indice, 1, "A0001070", 3, 1},
    {F::Excluyentes, 1, "A0002150", 3, 1, "A0002160", 3},
    {F::Excluyentes, 2, "B0000290", 3, 1, "B0000300", 3},
    {F::Excluyentes, 3, "C0000400", 15, 1, "C0000410", 16},
    {F::Excluyentes, 4, "D0000010", 3, 1, "D0000020", 3},
    {F::Excluyentes, 10, "J0000140", 3, 1, "J0000150", 3},
    {F::Indice, 11, "K0000090", 3, 1},
    {F::Indice, 11, "K0000200", 3, 1},
};

// Report type 7. The annex 5 keys start with digits instead of a letter and are matched against
// the trimmed column A text exactly as written.
constexpr Regla kTipo7[] = {
    {F::Indice, 1, "A000001010", 3, 1},
    {F::Indice, 1, "A000001020", 3, 1},
    {F::Indice, 1, "A000001030", 3, 1},
    {F::Indice, 1, "A000001040", 3, 1},
    {F::Indice, 1, "A000001050", 3, 1},
    {F::Excluyentes, 1, "A000000480", 3, 1, "A000000490", 3},
    {F::Excluyentes, 2, "B000000290", 3, 1, "B000000300", 3},
    {F::Excluyentes, 3, "C000000400", 13, 1, "C000000410", 14},
    {F::Excluyentes, 4, "D000000010", 3, 1, "D000000020", 3},
    {F::Indice, 5, "0000005238", 3, 1},
    {F::Indice, 5, "0000005105", 3, 1},
    {F::Excluyentes, 10, "J000000010", 3, 1, "J000000020", 3},
    {F::Indice, 11, "K000001010", 3, 1},
    {F::Indice, 11, "K000001020", 3, 1},
};

// Report type 8 uses six-digit keys like types 1 to 3; the annex 3 cell is read in column 12.
constexpr Regla kTipo8[] = {
    {F::Indice, 1, "011010", 3, 1},
    {F::Indice, 1, "011020", 3, 1},
    {F::Indice, 1, "011030", 3, 1},
    {F::Indice, 1, "011040", 3, 1},
    {F::Indice, 1, "011050", 3, 1},
    {F::Indice, 1, "011060", 3, 1},
    {F::Indice, 1, "011070", 3, 1},
    {F::Excluyentes, 2, "023160", 3, 1, "023170", 3},
    {F::Indice, 3, "033900", 12, 1},
    {F::Excluyentes, 13, "130140", 3, 1, "130150", 3},
};

// Report type 9; annex 10 has four single kind-1 cells and no pair.
constexpr Regla kTipo9[] = {
    {F::Indice, 1, "A0001010", 3, 1},
    {F::Indice, 1, "A0001020", 3, 1},
    {F::Indice, 1, "A0001030", 3, 1},
    {F::Indice, 1, "A0001040", 3, 1},
    {F::Excluyentes, 2, "B0000130", 3, 1, "B0000140", 3},
    {F::Indice, 3, "C0001010", 9, 1},
    {F::Excluyentes, 4, "D0000050", 3, 1, "D0000100", 3},
    {F::Indice, 10, "J0000260", 3, 1},
    {F::Indice, 10, "J0000500", 3, 1},
    {F::Indice, 10, "J0000710", 3, 1},
    {F::Indice, 10, "J0000810", 3, 1},
    {F::Indice, 11, "K0000090", 3, 1},
    {F::Indice, 11, "K0000200", 3, 1},
};

// Report type 10 has the four annex 10 cells of type 9 after an annex 10 pair, and no annex 11
// rules.
constexpr Regla kTipo10[] = {
    {F::Indice, 1, "A0001010", 3, 1},
    {F::Indice, 1, "A0001020", 3, 1},
    {F::Indice, 1, "A0001030", 3, 1},
    {F::Indice, 1, "A0001040", 3, 1},
    {F::Excluyentes, 2, "B0000300", 3, 1, "B0000310", 3},
    {F::Indice, 3, "C0001010", 19, 1},
    {F::Excluyentes, 4, "D0000010", 3, 1, "D0000020", 3},
    {F::Excluyentes, 10, "J0000140", 3, 1, "J0000150", 3},
    {F::Indice, 10, "J0000260", 3, 1},
    {F::Indice, 10, "J0000500", 3, 1},
    {F::Indice, 10, "J0000710", 3, 1},
    {F::Indice, 10, "J0000810", 3, 1},
};

// Report type 14 has two exclusive pairs in annex 10, each checked on its own.
constexpr Regla kTipo14[] = {
    {F::Indice, 1, "A0001010", 3, 1},
    {F::Indice, 1, "A0001020", 3, 1},
    {F::Excluyentes, 2, "B0000600", 3, 1, "B0000620", 3},
    {F::Indice, 3, "C0000580", 17, 1},
    {F::Excluyentes, 10, "J0000010", 3, 1, "J0000020", 3},
    {F::Excluyentes, 10, "J0000100", 3, 1, "J0000110", 3},
    {F::Indice, 11, "K0000090", 3, 1},
    {F::Indice, 11, "K0000200", 3, 1},
};

// Report type 15 keeps only the annex 1, 2 and 3 rules of type 14, adding A0001030.
constexpr Regla kTipo15[] = {
    {F::Indice, 1, "A0001010", 3, 1},
    {F::Indice, 1, "A0001020", 3, 1},
    {F::Indice, 1, "A0001030", 3, 1},
    {F::Excluyentes, 2, "B0000600", 3, 1, "B0000620", 3},
    {F::Indice, 3, "C0000580", 17, 1},
};

// Report type 16 mixes six-digit keys of annexes 1 and 2 with one annex 12 cell.
constexpr Regla kTipo16[] = {
    {F::Indice, 1, "011900", 3, 1},  {F::Indice, 1, "012900", 3, 1},
    {F::Indice, 1, "013900", 3, 1},  {F::Excluyentes, 2, "023200", 3, 1, "023210", 3},
    {F::Indice, 12, "120170", 3, 1},
};

// Maps report types to lists. Any type not listed, such as 11 to 13, has no list, so Corre passes
// it without reading a cell.
constexpr ListaTipo kListas[] = {
    {1, kTipo1}, {2, kTipo2}, {3, kTipo3},   {4, kTipo4},   {5, kTipo5},   {6, kTipo6},   {7, kTipo7},
    {8, kTipo8}, {9, kTipo9}, {10, kTipo10}, {14, kTipo14}, {15, kTipo15}, {16, kTipo16},
};

}  // namespace

// The extern declaration gives this namespace-scope const object external linkage, which it would
// not have by default, so reglas.cpp can refer to it.
extern const ReglasAnio k2005;
// Year 2005, no opening progress tick, and the lists above.
const ReglasAnio k2005{2005, false, kListas};

}  // namespace korvel::validation::reglas
