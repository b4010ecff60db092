// The engine over libtesseract 5: LSTM models only, automatic page segmentation with the spaces
// between words kept, progress and cancel through the engine's monitor record.
#include "ocr/Engine.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <system_error>

namespace ocr {
namespace {

namespace fs = std::filesystem;

// A page buffer of an A4 picture at 300 dpi with the engine's own copies of it (grey, binary,
// scaled), above the models themselves.
constexpr std::uint64_t kPageWorkingBytes = 96ull << 20;
// The models grow by about this factor once unpacked into the recogniser's networks.
constexpr std::uint64_t kModelExpansion = 4;

// What the two callbacks share for one page. It lives on the stack of Recognise and points at the
// caller's functions, so it is valid only during that call.
struct CancelState {
    const CancelFn* cancel = nullptr;
    const ProgressFn* progress = nullptr;
    // Starts at -1 so that a first report of 0 percent is passed on.
    int lastPercent = -1;
    bool cancelled = false;
};

// Called by the engine for every word it recognises; answering true stops the page.
bool CancelCallback(void* data, int /*words*/) {
    auto* state = static_cast<CancelState*>(data);
    // An empty function counts as no cancel. Once set, cancelled stays set, so Recognise can still
    // see after the engine returns that the page was stopped.
    if (state->cancel != nullptr && *state->cancel && (*state->cancel)())
        state->cancelled = true;
    return state->cancelled;
}

bool ProgressCallback(tesseract::ETEXT_DESC* monitor, int, int, int, int) {
    // The engine hands over only its monitor here, so the state is reached through cancel_this,
    // the same pointer CancelCallback gets.
    auto* state = static_cast<CancelState*>(monitor->cancel_this);
    // Repeated calls at the same percentage are dropped. Run passes an empty progress function,
    // which is skipped here.
    if (state->progress != nullptr && *state->progress && monitor->progress != state->lastPercent) {
        state->lastPercent = monitor->progress;
        (*state->progress)(monitor->progress);
    }
    return true;
}

Box BoxAt(const tesseract::PageIterator& it, tesseract::PageIteratorLevel level) {
    Box b;
    it.BoundingBox(level, &b.left, &b.top, &b.right, &b.bottom);
    return b;
}

std::string TextAt(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
    // GetUTF8Text returns an array made with new[] that the caller must free, hence the char[]
    // form of unique_ptr. A null result becomes an empty string.
    std::unique_ptr<char[]> text(it.GetUTF8Text(level));
    return text ? std::string(text.get()) : std::string();
}

class TesseractWorker final : public Worker {
public:
    bool Init(const fs::path& data, const WorkerSettings& settings, std::string* error) {
        // The two lists are parallel: the value at a position belongs to the name at the same
        // position, so add to both together.
        std::vector<std::string> names{"preserve_interword_spaces"};
        std::vector<std::string> values{"1"};
        if (!settings.debugFile.empty()) {
            // Messages the engine prints (resolution guesses, warnings) go to its log, not the terminal.
            names.emplace_back("debug_file");
            values.emplace_back(settings.debugFile.string());
        }
        const std::string path = data.string();
        // The final false lets parameters with "debug" in their name be set as well, which
        // debug_file needs. A result other than 0 means the models did not load.
        if (api_.Init(path.c_str(), settings.languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names,
                      &values, false) != 0) {
            if (error != nullptr)
                *error = "the recognition models " + settings.languages + " could not be loaded from " + path;
            return false;
        }
        // The library's own default takes the page for a single block of text; the automatic mode
        // finds the columns and blocks that Collect then walks.
        api_.SetPageSegMode(tesseract::PSM_AUTO);
        return true;
    }
    ~TesseractWorker() override { api_.End(); }

    Recognition Recognise(const Picture& picture, const RecogniseOptions& options, const ProgressFn& progress,
                          const CancelFn& cancel) override {
        Recognition r;
        // Copies the header, not the pixels. The steps below put new pixels into image and leave
        // the caller's picture as it was, as Run may use it for a second reading.
        cv::Mat image = picture.image;
        if (image.empty() || image.depth() != CV_8U ||
            (image.channels() != 1 && image.channels() != 3 && image.channels() != 4)) {
            // The status of a new Recognition is already Failed, so the error paths set only the
            // message.
            r.error = "the picture is empty or not 8-bit grey or colour";
            return r;
        }
        if (image.channels() != 1) {
            cv::Mat grey;
            cv::cvtColor(image, grey, image.channels() == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
            image = grey;
        }
        // A grey cut-out 1000 pixels wide from a page 2480 wide has a step of 2480 bytes; the
        // clone packs it to 1000, and the step given to SetImage follows.
        if (!image.isContinuous())
            image = image.clone();
        // Both variables are set for each page, even to their plain values, because the engine
        // keeps them: a whitelist from one page would otherwise still hold for the next.
        api_.SetVariable("thresholding_method", options.sauvola ? "2" : "0");
        api_.SetVariable("tessedit_char_whitelist", options.whitelist.c_str());
        api_.SetImage(image.data, image.cols, image.rows, 1, static_cast<int>(image.step));
        // Must come after SetImage. A resolution of 0 or less is replaced by 300.
        api_.SetSourceResolution(picture.dpi > 0 ? picture.dpi : 300);

        CancelState state;
        state.cancel = &cancel;
        state.progress = &progress;
        // The monitor holds plain pointers to state, so both must outlive the Recognize call.
        tesseract::ETEXT_DESC monitor;
        monitor.cancel = &CancelCallback;
        monitor.cancel_this = &state;
        monitor.progress_callback2 = &ProgressCallback;
        // Layout analysis runs before the first word: a cancel that came meanwhile is seen here.
        if (CancelCallback(&state, 0)) {
            api_.Clear();
            r.status = Status::Cancelled;
            return r;
        }
        const int rc = api_.Recognize(&monitor);
        // Tested before rc, so a stopped page is reported as Cancelled and not as Failed, whatever
        // the engine returned.
        if (state.cancelled) {
            api_.Clear();
            r.status = Status::Cancelled;
            return r;
        }
        if (rc != 0) {
            api_.Clear();
            r.error = "the engine could not recognise the page";
            return r;
        }
        r.page.width = image.cols;
        r.page.height = image.rows;
        r.page.dpi = picture.dpi;
        // Must run before Clear, which drops the results the iterator reads. Collect copies texts
        // and boxes, so the page does not depend on the engine afterwards.
        Collect(r.page);
        api_.Clear();
        r.status = Status::Ok;
        return r;
    }

private:
    // Turns the engine's flat run of words into the tree of blocks, paragraphs and lines. Each
    // word opens the levels it begins and is then added to the last line of the last paragraph of
    // the last block.
    void Collect(PageResult& page) {
        std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
        if (!it || it->Empty(tesseract::RIL_WORD))
            return;
        using tesseract::RIL_BLOCK;
        using tesseract::RIL_PARA;
        using tesseract::RIL_TEXTLINE;
        using tesseract::RIL_WORD;
        do {
            // In a do-while loop continue goes to the condition, so the iterator still moves on.
            if (it->Empty(RIL_WORD))
                continue;
            // The test for an empty list opens a block even when the first word kept is not at the
            // start of one, so back() has an element to return. Paragraphs and lines do the same.
            if (page.blocks.empty() || it->IsAtBeginningOf(RIL_BLOCK)) {
                page.blocks.emplace_back();
                page.blocks.back().box = BoxAt(*it, RIL_BLOCK);
            }
            Block& block = page.blocks.back();
            if (block.paragraphs.empty() || it->IsAtBeginningOf(RIL_PARA)) {
                block.paragraphs.emplace_back();
                block.paragraphs.back().box = BoxAt(*it, RIL_PARA);
                block.paragraphs.back().rightToLeft = !it->ParagraphIsLtr();
            }
            Paragraph& paragraph = block.paragraphs.back();
            if (paragraph.lines.empty() || it->IsAtBeginningOf(RIL_TEXTLINE)) {
                paragraph.lines.emplace_back();
                Line& line = paragraph.lines.back();
                line.box = BoxAt(*it, RIL_TEXTLINE);
                float height = 0, descenders = 0, ascenders = 0;
                it->RowAttributes(&height, &descenders, &ascenders);
                line.height = height + ascenders;
                // The engine gives descenders as a negative offset from the baseline: -6 is stored
                // as 6.
                line.descent = -descenders;
                // Written as a negation so that a NaN also falls back to the height of the box.
                if (!(line.height > 0))
                    line.height = static_cast<float>(line.box.Height());
            }
            Word word;
            word.text = TextAt(*it, RIL_WORD);
            // Checked only after the levels are opened: an empty word at the start of a line still
            // opens it, and the words after it land in the right line.
            if (word.text.empty())
                continue;
            word.box = BoxAt(*it, RIL_WORD);
            word.confidence = it->Confidence(RIL_WORD);
            paragraph.lines.back().words.push_back(std::move(word));
        } while (it->Next(RIL_WORD));
        // Lines or paragraphs that held only empty words are dropped.
        for (Block& block : page.blocks) {
            // Goes from the inside out, as a paragraph is known to be empty only once its lines
            // are removed, and a block only once its paragraphs are.
            for (Paragraph& paragraph : block.paragraphs)
                std::erase_if(paragraph.lines, [](const Line& l) { return l.words.empty(); });
            std::erase_if(block.paragraphs, [](const Paragraph& p) { return p.lines.empty(); });
        }
        std::erase_if(page.blocks, [](const Block& b) { return b.paragraphs.empty(); });
    }

    // Holds the loaded models and the state of the current page, so two threads must not call
    // Recognise on one worker.
    tesseract::TessBaseAPI api_;
};

class TesseractEngine final : public Engine {
public:
    explicit TesseractEngine(fs::path data) : data_(std::move(data)) {}

    std::string Version() const override { return tesseract::TessBaseAPI::Version(); }
    fs::path DataFolder() const override { return data_; }

    bool HasModel(const std::string& code) const override {
        std::error_code ec;
        // A code with a slash is refused, so only files directly in the data folder count. With ec
        // a file system error gives false and does not throw.
        return !code.empty() && code.find('/') == std::string::npos &&
               fs::is_regular_file(data_ / (code + ".traineddata"), ec);
    }

    std::uint64_t WorkerMemoryBytes(const std::string& languages) const override {
        std::uint64_t models = 0;
        std::stringstream parts(languages);
        std::string code;
        while (std::getline(parts, code, '+')) {
            std::error_code ec;
            const auto size = fs::file_size(data_ / (code + ".traineddata"), ec);
            // On an error file_size returns the largest value of its type, so it must not be
            // added; a model that is missing counts as nothing.
            if (!ec)
                models += size;
        }
        // Models of 4 and 2 MiB give 6 * 4 + 96 = 120 MiB per worker.
        return models * kModelExpansion + kPageWorkingBytes;
    }

    // WorkerPool::Start calls this from several threads at once; it only reads data_, and each
    // call makes its own worker.
    std::unique_ptr<Worker> NewWorker(const WorkerSettings& settings, std::string* error) override {
        auto worker = std::make_unique<TesseractWorker>();
        if (!worker->Init(data_, settings, error))
            return nullptr;
        return worker;
    }

private:
    fs::path data_;
};

} // namespace

fs::path DefaultDataFolder() {
    // A variable that is set but empty counts as unset.
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != '\0')
        return prefix;
    return "/usr/share/tesseract-ocr/5/tessdata";
}

bool IsSupportedVersion(const std::string& version) {
    // The dot is part of the test: "5.3.0" passes, while "50.1" and a bare "5" do not.
    return version.size() >= 2 && version[0] == '5' && version[1] == '.';
}

std::unique_ptr<Engine> CreateTesseractEngine() {
    // The environment is read once, here; a later change of TESSDATA_PREFIX does not move an
    // existing engine.
    return std::make_unique<TesseractEngine>(DefaultDataFolder());
}

} // namespace ocr
