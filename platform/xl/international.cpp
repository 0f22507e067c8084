#include "platform/xl/international.h"

#include <mutex>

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
    return source ? source->read() : International{};
}

}  // namespace korvel::xl
