#pragma once
// Runs a call that must not let anything escape (work items, listeners): what it
// throws goes to one of two reports. Thread cancellation still unwinds.
#include "foundation/IException.h"

#include <cxxabi.h>
#include <exception>

namespace TW {

// onIException(const IException&); onOther(const char* what), what being null for
// something that is not a std::exception. True when the call returned normally.
template <class Call, class OnIException, class OnOther>
bool catchAll(Call&& call, OnIException&& onIException, OnOther&& onOther)
{
    try {
        call();
        return true;
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (const IException& e) {
        onIException(e);
    } catch (const std::exception& e) {
        onOther(e.what());
    } catch (...) {
        onOther(static_cast<const char*>(nullptr));
    }
    return false;
}

} // namespace TW
