/*
 * Keeps the process-wide pointer to the installed print services and starts print jobs through it.
 * Page setup, the print dialog and new jobs each read that pointer at call time, so services
 * installed later work without a new manager. A job is stored before it prints and stays stored
 * when its dialog is cancelled.
 */
#include "runtime/PrintManager.h"

#include "foundation/AppLog.h"

#include <utility>

namespace TW {

namespace {

IPrintServices* g_printServices = nullptr;

} // namespace

IPrintServices* printServices()
{
    return g_printServices;
}

IPrintServices* setPrintServices(IPrintServices* services)
{
    return std::exchange(g_printServices, services);
}

IPrintManager::~IPrintManager()
{
    // The preview shows a job: it goes first.
    m_preview.reset();
    m_jobs.clear();
}

bool IPrintManager::pageSetup()
{
    IPrintServices* services = printServices();
    return services && services->pageSetupDialog();
}

bool IPrintManager::printSetup()
{
    IPrintServices* services = printServices();
    return services && services->printDialog();
}

IPrintJob* IPrintManager::addJob(IPrintJobHandler* handler)
{
    IPrintServices* services = printServices();
    std::unique_ptr<IPrintJob> job = services ? services->createPrintJob(handler, 100) : nullptr;
    if (!job) {
        TW_LOG(LogLevel::Error, "RT", "IPrintManager", "print", "No printing available: the job is not printed");
        return nullptr;
    }
    m_jobs.push_back(std::move(job));
    return m_jobs.back().get();
}

bool IPrintManager::print(IPrintJobHandler* handler, bool direct)
{
    IPrintJob* added = addJob(handler);
    if (!added)
        return false;
    if (direct) {
        added->printDocument();
        // The result of printDocument is dropped on this path; printNow is the variant that
        // returns it.
        return true;
    }
    return added->showPrintDialog();
}

} // namespace TW
