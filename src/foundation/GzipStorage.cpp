/*
 * Picks a Crypto++ filter from the direction of the inner stream and hands it to the XStorage
 * base. Errors while building the filter are logged and leave as IException LibraryFailure.
 */
#include "foundation/GzipStorage.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/StorageLog.h"

#include <cryptopp/gzip.h>

namespace TW {

namespace {

std::unique_ptr<CryptoPP::BufferedTransformation> gzipFilter(Storage* inner, int level)
{
    // A null inner stream counts as reading and gets a Gunzip, for which the level is ignored.
    const bool compress = inner && inner->isWriting();
    const char* kind = compress ? "Gzip" : "Gunzip";
    try {
        if (compress)
            return std::make_unique<CryptoPP::Gzip>(nullptr, static_cast<unsigned>(level), 15u, true);
        return std::make_unique<CryptoPP::Gunzip>();
    } catch (const CryptoPP::Exception& e) {
        logStreamSite(LogLevel::Error, "Crypto", "GzipStorage", "GzipStorage", "GzipStorage", 46,
                      [&](StringStream& s) { s << "Mommy! Caught " << e.what() << " on " << kind; });
        throw IException(ErrorCode::LibraryFailure, e.what());
    } catch (...) {
        // Reached by exceptions that are not Crypto++'s own, such as std::bad_alloc.
        logStreamSite(LogLevel::Error, "Crypto", "GzipStorage", "GzipStorage", "GzipStorage", 53,
                      [&](StringStream& s) { s << "Mommy! Caught unknown exception on " << kind; });
        throw IException(ErrorCode::LibraryFailure, "Unknown exception from CryptoPP");
    }
}

} // namespace

// The filter is built before the base class, so a refused level throws before any XStorage exists.
GzipStorage::GzipStorage(Storage* inner, int level) : XStorage(inner, gzipFilter(inner, level)) {}

GzipStorage::~GzipStorage() = default;

} // namespace TW
