// The flattening exports are linked weakly: a library without them still loads, and the calls then
// report the export as missing instead of running.
#include <pagepipe/FlattenCalls.h>

extern "C" {
// Forwards flattening and calibration calls to exports that may be absent at run time. A weak
// symbol that nothing defines has a null address, so each wrapper compares the function's address
// with null before it calls. An empty optional therefore means that nothing ran, while a value, be
// it zero or negative, is the export's own code. Arguments pass through unchecked, and options
// stays writable for the export.
int mocv_dewarp_by_laser(const char*, const char*, const char*, const char*, KpProcessOptions*)
    __attribute__((weak));
// C linkage carries no parameter types, so the linker would not notice if a declaration here
// differed from the export. The two must be kept in step by hand.
int mocv_half_page_dewarp_by_laser(const char*, const char*, const char*, const char*, KpProcessOptions*,
                                   float, float, float, float) __attribute__((weak));
int mocv_dewarp2half_by_laser(const char*, const char*, const char*, const char*, const char*, const char*,
                              KpProcessOptions*) __attribute__((weak));
int KP_UnfoldPageByEdge(const char*, const char*, const char*, KpProcessOptions*) __attribute__((weak));
int KP_UnfoldPage2HalfByEdge(const char*, const char*, const char*, const char*, const char*,
                             KpProcessOptions*) __attribute__((weak));
int mocv_load_laser_config(const char*, int, int) __attribute__((weak));
int mocv_release_laser_config() __attribute__((weak));
}

namespace flatten {

std::optional<int> DewarpByLaser(const char* source, const char* laser, const char* second,
                                 const char* destination, KpProcessOptions* options) {
    // This compares an address and calls nothing. The weak attribute makes the test meaningful:
    // for an ordinary function the compiler may assume a non-null address and drop it.
    if (mocv_dewarp_by_laser == nullptr)
        return std::nullopt;
    return mocv_dewarp_by_laser(source, laser, second, destination, options);
}

// The four floats come last, after options, in the order x1, y1, x2, y2.
std::optional<int> HalfPageDewarpByLaser(const char* source, const char* laser, const char* second,
                                         const char* destination, KpProcessOptions* options, float x1,
                                         float y1, float x2, float y2) {
    if (mocv_half_page_dewarp_by_laser == nullptr)
        return std::nullopt;
    return mocv_half_page_dewarp_by_laser(source, laser, second, destination, options, x1, y1, x2, y2);
}

// Both second paths come before both destinations. All six are plain char pointers, so a swapped
// pair would still compile.
std::optional<int> Dewarp2HalfByLaser(const char* source, const char* laser, const char* secondLeft,
                                      const char* secondRight, const char* left, const char* right,
                                      KpProcessOptions* options) {
    if (mocv_dewarp2half_by_laser == nullptr)
        return std::nullopt;
    return mocv_dewarp2half_by_laser(source, laser, secondLeft, secondRight, left, right, options);
}

std::optional<int> UnfoldPageByEdge(const char* source, const char* second, const char* destination,
                                    KpProcessOptions* options) {
    if (KP_UnfoldPageByEdge == nullptr)
        return std::nullopt;
    return KP_UnfoldPageByEdge(source, second, destination, options);
}

// Has its own null test, since the presence of one export says nothing about another.
std::optional<int> UnfoldPage2HalfByEdge(const char* source, const char* secondLeft, const char* secondRight,
                                         const char* left, const char* right, KpProcessOptions* options) {
    if (KP_UnfoldPage2HalfByEdge == nullptr)
        return std::nullopt;
    return KP_UnfoldPage2HalfByEdge(source, secondLeft, secondRight, left, right, options);
}

std::optional<int> LoadLaserConfig(const char* path, int width, int height) {
    if (mocv_load_laser_config == nullptr)
        return std::nullopt;
    return mocv_load_laser_config(path, width, height);
}

// A caller that ignores the returned value cannot tell a missing export from a completed release.
std::optional<int> ReleaseLaserConfig() {
    if (mocv_release_laser_config == nullptr)
        return std::nullopt;
    return mocv_release_laser_config();
}

} // namespace flatten
