// One way to measure on a shared, loaded machine: the work and its floor (or the peer a user would run
// instead) alternate in one process, floor first, pair after pair, and the verdict is the median of the
// pairs' ratios, shown with the lowest and highest pair and the load average around the run. Targets
// that are limits of their own (a stall in milliseconds, frames refused, memory) go through the same
// table. Each program prints one row per target; the rows also go, one tab-separated line each, to the
// file named by LEAFSCAN_BENCH_ROWS so that the benchmark script can sum them up.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace leafscan_bench {

inline constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// Seconds on a monotonic clock; the harness's tests hand in a clock of their own.
using TimeSource = std::function<double()>;
double SteadySeconds();

// One run of the work, answering its figure: seconds for a time, or whatever the row compares (pages
// a second, a speed-up). A run that fails throws; a negative or non-finite figure is a failure too.
using Sample = std::function<double()>;

// Runs `work` `calls` times and answers the seconds per call on `clock`.
Sample Timed(std::function<void()> work, int calls = 1, TimeSource clock = SteadySeconds);

// Keeps the compiler from dropping work whose result nobody reads.
template <class T> inline void Keep(const T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

// The middle of a set of figures and its ends. The median of an even count is the mean of the middle two.
struct Spread {
    double median = kNone, low = kNone, high = kNone;
    int count = 0;
};
Spread SpreadOf(std::vector<double> values);

// The one-minute load average, or NaN when the file cannot be read.
double LoadAverage(const std::string& file = "/proc/loadavg");

// How the subject's figure of a pair compares with its floor's: by default subject / floor.
using PairRatio = std::function<double(double floor, double subject)>;
inline double PlainRatio(double floor, double subject) {
    return subject / floor;
}

struct PairOptions {
    int minPairs = 5;
    // More pairs run, up to this many, while the pair ratios spread by more than `wideSpread` of their
    // median ((highest - lowest) / median).
    int maxPairs = 11;
    double wideSpread = 0.3;
    // One floor and one subject run first and count for nothing: first touches of files, caches, pools.
    bool warmUp = true;
    PairRatio ratio = PlainRatio;
    std::string loadFile = "/proc/loadavg";
};

struct PairResult {
    std::vector<double> floors, subjects, ratios; // in run order
    Spread floor, subject, ratio;
    double loadStart = kNone, loadEnd = kNone;
    std::string failure; // why a run failed; the pairs stop there
    bool Failed() const { return !failure.empty(); }
};

// floor, subject, floor, subject, ...
PairResult RunPairs(const Sample& floor, const Sample& subject, const PairOptions& options = {});
// Another figure of the same interleaved runs (each floor and subject run also measured a latency, say):
// the pairs formed by position, as RunPairs forms them. Lists of unequal length, or a failure of the
// runs they came from, fail.
PairResult PairsOf(const std::vector<double>& floors, const std::vector<double>& subjects,
                   const PairResult& runs, const PairRatio& ratio = PlainRatio);

// A figure with no floor, run `runs` times (after one warm-up unless told otherwise); its median counts.
struct FigureResult {
    std::vector<double> figures;
    Spread figure;
    double loadStart = kNone, loadEnd = kNone;
    std::string failure;
    bool Failed() const { return !failure.empty(); }
};
FigureResult RunRepeated(const Sample& sample, int runs = 5, bool warmUp = true,
                         const std::string& loadFile = "/proc/loadavg");
// Figures of several runs that one measure makes together (the clicks of one window, say); a throw of
// the measure is the failure.
FigureResult FromRuns(const std::function<std::vector<double>()>& measure,
                      const std::string& loadFile = "/proc/loadavg");
// A figure measured once, where one run is the measure (a 60-second recording, a peak of memory).
FigureResult Once(double figure, double loadStart, double loadEnd);

// How a figure is shown: the figure times `scale`, followed by `name`. A target's bound is in the shown
// unit: a time measured in seconds against AtMost(150) with kMs is held to 150 ms.
struct Unit {
    const char* name;
    double scale;
};
inline constexpr Unit kSeconds{"s", 1}, kMs{"ms", 1e3}, kTimes{"x", 1}, kPercent{"%", 100}, kMiB{"MiB", 1},
    kCount{"", 1}, kPerSecond{"/s", 1};

struct Target {
    enum Better { Lower, Higher } better;
    double bound;
    bool Met(double value) const {
        return std::isfinite(value) && (better == Lower ? value <= bound : value >= bound);
    }
};
inline Target AtMost(double bound) {
    return {Target::Lower, bound};
}
inline Target AtLeast(double bound) {
    return {Target::Higher, bound};
}

struct Row {
    std::string program, measure;
    std::string unit;                     // the shown unit's name
    bool paired = false;                  // against a floor or a peer; else a limit of its own
    double figure = kNone, floor = kNone; // in the shown unit; no floor on a limit of its own
    double ratio = kNone;                 // the median of the pairs' ratios
    double low = kNone, high = kNone;     // the ends of what the target holds: pair ratios, or figures
    Target target;                        // on the ratio of a paired row, else on the figure
    bool met = false;
    int runs = 0;
    double loadStart = kNone, loadEnd = kNone;
    std::string note;
};

// The rows of one program.
class Table {
public:
    // `rowsFile` empty: LEAFSCAN_BENCH_ROWS, when set.
    explicit Table(std::string program, std::string rowsFile = {}, std::FILE* out = stdout);

    // The subject's median against the floor's; the target holds the pairs' median ratio.
    const Row& Paired(const std::string& measure, const PairResult& pairs, Unit unit, Target target,
                      const std::string& note = {});
    // A limit of its own; the target holds the figure.
    const Row& Figure(const std::string& measure, const FigureResult& result, Unit unit, Target target,
                      const std::string& note = {});
    // A row that could not be measured: missed, with the reason. `paired`: the target was on a ratio.
    const Row& Failed(const std::string& measure, Unit unit, Target target, const std::string& why,
                      bool paired = false);
    // A line of context under the rows, not a row.
    void Note(const std::string& text);

    const std::vector<Row>& Rows() const { return m_rows; }
    int Missed() const;
    // Prints the program's rows together and the count missed. The program's exit status stays its own:
    // a missed row is a result, not a failure to measure.
    void Finish();

    static std::string Header();
    static std::string Format(const Row& row);
    // One row as a line of LEAFSCAN_BENCH_ROWS, and back; Parse answers false on a line it cannot read.
    static std::string TabLine(const Row& row);
    static bool Parse(const std::string& line, Row& row);

private:
    const Row& Add(Row row);

    std::string m_program, m_rowsFile;
    std::FILE* m_out;
    std::vector<Row> m_rows;
};

// The plain file work of floors, as the product does it: a whole file with one read() (looping only on
// a short read), and one write(), with fdatasync when the product must sync too. Both throw on failure.
std::vector<unsigned char> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const void* data, std::size_t size, bool sync = false);

// A figure for a note: `places` decimals.
std::string Decimal(double value, int places = 2);

// LEAFSCAN_BENCH_QUICK set to anything but "0" or empty: long rows run shorter, and say so.
bool QuickMode();

} // namespace leafscan_bench
