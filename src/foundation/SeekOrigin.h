#pragma once

namespace TW {

// Where a seek counts from. Note the order: 1 is the end and 2 the current position.
enum class SeekOrigin : int { Begin = 0, End = 1, Current = 2 };

} // namespace TW
