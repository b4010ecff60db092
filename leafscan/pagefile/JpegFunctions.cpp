// libjpeg errors never end the program: the error manager's fatal hook jumps back to the calling
// function, which returns libjpeg's message code.
#include "pagefile/JpegFunctions.h"

#include "platform/sys/AtomicFile.h"
#include "platform/sys/RegularFile.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// Pairs libjpeg's error manager with the jump target of the call in progress. Each entry point
// keeps one on its own stack, so nothing is shared between calls.
struct JumpingErrorManager {
    // Has to stay the first member: libjpeg knows the address of base alone, and ExitByJump casts
    // that pointer back to the whole struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// Stands in for libjpeg's default fatal hook, which exits the process. libjpeg requires that this
// hook does not return, and the function that called setjmp must still be running when it fires.
void ExitByJump(j_common_ptr info) {
    auto* manager = reinterpret_cast<JumpingErrorManager*>(info->err);
    std::longjmp(manager->jump, 1);
}

// Warnings are dropped here, so a picture whose data ends early can still decode with result 0;
// JpegDecodesWhole is the check that notices such an end.
void Silence(j_common_ptr, int) {}
void SilenceOutput(j_common_ptr) {}

void InstallErrorManager(jpeg_common_struct* info, JumpingErrorManager& manager) {
    // jpeg_std_error fills in every hook, so the replacements must come after it. The callers do
    // this before creating the libjpeg object, because creating it can already raise an error.
    info->err = jpeg_std_error(&manager.base);
    manager.base.error_exit = ExitByJump;
    manager.base.emit_message = Silence;
    manager.base.output_message = SilenceOutput;
}

// A libjpeg message code of 0 would read as success: report the generic code 1 instead.
int CodeOf(const JumpingErrorManager& manager) {
    return manager.base.msg_code != 0 ? manager.base.msg_code : 1;
}

// Reads a whole file into memory: 0, -3 cannot open, -4 empty, -2 no memory, -5 short read.
int ReadWholeFile(const char* path, std::vector<unsigned char>& bytes) {
    if (!leafscan::sys::IsRegularFile(path))
        return -3;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return -3;
    }
    int result = 0;
    if (std::fseek(file, 0, SEEK_END) != 0) {
        result = -5;
    } else {
        const long size = std::ftell(file);
        // ftell gives -1 when it fails, so a negative size is reported as a read error (-5) and
        // exactly 0 as an empty file (-4).
        if (size <= 0) {
            result = size == 0 ? -4 : -5;
        } else {
            std::rewind(file);
            try {
                bytes.resize(static_cast<std::size_t>(size));
            } catch (const std::bad_alloc&) {
                result = -2;
            }
            // The test of result skips the read after a failed resize, which keeps -2 as the
            // reported code.
            if (result == 0 && std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
                result = -5;
            }
        }
    }
    std::fclose(file);
    if (result != 0) {
        // Callers never see a partly filled buffer: bytes is empty whenever the result is not 0.
        bytes.clear();
    }
    return result;
}

// A plain view without a destructor. After Decode the pixels are a malloc'd block that the caller
// must free; after PictureOfRows they are borrowed from the caller and must outlive the encoding.
struct DecodedPicture {
    const unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    int components = 0;
};

// Decodes into a malloc'd buffer; the caller frees it. Plain data only between setjmp and longjmp.
int Decode(const unsigned char* data, std::size_t size, DecodedPicture& out) {
    jpeg_decompress_struct info{};
    JumpingErrorManager manager{};
    InstallErrorManager(reinterpret_cast<jpeg_common_struct*>(&info), manager);
    // Assigned after setjmp and read after longjmp; without volatile its value would be
    // indeterminate there and the free could get a stale pointer. Null until the allocation, which
    // free accepts.
    unsigned char* volatile pixels = nullptr;
    if (setjmp(manager.jump) != 0) {
        std::free(pixels);
        jpeg_destroy_decompress(&info);
        return CodeOf(manager);
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    const int header = jpeg_read_header(&info, TRUE);
    if (header != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return header;
    }
    if (!jpeg_start_decompress(&info)) {
        jpeg_destroy_decompress(&info);
        return -1;
    }
    // Output sizes are known only after jpeg_start_decompress. Rows are packed: 1001 RGB pixels
    // take 3003 bytes, with no padding to a multiple of four.
    const std::size_t stride = static_cast<std::size_t>(info.output_width) * info.output_components;
    pixels = static_cast<unsigned char*>(std::malloc(stride * info.output_height));
    if (pixels == nullptr) {
        jpeg_destroy_decompress(&info);
        return -2;
    }
    while (info.output_scanline < info.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the row address is worked out anew on
        // each pass.
        JSAMPROW row = pixels + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    // Filled in last, once no more data has to be read, so out stays unchanged on every failure.
    out.pixels = pixels;
    out.width = static_cast<int>(info.output_width);
    out.height = static_cast<int>(info.output_height);
    out.components = info.output_components;
    jpeg_destroy_decompress(&info);
    return 0;
}

// Where an encoder writes: a file, or a buffer libjpeg grows with malloc (freed here on failure).
struct EncodeTarget {
    std::FILE* file = nullptr;
    // Null with size 0 tells jpeg_mem_dest to allocate the buffer itself. It may move while
    // growing, so use the pointer only after Encode has returned 0.
    unsigned char* memory = nullptr;
    unsigned long memorySize = 0;
};

// Compresses the rows into the file if one is set, otherwise into memory. The pixels are only
// read, and a file stream stays open for its owner to finish.
int Encode(const DecodedPicture& picture, EncodeTarget& target, int quality, unsigned xDensity,
           unsigned yDensity) {
    jpeg_compress_struct info{};
    JumpingErrorManager manager{};
    InstallErrorManager(reinterpret_cast<jpeg_common_struct*>(&info), manager);
    if (setjmp(manager.jump) != 0) {
        jpeg_destroy_compress(&info);
        std::free(target.memory);
        target.memory = nullptr;
        return CodeOf(manager);
    }
    jpeg_create_compress(&info);
    if (target.file != nullptr) {
        jpeg_stdio_dest(&info, target.file);
    } else {
        jpeg_mem_dest(&info, &target.memory, &target.memorySize);
    }
    info.image_width = static_cast<JDIMENSION>(picture.width);
    info.image_height = static_cast<JDIMENSION>(picture.height);
    info.input_components = picture.components;
    switch (picture.components) {
    case 1:
        info.in_color_space = JCS_GRAYSCALE;
        break;
    case 4:
        // Adobe CMYK pictures decode to four components; they are written back as they came.
        info.in_color_space = JCS_CMYK;
        break;
    default:
        info.in_color_space = JCS_RGB;
        break;
    }
    // Needs in_color_space set beforehand, since it derives the colour space of the JPEG from it.
    // It also resets density and quality tables, so both are set after this call.
    jpeg_set_defaults(&info);
    if (xDensity != 0 && yDensity != 0) {
        // The defaults turn this header off for CMYK, and without it the density would not be
        // written.
        info.write_JFIF_header = TRUE;
        // Unit 1 means dots per inch.
        info.density_unit = 1;
        info.X_density = static_cast<UINT16>(xDensity);
        info.Y_density = static_cast<UINT16>(yDensity);
    }
    // libjpeg brings the quality into 1 to 100, so 0 acts as 1. TRUE limits the quantization
    // values to 255, which baseline decoders need.
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = static_cast<std::size_t>(picture.width) * picture.components;
    while (info.next_scanline < info.image_height) {
        // libjpeg's row type is not const, but the encoder only reads the rows.
        JSAMPROW row = const_cast<unsigned char*>(picture.pixels) + stride * info.next_scanline;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return 0;
}

// Packed rows the encoder takes: grey, RGB or CMYK.
bool PictureOfRows(const unsigned char* pixels, int width, int height, int components,
                   DecodedPicture& picture) {
    if (pixels == nullptr || width <= 0 || height <= 0 ||
        (components != 1 && components != 3 && components != 4)) {
        return false;
    }
    picture.pixels = pixels;
    picture.width = width;
    picture.height = height;
    picture.components = components;
    return true;
}

// Only the low 16 bits of a density count, as in the JFIF header.
int EncodeToFile(const DecodedPicture& picture, const char* targetPath, int quality, int xDensity,
                 int yDensity) {
    // For example 65836 (65536 + 300) becomes 300, while 65536 becomes 0, and a 0 in either
    // direction makes Encode leave the density out.
    const auto xLow = static_cast<unsigned>(xDensity) & 0xFFFFu;
    const auto yLow = static_cast<unsigned>(yDensity) & 0xFFFFu;
    leafscan::sys::AtomicFile target(targetPath);
    if (!target.IsOpen()) {
        return -3;
    }
    EncodeTarget file;
    file.file = target.Stream();
    const int result = Encode(picture, file, quality, xLow, yLow);
    // Commit is reached only after a complete encode; on any other result the target is dropped
    // without being put in place.
    if (result == 0 && !target.Commit()) {
        return -6;
    }
    return result;
}

// Like JumpingErrorManager, with base first for the same cast, but it also keeps the message text,
// because the texts are formatted while the libjpeg object still exists.
struct CheckErrors {
    jpeg_error_mgr base{};
    std::jmp_buf jump{};
    bool truncated = false;
    char message[JMSG_LENGTH_MAX]{};
};

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<CheckErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// Other warnings and trace messages are ignored and the decode goes on.
void OnJpegMessage(j_common_ptr cinfo, int level) {
    // Warnings are level -1; a premature end of the data is the one that spoils the picture.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
        auto* errors = reinterpret_cast<CheckErrors*>(cinfo->err);
        // After this warning libjpeg supplies an end marker itself and would fill the remaining
        // rows, so the flag is the only sign that data was missing.
        errors->truncated = true;
        (*cinfo->err->format_message)(cinfo, errors->message);
    }
}

// The decode, apart so that no object with a destructor lives across the longjmp.
bool DecodeAtOneEighth(std::FILE* file, std::string& reason) {
    jpeg_decompress_struct cinfo{};
    CheckErrors errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnJpegError;
    errors.base.emit_message = OnJpegMessage;
    JSAMPARRAY row = nullptr;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        reason = errors.message;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        reason = "no JPEG header";
        return false;
    }
    // Must stand between reading the header, which resets the scale to full size, and starting the
    // decode, which computes the output size. A page of 2480 x 3508 comes out as 310 x 439,
    // rounded up.
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&cinfo);
    // One row, overwritten on each pass. It belongs to libjpeg's image pool, so destroying the
    // object releases it, also after a jump.
    row =
        (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                   cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
    while (cinfo.output_scanline < cinfo.output_height && !errors.truncated)
        jpeg_read_scanlines(&cinfo, row, 1);
    if (errors.truncated) {
        reason = errors.message;
        // Destroyed without jpeg_finish_decompress, which raises an error of its own while rows
        // are still unread.
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_finish_decompress(&cinfo);
    // Finishing reads on to the end marker, so the early end can also show up here, after the last
    // row was delivered.
    const bool whole = !errors.truncated;
    if (!whole)
        reason = errors.message;
    jpeg_destroy_decompress(&cinfo);
    return whole;
}

} // namespace

// Stops after the header, so no pixels are decoded and damage further on goes unnoticed.
int GetJpegSizeFromMemory(const unsigned char* data, std::size_t size, int& width, int& height) {
    jpeg_decompress_struct info{};
    JumpingErrorManager manager{};
    InstallErrorManager(reinterpret_cast<jpeg_common_struct*>(&info), manager);
    if (setjmp(manager.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return CodeOf(manager);
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    const int header = jpeg_read_header(&info, TRUE);
    if (header == JPEG_HEADER_OK) {
        width = static_cast<int>(info.image_width);
        height = static_cast<int>(info.image_height);
        jpeg_destroy_decompress(&info);
        return 0;
    }
    jpeg_destroy_decompress(&info);
    return header;
}

// The outputs for size and components are written only on success. A null buffer argument gives -2
// before any decoding.
int DecodeJpegFromMemory(const unsigned char* data, std::size_t size, int& components, int& width,
                         int& height, unsigned char** buffer) {
    if (buffer == nullptr) {
        return -2;
    }
    *buffer = nullptr;
    DecodedPicture picture;
    const int result = Decode(data, size, picture);
    if (result != 0) {
        return result;
    }
    components = picture.components;
    width = picture.width;
    height = picture.height;
    *buffer = const_cast<unsigned char*>(picture.pixels); // the decoder allocated it for the caller
    return 0;
}

void SwapRedBlue24(unsigned char* buffer, int columns, int rows) {
    if (buffer == nullptr || columns <= 0 || rows <= 0) {
        return;
    }
    // Multiplied as size_t, since 50000 x 50000 pixels would overflow an int.
    const std::size_t pixels = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
    for (std::size_t i = 0; i < pixels; ++i) {
        // Bytes 10 20 30 become 30 20 10, and a second call restores them. The index assumes rows
        // without padding, as Decode produces for three components.
        std::swap(buffer[i * 3], buffer[i * 3 + 2]);
    }
}

// The source is read whole and closed before the target is opened, so both paths may name the same
// file.
int SaveJpegWithQualityAndDpi(const char* sourcePath, const char* targetPath, int quality, int xDensity,
                              int yDensity) {
    if (sourcePath == nullptr || targetPath == nullptr) {
        return -3;
    }
    std::vector<unsigned char> bytes;
    if (const int read = ReadWholeFile(sourcePath, bytes); read != 0) {
        return read;
    }
    DecodedPicture picture;
    if (const int decoded = Decode(bytes.data(), bytes.size(), picture); decoded != 0) {
        return decoded;
    }
    bytes = {};
    const int result = EncodeToFile(picture, targetPath, quality, xDensity, yDensity);
    // Runs whether or not the encoding worked, as the decoded pixels belong to this function.
    std::free(const_cast<unsigned char*>(picture.pixels));
    return result;
}

int SaveJpegPixels(const char* targetPath, const unsigned char* pixels, int width, int height, int components,
                   int quality, int xDensity, int yDensity) {
    DecodedPicture picture;
    if (targetPath == nullptr || !PictureOfRows(pixels, width, height, components, picture)) {
        return -3;
    }
    return EncodeToFile(picture, targetPath, quality, xDensity, yDensity);
}

int EncodeJpegToMemory(const unsigned char* pixels, int width, int height, int components, int quality,
                       std::vector<unsigned char>& jpeg) {
    // Cleared first, so earlier content does not survive a failure.
    jpeg.clear();
    DecodedPicture picture;
    if (!PictureOfRows(pixels, width, height, components, picture)) {
        return -3;
    }
    EncodeTarget memory;
    const int result = Encode(picture, memory, quality, 0, 0);
    if (result != 0) {
        return result;
    }
    try {
        // Copies the finished file out of libjpeg's malloc'd buffer, which then has to be freed on
        // both the normal and the out-of-memory path.
        jpeg.assign(memory.memory, memory.memory + memory.memorySize);
    } catch (const std::bad_alloc&) {
        std::free(memory.memory);
        return -2;
    }
    std::free(memory.memory);
    return 0;
}

// Reads from the stream's current position and leaves it open. libjpeg reads ahead in blocks, so
// seek before using the stream again.
bool JpegDecodesWhole(std::FILE* file, std::string& reason) {
    return DecodeAtOneEighth(file, reason);
}
