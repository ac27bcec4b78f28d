#include "supervisor/Supervisor.h"

namespace TW {

bool CSupervisor::ResolveWithValues(const TWString& path, AGData& data, AGNodeList& values,
                                    CountedPointer<AGNode>& node)
{
    // A deferred graph on the way is only requested: this serves predictions.
    std::vector<CountedPointer<AGNode>> graphs;
    CountedPointer<AGNode> found;
    if (!ResolveActivity(path, graphs, found, false)) {
        node = {};
        return false;
    }
    for (const CountedPointer<AGNode>& graph : graphs)
        graph->ApplyValues(data, false, values);
    node = found;
    return true;
}

} // namespace TW
