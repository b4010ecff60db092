// Scanned pages to files: ten synthetic book pages (one of them grey) with their scan information go
// through the automatic export and through the writer the quick PDF window calls, and every file is
// judged by real readers. With LEAFSCAN_E2E_OUT set the pages and files are left there.
#include "ExportTestSupport.h"

#include "booksim/SceneRenderer.h"
#include "core/AppFolders.h"
#include "export/AutoExport.h"
#include "export/ExportPages.h"
#include "export/ExportResolution.h"
#include "export/PdfColorProfile.h"

#include <tiffio.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace exporttest;

namespace {

// Renders ten flat pages, writes them as JPEGs with scan information and sends the same list down
// two roads: AutoExportRequest through the work queue hook, and one PdfPagesJob run twice through
// WritePdfPages. The resulting paths are then handed to qpdf, pdfinfo, pdfimages, the preflight
// script and libtiff. The program folder and the profile candidates are process-wide and have to
// be set before an export asks for the colour profile. A LEAFSCAN_STAGE that is unset or empty
// falls back to the stage folder compiled in.
std::filesystem::path StageShare() {
    const char* stage = std::getenv("LEAFSCAN_STAGE");
    return std::filesystem::path(stage != nullptr && stage[0] != '\0' ? stage : LEAFSCAN_STAGE_DIR) /
           "share" / "leafscan";
}

// Runs an automatic export job as the work queue would and returns the one file it wrote in folder.
std::filesystem::path AutoExportInto(std::unique_ptr<AutoExportRequest> request,
                                     const std::filesystem::path& folder) {
    // The hook stores the job instead of starting it, so the export runs in this thread at run()
    // below and its files are complete when the folder is listed.
    std::function<void()> run;
    SetAutoExportWorkQueue([&run](std::function<void()> r, std::function<void()>) {
        run = std::move(r);
        return true;
    });
    EXPECT_TRUE(QueueAutoExport(std::move(request)));
    // Taken out before the job runs: the hook refers to the local variable run and must not
    // outlive this function.
    SetAutoExportWorkQueue({});
    // Stays empty if the job was not handed to the hook; calling an empty std::function would
    // throw.
    if (!run)
        return {};
    run();
    const auto names = FileNames(folder);
    // Needs a folder that no earlier run wrote to, because a left-over file would break the count.
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? std::filesystem::path() : folder / names.front();
}

// Returns the number of pictures and sets compression from the first directory, which TIFFOpen
// makes current. If the file does not open, the result is 0 and compression keeps the caller's
// value.
int TiffDirectories(const std::filesystem::path& path, std::uint16_t& compression) {
    TIFFSetErrorHandler(nullptr);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr)
        return 0;
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    const int count = TIFFNumberOfDirectories(tiff);
    TIFFClose(tiff);
    return count;
}

TEST(ExportEndToEnd, ScannedPagesToFiles) {
    booksim::ensureGuiApplication();
    // The trailing slash is part of the folder string; the profile path expected below starts with
    // this folder.
    AppFolders::Instance().OverrideExeFolder(StageShare().string() + "/");
    SetSrgbIccCandidates({}); // the staged profile of the program folder
    std::string profile;
    ASSERT_TRUE(FindSrgbIccProfile(profile));
    EXPECT_EQ(profile,
              (StageShare() / "Data/Resources/Color/Profiles/sRGB Color Space Profile.icm").string());

    TempDir work{"export-e2e"};
    const auto pagesFolder = work / "pages";
    std::filesystem::create_directories(pagesFolder);
    std::vector<std::string> pages;
    for (int i = 1; i <= 10; ++i) {
        booksim::SceneOptions options;
        // Seeds 701 to 710 give each page a seed of its own.
        options.seed = 700 + i;
        options.kind = booksim::SceneKind::FlatSheet;
        options.captureSize = {1600, 1200};
        options.curvature = 0;
        options.laser = false;
        options.firstPageNumber = i;
        booksim::SceneRenderer scene(options);
        cv::Mat page = scene.flatPages().front();
        // One channel is enough to make JpegBytes write a greyscale JPEG, which the pdfimages
        // check near the end looks for.
        if (i == 4)
            cv::cvtColor(page, page, cv::COLOR_BGR2GRAY);
        char name[16];
        // Two digits keep name order equal to page order: 01.jpg, 02.jpg, up to 10.jpg.
        std::snprintf(name, sizeof name, "%02d.jpg", i);
        WriteScannedPage(pagesFolder / name, page, 300, 300);
        pages.push_back((pagesFolder / name).string());
    }

    // The automatic export: a merged plain PDF, a colour LZW TIFF, and in a second run a Group 4 TIFF.
    auto request = std::make_unique<AutoExportRequest>();
    request->pages = pages;
    request->pdf.Output = true;
    request->pdf.ExportStyle = true;
    request->pdf.Quality = 100;
    request->pdf.IsUseDefPath = true;
    // PDF and TIFF go to separate folders, since AutoExportInto expects a single file in the
    // folder it lists.
    request->pdf.SaveFolderPath = (work / "auto-pdf").string();
    request->tiff.Output = true;
    request->tiff.OutputForm = 1;
    request->tiff.Mode = 1;
    // The checks at the end expect COMPRESSION_LZW from this 2 and COMPRESSION_CCITTFAX4 from the
    // 4 of the second run.
    request->tiff.Compress = 2;
    request->tiff.IsUseDefPath = true;
    request->tiff.SaveFolderPath = (work / "auto-tiff").string();
    // Copied before the first call, because request is null once it has been moved from.
    auto second = std::make_unique<AutoExportRequest>(*request);
    const auto plain = AutoExportInto(std::move(request), work / "auto-pdf");
    // This TIFF comes from the same run as the PDF. If it is missing, at(0) throws and the test
    // fails here.
    const auto multi = work / "auto-tiff" / FileNames(work / "auto-tiff").at(0);
    // With the PDF off, the second run adds nothing to auto-pdf.
    second->pdf.Output = false;
    second->tiff.Compress = 4;
    second->tiff.SaveFolderPath = (work / "auto-g4").string();
    const auto g4 = AutoExportInto(std::move(second), work / "auto-g4");

    // The quick window's merged export: each page's real resolution, PDF/A-1b on A4 at quality 75 and
    // PDF/A-1a at the pictures' size with their own bytes.
    PdfPagesJob quick;
    quick.pages = pages;
    quick.dpiOf = [](const std::string& page) { return GetPdfDpiByImageExif(page, true, false); };
    quick.quality = 75;
    quick.paperWidthMm = 210;
    quick.paperHeightMm = 297;
    quick.conformance = PdfAConformance::A1b;
    quick.target = work / "pdfa-1b.pdf";
    int reported = 0;
    quick.progress = [&reported](int done, int total) {
        EXPECT_EQ(total, 10);
        reported = done;
    };
    const ExportResult b = WritePdfPages(quick);
    // Checked before the second job, which keeps the same progress callback and overwrites
    // reported.
    EXPECT_EQ(reported, 10);
    quick.quality = 100;
    // Zero paper sizes ask for pages at the pictures' size. What is not assigned again, such as
    // pages, dpiOf and progress, carries over from the first job.
    quick.paperWidthMm = quick.paperHeightMm = 0;
    quick.conformance = PdfAConformance::A1a;
    quick.target = work / "pdfa-1a.pdf";
    const ExportResult a = WritePdfPages(quick);
    ASSERT_TRUE(b.written);
    ASSERT_TRUE(a.written);

    for (const auto& pdf : {plain, work / "pdfa-1b.pdf", work / "pdfa-1a.pdf"}) {
        SCOPED_TRACE(pdf.string());
        const ToolRun check = RunTool("qpdf --check " + Quote(pdf));
        EXPECT_EQ(check.exitCode, 0) << check.output;
        const ToolRun info = RunTool("pdfinfo " + Quote(pdf));
        EXPECT_EQ(PdfInfoField(info.output, "Pages"), "10");
        EXPECT_EQ(PdfInfoField(info.output, "Producer"), "BookVeranto 4.6.3");
    }
    EXPECT_EQ(PdfInfoField(RunTool("pdfinfo " + Quote(work / "pdfa-1a.pdf")).output, "Tagged"), "yes");
    const ToolRun verdict = RunTool(Quote(SourceDir() / "scripts/pdfa-preflight") + " " +
                                    Quote(work / "pdfa-1b.pdf") + " " + Quote(work / "pdfa-1a.pdf"));
    EXPECT_EQ(verdict.exitCode, 0) << verdict.output;
    // The grey page stays grey; the merged plain PDF carries the pages' own bytes.
    const ToolRun images = RunTool("pdfimages -list " + Quote(plain));
    EXPECT_NE(images.output.find("gray"), std::string::npos) << images.output;

    // Shared by both calls below, so the LZW value has to be compared before the Group 4 file
    // replaces it.
    std::uint16_t compression = 0;
    EXPECT_EQ(TiffDirectories(multi, compression), 10);
    EXPECT_EQ(compression, COMPRESSION_LZW);
    EXPECT_EQ(TiffDirectories(g4, compression), 10);
    EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);

    // An empty variable counts as unset.
    if (const char* out = std::getenv("LEAFSCAN_E2E_OUT"); out != nullptr && out[0] != '\0') {
        const std::filesystem::path target(out);
        std::filesystem::create_directories(target / "pages");
        for (const auto& page : pages)
            std::filesystem::copy_file(page, target / "pages" / std::filesystem::path(page).filename(),
                                       std::filesystem::copy_options::overwrite_existing);
        // The automatic export picks its own file names, found above by listing the folders; the
        // copies get fixed names. Existing copies are replaced, so a second run into the same
        // folder works.
        const std::pair<std::filesystem::path, const char*> files[] = {{plain, "plain.pdf"},
                                                                       {work / "pdfa-1b.pdf", "pdfa-1b.pdf"},
                                                                       {work / "pdfa-1a.pdf", "pdfa-1a.pdf"},
                                                                       {multi, "multi.tif"},
                                                                       {g4, "g4.tif"}};
        for (const auto& [from, name] : files)
            std::filesystem::copy_file(from, target / name,
                                       std::filesystem::copy_options::overwrite_existing);
    }
}

} // namespace
