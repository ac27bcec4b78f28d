#include "foundation/IAsyncWork.h"

#include "foundation/AppLog.h"

#include <cxxabi.h>
#include <exception>

namespace TW {

IAsyncWork::IAsyncWork(std::unique_ptr<FuncHandle<void>> call, NameAtom notification, const IVariant& value,
                       const SmartPointer<CountedBody>& data)
    : Work(false, 0), m_call(std::move(call)), m_completion(notification, this, value, data),
      m_exception(ErrorCode::General, "IException thrown.")
{
}

void IAsyncWork::run()
{
    if (!m_call)
        return;
    try {
        m_call->invoke();
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (const IException& e) {
        m_completion.failed = true;
        m_exception = e;
        TW_LOG(7, "Thread", "IAsyncWork", "start", "Caught " << e.toString());
    } catch (const std::exception& e) {
        m_completion.failed = true;
        TW_LOG(6, "Thread", "IAsyncWork", "start", "Caught std::exception: " << e.what());
    } catch (...) {
        m_completion.failed = true;
        TW_LOG(6, "Thread", "IAsyncWork", "start", "Caught unknown exception.");
    }
}

void IAsyncWork::done()
{
    notify(m_completion);
    if (!repeat())
        disconnectFromListeners();
}

} // namespace TW
