#pragma once
// The canvas's artist for tests: a clip kept in its image state and the drawing order.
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

// The canvas: a clip rectangle kept in its image state, and the drawing order.
class TestArtist : public IArtistCommune {
public:
    struct State : ICanvasImageState {
        explicit State(IRect c) : clip(c) {}
        IRect clip;
    };

    IRect canvasClipRect() const override { return clip; }
    void setClipRect(const IRect& r) override { clip = r; }
    CountedPointer<ICanvasImageState> imageState() override
    {
        return CountedPointer<ICanvasImageState>(new State(clip));
    }
    void setImageState(const CountedPointer<ICanvasImageState>& state) override
    {
        if (auto* s = dynamic_cast<State*>(state.get()))
            clip = s->clip;
    }

    IRect clip{0, 0, 640, 480};
    std::vector<std::string> drawn;
    std::vector<IRect> clipsWhenDrawn;
};

} // namespace SceneTest
