// The runtime as the door into scene scripts and tools: method invocation,
// commands ("target.command") and the tools that take them, the interpreter's
// start and stop, and the thread messages delivered once per frame.
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/LogChannelTable.h"
#include "foundation/VDictionary.h"
#include "runtime/IRuntime.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/MGroup.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace TW {

namespace {

const char* kClass = "IRuntime";

// Answers "" for a null scene, a scene without a file group or an unset name, never null, so the
// result can go straight into a %s or a TWString.
const char* nameOf(ISceneFile* scene)
{
    MGroup* group = scene ? scene->fileGroup() : nullptr;
    return group && !group->name().isNull() ? group->name().c_str() : "";
}

NameAtom intern(const char* text)
{
    return NameAtomTable::intern(text);
}

// The entry of a dictionary value as text; any other value reads as an empty dictionary.
TWString entryText(const IVariant& value, const char* key)
{
    const VDictionary* d = value.dictionary();
    const IVariant* entry = d ? d->find(key) : nullptr;
    return entry ? entry->toString() : TWString();
}

const IVariant* entry(const IVariant& value, const char* key)
{
    const VDictionary* d = value.dictionary();
    return d ? d->find(key) : nullptr;
}

std::atomic<bool> g_versionMismatchSeen{false};

} // namespace

// --- Invocation.

IVariant IRuntime::invokeScript(ISceneFile* scene, NameAtom method, const std::vector<IVariant>& args,
                                std::int32_t flags, bool guarded)
{
    // The cast also turns a null scene into a null graph. Script class 0 means the scene has no
    // script to call; each of these cases gives a null variant, which callers read as "not
    // answered".
    auto* graph = dynamic_cast<ISceneGraph*>(scene);
    if (m_shuttingDown || !graph || !interpreterRunning(m_interpreter.get()) || graph->scriptClass() == 0)
        return IVariant();
    CurrentSceneScope current(scene);
    IVariant result;
    // Unguarded calls let whatever the script throws reach the caller. The guarded branch makes
    // the same call and differs only in what happens to exceptions.
    if (!guarded) {
        m_interpreter->invokeMethod(result, graph->scriptClass(), method, VArray(args.begin(), args.end()), flags);
        return result;
    }
    try {
        m_interpreter->invokeMethod(result, graph->scriptClass(), method, VArray(args.begin(), args.end()), flags);
    } catch (const IException&) {
        // Passed on unchanged, so the handler below sees only exceptions that are not an
        // IException; those are logged and end in FatalError.
        throw;
    } catch (...) {
        TW_LOG(LogLevel::Error, "RT", kClass, "InvokeMethod", "Caught unknown exception while invoking method.");
        FatalError("Crash invoking method %s on scene %s", method.isNull() ? "" : method.c_str(), nameOf(scene));
        return IVariant();
    }
    return result;
}

IVariant IRuntime::InvokeMethod(NameAtom method, ISceneFile* scene, NameAtom, const VArray& args,
                                std::int32_t flags)
{
    return invokeScript(scene, method, std::vector<IVariant>(args.begin(), args.end()), flags, true);
}

// The script gets the text first and the value second. With a null text the value is the only
// argument, so the position of the value depends on the text.
IVariant IRuntime::InvokeMethodWithValue(NameAtom method, ISceneFile* graph, const TWString* text,
                                         std::int32_t value, std::int32_t flags)
{
    std::vector<IVariant> args;
    if (text)
        args.emplace_back(*text);
    args.emplace_back(value);
    return invokeScript(graph, method, args, flags, true);
}

IVariant IRuntime::invokeNodeMethod(NameAtom method, ISceneFile* scene, const std::vector<IVariant>& args,
                                    std::int32_t flags)
{
    return invokeScript(scene, method, args, flags, false);
}

// Makes the same tests as invokeScript, so true also means that a call made now would get as far
// as the interpreter.
bool IRuntime::hasNodeMethod(NameAtom method, ISceneFile* scene)
{
    auto* graph = dynamic_cast<ISceneGraph*>(scene);
    if (m_shuttingDown || !graph || !interpreterRunning(m_interpreter.get()) || graph->scriptClass() == 0)
        return false;
    return m_interpreter->hasMethod(graph->scriptClass(), method);
}

void IRuntime::scriptUpdateTraversal(ISceneFile* scene)
{
    static const NameAtom method = intern("OnUpdateTraversal");
    const TWString name(nameOf(scene));
    InvokeMethodWithValue(method, scene, &name, 0, 0);
}

void IRuntime::callUpdateTraversal(ISceneFile* scene)
{
    scriptUpdateTraversal(scene);
}

// --- The interpreter.

void IRuntime::startInterpreter()
{
    if (m_interpreter)
        m_interpreter->start(this);
}

void IRuntime::stopInterpreter()
{
    if (m_interpreter)
        m_interpreter->stop();
}

bool interpreterRunning(const IRuntimeInterpreter* interpreter)
{
    return interpreter && !interpreter->stopped();
}

// --- Commands and tools.

bool IRuntime::sendCommand(ISceneFile*, const ToolCommand& command)
{
    // A copy, because routeToTool writes its answer into word1 and word2 while the caller's
    // command is const. That answer therefore does not reach the caller from here.
    ToolCommand routed = command;
    if (routeToTool(routed))
        return true;
    // Tools come first: a tool named "Sys" would take these commands before the built-in ones.
    if (command.target.equalsNoCase("Sys")) {
        if (command.command.equalsNoCase("Pause"))
            Pause(true);
        else if (command.command.equalsNoCase("Resume"))
            Resume();
    }
    // routeToTool refuses all commands during shutdown, and here they are then reported as
    // handled.
    return m_shuttingDown;
}

bool IRuntime::routeToTool(ToolCommand& command)
{
    if (m_shuttingDown || !m_extensions)
        return false;
    const TWString target = command.getTarget();
    if (!m_extensions->hasTool(target))
        return false;
    // The result is not looked at: once the tool is known the command counts as routed, and
    // runTool has already reported a failure to start or run.
    runTool(target, &command);
    command.word1 = 1;
    command.word2 = 0;
    return true;
}

ITool* IRuntime::findTool(const TWString& name) const
{
    for (const auto& tool : m_tools)
        if (tool->name() == name)
            return tool.get();
    return nullptr;
}

bool IRuntime::runTool(const TWString& name, const ToolCommand* argument)
{
    // A tool is made on its first use and kept in m_tools, so later runs reach the same object
    // with the state it has built up.
    ITool* tool = findTool(name);
    if (!tool) {
        std::unique_ptr<ITool> made = m_extensions ? m_extensions->createTool(name) : nullptr;
        if (!made) {
            RecoverableError("Tool not found: %s", name.c_str());
            return false;
        }
        // A tool that will not start is made again next time.
        if (!made->init()) {
            RecoverableError("Unable to initialize tool: %s", name.c_str());
            return false;
        }
        // The raw pointer is taken before the move, which leaves made empty. It stays valid when
        // the vector grows, since only the owning pointers move and not the tools.
        tool = made.get();
        m_tools.push_back(std::move(made));
    }
    // A tool whose run fails stays in the list and is run again, without a new init, on the next
    // request.
    if (!tool->run(argument)) {
        RecoverableError("Unable to Run Tool: %s", name.c_str());
        return false;
    }
    return true;
}

void IRuntime::closeTools()
{
    // The last tool made is closed first. Each is taken out of the list before close is called, so
    // findTool no longer returns it, and the loop moves on to the next one even when close throws
    // an IException.
    while (!m_tools.empty()) {
        std::unique_ptr<ITool> tool = std::move(m_tools.back());
        m_tools.pop_back();
        try {
            tool->close();
        } catch (const IException& e) {
            TW_LOG(LogLevel::Error, "RT", kClass, "~IRuntime", "Caught " << e << " while closing a tool.");
        }
    }
}

// --- Thread messages.

bool IRuntime::handleThreadMessage(NameAtom source, NameAtom name, const IVariant& value)
{
    if (source.isNull() || name.isNull())
        return false;
    // Scripts see the message first, as "<Source><Name>".
    bool answered = false;
    // Source "Super" with name "ResumeCurrentActivity" calls the script method
    // "SuperResumeCurrentActivity".
    const NameAtom method = NameAtomTable::intern(source.text() + name.text());
    // An answer from one scene does not stop the others from being asked. The calls are unguarded,
    // so an exception from a script leaves this method before the built-in handling below.
    for (ISceneGraph* scene : activeScenes()) {
        const IVariant result = invokeNodeMethod(method, scene, {value}, 1);
        if (!result.isNull())
            answered = true;
    }

    static const NameAtom assetGroup = intern("AssetGroup");
    static const NameAtom progress = intern("Progress");
    static const NameAtom super = intern("Super");
    static const NameAtom resumeCurrent = intern("ResumeCurrentActivity");
    static const NameAtom admin = intern("IAdmin");
    static const NameAtom logoff = intern("Logoff");
    static const NameAtom login = intern("Login");
    static const NameAtom runtime = intern("Runtime");

    // Progress may report "Update" many times. An operation is begun only while the count is 0 and
    // ended only while it is not, so repeated updates do not stack and a stray "Complete" ends
    // nothing.
    if (source == assetGroup && name == progress) {
        const TWString state = entryText(value, "State");
        if (state == "Update") {
            if (m_lengthyOps == 0)
                beginLengthyOp();
        } else if (state == "Complete" || state == "Aborted") {
            if (m_lengthyOps != 0)
                endLengthyOp();
        }
    } else if (source == super && name == resumeCurrent) {
        restorePreemptedScene();
    }
    if (source == admin && name == logoff) {
        logPrintf(0, "Runtime: onLogoff...");
        deletePreemptedScenes();
    } else if (source == login) {
        // Worked out anew for the next user.
        m_developerUser = -1;
    }
    // The answer tells only whether a script returned a value; the built-in handling above and
    // below does not change it.
    if (source != runtime)
        return answered;

    const TWString& n = name.text();
    if (n == "BeginLengthyOp") {
        beginLengthyOp();
    } else if (n == "EndLengthyOp") {
        endLengthyOp();
    } else if (n == "VersionMismatch") {
        // The exchange sets the flag and answers its old value in one step, so only the first
        // mismatch in the process can be logged and announced.
        if (!g_versionMismatchSeen.exchange(true) && value.dictionary()) {
            const IVariant* priority = entry(value, "priority");
            TW_LOG(LogLevel::Info, "RT", kClass, "handleThreadMessage",
                   "Handling " << entryText(value, "message") << ", at priority "
                               << (priority ? priority->toInt() : 0));
            notify(sceneVersionMismatchAtom());
        }
    } else if (n == "PlayState") {
        const TWString state = entryText(value, "PlayState");
        if (state == "Pause") {
            // The state is checked first, so a repeated "Pause" or "Resume" has no further effect.
            if (!isPaused())
                Pause(true);
        } else if (state == "Resume") {
            if (isPaused())
                Resume();
        } else {
            TW_LOG(LogLevel::Info, "RT", kClass, "handleThreadMessage", " Invalid Runtime Command: " << state);
        }
    } else if (n == "AudioCmd") {
        const TWString command = entryText(value, "AudioCmd");
        if (command == "SetMasterVolume") {
            const IVariant* volume = entry(value, "AudioVolume");
            float v = volume ? volume->toFloat() : 0.0f;
            // NaN is the one value unequal to itself and would pass through clamp, so it becomes 0
            // first. A volume of 1.7 becomes 1 and -0.2 becomes 0; a missing entry has already
            // been read as 0, which is silence.
            v = v != v ? 0.0f : std::clamp(v, 0.0f, 1.0f);
            if (m_audio)
                m_audio->setMasterVolume(v);
        } else {
            TW_LOG(LogLevel::Info, "RT", kClass, "handleThreadMessage",
                   " Invalid Runtime Audio Command: " << command);
        }
    }
    return answered;
}

} // namespace TW
