/*
 * Joins and splits the dotted names of asset keys, and leads a visitor from a key to the
 * description found for it.
 */
#include "assets/AssetDescKey.h"
#include "assets/IAssetDesc.h"

namespace TW {

AssetDescKey::AssetDescKey(const TWString& prefix, const TWString& suffix, std::int16_t type) : type(type)
{
    name = prefix.empty() ? suffix : TWString(prefix + "." + suffix);
}

void AssetDescKey::baseName(TWString& out) const
{
    // The last dot counts: "a.b.c" gives "a.b", and ".c" gives an empty name.
    const std::size_t dot = name.rfind('.');
    out = dot == std::string::npos ? name : TWString(name.substr(0, dot));
}

void AssetDescKeyEx::visit(IAssetDescVisitor& visitor, std::set<const IAssetDesc*>& visited) const
{
    if (visitor.wantsKeys())
        visitor.visitKey(*this);
    if (!visitor.descend())
        return;
    if (const IAssetDesc::DescPtr desc = IAssetDesc::Find(*this))
        desc->visit(visitor, visited);
}

} // namespace TW
