// PDF/A files: the validator's verdict in several time zones, the tagged structure read back with
// libqpdf, metadata equal to the document information, and the colour profile rules.
#include "ExportTestSupport.h"

#include "export/ExportClock.h"
#include "export/ExportPages.h"
#include "export/PdfColorProfile.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace exporttest;

namespace {

// Writes small PDFs through WritePdfPages under a fixed clock and a chosen profile list, then
// reads them back with libqpdf, pdfinfo, pdfimages and the preflight script. The PdfA fixture
// supplies four pictures, the second cut in half, so a written file has three pages that keep the
// keys 0, 2 and 3. Clock, profile candidates, time zone and daily log are process-wide state:
// tests set them before calling Write, and the fixture or a scoped object puts them back. The last
// test lowers a file-size limit in a forked child, so the limit ends with that child.
constexpr const char* kSystemProfile = "/usr/share/color/icc/sRGB.icc";
constexpr std::time_t kMidJanuary = 1736942400; // 2025-01-15 12:00:00 UTC

// Sets TZ for the object's life.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        // Copied into a string, because the setenv below may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        had_ = std::getenv("TZ") != nullptr;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Calls tzset after restoring, as the constructor does after setting, so the C library's
    // conversions use the changed zone.
    ~ScopedTimeZone() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string old_;
    // Tells an unset TZ from an empty one, which old_ alone cannot: the two select different
    // zones.
    bool had_ = false;
};

// Takes the bytes as stored, without undoing filters, so the text comparisons also rely on the
// stream being uncompressed.
std::string StreamText(QPDFObjectHandle stream) {
    const auto data = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Uses the first match of open and looks for close behind it: "<", searched after
// "<pdf:Producer>", stops at the closing tag. Either mark missing gives an empty string.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    const auto start = text.find(open);
    if (start == std::string::npos)
        return {};
    const auto end = text.find(close, start + open.size());
    return end == std::string::npos ? std::string()
                                    : text.substr(start + open.size(), end - start - open.size());
}

// "D:20250115200000+08'00'" as XMP writes it: "2025-01-15T20:00:00+08:00".
std::string InfoDateAsXmp(const std::string& d) {
    // 23 is the full length: 2 for "D:", 14 digits, 3 for the signed hour, a quote, 2 minute
    // digits and a quote. A shorter date, such as one without an offset, gives an empty string.
    if (d.size() < 23)
        return {};
    // In the example above, the signed hour +08 stands at 16 and the offset minutes 00 at 20,
    // behind the quote at 19.
    return d.substr(2, 4) + "-" + d.substr(6, 2) + "-" + d.substr(8, 2) + "T" + d.substr(10, 2) + ":" +
           d.substr(12, 2) + ":" + d.substr(14, 2) + d.substr(16, 3) + ":" + d.substr(20, 2);
}

class PdfA : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed time lets the tests compare whole date strings.
        SetExportClock([] { return kMidJanuary; });
        SetSrgbIccCandidates({kSystemProfile});
        const cv::Mat page = PagePicture(240, 180, 5);
        cv::Mat grey;
        cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
        WriteFile(dir / "p0.jpg", JpegBytes(page));
        // Half of the bytes keep the JPEG header but lose picture data, which makes p1.jpg the
        // page the export leaves out.
        const auto whole = JpegBytes(page);
        WriteFile(dir / "p1.jpg",
                  std::vector<unsigned char>(whole.begin(), whole.begin() + whole.size() / 2));
        WriteFile(dir / "p2.jpg", JpegBytes(grey));
        // Four channels make JpegBytes write CMYK, 50 wide and 60 high.
        WriteFile(dir / "p3.jpg", JpegBytes(cv::Mat(60, 50, CV_8UC4, cv::Scalar(230, 40, 40, 250))));
    }
    // Both overrides would otherwise reach the tests that run later in the process.
    void TearDown() override {
        SetExportClock({});
        SetSrgbIccCandidates({});
    }

    // Exports the four pictures in order, so a picture's index here is its key in the structure
    // tree. The resolution is fixed at 150, as these JPEGs are written without one.
    ExportResult Write(const std::string& name, PdfAConformance conformance) {
        PdfPagesJob job;
        for (const char* page : {"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg"})
            job.pages.push_back((dir / page).string());
        job.target = dir / name;
        job.quality = 100;
        job.conformance = conformance;
        job.dpiOf = [](const std::string&) { return 150; };
        return WritePdfPages(job);
    }

    TempDir dir{"pdfa"};
};

TEST_F(PdfA, ValidInEveryTimeZoneWithMetadataEqualToInfo) {
    struct Zone {
        const char* tz;
        const char* infoDate;
    };
    // Noon UTC shifted by each offset. POSIX zone strings count west as positive, so "+3:30" means
    // 3:30 behind UTC and gives 08:30; it covers a negative offset with minutes.
    const Zone zones[] = {
        {"UTC", "D:20250115120000+00'00'"},
        {"Asia/Shanghai", "D:20250115200000+08'00'"},
        {"America/New_York", "D:20250115070000-05'00'"},
        {"<-0330>+3:30", "D:20250115083000-03'30'"},
    };
    // Gathers the quoted names, each with a blank in front, so one preflight run at the end judges
    // the eight files together.
    std::string files;
    int n = 0;
    for (const auto& zone : zones) {
        // Has to live across Write, which turns the fixed time into local time.
        ScopedTimeZone tz(zone.tz);
        for (const auto conformance : {PdfAConformance::A1b, PdfAConformance::A1a}) {
            // Four zones times two levels give zone0.pdf to zone7.pdf; a reused name would replace
            // a file before the verdict.
            const std::string name = "zone" + std::to_string(n++) + ".pdf";
            SCOPED_TRACE(std::string(zone.tz) + " " + name);
            const ExportResult result = Write(name, conformance);
            ASSERT_TRUE(result.written);
            // Three of four: the truncated picture is skipped without failing the export.
            EXPECT_EQ(result.pagesWritten, 3);
            files += " " + Quote(dir / name);

            QPDF pdf;
            pdf.processFile((dir / name).c_str());
            QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
            const std::string created = info.getKey("/CreationDate").getUTF8Value();
            EXPECT_EQ(created, zone.infoDate);
            EXPECT_EQ(info.getKey("/ModDate").getUTF8Value(), created);
            EXPECT_EQ(info.getKey("/Producer").getUTF8Value(), "BookVeranto 4.6.3");

            QPDFObjectHandle metadata = pdf.getRoot().getKey("/Metadata");
            ASSERT_TRUE(metadata.isStream());
            // PDF/A-1 allows no filter on the metadata stream, and StreamText below needs the
            // plain text.
            EXPECT_FALSE(metadata.getDict().hasKey("/Filter"));
            EXPECT_EQ(metadata.getDict().getKey("/Subtype").getName(), "/XML");
            const std::string xmp = StreamText(metadata);
            // PDF/A-1 asks for matching values in the document information and the XMP, which
            // write dates differently; hence the conversion.
            EXPECT_EQ(Between(xmp, "<xmp:CreateDate>", "<"), InfoDateAsXmp(created));
            EXPECT_EQ(Between(xmp, "<xmp:ModifyDate>", "<"), InfoDateAsXmp(created));
            EXPECT_EQ(Between(xmp, "<pdf:Producer>", "<"), "BookVeranto 4.6.3");
            EXPECT_EQ(Between(xmp, "<pdfaid:part>", "<"), "1");
            EXPECT_EQ(Between(xmp, "<pdfaid:conformance>", "<"),
                      conformance == PdfAConformance::A1a ? "A" : "B");
        }
    }
    const ToolRun verdict = RunTool(Quote(SourceDir() / "scripts/pdfa-preflight") + files);
    EXPECT_EQ(verdict.exitCode, 0) << verdict.output;
}

TEST_F(PdfA, TaggedFilesCarryTheStructureTree) {
    ASSERT_TRUE(Write("a1a.pdf", PdfAConformance::A1a).written);
    QPDF pdf;
    pdf.processFile((dir / "a1a.pdf").c_str());
    QPDFObjectHandle root = pdf.getRoot();
    EXPECT_TRUE(root.getKey("/MarkInfo").getKey("/Marked").getBoolValue());
    QPDFObjectHandle tree = root.getKey("/StructTreeRoot");
    ASSERT_TRUE(tree.isDictionary());
    EXPECT_EQ(tree.getKey("/Type").getName(), "/StructTreeRoot");
    // The second picture was left out: its key stays unused.
    EXPECT_EQ(tree.getKey("/ParentTreeNextKey").getIntValue(), 4);
    QPDFObjectHandle nums = tree.getKey("/ParentTree").getKey("/Nums");
    ASSERT_TRUE(nums.isArray());
    // The number tree is a flat list of key and value pairs, so three pages take six entries.
    ASSERT_EQ(nums.getArrayNItems(), 6);
    QPDFObjectHandle document = tree.getKey("/K").getArrayItem(0);
    EXPECT_EQ(document.getKey("/S").getName(), "/Document");
    QPDFObjectHandle kids = document.getKey("/K");
    ASSERT_EQ(kids.getArrayNItems(), 3);

    const auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    ASSERT_EQ(pages.size(), 3u);
    // Keys follow the source pictures, not the written pages: p1.jpg leaves a gap at 1.
    const int keys[] = {0, 2, 3};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QPDFObjectHandle page = pages[i].getObjectHandle();
        EXPECT_EQ(page.getKey("/StructParents").getIntValue(), keys[i]);
        EXPECT_EQ(nums.getArrayItem(2 * i).getIntValue(), keys[i]);
        // For page i the key is at 2i and its value at 2i + 1: the second page has key 2 at entry
        // 2 and its array at entry 3. That array is indexed by marked content number, and the
        // page's one figure is number 0.
        QPDFObjectHandle figure = nums.getArrayItem(2 * i + 1).getArrayItem(0);
        EXPECT_EQ(figure.getKey("/S").getName(), "/Figure");
        EXPECT_EQ(figure.getKey("/K").getIntValue(), 0);
        // Object numbers are compared, so the figure must point to this very page object and not
        // to one that looks like it.
        EXPECT_EQ(figure.getKey("/Pg").getObjGen(), page.getObjGen());
        EXPECT_EQ(figure.getKey("/P").getObjGen(), document.getObjGen());
        EXPECT_EQ(kids.getArrayItem(i).getObjGen(), figure.getObjGen());
        // The picture has to be drawn between BDC and EMC; drawn outside them it would not belong
        // to the figure.
        const std::string content = StreamText(page.getKey("/Contents"));
        const auto begin = content.find("/Figure <</MCID 0>> BDC\n");
        const auto draw = content.find(" Do\n");
        const auto end = content.find("EMC\n");
        ASSERT_NE(begin, std::string::npos) << content;
        EXPECT_LT(begin, draw);
        EXPECT_LT(draw, end);
    }
    const ToolRun info = RunTool("pdfinfo " + Quote(dir / "a1a.pdf"));
    EXPECT_EQ(PdfInfoField(info.output, "Tagged"), "yes") << info.output;
}

TEST_F(PdfA, UntaggedFilesHaveTheOutputIntentOnly) {
    ASSERT_TRUE(Write("a1b.pdf", PdfAConformance::A1b).written);
    QPDF pdf;
    pdf.processFile((dir / "a1b.pdf").c_str());
    QPDFObjectHandle root = pdf.getRoot();
    EXPECT_FALSE(root.hasKey("/StructTreeRoot"));
    EXPECT_FALSE(root.hasKey("/MarkInfo"));
    QPDFObjectHandle intents = root.getKey("/OutputIntents");
    ASSERT_EQ(intents.getArrayNItems(), 1);
    QPDFObjectHandle intent = intents.getArrayItem(0);
    EXPECT_EQ(intent.getKey("/S").getName(), "/GTS_PDFA1");
    EXPECT_EQ(intent.getKey("/OutputConditionIdentifier").getUTF8Value(), "sRGB IEC61966-2.1");
    QPDFObjectHandle profile = intent.getKey("/DestOutputProfile");
    // Three components, matching the RGB profile.
    EXPECT_EQ(profile.getDict().getKey("/N").getIntValue(), 3);
    // Comparing raw bytes shows that the profile is embedded unchanged and without compression.
    EXPECT_EQ(StreamText(profile), std::string(reinterpret_cast<const char*>(ReadFile(kSystemProfile).data()),
                                               ReadFile(kSystemProfile).size()));
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        EXPECT_FALSE(page.getObjectHandle().hasKey("/StructParents"));
        // No marked content either, as there is no structure tree it could refer to.
        EXPECT_EQ(StreamText(page.getObjectHandle().getKey("/Contents")).find("BDC"), std::string::npos);
    }
    // CMYK is not allowed with an RGB output intent: that page was encoded as RGB.
    const ToolRun list = RunTool("pdfimages -list " + Quote(dir / "a1b.pdf"));
    EXPECT_EQ(list.output.find("cmyk"), std::string::npos) << list.output;
}

TEST_F(PdfA, WithoutAUsableProfileNoFileIsWritten) {
    const std::vector<unsigned char> good = ReadFile(kSystemProfile);
    std::vector<unsigned char> v4 = good;
    // Byte 8 of an ICC header is the major version. The rest stays intact, so the version alone is
    // the reason for the refusal.
    v4[8] = 4;
    WriteFile(dir / "v4.icc", v4);
    {
        // Opened before the export, so the message lands in a log this block can read.
        LogCapture log;
        SetSrgbIccCandidates({(dir / "absent.icc").string()});
        const ExportResult result = Write("none.pdf", PdfAConformance::A1b);
        EXPECT_FALSE(result.written);
        // An absent profile is reported as a failure of the output intent, apart from the write
        // failure the last test expects.
        EXPECT_EQ(result.failure, ExportFailure::OutputIntent);
        EXPECT_EQ(result.status, unsigned(kPdfFileOpenError));
        EXPECT_TRUE(log.Contains("Can not find sRGB ICC profile for PDF/A output intent"));
        // A plain PDF needs no profile.
        EXPECT_TRUE(Write("plain.pdf", PdfAConformance::None).written);
    }
    {
        LogCapture log;
        SetSrgbIccCandidates({(dir / "v4.icc").string()});
        EXPECT_FALSE(Write("v4.pdf", PdfAConformance::A1a).written);
        // A candidate that exists but is refused gives another message than one that is absent.
        EXPECT_TRUE(log.Contains("HPDF_LoadIccProfileFromFile Failed"));
    }
    // The exact list shows that neither failed export left a file behind, under its target name or
    // another.
    EXPECT_EQ(FileNames(dir.Path()),
              (std::vector<std::string>{"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg", "plain.pdf", "v4.icc"}));

    // A refused candidate does not hide a good one behind it.
    SetSrgbIccCandidates({(dir / "v4.icc").string(), kSystemProfile});
    std::string found;
    // The search goes on past the version 4 file and returns the next candidate that passes.
    EXPECT_TRUE(FindSrgbIccProfile(found));
    EXPECT_EQ(found, kSystemProfile);
}

TEST(PdfAProfile, OnlyVersionTwoRgbProfilesOfTheirDeclaredSizeAreAccepted) {
    const std::vector<unsigned char> good = ReadFile(kSystemProfile);
    // An ICC header is 128 bytes long; the offsets changed below, up to 36, lie inside it.
    ASSERT_GT(good.size(), 128u);
    EXPECT_TRUE(IsPdfA1SrgbProfile(good));
    struct Change {
        const char* what;
        std::size_t at;
        unsigned char value;
    };
    // Each change breaks one header field: 'G' at 16 turns "RGB " into "GGB ", and 'x' at 36 turns
    // the signature "acsp" into "xcsp".
    const Change changes[] = {{"version 4", 8, 4}, {"grey data", 16, 'G'}, {"no signature", 36, 'x'}};
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        // A fresh copy for each round, so the changes do not add up.
        auto bytes = good;
        bytes[change.at] = change.value;
        EXPECT_FALSE(IsPdfA1SrgbProfile(bytes));
    }
    // One byte less than the size declared in the header's first four bytes.
    auto shorter = good;
    shorter.pop_back();
    EXPECT_FALSE(IsPdfA1SrgbProfile(shorter));
    // Empty input must be refused before a header field is read.
    EXPECT_FALSE(IsPdfA1SrgbProfile({}));
}

TEST(PdfAProfile, TheInstalledProfileComesFirstAndNothingAroundTheProgramIsSearched) {
    const auto candidates = DefaultSrgbIccCandidates();
    ASSERT_EQ(candidates.size(), 2u);
    // The path is searched for, not compared whole, because the folders before share depend on
    // where the program is installed.
    EXPECT_NE(candidates[0].find("share/leafscan/Data/Resources/Color/Profiles/sRGB Color Space Profile.icm"),
              std::string::npos);
    EXPECT_EQ(candidates[0].find(".."), std::string::npos);
    EXPECT_EQ(candidates[1], kSystemProfile);
}

} // namespace

// A PDF/A export on a full disk: the colour profile is the first large write, and its failure is the
// write's, not a missing profile's. The disk is full for a child process under a file-size limit; the
// profile is one the rules accept, larger than the writer's buffer so that it reaches the file at once.
TEST_F(PdfA, AFullDiskIsAWriteFailureNotAMissingProfile) {
    // 256 KiB is 262144, or 0x00040000, so the big-endian size written below is the bytes 0, 4, 0,
    // 0.
    std::vector<unsigned char> profile(256 * 1024, 0);
    const auto size = static_cast<std::uint32_t>(profile.size());
    profile[0] = static_cast<unsigned char>(size >> 24);
    profile[1] = static_cast<unsigned char>(size >> 16);
    profile[2] = static_cast<unsigned char>(size >> 8);
    profile[3] = static_cast<unsigned char>(size);
    profile[8] = 2;
    // Four bytes without the terminating zero, as ICC signatures are stored.
    std::memcpy(profile.data() + 16, "RGB ", 4);
    std::memcpy(profile.data() + 36, "acsp", 4);
    // If the rules refused this profile, the export would fail for the profile and not reach the
    // write under test.
    ASSERT_TRUE(IsPdfA1SrgbProfile(profile));
    WriteFile(dir / "large.icc", profile);
    SetSrgbIccCandidates({(dir / "large.icc").string()});
    // Empties the stdio buffers before the fork, so the child does not inherit pending output and
    // print it a second time.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writing past the limit raises SIGXFSZ, which by default kills the process. Ignored, it
        // lets the write return an error for the exporter to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // 64 KiB is a quarter of the profile, so the limit is reached while the profile is being
        // written.
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const ExportResult result = Write("full.pdf", PdfAConformance::A1b);
        // Leaves without running destructors or exit handlers, so the child does not clean up the
        // folder the parent still uses. The exit code carries the result: 100 for a written file,
        // otherwise the failure's number.
        std::_Exit(result.written ? 100 : static_cast<int>(result.failure));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Rules out a child killed by a signal, for which the exit code below would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ExportFailure::Write));
    // The part that fitted under the limit must not stay behind as a file.
    EXPECT_FALSE(std::filesystem::exists(dir / "full.pdf"));
    // With room on the disk the same profile is no reason to fail.
    EXPECT_TRUE(Write("roomy.pdf", PdfAConformance::A1b).written);
}
