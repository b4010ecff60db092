// A small picture holder: loads picture files from any path (UTF-16 or UTF-8), keeps one 8-bit picture
// with its origin and region, and draws it 1:1 or stretched into a painter or into a window of its own.
#pragma once

#include "ui/UiDefs.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

class QPainter;

namespace ui {
class CWindowWnd;
}

class CvvImage {
public:
    static constexpr int kMaxSide = 10000; // sides of this size or more are refused

    CvvImage() = default;
    virtual ~CvvImage();

    // 8, 24 or 32 bits per pixel, sides below kMaxSide, origin 0 (top-left) or 1 (bottom-left).
    virtual bool Create(int width, int height, int bitsPerPixel, int origin);
    // desiredColor: 1 colour, 0 grey, negative keeps the source's kind.
    virtual bool Load(const std::u16string& path, int desiredColor = 1);
    virtual bool LoadRect(const std::string& path, int desiredColor, ui::Rect rect);
    virtual bool LoadRegion(const std::string& path, int desiredColor, int x, int y, int width, int height);
    // Written under a temporary name in the target's folder and renamed when whole.
    virtual bool Save(const std::string& path, const std::vector<int>& options = {});
    virtual void CopyOf(const cv::Mat& image, int desiredColor = -1);
    virtual void CopyOf(const CvvImage& other, int desiredColor = -1);
    virtual void Destroy();
    // Colour packed as 0xAABBGGRR (channel 0 in the lowest byte).
    virtual void Fill(std::uint32_t color);
    virtual void Show(QPainter& painter, int x, int y, int width, int height, int fromX, int fromY);
    virtual void DrawToHDC(QPainter& painter, const ui::Rect& destination);
    // Shows a copy of the picture (its region) in the window titled `windowName`: made on the first call
    // with that name, at the picture's size (shrunk to fit 1280 x 800), and shown again with the new
    // picture by later calls while it is open. An empty holder shows nothing.
    virtual void Show(const std::string& windowName);
    // The open window of that name, null when there is none.
    static ui::CWindowWnd* NamedWindow(const std::string& windowName);
    static constexpr int kWindowMaxWidth = 1280, kWindowMaxHeight = 800;

    int Width() const;
    int Height() const;
    int Bpp() const { return image_.empty() ? 0 : image_.channels() * 8; }
    int Origin() const { return origin_; }
    int LoadedChannels() const { return loadedChannels_; }
    // True when the last Load went through the second loader (pictures with an alpha channel).
    bool LoadedBySecondLoader() const { return secondLoader_; }
    void SetRoi(const cv::Rect& roi) { roi_ = roi; }
    void ResetRoi() { roi_ = {}; }
    const cv::Mat& GetImage() const { return image_; }

private:
    cv::Mat RoiView() const;

    cv::Mat image_;
    int origin_ = 0;
    cv::Rect roi_;
    int loadedChannels_ = 0;
    bool secondLoader_ = false;
};
