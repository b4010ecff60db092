// The video library's packets and still pairs: allocated here, freed here, and held by a message's
// payload while the message travels.
#pragma once

#include "media/MediaWriter.h"
#include "reelpane/QuomMediaPacket.h"

#include <cstddef>

// A zeroed packet, or null when memory is short.
QuomMediaPacket* AllocPacket();
// Frees the packet and its pictures now, unless a message's holder still has it (then the holder
// frees it when it goes). Null is ignored.
void ReleasePacket(QuomMediaPacket* packet);
// Marks a packet as travelling in a holder.
void HoldPacket(QuomMediaPacket* packet);

// A still pair has two owners once it is posted: the grabber, while it is the pending pair, and the
// host (the message's holder, or the host once it took the pair). It is freed when both let go.
// A new pair is the grabber's pending pair.
QuomStillPic* AllocStillPic();
// The grabber lets go of its pending pair and/or the host of its pair.
void ReleaseStillPic(QuomStillPic* pair, bool pending, bool host);
