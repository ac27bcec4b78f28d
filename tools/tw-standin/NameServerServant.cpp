// "NameServer" of the stand-in: "GetServerList" answers the stand-in's own listener
// for each of its services (and the further names), "LocateServer" its host and port.
#include "StandinServant.h"

#include "wire/Request.h"

#include <algorithm>

namespace TW {

namespace {

// Tells a client where a named service can be reached. answer() looks the name up in the context's
// list of services and, on a hit, replies with the context's one listener, whichever service was
// asked for.
class StandinNameServer : public StandinServant {
public:
    explicit StandinNameServer(std::shared_ptr<StandinContext> context)
        : StandinServant("NameServer", std::move(context))
    {
    }

protected:
    bool answer(Request& r, const StandinFault&, std::string& logged) override
    {
        const TWString command = r.commandName();
        if (command != "GetServerList" && command != "LocateServer")
            return false;
        std::string name;
        r >> name;
        logged = name;
        const auto& services = m_context->services;
        const bool served = std::find(services.begin(), services.end(), TWString(name)) != services.end();
        r.resetBuffer();
        if (command == "GetServerList") {
            // An unknown name is no error here: the reply is then an empty list.
            std::vector<Endpoint> endpoints;
            if (served)
                endpoints.push_back(m_context->listener);
            // The second list of the reply is sent empty for every name.
            std::vector<std::string> further;
            r << endpoints << further;
        } else {
            // For an unknown name the host is empty and the port 0, so the reply keeps its two
            // fields.
            r << std::string(served ? m_context->listener.host() : TWString())
              << static_cast<unsigned short>(served ? m_context->listener.port() : 0);
        }
        return true;
    }
};

} // namespace

InterfacePtr makeStandinNameServer(std::shared_ptr<StandinContext> context)
{
    return makeCounted<StandinNameServer>(std::move(context));
}

} // namespace TW
