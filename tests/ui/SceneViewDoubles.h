#pragma once
// A scene's view as the runtime makes it, for the screen-component tests: a
// window at the desktop's origin holding a scrolling form of the same size whose
// viewport puts the contents' origin in the middle, and a proxy in the form that
// shows the contents.
#include "scenegraph/IViewNodeProxy.h"
#include "ui/UIScrollingForm.h"
#include "ui/UIWindow.h"

#include <memory>

namespace UITest {
using namespace TW;

struct SceneViewParts {
    std::unique_ptr<UIWindow> window;
    UIScrollingForm* form = nullptr;
    IViewNodeProxy* proxy = nullptr;
};

inline SceneViewParts makeSceneView(std::int32_t width, std::int32_t height, ISceneGNode* contents)
{
    SceneViewParts view;
    view.window = std::make_unique<UIWindow>("DefaultView");
    view.window->setOption(ComponentFlag::ActorLocationIsCenter, false);
    view.window->setSize(static_cast<float>(width), static_cast<float>(height));
    view.form = new UIScrollingForm("ClientArea");
    view.window->AddChild(view.form);
    view.form->setOption(ComponentFlag::ActorLocationIsCenter, false);
    view.form->setAutoScrollToContent(false);
    view.form->setKeepViewerWithinContent(false);
    view.form->setSizingMode(0);
    view.form->setJointPivot(0, 0);
    view.form->setJointPosition(0, 0);
    view.form->scrollTo(-static_cast<float>(width) / 2.0f, -static_cast<float>(height) / 2.0f);
    view.form->setRect(IRect{0, 0, width, height});
    view.window->setJointPivot(0, 0);
    view.window->setJointPosition(0, 0);
    view.window->setRect(IRect{0, 0, width, height});
    view.proxy = new IViewNodeProxy("Proxy");
    view.form->AddChild(view.proxy);
    view.proxy->setTarget(contents);
    return view;
}

// What the runtime's frame does for the window after the input.
inline void layOut(UIWindow& window)
{
    for (int i = 0; i < 5 && window.layoutStep(); ++i) {
    }
    window.finishLayout();
}

} // namespace UITest
