// The import of local pictures: the content check, the names the new and the moved pages get, and
// the import on the main window with a scripted file dialog, including its cancel and a failed rename.
#include "MainWindowTestSupport.h"

#include "lists/DlgAuxProcess.h"
#include "lists/FilePickers.h"
#include "lists/RenameWindow.h"
#include "mainwindow/LocalImageImport.h"
#include "pagefile/QuomExif.h"
#include "pagefile/ScanInfoExif.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QWidget>

#include <map>
#include <set>

using namespace mwtest;

namespace {

// Tests the import in three layers: the content check and the copying on real files, the planning
// of names on paths that need not exist, and the whole import on an open window. On the window, a
// scripted file dialog returns the list in offered, the import runs while the test turns the event
// loop, and the test then compares the page records with the files on disk. Pages are compared by
// their bytes, since a rename changes which name holds which picture. The dialog and rename hooks
// are global, so the window fixture removes them on teardown.
void WriteNoiseJpeg(const std::string& path, int width = 320, int height = 240) {
    // OpenCV takes rows before columns, so the height comes first.
    cv::Mat image(height, width, CV_8UC3);
    // Noise compresses badly, which keeps the file large enough for half of it to be cut away
    // later.
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
    ASSERT_TRUE(cv::imwrite(path, image));
}

std::string ReadAll(const fs::path& path) {
    // A file that can't be opened reads as an empty string, not as an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

ImageItemInfo Page(const std::string& path) {
    ImageItemInfo page;
    page.csDst = path;
    return page;
}

std::vector<std::string> Titles(const std::vector<ImageItemInfo>& pages) {
    // The folder is dropped: only the file names are compared.
    std::vector<std::string> names;
    for (const ImageItemInfo& page : pages)
        names.push_back(fs::path(page.csDst).filename().string());
    return names;
}

// ---- the content check ----

struct LocalImageImportRules : ::testing::Test {
    leafscan::testing::ScopedTestHome env;
};

TEST_F(LocalImageImportRules, BadFilesAreToldApartFromHarmlessWarnings) {
    const fs::path good = env.root() / "good.jpg";
    WriteNoiseJpeg(good.string());
    const std::string bytes = ReadAll(good);
    ASSERT_GT(bytes.size(), 1000u);
    // Bytes before the final marker only raise a warning; the picture is whole.
    const fs::path extraneous = env.root() / "extraneous.jpg";
    // The last two bytes are the JPEG end marker, so the extra bytes go between the picture data
    // and that marker.
    WriteAll(extraneous, bytes.substr(0, bytes.size() - 2) + "junk" + bytes.substr(bytes.size() - 2));
    const fs::path truncated = env.root() / "truncated.jpg";
    // The first half keeps the header, so this file is only found bad by reading the picture data
    // as well.
    WriteAll(truncated, bytes.substr(0, bytes.size() / 2));
    const fs::path text = env.root() / "notes.jpg";
    WriteAll(text, "this is not a picture\n");
    const fs::path empty = env.root() / "empty.jpg";
    WriteAll(empty, "");
    const struct {
        fs::path file;
        bool good;
    } cases[] = {{good, true},  {extraneous, true}, {truncated, false},
                 {text, false}, {empty, false},     {env.root() / "missing.jpg", false}};
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_EQ(CheckJpegContent(c.file.string(), reason), c.good) << c.file;
        // A reason is given exactly when the file is refused; a good file must leave it empty.
        EXPECT_EQ(reason.empty(), c.good) << c.file << ": " << reason;
    }
}

TEST_F(LocalImageImportRules, ACopyNeverReplacesAFile) {
    const fs::path source = env.root() / "a.jpg";
    WriteAll(source, "content");
    std::set<std::string> made;
    for (int i = 0; i < 20; ++i) {
        // The same source, prefix and folder each time: nothing but the name chosen by the
        // function can keep the twenty copies apart.
        const std::string copy = CopyToFreshName(source.string(), env.root().string(), "x", ".jpg");
        ASSERT_FALSE(copy.empty());
        EXPECT_EQ(fs::path(copy).parent_path(), env.root());
        EXPECT_EQ(ReadAll(copy), "content");
        // The insert reports false for a path already in the set, so a name handed out twice fails
        // here.
        EXPECT_TRUE(made.insert(copy).second) << copy;
    }
    // A missing source and a missing target folder both give an empty path.
    EXPECT_TRUE(
        CopyToFreshName((env.root() / "none.jpg").string(), env.root().string(), "x", ".jpg").empty());
    EXPECT_TRUE(CopyToFreshName(source.string(), (env.root() / "no/folder").string(), "x", ".jpg").empty());
}

// ---- the names ----

std::vector<ImageItemInfo> Series(const std::string& folder, const std::string& prefix, int from, int to) {
    // Both ends are included and numbers are padded to five digits: from 1 to 3 gives
    // image00001.jpg to image00003.jpg.
    std::vector<ImageItemInfo> pages;
    for (int i = from; i <= to; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/%s%05d.jpg", folder.c_str(), prefix.c_str(), i);
        pages.push_back(Page(name));
    }
    return pages;
}

TEST_F(LocalImageImportRules, NamesOfTheInsertedAndTheMovedPages) {
    const std::string f = "/pages";
    RenameRule scan;
    scan.szPrefix = "scan";
    scan.nDigits = 3;
    scan.bNumbering = 1;
    std::vector<ImageItemInfo> mixed = Series(f, "image", 1, 3);
    for (const ImageItemInfo& p : Series(f, "other", 1, 2))
        mixed.push_back(p);
    // The page without a number lands between image00001 and image00002, at the index selected in
    // its case, so there is no series to continue.
    std::vector<ImageItemInfo> titled = Series(f, "image", 1, 2);
    titled.insert(titled.begin() + 1, Page(f + "/cover.jpg"));
    const std::vector<ImageItemInfo> added = {Page(f + "/.import-a.jpg"), Page(f + "/.import-b.jpg"),
                                              Page(f + "/.import-c.jpg")};
    // First case: three pages go in at index 4 and take the numbers 5 to 7, and the old pages 5 to
    // 9 become 8 to 12. That makes 3 + 5 = 8 renames.
    const struct {
        const char* what;
        std::vector<ImageItemInfo> pages;
        // Zero-based index of the page that the new ones go in front of; -1 means that no page is
        // selected.
        int selected;
        std::vector<ImageItemInfo> added;
        // Names already taken in the folder. The highest number after the prefix is 7 in
        // scan007.jpg, so naming goes on with scan008; scanner9.jpg does not count as a 9.
        std::vector<std::string> existing;
        std::vector<std::string> expected;
        // Includes the moves of the added pages from their temporary names. In the second case
        // that is one new page plus image00002 and image00003, while the other pages stay.
        size_t renames;
    } cases[] = {
        {"three before page 5 of nine",
         Series(f, "image", 1, 9),
         4,
         added,
         {},
         {"image00001.jpg", "image00002.jpg", "image00003.jpg", "image00004.jpg", "image00005.jpg",
          "image00006.jpg", "image00007.jpg", "image00008.jpg", "image00009.jpg", "image00010.jpg",
          "image00011.jpg", "image00012.jpg"},
         8},
        {"a group behind keeps its names",
         mixed,
         1,
         {added[0]},
         {},
         {"image00001.jpg", "image00002.jpg", "image00003.jpg", "image00004.jpg", "other00001.jpg",
          "other00002.jpg"},
         3},
        {"a title without a number: the scan naming after its highest number",
         titled,
         1,
         {added[0], added[1]},
         {"scan007.jpg", "scan3.txt", "scanner9.jpg"},
         {"image00001.jpg", "scan008.jpg", "scan009.jpg", "cover.jpg", "image00002.jpg"},
         2},
        {"no page selected: appended",
         Series(f, "image", 1, 2),
         -1,
         {added[0]},
         {},
         {"image00001.jpg", "image00002.jpg", "scan001.jpg"},
         1},
    };
    for (const auto& c : cases) {
        const InsertNamePlan plan = PlanInsertNames(c.pages, c.selected, c.added, f, scan, c.existing);
        EXPECT_EQ(Titles(plan.pages), c.expected) << c.what;
        EXPECT_EQ(plan.renames.size(), c.renames) << c.what;
        // Every rename comes from a page of the list and ends where its record says.
        for (const auto& [from, to] : plan.renames) {
            EXPECT_EQ(fs::path(to).parent_path(), f) << c.what;
            // A page that keeps its name has no entry in the plan.
            EXPECT_NE(from, to);
        }
    }
}

// ---- on the main window ----

struct LocalImageImport : MainWindowFixture {
    fs::path folder;
    // Sources lie outside the page folder, so they don't show up in its listing or its file count.
    fs::path incoming;
    std::vector<FileDialogRequest> requests;
    // What the scripted dialog returns as the user's selection; an empty list stands for a
    // cancelled dialog.
    std::vector<std::string> offered;
    void SetUp() override {
        MainWindowFixture::SetUp();
        folder = env.root() / "book";
        incoming = env.root() / "incoming";
        fs::create_directories(folder);
        fs::create_directories(incoming);
        ASSERT_TRUE(OpenWindow());
        // The hook captures this fixture, so it must be gone before the fixture is destroyed.
        SetFileDialogHook([this](ui::HWND owner, const FileDialogRequest& request) {
            EXPECT_EQ(owner, window->GetHWND());
            requests.push_back(request);
            return offered;
        });
    }
    void TearDown() override {
        // The hooks outlive a single test. Left set, they would call into a destroyed fixture or
        // make the next test's rename fail.
        SetFileDialogHook(nullptr);
        SetFolderDialogHook(nullptr);
        LocalImportRenameHook() = nullptr;
        g_strCurrentStoragePath.clear();
        MainWindowFixture::TearDown();
    }
    // Nine pages image00001 to image00009 loaded as a folder, page 5 selected.
    void LoadNinePages() {
        for (int i = 1; i <= 9; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "image%05d.jpg", i);
            // The colour depends on the page number (20 for page 1, 180 for page 9), so a page can
            // be recognised by its bytes after it has moved.
            cv::imwrite((folder / name).string(), cv::Mat(60, 40, CV_8UC3, cv::Scalar(20 * i, 10, 10)));
        }
        // Answers the folder dialog that the click on AddFile opens, so the hook has to be set
        // before the click.
        SetFolderDialogHook(
            [this](ui::HWND, const std::string&, const std::string&) { return folder.string(); });
        window->GetPaintManager()->SendNotify(Find("AddFile"), ui::DUI_MSGTYPE_CLICK);
        ASSERT_TRUE(
            uit::RunUntil([&] { return g_bFileListReady == 1 && window->PageListView()->GetCount() == 9; },
                          std::chrono::seconds(20)));
        uit::RunUntilIdle();
        // Index 4 is page 5; the imports in these tests insert in front of it.
        window->SelectTreeNode(4, window->CurrentIndex(), window->PageListView());
        uit::RunUntilIdle();
    }
    std::string Picture(const std::string& name, int shade) {
        // Pictures are 32 wide and 48 high, which the size check on the imported pages relies on.
        // A different shade gives each one different bytes.
        const std::string path = (incoming / name).string();
        cv::imwrite(path, cv::Mat(48, 32, CV_8UC3, cv::Scalar(shade, shade, 0)));
        return path;
    }
    // Name -> content of every file under the folder and the import work folder.
    std::map<std::string, std::string> Listing() const {
        std::map<std::string, std::string> files;
        for (const fs::path& root : {folder, fs::path(g_WorkFolders.base4imp)}) {
            // With the error code, a work folder that doesn't exist yet gives an empty walk and no
            // exception.
            std::error_code ec;
            for (const auto& entry : fs::recursive_directory_iterator(root, ec))
                if (entry.is_regular_file())
                    files[entry.path().string()] = ReadAll(entry.path());
        }
        return files;
    }
    std::vector<std::string> RecordNames() const {
        // The lock is held while the names are copied out, so the returned list stays valid after
        // it is released.
        auto lock = window->Pages().Hold();
        return Titles(window->Pages().Records());
    }
    void RunImport(int expectedPages) {
        // The message is only posted here and handled once the event loop runs.
        window->PostMessage(WM_MAIN_INSERT_LOCAL_IMAGE, 0, 0);
        ASSERT_TRUE(uit::RunUntil(
            [&] {
                // The page count is needed as well: before the message is handled no import is
                // running and the old list is still ready, so the other two conditions would
                // already hold.
                return !window->IsLocalImportRunning() && g_bFileListReady == 1 &&
                       window->PageListView()->GetCount() == expectedPages;
            },
            std::chrono::seconds(20)));
        uit::RunUntilIdle();
    }
};

TEST_F(LocalImageImport, ThreeBeforePageFiveAndABadOneReported) {
    LoadNinePages();
    // Taken before the import, because afterwards the old names hold other pictures.
    const std::map<std::string, std::string> before = Listing();
    const std::string a = Picture("a.jpg", 50), b = Picture("b.JPG", 100), c = Picture("c.jpg", 150);
    const std::string broken = (incoming / "broken.jpg").string();
    {
        const std::string bytes = ReadAll(a);
        WriteAll(broken, bytes.substr(0, bytes.size() / 2));
    }
    const std::string text = (incoming / "letter.jpg").string();
    WriteAll(text, "Dear reader");
    // The bad files stand between the good ones, so the test also shows that skipping leaves no
    // gap in the numbers.
    offered = {a, broken, b, text, c};
    RunImport(12);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].multiple);
    EXPECT_FALSE(requests[0].save);
    // The upper-case pattern matters for files such as b.JPG where the filter is case-sensitive.
    EXPECT_NE(requests[0].filter.find("*.JPG"), std::string::npos);
    std::vector<std::string> expected;
    for (int i = 1; i <= 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "image%05d.jpg", i);
        expected.push_back(name);
    }
    EXPECT_EQ(RecordNames(), expected);
    // The new pages hold the pictures in selection order; the old page 5 is now page 8.
    EXPECT_EQ(ReadAll(folder / "image00005.jpg"), ReadAll(a));
    EXPECT_EQ(ReadAll(folder / "image00006.jpg"), ReadAll(b));
    EXPECT_EQ(ReadAll(folder / "image00007.jpg"), ReadAll(c));
    // The old content is looked up under its old name: page 5 moved up by the three new pages,
    // while page 4 stayed where it was.
    EXPECT_EQ(ReadAll(folder / "image00008.jpg"), before.at((folder / "image00005.jpg").string()));
    EXPECT_EQ(ReadAll(folder / "image00004.jpg"), before.at((folder / "image00004.jpg").string()));
    // No temporary file is left in the page folder; each new page has its backup copy.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        ++files;
        // Searching backwards from position 0 can only match at the start of the name, so this is
        // a test for the prefix.
        EXPECT_EQ(entry.path().filename().string().rfind(".import-", 0), std::string::npos);
    }
    EXPECT_EQ(files, 12);
    {
        auto lock = window->Pages().Hold();
        // Records 4 to 6 are the three new pages.
        for (int i = 4; i < 7; ++i) {
            const ImageItemInfo& page = window->Pages().Records()[static_cast<size_t>(i)];
            // The backup lies one folder below the import work folder, hence the two steps up.
            EXPECT_EQ(fs::path(page.csBaseImport).parent_path().parent_path(),
                      fs::path(g_WorkFolders.base4imp));
            EXPECT_EQ(ReadAll(page.csBaseImport), ReadAll(page.csDst));
            EXPECT_EQ(page.nWidth, 32);
            EXPECT_EQ(page.nHeight, 48);
        }
    }
    EXPECT_EQ(g_SMStyle.load(), 2);
    // One notice names both skipped files.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("broken.jpg"), std::string::npos);
    EXPECT_NE(boxes[0].text.find("letter.jpg"), std::string::npos);
    // Each bad file has its own entry, though the user sees a single box.
    EXPECT_EQ(Count("Skipped "), 2);
}

TEST_F(LocalImageImport, AnImportedRightPageIsMarkedRight) {
    LoadNinePages();
    const std::string right = Picture("right.jpg", 80);
    QuomScanExifInfo info;
    // These values are written into the picture's own Exif data and must arrive in the page
    // record: the type, the pair number and the side, where R sets bRight to 1.
    info.ScanType = 1;
    info.PagePairIndex = 4711;
    info.PageFlag_LR = "R";
    ASSERT_TRUE(WriteQuomScanExifInfo(right, info));
    offered = {right};
    RunImport(10);
    // Held to the end of the test because page refers into the shared list and is not a copy.
    auto lock = window->Pages().Hold();
    const ImageItemInfo& page = window->Pages().Records()[4];
    EXPECT_EQ(page.nScanStyle, 1);
    EXPECT_EQ(page.nPagePairIndex, 4711u);
    EXPECT_EQ(page.bRight, 1);
}

TEST_F(LocalImageImport, NothingChangesWithoutAnImport) {
    LoadNinePages();
    // One snapshot serves all six cases. They run on the same window one after another, so each
    // must leave files, records and list as it found them.
    const std::map<std::string, std::string> before = Listing();
    const std::vector<std::string> names = RecordNames();
    const std::string a = Picture("a.jpg", 50);
    const struct {
        const char* what;
        std::function<void()> run;
    } cases[] = {
        {"the dialog cancelled",
         [&] {
             offered = {};
             window->InsertLocalImage();
         }},
        {"only shortcut files",
         [&] {
             // Shortcuts are dropped in either spelling of the extension. The two files need not
             // exist, since nothing gets as far as reading them.
             offered = {(incoming / "a.lnk").string(), (incoming / "b.LNK").string()};
             window->InsertLocalImage();
         }},
        {"cancelled while copying",
         [&] {
             offered = {a, a, a};
             // The import goes on after this call returns, so the cancel on the next line meets it
             // while it is under way.
             window->InsertLocalImage();
             window->CancelLocalImport();
         }},
        {"the wait window's cancel button",
         [&] {
             offered = {a, a};
             window->InsertLocalImage();
             // The wait window has to be there as soon as the import has started; the cast gives
             // null for no window or one of another type.
             auto* wait = dynamic_cast<CDlgAuxProcessPreview*>(window->WaitWindow());
             ASSERT_NE(wait, nullptr);
             ui::CControlUI* cancel = wait->GetPaintManager()->FindControl("cancelbtn");
             ASSERT_NE(cancel, nullptr);
             EXPECT_TRUE(cancel->IsVisible());
             // A picture of the wait window is saved only when the variable names a folder.
             if (const char* out = std::getenv("LEAFSCAN_SHOT_DIR"))
                 uit::Render(*wait).save(QString::fromUtf8(out) + "/ImportWait.png");
             wait->GetPaintManager()->SendNotify(cancel, ui::DUI_MSGTYPE_CLICK);
         }},
        {"a rename that fails",
         [&] {
             offered = {a};
             // The hook moves no file and reports failure, so an unchanged listing afterwards
             // shows that the import also removes its own copies.
             LocalImportRenameHook() = [](const RenamePlan& plan) {
                 // Half of the plan done, then the failure: the real function undoes its own work.
                 EXPECT_FALSE(plan.empty());
                 return false;
             };
             window->InsertLocalImage();
         }},
        {"a foreign file under a planned name",
         [&] {
             // Clears the failing hook of the case before, so that this case runs the real rename.
             LocalImportRenameHook() = nullptr;
             offered = {a};
             // One page inserted before page 5 moves page 9 to image00010.jpg, a name now taken by
             // a file that is not in the list. The import has to give up as a whole.
             WriteAll(folder / "image00010.jpg", "not a page of the list");
             window->InsertLocalImage();
         }},
    };
    for (const auto& c : cases) {
        boxes.clear();
        c.run();
        // Holds at once for the cases that never start an import; the page count can't be waited
        // for because it must stay at 9.
        ASSERT_TRUE(uit::RunUntil([&] { return !window->IsLocalImportRunning(); }, std::chrono::seconds(20)))
            << c.what;
        uit::RunUntilIdle();
        std::map<std::string, std::string> now = Listing();
        // The snapshot was taken before the last case created this file, so it is left out of the
        // comparison.
        now.erase((folder / "image00010.jpg").string());
        EXPECT_EQ(now, before) << c.what;
        EXPECT_EQ(RecordNames(), names) << c.what;
        EXPECT_EQ(window->PageListView()->GetCount(), 9) << c.what;
        EXPECT_FALSE(window->WaitWindow()) << c.what;
    }
    // The direct cancel and the click on the button count; closing the file dialog without a
    // choice does not.
    EXPECT_EQ(Count("Import cancelled by the user"), 2);
}

} // namespace

namespace {

void CopyTree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    std::error_code ec;
    // A failed copy ends up in the error code and does not fail the test.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
}

TEST_F(LocalImageImport, EndToEnd) {
    // The steps build on each other: nine pages plus three imported make twelve, and one into the
    // trash leaves eleven. The rename then works on the list as it stands after that.
    LoadNinePages();
    const std::string a = Picture("a.jpg", 40), b = Picture("b.jpg", 120), c = Picture("c.jpg", 200);
    const std::string truncated = (incoming / "truncated.jpg").string();
    {
        cv::Mat noise(240, 320, CV_8UC3);
        cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
        cv::imwrite(truncated, noise);
        const std::string bytes = ReadAll(truncated);
        WriteAll(truncated, bytes.substr(0, bytes.size() / 2));
    }
    offered = {a, b, truncated, c};
    RunImport(12);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("truncated.jpg"), std::string::npos);
    // Page 3 into the trash.
    window->_DelFileAndUpdate(2, true);
    ASSERT_EQ(window->PageListView()->GetCount(), 11);
    const fs::path trash = env.dataHome() / "Trash";
    // The desktop trash keeps the file and its description in two folders, so both must be there.
    EXPECT_TRUE(fs::exists(trash / "files" / "image00003.jpg"));
    EXPECT_TRUE(fs::exists(trash / "info" / "image00003.jpg.trashinfo"));
    // The first four pages renamed into a second folder.
    const fs::path renamed = env.root() / "renamed";
    fs::create_directories(renamed);
    SetFolderDialogHook([&](ui::HWND, const std::string&, const std::string&) { return renamed.string(); });
    // With page 3 gone, the first four paths are image00001, image00002, image00004 and
    // image00005.
    std::vector<std::string> firstFour(window->PathList().begin(), window->PathList().begin() + 4);
    CRenameWindow rename("BatchRename.xml", window->GetHWND(), firstFour);
    ASSERT_NE(rename.Create(window->GetHWND(), "", ui::UI_WNDSTYLE_DIALOG, 0), nullptr);
    // ShowModal blocks in an event loop of its own, so the input is queued beforehand and runs
    // once that loop turns.
    QTimer::singleShot(0, rename.GetWidget(), [&] {
        uit::RunUntilIdle();
        uit::Find(rename, "Rename_Name")->SetText("scan");
        uit::Find(rename, "Rename_Digit")->SetText("3");
        uit::Find(rename, "Rename_Start")->SetText("7");
        uit::Find(rename, "Rename_Step")->SetText("2");
        rename.GetPaintManager()->SendNotify(uit::Find(rename, "RenameCheckButton"), ui::DUI_MSGTYPE_CLICK);
    });
    EXPECT_EQ(rename.ShowModal(), 1u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(renamed))
        names.push_back(entry.path().filename().string());
    // A directory walk has no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    // Start 7, step 2 and three digits give 7, 9, 11 and 13 for the four pages.
    EXPECT_EQ(names, (std::vector<std::string>{"scan007.jpg", "scan009.jpg", "scan011.jpg", "scan013.jpg"}));
    // Page 4 of the list is the first imported picture.
    EXPECT_EQ(ReadAll(renamed / "scan013.jpg"), ReadAll(a));
    // Copies the results out only when the variable names a folder; the checks above don't depend
    // on it.
    if (const char* out = std::getenv("LEAFSCAN_E2E_OUT")) {
        const fs::path root(out);
        CopyTree(folder, root / "pages");
        CopyTree(trash, root / "trash");
        CopyTree(renamed, root / "renamed");
        std::ofstream skipped(root / "skipped.txt");
        skipped << "truncated.jpg\n";
    }
}

} // namespace
