// What a synthetic scene holds: the kind of document, its pose, its content and the extras and
// sensor effects drawn over it. Every random choice is derived from `seed`, so a scene is reproducible.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace booksim {

enum class SceneKind {
    FlatSheet, // one flat sheet lying on the mat
    OpenBook,  // an open book: two curved pages, a gutter and the stack of page edges
};

enum class Script {
    Latin,
    Cjk,
    Mixed,    // Latin body text with CJK headings and captions
    Japanese, // kanji mixed with kana (Cjk pages are set in Chinese)
};

// How the content of a page is arranged.
enum class PageLayout {
    Book,    // a heading, body text in columns, a figure or a table on some pages
    Article, // a technical article: title and abstract across the page, then two or three columns with
             // headings, displayed formulas, tables and plots filling a third to a half of the page
    Form,    // ruled boxes with labels and filled-in values, check boxes, character boxes, a table
    Figures, // mostly plots and pictures with their captions, little running text
    Letter,  // a business letter: letterhead, addresses, date, subject, body, closing, signature
    Drawing, // a technical drawing: part views with centre lines, dimensions labelled along and across
             // the page, leaders to callouts, numbered notes and a ruled title block
    Picture, // a page mostly one dark photograph (some to the sheet's edge), a headline and a short text
};

// The nominal scanner head: the camera 434 mm above the mat and 40 mm towards the top of the field,
// looking at the mat's centre, with a focal length of 0.82 picture widths.
inline constexpr double kNominalCameraHeight = 434.0;
inline constexpr double kNominalCameraBack = 40.0;
inline constexpr double kNominalFocalPerWidth = 0.82;

// The scene's camera against the nominal head. Units differ from it by their mounting and lens, other
// scanner models by more.
struct CameraVariation {
    double heightMm = kNominalCameraHeight; // camera centre above the mat
    cv::Vec2d offsetMm{0, 0}; // shift of the camera centre along the mat (x right, y to the top), same view
    double tiltDegrees = 0;   // a further turn of the view direction ...
    double tiltTowardsDegrees = 0; // ... towards this direction on the mat (0 right, 90 the top)
    double focalScale = 1.0;       // focal length against the nominal lens
};

// How an open book's pages lie, beyond their overall curvature.
struct BookShape {
    // How each page's curl (left, right) falls from the gutter to the outer edge: 0 gives the default
    // bulge; else the curl across the page follows (1 - t^drop)^fall, t going from 0 at the gutter to
    // 1 at the edge (a large drop keeps the page raised until near its edge; a fall under 1 would
    // make it drop onto the stack vertically).
    std::array<double, 2> curlDrop{0, 0}, curlFall{1, 1};
    // The curl at the pages' bottom edge against their top edge: 1 bends them alike along their whole
    // height (a cylinder); otherwise the pages are a cone, whose rulings meet beyond the book.
    double taper = 1.0;
    // The edges of the sheets under each top page fan out beyond its outer edge, over this width in mm
    // (0: 2 mm and a quarter of the stack's height), showing `fanSheets` separate sheet edges (0: an even
    // fan).
    double fanMm = 0;
    int fanSheets = 0;
};

// Books whose pages each take a shape of their own, outside the family `BookShape` describes: each
// page rises from the spine to a hump whose highest point lies anywhere from a quarter to three
// quarters of its width, and settles at its outer edge on a stack up to 15 mm higher or lower than
// the gutter, with a little waviness of its own; in half the books the binding pulls the paper into a
// sharp fold at the gutter, a few mm below the spine; each page is a cylinder or a cone of its own taper,
// and the sheets under it fan out over a depth of their own. Drawn from the seed on a sequence of
// their own, so the rest of the scene (content, pose, camera draw) is what the seed gives otherwise.
struct FreePages {
    // The highest point of each page above the mat lies in this range (mm).
    double highestMm[2] = {10, 45};
};

// How a lamp's light falls off across the capture; it replaces the light of `lightUnevenness`.
enum class LampShape {
    Linear,     // evenly from one side of the field to the other
    Radial,     // from a bright spot, by a power of the distance
    PointLamp,  // a bare bulb above the field: the cube of the cosine over the distance
    Exponential // fading by a constant ratio per millimetre along one direction
};

struct LampFallOff {
    LampShape shape = LampShape::Radial;
    double darkest = 0.4; // the light at the darkest point of the field against the brightest
    // Direction of the fall (degrees on the mat, 0 towards +x) or, for the radial and point lamps,
    // where the bright spot lies: this direction, `spotDistance` half-fields from the field's centre.
    double directionDegrees = 0;
    double spotDistance = 0.5;
    double power = 2.0; // radial: the light falls with distance^power
};

// A shadow band thrown across the document (a lamp's arm, a raised page, a hand), as the lamp
// lights the scene; the paper under it darkens, the print on it stays legible.
enum class BandProfile {
    RaisedCosine, // a smooth dip, its softness over the whole width
    Gaussian,     // width is four standard deviations; the tails reach beyond it
    Trapezoid,    // a flat floor with soft sides, each `softness` of the width
    Gutter,       // a quick fall on one side, a long recovery on the other
};

struct ShadowBand {
    // Centre across the document, from its left edge (0) to its right edge (1) along the book's
    // width (both pages of a spread; the sheet's width).
    double position = 0.5;
    double widthOfPage = 0.05; // width against one page's width
    double depth = 0.35;       // the light lost at the band's darkest line (0..1)
    BandProfile profile = BandProfile::RaisedCosine;
    double softness = 0.25; // trapezoid and gutter band: share of the width in each soft side
    double tiltDegrees = 0; // the band's turn against the pages' height
    double bow = 0;         // its bend: sideways shift at the page's top and bottom, in page widths
    double fade = 0;        // the depth at the page's top falls to (1 - fade) of it at the bottom
};

// The colour of the light: the lamp's, and that of a weaker light from elsewhere (a window's daylight,
// the room's), as B, G, R gains. Shadow bands block the lamp only, so they take the other light's colour.
struct LightColour {
    cv::Vec3d lamp{1, 1, 1};
    cv::Vec3d ambient{1, 1, 1};
    double ambientShare = 0.2; // the other light against the lamp's where nothing shadows it
};

struct SceneOptions {
    std::uint64_t seed = 1;
    SceneKind kind = SceneKind::OpenBook;
    // Size of the scan picture the device delivers; all truth coordinates are in its pixels.
    cv::Size captureSize{4608, 3456};

    // Counter-clockwise quarter turns of the document on the mat as the camera sees it (0..3).
    int quarterTurns = 0;
    // Further rotation of the document in degrees (counter-clockwise), on top of the quarter turns.
    double skewDegrees = 0.0;
    // Adds a small seeded shift and rotation to the pose, as a hand placing a book would.
    bool poseJitter = true;

    Script script = Script::Latin;
    // Words of the Latin-script body text (Script::Latin and Mixed): "eng", "deu", "fra", "spa" or
    // "rus" (Cyrillic); any other code gives English.
    std::string language = "eng";
    // CJK body text set vertically: characters top to bottom, columns from right to left, as many CJK
    // books are printed (Script::Cjk and Script::Japanese; headings of such pages are vertical too).
    bool verticalText = false;
    PageLayout layout = PageLayout::Book;
    // CJK text carries Latin words, acronyms and numerals: sideways in vertical columns (two-digit
    // numbers upright across the column), inline in horizontal lines.
    bool latinRuns = false;
    // The family CJK text is set in; empty for the default (WenQuanYi Micro Hei).
    std::string cjkFamily;
    int columns = 1;                         // text columns per page (1..3; articles have 2 or 3)
    bool figures = true;                     // a figure or a table on some pages
    int firstPageNumber = 12;                // number of the left (or only) page
    std::array<bool, 2> blank{false, false}; // left/right page (or the sheet, index 0) left empty
    // Flat figures of one tone, 50-75 % of the paper's luminance, grey or coloured, some with an outline:
    // print that a shadow's level does not tell from shadowed paper. Placed clear of the page's border.
    int midToneFigures = 0;
    std::optional<cv::Scalar> paperColour; // B, G, R of the paper (tinted stock); unset: drawn from the seed
    std::optional<cv::Size2d> pageSizeMm;  // width and height of a page; unset: drawn from the seed

    double curvature = 1.0; // scale of the height profile of book pages (0 gives flat pages)
    bool laser = true;      // the device projects three laser lines (picture comes with every capture)

    int holes = 0;            // punched holes along the binding side of each page
    int fingers = 0;          // fingers holding the outer page edges (up to 4)
    int penMarks = 0;         // coloured pen strokes per page
    bool handwriting = false; // a line of coloured handwriting on each page with content
    int seals = 0;            // red seals per page
    // Dark areas printed to the page's edge (photographs, title blocks, inverted panels), within 15
    // grey levels of the mat: 30-70 % of every page, touching one to three of its sides.
    bool darkBleed = false;
    // With `darkBleed`: every page's dark area is one photograph over its lower 42-60 % (in the page's
    // own frame), printed to its bottom edge and to neither, one or both of its sides, half of them
    // with large lighter parts up to mid-grey.
    bool darkLowerHalf = false;

    double lightUnevenness = 0.25;   // 0: even light; 0.5: strong fall-off and gradient
    double gutterShadow = 0.35;      // darkening at the gutter (0..1)
    std::optional<LampFallOff> lamp; // a lamp's fall-off across the capture instead of the above
    std::vector<ShadowBand> shadowBands;
    std::optional<LightColour> lightColour; // unset: white light
    double noiseSigma = 2.0;                // sensor noise, grey levels
    int jpegQuality = 0; // above 0: the returned pictures went through JPEG at this quality

    // The camera the scene is captured with; unset: for books one drawn from the seed when the geometry
    // is varied, else the nominal head.
    std::optional<CameraVariation> camera;
    BookShape bookShape;
    // Draws the book's shape (curls, cone, fanned page edges), the light's fall-off and, unless
    // `camera` is set, the camera from the seed, over the range of real books and scanner heads:
    // pages rising up to 45 mm from the gutter, camera 380-520 mm high, up to 30 mm off its place and
    // 4 degrees tilted, focal length within 7 %. On by default, so that no measure meets only the
    // nominal head and the book the flatten models; off, the book is bent alike along its height and
    // `bookShape` and `lightUnevenness` are taken as given.
    bool variedGeometry = true;
    // Books only, with a curvature above 0: pages of free shapes instead of the bend above (the
    // curvature then scales nothing; the range of heights is the free pages' own).
    std::optional<FreePages> freePages;
};

} // namespace booksim
