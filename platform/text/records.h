#pragma once
// Records of the program's own text files (a restore's plan, a journal of entries): fields
// parted by tabs, one record a line, so that inside a field "%", the tab, the line feed and
// the carriage return are written "%25", "%09", "%0A" and "%0D".
#include <string>
#include <string_view>
#include <vector>

namespace korvel::text {

// `field` written as one field of a record. Never throws.
std::string record_field(std::string_view field);
// The fields of one record (a line without its end), each as it was before record_field.
// Throws VbError 13 for a "%" not followed by two hexadecimal digits.
std::vector<std::string> record_fields(std::string_view line);

}  // namespace korvel::text
