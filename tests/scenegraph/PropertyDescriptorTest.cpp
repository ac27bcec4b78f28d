/*
 * Checks the table of property descriptors and the lookups built on it. The first tests walk the
 * whole table by id for gaps, names and ranges, and compare sample rows field by field; the later
 * ones cover sub-property lists, the PropId constants and dotted names. The tests reach
 * descriptors by number through byId and compare them by pointer, so they depend on each id having
 * one shared object. They only read the table, so they can run in any order.
 */
#include "scenegraph/PropertyDescriptor.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneGraphNames.h"
#include "scenegraph/VariantCode.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace TW;

namespace {

// Keeps the order of the list, so comparing the result checks the order of the sub-properties as
// well as their ids. The descriptor must not be null; one without sub-properties gives an empty
// vector.
std::vector<std::uint32_t> subIds(const PropertyDescriptor* d)
{
    std::vector<std::uint32_t> ids;
    for (const PropertyDescriptor* sub : d->subProperties())
        ids.push_back(sub->id());
    return ids;
}

// Answers null for a gap or an id past the table, so a test that uses the result directly must
// name an id that is filled.
const PropertyDescriptor* byId(std::uint32_t id)
{
    return AllPropertyDescriptors::at(id);
}

} // namespace

TEST(AllPropertyDescriptors, SlotsHoldTheirOwnIdsAndTheGapsAreEmpty)
{
    // These 11 ids have no descriptor. With 337 slots that leaves 337 - 11 = 326, the count
    // expected below; filling a gap means changing both.
    const std::set<std::uint32_t> empty = {0, 33, 36, 49, 185, 186, 259, 288, 328, 329, 332};
    std::size_t present = 0;
    for (std::uint32_t id = 0; id < AllPropertyDescriptors::kSize; ++id) {
        const PropertyDescriptor* d = byId(id);
        if (empty.count(id)) {
            EXPECT_EQ(d, nullptr) << id;
            continue;
        }
        ASSERT_NE(d, nullptr) << id;
        EXPECT_EQ(d->id(), id);
        EXPECT_FALSE(d->name().isNull()) << id;
        EXPECT_FALSE(d->name().empty()) << id;
        ++present;
    }
    EXPECT_EQ(present, 326u);
    EXPECT_EQ(AllPropertyDescriptors::count(), 326u);
    EXPECT_EQ(AllPropertyDescriptors::kSize, 337u);
    // The last slot is 336, so 337 is the first id past the end. Such ids must give null and not
    // read beyond the table.
    for (std::uint32_t id : {337u, 338u, 500u, 0xFFFFFFFFu})
        EXPECT_EQ(byId(id), nullptr) << id;
}

TEST(AllPropertyDescriptors, DistinctNamesAndSharedAtoms)
{
    std::set<NameAtom> names;
    std::vector<const PropertyDescriptor*> xs;
    for (std::uint32_t id = 1; id < AllPropertyDescriptors::kSize; ++id) {
        if (const PropertyDescriptor* d = byId(id)) {
            names.insert(d->name());
            if (d->name().view() == "X")
                xs.push_back(d);
        }
    }
    // 326 descriptors share 272 names, so 54 of them repeat a name already seen. A name alone
    // therefore does not identify a property; its id or its owner is needed too.
    EXPECT_EQ(names.size(), 272u);
    ASSERT_EQ(xs.size(), 12u);
    for (const PropertyDescriptor* d : xs) {
        EXPECT_EQ(d->name(), xs.front()->name());
        EXPECT_EQ(d->name(), sgNames().X);
    }
}

// One expected table row. The sub-property ids are in list order, and a row without a range has 0
// for both limits.
struct DescriptorCase {
    std::uint32_t id;
    const char* name;
    std::uint16_t type;
    PropertyKind kind;
    std::uint32_t flags;
    std::vector<std::uint32_t> subs;
    float min;
    float max;
};

TEST(AllPropertyDescriptors, SampleRowsFieldByField)
{
    // The rows with limits other than 0 (17, 169, 181, 274 and 276) are also the ones with bit
    // 0x1000 in their flags. Rows with sub-properties have the Null variant type, as their values
    // are held by the fields below them.
    const DescriptorCase cases[] = {
        {1, "~", VariantCode::Bool, PropertyKind::Plain, 0x27, {}, 0, 0},
        {6, "Node", VariantCode::Atom, PropertyKind::NodeRef, 0x27, {}, 0, 0},
        {12, "SegmentTime", VariantCode::Time, PropertyKind::Time, 0x20027, {}, 0, 0},
        {13, "ActiveIndex", VariantCode::Int, PropertyKind::ChildIndex, 0x830033, {}, 0, 0},
        {17, "Pan", VariantCode::Int, PropertyKind::Plain, 0x31037, {}, -100, 100},
        {22, "Joint", VariantCode::Null, PropertyKind::Compound, 0x30037, {89, 86, 10, 92, 201}, 0, 0},
        {31, "PasswordChar", VariantCode::Char, PropertyKind::Plain, 0x30027, {}, 0, 0},
        {38, "Pen", VariantCode::Null, PropertyKind::Compound, 0x30037, {112, 113, 114, 267, 260, 261, 262, 263, 264, 265}, 0, 0},
        {48, "FontDesc", VariantCode::Null, PropertyKind::Compound, 0x830027, {122, 123, 126, 124, 125, 236}, 0, 0},
        {63, "Line", VariantCode::Null, PropertyKind::Line, 0x30037, {98, 101}, 0, 0},
        {86, "Location", VariantCode::Null, PropertyKind::Point, 0x8300B7, {87, 88}, 0, 0},
        {102, "X", VariantCode::Float, PropertyKind::Plain, 0x30037, {}, 0, 0},
        {107, "Dims", VariantCode::Null, PropertyKind::Dimensions, 0x27, {108, 109}, 0, 0},
        {151, "ExtendMaskOpaquje", VariantCode::Bool, PropertyKind::Plain, 0x30027, {}, 0, 0},
        {159, "FileVer", VariantCode::Null, PropertyKind::Compound, 0x30027, {160, 162}, 0, 0},
        {160, "Filename", VariantCode::Atom, PropertyKind::FileName, 0x1, {}, 0, 0},
        {163, "Number Times", VariantCode::Int, PropertyKind::Plain, 0x30037, {}, 0, 0},
        {169, "NumberOfLoops", VariantCode::Int, PropertyKind::Plain, 0x831027, {}, -1, 1000},
        {181, "HoldCount", VariantCode::Int, PropertyKind::Plain, 0x1027, {}, -2, 3600000},
        {229, "Children", VariantCode::Array, PropertyKind::Plain, 0x30027, {}, 0, 0},
        {240, "ThisNode", VariantCode::Int64, PropertyKind::NodeRef, 0x11, {}, 0, 0},
        {251, "Viewport", VariantCode::Null, PropertyKind::Compound, 0x30037, {299, 302, 249, 250, 243, 246}, 0, 0},
        {256, "StartDragEvent", VariantCode::Bool, PropertyKind::DragEvent, 0x20431, {}, 0, 0},
        {260, "Alignment", VariantCode::Float, PropertyKind::Enumeration, 0x30027, {}, 0, 0},
        {266, "CustomDashStyle", VariantCode::Array, PropertyKind::Enumeration, 0x30027, {}, 0, 0},
        {274, "Hue", VariantCode::Float, PropertyKind::Plain, 0x31027, {}, 0, 360},
        {276, "Lightness", VariantCode::Float, PropertyKind::Plain, 0x31027, {}, 0, 1},
        {289, "FinalizedWorldRect", VariantCode::Null, PropertyKind::Rectangle, 0x1, {128, 127, 130, 129}, 0, 0},
        {309, "X", VariantCode::Int, PropertyKind::Coordinate, 0x300B7, {}, 0, 0},
        {312, "SyncFinishedTrigger", VariantCode::Bool, PropertyKind::Plain, 0x20012, {}, 0, 0},
        {322, "OpusReEncode", VariantCode::Bool, PropertyKind::ReEncode, 0x30037, {}, 0, 0},
        {336, "PathData", VariantCode::Blob, PropertyKind::Plain, 0x20027, {}, 0, 0},
    };
    for (const DescriptorCase& c : cases) {
        SCOPED_TRACE(c.id);
        const PropertyDescriptor* d = byId(c.id);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->name().view(), c.name);
        EXPECT_EQ(d->variantType(), c.type);
        EXPECT_EQ(d->kind(), c.kind);
        // The kind fills the upper 16 bits and the variant type the lower 16, so two properties of
        // the same variant type but different kinds have different value types.
        EXPECT_EQ(d->valueType(), (static_cast<std::uint32_t>(c.kind) << 16) | c.type);
        EXPECT_EQ(d->flags(), c.flags);
        EXPECT_EQ(subIds(d), c.subs);
        EXPECT_EQ(d->hasSubProperties(), !c.subs.empty());
        // A row without sub-properties must have no list at all, which differs from a list holding
        // just its terminator.
        EXPECT_EQ(d->subProperties().isNone(), c.subs.empty());
        EXPECT_FLOAT_EQ(d->min(), c.min);
        EXPECT_FLOAT_EQ(d->max(), c.max);
    }
}

TEST(AllPropertyDescriptors, RangesGoWithTheRangeFlag)
{
    const std::set<std::uint32_t> ranged = {17, 42, 169, 181, 268, 270, 271, 272, 274, 275, 276, 282};
    for (std::uint32_t id = 1; id < AllPropertyDescriptors::kSize; ++id) {
        const PropertyDescriptor* d = byId(id);
        if (!d)
            continue;
        EXPECT_EQ(d->hasRange(), ranged.count(id) == 1) << id;
        // Without a range both limits read 0, so code must ask hasRange before it clamps, or every
        // value would become 0.
        if (!d->hasRange()) {
            EXPECT_EQ(d->min(), 0.0f) << id;
            EXPECT_EQ(d->max(), 0.0f) << id;
        } else {
            // The comparison is strict: a range may be neither reversed nor a single value.
            EXPECT_LT(d->min(), d->max()) << id;
        }
    }
}

TEST(AllPropertyDescriptors, RectangleFieldsAreSharedObjects)
{
    // The order is not numeric and is part of what is checked, so do not sort it.
    const std::vector<std::uint32_t> rectFields = {128, 127, 130, 129};
    for (std::uint32_t owner : {61u, 201u, 250u, 289u}) {
        SCOPED_TRACE(owner);
        const PropertyDescriptor* d = byId(owner);
        // The lines below index four entries and the terminator after them, so a list of another
        // length must end the test here.
        ASSERT_EQ(subIds(d), rectFields);
        for (std::size_t i = 0; i < rectFields.size(); ++i) {
            // Compares pointers: the four owners must list the very objects the table holds, not
            // equal copies.
            EXPECT_EQ(d->subProperties()[i], byId(rectFields[i]));
            EXPECT_TRUE(d->hasSubProperty(byId(rectFields[i])));
        }
        // Four fields fill indexes 0 to 3, so index 4 must hold the null that ends the list.
        EXPECT_EQ(d->subProperties().data()[4], nullptr);
    }
    // Insets has fields of the same names but of its own.
    EXPECT_FALSE(byId(62)->hasSubProperty(byId(128)));
    EXPECT_TRUE(byId(62)->hasSubProperty(byId(132)));
}

TEST(AllPropertyDescriptors, HasSubPropertyLooksOneLevelDown)
{
    const PropertyDescriptor* joint = byId(PropId::Joint);
    EXPECT_TRUE(joint->hasSubProperty(byId(86)));
    // 87 is the X of Location (86), which is itself a field of Joint. Being two levels down it is
    // not found here; a dotted name reaches it, as the lookup tests below show.
    EXPECT_FALSE(joint->hasSubProperty(byId(87)));
    EXPECT_FALSE(joint->hasSubProperty(joint));
    // Lists end in a null pointer, so a search for null must not match the terminator.
    EXPECT_FALSE(joint->hasSubProperty(nullptr));
    EXPECT_FALSE(byId(PropId::Active)->hasSubProperty(byId(87)));
}

TEST(PropertyIds, IdentifiersNameTheirRows)
{
    // The number is checked as well as the text because names repeat: LocationX (87) and PathX
    // (75) are both "X", and swapping them would pass a check of the name alone.
    const struct {
        std::uint32_t id;
        std::uint32_t expected;
        const char* text;
    } cases[] = {
        {PropId::Continuation, 1, "~"},       {PropId::Name, 32, "Name"},         {PropId::Joint, 22, "Joint"},
        {PropId::Location, 86, "Location"},   {PropId::LocationX, 87, "X"},       {PropId::PathX, 75, "X"},
        {PropId::Rect, 61, "Rect"},           {PropId::JointRect, 201, "Rect"},   {PropId::InsetsLeft, 132, "Left"},
        {PropId::Left, 128, "Left"},          {PropId::FontName, 122, "Name"},    {PropId::FsmTrigger, 19, "Trigger"},
        {PropId::NumberTimes, 163, "Number Times"}, {PropId::PathData, 336, "PathData"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.id, c.expected) << c.text;
        EXPECT_EQ(byId(c.id)->name().view(), c.text);
    }
}

TEST(PropertyList, NoneEmptyAndTerminated)
{
    PropertyList none;
    EXPECT_TRUE(none.isNone());
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.size(), 0u);
    // Equal ends let a loop over a list that is none run zero times, which subIds relies on.
    EXPECT_EQ(none.begin(), none.end());

    // An array with just the terminator is a list that exists but has no entries: empty, yet not
    // none.
    const PropertyDescriptor* const terminatorOnly[] = {nullptr};
    PropertyList empty(terminatorOnly);
    EXPECT_FALSE(empty.isNone());
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.size(), 0u);

    PropertyList joint = byId(PropId::Joint)->subProperties();
    // The size leaves out the terminator.
    EXPECT_EQ(joint.size(), 5u);
    EXPECT_TRUE(joint.contains(byId(201)));
    EXPECT_FALSE(joint.contains(nullptr));
}

TEST(FindPropertyInList, DottedNamesDescendThroughSubProperties)
{
    // The search starts in Joint's list, so names begin with one of its fields. "Location.X" finds
    // Location (86) first and then X (87) in that property's own list, while "Joint" itself is not
    // found.
    PropertyList joint = byId(PropId::Joint)->subProperties();
    EXPECT_EQ(findPropertyInList(joint, atom("Location")), byId(86));
    EXPECT_EQ(findPropertyInList(joint, atom("Location.X")), byId(87));
    EXPECT_EQ(findPropertyInList(joint, atom("Rect.Bottom")), byId(129));
    EXPECT_EQ(findPropertyInList(joint, atom("Scale.Width")), byId(90));
    // The first part is compared exactly, case included.
    EXPECT_EQ(findPropertyInList(joint, atom("location.X")), nullptr);
    EXPECT_EQ(findPropertyInList(joint, atom("Location.Z")), nullptr);
    EXPECT_EQ(findPropertyInList(joint, atom("Angle.X")), nullptr);
    EXPECT_EQ(findPropertyInList(joint, atom("Joint")), nullptr);
    EXPECT_EQ(findPropertyInList(PropertyList(), atom("X")), nullptr);
}

TEST(FindSubProperty, BelowTheFirstPartOfADottedName)
{
    // Here the first part stands for the descriptor passed in and is not compared with its name.
    // "Anything.Rect" drops "Anything" and finds Rect (201), and a name without a dot, even
    // "Other", answers the descriptor itself.
    const PropertyDescriptor* joint = byId(PropId::Joint);
    EXPECT_EQ(findSubProperty(joint, atom("Joint")), joint);
    EXPECT_EQ(findSubProperty(joint, atom("Anything.Rect")), byId(201));
    EXPECT_EQ(findSubProperty(joint, atom("Joint.Location.X")), byId(87));
    EXPECT_EQ(findSubProperty(joint, atom("Other")), joint);
    EXPECT_EQ(findSubProperty(joint, atom("Joint.Nothing")), nullptr);
    // A tail below a property without sub-properties gives null. A pin's findSubProperty differs:
    // in the pin tests "Far.Whatever" answers the pin's own property.
    EXPECT_EQ(findSubProperty(byId(PropId::Active), atom("Active.X")), nullptr);
    EXPECT_EQ(findSubProperty(nullptr, atom("X")), nullptr);
}
