#include "wire/RequestRecords.h"

namespace TW {

Request& operator<<(Request& r, const FileVer& v)
{
    return r << v.name << v.first << v.second;
}

Request& operator>>(Request& r, FileVer& v)
{
    return r >> v.name >> v.first >> v.second;
}

Request& operator<<(Request& r, const FileVerData& v)
{
    return r << static_cast<const FileVer&>(v) << v.third << v.data;
}

Request& operator>>(Request& r, FileVerData& v)
{
    return r >> static_cast<FileVer&>(v) >> v.third >> v.data;
}

Request& operator<<(Request& r, const NumberedName& v)
{
    return r << v.number << v.name;
}

Request& operator>>(Request& r, NumberedName& v)
{
    return r >> v.number >> v.name;
}

} // namespace TW
