// The PulseAudio back end (PipeWire desktops serve the same protocol): the server's capture sources
// by their descriptions, opened asking for signed 16-bit stereo at the source's own rate, which the
// server converts to.
#pragma once

#include "audio/SoundSource.h"

#include <string>

namespace audio {

// The sources of the server (empty: the default server of the session), in the server's order;
// monitors of outputs only when asked for. Empty with the reason when no server answers within 5 s.
SourceList PulseSources(const std::string& server = {}, std::string* error = nullptr,
                        bool withMonitors = false);

} // namespace audio
