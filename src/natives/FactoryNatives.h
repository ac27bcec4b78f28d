#pragma once
// The natives of numeric and path factories and of connectors:
// com.tarnwick.FactoryNumeric, FactoryPath2d, Connector.
#include "ovo/NativeBindingTable.h"

namespace TW {

// FactoryNumeric and FactoryPath2d.
void bindFactoryNatives(NativeBindingTable& table);
// Connector.
void bindConnectorNatives(NativeBindingTable& table);

} // namespace TW
