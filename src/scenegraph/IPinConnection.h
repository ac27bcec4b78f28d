#pragma once
// A live pin connection made from a ConnSpec: once connected, every change of the
// from end's property is carried to the to end's property (and back, two-way),
// converted on the way: a script gate may veto the values, points and
// coordinates go between the nodes' parent spaces, each number may pass a script
// method, a scale and offset and the base values captured at connect time, and
// may be formatted as text.
//
// Reference-counted: its owner holds one reference and each pin package that
// lists it one more, so a connection taken away while values are carried stays
// valid until the pass ends. Owners follow one pattern: expand the ConnSpec
// (ConnSpecExpander), make one connection per expansion with the file's
// scene-graph manager as owner, connect it with their node as both contexts,
// keep the ones that answered 0 and release the rest; later disconnect and
// release each. Main thread only.
#include "foundation/CountedBody.h"
#include "scenegraph/ConnSpec.h"
#include "scenegraph/PropertyValue.h"

#include <cstdint>
#include <vector>

namespace TW {

class IPin;
class ISGMgr;
class ISceneFile;
class ISceneGNode;

class IPinConnection : public CountedBody {
public:
    enum State : std::int32_t {
        kNotConnected = 0,
        kConnected = 1,
        kAttemptingToConnect = 2,
        kConnectionGoingAway = 3,
        kErrorConnecting = 4,
    };
    // Results of connect.
    static constexpr int kConnectedNow = 0;
    static constexpr int kFromNodeNotFound = 2;
    static constexpr int kFromPinNotFound = 3;
    static constexpr int kToNodeNotFound = 4;
    static constexpr int kToPinNotFound = 5;
    static constexpr int kAlreadyConnected = 7;
    // The text a value becomes when its format cannot be applied.
    static constexpr const char* kFormatError = "Format Conversion Error";
    // The longest formatted value, the terminating zero included.
    static constexpr std::size_t kFormatLimit = 100;

    // The owner is the manager of the file the connection lives in: its scene is
    // the gate's script target and its "Contents" the context when none is given.
    IPinConnection(ISGMgr* owner, const ConnSpec& spec);
    // Disconnects first unless it has been disconnected.
    ~IPinConnection() override;
    IPinConnection(const IPinConnection&) = delete;
    IPinConnection& operator=(const IPinConnection&) = delete;

    // Finds both ends (null contexts: the owner scene's "Contents") and lists the
    // connection with their pins. 0 when connected; 7 when it was already; 2 to 5
    // when an end's node or pin is missing (the state is then kErrorConnecting
    // and no pin holds the connection).
    int connect(ISceneGNode* fromContext, ISceneGNode* toContext);
    // Only while connected: the pins let go of the connection.
    bool disconnect();
    // Carries the source's current values to the destination (forward: from the
    // from end); 1 when not connected, 0 otherwise.
    int transfer(bool forward);
    // True when the node's change of the property is a source of the connection:
    // forward from the from end, or (two-way) reverse from the to end.
    bool matches(ISceneGNode* node, const PropertyDescriptor* d, bool& forward);
    // The diagnostic of a failed connect, to the debug-trace hook.
    void report(const char* warning) const;

    // Applies a number format made of literal text, "%%" and exactly one
    // floating conversion (flags, width, precision; e E f F g G a A) to one
    // number; false for any other format or a result of kFormatLimit characters
    // or more.
    static bool formatNumber(const TWString& format, double value, TWString& out);
    // True for a value that is a number, or a text that is one after leading
    // blanks (only "-+1234567890."); n is then its number, else 0.
    static bool toNumber(const IVariant& value, double& n);

    State state() const { return m_state; }
    const ConnSpec& spec() const { return m_spec; }
    ISGMgr* owner() const { return m_owner; }
    IPin* fromPin() const { return m_fromPin; }
    IPin* toPin() const { return m_toPin; }
    ISceneGNode* fromNode() const;
    ISceneGNode* toNode() const;
    const PropertyDescriptor* fromProperty() const { return m_fromProperty; }
    const PropertyDescriptor* toProperty() const { return m_toProperty; }
    const PropertyValueList& baseValues() const { return m_baseValues; }

private:
    ISceneFile* ownerScene() const;
    void forget();
    void convertCoordinates(PropertyValueList& values, ISceneGNode* source, ISceneGNode* destination) const;

    ConnSpec m_spec;
    ISGMgr* m_owner;
    State m_state = kNotConnected;
    std::uint32_t m_fromNode = 0; // node handles
    IPin* m_fromPin = nullptr;
    const PropertyDescriptor* m_fromProperty = nullptr;
    std::uint32_t m_toNode = 0;
    IPin* m_toPin = nullptr;
    const PropertyDescriptor* m_toProperty = nullptr;
    PropertyValueList m_baseValues;
    // While this connection carries values: what they set off never carries
    // through it again (two-way connections would echo without end).
    bool m_transferring = false;
};

// Disconnects and drops the connections, the last made first; each leaves the
// list before it disconnects, as a disconnect may run scripts that use the list.
void disconnectAll(std::vector<CountedPointer<IPinConnection>>& connections);

} // namespace TW
