#pragma once
// What a scene graph asks of the node classes its standard groups hold, which are
// built with the screen components and the logic nodes: the window and scrolling
// form of the default view, the view proxy that shows the contents inside them,
// and the flag word of the node references kept as shortcuts. A node that does
// not implement one is left as it is.
#include "scenegraph/RenderServices.h"

#include <cstdint>

namespace TW {

class ISceneGNode;

// Windows and scrolling forms, as the default view sets them up.
class IScreenComponentView {
public:
    // The stored option bit that the default view turns off on its components.
    static constexpr std::uint32_t kViewOption = 0x800;

    virtual ~IScreenComponentView() = default;
    virtual void setOption(std::uint32_t bit, bool on) = 0;
    // The component's size (windows).
    virtual void setSize(float width, float height) = 0;
    // The component's joint.
    virtual void setJointPivot(float x, float y) = 0;
    virtual void setJointPosition(float x, float y) = 0;
    virtual void setRect(const IRect& rect) = 0;
};

// Scrolling forms.
class IScrollingFormView {
public:
    // The sizing mode that keeps the size given (1 sizes to the children, 2 to the parent).
    static constexpr std::int32_t kFixedSize = 0;

    virtual ~IScrollingFormView() = default;
    virtual void setAutoScrollToContent(bool on) = 0;
    virtual void setKeepViewerWithinContent(bool on) = 0;
    virtual void setSizingMode(std::int32_t mode) = 0;
    virtual void scrollTo(float x, float y) = 0;
};

// View proxies: the node whose tree the proxy shows.
class IViewProxyTarget {
public:
    virtual ~IViewProxyTarget() = default;
    virtual void setTarget(ISceneGNode* target) = 0;
    virtual ISceneGNode* target() const = 0;
};

// Node references: their own flag word (0x1 the shortcut is reported, 0x2 it
// needs an asset-bag name, 0x4 it needs a key name).
class INodeReferenceFlags {
public:
    static constexpr std::uint32_t kReported = 0x1;
    static constexpr std::uint32_t kNeedsAssetBagName = 0x2;
    static constexpr std::uint32_t kNeedsKeyName = 0x4;

    virtual ~INodeReferenceFlags() = default;
    virtual std::uint32_t nodeReferenceFlags() const = 0;
};

} // namespace TW
