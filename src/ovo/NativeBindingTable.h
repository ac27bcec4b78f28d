#pragma once
// The builders of the script class library's natives. The library binds its
// natives in fifteen groups of script classes, one builder per group; every
// NativeInterface runs the installed builders once, when it is made, in group
// order. A builder binds through a NativeBindingTable, which accepts only the
// classes of its own group, so that no class is bound by two builders.
//
// The script native classes install the builders (setNativeBindingBuilder,
// through ScopedInstall) before the runtime makes its interpreter; tests install
// their own. A group without a builder binds nothing: its natives log that they
// are not bound and yield zero.
#include "foundation/NameAtom.h"
#include "ovo/NativeInterface.h"

#include <functional>
#include <span>
#include <string_view>

namespace TW {

// In the order the builders run.
enum class NativeGroup : int {
    Lang = 1, // ovo.lang: String, Integer, Boolean, Float, Double, Long, Character, Math
    Values, // Date, Net, Variant, VArray, Dictionary
    Records, // LogEntry, Supervisor, Data, UserStatus
    Email, // Email, EmailMessage, EmailClient
    Admin, // Admin, IAdmin
    Text, // VisualText, SingleLineEdit, MultiLineEdit, FontDesc, FontStyle
    PeerQuery, // PeerQuery
    ListBox, // ListBox
    System, // Sys, Keyboard, MessageBox, Print, IFile, IDir, Connector
    Nodes, // Node, Group, ProtoRef, Switch, NativeResource
    SceneNodes, // AudioTrack, NodeReference, Joint, Actor, Component, SceneGraph, Scene, AssetBag
    Timing, // ActorTransition, Sequence, Timeline, Timeline2, DataGrid, Scrollbar, DataTable, Scroller
    Behaviors, // FactoryPath2d, FactoryNumeric, ButtonBehavior, DropBehavior, RadioButtonBehavior
    Application, // IUserLogin, IApp, Event
    Graphics, // Canvas, VisualPen, VisualImage, VisualRect, VisualLine, VisualPoly, Geometry, Color
};
inline constexpr int kNativeGroupCount = 15;

// The dotted script class names of a group ("com.tarnwick." for all but the first).
std::span<const char* const> nativeGroupClasses(NativeGroup group);
// The group that binds a class; false when no group does.
bool nativeGroupOf(std::string_view className, NativeGroup& group);

// What one builder binds through.
class NativeBindingTable {
public:
    NativeBindingTable(NativeInterface& natives, NativeGroup group) : m_natives(natives), m_group(group) { }

    // Binds the function to the class's method name (overloads share it). A class
    // of another group is refused: logged, false.
    bool bind(std::string_view className, std::string_view methodName, NativeInterface::NativeFunction function);

    NativeGroup group() const { return m_group; }
    NativeInterface& natives() { return m_natives; }

private:
    NativeInterface& m_natives;
    NativeGroup m_group;
};

using NativeBindingBuilder = std::function<void(NativeBindingTable&)>;

// Installs the builder of a group; returns the one installed before.
NativeBindingBuilder setNativeBindingBuilder(NativeGroup group, NativeBindingBuilder builder);
// The setter of one group's builder, for ScopedInstall:
//     ScopedInstall<NativeBindingBuilder> lang(nativeBindingBuilderSlot(NativeGroup::Lang), bindLang);
inline auto nativeBindingBuilderSlot(NativeGroup group)
{
    return [group](NativeBindingBuilder builder) { return setNativeBindingBuilder(group, std::move(builder)); };
}
// Runs the installed builders in group order on the natives (the NativeInterface
// constructor does).
void runNativeBindingBuilders(NativeInterface& natives);

} // namespace TW
