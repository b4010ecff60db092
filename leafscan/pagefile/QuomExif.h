// The scan information every page file carries in its EXIF block, and the EXIF editor that reads and
// writes the borrowed standard tags it lives in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct QuomScanExifInfo {
    std::string SrcImgId;    // the unprocessed capture this page came from, empty when none
    std::string PageFlag_LR; // "F", "HL", "HR", "L", "R", "OL", "OR", or empty for a synthesis page
    std::string DewrapFlag;  // "Laser" or "Edge"
    std::int32_t StdDpi = 0;
    std::int32_t RealDpi = 0;
    std::int32_t ScanType = 0; // 1 book spread, 2 single page, 3 source page, 4 synthesis, 5 area scans
    std::int32_t ColorMode = 0;
    std::uint32_t PagePairIndex = 0; // shared by the two pages of one spread, 0 for none
    std::int32_t PageOrder = 0;      // 1 positive, 2 reverse
    std::int32_t FingerType = 0;     // kept with the record, never stored in the file
};

// EXIF tag numbers of the scan information.
enum QuomExifTag : std::uint16_t {
    kTagDocumentName = 269,     // DewrapFlag
    kTagImageDescription = 270, // RealDpi
    kTagMake = 271,             // PagePairIndex
    kTagModel = 272,            // ScanType
    kTagXResolution = 282,
    kTagYResolution = 283,
    kTagResolutionUnit = 296,
    kTagImageID = 32781,   // SrcImgId
    kTagCopyright = 33432, // PageFlag_LR
    kTagLensMake = 42035,  // PageOrder
    kTagLensModel = 42036, // ColorMode
};

// One editor per file. Every method returns 0 on success, the EXIF library's error code on its
// errors (with its message kept as the last error text), or one of the codes below; nothing is thrown.
class QuomExif {
public:
    static constexpr int kNotOpen = -2;
    static constexpr int kUnknownTag = -3;
    static constexpr int kNoExifData = -4;
    static constexpr int kWriteFailed = -5;
    static constexpr int kNoRoom = -6;
    // What the EXIF block of a JPEG file holds at most (one segment).
    static constexpr std::size_t kMaxJpegExifBytes = 65527;
    static constexpr std::size_t kErrorCapacity = 1024;

    QuomExif();
    virtual ~QuomExif();
    QuomExif(const QuomExif&) = delete;
    QuomExif& operator=(const QuomExif&) = delete;

    int Open(const std::string& path);
    // The same over a picture already in memory (for a writer that encodes a page and writes it once);
    // WriteTagToBytes then gives the edited picture back instead of writing a file.
    int OpenBytes(std::vector<unsigned char> bytes);
    // For reading tags only: of a JPEG file only the segments before its picture data are read, so a
    // large page costs no more than its header. WriteTag refuses an editor opened this way.
    int OpenForReading(const std::string& path);
    int AddResolutionTag(int tag, int value);
    int AddTag(int tag, const std::string& text);
    // Copies the value bytes of the first datum with this tag number (any group), at most
    // capacity - 1 bytes and a terminating zero.
    int GetTag(int tag, char* buffer, std::size_t capacity) const;
    // Removes every datum of a tag of the table above; 0 also when there was none.
    int RemoveTag(int tag);
    // Sets the density of the file's JFIF header to dpi dots per inch when the next WriteTag writes the
    // file. False, and nothing changes, when the file does not begin with a JFIF segment: the bytes of
    // other headers (an EXIF-first camera picture) are never touched.
    bool SetJfifDensity(int dpi);
    // The block's thumbnail (its second image file directory) becomes these JPEG bytes; kNoRoom, and
    // nothing changes, when the block could then no longer keep every tag it has.
    int SetThumbnail(const unsigned char* jpeg, std::size_t size);
    // Removes the block's thumbnail; 0 also when there was none.
    int RemoveThumbnail();
    // The thumbnail made from the file's own picture when it is a JPEG the decoder takes; any other
    // file (or one whose block has no room for it) loses the thumbnail it had, so none ever shows an
    // older picture. 0 when a thumbnail was set.
    int SetThumbnailOfPicture();
    // Writes the edited block back (without its thumbnail when the block could not hold it and every
    // other tag); the file is replaced only when the new one is whole.
    int WriteTag();
    int WriteTagToBytes(std::vector<unsigned char>& out);
    const char* GetErrorMsg() const { return lastError_.c_str(); }

private:
    int OpenFile(const std::string& path, bool headerOnly);
    struct Impl;
    int Fail(int code, const std::string& message);

    std::unique_ptr<Impl> impl_;
    std::string lastError_;
};

// Whether a file's first bytes are a JFIF APP0 segment, whose bytes 13 to 17 hold the density unit
// and the X and Y densities (high byte first).
bool HasJfifHeader(const unsigned char* bytes, std::size_t size);
// Writes dpi as dots per inch into the density bytes of a JFIF header (HasJfifHeader must hold).
void PutJfifDensity(unsigned char* bytes, int dpi);
