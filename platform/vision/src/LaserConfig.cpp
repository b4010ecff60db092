// The process-wide laser calibration: loading config.data, releasing it, and handing out snapshots.
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "ImageUtil.h"
#include "LaserCalibration.h"
#include "vision/LaserCalibrationPin.h"
#include "vision/Mocv.h"

namespace mocv {
namespace detail {
namespace {

// A record is three sections of 13832 bytes followed by a 12-byte trailer: 3 * 13832 = 41496,
// where the trailer starts, and 41496 + 12 = 41508. A section is two floats (8 bytes) and then
// 3456 float values.
constexpr size_t kRecordSize = 41508;
constexpr size_t kSectionSize = 13832;
constexpr size_t kSectionValues = 3456;
constexpr size_t kTrailer = 41496;
constexpr int kTableOffset = 32;     // per-column rows on the mat
constexpr int kTable50Offset = 1568; // the same 50 mm above the mat
// The first table starts at value 32 and the second at 1568, so 1536 columns is the most the first
// can hold without running into the second.
constexpr int kMaxColumns = 1536;
// Detected rows may lie somewhat outside the device's stated range (paper thickness, book edges).
constexpr float kBoundsMargin = 50.f;

// Guards only the pointer below. The data behind it is const, so readers use it without the lock
// once they hold their own shared_ptr.
std::mutex g_calibrationLock;
std::shared_ptr<const LaserCalibrationData> g_calibration;
// Set while a LaserCalibrationPin lives on this thread (null inside a pin means: pinned, none loaded).
thread_local bool t_pinned = false;
thread_local std::shared_ptr<const LaserCalibrationData> t_pin;

[[noreturn]] void bad(const std::string& why) {
    MOCV_RAISE(MOCV_ERR_LASER_FLATTEN_IMPOSSIBLE, "laser calibration unusable: " + why);
}

float f32(const std::vector<unsigned char>& b, size_t off) {
    float v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}
uint32_t u32(const std::vector<unsigned char>& b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
           uint32_t(b[off + 3]) << 24;
}

} // namespace

// Scales the viewing ray of the pixel until it meets the plane normal . X = offset. The ray has z
// = 1, so the factor offset / den is also the depth of the point. A ray almost parallel to the
// plane gives the origin, which callers can recognise by its zero depth.
cv::Vec3d LaserCalibrationData::triangulate(int k, double u, double v) const {
    const cv::Vec3d ray((u - laserK[2]) / laserK[0], (v - laserK[3]) / laserK[1], 1.0);
    const double den = planes[k].normal.dot(ray);
    if (std::abs(den) < 1e-9)
        return cv::Vec3d(0, 0, 0);
    return ray * (planes[k].offset / den);
}

std::shared_ptr<const LaserCalibrationData> parse_laser_calibration(const std::vector<unsigned char>& b,
                                                                    int width, int height) {
    // This must come first: the reads below use fixed offsets without bounds checks of their own.
    if (b.size() != kRecordSize)
        bad("size " + std::to_string(b.size()) + " instead of 41508 bytes");
    if (std::memcmp(b.data() + kTrailer, "BSLC", 4) != 0 || u32(b, kTrailer + 4) != 1 ||
        u32(b, kTrailer + 8) != 3)
        bad("unknown trailer");
    if (width <= 0 || height <= 0)
        bad("picture size not positive");
    auto c = std::make_shared<LaserCalibrationData>();
    for (int k = 0; k < 3; ++k) {
        const size_t base = k * kSectionSize;
        const auto val = [&](size_t i) { return f32(b, base + 8 + 4 * i); };
        LaserPlane& p = c->planes[k];
        p.lowerRow = f32(b, base) - kBoundsMargin;
        p.upperRow = f32(b, base + 4) + kBoundsMargin;
        if (val(0) != 1.0f || int(val(1)) != k)
            bad("section " + std::to_string(k) + " has an unknown version or plane index");
        p.normal = cv::Vec3d(val(2), val(3), val(4));
        p.offset = val(5);
        const cv::Vec4d K(val(6), val(7), val(8), val(9));
        const cv::Size ls(int(val(10)), int(val(11)));
        // The range tests are written as negated conditions so that a NaN, which fails every
        // comparison, is refused too.
        if (!(std::isfinite(p.lowerRow) && std::isfinite(p.upperRow) && p.lowerRow < p.upperRow) ||
            !(cv::norm(p.normal) > 0.5 && cv::norm(p.normal) < 1.5) || !(K[0] > 0 && K[1] > 0) ||
            ls.width < 16 || ls.width > kMaxColumns || ls.height < 16)
            bad("section " + std::to_string(k) + " out of range");
        if (k == 0) {
            c->laserK = K;
            c->laserSize = ls;
        } else if (ls != c->laserSize || cv::norm(K - c->laserK) > 1e-3) {
            bad("sections disagree on the laser picture");
        }
        p.rowOnMat.resize(ls.width);
        p.rowAt50mm.resize(ls.width);
        for (int col = 0; col < ls.width; ++col) {
            p.rowOnMat[col] = val(kTableOffset + col);
            p.rowAt50mm[col] = val(kTable50Offset + col);
            if (!std::isfinite(p.rowOnMat[col]) || !std::isfinite(p.rowAt50mm[col]))
                bad("non-finite table entry");
        }
    }
    // The mat plane from the lines' rows on the mat: every such pixel's surface point lies on it.
    std::vector<cv::Vec3d> pts;
    // Every eighth column is enough for a plane fit: a picture 1536 wide gives up to 192 points
    // per line. Columns with a negative row have no point on the mat and are skipped.
    for (int k = 0; k < 3; ++k)
        for (int col = 0; col < c->laserSize.width; col += 8)
            if (c->planes[k].rowOnMat[col] >= 0)
                pts.push_back(c->triangulate(k, col, c->planes[k].rowOnMat[col]));
    if (pts.size() < 30)
        bad("too few calibrated columns");
    cv::Mat m(int(pts.size()), 3, CV_64F);
    cv::Vec3d mean(0, 0, 0);
    for (const auto& p : pts)
        mean += p;
    mean *= 1.0 / pts.size();
    for (int i = 0; i < int(pts.size()); ++i)
        for (int j = 0; j < 3; ++j)
            m.at<double>(i, j) = pts[i][j] - mean[j];
    // The rows of m are the points relative to their centroid. Singular values come in descending
    // order, so the third row of vt is the direction in which the points spread least, the plane's
    // normal. The best-fit plane passes through the centroid, which gives the offset.
    cv::Mat w, u, vt;
    cv::SVD::compute(m, w, u, vt);
    cv::Vec3d n(vt.at<double>(2, 0), vt.at<double>(2, 1), vt.at<double>(2, 2));
    double off = n.dot(mean);
    // Negating both sides keeps the same plane but turns the normal towards the camera at the
    // origin: an offset of 400 becomes -400, and height() of the origin is then +400.
    if (off > 0) {
        n = -n;
        off = -off;
    }
    c->matNormal = n;
    c->matOffset = off;
    c->matDistance = -off;
    // The cross product of two plane normals runs along both planes, here along the middle line on
    // the mat. Its sign is arbitrary, so two points of that line, a quarter and three quarters
    // across the picture, settle which way is right.
    cv::Vec3d x = c->planes[1].normal.cross(n);
    x *= 1.0 / std::max(1e-9, cv::norm(x));
    const cv::Vec3d a =
        c->triangulate(1, c->laserSize.width * 0.25, c->planes[1].rowOnMat[c->laserSize.width / 4]);
    const cv::Vec3d bb =
        c->triangulate(1, c->laserSize.width * 0.75, c->planes[1].rowOnMat[c->laserSize.width * 3 / 4]);
    if ((bb - a).dot(x) < 0)
        x = -x;
    c->xAxis = x;
    if (!(c->matDistance > 10))
        bad("camera not above the mat");
    c->loadedFor = cv::Size(width, height);
    return c;
}

std::shared_ptr<const LaserCalibrationData> laser_calibration_snapshot() {
    // A pinned thread gets its pin even when that is null, so a load during the pin's life stays
    // invisible to it.
    if (t_pinned)
        return t_pin;
    std::lock_guard lock(g_calibrationLock);
    return g_calibration;
}

} // namespace detail

void load_laser_config(const std::string& path, int width, int height) {
    std::shared_ptr<const detail::LaserCalibrationData> loaded;
    try {
        std::ifstream in(path, std::ios::binary);
        if (path.empty() || !in)
            detail::bad("cannot open \"" + path + "\"");
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        // Bounds the allocation before reading. A file of 50,000 bytes still passes here and is
        // refused by the parser's exact size check.
        if (size < 0 || size > std::streamoff(2 * detail::kRecordSize))
            detail::bad("size " + std::to_string(size) + " instead of 41508 bytes");
        in.seekg(0);
        std::vector<unsigned char> bytes(static_cast<size_t>(size));
        if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
            detail::bad("cannot read \"" + path + "\"");
        loaded = detail::parse_laser_calibration(bytes, width, height);
    } catch (...) {
        // A failed load leaves no calibration: a later flatten at the same width must not use an old one.
        std::lock_guard lock(detail::g_calibrationLock);
        detail::g_calibration.reset();
        throw;
    }
    // Reading and parsing are done before the lock is taken, so other threads wait only for the
    // pointer swap. Snapshots already handed out keep the former data alive.
    std::lock_guard lock(detail::g_calibrationLock);
    detail::g_calibration = std::move(loaded);
}

LaserCalibrationPin::LaserCalibrationPin() {
    // The previous pin (if any) is kept as an opaque pointer to the same data type; a null one with
    // t_pinned false is restored as "not pinned".
    previous_ = detail::t_pinned ? std::static_pointer_cast<const void>(detail::t_pin)
                                 : std::shared_ptr<const void>();
    wasPinned_ = detail::t_pinned;
    std::shared_ptr<const detail::LaserCalibrationData> now;
    {
        // Reads the shared pointer directly, since laser_calibration_snapshot() would return an
        // enclosing pin. A nested pin therefore takes the calibration loaded at its own start.
        std::lock_guard lock(detail::g_calibrationLock);
        now = detail::g_calibration;
    }
    empty_ = !now;
    detail::t_pin = std::move(now);
    detail::t_pinned = true;
}

// Restores the state saved by the constructor, so pins must end on the thread that made them and
// in reverse order of creation.
LaserCalibrationPin::~LaserCalibrationPin() {
    detail::t_pin = std::static_pointer_cast<const detail::LaserCalibrationData>(previous_);
    detail::t_pinned = wasPinned_;
}

bool LaserCalibrationPin::empty() const {
    return empty_;
}

// Drops only the shared reference: running flattens and pins keep theirs until they finish.
void release_laser_config() {
    std::lock_guard lock(detail::g_calibrationLock);
    detail::g_calibration.reset();
}

} // namespace mocv
