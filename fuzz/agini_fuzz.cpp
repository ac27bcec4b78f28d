// Arbitrary bytes as activity-graph definition files, as a user's account data can name
// one: the input is cut at each line "#--" into the main file and two include files
// ("inc.ini" and "units/more.ini"), then the node and the graph definition of the
// section "main" are built. Broken files must end in problems or an IException caught
// by the loaders, never a crash or a hang; nothing built may be leaked by a loop.
#include "FuzzFolder.h"
#include "activity/AGIniParser.h"
#include "activity/AGStream.h"
#include "activity/IActivityGraphDefinition.h"
#include "supervisor/SupervisorNames.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

using namespace TW;

namespace {

const std::string& folder()
{
    static const FuzzFolder made("tw-agini-fuzz-");
    static const bool ready = [] {
        std::filesystem::create_directories(made.path() + "/units");
        registerSupervisorFactories();
        return true;
    }();
    (void)ready;
    return made.path();
}

void writeFile(const std::string& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& dir = folder();
    const char* names[] = {"/main.ini", "/inc.ini", "/units/more.ini"};
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (const char* name : names) {
        const std::size_t cut = rest.find("\n#--\n");
        writeFile(dir + name, rest.substr(0, cut));
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 5);
    }
    const TWString main = dir + "/main.ini";
    releaseAGGraph(AGIniParser::LoadNode(main, "main"));
    CountedPointer<IActivityGraphDefinition> definition;
    AGIniParser::LoadDefinition(main, "main", definition);
    releaseAGDefinition(definition);
    return 0;
}
