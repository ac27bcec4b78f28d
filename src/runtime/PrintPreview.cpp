/*
 * Prints a new job at once or previews it as a PDF. Both start with addJob, so the job stays in
 * the manager even when the printing or the preview fails.
 */
#include "runtime/PlatformUtilities.h"
#include "runtime/PrintManager.h"

#include <filesystem>

namespace TW {

std::unique_ptr<IPrintPreviewOwner> IPrintServices::createPreview(IPrintJob&, const std::string&)
{
    return nullptr;
}

std::string IPrintManager::previewPath()
{
    return (std::filesystem::path(std::string(getCacheDir())) / "preview.pdf").string();
}

bool IPrintManager::printNow(IPrintJobHandler* handler)
{
    IPrintJob* job = addJob(handler);
    return job && job->printDocument();
}

bool IPrintManager::preview(IPrintJobHandler* handler)
{
    IPrintJob* job = addJob(handler);
    if (!job)
        return false;
    // The one preview there is: a new one replaces it.
    std::unique_ptr<IPrintPreviewOwner> shown = printServices()->createPreview(*job, previewPath());
    // On failure the preview shown before stays, as m_preview is assigned only below.
    if (!shown)
        return false;
    m_preview = std::move(shown);
    return true;
}

} // namespace TW
