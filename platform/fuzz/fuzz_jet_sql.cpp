// Rewrites arbitrary text as a Jet SQL statement, then respells its names as a schema would:
// the layer's error for text it cannot read, never a crash. (Nothing is run: a rewritten
// statement may name any file.)
#include <string_view>

#include "platform/db/jet_sql.h"
#include "platform/text/vb_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const korvel::db::Spelling spelling = [](std::string_view name, korvel::db::NamePlace place,
                                             std::string_view) -> std::optional<std::string> {
        if (name.size() % 3 == 0) return std::nullopt;
        return (place == korvel::db::NamePlace::Table ? "T\"" : "c") + std::string(name);
    };
    try {
        korvel::db::JetStatement js = korvel::db::rewrite_jet_sql(text);
        korvel::db::respell_names(js.sql, spelling);
    } catch (const korvel::VbError&) {
    }
    // The respelling also meets text the rewriter would refuse.
    korvel::db::respell_names(text, spelling);
    return 0;
}
