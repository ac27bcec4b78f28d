#pragma once
// What the visual node tests share: a parent that records what its children
// announce, and a record file that only knows its format version.
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyValue.h"
#include "support/PlainRecordFile.h"

#include <string>
#include <vector>

namespace VisualsTest {
using namespace TW;

// Holds the node under test, active, and keeps the names of the properties its
// descendants announce, in order.
class Announcements : public MGroup {
public:
    explicit Announcements(ISceneGNode* child) : MGroup("parent")
    {
        AddChild(child);
        m_flags |= NodeFlag::Active;
        child->onActiveTraversal(true);
        names.clear(); // what activation announced
    }
    void HandleChildMessage(NodeMessage& message) override
    {
        if (message.code == NodeMessageCode::PropertyChanged && message.values && !message.values->empty())
            names.push_back((*message.values)[0].descriptor->name().c_str());
    }
    std::string joined() const
    {
        std::string out;
        for (const std::string& n : names)
            out += (out.empty() ? "" : " ") + n;
        return out;
    }

    std::vector<std::string> names;
};

using TW::PlainRecordFile;
using TW::copyRecord;

inline const PropertyDescriptor* prop(std::uint32_t id)
{
    return propertyDescriptor(id);
}


} // namespace VisualsTest
