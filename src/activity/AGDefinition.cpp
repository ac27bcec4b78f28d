/*
 * Holds the definitions that activity nodes share, fetches their assets, and streams definitions
 * and activity information by reference. The first time a thread writes an object it sends a
 * number and the body; later references send the number alone, and the reader keeps matching maps
 * to find the object again. These maps last until CleanupFixupMaps, so it has to run between
 * unrelated streams. Definition fields are guarded by m_defLock, while downloads and the creators'
 * work run outside the locks. A deferred definition streams only its base fields and does not
 * count as ready.
 */
#include "activity/AGDefinition.h"

#include "activity/AGAction.h"
#include "activity/IActivityGraphDefinition.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "platform/NeverDestroyed.h"
#include "wire/Request.h"

#include <algorithm>
#include <array>
#include <utility>

namespace TW {

namespace {

constexpr const char* kDefinitionCategory = "Supervisor";

// Numbers the objects of one kind per thread: the id of an object and whether this is
// its first occurrence in the current write.
template <class T>
std::int32_t streamIdOf(ThreadFixupMap<const void*, std::int32_t>& objects,
                        ThreadFixupMap<std::int32_t, CountedPointer<T>>& ids, const T* object, bool& first)
{
    first = false;
    if (!object)
        return 0;
    // One lock covers the look-up and the insert in both maps, so they cannot be changed between
    // the steps.
    MutexLock hold(ThreadFixupMapGuard::fixupLock());
    auto& objectMap = objects.mapForCurrentThread();
    // Numbers start at 1 because 0 stands for null. With three objects in the map a new one gets
    // 4; for a known object emplace changes nothing and gives back the number it already has.
    const auto next = static_cast<std::int32_t>(objectMap.size() + 1);
    const std::int32_t id = objectMap.emplace(object, next).first->second;
    auto& idMap = ids.mapForCurrentThread();
    // The test is on the id map, which bindObject fills too, so an object this thread has read
    // counts as already sent and goes out as its number alone.
    if (idMap.find(id) == idMap.end()) {
        // The counted pointer keeps the object alive while it is numbered. Without it a freed
        // address could be reused by another object, which would then wrongly inherit the number.
        idMap.emplace(id, CountedPointer<T>::share(const_cast<T*>(object)));
        first = true;
    }
    return id;
}

// The find is reported through bound, apart from the pointer, and the pointer is copied while the
// lock is still held.
template <class T>
CountedPointer<T> boundObject(ThreadFixupMap<std::int32_t, CountedPointer<T>>& ids, std::int32_t id, bool& bound)
{
    MutexLock hold(ThreadFixupMapGuard::fixupLock());
    auto& idMap = ids.mapForCurrentThread();
    const auto it = idMap.find(id);
    bound = it != idMap.end();
    return bound ? it->second : CountedPointer<T>();
}

// Binds both ways: the id finds the object for later reads, and the object finds its id for later
// writes. An object read as 5 is written by the same thread as 5, without a body. emplace does not
// replace an existing entry, so callers check boundObject first.
template <class T>
void bindObject(ThreadFixupMap<const void*, std::int32_t>& objects,
                ThreadFixupMap<std::int32_t, CountedPointer<T>>& ids, std::int32_t id, const CountedPointer<T>& object)
{
    MutexLock hold(ThreadFixupMapGuard::fixupLock());
    ids.mapForCurrentThread().emplace(id, object);
    objects.mapForCurrentThread().emplace(object.get(), id);
}

// Runs a clean-up without letting an exception out: it is logged and dropped. A throw ends the
// action at that point, so the steps after it are not run.
template <class Action>
void cleanupLogged(const char* className, Action&& action)
{
    try {
        action();
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, kDefinitionCategory, className, "CleanupFixupMaps", "Caught " << e.toString());
    } catch (...) {
        TW_LOG(LogLevel::Error, kDefinitionCategory, className, "CleanupFixupMaps", "Caught unknown exception.");
    }
}

struct InformationMaps {
    ThreadFixupMap<const void*, std::int32_t> objects;
    ThreadFixupMap<std::int32_t, CountedPointer<IActivityInformation>> ids;
};

InformationMaps& informationMaps()
{
    static InformationMaps maps;
    return maps;
}

// Makes empty definitions of one type: no name or description and oid 0, to be filled by readFrom.
// The name is the key in the registry and on the wire, while className becomes the definition's
// class; the graph type, for example, has key "G" and class "AG". Both pointers are kept without
// copying the text, so they must outlive the creator, as string literals do.
template <class T>
class DefinitionCreatorOf : public AGDefinitionCreator {
public:
    DefinitionCreatorOf(const char* name, const char* className) : m_name(name), m_className(className) {}
    CountedPointer<AGDefinition> Create() override
    {
        return makeCounted<T>(TWString(), TWString(), TWString(m_className), 0);
    }
    TWString GetName() const override { return m_name; }

private:
    const char* m_name;
    const char* m_className;
};

} // namespace

// --- AGDefinition ---

AGDefinition::AGDefinition(const TWString& name, const TWString& description, const TWString& className,
                           std::int32_t oid)
    : m_name(name), m_description(description), m_class(className), m_oid(oid)
{
}

void AGDefinition::ResetOid()
{
    MutexLock hold(m_defLock);
    m_oid = 0;
}

void AGDefinition::SetUserOid(std::int32_t oid)
{
    MutexLock hold(m_defLock);
    m_userOid = oid;
}

std::int32_t AGDefinition::GetUserOid() const
{
    MutexLock hold(m_defLock);
    return m_userOid;
}

void AGDefinition::writeTo(Request& out) const
{
    // Held over all the fields, so the stream gets one consistent set even while another thread
    // calls the setters.
    MutexLock hold(m_defLock);
    out << m_oid << std::string_view(m_name) << std::string_view(m_description) << std::string_view(m_class)
        << static_cast<unsigned char>(m_defer ? 1 : 0) << static_cast<unsigned char>(m_deferred ? 1 : 0);
}

void AGDefinition::readFrom(Request& in)
{
    // Everything is read into locals first, so a read that throws leaves the fields unchanged.
    std::int32_t oid = 0;
    std::string name, description, className;
    unsigned char defer = 0, deferred = 0;
    in >> oid >> name >> description >> className >> defer >> deferred;
    MutexLock hold(m_defLock);
    m_oid = oid;
    m_name = name;
    m_description = description;
    m_class = className;
    m_defer = defer != 0;
    m_deferred = deferred != 0;
}

// Defines a locked getter and setter for a plain field. The getter returns by value, so the copy
// is made before the lock is released.
#define TW_DEFINITION_FIELD(Type, Get, Set, member)                                                                   \
    Type AGDefinition::Get() const                                                                                     \
    {                                                                                                                  \
        MutexLock hold(m_defLock);                                                                                     \
        return member;                                                                                                 \
    }                                                                                                                  \
    void AGDefinition::Set(Type value)                                                                                 \
    {                                                                                                                  \
        MutexLock hold(m_defLock);                                                                                     \
        member = value;                                                                                                \
    }

TW_DEFINITION_FIELD(std::int32_t, GetOid, SetOid, m_oid)
TW_DEFINITION_FIELD(bool, GetDefer, SetDefer, m_defer)
TW_DEFINITION_FIELD(bool, IsDeferred, SetDeferred, m_deferred)
#undef TW_DEFINITION_FIELD

TWString AGDefinition::GetName() const
{
    MutexLock hold(m_defLock);
    return m_name;
}

void AGDefinition::SetName(const TWString& name)
{
    MutexLock hold(m_defLock);
    m_name = name;
}

TWString AGDefinition::GetDescription() const
{
    MutexLock hold(m_defLock);
    return m_description;
}

void AGDefinition::SetDescription(const TWString& text)
{
    MutexLock hold(m_defLock);
    m_description = text;
}

TWString AGDefinition::GetClass() const
{
    MutexLock hold(m_defLock);
    return m_class;
}

void AGDefinition::SetClass(const TWString& text)
{
    MutexLock hold(m_defLock);
    m_class = text;
}

// --- IActivityDefinition ---

IActivityDefinition::IActivityDefinition(const TWString& name, const TWString& description,
                                         const TWString& className, std::int32_t oid)
    : AGDefinition(name, description, className, oid)
{
}

IActivityDefinition::~IActivityDefinition() = default;

// False only means that this definition was already visited. When the visitor turns it down the
// answer is still true, but the action is skipped.
bool IActivityDefinition::Accept(AGNodeVisitor& visitor, AGVisitedSet& visited)
{
    if (!visited.insert(this).second)
        return false;
    if (!visitor.VisitActivityDefinition(*this))
        return true;
    // The asset keys have no visitor operation of their own; the action follows them.
    if (const CountedPointer<AGAction> action = GetAction())
        action->Accept(visitor, visited);
    return true;
}

void IActivityDefinition::writeTo(Request& out) const
{
    // AGDefinition::writeTo and IsDeferred take m_defLock again, so it must be a lock that one
    // thread can take repeatedly. Holding it throughout keeps the deferred flag just written in
    // step with the choice to write a body.
    MutexLock hold(m_defLock);
    AGDefinition::writeTo(out);
    if (IsDeferred())
        return;
    out << m_assets;
    if (m_action) {
        // The action has to write its kind first, since readFrom below takes a kind from the
        // stream before handing over to the action.
        m_action->writeTo(out);
    } else {
        // No action has no kind; the reader makes none for the empty kind.
        out << std::string_view();
    }
}

void IActivityDefinition::readFrom(Request& in)
{
    MutexLock hold(m_defLock);
    AGDefinition::readFrom(in);
    // The flag has just come in with the base fields, so the reader stops exactly where the writer
    // did. The assets and action already held are kept.
    if (IsDeferred())
        return;
    Assets assets;
    in >> assets;
    m_assets = std::move(assets);
    std::string kind;
    in >> kind;
    // An empty kind means that the writer had no action, so one held from before is dropped.
    if (kind.empty()) {
        m_action = nullptr;
        return;
    }
    if (!m_action)
        m_action = AGActionRegistry::create(TWString(kind));
    m_action->readFrom(in);
}

IActivityDefinition::Assets IActivityDefinition::GetAssets() const
{
    MutexLock hold(m_defLock);
    return m_assets;
}

void IActivityDefinition::SetAssets(const Assets& assets)
{
    MutexLock hold(m_defLock);
    m_assets = assets;
}

void IActivityDefinition::AddAsset(const AssetDescKeyEx& key)
{
    MutexLock hold(m_defLock);
    // Keeps the first occurrence and its place in the order. Only this method filters duplicates;
    // SetAssets and readFrom take the list as it comes.
    if (std::find(m_assets.begin(), m_assets.end(), key) == m_assets.end())
        m_assets.push_back(key);
}

CountedPointer<AGAction> IActivityDefinition::GetAction() const
{
    MutexLock hold(m_defLock);
    return m_action;
}

void IActivityDefinition::SetAction(const CountedPointer<AGAction>& action)
{
    MutexLock hold(m_defLock);
    m_action = action;
}

CountedPointer<AGAssetGroup> IActivityDefinition::GetAssetGroup() const
{
    MutexLock hold(m_defLock);
    return m_assetGroup;
}

bool IActivityDefinition::HasAssets() const
{
    MutexLock hold(m_defLock);
    return !m_assets.empty();
}

void IActivityDefinition::CollectAssets(Assets& members) const
{
    MutexLock hold(m_defLock);
    // Appends to what the caller already has, so the keys of several definitions can be gathered
    // in one list, repeats included.
    members.insert(members.end(), m_assets.begin(), m_assets.end());
}

void IActivityDefinition::CreateAssetGroupDesc(AGData&)
{
    MutexLock hold(m_defLock);
    // The group is made at most once, from the keys as they stand at that moment; a definition
    // without assets gets none.
    if (m_assetGroup || m_assets.empty())
        return;
    // The maker gives none while downloads are shut down.
    if (const AGAssetGroupMaker make = agAssetGroupMaker())
        m_assetGroup = make(m_assets, "Definition: " + GetName());
}

// Without assets there is nothing to fetch and the answer is true; without a group it is false.
// Otherwise the answer is the group's state after Download returns, so a wait that ends too early
// gives false and the caller may try again.
bool IActivityDefinition::FetchData(AGData& data, std::int32_t wait)
{
    if (!HasAssets())
        return true;
    CreateAssetGroupDesc(data);
    // This own reference keeps the group alive while it is used outside the lock.
    const CountedPointer<AGAssetGroup> group = GetAssetGroup();
    if (!group)
        return false;
    // The download runs without the definition lock: other nodes of this definition
    // may look at it meanwhile.
    if (!group->isDownloaded())
        group->Download(wait);
    return group->isDownloaded();
}

bool IActivityDefinition::IsReady()
{
    MutexLock hold(m_defLock);
    // Tested before the assets: a deferred definition has not had its body read, so an empty list
    // does not yet mean that nothing is needed.
    if (IsDeferred())
        return false;
    if (m_assets.empty())
        return true;
    return m_assetGroup && m_assetGroup->isDownloaded();
}

void IActivityDefinition::AbortFetch()
{
    // The pointer is copied under the lock and Abort is called after its release, so other threads
    // can use the definition meanwhile.
    CountedPointer<AGAssetGroup> group;
    {
        MutexLock hold(m_defLock);
        group = m_assetGroup;
    }
    if (group && !IsReady())
        group->Abort(false);
}

// --- IActivityInformation ---

void IActivityInformation::Reset()
{
    m_name = TWString();
    m_category = TWString();
    m_difficulty = 0;
    m_score = TWString();
}

bool IActivityInformation::IsValidCategory(const TWString& category)
{
    // The size must match the list: a larger one would leave empty strings at the end and make an
    // empty category valid.
    static const std::array<TWString, 8> categories = {"Bench", "Fluency", "IP",    "Teach",
                                                       "Super", "PTI",     "PreTI", "Review"};
    return std::find(categories.begin(), categories.end(), category) != categories.end();
}

void IActivityInformation::CleanupFixupMaps()
{
    cleanupLogged("IActivityInformation", [] {
        // Both maps have to be cleaned together. With only the objects gone, numbering would
        // restart at 1, find 1 still bound in ids, and send a new object without its body.
        informationMaps().objects.cleanAll();
        informationMaps().ids.cleanAll();
    });
}

// A null writes 0. A first object writes 1 and its four fields, and a second reference to it
// writes just 1.
void IActivityInformation::writeReference(Request& out, const IActivityInformation* info)
{
    InformationMaps& maps = informationMaps();
    bool first = false;
    const std::int32_t id = streamIdOf(maps.objects, maps.ids, info, first);
    out << id;
    if (first)
        out << std::string_view(info->m_name) << std::string_view(info->m_category) << info->m_difficulty
            << std::string_view(info->m_score);
}

void IActivityInformation::readReference(Request& in, CountedPointer<IActivityInformation>& holder)
{
    std::int32_t id = 0;
    in >> id;
    if (id == 0) {
        holder = nullptr;
        return;
    }
    InformationMaps& maps = informationMaps();
    bool bound = false;
    CountedPointer<IActivityInformation> info = boundObject(maps.ids, id, bound);
    // An unknown id is followed by the fields, in the order writeReference puts them. They refer
    // to no other object, so binding can wait until they are read.
    if (!bound) {
        std::string name, category, score;
        std::int32_t difficulty = 0;
        in >> name >> category >> difficulty >> score;
        info = makeCounted<IActivityInformation>(TWString(name), TWString(category), difficulty, TWString(score));
        bindObject(maps.objects, maps.ids, id, info);
    }
    holder = std::move(info);
}

// --- AActivityDefinitionFactory ---

AActivityDefinitionFactory& AActivityDefinitionFactory::instance()
{
    static NeverDestroyed<AActivityDefinitionFactory> factory;
    return *factory;
}

// A null creator is ignored, and a creator with a name already in use replaces the earlier one.
void AActivityDefinitionFactory::RegisterCreator(const CountedPointer<AGDefinitionCreator>& creator)
{
    if (!creator)
        return;
    const TWString name = creator->GetName();
    MutexLock hold(m_registryLock);
    m_creators[name] = creator;
}

void AActivityDefinitionFactory::RegisterDefaultCreators()
{
    RegisterCreator(makeCounted<DefinitionCreatorOf<IActivityDefinition>>("A", "Activity"));
    RegisterCreator(makeCounted<DefinitionCreatorOf<IActivityGraphDefinition>>("G", "AG"));
}

void AActivityDefinitionFactory::ClearCreators()
{
    // Declared before the lock so that it is destroyed after it: the creators are then released
    // with the registry already unlocked.
    std::map<TWString, CountedPointer<AGDefinitionCreator>> dropped;
    MutexLock hold(m_registryLock);
    dropped.swap(m_creators);
}

CountedPointer<AGDefinition> AActivityDefinitionFactory::CreateDefinition(const TWString& typeName) const
{
    // The creator is copied out under the lock, so Create runs unlocked and a concurrent
    // ClearCreators cannot destroy it midway.
    CountedPointer<AGDefinitionCreator> creator;
    {
        MutexLock hold(m_registryLock);
        const auto it = m_creators.find(typeName);
        if (it != m_creators.end())
            creator = it->second;
    }
    if (!creator)
        throw IException(ErrorCode::CheckFailed, typeName + " is not a registered factory!");
    return creator->Create();
}

void AActivityDefinitionFactory::writeReference(Request& out, const AGDefinition* definition)
{
    bool first = false;
    const std::int32_t id = streamIdOf(m_objects, m_ids, definition, first);
    out << id;
    // The number is bound before the body is written, so a definition that names itself further
    // down sends only its number there and the recursion ends.
    if (first) {
        out << std::string_view(definition->GetTypeName());
        definition->writeTo(out);
    }
}

void AActivityDefinitionFactory::readReference(Request& in, CountedPointer<AGDefinition>& holder)
{
    std::int32_t id = 0;
    in >> id;
    if (id == 0) {
        holder = nullptr;
        return;
    }
    bool bound = false;
    CountedPointer<AGDefinition> definition = boundObject(m_ids, id, bound);
    if (!bound) {
        std::string typeName;
        in >> typeName;
        // A definition of the same type already in the holder is read into in place, so others
        // that share the object see the new contents. A null holder or another type gets a new
        // object.
        if (holder && holder->GetTypeName() == typeName)
            definition = holder;
        else
            definition = CreateDefinition(TWString(typeName));
        // Bound before the body: a graph definition's nodes may name it again.
        bindObject(m_objects, m_ids, id, definition);
        definition->readFrom(in);
    }
    // Set last, so a read that throws leaves the holder pointing at what it had.
    holder = std::move(definition);
}

void AActivityDefinitionFactory::CleanupFixupMaps()
{
    cleanupLogged("AActivityDefinitionFactory", [this] {
        m_objects.cleanAll();
        m_ids.cleanAll();
    });
}

} // namespace TW
