// The recorder's sequence and handlers with stand-in parts, the microphone choice, the monitor table
// and the library's exports.
#include "QuomDShow.h"
#include "QuomFFmpeg.h"
#include "QuomMirage.h"
#include "ScreentapeEx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <set>
#include <string>
#include <vector>

namespace {

using Journal = std::vector<std::string>;

// Feeds each result's remainder into the next call, as a running capture would. The waiting bytes
// go 3,000, 1,904, 808, 3,808, 2,712, 1,616, 520, 3,520.
TEST(ScreentapeSound, PiecesReachTheEncoderInWholeBlocksOf4096Bytes) {
    // Pieces of 3,000 bytes: a block after the 2nd, 3rd, 5th, 6th and 7th piece.
    std::size_t pending = 0;
    std::vector<std::size_t> handed;
    for (int piece = 1; piece <= 8; ++piece) {
        const SoundSplit split = SplitSound(pending, 3000);
        handed.push_back(split.handOver);
        // No byte is lost or added by a split, and less than one block is left waiting.
        EXPECT_EQ(split.handOver + split.keep, pending + 3000);
        EXPECT_LT(split.keep, kSoundBlockBytes);
        pending = split.keep;
    }
    EXPECT_EQ(handed, (std::vector<std::size_t>{0, 4096, 4096, 0, 4096, 4096, 4096, 0}));
    struct Case {
        std::size_t pending, incoming, hand, keep;
    };
    // The edges: two blocks in one piece (9,000 = 8,192 + 808), an exact block, a block completed
    // by a single byte, one byte too few, and an empty piece that leaves the waiting bytes as they
    // are.
    for (const Case& c : {Case{0, 9000, 8192, 808}, Case{0, 4096, 4096, 0}, Case{4095, 1, 4096, 0},
                          Case{0, 4095, 0, 4095}, Case{808, 0, 0, 808}}) {
        const SoundSplit split = SplitSound(c.pending, c.incoming);
        EXPECT_EQ(split.handOver, c.hand) << c.pending << "+" << c.incoming;
        EXPECT_EQ(split.keep, c.keep) << c.pending << "+" << c.incoming;
    }
}

// Stand-in parts that write what is asked of them into one journal and can be told to fail.
struct Failures {
    int open = 0, encoderStart = 0, screenStart = 0, run = 0;
};

// Journals the calls and keeps the handler, so that a test plays the capture thread by calling it
// directly.
class FakeMicrophone final : public QuomDShow {
public:
    FakeMicrophone(Journal& j, const Failures& f) : j_(j), f_(f) {}
    int Initialize() override { return 0; }
    int OpenDevice(QuomSoundFormat& format) override {
        j_.push_back("microphone open");
        // Stereo, 48,000 Hz, 16 bits, so one frame is 4 bytes. It is filled in even when the open
        // is told to fail.
        format = {2, 48000, 16};
        return f_.open;
    }
    int RunDevice(QuomSoundHandler h, void* u) override {
        j_.push_back("microphone run");
        // Kept whatever the result, so a non-null handler shows that the run was asked for.
        handler = h, user = u;
        return f_.run;
    }
    void Stop() override { j_.push_back("microphone stop"); }
    void Release() override {}
    QuomSoundHandler handler = nullptr;
    void* user = nullptr;

private:
    Journal& j_;
    const Failures& f_;
};

// Journals start and stop, and lists the items handed over with their times instead of encoding
// them.
class FakeEncoder final : public QuomFFmpeg {
public:
    struct Item {
        int kind, length;
        std::int64_t timeMs;
        int width, height;
    };
    FakeEncoder(Journal& j, const Failures& f) : j_(j), f_(f) {}
    // A null sound format marks a video-only recording, and the journal text tells the two apart.
    int StartRecord(QuomProgressHook, void*, const std::string&, const QuomVideoFormat* v,
                    const QuomSoundFormat* s) override {
        j_.push_back(s ? "encoder start with sound" : "encoder start");
        // Copied, so that a test can look at the format after the call has returned.
        video = v ? *v : QuomVideoFormat{};
        return f_.encoderStart;
    }
    int TransferPacket(int kind, int length, media::MallocBuffer, std::int64_t timeMs,
                       ScreentapePacket* packet) override {
        // Items without a packet, such as sound, are listed with size 0 by 0.
        items.push_back({kind, length, timeMs, packet ? packet->width : 0, packet ? packet->height : 0});
        return 0;
    }
    void StopRecord(bool keepFile, std::int64_t) override {
        // The text shows whether the recorder kept the file, as after a normal stop, or had it
        // removed, as after a failed start.
        j_.push_back(keepFile ? "encoder stop" : "encoder stop, file removed");
    }
    QuomVideoFormat video;
    std::vector<Item> items;

private:
    Journal& j_;
    const Failures& f_;
};

class FakeScreen final : public QuomMirage {
public:
    FakeScreen(Journal& j, const Failures& f) : j_(j), f_(f) {}
    // Reports one monitor without filling the base class's table, so the primary size stays 0.
    int RefreshMonitors() override { return 1; }
    int Start(QuomFrameHandler h, void* u) override {
        j_.push_back("screen start");
        handler = h, user = u;
        return f_.screenStart;
    }
    void Stop() override { j_.push_back("screen stop"); }
    QuomFrameHandler handler = nullptr;
    void* user = nullptr;

private:
    Journal& j_;
    const Failures& f_;
};

struct Rig {
    Journal journal;
    Failures failures;
    FakeMicrophone* microphone = nullptr;
    FakeEncoder* encoder = nullptr;
    FakeScreen* screen = nullptr;
    std::unique_ptr<CScreentapeEx> recorder;
    Rig() {
        auto m = std::make_unique<FakeMicrophone>(journal, failures);
        auto e = std::make_unique<FakeEncoder>(journal, failures);
        auto s = std::make_unique<FakeScreen>(journal, failures);
        // Taken before the moves below. The recorder owns the parts, so these pointers are good
        // for as long as it lives.
        microphone = m.get(), encoder = e.get(), screen = s.get();
        recorder = std::make_unique<CScreentapeEx>(std::move(m), std::move(e), std::move(s));
        recorder->Initialize(nullptr);
    }
};

// Lets the start fail at one step after another. A part whose own start failed is not stopped, but
// the microphone is once it has been opened, even if its run fails. In each case with a started
// encoder the file is removed.
TEST(ScreentapeRecorder, AFailedStartIsUndoneInReverseOrderAndLeavesTheRecorderStopped) {
    struct Case {
        const char* what;
        bool videoOnly;
        Failures failures;
        int result;
        Journal journal;
    };
    const Case cases[] = {
        {"no microphone", false, {.open = kMicNoDevice}, SR_NO_MICROPHONE, {"microphone open"}},
        {"no container",
         false,
         {.encoderStart = SR_NO_CONTAINER},
         SR_NO_CONTAINER,
         {"microphone open", "encoder start with sound", "microphone stop"}},
        {"no display",
         false,
         {.screenStart = SR_DISPLAY_CONNECTION},
         SR_DISPLAY_CONNECTION,
         {"microphone open", "encoder start with sound", "screen start", "microphone stop",
          "encoder stop, file removed"}},
        {"microphone does not run",
         false,
         {.run = kMicFail},
         SR_MICROPHONE_START,
         {"microphone open", "encoder start with sound", "screen start", "microphone run", "microphone stop",
          "screen stop", "encoder stop, file removed"}},
        {"no segment, video only",
         true,
         {.screenStart = SR_SHARED_SEGMENT},
         SR_SHARED_SEGMENT,
         {"encoder start", "screen start", "encoder stop, file removed"}},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.failures = c.failures;
        EXPECT_EQ(rig.recorder->StartRecord(c.videoOnly, L"/tmp/never.mp4", nullptr, nullptr), c.result)
            << c.what;
        EXPECT_EQ(rig.journal, c.journal) << c.what;
        EXPECT_FALSE(rig.recorder->Recording()) << c.what;
        // Stopped: a stop undoes nothing more, and the next start goes through.
        rig.journal.clear();
        // The journal was cleared, so anything in it now would come from this stop.
        rig.recorder->StopRecord();
        EXPECT_TRUE(rig.journal.empty()) << c.what;
        // The same recorder is used again, so state left over from the failed start would show
        // here.
        rig.failures = {};
        EXPECT_EQ(rig.recorder->StartRecord(c.videoOnly, L"/tmp/never.mp4", nullptr, nullptr), 0) << c.what;
        rig.journal.clear();
        rig.recorder->StopRecord();
        // The encoder comes last because both captures feed it: they have to be quiet before it
        // closes the file.
        const Journal stop = c.videoOnly ? Journal{"screen stop", "encoder stop"}
                                         : Journal{"microphone stop", "screen stop", "encoder stop"};
        EXPECT_EQ(rig.journal, stop) << c.what;
        rig.recorder->StopRecord(); // twice: harmless
        EXPECT_EQ(rig.journal, stop) << c.what;
    }
}

// Drives both capture handlers by hand on one thread, with times in ms, and checks what reaches
// the encoder and with which time.
TEST(ScreentapeRecorder, TheFileStartsAtTheSixteenthTickAndSoundIsStampedByItsCaptureTime) {
    Rig rig;
    ASSERT_EQ(rig.recorder->StartRecord(false, L"/tmp/never.mp4", nullptr, nullptr), 0);
    ASSERT_NE(rig.screen->handler, nullptr);
    ASSERT_NE(rig.microphone->handler, nullptr);
    std::vector<std::uint8_t> frame(64 * 48 * 4, 7);
    std::vector<std::uint8_t> piece(3000, 1);
    const std::int64_t t0 = 50000;
    // Tick k is captured at 50,000 + 66 k ms. The user pointer is the one the recorder gave at the
    // start, and the handler finds its state through it.
    auto tick = [&](int k) { rig.screen->handler(64, 48, frame.data(), t0 + 66 * k, rig.screen->user); };
    auto sound = [&](std::int64_t t) {
        rig.microphone->handler(1, piece.data(), static_cast<int>(piece.size()), t, rig.microphone->user);
    };
    // Ticks 0 to 14 are the 15 skipped ones.
    for (int k = 0; k < 15; ++k)
        tick(k);
    sound(t0 + 900); // before the file's first frame: dropped
    sound(t0 + 916);
    // Neither the skipped ticks nor the sound before time 0 may produce an item.
    EXPECT_TRUE(rig.encoder->items.empty());
    tick(15); // the first recorded frame: time 0 of the file
    // 50,000 + 990 = 50,990 ms, which becomes 0 in the file.
    const std::int64_t start = t0 + 66 * 15;
    // Continuous sound in 3,000-byte pieces (750 frames, 15.625 ms at 48 kHz), captured from 5 ms
    // before the file's start.
    const double soundStart = static_cast<double>(start) - 5.0;
    // The pieces are stamped 50,985, 51,001, 51,016 and so on. Each time is rounded from the exact
    // position, so rounding errors do not add up.
    for (int i = 0; i < 8; ++i)
        sound(static_cast<std::int64_t>(std::llround(soundStart + i * 750.0 / 48.0)));
    tick(16);

    // Both handlers write to one list; sorting by kind keeps the order within each.
    std::vector<FakeEncoder::Item> video, blocks;
    for (const auto& item : rig.encoder->items)
        (item.kind == kVideoItem ? video : blocks).push_back(item);
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(video[0].timeMs, 0);
    // The 17th tick comes 66 ms after the 16th.
    EXPECT_EQ(video[1].timeMs, 66);
    EXPECT_EQ(video[0].width, 64);
    EXPECT_EQ(video[0].height, 48);
    // Eight pieces are 24,000 bytes: five blocks of 4,096 and 3,520 bytes still waiting.
    ASSERT_EQ(blocks.size(), 5u);
    // Block 0 is due at -5 ms, since its first byte was captured before the file's time 0, block 1
    // at about 16.3 ms and block 4 at about 80.3 ms. The tolerance of 1 ms covers the rounding to
    // whole milliseconds.
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        EXPECT_EQ(blocks[k].length, 4096) << k;
        // Block k begins 1,024 k frames into the sound.
        EXPECT_NEAR(static_cast<double>(blocks[k].timeMs), soundStart - start + k * 1024.0 / 48.0, 1.0) << k;
    }
    rig.recorder->StopRecord();
}

TEST(ScreentapeRecorder, AVideoOnlyRecordingNeedsNoMicrophoneAndTakesThePrimarySize) {
    Rig rig;
    ASSERT_EQ(rig.recorder->StartRecord(true, L"/tmp/never.mp4", nullptr, nullptr), 0);
    EXPECT_EQ(rig.journal, (Journal{"encoder start", "screen start"}));
    // RunDevice() was not called, so no sound can arrive.
    EXPECT_EQ(rig.microphone->handler, nullptr);
    // The stand-in table is empty: the frame size is the encoder's to refuse.
    EXPECT_EQ(rig.encoder->video.width, 0);
    rig.recorder->StopRecord();
}

// A display with as many monitors as asked for.
class ManyMonitors final : public screen::Display {
public:
    explicit ManyMonitors(std::vector<screen::Monitor> m) : m_(std::move(m)) {}
    std::vector<screen::Monitor> Monitors() override { return m_; }
    bool Prepare(const screen::Monitor&, std::string*) override { return true; }
    std::uint8_t* Grab() override { return nullptr; }
    bool ScreenChanged() override { return false; }
    bool Lost() const override { return false; }

private:
    std::vector<screen::Monitor> m_;
};

// Monitor i is 100 + i wide, so the primary width tells which row was taken: 102 is the third. A
// monitor flagged at index 52 falls outside the 50 rows kept, and the first row is flagged in its
// place.
TEST(ScreentapeRecorder, TheMonitorTableKeepsFiftyRowsAndFlagsThePrimaryOrElseTheFirst) {
    struct Case {
        const char* what;
        int monitors, primary; // -1: none flagged
        int count, flagged, width;
    };
    const Case cases[] = {{"sixty, none flagged", 60, -1, 50, 0, 100},
                          {"three, the third flagged", 3, 2, 3, 2, 102},
                          {"one flagged beyond the fiftieth", 55, 52, 50, 0, 100},
                          {"none", 0, -1, 0, -1, 0}};
    for (const Case& c : cases) {
        std::vector<screen::Monitor> list;
        for (int i = 0; i < c.monitors; ++i)
            list.push_back({i * 100, 0, 100 + i, 50 + i, i == c.primary});
        // The factory holds its own copy of the list and builds a new display at each call.
        QuomMirage mirage([list](std::string*) { return std::make_unique<ManyMonitors>(list); });
        EXPECT_EQ(mirage.RefreshMonitors(), c.count) << c.what;
        // Keeps the last flagged row and the number of flags, so a second flag is noticed too; -1
        // stands for an empty table.
        int flagged = -1, flags = 0;
        for (int i = 0; i < mirage.MonitorCount(); ++i)
            if (mirage.MonitorAt(i).flags & kMonitorPrimary) {
                flagged = i;
                ++flags;
            }
        EXPECT_EQ(flagged, c.flagged) << c.what;
        EXPECT_LE(flags, 1) << c.what;
        EXPECT_EQ(mirage.PrimaryWidth(), c.width) << c.what;
        // Attaching succeeds in each case, even with an empty table.
        EXPECT_EQ(mirage.Attach(), 0) << c.what;
    }
    // A factory that returns null means no display: the table is empty and the primary size is 0,
    // with no failure to handle.
    QuomMirage noDisplay([](std::string* e) {
        *e = "none";
        return std::unique_ptr<screen::Display>();
    });
    EXPECT_EQ(noDisplay.RefreshMonitors(), 0);
    EXPECT_EQ(noDisplay.PrimaryHeight(), 0);
}

// A source with a description, a monitor flag and an answer to being opened.
class Candidate final : public audio::Source {
public:
    Candidate(std::string d, bool monitor, bool opens) : d_(std::move(d)), monitor_(monitor), opens_(opens) {}
    std::string Description() const override { return d_; }
    audio::Format BlockFormat() const override { return {48000, 2}; }
    bool IsMonitor() const override { return monitor_; }
    // Answers as told and drops the sink, so no sound comes from it.
    bool Start(audio::BlockSink, std::string*) override { return opens_; }
    void Stop() override {}

private:
    std::string d_;
    bool monitor_, opens_;
};

// The result is an index into the sources, or -1. The order is the first scanner, the first
// loop-back, then the others in list order. A second scanner or loop-back does not count as one of
// the others, so it is not tried even if it would open.
TEST(ScreentapeMicrophone, TheScannerFirstThenTheLoopBackThenAnyOtherThatOpens) {
    struct Entry {
        const char* description;
        bool monitor, opens;
    };
    struct Case {
        const char* what;
        std::vector<Entry> sources;
        int chosen;
        std::vector<int> tried;
    };
    const Case cases[] = {
        {"scanner before loop-back and others",
         {{"Headset", false, true},
          {"Monitor of Speakers", true, true},
          {"QUOM Scanner Microphone", false, true}},
         2,
         {2}},
        {"another letter case is not the scanner",
         {{"quom scanner", false, true}, {"Monitor of Speakers", true, true}},
         1,
         {1}},
        {"another letter case counts among the others",
         {{"Headset", false, false}, {"Quom scanner", false, true}},
         1,
         {0, 1}},
        {"a scanner that does not open falls through to the loop-back",
         {{"Headset", false, true}, {"QUOM Scanner", false, false}, {"Monitor of Speakers", true, true}},
         2,
         {1, 2}},
        {"then to the first other that opens",
         {{"QUOM Scanner", false, false},
          {"Monitor of HDMI", true, false},
          {"Line in", false, false},
          {"Headset", false, true}},
         3,
         {0, 1, 2, 3}},
        {"only the first scanner and the first loop-back are tried",
         {{"QUOM one", false, false},
          {"QUOM two", false, true},
          {"Monitor a", true, false},
          {"Monitor b", true, true}},
         -1,
         {0, 2}},
        {"nothing opens", {{"Headset", false, false}}, -1, {0}},
        {"no source", {}, -1, {}},
    };
    for (const Case& c : cases) {
        audio::SourceList sources;
        // One source per table row, so an index means the same in both lists.
        for (const Entry& e : c.sources)
            sources.push_back(std::make_shared<Candidate>(e.description, e.monitor, e.opens));
        std::vector<int> tried;
        const int chosen = ChooseMicrophone(
            sources,
            [&](audio::Source& s) {
                // The callback is given a reference, so the index is found again by address. The
                // order of the entries is the order of the attempts.
                for (std::size_t i = 0; i < sources.size(); ++i)
                    if (sources[i].get() == &s)
                        tried.push_back(static_cast<int>(i));
                // 0 ends the search; another value sends it on to the next candidate.
                return s.Start({}, nullptr) ? 0 : kMicFail;
            },
            nullptr);
        EXPECT_EQ(chosen, c.chosen) << c.what;
        // Also shows that the search ends at the first source that opens: with a working scanner,
        // no other device is touched.
        EXPECT_EQ(tried, c.tried) << c.what;
    }
}

// The source is played by hand: the test pushes blocks into the sink it was given.
TEST(ScreentapeMicrophone, AMonoSourceReachesTheHandlerAsStereo) {
    class Mono final : public audio::Source {
    public:
        std::string Description() const override { return "QUOM mono"; }
        audio::Format BlockFormat() const override { return {16000, 1}; }
        bool Start(audio::BlockSink s, std::string*) override {
            // Kept for the test to call, and cleared by Stop(), which is how the test sees that
            // the source was stopped.
            sink = std::move(s);
            return true;
        }
        void Stop() override { sink = nullptr; }
        audio::BlockSink sink;
    };
    auto mono = std::make_shared<Mono>();
    QuomDShow microphone([mono](std::string*) { return audio::SourceList{mono}; });
    QuomSoundFormat format;
    // Opening already starts the source, so the sink exists before RunDevice() and blocks can
    // arrive too early.
    ASSERT_EQ(microphone.OpenDevice(format), 0);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.samplesPerSec, 16000);
    EXPECT_EQ(format.bitsPerSample, 16);
    struct Seen {
        std::vector<std::int16_t> samples;
        std::int64_t time = 0;
    } seen;
    const std::int16_t in[] = {100, -200, 300};
    mono->sink(in, 3, 10); // before the run: dropped
    ASSERT_EQ(microphone.RunDevice(
                  [](int, const std::uint8_t* b, int n, std::int64_t t, void* u) {
                      // The handler is a plain function without captures, so its state travels
                      // through the user pointer.
                      auto* s = static_cast<Seen*>(u);
                      const auto* p = reinterpret_cast<const std::int16_t*>(b);
                      // The count is in bytes: 3 frames of 2 channels of 2 bytes are 12, which
                      // makes 6 samples. They are copied for the check after the call.
                      s->samples.assign(p, p + n / 2);
                      s->time = t;
                  },
                  &seen),
              0);
    mono->sink(in, 3, 1234);
    // Each mono sample appears twice in a row, once for each channel.
    EXPECT_EQ(seen.samples, (std::vector<std::int16_t>{100, 100, -200, -200, 300, 300}));
    EXPECT_EQ(seen.time, 1234);
    microphone.Stop();
    EXPECT_FALSE(mono->sink);
}

// The width of 7 takes the conversion through its group of four and its remainder in one row.
TEST(ScreentapeEncoder, AFrameIsHandedOverWithoutItsFourthByte) {
    // Seven pixels: one group of four and the three left over.
    std::vector<std::uint8_t> bgra;
    // Pixel p holds 10p, 10p + 1, 10p + 2 and then 255, so a fourth byte let through or a shifted
    // pixel shows up as a wrong value.
    for (int p = 0; p < 7; ++p)
        bgra.insert(bgra.end(), {static_cast<std::uint8_t>(10 * p), static_cast<std::uint8_t>(10 * p + 1),
                                 static_cast<std::uint8_t>(10 * p + 2), 255});
    QuomFFmpeg encoder;
    ScreentapePacket packet;
    ASSERT_EQ(encoder.EncoderPacket(bgra.data(), 7, 1, packet), 0);
    ASSERT_TRUE(packet.data);
    // Seven pixels of 3 bytes, with no padding at the end of the row.
    EXPECT_EQ(packet.bytes, 21u);
    EXPECT_EQ(packet.width, 7);
    for (int p = 0; p < 7; ++p)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(packet.data.get()[3 * p + c], 10 * p + c) << p << "," << c;
    // A null picture and a zero width are refused with the same code.
    EXPECT_EQ(encoder.EncoderPacket(nullptr, 7, 1, packet), SR_PICTURE_LAYOUT);
    EXPECT_EQ(encoder.EncoderPacket(bgra.data(), 0, 1, packet), SR_PICTURE_LAYOUT);
    // Not recording: the hand-over is refused and the frame dropped.
    EXPECT_NE(encoder.TransferPacket(kVideoItem, 0, nullptr, 0, &packet), 0);
}

TEST(ScreentapeLibrary, ExportsTheFactoryPairAndNothingElse) {
    // RTLD_NOW resolves the library's functions at loading, so a missing one fails here and not at
    // a later call.
    void* library = dlopen(SCREENTAPE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto create = reinterpret_cast<CScreentape* (*)()>(dlsym(library, "SR_CreateClassObject"));
    auto destroy = reinterpret_cast<void (*)(CScreentape*)>(dlsym(library, "SR_DeleteClassObject"));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(destroy, nullptr);
    destroy(nullptr); // ignored
    CScreentape* recorder = create();
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->AttachMirrorDriver(), 0);
    // Has to come before dlclose(), because the object's code is in the library.
    destroy(recorder);
    dlclose(library);

    std::set<std::string> exported;
    // nm prints one defined dynamic symbol per line, with the name last. If the pipe cannot be
    // opened the set stays empty and the comparison below fails.
    if (FILE* pipe = popen("nm -D --defined-only '" SCREENTAPE_LIBRARY "'", "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::string text(line);
            // Cuts the line ending. On a line with nothing else, npos + 1 is 0 and the whole text
            // goes.
            text.erase(text.find_last_not_of("\r\n") + 1);
            // Takes what follows the last space, or the whole line if there is none.
            exported.insert(text.substr(text.find_last_of(' ') + 1));
        }
        pclose(pipe);
    }
    // Comparing whole sets catches an extra export as well as a missing one.
    EXPECT_EQ(exported, (std::set<std::string>{"SR_CreateClassObject", "SR_DeleteClassObject"}));
}

} // namespace
