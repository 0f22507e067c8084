#pragma once
// Builds the template workbook of one fiscal year and report type through the spreadsheet
// layer, from the layout of data/layout.h: the person, general-data, letter and free-text
// sheets, every annex and questionnaire sheet with its keys, formulas, control cells, marker
// columns and column names, the embedded controls, cell locking and sheet protection.
#include <filesystem>

namespace korvel::xl {
class Workbook;
}

namespace korvel::data {

// Name of the templates' macro module (registered by register_template_macros()).
inline constexpr const char* kTemplateModule = "ModPlantilla";

// Fills `wb` (a new workbook as Workbooks::add gives it) with the template of `year` and
// `type`. Throws std::runtime_error for a year or type without a template, VbError from the
// spreadsheet layer.
void build_template(xl::Workbook& wb, int year, int type);

// Builds the template and saves it at `file` (any existing file is replaced). The workbook is
// built in a private spreadsheet application that ends before returning.
void write_template(const std::filesystem::path& file, int year, int type);

}  // namespace korvel::data
