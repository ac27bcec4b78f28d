/*
 * Gives nodes pin packages that a test can fill and inspect. The factory installs itself and from
 * then on makes the packages, empty or as copies; a package owns its pins and notes the refreshes,
 * resets and updates it is asked for. Storing a package keeps the pin names alone, so held values
 * and descriptors do not come back from a file.
 */
#pragma once
// Pin packages for tests: named pins whose stored form is the count and the
// names' string indexes, and the factory that makes them, installed while it lives.
#include "foundation/IException.h"
#include "foundation/MNotificationSender.h"
#include "foundation/Storage.h"
#include "scenegraph/IAudioTrackBase.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeClassRegistry.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PinServices.h"
#include "scenegraph/SceneServices.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include "foundation/ScopedInstall.h"
#include "scenegraph/PropertyDescriptor.h"

namespace SceneTest {
using namespace TW;

// Pins: a package of named pins whose stored form is the count and the names' string indexes.
class TestPin : public IPin {
public:
    explicit TestPin(const PropertyDescriptor* d) : descriptor(d) {}
    const PropertyDescriptor* descriptorFor(NameAtom) override { return descriptor; }
    // The values are listed under the descriptor passed in, not the pin's own, and are added after
    // what the list already has.
    int getValues(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t) override
    {
        for (const IVariant& v : held)
            values.add(d, v);
        return static_cast<int>(held.size());
    }
    // Replaces all held values with the rest of the range. The cursor is the caller's own, so it
    // stands at the end afterwards; an empty range leaves the pin empty and returns 0.
    int setValues(PropertyValueIter& cursor, PropertyValueIter end) override
    {
        held.clear();
        int n = 0;
        for (; cursor != end; ++cursor, ++n)
            held.push_back(cursor->value);
        return n;
    }
    const PropertyDescriptor* descriptor;
    std::vector<IVariant> held;
};

class TestPinPackage : public IPinPackage {
public:
    explicit TestPinPackage(ISceneGNode* node) : m_node(node) {}
    void read(INodeRecordFile& file, Storage& storage) override
    {
        // Must mirror write: the count, then one string index for each name. Two pins whose names
        // have indexes 5 and 9 are stored as 2, 5, 9. Pins already in the package stay, and the
        // new ones go after them with a null descriptor.
        const std::uint32_t n = storage.readCompactUInt();
        for (std::uint32_t i = 0; i < n; ++i)
            addPin(file.stringAt(storage.readCompactUInt()));
    }
    void write(INodeRecordFile& file, Storage& storage) const override
    {
        storage.writeCompactUInt(static_cast<std::uint32_t>(pins.size()));
        for (const auto& [name, pin] : pins)
            storage.writeCompactUInt(file.indexOfString(name));

    }
    bool registerStrings(INodeRecordFile& file) override
    {
        // Only indexes go into the stored form, so the names themselves have to reach the file's
        // string table through here.
        for (const auto& [name, pin] : pins)
            file.addString(name);
        return true;
    }
    void refresh(ISceneGNode*) override { ++refreshes; }
    IPin* FindPin(NameAtom name) override
    {
        // Names are not checked for duplicates when pins are added; of two equal ones the first is
        // found.
        for (const auto& [pinName, pin] : pins)
            if (pinName == name)
                return pin.get();
        return nullptr;
    }
    void reset(bool) override { ++resets; }
    void updateBoundPins(ISceneGNode* origin, const PropertyValueList& values, bool onlyWhenBound) override
    {
        // Just the id of the first value is kept, with 0 standing for an empty list.
        updates.push_back({origin, values.empty() ? 0u : values[0].id(), onlyWhenBound});
    }
    ISceneGNode* node() const override { return m_node; }

    TestPin* addPin(NameAtom name, const PropertyDescriptor* d = nullptr)
    {
        pins.emplace_back(name, std::make_unique<TestPin>(d));
        // The pin lives on the heap, so this pointer stays good when the vector grows and moves
        // its entries.
        return pins.back().second.get();
    }

    struct Update {
        ISceneGNode* origin;
        std::uint32_t id;
        bool onlyWhenBound;
    };
    // In the order the pins were added.
    std::vector<std::pair<NameAtom, std::unique_ptr<TestPin>>> pins;
    std::vector<Update> updates;
    int refreshes = 0;
    int resets = 0;

private:
    ISceneGNode* m_node;
};

class TestPinFactory : public IPinPackageFactory {
public:
    std::unique_ptr<IPinPackage> createEmpty(ISceneGNode* node) override
    {
        return std::make_unique<TestPinPackage>(node);
    }
    std::unique_ptr<IPinPackage> createCopy(const IPinPackage& source, ISceneGNode* node) override
    {
        auto copy = std::make_unique<TestPinPackage>(node);
        // The cast relies on the source being a package of this type. Each pin is made anew with
        // its own copy of the values but shares the descriptor; the counters and the update list
        // start out empty.
        for (const auto& [name, pin] : static_cast<const TestPinPackage&>(source).pins)
            copy->addPin(name, pin->descriptor)->held = pin->held;
        return copy;
    }
    std::unique_ptr<IPinPackage> createForClass(ISceneGNode* node) override
    {
        return std::make_unique<TestPinPackage>(node);
    }

private:
    ScopedInstall<IPinPackageFactory*> m_install{&setPinPackageFactory, this};
};

} // namespace SceneTest
