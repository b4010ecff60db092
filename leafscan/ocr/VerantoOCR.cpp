// Stages posted to the task window: 0 engine starting, 1 loading pages, 2 recognising, 3 every page
// recognised, 4 pages being laid out, 5 every page laid out, 6 export, 7 engine unloading.
#include "ocr/VerantoOCR.h"

#include "core/OcrTaskInfo.h"
#include "core/PrivateTempFolder.h"
#include "ocr/OcrLanguageTable.h"

#include "common/CustomMessages.h"
#include "core/AppFolders.h"
#include "core/DailyLog.h"
#include "core/PictureFile.h"
#include "core/Translation.h"
#include "export/ExportResolution.h"
#include "pagecraft/Pagecraft.h"
#include "scan/ProcessCapture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

// Runs an OCR task from its image files to the exported document and reports progress to the task
// window. The calls belong in the order FRE_Load, FRE_Init, FRE_VivurUzicess, FRE_Unload: the
// first checks engine, languages and data, the second starts the worker pool, the third recognises
// and exports, and the last stops it all. Load and start problems are gathered in loadFailure_,
// the result of a run in outcome_. The progress messages copy the global stage when they are made,
// so the stage has to be set before the message is posted.
std::atomic<ui::HWND> g_hOcrTaskWnd{nullptr};
// True from a successful FRE_Load until FRE_Unload; FRE_Init refuses to start without it.
std::atomic<bool> g_hFreModule{false};

namespace {

namespace fs = std::filesystem;

// Looked up in the engine's data folder: FRE_Load checks that it is there for PDF tasks, and the
// export job is given its path.
constexpr const char* kGlyphlessFont = "pdf.ttf";
// Pictures of the smallest PDF scenario are brought down to this resolution.
constexpr int kReducedPictureDpi = 150;

// Files made for one task that go with it.
class TaskFiles {
public:
    // Errors are swallowed through the error code: a file that is already gone or was not written
    // must not make a destructor throw.
    ~TaskFiles() {
        std::lock_guard guard(lock_);
        for (const auto& f : files_) {
            std::error_code ec;
            fs::remove(f, ec);
        }
    }
    // Called from the page loader, which the pool's workers run at the same time, hence the lock.
    void Keep(const std::string& path) {
        std::lock_guard guard(lock_);
        files_.push_back(path);
    }

private:
    std::mutex lock_;
    std::vector<std::string> files_;
};

// The English name of an engine identifier, for messages.
std::string EnglishNameOf(const std::string& id) {
    // Falls back to the identifier itself, so a message still names the language when the table
    // has no row for it.
    for (const auto& row : g_OcrLangTableZho)
        if (row.LanguageId == id)
            return row.EnglishName;
    return id;
}

// The picture of a page as the PDF will show it after the preprocessing: encoded at the PDF's quality,
// at the reduced resolution when the scenario asks for it.
bool WriteCorrectedPicture(const cv::Mat& picture, int dpi, int quality, bool reduce, TaskFiles& files,
                           OcrExportPage& page) {
    // At first this shares its pixels with picture. The resize below allocates a new buffer
    // because the size differs, so the caller's picture stays at full resolution.
    cv::Mat out = picture;
    page.dpi = dpi;
    // At 300 dpi the factor is 0.5: 2480 x 3508 pixels become 1240 x 1754, and with page.dpi set
    // to 150 the printed size stays the same. Pictures at or under the limit are not enlarged.
    if (reduce && dpi > kReducedPictureDpi) {
        const double f = static_cast<double>(kReducedPictureDpi) / dpi;
        cv::resize(picture, out, cv::Size(), f, f, cv::INTER_AREA);
        page.dpi = kReducedPictureDpi;
    }
    const std::string folder = PrivateTempFolder();
    if (folder.empty())
        return false;
    const std::string path = MakeUniquePagePath(folder, "ocr_");
    if (path.empty())
        return false;
    // Registered before writing, so that a file left half written by a failure is removed as well.
    files.Keep(path);
    if (!cv::imwrite(path, out, {cv::IMWRITE_JPEG_QUALITY, quality}))
        return false;
    // Set after the write has succeeded; until then the page has no corrected picture and the
    // export falls back on the page file.
    page.correctedPicture = path;
    return true;
}

} // namespace

// Without a factory the Tesseract engine is used; passing another one lets the class run on a
// different engine.
VerantoOCR::VerantoOCR(EngineFactory factory) : factory_(std::move(factory)) {
    if (!factory_)
        factory_ = [] { return ocr::CreateTesseractEngine(); };
    // The window handle is read at each post, so a window registered after this object was made
    // still gets the messages.
    poster_ = [](ui::UINT message, ui::WPARAM wParam, ui::MessagePayload payload) {
        return ui::PostMessage(g_hOcrTaskWnd.load(), message, wParam, std::move(payload));
    };
}

VerantoOCR::~VerantoOCR() {
    // The workers were started on engine_, so they are stopped before any member goes away.
    pool_.Stop();
}

void VerantoOCR::SetPoster(OcrMessagePoster poster) {
    poster_ = std::move(poster);
}

bool VerantoOCR::Post(ui::UINT message, ui::WPARAM wParam, ui::MessagePayload payload) {
    // An empty poster is allowed: messages are then dropped and false is returned.
    return poster_ ? poster_(message, wParam, std::move(payload)) : false;
}

// The position travels twice, in wParam and in the payload. The payload also names the task and
// the stage, so the receiver can tell which run and phase it belongs to.
void VerantoOCR::PostPosition(int position, int total) {
    auto p = std::make_unique<OcrProgressPos>();
    p->taskIndex = taskIndex_;
    p->stage = g_nOcrStage.load();
    p->position = position;
    p->total = total;
    Post(WM_OCR_PROGRESS_POS, static_cast<ui::WPARAM>(position), ui::MessagePayload(std::move(p)));
}

// The total here is the page count of the whole task, whereas PostPosition takes whichever total
// its caller gives it.
void VerantoOCR::PostText(const std::string& text, int count) {
    auto p = std::make_unique<OcrProgressText>();
    p->taskIndex = taskIndex_;
    p->stage = g_nOcrStage.load();
    p->count = count;
    p->total = pageCount_;
    p->text = text;
    Post(WM_OCR_PROGRESS_TEXT, static_cast<ui::WPARAM>(count), ui::MessagePayload(std::move(p)));
}

// The text goes out with a count of 0. When counts is false, current and total are ignored and the
// position stays as it was.
void VerantoOCR::ReportProgress(const std::string& text, int current, int total, bool counts) {
    PostText(text, 0);
    if (counts)
        PostPosition(current, total);
}

// Checks all that a task needs before any worker is started, and leaves the reasons for a refusal
// in loadFailure_. On success the model list and whitelist are ready for FRE_Init.
bool VerantoOCR::FRE_Load(int taskIndex) {
    loadFailure_ = {};
    // The same task with its workers still running needs no second load. Another task is checked
    // afresh, since its languages and export type may differ.
    if (engine_ && pool_.Size() > 0 && taskIndex == taskIndex_)
        return true;
    const auto task = ReadOcrTask(taskIndex);
    if (!task) {
        loadFailure_.reason = "no such task";
        return false;
    }
    taskIndex_ = taskIndex;
    pageCount_ = static_cast<int>(task->ImageFiles.size());
    // An engine left from an earlier load is used again; the failures below drop it, so that the
    // next attempt makes a new one.
    if (!engine_)
        engine_ = factory_();
    if (!engine_) {
        loadFailure_.reason = "no recognition engine";
        g_Log.WriteError("[%s--%d]OCR engine library not available", "VerantoOCR::FRE_Load", __LINE__);
        return false;
    }
    const std::string version = engine_->Version();
    g_Log.WriteInfo("[%s--%d]OCR engine library = Tesseract %s, data folder = %s", "VerantoOCR::FRE_Load",
                    __LINE__, version.c_str(), engine_->DataFolder().c_str());
    if (!ocr::IsSupportedVersion(version)) {
        loadFailure_.reason = "Tesseract " + version + " is not version 5";
        g_Log.WriteError("[%s--%d]OCR engine version not supported: %s", "VerantoOCR::FRE_Load", __LINE__,
                         version.c_str());
        engine_.reset();
        return false;
    }

    const std::string languages = BuildLanguageList(task->LanguageNames);
    const OcrModelSet models = ModelsForLanguageList(languages);
    // From here on problems are collected instead of ending the load at the first, so that one
    // message can name all the missing languages and packages.
    for (const auto& id : models.withoutModel) {
        loadFailure_.languagesNoModel.push_back(EnglishNameOf(id));
        g_Log.WriteError("[%s--%d]OCR language without a recognition model: %s", "VerantoOCR::FRE_Load",
                         __LINE__, id.c_str());
    }
    // Reported just when the list yields nothing at all; languages known to lack a model have
    // their own entries above.
    if (models.models.empty() && models.withoutModel.empty()) {
        loadFailure_.reason = "no recognition language";
        g_Log.WriteError("[%s--%d]OCR task without a recognition language", "VerantoOCR::FRE_Load", __LINE__);
    }
    for (const auto& m : ocr::CheckData(*engine_, models.models)) {
        loadFailure_.packages.push_back(m.package);
        g_Log.WriteError("OCR dependency missing: %s (package %s)", (m.code + ".traineddata").c_str(),
                         m.package.c_str());
    }
    // The font is needed for PDF export alone, so its absence does not stop a task of another
    // type.
    if (IsPdfExportType(task->ExportType) && !fs::is_regular_file(engine_->DataFolder() / kGlyphlessFont)) {
        loadFailure_.packages.push_back("libtesseract5");
        g_Log.WriteError("OCR dependency missing: %s (package %s)", kGlyphlessFont, "libtesseract5");
    }
    // The single decision point for the checks above. The engine goes, and g_hFreModule is not set
    // by this call.
    if (loadFailure_.Any()) {
        engine_.reset();
        return false;
    }
    // Stored after the checks have passed; FRE_Init gives the models to the workers, and the
    // whitelist goes into the options of each recognition run.
    models_ = models.models;
    whitelist_ = models.whitelist;
    g_hFreModule = true;
    return true;
}

// Needs a successful FRE_Load before it, since it uses the engine, the models and the page count
// found there.
bool VerantoOCR::FRE_Init() {
    g_nOcrStage = 0;
    ReportProgress(TranslateText("正在初始化引擎..."), 0, 0, false);
    if (!g_hFreModule || !engine_) {
        g_Log.WriteError("[%s--%d]Invalid libraryHandle! GLE = %d", "VerantoOCR::FRE_Init", __LINE__, 0);
        return false;
    }
    // A set cores_ wins over the hardware. hardware_concurrency may return 0 when it cannot tell,
    // so at least one core is assumed.
    const int cores =
        cores_ > 0 ? cores_ : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // The number of workers is weighed from cores, pages and the memory each worker needs against
    // what is free. The page count is raised to at least 1 for a task without pages.
    const int workers = ocr::ChooseWorkerCount(cores, std::max(1, pageCount_),
                                               engine_->WorkerMemoryBytes(models_), ocr::MemAvailableBytes());
    ocr::WorkerSettings settings;
    settings.languages = models_;
    if (const std::string data = AppFolders::Instance().GetUserDataFolder(); !data.empty()) {
        std::error_code ec;
        // A folder that cannot be made is not an error here: the log is a help for tracing, and
        // the start goes on.
        fs::create_directories(fs::path(data) / "TQ_log", ec);
        settings.debugFile = fs::path(data) / "TQ_log" / "OCR_Tesseract.log";
    }
    std::string error;
    if (!pool_.Start(*engine_, settings, workers, &error)) {
        // FRE_Unload leaves loadFailure_ alone, so the reason is still there for the caller after
        // the clean-up below.
        loadFailure_.reason = error;
        g_Log.WriteError("[%s--%d]OCR engine start failed! description = %s", "VerantoOCR::FRE_Init",
                         __LINE__, error.c_str());
        FRE_Unload();
        return false;
    }
    g_bOcrEngineStarted = true;
    g_Log.WriteInfo("[%s--%d]OCR engine started: %s, %d workers", "VerantoOCR::FRE_Init", __LINE__,
                    models_.c_str(), workers);
    return true;
}

// Can be called more than once: with nothing loaded it reports the stage and returns. The result
// is 1 in either case.
int VerantoOCR::FRE_Unload() {
    g_nOcrStage = 7;
    ReportProgress(TranslateText("正在卸载引擎..."), 0, 0, false);
    if (!g_hFreModule && !engine_)
        return 1;
    // The pool stops before the engine is released, because its workers were started on that
    // engine.
    pool_.Stop();
    engine_.reset();
    g_hFreModule = false;
    return 1;
}

// Writes the profile name to the log and returns 1; the name itself is not handed back.
int VerantoOCR::GetProfileName(int exportType) {
    g_Log.WriteInfo("[%s--%d]OCR profile = %s", "VerantoOCR::GetProfileName", __LINE__,
                    OcrProfileName(exportType));
    return 1;
}

// Returns false so that a caller can record the error and leave in one statement. It sets two
// fields and leaves the rest of outcome_, such as the count of missed pages, as it was.
bool VerantoOCR::Fail(const std::string& error) {
    outcome_.failed = true;
    outcome_.error = error;
    g_Log.WriteError("[%s--%d]OCR task ended in an error: %s", "VerantoOCR::FRE_VivurUzicess", __LINE__,
                     error.c_str());
    return false;
}

// Returns true for a cancelled run as well as for a written file, so the caller has to look at
// outcome_ to tell them apart. False comes from Fail, with the error recorded there.
bool VerantoOCR::FRE_VivurUzicess(int taskIndex) {
    outcome_ = {};
    taskIndex_ = taskIndex;
    auto task = ReadOcrTask(taskIndex);
    if (!task)
        return Fail("no such task");
    const int pageCount = static_cast<int>(task->ImageFiles.size());
    pageCount_ = pageCount;
    const std::int32_t type = task->ExportType;
    const bool pdf = IsPdfExportType(type);
    // Either the global flag or the stored task state ends the run. A task whose state cannot be
    // read counts as cancelled, so deleting a task also stops its work.
    const auto cancelled = [&] {
        return g_bOcrCancel.load() || ReadOcrTaskState(taskIndex).value_or(kTaskCancelled) == kTaskCancelled;
    };
    GetProfileName(type);
    g_Log.WriteInfo("bAutoPreprocessImg = %d, PdfPaperSize = %d, PdfScenario = %d, RtfPageSynthesisMode = %d",
                    task->bAutoPreprocessImg, task->PdfPaperSize, task->PdfScenario,
                    task->RtfPageSynthesisMode);
    if (type == kOcrPdfUa) {
        g_Log.WriteError("OCR: PDF/UA export is not supported");
        return Fail("PDF/UA export is not supported");
    }
    if (!engine_ || pool_.Size() == 0)
        return Fail("the engine is not started");
    if (cancelled()) {
        outcome_.cancelled = true;
        return true;
    }

    // Pages are opened by the workers; here each is only looked for, in order, with a cancel check.
    g_nOcrStage = 1;
    const std::string loading = TranslateText("正在载入图片中...");
    ReportProgress(loading, 0, pageCount, true);
    PostPosition(0, pageCount);
    // Holds the indexes of the files that were found. With files 0 and 2 present, page 1 of the
    // recognition is file 2.
    std::vector<int> present;
    for (int i = 0; i < pageCount; ++i) {
        if (cancelled()) {
            outcome_.cancelled = true;
            return true;
        }
        const std::string& file = task->ImageFiles[static_cast<std::size_t>(i)];
        std::error_code ec;
        // A missing file does not end the task: it is logged, counted and marked in the task
        // state, and the other pages go on.
        if (!fs::is_regular_file(file, ec)) {
            g_Log.WriteError("OCR File Not Exist! FileName = %s", file.c_str());
            WriteOcrTaskState(taskIndex, kTaskPagesMissed);
            ++outcome_.pagesMissed;
        } else {
            present.push_back(i);
        }
        // Room enough for the longest case: two ints of ten digits with the separators and the
        // final zero take 25 bytes.
        char counts[32];
        std::snprintf(counts, sizeof counts, " %d / %d", i + 1, pageCount);
        ReportProgress(loading + counts, i + 1, pageCount, true);
    }
    if (present.empty())
        return Fail("no page of the task could be found");

    g_nOcrStage = 2;
    const std::string recognising = TranslateText("正在进行OCR识别...");
    ReportProgress(recognising, 0, pageCount, false);
    // From here the positions count the pages that were found, not those of the task, so the bar
    // can reach its end when files are missing.
    const int documentPages = static_cast<int>(present.size());
    PostPosition(0, documentPages);

    const bool autoPreprocess = task->bAutoPreprocessImg != 0;
    const std::int32_t scenario = ClampPdfScenario(task->PdfScenario);
    const int quality = PdfQualityForScenario(scenario);
    const bool reduce = PdfPictureSettingForScenario(scenario) == 1;
    // Lives until this function returns, so the corrected pictures last through the export and are
    // removed on each way out after this line.
    TaskFiles files;
    // Sized in advance, so that each worker can fill its own element without a lock and no element
    // moves while others are being written.
    std::vector<OcrExportPage> pages(present.size());
    std::mutex progressLock;
    int started = 0, recognised = 0;
    std::atomic<bool> cancelLogged{false};
    // Looks at the flag alone, without reading the task state. A cancel through the state is
    // noticed by the check after the run. The exchange lets the message be logged once, however
    // many workers see the cancel.
    const ocr::CancelFn cancel = [&] {
        if (!g_bOcrCancel.load())
            return false;
        if (!cancelLogged.exchange(true))
            g_Log.WriteInfo("The OCR task has been cancelled.");
        return true;
    };
    // Runs on the workers. The index counts the pages found, so it goes through present to reach
    // the file, while pages uses it directly.
    const ocr::PageLoader load = [&](int i, ocr::Picture& picture, std::string& error) {
        const std::string& file =
            task->ImageFiles[static_cast<std::size_t>(present[static_cast<std::size_t>(i)])];
        OcrExportPage& page = pages[static_cast<std::size_t>(i)];
        page.picturePath = file;
        page.dpi = GetImageDpiOrDefault(file);
        // The PDF of a preprocessed page shows the page as it was recognised, so it is kept in colour.
        cv::Mat image =
            ReadPictureFile(file, autoPreprocess && pdf ? cv::IMREAD_COLOR : cv::IMREAD_GRAYSCALE);
        if (image.empty()) {
            error = "the picture cannot be read";
            return false;
        }
        if (autoPreprocess) {
            // The page is turned in a copy, so image keeps the page as it came for the second
            // reading.
            cv::Mat turned = image.clone();
            const int rotation = KP_RotatePageByTextOrientation(turned);
            // Another copy, taken before the straightening, serves as the fallback when that fails
            // and as the reference for telling whether it changed anything.
            cv::Mat before = turned.clone();
            cv::Mat straight;
            if (KP_Page_Straighten_Mat(turned, straight) != KP_OK || straight.empty())
                straight = before;
            // The sizes are compared first because cv::norm needs two pictures of equal size. The
            // largest pixel difference is 0 only when the two are identical.
            const bool changed = rotation != 0 || straight.size() != before.size() ||
                                 cv::norm(straight, before, cv::NORM_INF) != 0;
            // A page turned by its text orientation may have been turned wrongly: the page as it came
            // is kept to be read as well when the turned one reads poorly.
            if (rotation != 0)
                picture.uncorrected = image;
            // Replaces the handle, not the pixels, so picture.uncorrected still holds the
            // original.
            image = straight;
            // An unchanged page is not encoded again; the PDF can show the page file itself.
            if (pdf && changed && !WriteCorrectedPicture(image, page.dpi, quality, reduce, files, page)) {
                error = "the corrected picture cannot be kept";
                return false;
            }
        }
        picture.image = image;
        picture.dpi = page.dpi;
        picture.source = file;
        return true;
    };
    ocr::PageEvents events;
    events.started = [&](int) {
        // Counting and posting under one lock keeps the counts in rising order, even when several
        // workers start a page at once.
        std::lock_guard guard(progressLock);
        PostPosition(++started, documentPages);
    };
    events.finished = [&](int, const ocr::PageOutcome& outcome) {
        // A failed page is not counted, so stage 3 is reached just when every page that was found
        // has been recognised.
        if (outcome.kind != ocr::PageOutcome::Kind::Recognised)
            return;
        std::lock_guard guard(progressLock);
        ++recognised;
        PostPosition(recognised, documentPages);
        PostText(recognising, recognised);
        if (recognised == documentPages) {
            // The last count is posted a second time because the messages above still carried
            // stage 2.
            g_nOcrStage = 3;
            PostPosition(recognised, documentPages);
            PostText(recognising, recognised);
        }
    };
    ocr::RecogniseOptions options;
    // The same switch governs the page correction in the loader and this option, so a task without
    // preprocessing gets neither.
    options.sauvola = autoPreprocess;
    options.whitelist = whitelist_;
    // The loader and the events refer to local variables of this function, so they must not be
    // used once the run has returned.
    const auto outcomes = pool_.Run(documentPages, load, options, events, cancel);
    if (cancelled()) {
        outcome_.cancelled = true;
        return true;
    }
    // Collects the recognised pages in document order without holes. One result per page found is
    // expected, at the same index as in pages.
    std::vector<OcrExportPage> done;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].kind == ocr::PageOutcome::Kind::Recognised) {
            pages[i].result = outcomes[i].page;
            // The page read better as it came: the PDF shows the page file itself.
            if (outcomes[i].uncorrected)
                pages[i].correctedPicture.clear();
            done.push_back(std::move(pages[i]));
            continue;
        }
        g_Log.WriteError("OCR page left out: %s (%s)", pages[i].picturePath.c_str(),
                         outcomes[i].error.c_str());
        WriteOcrTaskState(taskIndex, kTaskPagesMissed);
        // Adds to the files that were missing earlier, so the outcome has one number for both
        // kinds of loss.
        ++outcome_.pagesMissed;
    }
    if (done.empty())
        return Fail("no page of the task could be recognised");
    if (cancelled()) {
        outcome_.cancelled = true;
        return true;
    }

    OcrExportJob job;
    job.pages = std::move(done);
    job.target = task->OutputPath;
    job.exportType = type;
    job.paperWidth = task->PaperWidth;
    job.paperHeight = task->PaperHeight;
    job.rtfPageSynthesisMode = task->RtfPageSynthesisMode;
    job.pdfScenario = task->PdfScenario;
    job.pdfPaperSize = task->PdfPaperSize;
    job.xlsLayoutPreference = task->XlsLayoutPreference;
    job.glyphlessFont = engine_->DataFolder() / kGlyphlessFont;
    // Counts the pages that will be in the document; recognised pages alone are laid out and
    // exported.
    const int exportPages = static_cast<int>(job.pages.size());
    int laidOut = 0, exported = 0;
    bool analysing = false, exporting = false;
    const std::string analysingText = TranslateText("正在分析页面准备合成...");
    const std::string exportingText = TranslateText("正在导出文件...");
    // Moves to stage 6 at the first page written, before posting, so that the first message
    // already carries the new stage.
    const auto exportStep = [&] {
        if (!exporting) {
            exporting = true;
            g_nOcrStage = 6;
        }
        ++exported;
        PostPosition(exported, exportPages);
        PostText(exportingText, exported);
    };
    // Formats other than PDF report a layout phase before the writing; for PDF the run goes
    // straight from recognition to export.
    if (!pdf) {
        job.progress.layoutStarted = [&](int) {
            // Called for each page, but the switch to the layout phase is made at the first one
            // alone.
            if (analysing)
                return;
            analysing = true;
            g_nOcrStage = 4;
            Post(WM_OCR_PROGRESS_DONE, 0, {});
            ReportProgress(analysingText, 0, exportPages, false);
            PostPosition(0, exportPages);
        };
        job.progress.layoutDone = [&](int) {
            ++laidOut;
            PostPosition(laidOut, exportPages);
            PostText(analysingText, laidOut);
            // As after recognition, the full count is repeated so that it is also seen under the
            // new stage.
            if (laidOut == exportPages) {
                g_nOcrStage = 5;
                PostPosition(laidOut, exportPages);
                PostText(analysingText, laidOut);
            }
        };
        job.progress.pageWritten = [&](int) { exportStep(); };
    } else {
        job.progress.pageWritten = [&](int) { exportStep(); };
    }
    OcrExportResult written;
    // An exception from a writer becomes an ordinary export error; written keeps its initial
    // state, with the message added.
    try {
        written = WriteOcrExport(job);
    } catch (const std::exception& e) {
        written.error = e.what();
    }
    if (!written.written) {
        g_Log.WriteError("OCR: Export %s Failed! %s", ExportTypeInfo(type).logName, written.error.c_str());
        // Set before Fail, which leaves it alone, so the caller can tell a failed export from a
        // failed recognition.
        outcome_.exportFailed = true;
        return Fail("the file could not be written: " + written.error);
    }
    outcome_.fileWritten = true;
    return true;
}
