#pragma once
// A log line that a peer can make us write at will (a refused datagram, a failed
// one-way request): each place that writes one lets one through per period (a
// LogLimiter of its own), and the next that passes says how many were held back. A
// place that reports several kinds (TW_LOG_LIMITED_AS: the error code of what it
// caught) lets the first line of each kind through.
#include "foundation/AppLog.h"
#include "foundation/LogLimiter.h"
#include "platform/NeverDestroyed.h"

#include <cstdint>
#include <string>

namespace TW {

// " (N more like it since the last line)", or nothing when none was held back.
inline std::string heldBackText(std::uint64_t held)
{
    return held == 0 ? std::string() : " (" + std::to_string(held) + " more like it since the last line)";
}

} // namespace TW

// TW_LOG through the limiter of this place (never destroyed: the threads that write
// such lines may still run while the program ends), for the lines of the kind key.
#define TW_LOG_LIMITED_AS(key, level, category, className, method, expr)                                               \
    do {                                                                                                               \
        static ::TW::NeverDestroyed<::TW::LogLimiter> tw_limiter_;                                                     \
        std::uint64_t tw_held_ = 0;                                                                                    \
        if (tw_limiter_->allow(static_cast<std::int64_t>(key), tw_held_))                                              \
            TW_LOG(level, category, className, method, expr << ::TW::heldBackText(tw_held_));                          \
    } while (0)

// The same for a place that writes one kind of line.
#define TW_LOG_LIMITED(level, category, className, method, expr)                                                       \
    TW_LOG_LIMITED_AS(0, level, category, className, method, expr)
