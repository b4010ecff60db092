// The PNG copy window: the twin of the BMP copy window (batch/BMPWindow.h) with its own skin and class
// name, writing ".png" copies at compression level 9 with the default strategy.
#pragma once

#include "batch/BMPWindow.h"

class CPNGWindow : public CBMPWindow {
public:
    static const PictureCopyKind kPng;
    explicit CPNGWindow(IBatchHost* owner) : CBMPWindow(owner, kPng) {}
};

// Gives the "batch_PNG" tab its window.
void RegisterPngTool();
