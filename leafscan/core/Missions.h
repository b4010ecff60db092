// Thread-pool missions of the batch windows: a window deals its work items into a few groups, each
// group runs as one mission on the process's work items (core/WorkItems.h), and every mission posts WM_MISSION_PROGRESS after
// each item and WM_MISSION_DONE after its last one (common/CustomMessages.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/CustomMessages.h"
#include "ui/UiDefs.h"

// The per-item work; it runs on a pool thread and must not touch controls.
using MissionItemProc = std::function<void(void*)>;

// One thread-pool mission of a batch window.
struct __mission_data { // NOLINT(bugprone-reserved-identifier): the name the batch windows use
    ui::HWND hReplyWnd = nullptr;
    ui::UINT uProgressMsg = 0;
    ui::UINT uDoneMsg = 0;
    std::vector<void*> vecItems; // this mission's group; the items belong to the window
    MissionItemProc pfnItemProc;
    // When set, the items come from here one at a time instead of from vecItems, until it gives nullptr:
    // missions that share one source take up the items as each comes free.
    std::function<void*()> pfnNextItem;
    // Set to 1 by the reply window when this mission's done message arrives (user-interface thread).
    int bFinished = 0;
};

using MissionData = __mission_data;

// Runs a mission's items on a pool thread and posts its messages. Returns 0.
int ProcessMissionInThreadPooling(void* context);
// A window's missions in the order they were made. The pool keeps its own reference while a mission
// runs, so releasing the list early never frees a running record.
using MissionList = std::vector<std::shared_ptr<MissionData>>;

// Queues a mission on the pool. 1 for a null mission (not queued); 1 when queued; 0 when the pool
// could not take it, after posting the done message with the mission and lParam -1 so that the
// window still sees every mission end.
int QueueMission(const std::shared_ptr<MissionData>& mission);

// Deals the items into groups: with more items than N, item i to group i mod N; otherwise one group
// per item. The number of groups, min(N, items); N below 1 counts as 1.
int SplitMissionItems(const std::vector<void*>& items, std::vector<std::vector<void*>>& groups,
                      uint8_t groupCount);

// Makes one mission per group, appends all to the window's list, then queues them. 0 when started;
// 1 when nothing was started (the list was not empty, or there were no items), or after a failure
// while making them, when the done message with wParam 0 and lParam -1 was posted.
int StartMissionsInThreadPool(MissionList& missions, const std::vector<void*>& items, ui::HWND replyWindow,
                              ui::UINT progressMsg, ui::UINT doneMsg, const MissionItemProc& itemProc,
                              uint8_t groupCount);

// The reply window's part on WM_MISSION_DONE: marks the mission of wParam finished (0 marks nothing)
// and answers whether every mission of the list has finished (also true of an empty list).
bool MarkMissionDone(MissionList& missions, ui::WPARAM wParam);
