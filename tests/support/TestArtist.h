#pragma once
// The canvas's artist for tests: its clip, its image state and the drawing order.
#include "foundation/IException.h"
#include "foundation/MNotificationSender.h"
#include "foundation/Storage.h"
#include "scenegraph/IAudioTrackBase.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeClassRegistry.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/SceneServices.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include "scenegraph/RenderServices.h"

namespace SceneTest {
using namespace TW;

// The canvas: a clip rectangle, an image state and the drawing order.
class TestArtist : public ISceneArtist {
public:
    bool setClipRect(const IRect& r) override
    {
        clip = r;
        return !r.isEmpty();
    }
    IRect getClipRect() const override { return clip; }
    const ArtistImageState& getImageState() const override { return state; }
    ISceneImage* setImageState(const ArtistImageState& s) override
    {
        ISceneImage* previous = state.image.get();
        state = s;
        return previous;
    }

    IRect clip{0, 0, 640, 480};
    ArtistImageState state;
    std::vector<std::string> drawn;
    std::vector<IRect> clipsWhenDrawn;
};

} // namespace SceneTest
