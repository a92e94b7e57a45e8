#pragma once
// The exchange forms in the workstation: picture import, print manager, report writer and
// reader, disc creation, e-mail out and in and the address book, made once with the window's
// other forms and reached from its buttons, menus, query tabs and the viewer.
#include <QObject>

#include <memory>
#include <string>

#include "core/records/study_records.h"

class QWidget;

namespace varkon::core {
class TdcmImageClass;
}
namespace varkon::exchange {
class TImport2DcmForm;
class TPrintPreviewForm;
class TReportWriterForm;
class TReportReaderForm;
class TBurnCDForm;
class TPrintManagerHandoff;
class TReportWriterHandoff;
struct TPrintSettings;
namespace mail {
class TAddrManagerForm;
class TSendMailForm;
class TEMailInterface;
class TMailServerDialog;
}  // namespace mail
}  // namespace varkon::exchange

namespace varkon::browser {

class TStudyBrowserForm;

class TExchangeForms : public QObject {
public:
    explicit TExchangeForms(TStudyBrowserForm& form);
    ~TExchangeForms() override;

    // ---- the forms (null: not made, e.g. in lite mode)
    exchange::TPrintPreviewForm* PrintPreviewForm = nullptr;
    exchange::TReportReaderForm* ReportReaderForm = nullptr;
    exchange::TImport2DcmForm* Import2DcmForm = nullptr;
    exchange::TBurnCDForm* BurnCDForm = nullptr;
    exchange::TReportWriterForm* ReportWriterForm = nullptr;
    exchange::mail::TAddrManagerForm* AddrManagerForm = nullptr;
    exchange::mail::TSendMailForm* SendMailForm = nullptr;
    exchange::mail::TMailServerDialog* MailServerDialog = nullptr;
    exchange::mail::TEMailInterface* EMailInterface = nullptr;
    // The viewer's hooks on the print manager and the report writer.
    std::unique_ptr<exchange::TPrintManagerHandoff> PrintManager;
    std::unique_ptr<exchange::TReportWriterHandoff> ReportWriter;
    std::unique_ptr<exchange::TPrintSettings> PrintSettings;

    // ---- the browser's ways to them
    // The export menu's "Auf CD brennen": fetches what is not local, then the disc form with
    // the selected studies.
    void aufCDBrennen1Click();
    // The export menu's e-mail entry, after the open prepared the selection.
    bool RunSendMailForm();  // true when the mail was sent
    // The import button (tag 0) or a study dropped on it (tag 1, the study's values given).
    void RunImportForm(int tag, const core::TStudyInfo* study);
    // The e-mail query source: the receiver, modally.
    void ShowMailReceiver();
    // The import of a received mail's attachment folder into the study list.
    bool ImportMailAttachments();  // false when encrypted objects could not be unlocked

    // What the mail form works on: a copy of the study list taken when it is opened, whose
    // indexes are those of the selection (the disc form works on the list itself).
    core::TarrStudyInfo MailStudies;

    // The disc hand-off's retrieve: one job for every selected study that is not local;
    // returns once the job has ended, with Local set on what reached the index.
    void RetrieveAndWait(core::TarrStudyInfo& studies);
    // The codec that compresses the objects of a mail (made at first use).
    core::TdcmImageClass& Codec();

private:
    TStudyBrowserForm& f_;
    std::unique_ptr<core::TdcmImageClass> codec_;
};

// Makers of the window's form slots (each returns the form it made, or null).
QWidget* MakePrintPreviewForm(TStudyBrowserForm& form);
QWidget* MakeReportReaderForm(TStudyBrowserForm& form);
QWidget* MakeAddrManagerForm(TStudyBrowserForm& form);
QWidget* MakeSendMailForm(TStudyBrowserForm& form);
QWidget* MakeImport2DcmForm(TStudyBrowserForm& form);
QWidget* MakeBurnCDForm(TStudyBrowserForm& form);
QWidget* MakeMailServerDialog(TStudyBrowserForm& form);
QWidget* MakeEMailInterface(TStudyBrowserForm& form);
QWidget* MakeReportWriterForm(TStudyBrowserForm& form);
// The histogram of the viewer's active 16-bit image, shown by Ctrl+H in the viewer.
QWidget* MakeHistoDialog(TStudyBrowserForm& form);
// Sub-forms that the forms above make themselves (their slots name them).
QWidget* PrintBMPCreationFormOf(TStudyBrowserForm& form);
QWidget* ImportProgressFormOf(TStudyBrowserForm& form);
QWidget* MediumContentFormOf(TStudyBrowserForm& form);
QWidget* ReportPresetsFormOf(TStudyBrowserForm& form);

}  // namespace varkon::browser
