// Rewriting a page file whole or not at all: the new picture goes to a hidden unique name in the page's
// folder that keeps the extension (".<title>.XXXXXX.jpg"), gets the scan block there, is synced and
// renamed over the page. A failure before the rename removes it and the page stays byte-identical.
#pragma once

#include "pagefile/QuomExif.h"

#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <vector>

namespace pagefile {

// Writes the picture over target in the format of its extension (JPEG at quality 95, the encoder's
// default). When scanInfo is given it is written into the new file before the rename; a failure of that
// step is logged by the caller's name and the page is still written. False with reason set when the
// picture could not be written; the target is then untouched.
bool WritePageStaged(const std::string& target, const cv::Mat& picture, const QuomScanExifInfo* scanInfo,
                     std::string& reason, const char* caller);
// The same with the JPEG quality given (1..100; anything else: 95).
bool WritePageStaged(const std::string& target, const cv::Mat& picture, const QuomScanExifInfo* scanInfo,
                     std::string& reason, const char* caller, int jpegQuality);

// Whether the staged file is synced before its rename: only a scratch copy that the program's next
// save replaces anyway is not (it is still whole under its name or not there).
enum class StagedSync { Yes, No };

// The same for a JPEG page encoded already: encoded holds EncodePageJpeg's bytes of picture (written
// whatever the target's extension) and is not changed; the scan block goes into the copy written.
bool WriteEncodedPageStaged(const std::string& target, const cv::Mat& picture,
                            const std::vector<unsigned char>& encoded, const QuomScanExifInfo* scanInfo,
                            std::string& reason, const char* caller, StagedSync sync = StagedSync::Yes);

// Test seam: when set and it answers true for a target, the staged write of that target fails just
// before its rename (so the failure path is the real one, also for a root user who may write anywhere).
std::function<bool(const std::string& target)>& StagedWriteFailHook();

} // namespace pagefile
