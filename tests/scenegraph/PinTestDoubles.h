#pragma once
// Test doubles of the pin tests: a group whose properties are whatever values
// the test gives it (a compound property takes its values in a row), counting
// what it is set to and announcing each change as nodes do; and helpers that
// make pins and connections.
#include "CommandTestDoubles.h"
#include "foundation/MemStorage.h"
#include "scenegraph/DebugTrace.h"
#include "scenegraph/IPinConnection.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/PropertyIds.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace SceneTest {
using namespace TW;

class ValueNode : public MGroup {
public:
    explicit ValueNode(const char* name) : MGroup(name) { }
    ValueNode(const ValueNode&) = default;
    ISceneGNode* Clone() const override { return new ValueNode(*this); }

    // The node has the property from now on, with these values.
    void hold(std::uint32_t id, std::vector<IVariant> v) { values[id] = std::move(v); }
    IVariant value(std::uint32_t id, std::size_t i = 0) const { return values.at(id).at(i); }

    int GetProperty(const PropertyDescriptor* d, PropertyValueList& list, std::int32_t flags) override
    {
        if (d) {
            auto it = values.find(d->id());
            if (it != values.end()) {
                for (std::size_t i = 0; i < it->second.size(); ++i)
                    list.add(i == 0 ? d : continuationDescriptor(), it->second[i]);
                return static_cast<int>(it->second.size());
            }
        }
        return MGroup::GetProperty(d, list, flags);
    }
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override
    {
        if (cursor != end && cursor->descriptor) {
            auto it = values.find(cursor->descriptor->id());
            if (it != values.end()) {
                const PropertyDescriptor* d = cursor->descriptor;
                std::size_t n = 0;
                for (; n < it->second.size() && cursor != end; ++n, ++cursor)
                    it->second[n] = cursor->value;
                ++sets;
                if (onSet)
                    onSet(*this);
                propertyChanged(d);
                return static_cast<int>(n);
            }
        }
        return MGroup::SetProperty(cursor, end);
    }

    std::map<std::uint32_t, std::vector<IVariant>> values;
    int sets = 0;
    std::function<void(ValueNode&)> onSet;
};

// A pin of the node's package; answers the pin in the package.
inline IPin* addPin(ISceneGNode* node, const char* name, std::uint32_t property,
                    std::uint32_t pflags = PinFlag::In | PinFlag::Out, const char* ndref = nullptr)
{
    IPin pin(atom(name), prop(property), pflags);
    if (ndref)
        pin.setNdref(atom(ndref));
    return node->GetPinPackage()->addPin(pin);
}

// A node whose fresh package holds pins "P0", "P1", ... (all on Visible), with a
// record file whose string table names more of them than there are pins.
struct NumberedPins {
    NumberedPins(const char* nodeName, int nameCount, int pinCount) : names(numbered(nameCount)), node(nodeName)
    {
        package = node.GetPinPackage();
        package->createFromDescriptors(PropertyList());
        for (int i = 0; i < pinCount; ++i)
            addPin(&node, names[static_cast<std::size_t>(i) + 1].c_str(), PropId::Visible);
    }
    // The package written and read into another; true when the read took every byte.
    bool writeAndRead(IPinPackage& into)
    {
        MemStorage out;
        package->Write(file, out);
        MemStorage in(out.buffer(), false);
        into.Read(file, in);
        return in.position() == in.size();
    }
    static std::vector<std::string> numbered(int count)
    {
        std::vector<std::string> out{""};
        for (int i = 0; i < count; ++i)
            out.push_back("P" + std::to_string(i));
        return out;
    }

    ISceneGraphFactory factory;
    std::vector<std::string> names;
    RecordFile file{factory, RecordFormat::Current, names};
    ValueNode node;
    IPinPackage* package = nullptr;
};

// Collects what goes to the debug-trace hook while it lives.
struct TraceCapture {
    std::vector<std::string> lines;
    ScopedInstall<DebugTraceHook> install{&setDebugTraceHook,
                                          [this](const TWString& text) { lines.push_back(text.c_str()); }};
};

} // namespace SceneTest
