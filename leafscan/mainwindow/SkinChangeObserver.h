// The process-wide skin-change observer and its receivers: a receiver registered with the observer
// is handed every notice the observer passes on, in the order the receivers were added. The main
// window registers at window initialisation; nothing in the program sends a notice today.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// A notice: the new colour and background image of the skin.
struct SkinChangedParam {
    std::uint32_t bkcolor = 0;
    std::string bgimage;
    // Set: the colour alone, no image.
    bool bColor = false;
};

template <class ReturnT, class ParamT> class ReceiverImpl;

template <class ReturnT, class ParamT> class ObserverImpl {
public:
    virtual ~ObserverImpl() = default;
    // A null receiver changes nothing.
    virtual void AddReceiver(ReceiverImpl<ReturnT, ParamT>* receiver) {
        if (receiver == nullptr)
            return;
        receivers_[count_] = receiver;
        receiver->AddObserver(this);
        ++count_;
    }
    virtual void RemoveReceiver(ReceiverImpl<ReturnT, ParamT>* receiver) {
        for (auto it = receivers_.begin(); it != receivers_.end();) {
            if (it->second == receiver)
                it = receivers_.erase(it);
            else
                ++it;
        }
    }
    virtual ReturnT Broadcast(ParamT param) {
        for (auto& [number, receiver] : receivers_)
            receiver->Receive(param);
        return ReturnT();
    }
    virtual ReturnT Notify(ParamT param) {
        for (auto& [number, receiver] : receivers_)
            receiver->Respond(param, this);
        return ReturnT();
    }
    int ReceiverCount() const { return static_cast<int>(receivers_.size()); }
    int AddedCount() const { return count_; }

private:
    std::map<int, ReceiverImpl<ReturnT, ParamT>*> receivers_;
    int count_ = 0;
};

template <class ReturnT, class ParamT> class ReceiverImpl {
public:
    virtual ~ReceiverImpl() {
        // A receiver that goes first leaves no dangling entry behind.
        for (auto& [number, observer] : observers_)
            observer->RemoveReceiver(this);
    }
    virtual void AddObserver(ObserverImpl<ReturnT, ParamT>* observer) {
        observers_[count_] = observer;
        ++count_;
    }
    virtual void RemoveObserver(ObserverImpl<ReturnT, ParamT>* observer) {
        for (auto it = observers_.begin(); it != observers_.end();) {
            if (it->second == observer)
                it = observers_.erase(it);
            else
                ++it;
        }
    }
    virtual ReturnT Receive(ParamT param) = 0;
    virtual ReturnT Respond(ParamT param, ObserverImpl<ReturnT, ParamT>* observer) = 0;
    int ObserverCount() const { return static_cast<int>(observers_.size()); }

private:
    std::map<int, ObserverImpl<ReturnT, ParamT>*> observers_;
    int count_ = 0;
};

// The one observer of the process, made on first use and kept until the process ends.
ObserverImpl<int, SkinChangedParam>* GetSkinChangeObserver();
