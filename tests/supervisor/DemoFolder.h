#pragma once
// The demo data folder as tools/demo-data makes it, for the tests of its content:
// made once per process, its store chain entered as the program enters it, its
// scenes read back from that store, and a machine with the program's natives and
// the demo's script classes.
#include "assets/AssetStore.h"
#include "assets/KeyAssetFile.h"
#include "assets/ResStorage.h"
#include "foundation/ConfigFile.h"
#include "natives/NativeBuilders.h"
#include "ovo/Interpreter.h"
#include "ovo/JClass.h"
#include "ovo/JClassLoader.h"
#include "scenegraph/IScene.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MGroup.h"
#include "support/TempFolder.h"
#include "support/TestRuntime.h"
#include "ui/ScreenComponentFactories.h"
#include "visuals/VisualNodeFactories.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace DemoTest {
using namespace TW;

// The folder, made by the tool on first use; empty when the tool failed.
inline const std::string& demoFolder()
{
    static const TWTest::TempFolder dir("tw-demo-");
    static const std::string folder = [] {
        const std::string made = dir / "demo";
        const std::string command = std::string(TW_DEMO_DATA_TOOL) + " '" + made + "' >/dev/null";
        return std::system(command.c_str()) == 0 ? made : std::string();
    }();
    return folder;
}

inline std::string demoPath(const char* relative)
{
    return demoFolder() + "/" + relative;
}

// The folder's store chain (its TW.Ini), entered as the program enters its data folder.
class DemoFolderStores {
public:
    explicit DemoFolderStores(const std::string& folder) : m_config(TWString(folder + "/TW.Ini"), 0)
    {
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        m_ready = AssetStore::initialize(m_config, "Download");
    }
    ~DemoFolderStores()
    {
        AssetStore::deinitialize();
        std::filesystem::current_path(m_previous);
    }
    DemoFolderStores(const DemoFolderStores&) = delete;
    DemoFolderStores& operator=(const DemoFolderStores&) = delete;
    bool ready() const { return m_ready; }

private:
    ConfigFile m_config;
    std::filesystem::path m_previous;
    bool m_ready = false;
};

inline ISceneGNode* demoNodeNamed(ISceneGNode* node, const std::string& name)
{
    if (!node)
        return nullptr;
    if (node->name().text() == name)
        return node;
    if (MGroup* group = node->asGroup())
        for (ISceneGNode* child : group->children())
            if (ISceneGNode* found = demoNodeNamed(child, name))
                return found;
    return nullptr;
}

// The node of that name and class under the scene's contents; null when there is none.
template <class Node>
Node* demoNode(IScene& scene, const std::string& name)
{
    return dynamic_cast<Node*>(demoNodeNamed(scene.contentsGroup(), name));
}

// The demo folder's stores, the node classes and a machine with the program's
// natives; scenes of the project "Main" read back from the store.
class DemoWorld {
public:
    DemoWorld() : stores(demoFolder()), builders(installNativeBuilders())
    {
        runtime.ovo = &vm;
        runtime.factory = &factory;
        vm.start(&runtime);
        vm.loader().loadCoreClasses();
    }
    ~DemoWorld() { vm.stop(); }
    DemoWorld(const DemoWorld&) = delete;
    DemoWorld& operator=(const DemoWorld&) = delete;

    // The scene "Main.<name>" as stored; null (with a failure) when it cannot be read.
    std::unique_ptr<IScene> scene(const std::string& name)
    {
        auto scene = std::make_unique<IScene>(name.c_str());
        scene->setFactory(&factory);
        scene->setProjectName(NameAtomTable::intern("Main"));
        FileRef file;
        makeFileName(TWString("Main." + name), 1, AssetKinds::Scene, file);
        ResStorage in(file, false);
        if (!in.handle() || !scene->LoadSceneFromStorage(in, nullptr)) {
            ADD_FAILURE() << "the scene Main." << name << " cannot be read";
            return nullptr;
        }
        return scene;
    }

    // The demo's script class of that dotted name, loaded and initialised.
    JClass* scriptClass(const std::string& name)
    {
        JClass* cls = vm.loader().LoadClassFile(NameAtomTable::intern(name), {});
        if (cls)
            vm.loader().initClass(cls, {});
        return cls;
    }

    DemoFolderStores stores;
    std::unique_ptr<NativeBuilders> builders;
    ISceneGraphFactory factory;
    const VisualNodeFactories visuals;
    const ScreenComponentFactories components;
    Interpreter vm;
    SceneTest::TestRuntime runtime;
};

// The fixture of the demo tests: the world, made before each test from the folder.
class DemoWorldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(demoFolder().empty()) << "demo-data failed";
        m_world = std::make_unique<DemoWorld>();
        ASSERT_TRUE(m_world->stores.ready());
    }
    void TearDown() override { m_world.reset(); }
    DemoWorld& world() { return *m_world; }

private:
    std::unique_ptr<DemoWorld> m_world;
};

} // namespace DemoTest
