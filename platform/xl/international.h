#pragma once
// The regional conventions the spreadsheet reports through Application::international.
// They are read from a source that the program points at its settings store; until it does,
// the defaults below apply.
#include <memory>
#include <string>

namespace korvel::xl {

struct International {
    std::string decimal_separator = ".";   // index 3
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

// Makes `source` the process-wide source; nullptr restores the defaults.
void set_international_source(std::shared_ptr<const InternationalSource> source);
// The values of the current source.
International current_international();

}  // namespace korvel::xl
