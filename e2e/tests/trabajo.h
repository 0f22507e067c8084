#pragma once
// What the end-to-end tests share: the report's people and answers, the amounts a user types,
// the signers' keys and certificates made with OpenSSL, the findings of an empty report, and
// the files kept in KORVEL_TEST_ARTIFACTS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "common/base_lock.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "data/layout.h"
#include "platform/db/database.h"
#include "platform/text/vb.h"
#include "platform/xl/control.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "testing/run_quiet.h"
#include "validation/cross_check_lists.h"
#include "validation/rules/reglas.h"
#include "validation/validacion.h"
#include "workbook/cls_excel_n.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel::e2e {

namespace fs = std::filesystem;

// A report of one fiscal year and type.
struct Caso {
    int anio;
    int tipo;
    // The program folder's names spelled in another case than the program spells them, as a
    // folder copied from a system that ignores case may have them.
    bool revuelto = false;
    // Which entry of the people's table a run of the people's roads takes (0 in the other runs).
    int personas = 0;
};

// Named in test lists by its fields, never by its bytes (which hold padding).
inline void PrintTo(const Caso& c, std::ostream* os) {
    *os << c.anio << ", type " << c.tipo << (c.revuelto ? ", mixed case" : "") << ", people " << c.personas;
}

inline std::string lee(const fs::path& p) {
    std::ifstream in(common::resolve_path(p), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Copies a file the user would hand on or keep into KORVEL_TEST_ARTIFACTS, when it is set.
inline void guarda_artefacto(const fs::path& archivo, const std::string& nombre) {
    const char* destino = std::getenv("KORVEL_TEST_ARTIFACTS");
    if (!destino || !*destino || !fs::exists(archivo)) return;
    fs::create_directories(destino);
    fs::copy_file(archivo, fs::path(destino) / nombre, fs::copy_options::overwrite_existing);
}


// The people of the report, as the capture windows keep them in the master database and the
// person sheets show them: RFC, name and CURP by person kind.
struct Persona {
    const char* tpo;
    const char* hoja;
    const char* rfc;
    const char* nombre;
    const char* curp;
};
constexpr Persona kPersonas[] = {
    {"E", "Contribuyente", "ACM010101AB1", "ACEROS DEL NORTE, S.A. DE C.V.", "ACMX010101HNLRRS09"},
    {"C", "Contador", "PEGJ7605101P8", "JUAN PEREZ GOMEZ", "PEGJ760510HDFRMN08"},
    {"R", "Representante", "ROLM7001019K5", "MARIA RODRIGUEZ LOPEZ", "ROLM700101MNLDPR04"},
};

constexpr const char* kDespacho = "DPA990101AB2";

// The entry a person picks in the selection box that answers a row (by the row's key in
// column F): the start of the entry as the box lists it.
struct Eleccion {
    const char* clave;
    const char* caja;
    const char* entrada;
};
constexpr Eleccion kElecciones[] = {
    {"PER_EDO", "cboEstado", "NUEVO"},        {"REPR_ENTIDADNOT", "cboEntidad", "NUEVO"},
    {"PER_RES", "cboNacional", "N"},          {"PER_EXT", "cboGiro", "3211"},
    {"CUA_AUTOCOM", "cboaut", "ADMINISTRACION LOCAL DE AUDITORIA FISCAL"},
    {"CUA_ALAF", "cbolocales", "ADMINISTRACION LOCAL DE AUDITORIA FISCAL DE MONTERREY"},
};

// A column of the person's row in the master database `master` ("" without a row).
inline std::string persona_guardada(const std::string& master, const Persona& p, const char* columna) {
    common::BaseAbierta m(master, {.read_only = true});
    auto rs = m->open_recordset("SELECT * FROM PERSONA WHERE PER_RFC = ? AND PER_TPO = ?", db::RecordsetType::Snapshot,
                                std::vector<Variant>{Variant(std::string(p.rfc)), Variant(std::string(p.tpo))});
    return rs.eof() ? std::string() : rs.field(columna).text_or_empty();
}

// The answer a user types into a data-sheet row: by field first, then by the row's kind.
inline std::string dato_de(const std::string& clave, int tipo_dato, const Persona* p, int anio) {
    static const std::map<std::string, std::string> kPorClave = {
        {"PER_EDO", "18"}, {"PER_DEL", "MONTERREY"}, {"PER_COL", "CENTRO"},
        {"PER_DOM", "AV. CONSTITUCION 400"}, {"PER_POB", "MONTERREY"}, {"PER_TEL", "8183450000"},
        {"PER_MAIL", "contacto@acerosnorte.mx"}, {"PER_EXT", "FABRICACION DE PRODUCTOS DE ACERO"},
        {"PER_REG", "12345"}, {"PER_RES", "NACIONAL"}, {"CONTRI_SECTOR", "INDUSTRIA MANUFACTURERA"},
        {"DES_NOM", "DESPACHO PEREZ Y ASOCIADOS, S.C."}, {"DES_RFC", "DPA990101AB2"}, {"DES_NUM", "1"},
        {"DES_COL", "DEL VALLE"}, {"DES_TEL", "5556000000"}, {"REPR_NOESCRITURA", "15234"},
        {"REPR_NONOTARIA", "45"}, {"REPR_ENTIDADNOT", "NUEVO LEON"}, {"CUA_AUTOCOM", "12"},
        {"CUA_ALAF", "LOCAL DE MONTERREY"}, {"CUA_DIC1", "SI"}, {"CUA_OPI1", "SI"}, {"CUA_SECE", "1"},
        {"CUA_NOMSE", "INDUSTRIA"}, {"CAR_NOESCRITURA", "15234"}, {"CAR_NONOTARIA", "45"},
        {"CAR_NOFICIO", "325-NUR-1234"},
    };
    if (p && clave == "PER_RFC") return p->rfc;
    if (p && clave == "PER_NOM") return p->nombre;
    if (p && clave == "PER_CURP") return p->curp;
    if (clave == "PER_EDO" && anio < 2008) return "NUEVO LEON";  // typed by its name before 2008
    const std::string a = std::to_string(anio);
    if (clave == "CUA_FECINI") return "01/01/" + a;
    if (clave == "CUA_FECFIN") return "31/12/" + a;
    if (clave.rfind("CONTRI_", 0) == 0 && clave != "CONTRI_SECTOR") return "";  // no foreign residence
    if (clave == "CUA_CONDORA" || clave == "CUA_RFCDORA" || clave.rfind("CUA_CVSC", 0) == 0) return "";
    if (auto i = kPorClave.find(clave); i != kPorClave.end()) return i->second;
    switch (tipo_dato) {
        case 5: return "15/03/" + a;
        case 6: return "NO";
        case 10: return "64000";
        case 13: return "1";
        default: return "";
    }
}

// A realistic amount for a cell of an annex: pesos, different in every cell.
inline double importe(int anexo, int fila, int col) { return 1000.0 * (anexo * 37 + fila * 11 + col * 3) + 250; }


// The row of `clave` in column A of an annex sheet, 0 when absent.
inline int fila_de(xl::Worksheet& h, const std::string& clave) {
    for (int r = 3; r < 1000; ++r) {
        const std::string a = text::trim(h.cells(r, 1).value().text_or_empty());
        if (a == clave) return r;
    }
    return 0;
}

constexpr const char* kClave = "Pru3ba.e2e";  // password of the keys made for the test

// A fresh RSA key made with OpenSSL, kept as the library reads it: PKCS#8 under PBE-MD5-DES
// with the key-protection identifier the library expects (OpenSSL writes ...05 03, the library
// reads ...06 01). Returns the PEM key's path.
inline std::string crea_llave(const fs::path& dir, const std::string& nombre) {
    const std::string pem = (dir / (nombre + ".key.pem")).string(), der = (dir / (nombre + ".key")).string();
    EXPECT_EQ(testing::run_quiet({"openssl", "genrsa", "-out", pem, "1024"}), 0);
    EXPECT_EQ(testing::run_quiet({"openssl", "pkcs8", "-topk8", "-v1", "PBE-MD5-DES", "-iter", "100", "-in", pem,
                                  "-outform", "DER", "-out", der, "-passout", std::string("pass:") + kClave,
                                  "-provider", "legacy", "-provider", "default"}),
              0);
    std::string d = lee(der);
    const std::string oid("\x2a\x86\x48\x86\xf7\x0d\x01\x05\x03", 9);
    const auto i = d.find(oid);
    EXPECT_NE(i, std::string::npos);
    if (i != std::string::npos) d.replace(i + 7, 2, std::string("\x06\x01", 2));
    std::ofstream(der, std::ios::binary) << d;
    return pem;
}

// A version-1 certificate over `llave` for `sujeto`, signed by the CA (self-signed when
// `ca_llave` is empty), in DER at `salida`.
inline void crea_certificado(const fs::path& dir, const std::string& llave, const std::string& sujeto,
                      const std::string& ca_cer, const std::string& ca_llave, const std::string& salida) {
    const std::string cnf = (dir / "nombres.cnf").string(), csr = (dir / "peticion.csr").string();
    std::ofstream(cnf) << "[req]\ndistinguished_name = dn\nstring_mask = nombstr\nprompt = no\n[dn]\n";
    EXPECT_EQ(testing::run_quiet({"openssl", "req", "-new", "-config", cnf, "-key", llave, "-subj", sujeto, "-out", csr}), 0);
    std::vector<std::string> firma = {"openssl", "x509", "-req", "-in", csr, "-md5", "-days", "3650", "-set_serial", "4242",
                                      "-outform", "DER", "-out", salida};
    if (ca_llave.empty()) {
        firma.insert(firma.end(), {"-signkey", llave});
    } else {
        firma.insert(firma.end(), {"-CA", ca_cer, "-CAform", "DER", "-CAkey", ca_llave});
    }
    EXPECT_EQ(testing::run_quiet(firma), 0);
}

// The findings of a report fresh from its template, in the order the rules write them.
inline std::vector<std::string> hallazgos_sin_datos(int anio) {
    if (anio >= 2008)
        return {
        "En la hoja Contribuyente: Debe capturar los datos del contribuyente",
        "En la hoja Contador: Debe capturar los datos del contador",
        "En la hoja Generales:     Debe capturar la fecha de inicio del ejercicio Fiscal",
        "En la hoja Generales:     Debe capturar la fecha de fin del ejercicio Fiscal",
        "anexo 1:                  Debe capturar un importe o un cero en el índice 011020 columna C",
        "anexo 1:                  Debe contestar SI en al menos uno de los índices 011030 a 011060 columna H",
        "En la hoja Generales:     La Autoridad Competente no ha sido capturada",
        "En la hoja Generales:     La Administración Local no ha sido capturada",
        "anexo 1:                  El índice 011010 en la columna C debe ser evaluado, el campo es requerido.",
        "anexo 2:                  El índice 021010 en la columna C debe contener un importe positivo o un cero.",
        "anexo 4:                  El índice 041010 en la columna D debe ser evaluado, el campo es requerido.",
        "anexo 3:                  Debe especificar un importe o un cero en al menos uno de los índices 031010, 031020, 031030 columna C",
        "anexo 2:                  Debe especificar un importe o un cero en el índice 022010, columna C o en el índice 022010 columna D",
        "anexo 4:                  Debe especificar un importe o un cero en el índice 041010, columna C o en el índice 041020 columna C",
        "En la hoja Notas:         El dato debe ser alfanumérico con una longitud mayor a 100 posiciones",
        "En la hoja Declaratoria:  El dato debe ser alfanumérico con una longitud mayor a 100 posiciones",
        "En la hoja Opinion:       El dato debe ser alfanumérico con una longitud mayor a 100 posiciones",
        "En la hoja Informe:       El dato debe ser alfanumérico con una longitud mayor a 100 posiciones"};
    return {
        "En la hoja Contribuyente: Debe capturar los datos del contribuyente",
        "En la hoja Contador:      Debe capturar los datos del contador",
        "En la hoja Representante: Debe capturar los datos del representante legal",
        "En la hoja Generales:     Debe capturar la fecha de inicio del ejercicio Fiscal",
        "En la hoja Generales:     Debe capturar la fecha de fin del ejercicio Fiscal",
        "En la hoja Generales:     Indique si es Contribuyente Obligado de conformidad con la Fracción correspondiente del Artículo 32-A del C.F.F., o bien, si opta por hacer Dictaminar sus Estados Financieros.",
        "En la hoja Generales:     Indique el tipo de opinión conforme al boletín 4010 de normas y procedimientos de auditoría.",
        "En la hoja Generales:     La Autoridad Competente no ha sido capturada",
        "En la hoja Generales:     La Administración Local no ha sido capturada",
        "anexo 1:                  El índice 011010 en la columna C debe contener un importe o un cero",
        "anexo 1:                  El índice 011020 en la columna C debe contener un importe o un cero",
        "anexo 1:                  El índice 011030 en la columna C debe contener un importe o un cero",
        "anexo 1:                  El índice 011040 en la columna C debe contener un importe o un cero",
        "anexo 1:                  El índice 011050 en la columna C debe contener un importe o un cero",
        "En la hoja Notas:         El dato debe ser alfanumérico con una longitud mayor de 100 posiciones",
        "En la hoja Declaratoria:  El dato debe ser alfanumérico con una longitud mayor de 100 posiciones",
        "En la hoja Opinion:       El dato debe ser alfanumérico con una longitud mayor de 100 posiciones",
        "En la hoja Informe:       El dato debe ser alfanumérico con una longitud mayor de 100 posiciones"};
}

// The free text a user writes on each free-text sheet: longer than the 100 characters asked.
inline std::string texto_libre(const std::string& hoja) {
    return "En la hoja " + hoja +
           " se describen las politicas contables de la compania, los criterios de valuacion de inventarios "
           "y activos fijos, y los hechos posteriores al cierre del ejercicio.";
}

// What the user types besides the people: the general data and the letter, and an amount (or
// "NO" in a yes/no column) in every input cell of the annexes that holds no formula. Each answer
// goes through `pon` (sheet, row, column, value); empty answers are not typed.
inline void captura_datos(xl::Workbook& wb, const data::TemplateLayout& L, int anio,
                          const std::function<void(xl::Worksheet&, int, int, const Variant&)>& pon) {
    const int col = L.value_column();
    const auto responde = [&](xl::Worksheet& h, int fila, int c, const std::string& v) {
        if (!v.empty()) pon(h, fila, c, Variant(v));
    };
    for (const auto& f : L.generales) responde(wb.sheet("Generales"), f.row, col, dato_de(f.key, f.type_code, nullptr, anio));
    for (const auto& f : L.carta)
        if (!f.fixed) responde(wb.sheet("Carta"), f.row, 2, dato_de(f.key, f.type_code, nullptr, anio));
    for (const auto& a : L.annexes) {
        xl::Worksheet& h = wb.sheet(a.sheet);
        for (const auto& r : a.rows) {
            if (r.kind != 'I') continue;
            for (const auto& c : a.columns) {
                if (r.formulas.count(c.col) || h.cells(r.sheet_row, c.col).has_formula()) continue;
                if (c.numeric())
                    pon(h, r.sheet_row, c.col, Variant(importe(a.number, r.sheet_row, c.col)));
                else if (c.type_code == 40 || c.type_code == 6)
                    pon(h, r.sheet_row, c.col, Variant(std::string("NO")));
            }
        }
    }
}

// What the user does to satisfy the rules they read in the guide: one answer SI where one is
// required, a zero in the second of each pair that excludes the other, and the same amount in
// cells that must agree across annexes. Each answer goes through `pon` (sheet, row, column,
// value); `programa` is the program folder (for the year's catalogue).
inline void ajusta_reglas(xl::Workbook& wb, int anio, int tipo, const std::string& programa,
                          const std::function<void(xl::Worksheet&, int, int, const Variant&)>& pon) {
    struct Celda {
        xl::Worksheet* h = nullptr;
        int fila = 0, col = 0;
        explicit operator bool() const { return h != nullptr; }
        xl::Range rango() const { return h->cells(fila, col); }
    };
    const auto celda = [&](int anexo, const std::string& clave, int col) -> Celda {
        xl::Worksheet* h = wb.find_sheet(validation::NombreHojaAnexo(anexo));
        if (!h) return {};
        const int f = fila_de(*h, clave);
        if (!f) return {};
        return Celda{h, f, col};
    };
    const std::string yy = std::to_string(anio).substr(2);
    if (anio >= 2008) {
        if (auto c = celda(1, "011030", 8)) pon(*c.h, c.fila, c.col, Variant(std::string("SI")));
        common::BaseAbierta cat(programa + "Catalo" + yy + ".mdb");
        for (auto rs = cat->open_recordset("select * from Excluyentes WHERE imo_dic=" + std::to_string(tipo),
                                           db::RecordsetType::Snapshot);
             !rs.eof(); rs.move_next())
            if (auto c = celda(static_cast<int>(text::val(rs["IMO_ANE"].text_or_empty())), rs["IMO_IND2"].text_or_empty(),
                               static_cast<int>(text::val(rs["IMO_COL2"].text_or_empty()))))
                if (!c.rango().has_formula()) pon(*c.h, c.fila, c.col, Variant(0.0));
    } else if (const auto* reglas = validation::reglas::ReglasDe(anio)) {
        for (const auto& lista : reglas->listas)
            if (lista.tipo == tipo)
                for (const auto& r : lista.reglas)
                    if (r.forma == validation::reglas::Forma::Excluyentes)
                        if (auto c = celda(r.anexo, r.clave2, r.col2))
                            if (!c.rango().has_formula()) pon(*c.h, c.fila, c.col, Variant(0.0));
        std::span<const validation::EntradaCruce> cruces;
        if (anio <= 2006) cruces = tipo == 1 ? validation::cruces::k2005FijoTipo1 : validation::cruces::k2005FijoTipo2;
        for (int vuelta = 0; vuelta < 2; ++vuelta)
            for (const auto& x : cruces) {
                Celda a = celda(x.anexo1, x.clave1, x.col1);
                if (!a) continue;
                for (auto [an, cl, co] : {std::tuple{x.anexo2, x.clave2, x.col2}, std::tuple{x.anexo3, x.clave3, x.col3}}) {
                    if (!an) continue;
                    Celda b = celda(an, cl, co);
                    if (!b) continue;
                    if (!b.rango().has_formula())
                        pon(*b.h, b.fila, b.col, a.rango().value());
                    else if (!a.rango().has_formula())
                        pon(*a.h, a.fila, a.col, b.rango().value());
                }
            }
    }
}

// The values a user would look at again after a round trip: the people's RFCs, the answers on
// Generales, a sample of amounts of every annex and the free texts, each in its sheet's text
// box; by "sheet!key".
inline std::map<std::string, std::string> foto_libro(xl::Workbook& wb, int anio, int tipo) {
    const auto& L = data::template_layout(anio, tipo);
    std::map<std::string, std::string> f;
    for (const Persona& p : kPersonas) {
        for (const auto& r : p.tpo[0] == 'E' ? L.contribuyente : p.tpo[0] == 'C' ? L.contador : L.representante)
            if (r.key == "PER_RFC")
                f[std::string(p.hoja) + "!" + r.key] = wb.sheet(p.hoja).cells(r.row, L.value_column()).text();
    }
    for (const auto& r : L.generales)
        f["Generales!" + r.key] = wb.sheet("Generales").cells(r.row, L.value_column()).text();
    for (const auto& a : L.annexes) {
        if (a.questionnaire) continue;
        xl::Worksheet& h = wb.sheet(a.sheet);
        int n = 0;
        for (const auto& r : a.rows)
            if (r.kind == 'I' && n++ < 3)
                for (const auto& c : a.columns)
                    if (c.numeric())
                        f[a.sheet + "!" + r.key + ":" + std::to_string(c.col)] = h.cells(r.sheet_row, c.col).text();
    }
    for (const char* hoja : {"Notas", "Declaratoria", "Opinion", "Informe"})
        if (auto* t = wb.sheet(hoja).control(std::string("txt") + hoja)) f[std::string(hoja) + "!texto"] = t->text();
    return f;
}

// The entries of `ahora` that differ from `antes`, one line each ("key: before -> now"), for a
// failure message that names what changed.
inline std::string diferencias(const std::map<std::string, std::string>& antes,
                               const std::map<std::string, std::string>& ahora) {
    std::string d;
    for (const auto& [clave, valor] : antes)
        if (const auto i = ahora.find(clave); i == ahora.end() || i->second != valor)
            d += clave + ": \"" + valor + "\" -> " +
                 (i == ahora.end() ? std::string("(missing)") : "\"" + i->second + "\"") + "\n";
    for (const auto& [clave, valor] : ahora)
        if (!antes.count(clave)) d += clave + ": (new) \"" + valor + "\"\n";
    return d;
}

// What an older installation's save kept beside a report's workbook, which the engine `motor`
// has open: the report database (created when missing) with the letter, the general data, the
// free texts and every annex row marked as changed. The save ends with a message that the
// caller's script answers. This program's own save writes the workbook file only.
inline void guarda_en_base(workbook::clsExcelN& motor, const std::string& libro) {
    ASSERT_TRUE(motor.ExcApp && motor.ExcApp->active_workbook());
    xl::Workbook& wb = *motor.ExcApp->active_workbook();
    std::string ruta = libro;
    ASSERT_EQ(motor.CreaBaseDatos(ruta), 0);
    EXPECT_EQ(motor.SalvaCarta(wb.sheet("Carta")), 0);
    EXPECT_EQ(motor.SalvaDatGen(wb.sheet("Generales")), 0);
    for (const auto& t : common::kTextosLibres)
        if (xl::Worksheet* h = wb.find_sheet(std::string(t.hoja)))
            EXPECT_EQ(motor.SalvaInfAdi(*h, std::string(1, t.clave)), 0) << t.hoja;
    motor.SalvarTodo();
}

// A report restored from the database of its diskette shows every value of `antes` again, and
// no free text: they come from Deplano/ (emptied after every package run) or, the opinion and
// the additional information, from beside the source under the source's number, while the
// diskette names its texts by the type's code.
inline void revisa_restaurado_de_disco(std::map<std::string, std::string> antes,
                                       std::map<std::string, std::string> despues) {
    for (auto i = despues.begin(); i != despues.end();)
        if (i->first.ends_with("!texto")) {
            EXPECT_EQ(i->second, "") << i->first;
            antes.erase(i->first);
            i = despues.erase(i);
        } else {
            ++i;
        }
    EXPECT_EQ(despues, antes) << "the workbook's values survive the diskette:\n" << diferencias(antes, despues);
}

}  // namespace korvel::e2e
