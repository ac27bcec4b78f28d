/*
 * Gives script access to an actor-transition node's list of target names and its list of hold
 * counts. Each native starts by resolving slot 0 to the node, then converts the remaining
 * arguments and calls the node, which owns both lists. Names cross the border as text and are kept
 * as interned atoms; hold counts are signed in script and unsigned in the node. Some natives check
 * an index or a list length here, and others pass it on and return the node's own answer.
 */
#include "natives/TransitionNatives.h"

#include "natives/NativeArgs.h"
#include "visuals/IActorTransitions.h"

namespace TW {

namespace {

IActorTransitions& transitionsArg(NativeArgs& a)
{
    return a.nodeOfClass<IActorTransitions>(0);
}

NameAtom targetAtom(const TWString& text)
{
    return NameAtomTable::intern(text.view());
}

// A null atom becomes empty text, so script gets a string in either case.
TWString targetText(NameAtom name)
{
    return name.isNull() ? TWString() : TWString(name.text());
}

// Accepts 0 up to the count less one: with three names 2 passes, while 3 and -1 do not.
bool inList(const IActorTransitions& node, std::int32_t index)
{
    return index >= 0 && static_cast<std::size_t>(index) < node.names().size();
}

// Keeps the bit pattern, so a hold of -1 is stored as 4294967295 and comes back from getHoldCount
// as -1.
std::uint32_t holdOf(std::int32_t hold)
{
    return static_cast<std::uint32_t>(hold);
}

// Script receives a node as its value number, the form that NativeInterface::nodeOf turns back
// into a node.
std::int32_t* transitionRetNode(NativeArgs& a, ISceneGNode* node)
{
    return a.ret(NativeInterface::valueOf(node));
}

// Serves two script methods that differ only in their return: answer selects a boolean result, and
// without it an index outside the list is passed over silently.
std::int32_t* setTarget(NativeArgs& a, bool answer)
{
    IActorTransitions& node = transitionsArg(a);
    const std::int32_t index = a.i(1);
    const TWString target = a.s(2);
    if (!inList(node, index))
        return answer ? a.ret(false) : a.none();
    // The node takes names as a whole list, so one entry is changed in a copy and the full list is
    // handed back. The length stays the same.
    std::vector<NameAtom> names = node.names();
    names[static_cast<std::size_t>(index)] = targetAtom(target);
    node.setNames(names.size(), names);
    // true says that the index was inside the list.
    return answer ? a.ret(true) : a.none();
}

std::int32_t* setTargets(NativeArgs& a)
{
    IActorTransitions& node = transitionsArg(a);
    const std::vector<TWString> texts = a.stringArray(1);
    std::vector<NameAtom> names;
    names.reserve(texts.size());
    for (const TWString& text : texts)
        names.push_back(targetAtom(text));
    // Replaces names one for one and so never alters how many there are: a node with three targets
    // refuses a list of two or four and keeps what it had.
    if (names.size() != node.names().size())
        return a.ret(false);
    return a.ret(node.setNames(names.size(), names));
}

std::int32_t* setValues(NativeArgs& a)
{
    IActorTransitions& node = transitionsArg(a);
    const std::vector<std::int32_t> holds = a.intArray(1);
    const std::vector<TWString> texts = a.stringArray(2);
    // holds[i] belongs to texts[i], and the loop below indexes both by the size of holds, so
    // unequal lengths must be turned away first.
    if (holds.size() != texts.size())
        return a.ret(false);
    std::vector<std::uint32_t> h;
    std::vector<NameAtom> names;
    for (std::size_t i = 0; i < holds.size(); ++i) {
        h.push_back(holdOf(holds[i]));
        names.push_back(targetAtom(texts[i]));
    }
    return a.ret(node.setTransitions(h, names));
}

std::int32_t* setHolds(NativeArgs& a)
{
    IActorTransitions& node = transitionsArg(a);
    const std::vector<std::int32_t> holds = a.intArray(1);
    // The range constructor converts each element to unsigned just as holdOf does. No length is
    // checked here; the answer is whatever the node says of the list.
    std::vector<std::uint32_t> h(holds.begin(), holds.end());
    return a.ret(node.setHolds(h));
}

std::int32_t* setActiveChild(NativeArgs& a)
{
    IActorTransitions& node = transitionsArg(a);
    // A switch not looked up yet is found before the move.
    node.getSwitch();
    // The index goes to the node as it came, and the node's answer is returned.
    return a.ret(node.moveTo(a.i(1)));
}

std::int32_t* setControlNode(NativeArgs& a)
{
    IActorTransitions& node = transitionsArg(a);
    ISceneGNode* control = a.node(1);
    // Slot 1 is resolved to a node here, in contrast to setControlledNodeGlobalRef, which hands on
    // the text of its slot 1.
    node.setPinTarget(control, targetAtom(a.s(2)), true);
    return a.none();
}

} // namespace

// Slot 0 is the node itself, so a script method's own arguments start at slot 1.
void bindActorTransitionNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.ActorTransition";
    t.bind(c, "addTransition", nativeFn([](NativeArgs& a) {
               IActorTransitions& node = transitionsArg(a);
               return a.ret(node.addTransition(holdOf(a.i(1)), targetAtom(a.s(2))));
           }));
    t.bind(c, "insertTransition", nativeFn([](NativeArgs& a) {
               IActorTransitions& node = transitionsArg(a);
               // The position comes first, then hold and name as in addTransition. It is not
               // checked here.
               return a.ret(node.insertTransition(a.i(1), holdOf(a.i(2)), targetAtom(a.s(3))));
           }));
    t.bind(c, "removeTransition", nativeFn([](NativeArgs& a) {
               IActorTransitions& node = transitionsArg(a);
               // Removes by name, while removeTransitionIdx removes by position and answers the
               // name that stood there.
               return a.ret(node.removeTransition(targetAtom(a.s(1))));
           }));
    t.bind(c, "removeTransitionIdx", nativeFn([](NativeArgs& a) {
               IActorTransitions& node = transitionsArg(a);
               return a.retString(targetText(node.removeTransitionAt(a.i(1))));
           }));
    t.bind(c, "replaceTransition", nativeFn([](NativeArgs& a) { return setTarget(a, false); }));
    t.bind(c, "setTransition", nativeFn([](NativeArgs& a) { return setTarget(a, true); }));
    t.bind(c, "setTransitions", nativeFn(setTargets));
    t.bind(c, "setTransitionValues", nativeFn(setValues));
    t.bind(c, "getTransition", nativeFn([](NativeArgs& a) {
               IActorTransitions& node = transitionsArg(a);
               const std::int32_t index = a.i(1);
               // An index outside the list gives empty text, which script cannot tell from an
               // entry whose atom is null.
               return a.retString(inList(node, index) ? targetText(node.names()[static_cast<std::size_t>(index)])
                                                      : TWString());
           }));
    t.bind(c, "getTransitions", nativeFn([](NativeArgs& a) {
               IActorTransitions& node = transitionsArg(a);
               std::vector<TWString> texts;
               // Goes through the list in order, so element i matches getTransition(i).
               for (NameAtom name : node.names())
                   texts.push_back(targetText(name));
               return a.retStrings(texts);
           }));
    t.bind(c, "getNthTransitionPath",
           nativeFn([](NativeArgs& a) { return a.retString(transitionsArg(a).getTransitionPath(a.i(1))); }));
    t.bind(c, "getNthTransitionReference",
           nativeFn([](NativeArgs& a) { return transitionRetNode(a, transitionsArg(a).getTransitionNode(a.i(1))); }));
    t.bind(c, "transitionCount",
           nativeFn([](NativeArgs& a) { return a.ret(static_cast<std::int32_t>(transitionsArg(a).names().size())); }));
    t.bind(c, "getHoldCount", nativeFn([](NativeArgs& a) {
               IActorTransitions& node = transitionsArg(a);
               const std::int32_t index = a.i(1);
               // Checked against holds, the list about to be indexed, and not against names.
               // Outside it the answer is 0, which a stored hold may equal too.
               const bool held = index >= 0 && static_cast<std::size_t>(index) < node.holds().size();
               return a.ret(held ? static_cast<std::int32_t>(node.holds()[static_cast<std::size_t>(index)]) : 0);
           }));
    t.bind(c, "getHoldCounts", nativeFn([](NativeArgs& a) {
               IActorTransitions& node = transitionsArg(a);
               // The copy turns each unsigned count back into a signed one, the reverse of
               // setHoldCounts.
               return a.retInts(std::vector<std::int32_t>(node.holds().begin(), node.holds().end()));
           }));
    t.bind(c, "setHoldCount", nativeFn([](NativeArgs& a) {
               IActorTransitions& node = transitionsArg(a);
               const std::int32_t index = a.i(1);
               // An index outside the list is refused before anything changes, so false means that
               // no hold was set.
               if (index < 0 || static_cast<std::size_t>(index) >= node.holds().size())
                   return a.ret(false);
               node.setHold(index, holdOf(a.i(2)));
               return a.ret(true);
           }));
    t.bind(c, "setHoldCounts", nativeFn(setHolds));
    t.bind(c, "getDeadTime",
           nativeFn([](NativeArgs& a) { return a.ret(static_cast<std::int32_t>(transitionsArg(a).getDeadTime())); }));
    t.bind(c, "setDeadTime", nativeFn([](NativeArgs& a) {
               // Uses the same signed-to-unsigned conversion as the holds; getDeadTime casts the
               // other way.
               transitionsArg(a).setDeadTime(holdOf(a.i(1)));
               return a.none();
           }));
    t.bind(c, "getTotalTime", nativeFn([](NativeArgs& a) { return a.ret(transitionsArg(a).totalTime()); }));
    t.bind(c, "getActiveChildIndex", nativeFn([](NativeArgs& a) { return a.ret(transitionsArg(a).currentIndex()); }));
    t.bind(c, "setActiveChildIndex", nativeFn(setActiveChild));
    t.bind(c, "getSwitchReference", nativeFn([](NativeArgs& a) { return transitionRetNode(a, transitionsArg(a).getSwitch()); }));
    t.bind(c, "setControlNode", nativeFn(setControlNode));
    t.bind(c, "setControlledNodeGlobalRef", nativeFn([](NativeArgs& a) {
               IActorTransitions& node = transitionsArg(a);
               node.setGlobalPinTarget(a.s(1), targetAtom(a.s(2)), a.b(3));
               return a.none();
           }));
}

} // namespace TW
