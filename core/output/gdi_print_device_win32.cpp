// The default Windows printer as the system's printer: one GDI job per document, drawn in
// printer dots (the text mapping mode) through the printer's own driver.

#include <windows.h>
#include <commdlg.h>

#include <map>
#include <memory>

#include "config/log.h"
#include "output/system_print_device.h"

namespace {

// Draws each document on a single page: BeginDocument opens the default printer's device context
// and starts the job, DrawText writes into it, EndDocument ends the job, and the destructor aborts
// a job still open.
class GdiPrintDevice : public PrintDevice {
public:
    ~GdiPrintDevice() override { Release(); }

    DocumentStart BeginDocument(const std::string& name) override {
        PRINTDLGA dialog{};
        dialog.lStructSize = sizeof dialog;
        dialog.Flags = PD_RETURNDEFAULT | PD_RETURNDC;
        dialog.nCopies = 1;
        // Defaults only: nothing is shown, and without a default printer it fails.
        if (!PrintDlgA(&dialog) || dialog.hDC == nullptr) return DocumentStart::NoDefaultPrinter;
        // The device mode and device names come back as global memory the caller frees; only the
        // context is kept.
        if (dialog.hDevMode != nullptr) GlobalFree(dialog.hDevMode);
        if (dialog.hDevNames != nullptr) GlobalFree(dialog.hDevNames);
        dc_ = dialog.hDC;

        // Each previous object and mode is saved so that Release can put it back before the
        // context is deleted.
        oldPen_ = SelectObject(dc_, GetStockObject(BLACK_PEN));
        oldMapMode_ = SetMapMode(dc_, MM_TEXT);
        oldAlign_ = SetTextAlign(dc_, TA_TOP | TA_LEFT);

        DOCINFOA info{};
        info.cbSize = sizeof info;
        info.lpszDocName = name.c_str();
        // StartDocA returns a positive job number on success; on failure started_ is still false,
        // so Release deletes the context without AbortDoc.
        if (StartDocA(dc_, &info) <= 0) {
            LogMessage("Error: StartDoc failed: %lu", GetLastError());
            Release();
            return DocumentStart::JobNotStarted;
        }
        started_ = true;
        StartPage(dc_);
        return DocumentStart::Started;
    }

    void DrawText(int x, int y, const std::string& text, const PrintFont& font) override {
        if (dc_ == nullptr) return;
        const HFONT selected = FontFor(font);
        if (selected != nullptr) {
            const HGDIOBJ previous = SelectObject(dc_, selected);
            // Only the first font replaced is remembered, so Release restores the context's
            // original font rather than one from the cache.
            if (oldFont_ == nullptr) oldFont_ = previous;
        }
        TextOutA(dc_, x, y, text.data(), static_cast<int>(text.size()));
    }

    void EndDocument() override {
        if (dc_ == nullptr) return;
        EndPage(dc_);
        EndDoc(dc_);
        // Cleared first so that the Release that follows does not abort the job just ended.
        started_ = false;
        Release();
    }

private:
    // A point font of the typeface, its height in the printer's dots.
    HFONT FontFor(const PrintFont& font) {
        const auto key = std::make_pair(font.typeface, font.tenthsOfPoint);
        const auto found = fonts_.find(key);
        if (found != fonts_.end()) return found->second;
        LOGFONTA description{};
        // A negative height asks for the character height: at 300 dots per inch a 10-point font
        // (100 tenths) gives -MulDiv(100, 300, 720) = -42 dots.
        description.lfHeight = -MulDiv(font.tenthsOfPoint, GetDeviceCaps(dc_, LOGPIXELSY), 720);
        description.lfWeight = FW_NORMAL;
        description.lfCharSet = ANSI_CHARSET;
        lstrcpynA(description.lfFaceName, font.typeface.c_str(), LF_FACESIZE);
        const HFONT created = CreateFontIndirectA(&description);
        // A failed creation is cached as null too, so it is not retried and DrawText keeps
        // whatever font is already selected.
        fonts_[key] = created;
        return created;
    }

    // Puts back what the job changed in the device context and lets the context go.
    void Release() {
        if (dc_ == nullptr) return;
        if (started_) AbortDoc(dc_);
        // The saved objects go back before the cached fonts are deleted, so no font is deleted
        // while it is still selected.
        if (oldFont_ != nullptr) SelectObject(dc_, oldFont_);
        if (oldPen_ != nullptr) SelectObject(dc_, oldPen_);
        SetMapMode(dc_, oldMapMode_);
        SetTextAlign(dc_, oldAlign_);
        for (const auto& [key, font] : fonts_) {
            if (font != nullptr) DeleteObject(font);
        }
        fonts_.clear();
        DeleteDC(dc_);
        dc_ = nullptr;
        started_ = false;
    }

    HDC dc_ = nullptr;
    bool started_ = false;
    HGDIOBJ oldPen_ = nullptr;
    HGDIOBJ oldFont_ = nullptr;
    int oldMapMode_ = MM_TEXT;
    UINT oldAlign_ = TA_TOP | TA_LEFT;
    std::map<std::pair<std::string, int>, HFONT> fonts_;
};

}  // namespace

std::unique_ptr<PrintDevice> MakeSystemPrintDevice() { return std::make_unique<GdiPrintDevice>(); }
