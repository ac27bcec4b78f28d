#pragma once
// Bound calls: a function, or an object and member function, with up to four
// bound arguments, kept for later, cloned, and invoked once or many times.
// A handle is owned by one holder; the bound object is not owned.
#include <functional>
#include <memory>
#include <tuple>
#include <utility>

namespace TW {

template <class R>
class FuncHandle {
public:
    virtual ~FuncHandle() = default;
    virtual R invoke() = 0;
    virtual FuncHandle* clone() const = 0;
    R operator()() { return invoke(); }
};

// A global function with bound arguments. Arguments are stored as their
// parameter types: values as copies, references as references.
template <class R, class... A>
class FuncHandleGA : public FuncHandle<R> {
public:
    using Function = R (*)(A...);
    explicit FuncHandleGA(Function f, A... args) : m_function(f), m_args(std::forward<A>(args)...) {}
    R invoke() override
    {
        return std::apply([this](auto&... a) -> R { return m_function(a...); }, m_args);
    }
    FuncHandleGA* clone() const override { return new FuncHandleGA(*this); }

private:
    Function m_function;
    std::tuple<A...> m_args;
};

template <class R>
using FuncHandleG = FuncHandleGA<R>;
template <class R, class A1>
using FuncHandleGA1 = FuncHandleGA<R, A1>;

// An object and a member function with bound arguments.
template <class C, class R, class... A>
class FuncHandleMA : public FuncHandle<R> {
public:
    using Member = R (C::*)(A...);
    FuncHandleMA(C* object, Member f, A... args) : m_object(object), m_member(f), m_args(std::forward<A>(args)...) {}
    R invoke() override
    {
        return std::apply([this](auto&... a) -> R { return (m_object->*m_member)(a...); }, m_args);
    }
    FuncHandleMA* clone() const override { return new FuncHandleMA(*this); }
    C* object() const { return m_object; }

private:
    C* m_object;
    Member m_member;
    std::tuple<A...> m_args;
};

template <class C, class R>
using FuncHandleM = FuncHandleMA<C, R>;
template <class C, class R, class A1>
using FuncHandleMA1 = FuncHandleMA<C, R, A1>;
template <class C, class R, class A1, class A2>
using FuncHandleMA2 = FuncHandleMA<C, R, A1, A2>;
template <class C, class R, class A1, class A2, class A3>
using FuncHandleMA3 = FuncHandleMA<C, R, A1, A2, A3>;
template <class C, class R, class A1, class A2, class A3, class A4>
using FuncHandleMA4 = FuncHandleMA<C, R, A1, A2, A3, A4>;

// Any callable (a lambda capturing what it needs); copied on clone.
template <class R>
class FuncHandleF : public FuncHandle<R> {
public:
    explicit FuncHandleF(std::function<R()> f) : m_function(std::move(f)) {}
    R invoke() override { return m_function(); }
    FuncHandleF* clone() const override { return new FuncHandleF(*this); }

private:
    std::function<R()> m_function;
};

template <class R = void, class F>
std::unique_ptr<FuncHandle<R>> makeFuncHandle(F&& f)
{
    return std::make_unique<FuncHandleF<R>>(std::function<R()>(std::forward<F>(f)));
}

template <class C, class R, class... P, class... A>
std::unique_ptr<FuncHandle<R>> bindMember(C* object, R (C::*f)(P...), A&&... args)
{
    return std::make_unique<FuncHandleMA<C, R, P...>>(object, f, std::forward<A>(args)...);
}

} // namespace TW
