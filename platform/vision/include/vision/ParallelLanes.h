// The process's own back end of OpenCV's parallel regions, which shares the cores between threads that
// each work through pages of their own (a batch's workers, "lanes") and the regions one of them starts.
//
// OpenCV's stock back end fans every region out to one thread per core, whoever starts it: with a batch
// on every core, the region of one worker then puts a second thread on each core beside the other
// workers, and the worker waits for the slowest of them. Here a lane's region is as wide as the lane's
// own share of the cores (the cores divided by the lanes at work, rounded down): a batch of 8 workers
// on 15 cores runs its regions inline, one page on one core, and a batch of 2 workers spreads each
// region over 7. A region started outside the lanes (the user interface beside a batch) takes the
// cores the lanes leave over, and every core when there are none. Regions wider than one run on
// OpenCV's own thread library (TBB), in an arena of their width.
//
// Why a share and not the cores left over: the helpers of a pooled region spin before they sleep, and a
// region waits for its slowest stripe. With most cores taken by lanes, a region spread over the few left
// takes their time from the other lanes and waits for helpers that the machine holds back, so a batch
// of many workers ran slower per page than its pages processed one to a core.
//
// A region's result does not depend on how it is cut (OpenCV's own rule for a region's body), so a page
// gives the same bytes inline and on the pool.
#pragma once

namespace mocv {

// Installs the back end once; later calls do nothing. Call it before the process starts threads that
// use OpenCV (program start), or at the latest from a thread while no other thread uses OpenCV.
void InstallParallelRegions();
bool ParallelRegionsInstalled();

// From Enter to Leave the calling thread counts as a lane: a thread that works through pages of its own.
// The calls nest; a Leave without an Enter does nothing. A group of lanes that starts together (a batch)
// reserves its count before its threads start, so that a region of the first thread to start is not
// as wide as the cores the others are about to take; each of its threads then enters as `reserved`
// (counted already) and its Leave gives its count back. A thread that never starts is released.
void ReserveParallelLanes(int count);
void ReleaseParallelLanes(int count);
void EnterParallelLane(bool reserved = false);
void LeaveParallelLane();

class ParallelLane {
public:
    ParallelLane() { EnterParallelLane(); }
    ~ParallelLane() { LeaveParallelLane(); }
    ParallelLane(const ParallelLane&) = delete;
    ParallelLane& operator=(const ParallelLane&) = delete;
};

// How many threads a region started now on the calling thread may run on, at least one: on a lane, the
// cores (or fewer, as cv::setNumThreads set) divided by the lanes at work; elsewhere, those cores less
// the lanes at work.
int RegionWidth();
int LanesAtWork();

// What the back end did since the last reset, for tests and benchmarks: regions run inline and on the
// pool, and the most threads busy at once of the lanes and the regions' helpers.
struct ParallelRegionCounts {
    long inlineRegions = 0;
    long pooledRegions = 0;
    int peakBusy = 0;
};
ParallelRegionCounts ParallelRegionCountsNow();
void ResetParallelRegionCounts();

// The cores the back end shares: the machine's, unless a test sets a count (0 restores the machine's).
int ParallelCores();
void SetParallelCoresForTesting(int cores);

} // namespace mocv
