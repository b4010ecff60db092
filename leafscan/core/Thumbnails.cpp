// The drawing side of the application core.
#include "core/Thumbnails.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QBuffer>
#include <QFont>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>

#include "core/DailyLog.h"
#include "platform/sys/AtomicFile.h"
#include "ui/RenderEngine.h"

namespace fs = std::filesystem;

namespace {

std::atomic<int> g_thumbnailTaskId{0};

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

// The file's extension for the encoder, ".jpg" when it has none.
std::string EncoderExtension(const std::string& target) {
    std::string ext = fs::path(target).extension().string();
    return ext.empty() ? ".jpg" : ext;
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

cv::Size CreateSmallPicWithOpenCV(const std::string& source, const std::string& target) {
    cv::Mat picture;
    try {
        picture = cv::imread(source, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        picture.release();
    }
    if (picture.empty() || picture.rows == 0 || picture.cols == 0) {
        g_Log.WriteError("[%s--%d]imread Failed, File:%s", "CreateSmallPicWithOpenCV", __LINE__,
                         source.c_str());
        return {0, 0};
    }
    int w = picture.cols, h = picture.rows;
    if (w > kThumbnailMaxWidth || h > kThumbnailMaxHeight) {
        const double r = double(w) / h;
        if (w > h) {
            w = kThumbnailMaxWidth;
            h = static_cast<int>(kThumbnailMaxWidth / r);
        } else {
            h = kThumbnailMaxHeight;
            w = static_cast<int>(kThumbnailMaxHeight * r);
            // A nearly square picture would come out wider than the box.
            if (w > kThumbnailMaxWidth) {
                w = kThumbnailMaxWidth;
                h = static_cast<int>(kThumbnailMaxWidth / r);
            }
        }
        w = std::max(w, 1);
        h = std::max(h, 1);
    }
    cv::Mat small;
    cv::resize(picture, small, {w, h}, 0, 0, cv::INTER_AREA);
    std::vector<uchar> bytes;
    bool ok = false;
    try {
        ok = cv::imencode(EncoderExtension(target), small, bytes) &&
             leafscan::sys::WriteFileAtomically(target, bytes.data(), bytes.size());
    } catch (const cv::Exception&) {
        ok = false;
    }
    if (!ok) {
        g_Log.WriteError("[%s--%d]imwrite Failed, Src:%s, Dst:%s", "CreateSmallPicWithOpenCV", __LINE__,
                         source.c_str(), target.c_str());
        return {0, 0};
    }
    return {w, h};
}

bool GetReaderThumbnailImage(const std::string& path, QImage& image, int size) {
    image = QImage();
    if (path.empty()) {
        g_Log.WriteError("[%s--%d]Invalid empty file path, GLE = %d", "GetReaderThumbnailImage", __LINE__,
                         22);
        return false;
    }
    const int box = size > 0 ? size : kReaderThumbnailSize;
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
    if (source.empty() || target.empty()) {
        g_Log.WriteError("[%s--%d]Invalid thumbnail path, Src:%s, Dst:%s", "CreateSmallPic_Preview2",
                         __LINE__, source.c_str(), target.c_str());
        return {0, 0};
    }
    cv::Size size = CreateSmallPicWithOpenCV(source, target);
    if (size.width > 0 && size.height > 0)
        return size;
    if (!IsThumbnailableImage(source))
        return {0, 0};
    std::lock_guard lock(ThumbnailCodecLock());
    QImage image;
    if (!GetReaderThumbnailImage(source, image)) {
        g_Log.WriteInfo("[%s--%d]GetShellThumbnailImage Failed, hr = %#X, File:%s", "CreateSmallPic_Preview2",
                        __LINE__, 0x80004005u, source.c_str());
        return {0, 0};
    }
    if (!IsValidBitmap(image)) {
        g_Log.WriteError("[%s--%d]Invalid Shell Thumbnail Bitmap, File:%s", "CreateSmallPic_Preview2",
                         __LINE__, source.c_str());
        return {0, 0};
    }
    size = SaveBitmapToFile(image, target);
    return size.width > 0 && size.height > 0 ? size : cv::Size(0, 0);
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
