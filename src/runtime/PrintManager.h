#pragma once
// The runtime's printing entry point: the page-setup and print dialogs, and the
// print jobs scripts start, each a multi-page print of the graphics system kept
// until the manager goes. The dialogs and the jobs come from the printing
// library through the installed factory (until then none: the dialogs answer
// "cancelled" and nothing prints). Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace TW {

// What a script hands to print: the pages come from it (opaque here).
class IPrintJobHandler;
class IPrintPreviewOwner;

// One print job: its print dialog and its direct printing.
class IPrintJob {
public:
    virtual ~IPrintJob() = default;
    // False when the user cancels.
    virtual bool showPrintDialog() = 0;
    // On the default printer; reports its own errors.
    virtual bool printDocument() = 0;
};

// The printing library's side: jobs and the two dialogs of a fresh printer object.
class IPrintServices {
public:
    virtual ~IPrintServices() = default;
    virtual std::unique_ptr<IPrintJob> createPrintJob(IPrintJobHandler* handler,
                                                                  std::int32_t zoomPercent) = 0;
    // Margins in thousandths of an inch; whether the user confirmed.
    virtual bool pageSetupDialog() = 0;
    // With the selection option and a device context asked for; whether confirmed.
    virtual bool printDialog() = 0;
    // A preview of one of its jobs written to the PDF file at the path, kept until
    // the manager goes; null when none can be made (by default: no previews).
    virtual std::unique_ptr<IPrintPreviewOwner> createPreview(IPrintJob& job, const std::string& pdfPath);
};

IPrintServices* printServices();
// Returns the one installed before (install with ScopedInstall).
IPrintServices* setPrintServices(IPrintServices* services);

// A window that previews a job, destroyed with the manager.
class IPrintPreviewOwner {
public:
    virtual ~IPrintPreviewOwner() = default;
};

class IPrintManager {
public:
    IPrintManager() = default;
    virtual ~IPrintManager();
    IPrintManager(const IPrintManager&) = delete;
    IPrintManager& operator=(const IPrintManager&) = delete;

    bool pageSetup();
    bool printSetup();
    // Keeps a new job for the handler (preview zoom 100). Direct: printed at once,
    // true. Otherwise its print dialog decides: false when cancelled.
    bool print(IPrintJobHandler* handler, bool direct);

    std::size_t jobCount() const { return m_jobs.size(); }
    void setPreviewOwner(std::unique_ptr<IPrintPreviewOwner> owner) { m_preview = std::move(owner); }

    // Keeps a new job for the handler and prints it at once; the print's success.
    bool printNow(IPrintJobHandler* handler);
    // Keeps a new job for the handler and previews it into "preview.pdf" in the
    // cache folder, the preview becoming the preview owner; false when the print
    // services made none.
    bool preview(IPrintJobHandler* handler);
    IPrintPreviewOwner* previewOwner() const { return m_preview.get(); }
    // The file previews are written to.
    static std::string previewPath();

private:
    // A new job of the print services for the handler, kept; null (logged) without them.
    IPrintJob* addJob(IPrintJobHandler* handler);

    std::unique_ptr<IPrintPreviewOwner> m_preview;
    std::vector<std::unique_ptr<IPrintJob>> m_jobs;
};

} // namespace TW
