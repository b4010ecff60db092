// Capture geometry the processing workers ask of the live preview control, over the capture geometry
// functions: preview coordinates to capture pixels, the pair of a stored spread, the synthesis sheet.
#include "device/CaptureGeometry.h"
#include "device/PreviewCameraControl.h"

void PreviewCameraControl::ScalePointsToImage(const KpPageCorners& preview, KpPageCorners& image, int width,
                                              int height) const {
    CImgSize frame;
    {
        std::lock_guard lock(m_sharedLock);
        frame = CImgSize(m_frameWidth, m_frameHeight);
    }
    // Before the first painted frame the corners are in the requested preview size.
    if (frame.width <= 0 || frame.height <= 0)
        frame = CImgSize(m_nPreviewWidth, m_nPreviewHeight);
    ::ScalePointsToImage(frame, CImgSize(width, height), preview, image);
}

void PreviewCameraControl::MapRectToImage(const std::int32_t preview[4], std::int32_t image[4], int width,
                                          int height) const {
    CImgSize view;
    {
        std::lock_guard lock(m_sharedLock);
        view = CImgSize(m_nFrameViewW, m_nFrameViewH);
    }
    // The capture record carries left, top, right, bottom; the mapping works on origin and size.
    const CaptureRect in{preview[0], preview[1], preview[2] - preview[0], preview[3] - preview[1]};
    const CaptureRect out = ::MapRectToImage(view, CImgSize(width, height), in);
    image[0] = out.x;
    image[1] = out.y;
    image[2] = out.x + out.width;
    image[3] = out.y + out.height;
}

bool PreviewCameraControl::FindPagePair(int index, std::uint32_t pairIndex, PagePairTexts& pair) const {
    return GetPagePairTexts(m_pages, index, pairIndex, pair) == 1;
}

bool PreviewCameraControl::ComposeOnA4Page(int side, const std::string& half, const std::string& composite,
                                           int captureIndex, const std::string& firstComposite) {
    // Side 0 places the front on a new sheet written to `composite`; side 1 reads that sheet from
    // `composite` (the front file holds it then) and writes the finished page to `firstComposite`.
    const auto flag = [](const std::map<int, int>& table, int key) {
        auto it = table.find(key);
        return it != table.end() && it->second == 1;
    };
    SynthesisSheetFlags flags;
    flags.a3 = flag(g_mapSheetA3ByFile, captureIndex);
    flags.landscape = flag(g_mapLandscapeByFile, captureIndex);
    return ::ComposeOnA4Page(SynthesisJob{side, half, composite, captureIndex, firstComposite}, flags);
}
