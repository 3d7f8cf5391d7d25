/*
 * Gives each notification class and each sender class a process-wide id from one of two counters
 * under one mutex, and runs the notification centre. Observers are filed per notification type id.
 * Notify copies that id's list under the lock, then queues one main-queue job that calls each
 * entry still active. RemoveObserver clears an entry's flag before erasing it, so a job already
 * queued skips it.
 */
#include "core/KVNotification.h"

#include <mutex>

#include <boost/thread/lock_guard.hpp>

#include "core/MainQueue.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// Constant-initialised, so classes may take their ids during static
// initialisation in any translation-unit order.
std::mutex g_typeIdMutex;
uint64_t g_notificationTypeCounter = 0;
uint64_t g_senderTypeCounter = 0;

void AssignTypeId(uint64_t& idVariable, uint64_t& counter) {
    std::lock_guard<std::mutex> lock(g_typeIdMutex);
    // Only a variable still at 0 gets an id, so repeated calls keep the first one, and the lock
    // makes racing first calls agree. For example, the first class to ask gets 1 and the next gets
    // 2.
    if (idVariable == 0) idVariable = ++counter;
}

uint64_t g_storeNotificationBaseTypeId = 0;

}  // namespace

void AssignNotificationTypeId(uint64_t& idVariable) { AssignTypeId(idVariable, g_notificationTypeCounter); }

void AssignSenderTypeId(uint64_t& idVariable) { AssignTypeId(idVariable, g_senderTypeCounter); }

uint64_t KVStoreNotificationBase::StaticTypeId() {
    // The id is assigned on the first call; every later call returns that same id.
    AssignNotificationTypeId(g_storeNotificationBaseTypeId);
    return g_storeNotificationBaseTypeId;
}

KVNotificationCenter& KVNotificationCenter::GetInstance() {
    // Deliberately leaked: notifications may still be posted while statics
    // are torn down at exit.
    static KVNotificationCenter* instance = new KVNotificationCenter();
    return *instance;
}

void KVNotificationCenter::Notify(boost::shared_ptr<IKVNotification> notification) {
    if (!notification) return;
    ObserverList observers;
    {
        boost::lock_guard<boost::recursive_mutex> lock(m_mutex);
        // operator[] files an empty list for an id with no observers, so HasObserverList answers
        // true after such a Notify. Copying under the lock lets observers run without holding it.
        observers = m_observers[notification->GetTypeId()];
    }
    if (observers.empty()) return;
    // The job keeps its own copy of the list: observers added or removed
    // after posting do not change a delivery already queued.
    PostToMainQueue([observers, notification]() {
        for (const boost::shared_ptr<KVNotificationObserverEntry>& entry : observers) {
            if (entry && entry->active && entry->observer) entry->observer->OnNotification(notification);
        }
    });
}

boost::shared_ptr<KVNotificationObserverEntry> KVNotificationCenter::AddObserver(uint64_t notificationTypeId,
                                                                                 IKVNotificationObserver* observer) {
    boost::shared_ptr<KVNotificationObserverEntry> entry(new KVNotificationObserverEntry());
    entry->observer = observer;
    boost::lock_guard<boost::recursive_mutex> lock(m_mutex);
    m_observers[notificationTypeId].push_back(entry);
    return entry;
}

void KVNotificationCenter::RemoveObserver(uint64_t notificationTypeId,
                                          const boost::shared_ptr<KVNotificationObserverEntry>& entry) {
    if (!entry) return;
    boost::lock_guard<boost::recursive_mutex> lock(m_mutex);
    // Jobs already queued hold their own copy of the list, so only this flag keeps them from
    // calling the removed observer.
    entry->active = false;
    ObserverList& list = m_observers[notificationTypeId];
    for (ObserverList::iterator it = list.begin(); it != list.end(); ++it) {
        if (*it == entry) {
            list.erase(it);
            break;
        }
    }
}

bool KVNotificationCenter::HasObserverList(uint64_t notificationTypeId) {
    boost::lock_guard<boost::recursive_mutex> lock(m_mutex);
    return m_observers.find(notificationTypeId) != m_observers.end();
}

}  // namespace KorvaneMIMEEngineCommon
