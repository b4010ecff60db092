// What the connected scanner offers: the firmware level for the image-quality switch and the
// per-model capability predicates the windows ask when they show or hide their controls.
#pragma once

#include <string>

// 1 while the connected device supports the image-quality switch (set after each camera opening).
extern int g_bIQSwitchSupported;

// 1 when the firmware version meets the level of the current g_nSeries; an empty version is read from
// the device first. An unreadable version gives 0: the switch is not offered on unknown firmware.
int CheckLocalFWVersionStandard(std::string firmwareVersion);

int IsModelSupportAncient(int model);
int IsModelSupportBlankPage(int model);
int IsModelSupportFillHole(int model);
int IsModelSupportPngBmp(int model);
int IsModelSupportBatchResize(int model);
int IsModelSupportWatermark(int model);
int IsModelSupportBuzzer(int model);
int IsModelSupportShading(int series, int model);
int IsModelSupportRectCtrlPress(int model);
int IsModelSupportSynthesisLayout(int model);
int IsModelSupportMulPageSelect(int model);
int IsModelSupportSynthesisCheck(int model);
