// The measuring harness on a clock of the test's own: the order of the runs, the median of the pairs'
// ratios, when more pairs run, failures, the verdicts and the rows file.
#include "Harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

using namespace leafscan_bench;

namespace {

// Time moves only when a run says it took so long.
struct FakeClock {
    // A timed run is the difference of two readings, so the starting value drops out; starting
    // away from zero shows that no reading is taken for a duration.
    double now = 100;
    TimeSource clock() {
        // The returned source reads this object through its pointer, so the clock must stay alive
        // and in place for as long as a sample uses it.
        return [this] { return now; };
    }
};

// A floor and a subject whose durations come from lists (warm-up first), logging the order they ran in.
struct Script {
    FakeClock time;
    std::vector<double> floors, subjects;
    // Each side has its own index, which the warm-up advances too, so entry 0 of a list is the
    // warm-up and entry n the nth counted pair.
    std::size_t nextFloor = 0, nextSubject = 0;
    std::string log;

    // Nothing runs here: the sample holds a pointer to this script and takes one list entry per
    // call, so the script must outlive it.
    Sample Floor() {
        return Timed(
            [this] {
                log += 'F';
                // The checked at() throws once the list is used up, so a run too many shows up as
                // a failure instead of reading past the end.
                time.now += floors.at(nextFloor++);
            },
            1, time.clock());
    }
    Sample Subject() {
        return Timed(
            [this] {
                log += 'S';
                time.now += subjects.at(nextSubject++);
            },
            1, time.clock());
    }
};

std::vector<double> Repeat(double v, int n) {
    return std::vector<double>(static_cast<std::size_t>(n), v);
}

// The process id keeps test processes running side by side apart, while the same name gives the
// same path again within one process, which the clean-up calls rely on.
std::string TempFile(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid())))
        .string();
}

// Where a table's printed lines go in a test.
struct Silent {
    // The handle is closed in the destructor, so a Silent is declared before the table that prints
    // to it and is destroyed after it.
    std::FILE* file = std::fopen("/dev/null", "w");
    ~Silent() { std::fclose(file); }
};

// With a load file that cannot be opened, the machine's real load stays out of the results.
PairOptions NoLoad() {
    PairOptions o;
    o.loadFile = "/nonexistent/loadavg";
    return o;
}

} // namespace

TEST(HarnessPairs, FloorAndSubjectAlternateFloorFirstAfterOneUncountedWarmUp) {
    Script s;
    s.floors = {50, 1, 1, 1, 1, 1};
    s.subjects = {70, 2, 2, 2, 2, 2};
    const PairResult r = RunPairs(s.Floor(), s.Subject(), NoLoad());
    // Six rounds of floor then subject: one warm-up and the five counted pairs.
    EXPECT_EQ(s.log, "FSFSFSFSFSFS");
    ASSERT_EQ(r.ratios.size(), 5u);
    // The warm-up's 50 and 70 are nowhere in the result.
    EXPECT_EQ(r.floors, Repeat(1, 5));
    EXPECT_EQ(r.subjects, Repeat(2, 5));
    EXPECT_DOUBLE_EQ(r.ratio.median, 2.0);
    EXPECT_FALSE(r.Failed());
}

TEST(HarnessPairs, VerdictIsTheMedianOfThePairsRatiosNotTheRatioOfMedians) {
    Script s;
    s.floors = {1, 1, 1, 1, 4, 4};
    s.subjects = {1, 2, 2, 4, 4, 4};
    PairOptions o = NoLoad();
    // The ratios run from 1 to 4, wide enough to ask for more pairs, and the lists hold only the
    // warm-up and five durations.
    o.maxPairs = 5;
    const PairResult r = RunPairs(s.Floor(), s.Subject(), o);
    // After the warm-up the pairs are 2/1, 2/1, 4/1, 4/4 and 4/4. Sorted, the ratios are 1, 1, 2,
    // 2, 4, so the median is 2, while the medians of the sides are 4 and 1.
    ASSERT_EQ(r.ratios, (std::vector<double>{2, 2, 4, 1, 1}));
    EXPECT_DOUBLE_EQ(r.ratio.median, 2.0);
    EXPECT_DOUBLE_EQ(r.subject.median / r.floor.median, 4.0); // what a ratio of medians would say
    EXPECT_DOUBLE_EQ(r.ratio.low, 1.0);
    EXPECT_DOUBLE_EQ(r.ratio.high, 4.0);
}

TEST(HarnessPairs, PairsAreAddedWhileTheRatiosSpreadWideUpToTheBound) {
    struct Case {
        const char* what;
        std::vector<double> subjects; // floors are all 1 s
        std::size_t pairs;
    };
    // With floors of 1 s each subject duration is its pair's ratio, the first entry being the
    // warm-up. The highs 1.25 and 1.375 over a low of 1.0 lie on either side of the allowed
    // spread, and both are exact in binary, so rounding cannot move a case across the limit. In
    // the last case the 3 is the fifth counted pair, the last one before the decision.
    const std::vector<Case> cases = {
        {"narrow: the least number of pairs", {1.0, 1.10, 1.00, 1.05, 1.02, 1.08}, 5},
        {"a spread within the allowed counts as narrow", {1.0, 1.0, 1.25, 1.0, 1.0, 1.0}, 5},
        {"just over the allowed: up to the bound", {1.0, 1.0, 1.375, 1.0, 1.0, 1.0, 1, 1, 1, 1, 1, 1}, 11},
        {"one slow pair makes it wide: up to the bound",
         {1.0, 1.0, 2.0, 1.0, 1.0, 1.0, 1, 1, 1, 1, 1, 1},
         11},
        {"wide only at the end of the least pairs", {1.0, 1, 1, 1, 1, 3, 1, 1, 1, 1, 1, 1}, 11},
    };
    for (const Case& c : cases) {
        Script s;
        s.floors = Repeat(1, 20);
        s.subjects = c.subjects;
        // Padding to 20 runs goes beyond the warm-up and eleven pairs, so a harness that ran too
        // many pairs would give a wrong count here rather than an exhausted list.
        s.subjects.resize(20, 1.0);
        const PairResult r = RunPairs(s.Floor(), s.Subject(), NoLoad());
        EXPECT_EQ(r.ratios.size(), c.pairs) << c.what;
    }
}

TEST(HarnessPairs, AFailedRunStopsThePairsAndSaysWhichSideFailed) {
    FakeClock time;
    time.now = 0;
    int subjectRuns = 0;
    const Sample floor = Timed([&] { time.now += 1; }, 1, time.clock());
    const Sample subject = Timed(
        [&] {
            // Run 1 is the warm-up, run 2 completes the first pair and run 3 throws, which
            // RunPairs turns into a failure text instead of letting it escape.
            if (++subjectRuns == 3)
                throw std::runtime_error("cut failed");
            time.now += 1.5;
        },
        1, time.clock());
    const PairResult r = RunPairs(floor, subject, NoLoad());
    EXPECT_TRUE(r.Failed());
    EXPECT_EQ(r.failure, "subject: cut failed");
    EXPECT_EQ(r.ratios.size(), 1u); // the warm-up, one pair, then the failure

    // A figure that is no figure fails as well, on either side.
    const PairResult negative = RunPairs([] { return -1.0; }, [] { return 1.0; }, NoLoad());
    EXPECT_EQ(negative.failure, "floor: no figure");
    const PairResult nan = RunPairs([] { return 1.0; }, [] { return kNone; }, NoLoad());
    EXPECT_EQ(nan.failure, "subject: no figure");

    Silent out;
    Table table("harness_test", TempFile("harness-failed-rows"), out.file);
    // The one finished pair has the ratio 1.5 / 1 = 1.5, which would meet this bound, so the
    // missed verdict has to come from the failure.
    const Row& row = table.Paired("cut", r, kMs, AtMost(1.5));
    EXPECT_FALSE(row.met);
    EXPECT_NE(row.note.find("cut failed"), std::string::npos);
    EXPECT_EQ(table.Missed(), 1);
    std::filesystem::remove(TempFile("harness-failed-rows"));
}

TEST(HarnessPairs, ARatioOfItsOwnComparesEachPair) {
    // A list shown within one second plus 1.3 times a plain copy: (time - 1 s) / copy.
    Script s;
    s.floors = Repeat(2, 6);
    s.subjects = {9, 3.5, 3.5, 3.5, 3.5, 3.5};
    PairOptions o = NoLoad();
    // The function receives the floor's time first and the subject's second: (3.5 - 1) / 2 = 1.25.
    // The warm-up's 9 would give 4 if it were counted.
    o.ratio = [](double copy, double list) { return (list - 1.0) / copy; };
    const PairResult r = RunPairs(s.Floor(), s.Subject(), o);
    EXPECT_DOUBLE_EQ(r.ratio.median, 1.25);
    EXPECT_TRUE(AtMost(1.25).Met(r.ratio.median));
}

TEST(HarnessPairs, LoadAverageIsReadAtTheStartAndTheEnd) {
    const std::string file = TempFile("harness-loadavg");
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // RunPairs reads it.
    std::ofstream(file) << "12.50 9.00 8.00 3/900 4242\n";
    PairOptions o;
    o.loadFile = file;
    // Without a warm-up and with equal ratios, exactly five pairs run, so the subject's fifth run
    // is the last one and its rewrite of the file can be seen only by the closing read.
    o.warmUp = false;
    int runs = 0;
    const Sample subject = [&] {
        if (++runs == 5)
            std::ofstream(file) << "47.25 20.00 9.00 3/900 4243\n";
        return 1.0;
    };
    const PairResult r = RunPairs([] { return 1.0; }, subject, o);
    EXPECT_DOUBLE_EQ(r.loadStart, 12.5);
    EXPECT_DOUBLE_EQ(r.loadEnd, 47.25);
    std::filesystem::remove(file);
    // A file that is gone gives NaN, not zero, so an unread load cannot pass for an idle machine.
    EXPECT_TRUE(std::isnan(LoadAverage(file)));
}

TEST(HarnessTimed, AnswersSecondsPerCall) {
    FakeClock time;
    int calls = 0;
    const Sample s = Timed(
        [&] {
            ++calls;
            time.now += 0.5;
        },
        4, time.clock());
    // Four calls of 0.5 s move the clock by 2 s, and 2 / 4 is 0.5; the sample answers per call,
    // not per batch.
    EXPECT_DOUBLE_EQ(s(), 0.5);
    EXPECT_EQ(calls, 4);
}

TEST(HarnessSpread, MedianAndEnds) {
    struct Case {
        std::vector<double> values;
        double median, low, high;
    };
    // The values are unsorted on purpose, and an even count takes the mean of the middle two: 1,
    // 2, 3, 4 gives 2.5.
    for (const Case& c : std::vector<Case>{{{3, 1, 2}, 2, 1, 3}, {{4, 1, 3, 2}, 2.5, 1, 4}, {{7}, 7, 7, 7}}) {
        const Spread s = SpreadOf(c.values);
        EXPECT_DOUBLE_EQ(s.median, c.median);
        EXPECT_DOUBLE_EQ(s.low, c.low);
        EXPECT_DOUBLE_EQ(s.high, c.high);
        EXPECT_EQ(s.count, static_cast<int>(c.values.size()));
    }
    EXPECT_TRUE(std::isnan(SpreadOf({}).median));
}

TEST(HarnessTarget, Verdicts) {
    struct Case {
        Target target;
        double value;
        bool met;
    };
    // Bounds are inclusive on both sides, and a missing figure meets neither kind of target.
    const std::vector<Case> cases = {
        {AtMost(1.5), 1.5, true},    {AtMost(1.5), 1.5001, false},  {AtMost(1.5), 0.2, true},
        {AtLeast(0.9), 0.9, true},   {AtLeast(0.9), 0.8999, false}, {AtMost(0), 0, true},
        {AtMost(1.5), kNone, false}, {AtLeast(0.9), kNone, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.target.Met(c.value), c.met) << c.target.bound << " against " << c.value;
}

TEST(HarnessFigures, RepeatedFiguresCountTheirMedianAfterTheWarmUp) {
    // The 9.0 is the warm-up. The other five sort to 0.100, 0.120, 0.140, 0.160, 0.180, with 0.140
    // in the middle.
    std::vector<double> figures = {9.0, 0.120, 0.180, 0.140, 0.100, 0.160};
    std::size_t next = 0;
    const FigureResult r = RunRepeated([&] { return figures.at(next++); }, 5, true, "/nonexistent");
    ASSERT_EQ(r.figures.size(), 5u);
    EXPECT_DOUBLE_EQ(r.figure.median, 0.140);

    Silent out;
    Table table("harness_test", TempFile("harness-figure-rows"), out.file);
    // Figures come in as seconds and the row holds them in its unit, so 0.140 s becomes 140 and is
    // compared with a bound given in milliseconds.
    const Row& within = table.Figure("preview", r, kMs, AtMost(150));
    EXPECT_DOUBLE_EQ(within.figure, 140);
    EXPECT_DOUBLE_EQ(within.low, 100);
    EXPECT_DOUBLE_EQ(within.high, 180);
    EXPECT_TRUE(within.met);
    EXPECT_FALSE(table.Figure("preview", r, kMs, AtMost(139)).met);
    EXPECT_TRUE(table.Figure("frames refused", Once(0, 1, 2), kCount, AtMost(0)).met);
    EXPECT_FALSE(table.Figure("frames refused", Once(3, 1, 2), kCount, AtMost(0)).met);
    // A negative figure is below 32 and still misses, since it counts as no figure; a count of
    // zero, as above, is a valid one.
    EXPECT_FALSE(table.Figure("peak", Once(-1, 1, 2), kMiB, AtMost(32)).met);
    EXPECT_FALSE(table.Failed("settings window", kMs, AtMost(50), "did not open").met);
    // The four are the bound of 139, the three refused frames, the negative peak and the window
    // that failed.
    EXPECT_EQ(table.Missed(), 4);
    std::filesystem::remove(TempFile("harness-figure-rows"));
}

TEST(HarnessTable, EveryRowGoesToTheRowsFileAndReadsBack) {
    const std::string file = TempFile("harness-rows");
    // A leftover file of the same name would add rows to the two expected below.
    std::filesystem::remove(file);
    Script s;
    // Durations a binary fraction can hold, so that the clock's sums stay exact.
    s.floors = Repeat(0.0625, 6);
    s.subjects = Repeat(0.125, 6);
    const PairResult pairs = RunPairs(s.Floor(), s.Subject(), NoLoad());
    {
        Silent out;
        Table table("cut_bench", file, out.file);
        // Tabs separate the fields of a row, so the one in this note has to be replaced; it reads
        // back as a space.
        table.Paired("page cut, 1 thread", pairs, kMs, AtMost(1.5), "tab\there");
        // The fraction 0.018 is shown as 1.8 percent, within the bound of 2; only the paired row,
        // with its ratio of 0.125 / 0.0625 = 2 against 1.5, is missed.
        table.Figure("character error rate", Once(0.018, 3, 4), kPercent, AtMost(2));
        EXPECT_EQ(table.Missed(), 1);
    }
    std::ifstream in(file);
    std::vector<Row> rows;
    for (std::string line; std::getline(in, line);) {
        Row row;
        ASSERT_TRUE(Table::Parse(line, row)) << line;
        rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].program, "cut_bench");
    EXPECT_EQ(rows[0].measure, "page cut, 1 thread");
    EXPECT_TRUE(rows[0].paired);
    EXPECT_DOUBLE_EQ(rows[0].figure, 125);
    EXPECT_DOUBLE_EQ(rows[0].floor, 62.5);
    EXPECT_DOUBLE_EQ(rows[0].ratio, 2);
    EXPECT_EQ(rows[0].target.better, Target::Lower);
    EXPECT_DOUBLE_EQ(rows[0].target.bound, 1.5);
    EXPECT_FALSE(rows[0].met);
    EXPECT_EQ(rows[0].runs, 5);
    EXPECT_EQ(rows[0].note, "tab here");
    EXPECT_FALSE(rows[1].paired);
    EXPECT_DOUBLE_EQ(rows[1].figure, 1.8);
    EXPECT_EQ(rows[1].unit, "%");
    EXPECT_TRUE(rows[1].met);
    EXPECT_TRUE(std::isnan(rows[1].floor));
    EXPECT_DOUBLE_EQ(rows[1].loadStart, 3);
    // The shown line carries the verdict and the bound in the ratio's unit.
    EXPECT_NE(Table::Format(rows[0]).find("MISSED"), std::string::npos);
    EXPECT_NE(Table::Format(rows[0]).find("≤ 1.5 x"), std::string::npos);
    EXPECT_NE(Table::Format(rows[1]).find("≤ 2 %"), std::string::npos);
    // A measure longer than its column takes a line of its own; the figures stay under their heading.
    const std::string header = Table::Header();
    const std::size_t figureEnd = header.find("figure") + std::string("figure").size();
    for (const std::string& measure : {std::string("page cut"), std::string(90, 'm')}) {
        Row named = rows[0];
        named.measure = measure;
        const std::string shown = Table::Format(named);
        // A long measure pushes the figures onto a second line, so columns are counted from the
        // start of the last line.
        const std::size_t lineStart = shown.rfind('\n') == std::string::npos ? 0 : shown.rfind('\n') + 1;
        // Figures are right-aligned: the end of "125 ms", counted from its line's start, must
        // match the end of the heading's word.
        EXPECT_EQ(shown.find("125 ms", lineStart) + std::string("125 ms").size() - lineStart, figureEnd)
            << shown;
        EXPECT_EQ(shown.find(measure), 0u);
    }
    std::filesystem::remove(file);

    Row row;
    EXPECT_FALSE(Table::Parse("", row));
    EXPECT_FALSE(Table::Parse("a\tb\tc", row));
    std::string bad = Table::TabLine(rows[1]);
    // The five characters replaced are the word with its two tabs, so the fields keep their number
    // and only the unknown verdict can make the row unreadable.
    bad.replace(bad.find("\tmet\t"), 5, "\tmaybe\t");
    EXPECT_FALSE(Table::Parse(bad, row));
}

TEST(HarnessFigures, FiguresMeasuredTogetherCountTheirMedianAndAThrowIsTheFailure) {
    const FigureResult clicks = FromRuns(
        [] {
            // All three values count, with no warm-up dropped: the median of 0.09, 0.11 and 0.30
            // is 0.11, whereas without the first it would be 0.205.
            return std::vector<double>{0.09, 0.30, 0.11};
        },
        "/nonexistent");
    EXPECT_FALSE(clicks.Failed());
    EXPECT_DOUBLE_EQ(clicks.figure.median, 0.11);
    const FigureResult thrown =
        FromRuns([]() -> std::vector<double> { throw std::runtime_error("4 of 6 previews shown"); });
    EXPECT_EQ(thrown.failure, "4 of 6 previews shown");
    EXPECT_TRUE(FromRuns([] { return std::vector<double>{}; }).Failed());
    // One negative value fails the whole result, even beside a valid one.
    EXPECT_TRUE(FromRuns([] { return std::vector<double>{0.1, -1}; }).Failed());
}

TEST(HarnessPairs, AnotherFigureOfTheSameRunsPairsByPosition) {
    PairResult runs;
    runs.loadStart = 2;
    runs.loadEnd = 3;
    // The earlier result lends its load readings and any failure; the ratios are new: 110/100,
    // 180/200 and 150/100.
    const PairResult latency = PairsOf({100, 200, 100}, {110, 180, 150}, runs);
    EXPECT_FALSE(latency.Failed());
    EXPECT_EQ(latency.ratios, (std::vector<double>{1.1, 0.9, 1.5}));
    EXPECT_DOUBLE_EQ(latency.ratio.median, 1.1);
    EXPECT_DOUBLE_EQ(latency.loadEnd, 3);
    // Lists of unequal length cannot be paired by position, so they fail rather than being cut to
    // the shorter one.
    EXPECT_TRUE(PairsOf({1, 2}, {1}, runs).Failed());
    EXPECT_TRUE(PairsOf({}, {}, runs).Failed());
    // A failure of the runs themselves carries over, although these lists would pair well.
    runs.failure = "subject: camera did not open";
    EXPECT_EQ(PairsOf({1}, {1}, runs).failure, "subject: camera did not open");
}
