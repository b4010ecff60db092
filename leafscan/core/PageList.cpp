#include "core/PageList.h"

#include <utility>

PageList::Lock::Lock(PageList& list) : m_list(list), m_lock(list.m_mutex) {
    ++m_list.m_depth;
}

PageList::Lock::~Lock() {
    m_list.Release(m_lock);
}

PageList::ReadLock::ReadLock(const PageList& list) : m_list(list), m_lock(list.m_mutex) {
    ++m_list.m_depth;
}

PageList::ReadLock::~ReadLock() {
    m_list.Release(m_lock);
}

void PageList::Release(std::unique_lock<std::recursive_mutex>& lock) const {
    std::vector<PageListChange> told;
    if (--m_depth == 0) {
        told.swap(m_pending);
    }
    lock.unlock();
    if (told.empty()) {
        return;
    }
    // Observers are called without the list's lock, so one that reads the list or waits for a thread
    // that does cannot deadlock against it.
    std::vector<std::pair<int, Observer>> observers;
    {
        std::lock_guard guard(m_observersMutex);
        observers = m_observers;
    }
    for (const PageListChange& change : told) {
        for (const auto& [handle, observer] : observers) {
            observer(change);
        }
    }
}

void PageList::Lock::Changed(const PageListChange& change) {
    m_list.Notify(change);
}

void PageList::Notify(const PageListChange& change) {
    m_pending.push_back(change);
}

std::vector<ImageItemInfo> PageList::Snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_records;
}

int PageList::Size() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_records.size());
}

std::optional<ImageItemInfo> PageList::At(int index) const {
    std::lock_guard lock(m_mutex);
    if (!Valid(index)) {
        return std::nullopt;
    }
    return m_records[static_cast<std::size_t>(index)];
}

bool PageList::Read(int index, const std::function<void(const ImageItemInfo&)>& read) const {
    std::lock_guard lock(m_mutex);
    if (!Valid(index)) {
        return false;
    }
    read(m_records[static_cast<std::size_t>(index)]);
    return true;
}

bool PageList::Insert(int index, ImageItemInfo record) {
    Lock lock(*this);
    if (index < 0 || index > static_cast<int>(m_records.size())) {
        return false;
    }
    m_records.insert(m_records.begin() + index, std::move(record));
    Notify({PageListChange::Kind::Inserted, index, 1, 0});
    if (m_selection >= index) {
        ++m_selection;
    }
    return true;
}

void PageList::Append(ImageItemInfo record) {
    Lock lock(*this);
    Insert(static_cast<int>(m_records.size()), std::move(record));
}

bool PageList::Erase(int index) {
    Lock lock(*this);
    if (!Valid(index)) {
        return false;
    }
    m_records.erase(m_records.begin() + index);
    Notify({PageListChange::Kind::Erased, index, 1, 0});
    const int size = static_cast<int>(m_records.size());
    if (m_selection > index) {
        --m_selection;
    } else if (m_selection == index && m_selection >= size) {
        m_selection = size - 1;
    }
    return true;
}

bool PageList::Replace(int index, ImageItemInfo record) {
    Lock lock(*this);
    if (!Valid(index)) {
        return false;
    }
    m_records[static_cast<std::size_t>(index)] = std::move(record);
    Notify({PageListChange::Kind::Replaced, index, 1, 0});
    return true;
}

bool PageList::Edit(int index, const std::function<void(ImageItemInfo&)>& edit) {
    Lock lock(*this);
    if (!Valid(index)) {
        return false;
    }
    edit(m_records[static_cast<std::size_t>(index)]);
    Notify({PageListChange::Kind::Replaced, index, 1, 0});
    return true;
}

bool PageList::Move(int from, int to) {
    Lock lock(*this);
    if (!Valid(from) || !Valid(to)) {
        return false;
    }
    if (from == to) {
        return true;
    }
    ImageItemInfo record = std::move(m_records[static_cast<std::size_t>(from)]);
    m_records.erase(m_records.begin() + from);
    m_records.insert(m_records.begin() + to, std::move(record));
    Notify({PageListChange::Kind::Moved, from, 1, to});
    if (m_selection == from) {
        m_selection = to;
    } else if (from < m_selection && m_selection <= to) {
        --m_selection;
    } else if (to <= m_selection && m_selection < from) {
        ++m_selection;
    }
    return true;
}

void PageList::Assign(std::vector<ImageItemInfo> records, int selection) {
    Lock lock(*this);
    m_records = std::move(records);
    m_selection = selection;
    Notify({PageListChange::Kind::Reset, 0, static_cast<int>(m_records.size()), 0});
}

void PageList::Clear() {
    Assign({}, -1);
}

int PageList::Selection() const {
    return m_selection;
}

void PageList::SetSelection(int index) {
    Lock lock(*this);
    if (m_selection == index) {
        return;
    }
    m_selection = index;
    Notify({PageListChange::Kind::Selection, index, 0, 0});
}

bool PageList::PairedPageIndex(int index, int& partner) const {
    std::lock_guard lock(m_mutex);
    partner = 0;
    if (!Valid(index)) {
        return false;
    }
    const ImageItemInfo& page = m_records[static_cast<std::size_t>(index)];
    if (page.nPagePairIndex == 0) {
        return false;
    }
    partner = page.bRight == 1 ? index - 1 : index + 1;
    return Valid(partner) &&
           m_records[static_cast<std::size_t>(partner)].nPagePairIndex == page.nPagePairIndex;
}

int PageList::Subscribe(Observer observer) {
    std::lock_guard lock(m_observersMutex);
    const int handle = m_nextHandle++;
    m_observers.emplace_back(handle, std::move(observer));
    return handle;
}

void PageList::Unsubscribe(int handle) {
    std::lock_guard lock(m_observersMutex);
    std::erase_if(m_observers, [handle](const auto& entry) { return entry.first == handle; });
}
