#pragma once
// The queries that read one person of the master database for a person sheet of a report
// workbook (the taxpayer, the accountant, the legal representative), with the columns of the
// person's additional table. The workbook engine and the templates' macros both fill the
// sheets from these, so the two always read the same columns. The RFC is the one parameter.
namespace korvel::common {

inline constexpr const char* kConsultaContribuyente =
    "SELECT TOP 1 T1.*, "
    "T4.contri_razon, T4.contri_dom, T4.contri_pais, T4.contri_ident, T4.contri_actividad, T4.contri_sector "
    "FROM PERSONA T1 "
    "LEFT JOIN ADICONTRI T4 ON T1.PER_RFC = T4.PER_RFC "
    "WHERE T1.PER_RFC=? AND T1.PER_TPO='E'";

inline constexpr const char* kConsultaContador =
    "SELECT TOP 1  T1.*, T2.des_col, T2.des_nom, T2.des_rfc, T2.des_num, T2.des_tel "
    "FROM PERSONA T1 "
    "LEFT JOIN DESPACHO T2 ON T1.DES_DES = T2.DES_RFC "
    "WHERE T1.PER_RFC=? AND T1.PER_TPO='C'";

inline constexpr const char* kConsultaRepresentante =
    "SELECT TOP 1  T1.*, T3.repr_noescritura, T3.repr_nonotaria, T3.repr_entidadnot, T3.repr_feccertpod, "
    "T3.repr_fecapostilla "
    "FROM PERSONA T1 "
    "LEFT JOIN ADIREPR T3 ON T1.PER_RFC = T3.PER_RFC "
    "WHERE T1.PER_RFC=? AND T1.PER_TPO='R'";

}  // namespace korvel::common
