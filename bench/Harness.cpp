// The interleaved pairs, the figures of their own, and the table every benchmark prints.
#include "Harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace leafscan_bench {

// Runs benchmark work, gathers its figures and prints each as a table row judged against a target.
// Timed turns work into a Sample; RunPairs, RunRepeated, FromRuns and Once turn samples or ready
// figures into results that carry a Spread, the load around the run and a failure text. The Table
// methods turn a result into a Row, and all of them end in Add, which prints it, keeps it and may
// append it to the rows file. Failures travel as text in the results, so a failed measure still
// yields a row, counted as missed.
double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Sample Timed(std::function<void()> work, int calls, TimeSource clock) {
    // A count of zero or less becomes one, so the division below always has a positive divisor.
    calls = std::max(1, calls);
    return [work = std::move(work), calls, clock = std::move(clock)] {
        // The clock is read once before and once after all the calls, so its own cost is shared
        // among them: readings of 10 and 16 around 3 calls give 2 seconds per call.
        const double start = clock();
        for (int i = 0; i < calls; ++i)
            work();
        return (clock() - start) / calls;
    };
}

// Takes its own copy because it sorts: callers keep their figures in run order. An empty list
// keeps the NaN ends and a count of 0.
Spread SpreadOf(std::vector<double> values) {
    Spread s;
    s.count = static_cast<int>(values.size());
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // With 1, 2, 3, 4 the middle indexes are 1 and 2, giving 2.5; with 1, 2, 3 index 1 gives 2.
    s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.low = values.front();
    s.high = values.back();
    return s;
}

double LoadAverage(const std::string& file) {
    std::ifstream in(file);
    double load = kNone;
    // A failed number extraction can store 0 in the variable, so NaN is returned explicitly;
    // otherwise an unreadable load would look like an idle machine.
    if (!(in >> load))
        return kNone;
    return load;
}

namespace {

// One run of a sample: its figure, or the reason it failed.
bool RunOne(const Sample& sample, double& figure, std::string& failure, const char* which) {
    // Exceptions derived from std::exception become failure text prefixed with the run's name;
    // anything else thrown passes through to the caller.
    try {
        figure = sample();
    } catch (const std::exception& e) {
        failure = std::string(which) + ": " + e.what();
        return false;
    }
    // Zero is accepted. The output variable may already hold the rejected value here, so callers
    // use it only when the answer is true.
    if (!std::isfinite(figure) || figure < 0) {
        failure = std::string(which) + ": no figure";
        return false;
    }
    return true;
}

// Written as a negation so that a NaN comparison or a zero median counts as wide and asks for more
// pairs. With a limit of 0.3, ratios from 0.9 to 1.1 around 1.0 spread by 0.2 and are not wide;
// 0.8 to 1.2 spread by 0.4 and are.
bool Wide(const Spread& s, double wide) {
    return s.count > 0 && !(s.median > 0 && (s.high - s.low) / s.median <= wide);
}

} // namespace

PairResult RunPairs(const Sample& floor, const Sample& subject, const PairOptions& options) {
    PairResult r;
    r.loadStart = LoadAverage(options.loadFile);
    const int least = std::max(1, options.minPairs);
    // The upper limit is never below the lower one, so a maxPairs smaller than minPairs still runs
    // minPairs pairs.
    const int most = std::max(least, options.maxPairs);
    double f = 0, s = 0;
    // The warm-up figures are overwritten by the first real pair. If either run fails, the result
    // goes back with no pairs, but with both load readings.
    if (options.warmUp &&
        !(RunOne(floor, f, r.failure, "floor") && RunOne(subject, s, r.failure, "subject"))) {
        r.loadEnd = LoadAverage(options.loadFile);
        return r;
    }
    while (static_cast<int>(r.ratios.size()) < most) {
        // The spread is consulted only once the least number of pairs is in. With the defaults,
        // five pairs that agree end the loop, while scattered ones go on to at most eleven.
        if (static_cast<int>(r.ratios.size()) >= least && !Wide(r.ratio, options.wideSpread))
            break;
        // A floor whose subject fails is dropped with it, so the three lists stay equally long.
        // Earlier pairs remain in the result beside the failure text.
        if (!RunOne(floor, f, r.failure, "floor") || !RunOne(subject, s, r.failure, "subject"))
            break;
        r.floors.push_back(f);
        r.subjects.push_back(s);
        r.ratios.push_back(options.ratio(f, s));
        // Recomputed after each pair because the stop test above reads it.
        r.ratio = SpreadOf(r.ratios);
    }
    r.floor = SpreadOf(r.floors);
    r.subject = SpreadOf(r.subjects);
    r.loadEnd = LoadAverage(options.loadFile);
    return r;
}

PairResult PairsOf(const std::vector<double>& floors, const std::vector<double>& subjects,
                   const PairResult& runs, const PairRatio& ratio) {
    PairResult r;
    r.loadStart = runs.loadStart;
    r.loadEnd = runs.loadEnd;
    r.failure = runs.failure;
    // Two empty lists have equal length but give no median, so they fail as well. A failure of the
    // original runs comes first and keeps its own text.
    if (r.failure.empty() && (floors.size() != subjects.size() || floors.empty()))
        r.failure = "the runs gave " + std::to_string(floors.size()) + " floor and " +
                    std::to_string(subjects.size()) + " subject figures";
    if (!r.failure.empty())
        return r;
    r.floors = floors;
    r.subjects = subjects;
    for (std::size_t i = 0; i < floors.size(); ++i)
        r.ratios.push_back(ratio(floors[i], subjects[i]));
    r.floor = SpreadOf(r.floors);
    r.subject = SpreadOf(r.subjects);
    r.ratio = SpreadOf(r.ratios);
    return r;
}

FigureResult RunRepeated(const Sample& sample, int runs, bool warmUp, const std::string& loadFile) {
    FigureResult r;
    r.loadStart = LoadAverage(loadFile);
    double figure = 0;
    // A failed warm-up skips the loop, leaving no figures and the reason in the result. A failure
    // midway keeps the figures taken before it.
    if (!warmUp || RunOne(sample, figure, r.failure, "run"))
        for (int i = 0; i < std::max(1, runs); ++i) {
            if (!RunOne(sample, figure, r.failure, "run"))
                break;
            r.figures.push_back(figure);
        }
    r.figure = SpreadOf(r.figures);
    r.loadEnd = LoadAverage(loadFile);
    return r;
}

FigureResult FromRuns(const std::function<std::vector<double>()>& measure, const std::string& loadFile) {
    FigureResult r;
    r.loadStart = LoadAverage(loadFile);
    try {
        r.figures = measure();
    } catch (const std::exception& e) {
        r.failure = e.what();
    }
    if (r.failure.empty() && r.figures.empty())
        r.failure = "no figure";
    // One bad figure fails the whole set. The list itself is kept, but the spread stays unset, and
    // an earlier failure text is not replaced.
    for (double f : r.figures)
        if (r.failure.empty() && (!std::isfinite(f) || f < 0))
            r.failure = "no figure";
    if (r.failure.empty())
        r.figure = SpreadOf(r.figures);
    r.loadEnd = LoadAverage(loadFile);
    return r;
}

// The run is already over when this is called, so the caller supplies the load readings from
// before and after it.
FigureResult Once(double figure, double loadStart, double loadEnd) {
    FigureResult r;
    r.loadStart = loadStart;
    r.loadEnd = loadEnd;
    if (std::isfinite(figure) && figure >= 0) {
        r.figures.push_back(figure);
        r.figure = SpreadOf(r.figures);
    } else {
        r.failure = "no figure";
    }
    return r;
}

std::vector<unsigned char> ReadFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    struct stat st {};
    std::vector<unsigned char> bytes;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        // The size is fixed here: bytes appended later are not read, and a file that reports size
        // 0 gives an empty result without a read.
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            // An end of file before the expected size, as when the file shrinks meanwhile, leaves
            // the count short and becomes a failure below instead of an endless loop.
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ok = done == bytes.size();
    }
    ::close(fd);
    if (!ok)
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

// The file is truncated on opening and written in place, so a failure partway leaves a partial
// file behind as well as the exception.
void WriteFile(const std::string& path, const void* data, std::size_t size, bool sync) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // The sync is attempted only after every byte was accepted.
    const bool ok = done == size && (!sync || ::fdatasync(fd) == 0);
    // close comes first in the condition so that the descriptor is released even when the write
    // failed; its own error also counts, since a file system may report a write error only then.
    if (::close(fd) != 0 || !ok)
        throw std::runtime_error("cannot write " + path);
}

std::string Decimal(double value, int places) {
    if (!std::isfinite(value))
        return "-";
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    return text;
}

bool QuickMode() {
    const char* quick = std::getenv("LEAFSCAN_BENCH_QUICK");
    // Any other text turns it on, "no" included.
    return quick != nullptr && *quick != '\0' && std::string(quick) != "0";
}

// ---- the table

namespace {

// Columns are padded by characters, not bytes: the bounds' signs are two-byte UTF-8.
std::size_t Chars(const std::string& text) {
    std::size_t chars = 0;
    for (unsigned char c : text)
        chars += (c & 0xC0) != 0x80;
    return chars;
}

// Text that already fills the width comes back uncut, which pushes later columns right rather than
// losing digits.
std::string Pad(const std::string& text, std::size_t width, bool right) {
    const std::size_t chars = Chars(text);
    if (chars >= width)
        return text;
    const std::string fill(width - chars, ' ');
    return right ? fill + text : text + fill;
}

constexpr std::size_t kMeasureWidth = 66;

std::string Number(double v) {
    if (!std::isfinite(v))
        return "-";
    char text[32];
    // The absolute value picks the format: 1234 prints as "1234", where three significant digits
    // would give "1.23e+03"; 12.345 prints as "12.3".
    const double a = std::fabs(v);
    // Three significant digits, whole numbers from a hundred on (never an exponent).
    std::snprintf(text, sizeof text, a >= 100 ? "%.0f" : "%.3g", v);
    return text;
}

std::string WithUnit(double v, const std::string& unit) {
    if (!std::isfinite(v))
        return "-";
    return unit.empty() ? Number(v) : Number(v) + " " + unit;
}

std::string TargetText(const Row& row) {
    // A paired target bounds the ratio, not the figure, so its bound is shown in "x" whatever the
    // row's own unit.
    const std::string unit = row.paired ? "x" : row.unit;
    return std::string(row.target.better == Target::Lower ? "≤ " : "≥ ") + WithUnit(row.target.bound, unit);
}

// Tabs and line breaks would split a line of the rows file.
std::string Flat(std::string text) {
    // Each character is replaced one for one by a space, so free text cannot change the field
    // count that Parse checks.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return text;
}

std::string Raw(double v) {
    // Infinity is written as "-" too, and so reads back as NaN.
    if (!std::isfinite(v))
        return "-";
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

double Unraw(const std::string& text) {
    if (text == "-")
        return kNone;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The whole text must be a number: "1.5x" gives NaN, not 1.5.
    return end != text.c_str() && *end == '\0' ? v : kNone;
}

} // namespace

Table::Table(std::string program, std::string rowsFile, std::FILE* out)
    : m_program(std::move(program)), m_rowsFile(std::move(rowsFile)), m_out(out) {
    // An argument wins over the environment. With neither, the name stays empty and Add writes no
    // file.
    if (m_rowsFile.empty())
        if (const char* file = std::getenv("LEAFSCAN_BENCH_ROWS"))
            m_rowsFile = file;
}

std::string Table::Header() {
    // These widths and gaps repeat those in Format; a change to one must be made in the other or
    // headings and figures drift apart.
    return Pad("measure", kMeasureWidth, false) + Pad("figure", 13, true) + Pad("floor/peer", 13, true) +
           Pad("ratio", 8, true) + "  " + Pad("spread", 17, false) + " " + Pad("target", 14, false) +
           Pad("", 7, false) + Pad("n", 3, true) + "  load";
}

std::string Table::Format(const Row& row) {
    std::string spread = "-";
    // The ends are set together, so testing the low one is enough.
    if (std::isfinite(row.low))
        spread = Number(row.low) + "–" + Number(row.high);
    // A measure too long for its column takes a line of its own, the figures keep their columns.
    const std::string measure = Chars(row.measure) < kMeasureWidth
                                    ? Pad(row.measure, kMeasureWidth, false)
                                    : row.measure + "\n" + Pad("", kMeasureWidth, false);
    std::string line = measure + Pad(WithUnit(row.figure, row.unit), 13, true) +
                       Pad(WithUnit(row.floor, row.unit), 13, true) + Pad(Number(row.ratio), 8, true) + "  " +
                       Pad(spread, 17, false) + " " + Pad(TargetText(row), 14, false) +
                       Pad(row.met ? "met" : "MISSED", 7, false) + Pad(std::to_string(row.runs), 3, true) +
                       "  " + Number(row.loadStart) + "→" + Number(row.loadEnd);
    if (!row.note.empty())
        line += "  " + row.note;
    return line;
}

// Writes sixteen fields whose order is the index order in Parse, so both must change together. An
// empty unit becomes "-", which Parse turns back into empty.
std::string Table::TabLine(const Row& row) {
    std::ostringstream line;
    line << Flat(row.program) << '\t' << Flat(row.measure) << '\t' << Raw(row.figure) << '\t'
         << (row.unit.empty() ? "-" : Flat(row.unit)) << '\t' << Raw(row.floor) << '\t' << Raw(row.ratio)
         << '\t' << Raw(row.low) << '\t' << Raw(row.high) << '\t' << (row.paired ? "paired" : "limit") << '\t'
         << (row.target.better == Target::Lower ? "<=" : ">=") << '\t' << Raw(row.target.bound) << '\t'
         << (row.met ? "met" : "missed") << '\t' << row.runs << '\t' << Raw(row.loadStart) << '\t'
         << Raw(row.loadEnd) << '\t' << Flat(row.note);
    return line.str();
}

bool Table::Parse(const std::string& line, Row& row) {
    std::vector<std::string> f;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        f.push_back(line.substr(start, tab - start));
    // The rest after the last tab is the note; it is added even when empty, so a row without a
    // note still has sixteen fields.
    f.push_back(line.substr(start));
    // The check comes before the row is touched, so a rejected line leaves the caller's row as it
    // was. Malformed numbers are not rejected: they become NaN.
    if (f.size() != 16 || (f[8] != "paired" && f[8] != "limit") || (f[9] != "<=" && f[9] != ">=") ||
        (f[11] != "met" && f[11] != "missed"))
        return false;
    row = Row{};
    row.program = f[0];
    row.measure = f[1];
    row.figure = Unraw(f[2]);
    row.unit = f[3] == "-" ? "" : f[3];
    row.floor = Unraw(f[4]);
    row.ratio = Unraw(f[5]);
    row.low = Unraw(f[6]);
    row.high = Unraw(f[7]);
    row.paired = f[8] == "paired";
    row.target = {f[9] == "<=" ? Target::Lower : Target::Higher, Unraw(f[10])};
    row.met = f[11] == "met";
    row.runs = std::atoi(f[12].c_str());
    row.loadStart = Unraw(f[13]);
    row.loadEnd = Unraw(f[14]);
    row.note = f[15];
    return true;
}

const Row& Table::Add(Row row) {
    row.program = m_program;
    // The header is printed with the first row, so a program without rows shows none.
    if (m_rows.empty())
        std::fprintf(m_out, "%s\n", Header().c_str());
    m_rows.push_back(std::move(row));
    // The reference points into the vector, and a later Add may move its elements; callers should
    // not hold it across another row.
    const Row& added = m_rows.back();
    std::fprintf(m_out, "%s\n", Format(added).c_str());
    // Flushed per row so that results show while later measures are still running.
    std::fflush(m_out);
    if (!m_rowsFile.empty()) {
        // Opened for appending for each row, so earlier lines, from this or another program, are
        // kept.
        std::ofstream file(m_rowsFile, std::ios::app);
        file << TabLine(added) << '\n';
    }
    return added;
}

namespace {

// What every row says of itself; a failure goes before the note, and the row is then missed.
Row RowOf(const std::string& measure, Unit unit, Target target, bool paired, std::size_t runs,
          double loadStart, double loadEnd, const std::string& failure, const std::string& note) {
    // The figures start as NaN and met as false; callers fill them in only on success, which is
    // what makes a failed row a missed one.
    Row row;
    row.measure = measure;
    row.unit = unit.name;
    row.paired = paired;
    row.target = target;
    row.runs = static_cast<int>(runs);
    row.loadStart = loadStart;
    row.loadEnd = loadEnd;
    row.note = failure.empty() ? note : failure + (note.empty() ? "" : "; " + note);
    return row;
}

} // namespace

const Row& Table::Paired(const std::string& measure, const PairResult& pairs, Unit unit, Target target,
                         const std::string& note) {
    Row row = RowOf(measure, unit, target, true, pairs.ratios.size(), pairs.loadStart, pairs.loadEnd,
                    pairs.failure, note);
    if (!pairs.Failed()) {
        row.figure = pairs.subject.median * unit.scale;
        row.floor = pairs.floor.median * unit.scale;
        // The median of the pair ratios, not the quotient of the two medians: floors 1, 2, 3 with
        // subjects 3, 2, 3 give ratios 3, 1, 1 and a median of 1, while the medians would give 3 /
        // 2 = 1.5. The unit's scale does not apply to it.
        row.ratio = pairs.ratio.median;
        row.low = pairs.ratio.low;
        row.high = pairs.ratio.high;
        row.met = target.Met(row.ratio);
    }
    return Add(std::move(row));
}

const Row& Table::Figure(const std::string& measure, const FigureResult& result, Unit unit, Target target,
                         const std::string& note) {
    Row row = RowOf(measure, unit, target, false, result.figures.size(), result.loadStart, result.loadEnd,
                    result.failure, note);
    if (!result.Failed()) {
        row.figure = result.figure.median * unit.scale;
        row.low = result.figure.low * unit.scale;
        row.high = result.figure.high * unit.scale;
        // Tested after scaling, because the bound is in the shown unit: 0.12 s shown as 120 ms
        // meets a bound of 150.
        row.met = target.Met(row.figure);
    }
    return Add(std::move(row));
}

const Row& Table::Failed(const std::string& measure, Unit unit, Target target, const std::string& why,
                         bool paired) {
    // Nothing ran, so one reading of the present load serves as both start and end.
    const double load = LoadAverage();
    return Add(RowOf(measure, unit, target, paired, 0, load, load, why, {}));
}

void Table::Note(const std::string& text) {
    std::fprintf(m_out, "  (%s)\n", text.c_str());
    std::fflush(m_out);
}

int Table::Missed() const {
    // Rows that failed to measure are counted too, since their met flag was never set.
    return static_cast<int>(std::count_if(m_rows.begin(), m_rows.end(), [](const Row& r) { return !r.met; }));
}

void Table::Finish() {
    if (m_rows.empty()) {
        std::fprintf(m_out, "%s: figures only, no target of its own\n", m_program.c_str());
    } else {
        // The rows were already printed as they came, perhaps with notes or other output between
        // them; here they are repeated together under one header.
        std::fprintf(m_out, "\n%s\n", Header().c_str());
        for (const Row& row : m_rows)
            std::fprintf(m_out, "%s\n", Format(row).c_str());
        std::fprintf(m_out, "%s: %zu rows, %d missed\n", m_program.c_str(), m_rows.size(), Missed());
    }
    std::fflush(m_out);
}

} // namespace leafscan_bench
