// The online services end to end over TLS with verification on, without the windows that will sit on
// them: a processing-error report of a simulated scanner's page and a suggestion through the report
// protocol, a software update handed to a stand-in updater, and a firmware update of the simulated
// scanner. With LEAFSCAN_E2E_OUT set, the report test leaves there the archive as the emulator stored
// it, the form as it was received and the emulator's request record.
#include "OnlineTestSupport.h"

#include "UiTestHarness.h"
#include "booksim/SceneRenderer.h"
#include "common/CustomMessages.h"
#include "core/AppFolders.h"
#include "core/SharedValues.h"
#include "device/DeviceCommands.h"
#include "online/FirmwareUpdate.h"
#include "online/OnlineFlowsOptions.h"
#include "online/ProblemReportProtocol.h"
#include "online/ReportArchive.h"
#include "platform/net/HttpClient.h"

#include <opencv2/imgcodecs.hpp>
#include <zip.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace fs = std::filesystem;
using namespace online_test;

namespace {

// The fixture adds two helpers for looking at what arrived: one lists the entries of a stored
// archive, the other keeps copies for reading after the run, since the tests otherwise work in
// temporary folders.
class OnlineEndToEnd : public OnlineTest {
protected:
    // Leaves a copy of the file in LEAFSCAN_E2E_OUT, when it is set.
    static void Keep(const fs::path& file, const std::string& name) {
        const char* out = std::getenv("LEAFSCAN_E2E_OUT");
        // An empty variable counts as unset, so by default nothing is written outside the test's
        // own folders.
        if (out == nullptr || *out == '\0')
            return;
        fs::create_directories(out);
        // Overwriting lets repeated runs use the same folder; without it copy_file would throw on
        // the second run.
        fs::copy_file(file, fs::path(out) / name, fs::copy_options::overwrite_existing);
    }
    static std::vector<std::string> Entries(const fs::path& archive) {
        std::vector<std::string> names;
        int error = 0;
        // ZIP_CHECKCONS makes the opening fail for an archive whose directories disagree. The list
        // then stays empty, and the comparison with the expected names fails.
        if (zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error)) {
            for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
                names.push_back(zip_get_name(z, static_cast<zip_uint64_t>(i), 0));
            zip_close(z);
        }
        return names;
    }
};

TEST_F(OnlineEndToEnd, AProcessingErrorReportOfASimulatedScannersPage) {
    ScopedSimulatedScanner scanner;
    // The page the report is about: the scanner's capture, its laser picture and the two processed
    // pages of the split spread, as the report window copies them into its folder.
    booksim::ensureGuiApplication();
    booksim::SceneOptions scene;
    scene.seed = 37;
    scene.captureSize = {1600, 1200};
    const booksim::RenderedScene rendered = booksim::renderScene(scene);
    const fs::path folder = fs::path(AppFolders::Instance().GetUserDataFolder()) / "SubmitFiles";
    fs::create_directories(folder);
    SignUploadInfo record;
    auto write = [&](const std::string& name, const cv::Mat& image) {
        const fs::path file = folder / name;
        EXPECT_TRUE(cv::imwrite(file.string(), image));
        return file.string();
    };
    record.sourcePicture = write("signSources.jpg", rendered.capture);
    record.linesPicture = write("signLines.jpg", rendered.laser);
    ASSERT_GE(rendered.flatPages.size(), 2u);
    record.processedPictures = {write("signDest1.jpg", rendered.flatPages[0]),
                                write("signDest2.jpg", rendered.flatPages[1])};
    const std::vector<std::uint8_t> calibration = scanner->laserCalibration();
    record.deviceData = (fs::path(AppFolders::Instance().GetUserDataFolder()) / "config.data").string();
    std::ofstream(record.deviceData, std::ios::binary)
        .write(reinterpret_cast<const char*>(calibration.data()),
               static_cast<std::streamsize>(calibration.size()));
    record.dayLog = (folder / "2026-3-4.log").string();
    std::ofstream(record.dayLog) << LogText();
    // What the report thread fills: identity, firmware read from the scanner, the user's texts.
    std::string firmware;
    ASSERT_EQ(ReadFwVersion(firmware), 0);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    FillReportIdentity(record, CurrentServiceIdentity(), 2, firmware, FormatReportTime(local));
    record.content = "The right page is cut & skewed (about 5%).";
    record.firstName = "Mei";
    record.lastName = "Zhang";
    record.email = "mei.zhang@example.com";
    record.errorType = "页面裁切错误";
    const fs::path archive = folder / kReportArchiveName;
    ASSERT_TRUE(ZipFilesToArchive(archive, ReportArchiveItems(record)));

    ASSERT_EQ(DeliverReport(record, 2, archive, g_bOverseas), 0) << LogText();

    const fs::path stored = emulator->ObjectFile(kBucket, record.objectName);
    ASSERT_TRUE(fs::exists(stored));
    EXPECT_EQ(leafscan::net::FileSha256(stored), leafscan::net::FileSha256(archive));
    EXPECT_EQ(Entries(stored), (std::vector<std::string>{"signSources.jpg", "signLines.jpg", "config.data",
                                                         "2026-3-4.log", "signDest1.jpg", "signDest2.jpg"}));
    const auto forms = emulator->ReportForms();
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(forms[0], BuildReportForm(record));
    auto posts = RequestsTo("/leafscan/v1/uploadFailureFiles.do");
    ASSERT_EQ(posts.size(), 1u);
    const auto& f = (*posts[0])["form"];
    EXPECT_EQ(std::string(f["objectName"].GetString()), record.objectName);
    EXPECT_EQ(std::string(f["fv"].GetString()), "SIMLINE-A1.3.0.7");
    EXPECT_STREQ(f["content"].GetString(), "The right page is cut & skewed (about 5%).");
    EXPECT_STREQ(f["sn"].GetString(), kSerial);
    for (const auto& r : Requests())
        EXPECT_TRUE((*r)["tls"].GetBool());
    // The credentials the put carried never reach the log.
    auto puts = RequestsTo("/" + std::string(kBucket) + "/" + record.objectName);
    ASSERT_EQ(puts.size(), 1u);
    const std::string token = (*puts[0])["headers"]["x-lss-security-token"].GetString();
    const std::string authorization = (*puts[0])["headers"]["Authorization"].GetString();
    const std::string keyId = authorization.substr(4, authorization.find(':') - 4);
    ASSERT_FALSE(token.empty());
    ASSERT_FALSE(keyId.empty());
    EXPECT_EQ(LogText().find(token), std::string::npos);
    EXPECT_EQ(LogText().find(keyId), std::string::npos);
    EXPECT_EQ(LogText().find(authorization.substr(authorization.find(':') + 1)), std::string::npos);

    const fs::path form = home->tempDir() / "report-form.txt";
    std::ofstream(form, std::ios::binary) << forms[0];
    Keep(stored, "ProcessingErrorFile.zip");
    Keep(form, "report-form.txt");
    Keep(emulator->StateFolder() / "requests.jsonl", "requests.jsonl");
}

TEST_F(OnlineEndToEnd, ASuggestionGoesAsAFormAlone) {
    SignUploadInfo record;
    FillReportIdentity(record, CurrentServiceIdentity(), 1, "", "2026-3-4-9-5-41");
    record.content = "Please add a dark mode?";
    record.email = "reader@example.com";
    ASSERT_EQ(DeliverReport(record, 1, {}, g_bOverseas), 0);
    // No archive is passed, so no upload takes place and no credentials are asked for.
    EXPECT_EQ(emulator->CredentialsIssued(), 0u);
    const auto forms = emulator->ReportForms();
    ASSERT_EQ(forms.size(), 1u);
    // The two absent values are treated differently: objectName stays in the form with nothing
    // after it, while the empty firmware version leaves out its field altogether. The last name
    // was not set by the test, so it is filled in for this type.
    EXPECT_NE(forms[0].find("objectName=&"), std::string::npos);
    EXPECT_NE(forms[0].find("&type=1&"), std::string::npos);
    EXPECT_NE(forms[0].find("&lastName=User_Suggestion&"), std::string::npos);
    EXPECT_EQ(forms[0].find("&fv="), std::string::npos);
}

TEST_F(OnlineEndToEnd, ASoftwareUpdateReachesTheUpdater) {
    // The installed version must be below the offered 1.2.0, or the page would have no update to
    // enable.
    SetMainVersion("1.0.0");
    auto s = BaseScenario();
    s.software.version = "1.2.0";
    s.software.size = 2 * 1024 * 1024;
    s.software.message = "Leafscan 1.2.0";
    emulator->SetScenario(s);
    int exits = 0;
    OnlineFlowsOptions options = DefaultOnlineFlowsOptions();
    options.updaterPath = [] { return fs::path(PATCHWELL_STANDIN); };
    // The real exit would end the test process, so the call is only counted; it also signals that
    // the updater was started.
    options.exitForUpdate = [&] { ++exits; };
    TestUpdatePages page;
    auto flows = CreateOnlineFlows(page, options);
    flows->StartUpdateCheck();
    // The download needs the offer found by the check, so the update starts only after the page
    // has shown it.
    ASSERT_TRUE(page.WaitForCall("version:Leafscan 1.2.0:enabled"));
    flows->StartSoftwareUpdate();
    ASSERT_TRUE(ui::testing::RunUntil([&] { return exits == 1; }, std::chrono::seconds(30)));
    const fs::path record = home->dataHome() / "patchwell-record.txt";
    ASSERT_TRUE(ui::testing::RunUntil([&] { return fs::exists(record); }, std::chrono::seconds(5)));
    const std::string found = ReadFile(record);
    // 2 * 1024 * 1024 gives the 2097152 expected here. The updater gets no arguments and finds the
    // package by itself.
    EXPECT_NE(found.find("arguments=0\npackage=found\nsize=2097152\nsha256=" + emulator->PackageSha256()),
              std::string::npos)
        << found;
    // The flows hold on to the page, so they are detached while it still exists.
    flows->Detach();
}

TEST_F(OnlineEndToEnd, AFirmwareUpdateOfTheSimulatedScanner) {
    const std::string offered = "SIMLINE-A1.3.1.0";
    ScopedSimulatedScanner scanner("line-a", offered);
    auto clock = std::make_shared<FakeOnlineClock>();
    clock->onSleep = [&](std::chrono::milliseconds elapsed) {
        if (elapsed == kFirmwarePause)
            scanner->unplug();
        if (elapsed == std::chrono::seconds(95))
            scanner->replug();
    };
    OnlineFlowsOptions options = DefaultOnlineFlowsOptions();
    options.clock = clock;
    TestUpdatePages page;
    auto flows = CreateOnlineFlows(page, options);
    flows->StartFirmwareCheck();
    ASSERT_TRUE(page.WaitForCall("check-ended"));
    const auto states = page.MessagesOf(WM_SETTING_FW_CHECK);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().w, 6u);
    flows->StartFirmwareUpdate();
    ASSERT_TRUE(ui::testing::RunUntil([&] { return !page.MessagesOf(WM_FW_UPDATE_RESULT).empty(); },
                                      std::chrono::seconds(30)))
        << testing::PrintToString(page.calls);
    EXPECT_TRUE(page.HasCall("prompt:固件升级完成"));
    EXPECT_TRUE(scanner->stats().firmwareInstalled);
    EXPECT_EQ(scanner->stats().firmwareBytes, fs::file_size(emulator->FirmwareFile()));
    std::string version;
    ASSERT_EQ(ReadFwVersion(version), 0);
    EXPECT_EQ(version, offered);
    EXPECT_EQ(
        leafscan::net::FileSha256(fs::path(AppFolders::Instance().GetQuomTempPath()) / kFirmwareFileName),
        emulator->FirmwareSha256());
    flows->Detach();
}

} // namespace
