#pragma once
// The one way a replaceable service is put in place: every service a lower
// library asks of a higher one has a setter that installs a value and returns the
// value installed before. ScopedInstall calls the setter and gives the previous
// value back when it ends (also when an exception unwinds it), so installations
// nest and a test never resets a global by hand. The program holds its
// installations for the life of the objects that fill them.
//
//     ScopedInstall runtime(&setSceneRuntime, static_cast<ISceneRuntime*>(this));
//     ScopedInstall fetcher(&IAssetDesc::setFileFetcher, IAssetDesc::FileFetcher(myFetch));
//     ScopedInstall<NodeFactory> factory(
//         [](NodeFactory f) { return setNodeFactory(NodeClass::IPause, f); }, &makePause);
//
// The list of services and who fills them is in src/README.md.
#include <functional>
#include <type_traits>
#include <utility>

namespace TW {

template <class Value>
class ScopedInstall {
public:
    using Setter = std::function<Value(Value)>;

    ScopedInstall(Setter set, Value value) : m_set(std::move(set)), m_previous(m_set(std::move(value))) {}
    ~ScopedInstall() { m_set(std::move(m_previous)); }

    ScopedInstall(const ScopedInstall&) = delete;
    ScopedInstall& operator=(const ScopedInstall&) = delete;

    // What was installed before this one.
    const Value& previous() const { return m_previous; }

private:
    Setter m_set;
    Value m_previous;
};

template <class Value>
ScopedInstall(Value (*)(Value), std::type_identity_t<Value>) -> ScopedInstall<Value>;

} // namespace TW
