// Notification type ids, the centre, and the main-queue stand-in.
#include <stdexcept>

#include <gtest/gtest.h>

#include "asset_test_support.h"
#include "assets/AssetNotifications.h"
#include "core/MainQueue.h"

using namespace velquist_test;

// Each class answers a fixed id through StaticTypeId: the folder base 1, the store base 2, and the
// notification classes 1 and 10 to 16.
TEST(Notifications, TypeIdsAreFixedAtStartUp) {
    EXPECT_EQ(1u, AssetFolderBase::StaticTypeId());
    EXPECT_EQ(2u, AssetStoreBase::StaticTypeId());
    struct {
        uint64_t id;
        uint64_t expected;
    } cases[] = {
        {KVStoreNotificationBase::StaticTypeId(), 1},
        {AssetFolderCreateNotification::StaticTypeId(), 10},
        {AssetFolderDeleteNotification::StaticTypeId(), 11},
        {AssetFolderAttributeUpdateNotification::StaticTypeId(), 12},
        {AssetFolderMoveNotification::StaticTypeId(), 13},
        {AssetStoreUpdateContentNotification::StaticTypeId(), 14},
        {AssetStoreOpenNotification::StaticTypeId(), 15},
        {AssetStoreCloseNotification::StaticTypeId(), 16},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, c.id);

    // An instance's GetTypeId answers its class's id: the open store gives the store-base id, and
    // its root folder gives the folder-base id.
    boost::shared_ptr<TestStore> store = MakeOpenStore(L"S");
    EXPECT_EQ(2u, store->GetTypeId());
    EXPECT_EQ(1u, store->Root()->GetTypeId());
    AssetStoreOpenNotification opened(store);
    EXPECT_EQ(15u, opened.GetTypeId());
    // Asking a second time checks that one instance's answer stays the same across calls.
    EXPECT_EQ(15u, opened.GetTypeId());
}

// With no observer registered, Notify posts no main-queue job. The centre still reports a list for
// the notification's type afterwards.
TEST(Notifications, WithoutObserversNothingIsQueued) {
    // Drain first so that jobs left by earlier tests do not count against the expected zero.
    DrainMainQueue();
    KVNotificationCenter& centre = KVNotificationCenter::GetInstance();
    centre.Notify(boost::shared_ptr<IKVNotification>(
        new AssetFolderMoveNotification(boost::shared_ptr<IKVNotificationSender>(), boost::weak_ptr<IAssetFolder>())));
    EXPECT_EQ(0u, PendingMainQueueJobs());
    EXPECT_TRUE(centre.HasObserverList(AssetFolderMoveNotification::StaticTypeId()));
}

TEST(Notifications, SendersAndFoldersAreHeldAsSpecified) {
    // The extra parentheses make this a variable definition, not a function declaration. A null
    // sender gives an empty strong pointer and an expired weak one.
    AssetStoreCloseNotification empty((boost::shared_ptr<IKVNotificationSender>()));
    EXPECT_FALSE(empty.GetSender());
    EXPECT_TRUE(empty.GetWeakSender().expired());

    boost::shared_ptr<TestStore> store = MakeOpenStore(L"S");
    boost::weak_ptr<TestStore> weakStore = store;
    // This notification holds the store strongly, which is what keeps weakStore alive after the
    // last local pointer is reset below.
    boost::shared_ptr<IKVNotification> keepsStore(new AssetStoreOpenNotification(store));
    boost::shared_ptr<TestFolder> folder = AddChild(store->Root(), L"A");
    // The folder is held only weakly. Once it is removed from its parent and the local pointer is
    // reset, the notification's folder has expired.
    AssetFolderCreateNotification created(store, boost::weak_ptr<IAssetFolder>(folder));
    EXPECT_EQ(folder, created.GetFolder().lock());
    store->Root()->RemoveChildFolder(folder->GetFolderId());
    folder.reset();
    EXPECT_TRUE(created.GetFolder().expired());

    store.reset();
    EXPECT_FALSE(weakStore.expired());  // a notification keeps its sender alive
}

// Notify captures the observer list as it stands at posting, and the queued job works from that
// list. An observer added later is not called by that job. An entry removed before the job runs is
// skipped rather than called.
TEST(Notifications, DeliveryUsesTheListAsPostedAndSkipsInactiveEntries) {
    DrainMainQueue();
    struct Counter : IKVNotificationObserver {
        int count = 0;
        void OnNotification(boost::shared_ptr<IKVNotification>) override { ++count; }
    } first, second;
    KVNotificationCenter& centre = KVNotificationCenter::GetInstance();
    const uint64_t id = AssetFolderDeleteNotification::StaticTypeId();
    auto firstEntry = centre.AddObserver(id, &first);
    // The empty braces pass a null sender; the string is the only other argument.
    centre.Notify(boost::shared_ptr<IKVNotification>(new AssetFolderDeleteNotification({}, "x")));
    auto secondEntry = centre.AddObserver(id, &second);  // after posting: not in the queued job
    EXPECT_EQ(1u, PendingMainQueueJobs());
    DrainMainQueue();
    EXPECT_EQ(1, first.count);
    EXPECT_EQ(0, second.count);

    centre.Notify(boost::shared_ptr<IKVNotification>(new AssetFolderDeleteNotification({}, "y")));
    // secondEntry was in the list when this job was posted, so it runs; firstEntry is still listed
    // but inactive.
    centre.RemoveObserver(id, firstEntry);  // inactive before the job runs
    DrainMainQueue();
    EXPECT_EQ(1, first.count);
    EXPECT_EQ(1, second.count);
    centre.RemoveObserver(id, secondEntry);
}

// A drain runs the jobs queued when it starts, in posting order, and returns how many it ran. A
// job posted during a drain waits for the next drain. A throwing job ends the drain: the exception
// propagates and the jobs not yet run stay queued.
TEST(MainQueue, RunsEachJobOnceInOrderAndKeepsTheRestAfterAThrow) {
    DrainMainQueue();
    std::string ran;
    PostToMainQueue([&] { ran += "a"; });
    PostToMainQueue(std::function<void()>());  // ignored
    PostToMainQueue([&] {
        ran += "b";
        PostToMainQueue([&] { ran += "d"; });  // waits for the next drain
    });
    PostToMainQueue([&] { throw std::runtime_error("observer failed"); });
    PostToMainQueue([&] { ran += "c"; });
    EXPECT_EQ("", ran);  // posting never runs a job
    EXPECT_THROW(DrainMainQueue(), std::runtime_error);
    EXPECT_EQ("ab", ran);
    // What is left is "c" from the first drain and "d", which "b" posted.
    EXPECT_EQ(2u, PendingMainQueueJobs());
    EXPECT_EQ(2u, DrainMainQueue());
    EXPECT_EQ("abcd", ran);
    EXPECT_EQ(0u, DrainMainQueue());
}
