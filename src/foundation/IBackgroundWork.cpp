#include "foundation/IBackgroundWork.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"

#include <cxxabi.h>
#include <exception>

namespace TW {

IBackgroundWork::IBackgroundWork(std::unique_ptr<FuncHandle<void>> call, const TWString& name,
                                 const SmartPointer<CountedBody>& context, const SmartPointer<CountedBody>& owner)
    : Work(false, 0), m_call(std::move(call)), m_context(context), m_owner(owner), m_name(name)
{
}

void IBackgroundWork::run()
{
    if (!m_call)
        return;
    try {
        m_call->invoke();
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (const IException& e) {
        TW_LOG(5, "Thread", "IBackgroundWork", "start", "Caught " << e.toString() << " for: " << m_name);
    } catch (const std::exception& e) {
        TW_LOG(3, "Thread", "IBackgroundWork", "start",
               "Caught std::exception: " << e.what() << " for: " << m_name);
    } catch (...) {
        TW_LOG(3, "Thread", "IBackgroundWork", "start", "Caught unknown exception: " << m_name);
    }
}

} // namespace TW
