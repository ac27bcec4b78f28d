#include "scenegraph/Animator.h"

#include <algorithm>

namespace TW {

AnimatorList::~AnimatorList()
{
    clear(true);
}

void AnimatorList::add(std::unique_ptr<Animator> animator)
{
    if (animator)
        m_entries.push_back(Entry{std::move(animator), false});
}

namespace {

struct BusyScope {
    explicit BusyScope(int& count) : n(count) { ++n; }
    ~BusyScope() { --n; }
    int& n;
};

} // namespace

void AnimatorList::updateAll(float now)
{
    BusyScope busy(m_busy);
    // By index over the entries present now: a finish notification may add
    // animators (a script starting the next one) or kill others.
    const std::size_t count = m_entries.size();
    for (std::size_t i = 0; i < count && i < m_entries.size(); ++i) {
        if (m_entries[i].finished)
            continue;
        if (m_entries[i].animator->update(now)) {
            m_entries[i].finished = true;
            m_entries[i].animator->finish(false, false);
        }
    }
    if (m_busy == 1)
        std::erase_if(m_entries, [](const Entry& e) { return e.finished; });
}

template <class Match>
bool AnimatorList::kill(Match match, bool jump)
{
    BusyScope busy(m_busy);
    bool any = false;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].finished || !match(*m_entries[i].animator))
            continue;
        any = true;
        m_entries[i].finished = true;
        Animator& a = *m_entries[i].animator;
        a.finish(!a.isDone(), jump);
    }
    return any;
}

bool AnimatorList::killWithId(std::int32_t id, bool jump)
{
    return kill([id](const Animator& a) { return a.getId() == id; }, jump);
}

bool AnimatorList::killWithOwner(const ISceneGNode* owner, bool jump)
{
    return kill([owner](const Animator& a) { return a.getOwner() == owner; }, jump);
}

void AnimatorList::killForNode(const ISceneGNode* node)
{
    kill([node](const Animator& a) { return a.animates(node); }, false);
}

void AnimatorList::clear(bool finishFirst)
{
    if (finishFirst)
        kill([](const Animator&) { return true; }, false);
    if (m_busy != 0) {
        // An animator of the list is running: nothing is deleted under it.
        for (Entry& e : m_entries)
            e.finished = true;
        return;
    }
    // Deleted after being taken out, so that a destructor finds the list consistent.
    std::vector<Entry> entries;
    entries.swap(m_entries);
    entries.clear();
}

} // namespace TW
