/*
 * Queues scene graphs as pairs of node handle and flags, and turns a handle back into a graph only
 * when it is popped. Posting and removing both derive the handle from the graph's file group, so
 * they agree on which entries belong to it. Every access to the deque holds the queue's one mutex,
 * while handles are looked up outside it.
 */
#include "runtime/SceneRequests.h"

#include "scenegraph/MGroup.h"
#include "scenegraph/NodeHandles.h"

#include <deque>
#include <mutex>

namespace TW {

namespace {

struct Queued {
    std::uint32_t handle;
    std::int32_t flags;
};

struct Queue {
    std::mutex mutex;
    std::deque<Queued> requests;
};

Queue& queue()
{
    // Built on first use, which C++ makes thread-safe, so a post made during static initialisation
    // works too.
    static Queue q;
    return q;
}

std::uint32_t handleOf(ISceneFile* graph)
{
    MGroup* group = graph ? graph->fileGroup() : nullptr;
    return group ? NodeHandles::handleOf(group) : 0;
}

} // namespace

void postSceneRequest(const SceneRequest& request)
{
    const std::uint32_t handle = handleOf(request.graph);
    // Handle 0 means no graph or no file group, and is not queued.
    if (!handle)
        return;
    Queue& q = queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.requests.push_back({handle, request.flags});
}

void postSceneSubmit(ISceneFile* graph)
{
    postSceneRequest(SceneRequest{graph, SceneRequest::Submit});
}

bool popSceneRequest(SceneRequest& out)
{
    Queue& q = queue();
    // Repeats past dead handles: with a deleted graph's request ahead of a live one, a single call
    // drops the first and returns the second.
    for (;;) {
        Queued next;
        {
            std::lock_guard<std::mutex> lock(q.mutex);
            if (q.requests.empty())
                return false;
            next = q.requests.front();
            q.requests.pop_front();
        }
        // Graphs are deleted on the main thread, which is the one popping.
        if (auto* graph = dynamic_cast<ISceneFile*>(NodeHandles::resolve(next.handle))) {
            out = SceneRequest{graph, next.flags};
            return true;
        }
    }
}

void removeSceneRequests(ISceneFile* graph)
{
    const std::uint32_t handle = handleOf(graph);
    Queue& q = queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    // A null graph gives handle 0, which no entry has, so nothing goes.
    std::erase_if(q.requests, [handle](const Queued& r) { return r.handle == handle; });
}

void clearSceneRequests()
{
    Queue& q = queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.requests.clear();
}

bool sceneRequestsEmpty()
{
    Queue& q = queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    return q.requests.empty();
}

std::size_t sceneRequestCount()
{
    Queue& q = queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    // Counts requests of deleted graphs too, so a pop may fail although this was above zero.
    return q.requests.size();
}

} // namespace TW
