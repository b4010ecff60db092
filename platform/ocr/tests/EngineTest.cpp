// The engine layer over the real recogniser on small synthetic pages, and the page pool over the
// scripted engine.
#include "ocr/Engine.h"
#include "ocr/testing/FakeEngine.h"

#include "booksim/SceneRenderer.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A small flat English page: a few lines in one column, quick to recognise.
booksim::FlatPageScan SmallPage(std::uint64_t seed, const std::string& language = "eng") {
    booksim::ensureGuiApplication();
    booksim::SceneOptions o;
    o.seed = seed;
    o.kind = booksim::SceneKind::FlatSheet;
    o.figures = false;
    o.language = language;
    o.noiseSigma = 1.0;
    // The 300 is the resolution, which the first test expects to find again as the recognised
    // page's dpi.
    return booksim::renderFlatPage(o, 300, {90, 60});
}

// Reduces a text to its distinct words, without case, full stops or commas, so that two texts can
// be compared whatever their line breaks: "The end, the End." gives just "the" and "end". A token
// made only of those marks is dropped.
std::set<std::string> WordsOf(const std::string& text) {
    std::set<std::string> words;
    std::stringstream s(text);
    std::string w;
    while (s >> w) {
        std::erase_if(w, [](char c) { return c == '.' || c == ','; });
        // The cast to unsigned char matters for bytes above 127: where char is signed they would
        // be negative, which std::tolower does not accept.
        for (char& c : w)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!w.empty())
            words.insert(w);
    }
    return words;
}

// The names of the process's threads, one per thread.
std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        // A thread may end between the listing and this read; its name is then empty, but it still
        // counts as one entry.
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& n : names)
        text += (text.empty() ? "" : ", ") + n;
    return text;
}

TEST(TesseractEngine, FindsTheWordsOfAPageWithTheirBoxesInReadingOrder) {
    auto engine = ocr::CreateTesseractEngine();
    // Asserted rather than expected: with a wrong version or no English model, the checks that
    // follow would say nothing about the engine.
    ASSERT_TRUE(ocr::IsSupportedVersion(engine->Version())) << engine->Version();
    ASSERT_TRUE(engine->HasModel("eng"));
    std::string error;
    auto worker = engine->NewWorker({"eng", {}}, &error);
    ASSERT_TRUE(worker) << error;
    const auto page = SmallPage(3);
    ocr::Recognition r = worker->Recognise({page.image, page.dpi, "page", {}}, {}, {}, {});
    ASSERT_EQ(r.status, ocr::Status::Ok) << r.error;
    EXPECT_EQ(r.page.width, page.image.cols);
    EXPECT_EQ(r.page.dpi, 300);

    // Each line is added with a newline, so its last word cannot run into the first word of the
    // next line.
    std::string truth, found;
    for (const auto& line : page.truth.textLines)
        truth += line.text + "\n";
    int lines = 0;
    // Starts below any real top, so the first line passes. After that a line may begin up to 5
    // pixels above the one before: following a top of 200, 196 passes and 190 does not.
    int previousTop = -1;
    for (const auto& block : r.page.blocks)
        for (const auto& paragraph : block.paragraphs) {
            EXPECT_FALSE(paragraph.rightToLeft);
            for (const auto& line : paragraph.lines) {
                ++lines;
                EXPECT_GT(line.height, 5.0f);
                EXPECT_GE(line.box.top, previousTop - 5) << "lines out of reading order";
                previousTop = line.box.top;
                found += ocr::LineText(line) + "\n";
                for (const auto& word : line.words) {
                    EXPECT_FALSE(word.box.Empty());
                    EXPECT_GE(word.box.left, line.box.left);
                    EXPECT_LE(word.box.right, line.box.right);
                    EXPECT_GE(word.confidence, 0.0f);
                }
            }
        }
    // One line of the truth may be lost or merged into another without failing the test.
    EXPECT_GE(lines, static_cast<int>(page.truth.textLines.size()) - 1);
    const auto want = WordsOf(truth);
    const auto got = WordsOf(found);
    int hits = 0;
    // Counts distinct true words that were found; extra words in the result cost nothing. The
    // bound rounds down: of 37 words, 37 * 9 / 10 = 33 must be there, so four may be misread.
    for (const auto& w : want)
        hits += got.count(w) != 0 ? 1 : 0;
    EXPECT_GE(hits, static_cast<int>(want.size() * 9 / 10)) << "truth:\n" << truth << "found:\n" << found;
}

TEST(TesseractEngine, ACancelStopsInsideThePage) {
    auto engine = ocr::CreateTesseractEngine();
    std::string error;
    auto worker = engine->NewWorker({"eng", {}}, &error);
    ASSERT_TRUE(worker) << error;
    const auto page = SmallPage(4);
    // The first question comes before the engine starts; the later ones come from inside the page.
    std::atomic<int> asked{0};
    // Answers no three times and yes from the fourth question on, so the cancel lands after
    // recognition has begun and not at the opening question.
    const ocr::CancelFn cancel = [&] { return ++asked > 3; };
    const ocr::Recognition r = worker->Recognise({page.image, page.dpi, "page", {}}, {}, {}, cancel);
    EXPECT_EQ(r.status, ocr::Status::Cancelled);
    // More than three questions show that the engine kept asking while it worked; a worker that
    // asked just once at the start would fail here.
    EXPECT_GT(asked.load(), 3);
    EXPECT_TRUE(r.page.blocks.empty());
    // The worker recognises the next page normally.
    const ocr::Recognition again = worker->Recognise({page.image, page.dpi, "page", {}}, {}, {}, {});
    EXPECT_EQ(again.status, ocr::Status::Ok);
    EXPECT_FALSE(again.page.blocks.empty());
}

TEST(TesseractEngine, MissingModelsAreListedWithTheirPackagesAndRefuseAWorker) {
    auto engine = ocr::CreateTesseractEngine();
    // Five codes with repeats: "eng" is present, and the other two are each reported once, in the
    // order they first appear.
    const auto missing = ocr::CheckData(*engine, "eng+zz_nomodel+eng+zz_nomodel+yy");
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0].code, "zz_nomodel");
    // The package name is not the code as written: the underscore becomes a hyphen.
    EXPECT_EQ(missing[0].package, "tesseract-ocr-zz-nomodel");
    EXPECT_EQ(missing[1].code, "yy");
    EXPECT_TRUE(ocr::CheckData(*engine, "eng").empty());
    // A code is a name and not a path, so one that climbs out of the data folder counts as no
    // model even if a file lies there.
    EXPECT_FALSE(engine->HasModel("../eng"));
    std::string error;
    EXPECT_FALSE(engine->NewWorker({"zz_nomodel", {}}, &error));
    // The reason has to name the missing model, so whoever reads it knows which one to install.
    EXPECT_NE(error.find("zz_nomodel"), std::string::npos);
}

TEST(TesseractEngine, WorkersRunWithoutThreadsOfTheirOwn) {
    // The test program set the OpenMP limit before the recogniser loaded.
    ASSERT_NE(std::getenv("OMP_THREAD_LIMIT"), nullptr);
    EXPECT_STREQ(std::getenv("OMP_THREAD_LIMIT"), "1");
    auto engine = ocr::CreateTesseractEngine();
    ocr::WorkerPool pool;
    std::string error;
    ASSERT_TRUE(pool.Start(*engine, {"eng", {}}, 2, &error)) << error;
    const std::vector<booksim::FlatPageScan> pages{SmallPage(5), SmallPage(6)};
    // The page preparation's picture operations share OpenCV's pool, which may add threads at any of
    // its uses: keep it to the calling thread while counting, so only the recogniser's own would show.
    const int openCvThreads = cv::getNumThreads();
    cv::setNumThreads(1);
    // Puts OpenCV's thread count back when the test is left, including by a failed assertion,
    // since the setting is global and would carry over into later tests of the same program.
    const struct RestoreOpenCvThreads {
        int n;
        ~RestoreOpenCvThreads() { cv::setNumThreads(n); }
    } restore{openCvThreads};
    // Taken once the pool has started, so threads that exist by then belong to the baseline. With
    // 5 names here, the last check allows the sampler to see at most 8.
    const std::vector<std::string> before = ThreadNames();
    std::atomic<bool> done{false};
    std::vector<std::string> most; // the sampler's, read after it is joined
    std::jthread sampler([&] {
        while (!done) {
            // Keeps the fullest sample, names included, so a failure can show which threads were
            // added. A thread that lives for less than the 2 ms between two samples can slip
            // through.
            std::vector<std::string> now = ThreadNames();
            if (now.size() > most.size())
                most = std::move(now);
            std::this_thread::sleep_for(2ms);
        }
    });
    // Run returns once the pages are finished, so the sampler watches the whole recognition. The
    // loader hands out the pages rendered above, so no rendering falls into the measured time.
    const auto outcomes = pool.Run(2,
                                   [&](int i, ocr::Picture& p, std::string&) {
                                       p = {pages[static_cast<std::size_t>(i)].image, 300, "page", {}};
                                       return true;
                                   },
                                   {}, {}, {});
    // Must come before the join: the sampler's loop watches this flag and not a stop token, so
    // joining first would wait forever.
    done = true;
    sampler.join();
    // Without this check, a run whose pages all failed early would pass the thread count for the
    // wrong reason.
    for (const auto& o : outcomes)
        EXPECT_EQ(o.kind, ocr::PageOutcome::Kind::Recognised) << o.error;
    // The sampler itself and the two page threads; nothing of the recogniser's own.
    EXPECT_LE(most.size(), before.size() + 3) << "before: " << Joined(before) << "\nmost: " << Joined(most);
}

TEST(EngineData, DebianPackagesOfModels) {
    const std::pair<const char*, const char*> cases[] = {{"eng", "tesseract-ocr-eng"},
                                                         {"chi_sim", "tesseract-ocr-chi-sim"},
                                                         {"srp_latn", "tesseract-ocr-srp-latn"},
                                                         {"uzb_cyrl", "tesseract-ocr-uzb-cyrl"}};
    for (const auto& [code, package] : cases)
        EXPECT_EQ(ocr::DebianPackageOf(code), package) << code;
    EXPECT_TRUE(ocr::IsSupportedVersion("5.3.0"));
    EXPECT_FALSE(ocr::IsSupportedVersion("4.1.1"));
    // "50" begins with a 5 and is still refused, so a check of the first character alone would not
    // do.
    EXPECT_FALSE(ocr::IsSupportedVersion("50"));
}

TEST(WorkerCount, CoresPagesAndHalfTheAvailableMemory) {
    struct Case {
        int cores, pages;
        std::uint64_t perWorker, available;
        int want;
    };
    // The least of cores, pages and what half the memory holds, but at least one. In the third row
    // half of 500 MB is 250 MB, which holds two workers of 100 MB. In the last row both the pages
    // and the memory come to nought, and the answer is still 1.
    const Case cases[] = {
        {8, 50, 100, 0, 8},                 // memory unknown: one per core
        {8, 3, 100, 1u << 30, 3},           // no more than pages
        {8, 50, 100u << 20, 500u << 20, 2}, // half of 500 MB holds two of 100 MB
        {8, 50, 1u << 30, 1u << 20, 1},     // never none
        {1, 0, 1, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ocr::ChooseWorkerCount(c.cores, c.pages, c.perWorker, c.available), c.want)
            << c.cores << " cores, " << c.pages << " pages";
    // The real figure depends on the machine, so it can only be checked against 0, the value that
    // stands for unknown memory in the first row above.
    EXPECT_GT(ocr::MemAvailableBytes(), 0u);
}

// Pages for the scripted engine: they carry a source name and no pixels, which is enough for its
// lookup. Page 2 fails to load in each test that uses this loader and gets far enough to reach it.
ocr::PageLoader NamedPages() {
    return [](int i, ocr::Picture& p, std::string& error) {
        if (i == 2) {
            error = "cannot be read";
            return false;
        }
        p.source = "page" + std::to_string(i) + ".jpg";
        return true;
    };
}

TEST(WorkerPool, KeepsPageOrderAcrossWorkersAndMarksWhatFailed) {
    ocr::testing::FakeEngine engine;
    for (int i = 0; i < 6; ++i) {
        ocr::testing::FakePage page;
        page.paragraphs = {{"page " + std::to_string(i)}};
        // The delays run from 30 ms for page 0 down to 5 ms for page 5, so outcomes stored in
        // order of completion would come out shuffled.
        page.delay = std::chrono::milliseconds((6 - i) * 5); // later pages finish first
        page.fail = i == 4;
        page.exception = i == 5;
        engine.SetPage("page" + std::to_string(i) + ".jpg", page);
    }
    ocr::WorkerPool pool;
    std::string error;
    ASSERT_TRUE(pool.Start(engine, {"eng", {}}, 3, &error)) << error;
    EXPECT_EQ(pool.Size(), 3);
    EXPECT_EQ(engine.WorkersMade(), 3);
    // Atomic, so the counts hold whichever threads the hooks are called on.
    std::atomic<int> started{0}, finished{0};
    const auto outcomes =
        pool.Run(6, NamedPages(), {},
                 {[&](int) { ++started; }, [&](int, const ocr::PageOutcome&) { ++finished; }}, {});
    ASSERT_EQ(outcomes.size(), 6u);
    // Six of each: the page that cannot be read and the two that fail are also announced as
    // started and finished.
    EXPECT_EQ(started.load(), 6);
    EXPECT_EQ(finished.load(), 6);
    for (int i : {0, 1, 3}) {
        // Asserted, because the next line indexes into blocks, paragraphs and lines that only a
        // recognised page has.
        ASSERT_EQ(outcomes[i].kind, ocr::PageOutcome::Kind::Recognised) << i;
        EXPECT_EQ(ocr::LineText(outcomes[i].page.blocks[0].paragraphs[0].lines[0]),
                  "page " + std::to_string(i));
    }
    EXPECT_EQ(outcomes[2].kind, ocr::PageOutcome::Kind::Unreadable);
    EXPECT_EQ(outcomes[2].error, "cannot be read");
    EXPECT_EQ(outcomes[4].kind, ocr::PageOutcome::Kind::Failed);
    // The exception must not escape the pool: it becomes a failed outcome like page 4's, carrying
    // the exception's own text as its error.
    EXPECT_EQ(outcomes[5].kind, ocr::PageOutcome::Kind::Failed);
    EXPECT_EQ(outcomes[5].error, "the fake engine threw on this page");
}

TEST(WorkerPool, ACancelStopsRunningPagesAndLeavesTheRestNotRun) {
    ocr::testing::FakeEngine engine;
    ocr::testing::FakePage slow;
    // Five seconds against the limit of one below: the run can be that quick only if the cancel
    // gets through to pages already being recognised.
    slow.delay = 5s;
    engine.SetDefaultPage(slow);
    ocr::WorkerPool pool;
    ASSERT_TRUE(pool.Start(engine, {"eng", {}}, 2, nullptr));
    std::atomic<bool> cancel{false};
    std::jthread canceller([&] {
        std::this_thread::sleep_for(50ms);
        cancel = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    const auto outcomes = pool.Run(10, NamedPages(), {}, {}, [&] { return cancel.load(); });
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    int cancelled = 0, notRun = 0;
    for (const auto& o : outcomes) {
        cancelled += o.kind == ocr::PageOutcome::Kind::Cancelled ? 1 : 0;
        notRun += o.kind == ocr::PageOutcome::Kind::NotRun ? 1 : 0;
    }
    // At 50 ms the two workers are still inside pages 0 and 1, so these two are cancelled and the
    // other eight are never taken. Page 2 is among those, which is why its loading error does not
    // appear.
    EXPECT_EQ(cancelled, 2);
    EXPECT_EQ(notRun, 8);
}

TEST(WorkerPool, APoorlyReadingCorrectionIsReadAgainAsThePageCame) {
    ocr::testing::FakeEngine engine;
    ocr::testing::FakePage page;
    page.landscapeConfidence = 20; // the turned (landscape) picture reads poorly
    engine.SetDefaultPage(page);
    ocr::WorkerPool pool;
    ASSERT_TRUE(pool.Start(engine, {"eng", {}}, 1, nullptr));
    for (const bool wrongTurn : {true, false}) {
        const auto outcomes =
            pool.Run(1,
                     [&](int, ocr::Picture& p, std::string&) {
                         p.uncorrected = cv::Mat(300, 200, CV_8UC1, cv::Scalar(255));
                         // cv::Mat takes rows before columns: the wrong turn is 300 wide and 200
                         // high, so the engine gives it the landscape confidence of 20, while the
                         // page as it came is 200 wide and reads at 95.
                         p.image = wrongTurn ? cv::Mat(200, 300, CV_8UC1, cv::Scalar(255)) : p.uncorrected;
                         return true;
                     },
                     {}, {}, {});
        // The flag says which picture the result came from. In the second round the picture
        // already is the one that came, so there is nothing to fall back to and the flag stays
        // false.
        EXPECT_EQ(outcomes[0].uncorrected, wrongTurn);
        EXPECT_FLOAT_EQ(ocr::MeanConfidence(outcomes[0].page), 95.0f);
        EXPECT_EQ(outcomes[0].page.width, 200);
    }
    // Two readings in the first round, the poor one and its repeat, and one in the second: a good
    // reading must not be repeated.
    EXPECT_EQ(engine.PagesRecognised(), 3);
}

TEST(WorkerPool, AWorkerThatCannotStartLeavesNoneRunning) {
    ocr::testing::FakeEngine engine;
    engine.SetWorkerFailure(true);
    ocr::WorkerPool pool;
    std::string error;
    // The refusal's text has to travel from the engine through the pool to the caller, unchanged.
    EXPECT_FALSE(pool.Start(engine, {"eng", {}}, 3, &error));
    EXPECT_EQ(pool.Size(), 0);
    EXPECT_EQ(error, "the fake engine refuses to start");
}

} // namespace
