#pragma once
// A text form of a whole graph for people and for comparing graphs: one line per
// element, indented by depth, with every field the definition file and the stream
// carry. An element met again shows by name only ("-> ...").
#include "activity/AGNode.h"

namespace TW {

class IActivityGraphDefinition;

TWString dumpAGGraph(const CountedPointer<AGNode>& root);
TWString dumpAGDefinition(const CountedPointer<IActivityGraphDefinition>& definition);

} // namespace TW
