/*
 * Writes a year's audit-firm data into its master database. Each method first builds the database
 * path from Ruta_ and ejercicio_. It then keeps a common::CabeceraAbierta on that path alive for
 * the whole call and points a fresh clsEQuery at it through a Jet OLE DB connection string.
 * Statements are built from quoted text literals. Outcomes are reported through Error_ rather than
 * thrown, except for a path that is not absolute or too few items in `datos`.
 */
#include "support/funkorvel/cls_excel.h"

#include <filesystem>
#include <vector>

#include "common/base_lock.h"
#include "common/program_names.h"
#include "dataclasses/cls_equery.h"
#include "platform/db/errors.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"

namespace korvel::funkorvel {
namespace {

std::string conexion(const std::string& ruta) {
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + ruta + ";Persist Security Info=False";
}

// The master database of the object's folder and year. The path must name its drive (here: be
// absolute); one that does not fails as a drive that is not there.
std::string base_maestra(const std::string& ruta, const std::string& ejercicio) {
    std::string path = common::path_in(ruta, common::master_name(ejercicio));
    // The check runs before any lock or query object exists, so a relative Ruta_ throws with
    // nothing opened.
    if (!std::filesystem::path(path).is_absolute()) throw VbError(kErrDeviceUnavailable, "Device unavailable");
    return path;
}

// Splits on every separator and keeps empty pieces: "a||b" gives {"a","","b"}, "" gives {""}, and
// "a|" gives {"a",""}.
std::vector<std::string> partes(const std::string& texto, char separador) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t fin = texto.find(separador, pos);
        out.push_back(texto.substr(pos, fin == std::string::npos ? std::string::npos : fin - pos));
        if (fin == std::string::npos) return out;
        pos = fin + 1;
    }
}

// Raises VB's subscript error instead of reading past the end. GuardaDespacho relies on it to
// refuse `datos` with fewer than four items before its write runs.
const std::string& item(const std::vector<std::string>& items, std::size_t i) {
    if (i >= items.size()) throw vb_error(kErrSubscriptOutOfRange);
    return items[i];
}

// Values go into the statements as Jet text literals, quotes doubled.
std::string q(const std::string& v) { return db::quote_jet_text(v); }

}  // namespace

void clsExcel::GuardaDespacho(std::string& rfcDespacho, std::string& datos) {
    const std::string ruta = base_maestra(Ruta_, ejercicio_);
    common::CabeceraAbierta cabecera(ruta);
    dataclasses::clsEQuery consulta;
    consulta.set_msConn(conexion(ruta));

    // The lookup decides between insert and update. If no record set comes back, nothing is
    // written and Error_ takes whatever the query object reports.
    auto rs = consulta.EjecutaQuery("SELECT * FROM despacho where des_rfc=" + q(rfcDespacho));
    std::vector<std::string> items = partes(datos, '|');
    // Also throws when `datos` has fewer than three items. Every other item is checked while the
    // statement is built, still before the write.
    if (item(items, 2).empty()) items[2] = "0";
    if (rs) {
        std::string sql;
        // A record set at BOF or EOF means no row has this RFC, so a new row is inserted.
        if (rs->bof() || rs->eof())
            sql = "insert into despacho (DES_RFC, DES_COL, DES_NOM, DES_NUM, DES_TEL) values (" + q(rfcDespacho) +
                  ", " + q(item(items, 0)) + ", " + q(item(items, 1)) + ", " + q(item(items, 2)) + ", " +
                  q(item(items, 3)) + ")";
        else
            sql = "update despacho set DES_COL = " + q(item(items, 0)) + ", DES_NOM = " + q(item(items, 1)) +
                  ", DES_NUM = " + q(item(items, 2)) + ", DES_TEL = " + q(item(items, 3)) +
                  " Where des_rfc = " + q(rfcDespacho);
        // The lookup's record set is closed before the same query object runs the write.
        rs->close();
        consulta.EjecutaQuery(sql);
    }
    // Overwrites Error_ with the query object's error text after the last statement it ran.
    Error_ = consulta.sError;
}

void clsExcel::ActualizaDespachoEnPersona(std::string& rfcContador, std::string& rfcDespacho) {
    const std::string ruta = base_maestra(Ruta_, ejercicio_);
    common::CabeceraAbierta cabecera(ruta);
    dataclasses::clsEQuery consulta;
    consulta.set_msConn(conexion(ruta));
    consulta.EjecutaQuery("update PERSONA set DES_DES = " + q(rfcDespacho) + " Where per_rfc = " + q(rfcContador) +
                          " and PER_TPO = 'C'");
    // Appends instead of overwriting. With Error_ empty and a successful update, the text becomes
    // " : ".
    Error_ = Error_ + " : " + consulta.sError;
}

}  // namespace korvel::funkorvel
