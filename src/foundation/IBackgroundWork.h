#pragma once
// Work that runs a bound call once and logs whatever the call throws.
#include "foundation/FuncHandle.h"
#include "foundation/TWString.h"
#include "foundation/Work.h"

#include <memory>
#include <type_traits>

namespace TW {

class IBackgroundWork : public Work {
public:
    // The context and the owner are kept alive as long as the work; either may be null.
    IBackgroundWork(std::unique_ptr<FuncHandle<void>> call, const TWString& name,
                    const SmartPointer<CountedBody>& context = SmartPointer<CountedBody>(),
                    const SmartPointer<CountedBody>& owner = SmartPointer<CountedBody>());

    // Nothing thrown by the call leaves this.
    void run() override;

    const TWString& name() const { return m_name; }
    CountedBody* context() const { return m_context.get(); }
    CountedBody* owner() const { return m_owner.get(); }

protected:
    // For works that hold their call themselves and override call().
    IBackgroundWork(const TWString& name, const SmartPointer<CountedBody>& context,
                    const SmartPointer<CountedBody>& owner);
    // The call itself: by default the bound handle's, when there is one.
    virtual void call();

private:
    std::unique_ptr<FuncHandle<void>> m_call;
    SmartPointer<CountedBody> m_context;
    SmartPointer<CountedBody> m_owner;
    TWString m_name;
};

// A background work that holds its callable in itself: one allocation per work, not
// three (work, handle and the handle's function).
template <class F>
class BackgroundWorkOf final : public IBackgroundWork {
public:
    template <class G>
    BackgroundWorkOf(G&& function, const TWString& name, const SmartPointer<CountedBody>& context,
                     const SmartPointer<CountedBody>& owner)
        : IBackgroundWork(name, context, owner), m_function(std::forward<G>(function))
    {
    }

private:
    void call() override { m_function(); }
    F m_function;
};

// A background work over any callable.
template <class F>
CountedPointer<IBackgroundWork> makeBackgroundWork(const TWString& name, F&& function,
                                                   const SmartPointer<CountedBody>& context = {},
                                                   const SmartPointer<CountedBody>& owner = {})
{
    return makeCounted<BackgroundWorkOf<std::decay_t<F>>>(std::forward<F>(function), name, context, owner);
}

} // namespace TW
