// IApp.postLogin through a started runtime: the runtime command goes to the
// "Supervisor" tool, and to "TarnwickMain" when no tool takes that.
#include "../runtime/RuntimeFixture.h"
#include "natives/NativeBuilders.h"
#include "ovo/Interpreter.h"
#include "ovo/NativeInterface.h"
#include "runtime/Extensions.h"
#include "runtime/IRuntime.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {
using namespace TW;

// Calls the postLogin native against a runtime whose tools only write down the commands they get.
// Each case registers modules for its tools, the runtime creates a tool through makeRecordingTool,
// and the tool's run() adds a line to the one static list returned here. The test then compares
// that list with the expected lines. Since the list outlives each runtime, it has to be cleared
// before every case.
std::vector<std::string>& postLoginCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

class RecordingTool : public ITool {
public:
    using ITool::ITool;
    bool run(const ToolCommand* command) override
    {
        // One line is the tool's name, a space and the command text, with "-" standing in for a
        // null command.
        postLoginCalls().push_back(name().std() + " " + (command ? command->text.std() : "-"));
        return true;
    }
    void reactivate(std::int32_t) override {}
};

std::unique_ptr<ITool> makeRecordingTool(IRuntime* owner, ApplicationModule* module)
{
    return std::make_unique<RecordingTool>(owner, module);
}

ApplicationModule& recordingModule(const char* name)
{
    // Modules are made once per name and kept until the program ends, so the reference handed to a
    // runtime stays valid in later cases. Holding them by pointer keeps their addresses fixed as
    // the map grows.
    static std::map<std::string, std::unique_ptr<ApplicationModule>> modules;
    auto& m = modules[name];
    if (!m)
        m = std::make_unique<ApplicationModule>(
            ApplicationDescriptor{name, name, "", ApplicationDescriptor::Tool, &makeRecordingTool, nullptr});
    return *m;
}

TEST(AppLoginNatives, PostLoginSendsToTheSupervisorAndThenTheShell)
{
    // With both tools present only the Supervisor gets a command. With the shell alone the line is
    // its name followed by the command text, which is the same word. With runFirst off nothing is
    // sent.
    const struct {
        std::vector<const char*> tools;
        bool runFirst;
        std::vector<std::string> calls;
    } cases[] = {
        {{"Supervisor", "TarnwickMain"}, true, {"Supervisor Supervisor.RunFirstActivity()"}},
        {{"TarnwickMain"}, true, {"TarnwickMain TarnwickMain"}},
        {{"Supervisor", "TarnwickMain"}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.runFirst ? "run first" : "nothing") + " with " + std::to_string(c.tools.size()));
        postLoginCalls().clear();
        RuntimeTest::TestApp app;
        IRuntime runtime;
        DisplaySettings display;
        display.width = 640;
        display.height = 480;
        ASSERT_TRUE(runtime.Init(display, &app));
        for (const char* tool : c.tools)
            runtime.extensions().addModule(recordingModule(tool));
        // Installed before the interpreter is created, so that postLogin can be found in its
        // natives, and destroyed after it.
        const auto builders = installNativeBuilders();
        Interpreter vm;
        const NativeInterface::NativeFunction* f =
            vm.natives().find(NameAtomTable::intern("com.tarnwick.IApp"), NameAtomTable::intern("postLogin"));
        ASSERT_TRUE(f);
        std::int32_t slots[4] = {1, c.runFirst ? 1 : 0, 0, 0};
        // One slot holding 1 is left in each case, also when no command was sent, so the answer
        // does not tell whether a tool ran.
        EXPECT_EQ((*f)(vm.natives(), slots, vm.objectTable()) - slots, 1);
        EXPECT_EQ(slots[0], 1);
        EXPECT_EQ(postLoginCalls(), c.calls);
    }
}

} // namespace
