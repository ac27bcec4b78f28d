// Multi-line edit natives that need a laid-out control in an active scene: the hit
// test of a point between and on words.
#include "../visuals/BehaviourDoubles.h"
#include "NativeTestSupport.h"
#include "ovo/JClassLoader.h"
#include "ovo/JObject.h"
#include "ovo/NativeSupport.h"
#include "ui/ScreenComponentFactories.h"
#include "ui/UIMultiLineEdit.h"

namespace NativesTest {
namespace {

const char* const kMle = "com.tarnwick.MultiLineEdit";

TEST(MultiLineEditNatives, HitTestPointBetweenAndOnWords)
{
    const ScreenComponentFactories components;
    BehaviourTest::DragWorld world;
    UIMultiLineEdit* edit = world.add(world.contents, new UIMultiLineEdit("Notes"));
    edit->setReadOnly(false);
    world.activate();
    edit->setText(TWWString(u"one two three"));
    Natives n;
    const NameAtom hitClass = NameAtomTable::intern("com.tarnwick.WordHitParams");
    n.vm->loader().initClass(n.vm->loader().LoadClassFile(hitClass, {}), {});
    const auto field = [&](std::int32_t h, const char* name) {
        return getObjectField(*n.vm, h, NameAtomTable::intern(name));
    };

    // Three quarters into the character before the position, in the scene's coordinates.
    auto pointAt = [&](std::int32_t position) {
        FRect r;
        std::int32_t lineHeight = 0;
        edit->body().charRect(TCursor(0, 0), TCursor(position, 0), r, lineHeight);
        FloatPoint p{r.left + (r.right - r.left) * 0.75f, (r.top + r.bottom) / 2.0f};
        edit->cachedTransform().transformInPlace(p);
        return p;
    };
    struct Case {
        const char* what;
        FloatPoint point;
        std::int32_t wPos, lPos, startWord, endWord;
        const char* word;
    } cases[] = {
        {"the space between two words", pointAt(4), 0, 0, 0, 0, ""},
        {"the third letter of the second word", pointAt(7), 2, 2, 4, 7, "two"},
        {"the first letter of the first word", pointAt(1), 1, 0, 0, 3, "one"},
        {"outside the control", FloatPoint{-50.0f, -50.0f}, 0, 0, 0, 0, ""},
    };
    const std::int32_t e = NativeInterface::valueOf(edit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fields left from an earlier hit are overwritten on every path.
        const std::int32_t record = n.vm->newObject(hitClass, false, 0);
        setObjectField(*n.vm, record, NameAtomTable::intern("wPos"), 99);
        setObjectStringField(*n.vm, record, NameAtomTable::intern("word"), "stale");
        EXPECT_EQ(n.one(kMle, "hitTestPoint", {e, std::int32_t(c.point.x), std::int32_t(c.point.y), record}), 1);
        EXPECT_EQ(field(record, "wPos"), c.wPos);
        EXPECT_EQ(field(record, "lPos"), c.lPos);
        EXPECT_EQ(field(record, "startWord"), c.startWord);
        EXPECT_EQ(field(record, "endWord"), c.endWord);
        EXPECT_EQ(getObjectStringField(*n.vm, record, NameAtomTable::intern("word")).std(), c.word);
    }
    EXPECT_TRUE(n.fails(kMle, "hitTestPoint", {e, 0, 0, 0}));
    EXPECT_TRUE(n.fails(kMle, "hitTestPoint", {e, 0, 0, n.vm->newArray(5, JType::Int)}));
    // The read-along clip: clips that are no sequence or a timing that is no audio track play nothing.
    n.none(kMle, "playWordClip", {e, 0, 0, 1});
    n.none(kMle, "playWordClip", {e, e, e, 1});
    EXPECT_TRUE(n.fails(kMle, "playWordClip", {0, 0, 0, 1}));
}

} // namespace
} // namespace NativesTest
