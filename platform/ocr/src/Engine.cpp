// The shared parts of the engine layer: the data check, the worker count, the page pool.
#include "ocr/Engine.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ocr {
namespace {

// Decodes the code point at text[i] and moves i past it; invalid bytes count as themselves.
char32_t NextCodePoint(const std::string& text, std::size_t& i) {
    // The bytes are read as unsigned, since where char is signed a lead byte such as 0xE4 would be
    // negative and fail the comparisons below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    // The lead byte tells how many continuation bytes follow. For E4 B8 AD that is 2: cp starts as
    // 4, becomes 0x138 and then 0x4E2D.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
    ++i;
    // A sequence cut short ends at the end of the text or at the first byte that is no
    // continuation, and i stays on that byte for the next call. As i has already moved by one, a
    // loop over the text still comes to its end.
    while (extra-- > 0 && i < text.size() && (byte(i) & 0xC0) == 0x80)
        cp = (cp << 6) | (byte(i++) & 0x3F);
    return cp;
}

// The ranges hold punctuation as well as characters: the full stop U+3002 lies in the first one,
// so a word that ends with it still joins the next CJK word without a space.
bool IsCjk(char32_t cp) {
    return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFF00 && cp <= 0xFFEF) ||
           (cp >= 0x20000 && cp <= 0x2FA1F);
}

char32_t FirstCodePoint(const std::string& text) {
    std::size_t i = 0;
    return text.empty() ? 0 : NextCodePoint(text, i);
}

// Decodes from the front, because the last byte alone does not show where its character starts.
char32_t LastCodePoint(const std::string& text) {
    char32_t last = 0;
    for (std::size_t i = 0; i < text.size();)
        last = NextCodePoint(text, i);
    return last;
}

} // namespace

std::string LineText(const Line& line) {
    std::string text;
    for (std::size_t i = 0; i < line.words.size(); ++i) {
        const std::string& word = line.words[i].text;
        // The space is left out only when both sides of the gap are CJK. An empty word gives code
        // point 0, which is not CJK, so it gets a space.
        if (i > 0 && !(IsCjk(LastCodePoint(line.words[i - 1].text)) && IsCjk(FirstCodePoint(word))))
            text += ' ';
        text += word;
    }
    return text;
}

float MeanConfidence(const PageResult& page) {
    double weighted = 0, characters = 0;
    for (const auto& block : page.blocks)
        for (const auto& paragraph : block.paragraphs)
            for (const auto& line : paragraph.lines)
                for (const auto& word : line.words) {
                    weighted += static_cast<double>(word.confidence) * word.text.size();
                    characters += static_cast<double>(word.text.size());
                }
    // A page without words counts as 0, which is below kDoubtfulConfidence, so in Run a corrected
    // page that yielded nothing is also read again.
    return characters > 0 ? static_cast<float>(weighted / characters) : 0.0f;
}

// As an example, "chi_sim" becomes "tesseract-ocr-chi-sim".
std::string DebianPackageOf(const std::string& code) {
    std::string package = "tesseract-ocr-";
    for (char c : code)
        package += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return package;
}

std::vector<MissingModel> CheckData(const Engine& engine, const std::string& languages) {
    std::vector<MissingModel> missing;
    std::stringstream parts(languages);
    std::string code;
    while (std::getline(parts, code, '+')) {
        // Doubled or leading plus signs give empty codes, as in "eng++deu"; they are skipped and
        // not reported as missing.
        if (code.empty() || engine.HasModel(code))
            continue;
        const bool seen = std::any_of(missing.begin(), missing.end(),
                                      [&](const MissingModel& m) { return m.code == code; });
        if (!seen)
            missing.push_back({code, DebianPackageOf(code)});
    }
    return missing;
}

std::uint64_t MemAvailableBytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t value = 0;
    std::string unit;
    // Reads key, number and unit at a time. When the file cannot be opened or a read fails, the
    // loop ends and the result is 0, which ChooseWorkerCount takes as unknown.
    while (meminfo >> key >> value >> unit) {
        // The kernel gives the figure in kB, meaning units of 1024 bytes.
        if (key == "MemAvailable:")
            return value * 1024;
    }
    return 0;
}

int ChooseWorkerCount(int cores, int pages, std::uint64_t perWorker, std::uint64_t available) {
    int count = std::max(1, std::min(cores, pages));
    if (available > 0 && perWorker > 0) {
        // With 8 cores, 20 pages, 500 MiB per worker and 4096 MiB available, half is 2048 MiB,
        // which fits 4 workers, so 4 start and not 8.
        const std::uint64_t fit = available / 2 / perWorker;
        // The minimum is taken in 64 bits before the cast, so a very large fit cannot overflow
        // int.
        count = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), fit));
    }
    // When not even one worker fits in the half, fit is 0 and the document still gets one worker.
    return std::max(1, count);
}

WorkerPool::~WorkerPool() {
    Stop();
}

bool WorkerPool::Start(Engine& engine, const WorkerSettings& settings, int count, std::string* error) {
    // The old workers go first, so their models are not held beside the new ones, and a failed
    // start leaves the pool empty.
    Stop();
    // Each worker loads its models on a thread of its own: a start costs one load, not count loads.
    std::vector<std::unique_ptr<Worker>> made(static_cast<std::size_t>(std::max(1, count)));
    // One slot per thread lets the starters write without a lock.
    std::vector<std::string> errors(made.size());
    {
        // The closing brace joins the threads, so made and errors are complete before they are
        // read below.
        std::vector<std::jthread> starters;
        for (std::size_t i = 0; i < made.size(); ++i)
            starters.emplace_back([&, i] { made[i] = engine.NewWorker(settings, &errors[i]); });
    }
    for (std::size_t i = 0; i < made.size(); ++i) {
        // The first failure in worker order is the one reported. Returning here destroys the
        // workers that did start, as they are still owned by made.
        if (!made[i]) {
            if (error != nullptr)
                *error = errors[i].empty() ? "the engine could not be started" : errors[i];
            return false;
        }
    }
    workers_ = std::move(made);
    return true;
}

void WorkerPool::Stop() {
    workers_.clear();
}

std::vector<PageOutcome> WorkerPool::Run(int count, const PageLoader& load, const RecogniseOptions& options,
                                         const PageEvents& events, const CancelFn& cancel) {
    // Sized once and not changed after, so the references the threads take into it stay valid.
    // Without workers the pages are returned as NotRun.
    std::vector<PageOutcome> outcomes(static_cast<std::size_t>(std::max(0, count)));
    if (count <= 0 || workers_.empty())
        return outcomes;
    std::atomic<int> next{0};
    const auto cancelled = [&] { return cancel && cancel(); };
    const auto work = [&](Worker& worker) {
        for (;;) {
            // Asked before an index is taken, so a page not yet begun stays NotRun. With several
            // workers, cancel is called from several threads at once.
            if (cancelled())
                return;
            // The atomic step gives each index to one worker, and a worker that finishes early
            // simply takes the next page. The counter runs past count at the end, hence the check
            // that follows.
            const int index = next.fetch_add(1);
            if (index >= count)
                return;
            PageOutcome& outcome = outcomes[static_cast<std::size_t>(index)];
            if (events.started)
                events.started(index);
            Picture picture;
            std::string error;
            bool loaded = false;
            try {
                loaded = load(index, picture, error);
            } catch (const std::exception& e) {
                error = e.what();
            }
            if (!loaded) {
                outcome.kind = PageOutcome::Kind::Unreadable;
                outcome.error = error;
            } else {
                // Nothing may leave a page thread: a page the engine throws on is a failed page.
                try {
                    Recognition r = worker.Recognise(picture, options, {}, cancel);
                    // Applies only to a page that was corrected and read with doubt. If the
                    // corrected page reads at 45 and the uncorrected one at 72, the second is
                    // kept; on a tie the corrected one stays.
                    if (r.status == Status::Ok && !picture.uncorrected.empty() &&
                        MeanConfidence(r.page) < kDoubtfulConfidence) {
                        Picture before = picture;
                        before.image = picture.uncorrected;
                        Recognition second = worker.Recognise(before, options, {}, cancel);
                        if (second.status != Status::Ok ||
                            MeanConfidence(second.page) > MeanConfidence(r.page)) {
                            r = std::move(second);
                            outcome.uncorrected = r.status == Status::Ok;
                        }
                    }
                    outcome.kind = r.status == Status::Ok          ? PageOutcome::Kind::Recognised
                                   : r.status == Status::Cancelled ? PageOutcome::Kind::Cancelled
                                                                   : PageOutcome::Kind::Failed;
                    outcome.page = std::move(r.page);
                    outcome.error = std::move(r.error);
                } catch (const std::exception& e) {
                    outcome.kind = PageOutcome::Kind::Failed;
                    outcome.error = e.what();
                }
            }
            // Reached for unreadable, failed and cancelled pages too, so each started page is also
            // reported as finished. Workers may call this at the same time.
            if (events.finished)
                events.finished(index, outcome);
        }
    };
    const int threads = std::min(count, Size());
    // A single worker runs on the caller's thread, and so do the events.
    if (threads == 1) {
        work(*workers_.front());
        return outcomes;
    }
    {
        // Leaving this scope joins the threads, so the outcomes are not returned while a page is
        // still running.
        std::vector<std::jthread> running;
        for (int t = 0; t < threads; ++t)
            running.emplace_back([&, t] { work(*workers_[static_cast<std::size_t>(t)]); });
    }
    return outcomes;
}

} // namespace ocr
