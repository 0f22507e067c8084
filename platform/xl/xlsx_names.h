#pragma once
// Names and mappings of the Office Open XML spreadsheet format shared by the file reader
// and writer. Internal to the layer.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/xl/control.h"

namespace korvel::xl::detail {

inline constexpr const char* kNsMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* kNsOfficeRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* kNsPackageRel = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kRelOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view kRelWorksheet =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr std::string_view kRelStyles =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr std::string_view kRelSharedStrings =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
// A sheet's cell comments, and the drawing (VML) that shows them, which another program wrote
// and a save keeps as they were.
inline constexpr std::string_view kRelComments =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments";
inline constexpr std::string_view kRelVmlDrawing =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing";
inline constexpr const char* kCommentsContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml";
inline constexpr const char* kVmlDrawingContentType = "application/vnd.openxmlformats-officedocument.vmlDrawing";
// Our own part: controls, their lists and values, the macro module name, exact tab colour
// indexes and the formats the standard parts cannot express.
inline constexpr std::string_view kRelExtra = "urn:korvel:relationships/workbook-extra";
inline constexpr const char* kNsExtra = "urn:korvel:workbook-extra";
inline constexpr std::string_view kExtraPart = "korvel/extra.xml";
inline constexpr const char* kExtraContentType = "application/vnd.korvel.workbook-extra+xml";

// Whether s[i..] is an escaped character "_xHHHH_".
bool is_escape_at(std::string_view s, size_t i);
// Replaces every "_xHHHH_" by the character it stands for.
std::string unescape_chars(std::string_view s);

// Built-in number format id of a format code, -1 when it needs a custom entry; and back
// ("" for an id we do not know).
int builtin_format_id(std::string_view code);
std::string builtin_format_code(int id);

// Vertical alignment constant <-> attribute value (nullptr for the default, bottom).
const char* vertical_name(int v);
int vertical_from_name(std::string_view name);
// Orientation <-> textRotation.
int text_rotation(int orientation);
int orientation_from_rotation(int rotation);

const char* control_kind_name(ControlKind k);
bool control_kind_from_name(std::string_view name, ControlKind& out);

}  // namespace korvel::xl::detail
