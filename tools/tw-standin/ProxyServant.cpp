// "Proxy" of the stand-in: "makeProxy" answers true and an endpoint of this listener
// for the user; "establishConnection" takes the connection it came on, asks the
// client back over it ("Proxy::ping") and logs "Proxy ping answered" on any reply,
// as the service would before passing requests in.
#include "StandinServant.h"

#include "foundation/IException.h"
#include "net/Connection.h"
#include "net/ConnectionManager.h"
#include "wire/Request.h"

namespace TW {

namespace {

class StandinProxy : public StandinServant {
public:
    explicit StandinProxy(std::shared_ptr<StandinContext> context) : StandinServant("Proxy", std::move(context)) {}

protected:
    bool answer(Request& r, const StandinFault& fault, std::string& logged) override
    {
        const TWString command = r.commandName();
        if (command == "makeProxy") {
            std::int32_t oid = 0;
            r >> oid;
            logged = std::to_string(oid);
            r.resetBuffer();
            r << (fault.result ? *fault.result != 0 : true) << m_context->listener;
            return true;
        }
        if (command != "establishConnection")
            return false;
        std::int32_t oid = 0;
        Endpoint proxy, listener;
        r >> oid >> proxy >> listener;
        logged = std::to_string(oid);
        const ConnectionPtr served = dynamicShare<Connection>(r.connection());
        if (!served || !m_context->manager)
            return true;
        try {
            const ConnectionPtr client = m_context->manager->transformToClient(served);
            Request ping("Proxy", "ping", RequestConnectionPtr(client));
            ping.setTimeout(10);
            try {
                ping.invoke(true, true);
                m_context->log->line("Proxy ping answered");
            } catch (const IException&) {
                // An exception the client sent back is an answer too.
                if (!ping.isFinalized() && ping.size() > ping.headerLength() &&
                    ping.buffer()[ping.headerLength()] == Request::TagException)
                    m_context->log->line("Proxy ping answered");
                else
                    m_context->log->line("Proxy ping unanswered");
            }
        } catch (const IException& e) {
            m_context->log->line("Proxy ping failed: " + std::string(e.message()));
        }
        return true;
    }
};

} // namespace

InterfacePtr makeStandinProxy(std::shared_ptr<StandinContext> context)
{
    return makeCounted<StandinProxy>(std::move(context));
}

} // namespace TW
