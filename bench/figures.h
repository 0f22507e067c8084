#pragma once
// The figures of a benchmark's timed runs: min, median and max.
#include <algorithm>
#include <vector>

namespace korvel::bench {

struct Figures {
    std::vector<double> runs;  // seconds, one per run
    double min() const { return *std::min_element(runs.begin(), runs.end()); }
    double max() const { return *std::max_element(runs.begin(), runs.end()); }
    double median() const {
        std::vector<double> s = runs;
        std::sort(s.begin(), s.end());
        return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    }
};

}  // namespace korvel::bench
