// EXIF editing through Exiv2 on an in-memory copy of the file: the page is rewritten under a
// temporary name and renamed over the original only when the new file is complete.
#include "pagefile/QuomExif.h"

#include "pagefile/ExifThumbnail.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/RegularFile.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// This table also decides which tags AddTag and RemoveTag accept. The resolution tags are not in
// it, because AddResolutionTag stores them as numbers.
const char* KeyOfTextTag(int tag) {
    switch (tag) {
    case kTagDocumentName:
        return "Exif.Image.DocumentName";
    case kTagImageDescription:
        return "Exif.Image.ImageDescription";
    case kTagMake:
        return "Exif.Image.Make";
    case kTagModel:
        return "Exif.Image.Model";
    case kTagImageID:
        return "Exif.Image.ImageID";
    case kTagCopyright:
        return "Exif.Image.Copyright";
    case kTagLensMake:
        return "Exif.Photo.LensMake";
    case kTagLensModel:
        return "Exif.Photo.LensModel";
    default:
        return nullptr;
    }
}

// Exiv2 prints warnings and errors to stderr by default; the editor reports them through its results.
struct QuietExiv2 {
    // The handler is global to Exiv2. The static objects in OpenBytes and OpenFile switch it off
    // before the first picture is parsed there.
    QuietExiv2() { Exiv2::LogMsg::setHandler(nullptr); }
};

} // namespace

bool HasJfifHeader(const unsigned char* bytes, std::size_t size) {
    // SOI, APP0, a length, "JFIF" and its zero, then version, unit and the two densities.
    static const unsigned char kStart[] = {0xFF, 0xD8, 0xFF, 0xE0};
    // The size test comes first so that the indexing after it stays in range. 18 bytes also cover
    // positions 13 to 17, which PutJfifDensity writes.
    return size >= 18 && std::equal(std::begin(kStart), std::end(kStart), bytes) && bytes[6] == 'J' &&
           bytes[7] == 'F' && bytes[8] == 'I' && bytes[9] == 'F' && bytes[10] == 0;
}

void PutJfifDensity(unsigned char* bytes, int dpi) {
    // Only the low 16 bits are kept. 300 is 0x012C, so bytes 14 and 16 get 0x01 and bytes 15 and
    // 17 get 0x2C.
    const auto value = static_cast<unsigned>(dpi) & 0xFFFFu;
    bytes[13] = 1; // dots per inch
    bytes[14] = static_cast<unsigned char>(value >> 8);
    bytes[15] = static_cast<unsigned char>(value & 0xFF);
    bytes[16] = bytes[14];
    bytes[17] = bytes[15];
}

namespace {

// The whole file, read in one piece.
bool ReadWhole(std::ifstream& in, std::vector<Exiv2::byte>& bytes) {
    in.seekg(0, std::ios::end);
    // tellg gives -1 when the stream has failed, which the next test catches before the size is
    // used.
    const std::streamoff size = in.tellg();
    if (size < 0)
        return false;
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    return in.read(reinterpret_cast<char*>(bytes.data()), size).gcount() == size;
}

// A JPEG's segments up to and with the first scan header, closed by an end marker: all Exiv2 reads
// of it. Anything else is read whole.
bool ReadHeaderSegments(std::ifstream& in, std::vector<Exiv2::byte>& bytes) {
    unsigned char start[2] = {};
    if (!in.read(reinterpret_cast<char*>(start), 2) || start[0] != 0xFF || start[1] != 0xD8) {
        // A file shorter than two bytes leaves the stream in a failed state, and the seek in
        // ReadWhole needs that cleared.
        in.clear();
        return ReadWhole(in, bytes);
    }
    bytes.assign(start, start + 2);
    for (;;) {
        unsigned char marker[4] = {};
        if (!in.read(reinterpret_cast<char*>(marker), 2) || marker[0] != 0xFF) {
            // The segments gathered so far do no harm: ReadWhole resizes the buffer to the file
            // size and reads again from the start.
            in.clear();
            return ReadWhole(in, bytes); // not the usual layout: let Exiv2 see everything
        }
        // These markers stand alone with no length after them, so they are copied as two bytes. An
        // end marker before any scan finishes the read.
        if (marker[1] == 0xD9 || marker[1] == 0x01 || (marker[1] >= 0xD0 && marker[1] <= 0xD7)) {
            bytes.insert(bytes.end(), marker, marker + 2);
            if (marker[1] == 0xD9)
                return true;
            continue;
        }
        if (!in.read(reinterpret_cast<char*>(marker + 2), 2))
            return false;
        // The length is stored high byte first and counts its own two bytes: 00 10 means 16, so 14
        // bytes of content follow.
        const std::size_t length = static_cast<std::size_t>(marker[2]) << 8 | marker[3];
        if (length < 2)
            return false;
        const std::size_t at = bytes.size();
        bytes.insert(bytes.end(), marker, marker + 4);
        // Room for the two marker bytes plus the length. With at = 2 and length = 16 the buffer
        // grows to 20, and the content is read into positions 6 to 19.
        bytes.resize(at + 2 + length);
        if (!in.read(reinterpret_cast<char*>(bytes.data() + at + 4),
                     static_cast<std::streamsize>(length - 2)))
            return false;
        if (marker[1] == 0xDA) {
            // The compressed data after the scan header is left out, so the end marker is added
            // here to close the picture.
            bytes.push_back(0xFF);
            bytes.push_back(0xD9);
            return true;
        }
    }
}

} // namespace

// Everything that belongs to one open picture. Members are destroyed in reverse order, so image
// goes before the bytes it reads from; keep bytes declared ahead of it. exif is a working copy:
// edits reach image only in WriteTagToBytes. path stays empty after OpenBytes.
struct QuomExif::Impl {
    bool readOnly = false;
    std::string path;
    std::vector<Exiv2::byte> bytes; // the in-memory image reads from these without copying them
    Exiv2::Image::AutoPtr image;
    Exiv2::ExifData exif;
};

QuomExif::QuomExif() = default;
// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
QuomExif::~QuomExif() = default;

// Keeps at most 1023 characters of the message and hands the code back, so a caller can record and
// return an error in one statement.
int QuomExif::Fail(int code, const std::string& message) {
    lastError_ = message.substr(0, kErrorCapacity - 1);
    return code;
}

int QuomExif::Open(const std::string& path) {
    return OpenFile(path, false);
}

int QuomExif::OpenBytes(std::vector<unsigned char> bytes) {
    static const QuietExiv2 quiet;
    // The earlier picture is closed before the new one is tried, so after a failed open the editor
    // holds nothing.
    impl_.reset();
    try {
        auto impl = std::make_unique<Impl>();
        // The bytes must be in their final place before Exiv2 gets their address. Moving the
        // unique_ptr later does not move them.
        impl->bytes = std::move(bytes);
        impl->image = Exiv2::ImageFactory::open(impl->bytes.data(), static_cast<long>(impl->bytes.size()));
        if (impl->image.get() == nullptr) {
            return Fail(kNotOpen, "not a picture");
        }
        impl->image->readMetadata();
        impl->exif = impl->image->exifData();
        impl_ = std::move(impl);
        return 0;
    } catch (const Exiv2::AnyError& error) {
        // A library error whose code is 0 would read as success, so kNotOpen takes its place.
        return Fail(error.code() != 0 ? error.code() : kNotOpen, error.what());
    } catch (const std::exception& error) {
        return Fail(kNotOpen, error.what());
    }
}

int QuomExif::OpenForReading(const std::string& path) {
    return OpenFile(path, true);
}

// Shared by Open and OpenForReading. impl_ is set only after the metadata has been parsed, so any
// earlier return leaves the editor closed.
int QuomExif::OpenFile(const std::string& path, bool headerOnly) {
    static const QuietExiv2 quiet;
    impl_.reset();
    try {
        // Pictures that are no JPEG are read whole: only as far as a page can be large.
        std::error_code sizeError;
        if (!leafscan::sys::IsRegularFile(path)) {
            return Fail(kNotOpen, "not a regular file: " + path);
        }
        // On an error file_size returns the largest possible value, which is above the limit.
        // Testing sizeError keeps that from being reported as a file too large, and the open below
        // decides instead.
        if (std::filesystem::file_size(path, sizeError) > leafscan::sys::kMaxPageFileBytes && !sizeError) {
            return Fail(kNotOpen, "file too large: " + path);
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return Fail(kNotOpen, "cannot open " + path);
        }
        auto impl = std::make_unique<Impl>();
        impl->path = path;
        impl->readOnly = headerOnly;
        // With headerOnly a JPEG ends after its first scan header, which is enough for the tags
        // but not for the picture. readOnly records this for WriteTagToBytes.
        if (!(headerOnly ? ReadHeaderSegments(in, impl->bytes) : ReadWhole(in, impl->bytes))) {
            return Fail(kNotOpen, "cannot read " + path);
        }
        impl->image = Exiv2::ImageFactory::open(impl->bytes.data(), static_cast<long>(impl->bytes.size()));
        if (impl->image.get() == nullptr) {
            return Fail(kNotOpen, "not a picture: " + path);
        }
        impl->image->readMetadata();
        impl->exif = impl->image->exifData();
        impl_ = std::move(impl);
        return 0;
    } catch (const Exiv2::AnyError& error) {
        return Fail(error.code() != 0 ? error.code() : kNotOpen, error.what());
    } catch (const std::exception& error) {
        return Fail(kNotOpen, error.what());
    }
}

int QuomExif::AddResolutionTag(int tag, int value) {
    if (!impl_) {
        return Fail(kNotOpen, "no file is open");
    }
    try {
        if (tag == kTagXResolution || tag == kTagYResolution) {
            // The EXIF standard types resolutions as unsigned rationals.
            const char* key = tag == kTagXResolution ? "Exif.Image.XResolution" : "Exif.Image.YResolution";
            // A density of 300 is stored as the fraction 300/1.
            impl_->exif[key] = Exiv2::URational(static_cast<std::uint32_t>(value), 1);
            return 0;
        }
        if (tag == kTagResolutionUnit) {
            // The value is built as an unsigned short so that the tag gets that type.
            Exiv2::UShortValue unit;
            unit.value_.push_back(static_cast<std::uint16_t>(value));
            impl_->exif["Exif.Image.ResolutionUnit"].setValue(&unit);
            return 0;
        }
        // Returned without Fail, so GetErrorMsg still gives the text of an earlier error, if there
        // was one.
        return kUnknownTag;
    } catch (const Exiv2::AnyError& error) {
        return Fail(error.code() != 0 ? error.code() : kWriteFailed, error.what());
    }
}

int QuomExif::AddTag(int tag, const std::string& text) {
    // The tag is looked up before the open check, so an unknown tag gives kUnknownTag even when no
    // file is open.
    const char* key = KeyOfTextTag(tag);
    if (key == nullptr) {
        return kUnknownTag;
    }
    if (!impl_) {
        return Fail(kNotOpen, "no file is open");
    }
    try {
        const Exiv2::AsciiValue value(text);
        // Indexing by key finds the existing entry or adds one, so setting a tag again replaces
        // its text.
        impl_->exif[key].setValue(&value);
        return 0;
    } catch (const Exiv2::AnyError& error) {
        return Fail(error.code() != 0 ? error.code() : kWriteFailed, error.what());
    }
}

// Matches by tag number alone and stops at the first hit. Failures return a code but leave the
// last error text as it was, since the method is const.
int QuomExif::GetTag(int tag, char* buffer, std::size_t capacity) const {
    if (buffer == nullptr || capacity == 0) {
        return kUnknownTag;
    }
    if (!impl_) {
        return kNotOpen;
    }
    for (const auto& datum : impl_->exif) {
        if (datum.tag() != tag) {
            continue;
        }
        // copy writes the whole value with no limit, so it goes into a buffer of full size first
        // and is cut afterwards. A value of 40 bytes with capacity 32 gives 31 bytes and the zero.
        std::vector<Exiv2::byte> bytes(datum.size());
        if (!bytes.empty()) {
            // Numeric tags come out as raw bytes, not digits: an unsigned short of 300 gives 2C
            // 01.
            datum.copy(bytes.data(), Exiv2::littleEndian);
        }
        const std::size_t count = std::min(bytes.size(), capacity - 1);
        std::copy_n(bytes.begin(), count, buffer);
        buffer[count] = '\0';
        return 0;
    }
    return kUnknownTag;
}

int QuomExif::RemoveTag(int tag) {
    const char* key = KeyOfTextTag(tag);
    if (key == nullptr) {
        return kUnknownTag;
    }
    if (!impl_) {
        return Fail(kNotOpen, "no file is open");
    }
    // A file may hold the same key more than once. Erasing invalidates the iterator, so the search
    // starts again each time until nothing is found.
    for (auto it = impl_->exif.findKey(Exiv2::ExifKey(key)); it != impl_->exif.end();
         it = impl_->exif.findKey(Exiv2::ExifKey(key))) {
        impl_->exif.erase(it);
    }
    return 0;
}

bool QuomExif::SetJfifDensity(int dpi) {
    if (!impl_ || !HasJfifHeader(impl_->bytes.data(), impl_->bytes.size())) {
        return false;
    }
    // The in-memory picture reads from these bytes; the write below carries the segment over.
    PutJfifDensity(impl_->bytes.data(), dpi);
    return true;
}

namespace {

// A picture that had no EXIF block has no byte order yet, and little-endian is taken for it.
Exiv2::ByteOrder ByteOrderOf(const Exiv2::Image& image) {
    return image.byteOrder() == Exiv2::invalidByteOrder ? Exiv2::littleEndian : image.byteOrder();
}

// The block of a JPEG holds at most 65,527 bytes; when it is too full, the EXIF library drops the
// file's own large tags to make room. A thumbnail only stays when nothing is lost for it.
bool ThumbnailFits(const Exiv2::ExifData& exif, Exiv2::ByteOrder order) {
    // ExifThumb edits the data it is given, so the thumbnail is removed from a copy and the
    // caller's tags stay as they are.
    Exiv2::ExifData without = exif;
    Exiv2::ExifThumb(without).erase();
    Exiv2::Blob bare, whole;
    Exiv2::ExifParser::encode(bare, order, without);
    Exiv2::ExifParser::encode(whole, order, exif);
    const std::size_t thumbnail = Exiv2::ExifThumbC(exif).copy().size_;
    // If the encoder dropped a tag, the whole block is smaller than its parts. With 2000 bytes
    // bare and a thumbnail of 6000, a whole of 7500 shows a loss, while 8100 passes.
    return bare.size() + thumbnail <= whole.size() && whole.size() <= QuomExif::kMaxJpegExifBytes;
}

} // namespace

int QuomExif::SetThumbnail(const unsigned char* jpeg, std::size_t size) {
    if (!impl_) {
        return Fail(kNotOpen, "no file is open");
    }
    if (jpeg == nullptr || size == 0) {
        return Fail(kWriteFailed, "no thumbnail");
    }
    try {
        // The thumbnail is tried on a copy, so a lack of room or an exception leaves the block and
        // its earlier thumbnail unchanged.
        Exiv2::ExifData with = impl_->exif;
        Exiv2::ExifThumb(with).setJpegThumbnail(jpeg, static_cast<long>(size));
        if (!ThumbnailFits(with, ByteOrderOf(*impl_->image))) {
            return Fail(kNoRoom, "no room for a thumbnail in the EXIF block");
        }
        impl_->exif = std::move(with);
        return 0;
    } catch (const Exiv2::AnyError& error) {
        return Fail(error.code() != 0 ? error.code() : kWriteFailed, error.what());
    }
}

int QuomExif::RemoveThumbnail() {
    if (!impl_) {
        return Fail(kNotOpen, "no file is open");
    }
    Exiv2::ExifThumb(impl_->exif).erase();
    return 0;
}

int QuomExif::SetThumbnailOfPicture() {
    if (!impl_) {
        return Fail(kNotOpen, "no file is open");
    }
    std::vector<unsigned char> thumb;
    // Works from the bytes as they were opened, so the compressed picture data must be among them;
    // OpenForReading leaves it out for a JPEG.
    if (!MakeExifThumbnailJpeg(impl_->bytes.data(), impl_->bytes.size(), thumb)) {
        RemoveThumbnail();
        return Fail(kWriteFailed, "no thumbnail could be made of the picture");
    }
    if (const int set = SetThumbnail(thumb.data(), thumb.size()); set != 0) {
        // A refused SetThumbnail keeps the old thumbnail, so it is removed here. RemoveThumbnail
        // does not touch the error text on an open editor, so the reason for the refusal stays
        // readable.
        RemoveThumbnail();
        return set;
    }
    return 0;
}

int QuomExif::WriteTagToBytes(std::vector<unsigned char>& out) {
    // An editor with nothing open and a picture without any tag give the same code, and neither
    // sets an error text.
    if (!impl_ || impl_->exif.empty()) {
        return kNoExifData;
    }
    // Writing from a header-only read would replace the page with a file that has no picture data.
    if (impl_->readOnly) {
        return Fail(kWriteFailed, "opened for reading only");
    }
    try {
        // Tags added after the thumbnail may have filled the block: then the thumbnail goes, not them.
        if (Exiv2::ExifThumbC(impl_->exif).copy().size_ > 0 &&
            !ThumbnailFits(impl_->exif, ByteOrderOf(*impl_->image))) {
            Exiv2::ExifThumb(impl_->exif).erase();
        }
        // The edits pass from the working copy into the image, and writeMetadata then rebuilds the
        // file behind io(). The result has to be read from there, as impl_->bytes still holds the
        // picture as it was before this write.
        impl_->image->setExifData(impl_->exif);
        impl_->image->writeMetadata();
        Exiv2::BasicIo& io = impl_->image->io();
        if (io.open() != 0) {
            return Fail(kWriteFailed, "cannot read the edited picture");
        }
        const Exiv2::DataBuf data = io.read(static_cast<long>(io.size()));
        io.close();
        if (data.size_ <= 0) {
            return Fail(kWriteFailed, "the edited picture is empty");
        }
        // out is assigned only here, so on every failure the caller's vector keeps its content.
        out.assign(data.pData_, data.pData_ + data.size_);
        return 0;
    } catch (const Exiv2::AnyError& error) {
        return Fail(error.code() != 0 ? error.code() : kWriteFailed, error.what());
    }
}

// Meant for an editor opened from a file, since only OpenFile sets the path.
int QuomExif::WriteTag() {
    // The block is rewritten in memory first; the file is replaced only by a whole result.
    std::vector<unsigned char> bytes;
    // Refusals and encoding errors return here, before the file on disk is touched.
    if (const int status = WriteTagToBytes(bytes); status != 0)
        return status;
    if (!leafscan::sys::WriteFileAtomically(impl_->path, bytes.data(), bytes.size()))
        return Fail(kWriteFailed, "cannot write " + impl_->path);
    return 0;
}
