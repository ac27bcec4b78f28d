/*
 * Runs the bound call in run(), keeps its outcome in the completion record, and sends that record
 * from done(). So run() has to come first for listeners to see whether the call failed.
 */
#include "foundation/IAsyncWork.h"

#include "foundation/AppLog.h"
#include "foundation/CatchAll.h"

namespace TW {

IAsyncWork::IAsyncWork(std::unique_ptr<FuncHandle<void>> call, NameAtom notification, const IVariant& value,
                       const SmartPointer<CountedBody>& data)
    : Work(false, 0), m_call(std::move(call)), m_completion(notification, this, value, data),
      m_exception(ErrorCode::General, "IException thrown.")
{
}

void IAsyncWork::run()
{
    // No call counts as success: failed stays false.
    if (!m_call)
        return;
    catchAll([this] { m_call->invoke(); },
             [this](const IException& e) {
                 m_completion.failed = true;
                 m_exception = e;
                 TW_LOG(7, "Thread", "IAsyncWork", "start", "Caught " << e.toString());
             },
             [this](const char* what) {
                 // m_exception keeps its text from the constructor here; only an IException
                 // replaces it.
                 m_completion.failed = true;
                 if (what)
                     TW_LOG(6, "Thread", "IAsyncWork", "start", "Caught std::exception: " << what);
                 else
                     TW_LOG(6, "Thread", "IAsyncWork", "start", "Caught unknown exception.");
             });
}

void IAsyncWork::done()
{
    // Listeners must still be connected when this is sent, so disconnecting comes after.
    notify(m_completion);
    if (!repeat())
        disconnectFromListeners();
}

} // namespace TW
