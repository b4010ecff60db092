/*
 * Plays back scripted recognition results, so the layers above can be tested without a real
 * recogniser. A test fills in pages, models and failures through the setters; a worker made by the
 * engine then passes each picture to Script, which finds the page by file name, waits out its
 * delay and builds words, lines, paragraphs and one block with computed boxes. The scripts and
 * strings are shared between threads under one mutex, while the counters and the worker settings
 * are atomics read without it. Workers keep a reference to the engine, so it must outlive them.
 */
#include "ocr/testing/FakeEngine.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ocr::testing {
namespace {

class FakeWorker final : public Worker {
public:
    explicit FakeWorker(FakeEngine& engine) : engine_(engine) {}
    Recognition Recognise(const Picture& picture, const RecogniseOptions&, const ProgressFn& progress,
                          const CancelFn& cancel) override {
        // The recognition options play no part, and progress is reported once, as 100, for a page
        // that succeeded.
        Recognition r = engine_.Script(picture, cancel);
        if (progress && r.status == Status::Ok)
            progress(100);
        return r;
    }

private:
    FakeEngine& engine_;
};

} // namespace

FakeEngine::FakeEngine() = default;

void FakeEngine::SetPage(const std::string& fileName, FakePage page) {
    std::lock_guard guard(lock_);
    pages_[fileName] = std::move(page);
}

void FakeEngine::SetDefaultPage(FakePage page) {
    std::lock_guard guard(lock_);
    defaultPage_ = std::move(page);
}

void FakeEngine::SetModels(std::set<std::string> codes) {
    // Replaces the whole set: after a call with only "deu", the initial "eng" is gone.
    std::lock_guard guard(lock_);
    models_ = std::move(codes);
}

void FakeEngine::SetVersion(std::string version) {
    std::lock_guard guard(lock_);
    version_ = std::move(version);
}

std::vector<std::string> FakeEngine::LanguagesStarted() const {
    std::lock_guard guard(lock_);
    return languagesStarted_;
}

std::string FakeEngine::Version() const {
    std::lock_guard guard(lock_);
    return version_;
}

bool FakeEngine::HasModel(const std::string& code) const {
    std::lock_guard guard(lock_);
    return models_.count(code) != 0;
}

std::unique_ptr<Worker> FakeEngine::NewWorker(const WorkerSettings& settings, std::string* error) {
    // Refused before anything is recorded, so a failed start shows up in neither LanguagesStarted
    // nor WorkersMade. The models are not consulted here.
    if (workerFailure_) {
        if (error != nullptr)
            *error = "the fake engine refuses to start";
        return nullptr;
    }
    {
        std::lock_guard guard(lock_);
        languagesStarted_.push_back(settings.languages);
    }
    ++workersMade_;
    return std::make_unique<FakeWorker>(*this);
}

Recognition FakeEngine::Script(const Picture& picture, const CancelFn& cancel) {
    FakePage page;
    {
        // The script is copied under the lock and played without it, so pages on several workers
        // wait out their delays side by side, and a later SetPage does not change a page in
        // progress.
        std::lock_guard guard(lock_);
        const std::string name = std::filesystem::path(picture.source).filename().string();
        const auto found = pages_.find(name);
        page = found != pages_.end() ? found->second : defaultPage_;
    }
    Recognition r;
    const auto until = std::chrono::steady_clock::now() + page.delay;
    // The body runs at least once, so cancel is asked even with no delay, and a cancel wins over a
    // scripted exception or failure. With a delay it is asked again about every 2 ms.
    do {
        if (cancel && cancel()) {
            r.status = Status::Cancelled;
            return r;
        }
        if (page.delay.count() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < until);
    if (page.exception)
        throw std::runtime_error("the fake engine threw on this page");
    if (page.fail) {
        r.error = "the fake engine failed on this page";
        return r;
    }
    // A picture without pixels gets a fixed size, so tests may supply just a source name.
    r.page.width = picture.image.empty() ? 2480 : picture.image.cols;
    r.page.height = picture.image.empty() ? 3508 : picture.image.rows;
    r.page.dpi = picture.dpi;
    int y = 100;
    Block block;
    for (const auto& lines : page.paragraphs) {
        Paragraph paragraph;
        paragraph.rightToLeft = page.rightToLeft;
        for (const auto& text : lines) {
            Line line;
            line.height = 30;
            line.descent = 8;
            std::stringstream words(text);
            std::string w;
            std::vector<std::string> split;
            while (words >> w)
                split.push_back(w);
            int x = page.rightToLeft ? r.page.width - 100 : 100;
            for (const auto& s : split) {
                // Width counts bytes: "fake page" gives boxes from 100 to 180 and from 200 to 280,
                // with a gap of 20. Right to left, x is the word's right edge and moves down
                // instead.
                const int width = 20 * static_cast<int>(s.size());
                Word word;
                word.text = s;
                word.confidence =
                    picture.image.cols > picture.image.rows ? page.landscapeConfidence : page.confidence;
                word.box = page.rightToLeft ? Box{x - width, y, x, y + 40} : Box{x, y, x + width, y + 40};
                x += page.rightToLeft ? -(width + 20) : width + 20;
                line.words.push_back(word);
            }
            if (!line.words.empty()) {
                line.box = line.words.front().box;
                for (const auto& word : line.words) {
                    line.box.left = std::min(line.box.left, word.box.left);
                    line.box.right = std::max(line.box.right, word.box.right);
                }
                paragraph.lines.push_back(line);
            }
            // A blank line adds no Line but still takes its 60 pixels. With the 40 after each
            // paragraph, a second paragraph following a single line starts at 200.
            y += 60;
        }
        if (!paragraph.lines.empty()) {
            // The top needs no minimum, since y only grows and the first line is the highest.
            paragraph.box = paragraph.lines.front().box;
            for (const auto& l : paragraph.lines) {
                paragraph.box.left = std::min(paragraph.box.left, l.box.left);
                paragraph.box.right = std::max(paragraph.box.right, l.box.right);
                paragraph.box.bottom = std::max(paragraph.box.bottom, l.box.bottom);
            }
            block.paragraphs.push_back(paragraph);
        }
        y += 40;
    }
    if (!block.paragraphs.empty()) {
        block.box = block.paragraphs.front().box;
        for (const auto& p : block.paragraphs) {
            block.box.left = std::min(block.box.left, p.box.left);
            block.box.right = std::max(block.box.right, p.box.right);
            block.box.bottom = std::max(block.box.bottom, p.box.bottom);
        }
        r.page.blocks.push_back(block);
    }
    // Cancelled, throwing and failing pages have left by now, so only successes count; a page
    // without words is one of them, with no blocks.
    ++pagesRecognised_;
    r.status = Status::Ok;
    return r;
}

} // namespace ocr::testing
