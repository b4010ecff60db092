// A capture whose pages could not be written into their folder. The worker tells the scanning window,
// which shows the reason and keeps the capture (its files stay in the work folders) until its pages
// are written somewhere.
#pragma once

#include "scan/PicProcessThread.h"

#include <string>

struct PageWriteFailure {
    CPicProcessThread::PicData picture{}; // the capture as the worker was given it
    int listIndex = 0;                    // the first place of its pages in the preview list
    int places = 1;                       // places its pages took there (2 for a split spread)
    std::string folder;                   // where the pages were to go
    int error = 0;                        // the system's error number
};
