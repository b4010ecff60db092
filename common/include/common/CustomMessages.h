// The one table of Leafscan's numbered window messages between threads and windows: the user message
// base plus an offset. Every sender and receiver takes the numbers from here.
#ifndef LEAFSCAN_COMMON_CUSTOMMESSAGES_H
#define LEAFSCAN_COMMON_CUSTOMMESSAGES_H

#define LEAFSCAN_WM_USER 0x0400

enum LeafscanCustomMessage {
    // A thread-pool mission finished one item: wParam the item, lParam 0.
    WM_MISSION_PROGRESS = LEAFSCAN_WM_USER + 359, // 1383
    // A thread-pool mission finished its items: wParam the mission, lParam 0; wParam 0 and lParam -1
    // when a mission could not be started or queued.
    WM_MISSION_DONE = LEAFSCAN_WM_USER + 360, // 1384
};

#endif
