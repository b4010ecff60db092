// The exports as the user gets them, each interleaved in pairs with the floor of its work at the same
// thread count, or with the tool a user would pick instead:
// - a merged PDF of 100 scanned JPEG pages (2-5 MB, one grey), plain and PDF/A-1b, against reading the
//   same files and writing their bytes into one file of the same folder with one fsync; the plain one
//   also against img2pdf of the same pages into the same folder;
// - 30 of the pages encoded again at quality 75 against one libjpeg-turbo decode plus encode per page;
// - a Group 4 TIFF of 100 synthetic text pages against decoding each JPEG to grey plus tiffcp -c g4 of
//   an uncompressed 1-bit TIFF of them (made before timing);
// - the peak memory of a child process writing 50 and 400 pages (merged PDF, multi-page Group 4 TIFF,
//   a 0.5 MB page repeated): the growth from 50 to 400 pages;
// - the longest gap of a 10-ms timer on the user-interface thread while the quick PDF window writes a
//   merged PDF of 50 of the scanned pages (its default quality 75).
// The pages are made once and kept beside the program.
#include "Harness.h"
#include "core/PageFileHooks.h"

#include "UiTestHarness.h"
#include "batch/BatchHost.h"
#include "booksim/SceneRenderer.h"
#include "core/PageList.h"
#include "export/ExportPages.h"
#include "export/ExportResolution.h"
#include "export/PdfColorProfile.h"
#include "export/QuickPdfWindow.h"
#include "export/TiffPageWriter.h"
#include "lists/FilePickers.h"
#include "pagefile/ScanInfoExif.h"
#include "ui/PaintManager.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <tiffio.h>
#include <turbojpeg.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kPages = 100;
constexpr int kQualityPages = 30; // the encode row works through 30 of them
constexpr double kRatioLimit = 1.2;
constexpr double kGrowthLimitMiB = 8.0;

fs::path g_data;
fs::path g_self;

fs::path DataFolder() {
    return g_data;
}

std::string PageName(const char* prefix, int i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%03d.jpg", prefix, i);
    return name;
}

std::vector<std::string> PagePaths(const char* prefix, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i)
        paths.push_back((DataFolder() / PageName(prefix, i)).string());
    return paths;
}

// A4 at 300 dpi with print, photographs' grain and sensor noise: JPEG files of 2 to 5 MB.
void MakeScanPages() {
    const fs::path marker = DataFolder() / "scans.ready";
    if (fs::exists(marker))
        return;
    cv::RNG rng(11);
    cv::Mat base(3508, 2480, CV_8UC3, cv::Scalar(228, 234, 238));
    for (int y = 200; y < 3300; y += 70)
        for (int x = 180; x < 2300; x += rng.uniform(40, 160))
            cv::putText(base, "scan", {x, y}, cv::FONT_HERSHEY_SIMPLEX, 1.3, cv::Scalar(35, 35, 40), 3);
    cv::rectangle(base, {600, 1200}, {1900, 2100}, cv::Scalar(60, 120, 190), cv::FILLED);
    for (int i = 0; i < kPages; ++i) {
        cv::Mat noise(base.size(), CV_16SC3);
        cv::randn(noise, 0, 4 + (i % 5) * 2);
        cv::Mat page;
        base.convertTo(page, CV_16SC3);
        page += noise;
        page.convertTo(page, CV_8UC3);
        if (i == kPages / 2)
            cv::cvtColor(page, page, cv::COLOR_BGR2GRAY);
        const fs::path path = DataFolder() / PageName("scan", i);
        cv::imwrite(path.string(), page, {cv::IMWRITE_JPEG_QUALITY, 92});
        QuomScanExifInfo info;
        info.StdDpi = 300;
        info.RealDpi = 300;
        info.ScanType = 2;
        WriteQuomScanExifInfo(path.string(), info);
    }
    std::ofstream(marker) << "ok";
}

// Synthetic text pages of the simulated scanner, JPEG at quality 90.
void MakeTextPages() {
    const fs::path marker = DataFolder() / "text.ready";
    if (fs::exists(marker))
        return;
    booksim::ensureGuiApplication();
    for (int i = 0; i < kPages; ++i) {
        booksim::SceneOptions options;
        options.seed = 900 + i / 5;
        options.kind = booksim::SceneKind::FlatSheet;
        options.captureSize = {2400, 1800};
        options.curvature = 0;
        options.laser = false;
        options.figures = false;
        cv::Mat page = booksim::SceneRenderer(options).flatPages().front().clone();
        cv::Mat noise(page.size(), CV_16SC3);
        cv::randn(noise, 0, 2 + i % 5);
        page.convertTo(page, CV_16SC3);
        page += noise;
        page.convertTo(page, CV_8UC3);
        cv::imwrite((DataFolder() / PageName("text", i)).string(), page, {cv::IMWRITE_JPEG_QUALITY, 90});
    }
    std::ofstream(marker) << "ok";
}

// One text page at quality 80, about 0.5 MB, for the memory rows.
fs::path HalfMegabytePage() {
    const fs::path path = DataFolder() / "half.jpg";
    if (!fs::exists(path)) {
        cv::Mat page = cv::imread((DataFolder() / PageName("text", 0)).string());
        cv::imwrite(path.string(), page, {cv::IMWRITE_JPEG_QUALITY, 80});
    }
    return path;
}

// The uncompressed 1-bit TIFF tiffcp starts from: each text page decoded to grey and thresholded.
fs::path MakeBilevelTiff() {
    const fs::path path = DataFolder() / "bilevel.tif";
    if (fs::exists(path))
        return path;
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    for (const auto& page : PagePaths("text", kPages)) {
        const cv::Mat grey = cv::imread(page, cv::IMREAD_GRAYSCALE);
        const int stride = (grey.cols + 7) / 8;
        std::vector<unsigned char> packed(static_cast<std::size_t>(stride) * grey.rows);
        PackToBilevel(grey, packed.data(), OtsuThreshold(grey));
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, grey.cols);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, grey.rows);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
        for (int y = 0; y < grey.rows; ++y)
            TIFFWriteScanline(tiff, packed.data() + static_cast<std::size_t>(stride) * y, y, 0);
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    return path;
}

fs::path OutFolder() {
    static const fs::path folder = [] {
        fs::path f = DataFolder() / "out";
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

int ScanDpi(const std::string& page) {
    return GetPdfDpiByImageExif(page, true, false);
}

void WritePdf(PdfAConformance conformance, int quality, int pages) {
    PdfPagesJob job;
    job.pages = PagePaths("scan", pages);
    job.target = OutFolder() / "bench.pdf";
    job.quality = quality;
    job.conformance = conformance;
    job.dpiOf = ScanDpi;
    const ExportResult result = WritePdfPages(job);
    if (!result.written || result.pagesWritten != pages)
        throw std::runtime_error("the PDF was not written whole");
}

// Reading the pages and writing their bytes into one file of the same folder, synced once.
void CopyFloor() {
    const auto pages = PagePaths("scan", kPages);
    const fs::path target = OutFolder() / "floor.bin";
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0)
        throw std::runtime_error("cannot create " + target.string());
    bool ok = true;
    for (const auto& page : pages) {
        const auto bytes = leafscan_bench::ReadFile(page);
        ok = ok && ::write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    ok = ::fsync(out) == 0 && ok;
    ::close(out);
    if (!ok)
        throw std::runtime_error("write failed");
}

// One libjpeg-turbo decode and encode at quality 75 per page, from the file's bytes.
class DecodeEncodeFloor {
public:
    DecodeEncodeFloor() : m_decoder(tjInitDecompress()), m_encoder(tjInitCompress()) {}
    ~DecodeEncodeFloor() {
        tjDestroy(m_decoder);
        tjDestroy(m_encoder);
    }
    DecodeEncodeFloor(const DecodeEncodeFloor&) = delete;
    DecodeEncodeFloor& operator=(const DecodeEncodeFloor&) = delete;
    void operator()() {
        for (const auto& page : PagePaths("scan", kQualityPages)) {
            const auto bytes = leafscan_bench::ReadFile(page);
            int width = 0, height = 0, subsampling = 0, colorspace = 0;
            tjDecompressHeader3(m_decoder, bytes.data(), bytes.size(), &width, &height, &subsampling,
                                &colorspace);
            const bool grey = colorspace == TJCS_GRAY;
            std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * (grey ? 1 : 3));
            unsigned char* jpeg = nullptr;
            unsigned long size = 0;
            if (tjDecompress2(m_decoder, bytes.data(), bytes.size(), pixels.data(), width, 0, height,
                              grey ? TJPF_GRAY : TJPF_RGB, 0) != 0 ||
                tjCompress2(m_encoder, pixels.data(), width, 0, height, grey ? TJPF_GRAY : TJPF_RGB, &jpeg,
                            &size, grey ? TJSAMP_GRAY : TJSAMP_420, 75, 0) != 0)
                throw std::runtime_error("decode or encode failed");
            leafscan_bench::Keep(size);
            tjFree(jpeg);
        }
    }

private:
    tjhandle m_decoder, m_encoder;
};

void WriteTiffG4() {
    TiffPagesJob job;
    job.pages = PagePaths("text", kPages);
    job.target = OutFolder() / "bench.tif";
    job.compression = COMPRESSION_CCITTFAX4;
    job.dpiOf = GetImageDpiOrDefault;
    const ExportResult result = WriteTiffPages(job);
    if (!result.written || result.pagesWritten != kPages)
        throw std::runtime_error("the TIFF was not written whole");
}

int RunAndWait(const std::vector<std::string>& arguments, struct rusage* usage = nullptr) {
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    struct rusage local {};
    if (::wait4(pid, &status, 0, usage != nullptr ? usage : &local) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Decoding every text page to grey, then tiffcp of the 1-bit file.
void G4Floor() {
    const fs::path bilevel = MakeBilevelTiff();
    for (const auto& page : PagePaths("text", kPages))
        leafscan_bench::Keep(cv::imread(page, cv::IMREAD_GRAYSCALE).data);
    if (RunAndWait({"tiffcp", "-c", "g4", bilevel.string(), (OutFolder() / "floor.tif").string()}) != 0)
        throw std::runtime_error("tiffcp failed");
}

// What a user would run instead for the plain PDF: img2pdf of the same pages into the same folder.
void Img2Pdf() {
    std::vector<std::string> args = {"img2pdf", "-o", (OutFolder() / "img2pdf.pdf").string()};
    for (const auto& page : PagePaths("scan", kPages))
        args.push_back(page);
    if (RunAndWait(args) != 0)
        throw std::runtime_error("img2pdf failed");
}

// The child of the memory rows: writes the page count times the 0.5 MB page, removes the file, exits.
int ChildExport(const std::string& kind, int count) {
    const std::vector<std::string> pages(static_cast<std::size_t>(count), HalfMegabytePage().string());
    const fs::path target =
        OutFolder() / ("rss-" + std::to_string(count) + (kind == "pdf" ? ".pdf" : ".tif"));
    ExportResult result;
    if (kind == "pdf") {
        PdfPagesJob job;
        job.pages = pages;
        job.target = target;
        job.quality = 100;
        job.dpiOf = [](const std::string&) { return 300; };
        result = WritePdfPages(job);
    } else {
        TiffPagesJob job;
        job.pages = pages;
        job.target = target;
        job.compression = COMPRESSION_CCITTFAX4;
        job.dpiOf = [](const std::string&) { return 300; };
        result = WriteTiffPages(job);
    }
    std::error_code ignored;
    fs::remove(target, ignored);
    // The process's own high-water mark: the kernel's figure for a spawned child also counts the
    // parent's memory it was made from.
    std::ifstream status("/proc/self/status");
    std::string line;
    long peakKiB = -1;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            peakKiB = std::atol(line.c_str() + 6);
    std::ofstream(DataFolder() / ("peak-" + kind + "-" + std::to_string(count))) << peakKiB;
    return result.written && result.pagesWritten == count && peakKiB > 0 ? 0 : 1;
}

// Peak resident memory of a child writing count pages, in MiB; negative when the child failed.
double ChildPeakMiB(const std::string& kind, int count) {
    if (RunAndWait({g_self.string(), "--child", kind, std::to_string(count), DataFolder().string()}) != 0)
        return -1;
    long peakKiB = -1;
    std::ifstream(DataFolder() / ("peak-" + kind + "-" + std::to_string(count))) >> peakKiB;
    return peakKiB > 0 ? static_cast<double>(peakKiB) / 1024.0 : -1;
}

// The quick window's host: every page checked.
class PagesHost : public IBatchHost {
public:
    explicit PagesHost(std::vector<std::string> paths) : m_paths(std::move(paths)) {}
    ui::HWND GetBatchHostWindow() const override { return nullptr; }
    PageList& Pages() override { return m_pages; }
    int GetTreeNodeCount() const override { return static_cast<int>(m_paths.size()); }
    bool IsTreeNodeChecked(int) const override { return true; }
    int GetCheckedIndexes(std::vector<int>& indexes) const override {
        for (int i = 0; i < GetTreeNodeCount(); ++i)
            indexes.push_back(i);
        return GetTreeNodeCount();
    }
    int GetCheckedPaths(std::vector<std::string>& paths) const override {
        paths = m_paths;
        return GetTreeNodeCount();
    }
    void UpdateNamingGroupEntries(const std::vector<ImageItemInfo>&) override {}

private:
    PageList m_pages;
    std::vector<std::string> m_paths;
};

// The longest gap between two ticks of a 10-ms timer during a merged export of 50 pages in the quick
// window, in ms; negative when the export did not end with its file.
double QuickWindowTimerGapMs() {
    namespace uit = ui::testing;
    uit::EnsureApplication();
    ui::CPaintManagerUI::SetResourcePath(std::string(LEAFSCAN_STAGE_DIR) +
                                         "/share/leafscan/skin/Language_Other");
    const fs::path target = OutFolder() / "quick-window.pdf";
    SetFileDialogHook(
        [&](ui::HWND, const FileDialogRequest&) { return std::vector<std::string>{target.string()}; });
    PagesHost host(PagePaths("scan", 50));
    CQuickPdfWindow window(&host);
    if (window.Create(nullptr, "", ui::UI_WNDSTYLE_DIALOG, 0) == nullptr)
        return -1;
    QTimer timer(window.GetWidget());
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    QTimer::singleShot(0, window.GetWidget(), [&] {
        uit::RunUntilIdle();
        clock.start();
        last = 0;
        timer.start();
        window.GetPaintManagerUI().SendNotify(uit::Find(window, "StandardOKButton"), ui::DUI_MSGTYPE_CLICK);
    });
    const unsigned result = window.ShowModal();
    longest = std::max(longest, clock.elapsed() - last);
    SetFileDialogHook(nullptr);
    const bool written = result == 1 && fs::exists(target);
    std::printf("quick window: 50 pages in %.1f s, result %u, longest timer gap %lld ms\n",
                clock.elapsed() / 1000.0, result, static_cast<long long>(longest));
    std::error_code ignored;
    fs::remove(target, ignored);
    return written ? static_cast<double>(longest) : -1;
}

} // namespace

int main(int argc, char** argv) {
    // The page files log and fall back on the model's density as in the program.
    InstallPageFileServices();
    using namespace leafscan_bench;
    g_self = fs::read_symlink("/proc/self/exe");
    if (argc == 5 && std::string(argv[1]) == "--child") {
        g_data = argv[4];
        return ChildExport(argv[2], std::atoi(argv[3]));
    }
    g_data = g_self.parent_path() / "export-bench-data";
    fs::create_directories(g_data);
    SetSrgbIccCandidates({"/usr/share/color/icc/sRGB.icc"});
    std::printf("making the pages once in %s ...\n", g_data.c_str());
    MakeScanPages();
    MakeTextPages();
    MakeBilevelTiff();
    HalfMegabytePage();
    std::uintmax_t smallest = UINTMAX_MAX, largest = 0;
    for (const auto& page : PagePaths("scan", kPages)) {
        smallest = std::min(smallest, fs::file_size(page));
        largest = std::max(largest, fs::file_size(page));
    }
    std::printf("scan pages: %d files of %.1f to %.1f MB; memory page: %.2f MB\n", kPages, smallest / 1e6,
                largest / 1e6, fs::file_size(HalfMegabytePage()) / 1e6);

    Table table("export_bench");
    const Sample plain = Timed([] { WritePdf(PdfAConformance::None, 100, kPages); });
    const Sample copy = Timed(CopyFloor);
    table.Paired("PDF 100 pages, plain / copy with one fsync", RunPairs(copy, plain), kMs,
                 AtMost(kRatioLimit));
    table.Paired("PDF 100 pages, plain / img2pdf of the same pages", RunPairs(Timed(Img2Pdf), plain), kMs,
                 AtMost(1.0));
    table.Paired("PDF 100 pages, PDF/A-1b / copy with one fsync",
                 RunPairs(copy, Timed([] { WritePdf(PdfAConformance::A1b, 100, kPages); })), kMs,
                 AtMost(kRatioLimit));
    DecodeEncodeFloor decodeEncode;
    table.Paired("PDF 30 pages at quality 75 / decode + encode at 75",
                 RunPairs(Timed([&] { decodeEncode(); }),
                          Timed([] { WritePdf(PdfAConformance::None, 75, kQualityPages); })),
                 kMs, AtMost(kRatioLimit));
    table.Paired("TIFF G4 100 text pages / grey decode + tiffcp -c g4",
                 RunPairs(Timed(G4Floor), Timed(WriteTiffG4)), kMs, AtMost(kRatioLimit));
    for (const char* kind : {"pdf", "tiff"}) {
        const double load = LoadAverage();
        const double small = ChildPeakMiB(kind, 50);
        const double large = ChildPeakMiB(kind, 400);
        table.Figure(std::string("peak RSS growth 50 -> 400 pages, merged ") +
                         (kind == std::string("pdf") ? "PDF" : "TIFF G4"),
                     Once(small > 0 && large > 0 ? large - small : kNone, load, LoadAverage()), kMiB,
                     AtMost(kGrowthLimitMiB),
                     Decimal(small, 1) + " MiB at 50 pages, " + Decimal(large, 1) + " MiB at 400");
    }
    table.Figure("quick window: UI timer gap during a 50-page export", RunRepeated([] {
                     const double gap = QuickWindowTimerGapMs();
                     if (gap < 0)
                         throw std::runtime_error("the export did not end with its file");
                     return gap / 1e3;
                 }),
                 kMs, AtMost(50));
    std::error_code ignored;
    fs::remove_all(OutFolder(), ignored);
    table.Finish();
    return 0;
}
