/*
 * Binds script methods that steer sequences, switches and joints. Sequence and switch methods
 * resolve slot 0 with nodeOfClass and forward to the node. Joint methods go through checkedJoint
 * instead, which can yield null, so each of them carries its own fallback: getters answer with a
 * neutral value and setters do nothing. Several joint methods are registered under two names,
 * either sharing one function or differing in whether they work in whole numbers or floats.
 */
#include "natives/SequenceNatives.h"

#include "natives/NativeArgs.h"
#include "natives/NodeRecords.h"
#include "visuals/ISequence.h"
#include "visuals/MJoint.h"

namespace TW {

namespace {

// The child's index in the sequence; -1 when the value is no child of it.
std::int32_t sequenceChildIndex(NativeArgs& a, ISequence& sequence, int slot)
{
    // The parent is compared before IndexOfChild is asked, so only a direct child gets an index. A
    // value that names no node, a deeper descendant and a child of another sequence all give -1.
    ISceneGNode* child = NativeInterface::nodeOf(a.i(slot));
    return child && child->parent() == &sequence ? sequence.IndexOfChild(child) : -1;
}

// The joint of the node, checked first: a node that is no joint is reported
// and the native goes on without it.
MJoint* checkedJoint(NativeArgs& a)
{
    // The result is dropped on purpose: this call is made for its check of slot 0, and the lookup
    // that may come back null follows separately.
    a.node(0);
    ISceneGNode* node = a.natives().castNode(a.i(0));
    return node ? queryJoint(node) : nullptr;
}

// Without a joint the script still gets a point object, at (0, 0), so it need not handle a missing
// result.
std::int32_t* jointLocation(NativeArgs& a)
{
    const MJoint* j = checkedJoint(a);
    return retPoint2d(a, j ? j->position().x : 0.0f, j ? j->position().y : 0.0f);
}

// The fallback is 1 on both axes, the scale that changes nothing; 0 would read as a joint shrunk
// to nothing.
std::int32_t* jointScale(NativeArgs& a)
{
    const MJoint* j = checkedJoint(a);
    return retPoint2d(a, j ? j->scale().x : 1.0f, j ? j->scale().y : 1.0f);
}

std::int32_t* jointRotation(NativeArgs& a)
{
    const MJoint* j = checkedJoint(a);
    return a.ret(j ? j->angle() : 0.0f);
}

std::int32_t* setJointRotation(NativeArgs& a)
{
    if (MJoint* j = checkedJoint(a))
        j->setAngle(a.f(1));
    return a.none();
}

std::int32_t* setJointScalePair(NativeArgs& a)
{
    if (MJoint* j = checkedJoint(a))
        j->setScale(a.f(1), a.f(2));
    return a.none();
}

} // namespace

void bindSequenceNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.Sequence";
    // Aborting is carried out by the sequence's own finish().
    t.bind(c, "abort", nativeFn([](NativeArgs& a) {
               a.nodeOfClass<ISequence>(0).finish();
               return a.none();
           }));
    t.bind(c, "getNumLoops", nativeFn([](NativeArgs& a) { return a.ret(a.nodeOfClass<ISequence>(0).numberOfLoops()); }));
    t.bind(c, "setNumLoops", nativeFn([](NativeArgs& a) {
               a.nodeOfClass<ISequence>(0).setNumberOfLoops(a.i(1));
               return a.none();
           }));
    t.bind(c, "getNumLoopsRemaining",
           nativeFn([](NativeArgs& a) { return a.ret(a.nodeOfClass<ISequence>(0).loopsLeft()); }));
    // The child is named by its node value in slot 1 and turned into an index first. For a node
    // that is no child the answer is 0, which a script cannot tell from a real hold count of 0.
    t.bind(c, "getHoldCount", nativeFn([](NativeArgs& a) {
               ISequence& s = a.nodeOfClass<ISequence>(0);
               const std::int32_t index = sequenceChildIndex(a, s, 1);
               return a.ret(index < 0 ? 0 : s.getHoldCount(index));
           }));
    // The index test keeps -1 from reaching the sequence, so a call that names a node outside it
    // changes nothing.
    t.bind(c, "setHoldCount", nativeFn([](NativeArgs& a) {
               ISequence& s = a.nodeOfClass<ISequence>(0);
               const std::int32_t index = sequenceChildIndex(a, s, 1);
               if (index >= 0)
                   s.setHoldCount(index, a.i(2));
               return a.none();
           }));
    t.bind(c, "pause", nativeFn([](NativeArgs& a) {
               a.nodeOfClass<ISequence>(0).requestPause();
               return a.none();
           }));
    t.bind(c, "resume", nativeFn([](NativeArgs& a) {
               a.nodeOfClass<ISequence>(0).requestResume();
               return a.none();
           }));
}

void bindSwitchNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.Switch";
    t.bind(c, "getActiveChild", nativeFn([](NativeArgs& a) {
               return a.ret(NativeInterface::valueOf(a.nodeOfClass<ISwitchNode>(0).activeChild()));
           }));
    t.bind(c, "getActiveIndex",
           nativeFn([](NativeArgs& a) { return a.ret(a.nodeOfClass<ISwitchNode>(0).activeIndex()); }));
    // A value that names no node is ignored and the current child stays active, so this method
    // cannot be used to clear the choice.
    t.bind(c, "setActiveChild", nativeFn([](NativeArgs& a) {
               ISwitchNode& s = a.nodeOfClass<ISwitchNode>(0);
               if (ISceneGNode* child = NativeInterface::nodeOf(a.i(1)))
                   s.SetActiveChild(child, false);
               return a.none();
           }));
    t.bind(c, "setActiveIndex", nativeFn([](NativeArgs& a) {
               a.nodeOfClass<ISwitchNode>(0).SetActiveChildIndex(a.i(1), false);
               return a.none();
           }));
    t.bind(c, "trigger", nativeFn([](NativeArgs& a) {
               a.nodeOfClass<ISwitchNode>(0).trigger();
               return a.none();
           }));
}

void bindJointNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.Joint";
    // Both names share one function, so both return the position as floats, unlike getX and getY
    // below.
    t.bind(c, "getLocation", nativeFn(jointLocation));
    t.bind(c, "_getLocation", nativeFn(jointLocation));
    // The cast drops the fraction towards zero: a joint at 12.9 reports 12, and one at -3.7
    // reports -3. Scripts that need the fraction use getLocation.
    t.bind(c, "getX", nativeFn([](NativeArgs& a) {
               const MJoint* j = checkedJoint(a);
               return a.ret(static_cast<std::int32_t>(j ? j->position().x : 0.0f));
           }));
    t.bind(c, "getY", nativeFn([](NativeArgs& a) {
               const MJoint* j = checkedJoint(a);
               return a.ret(static_cast<std::int32_t>(j ? j->position().y : 0.0f));
           }));
    // Reads whole-number arguments with a.i and widens them. The underscore form below reads
    // floats with a.f, so the two must not be bound to the same function.
    t.bind(c, "setLocation", nativeFn([](NativeArgs& a) {
               if (MJoint* j = checkedJoint(a))
                   j->setPosition(static_cast<float>(a.i(1)), static_cast<float>(a.i(2)));
               return a.none();
           }));
    t.bind(c, "_setLocation", nativeFn([](NativeArgs& a) {
               if (MJoint* j = checkedJoint(a))
                   j->setPosition(a.f(1), a.f(2));
               return a.none();
           }));
    t.bind(c, "_getScale", nativeFn(jointScale));
    t.bind(c, "_setScale", nativeFn(setJointScalePair));
    // The single argument is used for both axes, so this scales evenly; _setScale takes one factor
    // for each axis.
    t.bind(c, "setScale", nativeFn([](NativeArgs& a) {
               if (MJoint* j = checkedJoint(a))
                   j->setScale(a.f(1), a.f(1));
               return a.none();
           }));
    t.bind(c, "getRotation", nativeFn(jointRotation));
    t.bind(c, "_getRotation", nativeFn(jointRotation));
    t.bind(c, "setRotation", nativeFn(setJointRotation));
    t.bind(c, "_setRotation", nativeFn(setJointRotation));
}

} // namespace TW
