#include "dataclasses/cls_equery.h"

#include <cctype>

#include "common/path_resolver.h"
#include "platform/db/errors.h"
#include "platform/db/jet_sql.h"
#include "platform/text/cp1252.h"

namespace korvel {
namespace {

std::string trim(std::string s) {
    std::size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// True when the statement gives rows: a SELECT that does not copy them into a table.
bool gives_rows(const std::string& sql) {
    std::string u = text::ucase(trim(sql));
    if (u.rfind("SELECT", 0) != 0 && u.rfind("TRANSFORM", 0) != 0) return false;
    try {
        return db::rewrite_jet_sql(sql).kind == db::JetStatement::Kind::Plain;
    } catch (const VbError&) {
        return true;  // let the engine report the error
    }
}

}  // namespace

std::string data_source_of(const std::string& conn) {
    std::size_t pos = 0;
    while (pos <= conn.size()) {
        std::size_t end = conn.find(';', pos);
        if (end == std::string::npos) end = conn.size();
        std::string part = conn.substr(pos, end - pos);
        std::size_t eq = part.find('=');
        if (eq != std::string::npos && text::ucase(trim(part.substr(0, eq))) == "DATA SOURCE") {
            std::string value = trim(part.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
        pos = end + 1;
    }
    return {};
}

std::unique_ptr<db::Recordset> clsEQuery::EjecutaQuery(const std::string& vsQuery) {
    sError.clear();
    try {
        std::string path = data_source_of(msConn_);
        if (path.empty())
            throw VbError(db::kErrAdoGeneric,
                          "Data source name not found and no default driver specified");
        // The file is found without regard to case, as every file of the program is.
        db::Database conn = db::Database::open(resolve_path(path), {.ado_errors = true});
        auto result = std::make_unique<db::Recordset>();
        if (gives_rows(vsQuery))
            *result = conn.open_recordset(vsQuery, db::RecordsetType::Snapshot);
        else
            conn.execute(vsQuery);
        conn.close();  // the rows stay with the result, detached from the file
        return result;
    } catch (const VbError& e) {
        sError = "Error No.: " + std::to_string(e.number()) + "\r\nDescripción: " + e.description();
    } catch (const std::exception& e) {
        sError = "Error No.: " + std::to_string(db::kErrAdoGeneric) + "\r\nDescripción: " + e.what();
    }
    return nullptr;
}

}  // namespace korvel
