// The drawing side of the application core: small thumbnail files of pages, pictures saved as JPEG,
// matrices drawn into a painter, a page drawn centred with a border and a soft shadow, and text widths
// for controls sized to their text.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

#include <QImage>

#include "ui/UiDefs.h"

class QPainter;

// The box of the page list's tiles and of the scanning window's preview strip.
inline constexpr int kThumbnailMaxWidth = 75;
inline constexpr int kThumbnailMaxHeight = 105;
inline constexpr int kPreviewThumbnailSize = 106;
// Size the second decoder is asked for when the caller names none.
inline constexpr int kReaderThumbnailSize = 110;
// An embedded thumbnail whose aspect differs from the page's by more than this share is not the
// page's picture (a camera's letterboxed 4:3 thumbnail, a stale one).
inline constexpr double kEmbeddedThumbnailAspectTolerance = 0.01;
// Files larger than this never go to the second decoder.
inline constexpr std::uintmax_t kThumbnailableMaxBytes = 50ull * 1024 * 1024;

// What the thumbnail maker did: the size written ((0, 0) when nothing was written) and how the page was
// decoded: the thumbnail embedded in its EXIF block, a JPEG at the DCT scale scaleNum / scaleDenom, or
// by Qt's image reader at a scaled size.
struct ThumbnailMade {
    cv::Size size;
    int scaleNum = 0;
    int scaleDenom = 0;
    bool byReader = false;
    bool fromExif = false;
    // The picture that was written, before its JPEG encoding, as premultiplied ARGB: whoever shows the
    // thumbnail at once needs not read the file back. Null when nothing was written.
    QImage picture;
    bool Written() const { return size.width > 0 && size.height > 0; }
};

// The one thumbnail maker: the page fitted into the box (never enlarged), written as a small JPEG.
// A JPEG whose EXIF block embeds a thumbnail of the page's aspect (within 1 %) that covers the fitted
// size takes that one, and only the file's head is read. Otherwise a JPEG is decoded once, at the
// smallest DCT scale whose picture still covers the thumbnail, straight into blue-green-red rows,
// then shrunk once by area; a JPEG the decoder refuses (CMYK, damaged) and every other kind go to
// Qt's image reader with a scaled size. A full-size decode never happens.
ThumbnailMade MakeThumbnail(const std::string& source, const std::string& target, cv::Size box);
// The size a picture of w x h gets in the box (never enlarged, each side at least 1).
cv::Size FitThumbnailSize(int w, int h, cv::Size box);
// The page list's thumbnail: the page in the 75 x 105 box. Width and height written; (0, 0) when none.
cv::Size CreateSmallPic_Preview2(const std::string& source, const std::string& target);
// The picture of the file decoded by Qt's image reader, scaled into size x size (kReaderThumbnailSize
// when size is 0). False with a null image when it cannot be decoded.
bool GetReaderThumbnailImage(const std::string& path, QImage& image, int size = 0);
// Encodes the picture as JPEG, whatever the target's extension; the picture is taken over and left
// null. Width and height saved, or (0, 0).
cv::Size SaveBitmapToFile(QImage& image, const std::string& target);
bool IsValidBitmap(const QImage& image);
// A picture file of a kind and size the second decoder may be given.
bool IsThumbnailableImage(const std::string& path);
// Serialises the second decoder and the JPEG encoding of pictures across thumbnail workers.
std::recursive_mutex& ThumbnailCodecLock();
// The next thumbnail task number, starting at 0 (the work folders are emptied at every start).
int NextThumbnailTaskId();

// Stretches the matrix (1, 3 or 4 channels of 8 bits, blue-green-red order) into the rectangle.
void DrawMatToDC(QPainter* painter, const cv::Mat& picture, const ui::Rect* rect);

// The frame of the framed painting: a (w + 2(a + c)) x (h + 2(a + c)) picture of the background,
// a shadow c rings wide around a one-pixel border. Colours are 0xAARRGGBB, the alpha ignored.
cv::Mat MakeFitFrame(int w, int h, int borderWidth, std::uint32_t borderColour, int shadowWidth,
                     std::uint32_t shadowColour);
cv::Mat MakeFitFrameEx2(int w, int h, int borderWidth, std::uint32_t borderColour, int shadowWidth,
                        std::uint32_t shadowColour, float opacity);
// The picture rectangle inside rect: rect shrunk by 2(a + c) in proportion and centred. Empty when
// there is no room.
ui::Rect FitPictureRect(const ui::Rect& rect, int borderWidth, int shadowWidth);
// Draws the picture centred in rect with border and shadow; rect becomes the picture's rectangle.
void PaintImageFitToControl(QPainter* painter, const cv::Mat& picture, ui::Rect& rect, int borderWidth,
                            std::uint32_t borderColour, int shadowWidth, std::uint32_t shadowColour,
                            float opacity);
// The same on a white frame whose shadow fades by opacity; rect is left as it was.
void PaintImageFitToControlEx2(QPainter* painter, const cv::Mat& picture, const ui::Rect& rect,
                               int borderWidth, std::uint32_t borderColour, int shadowWidth,
                               std::uint32_t shadowColour, float opacity);

// Pixel width of the text in the face at the pixel size; an empty face takes the system's UI font.
int MeasureTextWidth(const std::string& text, const std::string& face, int size, bool bold, bool underline,
                     bool italic);
