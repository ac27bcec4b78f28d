/*
 * Makes a print preview by printing the whole job into a PDF file and returning an owner object
 * that holds the file's path.
 */
#include "foundation/AppLog.h"
#include "graphics/Print.h"

namespace TW {

namespace {

// A preview written to a PDF file: the job's sheets as they print.
class PdfPreviewFile : public IPrintPreviewOwner {
public:
    explicit PdfPreviewFile(std::string path) : m_path(std::move(path)) { }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace

std::unique_ptr<IPrintPreviewOwner> PdfPrintServices::createPreview(IPrintJob& job, const std::string& pdfPath)
{
    auto* print = dynamic_cast<IMultipagePrint*>(&job);
    if (!print)
        return nullptr;
    // The metrics come from the job's own printer, so the preview starts with the paper and
    // orientation set there.
    PrintDC dc(pdfPath, print->printer().deviceMetrics());
    if (!print->print(dc, print->handler().name())) {
        TW_LOG(LogLevel::Error, "Print", "PdfPrintServices", "createPreview",
               "Unable to write the print preview " << pdfPath);
        return nullptr;
    }
    return std::make_unique<PdfPreviewFile>(pdfPath);
}

} // namespace TW
