/*
 * Runs a call and turns whatever it throws into a log line with the work's name, so the caller of
 * run() is not told of a failure. The call is either a bound handle or an override of call().
 */
#include "foundation/IBackgroundWork.h"

#include "foundation/AppLog.h"
#include "foundation/CatchAll.h"

namespace TW {

IBackgroundWork::IBackgroundWork(std::unique_ptr<FuncHandle<void>> call, const TWString& name,
                                 const SmartPointer<CountedBody>& context, const SmartPointer<CountedBody>& owner)
    : Work(false, 0), m_call(std::move(call)), m_context(context), m_owner(owner), m_name(name)
{
}

IBackgroundWork::IBackgroundWork(const TWString& name, const SmartPointer<CountedBody>& context,
                                 const SmartPointer<CountedBody>& owner)
    : Work(false, 0), m_context(context), m_owner(owner), m_name(name)
{
}

void IBackgroundWork::call()
{
    // A work without a handle does nothing here.
    if (m_call)
        m_call->invoke();
}

void IBackgroundWork::run()
{
    // call() is virtual, so an override gets the same catching and logging as a handle.
    catchAll([this] { call(); },
             [this](const IException& e) {
                 TW_LOG(5, "Thread", "IBackgroundWork", "start", "Caught " << e.toString() << " for: " << m_name);
             },
             [this](const char* what) {
                 // A null text means that something other than a std::exception was thrown.
                 if (what)
                     TW_LOG(3, "Thread", "IBackgroundWork", "start",
                            "Caught std::exception: " << what << " for: " << m_name);
                 else
                     TW_LOG(3, "Thread", "IBackgroundWork", "start", "Caught unknown exception: " << m_name);
             });
}

} // namespace TW
