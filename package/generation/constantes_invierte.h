#pragma once
// The substitution that the package header applies to each of its fields: one upper-case letter
// or digit for every Windows-1252 byte. Nothing reads it back, but the authority's reader expects
// the same table in every release, so the values must never change.
#include <string_view>

namespace korvel::package {

inline constexpr std::string_view kTablaInvierte =
    "UH2ATCMS2PUXICDQATZP3GLUYUQ4AZ0I"   // 0..31
    "N1Q1BWS2O8ECP1FY207NCMFYL6L33Q6W"   // 32..63
    "SUK30I5FH96NWFNUAD5UV832X9P2GR01"   // 64..95
    "BFMFHIJ2JMRHQ3L9W9HNHL23Y7N6INR0"   // 96..127
    "92SHSR33W3A7C40OTWIM6HD8JKJB0UWM"   // 128..159
    "LFPV00O99JFH1OXE2OB53WRIOMDDZ38R"   // 160..191
    "MWOOND7V8KGYD409V74PEV1DOR1XMLIT"   // 192..223
    "O9XP6M76I8WY2LOJXF72K1NIKDJJT0JZ";  // 224..255

static_assert(kTablaInvierte.size() == 256);

}  // namespace korvel::package
