#include "platform/xl/international.h"

#include <mutex>

#include "platform/settings/settings.h"

namespace korvel::xl {

namespace {
std::mutex g_mutex;
std::shared_ptr<const InternationalSource> g_source;
}  // namespace

void set_international_source(std::shared_ptr<const InternationalSource> source) {
    std::lock_guard lock(g_mutex);
    g_source = std::move(source);
}

International current_international() {
    std::shared_ptr<const InternationalSource> source;
    {
        std::lock_guard lock(g_mutex);
        source = g_source;
    }
    if (source) return source->read();
    International in;
    const char* app = "xl";
    const char* section = "International";
    in.decimal_separator = GetSetting(app, section, "DecimalSeparator", in.decimal_separator);
    in.thousands_separator = GetSetting(app, section, "ThousandsSeparator", in.thousands_separator);
    std::string order = GetSetting(app, section, "DateOrder", "1");
    if (order == "0" || order == "1" || order == "2") in.date_order = order[0] - '0';
    std::string years = GetSetting(app, section, "FourDigitYears", "True");
    in.four_digit_years = !(years == "False" || years == "false" || years == "0");
    return in;
}

}  // namespace korvel::xl
