#pragma once
// The binding builders of the script class library: one per group of script
// classes, each calling the bind function of every class of its group that has
// natives. installNativeBuilders puts all fifteen in place for as long as the
// returned object lives; the program holds it before its interpreter is made.
#include "foundation/ScopedInstall.h"
#include "ovo/NativeBindingTable.h"

#include <array>
#include <memory>

namespace TW {

class NativeBuilders {
public:
    NativeBuilders();
    NativeBuilders(const NativeBuilders&) = delete;
    NativeBuilders& operator=(const NativeBuilders&) = delete;

private:
    std::array<std::unique_ptr<ScopedInstall<NativeBindingBuilder>>, kNativeGroupCount> m_installs;
};

[[nodiscard]] std::unique_ptr<NativeBuilders> installNativeBuilders();

// The builder of a group (binds nothing for a group whose classes have no natives yet).
NativeBindingBuilder nativeBuilderOf(NativeGroup group);

} // namespace TW
