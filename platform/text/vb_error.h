#pragma once
// The error that every layer throws: it carries the VB/Jet error number that callers test
// (13 type mismatch, 6 overflow, 3021 no current record, ...) and its description.
#include <stdexcept>
#include <string>

namespace korvel {

class VbError : public std::runtime_error {
public:
    VbError(long number, const std::string& description)
        : std::runtime_error(description), number_(number) {}
    // The VB or Jet error number (Err.Number).
    long number() const noexcept { return number_; }
    // The description (Err.Description), UTF-8.
    std::string description() const { return what(); }

private:
    long number_;
};

// The common VB run-time errors raised by conversions.
inline constexpr long kErrOverflow = 6;
inline constexpr long kErrTypeMismatch = 13;
inline constexpr long kErrInvalidProcedureCall = 5;
inline constexpr long kErrSubscriptOutOfRange = 9;

}  // namespace korvel
