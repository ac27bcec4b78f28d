/*
 * Keeps the pointer to the one runtime and holds small helpers around it: storing switch fields,
 * splitting dotted names and command texts, opening asset bags and reporting fatal errors.
 * openAssetBag splits its name first and then searches or creates through the runtime's node
 * factory.
 */
#include "scenegraph/SceneServices.h"

#include "foundation/AppLog.h"
#include "scenegraph/IAssetBag.h"
#include "foundation/Storage.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/NodeRecordFile.h"

#include <atomic>
#include <cstdlib>

namespace TW {

namespace {
std::atomic<ISceneRuntime*> g_runtime{nullptr};
} // namespace

void SwitchRecord::write(Storage& storage) const
{
    storage.writeCompactInt(initialActive);
    storage.writeCompactInt(triggerOn);
    storage.writeCompactInt(triggerResult);
}

void SwitchRecord::read(INodeRecordFile& file, Storage& storage)
{
    initialActive = storage.readCompactInt();
    triggerOn = storage.readCompactInt();
    triggerResult = storage.readCompactInt();
    // The extra integer is read and dropped so that the next field starts at the right place:
    // version 0x90014 takes four integers here, 0x90015 three.
    if (file.formatVersion() < kSwitchWithoutExtraWord)
        (void)storage.readCompactUInt();
}

void splitDottedName(NameAtom& project, NameAtom& name)
{
    if (name.isNull())
        return;
    const std::string_view text = name.view();
    // The last dot counts: "A.B.C" gives project "A.B" and name "C".
    const auto dot = text.rfind('.');
    if (dot == std::string_view::npos)
        return;
    project = NameAtomTable::intern(text.substr(0, dot));
    name = NameAtomTable::intern(text.substr(dot + 1));
}

ISceneGraph* ISceneRuntime::openAssetBag(NameAtom project, NameAtom name)
{
    if (name.isNull())
        return nullptr;
    splitDottedName(project, name);
    return IAssetBag::findOrCreateBag(project, name, nodeFactory());
}

ISceneRuntime* sceneRuntime()
{
    return g_runtime.load(std::memory_order_acquire);
}

ISceneRuntime* setSceneRuntime(ISceneRuntime* runtime)
{
    return g_runtime.exchange(runtime, std::memory_order_acq_rel);
}

ToolCommand::ToolCommand(const TWString& whole, ISceneGNode* from) : text(whole), target(whole), sender(from)
{
    const std::string& t = whole.std();
    // Only the first separator splits: "Door.Open;1" gives target "Door" and command "Open;1";
    // ".Open" leaves the target empty, so getTarget falls back to the sender.
    const auto at = t.find_first_of(".\n\r;");
    if (at == std::string::npos)
        return;
    target = TWString(t.substr(0, at));
    command = TWString(t.substr(at + 1));
}

TWString ToolCommand::getTarget() const
{
    if (!target.empty())
        return target;
    if (sender)
        return sender->name().isNull() ? TWString() : sender->name().text();
    static const TWString noName("NoCmdName");
    return noName;
}

void sceneFatalError(const TWString& text)
{
    // Logged first, since the abort below does not return.
    TW_LOG(LogLevel::Critical, "RT", "IRuntime", "FatalError", text);
    ISceneRuntime* rt = sceneRuntime();
    if (!rt)
        std::abort();
    rt->FatalError(text);
}

} // namespace TW
