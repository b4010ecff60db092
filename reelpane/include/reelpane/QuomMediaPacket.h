// The records the video library hands its host: media packets (device pictures and sound, playback
// pictures, recording progress) and still-picture pairs. Both belong to the library: hosts give
// them back through the grabber's hand-back or free operations.
#pragma once

#include <cstdint>

// Field order as the interface has always had it; pointers are native.
struct QuomMediaPacket {
    std::int64_t time;   // ms: capture time, play position (whole seconds x 1000) or seconds recorded x 1000
    std::int32_t stream; // 0 video or playback frame, 1 sound, 2 end of playback
    std::int32_t displayWidth; // playback: the display-size picture
    std::int32_t displayHeight;
    std::uint8_t* displayPicture;
    std::int32_t width; // the full-size picture
    std::int32_t height;
    std::int64_t size;  // sound: bytes of PCM; progress: bytes of encoded data written
    std::uint8_t* data; // the picture (24-bit BGR, top-down, rows padded to 4 bytes) or the PCM data
    std::int32_t reserved;
};

struct QuomStillPic {
    std::uint8_t* first; // JPEG bytes of the first still picture
    std::uint32_t firstSize;
    std::uint8_t* second;
    std::uint32_t secondSize;
};

// The payload a packet message travels with: the message's wParam is the packet, and this holder
// frees it (through the grabber) when the message is not delivered, the window is gone, or the
// receiver leaves it. A receiver that keeps or hands back the packet takes it first:
//     auto holder = TakePayload<QuomPacketHolder>();
//     grabber->FFmpeg_OnPlayPacket(holder->Take());
// A packet handed back or freed while its holder still has it is freed once, when the holder goes.
class __attribute__((visibility("default"))) QuomPacketHolder {
public:
    explicit QuomPacketHolder(QuomMediaPacket* packet);
    ~QuomPacketHolder();
    QuomPacketHolder(const QuomPacketHolder&) = delete;
    QuomPacketHolder& operator=(const QuomPacketHolder&) = delete;
    QuomMediaPacket* Get() const { return packet_; }
    QuomMediaPacket* Take();

private:
    QuomMediaPacket* packet_;
};

// The payload of a still-picture pair message (lParam of the message points at this holder; the
// pair itself is Get()). Freed through the grabber unless taken.
class __attribute__((visibility("default"))) QuomStillPicHolder {
public:
    explicit QuomStillPicHolder(QuomStillPic* pair);
    ~QuomStillPicHolder();
    QuomStillPicHolder(const QuomStillPicHolder&) = delete;
    QuomStillPicHolder& operator=(const QuomStillPicHolder&) = delete;
    QuomStillPic* Get() const { return pair_; }
    QuomStillPic* Take();

private:
    QuomStillPic* pair_;
};
