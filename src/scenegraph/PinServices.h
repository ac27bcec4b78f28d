#pragma once
// Pins: named inlets and outlets of a node's properties. The pin package of a
// node is made by the pin subsystem through the factory installed here; without
// one, nodes have no pins and a stored pin package cannot be read.
#include "scenegraph/PropertyValue.h"

#include <cstdint>
#include <memory>

namespace TW {

class INodeRecordFile;
class ISceneGNode;
class Storage;

class IPin {
public:
    virtual ~IPin() = default;
    // The descriptor the name stands for (the pin's own for the pin's name).
    virtual const PropertyDescriptor* descriptorFor(NameAtom name) = 0;
    // Appends the pin's current values; answers how many (0 on failure).
    virtual int getValues(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags) = 0;
    // Takes values from the cursor; answers how many.
    virtual int setValues(PropertyValueIter& cursor, PropertyValueIter end) = 0;
};

class IPinPackage {
public:
    virtual ~IPinPackage() = default;
    // The stored form inside the node record, pin names through the file's string table.
    virtual void read(INodeRecordFile& file, Storage& storage) = 0;
    virtual void write(INodeRecordFile& file, Storage& storage) const = 0;
    virtual bool registerStrings(INodeRecordFile& file) = 0;
    // Brings the package up to date for its node; called whenever it is fetched.
    virtual void refresh(ISceneGNode* node) = 0;
    // Dotted names reach other nodes' pins.
    virtual IPin* FindPin(NameAtom name) = 0;
    // Clears the pins' run-time state (the node was deactivated).
    virtual void reset(bool keep) = 0;
    // The pins bound to the origin's changed property take the values; with
    // onlyWhenBound, nothing happens unless such a pin belongs to this package.
    virtual void updateBoundPins(ISceneGNode* origin, const PropertyValueList& values, bool onlyWhenBound) = 0;
    // The node whose properties the package stands for.
    virtual ISceneGNode* node() const = 0;
};

class IPinPackageFactory {
public:
    virtual ~IPinPackageFactory() = default;
    // Empty, to be filled by reading.
    virtual std::unique_ptr<IPinPackage> createEmpty(ISceneGNode* node) = 0;
    // A copy of another node's package for a copied node.
    virtual std::unique_ptr<IPinPackage> createCopy(const IPinPackage& source, ISceneGNode* node) = 0;
    // From the pin definitions of the node's class.
    virtual std::unique_ptr<IPinPackage> createForClass(ISceneGNode* node) = 0;
};

// Null until the pin subsystem installs its factory.
IPinPackageFactory* pinPackageFactory();
// Returns the one installed before (install with ScopedInstall).
IPinPackageFactory* setPinPackageFactory(IPinPackageFactory* factory);

} // namespace TW
