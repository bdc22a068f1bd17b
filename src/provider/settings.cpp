/*
 * Resolves the two replaceable hooks at each call: a set function wins, an empty one falls back to
 * the system.
 */
#include "provider/settings.h"

#include "platform/opener.h"

namespace provider {

std::int64_t Settings::now() const {
    if (clock) return clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Settings::open_url(const std::string& url) const {
    if (opener) return opener(url);
    return platform::opener::open(url);
}

}  // namespace provider
