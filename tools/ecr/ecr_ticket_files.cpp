/*
 * Renders a ticket's records as text with card data masked. The result is either split into lines
 * for a report, or written into text and PDF files whose rights are narrowed before anything goes
 * in.
 */
#include "ecr_ticket_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/card_data.h"
#include "output/ticket_render.h"

namespace {

// A ticket file is the cashier's, not every user's: made (empty) for its owner alone before
// anything is written into it. A device such as /dev/stdout keeps its own rights.
void CreateForOwner(const std::string& path) {
    std::error_code error;
    // Constructing and at once dropping the stream leaves an empty file. The error_code form of
    // exists makes a failed check read as absent.
    if (!std::filesystem::exists(path, error)) std::ofstream(path, std::ios::binary | std::ios::trunc);
    // Anything that is not a regular file, such as a device, keeps its own rights.
    if (!std::filesystem::is_regular_file(path, error)) return;
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, error);
}

}  // namespace

std::vector<std::string> TicketLines(const std::vector<std::uint8_t>& records) {
    std::vector<std::string> lines;
    // Masking applies to the whole rendered text before it is split at line ends.
    std::istringstream text(MaskedCardData(RenderTicketText(records)));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

bool WriteTicketFiles(const std::vector<std::uint8_t>& records, const std::string& textPath,
                      const std::string& pdfPath, std::string& error) {
    // The text file is handled first, and a failure there returns before any PDF is made.
    if (!textPath.empty()) {
        CreateForOwner(textPath);
        std::ofstream out(textPath, std::ios::binary | std::ios::trunc);
        out << MaskedCardData(RenderTicketText(records));
        if (!out.flush()) {
            error = "cannot write " + textPath;
            return false;
        }
    }
    if (!pdfPath.empty()) CreateForOwner(pdfPath);
    // A nonzero return from RenderTicketPdf counts as failure.
    if (!pdfPath.empty() && RenderTicketPdf(records, pdfPath) != 0) {
        error = "cannot write " + pdfPath;
        return false;
    }
    return true;
}
