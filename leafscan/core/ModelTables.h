// The model tables: per-model sizes, dots per inch and resolution levels, the one source of these
// tables. Levels are nominal pixel counts in units of 10,000 (1600 is 4608 x 3456).
#pragma once

#include <string>

#include "core/ImgSize.h"

CImgSize GetResolutionSize(int level);
bool IsResolutionSupported(int maxLevel, int level);
// The default level of a model, or its maximum level with highest set.
int GetModelResolutionLevel(int series, int model, bool highest);
CImgSize GetModelMaxImageSize(int model);
// Dots per inch written with the pictures of a model.
int GetModelDpi(int series, int model);
// Capture size of a model with the current camera family g_nFirmVendorType.
CImgSize GetModelCaptureSize(int series, int model, unsigned char flag);
// The real dots per inch of a picture of that width taken by the model.
int GetModelScanDpi(int series, int model, int width);
// Dots per inch of the configured output width g_ResolutionWidth.
int GetResolutionDpi();
// The reference pair of that width: real dots per inch and the width they belong to.
void GetResolutionDpi(float& dpi, float& referenceWidth);
CImgSize GetVendorCaptureSize(int firmVendorType, unsigned char flag);
// Models whose output size follows the configured width instead of their own rows.
bool IsModelInSeries(int series, int model);
bool IsAltResolutionModel(int model);
// True for the devices whose settings window shows no privacy page.
bool IsPrivacyPageHidden(int series, int model);
// Hides the privacy page of the settings window for those devices. The user's stored network
// choice stays as it is: hiding the page never turns network access on.
template <class PaintManager> void ApplyPrivacyPageRule(int series, int model, PaintManager* pm) {
    if (pm == nullptr || !IsPrivacyPageHidden(series, model))
        return;
    if (auto* control = pm->FindControl("Settings_System_Privacy"))
        control->SetVisible(false);
}
// Sets family, scan width and the camera's still resolution of the 48-megapixel family by the
// configured output width; true when the device took the resolution.
bool SetStillResolution48MDevice(const std::string& firmwareVersion, int& firmVendorType,
                                 int& scanImageWidth);
// The device command that sets the still resolution (type, width, height); true on success.
// Installed by the device layer at start-up; without it the resolution counts as not set.
using StillResolutionCommand = bool (*)(int type, int width, int height);
void SetStillResolutionCommand(StillResolutionCommand command);
