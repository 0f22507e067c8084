#include <climits>
#include <span>
#include <string>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/globals.h"
#include "common/path_resolver.h"
#include "common/person_queries.h"
#include "common/program_names.h"
#include "common/text_utils.h"
#include "platform/db/database.h"
#include "platform/interaction/interaction.h"
#include "platform/text/vb.h"
#include "platform/xl/worksheet.h"
#include "workbook/cls_excel_n.h"

// The person sheets of a workbook of 2008 and later: each filler reads its person's PERSONA row
// with the extra data of that kind of person from the year's master database, writes the
// values into column C of its sheet, turns the stored codes into the selections of the sheet's
// combo boxes and protects the sheet again. The three sheets share one fill; each has its own
// query and its own table of steps. The boxes stay in view, as in a new report: a rebuilt or
// converted workbook keeps every box the user chooses a state or nationality with.

namespace korvel::workbook {

namespace {

enum class Accion {
    SeleccionaHoja,   // select the sheet
    Giro,             // select the combo entry whose activity code equals the field's
    DesProtegeHoja,   // unprotect the sheet
    Campo,            // write the field's value into the cell
    Codigo,           // select the combo entry at the position the field's code gives
    Bandera,          // select entry 1 when the field is "N", else entry 0
    ValorCombo,       // write the combo's text into the cell
    SeleccionaDatos,  // select A1:C<H3>
    BloqueaDatos,     // lock A1:C<H3>
    SeleccionaA1,     // select A1:A1
    ProtegeHoja,      // protect the sheet
};

struct Paso {
    Accion accion;
    const char* celda = nullptr;
    const char* control = nullptr;
    const char* campo = nullptr;
};

Paso hoja(Accion a) { return {a}; }
Paso campo(const char* celda, const char* nombre) { return {Accion::Campo, celda, nullptr, nombre}; }
Paso combo(Accion a, const char* control, const char* nombre = nullptr) { return {a, nullptr, control, nombre}; }
Paso valor(const char* celda, const char* control) { return {Accion::ValorCombo, celda, control}; }

const Paso kPasosContribuyente[] = {
    hoja(Accion::SeleccionaHoja),
    combo(Accion::Giro, "cboGiro", "PER_EXT"),
    hoja(Accion::DesProtegeHoja),
    campo("C10", "PER_RFC"),
    campo("C11", "PER_NOM"),
    campo("C12", "PER_CURP"),
    combo(Accion::Codigo, "cboEstado", "PER_EDO"),
    valor("C14", "cboEstado"),
    campo("C15", "PER_DEL"),
    campo("C16", "PER_COL"),
    campo("C17", "PER_COD"),
    campo("C18", "PER_DOM"),
    campo("C19", "PER_POB"),
    campo("C20", "PER_TEL"),
    campo("C21", "PER_MAIL"),
    campo("C22", "PER_EXT"),
    campo("C24", "CONTRI_SECTOR"),
    campo("C25", "CONTRI_RAZON"),
    campo("C26", "CONTRI_DOM"),
    campo("C27", "CONTRI_PAIS"),
    campo("C28", "CONTRI_IDENT"),
    campo("C29", "CONTRI_ACTIVIDAD"),
    hoja(Accion::ProtegeHoja),
};

const Paso kPasosContador[] = {
    hoja(Accion::SeleccionaHoja),
    combo(Accion::Codigo, "cboEstado", "PER_EDO"),
    hoja(Accion::DesProtegeHoja),
    campo("C10", "PER_RFC"),
    campo("C11", "PER_NOM"),
    campo("C12", "PER_CURP"),
    campo("C13", "PER_EXT"),
    valor("C15", "cboEstado"),
    campo("C16", "PER_DEL"),
    campo("C17", "PER_COL"),
    campo("C18", "PER_COD"),
    campo("C19", "PER_DOM"),
    campo("C20", "PER_POB"),
    campo("C21", "PER_TEL"),
    campo("C22", "PER_MAIL"),
    campo("C23", "DES_COL"),
    campo("C24", "DES_NOM"),
    campo("C25", "DES_RFC"),
    campo("C26", "DES_NUM"),
    hoja(Accion::ProtegeHoja),
};

const Paso kPasosRepresentante[] = {
    hoja(Accion::SeleccionaHoja),
    combo(Accion::Codigo, "cboEstado", "PER_EDO"),
    combo(Accion::Codigo, "cboEntidad", "REPR_ENTIDADNOT"),
    combo(Accion::Bandera, "cboNacional", "PER_RES"),
    hoja(Accion::DesProtegeHoja),
    campo("C10", "PER_RFC"),
    campo("C11", "PER_NOM"),
    valor("C12", "cboNacional"),
    campo("C14", "PER_CURP"),
    valor("C16", "cboEstado"),
    campo("C17", "PER_DEL"),
    campo("C18", "PER_COL"),
    campo("C19", "PER_COD"),
    campo("C20", "PER_DOM"),
    campo("C21", "PER_POB"),
    campo("C22", "PER_TEL"),
    campo("C23", "PER_MAIL"),
    campo("C24", "REPR_NOESCRITURA"),
    campo("C25", "REPR_NONOTARIA"),
    valor("C26", "cboEntidad"),
    campo("C27", "REPR_FECCERTPOD"),
    campo("C28", "REPR_FECAPOSTILLA"),
    hoja(Accion::SeleccionaDatos),
    hoja(Accion::BloqueaDatos),
    hoja(Accion::SeleccionaA1),
    hoja(Accion::ProtegeHoja),
};

// One person sheet: the filler's name (for its message), the sheet, the query (the RFC bound to
// its one parameter) and the steps.
struct HojaPersona {
    const char* rutina;
    const char* hoja;
    const char* consulta;
    std::span<const Paso> pasos;
};

const HojaPersona kContribuyente{"llenarDatosContribuyente", "Contribuyente", common::kConsultaContribuyente,
                                 kPasosContribuyente};

const HojaPersona kContador{"llenarDatosContador", "Contador", common::kConsultaContador, kPasosContador};

const HojaPersona kRepresentante{"llenarDatosRepresentante", "Representante", common::kConsultaRepresentante,
                                 kPasosRepresentante};

xl::Control& control_de(xl::Worksheet& hoja, const char* nombre) {
    xl::Control* c = hoja.control(nombre);
    if (!c) throw VbError(1004, std::string("Unable to get the OLEObjects property: ") + nombre);
    return *c;
}

// The activity code of a text: the part before its first "-" (all of it without one), trimmed;
// "" for an empty text.
std::string codigo_de_giro(const std::string& texto) { return text::trim(texto.substr(0, texto.find('-'))); }

// A field left empty: Null, or a text of blanks only. Its box is left with nothing chosen.
bool sin_dato(const Variant& v) { return v.is_null() || v.is_empty() || text::trim(v.text_or_empty()).empty(); }

// The position of an entry whose name is `texto` (blanks around and case aside), -1 when none:
// a notary's state that older installations kept by its name.
int32_t posicion_de_nombre(const xl::Control& caja, const std::string& texto) {
    const std::string buscado = text::trim(texto);
    for (int32_t i = 0; i < caja.list_count(); ++i)
        if (text::same_name(text::trim(caja.list()[static_cast<size_t>(i)]), buscado)) return i;
    return -1;
}

// The list position a stored code stands for: the number at the start of its text, leading
// blanks skipped; 0 when the text does not start with a digit.
int32_t posicion_de_codigo(const Variant& v) {
    const std::string texto = text::cstr(v);
    size_t i = texto.find_first_not_of(' ');
    long long n = 0;
    for (; i != std::string::npos && i < texto.size() && texto[i] >= '0' && texto[i] <= '9'; ++i) {
        n = n * 10 + (texto[i] - '0');
        if (n > INT32_MAX) throw vb_error(kErrOverflow);
    }
    return static_cast<int32_t>(n);
}

// "A1:C" and the last row of the data area that H3 holds.
std::string area_de_datos(xl::Worksheet& hoja) { return "A1:C" + text::cstr(hoja.range("H3").value()); }

void ejecuta(clsExcelN& motor, xl::Worksheet& hoja, const Paso& paso, const db::Recordset& rs) {
    switch (paso.accion) {
        case Accion::SeleccionaHoja: hoja.select(); break;
        case Accion::Giro: {
            xl::Control& giro = control_de(hoja, paso.control);
            if (sin_dato(rs[paso.campo])) break;  // no activity given: nothing to match
            const std::string codigo = codigo_de_giro(text::cstr(rs[paso.campo]));
            const int32_t cuantos = giro.list_count();
            for (int32_t i = 0; i < cuantos; ++i) {
                if (codigo_de_giro(giro.list()[static_cast<size_t>(i)]) == codigo) {
                    giro.set_list_index(i);
                    break;
                }
            }
            break;
        }
        case Accion::DesProtegeHoja: motor.DesProtege(hoja.name()); break;
        case Accion::Campo: hoja.range(paso.celda).set_value(rs[paso.campo]); break;
        case Accion::Codigo: {
            // A state left empty (or the representative's extra data missing from the outer
            // join) chooses nothing; a state kept by its name chooses that name.
            const Variant& v = rs[paso.campo];
            xl::Control& caja = control_de(hoja, paso.control);
            if (sin_dato(v)) {
                caja.set_text("");
                break;
            }
            const int32_t por_nombre = posicion_de_nombre(caja, v.text_or_empty());
            caja.set_list_index(por_nombre >= 0 ? por_nombre : posicion_de_codigo(v));
            break;
        }
        case Accion::Bandera: {
            const Variant& v = rs[paso.campo];
            xl::Control& caja = control_de(hoja, paso.control);
            if (sin_dato(v))
                caja.set_text("");
            else
                caja.set_list_index(common::es_nacional(v) ? 1 : 0);
            break;
        }
        case Accion::ValorCombo: {
            // A box with nothing chosen leaves its cell empty.
            const Variant valor = control_de(hoja, paso.control).value();
            hoja.range(paso.celda).set_value(valor.text_or_empty().empty() ? Variant() : valor);
            break;
        }
        case Accion::SeleccionaDatos: hoja.range(area_de_datos(hoja)).select(); break;
        case Accion::BloqueaDatos: hoja.range(area_de_datos(hoja)).set_locked(true); break;
        case Accion::SeleccionaA1: hoja.range("A1:A1").select(); break;
        case Accion::ProtegeHoja: motor.Protege(hoja.name()); break;
    }
}

// The common fill, from the master database `maestra`. Its header is unlocked here and left
// unlocked: the caller holds its own connection to the same file and locks it when that one
// closes. A person without
// a row of the kind leaves the sheet as it is. A failure stops at its step, keeps what was
// written, and is told to the user; it never reaches the caller.
void llena_hoja(clsExcelN& motor, const HojaPersona& p, const std::string& rfc, const std::string& maestra) {
    try {
        common::pfProtegeBase(maestra, 1);
        db::Database base = db::Database::open(common::resolve_path(maestra));
        const Variant parametro(rfc);
        db::Recordset rs =
            base.open_recordset(p.consulta, db::RecordsetType::Dynaset, std::span<const Variant>(&parametro, 1));
        if (rs.eof()) return;
        if (!motor.ExcApp) throw vb_error(91);
        xl::Worksheet& hoja = motor.ExcApp->worksheets(p.hoja);
        for (const Paso& paso : p.pasos) ejecuta(motor, hoja, paso, rs);
        rs.close();
    } catch (const std::exception& e) {
        MsgBox(std::string("Error en ") + p.rutina + ": " + e.what(), vbOKOnly, common::kTituloAplicacion);
    }
}

}  // namespace

void clsExcelN::llenarDatosContribuyente(const std::string& rfc) {
    llena_hoja(*this, kContribuyente, rfc, maestra_de_personas());
}
void clsExcelN::llenarDatosContador(const std::string& rfc) {
    llena_hoja(*this, kContador, rfc, maestra_de_personas());
}
void clsExcelN::llenarDatosRepresentante(const std::string& rfc) {
    llena_hoja(*this, kRepresentante, rfc, maestra_de_personas());
}

}  // namespace korvel::workbook
