#pragma once
// A bound on the work of recalculation, held by the roads that take in a workbook from outside
// (a restore, a preview, a conversion), so that a workbook whose formulas would keep the
// program calculating for minutes is refused instead.
//
// Work is counted in steps of about one cell read (a cell's long text, a pattern's matching and
// a formula's array operations count more). Under a bound, a recalculation may spend
// kStepsPerCell steps for each cell of the workbook, and never fewer than kFreeCells cells are
// counted: a report of a million cells may calculate for seconds, a small one with a few
// quadratic formulas still finishes. A recalculation that passes its bound stops at once,
// keeps every formula it had not finished still to be calculated (the results it had written
// stay), and throws CalculationTooLong.
#include <cstddef>
#include <cstdint>

#include "platform/text/vb_error.h"

namespace korvel::xl {

class CalculationBound {
public:
    static constexpr uint64_t kStepsPerCell = 400;
    static constexpr uint64_t kFreeCells = 500'000;

    // Bounds every recalculation on this thread while it lives. Bounds nest: an inner one is
    // the outer one.
    CalculationBound();
    ~CalculationBound();
    CalculationBound(const CalculationBound&) = delete;
    CalculationBound& operator=(const CalculationBound&) = delete;

    // Whether a recalculation under this bound passed it, also when a caller swallowed the
    // error. From then on every recalculation under it throws CalculationTooLong at once.
    bool exceeded() const;
    // Whether a bound holds on this thread.
    static bool active();
};

// A bounded recalculation that passed its bound: VbError 1004, its description (in Spanish, since
// the roads that meet it may show it as it is) naming the workbook's cells.
class CalculationTooLong : public VbError {
public:
    explicit CalculationTooLong(size_t cells);
    size_t cells() const { return cells_; }

private:
    size_t cells_;
};

}  // namespace korvel::xl
