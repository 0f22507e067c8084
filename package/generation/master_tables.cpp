// The master-data flat files of a report: its register row, its people, the audit firm and the
// additional data, read from the current year's master database.
#include <filesystem>
#include <optional>

#include "common/base_lock.h"
#include "common/fallas_de_disco.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/person_queries.h"
#include "common/program_names.h"
#include "common/register.h"
#include "package/generation/archivo_plano.h"
#include "package/generation/binary_files.h"
#include "package/generation/detail.h"
#include "package/generation/genera_dic.h"
#include "platform/interaction/interaction.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"

namespace korvel::package {

namespace {

using detail::agrega;
using detail::linea;

// The run ends with the message of its kind. A data failure names its cause, the line it
// wrote to the progress window: a retry cannot mend a missing row.
struct FallaDatos {
    std::string causa;
};
struct FallaAtencion {};

// Every column of the current row as fields: the value as text ("" for Null), trimmed;
// PER_COD (when `con_codigo`) formatted "00000".
std::vector<std::string> campos_de(const db::Recordset& rs, bool con_codigo) {
    std::vector<std::string> campos;
    for (int i = 0; i < rs.field_count(); ++i) {
        std::string v = text::trim(rs.field(i).text_or_empty());
        if (con_codigo && rs.field_name(i) == "PER_COD") v = text::format(Variant(v), "00000");
        campos.push_back(v);
    }
    return campos;
}

// The field's text, "" for a Null: a field left empty (an audit firm, a name, a registration
// number) is written empty and never stops the run.
std::string o_vacio(const db::Recordset& rs, std::string_view campo) { return rs.field(campo).text_or_empty(); }

// Writes one table file of one record and adds its check line. Throws VbError on a file fault,
// also when the check line could not be added.
void escribe_tabla(const std::string& ruta, const std::vector<std::string>& registro) {
    ArchivoPlano f(ruta, ArchivoPlano::Modo::Nuevo);
    f.EscribeRegistro(registro);
    f.CierraConSuma();
}

}  // namespace

bool clsGeneraDic::SalvaDeMaster(const std::string& carpeta, bool modoPaquete) {
    const bool ok_visible = ComandoActual != 1;
    const std::string ok = ok_visible ? "..... Ok" : "";
    const int ejercicio = static_cast<int>(text::val(common::gsEjercicio));
    const std::string ruta = common::fnRutaMasterActual(common::gsEjercicio);
    try {
        // Only read: a master database on a read-only disk gives its rows too.
        common::BaseAbierta base(ruta, {.read_only = true});
        auto consulta = [&](const std::string& sql, const std::string& parametro) {
            const Variant p[] = {Variant(parametro)};
            return base->open_recordset(sql, db::RecordsetType::Snapshot, p);
        };

        linea("Procesando la información de la Empresa");
        {
            const Variant id[] = {Variant(static_cast<int32_t>(text::val(common::gsIdDictamen)))};
            db::Recordset rs =
                base->open_recordset("SELECT * FROM EMPRESA WHERE emp_id = ?", db::RecordsetType::Snapshot, id);
            if (text::trim(common::gsIdDictamen).empty() || rs.eof()) {
                agrega("..... No Exitoso");
                linea("No existe información de Empresa en la BD para el dictamén");
                throw FallaDatos{"No existe información de Empresa en la BD para el dictamén"};
            }
            // Keyed as the master database keys its people: a register row of an earlier
            // release may hold an RFC with blanks around it or in lower case.
            sRfcContribuyente = common::clave_rfc(o_vacio(rs, "PER_RFC"));
            sRfcContador = common::clave_rfc(o_vacio(rs, "PER_RFC2"));
            sRfcRepresentante = common::clave_rfc(o_vacio(rs, "PER_RFC3"));
            std::vector<std::string> registro;
            if (!modoPaquete) registro.push_back(common::gsEjercicio);
            for (auto& c : campos_de(rs, false)) registro.push_back(std::move(c));
            escribe_tabla(carpeta + std::string(common::kPlanoEmpresa), registro);
            agrega("..... Ok");
        }
        if (!modoPaquete) return true;

        std::string rfc_despacho;
        {
            ArchivoPlano personas(carpeta + std::string(common::kPlanoPersona), ArchivoPlano::Modo::Nuevo);
            struct Persona {
                std::string* rfc;
                const char* tipo;
                const char* progreso;
                const char* falta_rfc;
                const char* sin_fila;
                bool opcional_desde_2007;
            };
            const Persona gente[] = {
                {&sRfcContribuyente, "E", "Procesando la información del Contribuyente",
                 "..... En la pestaña contribuyente no se ha especificado un RFC",
                 "No existe información del Contribuyente en la BD para el dictamén", false},
                {&sRfcContador, "C", "Procesando la información del Contador",
                 "..... En la pestaña contador no se ha especificado un RFC",
                 "No existe información del Contador en la BD para el dictamén", true},
                {&sRfcRepresentante, "R", "Procesando la información del Representante Legal ...",
                 "..... En la pestaña representante no se ha especificado un RFC",
                 "No existe información del Representante en la BD para el dictamén", true},
            };
            for (const Persona& p : gente) {
                if (ok_visible) linea(p.progreso);
                if (text::trim(*p.rfc).empty()) {
                    if (p.opcional_desde_2007 && ejercicio >= 2007) continue;
                    linea(p.falta_rfc);
                    throw FallaAtencion{};
                }
                const Variant params[] = {Variant(*p.rfc), Variant(std::string(p.tipo))};
                db::Recordset rs = base->open_recordset("SELECT TOP 1 * FROM PERSONA WHERE per_rfc = ? AND per_tpo = ?",
                                                        db::RecordsetType::Snapshot, params);
                if (rs.eof()) {
                    agrega("..... No Exitoso");
                    linea(p.sin_fila);
                    throw FallaDatos{p.sin_fila};
                }
                if (p.tipo[0] == 'E') {
                    sNomContribuyente = o_vacio(rs, "PER_NOM");
                    sCurpContribuyente = o_vacio(rs, "PER_CURP");
                    sDomContribuyente = o_vacio(rs, "PER_DOM");
                    sColContribuyente = o_vacio(rs, "PER_COL");
                    sDelContribuyente = o_vacio(rs, "PER_DEL");
                    sPobContribuyente = o_vacio(rs, "PER_POB");
                    sEdoContribuyente = o_vacio(rs, "PER_EDO");
                    sCodContribuyente = o_vacio(rs, "PER_COD");
                } else if (p.tipo[0] == 'C') {
                    sNomContador = o_vacio(rs, "PER_NOM");
                    sRegContador = text::trim(o_vacio(rs, "PER_EXT"));
                    rfc_despacho = common::clave_rfc(o_vacio(rs, "DES_DES"));
                } else {
                    sNomRepresentante = o_vacio(rs, "PER_NOM");
                    sResRepresentante = rs.field("PER_RES").is_null() ? "N" : o_vacio(rs, "PER_RES");
                }
                personas.EscribeRegistro(campos_de(rs, true));
                if (p.tipo[0] != 'R') agrega(ok);
            }
            agrega(ok);
            personas.CierraConSuma();
        }

        // The audit firm, the taxpayer's and the representative's additional data: one record
        // each, or no file when the register has no row.
        struct Adicional {
            const char* progreso;
            const char* sql;
            const std::string* clave;
            std::string_view archivo;
            int desde;
        };
        const Adicional adicionales[] = {
            {"Procesando la información del Despacho ...", "SELECT * FROM Despacho WHERE des_rfc = ?", &rfc_despacho,
             common::kPlanoDespacho, 0},
            {"Procesando la información adicional del Contribuyente ...", "SELECT * FROM Adicontri WHERE per_rfc = ?",
             &sRfcContribuyente, common::kPlanoAdicontri, 2005},
            {"Procesando la información adicional del Representante ...", "SELECT * FROM Adirepr WHERE per_rfc = ?",
             &sRfcRepresentante, common::kPlanoAdirepr, 2005},
        };
        for (const Adicional& a : adicionales) {
            if (ejercicio < a.desde) break;
            if (ok_visible) linea(a.progreso);
            std::optional<db::Recordset> leido;
            try {
                leido.emplace(consulta(a.sql, *a.clave));
            } catch (const std::exception& e) {
                // The additional data say which step failed; the audit firm's query fails as a whole.
                if (a.desde == 0) throw;
                common::log_error("clsGeneraDic:SalvaDeMaster", e);
                agrega("..... No Exitoso");
                linea("Ocurrio un error al guardar los datos en la BD");
                const std::string tabla = std::string(a.archivo).substr(0, std::string(a.archivo).size() - 4);
                throw FallaDatos{"la consulta de " + tabla + " falló (" + common::caught_error(e).description + ")"};
            }
            db::Recordset& rs = *leido;
            if (!rs.eof()) escribe_tabla(carpeta + std::string(a.archivo), campos_de(rs, false));
            agrega(ok);
        }
        return true;
    } catch (const FallaAtencion&) {
        MsgBox("Atención, favor de verificar la ventana KORVEL WinLog.", vbInformation, common::gsTitulo);
        return false;
    } catch (const FallaDatos& f) {
        MsgBox("Error al guardar la información de MASTER: " + f.causa, vbOKOnly, common::gsTitulo);
        return false;
    } catch (const std::exception& e) {
        agrega("..... No Exitoso");
        // A disk that cannot take the tables is told once, with its cause, by the step that
        // called for them.
        if (!common::falla_de_disco(e).empty()) throw;
        common::log_error("clsGeneraDic:SalvaDeMaster", e);
        MsgBox("Error al guardar la información de MASTER, favor de volver a intentar", vbOKOnly, common::gsTitulo);
        return false;
    }
}

}  // namespace korvel::package
