// Start and end of the library, its log sink and the process-wide named parameter store.
#include <algorithm>
#include <map>
#include <mutex>
#include <variant>

#include <opencv2/core/utility.hpp>

#include "ImageUtil.h"
#include "vision/Mocv.h"

namespace mocv {
namespace {

// Keeps two process-wide objects, each built on first use and guarded by its own mutex: the
// start-up settings with the log sink, and the named parameters. Setters go through store and
// getters through fetch, which converts to the type asked for. Log texts pass through detail::log,
// which takes the settings mutex itself, so callers must not hold it.
struct LibraryState {
    std::mutex mutex;
    LogSink sink;
    int level = 2;
    std::string logDir;
    std::string modelDir;
    bool started = false;
};

LibraryState& state() {
    static LibraryState s;
    return s;
}

using Value = std::variant<bool, int, float>;

struct ParamStore {
    std::mutex mutex;
    std::map<std::string, Value, std::less<>> values;
};

ParamStore& params() {
    static ParamStore p;
    return p;
}

void store(const std::string& name, Value v) {
    if (name.empty())
        MOCV_RAISE(MOCV_ERR_BAD_ARGUMENT, "empty parameter name");
    auto& p = params();
    std::lock_guard lock(p.mutex);
    // Overwrites an earlier value together with its type: the last setter decides which
    // alternative is held.
    p.values[name] = v;
}

template <typename T> T fetch(const std::string& name, T fallback) {
    auto& p = params();
    std::lock_guard lock(p.mutex);
    auto it = p.values.find(name);
    if (it == p.values.end())
        return fallback;
    // The stored type need not match the getter: a float 2.7 read by get_int gives 2, and an int 3
    // read by get_bool gives true.
    return std::visit([](auto v) { return static_cast<T>(v); }, it->second);
}

} // namespace

void init_mocv(const std::string& logDir, const std::string& modelDir, int logLevel,
               const void* /*startBlock*/) {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.logDir = logDir;
        s.modelDir = modelDir;
        s.level = std::clamp(logLevel, 0, 3);
        s.started = true;
    }
    // Logged after the inner block has released the mutex; log locks the same non-recursive mutex
    // and would deadlock inside it.
    detail::log(2, "mocv started");
}

void release_mocv() {
    detail::log(2, "mocv released");
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.started = false;
}

void set_log_sink(LogSink sink) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);
}

namespace cfg {
void set_param(const std::string& name, bool value) {
    store(name, value);
}
void set_param(const std::string& name, int value) {
    store(name, value);
}
void set_param(const std::string& name, float value) {
    store(name, value);
}
void set_param(const std::string& name, double value) {
    store(name, static_cast<float>(value));
}
bool get_bool(const std::string& name, bool fallback) {
    return fetch<bool>(name, fallback);
}
int get_int(const std::string& name, int fallback) {
    return fetch<int>(name, fallback);
}
float get_float(const std::string& name, float fallback) {
    return fetch<float>(name, fallback);
}
void reset() {
    auto& p = params();
    std::lock_guard lock(p.mutex);
    p.values.clear();
}
} // namespace cfg

namespace detail {
void log(int level, const std::string& text) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Lower numbers pass first: at level 2, messages of 0 to 2 reach the sink and 3 is dropped.
    // The sink runs under the mutex, so its calls never overlap and it must not log itself.
    if (s.sink && level <= s.level)
        s.sink(level, "[mocv] " + text);
}
} // namespace detail

} // namespace mocv
