// Bounded copy and append of 8-bit and UTF-16 strings: the result always ends within count characters.
#include "basekit/Basekit.h"

namespace {

// Cuts what does not fit: with count 4, "hello" becomes "hel". Invalid arguments leave the
// destination as it was.
template <class Char> void BoundedCopy(Char* destination, int count, const Char* source) {
    if (!destination || !source || count < 1)
        return;
    // Set first, since the loop stops before this position and a cut copy gets its ending only
    // from here.
    destination[count - 1] = 0;
    for (int i = 0; i < count - 1; ++i) {
        destination[i] = source[i];
        if (source[i] == 0)
            break;
    }
}

template <class Char> void BoundedAppend(Char* destination, int count, const Char* source) {
    if (!destination || !source || count <= 0)
        return;
    // Also bounds the scan below, which would otherwise run past a destination that has no zero
    // within count.
    destination[count - 1] = 0;
    int length = 0;
    while (destination[length] != 0)
        ++length;
    // With count 6, "abc" plus "defg" gives "abcde". A full destination has length count - 1, so
    // nothing is added.
    for (int i = 0; length + i < count - 1; ++i) {
        destination[length + i] = source[i];
        if (source[i] == 0)
            break;
    }
}

} // namespace

extern "C" {

void BSK_WCSCOPY(char16_t* destination, int count, const char16_t* source) {
    BoundedCopy(destination, count, source);
}
void BSK_STRCOPY(char* destination, int count, const char* source) {
    BoundedCopy(destination, count, source);
}
void BSK_WCSCAT(char16_t* destination, int count, const char16_t* source) {
    BoundedAppend(destination, count, source);
}
void BSK_STRCAT(char* destination, int count, const char* source) {
    BoundedAppend(destination, count, source);
}

} // extern "C"
