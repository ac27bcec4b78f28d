/*
 * Maps script class names to the group that may bind them, and keeps one replaceable builder per
 * group in a process-wide store. A run copies the installed builders and calls them in group
 * order, giving each a table tied to its group; that table checks the class name against the group
 * lists before passing the function on to the NativeInterface. Installing a builder affects later
 * runs only, so it must happen before the NativeInterface that needs it is made. The mutex guards
 * the store, not the calls of the builders.
 */
#include "ovo/NativeBindingTable.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"

#include <array>
#include <exception>
#include <mutex>

namespace TW {

namespace {

constexpr const char* kLang[] = {"ovo.lang.String", "ovo.lang.Integer", "ovo.lang.Boolean",   "ovo.lang.Float",
                                 "ovo.lang.Double", "ovo.lang.Long",    "ovo.lang.Character", "ovo.lang.Math"};
constexpr const char* kValues[] = {"com.tarnwick.Date", "com.tarnwick.Net", "com.tarnwick.Variant",
                                   "com.tarnwick.VArray", "com.tarnwick.Dictionary"};
constexpr const char* kRecords[] = {"com.tarnwick.LogEntry", "com.tarnwick.Supervisor", "com.tarnwick.Data",
                                    "com.tarnwick.UserStatus"};
constexpr const char* kEmail[] = {"com.tarnwick.Email", "com.tarnwick.EmailMessage", "com.tarnwick.EmailClient"};
constexpr const char* kAdmin[] = {"com.tarnwick.Admin", "com.tarnwick.IAdmin"};
constexpr const char* kText[] = {"com.tarnwick.VisualText", "com.tarnwick.SingleLineEdit", "com.tarnwick.MultiLineEdit",
                                 "com.tarnwick.FontDesc", "com.tarnwick.FontStyle"};
constexpr const char* kPeerQuery[] = {"com.tarnwick.PeerQuery"};
constexpr const char* kListBox[] = {"com.tarnwick.ListBox"};
constexpr const char* kSystem[] = {"com.tarnwick.Sys",      "com.tarnwick.Keyboard", "com.tarnwick.MessageBox",
                                   "com.tarnwick.Print",    "com.tarnwick.IFile",    "com.tarnwick.IDir",
                                   "com.tarnwick.Connector"};
constexpr const char* kNodes[] = {"com.tarnwick.Node", "com.tarnwick.Group", "com.tarnwick.ProtoRef",
                                  "com.tarnwick.Switch", "com.tarnwick.NativeResource"};
constexpr const char* kSceneNodes[] = {
    "com.tarnwick.AudioTrack", "com.tarnwick.NodeReference", "com.tarnwick.Joint", "com.tarnwick.Actor",
    "com.tarnwick.Component",  "com.tarnwick.SceneGraph",    "com.tarnwick.Scene", "com.tarnwick.AssetBag"};
constexpr const char* kTiming[] = {"com.tarnwick.ActorTransition", "com.tarnwick.Sequence", "com.tarnwick.Timeline",
                                   "com.tarnwick.Timeline2",       "com.tarnwick.DataGrid", "com.tarnwick.Scrollbar",
                                   "com.tarnwick.DataTable",       "com.tarnwick.Scroller"};
constexpr const char* kBehaviors[] = {"com.tarnwick.FactoryPath2d", "com.tarnwick.FactoryNumeric",
                                      "com.tarnwick.ButtonBehavior", "com.tarnwick.DropBehavior",
                                      "com.tarnwick.RadioButtonBehavior"};
constexpr const char* kApplication[] = {"com.tarnwick.IUserLogin", "com.tarnwick.IApp", "com.tarnwick.Event"};
constexpr const char* kGraphics[] = {"com.tarnwick.Canvas",     "com.tarnwick.VisualPen",  "com.tarnwick.VisualImage",
                                     "com.tarnwick.VisualRect", "com.tarnwick.VisualLine", "com.tarnwick.VisualPoly",
                                     "com.tarnwick.Geometry",   "com.tarnwick.Color"};

// A group's position here is its enum value minus one, so the order must follow NativeGroup:
// Graphics is 15 and sits at index 14.
const std::array<std::span<const char* const>, kNativeGroupCount> kGroups = {
    kLang,   kValues, kRecords,    kEmail,  kAdmin,     kText,        kPeerQuery, kListBox,
    kSystem, kNodes,  kSceneNodes, kTiming, kBehaviors, kApplication, kGraphics};

// A value of 0 becomes -1 and wraps to the largest size_t, so the callers' single upper-bound
// check turns away values below 1 as well as those above 15.
std::size_t indexOf(NativeGroup group)
{
    return static_cast<std::size_t>(static_cast<int>(group) - 1);
}

struct Builders {
    std::mutex lock;
    std::array<NativeBindingBuilder, kNativeGroupCount> slots;
};

// Built on the first call, so a builder can be installed even while other static objects are still
// being constructed.
Builders& builders()
{
    static Builders all;
    return all;
}

} // namespace

std::span<const char* const> nativeGroupClasses(NativeGroup group)
{
    const std::size_t i = indexOf(group);
    return i < kGroups.size() ? kGroups[i] : std::span<const char* const>();
}

// Compares the full name, case included, group by group. Without a match, group keeps the value
// the caller gave it.
bool nativeGroupOf(std::string_view className, NativeGroup& group)
{
    for (std::size_t i = 0; i < kGroups.size(); ++i)
        for (const char* name : kGroups[i])
            if (className == name) {
                group = static_cast<NativeGroup>(static_cast<int>(i) + 1);
                return true;
            }
    return false;
}

bool NativeBindingTable::bind(std::string_view className, std::string_view methodName,
                              NativeInterface::NativeFunction function)
{
    NativeGroup owner{};
    // A class that is listed nowhere is refused in the same way as one that belongs to another
    // group.
    if (!nativeGroupOf(className, owner) || owner != m_group) {
        TW_LOG(LogLevel::Error, "RT", "NativeBindingTable", "bind",
               "Class '" << className << "' is not bound by builder " << static_cast<int>(m_group));
        return false;
    }
    m_natives.bind(NameAtomTable::intern(className), NameAtomTable::intern(methodName), std::move(function));
    return true;
}

NativeBindingBuilder setNativeBindingBuilder(NativeGroup group, NativeBindingBuilder builder)
{
    const std::size_t i = indexOf(group);
    // An unknown group hands the given builder straight back, uninstalled.
    if (i >= kNativeGroupCount)
        return builder;
    Builders& all = builders();
    std::lock_guard<std::mutex> hold(all.lock);
    // The swap leaves the former builder in the parameter, so the caller can put it back later; an
    // empty one means that the group had none.
    std::swap(all.slots[i], builder);
    return builder;
}

void runNativeBindingBuilders(NativeInterface& natives)
{
    // Copied under the lock and run without it: a builder that installs another builder would
    // otherwise lock the same non-recursive mutex twice.
    std::array<NativeBindingBuilder, kNativeGroupCount> slots;
    {
        Builders& all = builders();
        std::lock_guard<std::mutex> hold(all.lock);
        slots = all.slots;
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i])
            continue;
        // The table lives for one pass of the loop, so a builder must not keep a reference to it.
        NativeBindingTable table(natives, static_cast<NativeGroup>(static_cast<int>(i) + 1));
        // One builder that fails leaves the others' natives bound.
        try {
            // What a builder bound before it threw is not undone here. An exception that neither
            // handler matches leaves the function, and the later groups do not run.
            slots[i](table);
        } catch (const IException& e) {
            TW_LOG(LogLevel::Error, "RT", "NativeInterface", "NativeInterface", "Caught " << e);
        } catch (const std::exception& e) {
            TW_LOG(LogLevel::Error, "RT", "NativeInterface", "NativeInterface", "Caught " << e.what());
        }
    }
}

} // namespace TW
