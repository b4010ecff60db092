// The processing threads of captured pictures: one dispatcher that numbers each picture and hands it
// to an idle worker, and two workers, each bound to its own Pagepipe instance.
#pragma once

#include "scan/PreviewServices.h"

#include <common/LaserLineInfo.h>
#include <pagecraft/KpRecords.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class IPageOperations;

#include "scan/ScanState.h"

class CPicProcessThread {
public:
    // One capture; copied by value into the queue, the worker and the current-picture record.
    struct __picData { // NOLINT(bugprone-reserved-identifier): the name the scanning side uses
        char szSrcPath[260];
        char szLinesPath[260];
        wchar_t szStampName[32];
        std::int32_t bAutoPageBreak;
        std::int32_t nScanMode;  // 0 normal, 1 re-scan of one page, 2 insert
        std::int32_t nScanStyle; // 1 spread, 2 single, 3 source, 4 synthesis, 5 area
        IPreviewServices* pPreview;
        std::int32_t bSecondHalf;
        std::int32_t nColorMode;
        std::int32_t bPictureMode;
        std::int32_t dwCurrentProcessIndex;
        std::int32_t nFingerMode;
        std::int32_t nPageBreakOrder; // 0 off, 1 positive, 2 reverse
        std::int32_t nOneSide;        // 0 both, 1 left, 2 right, 3 half-book
        std::int32_t nFileNumber;
        std::int32_t dwScanViewIndex;
        std::int32_t nRescanChoice;
        std::int32_t nOutputWidth;
        std::int32_t nOutputHeight;
        std::uint8_t nWorker;
        std::int32_t rcCapture[4];
        std::int32_t nIntensity;
        std::int32_t bCornerWhite;
        std::int32_t bMultiTarget;
        std::int32_t bHalfBook;
        float centreLine[4];
        LaserLineInfo laserInfo;
        KpPageCorners pagePoints;
        KpPageCorners captureGeometry;
    };
    using PicData = __picData;

    // pipNo 0 is the dispatcher, 1 and 2 the workers; ops are the page operations a worker calls.
    explicit CPicProcessThread(int pipNo = 0, IPageOperations* ops = nullptr);
    ~CPicProcessThread();
    CPicProcessThread(const CPicProcessThread&) = delete;
    CPicProcessThread& operator=(const CPicProcessThread&) = delete;

    void Start();
    void AddImage(const PicData& picture);
    void PostDispatch();
    void AddWorkThread(CPicProcessThread* worker);
    int GetPipNo() const { return m_pipNo; }
    bool IsBusy() const { return m_busy.load() != 0; }
    // -1 waits without limit; otherwise in slices of at most 5000 ms up to the timeout.
    void StopAndWait(int timeoutMs);
    std::size_t QueuedCount() const;

    // Seeds the numbering from a page of the list or from a bare number.
    static void SetCurrentProcessFile(const ImageItemInfo& page, int fileNumber, bool resetCounters);
    static void SetCurrentProcessIndex(std::int64_t number, bool resetCounters);
    static PicData CurrentPicture();

private:
    struct Message {
        unsigned id;
        PicData* record;
    };
    void Run(std::stop_token stop);
    bool PostThreadMessage(unsigned id, PicData* record);
    void OnDispatchImage();
    void OnProcessImage(PicData* record);
    bool HandOver(const PicData& picture);
    // The idle worker that may take the next picture now, or null.
    CPicProcessThread* FreeWorkerFor(bool secondHalf) const;
    // Until such a worker is idle or the thread stops.
    void WaitForWorker(bool secondHalf);
    // A dispatcher's wake-up, shared with its workers so that a worker that finishes never
    // outlives what it signals.
    struct IdleSignal {
        std::mutex lock;
        std::condition_variable_any cv;
    };
    void SignalIdle();

    std::vector<CPicProcessThread*> m_workers;
    mutable std::mutex m_queueLock;
    std::deque<PicData> m_queue;
    std::atomic<int> m_busy{0};
    int m_pipNo;
    PicData m_picture{};
    IPageOperations* m_ops;
    std::atomic<int> m_stopRequested{0};
    std::atomic<int> m_stop{0};

    std::mutex m_msgLock;
    std::condition_variable_any m_msgCv;
    std::deque<Message> m_messages;
    bool m_quit = false;
    std::shared_ptr<IdleSignal> m_idle = std::make_shared<IdleSignal>();
    std::shared_ptr<IdleSignal> m_dispatcherIdle; // set on a worker by its dispatcher
    std::jthread m_thread;
};
