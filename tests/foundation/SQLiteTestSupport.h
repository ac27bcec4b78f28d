/*
 * Gives each test a database file of its own and two ways to reach it from outside the process.
 * TempDatabase registers the file with SQLiteDB under a name taken from its folder, and cli() sees
 * it from another process, so only committed data shows. LockHolder talks to a python3 child over
 * two pipes: its constructor returns once the child reports the lock, and release() sends a line
 * back and waits for the exit. The table held must exist before a LockHolder is built.
 */
#pragma once
// Databases in temporary folders, checked with the sqlite3 tool, and a second
// process that holds the write lock of a database until it is told to let go.
#include "foundation/SQLiteDB.h"
#include "support/Run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace TWTest {

inline std::string trimmedOutput(std::string s)
{
    // The emptiness test comes first because back() on an empty string is undefined.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// A database registered under a name of its own, in a folder removed afterwards.
class TempDatabase {
public:
    explicit TempDatabase(std::vector<TWString> pragmas = {})
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char pattern[] = "/tmp/tw-sqlite-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        m_path = m_dir + "/test.db";
        // The folder is unique, which makes the registered name unique too.
        m_name = TWString("db:") + m_dir;
        SQLiteDB::registerDatabase(makeCounted<SQLiteDBConfig>(m_name, m_path, std::move(pragmas)));
    }
    ~TempDatabase()
    {
        SQLiteDB::getDatabase(m_name)->closeIdle();
        // With an error code remove_all reports failures without throwing, which a destructor must
        // not do.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    // A copy would remove the same folder a second time.
    TempDatabase(const TempDatabase&) = delete;
    TempDatabase& operator=(const TempDatabase&) = delete;

    const TWString& name() const { return m_name; }
    const std::string& path() const { return m_path; }
    const std::string& dir() const { return m_dir; }
    CountedPointer<SQLiteDB> db() const { return SQLiteDB::getDatabase(m_name); }

    // Runs SQL through the sqlite3 tool; the output without its last line break.
    std::string cli(const std::string& sql) const
    {
        // Error output is merged in, so a failing statement shows up as a mismatch in the caller's
        // comparison.
        return trimmedOutput(runCommand("sqlite3 " + shellQuote(m_path) + " " + shellQuote(sql) + " 2>&1"));
    }

private:
    std::string m_dir;
    std::string m_path;
    TWString m_name;
};

// python3 holding "begin immediate" on a database until release().
class LockHolder {
public:
    explicit LockHolder(const std::string& path)
    {
        // Setting isolation_level to None stops Python from opening transactions itself. The
        // flushes matter because output to a pipe is buffered, and the parent would otherwise wait
        // for a line that never arrives.
        static const char* const script = "import sqlite3, sys\n"
                                          "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=10)\n"
                                          "c.execute('begin immediate')\n"
                                          "c.execute(\"insert into held(v) values('child')\")\n"
                                          "print('locked', flush=True)\n"
                                          "sys.stdin.readline()\n"
                                          "c.execute('commit')\n"
                                          "print('released', flush=True)\n";
        int toChild[2];
        int fromChild[2];
        // Close-on-exec keeps the pipe ends out of other children; adddup2 below gives this child
        // copies without the flag as its standard input and output.
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        std::vector<std::string> args = {"python3", "-c", script, path};
        // These pointers refer to the strings in args, which must stay unchanged until the spawn.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_in = toChild[1];
        m_out = fromChild[0];
        if (rc != 0)
            throw std::runtime_error("cannot start python3");
        // If the child dies early the pipe ends and the line comes back empty or cut short, so
        // this fails without hanging.
        if (readLine() != "locked")
            throw std::runtime_error("the lock holder did not take the lock");
    }
    ~LockHolder()
    {
        // Has to come before the closes, since it still uses both pipes.
        release();
        ::close(m_in);
        ::close(m_out);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Commits the child's transaction and waits for the child to end.
    void release()
    {
        // Makes a second call harmless: the destructor calls this again after an explicit release.
        if (m_pid <= 0)
            return;
        const char newline = '\n';
        if (::write(m_in, &newline, 1) == 1)
            readLine();
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    std::string readLine()
    {
        std::string line;
        char c;
        // Reads byte by byte so that nothing after the line break is taken from the pipe.
        while (::read(m_out, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};

} // namespace TWTest
