/*
 * Looks up commands by name and runs them, owning each until it is deleted. Execute passes a
 * command through accept, perform and dispose in that order, and each of these steps can be
 * overridden. ExecuteByName feeds the same path and prefers a registered command to a maker.
 */
#include "scenegraph/ICommandProcessor.h"

#include "foundation/AppLog.h"

#include <utility>

namespace TW {

ICommandProcessor::~ICommandProcessor()
{
    // Commands go before makers; implicit destruction would take the maker map first, as the
    // member declared last.
    m_commands.clear();
    m_makers.clear();
}

bool ICommandProcessor::ExecuteByName(const TWString& name)
{
    auto registered = m_commands.find(name);
    if (registered != m_commands.end()) {
        // Execute deletes what it runs, so the map lets go of it first.
        std::unique_ptr<ACommand> command = std::move(registered->second);
        m_commands.erase(registered);
        return Execute(std::move(command));
    }
    auto maker = m_makers.find(name);
    if (maker == m_makers.end() || !maker->second)
        return false;
    return Execute(maker->second->makeCommand(name));
}

bool ICommandProcessor::Execute(std::unique_ptr<ACommand> command)
{
    if (!command)
        return false;
    TW_LOG(LogLevel::Trace, "SG", "ICommandProcessor", "Execute", "  Name   : " << command->name());
    if (!accept(command))
        return false;
    // Noted before perform, since running the command may change its state. It is meant for
    // overrides of dispose; the one here ignores it.
    const bool wasNew = command->state() == CommandState::New;
    const bool result = perform(*command);
    dispose(std::move(command), wasNew);
    return result;
}

bool ICommandProcessor::isBlocked(const ACommand&) const
{
    return false;
}

bool ICommandProcessor::accept(std::unique_ptr<ACommand>& command)
{
    if (!command)
        return false;
    if (isBlocked(*command)) {
        command.reset();
        return false;
    }
    return true;
}

bool ICommandProcessor::perform(ACommand& command)
{
    command.Execute();
    return command.state() != CommandState::Failed;
}

void ICommandProcessor::dispose(std::unique_ptr<ACommand> command, bool)
{
    command.reset();
}

void ICommandProcessor::registerCommand(const TWString& name, std::unique_ptr<ACommand> command)
{
    // A second registration under the same name deletes the command still waiting there.
    m_commands[name] = std::move(command);
}

void ICommandProcessor::registerCommandMaker(const TWString& name, std::unique_ptr<ICommandMaker> maker)
{
    m_makers[name] = std::move(maker);
}

} // namespace TW
