#pragma once
// Animators that belong to a scene: each moves something of a node over time
// and may tell its owner when it has finished. The scene keeps them in an
// AnimatorList, updates it with the scene time in seconds from its update and
// empties it when it is deactivated or destroyed. Main thread only.
#include <cstdint>
#include <memory>
#include <vector>

namespace TW {

class ISceneGNode;

class Animator {
public:
    virtual ~Animator() = default;
    // One step at the scene time in seconds; true when the animation is done.
    virtual bool update(float now) = 0;
    virtual bool isDone() const = 0;
    // Ends the animator: with interrupted and jump the end value is written
    // first; the owner hears of it (when the animator has an id) and the node
    // is let go. Called once; later calls do nothing.
    virtual void finish(bool interrupted, bool jumpToEnd) = 0;
    virtual bool animates(const ISceneGNode* node) const = 0;
    virtual std::int32_t getId() const = 0;
    virtual ISceneGNode* getOwner() const = 0;
};

// The animators of one scene, in the order they were added. A finished entry
// stays (flagged) until the next update deletes it, so that a kill during an
// update never pulls an entry from under the loop.
class AnimatorList {
public:
    AnimatorList() = default;
    AnimatorList(const AnimatorList&) = delete;
    AnimatorList& operator=(const AnimatorList&) = delete;
    // Finishes what is still running, then deletes everything.
    ~AnimatorList();

    void add(std::unique_ptr<Animator> animator);
    // Updates every unfinished entry (those added by an update wait for the
    // next one); an entry that completes is finished, not interrupted. Then
    // every finished entry is deleted.
    void updateAll(float now);
    // Finishes the unfinished entries of the id (or owner): interrupted when
    // not yet done, with the end value written at once when jump is set. True
    // when any matched.
    bool killWithId(std::int32_t id, bool jump);
    bool killWithOwner(const ISceneGNode* owner, bool jump);
    // Finishes the unfinished entries that animate the node, without jumping.
    void killForNode(const ISceneGNode* node);
    // With finishFirst the unfinished entries are finished as killForNode does;
    // then everything is deleted. Called from inside an animator's finish (a
    // script deactivating its scene), the entries are only flagged and go at
    // the end of the update or kill that runs.
    void clear(bool finishFirst);

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }

private:
    struct Entry {
        std::unique_ptr<Animator> animator;
        bool finished = false;
    };
    template <class Match>
    bool kill(Match match, bool jump);

    std::vector<Entry> m_entries;
    int m_busy = 0;
};

} // namespace TW
