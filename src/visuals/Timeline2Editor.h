#pragma once
// Run-time editing of a Timeline2: property-change and interpolation events on
// a controller, audio-track groups, controller lookups and the pin paths of a
// node's pin package. Scripts reach it through the timeline's natives. Main
// thread only.
#include "foundation/NameAtom.h"
#include "foundation/TWString.h"
#include "foundation/Variant.h"
#include "scenegraph/PropertyDescriptor.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace TW {

class IAudioTrackGroup;
class ISceneGNode;
class ITimeline2;
class TLEventController;
class TLEvent_PropChange;
class TLEvent_PropInterp;

// What a script's interpolation record holds; times are ms after the event's time.
struct InterpEventSpec {
    std::int32_t easeInEnd = 0;
    IVariant k0 = IVariant(0);
    IVariant k1 = IVariant(0);
    IVariant k2 = IVariant(0);
    IVariant k3 = IVariant(0);
    std::uint8_t easeInType = 0;
    std::uint8_t easeOutType = 0;
    std::int32_t integralType = 1; // 0 constant, 1 linear, 2 Bézier
    std::int32_t curveShape = 0;
    float minimum = 0.0f;
    float maximum = 0.0f;
    std::int32_t middleEnd = 0;
    std::int32_t easeOutEnd = 0;

    // The integral type a script's curve type stands for.
    static std::int32_t integralTypeOf(std::int32_t curveType) { return curveType == 0 ? 0 : curveType == 1 ? 1 : 2; }
};

class Timeline2Editor {
public:
    explicit Timeline2Editor(ITimeline2* timeline) : m_timeline(timeline) { }
    Timeline2Editor(const Timeline2Editor&) = delete;
    Timeline2Editor& operator=(const Timeline2Editor&) = delete;
    ~Timeline2Editor() { m_timeline = nullptr; }

    // With a value, or the name of the target's last child. A target that does
    // not resolve or is no group still gets an event with a value; without a
    // value nothing is added (null).
    TLEvent_PropChange* addPropChangeEvent(TLEventController& controller, std::int32_t ms,
                                           const std::optional<IVariant>& value);
    TLEvent_PropInterp* addInterpEvent(TLEventController& controller, std::int32_t ms, const InterpEventSpec& spec);
    // Not inserted into the tree; its first child is a "<Silence>" pause.
    ISceneGNode* createAudioTrackGroup(const char* name);
    // The number of pin paths of the node's package (the lookups are made for each).
    std::size_t addPackage(ISceneGNode* node, std::int32_t index, const TWString& prefix, std::int32_t flag,
                           std::vector<TWString>* paths = nullptr);
    void collectPinPaths(ISceneGNode* node, const TWString& prefix, std::vector<TWString>& out);
    TLEventController* findControllerForProperty(ISceneGNode* node, NameAtom pinName, const PropertyDescriptor* d,
                                                 bool filter, bool* excludedOut = nullptr);
    static bool excludedProperty(const PropertyDescriptor* d);
    // The unit control vectors of a curve shape: start x, start y, end x, end y.
    static void curveShapeVectors(std::int32_t shape, float out[4]);
    // "@name:path:name" for a node (prefix standing in for an empty relative path).
    TWString nodePrefix(ISceneGNode* node, const TWString& prefix) const;

    // What the script natives do. None adds a controller.
    bool nativeAddController(ISceneGNode* node, NameAtom pinName);
    bool nativeAddControllerPath(const TWString& dotted);
    ISceneGNode* nativeAddAudioController(const char* name);
    bool nativeAddEventPropCh(const TWString& controllerPath, std::int32_t startTime, const IVariant& value);
    bool nativeAddEventInterp(const TWString& controllerPath, std::int32_t startTime, const InterpEventSpec& spec);
    bool nativeAddEventAudio(const TWString& controllerPath, ISceneGNode* audioNode, std::int32_t time);
    // An audio controller that belongs to the timeline: the new group goes below
    // "_Audio Tracks" (the tree owns it from then on) and a controller of its
    // Audio property is added. Null when the group could not be made or placed.
    TLEventController* nativeInsertAudioController(const char* name);
    // Connects the pins behind two controller paths from the timeline's start until
    // the time (-1: the total time): a pin-connection event and the end event that
    // closes it, both on the source controller. False when either controller is
    // missing.
    bool nativeAddPinConnection(const TWString& fromPath, const TWString& toPath, std::uint32_t flags,
                                std::int32_t time);

    ITimeline2* timeline() const { return m_timeline; }

private:
    void expandSubProperties(PropertyList subs, ISceneGNode* node, const TWString& text, std::vector<TWString>& out);

    ITimeline2* m_timeline;
};

} // namespace TW
