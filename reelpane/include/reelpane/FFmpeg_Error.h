// The video library's negative result codes, shared by its layers and returned across its interface.
#pragma once

enum FFmpeg_Error : int {
    FFmpeg_Ok = 0,
    FFmpeg_Unexpected = -1,         // unexpected failure caught
    FFmpeg_ScalerContext = -2,      // creating the scaler context failed
    FFmpeg_NoMemory = -3,           // memory allocation failed
    FFmpeg_ScalerRows = -4,         // scaler produced fewer rows than asked
    FFmpeg_AudioBufferSize = -5,    // computing an audio buffer size failed
    FFmpeg_ResamplerCreate = -6,    // creating the resampler failed
    FFmpeg_ResamplerInit = -7,      // initialising the resampler failed
    FFmpeg_Resample = -8,           // resampling failed
    FFmpeg_FrameAlloc = -9,         // allocating a media frame failed
    FFmpeg_OpenInput = -10,         // opening the media file failed
    FFmpeg_StreamInfo = -11,        // reading the stream information failed
    FFmpeg_NoDecoder = -12,         // no decoder for the stream
    FFmpeg_OpenCodec = -13,         // opening the codec failed
    FFmpeg_NewStream = -14,         // creating the output stream failed
    FFmpeg_NoEncoder = -15,         // no encoder for the container's default codec
    FFmpeg_FillAudio = -16,         // filling the audio frame failed
    FFmpeg_PictureBufferSize = -17, // computing a picture buffer size failed
    FFmpeg_PicturePlanes = -18,     // setting up the picture planes failed
    FFmpeg_OutputContext = -19,     // allocating the output context failed
    FFmpeg_NoContainer = -20,       // no container matches the file name
    FFmpeg_OpenOutput = -21,        // opening the output file failed
    FFmpeg_WriteHeader = -22,       // writing the container header failed
    FFmpeg_NoDuration = -23,        // the file states no duration
    FFmpeg_AudioOutput = -24,       // initialising the audio output failed
    FFmpeg_JpegCompressor = -28,    // creating the JPEG compressor failed
    FFmpeg_JpegCompress = -29,      // JPEG compression failed
    FFmpeg_NoStream = -30,          // the file has no stream of the wanted kind
    FFmpeg_JpegCreateFile = -31,    // creating the JPEG file failed
    FFmpeg_JpegWriteFile = -32,     // writing the JPEG file failed
    FFmpeg_DeviceOpen = -33,        // a device is open (playback refused)
    FFmpeg_NoDevice = -34,          // no device is open
    FFmpeg_Busy = -35,              // a file is playing or a device is open (opening refused)
    FFmpeg_DecoderAlloc = -36,      // allocating the decoder context failed
    FFmpeg_DecoderSend = -37,       // passing the picture to the decoder failed
    FFmpeg_DecoderReceive = -38,    // decoder returned no picture
    FFmpeg_EncoderBusy = -39,       // encoder busy with the previous video frame (frame dropped)
};
