#include "StandinServant.h"

#include "foundation/IException.h"
#include "net/Connection.h"
#include "wire/Request.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

namespace TW {

StandinLog::StandinLog(const std::string& path) : m_file(path.empty() ? nullptr : std::fopen(path.c_str(), "a"))
{
    if (!m_file && !path.empty())
        throw IException(1, "cannot open the log " + path);
}

StandinLog::~StandinLog()
{
    if (m_file)
        std::fclose(m_file);
}

void StandinLog::line(const std::string& text)
{
    if (!m_file)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    std::fprintf(m_file, "%s\n", text.c_str());
    std::fflush(m_file);
}

StandinServant::StandinServant(const TWString& name, std::shared_ptr<StandinContext> context)
    : Interface(name), m_context(std::move(context))
{
}

TWString StandinServant::setting(const TWString& section, const char* key, const TWString& fallback) const
{
    const IVariant value = m_context->config->getValue(section, key, IVariant());
    return value.isNull() ? fallback : value.toString();
}

std::int32_t StandinServant::number(const TWString& section, const char* key, std::int32_t fallback) const
{
    // Missing and empty values both give the fallback, but text that is not a number gives 0, and
    // "12x" gives 12.
    const TWString text = setting(section, key);
    if (text.empty())
        return fallback;
    return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

void dumpStandinRequest(const StandinContext& context, const Request& request)
{
    // One set of counters serves every servant in the process and starts at 0 in each run, so a
    // "UserStatus.setLocation.0" left by an earlier run is overwritten.
    static std::mutex lock;
    static std::map<std::string, int> counts;
    const std::string name = std::string(request.interfaceName()) + "." + std::string(request.commandName());
    // Names come from the peer: only plain ones make files.
    if (name.find('/') != std::string::npos || name.starts_with("."))
        return;
    std::lock_guard<std::mutex> hold(lock);
    const std::string path = context.dumpDir + "/" + name + "." + std::to_string(counts[name]++);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(request.data()), static_cast<std::streamsize>(request.size()));
}

bool StandinServant::handleRequest(Request* request)
{
    const TWString command = request->commandName();
    TWString faultSection = "Fault." + getName() + "." + command;
    StandinFault fault;
    const TWString times = setting(faultSection, "Times");
    if (!times.empty()) {
        // With Times 2 the counts tested are 0, 1 and 2: the first two requests keep the fault and
        // the third loses it.
        std::lock_guard<std::mutex> hold(m_faultLock);
        // Past its count the command is answered as if no fault were set.
        if (m_faultCounts[command]++ >= std::strtoll(times.c_str(), nullptr, 10))
            faultSection = TWString();
    }
    fault.delaySeconds = std::strtod(setting(faultSection, "Delay", "0").c_str(), nullptr);
    fault.drop = setting(faultSection, "Drop") == "1";
    fault.shortReply = setting(faultSection, "Short") == "1";
    fault.exception = number(faultSection, "Exception", 0);
    // Result stays unset unless given, because 0 is a real value: it makes "getLocations" answer
    // false.
    if (!setting(faultSection, "Result").empty())
        fault.result = number(faultSection, "Result", 0);

    // Secure requests carry passwords and tokens: never written out.
    if (!m_context->dumpDir.empty() && !request->isSecure())
        dumpStandinRequest(*m_context, *request);
    std::string logged;
    // An exception thrown in answer() skips the log line, and what answer() stored stays stored
    // even if a fault below withholds the reply.
    const bool known = answer(*request, fault, logged);
    m_context->log->line(std::string(getName()) + "::" + std::string(command) + (logged.empty() ? "" : " " + logged));
    if (!known)
        return false;
    if (fault.delaySeconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(fault.delaySeconds));
    // Drop returns before the exception test, so it wins when both are set.
    if (fault.drop) {
        if (auto* connection = dynamic_cast<Connection*>(request->connection().get()))
            connection->disconnect();
        return true;
    }
    if (fault.exception != 0)
        throw IException(fault.exception, "Stand-in fault for " + std::string(command));
    return true;
}

} // namespace TW
