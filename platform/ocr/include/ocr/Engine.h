// The text recognition engine: a data check over the models a language set needs, workers that each
// recognise whole pages with their own engine instance, and a pool that spreads a document's pages
// over them and keeps the results in page order. Progress and cancel reach into a page.
#pragma once

#include "ocr/PageResult.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ocr {

// A page picture: 8-bit grey or BGR, and its resolution.
struct Picture {
    cv::Mat image;
    int dpi = 300;
    std::string source; // the file it came from, for messages
    // The page as it was before a correction (a turn) that may have been wrong: when the corrected
    // page reads poorly, this one is read too and the better reading kept.
    cv::Mat uncorrected;
};

// Below this mean word confidence (weighted by characters) a corrected page is read again as it was.
inline constexpr float kDoubtfulConfidence = 60.0f;
// The mean word confidence of a page, weighted by the words' characters; 0 without words.
float MeanConfidence(const PageResult& page);

struct RecogniseOptions {
    bool sauvola = false;  // local (Sauvola) thresholding instead of the global one
    std::string whitelist; // only these characters (empty: all)
};

enum class Status { Ok, Cancelled, Failed };

struct Recognition {
    Status status = Status::Failed;
    PageResult page;
    std::string error;
};

using ProgressFn = std::function<void(int percent)>;
// Asked between pages and while a page is being recognised; true stops the work.
using CancelFn = std::function<bool()>;

// One engine instance bound to one language set; used by one thread at a time.
class Worker {
public:
    virtual ~Worker() = default;
    virtual Recognition Recognise(const Picture& picture, const RecogniseOptions& options,
                                  const ProgressFn& progress, const CancelFn& cancel) = 0;
};

struct WorkerSettings {
    std::string languages = "eng";   // model codes joined by "+", as "chi_sim+eng"
    std::filesystem::path debugFile; // where the engine writes its own messages (empty: nowhere)
};

// A model the data folder lacks, with the Debian package that installs it.
struct MissingModel {
    std::string code;
    std::string package;
};

class Engine {
public:
    virtual ~Engine() = default;
    // The engine library's version ("5.3.0").
    virtual std::string Version() const = 0;
    virtual std::filesystem::path DataFolder() const = 0;
    virtual bool HasModel(const std::string& code) const = 0;
    // What one worker of that language set holds in memory, pages included (an estimate).
    virtual std::uint64_t WorkerMemoryBytes(const std::string& languages) const = 0;
    // Null, with the reason, when the worker cannot be made.
    virtual std::unique_ptr<Worker> NewWorker(const WorkerSettings& settings, std::string* error) = 0;
};

// The Tesseract engine over the data folder $TESSDATA_PREFIX, else Debian's.
std::unique_ptr<Engine> CreateTesseractEngine();
// Debian's data folder of Tesseract 5, or TESSDATA_PREFIX when set.
std::filesystem::path DefaultDataFolder();
// True for a version text of the major version the layer is written for.
bool IsSupportedVersion(const std::string& version);

// "tesseract-ocr-" and the code with "_" as "-": the Debian package of a model.
std::string DebianPackageOf(const std::string& code);
// The models of a "+"-joined set that are missing, each once, in order.
std::vector<MissingModel> CheckData(const Engine& engine, const std::string& languages);

// Bytes the system can still give (MemAvailable of /proc/meminfo); 0 when unknown.
std::uint64_t MemAvailableBytes();
// Workers for a document: one per core, no more than pages, and together at most half of what is
// available (unknown counts as enough); at least one.
int ChooseWorkerCount(int cores, int pages, std::uint64_t perWorker, std::uint64_t available);

// What became of one page of a document.
struct PageOutcome {
    enum class Kind { Recognised, Unreadable, Failed, Cancelled, NotRun };
    Kind kind = Kind::NotRun;
    PageResult page;
    std::string error;
    bool uncorrected = false; // the uncorrected page read better and is the result
};

// Loads page `index` on the worker's thread (decoding is part of the work); false with the reason when
// it cannot be read.
using PageLoader = std::function<bool(int index, Picture& picture, std::string& error)>;

struct PageEvents {
    std::function<void(int index)> started;                      // the page is in its worker
    std::function<void(int index, const PageOutcome&)> finished; // on the worker's thread
};

// The workers of one document. Started and stopped as a whole; Run uses every worker on whole pages.
class WorkerPool {
public:
    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts count workers side by side; on false none is left running and error says why.
    bool Start(Engine& engine, const WorkerSettings& settings, int count, std::string* error);
    void Stop();
    int Size() const { return static_cast<int>(workers_.size()); }

    // Recognises pages 0..count-1; the outcomes are in page order. A cancel leaves the pages not yet
    // taken NotRun and stops the running ones inside their page.
    std::vector<PageOutcome> Run(int count, const PageLoader& load, const RecogniseOptions& options,
                                 const PageEvents& events, const CancelFn& cancel);

private:
    std::vector<std::unique_ptr<Worker>> workers_;
};

} // namespace ocr
