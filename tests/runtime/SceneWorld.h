#pragma once
// A started runtime whose scenes come from a real SQLite store: the scene file
// the scene graph's fixture script writes is put in the store under any name
// and loaded through the runtime. One journal records, in order, what the
// runtime announces (with the scene and the frame phase), its trace lines and
// the calls it makes on the script interpreter.
#include "RuntimeFixture.h"
#include "assets/AssetStore.h"
#include "assets/LocalStore.h"
#include "foundation/LogChannelTable.h"
#include "foundation/ScopedInstall.h"
#include "platform/DebugOutput.h"
#include "runtime/IRuntime.h"
#include "runtime/InterpreterServices.h"
#include "runtime/SceneRequests.h"
#include "scenegraph/IScene.h"
#include "scenegraph/ISceneGraph.h"
#include "support/JournalLines.h"
#include "support/Run.h"
#include "support/ScriptCache.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace RuntimeTest {
using namespace TW;

// The scene file's bytes (project Unit1), from the scene graph's fixture script.
inline const std::string& lessonBytes()
{
    static const std::string bytes = [] {
        const std::string out =
            TWTest::cachedScriptOutput(std::string(TW_TEST_SOURCE_DIR) + "/../scenegraph/scene_file.py");
        const std::string key = "fixture scene-lesson ";
        const auto at = out.find(key);
        const auto hex = out.find("bytes=", at);
        std::string raw;
        if (at == std::string::npos || hex == std::string::npos)
            return raw;
        for (std::size_t i = hex + 6; i + 1 < out.size() && std::isxdigit(static_cast<unsigned char>(out[i])); i += 2)
            raw.push_back(static_cast<char>(std::stoi(out.substr(i, 2), nullptr, 16)));
        return raw;
    }();
    return bytes;
}

// Every script call, as "<method> <scene> <args>".
class RecordingInterpreter : public IRuntimeInterpreter {
public:
    explicit RecordingInterpreter(std::vector<std::string>& journal) : m_journal(&journal) {}
    bool isUsable() const override { return true; }
    std::int32_t createClassRef(NameAtom name, std::int32_t, ISceneFile*, const std::vector<KeyAssetClass>&) override
    {
        m_journal->push_back("script create " + name.text());
        return ++m_next;
    }
    void broadcastOnSceneLoaded(NameAtom scene, std::int32_t) override
    {
        m_journal->push_back("script onSceneLoaded " + scene.text());
    }
    void releaseClassRef(std::int32_t) override {}
    void setField(std::int32_t, NameAtom field, const IVariant& value) override { fields[field.text()] = value; }
    void getExterns(std::int32_t, std::vector<TWString>& names, bool) override
    {
        names.insert(names.end(), externs.begin(), externs.end());
    }
    void start(ISceneRuntime*) override { m_stopped = false; }
    void stop() override { m_stopped = true; }
    bool stopped() const override { return m_stopped; }
    void invokeMethod(IVariant& result, std::int32_t, NameAtom method, const VArray& args, std::int32_t) override
    {
        std::string line = "script " + method.text();
        if (auto* scene = dynamic_cast<ISceneGraph*>(sceneRuntime() ? sceneRuntime()->currentSceneGraph() : nullptr))
            line += " " + scene->name().text();
        for (const IVariant& a : args)
            line += " " + a.toString().std();
        m_journal->push_back(line);
        result = answer ? answer(method) : IVariant();
    }
    bool hasMethod(std::int32_t, NameAtom) override { return true; }

    // What a call answers (it may throw); the empty value without one.
    std::function<IVariant(NameAtom method)> answer;
    // The externs every script declares, and the fields written.
    std::vector<TWString> externs;
    std::map<std::string, IVariant> fields;

private:
    std::vector<std::string>* m_journal;
    std::int32_t m_next = 100;
    bool m_stopped = true;
};

class SceneWorld : public ANotifyMethod {
public:
    SceneWorld() : SceneWorld(InterpreterFactory()) {}
    // With the interpreter the factory makes (the recording one without a factory).
    explicit SceneWorld(InterpreterFactory factory)
        : interpreter{&setInterpreterFactory, factory ? std::move(factory) : recordingFactory()}
    {
        initRuntimeTrace();
        runtime = std::make_unique<IRuntime>();
        DisplaySettings display;
        display.width = 800;
        display.height = 600;
        EXPECT_TRUE(runtime->Init(display, &app));
        for (NameAtom n : {IRuntime::startOfFrameAtom(), IRuntime::preRenderAtom(), IRuntime::endOfFrameAtom(),
                           IRuntime::sceneNewAtom(), IRuntime::sceneDownloadedAtom(), IRuntime::sceneLoadedAtom(),
                           IRuntime::sceneFinishedAtom(), IRuntime::sceneUnloadedAtom(), IRuntime::pausedAtom(),
                           IRuntime::resumedAtom()})
            runtime->addListener(n, this);
        journal.clear();
    }
    ~SceneWorld() override
    {
        runtime.reset();
        LogChannelTable::reset();
    }

    // Puts the scene file in the store under the name (project Unit1), not loaded.
    bool put(const char* name)
    {
        auto store = AssetStore::cachedStore("localStore");
        auto* local = dynamic_cast<LocalStore*>(store.get());
        EXPECT_TRUE(local);
        if (!local)
            return false;
        const std::string& bytes = lessonBytes();
        const TWString file = TWString("TW\\Unit1\\") + name + ".irt";
        auto handle = local->create(FileRef(file, 1, static_cast<std::int32_t>(bytes.size())));
        EXPECT_TRUE(handle);
        if (!handle)
            return false;
        EXPECT_EQ(handle->FileSeekWrite(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0),
                  static_cast<std::int32_t>(bytes.size()));
        return true;
    }

    // Puts the scene file in the store under the name (project Unit1) and loads
    // it through the runtime: ready, announced for the next frame.
    IScene* load(const char* name, bool withScript = false)
    {
        if (!put(name))
            return nullptr;
        auto* scene = dynamic_cast<IScene*>(runtime->getSceneGraph(unit1(), NameAtomTable::intern(name)));
        EXPECT_TRUE(scene);
        if (scene && withScript)
            scene->setClassList({KeyAssetClass{NameAtomTable::intern(std::string("Unit1.") + name), 1, true}});
        EXPECT_TRUE(runtime->LoadScene(unit1(), NameAtomTable::intern(name), nullptr, nullptr));
        EXPECT_EQ(scene ? scene->loadState() : 0, LoadState::Ready);
        return scene;
    }
    static NameAtom unit1() { return NameAtomTable::intern("Unit1"); }

    void notify(const Notification& n) override
    {
        std::string line = n.name.text();
        const bool aboutAScene = n.name == IRuntime::sceneNewAtom() || n.name == IRuntime::sceneDownloadedAtom() ||
                                 n.name == IRuntime::sceneLoadedAtom() || n.name == IRuntime::sceneFinishedAtom() ||
                                 n.name == IRuntime::sceneUnloadedAtom();
        if (aboutAScene)
            if (auto* g = dynamic_cast<ISceneGraph*>(static_cast<const IRuntime::SceneNotification&>(n).graph))
                line += " " + g->name().text();
        line += " @" + std::to_string(runtime ? runtime->phase() : -1);
        journal.push_back(line);
    }
    std::vector<std::string> names(const std::vector<ISceneGraph*>& graphs) const
    {
        std::vector<std::string> out;
        for (ISceneGraph* g : graphs)
            out.push_back(g->name().text());
        return out;
    }
    std::vector<std::string> active() const { return names(runtime->activeScenes()); }
    // The journal's lines that start with one of the prefixes.
    std::vector<std::string> only(std::initializer_list<const char*> prefixes) const
    {
        return TWTest::linesStartingWithAny(journal, prefixes);
    }

    std::vector<std::string> journal;
    TestApp app;
    Boxes boxes;
    ScopedInstall<InterpreterFactory> interpreter;
    // The recording interpreter the runtime made; none with another factory.
    RecordingInterpreter* script = nullptr;
    ScopedInstall<std::function<void(std::string_view)>> traces{
        &Platform::setDebugOutputSink, std::function<void(std::string_view)>([this](std::string_view text) {
            std::string line(text);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            std::lock_guard<std::mutex> lock(m_traceMutex);
            journal.push_back("trace " + line);
        })};
    std::unique_ptr<IRuntime> runtime;

private:
    InterpreterFactory recordingFactory()
    {
        return [this] {
            auto made = std::make_unique<RecordingInterpreter>(journal);
            script = made.get();
            return made;
        };
    }

    std::mutex m_traceMutex;
};

} // namespace RuntimeTest
