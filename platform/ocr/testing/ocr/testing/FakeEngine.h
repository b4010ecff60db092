// An engine for tests of the layers above: each page's text, a delay and a failure are scripted by
// the file name of the page, pictures are not looked at, models are present or missing on request.
#pragma once

#include "ocr/Engine.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ocr::testing {

struct FakePage {
    // Paragraphs of lines; each line's words are split at spaces and laid out left to right (right to
    // left in a right-to-left paragraph), one line every 60 pixels.
    std::vector<std::vector<std::string>> paragraphs{{"fake page text"}};
    bool rightToLeft = false;
    std::chrono::milliseconds delay{0}; // spent inside the page, cancellable
    bool fail = false;                  // the engine reports a failure for this page
    bool exception = false;             // the engine throws on this page
    float confidence = 95;              // of every word
    float landscapeConfidence = 95;     // of every word when the picture is wider than tall
};

class FakeEngine final : public Engine {
public:
    FakeEngine();

    // Pages are looked up by the file name of Picture::source; unknown pages get the default page.
    void SetPage(const std::string& fileName, FakePage page);
    void SetDefaultPage(FakePage page);
    void SetModels(std::set<std::string> codes);
    void SetVersion(std::string version);
    void SetWorkerFailure(bool fail) { workerFailure_ = fail; }
    void SetWorkerMemory(std::uint64_t bytes) { workerMemory_ = bytes; }

    int WorkersMade() const { return workersMade_; }
    int PagesRecognised() const { return pagesRecognised_; }
    std::vector<std::string> LanguagesStarted() const;

    std::string Version() const override;
    // The real data folder: writers read the recogniser's invisible-text font from it.
    std::filesystem::path DataFolder() const override { return DefaultDataFolder(); }
    bool HasModel(const std::string& code) const override;
    std::uint64_t WorkerMemoryBytes(const std::string&) const override { return workerMemory_; }
    std::unique_ptr<Worker> NewWorker(const WorkerSettings& settings, std::string* error) override;

    // The scripted result of a page (what a worker returns for it).
    Recognition Script(const Picture& picture, const CancelFn& cancel);

private:
    mutable std::mutex lock_;
    std::map<std::string, FakePage> pages_;
    FakePage defaultPage_;
    std::set<std::string> models_{"eng"};
    std::string version_ = "5.3.0";
    std::vector<std::string> languagesStarted_;
    std::atomic<bool> workerFailure_{false};
    std::atomic<std::uint64_t> workerMemory_{1u << 20};
    std::atomic<int> workersMade_{0};
    std::atomic<int> pagesRecognised_{0};
};

} // namespace ocr::testing
