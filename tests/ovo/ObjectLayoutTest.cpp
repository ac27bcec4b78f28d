// Script objects stay as small as their slots allow: no virtual destructor, so none may
// be deleted through the base. destroy ends objects and arrays, each as what it is.
#include "ovo/JClass.h"
#include "ovo/JObject.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace TW;

// A delete through the base (which would skip JArray's part) does not compile; the
// derived types end as themselves.
static_assert(!std::is_destructible_v<JObject>);
static_assert(std::is_destructible_v<JArray> && std::is_destructible_v<JClass>);
static_assert(!std::is_polymorphic_v<JObject>);
static_assert(sizeof(JObject) == 16 && sizeof(JArray) == 24);

TEST(ObjectLayout, DestroyEndsObjectsAndArraysAsWhatTheyAre)
{
    JObjectPool pool;
    JObject* objects[] = {
        JObject::make(3),
        JObject::make(0, &pool),
        JArray::make(5, JType::Int),
        JArray::make(4, JType::Long, &pool),
        JArray::make(7, JType::Char),
        JArray::make(2, JType::Byte),
    };
    for (JObject* object : objects) {
        ASSERT_NE(object, nullptr);
        for (std::uint32_t i = 0; i < object->slotCount(); ++i)
            EXPECT_EQ(object->slots()[i], 0);
    }
    EXPECT_EQ(static_cast<JArray*>(objects[2])->length(), 5u);
    EXPECT_EQ(static_cast<JArray*>(objects[4])->elementSize(), 1u);
    JObject::destroy(objects[0]);
    pool.release(objects[1]);
    JObject::destroy(objects[2]);
    pool.release(objects[3]);
    JObject::destroy(objects[4]);
    JObject::destroy(objects[5]);
}
