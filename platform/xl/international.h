#pragma once
// The regional conventions the spreadsheet reports through Application::international.
// They live in the per-user settings store, application "xl", section "International", keys
// "DecimalSeparator", "ThousandsSeparator", "DateOrder" (0, 1 or 2) and "FourDigitYears"
// ("True"/"False"); a missing or unreadable entry gives the default below. A test or a
// caller may put another source in place of the store.
#include <memory>
#include <string>

namespace korvel::xl {

struct International {
    std::string decimal_separator = ".";    // index 3
    std::string thousands_separator = ",";  // index 4
    int date_order = 1;                     // index 32: 0 month-day-year, 1 day-month-year, 2 year-month-day
    bool four_digit_years = true;           // index 43
};

class InternationalSource {
public:
    virtual ~InternationalSource() = default;
    // The current values; read on every query so a change in the store shows at once.
    virtual International read() const = 0;
};

// Makes `source` the process-wide source; nullptr goes back to the settings store.
void set_international_source(std::shared_ptr<const InternationalSource> source);
// The values of the current source (read afresh at each call).
International current_international();

}  // namespace korvel::xl
