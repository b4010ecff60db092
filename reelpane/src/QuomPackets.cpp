// Packet and still-pair lifetimes.
#include "QuomPackets.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <type_traits>

namespace {

// The record is the block's first member, so the pointer handed out is the block's.
struct PacketBlock {
    QuomMediaPacket packet;
    bool held;     // in a message's holder
    bool released; // handed back or freed while held
};
static_assert(std::is_standard_layout_v<PacketBlock>);

struct StillBlock {
    QuomStillPic pair;
    bool held;     // in a message's holder
    bool released; // freed by the host while its holder still had it
    bool host;     // the host's share
    bool pending;  // the grabber's share
};
static_assert(std::is_standard_layout_v<StillBlock>);

// Holders live on the host's thread, pending pairs on the capture thread: one lock for both.
std::mutex g_stillLock;

void FreePacketNow(PacketBlock* block) {
    std::free(block->packet.data);
    std::free(block->packet.displayPicture);
    delete block;
}

void DropIfUnownedLocked(StillBlock* block) {
    if (block->host || block->pending)
        return;
    std::free(block->pair.first);
    std::free(block->pair.second);
    delete block;
}

} // namespace

QuomMediaPacket* AllocPacket() {
    auto* block = new (std::nothrow) PacketBlock{};
    return block ? &block->packet : nullptr;
}

void ReleasePacket(QuomMediaPacket* packet) {
    if (packet == nullptr)
        return;
    auto* block = reinterpret_cast<PacketBlock*>(packet);
    if (block->held)
        block->released = true;
    else
        FreePacketNow(block);
}

void HoldPacket(QuomMediaPacket* packet) {
    if (packet != nullptr)
        reinterpret_cast<PacketBlock*>(packet)->held = true;
}

QuomStillPic* AllocStillPic() {
    auto* block = new (std::nothrow) StillBlock{};
    if (block == nullptr)
        return nullptr;
    block->pending = true;
    return &block->pair;
}

void ReleaseStillPic(QuomStillPic* pair, bool pending, bool host) {
    if (pair == nullptr)
        return;
    std::lock_guard guard(g_stillLock);
    auto* block = reinterpret_cast<StillBlock*>(pair);
    if (pending)
        block->pending = false;
    if (host) {
        if (block->held)
            block->released = true;
        else
            block->host = false;
    }
    DropIfUnownedLocked(block);
}

QuomPacketHolder::QuomPacketHolder(QuomMediaPacket* packet) : packet_(packet) {
    HoldPacket(packet);
}

QuomPacketHolder::~QuomPacketHolder() {
    if (packet_ == nullptr)
        return;
    // The holder's end is the packet's: whether or not it was handed back meanwhile.
    FreePacketNow(reinterpret_cast<PacketBlock*>(packet_));
}

QuomMediaPacket* QuomPacketHolder::Take() {
    QuomMediaPacket* p = packet_;
    packet_ = nullptr;
    if (p != nullptr) {
        auto* block = reinterpret_cast<PacketBlock*>(p);
        block->held = false;
        if (block->released) { // handed back before it was taken: it is gone for the taker too
            FreePacketNow(block);
            return nullptr;
        }
    }
    return p;
}

QuomStillPicHolder::QuomStillPicHolder(QuomStillPic* pair) : pair_(pair) {
    if (pair == nullptr)
        return;
    std::lock_guard guard(g_stillLock);
    auto* block = reinterpret_cast<StillBlock*>(pair);
    block->held = true;
    block->host = true;
}

QuomStillPicHolder::~QuomStillPicHolder() {
    if (pair_ == nullptr)
        return;
    std::lock_guard guard(g_stillLock);
    auto* block = reinterpret_cast<StillBlock*>(pair_);
    block->held = false;
    block->host = false;
    DropIfUnownedLocked(block);
}

QuomStillPic* QuomStillPicHolder::Take() {
    QuomStillPic* p = pair_;
    pair_ = nullptr;
    if (p == nullptr)
        return nullptr;
    std::lock_guard guard(g_stillLock);
    auto* block = reinterpret_cast<StillBlock*>(p);
    block->held = false;
    if (block->released) {
        block->host = false;
        DropIfUnownedLocked(block);
        return nullptr;
    }
    return p;
}
