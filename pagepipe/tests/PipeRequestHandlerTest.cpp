// The request handling of the server: wire offsets, checks, dispatch and replies, on a recording back end.
#include "PipeRequestHandler.h"
#include "PixmillLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Records what the handler asked for; every call answers `answer`, and a flatten writes `writeMethod`
// into DewarpMethod when it is not -1.
struct RecordingBackend : IKpBackend {
    // Holds only the latest call. Tests that send several messages clear it first when they need
    // to see that nothing was called.
    std::string call;
    std::vector<std::string> paths;
    // A copy of the options as the handler passed them, taken before Flatten changes the caller's
    // struct.
    KpProcessOptions options{};
    // Starts at -1 so that a zero seen later was really passed by the handler and is not just the
    // initial value.
    float centre[4] = {-1, -1, -1, -1};
    int ints[2] = {0, 0};
    int answer = 0;
    int writeMethod = -1;

    // Copies the paths into strings, so they can be checked after the handler has returned. Every
    // pointer must be non-null, because a std::string cannot be built from null; a path absent
    // from the request is expected as "".
    int Record(const char* name, std::initializer_list<const char*> p, const KpProcessOptions* o) {
        call = name;
        paths.assign(p.begin(), p.end());
        // Hole fill and the laser configuration pass no options, so the copy of an earlier call
        // stays in place.
        if (o)
            options = *o;
        return answer;
    }
    // Plays a flatten that changes its method on the way. The method sent is recorded first and
    // the new one is written into the handler's struct afterwards, which is how the handler can
    // notice the edge fallback.
    int Flatten(const char* name, std::initializer_list<const char*> p, KpProcessOptions* o) {
        const int r = Record(name, p, o);
        if (writeMethod >= 0)
            o->DewarpMethod = writeMethod;
        return r;
    }
    int CutSinglePage(const char* s, const char* b, const char* d, KpProcessOptions* o,
                      KpPageCorners* c) override {
        // Recognisable values that ReplyLayoutAndCutResult looks for in the bytes of the reply.
        c->Result = 7;
        c->Points[3] = {1.5f, 2.5f};
        return Record("cut", {s, b, d}, o);
    }
    int CutImageByRect(const char* s, const char* b, const char* d, const KpRect* r,
                       KpProcessOptions* o) override {
        // Keeps only the first and the last word of the wire rectangle, enough to show that its
        // ends arrive in the right members.
        ints[0] = r->left;
        ints[1] = r->bottom;
        return Record("rect", {s, b, d}, o);
    }
    int HalfPageDewarpByLaser(const char* s, const char* l, const char* b, const char* d, KpProcessOptions* o,
                              float x1, float y1, float x2, float y2) override {
        centre[0] = x1, centre[1] = y1, centre[2] = x2, centre[3] = y2;
        return Flatten("half", {s, l, b, d}, o);
    }
    int DewarpByLaser(const char* s, const char* l, const char* b, const char* d,
                      KpProcessOptions* o) override {
        return Flatten("laser", {s, l, b, d}, o);
    }
    int UnfoldPageByEdge(const char* s, const char* b, const char* d, KpProcessOptions* o) override {
        return Flatten("edge", {s, b, d}, o);
    }
    int Dewarp2HalfByLaser(const char* s, const char* l, const char* b1, const char* b2, const char* d1,
                           const char* d2, KpProcessOptions* o) override {
        return Flatten("laser2", {s, l, b1, b2, d1, d2}, o);
    }
    int UnfoldPage2HalfByEdge(const char* s, const char* b1, const char* b2, const char* d1, const char* d2,
                              KpProcessOptions* o) override {
        return Flatten("edge2", {s, b1, b2, d1, d2}, o);
    }
    int ColorConvertByType(const char* s, const char* d, KpProcessOptions* o) override {
        return Record("colour", {s, d}, o);
    }
    int HoleFill(const char* s, const char* d, int a, int b) override {
        ints[0] = a, ints[1] = b;
        return Record("hole", {s, d}, nullptr);
    }
    int LoadLaserConfig(const char* p, int w, int h) override {
        ints[0] = w, ints[1] = h;
        return Record("loadlaser", {p}, nullptr);
    }
};

// Builds the long form for every operation; how much of it is sent is decided by the size given to
// Bytes.
KpPipeRequest Request(int op) {
    KpPipeRequest r;
    kppipe::InitLongRequest(r);
    r.op = op;
    kppipe::SetField(r.source, "/pages/in.jpg");
    kppipe::SetField(r.second, "/pages/base.jpg");
    kppipe::SetField(r.destination, "/pages/out.jpg");
    return r;
}

// Copies the first size bytes as the message: 2460 for a short request, sizeof r (5336) for a long
// one. A larger size would read past the struct.
std::string Bytes(const KpPipeRequest& r, size_t size) {
    return std::string(reinterpret_cast<const char*>(&r), size);
}

// Clearing first makes the corners read as zero when a 276-byte reply carries none, and the
// minimum keeps the copy inside both buffers.
KpPipeReply Decode(const std::string& reply) {
    KpPipeReply out;
    std::memset(&out, 0, sizeof out);
    std::memcpy(&out, reply.data(), std::min(reply.size(), sizeof out));
    return out;
}

// Copies instead of casting, so the offset needs no alignment. The caller must make sure that
// offset + 4 lies within the bytes.
int32_t IntAt(const std::string& bytes, size_t offset) {
    int32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// GoogleTest builds a new fixture for each test, but within one test the back end keeps its record
// from one Handle to the next.
struct PipeRequest : ::testing::Test {
    RecordingBackend backend;
    CPixmillLog log; // closed: entries are dropped
    PipeHandling Handle(const std::string& message) { return HandlePipeRequest(message, backend, log); }
};

} // namespace

// Puts a marker into fields along the long request and looks for it at a fixed byte offset, so
// that a moved or resized member fails here before client and server disagree.
TEST(PipeRecords, FieldsSitAtTheirWireOffsets) {
    KpPipeRequest r;
    kppipe::InitLongRequest(r);
    r.op = OP_CUT_ROI;
    ASSERT_TRUE(kppipe::SetField(r.source, "S"));
    ASSERT_TRUE(kppipe::SetField(r.second, "B"));
    ASSERT_TRUE(kppipe::SetField(r.destination, "D"));
    r.rectangle[0] = 11, r.rectangle[3] = 44;
    ASSERT_TRUE(kppipe::SetField(r.laserImage, "L"));
    ASSERT_TRUE(kppipe::SetField(r.rightPage, "R"));
    r.centreLine[3] = 2.0f;
    const std::string b = Bytes(r, sizeof r);
    ASSERT_EQ(b.size(), 5336u);
    // The explicit length is needed because the literal holds NULs; without it the string would
    // end after "[OP]".
    EXPECT_EQ(b.substr(0, 8), std::string("[OP]\0\0\0\0", 8));
    EXPECT_EQ(IntAt(b, 8), 1);
    EXPECT_EQ(b[12], 'S');
    EXPECT_EQ(b[1052], 'B');
    EXPECT_EQ(b[1312], 'D');
    EXPECT_EQ(IntAt(b, 2352), 11);
    // The rectangle starts at 2352 with four-byte words, so word 3 sits at 2352 + 3 * 4 = 2364.
    EXPECT_EQ(IntAt(b, 2364), 44);
    // The short initialiser's option defaults.
    EXPECT_EQ(IntAt(b, 2368 + 0), 10);
    // The options follow the rectangle at 2352 + 16 = 2368 and end at 2460, which is also where
    // the short request ends.
    EXPECT_EQ(IntAt(b, 2368 + 4), 300);
    EXPECT_EQ(IntAt(b, 2368 + 12), 1);
    EXPECT_EQ(IntAt(b, 2368 + 20), 1);
    EXPECT_EQ(IntAt(b, 2368 + 24), 2);
    EXPECT_EQ(IntAt(b, 2368 + 28), 70);
    EXPECT_EQ(IntAt(b, 2368 + 84), 0);
    EXPECT_EQ(b[2460], 'L');
    EXPECT_EQ(b[4280], 'R');
    // The last word of the message, 5336 - 4 = 5332, compared by the bit pattern of the float.
    EXPECT_EQ(IntAt(b, 5332), 0x40000000); // 2.0f
    EXPECT_EQ(kppipe::RequestSizeOf(OP_UnfoldByLaser), 5336u);
    EXPECT_EQ(kppipe::RequestSizeOf(OP_UnfoldByLaser2Half), 5336u);
    EXPECT_EQ(kppipe::RequestSizeOf(OP_COLOR_BW), 2460u);
}

TEST(PipeRecords, PathsThatDoNotFitAreRefusedNotCut) {
    KpPipeRequest r;
    kppipe::InitShortRequest(r);
    // The field has 260 bytes (1312 - 1052), so 259 characters and the NUL just fit. The source
    // field has 1040 (1052 - 12), with its limit at 1039.
    EXPECT_TRUE(kppipe::SetField(r.second, std::string(259, 'a')));
    EXPECT_FALSE(kppipe::SetField(r.second, std::string(260, 'a')));
    // A refused path leaves the field empty, so the 259 characters stored just before cannot be
    // taken for the new path.
    EXPECT_EQ(r.second[0], '\0');
    EXPECT_TRUE(kppipe::SetField(r.source, std::string(1039, 'a')));
    EXPECT_FALSE(kppipe::SetField(r.source, std::string(1040, 'a')));
    // Short enough, but refused because a reader of the field would stop at the inner NUL and see
    // only "a".
    EXPECT_FALSE(kppipe::SetField(r.source, std::string("a\0b", 3)));
}

TEST_F(PipeRequest, ReplyLayoutAndCutResult) {
    KpPipeRequest r = Request(OP_SEGMENT);
    // A failure code of the library does not touch the status: the reply below still says 0 and
    // "OK", and -1 arrives in the result word.
    backend.answer = -1;
    const std::string reply = Handle(Bytes(r, 2460)).reply;
    ASSERT_EQ(reply.size(), 312u);
    EXPECT_EQ(reply.substr(0, 8), std::string("[RE]\0\0\0\0", 8));
    EXPECT_EQ(IntAt(reply, 8), 0);
    EXPECT_EQ(IntAt(reply, 12), -1);
    EXPECT_STREQ(reply.data() + 16, "OK");
    EXPECT_EQ(IntAt(reply, 276), 7); // the corners' result word
    float y3 = 0;
    // The corners start at 276 with the result word, then come points of 8 bytes each. The y of
    // point 3 is at 276 + 4 + 24 + 4 = 308, the last four bytes of the 312.
    std::memcpy(&y3, reply.data() + 276 + 4 + 3 * 8 + 4, 4);
    EXPECT_EQ(y3, 2.5f);
    EXPECT_EQ(backend.call, "cut");
    EXPECT_EQ(backend.paths,
              (std::vector<std::string>{"/pages/in.jpg", "/pages/base.jpg", "/pages/out.jpg"}));
}

TEST_F(PipeRequest, ShortFlattenRequestReadsMissingFieldsAsZero) {
    for (int half : {0, 1}) {
        KpPipeRequest r = Request(OP_UnfoldByLaser);
        r.options.bHalfPage = half;
        r.options.DewarpMethod = 1;
        // Bytes beyond the short part that must not reach the server.
        kppipe::SetField(r.laserImage, "/pages/laser.jpg");
        r.centreLine[0] = 100.0f;
        // The cut at 2460 falls exactly where the laser image field begins, so neither the laser
        // path nor the centre line set above is sent.
        const PipeHandling h = Handle(Bytes(r, 2460));
        EXPECT_EQ(Decode(h.reply).status, KP_PIPE_OK);
        ASSERT_EQ(backend.call, half ? "half" : "laser");
        // Index 1 is the laser picture in both calls; the handler passes an empty string for it,
        // not stale bytes.
        EXPECT_EQ(backend.paths[1], "");
        if (half) {
            for (float c : backend.centre)
                EXPECT_EQ(c, 0.0f);
        }
    }
}

TEST_F(PipeRequest, QualityZeroIsProcessedAtEighty) {
    // Only 0 is replaced, here by 80; 55 and 100 pass through unchanged.
    for (auto [sent, seen] : {std::pair{0, 80}, {55, 55}, {100, 100}}) {
        KpPipeRequest r = Request(OP_COLOR_GRAY);
        r.options.JpegQuality = sent;
        Handle(Bytes(r, 2460));
        EXPECT_EQ(backend.options.JpegQuality, seen) << sent;
    }
}

// The fallback status needs a full-page request sent with method 1 whose field holds 2 after the
// call. The laser call itself is made only for method 1 in full-page mode, while method 0 goes
// straight to the edge function and answers OK.
TEST_F(PipeRequest, EdgeFallbackOfTheLaserFlattenIsSignalled) {
    struct Case {
        int op, half, method, written;
        const char* call;
        int status;
    };
    const Case cases[] = {
        {OP_UnfoldByLaser, 0, 1, 2, "laser", REDEWARP_BY_EDGE},
        {OP_UnfoldByLaser, 0, 1, -1, "laser", KP_PIPE_OK},
        {OP_UnfoldByLaser, 0, 0, -1, "edge", KP_PIPE_OK},
        // Half-page mode never answers the fallback, whatever the function left in the field.
        {OP_UnfoldByLaser, 1, 1, 2, "half", KP_PIPE_OK},
        {OP_UnfoldByLaser, 1, 2, -1, "half", KP_PIPE_OK},
        {OP_UnfoldByLaser2Half, 0, 1, 2, "laser2", REDEWARP_BY_EDGE},
        {OP_UnfoldByLaser2Half, 0, 0, -1, "edge2", KP_PIPE_OK},
        {OP_UnfoldByLaser2Half, 1, 1, -1, "laser2", KP_PIPE_OK},
    };
    for (const Case& c : cases) {
        KpPipeRequest r = Request(c.op);
        r.options.bHalfPage = c.half;
        r.options.DewarpMethod = c.method;
        kppipe::SetField(r.laserImage, "/l.jpg");
        kppipe::SetField(r.output3, "/o3.jpg");
        kppipe::SetField(r.output4, "/o4.jpg");
        kppipe::SetField(r.leftPage, "/left.jpg");
        kppipe::SetField(r.rightPage, "/right.jpg");
        r.centreLine[2] = 5.0f;
        // Set anew for each case, since the back end lives through the whole loop; -1 leaves the
        // method as it was sent.
        backend.writeMethod = c.written;
        // A value unlike any default, to show that the result is passed on unchanged with either
        // status.
        backend.answer = -300;
        // The whole struct is sent because the laser image, the extra outputs and the centre line
        // lie beyond the short part.
        const KpPipeReply reply = Decode(Handle(Bytes(r, sizeof r)).reply);
        EXPECT_EQ(backend.call, c.call) << c.op << " " << c.half << " " << c.method;
        EXPECT_EQ(reply.status, c.status) << c.op << " " << c.half << " " << c.method;
        EXPECT_EQ(reply.result, -300);
        EXPECT_STREQ(reply.text, "OK");
        if (std::string(c.call) == "laser2") {
            // For two halves the order is source, laser, both second outputs (from output3 and
            // output4), then the left and right pages.
            EXPECT_EQ(backend.paths, (std::vector<std::string>{"/pages/in.jpg", "/l.jpg", "/o3.jpg",
                                                               "/o4.jpg", "/left.jpg", "/right.jpg"}));
        }
        if (std::string(c.call) == "half") {
            EXPECT_EQ(backend.centre[2], 5.0f);
        }
    }
}

// Whatever follows the first NUL is ignored, so "[OP]" with stray bytes after it is accepted.
// "[OP]garb" has no NUL after the bracket, so its text differs and it is refused, as are another
// case and an empty tag.
TEST_F(PipeRequest, TagsAreComparedUpToTheirFirstNul) {
    struct Case {
        std::string tag;
        int status;
    };
    const Case cases[] = {
        {std::string("[OP]\0\x7f\x13\x99", 8), KP_PIPE_OK},
        {std::string("[OP]\0\0\0\0", 8), KP_PIPE_OK},
        {std::string("[OP]garb", 8), KP_PIPE_BAD_HEADER},
        {std::string("[OPX\0\0\0\0", 8), KP_PIPE_BAD_HEADER},
        {std::string("[op]\0\0\0\0", 8), KP_PIPE_BAD_HEADER},
        {std::string("\0\0\0\0\0\0\0\0", 8), KP_PIPE_BAD_HEADER},
    };
    for (const Case& c : cases) {
        KpPipeRequest r = Request(OP_COLORMODE);
        // A plain copy of all 8 bytes; a string copy would stop at the NUL and lose the stray
        // bytes under test.
        std::memcpy(r.tag, c.tag.data(), 8);
        // Without this a refused tag would still show the call of the accepted case before it.
        backend.call.clear();
        const KpPipeReply reply = Decode(Handle(Bytes(r, 2460)).reply);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(backend.call.empty(), c.status != KP_PIPE_OK);
        if (c.status == KP_PIPE_BAD_HEADER) {
            EXPECT_STREQ(reply.text, "Error Request Header");
            EXPECT_EQ(reply.result, 0);
        }
    }
}

TEST_F(PipeRequest, MalformedMessagesGetTheirStatus) {
    KpPipeRequest bad = Request(13);
    KpPipeRequest negative = Request(-1);
    KpPipeRequest open = Request(OP_COLORMODE);
    // Filling the field to its last byte leaves no terminator, so it cannot be read as a path.
    std::memset(open.destination, 'x', sizeof open.destination); // no NUL inside the field
    KpPipeRequest openLaser = Request(OP_UnfoldByLaser);
    // This field lies beyond 2460, so its case below sends all 5336 bytes; a short message would
    // not contain it.
    std::memset(openLaser.rightPage, 'x', sizeof openLaser.rightPage);
    struct Case {
        std::string message;
        int status;
        const char* text;
    };
    // Besides bad operations and unterminated paths, the list has a message shorter than the tag
    // and one that exceeds KP_PIPE_BUFFER by 2460 bytes.
    const Case cases[] = {
        {Bytes(bad, 2460), KP_PIPE_BAD_OP, "Error Op Request Header"},
        {Bytes(negative, 2460), KP_PIPE_BAD_OP, "Error Op Request Header"},
        {Bytes(open, 2460), KP_PIPE_UNKNOWN_ERROR, "Unknown error"},
        {Bytes(openLaser, 5336), KP_PIPE_UNKNOWN_ERROR, "Unknown error"},
        {std::string("["), KP_PIPE_BAD_HEADER, "Error Request Header"},
        {Bytes(Request(OP_COLORMODE), 2460) + std::string(KP_PIPE_BUFFER, 'z'), KP_PIPE_UNKNOWN_ERROR,
         "Unknown error"},
    };
    for (const Case& c : cases) {
        backend.call.clear();
        const PipeHandling h = Handle(c.message);
        const KpPipeReply reply = Decode(h.reply);
        // Errors get the short reply without corners, and the back end must not have been reached.
        EXPECT_EQ(h.reply.size(), 276u);
        EXPECT_FALSE(h.exitRequested);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_STREQ(reply.text, c.text);
        EXPECT_EQ(reply.result, 0);
        EXPECT_TRUE(backend.call.empty()) << backend.call;
    }
    // A long message within the buffer is read by its first 5,336 bytes.
    backend.answer = 3;
    const KpPipeReply longer =
        Decode(Handle(Bytes(Request(OP_COLORMODE), 2460) + std::string(9000, 'z')).reply);
    // The message has 2460 + 9000 = 11460 bytes. The 'z' bytes also fill the laser fields without
    // a NUL, which does not matter to a colour operation.
    EXPECT_EQ(longer.status, KP_PIPE_OK);
    EXPECT_EQ(longer.result, 3);
}

TEST_F(PipeRequest, OperationsReachTheirExport) {
    // The loop relies on the colour operations having consecutive codes; all of them end in the
    // same export, told apart by the options.
    for (int op = OP_COLORMODE; op <= OP_COLOR_ANCI; ++op) {
        KpPipeRequest r = Request(op);
        r.options.ColorMode = 5;
        backend.call.clear();
        EXPECT_EQ(Decode(Handle(Bytes(r, 2460)).reply).status, KP_PIPE_OK);
        EXPECT_EQ(backend.call, "colour");
        EXPECT_EQ(backend.options.ColorMode, 5);
        EXPECT_EQ(backend.paths, (std::vector<std::string>{"/pages/in.jpg", "/pages/out.jpg"}));
    }
    KpPipeRequest hole = Request(OP_HOLE_FILL);
    // The radii have no fields of their own in the request and travel in the options; the picture
    // size for the laser configuration does the same through ExW and ExH.
    hole.options.HoleMinR = 12, hole.options.HoleMaxR = 250;
    Handle(Bytes(hole, 2460));
    EXPECT_EQ(backend.call, "hole");
    EXPECT_EQ(backend.ints[0], 12);
    EXPECT_EQ(backend.ints[1], 250);
    KpPipeRequest laser = Request(OP_LOAD_LASER_CONFIG);
    laser.options.ExW = 4608, laser.options.ExH = 3456;
    Handle(Bytes(laser, 2460));
    EXPECT_EQ(backend.call, "loadlaser");
    EXPECT_EQ(backend.ints[0], 4608);
    EXPECT_EQ(backend.ints[1], 3456);
    KpPipeRequest rect = Request(OP_CUT_ROI);
    rect.rectangle[0] = 3, rect.rectangle[3] = 90;
    // A rectangle cut returns no corners, so its reply stays at 276 bytes where OP_SEGMENT answers
    // 312.
    EXPECT_EQ(Handle(Bytes(rect, 2460)).reply.size(), 276u);
    EXPECT_EQ(backend.call, "rect");
    EXPECT_EQ(backend.ints[0], 3);
    EXPECT_EQ(backend.ints[1], 90);
}

TEST_F(PipeRequest, ExitRequestIsRecognised) {
    KpPipeRequest r;
    kppipe::InitShortRequest(r);
    // Only the tag is replaced; the rest stays as the short initialiser left it.
    std::memcpy(r.tag, MSG_HEADER_EXIT, sizeof MSG_HEADER_EXIT);
    const PipeHandling h = Handle(Bytes(r, 2460));
    EXPECT_TRUE(h.exitRequested);
    // The handler reports the request through the flag and the reply alone and calls nothing in
    // the back end.
    EXPECT_TRUE(backend.call.empty());
    const KpPipeReply reply = Decode(h.reply);
    EXPECT_EQ(h.reply.size(), 276u);
    EXPECT_EQ(reply.status, 0);
    EXPECT_STREQ(reply.text, "OK");
}
