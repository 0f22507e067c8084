#pragma once
// The path resolver lives with the other file helpers in platform/files; the program's own
// layers name it here, beside the table of names (common/program_names.h) it serves.
#include "platform/files/path_resolver.h"

namespace korvel::common {

using files::exists_nocase;
using files::name_in;
using files::resolve_for_removal;
using files::resolve_path;

}  // namespace korvel::common
