// The main file list's pages: record i describes entry i of the list, and the selection is the page
// shown in the main view. The main window owns the one list and hands it by reference to the windows
// and workers that read or change pages.
//
// Threads: the processing workers, the list loader and the scan-finishing work item change records
// off the user-interface thread, so every read or change made there, and every sequence of steps that
// must see one state of the list, holds the list's lock (`Lock()`, recursive, so a holder may call
// anything here). The user-interface thread is the only one that adds, removes or moves pages, which
// is why it may read `Records()` without the lock.
//
// Notices: observers hear of every change made through the update calls, and of changes made through
// `Records()` that a holder reports with `Lock::Changed()`. They are told after the outermost lock is
// released, on the thread that made the change, so an observer may read the list again.
#pragma once

#include "core/PageRecord.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// What changed: pages [first, first + count) inserted, erased or replaced, a page moved from `first`
// to `to`, the selection set (first is the new selection), or the whole list replaced.
struct PageListChange {
    enum class Kind { Inserted, Erased, Replaced, Moved, Selection, Reset };
    Kind kind = Kind::Reset;
    int first = 0;
    int count = 0;
    int to = 0;

    bool operator==(const PageListChange&) const = default;
};

class PageList {
public:
    using Observer = std::function<void(const PageListChange&)>;

    // The list's lock held for a scope; the records and the selection may be used through it
    // across several steps.
    class Lock {
    public:
        explicit Lock(PageList& list);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

        std::vector<ImageItemInfo>& Records() { return m_list.m_records; }
        // Reports a change made through Records(); told to the observers when the lock is released.
        void Changed(const PageListChange& change);

    private:
        PageList& m_list;
        std::unique_lock<std::recursive_mutex> m_lock;
    };

    // The lock held for reading across several steps.
    class ReadLock {
    public:
        explicit ReadLock(const PageList& list);
        ~ReadLock();
        ReadLock(const ReadLock&) = delete;
        ReadLock& operator=(const ReadLock&) = delete;

        const std::vector<ImageItemInfo>& Records() const { return m_list.m_records; }

    private:
        const PageList& m_list;
        std::unique_lock<std::recursive_mutex> m_lock;
    };

    PageList() = default;
    PageList(const PageList&) = delete;
    PageList& operator=(const PageList&) = delete;

    [[nodiscard]] Lock Hold() { return Lock(*this); }
    [[nodiscard]] ReadLock Hold() const { return ReadLock(*this); }

    // The records themselves: on the user-interface thread, or under Hold().
    std::vector<ImageItemInfo>& Records() { return m_records; }
    const std::vector<ImageItemInfo>& Records() const { return m_records; }

    // Reads under the lock.
    std::vector<ImageItemInfo> Snapshot() const;
    int Size() const;
    bool Empty() const { return Size() == 0; }
    std::optional<ImageItemInfo> At(int index) const;
    // Calls read(record) under the lock when index is a page; false when it is not.
    bool Read(int index, const std::function<void(const ImageItemInfo&)>& read) const;

    // Changes under the lock. Each keeps the selection on the page it was on (an erased selected page
    // leaves the selection on the page that took its place, or the new last page; -1 when the list is
    // empty) and tells the observers. Out-of-range indexes change nothing and give false.
    bool Insert(int index, ImageItemInfo record); // index may be Size(): appends
    void Append(ImageItemInfo record);
    bool Erase(int index);
    bool Replace(int index, ImageItemInfo record);
    bool Edit(int index, const std::function<void(ImageItemInfo&)>& edit);
    bool Move(int from, int to);
    // Replaces every record and sets the selection (-1 for none).
    void Assign(std::vector<ImageItemInfo> records, int selection);
    void Clear();

    // The page shown in the main view; -1 when none. It may equal Size() while a scanning window
    // appends pages after the last one.
    int Selection() const;
    void SetSelection(int index);

    // The partner of a page of a split spread: the left page's partner follows it, the right page's
    // precedes it, and both carry the same non-zero pair index. The candidate index is given back in
    // every case (0 for a page that stands alone).
    bool PairedPageIndex(int index, int& partner) const;

    // Observers; the handle unsubscribes.
    int Subscribe(Observer observer);
    void Unsubscribe(int handle);

private:
    void Notify(const PageListChange& change); // under the lock
    // Ends one level of holding; the outermost tells the observers what changed.
    void Release(std::unique_lock<std::recursive_mutex>& lock) const;
    bool Valid(int index) const { return index >= 0 && index < static_cast<int>(m_records.size()); }

    mutable std::recursive_mutex m_mutex;
    std::vector<ImageItemInfo> m_records;
    // Read without the lock: the user-interface thread asks for it while workers hold the lock.
    std::atomic<std::int32_t> m_selection{-1};
    mutable int m_depth = 0; // nesting of the locks on the holding thread
    mutable std::vector<PageListChange> m_pending;

    mutable std::mutex m_observersMutex;
    std::vector<std::pair<int, Observer>> m_observers;
    int m_nextHandle = 1;
};
