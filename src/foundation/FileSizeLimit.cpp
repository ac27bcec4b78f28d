/*
 * Lets a size up to and including the limit pass, and throws FileTooLarge, naming the file and
 * both numbers, from one byte beyond it.
 */
#include "foundation/FileSizeLimit.h"

#include "foundation/IException.h"

#include <string>

namespace TW {

void checkFileSize(std::uint64_t size, std::uint64_t limit, const char* kind, const TWString& name)
{
    if (size <= limit)
        return;
    throw IException(ErrorCode::FileTooLarge, name + " has " + std::to_string(size) + " bytes, more than a " + kind +
                                                  " can use (" + std::to_string(limit) + ")");
}

} // namespace TW
