// The drawing side of the application core.
#include "core/Thumbnails.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QBuffer>
#include <QFont>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/DailyLog.h"
#include "pagefile/ExifThumbnail.h"
#include "pagefile/PageCodec.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/PictureLimits.h"
#include "ui/RenderEngine.h"

namespace fs = std::filesystem;

namespace {

std::atomic<int> g_thumbnailTaskId{0};

// Small pictures are looked at, not printed: a little below the pages' own quality keeps them small.
constexpr int kThumbnailQuality = 85;

cv::Scalar Bgr(std::uint32_t argb) {
    return cv::Scalar((argb >> 0) & 0xff, (argb >> 8) & 0xff, (argb >> 16) & 0xff);
}

void SetPixel(cv::Mat& m, int x, int y, const cv::Scalar& colour) {
    if (x >= 0 && y >= 0 && x < m.cols && y < m.rows)
        m.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(colour[0]), static_cast<uchar>(colour[1]),
                                          static_cast<uchar>(colour[2]));
}

// One shadow ring i: four lines and four outward quarter circles about the corner points.
void DrawShadowRing(cv::Mat& frame, int L, int T, int R, int B, int i, const cv::Scalar& colour) {
    cv::line(frame, {L, T - i}, {R, T - i}, colour, 1);
    cv::line(frame, {R + i, T}, {R + i, B}, colour, 1);
    cv::line(frame, {R, B + i}, {L, B + i}, colour, 1);
    cv::line(frame, {L - i, B}, {L - i, T}, colour, 1);
    const int corners[4][4] = {{L, T, -1, -1}, {R, T, 1, -1}, {R, B, 1, 1}, {L, B, -1, 1}};
    for (int j = 0; j <= i; ++j) {
        const double root = std::sqrt(double(i) * i - double(j) * j);
        const int z = static_cast<int>(root);
        const int zr = static_cast<int>(root + 0.5);
        for (const auto& c : corners) {
            for (int zz : {z, zr}) {
                SetPixel(frame, c[0] + c[2] * zz, c[1] + c[3] * j, colour);
                SetPixel(frame, c[0] + c[2] * j, c[1] + c[3] * zz, colour);
            }
        }
    }
}

QRect ToQRect(const ui::Rect& r) {
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

} // namespace

std::recursive_mutex& ThumbnailCodecLock() {
    static std::recursive_mutex lock;
    return lock;
}

int NextThumbnailTaskId() {
    return g_thumbnailTaskId.fetch_add(1);
}

bool IsThumbnailableImage(const std::string& path) {
    if (path.empty())
        return false;
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
    static const char* const kKinds[] = {".jpg", ".jpeg", ".png", ".bmp", ".tiff", ".tif"};
    if (std::none_of(std::begin(kKinds), std::end(kKinds), [&](const char* k) { return ext == k; }))
        return false;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec || size <= kThumbnailableMaxBytes;
}

cv::Size FitThumbnailSize(int w, int h, cv::Size box) {
    if (w < 1 || h < 1 || box.width < 1 || box.height < 1)
        return {0, 0};
    if (w <= box.width && h <= box.height)
        return {w, h};
    // In whole numbers, so the limiting side is exactly the box's.
    const long long W = w, H = h, bw = box.width, bh = box.height;
    if (W * bh >= H * bw)
        return {box.width, static_cast<int>(std::max(1LL, H * bw / W))};
    return {static_cast<int>(std::max(1LL, W * bh / H)), box.height};
}

namespace {

int OpenRegularFile(const std::string& path) {
    leafscan::sys::FileError error = leafscan::sys::FileError::None;
    return leafscan::sys::OpenRegularFile(path, error);
}

// Thumbnails are made of damaged pages too (what is there, grey where the data ends) and of formats
// only Qt's reader knows (under its allocation limit), but never of a special file or a picture past
// the pixel limit.
bool MayDecodeForThumbnail(leafscan::sys::PictureCheck check) {
    return check != leafscan::sys::PictureCheck::NoFile && check != leafscan::sys::PictureCheck::TooLarge;
}

// A page file read in two steps: its head first, all an embedded thumbnail needs, and the rest only
// when the picture itself is decoded.
class PageFile {
public:
    explicit PageFile(const std::string& path) : fd_(OpenRegularFile(path)) {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        size_ = fd_ >= 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
    }
    ~PageFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    bool Usable() const { return fd_ >= 0 && size_ > 0 && size_ <= kThumbnailableMaxBytes * 4; }
    // At least the first n bytes (all of a shorter file) are in Bytes() afterwards.
    bool ReadHead(std::size_t n) { return ReadUpTo(std::min<std::uintmax_t>(n, size_)); }
    bool ReadAll() { return ReadUpTo(size_); }
    bool Whole() const { return bytes_.size() == size_; }
    const std::vector<unsigned char>& Bytes() const { return bytes_; }

private:
    bool ReadUpTo(std::uintmax_t n) {
        if (!Usable())
            return false;
        if (bytes_.size() >= n)
            return true;
        std::size_t have = bytes_.size();
        bytes_.resize(static_cast<std::size_t>(n));
        while (have < bytes_.size()) {
            const ssize_t got =
                ::pread(fd_, bytes_.data() + have, bytes_.size() - have, static_cast<off_t>(have));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // Shorter than it was a moment ago: what was read is all there is.
                bytes_.resize(have);
                size_ = have;
                return have > 0;
            }
            have += static_cast<std::size_t>(got);
        }
        return true;
    }

    int fd_;
    std::uintmax_t size_ = 0;
    std::vector<unsigned char> bytes_;
};

// The head of a page read for its embedded thumbnail: the EXIF block with a thumbnail of a few
// kilobytes comes first, the frame header soon after it. A longer head (a large EXIF block, a colour
// profile) is read whole with the rest of the file.
constexpr std::size_t kPageHeadBytes = 24 * 1024;

bool WriteThumbnailJpeg(const cv::Mat& bgr, const std::string& target) {
    std::vector<unsigned char> jpeg;
    if (!pagefile::EncodePageJpeg(bgr, kThumbnailQuality, jpeg))
        return false;
    // A thumbnail is made again when it is lost: no wait for the disk.
    return leafscan::sys::WriteCacheFileAtomically(target, jpeg.data(), jpeg.size());
}

// Shrinks the decoded picture to the fitted size and writes it; false when writing failed. The
// written picture is kept in made.
bool WriteFitted(const cv::Mat& decoded, const cv::Size& fitted, const std::string& target,
                 ThumbnailMade& made) {
    cv::Mat small;
    if (decoded.size() == fitted)
        small = decoded;
    else
        cv::resize(decoded, small, fitted, 0, 0, cv::INTER_AREA);
    if (WriteThumbnailJpeg(small, target)) {
        made.picture = QImage(small.data, small.cols, small.rows, static_cast<qsizetype>(small.step),
                              QImage::Format_BGR888)
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        return true;
    }
    g_Log.WriteError("[%s--%d]imwrite Failed, Dst:%s", "MakeThumbnail", __LINE__, target.c_str());
    return false;
}

// The embedded thumbnail's path, from the file's head alone; false when the file has no thumbnail
// that stands for its page in this box (none, another aspect, too small, damaged), and then nothing
// is written.
bool MakeEmbeddedThumbnail(PageFile& page, const std::string& target, cv::Size box, ThumbnailMade& made) {
    if (!page.ReadHead(kPageHeadBytes))
        return false;
    JpegHead head;
    JpegHeadResult read = ReadJpegHead(page.Bytes().data(), page.Bytes().size(), head);
    if (read == JpegHeadResult::NeedMore && !page.Whole() && page.ReadAll())
        read = ReadJpegHead(page.Bytes().data(), page.Bytes().size(), head);
    if (read != JpegHeadResult::Complete || head.thumbnail == nullptr)
        return false;
    int tw = 0, th = 0, colourspace = 0;
    if (!ReadJpegHeader(head.thumbnail, head.thumbnailSize, tw, th, colourspace))
        return false;
    // The same aspect: |tw / th - W / H| within the tolerance of W / H, in whole numbers.
    const double W = head.width, H = head.height;
    if (std::abs(tw * H - th * W) > kEmbeddedThumbnailAspectTolerance * th * W)
        return false;
    const cv::Size fitted = FitThumbnailSize(head.width, head.height, box);
    if (tw < fitted.width || th < fitted.height)
        return false;
    const tjscalingfactor scale = CoveringScale(tw, th, fitted);
    cv::Mat decoded(TJSCALED(th, scale), TJSCALED(tw, scale), CV_8UC3);
    // A thumbnail the decoder complains about, a warning too, is not used: the page itself is there.
    if (DecodeJpegToBgr(head.thumbnail, head.thumbnailSize, decoded.data, decoded.cols,
                        static_cast<int>(decoded.step), decoded.rows,
                        TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE) != JpegDecodeResult::Whole)
        return false;
    made.fromExif = true;
    if (WriteFitted(decoded, fitted, target, made))
        made.size = fitted;
    return true;
}

// The JPEG path; false when the decoder refuses the file (not a JPEG, CMYK, damaged), and then
// nothing is written.
bool MakeJpegThumbnail(const std::vector<unsigned char>& bytes, const std::string& target, cv::Size box,
                       ThumbnailMade& made) {
    int w = 0, h = 0, colourspace = 0;
    if (!MayDecodeForThumbnail(leafscan::sys::CheckPictureBytes(bytes.data(), bytes.size())) ||
        !ReadJpegHeader(bytes.data(), bytes.size(), w, h, colourspace))
        return false;
    const cv::Size fitted = FitThumbnailSize(w, h, box);
    const tjscalingfactor chosen = CoveringScale(w, h, fitted);
    cv::Mat decoded(TJSCALED(h, chosen), TJSCALED(w, chosen), CV_8UC3);
    // Fast DCT and plain upsampling: at a reduced scale their error is far below what the shrink
    // to a thumbnail averages away.
    // A warning leaves a whole picture (a page cut short at its end decodes grey there); an error none.
    if (DecodeJpegToBgr(bytes.data(), bytes.size(), decoded.data, decoded.cols,
                        static_cast<int>(decoded.step), decoded.rows,
                        TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE) == JpegDecodeResult::Failed)
        return false;
    made.scaleNum = chosen.num;
    made.scaleDenom = chosen.denom;
    if (WriteFitted(decoded, fitted, target, made))
        made.size = fitted;
    return true;
}

} // namespace

ThumbnailMade MakeThumbnail(const std::string& source, const std::string& target, cv::Size box) {
    ThumbnailMade made;
    if (source.empty() || target.empty()) {
        g_Log.WriteError("[%s--%d]Invalid thumbnail path, Src:%s, Dst:%s", "MakeThumbnail", __LINE__,
                         source.c_str(), target.c_str());
        return made;
    }
    {
        PageFile page(source);
        if (page.Usable() && (MakeEmbeddedThumbnail(page, target, box, made) ||
                              (page.ReadAll() && MakeJpegThumbnail(page.Bytes(), target, box, made))))
            return made;
    }
    if (!IsThumbnailableImage(source) || !MayDecodeForThumbnail(leafscan::sys::CheckPictureFile(source)))
        return made;
    std::lock_guard lock(ThumbnailCodecLock());
    QImageReader reader(QString::fromStdString(source));
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid()) {
        const cv::Size fitted = FitThumbnailSize(full.width(), full.height(), box);
        reader.setScaledSize({fitted.width, fitted.height});
    }
    QImage image = reader.read();
    if (!IsValidBitmap(image)) {
        g_Log.WriteInfo("[%s--%d]GetShellThumbnailImage Failed, hr = %#X, File:%s", "MakeThumbnail", __LINE__,
                        0x80004005u, source.c_str());
        return made;
    }
    // A reader that ignores the scaled size (or a size it could not tell) is shrunk here.
    const cv::Size fitted = FitThumbnailSize(image.width(), image.height(), box);
    if (image.width() != fitted.width || image.height() != fitted.height)
        image = image.scaled(fitted.width, fitted.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    made.byReader = true;
    QImage shown = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    made.size = SaveBitmapToFile(image, target);
    if (made.Written())
        made.picture = std::move(shown);
    return made;
}

bool GetReaderThumbnailImage(const std::string& path, QImage& image, int size) {
    image = QImage();
    if (path.empty()) {
        g_Log.WriteError("[%s--%d]Invalid empty file path, GLE = %d", "GetReaderThumbnailImage", __LINE__,
                         22);
        return false;
    }
    const int box = size > 0 ? size : kReaderThumbnailSize;
    if (!MayDecodeForThumbnail(leafscan::sys::CheckPictureFile(path)))
        return false;
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && (full.width() > box || full.height() > box))
        reader.setScaledSize(full.scaled(box, box, Qt::KeepAspectRatio).expandedTo({1, 1}));
    QImage decoded = reader.read();
    if (decoded.isNull())
        return false;
    if (decoded.width() > box || decoded.height() > box)
        decoded = decoded.scaled(box, box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image = std::move(decoded);
    return true;
}

bool IsValidBitmap(const QImage& image) {
    return !image.isNull() && image.width() >= 1 && image.height() >= 1;
}

cv::Size SaveBitmapToFile(QImage& image, const std::string& target) {
    if (target.empty()) {
        g_Log.WriteError("[%s--%d]Invalid empty output filename", "SaveBitmapToFile", __LINE__);
        return {0, 0};
    }
    if (image.isNull()) {
        g_Log.WriteError("[%s--%d]Invalid HBITMAP Pointer", "SaveBitmapToFile", __LINE__);
        return {0, 0};
    }
    std::lock_guard lock(ThumbnailCodecLock());
    QImage owned = std::move(image);
    image = QImage();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!owned.convertToFormat(QImage::Format_RGB888).save(&buffer, "JPEG") ||
        !leafscan::sys::WriteFileAtomically(target, bytes.constData(),
                                            static_cast<std::size_t>(bytes.size()))) {
        g_Log.WriteError("[%s--%d]CImage::Save Failed, FileNamed:%s, nRetSave = %d, GLE = %d",
                         "SaveBitmapToFile", __LINE__, target.c_str(), -1, errno);
        return {0, 0};
    }
    return {owned.width(), owned.height()};
}

cv::Size CreateSmallPic_Preview2(const std::string& source, const std::string& target) {
    const ThumbnailMade made = MakeThumbnail(source, target, {kThumbnailMaxWidth, kThumbnailMaxHeight});
    return made.Written() ? made.size : cv::Size(0, 0);
}

void DrawMatToDC(QPainter* painter, const cv::Mat& picture, const ui::Rect* rect) {
    if (painter == nullptr || rect == nullptr || picture.empty() || picture.depth() != CV_8U)
        return;
    // QImage rows are padded to 4 bytes; a continuous matrix of another width is copied first.
    cv::Mat rows = picture;
    QImage::Format format;
    switch (picture.channels()) {
    case 1:
        format = QImage::Format_Grayscale8;
        break;
    case 3:
        format = QImage::Format_BGR888;
        break;
    case 4:
        format = QImage::Format_ARGB32;
        break;
    default:
        return;
    }
    QImage view(rows.data, rows.cols, rows.rows, static_cast<qsizetype>(rows.step), format);
    painter->save();
    // Shrinking smooths (half-tone); enlarging keeps the pixels as they are.
    painter->setRenderHint(QPainter::SmoothPixmapTransform, rect->right - rect->left + 1 < picture.cols);
    painter->drawImage(ToQRect(*rect), view);
    painter->restore();
}

ui::Rect FitPictureRect(const ui::Rect& rect, int a, int c) {
    const int W = rect.right - rect.left, H = rect.bottom - rect.top, f = 2 * (a + c);
    if (W - f < 1 || H - f < 1)
        return {};
    const float s = std::min(float(W - f) / W, float(H - f) / H);
    const int w = static_cast<int>(W * s + 0.5f), h = static_cast<int>(H * s + 0.5f);
    const int left = static_cast<int>(rect.left + (W - w) * 0.5),
              top = static_cast<int>(rect.top + (H - h) * 0.5);
    return {left, top, left + w, top + h};
}

cv::Mat MakeFitFrame(int w, int h, int a, std::uint32_t borderColour, int c, std::uint32_t shadowColour) {
    const int f = 2 * (a + c);
    cv::Mat frame(h + f, w + f, CV_8UC3, cv::Scalar(240, 240, 240));
    const int L = c - 1, T = c - 1, R = c + w + 2 * a, B = c + h + 2 * a;
    if (c > 0) {
        cv::Scalar s = Bgr(shadowColour);
        double r = s[2], g = s[1], b = s[0];
        const double dr = (r - 240) / c, dg = (g - 240) / c, db = (b - 240) / c;
        for (int i = 0; i < c; ++i) {
            DrawShadowRing(frame, L, T, R, B, i, cv::Scalar(b, g, r));
            r = std::trunc(r - dr);
            g = std::trunc(g - dg);
            b = std::trunc(b - db);
            if (r > 240 || g > 240 || b > 240)
                r = g = b = 240;
        }
    }
    if (a > 0)
        cv::rectangle(frame, cv::Point(c, c), cv::Point(R - 1, B - 1), Bgr(borderColour), 1);
    return frame;
}

cv::Mat MakeFitFrameEx2(int w, int h, int a, std::uint32_t borderColour, int c, std::uint32_t shadowColour,
                        float opacity) {
    const int f = 2 * (a + c);
    cv::Mat frame(h + f, w + f, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Mat white = frame.clone();
    const int L = c - 1, T = c - 1, R = c + w + 2 * a, B = c + h + 2 * a;
    if (c > 0) {
        cv::Scalar s = Bgr(shadowColour);
        double r = s[2], g = s[1], b = s[0];
        const double r0 = r, g0 = g, b0 = b;
        for (int i = 0; i < c; ++i) {
            DrawShadowRing(frame, L, T, R, B, i, cv::Scalar(b, g, r));
            // The shadow fades fast near the page, then slowly.
            const double k = i < c / 2 ? 4.0 / (3.0 * c) : 2.0 / (3.0 * c);
            r = std::trunc(r - (r0 - 255) * k);
            g = std::trunc(g - (g0 - 255) * k);
            b = std::trunc(b - (b0 - 255) * k);
        }
    }
    if (a > 0)
        cv::rectangle(frame, cv::Point(c, c), cv::Point(R - 1, B - 1), Bgr(borderColour), 1);
    if (!(opacity >= 0.0f && opacity <= 1.0f))
        opacity = 1.0f;
    cv::addWeighted(frame, opacity, white, 1.0 - opacity, 0.0, frame);
    return frame;
}

void PaintImageFitToControl(QPainter* painter, const cv::Mat& picture, ui::Rect& rect, int a,
                            std::uint32_t borderColour, int c, std::uint32_t shadowColour,
                            float /*opacity*/) {
    if (a == 0 && c == 0) {
        DrawMatToDC(painter, picture, &rect);
        return;
    }
    const ui::Rect p = FitPictureRect(rect, a, c);
    if (p.right <= p.left)
        return;
    const cv::Mat frame = MakeFitFrame(p.right - p.left, p.bottom - p.top, a, borderColour, c, shadowColour);
    const ui::Rect outer{p.left - a - c, p.top - a - c, p.right + a + c, p.bottom + a + c};
    DrawMatToDC(painter, frame, &outer);
    DrawMatToDC(painter, picture, &p);
    rect = p;
}

void PaintImageFitToControlEx2(QPainter* painter, const cv::Mat& picture, const ui::Rect& rect, int a,
                               std::uint32_t borderColour, int c, std::uint32_t shadowColour, float opacity) {
    if (a == 0 && c == 0) {
        DrawMatToDC(painter, picture, &rect);
        return;
    }
    const ui::Rect p = FitPictureRect(rect, a, c);
    if (p.right <= p.left)
        return;
    const cv::Mat frame =
        MakeFitFrameEx2(p.right - p.left, p.bottom - p.top, a, borderColour, c, shadowColour, opacity);
    const ui::Rect outer{p.left - a - c, p.top - a - c, p.right + a + c, p.bottom + a + c};
    DrawMatToDC(painter, frame, &outer);
    DrawMatToDC(painter, picture, &p);
}

int MeasureTextWidth(const std::string& text, const std::string& face, int size, bool bold, bool underline,
                     bool italic) {
    ui::CRenderEngine::InstallFontFallbacks();
    QFont font =
        face.empty() ? QGuiApplication::font() : QFont(QString::fromUtf8(face.substr(0, 31).c_str()));
    font.setPixelSize(size > 0 ? size : 1);
    font.setBold(bold);
    font.setUnderline(underline);
    font.setItalic(italic);
    return ui::CRenderEngine::MeasureTextWidth(font, text);
}
