#pragma once
// The key by which an asset description is looked up: the asset's name and type,
// and in the extended form a second name. Ordered by name (byte order), then type.
#include "foundation/TWString.h"

#include <cstdint>
#include <set>

namespace TW {

class IAssetDesc;
class IAssetDescVisitor;
class Request;

class AssetDescKey {
public:
    AssetDescKey() = default;
    AssetDescKey(const TWString& name, std::int16_t type) : name(name), type(type) {}
    // prefix + "." + suffix; just the suffix without a prefix, prefix + "." without a suffix.
    AssetDescKey(const TWString& prefix, const TWString& suffix, std::int16_t type);
    AssetDescKey(const AssetDescKey&) = default;
    AssetDescKey& operator=(const AssetDescKey&) = default;
    virtual ~AssetDescKey() = default;

    // The name before its last '.', or the whole name.
    void baseName(TWString& out) const;

    friend bool operator==(const AssetDescKey& a, const AssetDescKey& b)
    {
        return a.name == b.name && a.type == b.type;
    }
    friend bool operator<(const AssetDescKey& a, const AssetDescKey& b)
    {
        const int c = a.name.compare(b.name);
        return c != 0 ? c < 0 : a.type < b.type;
    }

    TWString name;
    std::int16_t type = 0;
};

class AssetDescKeyEx : public AssetDescKey {
public:
    AssetDescKeyEx() = default;
    AssetDescKeyEx(const TWString& name, std::int16_t type) : AssetDescKey(name, type) {}
    // An asset bag (type 2) with a second name.
    AssetDescKeyEx(const TWString& name, const TWString& secondName) : AssetDescKey(name, 2), secondName(secondName)
    {
    }
    AssetDescKeyEx(const AssetDescKeyEx&) = default;
    AssetDescKeyEx& operator=(const AssetDescKeyEx&) = default;

    // A visitor that wants keys is handed this one; one that descends then walks the
    // description found for it (IAssetDesc::Find), when there is one.
    virtual void visit(IAssetDescVisitor& visitor, std::set<const IAssetDesc*>& visited) const;

    friend bool operator==(const AssetDescKeyEx& a, const AssetDescKeyEx& b)
    {
        return static_cast<const AssetDescKey&>(a) == static_cast<const AssetDescKey&>(b) &&
               a.secondName == b.secondName;
    }

    TWString secondName;
};

// Base form: the name as a string, the type as one byte.
Request& operator<<(Request& r, const AssetDescKey& key);
Request& operator>>(Request& r, AssetDescKey& key);
// Extended form: the base form, then the second name.
Request& operator<<(Request& r, const AssetDescKeyEx& key);
Request& operator>>(Request& r, AssetDescKeyEx& key);

} // namespace TW
