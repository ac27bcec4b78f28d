/*
 * Fetches a file over HTTP or HTTPS with a libcurl that is loaded at run time, and splits URLs
 * with the same library. A session sets its lasting options once in the constructor; get() then
 * sets those that vary, resets the per-request state and runs the transfer on the calling thread.
 * During it libcurl calls back into the Handle, which collects the headers, passes the head to the
 * receiver before the first body bytes, and asks it whether to go on. The stopped and headSent
 * flags then tell get() how a failed transfer is to be reported.
 */
#include "platform/HttpGet.h"

#include <curl/curl.h>

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace TW::Platform {

namespace {

// libcurl is loaded at the first request, not with the program: with the libraries it
// brings (TLS, Kerberos, LDAP, SSH, IDN: some twenty) it would be a fifth of what the
// program loads before its splash can show.
constexpr const char* kCurlLibrary = "libcurl.so.4";

// decltype takes the exact signatures from the curl header without calling the functions, so the
// program needs no link to the library.
struct Curl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_set) url_set = nullptr;
    decltype(&curl_url_get) url_get = nullptr;
    decltype(&curl_url_cleanup) url_cleanup = nullptr;
    decltype(&curl_free) free = nullptr;
    // Why it could not be loaded.
    std::string failure;
};

// The library, loaded and initialised once (kept to the process's end); null when it cannot be.
const Curl* curlLibrary(std::string* why = nullptr)
{
    static Curl api;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* error = ::dlerror();
            api.failure = error ? error : std::string(kCurlLibrary) + " could not be loaded";
            return;
        }
        bool found = true;
        const auto bind = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
            // Only the first missing name is kept as the reason.
            if (!function && found) {
                found = false;
                api.failure = std::string(kCurlLibrary) + " has no " + name;
            }
        };
        bind(api.global_init, "curl_global_init");
        bind(api.easy_init, "curl_easy_init");
        bind(api.easy_setopt, "curl_easy_setopt");
        bind(api.easy_perform, "curl_easy_perform");
        bind(api.easy_cleanup, "curl_easy_cleanup");
        bind(api.easy_strerror, "curl_easy_strerror");
        bind(api.slist_append, "curl_slist_append");
        bind(api.slist_free_all, "curl_slist_free_all");
        bind(api.url, "curl_url");
        bind(api.url_set, "curl_url_set");
        bind(api.url_get, "curl_url_get");
        bind(api.url_cleanup, "curl_url_cleanup");
        bind(api.free, "curl_free");
        // Leaves before the first call through these pointers, since one of them may be null. A
        // library lacking a single function is refused as a whole.
        if (!found)
            return;
        if (const CURLcode code = api.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
            api.failure = std::string("libcurl could not be initialised: ") + api.easy_strerror(code);
            return;
        }
        loaded = true;
    });
    if (!loaded && why)
        *why = api.failure;
    return loaded ? &api : nullptr;
}

// Case-insensitive test of a header name at the start of a line.
bool headerIs(const std::string& line, const char* name, std::string& value)
{
    const std::size_t n = std::strlen(name);
    if (line.size() <= n || line[n] != ':' || ::strncasecmp(line.data(), name, n) != 0)
        return false;
    std::size_t start = n + 1;
    std::size_t end = line.size();
    while (start < end && (line[start] == ' ' || line[start] == '\t'))
        ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(line[end - 1])))
        --end;
    value = line.substr(start, end - start);
    return true;
}

// A decimal number of at most 18 digits filling the text; -1 otherwise.
std::int64_t parseLength(const std::string& text)
{
    if (text.empty() || text.size() > 18)
        return -1;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "bytes first-last/total": first and total (-1 for '*'); false when malformed.
bool parseContentRange(const std::string& text, std::int64_t& first, std::int64_t& total)
{
    if (text.compare(0, 6, "bytes ") != 0)
        return false;
    const std::size_t dash = text.find('-', 6);
    const std::size_t slash = text.find('/', 6);
    // A dash after the slash would make the length taken below negative.
    if (dash == std::string::npos || slash == std::string::npos || dash > slash)
        return false;
    first = parseLength(text.substr(6, dash - 6));
    const std::int64_t last = parseLength(text.substr(dash + 1, slash - dash - 1));
    const std::string totalText = text.substr(slash + 1);
    total = totalText == "*" ? -1 : parseLength(totalText);
    if (first < 0 || last < first || (totalText != "*" && (total < 0 || last >= total)))
        return false;
    return true;
}

} // namespace

// Holds the easy handle and what the callbacks need. libcurl is given this object's address, so it
// must stay in place as long as the easy handle lives.
struct HttpSession::Handle {
    const Curl* api = nullptr;
    std::string failure;
    CURL* curl = nullptr;
    curl_slist* noCacheHeaders = nullptr;
    // Per request.
    HttpReceiver* receiver = nullptr;
    HttpResponse response;
    long status = 0;
    std::int64_t contentLength = -1;
    std::string contentRange;
    bool headSent = false;
    bool stopped = false;

    // curl_easy_setopt is variadic and converts nothing: the argument must already have the type
    // the option expects, which is why numbers are written as 1L and not 1.
    template <typename T>
    void setopt(CURLoption option, T value) const
    {
        api->easy_setopt(curl, option, value);
    }

    ~Handle()
    {
        // Without the library nothing was created, and there is no function to free it with.
        if (!api)
            return;
        if (curl)
            api->easy_cleanup(curl);
        // Freed after the easy handle, which may still refer to the list; a null list is accepted.
        api->slist_free_all(noCacheHeaders);
    }

    // Clears what the last request left but keeps the easy handle and its options. The receiver is
    // borrowed and must live until the transfer ends.
    void reset(HttpReceiver& r)
    {
        receiver = &r;
        response = HttpResponse();
        status = 0;
        contentLength = -1;
        contentRange.clear();
        headSent = false;
        stopped = false;
    }

    // The head as the receiver sees it; false when it stops the transfer.
    bool sendHead()
    {
        // Set before the receiver is called, so a request delivers its head at most once, even if
        // refused.
        headSent = true;
        response.status = status;
        response.length = contentLength;
        response.bodyOffset = 0;
        if (status == 206) {
            std::int64_t first = 0;
            std::int64_t total = -1;
            if (!parseContentRange(contentRange, first, total)) {
                // A part we cannot place is no use.
                stopped = true;
                return false;
            }
            response.bodyOffset = first;
            // Content-Length counts only the part sent. For "bytes 500-999/1000" it is 500, so the
            // total of 1000 replaces it, or -1 when the server gives '*'.
            response.length = total;
        }
        if (!receiver->head(response)) {
            stopped = true;
            return false;
        }
        return true;
    }

    // libcurl passes one header line at a time, without a terminating zero, hence the copy into a
    // string. Nothing goes to the receiver yet, because another head may still follow.
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto* h = static_cast<Handle*>(self);
        const std::size_t n = size * count;
        const std::string line(data, n);
        if (line.compare(0, 5, "HTTP/") == 0) {
            // A new head (after an interim one): start over.
            h->contentLength = -1;
            h->contentRange.clear();
            const std::size_t space = line.find(' ');
            // In "HTTP/1.1 200 OK" the number starts after the first space and strtol stops at the
            // next one. A line without a space gives status 0.
            h->status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
            return n;
        }
        std::string value;
        if (headerIs(line, "Content-Length", value))
            h->contentLength = parseLength(value);
        else if (headerIs(line, "Content-Range", value))
            h->contentRange = value;
        return n;
    }

    // Answering fewer bytes than were offered makes libcurl abort with a write error; the stopped
    // flag marks that error as the receiver's wish. The head goes out with the first chunk, when
    // the headers are complete.
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto* h = static_cast<Handle*>(self);
        const std::size_t n = size * count;
        if (!h->headSent && !h->sendHead())
            return 0;
        if (n != 0 && !h->receiver->body(data, n)) {
            h->stopped = true;
            return 0;
        }
        return n;
    }

    // libcurl also calls this while no data arrives, so the receiver can end a transfer that is
    // waiting. A nonzero answer aborts it.
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* h = static_cast<Handle*>(self);
        if (h->receiver->keepGoing())
            return 0;
        h->stopped = true;
        return 1;
    }
};

// Sets up what all requests of the session share. If the library or the easy handle cannot be had,
// curl stays null and get() reports it.
HttpSession::HttpSession(const HttpSettings& settings) : m_handle(std::make_unique<Handle>()), m_settings(settings)
{
    const Curl* api = curlLibrary(&m_handle->failure);
    m_handle->api = api;
    if (!api)
        return;
    CURL* c = api->easy_init();
    m_handle->curl = c;
    if (!c)
        return;
    m_handle->noCacheHeaders = api->slist_append(nullptr, "Cache-Control: no-cache");
    const Handle& h = *m_handle;
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process and
    // its other threads.
    h.setopt(CURLOPT_NOSIGNAL, 1L);
    h.setopt(CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed; its 3xx status reaches the receiver like any other.
    h.setopt(CURLOPT_FOLLOWLOCATION, 0L);
    h.setopt(CURLOPT_USERAGENT, m_settings.agent.c_str());
    h.setopt(CURLOPT_CONNECTTIMEOUT, m_settings.connectTimeoutSeconds);
    // Less than one byte a second for stallSeconds ends the transfer. No limit is set on the total
    // time, so a slow but steady download can finish.
    h.setopt(CURLOPT_LOW_SPEED_LIMIT, 1L);
    h.setopt(CURLOPT_LOW_SPEED_TIME, m_settings.stallSeconds);
    h.setopt(CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate match the host name, beside the check of its chain
    // above.
    h.setopt(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_settings.caFile.empty())
        h.setopt(CURLOPT_CAINFO, m_settings.caFile.c_str());
    if (m_settings.manualProxy && !m_settings.proxyHost.empty()) {
        const std::string proxy = "http://" + m_settings.proxyHost + ":" + std::to_string(m_settings.proxyPort);
        // libcurl copies string options, so this local string may go away afterwards.
        h.setopt(CURLOPT_PROXY, proxy.c_str());
        if (!m_settings.proxyUser.empty())
            h.setopt(CURLOPT_PROXYUSERNAME, m_settings.proxyUser.c_str());
        if (!m_settings.proxyPassword.empty())
            h.setopt(CURLOPT_PROXYPASSWORD, m_settings.proxyPassword.c_str());
        // Otherwise onHeader would also see the proxy's reply to CONNECT and take it for a head
        // from the server.
        h.setopt(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    } else {
        // Not even the environment's proxy.
        h.setopt(CURLOPT_PROXY, "");
    }
    h.setopt(CURLOPT_HEADERFUNCTION, &Handle::onHeader);
    h.setopt(CURLOPT_HEADERDATA, m_handle.get());
    h.setopt(CURLOPT_WRITEFUNCTION, &Handle::onBody);
    h.setopt(CURLOPT_WRITEDATA, m_handle.get());
    h.setopt(CURLOPT_XFERINFOFUNCTION, &Handle::onProgress);
    h.setopt(CURLOPT_XFERINFODATA, m_handle.get());
    // Progress calls are off by default; without this onProgress would not run and keepGoing()
    // would not be asked.
    h.setopt(CURLOPT_NOPROGRESS, 0L);
}

// Defined here because destroying the unique_ptr needs the complete Handle.
HttpSession::~HttpSession() = default;

HttpResult HttpSession::get(const std::string& origin, const std::string& path, std::uint64_t from, bool noCache,
                            HttpReceiver& receiver, std::string& error)
{
    CURL* c = m_handle->curl;
    if (!c) {
        error = m_handle->failure.empty() ? "no libcurl handle" : m_handle->failure;
        return HttpResult::NoResponse;
    }
    const Curl& api = *m_handle->api;
    const Handle& h = *m_handle;
    CURLU* url = api.url();
    char* full = nullptr;
    const std::string absolutePath = path.empty() || path[0] != '/' ? "/" + path : path;
    const bool built = url && api.url_set(url, CURLUPART_URL, origin.c_str(), 0) == CURLUE_OK &&
        api.url_set(url, CURLUPART_PATH, absolutePath.c_str(), CURLU_URLENCODE) == CURLUE_OK &&
        api.url_get(url, CURLUPART_URL, &full, 0) == CURLUE_OK;
    // Kept even when building fails, then as the plain joined text. It must be copied before full
    // is freed.
    m_lastUrl = built ? full : origin + absolutePath;
    api.free(full);
    api.url_cleanup(url);
    if (!built) {
        error = "cannot make a URL of " + origin + " and " + path;
        return HttpResult::NoResponse;
    }
    h.setopt(CURLOPT_URL, m_lastUrl.c_str());
    h.setopt(CURLOPT_HTTPGET, 1L);
    // Options stay on the handle between requests, so the header list and the range are set each
    // time, with null to clear those of the request before.
    h.setopt(CURLOPT_HTTPHEADER, noCache ? m_handle->noCacheHeaders : nullptr);
    const std::string range = std::to_string(from) + "-";
    // From 500 the range is "500-", meaning up to the end. From 0 no range is sent, so the whole
    // file is asked for.
    h.setopt(CURLOPT_RANGE, from > 0 ? range.c_str() : nullptr);
    m_handle->reset(receiver);
    const CURLcode code = api.easy_perform(c);
    if (code == CURLE_OK) {
        // A response without a body never reaches onBody, so its head is delivered here. That can
        // still stop the request, for instance on a 206 with an unusable range.
        if (!m_handle->headSent && !m_handle->sendHead())
            return HttpResult::Stopped;
        return HttpResult::Done;
    }
    // Tested before the error code, because a stop by the receiver also comes back from libcurl as
    // an error. The error text is left unchanged in this case.
    if (m_handle->stopped)
        return HttpResult::Stopped;
    error = api.easy_strerror(code);
    // Broken means the receiver already has the head and perhaps some data. If the connection
    // fails after the headers but before any body, the receiver has heard nothing and the answer
    // is NoResponse.
    return m_handle->headSent ? HttpResult::Broken : HttpResult::NoResponse;
}

std::string HttpUrl::origin() const
{
    return scheme + "://" + host + ":" + std::to_string(port);
}

bool parseHttpUrl(const std::string& text, HttpUrl& out)
{
    const Curl* api = curlLibrary();
    CURLU* url = api ? api->url() : nullptr;
    if (!url)
        return false;
    bool ok = api->url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
    const auto part = [&](CURLUPart which, unsigned flags, std::string& into) {
        char* value = nullptr;
        // After one failure the remaining parts are skipped, so a single test of ok after the
        // cleanup covers them all.
        if (!ok || api->url_get(url, which, &value, flags) != CURLUE_OK) {
            ok = false;
            return;
        }
        into = value;
        api->free(value);
    };
    HttpUrl parsed;
    std::string port;
    part(CURLUPART_SCHEME, 0, parsed.scheme);
    part(CURLUPART_HOST, 0, parsed.host);
    part(CURLUPART_PORT, CURLU_DEFAULT_PORT, port);
    // Decoded because get() encodes the path it is given; a path left encoded would be encoded
    // twice.
    part(CURLUPART_PATH, CURLU_URLDECODE, parsed.path);
    api->url_cleanup(url);
    if (!ok || (parsed.scheme != "http" && parsed.scheme != "https"))
        return false;
    parsed.port = std::atoi(port.c_str());
    if (parsed.port <= 0 || parsed.port > 65535)
        return false;
    // No trailing '/', so that the pattern's own '/' joins it to the file.
    while (!parsed.path.empty() && parsed.path.back() == '/')
        parsed.path.pop_back();
    out = parsed;
    return true;
}

} // namespace TW::Platform
