#pragma once
// The base of every servant: an object that answers the requests of one interface
// name. Servants register in the connection manager's servant table and are found
// there when a request arrives; a servant must accept calls from several threads at
// once and guard its own state.
#include "foundation/CountedBody.h"
#include "foundation/TWString.h"

#include <cstdint>
#include <set>

namespace TW {

class Request;

// Filled by a servant's dispatch when it wants its caller slowed down.
struct ThrottleRecord {
    std::int32_t seconds = 0;
    bool blacklist = false;
    bool set() const { return seconds != 0 || blacklist; }
};

class Interface : public CountedBody {
public:
    // One-way modes: no command, every command, or the commands of the one-way set.
    static constexpr std::int32_t OneWayNone = 0;
    static constexpr std::int32_t OneWayAll = 1;
    static constexpr std::int32_t OneWaySelected = 2;

    explicit Interface(const TWString& name) : m_name(name) {}
    ~Interface() override = default;
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    // The default calls handleRequest and leaves the throttle record alone.
    virtual bool dispatch(Request* request, ThrottleRecord* throttle);
    // The servant's command switch: true when it knew the command. Replies are written
    // into the request (emptied for its reply first); the dispatch sends them.
    virtual bool handleRequest(Request* request) = 0;
    virtual bool isOneWay(Request* request);
    virtual TWString getName() const { return m_name; }
    // The priority of the work item that runs the request.
    virtual std::int32_t getPriority(Request* request);

    void setOneWayMode(std::int32_t mode) { m_oneWayMode = mode; }
    std::int32_t oneWayMode() const { return m_oneWayMode; }
    void addOneWayCommand(const TWString& command) { m_oneWay.insert(command); }

protected:
    // Only while the servant is out of the servant table: the table keys it by name.
    void setName(const TWString& name) { m_name = name; }

private:
    TWString m_name;
    std::int32_t m_oneWayMode = OneWayNone;
    std::set<TWString> m_oneWay;
};

using InterfacePtr = CountedPointer<Interface>;

} // namespace TW
