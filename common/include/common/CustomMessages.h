// The one table of Leafscan's numbered window messages between threads and windows: the user message
// base plus an offset. Every sender and receiver takes the numbers from here.
#ifndef LEAFSCAN_COMMON_CUSTOMMESSAGES_H
#define LEAFSCAN_COMMON_CUSTOMMESSAGES_H

#define LEAFSCAN_WM_USER 0x0400

enum LeafscanCustomMessage {
    // The camera has graph events to take (CCameraDS::GetGraphEvent): wParam 0, lParam 0.
    WM_FGNOTIFY = LEAFSCAN_WM_USER + 301, // 1325
    // A preview frame arrived: wParam the streaming buffer's address (not to be read), lParam its length.
    WM_SCAN_PREVIEW_FRAME = LEAFSCAN_WM_USER + 316, // 1340
    // A thread-pool mission finished one item: wParam the item, lParam 0.
    WM_MISSION_PROGRESS = LEAFSCAN_WM_USER + 359, // 1383
    // A thread-pool mission finished its items: wParam the mission, lParam 0; wParam 0 and lParam -1
    // when a mission could not be started or queued.
    WM_MISSION_DONE = LEAFSCAN_WM_USER + 360, // 1384
    // A still pair arrived: wParam 0, the payload a CGrabberCallBackData the receiver owns.
    WM_SCAN_STILL_RECEIVED = LEAFSCAN_WM_USER + 392, // 1416
};

#endif
