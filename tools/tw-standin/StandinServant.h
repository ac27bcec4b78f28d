#pragma once
// The stand-in's servants: each answers one service from the INI file, after the
// faults its [Fault.<Interface>.<command>] section asks for (Delay seconds, Drop the
// connection without an answer, Exception code, Result value, Short: the reply cut
// after its first value; Times N: only the first N requests of the command meet them),
// and writes one line
// per request to the request log: "Interface::command" and the values that are not
// secret. Passwords and tokens never reach the log.
#include "foundation/ConfigFile.h"
#include "foundation/TWString.h"
#include "net/Interface.h"
#include "wire/Endpoint.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace TW {

class ConnectionManager;
class Request;

// One flushed line per request (none without a path).
class StandinLog {
public:
    explicit StandinLog(const std::string& path);
    ~StandinLog();
    StandinLog(const StandinLog&) = delete;
    StandinLog& operator=(const StandinLog&) = delete;
    void line(const std::string& text);

private:
    std::mutex m_lock;
    std::FILE* m_file = nullptr;
};

// What a stand-in servant is given: the INI, the log and where it listens.
struct StandinContext {
    std::shared_ptr<ConfigFile> config;
    std::shared_ptr<StandinLog> log;
    Endpoint listener;
    // The names the name server hands out (this listener serves them all).
    std::vector<TWString> services;
    std::string configFolder;
    ConnectionManager* manager = nullptr;
    // When set, each received request's bytes go to "<interface>.<command>.<n>" here.
    std::string dumpDir;
    // Where "recordLog" writes the uploads (none when empty).
    std::string uploadDir;
    // The folder of the INI naming [SupervisorCurriculum] (the definition file is relative to it).
    std::string curriculumFolder;
};

struct StandinFault {
    double delaySeconds = 0;
    bool drop = false;
    std::int32_t exception = 0;
    std::optional<std::int32_t> result;
    bool shortReply = false;
};

class StandinServant : public Interface {
public:
    StandinServant(const TWString& name, std::shared_ptr<StandinContext> context);

    // Logs, applies the faults, then answer().
    bool handleRequest(Request* request) final;

protected:
    // Reads the request and writes the reply; false for an unknown command. The
    // logged values go into logged, separated by spaces.
    virtual bool answer(Request& request, const StandinFault& fault, std::string& logged) = 0;

    TWString setting(const TWString& section, const char* key, const TWString& fallback = TWString()) const;
    std::int32_t number(const TWString& section, const char* key, std::int32_t fallback) const;

    std::shared_ptr<StandinContext> m_context;

private:
    std::mutex m_faultLock;
    // Requests of each command so far, for the faults limited by Times.
    std::map<TWString, std::int64_t> m_faultCounts;
};

// "NameServer": every service of the stand-in is on its own listener.
InterfacePtr makeStandinNameServer(std::shared_ptr<StandinContext> context);
// "Proxy": a proxy endpoint per user, and the connection given by
// "establishConnection" used to ask the client back ("Proxy ping answered").
InterfacePtr makeStandinProxy(std::shared_ptr<StandinContext> context);
// "Security": users ([User.<name>]), domains ([Domain.<name>]) and the clock ([Standin]).
InterfacePtr makeStandinSecurity(std::shared_ptr<StandinContext> context);
// "Email" over [EmailUser.*] and [Mail.*] (EmailServant.cpp).
InterfacePtr makeStandinEmail(std::shared_ptr<StandinContext> context);
// "SuperLog" and "UserStatus" (StatusServants.cpp).
InterfacePtr makeStandinSuperLog(std::shared_ptr<StandinContext> context);
InterfacePtr makeStandinUserStatus(std::shared_ptr<StandinContext> context);
// Writes the request's bytes to the next "<interface>.<command>.<n>" of the dump folder.
void dumpStandinRequest(const StandinContext& context, const Request& request);
// "Supervisor": asset projects ([Project.<name>]), their descriptions and unique names.
InterfacePtr makeStandinSupervisor(std::shared_ptr<StandinContext> context);

} // namespace TW
