#pragma once
// The system overlay: a scene the runtime keeps on top of every other (its
// window stays above theirs) once a desktop scene is replaced while the
// graphics system draws. The overlay's own library makes it through the
// installed factory; without a factory no overlay is made. The runtime owns
// what the factory returns and deletes it like any scene. Main thread only.
#include <functional>

namespace TW {

class ISceneGraph;

using SystemOverlayFactory = std::function<ISceneGraph*()>;

// Installs the factory; returns the previous one.
SystemOverlayFactory setSystemOverlayFactory(SystemOverlayFactory factory);
// A new overlay scene, or null (no factory, or it made none).
ISceneGraph* makeSystemOverlay();

} // namespace TW
