// A received message: any bytes parse without a crash; every attachment name from the sender
// reduces to a base name that cannot leave the attachment folder; the subject parser and the
// decoders take any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "exchange/mail/dicom_mail.h"
#include "exchange/mail/mime.h"

using namespace varkon::exchange::mail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const MailMessage m = ParseMessage(raw);
    for (const auto& p : m.Parts) {
        const std::string name = SafeFileName(p.FileName);
        if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
            std::abort();
    }
    int k = 0, n = 0;
    std::string id;
    ParseDicomMailSubject(m.Subject, k, id, n);
    if (id.size() > 5 || k < 0 || n < 0) std::abort();
    if (Base64Decode(Base64Encode(raw)) != raw) std::abort();
    (void)QuotedPrintableDecode(raw);
    (void)DecodeHeaderWords(raw);
    return 0;
}
