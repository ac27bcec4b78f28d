#pragma once
// The web-service tunnel: requests travel whole, base64, inside one SOAP 1.2 call
// "TWRequest" to the configured send-proxy URI, and the reply comes back the same way.
// A SOAP context serves one thread, so each thread has a proxy of its own, made at its
// first tunnelled request and kept (with HTTP keep-alive) until clearInstances.
#include "foundation/CountedBody.h"
#include "foundation/TWString.h"

#include "soapWSNetSoapProxy.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TW {

class Request;

// The generated client of the web service.
using WSNetSoap = WSNetSoapProxy;

// The namespace table of the binding for a service namespace (the generated one names
// placeholders): the SOAP 1.2 envelope and encoding, XML Schema, and the service's own
// three ("ns1" its SOAP 1.1 binding, "Tarnwick" its elements, "ns2" its SOAP 1.2 binding).
class SoapNamespaces {
public:
    explicit SoapNamespaces(const std::string& serviceNamespace);
    SoapNamespaces(const SoapNamespaces&) = delete;
    SoapNamespaces& operator=(const SoapNamespaces&) = delete;
    // Lives as long as this object.
    Namespace* table() { return m_table.data(); }

private:
    std::vector<std::string> m_uris;
    std::vector<Namespace> m_table;
};

class NetProxy : public WSNetSoap, public CountedBody {
public:
    // A response body above this is refused: the largest message in base64 and its envelope.
    static constexpr std::uint64_t MaxBodyLength = 48ull * 1024 * 1024;

    // The send-proxy URI, the service namespace, the manual HTTP proxy and the
    // certificate settings as the network layer has them now.
    NetProxy();
    ~NetProxy() override;
    NetProxy(const NetProxy&) = delete;
    NetProxy& operator=(const NetProxy&) = delete;

    // The calling thread's proxy, made on first use.
    static CountedPointer<NetProxy> instance();
    // Drops the registry's references (at the connection manager's end).
    static void clearInstances();
    // The tunnel step of Request::invoke.
    static void sendThroughProxy(Request& request);

    // Sends the finalised request and, when it expects one, loads the reply into it.
    // SOAP and HTTP failures are 3078 (the fault text, else "Error while getting
    // response"); a result above the message limit 3072; a secure reply, or a secure
    // request to a plain http service (unless allowed), 3113.
    void invoke(Request& request);

    const std::string& endpointUri() const { return m_endpoint; }
    const std::string& action() const { return m_action; }
    bool https() const { return m_https; }

private:
    std::string m_endpoint;
    std::string m_serviceNamespace;
    std::string m_action;
    std::string m_caFile;
    bool m_https = false;
    bool m_allowPlainSecure = false;
    TWString m_proxyHost;
    TWString m_proxyUser;
    TWString m_proxyPassword;
    std::uint16_t m_proxyPort = 0;
    SoapNamespaces m_namespaces;
};

} // namespace TW
