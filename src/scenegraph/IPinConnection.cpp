/*
 * Joins two pins and moves property values between them. connect looks up both nodes and pins,
 * keeps node handles and raw pin pointers, and enlists the connection with the pins' packages.
 * From then on a package that is told of a change asks matches whether this connection carries it
 * and in which direction, and calls transfer. transfer reads the source pin, lets a script veto,
 * converts the values one after another and hands the list to the destination pin. The state ties
 * this together: matches and transfer do nothing unless it is kConnected, and transfer tests it
 * again after scripts have run, as they may disconnect.
 */
#include "scenegraph/IPinConnection.h"

#include "scenegraph/DebugTrace.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/ISGMgr.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/SceneServices.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace TW {

namespace {

// Carrying a value may change another node whose connections carry it on: a
// chain is followed this far, and a connection never carries into itself.
thread_local int t_transferDepth = 0;
// With this many transfers already nested on the thread, the next one returns 0 without reading or
// setting a value, so a long ring of connections ends quietly.
constexpr int kMaxTransferDepth = 64;

// Formats wider or longer than this cannot give fewer than 100 characters, or
// would take the formatter long to refuse.
constexpr int kMaxWidth = 99;
constexpr int kMaxPrecision = 9999;

// A value outside the enum gives an empty text.
const char* stateName(IPinConnection::State state)
{
    switch (state) {
    case IPinConnection::kNotConnected:
        return "kNotConnected";
    case IPinConnection::kConnected:
        return "kConnected";
    case IPinConnection::kAttemptingToConnect:
        return "kAttemptingToConnect";
    case IPinConnection::kConnectionGoingAway:
        return "kConnectionGoingAway";
    case IPinConnection::kErrorConnecting:
        return "kErrorConnecting";
    }
    return "";
}

// Null and empty texts print alike, so the trace shows which part of the spec was left out.
const char* orBlank(const char* text)
{
    return text && *text ? text : "<Blank>";
}

// The one conversion of a format accepted for a double; false for anything else.
bool isNumberFormat(const TWString& format)
{
    const std::string_view f = format.view();
    int conversions = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%')
            continue;
        // A lone '%' at the end has no conversion letter.
        if (++i >= f.size())
            return false;
        // "%%" prints a percent sign and takes no argument, so it is not counted.
        if (f[i] == '%')
            continue;
        // strchr also finds the zero that ends its search set, so a zero character inside the
        // format has to be excluded by hand, here and at the letter test below.
        while (i < f.size() && std::strchr("-+ #0", f[i]) && f[i] != '\0')
            ++i;
        // The limit is tested at each digit, which also keeps the int from overflowing. "%099f"
        // passes, its 0 being a flag and its width 99; "%100f" fails at the third digit.
        int width = 0;
        for (; i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])); ++i)
            if ((width = width * 10 + (f[i] - '0')) > kMaxWidth)
                return false;
        if (i < f.size() && f[i] == '.') {
            int precision = 0;
            for (++i; i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])); ++i)
                if ((precision = precision * 10 + (f[i] - '0')) > kMaxPrecision)
                    return false;
        }
        // A '*' or a length modifier such as 'l' or 'L' ends up here and is refused: either would
        // make snprintf read an argument other than the one double it gets.
        if (i >= f.size() || !std::strchr("eEfFgGaA", f[i]) || f[i] == '\0')
            return false;
        ++conversions;
    }
    // snprintf is given a single double: "%.0f%%" passes, while "100%%" with no conversion and
    // "%f/%f" with two do not.
    return conversions == 1;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

IPinConnection::IPinConnection(ISGMgr* owner, const ConnSpec& spec) : m_spec(spec), m_owner(owner) { }

IPinConnection::~IPinConnection()
{
    // Listed pins hold references: a connection that gets here is listed nowhere.
    if (m_state == kConnected)
        forget();
}

ISceneFile* IPinConnection::ownerScene() const
{
    return m_owner ? m_owner->scene() : nullptr;
}

ISceneGNode* IPinConnection::fromNode() const
{
    // The handle is looked up on every call instead of keeping a node pointer; 0 stands for no
    // node.
    return m_fromNode ? NodeHandles::resolve(m_fromNode) : nullptr;
}

ISceneGNode* IPinConnection::toNode() const
{
    return m_toNode ? NodeHandles::resolve(m_toNode) : nullptr;
}

// Clears the nodes and pins only. The state is the caller's to set, and the two properties and the
// base values stay as they were.
void IPinConnection::forget()
{
    m_fromNode = m_toNode = 0;
    m_fromPin = m_toPin = nullptr;
}

// Looks for the from node, from pin, to node and to pin in that order and reports the first one
// missing. No end is stored and no pin told until all four are found, so after a failure only the
// state has changed and the call may be repeated.
int IPinConnection::connect(ISceneGNode* fromContext, ISceneGNode* toContext)
{
    if (m_state == kConnected)
        return kAlreadyConnected;
    m_state = kAttemptingToConnect;
    ISceneFile* scene = ownerScene();
    MGroup* contents = scene ? scene->contentsGroup() : nullptr;
    if (!fromContext)
        fromContext = contents;
    if (!toContext)
        toContext = contents;

    int result = kConnectedNow;
    const char* warning = nullptr;
    IPin* fromPin = nullptr;
    IPin* toPin = nullptr;
    ISceneGNode* from = findConnectionNode(fromContext, m_spec.fromName, m_spec.fromCode);
    ISceneGNode* to = nullptr;
    if (IPinPackage* package = from ? from->GetPinPackage() : nullptr)
        fromPin = package->FindPin(m_spec.fromPin);
    if (!from) {
        result = kFromNodeNotFound;
        warning = "Warning: PinConnection FROM NODE not found";
    } else if (!fromPin) {
        result = kFromPinNotFound;
        warning = "Warning: PinConnection FROM Pin not found";
    } else {
        to = findConnectionNode(toContext, m_spec.toName, m_spec.toCode);
        if (IPinPackage* package = to ? to->GetPinPackage() : nullptr)
            toPin = package->FindPin(m_spec.toPin);
        if (!to) {
            result = kToNodeNotFound;
            warning = "Warning: PinConnection TO NODE not found";
        } else if (!toPin) {
            result = kToPinNotFound;
            warning = "Warning: PinConnection TO PIN not found";
        }
    }
    if (result != kConnectedNow) {
        m_state = kErrorConnecting;
        report(warning);
        return result;
    }
    m_fromNode = NodeHandles::handleOf(from);
    m_toNode = NodeHandles::handleOf(to);
    m_fromPin = fromPin;
    m_toPin = toPin;
    fromPin->addConnection(this);
    // With both ends on one node a single listing serves both: a second entry in the same package
    // would make propagate carry each change twice.
    if (to != from)
        toPin->addConnection(this);
    // FindPin answers the pin Pos for a name like "Pos.X"; the full name is needed again here to
    // narrow the connection to the part X.
    m_fromProperty = fromPin->findSubProperty(m_spec.fromPin);
    m_toProperty = toPin->findSubProperty(m_spec.toPin);
    // Relative adds the source's number to what the destination holds now: a base of 100 and a
    // source of 5 give 105. It has to be captured before the first transfer, which overwrites it.
    if (m_spec.ioflags & ConnFlag::Relative) {
        m_baseValues.clear();
        toPin->getValues(m_toProperty, m_baseValues, 0);
    }
    // Set before the carry, because transfer returns at once in any other state.
    m_state = kConnected;
    if (m_spec.ioflags & ConnFlag::CarryAtConnect)
        transfer(true);
    return kConnectedNow;
}

// Answers false and changes nothing unless connected, so a second call, also one made while the
// first is running, has no effect. The state stays kConnectionGoingAway afterwards, which connect
// accepts.
bool IPinConnection::disconnect()
{
    if (m_state != kConnected)
        return false;
    // The packages' references may be the last ones.
    CountedPointer<IPinConnection> self = CountedPointer<IPinConnection>::share(this);
    m_state = kConnectionGoingAway;
    IPin* from = m_fromPin;
    IPin* to = m_toPin;
    // Mirrors the single listing made by connect. It must be worked out before forget sets both
    // handles to 0 and so makes them equal.
    const bool twoNodes = m_fromNode != m_toNode;
    forget();
    if (from)
        from->removeConnection(this);
    if (to && twoNodes)
        to->removeConnection(this);
    return true;
}

bool IPinConnection::matches(ISceneGNode* node, const PropertyDescriptor* d, bool& forward)
{
    if (!node || !d || m_state != kConnected)
        return false;
    // The change of a whole property also counts for a connection to one of its parts, but a
    // change of a part does not count for a connection to the whole. The node is compared last,
    // since getNode may have to look up a path.
    const auto isSource = [node, d](IPin* pin, const PropertyDescriptor* property) {
        return pin && (d == property || d->hasSubProperty(property)) && pin->getNode() == node;
    };
    if (isSource(m_fromPin, m_fromProperty)) {
        forward = true;
        return true;
    }
    // The from end was tried first, so a change that fits both ends is carried forward.
    if ((m_spec.ioflags & ConnFlag::TwoWay) && isSource(m_toPin, m_toProperty)) {
        forward = false;
        return true;
    }
    return false;
}

bool IPinConnection::toNumber(const IVariant& value, double& n)
{
    n = 0.0;
    switch (value.type()) {
    case IVariant::TBool:
    case IVariant::TChar:
    case IVariant::TShort:
    case IVariant::TInt:
    case IVariant::TDouble:
    case IVariant::TFloat:
    case IVariant::TInt64:
        n = value.toFloat();
        return true;
    case IVariant::TString:
    case IVariant::TAtom: {
        const TWString text = value.toString();
        std::string_view rest = text.view();
        while (!rest.empty() && isBlank(rest.front()))
            rest.remove_prefix(1);
        // Only the characters are checked: " -3.5" passes, "1e3" fails for its letter and "5 " for
        // its trailing blank.
        if (rest.empty() || rest.find_first_not_of("-+1234567890.") != std::string_view::npos)
            return false;
        n = value.toFloat();
        return true;
    }
    default:
        return false;
    }
}

bool IPinConnection::formatNumber(const TWString& format, double value, TWString& out)
{
    if (!isNumberFormat(format))
        return false;
    char buffer[kFormatLimit];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The format was checked above: literal text and one conversion of a double.
    const int n = std::snprintf(buffer, sizeof buffer, format.c_str(), value);
#pragma GCC diagnostic pop
    // snprintf returns the length the whole text would have had, so 100 or more means it was cut;
    // 99 characters still fit.
    if (n < 0 || static_cast<std::size_t>(n) >= kFormatLimit)
        return false;
    out = TWString(buffer);
    return true;
}

// The kind is taken from the first value's descriptor, which transfer has set to the destination
// property beforehand. When mapPointTo fails the values stay as they are.
void IPinConnection::convertCoordinates(PropertyValueList& values, ISceneGNode* source, ISceneGNode* destination) const
{
    if (values.empty() || !source || !destination || !values[0].descriptor)
        return;
    const PropertyDescriptor* d = values[0].descriptor;
    if (d->kind() == PropertyKind::Point && values.size() == 2) {
        float x = values[0].value.toFloat();
        float y = values[1].value.toFloat();
        if (!source->mapPointTo(destination, x, y))
            return;
        values[0].value = IVariant(x);
        values[1].value = IVariant(y);
    } else if (d->kind() == PropertyKind::Coordinate) {
        // A single coordinate is mapped as a point whose other axis is 0, and only its own axis is
        // kept. A name other than "X" is treated as y.
        const bool isX = d->name().view() == "X";
        float x = isX ? values[0].value.toFloat() : 0.0f;
        float y = isX ? 0.0f : values[0].value.toFloat();
        if (!source->mapPointTo(destination, x, y))
            return;
        values[0].value = IVariant(isX ? x : y);
    }
}

// Each number passes the steps in a fixed order: coordinates, script method, scale and offset,
// base value, format. A source of 10 with scale 2, offset 5 and base 100 gives 2 * 10 + 5 + 100 =
// 125, which "%.0f px" turns into "125 px".
int IPinConnection::transfer(bool forward)
{
    if (m_state != kConnected)
        return 1;
    if (m_transferring || t_transferDepth >= kMaxTransferDepth)
        return 0;
    struct Running {
        bool& flag;
        explicit Running(bool& f) : flag(f)
        {
            flag = true;
            ++t_transferDepth;
        }
        ~Running()
        {
            flag = false;
            --t_transferDepth;
        }
    } running(m_transferring);
    // The connection may be let go of by what the carried values set off.
    CountedPointer<IPinConnection> self = CountedPointer<IPinConnection>::share(this);

    IPin* sourcePin = forward ? m_fromPin : m_toPin;
    IPin* destinationPin = forward ? m_toPin : m_fromPin;
    const PropertyDescriptor* sourceProperty = forward ? m_fromProperty : m_toProperty;
    const PropertyDescriptor* destinationProperty = forward ? m_toProperty : m_fromProperty;
    if (!sourcePin || !destinationPin)
        return 0;
    PropertyValueList values;
    if (sourcePin->getValues(sourceProperty, values, 0) == 0 || values.empty())
        return 0;
    ISceneGNode* source = sourcePin->getNode();
    ISceneGNode* destination = destinationPin->getNode();
    ISceneRuntime* runtime = sceneRuntime();

    // For a gate the expression names the veto method, so it is not used again as the method for
    // each number below. Several values reach the script as one array.
    if (m_spec.ioflags & ConnFlag::Gate) {
        IVariant all;
        if (values.size() == 1) {
            all = values[0].value;
        } else {
            VArray array;
            for (const PropertyValue& v : values)
                array.push_back(v.value);
            all = IVariant(std::move(array));
        }
        const IVariant answer = runtime
            ? runtime->invokeNodeMethod(NameAtomTable::intern(m_spec.expr), ownerScene(),
                                        {all, nodeValue(source), IVariant(sourcePin->name()), nodeValue(destination),
                                         IVariant(destinationPin->name())},
                                        1)
            : IVariant();
        if (!answer.toBool())
            return 0;
    }
    // The connection may have gone while the script ran.
    if (m_state != kConnected)
        return 0;

    // Relative switches the mapping between coordinate spaces off.
    const bool coordinates = (m_spec.ioflags & ConnFlag::ConvertCoordinates) && !(m_spec.ioflags & ConnFlag::Relative);
    const bool scaled = m_spec.scale != 1.0f || m_spec.offset != 0.0f;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A script may have taken the connection or its nodes away.
        if (m_state != kConnected)
            return 0;
        source = sourcePin->getNode();
        destination = destinationPin->getNode();
        PropertyValue& v = values[i];
        // Only the first value gets the destination's descriptor; the others keep what the source
        // pin gave them. The mapping runs once for the whole list, before a script or the scale
        // has changed a number.
        if (i == 0) {
            v.descriptor = destinationProperty;
            if (coordinates)
                convertCoordinates(values, source, destination);
        }
        double n = 0.0;
        const bool numeric = toNumber(v.value, n);
        if (numeric) {
            // This method runs on the top file of the source node, whereas the gate runs on the
            // scene of the connection's owner.
            if (!(m_spec.ioflags & ConnFlag::Gate) && !m_spec.expr.empty()) {
                ISceneFile* top = source ? source->GetTopFileBase() : nullptr;
                const IVariant answer = runtime
                    ? runtime->invokeNodeMethod(
                          NameAtomTable::intern(m_spec.expr), top,
                          {IVariant(static_cast<float>(n)), nodeValue(source), nodeValue(destination)}, 1)
                    : IVariant();
                n = answer.toFloat();
            }
            if (scaled)
                n = m_spec.scale * n + m_spec.offset;
            if ((m_spec.ioflags & ConnFlag::Relative) && i < m_baseValues.size())
                n += m_baseValues[i].value.toFloat();
        }
        // With a format each value becomes text, and one that is not a number is formatted as 0.
        if (!m_spec.format.empty()) {
            TWString text;
            if (!formatNumber(m_spec.format, numeric ? n : 0.0, text))
                text = kFormatError;
            v.value = IVariant(text);
            continue;
        }
        // Numbers leave as float whatever type they came in; other values go across unchanged.
        if (numeric)
            v.value = IVariant(static_cast<float>(n));
    }
    // The test at the top of the loop does not cover a script run for the last value.
    if (m_state != kConnected)
        return 0;
    PropertyValueIter cursor = values.begin();
    destinationPin->setValues(cursor, values.end());
    return 0;
}

// An end is shown by its code when the spec has one, else by its name.
void IPinConnection::report(const char* warning) const
{
    const char* indent = "";
    debugTracef("%s%s  ConnStatus=%s\n%s   PinA: '%s' '%s'\n%s   PinB: '%s' '%s'", indent, warning, stateName(m_state),
                indent, orBlank(!m_spec.fromCode.empty() ? m_spec.fromCode.c_str() : m_spec.fromName.c_str()),
                orBlank(m_spec.fromPin.c_str()), indent,
                orBlank(!m_spec.toCode.empty() ? m_spec.toCode.c_str() : m_spec.toName.c_str()),
                orBlank(m_spec.toPin.c_str()));
}

// The list is asked anew each round instead of being iterated, so entries that come or go during a
// disconnect do no harm to the loop. The local reference keeps the connection alive through the
// call.
void disconnectAll(std::vector<CountedPointer<IPinConnection>>& connections)
{
    while (!connections.empty()) {
        CountedPointer<IPinConnection> connection = std::move(connections.back());
        connections.pop_back();
        connection->disconnect();
    }
}

} // namespace TW
