// The scanning window as the program opens it: the real main window, the staged Pagepipe servers and
// a simulated laser scanner with small stills, a storage folder chosen by the user, originals kept.
#pragma once

#include "MainWindowTestSupport.h"

#include "camera/sim/SimulatedScanner.h"
#include "core/AppFolders.h"
#include "device/CameraDS.h"
#include "lists/WaitDialog.h"
#include "scan/KpProcessClient.h"
#include "scanwindow/ScanPreviewWindow.h"

#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace mwtest {

// What a command printed, its trailing blanks and line ends cut.
inline std::string RunCommand(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[256];
        while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
            out.append(chunk, n);
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// Small stills keep the run short under the sanitizers.
constexpr int kStillWidth = 1152;

struct ScanFromMainWindow : MainWindowFixture {
    // The folder the pages go to; the default is a fresh one in the private home.
    virtual fs::path PagesFolder() { return env.root() / "pages"; }
    // False: the pages go where the main window's start put them, and originals are not kept.
    virtual bool ChoosesAFolder() const { return true; }
    // The staged tree the program and its servers run from.
    virtual fs::path StageRoot() const { return LEAFSCAN_STAGE_DIR; }
    std::string StageShare() const override { return (StageRoot() / "share/leafscan").string() + "/"; }
    // The width of the scanner's stills.
    virtual int StillWidth() const { return kStillWidth; }
    // What runs once the scanner is plugged in, before the main window opens.
    virtual void BeforeMainWindow() {}

    void SetUp() override {
        MainWindowFixture::SetUp();
        // The program folder of the start-up: staged skins and data, a device line with small stills.
        program = env.root() / "program";
        fs::create_directories(program / "config");
        for (const char* sub : {"skin", "Data"})
            fs::create_directory_symlink(fs::path(StageShare()) / sub, program / sub);
        for (const auto& e : fs::directory_iterator(fs::path(StageShare()) / "config"))
            fs::copy_file(e.path(), program / "config" / e.path().filename());
        std::ifstream in(program / "config" / "productdata.ini");
        std::stringstream text;
        text << in.rdbuf();
        std::string product = text.str();
        const std::string row = "Row1=SIMLINE-A1,2,4608";
        const auto at = product.find(row);
        ASSERT_NE(at, std::string::npos);
        product.replace(at, row.size(), "Row1=SIMLINE-A1,2," + std::to_string(StillWidth()));
        std::ofstream(program / "config" / "productdata.ini", std::ios::trunc) << product;
        AppFolders::Instance().OverrideExeFolder(program.string() + "/");

        auto loaded = camera::sim::loadProductData(program / "config" / "productdata.ini");
        ASSERT_TRUE(loaded);
        camera::sim::SimulatorConfig cfg;
        cfg.product = *loaded;
        cfg.profile = "line-a";
        cfg.previewFps = 5;
        cfg.scene.captureSize = {StillWidth(), StillWidth() * 3 / 4};
        sim = std::make_shared<camera::sim::SimulatedScanner>(std::move(cfg));
        std::shared_ptr<camera::CaptureDevice> device = sim;
        camera::SetCaptureDeviceProvider([device] { return camera::CaptureDeviceList{device}; });

        SetKpProcessProgramFolder(StageRoot() / "libexec" / "leafscan");
        ASSERT_TRUE(RunKpProcess(1));
        ASSERT_TRUE(RunKpProcess(2));

        CWaitDialog::HintDelay() = std::chrono::milliseconds(60000);
        // A settings dialog would mean a folder was missing: it is closed at once, and the checks fail.
        CSettingDialogUnfinished::ShownHook() = [](CSettingDialogUnfinished& dialog) {
            dialog.Close(ui::IDCANCEL);
        };
        ScanPreviewDialogHooks() = {};
        ScanPreviewDialogHooks().message = [](ui::HWND, const std::string&, int, int, bool) { return 1u; };
        BeforeMainWindow();
        ASSERT_TRUE(OpenWindow());
        if (!ChoosesAFolder())
            return;
        // The folder the user chose: the start-up reads the settings, so it is set after it.
        pages = PagesFolder();
        fs::create_directories(pages);
        g_strScanPath = pages.string();
        g_bFolderChosen = 1;
        g_StartupSettings.SaveOriginalImg = 1;
    }
    void TearDown() override {
        ScanPreviewShownHook() = nullptr;
        CSettingDialogUnfinished::ShownHook() = nullptr;
        CloseWindow();
        camera::SetCaptureDeviceProvider(nullptr);
        sim.reset();
        CloseKpProcess(1);
        CloseKpProcess(2);
        SetKpProcessProgramFolder({});
        ScanPreviewDialogHooks() = {};
        CWaitDialog::HintDelay() = std::chrono::milliseconds(2000);
        g_StartupSettings.SaveOriginalImg = 0;
        g_strScanPath.clear();
        g_ScanStyle = 1;
        g_SMStyle = 0;
        MainWindowFixture::TearDown();
        AppFolders::Instance().OverrideExeFolder(StageShare());
    }
    // A flat sheet without figures under the simulated scanner: a page that processes quickly.
    void ShowFlatSheet(int seed = 4) {
        booksim::SceneOptions scene;
        scene.seed = seed;
        scene.kind = booksim::SceneKind::FlatSheet;
        scene.figures = false;
        sim->showScene(scene);
    }
    // Opens the scanning window through "preview1" and runs `tick` every 50 ms inside its loop, never
    // within itself, until it answers true; `tick` closes the window when it is done with it.
    void WhileScanning(const std::function<bool(ScanPreviewWindow&)>& tick) {
        std::unique_ptr<QTimer> script;
        bool busy = false, done = false;
        ScanPreviewShownHook() = [&](ScanPreviewWindow& scan) {
            script = std::make_unique<QTimer>();
            script->setInterval(50);
            QObject::connect(script.get(), &QTimer::timeout, [&] {
                if (busy || done)
                    return;
                busy = true;
                done = tick(scan);
                busy = false;
            });
            script->start();
        };
        uit::Click(*window, "preview1");
        script.reset();
        ScanPreviewShownHook() = nullptr;
    }

    fs::path program, pages;
    std::shared_ptr<camera::sim::SimulatedScanner> sim;
};

} // namespace mwtest
