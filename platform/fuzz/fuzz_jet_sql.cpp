// Rewrites arbitrary text as a Jet SQL statement: the layer's error for text it cannot read,
// never a crash. (Nothing is run: a rewritten statement may name any file.)
#include <string_view>

#include "platform/db/jet_sql.h"
#include "platform/text/vb_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        korvel::db::rewrite_jet_sql(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const korvel::VbError&) {
    }
    return 0;
}
