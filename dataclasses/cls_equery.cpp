#include "dataclasses/cls_equery.h"

#include <cctype>

#include "common/path_resolver.h"
#include "platform/db/errors.h"
#include "platform/db/jet_sql.h"
#include "platform/text/cp1252.h"

namespace korvel::dataclasses {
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

namespace {

// A "key=value" entry that cannot be part of a path: it has an "=" and no "/".
bool is_setting(std::string_view piece) {
    return piece.find('=') != std::string_view::npos && piece.find('/') == std::string_view::npos;
}

}  // namespace

std::string data_source_of(const std::string& conn) {
    std::size_t pos = 0;
    while (pos <= conn.size()) {
        std::size_t end = conn.find(';', pos);
        if (end == std::string::npos) end = conn.size();
        const std::string part = conn.substr(pos, end - pos);
        const std::size_t eq = part.find('=');
        if (eq == std::string::npos || text::ucase(trim(part.substr(0, eq))) != "DATA SOURCE") {
            pos = end + 1;
            continue;
        }
        std::size_t start = pos + eq + 1;
        while (start < conn.size() && (conn[start] == ' ' || conn[start] == '\t')) ++start;
        if (start < conn.size() && conn[start] == '"') {
            // Quoted: any character, a doubled quote standing for one.
            std::string value;
            for (std::size_t k = start + 1; k < conn.size(); ++k) {
                if (conn[k] != '"') {
                    value += conn[k];
                } else if (k + 1 < conn.size() && conn[k + 1] == '"') {
                    value += '"';
                    ++k;
                } else {
                    break;
                }
            }
            return value;
        }
        // Unquoted: a path may hold ";" (a folder named "a;b"), so the value runs up to the
        // trailing entries that are plainly settings ("Persist Security Info=False"), not to
        // the first ";".
        std::vector<std::string_view> pieces;
        const std::string_view rest = std::string_view(conn).substr(start);
        for (std::size_t a = 0;;) {
            const std::size_t b = rest.find(';', a);
            pieces.push_back(rest.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a));
            if (b == std::string_view::npos) break;
            a = b + 1;
        }
        std::size_t keep = pieces.size();
        while (keep > 1 && (trim(std::string(pieces[keep - 1])).empty() || is_setting(pieces[keep - 1]))) --keep;
        std::string value;
        for (std::size_t k = 0; k < keep; ++k) value += (k ? ";" : "") + std::string(pieces[k]);
        return trim(value);
    }
    return {};
}

std::unique_ptr<db::Recordset> clsEQuery::EjecutaQuery(const std::string& vsQuery) {
    sError.clear();
    try {
        std::string path = data_source_of(msConn_);
        if (path.empty())
            throw VbError(db::kErrAdoGeneric, "Data source name not found and no default driver specified");
        // The file is found without regard to case, as every file of the program is.
        db::Database conn = db::Database::open(common::resolve_path(path), {.ado_errors = true});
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

}  // namespace korvel::dataclasses
