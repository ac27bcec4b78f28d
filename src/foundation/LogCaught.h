#pragma once
// Loops that run other code's calls (handlers, timed calls) must go on when one
// throws: the exception is logged where it is caught and goes no further.
#include "foundation/AppLog.h"
#include "foundation/CatchAll.h"
#include "foundation/IException.h"

#include <utility>

namespace TW {

// Runs the call; true when it returned, false when it threw (and was logged as
// "Caught " followed by the exception, "Caught std::exception: " and its text, or
// "Caught unknown exception"). Thread cancellation is passed on.
template <class Call>
bool callLoggingExceptions(Call&& call, int level, const char* category, const char* className, const char* method)
{
    return catchAll(
        std::forward<Call>(call), [&](const IException& e) { TW_LOG(level, category, className, method, "Caught " << e); },
        [&](const char* what) {
            if (what)
                TW_LOG(level, category, className, method, "Caught std::exception: " << what);
            else
                TW_LOG(level, category, className, method, "Caught unknown exception");
        });
}

} // namespace TW
