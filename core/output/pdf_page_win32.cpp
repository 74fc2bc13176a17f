// Windows has no cairo here: the ticket PDF is left out, and its request fails as when
// cairo fails on Linux. Printing goes through GDI and needs no PDF.
#include "pdf_page.h"

struct PdfPage::Drawing {};

PdfPage::PdfPage(const PageGeometry& /*geometry*/) {}

PdfPage::~PdfPage() = default;

void PdfPage::DrawText(int /*x*/, int /*y*/, const std::string& /*text*/, const PrintFont& /*font*/) {}

std::string PdfPage::Finish() { return std::string(); }
