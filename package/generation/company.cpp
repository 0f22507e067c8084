// Keeping the register of reports and the audit firms in step with the workbook, and opening or
// closing a workbook for the backup, restore and conversion code.
#include <optional>

#include "common/base_lock.h"
#include "common/excel_checks.h"
#include "common/fallas_de_disco.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/person_queries.h"
#include "common/program_names.h"
#include "package/generation/binary_files.h"
#include "package/generation/detail.h"
#include "package/generation/genera_dic.h"
#include "platform/interaction/interaction.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/workbook.h"

namespace korvel::package {

namespace {

// The cells of the three RFCs by fiscal year: Contribuyente, Contador, Representante.
struct CeldasRfc {
    int ejercicio;  // 0: any other year
    const char* contribuyente;
    const char* contador;
    const char* representante;
};
constexpr CeldasRfc kCeldasRfc[] = {{2008, "C10", "C10", "C10"}, {2007, "B11", "B11", "B11"}, {0, "B12", "B12", "B14"}};

// A blank RFC is stored as one space; any other keyed as the master database keys its people
// (upper case, without the blanks typed around it), so that the package finds them.
std::string rfc_guardado(const std::string& t) { return text::trim(t).empty() ? " " : common::clave_rfc(t); }

}  // namespace

bool clsGeneraDic::SalvaEmpresa(bool respaldo) {
    const std::string ruta = common::program_path(common::master_name(common::gsEjercicio));
    try {
        const int ejercicio = static_cast<int>(text::val(common::gsEjercicio));
        const CeldasRfc* c = &kCeldasRfc[2];
        for (const auto& x : kCeldasRfc)
            if (x.ejercicio == ejercicio) {
                c = &x;
                break;
            }
        const std::string contribuyente = hoja("Contribuyente").range(c->contribuyente).text();
        const std::string contador = hoja("Contador").range(c->contador).text();
        const std::string representante = hoja("Representante").range(c->representante).text();

        const Variant id[] = {Variant(static_cast<int32_t>(text::val(common::gsIdDictamen)))};
        auto fila = [&](common::BaseAbierta& base) {
            db::Recordset rs =
                base->open_recordset("Select * From empresa Where emp_id = ?", db::RecordsetType::Dynaset, id);
            if (text::trim(common::gsIdDictamen).empty() || rs.eof()) throw VbError(3021, "No current record.");
            return rs;
        };
        std::optional<common::BaseAbierta> base;
        try {
            base.emplace(ruta);
        } catch (const std::exception& e) {
            // A backup reads a master database the disk will not let be written: a row that
            // already holds the workbook's RFCs needs no write. Otherwise the disk's cause stands.
            if (!respaldo || common::falla_de_disco(e).empty()) throw;
            // (A blank RFC is one whether stored as a blank or as Null.)
            common::BaseAbierta lectura(ruta, {.read_only = true});
            const db::Recordset rs = fila(lectura);
            const auto igual = [&](const char* campo, const std::string& del_libro) {
                return text::trim(rs[campo].text_or_empty()) == text::trim(rfc_guardado(del_libro));
            };
            if (igual("per_rfc", contribuyente) && igual("per_rfc2", contador) && igual("per_rfc3", representante))
                return true;
            throw;
        }
        db::Recordset rs = fila(*base);
        rs.edit();
        rs.set_field("per_rfc", Variant(rfc_guardado(contribuyente)));
        rs.set_field("per_rfc2", Variant(rfc_guardado(contador)));
        rs.set_field("per_rfc3", Variant(rfc_guardado(representante)));
        rs.update();
        return true;
    } catch (const std::exception& e) {
        // A disk that cannot take the row is told once, with its cause, by the step that called.
        if (!common::falla_de_disco(e).empty()) throw;
        const auto err = common::caught_error(e);
        MsgBox("No se pudo guardar los datos de empresa en la base de datos. Favor de verificar", vbOKOnly, "");
        detail::linea(std::to_string(err.number) + " - " + err.description);
        return false;
    }
}

void clsGeneraDic::fnDespExc(const std::string& valor, const std::string& libro, bool respaldo, bool visible) {
    workbook::clsExcelN& motor = objExcelN();
    if (motor.AccesoExcel(libro, visible) != 0) return;
    motor.DesProtege("Contribuyente");
    xl::Worksheet& contribuyente = hoja("Contribuyente");
    contribuyente.unprotect(common::worksheet_password());
    auto wb = motor.ExcApp->active_workbook();
    if (respaldo) {
        try {
            // The mark stands only with the archive: noted before the workbook takes it.
            marca_pendiente_.reset();
            marca_pendiente_ = std::make_unique<common::MarcaPendiente>(wb->full_name(), contribuyente.cells(1, 9).value());
            contribuyente.cells(1, 9).set_value(Variant(std::string("1")));
            SalvaEmpresa(true);
        } catch (...) {
            // The register row could not be written: the workbook is left as it was, unmarked.
            motor.CierraExcel();
            motor.ExcApp.reset();
            marca_pendiente_.reset();
            throw;
        }
        motor.Protege("Contribuyente");
        wb->save();
        motor.CierraExcel();
    } else {
        contribuyente.cells(4, 8).set_value(Variant(valor));
        motor.Protege("Contribuyente");
        wb->save();
    }
    if (!visible) motor.CierraExcel();
    motor.ExcApp.reset();
}

void clsGeneraDic::MarcaDelRespaldo(bool queda) {
    if (marca_pendiente_ && queda) marca_pendiente_->hecho();
    marca_pendiente_.reset();
}

bool clsGeneraDic::fnAbreExcel(const std::string& libro) {
    common::pfEscribeLog("Abriendo el archivo de excel para validar la información", false);
    return objExcelN().AccesoExcel(libro, false) == 0;
}

void clsGeneraDic::fnCierraExcel(const std::string&) { objExcelN().CierraExcel(); }

// The accountant's row and the firm's are shared by every report of the year that names them:
// the conversion of one report names its accountant's firm only where the row names none, and
// adds a firm the master database lacks, but never replaces what the others package.
void clsGeneraDic::ActualizaRFCContador(const std::string& ruta, int32_t idDictamen) {
    try {
        xl::Worksheet& contador = hoja("Contador");
        const std::string rfc = common::clave_rfc(contador.range("B12").value().text_or_empty());
        const std::string despacho = common::clave_rfc(contador.range("B25").value().text_or_empty());
        common::BaseAbierta base(ruta);
        const Variant p1[] = {Variant(rfc), Variant(idDictamen)};
        base->execute("Update [EMPRESA] set PER_RFC2 = ? where EMP_ID = ?", p1);
        const Variant p2[] = {Variant(despacho), Variant(rfc)};
        base->execute(
            "Update [PERSONA] set DES_DES = ? where PER_RFC = ? and PER_TPO = 'C' and (DES_DES is null or "
            "trim(DES_DES) = '')",
            p2);
    } catch (const std::exception& e) {
        common::log_error("clsGeneraDic:ActualizaRFCContador", e);
    }
}

void clsGeneraDic::GuardaDespacho(const std::string& ruta) {
    try {
        const double tipo = text::cdbl(hoja("Contribuyente").range("H2").value());
        xl::Worksheet& c = hoja("Contador");
        auto v = [&](const char* celda) { return c.range(celda).value().text_or_empty(); };
        const std::string rfc = common::clave_rfc(v("B25"));
        if (rfc.empty()) return;
        const std::string numero = text::trim(v("B26")).empty() ? "0" : v("B26");
        const std::string telefono = tipo > 3 ? v("B27") : "";
        common::BaseAbierta base(ruta);
        const Variant clave[] = {Variant(rfc)};
        const bool existe =
            !base->open_recordset("SELECT * FROM despacho where des_rfc = ?", db::RecordsetType::Snapshot, clave).eof();
        if (!existe) {
            const Variant p[] = {Variant(rfc), Variant(v("B22")), Variant(v("B24")), Variant(numero),
                                 Variant(telefono)};
            base->execute("insert into despacho (DES_RFC, DES_COL, DES_NOM, DES_NUM, DES_TEL) values (?, ?, ?, ?, ?)",
                          p);
        }
    } catch (const std::exception& e) {
        common::log_error("clsGeneraDic:GuardaDespacho", e);
    }
}

}  // namespace korvel::package
