/*
 * Plays the script interpreter for a scene graph and turns what it is asked into text lines in one
 * list, so a test can compare both the order and the arguments of the calls. The answers come from
 * public fields that the test sets beforehand. A handle given out by createClassRef shows up again
 * in the lines of the later calls, but nothing checks that it was given out or is still held.
 */
#pragma once
// The Ovo interpreter as scene graphs see it, for tests: every call, in order.
#include "scenegraph/IOvoInterpreter.h"
#include "scenegraph/ISceneGraph.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace SceneTest {
using namespace TW;

// Every call, in order.
class TestInterpreter : public IOvoInterpreter {
public:
    enum class Create { Handle, Zero, ThrowIException, ThrowOther };

    bool isUsable() const override { return usable; }
    std::int32_t createClassRef(NameAtom className, std::int32_t argument, ISceneFile* graph,
                                const std::vector<KeyAssetClass>& classes) override
    {
        // Recorded before the outcome is chosen, so a creation that returns 0 or throws leaves its
        // line too.
        calls.push_back("create " + className.text() + " " + std::to_string(argument));
        createdFor = graph;
        passedClasses = classes;
        switch (create) {
        case Create::Zero:
            return 0;
        case Create::ThrowIException:
            throw IException(0x3001, "Class Lesson not found");
        case Create::ThrowOther:
            throw std::runtime_error("verifier gave up");
        case Create::Handle:
            break;
        }
        // The first success gives 41 and the next 42; outcomes that return 0 or throw use up no
        // number.
        return nextHandle++;
    }
    void broadcastOnSceneLoaded(NameAtom graphName, std::int32_t handle) override
    {
        calls.push_back("broadcast " + graphName.text() + " " + std::to_string(handle));
    }
    void releaseClassRef(std::int32_t handle) override { calls.push_back("release " + std::to_string(handle)); }
    void setField(std::int32_t handle, NameAtom field, const IVariant& value) override
    {
        calls.push_back("field " + std::to_string(handle) + " " + field.text() + " " + value.toString());
    }
    void getExterns(std::int32_t handle, std::vector<TWString>& names, bool) override
    {
        calls.push_back("externs " + std::to_string(handle));
        // Appended whatever the handle is, and names already in the list stay.
        names.push_back("Narrator");
    }

    bool usable = true;
    Create create = Create::Handle;
    std::int32_t nextHandle = 41;
    std::vector<std::string> calls;
    ISceneFile* createdFor = nullptr;
    std::vector<KeyAssetClass> passedClasses;
};

} // namespace SceneTest
