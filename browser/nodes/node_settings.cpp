/*
 * Edits the node rows of a settings grid and turns a connection test of one row into a worded
 * answer. Column 0 is the test cell and columns 1 to 4 hold the four fields; the row functions
 * count on a blank last row as the place for the next node. A test runs from EchoNodeRow through
 * EchoNode to Echo, and EchoAnswerText words the resulting outcome in a separate call. Nothing is
 * kept between calls: the state is in the grid and the arguments.
 */
#include "browser/nodes/node_settings.h"

#include "controls/widgets/pubstrgrid.h"
#include "core/binding/dcm_base.h"
#include "index/text_numbers.h"
#include "zondra/net/pdu_service.h"

namespace varkon::browser {

using controls::TPubStrGrid;

namespace {

bool anyEmpty(const TNodeFields& f) {
    for (const auto& s : f)
        if (s.empty()) return true;
    return false;
}

}  // namespace

void PrepareNodeGrid(TPubStrGrid& grid, const std::vector<std::string>& headers) {
    // The last row gets no "ECHO", so IsEchoCell is false for it and a press there tests nothing.
    for (int r = 1; r < grid.RowCount() - 1; ++r) grid.setCells(0, r, "ECHO");
    grid.setCells(0, 0, "");
    for (size_t c = 0; c < headers.size(); ++c) grid.setCells(int(c) + 1, 0, headers[c]);
}

bool AddNodeRow(TPubStrGrid& grid, const TNodeFields& fields) {
    if (anyEmpty(fields)) return false;
    // Searches one column from row 1 down and grows the grid when that column is full. With a
    // header, one node and the blank row (RowCount 3), each column yields row 2, and the final
    // growth to 4 opens the new blank row.
    auto firstEmpty = [&](int col) {
        int r = 1;
        while (r < grid.RowCount() && !grid.Cells(col, r).empty()) ++r;
        if (r >= grid.RowCount()) grid.setRowCount(r + 1);
        return r;
    };
    grid.setCells(0, firstEmpty(0), "ECHO");
    for (int c = 0; c < 4; ++c) grid.setCells(c + 1, firstEmpty(c + 1), fields[size_t(c)]);
    grid.setRowCount(grid.RowCount() + 1);
    return true;
}

bool ChangeNodeRow(TPubStrGrid& grid, const TNodeFields& fields) {
    if (anyEmpty(fields)) return false;
    const int row = grid.Row();
    // Row 0 is the header and a negative row means no selection; neither may be overwritten.
    if (row < 1) return false;
    grid.setCells(0, row, "ECHO");
    for (int c = 0; c < 4; ++c) grid.setCells(c + 1, row, fields[size_t(c)]);
    if (row == grid.RowCount() - 1) grid.setRowCount(grid.RowCount() + 1);
    return true;
}

bool DeleteNodeRow(TPubStrGrid& grid) {
    const int row = grid.Row();
    // The blank last row must survive, since adding and changing rows build on it.
    if (row < 1 || row >= grid.RowCount() - 1) return false;
    grid.DeleteRow(row);
    return true;
}

TNodeFields NodeRowFields(const TPubStrGrid& grid, int row) {
    TNodeFields f;
    // The row is checked first, so a header or negative row yields four empty strings without a
    // cell being read.
    if (row < 1 || grid.Cells(1, row).empty()) return f;
    for (int c = 0; c < 4; ++c) f[size_t(c)] = grid.Cells(c + 1, row);
    return f;
}

bool IsEchoCell(const TPubStrGrid& grid, int col, int row) { return col == 0 && row >= 1 && !grid.Cells(0, row).empty(); }

EchoOutcome EchoNodeRow(core::TdcmBaseClass& lib, const TPubStrGrid& grid, int row, const std::string& ownAETitle,
                        int logLevel, const std::function<void(const std::string&)>& log) {
    return EchoNode(lib, grid.Cells(2, row), grid.Cells(3, row), grid.Cells(4, row), ownAETitle, logLevel, log);
}

namespace {

// Faults without a case of their own become Failed, so a new fault value still gets a sentence.
EchoOutcome OutcomeOf(zondra::AssocFault fault) {
    using zondra::AssocFault;
    switch (fault) {
        case AssocFault::NothingListening: return EchoOutcome::NothingListening;
        case AssocFault::NoAnswer: return EchoOutcome::NoAnswer;
        case AssocFault::Refused: return EchoOutcome::Refused;
        case AssocFault::CalledTitleUnknown: return EchoOutcome::CalledTitleUnknown;
        case AssocFault::CallingTitleUnknown: return EchoOutcome::CallingTitleUnknown;
        case AssocFault::Unreachable: return EchoOutcome::Unreachable;
        default: return EchoOutcome::Failed;
    }
}

// The echo on an association of its own, so that a failure keeps its cause: the association
// object is the network library's, its cause read through the class's inline accessor.
EchoOutcome Echo(core::TdcmBaseClass& lib, const std::string& host, const std::string& port, const std::string& calling,
                 const std::string& called) {
    // Without the full set of association calls only EchoSCU is left, and its yes or no cannot
    // tell a cause. CloseAssoc is not required here because it is tested where it is used.
    if (!lib.NewPDU || !lib.OpenAssoc || !lib.WriteEchoRQ || !lib.ReadEchoRSP || !lib.DeletePDU) {
        if (!lib.EchoSCU) return EchoOutcome::Failed;
        return lib.EchoSCU(host.c_str(), port.c_str(), calling.c_str(), called.c_str()) ? EchoOutcome::Success
                                                                                         : EchoOutcome::Failed;
    }
    void* assoc = lib.NewPDU();
    if (!assoc) return EchoOutcome::Failed;
    EchoOutcome outcome = EchoOutcome::Failed;
    if (lib.OpenAssoc(assoc, host.c_str(), port.c_str(), calling.c_str(), called.c_str(), zondra::kVerificationSOPClass,
                      "")) {
        // The response is read only if the request could be written; a failure of either step
        // counts as EchoRefused, as the association itself was accepted.
        outcome = lib.WriteEchoRQ(assoc, zondra::kVerificationSOPClass) && lib.ReadEchoRSP(assoc) ? EchoOutcome::Success
                                                                                                  : EchoOutcome::EchoRefused;
        if (lib.CloseAssoc) lib.CloseAssoc(assoc);
    } else {
        // The fault belongs to the association object, so it must be read before DeletePDU below.
        outcome = OutcomeOf(static_cast<const zondra::PDU_Service*>(assoc)->Fault());
    }
    lib.DeletePDU(assoc);
    return outcome;
}

}  // namespace

EchoOutcome EchoNode(core::TdcmBaseClass& lib, const std::string& called, const std::string& host,
                     const std::string& port, const std::string& ownAETitle, int logLevel,
                     const std::function<void(const std::string&)>& log) {
    auto say = [&](const std::string& line) {
        if (log) log(line);
    };
    // Only level 2 exactly writes this line, while the result line comes at any level above 0.
    // That line has one wording for all failures; the cause is in the returned outcome.
    if (logLevel == 2) say("[CONNECTION VERIFY]  >> C-ECHO request to " + called + " initiated.");
    const EchoOutcome outcome = Echo(lib, host, port, core::PadAETitle(ownAETitle), core::PadAETitle(called));
    const bool ok = outcome == EchoOutcome::Success;
    if (logLevel > 0)
        say(ok ? "[CONNECTION VERIFY]  >> C-ECHO successful." : "[CONNECTION VERIFY]  >> C-ECHO failed, connection refused.");
    return outcome;
}

std::string EchoAnswerText(EchoOutcome outcome, const std::string& node, const std::string& calledAETitle,
                           const std::string& ownAETitle, const std::vector<std::string>& lines) {
    // The enum value is the index into both lists, so their order must match EchoOutcome.
    // CallingTitleUnknown is 5: with only three translated lines, the built-in sixth text is used.
    const size_t k = size_t(outcome);
    std::string text = k < lines.size() && !lines[k].empty() ? lines[k] : std::string(kEchoAnswerTexts[k]);
    const std::string& title = outcome == EchoOutcome::CallingTitleUnknown ? ownAETitle : calledAETitle;
    // Each pass fills the first "%s" still left, the node's name before the title. A text with a
    // single "%s" takes the name and the second pass stops.
    for (const std::string* value : {&node, &title}) {
        const size_t at = text.find("%s");
        if (at == std::string::npos) break;
        text.replace(at, 2, *value);
    }
    return text;
}

void LookUpNode(const TPubStrGrid& grid, const std::string& name, int column, std::string& value) {
    // The loop runs on after a match, which lets a later row override an earlier one. An empty
    // name is excluded because it would match the blank last row.
    for (int r = 1; r < grid.RowCount(); ++r)
        if (grid.Cells(1, r) == name && !name.empty()) value = grid.Cells(column, r);
}

}  // namespace varkon::browser
