/* The shared records seen by a C compiler: the same sizes and offsets as in C++. */
#include <common/KpProcessOptions.h>
#include <pagecraft/KpRecords.h>

int KpRecordsSizeInC(int which) {
  switch (which) {
  case 0:
    return (int)sizeof(KpProcessOptions);
  case 1:
    return (int)offsetof(KpProcessOptions, DevType);
  case 2:
    return (int)sizeof(KpPageCorners);
  case 3:
    return (int)sizeof(KpMultiPageCorners);
  case 4:
    return (int)sizeof(KpPenStrokes);
  default:
    return (int)sizeof(KpRect);
  }
}
