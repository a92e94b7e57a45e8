// Stand-in while the foreign-format readers are not part of the build: every file is probed as
// DICOM only.
#include "imageio/format_probes.h"

namespace varkon::imageio {

ProbeOutcome ProbeFormatsBeforeDicom(ProbeContext&) { return ProbeOutcome::NotThisFormat; }
ProbeOutcome ProbeMagicFormats(ProbeContext&) { return ProbeOutcome::NotThisFormat; }

}  // namespace varkon::imageio
