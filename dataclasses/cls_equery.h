#pragma once
// The query object of the shared data classes library (class "Tessar.clsEQuery").
#include "common/equery.h"
#include "platform/components/component.h"

namespace korvel::dataclasses {

class clsEQuery : public Component, public common::EQuery {
public:
    void set_msConn(const std::string& conn) override { msConn_ = conn; }
    const std::string& msConn() const override { return msConn_; }
    std::unique_ptr<db::Recordset> EjecutaQuery(const std::string& vsQuery) override;

private:
    std::string msConn_;
};

// The path of the "Data Source=" entry of an ADO connection string (key without regard to case,
// value optionally in double quotes with "" for a quote); "" when there is none. An unquoted
// path may hold ";": it ends where the trailing "key=value" settings (holding no "/") begin.
std::string data_source_of(const std::string& conn);

}  // namespace korvel::dataclasses
