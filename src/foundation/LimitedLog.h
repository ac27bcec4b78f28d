#pragma once
// A log line that a peer can make us write at will (a refused datagram, a failed
// one-way request, a connection opened and closed): each place that writes one lets one
// through per period (a LogLimiter of its own), and the next that passes says how many
// were held back. A place that reports several kinds (TW_LOG_LIMITED_AS) lets the first
// line of each kind through; the kind is never a value a peer chooses (logKindOf for an
// exception). The text of such a line is cut at MaxLimitedLineText bytes, so that what
// the peer sends (a name, an exception's message) cannot make one line long.
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/LogLimiter.h"
#include "foundation/StringStream.h"
#include "platform/NeverDestroyed.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace TW {

// The most bytes of its text a limited line keeps.
inline constexpr std::size_t MaxLimitedLineText = 1024;

// " (N more like it since the last line)", or nothing when none was held back.
inline std::string heldBackText(std::uint64_t held)
{
    return held == 0 ? std::string() : " (" + std::to_string(held) + " more like it since the last line)";
}

// The kind of a line about the exception: its code, unless a peer gave the code (all of
// those are one kind).
inline std::int64_t logKindOf(const IException& e)
{
    constexpr std::int64_t peersCodes = std::int64_t(1) << 40;
    return e.fromPeer() ? peersCodes : e.code();
}

// The text, cut at MaxLimitedLineText bytes (at the start of a character) with what
// was left out counted.
inline TWString limitedLineText(const TWString& text)
{
    if (text.size() <= MaxLimitedLineText)
        return text;
    std::size_t keep = MaxLimitedLineText;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
        --keep;
    return text.substr(0, keep) + "... (" + std::to_string(text.size() - keep) + " more bytes)";
}

} // namespace TW

// TW_LOG through the limiter of this place (never destroyed: the threads that write
// such lines may still run while the program ends), for the lines of the kind key. A
// line nobody writes (its level is off, or its thread is silenced) is counted and goes no
// further: it spends none of its kind's period, so it holds back no line that is written.
#define TW_LOG_LIMITED_AS(key, level, category, className, method, expr)                                               \
    do {                                                                                                               \
        static ::TW::NeverDestroyed<::TW::LogLimiter> tw_limiter_;                                                     \
        const int tw_limited_level_ = (level);                                                                         \
        ::TW::AppLog::countLevel(tw_limited_level_);                                                                   \
        std::uint64_t tw_held_ = 0;                                                                                    \
        if (::TW::AppLog::levelEnabled(tw_limited_level_) && !::TW::AppLog::threadSilenced() &&                        \
            tw_limiter_->allow(static_cast<std::int64_t>(key), tw_held_)) {                                            \
            ::TW::StringStream tw_line_;                                                                               \
            tw_line_ << expr;                                                                                          \
            ::TW::TWString tw_text_ = ::TW::limitedLineText(tw_line_.str());                                           \
            tw_text_ += ::TW::heldBackText(tw_held_);                                                                  \
            ::TW::AppLog::log(className, method, tw_text_, category, tw_limited_level_, TW_FILE_NAME,                  \
                              TW_STRINGIZE(__LINE__));                                                                 \
        }                                                                                                              \
    } while (0)

// The same for a place that writes one kind of line.
#define TW_LOG_LIMITED(level, category, className, method, expr)                                                       \
    TW_LOG_LIMITED_AS(0, level, category, className, method, expr)

// TW_LOG_LIMITED_AS with the category and class of a LogSource (key 0 for a place that
// writes one kind of line).
#define TW_LOG_LIMITED_AT(source, key, level, method, expr)                                                            \
    TW_LOG_LIMITED_AS(key, level, (source).category, (source).className, method, expr)
