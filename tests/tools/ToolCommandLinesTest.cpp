// Every tool of build/tools and the program, run as a user runs them: --help prints the whole
// usage on the standard output and ends with 0; a bad command line says what was wrong and
// prints the usage on the standard error, ending with 2 (the program: 11); a missing file
// ends with 1. Nothing aborts, and nothing is made where it was not asked for.
#include "support/Run.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

using namespace TWTest;
namespace fs = std::filesystem;

namespace {

// What one run left behind: its exit code and its two output streams, kept apart because the tests
// check which stream a text went to. The code starts at -1, which no process can end with, as exit
// statuses run from 0 to 255.
struct Ran {
    int code = -1;
    std::string out, err;
};

// Runs the tool (a name in build/tools, or the program's path) with the words of args in the
// folder; its output goes to files outside that folder.
Ran runTool(const std::string& tool, const std::vector<std::string>& args, const std::string& folder)
{
    // Made on the first call and shared by every later one. Each run writes the same two files,
    // out and err, so runs must not overlap. Keeping them away from the working folder lets the
    // tests demand that a tool leaves that folder empty.
    static const TempFolder outputs("tw-toolcl-out-");
    // The cd makes relative paths among the arguments land in the test's folder. A bare name is
    // looked up in TW_TOOLS_DIR, while a name with a slash, as the program's path, is taken as it
    // stands. A tool that hangs is killed after 30 seconds, so it fails its test instead of
    // stalling the whole run.
    std::string command = "cd " + shellQuote(folder) + " && timeout -s KILL 30 " +
        shellQuote(tool.find('/') == std::string::npos ? std::string(TW_TOOLS_DIR) + "/" + tool : tool);
    // Each argument is quoted by itself, so the shell hands it over as one word and expands
    // nothing in it.
    for (const std::string& arg : args)
        command += " " + shellQuote(arg);
    // With /dev/null as its input, a tool that reads the standard input meets the end of the file
    // at once and does not wait for a terminal.
    command += " >" + shellQuote(outputs / "out") + " 2>" + shellQuote(outputs / "err") + " </dev/null";
    int status = 0;
    // The returned text is not used, since both streams of the tool go to files; what matters here
    // is the status, which is in the form waitpid gives and still has to be taken apart.
    runCommand(command, &status);
    Ran ran;
    // Death by a signal becomes 128 plus its number, which is also how a shell reports it, so the
    // result is the same whichever process saw the signal. An abort (signal 6) gives 134 and the
    // kill at the time limit (signal 9) gives 137; neither can pass for a code the tests expect.
    ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ran.out = readAll(outputs / "out");
    ran.err = readAll(outputs / "err");
    return ran;
}

// Splits at white space and knows no quoting, so an argument with a space in it cannot be written
// in the table of bad command lines. An empty text gives no words at all: the tool is then run
// without arguments, not with one empty argument.
std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// What a tool's --help names: the first words of its usage, and what must be in it (every
// command, the options that are not obvious).
struct ToolHelp {
    // The file name in TW_TOOLS_DIR, compared exactly with what the folder holds; for the program
    // it is a path, which runTool recognises by its slash.
    std::string tool;
    // Has to be the very start of the help output, but may stand anywhere in the error output,
    // where the complaint about the option may come before it.
    std::string usageStart;
    // Plain pieces of text, not patterns, and matched with their case and spaces: the space at the
    // end of "-l " keeps it from being found inside a longer option.
    std::vector<std::string> names;
};

// The one table behind the three tests that go through all the tools, built on the first call. A
// row added here is at once checked for its help and for its answer to an unknown option.
const std::vector<ToolHelp>& toolHelps()
{
    static const std::vector<ToolHelp> helps = {
        {"demo-data", "usage: demo-data FOLDER", {"data folder"}},
        {"ovoconv", "usage: ovoconv", {"-o folder", "-r revision"}},
        {"tw-agtool",
         "usage: tw-agtool",
         {"tw-agtool data", "tw-agtool load", "tw-agtool stream-in", "tw-agtool walk", "tw-agtool fetch",
          "tw-agtool criteria", "Exit"}},
        {"tw-cco", "usage: tw-cco", {"set TYPE WHO NAME VALUE", "get TYPE WHO", "upload", "Exit"}},
        {"tw-fetch", "usage: tw-fetch", {"--out DIR", "--put DIR", "--projects", "--asset NAME", "--from", "Exit"}},
        {"tw-login", "usage: tw-login", {"--session", "--sso TOKEN", "--auth", "Exit"}},
        {"tw-lookahead", "usage: tw-lookahead", {"predict", "prefetch-default", "prefetch-next", "range", "Exit"}},
        {"tw-mail", "usage: tw-mail", {"send N1", "outbox N1", "headers", "Exit"}},
        {"tw-net", "usage: tw-net", {"decode", "connect", "info", "base64", "serve", "Exit"}},
        {"tw-ovorun", "usage: tw-ovorun", {"--classes DIR", "--list-natives", "Exit"}},
        {"tw-peer", "usage: tw-peer", {"--group NAME", "--local NAME", "--discover", "Exit"}},
        {"tw-report", "usage: tw-report", {"upload FILE", "request-log", "Exit"}},
        {"tw-req", "usage: tw-req", {"--ns HOST:PORT", "--secure", "--send-proxy", "--udp", "Exit"}},
        {"tw-serve", "usage: tw-serve", {"--config INI", "--root DIR", "--lifetime S", "Exit"}},
        {"tw-standin", "usage: tw-standin", {"--config INI", "--dump-dir", "--upload-dir", "Exit"}},
        {"tw-supercache",
         "usage: tw-supercache",
         {"put-def", "get-def", "load-user", "load-def", "curricula", "serve --lifetime", "heal", "Exit"}},
        {"tw-superlog", "usage: tw-superlog", {"write --user", "dump FILE", "forward --ns", "Exit"}},
        {"twaudio", "usage: twaudio", {"tone", "fill-buses", "wrap", "opus2ops", "decode", "play", "speech", "Exit"}},
        {"twgfx",
         "usage: twgfx",
         {"twgfx rects", "twgfx draw", "twgfx canvas", "twgfx probe-modes", "twgfx text-metrics", "twgfx text-measure",
          "twgfx fonts", "twgfx text-draw", "twgfx palette-png", "twgfx palette-lut", "twgfx cach-from-png",
          "twgfx blit", "twgfx scan", "Exit"}},
        {"twscene",
         "usage: twscene",
         {"twscene eval", "twscene classes", "twscene render", "twscene run", "twscene show", "twscene print",
          "twscene text", "Exit"}},
        {TW_PROGRAM,
         "Usage: tarnwick",
         {"-d FOLDER", "-o URL", "-r SCENE", "-u USER", "-p PASSWORD", "-l ", "-i FILE", "-s SECTION", "-a VALUE",
          "activity-file", "Exit codes"}},
    };
    return helps;
}

// Compares the text of the path, not pointers, because tool is a std::string. The program is told
// apart because it ends with 11 on a bad command line, where the tools end with 2.
bool isProgram(const ToolHelp& help)
{
    return help.tool == TW_PROGRAM;
}

} // namespace

// A new tool gets its row: every program in build/tools is in the table.
TEST(ToolCommandLines, EveryToolIsInTheTable)
{
    // The program's path gets in as well, but does no harm: the names looked up below are bare
    // file names, which hold no slash.
    std::set<std::string> known;
    for (const ToolHelp& help : toolHelps())
        known.insert(help.tool);
    std::size_t programs = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(TW_TOOLS_DIR)) {
        // Folders and files that cannot be executed are passed over, so data or build leftovers
        // beside the tools need no row. The comparison goes one way: a row whose tool was not
        // built shows up in the help test, where running it fails.
        if (!entry.is_regular_file() || ::access(entry.path().c_str(), X_OK) != 0)
            continue;
        ++programs;
        EXPECT_TRUE(known.count(entry.path().filename().string())) << entry.path() << " has no row";
    }
    // With an empty folder the loop would check nothing and the test would pass, so at least one
    // program must have been seen.
    EXPECT_GT(programs, 0u) << "no tool in " << TW_TOOLS_DIR;
}

// Asks each tool in both spellings, --help and -h, and holds them to the same result: code 0, the
// usage on the standard output and nothing on the other stream.
TEST(ToolCommandLines, HelpPrintsTheWholeUsage)
{
    // One folder serves all the tools and is not emptied between them, so a file left by one tool
    // also fails the tools after it; the first failure names the culprit.
    TempFolder here("tw-toolcl-");
    for (const ToolHelp& help : toolHelps()) {
        SCOPED_TRACE(help.tool);
        for (const char* ask : {"--help", "-h"}) {
            const Ran ran = runTool(help.tool, {ask}, here.path());
            EXPECT_EQ(ran.code, 0) << ask << ": " << ran.err;
            // Searching backwards from position 0 can match at position 0 alone, which makes this
            // a test for a prefix: a banner or log line printed before the usage fails it.
            EXPECT_EQ(ran.out.rfind(help.usageStart, 0), 0u) << ask << ": " << ran.out;
            for (const std::string& name : help.names)
                EXPECT_NE(ran.out.find(name), std::string::npos) << ask << ": no '" << name << "' in " << ran.out;
            // Even a warning counts as a failure here, since the whole stream has to be empty.
            EXPECT_EQ(ran.err, "") << ask;
        }
        EXPECT_TRUE(fs::is_empty(here.path())) << "--help left files behind";
    }
}

// Covers what all the tools share in refusing an option; complaints that belong to a single tool
// are in the rows of the next test.
TEST(ToolCommandLines, UnknownOptionIsNamedWithTheUsage)
{
    TempFolder here("tw-toolcl-");
    for (const ToolHelp& help : toolHelps()) {
        SCOPED_TRACE(help.tool);
        const Ran ran = runTool(help.tool, {"--no-such-option"}, here.path());
        EXPECT_EQ(ran.code, isProgram(help) ? 11 : 2) << ran.err;
        // The complaint has to repeat the option as typed, so that the user sees which word was
        // refused; the usage alone would not do.
        EXPECT_NE(ran.err.find("--no-such-option"), std::string::npos) << ran.err;
        EXPECT_NE(ran.err.find(help.usageStart), std::string::npos) << ran.err;
        // A script that reads the tool's output must not take a usage text for a result, so the
        // standard output stays empty.
        EXPECT_EQ(ran.out, "");
        EXPECT_TRUE(fs::is_empty(here.path())) << "a bad option left files behind";
    }
}

// Bad values, missing values and missing files, tool by tool. The text is a basic regular
// expression looked for on the standard error (on the standard output for code 0).
TEST(ToolCommandLines, ArgumentsOfTheTools)
{
    struct Row {
        const char* tool;
        // Split by words() before the run, so spaces separate arguments here and quotes would be
        // passed on as characters.
        const char* args;
        // Also chooses the stream that text is looked for on. The code for an unreadable file
        // differs by tool: twaudio ends with 1, tw-net with 66.
        int code;
        // In these patterns a dot stands for any one character, mostly the quotation mark around a
        // word. It has to match something: "unknown option .--bogus." is not found in a message
        // that gives --bogus without a mark before it.
        const char* text;
    };
    // Files such as o.png or out.pcm are named so that the command line is complete apart from the
    // fault under test; the check after each run shows that they were not made.
    static const Row rows[] = {
        {"demo-data", "--bogus", 2, "unknown option .--bogus."},
        {"demo-data", "a b", 2, "demo-data: one folder only, not 2"},
        {"demo-data", "", 2, "demo-data: the folder to make is missing"},
        {"twgfx", "rects --help", 0, "usage: twgfx rects"},
        {"twgfx", "rects --window 100000x100000", 2, "--window wants WIDTHxHEIGHT"},
        {"twgfx", "rects --window 0x10", 2, "--window wants WIDTHxHEIGHT"},
        {"twgfx", "rects --strategy 99", 2, "--strategy wants one of"},
        {"twgfx", "rects --strategy x", 2, "--strategy wants one of"},
        {"twgfx", "rects --bogus", 2, "unknown argument --bogus"},
        {"twgfx", "no-such-command", 2, "unknown command no-such-command"},
        {"twgfx", "draw --engine Skia --offscreen 100000x10 --commands c --png o.png", 2, "bad argument --offscreen"},
        {"twgfx", "draw --engine Skia --offscreen 10x10 --format 3z --commands c --png o.png", 2,
         "--format wants a number"},
        {"twgfx", "canvas --engine Skia --size 10x10 --format z --bmp o.bmp", 2, "--format wants a number"},
        {"twgfx", "draw --engine Skia --offscreen 10x10 --bogus 1", 2, "usage: twgfx rects"},
        {"twgfx", "text-draw --pt 12 --text x", 2, "text-draw: --out is needed"},
        {"twgfx", "text-metrics --pt", 2, "text-metrics: --pt needs a value"},
        {"twgfx", "scan --triangle 1,1:2,2", 2, "scan needs --triangle, --texture and --coverage"},
        {"twgfx", "fonts", 2, "fonts: give --install FOLDER, --family NAME or both"},
        {"twaudio", "wrap --help", 0, "usage: twaudio tone"},
        {"twaudio", "bogus", 2, "unknown command .bogus."},
        {"twaudio", "tone --hz", 2, "--hz needs a value"},
        {"twaudio", "tone --hz abc", 2, "--hz takes a number, not .abc."},
        {"twaudio", "tone --bogus 1", 2, "unknown option .--bogus."},
        {"twaudio", "tone --rate 0", 2, "--rate must be a whole number from 1 to 192000"},
        {"twaudio", "wrap --rate -5 in.raw out.pcm", 2, "--rate must be a whole number from 1 to 192000"},
        {"twaudio", "wrap --rate 22050.5 in.raw out.pcm", 2, "--rate must be a whole number"},
        {"twaudio", "wrap --channels 3 in.raw out.pcm", 2, "--channels must be a whole number from 1 to 2"},
        {"twaudio", "wrap --sig GSMA --channels 2 in.raw out.pcm", 2, "--channels must be a whole number from 1 to 1"},
        {"twaudio", "wrap --version 70000 in.raw out.pcm", 2, "--version must be a whole number"},
        {"twaudio", "fill-buses --count -1", 2, "--count must be a whole number"},
        {"twaudio", "wrap --rate 8000 in.raw", 2, "takes 2 operands, not 1"},
        {"twaudio", "decode --store . missing", 1, "there is no ./missing.pcm"},
        {"twaudio", "decode --store . --opus missing", 1, "there is no ./missing.ops"},
        {"twaudio", "decode missing", 2, "--store DIR is needed"},
        {"twscene", "bogus", 2, "unknown command bogus"},
        {"twscene", "show Panels --size 40x30", 2, "a store (--store DIR) and a scene are needed"},
        {"twscene", "show --store . Panels --seconds 0", 2, "bad argument --seconds"},
        {"twscene", "show --store . Panels --trace Nodot", 2, "--trace wants NODE.PROPERTY"},
        {"twscene", "render --store . Panels --bogus", 2, "bad argument --bogus"},
        {"twscene", "render --store . Panels --size 10x10", 2, "render wants --png OUT"},
        {"twscene", "run --store . Panels --trace Nodot", 2, "--trace wants NODE.PROPERTY"},
        {"twscene", "print --store . Panels --pdf o.pdf", 2, "print wants --group G"},
        {"twscene", "text --markup x --size 0x0", 2, "--size wants WIDTHxHEIGHT"},
        {"twscene", "render --store . Panels", 2, "usage: twscene eval"},
        {"ovoconv", "-r x -o . a.class", 2, "-r takes a revision number, not .x."},
        {"ovoconv", "-r -1 -o . a.class", 2, "-r takes a revision number"},
        {"ovoconv", "--bogus -o . a.class", 2, "unknown option .--bogus."},
        {"ovoconv", "a.class -o", 2, "-o needs a value"},
        {"ovoconv", "", 2, "usage: ovoconv"},
        {"tw-agtool", "", 2, "give a command: data, load, stream-in, walk, fetch or criteria"},
        {"tw-agtool", "bogus", 2, "unknown command .bogus."},
        {"tw-agtool", "load only-a-file", 2, "give FILE and SECTION"},
        {"tw-agtool", "criteria -h", 0, "usage: tw-agtool"},
        {"tw-lookahead", "--ini", 2, "--ini needs a value"},
        {"tw-lookahead", "--ini f --section s bogus", 2, "unknown command bogus"},
        {"tw-supercache", "--root", 2, "--root needs a value"},
        {"tw-supercache", "--root . --ns 127.0.0.1:1 --bogus 1 get-def 1", 2, "unknown option --bogus"},
        {"tw-peer", "--group", 2, "--group needs a value"},
        {"tw-peer", "--lifetime 0 --group g", 2, "bad value for --lifetime: 0"},
        {"tw-peer", "--clock-rate 10 --group g", 2, "bad value for --clock-rate: 10"},
        {"tw-peer", "--clock-rate 10@1 --group g", 2, "bad value for --clock-rate: 10@1"},
        {"tw-peer", "--clock-rate 0@1 --group g", 2, "bad value for --clock-rate: 0@1"},
        {"tw-net", "decode --hex zz", 2, "not hexadecimal digits: zz"},
        {"tw-net", "frob", 2, "unknown command frob"},
        {"tw-net", "base64 missing.bin", 66, "cannot read missing.bin"},
        {"tw-req", "--timeout x 127.0.0.1:1 Echo echo", 2, "--timeout takes seconds"},
        {"tw-req", "--reply ve,z 127.0.0.1:1 NameServer GetServerList", 2, "--reply takes types such as"},
        {"tw-req", "--reply vv 127.0.0.1:1 NameServer GetServerList", 2, "--reply takes types such as"},
        {"tw-req", "--reply vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvl 127.0.0.1:1 Echo raw", 2,
         "at most 64 v's"},
        {"tw-req", "--reading-steps 0 127.0.0.1:1 Echo raw", 2, "--reading-steps takes a number of steps"},
        {"twscene", "classes extra", 2, "classes takes no arguments"},
        {"tw-req", "--send-proxy sometimes --send-proxy-uri http://127.0.0.1:1/ Echo echo", 2,
         "--send-proxy knows only always"},
        {"tw-mail", "--ns 127.0.0.1:1 --login u p d frob", 2, "unknown command frob"},
        {"tw-fetch", "--config", 2, "--config needs a value"},
        {"tw-serve", "--root . --listen 127.0.0.1:0 --port-file p --lifetime 1", 2, "--root needs --version N"},
        {"tw-standin", "--listen 127.0.0.1:0", 2, "--config is missing"},
        {"tw-cco", "--ns 127.0.0.1:1 --cache . --key k frob", 2, "give set TYPE WHO NAME VALUE"},
        {"tw-login", "--ns 127.0.0.1:1 --cache .", 2, "give --ns, --cache"},
        {"tw-report", "--ns 127.0.0.1:1 upload", 2, "give --ns and either upload FILE or request-log"},
        {"tw-superlog", "--cache . frob", 2, "unknown command frob"},
        {"tw-ovorun", "--classes . --seconds 0 Cls", 2, "--seconds needs a number of seconds above 0"},
        {"tw-ovorun", "--classes", 2, "--classes needs a value"},
        {TW_PROGRAM, "-d", 11, "Option .-d. needs a value"},
    };
    TempFolder here("tw-toolcl-");
    // The wrap rows name this file as their input. As it exists, they fail on the option or the
    // operands they are about and not on a file that cannot be found.
    writeAll(here / "in.raw", "x");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.tool) + " " + row.args);
        const Ran ran = runTool(row.tool, words(row.args), here.path());
        EXPECT_EQ(ran.code, row.code) << ran.err;
        const std::string& stream = row.code == 0 ? ran.out : ran.err;
        // The pattern may match anywhere in the stream, so a row gives just the telling part of a
        // message, and the usage printed along with it does not matter.
        EXPECT_TRUE(std::regex_search(stream, std::regex(row.text, std::regex::basic)))
            << "no '" << row.text << "' in " << stream;
        // Nothing but the input file is left here.
        std::vector<std::string> left;
        // The names are gathered first and removed after the loop, because removing entries from a
        // folder while it is being walked leaves open what the iterator still returns.
        for (const fs::directory_entry& entry : fs::directory_iterator(here.path()))
            if (entry.path().filename() != "in.raw")
                left.push_back(entry.path().filename().string());
        // The message is put together only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
        // Clears the folder for the next row, so that each row answers for its own files alone. A
        // folder left behind goes too, with all it holds.
        for (const std::string& name : left)
            fs::remove_all(here / name);
    }
}

// The file of a good wrap is one the reader takes back.
TEST(ToolCommandLines, AGoodWrapIsReadBack)
{
    TempFolder here("tw-toolcl-");
    writeAll(here / "in.raw", std::string(64, '\x10'));
    const Ran wrapped = runTool("twaudio", {"wrap", "--rate", "8000", "in.raw", "good.pcm"}, here.path());
    // Stops here when the wrap failed, as there would be no file to decode and the second failure
    // would only hide the first.
    ASSERT_EQ(wrapped.code, 0) << wrapped.err;
    // Names the sound without its ending: decode looks in the store folder for good.pcm, the file
    // the wrap has just written.
    const Ran decoded = runTool("twaudio", {"decode", "--store", ".", "good"}, here.path());
    EXPECT_EQ(decoded.code, 0) << decoded.err;
    // The 64 bytes that went in must come back unchanged and alone, so decode may print no message
    // of its own on the standard output.
    EXPECT_EQ(decoded.out, std::string(64, '\x10'));
}

// What the program loads at exec, before its splash can show, leaves out the HTTP client:
// libcurl and the twenty libraries it brings (TLS, Kerberos, LDAP, SSH) come with the first
// download. The dynamic loader lists what it maps and stops (as ldd does); the variable is
// set by env, after timeout, which would list its own libraries.
TEST(ToolCommandLines, TheProgramLoadsNoHttpClientAtExec)
{
    // The list also holds the libraries that other libraries need, so an HTTP client brought in
    // indirectly is found too. One opened later by the running program is not in it.
    const std::string listed =
        runCommand("timeout -s KILL 30 env LD_TRACE_LOADED_OBJECTS=1 " + shellQuote(TW_PROGRAM) + " 2>&1");
    // Shows that the listing worked. Without this check an empty list or an error message would
    // pass the loop below, which looks for names that must be absent.
    ASSERT_NE(listed.find("libSDL2"), std::string::npos) << listed;
    // The names carry no version or ending, so any variant of a library whose file name contains
    // one of them is caught.
    for (const char* late : {"libcurl", "libgssapi_krb5", "libldap", "libssh2", "librtmp"})
        EXPECT_EQ(listed.find(late), std::string::npos) << late << " is loaded at exec:\n" << listed;
}
