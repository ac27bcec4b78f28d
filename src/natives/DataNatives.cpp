#include "natives/DataNatives.h"

#include "activity/AGData.h"
#include "foundation/AppLog.h"
#include "foundation/IPath.h"
#include "ovo/Interpreter.h"
#include "ovo/NativeSupport.h"
#include "supervisor/Supervisor.h"

#include <memory>
#include <vector>

namespace TW {

namespace {

using DataKind = NativeHandleTable::Kind;

// What a data handle names: a user's activity data as long as that user's
// Supervisor holds it. The reference kept only tells that data from a later one
// (no other data can take its address); it is never used once the Supervisor let go.
struct DataHandle {
    std::int32_t oid = 0;
    CountedPointer<AGData> held;

    CountedPointer<AGData> resolve() const
    {
        if (!CSupervisor::Exists(oid))
            return {};
        CountedPointer<AGData> data = CSupervisor::GetSupervisor(oid)->GetAGData();
        return data && data == held ? data : CountedPointer<AGData>();
    }
};

// A value or section of the persistent, transient or config store, found again
// through the data handle, the store, the section and the key path on every use.
class DataPlace : public NativeFoundPlace {
public:
    DataPlace(const DataHandle& data, std::int32_t store, TWString section, std::vector<TWString> keys)
        : m_data(data), m_store(store), m_section(std::move(section)), m_keys(std::move(keys))
    {
    }

    IVariant* variant() override
    {
        VDictionary* dict = dictionary();
        for (std::size_t i = 0; dict && i + 1 < m_keys.size(); ++i)
            dict = (*dict)[m_keys[i]].dictionary();
        return dict && !m_keys.empty() ? &(*dict)[m_keys.back()] : nullptr;
    }
    // The section (the AGData holds it; the pointer serves the native call).
    VDictionary* dictionary() override
    {
        const CountedPointer<AGData> data = m_data.resolve();
        if (!data)
            return nullptr;
        if (m_store == IDataLocation::Persistent)
            return data->getSection(m_section).get();
        if (m_store == IDataLocation::Transient)
            return data->getTransientSection(m_section).get();
        return data->getConfigSection(m_section).get();
    }

private:
    DataHandle m_data;
    std::int32_t m_store;
    TWString m_section;
    std::vector<TWString> m_keys;
};

DataHandle* dataHandleOf(NativeArgs& a, std::int32_t id)
{
    return static_cast<DataHandle*>(a.handles().owned(id, DataKind::ActivityData));
}

// The data of the handle in the slot: the native failure for 0, a forged id or
// data whose Supervisor went (a handle kept after logout).
CountedPointer<AGData> dataArg(NativeArgs& a, int slot)
{
    const DataHandle* handle = dataHandleOf(a, a.i(slot));
    CountedPointer<AGData> data = handle ? handle->resolve() : CountedPointer<AGData>();
    if (!data)
        NativeArgs::fail();
    return data;
}

NameAtom resourceField()
{
    static const NameAtom atom = nativeAtom("m_resource");
    return atom;
}

// The instance natives' handle, from the receiver's "m_resource"; 0 there: none.
std::int32_t receiverHandle(NativeArgs& a)
{
    return getObjectField(a.vm(), a.i(0), resourceField());
}

// The borrowed id of a place: one id per place, going with the data handle's id.
std::int32_t placeId(NativeArgs& a, int dataSlot, DataKind kind, std::int32_t store, const TWString& section,
                     const std::vector<TWString>& keys)
{
    const std::int32_t dataId = a.i(dataSlot);
    const DataHandle handle = *dataHandleOf(a, dataId);
    TWString key = section;
    for (const TWString& k : keys)
        key += TWString("\n") + k;
    return a.handles().keyed(kind, dataId, store, key, [&] {
        return std::static_pointer_cast<void>(std::shared_ptr<NativeFoundPlace>(
            std::make_shared<DataPlace>(handle, store, section, keys)));
    });
}

std::int32_t* retValuePlace(NativeArgs& a, std::int32_t store, const TWString& section,
                            const std::vector<TWString>& keys)
{
    return a.ret(placeId(a, 0, DataKind::FoundValue, store, section, keys));
}

std::int32_t* retSectionPlace(NativeArgs& a, std::int32_t store, const TWString& section)
{
    return a.ret(placeId(a, 0, DataKind::FoundDictionary, store, section, {}));
}

std::int32_t* retOwnedCopy(NativeArgs& a, const IVariant& value)
{
    return a.ret(a.handles().addVariant(std::make_unique<IVariant>(value)));
}

void logDataNative(const char* method, const TWString& text)
{
    TW_LOG(LogLevel::Info, "Supervisor", "NativeInterface", method, text);
}

std::int32_t* dataGetAliasVariant(NativeArgs& a)
{
    const CountedPointer<AGData> data = dataArg(a, 0);
    const TWString alias = a.s(1);
    const CountedPointer<IDataLocation> location = data->GetAlias(alias);
    if (!location) {
        logDataNative("Data_getAliasVariant", "Could not get Alias data for " + alias);
        return a.ret(std::int32_t{0});
    }
    if (location->kind() == IDataLocation::Config)
        return retOwnedCopy(a, location->GetData(*data));
    location->markChanged(*data);
    const std::int32_t id =
        placeId(a, 0, DataKind::FoundValue, location->kind(), location->section(),
                location->isSimple() ? std::vector<TWString>{location->keyPath()} : location->keys());
    // A key path through a value that is no dictionary has no place: its (null) value as a copy.
    if (!a.handles().variant(id))
        return retOwnedCopy(a, location->GetData(*data));
    return a.ret(id);
}

std::int32_t* dataGetParameter(NativeArgs& a)
{
    const CountedPointer<AGData> data = dataArg(a, 0);
    const TWString alias = a.s(1);
    CountedPointer<AGActivityParameter> parameter = data->GetActivityParameter(alias);
    if (!parameter) {
        logDataNative("Data_getParameter", "Could not get ActivityParameter for " + alias);
        return a.ret(std::int32_t{0});
    }
    // A chain of '*name' references; one that loops ends like a missing one.
    for (std::size_t steps = 0; parameter && parameter->isReference(); ++steps) {
        const TWString name = parameter->referenceName();
        parameter = steps < 1000 ? data->GetActivityParameter(name) : CountedPointer<AGActivityParameter>();
        if (!parameter) {
            logDataNative("Data_getParameter", "Could not get ActivityParameter for alias *" + name);
            return a.ret(std::int32_t{0});
        }
    }
    return a.retStrings({IPath::extension(parameter->assetBagName().view()), parameter->assetName()});
}

// The data of the receiver's handle for the instance natives; null when the field is 0.
CountedPointer<AGData> receiverData(NativeArgs& a)
{
    const std::int32_t id = receiverHandle(a);
    if (id == 0)
        return {};
    const DataHandle* handle = dataHandleOf(a, id);
    CountedPointer<AGData> data = handle ? handle->resolve() : CountedPointer<AGData>();
    if (!data)
        NativeArgs::fail();
    return data;
}

std::int32_t* dataGetAliasInformation(NativeArgs& a)
{
    const CountedPointer<AGData> data = receiverData(a);
    const CountedPointer<IDataLocation> location = data ? data->GetAlias(a.s(1)) : CountedPointer<IDataLocation>();
    if (!location)
        return a.ret(std::int32_t{0});
    return a.retStrings({location->section(), location->keyPath()});
}

std::int32_t* dataGetSectionForAlias(NativeArgs& a)
{
    const CountedPointer<AGData> data = receiverData(a);
    const CountedPointer<IDataLocation> location = data ? data->GetAlias(a.s(1)) : CountedPointer<IDataLocation>();
    return a.retString(location ? location->section() : TWString());
}

std::int32_t* dataSetOOBData(NativeArgs& a)
{
    const CountedPointer<AGData> data = receiverData(a);
    if (data)
        data->setOOBData(a.s(1), a.s(2), variantObjectArg(a, 3), a.b(4));
    return a.none();
}

// The data natives that only forward to the activity data.
template <class Fn>
NativeInterface::NativeFunction onData(Fn fn)
{
    return nativeFn([fn](NativeArgs& a) {
        const CountedPointer<AGData> data = dataArg(a, 0);
        return fn(a, *data);
    });
}

template <class Fn>
NativeInterface::NativeFunction onReceiverData(Fn fn)
{
    return nativeFn([fn](NativeArgs& a) {
        if (const CountedPointer<AGData> data = receiverData(a))
            fn(*data);
        return a.none();
    });
}

} // namespace

IVariant variantObjectArg(NativeArgs& a, int slot)
{
    const std::int32_t object = a.i(slot);
    const std::int32_t id = object != 0 ? getObjectField(a.vm(), object, resourceField()) : 0;
    if (id == 0)
        return IVariant();
    const IVariant* held = a.handles().variant(id);
    if (!held)
        NativeArgs::fail();
    return *held;
}

std::int32_t activityDataHandle(NativeArgs& a, std::int32_t userOid)
{
    const CountedPointer<AGData> data = CSupervisor::GetSupervisor(userOid)->GetAGData();
    if (!data)
        NativeArgs::fail();
    NativeHandleTable& handles = a.handles();
    if (const std::int32_t known = handles.findKeyed(DataKind::ActivityData, 0, userOid, {})) {
        const DataHandle* handle = dataHandleOf(a, known);
        if (handle && handle->held == data)
            return known;
        // The user's data of an earlier login: its id and its places go.
        handles.release(known, DataKind::ActivityData);
    }
    return handles.keyed(DataKind::ActivityData, 0, userOid, {}, [&] {
        return std::static_pointer_cast<void>(std::make_shared<DataHandle>(DataHandle{userOid, data}));
    });
}

void bindDataNatives(NativeBindingTable& t)
{
    using Persistent = std::integral_constant<std::int32_t, IDataLocation::Persistent>;
    const char* c = "com.tarnwick.Data";
    t.bind(c, "beginTransaction", onData([](NativeArgs& a, AGData& d) {
               d.beginTransaction();
               return a.none();
           }));
    t.bind(c, "commitTransaction", onData([](NativeArgs& a, AGData& d) {
               d.commitTransaction();
               return a.none();
           }));
    t.bind(c, "rollbackTransaction", onData([](NativeArgs& a, AGData& d) {
               d.rollbackTransaction();
               return a.none();
           }));
    t.bind(c, "eraseData", onData([](NativeArgs& a, AGData& d) {
               d.eraseData(a.s(1), a.s(2));
               return a.none();
           }));
    t.bind(c, "eraseTransientData", onData([](NativeArgs& a, AGData& d) {
               d.eraseTransientData(a.s(1), a.s(2));
               return a.none();
           }));
    t.bind(c, "eraseAllData_XXX", onReceiverData([](AGData& d) { d.eraseAllData(); }));
    t.bind(c, "eraseAllTransientData_XXX", onReceiverData([](AGData& d) { d.eraseAllTransientData(); }));
    t.bind(c, "eraseAllConfigData_XXX", onReceiverData([](AGData& d) { d.eraseAllConfigData(); }));
    // Persistent values and sections go out as the stored objects: the section counts as changed.
    t.bind(c, "getVariant", onData([](NativeArgs& a, AGData& d) {
               const TWString section = a.s(1);
               d.markChanged(section);
               return retValuePlace(a, Persistent::value, section, {a.s(2)});
           }));
    t.bind(c, "getSection", onData([](NativeArgs& a, AGData& d) {
               const TWString section = a.s(1);
               d.markChanged(section);
               return retSectionPlace(a, Persistent::value, section);
           }));
    t.bind(c, "getTransientVariant", onData([](NativeArgs& a, AGData&) {
               return retValuePlace(a, IDataLocation::Transient, a.s(1), {a.s(2)});
           }));
    t.bind(c, "getTransientSection", onData([](NativeArgs& a, AGData&) {
               return retSectionPlace(a, IDataLocation::Transient, a.s(1));
           }));
    // Configuration values are read-only: scripts get copies.
    t.bind(c, "getConfigVariant", onData([](NativeArgs& a, AGData& d) {
               const TWString section = a.s(1), key = a.s(2);
               if (d.isConfigDataNull(section, key))
                   return a.ret(std::int32_t{0});
               return retOwnedCopy(a, d.getConfigData(section, key));
           }));
    t.bind(c, "getConfigVariant_NP", onData([](NativeArgs& a, AGData& d) {
               return retOwnedCopy(a, d.getRawConfigData(a.s(1), a.s(2)));
           }));
    t.bind(c, "getConfigSection", onData([](NativeArgs& a, AGData&) {
               return retSectionPlace(a, IDataLocation::Config, a.s(1));
           }));
    // A null key asks for the whole section.
    t.bind(c, "isDataNull", onData([](NativeArgs& a, AGData& d) {
               return a.ret(a.i(2) == 0 ? d.isSectionNull(a.s(1)) : d.isDataNull(a.s(1), a.s(2)));
           }));
    t.bind(c, "isTransientDataNull", onData([](NativeArgs& a, AGData& d) {
               return a.ret(a.i(2) == 0 ? d.isTransientSectionNull(a.s(1)) : d.isTransientDataNull(a.s(1), a.s(2)));
           }));
    t.bind(c, "isConfigDataNull",
           onData([](NativeArgs& a, AGData& d) { return a.ret(d.isConfigDataNull(a.s(1), a.s(2))); }));
    t.bind(c, "getAliasVariant", nativeFn(dataGetAliasVariant));
    t.bind(c, "getAliasInformation", nativeFn(dataGetAliasInformation));
    t.bind(c, "getSectionForAlias", nativeFn(dataGetSectionForAlias));
    t.bind(c, "getParameter", nativeFn(dataGetParameter));
    t.bind(c, "setOOBData", nativeFn(dataSetOOBData));
}

} // namespace TW
