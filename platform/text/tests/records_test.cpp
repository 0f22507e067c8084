// Records of the program's own text files: every field comes back as it was written, whatever
// it holds, and a broken escape is refused rather than read as something else.
#include "platform/text/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/vb_error.h"

namespace korvel::text {
namespace {

TEST(Records, fields_come_back_as_they_were_written) {
    const std::vector<std::string> fields{"", "plain", "100%", "a\tb", "line\nend\r", "%25", "Ñandú", ""};
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + record_field(fields[i]);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(record_fields(line), fields);
}

TEST(Records, a_broken_escape_is_refused) {
    for (const char* line : {"%", "a%2", "%zz", "%2G\tb"}) EXPECT_THROW(record_fields(line), VbError) << line;
}

}  // namespace
}  // namespace korvel::text
