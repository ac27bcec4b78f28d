#pragma once
// The scene requests: one process-wide first-in first-out queue of scene graphs
// with flags (SceneRequest) under its own lock, so that any thread can ask the
// runtime to show or announce a graph, also before the runtime exists. The
// runtime empties it at the start of each frame. A request names its graph by
// handle: a graph deleted while its request waits is skipped when popped.
#include "scenegraph/SceneServices.h"

#include <cstddef>

namespace TW {

void postSceneRequest(const SceneRequest& request);
// A request with flags 1 (submit).
void postSceneSubmit(ISceneFile* graph);
// Takes the oldest request whose graph still lives; false when none is left.
bool popSceneRequest(SceneRequest& out);
// Removes every request for the graph.
void removeSceneRequests(ISceneFile* graph);
void clearSceneRequests();
bool sceneRequestsEmpty();
std::size_t sceneRequestCount();

} // namespace TW
