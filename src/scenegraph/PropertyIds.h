#pragma once
// Named property ids. Descriptors that share a name text get identifiers
// qualified by their owner (LocationX is "X" of Location, InsetsLeft is "Left"
// of Insets).
#include <cstdint>

namespace TW::PropId {

#define TW_PROPERTY(id, ident, ...) inline constexpr std::uint32_t ident = id;
#include "scenegraph/PropertyTable.inc"
#undef TW_PROPERTY

} // namespace TW::PropId
