#include <cmath>
#include <cstdio>
#include <string>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/value_check.h"
#include "platform/db/database.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/control.h"
#include "platform/xl/worksheet.h"
#include "workbook/cls_excel_n.h"

// The letter and general-data sheets of a rebuilt report workbook, filled from the report
// database. Neither loader holds a table of cells: each row of the database table carries an
// attribute key, the template carries the same key in a hidden column of the sheet, and the
// value goes into the value column of the key's row. Keys the sheet lacks are passed over.

namespace korvel::workbook {

namespace {

xl::Control& control_de(xl::Worksheet& hoja, const char* nombre) {
    xl::Control* c = hoja.control(nombre);
    if (!c) throw VbError(1004, std::string("Unable to get the OLEObjects property: ") + nombre);
    return *c;
}

xl::Worksheet& hoja_de(const std::shared_ptr<xl::Application>& app, const char* nombre) {
    if (!app) throw vb_error(91);
    return app->worksheets(nombre);
}

// A table row's value: Null as "", trimmed of blanks at both ends.
std::string valor_de(const db::Recordset& rs) {
    const Variant& v = rs.field(1);
    return v.is_null() ? std::string() : text::trim(text::cstr(v));
}

// A cell read as a number, written as a plain number ("40").
std::string numero_de(const xl::Range& celda) { return text::cstr(Variant(text::cdbl(celda.value()))); }

// The type code of column D of a row; an empty cell gives 0 (no check).
int16_t codigo_de(xl::Worksheet& hoja, int32_t fila) { return text::cint(hoja.cells(fila, 4).value()); }

// The position of the CboLocales entry that a stored administration matches: entry i reads as
// its code (characters 102 on) and its name (characters 1 to 100), joined by two blanks; the
// first entry equal to the value, containing it, or contained in it is the one. -1 when none.
int32_t busca_local(const xl::Control& locales, const std::string& valor) {
    for (int32_t i = 0; i <= locales.list_count() - 1; ++i) {
        const std::string& entrada = locales.list()[static_cast<size_t>(i)];
        const std::string comparacion =
            text::trim(text::mid(entrada, 102, 103)) + "  " + text::trim(text::mid(entrada, 1, 100));
        if (comparacion == valor || comparacion.find(valor) != std::string::npos ||
            valor.find(comparacion) != std::string::npos)
            return i;
    }
    return -1;
}

// The CboLocales entry of an administration text "<code> <name>": the name from the fourth
// character on, padded to 100 characters, "|", and the leading number as two digits.
std::string entrada_local(const std::string& texto) {
    const std::string nombre = text::trim(text::mid(texto, 4));
    const long largo = text::len(nombre);
    if (largo > 100) throw vb_error(5);
    char codigo[32];
    std::snprintf(codigo, sizeof codigo, "%02lld", static_cast<long long>(std::nearbyint(text::val(texto))));
    return nombre + text::space(100 - largo) + "|" + codigo;
}

}  // namespace

std::string clsExcelN::pfCargaCarta(const std::string& sBase) {
    try {
        if (common::fnExisteTabla(sBase, "Carta") != 1) return "0";
        common::BaseAbierta base(sBase);
        db::Recordset rs = base->open_recordset("SELECT * FROM Carta", db::RecordsetType::Dynaset);
        if (rs.eof() || rs.bof()) return "0";

        sHoja = "Carta";
        DesProtege(sHoja);
        xl::Worksheet& hoja = hoja_de(ExcApp, "Carta");
        hoja.activate();
        {
            xl::Range ocultas = hoja.range("D1:F" + numero_de(hoja.range("G3")));
            ocultas.select();
            ocultas.set_entire_column_hidden(false);
        }
        xl::FindOptions busqueda;
        busqueda.whole_cell = true;
        busqueda.by_columns = true;
        busqueda.match_case = true;
        for (; !rs.eof(); rs.move_next()) {
            const std::string clave = text::cstr(rs.field(0));
            std::optional<xl::Range> celda = hoja.find(clave, busqueda);
            if (!celda) continue;
            celda = hoja.find(clave, busqueda);
            celda->activate();
            int32_t fila = celda->row();
            if (hoja.cells(fila, 10).text() == "*") continue;
            std::string valor = valor_de(rs);

            if (clave == "CAR_AUTOCOM" || clave == "CAR_ALAF") {
                if (valor.empty() && clave == "CAR_AUTOCOM") continue;
                if (clave == "CAR_AUTOCOM") {
                    control_de(hoja, "CboAut").set_list_index(text::clng(Variant(text::val(valor) - 1)));
                } else {
                    xl::Control& locales = control_de(hoja, "CboLocales");
                    const int32_t i = busca_local(locales, valor);
                    if (i >= 0) locales.set_list_index(i);
                }
                // The answer stays in its cell too, where the save reads it back.
                if (!valor.empty()) {
                    DesProtege(sHoja);
                    miResultado = AsignaTexto(fila, 2, valor);
                }
            } else {
                const int16_t codigo = codigo_de(hoja, fila);
                int16_t error = 0;
                std::string copia = valor;
                if (codigo == 6 && text::len(valor) == 1)
                    valor = common::fnValidaDato(copia, codigo, valor, error);
                else
                    common::fnValidaDato(copia, codigo, valor, error);
                if (!valor.empty() && error == 0) {
                    DesProtege(sHoja);
                    fila = ExcApp->active_cell().row();
                    miResultado = AsignaTexto(fila, 2, valor);
                }
            }
        }

        DesProtege(sHoja);
        {
            xl::Range ocultas = hoja.range("D1:F" + numero_de(hoja.range("G3")));
            ocultas.select();
            ocultas.set_entire_column_hidden(true);
        }
        hoja.range("A1").select();
        Protege(sHoja);
        rs.close();
        base.close();
        return "0";
    } catch (const std::exception& e) {
        common::log_error("clsExcelN:pfCargaCarta", e);
        return "1";
    }
}

void clsExcelN::GuardaGenerales() {
    dicGenerales.clear();
    try {
        xl::Worksheet& hoja = hoja_de(ExcApp, "Generales");
        const int16_t ultima = text::cint(hoja.range("H3").value());
        for (int32_t fila = 11; fila <= ultima; ++fila) {
            const std::string clave = text::cstr(hoja.cells(fila, 6).value());
            if (!clave.empty()) dicGenerales.emplace(clave, fila);  // the upper row stays
        }
    } catch (const std::exception& e) {
        common::log_error("clsExcelN:GuardaGenerales", e);
    }
}

int16_t clsExcelN::pfCargaCuantit(const std::string& sBase) {
    try {
        GuardaGenerales();
        if (common::fnExisteTabla(sBase, "Cuantitativos") != 1) return 0;
        common::BaseAbierta base(sBase);
        db::Recordset rs = base->open_recordset("SELECT * FROM Cuantitativos", db::RecordsetType::Dynaset);

        const double ejercicio = text::val(common::gsEjercicio);
        const bool conversion = text::val(text::cstr(ComandoActual)) == 1;
        if (!rs.eof()) {
            sHoja = "Generales";
            DesProtege(sHoja);
            xl::Worksheet& hoja = hoja_de(ExcApp, "Generales");
            hoja.activate();
            // The sheet's change tracking comes back however the load ends.
            struct Eventos {
                std::shared_ptr<xl::Application> app;
                ~Eventos() {
                    if (app) app->set_enable_events(true);
                }
            } eventos;
            if (!conversion) {
                eventos.app = ExcApp;
                ExcApp->set_enable_events(false);
            }
            // The answer column of the year's template, B before 2008 and C from 2008, also when
            // converting: a 2007 template answers in B, so a converted value must land there.
            const int32_t columna = ejercicio >= 2008 ? 3 : 2;
            for (; !rs.eof(); rs.move_next()) {
                const auto it = dicGenerales.find(text::cstr(rs.field(0)));
                const int32_t fila = it == dicGenerales.end() ? 0 : it->second;
                if (fila == 0) continue;
                const int16_t codigo = codigo_de(hoja, fila);
                // The answer is kept in CUA_DES in every year's layout.
                const Variant& guardado = rs["CUA_DES"];
                const std::string valor = guardado.is_null() ? std::string() : text::trim(text::cstr(guardado));
                int16_t error = 0;
                std::string copia = valor;
                common::fnValidaDato(copia, codigo, valor, error);
                if (!valor.empty() && error == 0) miResultado = AsignaTexto(fila, columna, valor);
            }
            hoja.range("D11:F" + numero_de(hoja.range("H3"))).set_entire_column_hidden(true);
            if (!conversion) {
                xl::Range datos = hoja.range("A1:C" + text::cstr(hoja.range("H3").value()));
                datos.select();
                datos.set_locked(true);
                hoja.range("A1:A1").select();
            }
            Protege(sHoja);
        }
        if (ejercicio <= 2003) return 0;

        // The selection boxes follow the sheet's own answers on rows 11 and 13.
        sHoja = "Generales";
        xl::Worksheet& hoja = hoja_de(ExcApp, "Generales");
        const int32_t columna = ejercicio >= 2008 ? 3 : 2;
        if (text::rtrim(text::cstr(hoja.cells(11, columna).value())).empty()) return 0;
        const int16_t autoridad = text::cint(hoja.cells(11, columna).value());
        const std::string entrada = entrada_local(text::rtrim(text::cstr(hoja.cells(13, columna).value())));

        xl::Control& aut = control_de(hoja, "CboAut");
        if (aut.list_count() >= autoridad) aut.set_list_index(autoridad - 1);
        xl::Control& locales = control_de(hoja, "CboLocales");
        int32_t elegida = -1;
        for (int32_t i = 0; i <= locales.list_count() - 1; ++i) {
            if (text::rtrim(locales.list()[static_cast<size_t>(i)]) == text::rtrim(entrada)) {
                elegida = i;
                break;
            }
        }
        locales.set_list_index(elegida);
        rs.close();
        base.close();
        return 0;
    } catch (const std::exception& e) {
        common::log_error("clsExcelN:pfCargaCuantit", e);
        return 1;
    }
}

}  // namespace korvel::workbook
