/*
 * Expands the node class table into one set of description objects, built on the first lookup and
 * kept until the process ends. Each row gives a name, a class id, a category, child classes and
 * property ids; a first pass turns the rows into descriptions and a second joins them to their
 * bases. The lookups by key, by name and through the list all go to that one table. Descriptions
 * start without a factory, so createInstance gives null until setNodeFactory has attached one for
 * the class.
 */
#include "scenegraph/NodeClassDescription.h"

#include "foundation/AppLog.h"
#include "platform/NeverDestroyed.h"

#include <deque>
#include <initializer_list>
#include <iterator>
#include <vector>

namespace TW {

namespace {

// The child classes of groups. Some ids stand here without a class of their own;
// the node factory makes nothing for them.
constexpr std::int32_t kGroupChildClasses[] = {
    37, 10, 39, 14, 15, 16, 86, 17, 18, 57, 78, 7,  6,  9,  65, 63, 74, 43, 44, 45, 46,
    75, 47, 48, 21, 42, 13, 12, 5,  56, 58, 73, 83, 4,  24, 40, 49, 50, 51, 31, 32, 52,
    23, 35, 53, 27, 29, 20, 54, 84, 68, 2,  85, 66, 67, 69, 70, 71, 72, 77, kNodeClassSlots};

// The group list with the six behaviour classes after 78.
constexpr std::int32_t kScreenChildClasses[] = {
    37, 10, 39, 14, 15, 16, 86, 17, 18, 57, 78, 41, 19, 61, 62, 34, 82, 7,  6,  9,  65, 63,
    74, 43, 44, 45, 46, 75, 47, 48, 21, 42, 13, 12, 5,  56, 58, 73, 83, 4,  24, 40, 49, 50,
    51, 31, 32, 52, 23, 35, 53, 27, 29, 20, 54, 84, 68, 2,  85, 66, 67, 69, 70, 71, 72, 77, kNodeClassSlots};

constexpr std::int32_t kSceneChildClasses[] = {12, 48, 21, 5,  56, 58, 73, 83, 4,  40, 49, 50,
                                               51, 31, 32, 52, 23, 35, 53, 27, 29, 7,  kNodeClassSlots};
// Every list must end with kNodeClassSlots: childClassIds counts up to that value and has no other
// bound.
constexpr std::int32_t kAssetBagChildClasses[] = {5, 76, kNodeClassSlots};
constexpr std::int32_t kProtoNodeChildClasses[] = {5, kNodeClassSlots};
constexpr std::int32_t kTimelineChildClasses[] = {5, 6, 57, 20, kNodeClassSlots};
constexpr std::int32_t kTimeline2ChildClasses[] = {5, 6, 57, 20, 4, kNodeClassSlots};
constexpr std::int32_t kSyncPtGroupChildClasses[] = {74, kNodeClassSlots};

enum FactoryKind { Abstract, Concrete };

// hasProperties keeps two cases apart: a class with an empty property list still gets an array
// holding just the null terminator, while a class without one gets a default PropertyList.
struct ClassRow {
    NodeClass key;
    const char* name;
    std::int32_t classId;
    const char* parent;
    std::int32_t category;
    FactoryKind factoryKind;
    const std::int32_t* childClasses;
    bool hasProperties;
    std::initializer_list<std::uint16_t> properties;
};

// The rows and the NodeClass enumerators expand from the same include, so a row's position is the
// number of its key.
constexpr ClassRow kClassRows[] = {
#define TW_PROPERTIES(...) true, {__VA_ARGS__}
#define TW_NO_PROPERTIES false, {}
#define TW_NODE_CLASS(key, text, id, parent, category, factory, children, properties)                                 \
    {NodeClass::key, text, id, parent, category, factory, children, properties},
#include "scenegraph/NodeClassTable.inc"
#undef TW_NODE_CLASS
#undef TW_NO_PROPERTIES
#undef TW_PROPERTIES
};
static_assert(std::size(kClassRows) == kNodeClassCount);

} // namespace

// Builds the descriptions in table order, each going to the head of the global
// list, so the list runs from the last row back to the first.
class NodeClassTable {
public:
    NodeClassTable()
    {
        for (const ClassRow& row : kClassRows) {
            // at() indexes by key, so a row out of step with its key would hand out another
            // class's description.
            TW_CHECK(static_cast<std::size_t>(row.key) == m_descriptions.size());
            PropertyList properties;
            if (row.hasProperties) {
                std::vector<const PropertyDescriptor*>& list = m_lists.emplace_back();
                list.reserve(row.properties.size() + 1);
                for (std::uint16_t id : row.properties) {
                    // PropertyIdTable cannot serve here: it is filled later, from these very
                    // descriptions.
                    const PropertyDescriptor* d = AllPropertyDescriptors::at(id);
                    TW_CHECK(d != nullptr);
                    list.push_back(d);
                }
                // The null ends the list for PropertyList, and the address is taken after the last
                // push_back, since growth could move the array.
                list.push_back(nullptr);
                properties = PropertyList(list.data());
            }
            ISceneGNodeClassDescription& d =
                m_descriptions.emplace_back(row.name, nullptr, nullptr, row.category, row.classId, row.childClasses,
                                            properties, row.factoryKind == Abstract);
            // Rows 0, 1 and 2 leave the list as 2, 1, 0: each new description points at the former
            // head.
            d.m_next = m_head;
            m_head = &d;
        }
        // Bases are resolved in a second pass, so a row may name a base that stands further down
        // the table.
        for (std::size_t i = 0; i < m_descriptions.size(); ++i) {
            if (!kClassRows[i].parent)
                continue;
            const ISceneGNodeClassDescription* parent = find(kClassRows[i].parent);
            TW_CHECK(parent != nullptr);
            m_descriptions[i].m_parent = parent;
        }
    }

    const ISceneGNodeClassDescription* find(std::string_view name) const
    {
        for (const ISceneGNodeClassDescription& d : m_descriptions)
            if (name == d.name())
                return &d;
        return nullptr;
    }

    const ISceneGNodeClassDescription* head() const { return m_head; }
    ISceneGNodeClassDescription& at(NodeClass key) { return m_descriptions.at(static_cast<std::size_t>(key)); }

    static NodeClassTable& instance()
    {
        static NeverDestroyed<NodeClassTable> table;
        return *table;
    }

private:
    // Deques: elements stay where they were built.
    std::deque<ISceneGNodeClassDescription> m_descriptions;
    std::deque<std::vector<const PropertyDescriptor*>> m_lists;
    const ISceneGNodeClassDescription* m_head = nullptr;
};

IClassDescription::IClassDescription(const char* name, std::int32_t classId, NodeFactory factory,
                                     const IClassDescription* parent, PropertyList properties)
    : m_name(name), m_classId(classId), m_factory(factory), m_parent(parent), m_properties(properties)
{
}

ISceneGNode* IClassDescription::createInstance() const
{
    // The pointer is loaded once, so the one tested is the one called even if setFactory runs in
    // between.
    NodeFactory f = factory();
    return f ? f() : nullptr;
}

ISceneGNodeClassDescription::ISceneGNodeClassDescription(const char* name, const ISceneGNodeClassDescription* parent,
                                                         NodeFactory factory, std::int32_t category,
                                                         std::int32_t classId, const std::int32_t* childClasses,
                                                         PropertyList properties, bool abstract)
    : IClassDescription(name, classId, factory, parent, properties), m_category(category),
      m_childClasses(childClasses), m_abstract(abstract)
{
}

std::span<const std::int32_t> ISceneGNodeClassDescription::childClassIds() const
{
    if (!m_childClasses)
        return {};
    std::size_t n = 0;
    // For {5, 76, 87} this stops at n = 2, so the span covers 5 and 76 and canContainClass never
    // matches the terminator.
    while (m_childClasses[n] != kNodeClassSlots)
        ++n;
    return {m_childClasses, n};
}

bool ISceneGNodeClassDescription::canContainClass(std::int32_t classId) const
{
    for (std::int32_t id : childClassIds())
        if (id == classId)
            return true;
    return false;
}

const ISceneGNodeClassDescription* nodeClassDescriptionList()
{
    return NodeClassTable::instance().head();
}

const ISceneGNodeClassDescription& nodeClassDescription(NodeClass key)
{
    return NodeClassTable::instance().at(key);
}

const ISceneGNodeClassDescription* findNodeClassDescription(std::string_view className)
{
    return NodeClassTable::instance().find(className);
}

bool setNodeFactory(NodeClass key, NodeFactory factory)
{
    ISceneGNodeClassDescription& d = NodeClassTable::instance().at(key);
    if (d.isAbstract())
        return false;
    // A null factory is accepted and makes createInstance return null again.
    d.setFactory(factory);
    return true;
}

NodeFactory installNodeFactory(NodeClass key, NodeFactory factory)
{
    // Read before the set, which would overwrite it. For an abstract class the set is refused and
    // its result dropped, so nothing changes.
    const NodeFactory previous = NodeClassTable::instance().at(key).factory();
    (void)setNodeFactory(key, factory);
    return previous;
}

} // namespace TW
