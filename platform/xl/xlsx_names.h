#pragma once
// Names and mappings of the Office Open XML spreadsheet format shared by the file reader
// and writer. Internal to the layer.
#include <cstdint>
#include <string>
#include <string_view>

#include <pugixml.hpp>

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
inline constexpr const char* kRelsContentType = "application/vnd.openxmlformats-package.relationships+xml";
// Our own part: controls, their lists and values, the macro module name, exact tab colour
// indexes and the formats the standard parts cannot express.
inline constexpr std::string_view kRelExtra = "urn:korvel:relationships/workbook-extra";
inline constexpr const char* kNsExtra = "urn:korvel:workbook-extra";
inline constexpr std::string_view kExtraPart = "korvel/extra.xml";
inline constexpr const char* kExtraContentType = "application/vnd.korvel.workbook-extra+xml";

// The elements of a worksheet and of a workbook in the order the format requires them.
inline constexpr const char* kSheetElements[] = {"sheetPr",
                                                 "dimension",
                                                 "sheetViews",
                                                 "sheetFormatPr",
                                                 "cols",
                                                 "sheetData",
                                                 "sheetCalcPr",
                                                 "sheetProtection",
                                                 "protectedRanges",
                                                 "scenarios",
                                                 "autoFilter",
                                                 "sortState",
                                                 "dataConsolidate",
                                                 "customSheetViews",
                                                 "mergeCells",
                                                 "phoneticPr",
                                                 "conditionalFormatting",
                                                 "dataValidations",
                                                 "hyperlinks",
                                                 "printOptions",
                                                 "pageMargins",
                                                 "pageSetup",
                                                 "headerFooter",
                                                 "rowBreaks",
                                                 "colBreaks",
                                                 "customProperties",
                                                 "cellWatches",
                                                 "ignoredErrors",
                                                 "smartTags",
                                                 "drawing",
                                                 "legacyDrawing",
                                                 "legacyDrawingHF",
                                                 "drawingHF",
                                                 "picture",
                                                 "oleObjects",
                                                 "controls",
                                                 "webPublishItems",
                                                 "tableParts",
                                                 "extLst"};
inline constexpr const char* kBookElements[] = {"fileVersion",    "fileSharing",
                                                "workbookPr",     "workbookProtection",
                                                "bookViews",      "sheets",
                                                "functionGroups", "externalReferences",
                                                "definedNames",   "calcPr",
                                                "oleSize",        "customWorkbookViews",
                                                "pivotCaches",    "smartTagPr",
                                                "smartTagTypes",  "webPublishing",
                                                "fileRecoveryPr", "webPublishObjects",
                                                "extLst"};
// The rank of an element of that order (KeptElement::rank): twice its place, so that an element
// the order does not name ranks just after the one before it (twice its place plus one); -1
// for a name the order does not hold.
template <size_t N>
int element_rank(const char* const (&order)[N], std::string_view name) {
    for (size_t i = 0; i < N; ++i)
        if (name == order[i]) return static_cast<int>(2 * i);
    return -1;
}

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

// The <border> a save of ours writes for thin lines on the kBorder* `edges`.
std::string plain_border_xml(uint8_t edges);
// An element of a file as XML of its own, to be written back where it stood: printed without
// spaces added, each namespace prefix it uses that its ancestors declare declared on it.
// Declarations are added to `node` itself.
std::string kept_xml(pugi::xml_node node);

const char* control_kind_name(ControlKind k);
bool control_kind_from_name(std::string_view name, ControlKind& out);

}  // namespace korvel::xl::detail
