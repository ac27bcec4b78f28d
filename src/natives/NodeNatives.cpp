/*
 * Implements the script natives of scene nodes as functions over NativeArgs and binds them to
 * their script names at the end. Slot 0 carries the node and the script's arguments follow from
 * slot 1. Names that arrive as text are interned to atoms, which select a property descriptor or a
 * pin; results leave as node values, strings, new Point2d objects or variant handles. A lookup
 * that misses is usually answered with 0, an empty text or no action instead of a failure, so the
 * script has to test what it gets.
 */
#include "natives/NodeNatives.h"

#include "foundation/AffineTransform2D.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "natives/NativeArgs.h"
#include "natives/NodeRecords.h"
#include "ovo/Interpreter.h"
#include "ovo/NativeSupport.h"
#include "runtime/IRuntime.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/IScene.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MBehavior.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeClassRegistry.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/SceneServices.h"
#include "visuals/ISwitchNode.h"
#include "visuals/NumericAnimator.h"

#include <memory>

namespace TW {

namespace {

// Compared with GetClassID before an animator is added, so passing the cast to IScene is not
// enough by itself.
constexpr std::int32_t kSceneClassId = 22;
// The class id a node's file must report before it is handed out as an asset bag.
constexpr std::int32_t kAssetBagClassId = 3;

// Interning gives the atom that descriptor and pin lookups take, in place of the text.
NameAtom nodeAtom(const TWString& text)
{
    return NameAtomTable::intern(text);
}

// A property descriptor by name (dotted names reach sub-properties); null when unknown.
const PropertyDescriptor* propertyNamed(const TWString& name)
{
    // An empty name is turned away before interning, so callers need a single null test for both
    // an empty and an unknown name.
    return name.empty() ? nullptr : findPropertyDescriptor(nodeAtom(name));
}

// Callers pass null to say there is no such node, for example for a root's parent.
std::int32_t* retNode(NativeArgs& a, ISceneGNode* node)
{
    return a.ret(NativeInterface::valueOf(node));
}

// The transform from the node's coordinates to the canvas: its ancestors', and with
// own its own as well (a group's placement of its children).
AffineTransform2D canvasTransform(const ISceneGNode* node, bool own)
{
    // Order matters in the product: the group's local transform is the right-hand factor, and
    // swapping the two gives another mapping whenever they do not commute. For a node that is not
    // a group, own changes nothing.
    AffineTransform2D t = node->worldTransform();
    if (own)
        if (const MGroup* g = const_cast<ISceneGNode*>(node)->asGroup())
            t = t * g->GetLocalTransform();
    return t;
}

// The inverse of canvasTransform; identity when it cannot be inverted.
AffineTransform2D fromCanvas(const ISceneGNode* node, bool own)
{
    // A transform that scales an axis to zero has no inverse. Points then pass through unchanged,
    // so canvas (30, 40) comes back as (30, 40), and the script gets no sign of it.
    AffineTransform2D inverse;
    if (!inverse.setToInverse(canvasTransform(node, own)))
        return AffineTransform2D();
    return inverse;
}

// ---- Properties and pins

std::int32_t* nodeGetProp(NativeArgs& a)
{
    // An unknown name and a property that yields no value both return 0 instead of a string. When
    // several values come back, the first one is used.
    ISceneGNode* node = a.node(0);
    const PropertyDescriptor* d = propertyNamed(a.s(1));
    if (!d)
        return a.ret(std::int32_t{0});
    PropertyValueList values;
    if (node->GetProperty(d, values, PropertyRead::AsText) <= 0 || values.empty())
        return a.ret(std::int32_t{0});
    return a.retString(values[0].value.toString());
}

// Wraps the text in a list of one entry, because applyValues works on descriptor and value pairs.
// The value is passed as text whatever the property's type, and an unknown property is ignored.
std::int32_t* nodeSetProp(NativeArgs& a)
{
    ISceneGNode* node = a.node(0);
    const PropertyDescriptor* d = propertyNamed(a.s(1));
    if (!d)
        return a.none();
    PropertyValueList values;
    values.add(d, IVariant(a.s(2)));
    node->applyValues(values);
    return a.none();
}

// The value of the pin or property of that name; empty when there is none.
IVariant pinValue(ISceneGNode* node, const TWString& name)
{
    // The result of GetPinValue is not looked at: if the call leaves the variant alone, the caller
    // receives it as constructed.
    IVariant value;
    if (!name.empty())
        node->GetPinValue(nodeAtom(name), value);
    return value;
}

// Shared end of the text, float and int setters. Each builds the variant itself, so the pin
// receives the value in the type the script used.
std::int32_t* nodeSetPin(NativeArgs& a, const IVariant& value)
{
    a.node(0)->SetPinValue(a.atom(1), value);
    return a.none();
}

// Null stands for three cases alike: no pin package, an empty name, or no pin of that name.
// nodeDescribe turns it into 0 for the script.
IPin* pinNamed(ISceneGNode* node, const TWString& name)
{
    IPinPackage* pins = node->GetPinPackage();
    return pins && !name.empty() ? pins->FindPin(nodeAtom(name)) : nullptr;
}

// Adds a pin for the property to the node's package; nothing for an unknown property.
std::int32_t* nodeExpose(NativeArgs& a, const TWString& childPath, const TWString& startPath, std::uint32_t flags)
{
    // Common part of the three expose natives. Slot 1 is the pin's name and slot 2 the property's;
    // where the paths and flags sit differs, so the callers read those. An empty path means the
    // pin has none.
    ISceneGNode* node = a.node(0);
    const PropertyDescriptor* d = propertyNamed(a.s(2));
    if (!d)
        return a.none();
    IPinPackage* pins = node->GetPinPackage();
    if (!pins)
        return a.none();
    // Both paths are set before addPin, so the package is given a finished pin. The pin itself is
    // a local and ends with this function.
    IPin pin(nodeAtom(a.s(1)), d, flags);
    if (!childPath.empty())
        pin.setNdref(nodeAtom(childPath));
    if (!startPath.empty())
        pin.setSearch(nodeAtom(startPath));
    pins->addPin(pin);
    return a.none();
}

// Separates two outcomes: a missing pin is an ordinary 0, while a descriptor object that could not
// be made is raised as a failure.
std::int32_t* nodeDescribe(NativeArgs& a, IPin* pin)
{
    if (!pin)
        return a.ret(std::int32_t{0});
    // Loaded first: describePin makes the object without loading its class.
    static const NameAtom descriptorClass = nativeAtom("com.tarnwick.ExposedPropertyDescriptor");
    // A class that does not load is not reported here; it is left to describePin, whose 0 result
    // is checked below.
    if (JClass* cls = a.vm().loader().LoadClassFile(descriptorClass, {}))
        a.vm().loader().initClass(cls, {});
    const std::int32_t h = describePin(pin, a.vm());
    if (h == 0)
        NativeArgs::fail();
    return a.ret(h);
}

// ---- Geometry

std::int32_t nodeDimension(ISceneGNode* node, const char* key)
{
    VDictionary values;
    // Indexing inserts an empty entry, and that entry's key is the request: GetPropertiesByName is
    // given a dictionary naming the wanted properties and fills it in. The answer is itself a
    // dictionary, so with Width 320 and Height 200 the key "Width" gives 320. A missing entry at
    // any level gives 0, which a script cannot tell from a true size of zero.
    values["Dims"];
    if (!node->GetPropertiesByName(values, false))
        return 0;
    const IVariant* dims = values.find("Dims");
    if (!dims || !dims->dictionary())
        return 0;
    const IVariant* v = dims->dictionary()->find(key);
    return v ? static_cast<std::int32_t>(v->toInt()) : 0;
}

// x and y are this function's own copies, so transforming them in place touches nothing of the
// caller's.
std::int32_t* nodeMapPoint(NativeArgs& a, const AffineTransform2D& t, float x, float y)
{
    t.transformInPlace(x, y);
    return retPoint2d(a, x, y);
}

// Maps a point from one node's space to another's by way of the canvas. With pure translations, a
// node at (100, 50) and the other at (30, 20), the point (5, 5) becomes (105, 55) on the canvas
// and then (75, 35). The own flag applies to both ends. The script's point object is only read;
// the result is a new one.
std::int32_t* nodeConvertPt(NativeArgs& a, bool own)
{
    // The handles are resolved with nodeOf and tested here, so a null node or point makes the
    // result null.
    ISceneGNode* node = NativeInterface::nodeOf(a.i(0));
    ISceneGNode* other = NativeInterface::nodeOf(a.i(2));
    if (!node || !other || a.i(1) == 0)
        return a.ret(std::int32_t{0});
    float x = getObjectFloatField(a.vm(), a.i(1), nativeAtom("x"));
    float y = getObjectFloatField(a.vm(), a.i(1), nativeAtom("y"));
    canvasTransform(node, own).transformInPlace(x, y);
    fromCanvas(other, own).transformInPlace(x, y);
    return retPoint2d(a, x, y);
}

// ---- Tree, identity and flags

std::int32_t* nodeSiblingOrder(NativeArgs& a)
{
    // A node without a parent answers -1, which cannot be mistaken for a position.
    ISceneGNode* node = a.node(0);
    MGroup* parent = node->parent();
    return a.ret(parent ? parent->IndexOfChild(node) : std::int32_t{-1});
}

std::int32_t* nodeReorder(NativeArgs& a)
{
    ISceneGNode* node = a.node(0);
    if (MGroup* parent = node->parent()) {
        // Any index outside the children is reduced to -1. With four children, 0 to 3 are passed
        // on as given, while 4 and -5 both become -1.
        const std::int32_t index = a.i(1);
        parent->MoveChildTo(node, index < -1 || index >= parent->childCount() ? -1 : index);
    }
    return a.none();
}

// Gives the parent's hold count interface, or null when the node is not in a sequence or the
// parent does not offer it. A non-null result also proves that the node has a parent, which is why
// the hold count natives then use node->parent() without a test.
ISequenceHoldCounts* parentSequence(ISceneGNode* node)
{
    return node->isInSequence() ? dynamic_cast<ISequenceHoldCounts*>(node->parent()) : nullptr;
}

// The file interface is cast across to a node, since only a node has the class id to compare. A
// file that is no node, or a node of another class, gives null.
std::int32_t* nodeGetAssetBag(NativeArgs& a)
{
    ISceneGNode* node = a.node(0);
    ISceneFile* file = node->GetFileBase();
    auto* bag = dynamic_cast<ISceneGNode*>(file);
    return retNode(a, bag && bag->GetClassID() == kAssetBagClassId ? bag : nullptr);
}

std::int32_t* nodeCreate(NativeArgs& a)
{
    // Without a runtime there is no factory, and that is a failure, not a null node. The code
    // relies on fail not returning, as the factory is used right after it.
    IRuntime* runtime = theRuntime();
    ISceneGraphFactory* factory = runtime ? runtime->nodeFactory() : nullptr;
    if (!factory)
        NativeArgs::fail();
    // The name is held in a local so that the pointer from c_str stays valid throughout
    // CreateNode. An empty name is passed as a null pointer.
    const TWString name = a.s(2);
    return retNode(a, factory->CreateNode(a.i(1), name.empty() ? nullptr : name.c_str()));
}

std::int32_t* nodeActivate(NativeArgs& a)
{
    // Uses nodeOf so that a null node can be reported by name. The name is the one
    // getNodeReference stored when its lookup last missed, so a script that activates that null
    // result sees which node was absent.
    ISceneGNode* node = NativeInterface::nodeOf(a.i(0));
    // The fixed text has 20 characters and the name is cut at 1000, so the message stays at 1020
    // or fewer, below the 1024 given to formatString.
    if (!node)
        throw IException(0x2000, formatString(1024, "activate failed on: %.1000s", a.natives().missingNodeName().c_str()));
    node->activateInSwitches();
    return a.none();
}

std::int32_t* nodeGetVariable(NativeArgs& a)
{
    ISceneGNode* node = a.node(0);
    // Null means there is no such variable. It becomes an empty text, so a script cannot tell an
    // unset variable from an empty one.
    const std::unique_ptr<TWString> value = node->getDynamicVariableString(a.s(1));
    return a.retString(value ? *value : TWString());
}

std::int32_t* nodeSetVariables(NativeArgs& a)
{
    ISceneGNode* node = a.node(0);
    // The loop runs over a local dictionary, not the argument itself. Values are stored as text,
    // one at a time, so entries set before an exception stay set.
    const VDictionary copy(a.dictionary(1));
    for (const auto& entry : copy)
        node->setDynamicVariable(entry.first, entry.second.toString());
    return a.none();
}

// ---- Messages, commands and animation

std::int32_t* nodeSendMessage(NativeArgs& a, ISceneGNode* from, ISceneGNode* to, const TWString& text,
                              std::int32_t first, std::int32_t second, bool continues)
{
    // The sending node is both sender and origin. Of the two script numbers, the first travels as
    // the count and the second as the data variant; sendMsg1 and sendMsgTo differ only in how they
    // choose the target and the continues flag.
    SceneNotification message;
    message.name = nodeAtom(text);
    message.sender = from;
    message.origin = from;
    message.count = first;
    message.data = IVariant(second);
    message.continues = continues;
    // Script handlers may run here; the value stack stays where it is.
    to->BubbleNotification(message);
    return a.none();
}

// Offers the command to the ancestors from the nearest upwards and stops at the first that takes
// it. The search starts at the parent, so the node does not receive its own command. If the root
// is reached without a taker, the command is dropped silently.
std::int32_t* nodeCommand(NativeArgs& a)
{
    ISceneGNode* node = a.node(0);
    ToolCommand command(a.s(1), node);
    for (MGroup* up = node->parent(); up; up = up->parent()) {
        const ISceneGNodeClassDescription* cls = up->GetClassDescription();
        // An ancestor without a class description gets -1, which matches none of the categories
        // below, so it is passed over.
        const std::int32_t category = cls ? cls->category() : -1;
        if (category == 0 || category == 6 || category == 9) {
            void* target = nullptr;
            // A zero result means success here. An ancestor that has no command target does not
            // end the search; the loop goes on to its parent.
            if (up->QueryInterface(QueryKind::CommandTarget, &target) == 0 && target) {
                static_cast<ICommandTarget*>(target)->takeCommand(command);
                break;
            }
        } else if (category == 7) {
            if (auto* scene = dynamic_cast<ISceneGraph*>(static_cast<ISceneGNode*>(up))) {
                scene->HandleCommand(command);
                break;
            }
        }
    }
    return a.none();
}

std::int32_t* nodeToolCommand(NativeArgs& a)
{
    ISceneGNode* node = a.node(0);
    IRuntime* runtime = theRuntime();
    if (!runtime)
        return a.none();
    // Builds the command as a call without arguments: "Tool" and "open" become "Tool.open()". The
    // node travels along in the ToolCommand.
    TWString text = a.s(1);
    text += ".";
    text += a.s(2);
    text += "()";
    runtime->sendCommand(nullptr, ToolCommand(text, node));
    return a.none();
}

std::int32_t* nodeAddAnimator(NativeArgs& a)
{
    ISceneGNode* node = a.node(0);
    // The animator is kept by the scene, so a node outside a graph, or in one that is not a scene
    // of the expected class, gets none and the script is not told.
    auto* scene = dynamic_cast<IScene*>(node->GetSceneGraph());
    if (!scene || scene->GetClassID() != kSceneClassId)
        return a.none();
    // A null owner means the node owns its animator. The owner is what _killAnimatorsWithOwner
    // selects by.
    ISceneGNode* owner = a.i(8) == 0 ? node : a.node(8);
    // The slots are not passed in order: slot 6 is the constructor's first argument and slot 5 its
    // last. Ownership of the animator moves to the scene.
    scene->addAnimator(std::make_unique<NumericAnimator>(a.i(6), node, nodeAtom(a.s(1)), a.f(2), a.f(3), a.f(4),
                                                         a.f(7), owner, a.i(5)));
    return a.none();
}

} // namespace

// Pairs each script method name with its handler. The slot numbers in a handler follow the script
// method's parameters, so a changed signature on the script side has to be matched here.
void bindNodeNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.Node";
    // Properties and pins.
    t.bind(c, "getProp", nativeFn(nodeGetProp));
    t.bind(c, "setProp", nativeFn(nodeSetProp));
    // The variant is moved to the heap and given to the handle table; the script holds only its
    // integer handle. An absent pin also yields a handle, to an empty variant.
    t.bind(c, "_getProperty", nativeFn([](NativeArgs& a) {
               IVariant value = pinValue(a.node(0), a.s(1));
               return a.ret(a.handles().addVariant(std::make_unique<IVariant>(std::move(value))));
           }));
    t.bind(c, "_setProperty", nativeFn([](NativeArgs& a) {
               ISceneGNode* node = a.node(0);
               // A copy is taken first, so the value being set does not depend on the handle's
               // entry while SetPinValue runs.
               const IVariant value(a.variant(2));
               node->SetPinValue(nodeAtom(a.s(1)), value);
               return a.none();
           }));
    t.bind(c, "getPinValue", nativeFn([](NativeArgs& a) { return a.retString(pinValue(a.node(0), a.s(1)).toString()); }));
    t.bind(c, "getPinValueFlags",
           nativeFn([](NativeArgs& a) { return a.retString(pinValue(a.node(0), a.s(1)).toString()); }));
    t.bind(c, "setPinValue", nativeFn([](NativeArgs& a) {
               // A null node is ignored here, before nodeSetPin asks for slot 0 as a node.
               if (a.i(0) == 0)
                   return a.none();
               return nodeSetPin(a, IVariant(a.s(2)));
           }));
    t.bind(c, "setPinValueFloat", nativeFn([](NativeArgs& a) { return nodeSetPin(a, IVariant(a.f(2))); }));
    t.bind(c, "setPinValueInt", nativeFn([](NativeArgs& a) {
               if (a.i(0) == 0) {
                   TW_LOG(LogLevel::Error, "RT", "NativeInterface", "setPinValue", "NULL Passed!");
                   return a.none();
               }
               return nodeSetPin(a, IVariant(a.i(2)));
           }));
    t.bind(c, "_getPropertyAsPointTransformed", nativeFn([](NativeArgs& a) {
               ISceneGNode* node = a.node(0);
               ISceneGNode* other = a.node(2);
               FloatPoint p;
               node->GetPinPoint(nodeAtom(a.s(1)), p, other, a.b(3));
               return retPoint2d(a, p.x, p.y);
           }));
    // The flags of slot 3 go in as the script gave them, with neither path set.
    t.bind(c, "_exposeLocalProperty",
           nativeFn([](NativeArgs& a) { return nodeExpose(a, TWString(), TWString(), static_cast<std::uint32_t>(a.i(3))); }));
    // Slot 3 is the child's path, which moves the flags to slot 4. NodePath is added whatever the
    // script passed, to mark the pin as having that path.
    t.bind(c, "_exposeChildProperty", nativeFn([](NativeArgs& a) {
               return nodeExpose(a, a.s(3), TWString(), static_cast<std::uint32_t>(a.i(4)) | PinFlag::NodePath);
           }));
    // Takes both paths, so the flags sit in slot 5, and Search is added to them.
    t.bind(c, "_exposeDynamicProperty", nativeFn([](NativeArgs& a) {
               return nodeExpose(a, a.s(3), a.s(4), static_cast<std::uint32_t>(a.i(5)) | PinFlag::Search);
           }));
    // A node without a pin package answers false.
    t.bind(c, "_exposesProperty", nativeFn([](NativeArgs& a) {
               ISceneGNode* node = a.node(0);
               IPinPackage* pins = node->pinPackage();
               return a.ret(pins && pins->FindPin(nodeAtom(a.s(1))) != nullptr);
           }));
    t.bind(c, "_getNumExposedProperties", nativeFn([](NativeArgs& a) {
               IPinPackage* pins = a.node(0)->GetPinPackage();
               return a.ret(static_cast<std::int32_t>(pins ? pins->pinCount() : 0));
           }));
    t.bind(c, "_getExposedPropertyDescriptor",
           nativeFn([](NativeArgs& a) { return nodeDescribe(a, pinNamed(a.node(0), a.s(1))); }));
    // The sign is tested before the cast, since -1 as a size_t would be a huge number. With three
    // pins, 0 to 2 are valid, while 3 and -1 give 0.
    t.bind(c, "_getExposedPropertyDescriptorIndex", nativeFn([](NativeArgs& a) {
               IPinPackage* pins = a.node(0)->GetPinPackage();
               const std::int32_t i = a.i(1);
               return nodeDescribe(a, pins && i >= 0 && static_cast<std::size_t>(i) < pins->pinCount()
                                          ? pins->GetPin(static_cast<std::size_t>(i))
                                          : nullptr);
           }));

    // Geometry.
    t.bind(c, "getWidth", nativeFn([](NativeArgs& a) { return a.ret(nodeDimension(a.node(0), "Width")); }));
    t.bind(c, "getHeight", nativeFn([](NativeArgs& a) { return a.ret(nodeDimension(a.node(0), "Height")); }));
    // Passing true includes a group's own placement, so the result is in the space of its
    // children. convertFromCanvasToLocalW passes false and leaves that placement out.
    t.bind(c, "_convertFromCanvasToChildOf",
           nativeFn([](NativeArgs& a) { return nodeMapPoint(a, fromCanvas(a.node(0), true), a.f(1), a.f(2)); }));
    t.bind(c, "convertFromCanvasToLocalW",
           nativeFn([](NativeArgs& a) { return nodeMapPoint(a, fromCanvas(a.node(0), false), a.f(1), a.f(2)); }));
    // Here the script chooses whether the own placement counts; the flag follows the two
    // coordinates, in slot 3.
    t.bind(c, "_convertToCanvasFromNode",
           nativeFn([](NativeArgs& a) { return nodeMapPoint(a, canvasTransform(a.node(0), a.b(3)), a.f(1), a.f(2)); }));
    // Slots are node, point and other node; the Ext form adds the own flag in slot 3.
    t.bind(c, "convertPtToLocalW", nativeFn([](NativeArgs& a) { return nodeConvertPt(a, false); }));
    t.bind(c, "convertPtToLocalWExt", nativeFn([](NativeArgs& a) { return nodeConvertPt(a, a.b(3)); }));
    t.bind(c, "convertToSceneCoords", nativeFn([](NativeArgs& a) {
               float x = 0, y = 0;
               a.node(0)->getScenePosition(x, y);
               return retPoint2d(a, x, y);
           }));

    // Tree, identity and flags.
    t.bind(c, "name", nativeFn([](NativeArgs& a) { return a.retString(a.node(0)->name().text()); }));
    t.bind(c, "rename", nativeFn([](NativeArgs& a) {
               a.node(0)->SetName(a.s(1));
               return a.none();
           }));
    t.bind(c, "getNodeType", nativeFn([](NativeArgs& a) { return a.ret(a.node(0)->GetClassID()); }));
    t.bind(c, "getParent", nativeFn([](NativeArgs& a) { return retNode(a, a.node(0)->parent()); }));
    t.bind(c, "getSiblingOrder", nativeFn(nodeSiblingOrder));
    t.bind(c, "reorder", nativeFn(nodeReorder));
    t.bind(c, "getNodePath", nativeFn([](NativeArgs& a) { return a.retString(a.node(0)->path()); }));
    t.bind(c, "getRelativePath", nativeFn([](NativeArgs& a) {
               ISceneGNode* node = a.node(0);
               TWString path;
               node->GetRelativePath(a.node(1), path);
               return a.retString(path);
           }));
    t.bind(c, "getAssetBag", nativeFn(nodeGetAssetBag));
    t.bind(c, "getEnclosingActor",
           nativeFn([](NativeArgs& a) { return retNode(a, a.node(0)->getParentScreenComponent(false)); }));
    t.bind(c, "_getOwner", nativeFn([](NativeArgs& a) { return retNode(a, a.node(0)->getParentScreenComponent(true)); }));
    t.bind(c, "_createNode", nativeFn(nodeCreate));
    t.bind(c, "Clone", nativeFn([](NativeArgs& a) { return retNode(a, a.node(0)->Clone()); }));
    t.bind(c, "ready", nativeFn([](NativeArgs& a) { return a.ret(a.node(0)->isReady()); }));
    t.bind(c, "isVisible", nativeFn([](NativeArgs& a) { return a.ret(a.node(0)->isVisible()); }));
    t.bind(c, "setVisible", nativeFn([](NativeArgs& a) {
               a.node(0)->SetVisible(a.b(1));
               return a.none();
           }));
    t.bind(c, "inputEnabled", nativeFn([](NativeArgs& a) { return a.ret(a.node(0)->isInputEnabled()); }));
    t.bind(c, "enableInput", nativeFn([](NativeArgs& a) {
               a.node(0)->SetInputEnabled(a.b(1));
               return a.none();
           }));
    // Reads this node's flag alone, while setSavable goes through setPersistentTree with two
    // flags.
    t.bind(c, "getSavable", nativeFn([](NativeArgs& a) { return a.ret(a.node(0)->hasFlag(NodeFlag::Saved)); }));
    t.bind(c, "setSavable", nativeFn([](NativeArgs& a) {
               a.node(0)->setPersistentTree(a.b(1), a.b(2));
               return a.none();
           }));
    t.bind(c, "hasHoldCount", nativeFn([](NativeArgs& a) { return a.ret(a.node(0)->isInSequence()); }));
    // Outside a sequence the count is 0. A script that must tell this from a real 0 can ask
    // hasHoldCount.
    t.bind(c, "getHoldCount", nativeFn([](NativeArgs& a) {
               ISceneGNode* node = a.node(0);
               ISequenceHoldCounts* sequence = parentSequence(node);
               return a.ret(sequence ? sequence->getHoldCount(node->parent()->IndexOfChild(node)) : 0);
           }));
    t.bind(c, "setHoldCount", nativeFn([](NativeArgs& a) {
               ISceneGNode* node = a.node(0);
               ISequenceHoldCounts* sequence = parentSequence(node);
               if (!sequence)
                   return a.ret(std::int32_t{0});
               const std::int32_t index = node->parent()->IndexOfChild(node);
               sequence->setHoldCount(index, a.i(1));
               // The count is read back from the sequence, so the script learns the value it now
               // holds, not merely the one requested.
               return a.ret(sequence->getHoldCount(index));
           }));
    t.bind(c, "activate", nativeFn(nodeActivate));
    t.bind(c, "initSwitches", nativeFn([](NativeArgs& a) {
               ISwitchNode::initAllSwitches(a.node(0));
               return a.none();
           }));
    t.bind(c, "getFromVariableDict", nativeFn(nodeGetVariable));
    t.bind(c, "setInVariableDict", nativeFn([](NativeArgs& a) {
               a.node(0)->setDynamicVariable(a.s(1), a.s(2));
               return a.none();
           }));
    t.bind(c, "setNodeVariables", nativeFn(nodeSetVariables));
    t.bind(c, "dump", nativeFn([](NativeArgs& a) { return a.none(); }));

    // Messages, commands and animation.
    t.bind(c, "sendMsg1", nativeFn([](NativeArgs& a) {
               // The message goes to the parent with continues set. A node without a parent has
               // nobody to send to, and the message is dropped.
               ISceneGNode* node = a.node(0);
               if (!node->parent())
                   return a.none();
               return nodeSendMessage(a, node, node->parent(), a.s(1), a.i(2), a.i(3), true);
           }));
    // The target is explicit here, so text and numbers start one slot later than in sendMsg1, and
    // the script decides on continues in slot 5.
    t.bind(c, "sendMsgTo", nativeFn([](NativeArgs& a) {
               ISceneGNode* node = a.node(0);
               return nodeSendMessage(a, node, a.node(1), a.s(2), a.i(3), a.i(4), a.b(5));
           }));
    t.bind(c, "command", nativeFn(nodeCommand));
    t.bind(c, "toolCommand", nativeFn(nodeToolCommand));
    t.bind(c, "_addNumericAnimator", nativeFn(nodeAddAnimator));

    // Both are bound with no effect, so scripts can call them, but no count is changed here.
    t.bind("com.tarnwick.NativeResource", "AddRef", nativeFn([](NativeArgs& a) { return a.none(); }));
    t.bind("com.tarnwick.NativeResource", "DecRef", nativeFn([](NativeArgs& a) { return a.none(); }));
}

} // namespace TW
