#pragma once
// The client of the download service: one request per call on the service's connection.
#include "assets/FileRef.h"
#include "distribution/DownloadTypes.h"
#include "net/IClient.h"

#include <cstdint>
#include <vector>

namespace TW {

class DownloadClient : public IClient {
public:
    explicit DownloadClient(const TWString& serviceName, std::int32_t pageSize = 0x10000);

    std::int32_t pageSize() const { return m_pageSize; }
    void setPageSize(std::int32_t pageSize) { m_pageSize = pageSize; }

    // The first page into page; the token to go on with (0: nothing more).
    std::uint32_t prepare(const std::vector<FileRef>& files, const TWString& storeName, std::uint32_t share,
                          bool validate, std::int32_t runtimeVersion, FileDataList& page);
    bool getNext(std::uint32_t token, FileDataList& page);
    void cancel(std::uint32_t token);
    // Versions and sizes filled in; true when every file was found.
    bool dir(std::vector<FileRef>& files, const TWString& storeName);
    bool publish(const FileDataList& list);
    std::int32_t publishingIncrement();

    // Seconds a getNext may take for the page size.
    static int getNextTimeout(std::int32_t pageSize);

private:
    std::int32_t m_pageSize;
};

} // namespace TW
