// Plays `count` schedules of the people model (data/tests/person_schedules.h) for 2008 and 2006
// from the seed `first` (a random one unless given), more steps each than the suite's, and
// prints the first schedule whose master database the model does not match, with its seed.
//   person_schedules_run [count] [first seed] [steps]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "data/tests/person_schedules.h"

int main(int argc, char** argv) {
    using korvel::data::person_journal::schedules::play;
    const unsigned long long count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
    const unsigned long long first = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : std::random_device{}();
    const int steps = argc > 3 ? std::atoi(argv[3]) : 16;
    const auto start = std::chrono::steady_clock::now();
    for (const int year : {2008, 2006})
        for (unsigned long long k = 0; k < count; ++k) {
            const unsigned long long seed = first + k;
            const int programs = 2 + static_cast<int>(seed % 2);
            if (const std::string wrong = play(year, seed, programs, steps); !wrong.empty()) {
                std::printf("year %d, %d programs, %d steps, seed %llu:\n%s", year, programs, steps, seed,
                            wrong.c_str());
                return 1;
            }
        }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu schedules of %d steps for each of 2008 and 2006 from seed %llu: all as the model says (%.1f s)\n",
                count, steps, first, s);
    return 0;
}
