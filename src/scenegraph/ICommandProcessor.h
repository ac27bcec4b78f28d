#pragma once
// Executes commands. It keeps no history: a command handed to Execute is the
// processor's, and it is deleted once it has run (or been refused).
//
// Used by the thread that runs the scenes; nothing locks.
#include "foundation/TWString.h"
#include "scenegraph/ACommand.h"

#include <map>
#include <memory>

namespace TW {

// Makes a command from the name it was asked for.
class ICommandMaker {
public:
    virtual ~ICommandMaker() = default;
    virtual std::unique_ptr<ACommand> makeCommand(const TWString& name) = 0;
};

class ICommandProcessor {
public:
    ICommandProcessor() = default;
    virtual ~ICommandProcessor();
    ICommandProcessor(const ICommandProcessor&) = delete;
    ICommandProcessor& operator=(const ICommandProcessor&) = delete;

    // Runs the command registered under the name (it runs once and is gone),
    // else one made by the maker registered under the name; false with neither.
    virtual bool ExecuteByName(const TWString& name);
    // True when the command was accepted and did not end Failed. The command
    // is deleted in every case, also when it throws.
    virtual bool Execute(std::unique_ptr<ACommand> command);

    // No history is kept.
    virtual bool hasHistory() const { return false; }
    virtual void clearHistory() {}

    virtual bool isBlocked(const ACommand& command) const;
    // A blocked command is deleted here (the pointer is left null) and the answer is false.
    virtual bool accept(std::unique_ptr<ACommand>& command);
    // The command's Execute; true unless it ended Failed.
    virtual bool perform(ACommand& command);
    virtual void dispose(std::unique_ptr<ACommand> command, bool wasNew);

    // Filling the name maps: a registered command runs on the first call of its
    // name; a maker serves every call of its name.
    void registerCommand(const TWString& name, std::unique_ptr<ACommand> command);
    void registerCommandMaker(const TWString& name, std::unique_ptr<ICommandMaker> maker);

private:
    std::map<TWString, std::unique_ptr<ACommand>> m_commands;
    std::map<TWString, std::unique_ptr<ICommandMaker>> m_makers;
};

} // namespace TW
