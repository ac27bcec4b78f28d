/*
 * Plays a timed list of child activations under one switch node. Holds and names are parallel
 * lists sharing an index, and whatever alters the holds also recomputes the total time. Activation
 * resolves the switch, applies entry 0 and resets the clock; Update then uses up holds and calls
 * moveTo for each following entry, until finishTransitions reports the end. The switch is cached
 * in m_switch and comes from either a link or a pin, as the mode flags decide. Those flags also
 * choose which target form is stored, so flagWordRead has to run before Read.
 */
#include "visuals/IActorTransitions.h"

#include "visuals/TimelineEvents.h"

#include "foundation/IException.h"
#include "foundation/LogChannelTable.h"
#include "scenegraph/DebugTrace.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/IProtoRef.h"
#include "scenegraph/SceneServices.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"

#include <algorithm>

namespace TW {

namespace {

// Gives the %s log formats a real string when the atom is null.
const char* textOf(NameAtom a)
{
    return a.isNull() ? "" : a.c_str();
}

// A step with this name takes up its hold but activates nothing: moveTo records the index and
// stops. The atom is interned once, so later calls just compare atoms.
bool isNoAction(NameAtom name)
{
    static const NameAtom kNoAction = NameAtomTable::intern("<no_action>");
    return name == kNoAction;
}

// Null and zero-length names count alike here, because callers may pass either, while Read stores
// just the null form.
bool isEmptyName(NameAtom name)
{
    return name.isNull() || name.empty();
}

// The prefix "G " marks a global pin node name, as opposed to a path relative to this node.
bool startsGlobal(std::string_view text)
{
    return text.size() >= 2 && text.substr(0, 2) == "G ";
}

// The fewest bytes a stored hold and a stored name take.
constexpr std::uint64_t kMinEntryBytes = 1;

} // namespace

// A new node takes part in the task-finished protocol unless the SendOnFinished property is
// switched off later.
IActorTransitions::IActorTransitions(const char* name) : ISceneGNode(name)
{
    m_baseflags |= BaseFlag::SendOnFinished;
    m_link.setOwner(this);
}

IActorTransitions::IActorTransitions(const IActorTransitions& other)
    : ISceneGNode(other), MTimebasedNode(other), m_holds(other.m_holds), m_names(other.m_names),
      m_activeWord(other.m_activeWord), m_link(other.m_link), m_totalTime(other.m_totalTime),
      m_current(other.m_current), m_finished(other.m_finished), m_second(other.m_second),
      m_pinNode(other.m_pinNode), m_pinName(other.m_pinName), m_modeFlags(other.m_modeFlags),
      m_reResolve(other.m_reResolve)
{
    // Whatever owner the copied link brought along, it has to be this node. The switch pointer
    // stays null, so the copy looks up its own switch on first use.
    m_link.setOwner(this);
}

ISceneGNode* makeActorTransitions()
{
    return new IActorTransitions();
}

ISceneGNode* IActorTransitions::Clone() const
{
    return new IActorTransitions(*this);
}

const ISceneGNodeClassDescription* IActorTransitions::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IActorTransitions);
}

void IActorTransitions::accept(IVisitor& visitor)
{
    visitor.visitActorTransitions(this);
}

// With both lists empty Update returns early and never signals, so registering would announce a
// finish that does not come.
bool IActorTransitions::isTraced() const
{
    return isSendOnFinished() && !m_names.empty();
}

// --- Lists.

void IActorTransitions::recomputeTotal()
{
    // Summed in 64 bits so that long holds do not wrap before clampTime: two holds of 3000000000
    // make 6000000000, more than 32 bits can carry.
    std::int64_t total = 0;
    for (std::uint32_t h : m_holds)
        total += h;
    m_totalTime = clampTime(total);
}

std::int32_t IActorTransitions::addTransition(std::uint32_t hold, NameAtom name)
{
    m_holds.push_back(hold);
    m_names.push_back(name);
    recomputeTotal();
    return static_cast<std::int32_t>(m_holds.size()) - 1;
}

// An index outside the list appends instead of failing, so callers should use the returned index.
// With two entries, -1 and 2 both append and return 2, while 1 inserts before the second entry and
// returns 1.
std::int32_t IActorTransitions::insertTransition(std::int32_t index, std::uint32_t hold, NameAtom name)
{
    const auto count = static_cast<std::int32_t>(m_holds.size());
    if (index < 0 || index >= count || static_cast<std::size_t>(index) >= m_names.size())
        return addTransition(hold, name);
    m_holds.insert(m_holds.begin() + index, hold);
    m_names.insert(m_names.begin() + index, name);
    recomputeTotal();
    return index;
}

// Removes just the first entry with this name; later duplicates stay.
std::int32_t IActorTransitions::removeTransition(NameAtom name)
{
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        if (m_names[i] != name)
            continue;
        m_names.erase(m_names.begin() + static_cast<std::ptrdiff_t>(i));
        // The hold goes with its name so that the later entries keep matching indexes; the check
        // covers a hold list shorter than the names.
        if (i < m_holds.size())
            m_holds.erase(m_holds.begin() + static_cast<std::ptrdiff_t>(i));
        recomputeTotal();
        return static_cast<std::int32_t>(i);
    }
    return 0;
}

NameAtom IActorTransitions::removeTransitionAt(std::int32_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_names.size())
        return NameAtom();
    // Copied before the erase, since the caller gets the name back.
    const NameAtom name = m_names[static_cast<std::size_t>(index)];
    m_names.erase(m_names.begin() + index);
    if (static_cast<std::size_t>(index) < m_holds.size())
        m_holds.erase(m_holds.begin() + index);
    recomputeTotal();
    return name;
}

void IActorTransitions::setHold(std::int32_t index, std::uint32_t ms)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_holds.size())
        return;
    m_holds[static_cast<std::size_t>(index)] = ms;
    recomputeTotal();
}

// Of the methods that edit the lists, this one and setDeadTime announce a property change; the
// others leave that to the caller.
bool IActorTransitions::setHolds(const std::vector<std::uint32_t>& holds)
{
    if (holds.size() != m_holds.size())
        return false;
    m_holds = holds;
    recomputeTotal();
    propertyChanged(PropId::HoldCounts);
    return true;
}

bool IActorTransitions::setTransitions(const std::vector<std::uint32_t>& holds, const std::vector<NameAtom>& names)
{
    // Lists of different length are refused before either member is touched, so a failed call
    // changes nothing.
    if (holds.size() != names.size())
        return false;
    m_holds = holds;
    m_names = names;
    recomputeTotal();
    return true;
}

// Renames the existing entries without changing their number. n must equal the current count, and
// names may be longer: with two entries and n = 2, a list of three gives its first two. The holds
// stay as they are, so the total needs no update.
bool IActorTransitions::setNames(std::size_t n, const std::vector<NameAtom>& names)
{
    if (n != m_names.size() || names.size() < n)
        return false;
    m_names.assign(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(n));
    return true;
}

std::uint32_t IActorTransitions::getDeadTime() const
{
    // Dead time is not a field of its own but the hold of entry 0 when that entry has an empty
    // name; otherwise it is 0.
    return !m_names.empty() && !m_holds.empty() && isEmptyName(m_names[0]) ? m_holds[0] : 0;
}

// Sets, adds or removes the unnamed leading entry. From holds {100} and names {a}, a dead time of
// 50 gives {50, 100} and {empty, a}, total 150; a later 80 just replaces the 50, and 0 removes the
// entry again. Adding or removing it shifts the index of each other entry by one, and m_current is
// not adjusted.
void IActorTransitions::setDeadTime(std::uint32_t ms)
{
    const bool leading = !m_names.empty() && !m_holds.empty() && isEmptyName(m_names[0]);
    if (ms != 0) {
        if (leading)
            m_holds[0] = ms;
        else {
            m_holds.insert(m_holds.begin(), ms);
            m_names.insert(m_names.begin(), NameAtom());
        }
    } else if (leading) {
        m_holds.erase(m_holds.begin());
        m_names.erase(m_names.begin());
    }
    recomputeTotal();
    propertyChanged(PropId::DeadTime);
}

// --- Targets.

ISceneGNode* IActorTransitions::pinTargetNode()
{
    return m_pinNode.isNull() ? nullptr : GetNodeFromPath(m_pinNode.c_str());
}

// Fills m_switch from the current target. Pin mode starts afresh on each call, so a pin connected
// elsewhere since then is picked up; switch mode keeps a pointer it already has and asks the link
// only when there is none.
void IActorTransitions::resolveSwitch()
{
    if (m_modeFlags & kPinMode) {
        // Dropped first, so that a missing node, package or pin leaves no switch rather than the
        // former one.
        m_switch = nullptr;
        ISceneGNode* node = pinTargetNode();
        IPinPackage* package = node ? node->GetPinPackage() : nullptr;
        IPin* pin = package && !m_pinName.isNull() ? package->FindPin(m_pinName) : nullptr;
        if (!pin)
            return;
        // Remembers the Search flag, which makes moveTo resolve again before each step.
        m_reResolve = static_cast<std::int32_t>(pin->pflags() & PinFlag::Search);
        if (pin->pflags() & PinFlag::FanOut)
            m_modeFlags |= kFanOutPin;
        else
            m_modeFlags &= static_cast<std::uint16_t>(~kFanOutPin);
        ISceneGNode* found = nullptr;
        // A fan-out pin or one without the Foreign flag leads straight to its node. A foreign pin
        // takes a second hop: its node is asked for the pin named by foreign(), and that pin
        // supplies the switch.
        if ((pin->pflags() & PinFlag::FanOut) || !(pin->pflags() & PinFlag::Foreign)) {
            found = pin->getNode();
        } else if (ISceneGNode* referred = pin->getNode()) {
            IPinPackage* second = referred->GetPinPackage();
            IPin* foreign = second && !pin->foreign().isNull() ? second->FindPin(pin->foreign()) : nullptr;
            found = foreign ? foreign->getNode() : nullptr;
        }
        // A pin can lead to a node of another class; such a node is logged and dropped, so in pin
        // mode m_switch is either a switch or null.
        if (found && found->GetClassID() != NodeClassId::ISwitchNode) {
            debugTracef("IActorTransitions: Attempting to connectToSwitch but Node='%s' is NOT a Switch!",
                        textOf(found->name()));
            found = nullptr;
        }
        m_switch = found;
        return;
    }
    if (!m_switch)
        m_switch = m_link.resolve();
}

ISceneGNode* IActorTransitions::getSwitch()
{
    if (!m_switch)
        resolveSwitch();
    return m_switch;
}

// Resolves on each call, so in pin mode the answer follows the present connection and not the
// cached switch. Dead time and no-action entries name no child and give null.
ISceneGNode* IActorTransitions::getTransitionNode(std::int32_t index)
{
    resolveSwitch();
    if (!m_switch || index < 0 || static_cast<std::size_t>(index) >= m_names.size())
        return nullptr;
    const NameAtom name = m_names[static_cast<std::size_t>(index)];
    if (name.isNull() || isNoAction(name))
        return nullptr;
    return m_switch->GetNodeFromPath(name.c_str());
}

TWString IActorTransitions::getTransitionPath(std::int32_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_names.size())
        return TWString();
    const NameAtom name = m_names[static_cast<std::size_t>(index)];
    if (name.isNull() || isNoAction(name))
        return TWString();
    // For a switch path "Hero.Poses" and the name "Idle" the result is "Hero.Poses.Idle"; without
    // a switch it is ".Idle".
    TWString out = getSwitch() ? getSwitch()->path() : TWString();
    out += ".";
    out += name.c_str();
    return out;
}

// Leaves pin mode and links to the switch directly. The lists and the progress are reset only when
// sw is not null, so passing null with clear set keeps them.
void IActorTransitions::setSwitchTarget(ISceneGNode* sw, bool clear)
{
    m_modeFlags = static_cast<std::uint16_t>((m_modeFlags & ~(kPinMode | kGlobalPin)) | kSwitchMode);
    m_link.setNode(sw);
    if (sw) {
        debugTracef("ATrans using SWITCH: '%s'", textOf(sw->name()));
        reset(clear);
    }
    m_switch = sw;
    // In switch mode this lookup has an effect only when sw was null, since a switch already set
    // is kept.
    if (isActive())
        resolveSwitch();
}

// Checks the pin before changing anything, so an invalid pin leaves the former target and mode in
// force.
void IActorTransitions::setPinTarget(ISceneGNode* node, NameAtom pinName, bool clear)
{
    IPinPackage* package = node ? node->GetPinPackage() : nullptr;
    if (!package || pinName.isNull() || !package->FindPin(pinName)) {
        debugTracef("IActorTransitions::SetPinReference invalid pin: %s", textOf(pinName));
        return;
    }
    m_modeFlags = static_cast<std::uint16_t>((m_modeFlags | kPinMode) & ~kSwitchMode);
    // A global target keeps its "G " name in m_pinNode; any other is stored as a path relative to
    // this node.
    if (!(m_modeFlags & kGlobalPin)) {
        TWString path;
        GetRelativePath(node, path);
        m_pinNode = NameAtomTable::intern(path.c_str());
    }
    m_pinName = pinName;
    reset(clear);
    // The cached switch and the link belong to the former target. Both are dropped before
    // resolveSwitch looks through the new pin.
    m_switch = nullptr;
    m_link.clear();
    resolveSwitch();
}

// Unlike setPinTarget, this stores the mode and the node name before it checks the pin. A global
// Node property can therefore arrive ahead of its Pin property, which then finds the node through
// m_pinNode.
void IActorTransitions::setGlobalPinTarget(const TWString& text, NameAtom pinName, bool clear)
{
    m_modeFlags = static_cast<std::uint16_t>((m_modeFlags | kPinMode | kGlobalPin) & ~kSwitchMode);
    TWString global = text;
    // Adds the prefix only when it is absent: "Hero" becomes "G Hero", and "G Hero" stays as it
    // is.
    if (!startsGlobal(text.view())) {
        global = TWString("G ");
        global += text;
    }
    m_pinNode = NameAtomTable::intern(global.c_str());
    ISceneGNode* node = pinTargetNode();
    IPinPackage* package = node ? node->GetPinPackage() : nullptr;
    if (!package || pinName.isNull() || !package->FindPin(pinName)) {
        debugTracef("IActorTransitions::SetPinReference invalid pin: %s", textOf(pinName));
        return;
    }
    m_pinName = pinName;
    reset(clear);
    m_switch = nullptr;
    m_link.clear();
    resolveSwitch();
}

// Goes back to before the first entry. The clock and the step start are left alone;
// onActiveTraversal restarts those.
void IActorTransitions::reset(bool clear)
{
    if (clear) {
        m_holds.clear();
        m_names.clear();
        recomputeTotal();
    }
    m_current = -1;
    m_finished = false;
}

// The window is the direct parent of the switch, and only when that parent is a UIScreenComponent;
// no search goes further up.
ISceneGNode* IActorTransitions::getActorWindow()
{
    ISceneGNode* sw = getSwitch();
    MGroup* window = sw ? sw->parent() : nullptr;
    return window && window->GetClassID() == NodeClassId::UIScreenComponent ? window : nullptr;
}

// --- Stepping.

bool IActorTransitions::moveTo(std::int32_t index)
{
    // Set when the pin has the Search flag, whose switch may differ from one step to the next.
    if (m_reResolve)
        resolveSwitch();
    if (!m_switch || index < 0 || static_cast<std::size_t>(index) >= m_names.size()) {
        // The index advances even when nothing can be activated. Update reads m_current to find
        // its place, so a missing switch or child costs a pose but does not stall the sequence.
        m_current = index;
        return false;
    }
    const std::int32_t previous = m_current;
    m_current = index;
    const NameAtom name = m_names[static_cast<std::size_t>(index)];
    if (isNoAction(name))
        return false;
    // An empty name, as in a dead time entry, activates the switch itself instead of one of its
    // children.
    ISceneGNode* node = isEmptyName(name) ? m_switch : m_switch->GetNodeFromPath(name.c_str());
    if (!node || !isActive())
        return false;
    node->activateInSwitches();
    // Going from entry 0 to entry 1 ends the dead time, so this is where the actor's window is
    // shown. Other moves, such as the moveTo(0) at activation, leave the window alone.
    if (getDeadTime() != 0 && previous == 0 && index == 1)
        if (ISceneGNode* window = getActorWindow())
            window->SetVisible(true);
    return true;
}

void IActorTransitions::finishTransitions()
{
    // Set ahead of the two notifications, so a listener that reads the Finished property already
    // sees true. It also makes Update return early from then on.
    m_finished = true;
    propertyChanged(PropId::Finished);
    SignalTaskFinished(1);
}

// Advances by as many entries as the elapsed time covers. With holds {100, 200} started at 0, an
// update at 250 moves the step start to 100 and goes to entry 1, with 150 of 200 used. An update
// at 350 instead goes on to 300 and finishes in the same call.
void IActorTransitions::Update(UpdateFrame& frame)
{
    if (m_finished || m_holds.empty())
        return;
    const double before = getElapsedSeconds();
    const bool justStarted = advanceClock(frame);
    // A clock that stands still cannot make a step due. The first frame still passes, because it
    // has to record the step start.
    if (!justStarted && getElapsedSeconds() == before)
        return;
    const std::uint32_t now = elapsedMs();
    if (!m_started) {
        m_stepStart = now;
        m_started = true;
    }
    const std::size_t last = m_holds.size() - 1;
    std::int32_t i = m_current;
    // The cast turns a negative index, such as -1 after reset, into a huge value, so anything out
    // of range uses the last hold.
    std::size_t holdIndex = static_cast<std::uint32_t>(i) < m_holds.size() ? static_cast<std::size_t>(i) : last;
    std::uint32_t hold = m_holds[holdIndex];
    if (now - m_stepStart < hold)
        return;
    do {
        // Moves on by the hold and not to the present time, so a late frame does not delay the
        // following steps. The comparison before each addition keeps the step start from passing
        // now, which the unsigned subtraction relies on.
        m_stepStart += hold;
        // The names decide where the sequence ends. If there are more names than holds, the last
        // hold is used again: holds {100} with names {a, b} keep both for 100.
        if (i >= static_cast<std::int32_t>(m_names.size()) - 1) {
            finishTransitions();
        } else {
            holdIndex = std::min(holdIndex + 1, last);
            ++i;
            (void)moveTo(i);
        }
        // Each skipped entry still goes through moveTo, so one long frame cannot miss the step
        // that shows the window. The strict comparison leaves an entry ending exactly now to a
        // later update.
        hold = m_holds[holdIndex];
    } while (!m_finished && now - m_stepStart > hold);
}

// Activation restarts the sequence from entry 0, whatever point an earlier run had reached.
bool IActorTransitions::onActiveTraversal(bool active)
{
    if (active) {
        // The base class goes first, because moveTo(0) below activates nothing unless isActive()
        // holds.
        ISceneGNode::onActiveTraversal(true);
        if (isTraced())
            sendTaskMessage(NodeMessageCode::kRegisterTaskFinished);
        resolveSwitch();
        m_finished = false;
        m_stepStart = 0;
        m_started = false;
        (void)moveTo(0);
        resetClock();
        return false;
    }
    // Withdraws the registration of a run cut short; a finished run has already signalled. This is
    // tested before the base call, while isActive() still tells of the state being left.
    if (isTraced() && !m_finished && isActive())
        sendTaskMessage(NodeMessageCode::kUnregisterTaskFinished);
    ISceneGNode::onActiveTraversal(false);
    return false;
}

// --- Stored form.

std::uint16_t IActorTransitions::flagWordToWrite(std::uint16_t packed) const
{
    // The mode flags are the low bits of the stored flags word.
    return static_cast<std::uint16_t>((packed & ~0xFu) | (m_modeFlags & 0xFu));
}

// Keeps the low four bits: 0x1235 gives 0x5, which is kPinMode with kGlobalPin.
void IActorTransitions::flagWordRead(std::uint16_t word)
{
    m_modeFlags = static_cast<std::uint16_t>(word & 0xFu);
}

// The field order has to match Read: active word, target, count, holds, names. Changing either one
// alone makes stored files unreadable.
void IActorTransitions::Write(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Write(file, storage);
    storage.writeCompactInt(m_activeWord);
    if (m_modeFlags & kPinMode) {
        storage.writeCompactUInt(file.indexOfString(m_pinNode));
        storage.writeCompactUInt(file.indexOfString(m_pinName));
    } else {
        m_link.Write(file, storage);
    }
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_holds.size()));
    for (std::uint32_t h : m_holds)
        storage.writeCompactUInt(h);
    // One count serves both lists, so a name list shorter than the holds is filled up with null
    // names.
    if (!m_names.empty())
        for (std::size_t i = 0; i < m_holds.size(); ++i)
            storage.writeCompactUInt(file.indexOfString(i < m_names.size() ? m_names[i] : NameAtom()));
}

void IActorTransitions::Read(INodeRecordFile& file, Storage& storage)
{
    // The mode flags come with the flags word (flagWordRead).
    ISceneGNode::Read(file, storage);

    m_activeWord = storage.readCompactInt();
    m_switch = nullptr;
    if (m_modeFlags & kPinMode) {
        const NameAtom node = file.stringOrFirst(storage.readCompactUInt());
        const NameAtom pin = file.stringOrFirst(storage.readCompactUInt());
        // Empty strings become null atoms, so that pinTargetNode and registerStrings can do with a
        // null check.
        m_pinNode = node.empty() ? NameAtom() : node;
        m_pinName = pin.empty() ? NameAtom() : pin;
        // Sets the flag that older files may lack. Without it a later setPinTarget would replace
        // the global name by a relative path.
        if (file.formatVersion() <= kGlobalFlagFixedVersion && !(m_modeFlags & kGlobalPin) && !m_pinNode.isNull() &&
            startsGlobal(m_pinNode.c_str()))
            m_modeFlags |= kGlobalPin;
    } else {
        const std::uint8_t kind = m_link.Read(file, storage);
        if (file.formatVersion() < kDirectSwitchVersion) {
            m_switch = m_link.node();
            if (kind == NodeLink::kNone)
                debugTracef("ActorTrans:Read Null SwitchRef: '%s'", textOf(m_name));
        }
    }
    const std::uint32_t count = storage.readCompactUInt();
    // Runs before the allocation. An entry takes at least one byte, so a count of 1000 with 10
    // bytes left is refused before memory is set aside.
    checkStoredCount(storage, count, kMinEntryBytes, "actor transition holds");
    m_holds.assign(count, 0);
    for (std::uint32_t& h : m_holds)
        h = storage.readCompactUInt();
    m_names.clear();
    if (count != 0) {
        // Checked again because reading the holds has used up part of the bytes.
        checkStoredCount(storage, count, kMinEntryBytes, "actor transition names");
        m_names.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const NameAtom name = file.stringOrFirst(storage.readCompactUInt());
            m_names.push_back(name.empty() ? NameAtom() : name);
        }
    }
    recomputeTotal();
    // Cleared until resolveSwitch reads the flag from the pin itself.
    m_reResolve = 0;
}

// Has to cover the names that Write later looks up with indexOfString: the target and the entry
// names.
void IActorTransitions::registerStrings(INodeRecordFile& file)
{
    ISceneGNode::registerStrings(file);
    if (m_modeFlags & kPinMode) {
        if (!m_pinNode.isNull())
            file.addString(m_pinNode);
        if (!m_pinName.isNull())
            file.addString(m_pinName);
    } else {
        m_link.registerStrings(file);
    }
    static const NameAtom kAnims = NameAtomTable::intern("Anims");
    // Through the "Anims" pin of a proto reference the entry names stand for content of the proto,
    // so each is also added as its dependency. A null target makes the cast give null, and then
    // only the strings are added.
    auto* proto = (m_modeFlags & kPinMode) && m_pinName == kAnims ? dynamic_cast<IProtoRef*>(pinTargetNode())
                                                                  : nullptr;
    for (NameAtom name : m_names) {
        if (name.isNull())
            continue;
        file.addString(name);
        if (proto)
            proto->addDependency(file, name);
    }
}

// Loads what the named entries need when the target is the "Anims" pin of a proto reference inside
// an asset bag. Other setups have nothing to load here, and the result is true on each path.
bool IActorTransitions::LoadDependency()
{
    static const NameAtom kAnims = NameAtomTable::intern("Anims");
    if (!(m_modeFlags & kPinMode) || m_pinName != kAnims)
        return true;
    ISceneGNode* node = pinTargetNode();
    if (!node)
        return true;
    ISceneFile* top = node->GetTopFileBase();
    MGroup* bag = top ? top->fileGroup() : nullptr;
    if (!bag || bag->GetClassID() != NodeClassId::IAssetBag || !(bag->baseflags() & 0x1))
        return true;
    // The path may name a child of the proto reference. The parent is used then, and the last path
    // segment is cut from the stored name: "Hero.Body" becomes "Hero". This alters m_pinNode, so a
    // later Write stores the shorter name.
    if (node->GetClassID() != NodeClassId::IProtoRef) {
        MGroup* up = node->parent();
        if (!up || up->GetClassID() != NodeClassId::IProtoRef)
            return true;
        // A copy, because the log line needs the former text after m_pinNode has been replaced.
        const std::string old = m_pinNode.c_str();
        const std::size_t dot = old.rfind('.');
        if (dot != std::string::npos) {
            m_pinNode = NameAtomTable::intern(std::string_view(old).substr(0, dot));
            debugTracef("!!! Repairing reference in ActorTransition to point to ProtoRef !!!\n             Was: "
                        "%s\n             Now: %s",
                        old.c_str(), m_pinNode.c_str());
        }
        node = up;
    }
    MGroup* proto = node->asGroup();
    if (!proto)
        return true;
    for (NameAtom name : m_names) {
        if (name.isNull())
            continue;
        // Names without a matching child, which include no-action steps, are skipped and not
        // treated as errors.
        ISceneGNode* found = proto->FindChild(3, name);
        if (!found)
            continue;
        if (MGroup* group = found->asGroup())
            group->LoadChildDependencies();
        else
            found->LoadDependency();
    }
    return true;
}

// --- Diagnostics.

void IActorTransitions::Dump(int indent)
{
    const char* in = indentString(indent);
    debugTracef("%s ActorTransitions '%s' [%s] Total Time =%d", in, textOf(m_name), GetClassDescription()->name(),
                static_cast<int>(m_totalTime));
    if (m_modeFlags & kPinMode)
        debugTracef("%s  Ref: %p Use Pin Connection: %s.%s", in, static_cast<void*>(pinTargetNode()),
                    textOf(m_pinNode), textOf(m_pinName));
    else if (m_switch)
        debugTracef("%s  Direct Connect to Switch: %s", in, textOf(m_switch->name()));
    else {
        const NameAtom full = m_link.getFullPath();
        debugTracef("%s  Has PATH to Switch: %s", in, full.isNull() ? "<NoPath>" : full.c_str());
    }
    debugTracef("  %s Transition list:", in);
    for (std::size_t i = 0; i < m_holds.size(); ++i)
        debugTracef("   %s %u %s", in, m_holds[i], i < m_names.size() ? textOf(m_names[i]) : "");
}

// Index-based access relies on lists of equal length, so a mismatch makes the node invalid.
bool IActorTransitions::Validate()
{
    return ISceneGNode::Validate() && m_names.size() == m_holds.size();
}

// --- Properties.

int IActorTransitions::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    // The base class answers first; a non-zero count means that it knew the property.
    if (const int n = ISceneGNode::GetProperty(d, values, flags))
        return n;
    switch (d ? d->id() : 0) {
    case PropId::SendOnFinished:
        return values.addOne(d, IVariant(isSendOnFinished()));
    case PropId::Finished:
        return values.addOne(d, IVariant(m_finished));
    case PropId::HoldCounts: {
        // The blob helpers of ISequence work on signed values, hence the converted copy.
        const std::vector<std::int32_t> holds(m_holds.begin(), m_holds.end());
        return values.addOne(d, IVariant(ISequence::holdCountsBlob(holds)));
    }
    case PropId::DeadTime:
        return values.addOne(d, IVariant(static_cast<std::int32_t>(getDeadTime())));
    case PropId::Node:
        if (m_modeFlags & kPinMode)
            return values.addOne(d, IVariant(m_pinNode));
        return values.addOne(d, IVariant(m_link.getFullPath().isNull() ? NameAtomTable::emptyAtom() : m_link.getFullPath()));
    case PropId::Pin:
        // The pin name can outlive a change to switch mode, so it is reported in pin mode only.
        return values.addOne(d, IVariant((m_modeFlags & kPinMode) ? m_pinName : NameAtom()));
    default:
        return 0;
    }
}

// Returns 1 once a property is recognised and the cursor moved past it, even if the value was
// refused; 0 leaves the cursor where it was for this class's own properties.
int IActorTransitions::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    if (const int n = ISceneGNode::SetProperty(cursor, end))
        return n;
    // Taken before the cursor advances, since cursor->value then belongs to the next entry.
    const IVariant value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::Node: {
        ++cursor;
        const TWString text = value.toString();
        if (text.size() > 2 && startsGlobal(text.view())) {
            setGlobalPinTarget(text, m_pinName, false);
            return 1;
        }
        ISceneGNode* node = GetNodeFromPath(text.view());
        // A switch selects switch mode at once. A node of another class is accepted only in pin
        // mode, where it must also have a pin of the current name.
        if (node && node->GetClassID() == NodeClassId::ISwitchNode)
            setSwitchTarget(node, false);
        else if (node && (m_modeFlags & kPinMode))
            setPinTarget(node, m_pinName, false);
        return 1;
    }
    case PropId::Pin: {
        ++cursor;
        const NameAtom name = value.toAtom();
        if (!isEmptyName(name)) {
            setPinTarget(pinTargetNode(), name, false);
        } else {
            // An empty pin name ends pin mode, and switch mode returns only if the link still
            // resolves.
            m_modeFlags = 0;
            if (ISceneGNode* node = m_link.resolve())
                setSwitchTarget(node, false);
        }
        return 1;
    }
    case PropId::HoldCounts: {
        ++cursor;
        std::vector<std::int32_t> parsed;
        if (value.type() == IVariant::TBlob && ISequence::parseHoldCountsBlob(value.toBlob(), parsed)) {
            // setHolds refuses a list of another length, and the property still counts as handled.
            const std::vector<std::uint32_t> holds(parsed.begin(), parsed.end());
            (void)setHolds(holds);
        }
        return 1;
    }
    case PropId::DeadTime:
        ++cursor;
        // Negative values become 0, which removes the leading entry; cast directly, -1 would be a
        // hold of 4294967295.
        setDeadTime(static_cast<std::uint32_t>(std::max(0, value.toInt())));
        return 1;
    case PropId::SendOnFinished:
        ++cursor;
        setBaseflag(BaseFlag::SendOnFinished, value.toBool());
        return 1;
    case PropId::Finished:
        // Finished is read-only: the value is skipped, and only playback or a reset changes the
        // state.
        ++cursor;
        return 1;
    default:
        return 0;
    }
}

// The base class adds its properties first, then the descriptors of this class supply the rest.
bool IActorTransitions::GetPropertiesByName(VDictionary& values, bool all)
{
    ISceneGNode::GetPropertiesByName(values, all);
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return true;
}

bool IActorTransitions::SetPropertiesByName(const VDictionary& values)
{
    ISceneGNode::SetPropertiesByName(values);
    setPropertiesByName(GetClassDescription()->properties(), values);
    return true;
}

} // namespace TW
