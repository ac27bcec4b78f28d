#pragma once
// Work that runs a bound call once and then tells its listeners: the completion
// notification carries a value, a data reference and whether the call failed.
#include "foundation/FuncHandle.h"
#include "foundation/IException.h"
#include "foundation/MNotificationSender.h"
#include "foundation/Variant.h"
#include "foundation/Work.h"

#include <memory>

namespace TW {

class IAsyncWork : public Work, public MTNotificationSender {
public:
    // What listeners of the completion name receive; they reach it with
    // static_cast<const IAsyncWork::Completion&>(notification).
    struct Completion : Notification {
        Completion(NameAtom n, MNotificationSender* s, const IVariant& v, const SmartPointer<CountedBody>& d)
            : Notification(n, s), value(v), data(d)
        {
        }
        IVariant value;
        SmartPointer<CountedBody> data;
        bool failed = false;
    };

    IAsyncWork(std::unique_ptr<FuncHandle<void>> call, NameAtom notification, const IVariant& value = IVariant(),
               const SmartPointer<CountedBody>& data = SmartPointer<CountedBody>());

    // Nothing thrown by the call leaves this; a failure is recorded.
    void run() override;
    // Sends the completion notification, then, unless the work repeats, disconnects
    // every listener.
    void done() override;

    bool failed() const { return m_completion.failed; }
    // What the call threw; code 1 "IException thrown." otherwise.
    const IException& exception() const { return m_exception; }
    const Completion& completion() const { return m_completion; }

private:
    std::unique_ptr<FuncHandle<void>> m_call;
    Completion m_completion;
    IException m_exception;
};

} // namespace TW
