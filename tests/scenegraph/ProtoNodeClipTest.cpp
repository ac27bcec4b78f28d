// A proto node draws its active child inside the group's clip, as a switch
// does, and gives the canvas clip back afterwards.
#include "SceneTestDoubles.h"
#include "scenegraph/IProtoRef.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

// Draws a two-child proto node through a table of canvas clips, offsets and clipping settings, and
// checks which child was drawn, under which clip, and what Draw returned. The clip in force is the
// group's rectangle, moved by the context's offset and intersected with the canvas clip.
TEST(ProtoNodeClip, TheActiveChildIsDrawnInsideTheGroupsClip)
{
    IProtoNode proto("Proto");
    proto.AddChild(new LeafNode("a", {10, 10, 60, 60}));
    proto.AddChild(new LeafNode("b", {40, 40, 200, 200}));
    ASSERT_TRUE(proto.SetActiveChildIndex(0, false));
    UpdateFrame frame;
    proto.updateBounds(frame);
    // The union of both children, so the inactive one counts too, although it is not drawn.
    ASSERT_EQ(proto.clipRect(), (IRect{10, 10, 200, 200}));

    struct Case {
        const char* what;
        IRect canvas;
        std::int32_t offset;
        bool clipping;
        const char* drawn; // empty: nothing drawn
        IRect clipWhenDrawn;
        bool result;
    };
    // An offset of 5 moves 10 and 200 to 15 and 205. An offset of 1000 leaves no overlap with the
    // canvas, so Draw returns false, unless clipping is off.
    const Case cases[] = {
        {"the group's clip", {0, 0, 640, 480}, 0, true, "a", {10, 10, 200, 200}, true},
        {"within a smaller canvas clip", {0, 0, 30, 30}, 0, true, "a", {10, 10, 30, 30}, true},
        {"moved by the context's offset", {0, 0, 640, 480}, 5, true, "a", {15, 15, 205, 205}, true},
        {"outside the canvas", {0, 0, 640, 480}, 1000, true, "", {}, false},
        {"a group that does not clip", {0, 0, 30, 30}, 1000, false, "a", {0, 0, 30, 30}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        proto.setClipping(c.clipping);
        TestArtist artist;
        artist.clip = c.canvas;
        {
            // The inner scope destroys the context before the canvas clip is compared.
            DrawContext context(&artist, c.offset, c.offset);
            EXPECT_EQ(proto.Draw(context), c.result);
        }
        EXPECT_EQ(artist.drawn.empty() ? std::string() : artist.drawn.front(), c.drawn);
        EXPECT_LE(artist.drawn.size(), 1u);
        if (!artist.clipsWhenDrawn.empty()) {
            EXPECT_EQ(artist.clipsWhenDrawn.front(), c.clipWhenDrawn);
        }
        EXPECT_EQ(artist.clip, c.canvas); // given back
    }
}
