// The PDF file Leafscan writes: objects go to the file as they are made, page by page, and only a few
// numbers per page stay in memory (object offsets, page objects, structure records) until the page
// tree, structure tree, document information, metadata and cross-reference table close the file.
// The file grows under a temporary name beside its target and gets the target's name only when whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace leafscan::sys {
class AtomicFile;
}

// Status numbers of the PDF writers. 0 is success; every error is returned, never thrown.
enum PdfStatus : unsigned {
    kPdfOk = 0,
    kPdfDictItemNotFound = 0x1008,
    kPdfFileIoError = 0x1016,
    kPdfFileOpenError = 0x1017, // also: no usable sRGB profile
    kPdfInvalidImage = 0x1030,
    kPdfInvalidObject = 0x1033,
    kPdfInvalidPage = 0x1037,
    kPdfInvalidGraphicsMode = 0x1051,
    kPdfInvalidPageSize = 0x1054,
    kPdfInvalidIccProfile = 0x1062,
};

// The producer entry of every PDF Leafscan writes.
inline constexpr const char* kPdfProducer = "BookVeranto 4.6.3";

// PDF/A conformance as the settings store it: 0 none, 1 PDF/A-1a (tagged), 2 PDF/A-1b.
enum class PdfAConformance { None = 0, A1a = 1, A1b = 2 };

// Logs a PDF error with its number and detail; every error the document raises passes through here.
void PdfErrorHandler(unsigned errorNo, unsigned detailNo, void* userData);

// A point in time as both date forms of a PDF show it: local time and its offset from UTC.
struct PdfDate {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int offsetMinutes = 0; // local time minus UTC
};
PdfDate PdfDateFromTime(std::time_t when);
// "D:YYYYMMDDHHmmSS+HH'mm'" (zone 0 as "+00'00'") and "YYYY-MM-DDTHH:mm:SS+HH:mm".
std::string FormatPdfInfoDate(const PdfDate& date);
std::string FormatXmpDate(const PdfDate& date);
// A number as a PDF real: at most six decimals, no trailing zeros.
std::string PdfReal(double value);
// A PDF literal string of ASCII text, with parentheses and backslashes escaped.
std::string PdfLiteral(std::string_view text);

// The content and resources of one page while it is being built. The page writer fills the picture;
// other writers (a text layer, for instance) may append content, resources and entries before the
// page is added.
struct PdfPageBuilder {
    enum class Mode { PageDescription, Text, Path };
    int object = 0;    // the page's object number, reserved before anything is written
    float widthPt = 0; // MediaBox
    float heightPt = 0;
    std::string content;   // the content stream, uncompressed
    std::string xobjects;  // entries of /XObject: "/Im1 12 0 R"
    std::string fonts;     // entries of /Font
    std::string resources; // further entries of /Resources
    std::string entries;   // further entries of the page dictionary ("/StructParents 3")
    Mode mode = Mode::PageDescription;
};

// The logical structure of a tagged document: one document element whose children are the marked
// elements of the pages, in page order, and the parent tree from each page's key to its elements.
struct PdfStructTree {
    struct Element {
        std::string type; // "Figure", ...
        int page = 0;     // page object
        int mcid = 0;     // marked-content identifier on that page
    };
    struct ParentEntry {
        int key = 0;
        std::vector<int> elements; // indexes into elements, in MCID order
    };
    int root = 0;            // StructTreeRoot object
    int parentTree = 0;      // ParentTree object
    int documentElement = 0; // the Document element's object
    std::vector<Element> elements;
    std::vector<ParentEntry> nums; // ascending keys
    int parentTreeNextKey = 0;
};

class PdfDocument {
public:
    // Opens a temporary file in the target's folder and writes the header. Null with kPdfFileOpenError
    // in status when the file cannot be made.
    static std::unique_ptr<PdfDocument> Create(const std::filesystem::path& target, unsigned& status);
    ~PdfDocument(); // without Save, the temporary file goes and nothing takes the target's name
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    const std::filesystem::path& Target() const;
    // The last error raised, until reset; a write failure stays for good (the file is broken).
    unsigned ErrorNo() const { return error_; }
    void ResetError();
    bool Broken() const { return broken_; }
    // Records and logs an error; returns it.
    unsigned RaiseError(unsigned errorNo, unsigned detailNo = 0);

    // Objects, numbered from 1. A reserved number may be referenced before its object is written.
    int ReserveObject();
    bool WriteObject(int number, std::string_view body);
    // A stream object with the given dictionary entries (without /Length, which is added).
    bool WriteStreamObject(int number, std::string_view entries, std::string_view data);
    // A stream whose data come in pieces: exactly length bytes must be written before EndStream.
    bool BeginStreamObject(int number, std::string_view entries, std::uint64_t length);
    bool WriteStreamData(const void* data, std::size_t size);
    bool EndStreamObject();

    // Writes the page's content stream and dictionary and appends it to the page tree.
    unsigned AddPage(const PdfPageBuilder& page);
    std::size_t PageCount() const { return pages_.size(); }
    int PageTreeObject() const { return pageTree_; }

    // The structure tree, null until a tagged page made it; MarkInfo follows it.
    PdfStructTree* StructTree() { return structTree_.get(); }
    PdfStructTree& CreateStructTree();
    bool Marked() const { return marked_; }
    void SetMarked() { marked_ = true; }

    void SetDates(const PdfDate& date) { date_ = date; }
    const PdfDate& Dates() const { return date_; }
    // The output intent object for the catalog's /OutputIntents; PDF/A needs one.
    void SetOutputIntent(int object) { outputIntent_ = object; }
    int OutputIntent() const { return outputIntent_; }
    unsigned SetConformance(PdfAConformance conformance);
    PdfAConformance Conformance() const { return conformance_; }

    // Writes the closing objects and the cross-reference table and gives the file its name: the
    // target's (replacing a file there), or with alternative set, the first free name of the target
    // and alternative(1), alternative(2), ... 0, or the error that kept the file from being written.
    unsigned Save(const std::function<std::filesystem::path(int)>& alternative = {});

private:
    PdfDocument() = default;
    bool Put(std::string_view text);
    bool PutBytes(const void* data, std::size_t size);
    bool BeginObject(int number);
    std::string InfoDictionary() const;
    std::string XmpPacket() const;
    bool WriteStructTree();
    std::string FileIdentifier() const;

    std::unique_ptr<leafscan::sys::AtomicFile> file_;
    std::filesystem::path target_;
    std::uint64_t offset_ = 0;
    std::vector<std::uint64_t> offsets_{0}; // by object number; 0 while not written
    std::vector<int> pages_;
    int pageTree_ = 0;
    std::unique_ptr<PdfStructTree> structTree_;
    bool marked_ = false;
    PdfDate date_;
    int outputIntent_ = 0;
    PdfAConformance conformance_ = PdfAConformance::None;
    std::uint64_t streamLeft_ = 0;
    bool inStream_ = false;
    unsigned error_ = 0;
    bool broken_ = false;
};
