#pragma once
// The servant "StatusMonitor": a monitoring tool on the network finds the program
// alive through it. It declines every command of its own, so a caller gets only what
// the dispatch answers for every servant ("ping"), and its status block is one byte 1.
#include "foundation/Variant.h"
#include "net/Interface.h"

namespace TW {

class IRuntimeApp;

class StatusMonitor_i : public Interface {
public:
    // The application object is kept, not owned; it may be null.
    explicit StatusMonitor_i(IRuntimeApp* app);

    bool handleRequest(Request* request) override;
    // The single byte 1.
    Blob getStatus() const;

    IRuntimeApp* application() const { return m_app; }

private:
    IRuntimeApp* m_app;
};

} // namespace TW
