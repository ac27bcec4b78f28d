#pragma once
// Printing: the printer (a PDF file through Cairo, its paper, margins and
// orientation), the job handler that says how many sheets there are and draws
// each, and the multipage print that runs a job onto the printer or into a
// preview. Logical units are 1/1440 inch, measured from the margins.
#include "foundation/TWString.h"
#include "graphics/PrintDevice.h"
#include "runtime/PrintManager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace TW {

struct PrintRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const PrintRect&) const = default;
};

// Where the printer writes and on what paper ([Print] PrintFile and PaperSize).
struct PrinterSettings {
    std::string printFile = "Print.pdf";
    std::string paperSize = "Letter"; // or "A4"
};

class AConfigFile;
// [Print] PrintFile (a relative one in the data folder) and PaperSize.
PrinterSettings printerSettingsFrom(AConfigFile& config, const TWString& dataFolder);

// The answer of the print and page-setup dialogs (true: OK). Unset: OK.
using PrintDialogHook = std::function<bool(const char* dialog)>;
PrintDialogHook setPrintDialogHook(PrintDialogHook hook);
// The error box (title, text); it is logged whether or not one is installed.
using PrintMessageBox = std::function<void(const TWString& title, const TWString& text)>;
PrintMessageBox setPrintMessageBox(PrintMessageBox box);

class IPrinter {
public:
    explicit IPrinter(PrinterSettings settings = {});
    ~IPrinter();
    IPrinter(const IPrinter&) = delete;
    IPrinter& operator=(const IPrinter&) = delete;

    void attach();
    bool showPrintDialog(std::uint32_t flags);
    bool showPageSetup(std::uint32_t flags);
    void SetLandscapeMode(bool landscape);
    void setPageRange(std::int32_t from, std::int32_t to);
    // The printer device context, rebuilt after a settings change; null when none.
    PrintDC* getDeviceContext();
    TWString getDeviceName() const;
    PrintRect getPaperSize() const { return {0, 0, m_paperWidth, m_paperHeight}; }
    PrintRect getMargins() const { return m_margins; }
    PrintRect getMinMargins() const { return m_minMargins; }
    void setMargins(const PrintRect& margins) { m_margins = margins; }
    static bool canStretchDib(const PrintDC& dc) { return dc.canStretchDib(); }
    void release();

    // Paper size and minimum margins (thousandths of an inch) from a device's
    // metrics; the margins become the minimum ones.
    void measurePaper(const PrintDeviceMetrics& metrics);
    // The device metrics of the configured paper in the current orientation.
    PrintDeviceMetrics deviceMetrics() const;
    bool landscape() const { return m_landscape; }
    bool settingsChanged() const { return m_settingsChanged; }
    std::int32_t pageFrom() const { return m_pageFrom; }
    std::int32_t pageTo() const { return m_pageTo; }

private:
    bool m_settingsChanged = true;
    bool m_landscape = false;
    std::int32_t m_paperWidth = 0;
    std::int32_t m_paperHeight = 0;
    PrinterSettings m_settings;
    bool m_hasDevice = false; // the default printer was chosen
    std::int32_t m_pageFrom = 0, m_pageTo = 0;
    PrintRect m_margins;
    PrintRect m_minMargins;
    std::unique_ptr<PrintDC> m_dc;
};

class IMultipagePrint;

class IPrintJobHandler {
public:
    explicit IPrintJobHandler(TWString name) : m_name(std::move(name)) {}
    virtual ~IPrintJobHandler() = default;
    virtual std::int32_t getSheetCount() { return 1; }
    virtual std::int32_t beginDocument() { return 0; }
    virtual std::int32_t getPreviewColumns() { return 1; }
    virtual bool wantsLandscape(std::int32_t) { return false; }
    virtual void setLayout(std::int32_t) { }
    virtual std::int32_t getLayout() { return 0; }
    virtual bool prepare(IMultipagePrint&) { return true; }
    virtual bool startPage(PrintDC& dc);
    virtual void drawSheet(IMultipagePrint& job, PrintDC& dc, const PrintRect* clip, std::int32_t width,
                           std::int32_t height, std::int32_t sheet);
    virtual bool endPage(PrintDC& dc);
    virtual void finish(IMultipagePrint&) { }
    const TWString& name() const { return m_name; }

private:
    TWString m_name;
};

class IMultipagePrint : public IPrintJob {
public:
    // Owns the handler.
    explicit IMultipagePrint(std::unique_ptr<IPrintJobHandler> handler, PrinterSettings settings = {});
    ~IMultipagePrint() override;

    bool showPrintDialog() override;
    virtual bool showPageSetup();
    // The preview draws into whatever the caller gives drawPreview; no window here.
    virtual void attach();
    virtual bool print(PrintDC& dc, const TWString& documentName);
    virtual void refresh();
    virtual void drawPreviewSheet(PrintDC& dc, std::int32_t column, std::int32_t row);
    virtual bool drawPreview(PrintDC& dc, const PrintRect* clip);
    virtual void layoutPreview();
    virtual void updatePaperSettings();
    bool setZoom(std::int32_t percent);
    bool printDocument() override;

    IPrinter& printer() { return m_printer; }
    IPrintJobHandler& handler() { return *m_handler; }
    // Thousandths of an inch, through the printer's page setup.
    PrintRect getMargins() const { return m_printer.getMargins(); }
    PrintRect getMinMargins() const { return m_printer.getMinMargins(); }
    void setMargins(const PrintRect& margins);
    // 1/1440 inch.
    std::int32_t paperWidth() const { return m_paperWidth; }
    std::int32_t paperHeight() const { return m_paperHeight; }
    const PrintRect& margins() const { return m_margins; }
    const PrintRect& minMargins() const { return m_minMargins; }
    std::int32_t zoom() const { return m_zoom; }
    std::int32_t previewScale() const { return m_previewScale; }
    std::int32_t previewWidth() const { return m_previewWidth; }
    std::int32_t previewHeight() const { return m_previewHeight; }
    // The screen's pixels per inch for the preview.
    static constexpr std::int32_t kScreenPixelsPerInch = 96;

private:
    void setPrintMapping(PrintDC& dc);

    IPrinter m_printer;
    std::unique_ptr<IPrintJobHandler> m_handler;
    bool m_attached = false;
    std::int32_t m_paperWidth = 0, m_paperHeight = 0;
    PrintRect m_margins;
    PrintRect m_minMargins;
    std::int32_t m_zoom = 0;
    std::int32_t m_previewScale = 100;
    std::int32_t m_previewWidth = 0, m_previewHeight = 0;
};

// True when a sheet of the size in logical units, from the logical origin, lies
// wholly outside the clip (device pixels; none: never).
bool sheetOutsideClip(const PrintDC& dc, const PrintRect* clip, std::int32_t width, std::int32_t height);

// Page decorations.
void drawSheetBox(PrintDC& dc, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                  std::uint32_t frame, std::uint32_t fill, bool shadow);
void drawFrame(PrintDC& dc, const PrintRect& r, std::uint32_t colour, std::int32_t width);
void drawDashedLine(PrintDC& dc, const PrintRect& line, std::uint32_t colour, std::int32_t width);
void drawGrid(PrintDC& dc, const PrintRect* clip, std::int32_t width, std::int32_t height, std::int32_t cell);
void drawPageNumber(PrintDC& dc, std::int32_t page, const PrintRect& r);
void drawFooter(PrintDC& dc, const PrintRect& r);
void drawStapleText(PrintDC& dc, std::int32_t x, std::int32_t y);
// Returns the distance between two marks.
std::int32_t drawStapleMarks(PrintDC& dc, std::int32_t x, std::int32_t top, std::int32_t height, std::int32_t count);
void setPreviewMapping(PrintDC& dc, std::int32_t zoom, std::int32_t unitsPerInch);

namespace PrintOption {
inline constexpr std::uint32_t Fit = 0x01;
inline constexpr std::uint32_t Frame = 0x02;
inline constexpr std::uint32_t PageNumbers = 0x04;
inline constexpr std::uint32_t Centre = 0x10;
inline constexpr std::uint32_t Footer = 0x20;
inline constexpr std::uint32_t FoldLine = 0x40;
inline constexpr std::uint32_t Staples = 0x80;
} // namespace PrintOption

// Places 1, 2 or 4 pages on each sheet, optionally as a folded booklet.
class NUpPrintHandler : public IPrintJobHandler {
public:
    NUpPrintHandler(TWString name, std::int32_t layout, std::uint32_t options);

    std::int32_t getSheetCount() override;
    std::int32_t getPreviewColumns() override { return 3; }
    bool wantsLandscape(std::int32_t flag) override { return flag == 0 && m_layout == 2; }
    void setLayout(std::int32_t layout) override;
    std::int32_t getLayout() override { return m_layout; }
    bool prepare(IMultipagePrint& job) override;
    void drawSheet(IMultipagePrint& job, PrintDC& dc, const PrintRect* clip, std::int32_t width, std::int32_t height,
                   std::int32_t sheet) override;

    virtual std::vector<std::int32_t> buildPageOrder();
    virtual std::int32_t getPageCount() = 0;
    virtual void getPageSize(std::int32_t page, std::int32_t& width, std::int32_t& height) = 0;
    virtual std::int32_t drawPage(std::int32_t page, PrintDC& dc, std::int32_t x, std::int32_t y, std::int32_t w,
                                  std::int32_t h, std::int32_t sx, std::int32_t sy, std::int32_t sw,
                                  std::int32_t sh) = 0;
    virtual std::int32_t mapPage(std::int32_t index) = 0;

    // One page into its cell; the destination drawn (x, y, w, h) for tests.
    PrintRect drawPageInCell(PrintDC& dc, const PrintRect& cell, std::int32_t order, bool turned);
    const std::vector<std::int32_t>& pageOrder() const { return m_pageOrder; }
    std::int32_t pagesPerSheet() const { return m_pagesPerSheet; }
    std::uint32_t options() const { return m_options; }

protected:
    std::uint32_t m_options;
    std::int32_t m_pagesPerSheet = 4;
    std::int32_t m_gap = 100;
    std::vector<std::int32_t> m_pageOrder;
    std::int32_t m_layout = 0;
};

// Services for the runtime's print manager: jobs print to the configured PDF file.
class PdfPrintServices : public IPrintServices {
public:
    explicit PdfPrintServices(PrinterSettings settings) : m_settings(std::move(settings)) {}
    std::unique_ptr<IPrintJob> createPrintJob(IPrintJobHandler* handler, std::int32_t zoomPercent) override;
    bool pageSetupDialog() override;
    bool printDialog() override;
    // The job's sheets as they print, written to the file (no viewer window here).
    std::unique_ptr<IPrintPreviewOwner> createPreview(IPrintJob& job, const std::string& pdfPath) override;

private:
    PrinterSettings m_settings;
};

} // namespace TW
