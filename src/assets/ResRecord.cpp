/*
 * Gives each record a byte storage of its own, created in every constructor, so m_data is never
 * null and the accessors dereference it without a check.
 */
#include "assets/ResRecord.h"

#include "foundation/MemStorage.h"

namespace TW {

ResRecord::ResRecord() : m_data(std::make_unique<MemStorage>(true)) {}

ResRecord::ResRecord(const ResRef& r) : ref(r), m_data(std::make_unique<MemStorage>(true)) {}

ResRecord::ResRecord(const ResRecord& o) : ref(o.ref), depends(o.depends), m_data(std::make_unique<MemStorage>(*o.m_data))
{
}

ResRecord& ResRecord::operator=(const ResRecord& o)
{
    // Assignment writes into the existing storage object, so references obtained earlier from
    // data() stay valid.
    if (this != &o) {
        ref = o.ref;
        depends = o.depends;
        *m_data = *o.m_data;
    }
    return *this;
}

ResRecord::~ResRecord() = default;

void ResRecord::set(const std::string& bytes, const ResRef& r, const DependSet& d)
{
    m_data->setBuffer(bytes, false);
    ref = r;
    depends = d;
}

const std::string& ResRecord::bytes() const
{
    return m_data->buffer();
}

} // namespace TW
