#pragma once
// The pictures of a disc's web pages, drawn without a window: the object's frame at full size
// with its recommended window, written as JPEG; and the small "text report" icon that stands
// for a structured report.
#include <string>

#include "exchange/media/disc_project.h"

namespace varkon::exchange {

// file may name a frame ("name#FRMn"). An empty jpeg only reads the object's modality and
// study date. False when nothing could be drawn or written.
bool MakeWebPicture(const std::string& file, const std::string& jpeg, PictureInfo& info);
bool MakeReportIcon(const std::string& jpeg, int& width, int& height);
// A BMP (or any picture Qt reads) saved as JPEG.
bool SavePictureAsJpeg(const std::string& picture, const std::string& jpeg);
// The hooks above, for a project run.
void UseWebPictureHooks(DiscProjectHooks& hooks);

}  // namespace varkon::exchange
