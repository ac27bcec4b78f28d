#include "assets/AssetDescKey.h"

namespace TW {

AssetDescKey::AssetDescKey(const TWString& prefix, const TWString& suffix, std::int16_t type) : type(type)
{
    name = prefix.empty() ? suffix : TWString(prefix + "." + suffix);
}

void AssetDescKey::baseName(TWString& out) const
{
    const std::size_t dot = name.rfind('.');
    out = dot == std::string::npos ? name : TWString(name.substr(0, dot));
}

} // namespace TW
