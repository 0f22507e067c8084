#pragma once
// The query object's interface, as callers reach it after creating "Tessar.clsEQuery" by class
// name: dynamic_cast the created korvel::Component to korvel::EQuery.
//
//     auto obj = korvel::create_object("Tessar.clsEQuery");
//     auto* q = dynamic_cast<korvel::EQuery*>(obj.get());
//     q->set_msConn("Provider=...;Data Source=" + path + ";Persist Security Info=False");
//     auto rs = q->EjecutaQuery("SELECT * FROM c_Dictamen");
//     if (!rs) log(q->sError);
#include <memory>
#include <string>

#include "platform/db/database.h"

namespace korvel::common {

class EQuery {
public:
    virtual ~EQuery() = default;

    // The connection string used by EjecutaQuery, stored unchanged. Only its "Data Source="
    // entry matters: the path of the database file.
    virtual void set_msConn(const std::string& conn) = 0;
    virtual const std::string& msConn() const = 0;

    // Opens the database of msConn, runs one Jet SQL statement and closes the database again
    // (the caller keeps the file's header unlocked around the call and locks it afterwards).
    // A SELECT gives its rows as an open recordset on the first row (at EOF when none), still
    // readable after the close; another statement is carried out and gives a closed recordset.
    // On failure the result is empty (nullptr) and sError holds "Error No.: <number>\r\n
    // Descripción: <text>", with the numbers the Jet OLE DB provider gives through ADO.
    // Never throws.
    virtual std::unique_ptr<db::Recordset> EjecutaQuery(const std::string& vsQuery) = 0;

    // The last failure, cleared at the start of every EjecutaQuery; callers may also write it.
    std::string sError;
};

}  // namespace korvel::common
