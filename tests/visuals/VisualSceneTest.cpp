// A scene-graph file holding an image visual, a canvas with a child, a palette
// node and a layout frame (image_scenes.py graph) reads, writes, and reads back
// to the same bytes.
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "scenegraph/FileBase.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "support/Python.h"
#include "visuals/ICanvasNode.h"
#include "visuals/ILayoutFrame.h"
#include "visuals/IPaletteNode.h"
#include "visuals/IVisualImage.h"
#include "visuals/VisualNodeFactories.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {
using namespace TW;

// Returns the bytes the file writes. An exception is reported as a test failure with its text, and
// whatever was written up to then is still returned, so the caller carries on.
std::string written(FileBase& file)
{
    MemStorage out(true);
    try {
        file.writeFile(out);
    } catch (const IException& e) {
        ADD_FAILURE() << e.toString().c_str();
    }
    return out.buffer();
}

TEST(VisualScene, ReadsAndWritesTheVisualClasses)
{
    const std::string path = "/tmp/tw-visual-scene-seed";
    int status = 0;
    TWTest::runCommand("python3 " + TWTest::shellQuote(std::string(TW_TEST_SOURCE_DIR) + "/image_scenes.py") +
                           " graph " + TWTest::shellQuote(path),
                       &status);
    ASSERT_EQ(status, 0);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Removed as soon as it has been read, so the assertions below cannot leave it behind.
    std::remove(path.c_str());
    ASSERT_GT(bytes.size(), 1u);

    const VisualNodeFactories visuals;
    ISceneGraphFactory factory;
    // Keeps every loaded graph alive until the test ends, because load returns a plain pointer.
    // When the vector grows it moves only the owning pointers, so earlier results stay valid. The
    // factory is declared before it and so outlives the graphs that point to it.
    std::vector<std::unique_ptr<ISceneGraph>> graphs;
    const auto load = [&](const std::string& data) -> ISceneGraph* {
        graphs.push_back(std::make_unique<ISceneGraph>("Lesson"));
        ISceneGraph* graph = graphs.back().get();
        graph->setFactory(&factory);
        MemStorage storage(data, false);
        EXPECT_TRUE(graph->LoadSceneFromStorage(storage, nullptr));
        return graph;
    };
    ISceneGraph* scene = load(bytes);
    ASSERT_NE(scene, nullptr);
    // The cast gives null both for a missing node and for one of another class, so the next check
    // covers the two.
    auto* image = dynamic_cast<IVisualImage*>(scene->FindChild(-1, NameAtomTable::intern("Picture")));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pivot(), (FloatPoint{1, 1}));
    EXPECT_FALSE(image->envelope().testAxisAligned());
    auto* canvas = dynamic_cast<ICanvasNode*>(scene->FindChild(-1, NameAtomTable::intern("Canvas")));
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->getWidth(), 20);
    EXPECT_EQ(canvas->fillColour(), 0xFF000203u);
    EXPECT_EQ(canvas->childCount(), 1);
    EXPECT_NE(dynamic_cast<IPaletteNode*>(scene->FindChild(-1, NameAtomTable::intern("Tint"))), nullptr);
    auto* frame = dynamic_cast<ILayoutFrame*>(scene->FindChild(-1, NameAtomTable::intern("Frame")));
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->layout(), nullptr);
    EXPECT_EQ(frame->layout()->rows(), 3);
    EXPECT_EQ(frame->animationDuration(), 0.5f);

    const std::string once = written(*scene);
    // The second output is compared with the first, not with the script's file, whose bytes may
    // differ from what the writer produces. What must hold is that writing and reading back loses
    // nothing.
    const std::string twice = written(*load(once));
    EXPECT_EQ(twice, once);
}

} // namespace
