#pragma once
// Clean-up that must run after everything else: handlers run last-registered first.
#include "foundation/FuncHandle.h"

#include <memory>

namespace TW {

// The list takes ownership of the handle.
void registerExitHandler(FuncHandle<void>* handler);
void registerExitHandler(std::unique_ptr<FuncHandle<void>> handler);
// Runs and deletes every registered handler, newest first; a later registration
// starts a new list.
void runExitHandlers();

} // namespace TW
