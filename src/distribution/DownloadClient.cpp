/*
 * Turns calls on the download service into single requests: a call builds a named request, streams
 * its arguments in, invokes it and reads the reply out in a fixed order. A download starts with
 * prepare, which gives a first page and a token, and goes on with getNext on that token while it
 * answers true; cancel takes the same token. The page size is sent in prepare, and after that it
 * only sets how long getNext waits.
 */
#include "distribution/DownloadClient.h"

#include "wire/Request.h"

namespace TW {

namespace {

// Sends the request, waiting for the reply with the connection locked.
void invokeDownload(Request& r, int timeoutSeconds)
{
    // Zero keeps the timeout the request already has, as cancel and publishingIncrement ask for.
    if (timeoutSeconds != 0)
        r.setTimeout(timeoutSeconds);
    r.invoke(true, true);
}

} // namespace

DownloadClient::DownloadClient(const TWString& serviceName, std::int32_t pageSize)
    : IClient(serviceName, "Download"), m_pageSize(pageSize)
{
}

int DownloadClient::getNextTimeout(std::int32_t pageSize)
{
    // Whole kibibytes times 15: 65536 bytes give 64 * 15 = 960 seconds, 5120 give 75, and smaller
    // pages get a flat 60.
    return pageSize < 5120 ? 60 : pageSize / 1024 * 15;
}

std::uint32_t DownloadClient::prepare(const std::vector<FileRef>& files, const TWString& storeName,
                                      std::uint32_t share, bool validate, std::int32_t runtimeVersion,
                                      FileDataList& page)
{
    const auto r = createRequest("prepare");
    *r << files << m_pageSize << std::string_view(storeName) << share << validate << runtimeVersion;
    invokeDownload(*r, 1200);
    std::int32_t token = 0;
    *r >> page >> token;
    return static_cast<std::uint32_t>(token);
}

bool DownloadClient::getNext(std::uint32_t token, FileDataList& page)
{
    const auto r = createRequest("getNext");
    *r << static_cast<std::int32_t>(token);
    invokeDownload(*r, getNextTimeout(m_pageSize));
    bool more = false;
    *r >> page >> more;
    return more;
}

void DownloadClient::cancel(std::uint32_t token)
{
    const auto r = createRequest("cancel");
    *r << static_cast<std::int32_t>(token);
    invokeDownload(*r, 0);
}

bool DownloadClient::dir(std::vector<FileRef>& files, const TWString& storeName)
{
    const auto r = createRequest("dir");
    *r << files << std::string_view(storeName);
    invokeDownload(*r, 720);
    bool allFound = false;
    *r >> allFound >> files;
    return allFound;
}

bool DownloadClient::publish(const FileDataList& list)
{
    const auto r = createRequest("publish");
    *r << list;
    invokeDownload(*r, -1);
    bool published = false;
    *r >> published;
    return published;
}

std::int32_t DownloadClient::publishingIncrement()
{
    const auto r = createRequest("publishingIncrement");
    invokeDownload(*r, 0);
    std::int32_t increment = 0;
    *r >> increment;
    return increment;
}

} // namespace TW
