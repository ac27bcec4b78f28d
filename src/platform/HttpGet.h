#pragma once
// HTTP GET of files over libcurl, for the HTTP store: one session (one easy handle,
// its connections reused) per worker, requests by path under an origin, resumed
// downloads by Range, https checked against a CA file or the system's store, an
// optional manual proxy. Environment proxies are never used.
#include <cstdint>
#include <memory>
#include <string>

namespace TW::Platform {

struct HttpSettings {
    // PEM file of the trusted authorities; empty: the system's store.
    std::string caFile;
    // A manual proxy ("host" and "port"; user and password when not empty);
    // otherwise requests go direct.
    bool manualProxy = false;
    std::string proxyHost;
    int proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;
    std::string agent = "tarnwick (Linux)";
    long connectTimeoutSeconds = 30;
    // A transfer that moves no byte for this long fails.
    long stallSeconds = 60;
};

// The head of a response as the receiver sees it.
struct HttpResponse {
    long status = 0;
    // Bytes of the whole file: a 200's Content-Length, the total of a 206's
    // Content-Range; -1 when the response does not say.
    std::int64_t length = -1;
    // Where the body starts in the file: 0, or the first byte of a 206's range.
    std::int64_t bodyOffset = 0;
};

class HttpReceiver {
public:
    virtual ~HttpReceiver() = default;
    // Once per request, when the head is in; false stops the transfer.
    virtual bool head(const HttpResponse& response) = 0;
    // The body in order; false stops the transfer.
    virtual bool body(const char* data, std::size_t size) = 0;
    // Asked now and then during the transfer; false stops it.
    virtual bool keepGoing() { return true; }
};

enum class HttpResult {
    Done,       // the response came whole (any status)
    Stopped,    // the receiver stopped it
    NoResponse, // no head came: no connection, TLS refused, nothing answered
    Broken,     // the head came, the body did not come whole
};

class HttpSession {
public:
    explicit HttpSession(const HttpSettings& settings);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // GET origin + path ("http://host:port" and "/a/b"; the path is escaped here).
    // from > 0 asks for the bytes from there on; noCache asks caches to revalidate.
    // error receives libcurl's text on failure.
    HttpResult get(const std::string& origin, const std::string& path, std::uint64_t from, bool noCache,
                   HttpReceiver& receiver, std::string& error);

    // The URL of the last request, as sent.
    const std::string& lastUrl() const { return m_lastUrl; }

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
    HttpSettings m_settings;
    std::string m_lastUrl;
};

// A URL split into its parts, the path with its %-escapes decoded; the port is the
// scheme's when the URL names none. False when it is no http or https URL.
struct HttpUrl {
    std::string scheme;
    std::string host;
    int port = 0;
    std::string path;
    // scheme://host:port
    std::string origin() const;
};
bool parseHttpUrl(const std::string& url, HttpUrl& out);

} // namespace TW::Platform
