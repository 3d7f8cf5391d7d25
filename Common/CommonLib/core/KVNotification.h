#pragma once
// Store and folder notifications and the process-wide centre they are posted
// to. Delivery happens on the main queue (core/MainQueue.h); the engine itself
// registers no observer, so posting costs one object and one map lookup.
#include <cstdint>
#include <map>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/weak_ptr.hpp>

namespace KorvaneMIMEEngineCommon {

// Each notification class and each sender class keeps its id in a static
// variable of its own, 0 until assigned; these give it the next id of the
// matching counter when it is still 0. Ids are positive and never change.
void AssignNotificationTypeId(uint64_t& idVariable);
void AssignSenderTypeId(uint64_t& idVariable);

// The common base of stores and folders.
class IKVNotificationSender {
public:
    virtual ~IKVNotificationSender() = default;
    virtual uint64_t GetTypeId() = 0;
};

class IKVNotification {
public:
    // Holds the sender strongly: a notification keeps its store alive.
    explicit IKVNotification(const boost::shared_ptr<IKVNotificationSender>& sender) : m_sender(sender) {}
    virtual ~IKVNotification() = default;
    virtual boost::shared_ptr<IKVNotificationSender> GetSender() { return m_sender; }
    virtual uint64_t GetTypeId() = 0;

private:
    boost::shared_ptr<IKVNotificationSender> m_sender;
};

class KVStoreNotificationBase : public IKVNotification {
public:
    explicit KVStoreNotificationBase(const boost::shared_ptr<IKVNotificationSender>& sender)
        : IKVNotification(sender), m_weakSender(sender) {}
    ~KVStoreNotificationBase() override = default;
    boost::shared_ptr<IKVNotificationSender> GetSender() override { return IKVNotification::GetSender(); }
    uint64_t GetTypeId() override { return StaticTypeId(); }
    virtual boost::weak_ptr<IKVNotificationSender> GetWeakSender() { return m_weakSender; }

    static uint64_t StaticTypeId();

private:
    boost::weak_ptr<IKVNotificationSender> m_weakSender;
};

// Receives the notifications of the classes it was registered for.
class IKVNotificationObserver {
public:
    virtual ~IKVNotificationObserver() = default;
    virtual void OnNotification(boost::shared_ptr<IKVNotification> notification) = 0;
};

struct KVNotificationObserverEntry {
    bool active = true;
    // Not owned: whoever registers an observer removes it before destroying it.
    IKVNotificationObserver* observer = nullptr;
};

class KVNotificationCenter {
public:
    // The one centre, made on the first call and never destroyed.
    static KVNotificationCenter& GetInstance();

    // Hands the notification to the observers of its class on the main
    // queue and returns at once; with no observers nothing is queued.
    void Notify(boost::shared_ptr<IKVNotification> notification);

    // Registration for the desktop application; the engine registers nothing.
    boost::shared_ptr<KVNotificationObserverEntry> AddObserver(uint64_t notificationTypeId,
                                                               IKVNotificationObserver* observer);
    // Deactivates the entry (jobs already queued pass it over) and drops it.
    void RemoveObserver(uint64_t notificationTypeId, const boost::shared_ptr<KVNotificationObserverEntry>& entry);

    // Whether the centre has filed a list under the id (for diagnostics and tests).
    bool HasObserverList(uint64_t notificationTypeId);

private:
    KVNotificationCenter() = default;
    typedef std::vector<boost::shared_ptr<KVNotificationObserverEntry>> ObserverList;
    std::map<uint64_t, ObserverList> m_observers;
    boost::recursive_mutex m_mutex;
};

}  // namespace KorvaneMIMEEngineCommon
