/*
 * Builds, once per fiscal year and report type, the layout of a report template from the
 * tab-separated tables, and hands out cached copies. template_layout checks the range and holds a
 * mutex while make_layout runs. make_layout reads the type's key and name from the catalogue and
 * collects the listed annex sheets and the catalogue questionnaires, giving each its columns
 * through set_columns. It then builds their rows in order, so annex 2 can point at annex 1's first
 * section total, and finally reads the data-sheet rows. Keys are written by index_key in the
 * KeyForm that key_form finds, read back by key_number, and substituted into text by
 * expand_key_refs.
 */
#include "data/layout.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "data/tsv.h"

namespace korvel::data {

namespace {

// Generic rows of every annex: two sections of eight concepts, each closed by its total.
constexpr int kSections = 2;
constexpr int kConceptsPerSection = 8;
// A section's total row is numbered section * 1000 + 900, so section 2 closes with 2900.
constexpr int kTotalOffset = 900;
// Row of annex 2 that carries the first total of annex 1 over (a cross-annex formula).
constexpr int kCarriedTotal = 9990;
// A questionnaire gets ten rows, numbered 1010 to 1100.
constexpr int kQuestions = 10;

// Bijective base 26, as spreadsheet columns are named: 3 gives "C"; 27 gives r = 0 ('A'), then col
// = 1 and r = 0 again, so "AA". A column of 0 or less gives an empty string.
std::string col_letters(int col) {
    std::string s;
    while (col > 0) {
        int r = (col - 1) % 26;
        s.insert(s.begin(), static_cast<char>('A' + r));
        col = (col - 1) / 26;
    }
    return s;
}

// std::stoi throws std::invalid_argument or std::out_of_range on a cell that is not a number,
// which aborts the whole layout.
int to_int(const std::string& s) { return std::stoi(s); }

const std::string& cell(const TsvTable& t, const std::vector<std::string>& row, std::string_view col) {
    return row[t.column(col)];
}

// Keeps the rows whose ejercicios list holds the year. An empty type_col or sheet_col switches
// that filter off. The result is sorted by row, and a row number given twice throws.
std::vector<DataRow> data_rows(const TsvTable& t, int year, std::string_view type_col, int type,
                               std::string_view sheet_col, std::string_view sheet) {
    std::vector<DataRow> out;
    for (const auto& r : t.rows) {
        if (!list_holds(cell(t, r, "ejercicios"), year)) continue;
        if (!type_col.empty() && !list_holds(cell(t, r, type_col), type)) continue;
        if (!sheet_col.empty() && cell(t, r, sheet_col) != sheet) continue;
        DataRow d;
        d.row = to_int(cell(t, r, "fila"));
        // The key comes from the clave column only when the table has more than three columns and
        // one is named clave; otherwise it comes from campo.
        d.key = t.columns.size() > 3 && std::find(t.columns.begin(), t.columns.end(), "clave") != t.columns.end()
                    ? cell(t, r, "clave")
                    : cell(t, r, "campo");
        d.label = cell(t, r, "etiqueta");
        d.type_code = to_int(cell(t, r, "tipo_dato"));
        d.length = to_int(cell(t, r, "longitud"));
        // Tables without a fija column leave every row not fixed.
        if (std::find(t.columns.begin(), t.columns.end(), "fija") != t.columns.end())
            d.fixed = cell(t, r, "fija") == "*";
        out.push_back(std::move(d));
    }
    std::sort(out.begin(), out.end(), [](const DataRow& a, const DataRow& b) { return a.row < b.row; });
    // The sort above puts equal row numbers side by side, so comparing neighbours finds every
    // duplicate.
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i].row == out[i - 1].row)
            throw std::runtime_error(t.name + ": row " + std::to_string(out[i].row) + " given twice for " +
                                     std::to_string(year) + "/" + std::to_string(type));
    return out;
}

// The first matching row of titulos.tsv wins; an unlisted sheet is titled "ANEXO " plus its key.
std::string annex_title(const std::string& key) {
    const auto& t = data_table("plantillas/titulos.tsv");
    for (const auto& r : t.rows)
        if (r[t.column("anexo")] == key) return r[t.column("titulo")];
    return "ANEXO " + key;
}

// The number under which a questionnaire of the years before 2008 is known: the annex number
// that the type gives it in 2008.
int questionnaire_number(int type, const std::string& name, int fallback) {
    // Only rows of 2008 are consulted, and the first number of the anexos list of the first
    // matching row is returned.
    const auto& t = data_table("plantillas/anexos.tsv");
    for (const auto& r : t.rows)
        if (list_holds(r[t.column("ejercicios")], 2008) && list_holds(r[t.column("tipos")], type) &&
            r[t.column("hoja")] == name)
            return parse_int_list(r[t.column("anexos")]).front();
    return fallback;
}

// Matching rows apply in file order, and the last one sets the final column. A "*" row sets the
// default code and drops the per-column codes seen before it, so per-column rows must follow it.
// With last 5, all (19,14) and per_col {4: (40,2)}, columns 3, 4 and 5 get (19,14), (40,2) and
// (19,14).
void set_columns(AnnexLayout& a, int year, int type) {
    const auto& t = data_table("plantillas/columnas.tsv");
    int last = 0;
    std::map<int, std::pair<int, int>> per_col;
    std::pair<int, int> all{0, 0};
    for (const auto& r : t.rows) {
        if (!list_holds(cell(t, r, "ejercicios"), year) || !list_holds(cell(t, r, "tipos"), type)) continue;
        const std::string& which = cell(t, r, "anexos");
        // CUESTIONARIO rows match only questionnaires, "*" matches every sheet, and a number list
        // matches only non-questionnaire annexes it holds.
        bool match = which == "CUESTIONARIO" ? a.questionnaire
                                             : (which == "*" || (!a.questionnaire && list_holds(which, a.number)));
        if (!match) continue;
        last = to_int(cell(t, r, "ultima"));
        std::pair<int, int> code{to_int(cell(t, r, "tipo_dato")), to_int(cell(t, r, "longitud"))};
        if (cell(t, r, "columna") == "*") {
            all = code;
            per_col.clear();
        } else {
            per_col[to_int(cell(t, r, "columna"))] = code;
        }
    }
    // If no row matched, last stays 0 and the sheet has no data columns, which is an error.
    if (last < kColFirstData) throw std::runtime_error("no columns for sheet " + a.sheet);
    a.last_col = last;
    for (int c = kColFirstData; c <= last; ++c) {
        auto it = per_col.find(c);
        auto code = it != per_col.end() ? it->second : all;
        a.columns.push_back({c, code.first, code.second});
    }
}

// Extra row keys for an annex, added next to its generic concepts.
std::set<std::string> rule_keys(int year, int type, int annex) {
    const auto& t = data_table("plantillas/claves_reglas.tsv");
    std::set<std::string> out;
    for (const auto& r : t.rows)
        if (list_holds(cell(t, r, "ejercicios"), year) && list_holds(cell(t, r, "tipos"), type) &&
            to_int(cell(t, r, "anexo")) == annex)
            out.insert(cell(t, r, "clave"));
    return out;
}

// The section totals of an annex that the user types (plantillas/totales_tecleados.tsv).
std::set<std::string> typed_totals(int year, int type, int annex) {
    const auto& t = data_table("plantillas/totales_tecleados.tsv");
    std::set<std::string> out;
    for (const auto& r : t.rows)
        if (list_holds(cell(t, r, "ejercicios"), year) && list_holds(cell(t, r, "tipos"), type) &&
            to_int(cell(t, r, "anexo")) == annex)
            out.insert(expand_key_refs(cell(t, r, "clave"), year, type));
    return out;
}

// Entries are de-duplicated by key, with the first number kept, and sorted by number and then key.
// Rows are then laid out from kFirstAnnexRow, with a title row wherever the thousands part of the
// number changes.
void build_rows(AnnexLayout& a, int year, int type, const AnnexLayout* first_annex) {
    struct Entry {
        long number;
        std::string key;
    };
    std::vector<Entry> entries;
    std::set<std::string> seen;
    auto add = [&](const std::string& key, long number) {
        if (seen.insert(key).second) entries.push_back({number, key});
    };
    if (a.questionnaire) {
        for (int q = 1; q <= kQuestions; ++q) add(index_key(a.form, a.number, 1000 + 10 * q), 1000 + 10 * q);
    } else {
        // For each section: the concepts s010 to s080, then the total s900 (1010..1080, 1900,
        // 2010..2080, 2900).
        for (int s = 1; s <= kSections; ++s) {
            for (int k = 1; k <= kConceptsPerSection; ++k)
                add(index_key(a.form, a.number, s * 1000 + 10 * k), s * 1000 + 10 * k);
            add(index_key(a.form, a.number, s * 1000 + kTotalOffset), s * 1000 + kTotalOffset);
        }
        for (const auto& k : rule_keys(year, type, a.number)) add(k, key_number(a.form, k));
        // 9990 falls in "section" 9, so the carried total gets its own title row, SECCION 9.
        if (a.number == 2 && first_annex) add(index_key(a.form, a.number, kCarriedTotal), kCarriedTotal);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
        return x.number != y.number ? x.number < y.number : x.key < y.key;
    });

    const std::set<std::string> typed = typed_totals(year, type, a.number);
    int sheet_row = kFirstAnnexRow;
    // ind_num steps by ten over title and index rows alike: 10, 20, 30, and so on.
    int ind = 0;
    long section = -1;
    auto push = [&](AnnexRow r) {
        ind += 10;
        r.ind_num = ind;
        r.sheet_row = sheet_row++;
        a.rows.push_back(std::move(r));
    };
    for (const auto& e : entries) {
        long s = e.number / 1000;
        if (s != section) {
            AnnexRow t;
            t.kind = 'T';
            // Only the first title row of the sheet carries the annex title.
            t.text = a.rows.empty() ? a.title : "SECCION " + std::to_string(s);
            push(std::move(t));
            section = s;
        }
        AnnexRow r;
        r.key = e.key;
        r.number = e.number;
        bool total = !a.questionnaire && e.number % 1000 == kTotalOffset && s >= 1 && s <= kSections;
        if (a.questionnaire) {
            r.text = "PREGUNTA " + std::to_string((e.number - 1000) / 10);
        } else if (total) {
            r.text = "TOTAL DE LA SECCION " + std::to_string(s);
            // Sum of the concepts of the section above the total.
            int first = 0;
            for (auto it = a.rows.rbegin(); it != a.rows.rend(); ++it) {
                if (it->kind == 'T') break;
                first = it->sheet_row;
            }
            // Totals that the user types get no formula, and neither does a total directly under
            // its title (first stays 0). Only numeric columns are summed.
            if (first && !typed.count(e.key))
                for (const auto& c : a.columns)
                    if (c.numeric())
                        r.formulas[c.col] = "=SUM(" + col_letters(c.col) + std::to_string(first) + ":" +
                                            col_letters(c.col) + std::to_string(sheet_row - 1) + ")";
        } else if (e.number == kCarriedTotal && first_annex) {
            r.text = "TOTAL DE LA SECCION 1 DEL ANEXO 1";
            // Only the first data column is linked, to column C of sheet '1' on the row of key
            // 1900. Without that row, no formula is set.
            if (const AnnexRow* src = first_annex->row_of(index_key(first_annex->form, 1, 1000 + kTotalOffset)))
                r.formulas[kColFirstData] = "='1'!C" + std::to_string(src->sheet_row);
        } else {
            r.text = "CONCEPTO " + e.key;
        }
        push(std::move(r));
    }
}

std::unique_ptr<TemplateLayout> make_layout(int year, int type) {
    auto L = std::make_unique<TemplateLayout>();
    L->year = year;
    L->type = type;
    {
        const auto& t = data_table("catalogo/c_Dictamen.tsv");
        // If several catalogue rows match, the last one gives the key and the name; no match
        // throws.
        for (const auto& r : t.rows)
            if (list_holds(cell(t, r, "ejercicios"), year) && to_int(cell(t, r, "Dic_Tipo")) == type) {
                L->clave = cell(t, r, "Dic_Clave");
                L->nombre = cell(t, r, "Dic_Nom");
            }
        if (L->clave.empty()) throw std::runtime_error("no report type " + std::to_string(type));
    }
    // Annex sheets listed for the type, in annex order.
    const auto& t = data_table("plantillas/anexos.tsv");
    // A later row for the same annex number overwrites the sheet name; a non-empty name makes that
    // sheet a questionnaire.
    std::map<int, std::string> listed;  // number -> sheet name given ("" = the number)
    for (const auto& r : t.rows) {
        if (!list_holds(cell(t, r, "ejercicios"), year) || !list_holds(cell(t, r, "tipos"), type)) continue;
        for (int n : parse_int_list(cell(t, r, "anexos"))) listed[n] = cell(t, r, "hoja");
    }
    const AnnexLayout* first = nullptr;
    for (const auto& [n, name] : listed) {
        AnnexLayout a;
        a.number = n;
        a.questionnaire = !name.empty();
        a.sheet = name.empty() ? std::to_string(n) : name;
        a.title = annex_title(a.sheet);
        a.form = key_form(year, type, n);
        set_columns(a, year, type);
        L->annexes.push_back(std::move(a));
    }
    // Questionnaires of the catalogue's Cuestionarios table.
    const auto& q = data_table("catalogo/Cuestionarios.tsv");
    // Catalogue questionnaires that have no 2008 annex number are numbered 90, 91, ... in table
    // order.
    int extra = 90;
    for (const auto& r : q.rows) {
        if (!list_holds(cell(q, r, "ejercicios"), year) || to_int(cell(q, r, "imo_tipo")) != type) continue;
        AnnexLayout a;
        a.sheet = cell(q, r, "imo_des");
        a.number = questionnaire_number(type, a.sheet, extra++);
        a.questionnaire = true;
        a.listed = false;
        a.title = annex_title(a.sheet);
        a.form = key_form(year, type, a.number);
        set_columns(a, year, type);
        L->annexes.push_back(std::move(a));
    }
    // Annexes are built in map order, so annex 1 is finished before annex 2 asks for it. The
    // pointer into L->annexes stays valid because nothing is appended after this loop.
    for (auto& a : L->annexes) {
        build_rows(a, year, type, first);
        if (a.listed && a.number == 1) first = &a;
    }
    const auto& g = data_table("plantillas/generales.tsv");
    // Only Generales is filtered by type; Carta and the person sheets are filtered by year, and
    // the person sheets by their hoja name.
    L->generales = data_rows(g, year, "tipos", type, "", "");
    L->carta = data_rows(data_table("plantillas/carta.tsv"), year, "", type, "", "");
    const auto& p = data_table("plantillas/personas.tsv");
    L->contribuyente = data_rows(p, year, "", type, "hoja", "Contribuyente");
    L->contador = data_rows(p, year, "", type, "hoja", "Contador");
    L->representante = data_rows(p, year, "", type, "hoja", "Representante");
    return L;
}

}  // namespace

// These type codes count as numbers, and only numeric columns receive section SUM formulas.
bool AnnexColumn::numeric() const {
    return type_code == 1 || type_code == 11 || type_code == 13 || type_code == 19 || type_code == 20;
}

// Linear search over index rows only; nullptr when the key is absent.
const AnnexRow* AnnexLayout::row_of(std::string_view key) const {
    for (const auto& r : rows)
        if (r.kind == 'I' && r.key == key) return &r;
    return nullptr;
}

// Skips catalogue questionnaires, so a questionnaire numbered through its 2008 annex does not
// shadow the listed annex of the same number.
const AnnexLayout* TemplateLayout::annex(int number) const {
    for (const auto& a : annexes)
        if (a.listed && a.number == number) return &a;
    return nullptr;
}

const AnnexLayout* TemplateLayout::sheet(std::string_view name) const {
    for (const auto& a : annexes)
        if (a.sheet == name) return &a;
    return nullptr;
}

// Returns 0 for an empty list.
int TemplateLayout::last_row(const std::vector<DataRow>& rows) {
    int last = 0;
    for (const auto& r : rows) last = std::max(last, r.row);
    return last;
}

std::string index_key(KeyForm form, int annex, int number) {
    char buf[48];
    switch (form.kind) {
        // The letter form names the annex by letter, so annex 2 gives 'B' and annex 27 wraps back
        // to 'A'.
        case 'L': std::snprintf(buf, sizeof buf, "%c%0*d", 'A' + (annex - 1) % 26, form.digits, number); break;
        case 'N': std::snprintf(buf, sizeof buf, "%0*d", form.digits, number); break;
        default: std::snprintf(buf, sizeof buf, "%02d%0*d", annex, form.digits, number); break;
    }
    return buf;
}

// Form '6' drops the two annex digits, then a single leading letter is dropped, and digits are
// read up to the first non-digit: "021010" gives 1010 and "B0000290" gives 290. A key with no
// digits gives 0.
long key_number(KeyForm form, std::string_view key) {
    std::string_view digits = key;
    if (form.kind == '6' && key.size() > 2) digits = key.substr(2);
    if (!digits.empty() && std::isalpha(static_cast<unsigned char>(digits.front()))) digits.remove_prefix(1);
    long v = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The last matching row wins. Form '6' always has four digits; the other forms read the count
// after the letter, so "L7" gives ('L', 7). No match throws.
KeyForm key_form(int year, int type, int annex) {
    const auto& t = data_table("plantillas/formas.tsv");
    KeyForm f;
    bool found = false;
    for (const auto& r : t.rows) {
        if (!list_holds(cell(t, r, "ejercicios"), year) || !list_holds(cell(t, r, "tipos"), type) ||
            !list_holds(cell(t, r, "anexos"), annex))
            continue;
        const std::string& s = cell(t, r, "forma");
        f.kind = s[0] == '6' ? '6' : s[0];
        f.digits = s[0] == '6' ? 4 : to_int(s.substr(1));
        found = true;
    }
    if (!found) throw std::runtime_error("no key form for " + std::to_string(year) + "/" + std::to_string(type));
    return f;
}

// The range is checked before locking. The lock is held while a layout is built, so first requests
// for different keys wait on each other. A build that throws leaves the slot empty, and the next
// call tries again.
const TemplateLayout& template_layout(int year, int type) {
    if (year < kFirstYear || year > kLastYear || type < 1 || type > kReportTypes)
        throw std::runtime_error("no template for " + std::to_string(type) + "|" + std::to_string(year));
    static std::mutex mu;
    static std::map<std::pair<int, int>, std::unique_ptr<TemplateLayout>> cache;
    std::lock_guard lock(mu);
    auto& slot = cache[{year, type}];
    if (!slot) slot = make_layout(year, type);
    return *slot;
}

// Only "@", digits, ":" and digits form a reference; anything else, such as "@2x" or "@2:", is
// copied as it stands. key_form throws for an annex without a form.
std::string expand_key_refs(std::string_view text, int year, int type) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '@' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            size_t j = i + 1;
            int annex = 0;
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
                annex = annex * 10 + (text[j++] - '0');
            if (j < text.size() && text[j] == ':' && j + 1 < text.size() &&
                std::isdigit(static_cast<unsigned char>(text[j + 1]))) {
                ++j;
                int number = 0;
                while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
                    number = number * 10 + (text[j++] - '0');
                out += index_key(key_form(year, type, annex), annex, number);
                i = j;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

std::string template_member_name(int year, int type) {
    // Type key, year and ".xls", for instance "DFEF2008.xls".
    return template_layout(year, type).clave + std::to_string(year) + ".xls";
}

}  // namespace korvel::data
