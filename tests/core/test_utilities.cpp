#include <cerrno>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <pthread.h>

#include "core/KVAppInfo.h"
#include "core/KVUUID.h"
#include "core/KVUtilities.h"

namespace {

typedef std::vector<unsigned char> Bytes;

TEST(ByteWriter, AppendsLowestByteFirst) {
    Bytes buffer;
    ClearBytes(buffer);
    const std::uint16_t u16 = 0x1234;
    AppendUInt16LE(buffer, &u16);
    EXPECT_EQ((Bytes{0x34, 0x12}), buffer);

    ClearBytes(buffer);
    const std::uint32_t one = 1, big = 0xA1B2C3D4;
    AppendUInt32LE(buffer, &one);
    AppendUInt32LE(buffer, &big);
    EXPECT_EQ((Bytes{1, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1}), buffer);

    ClearBytes(buffer);
    const std::uint32_t values[] = {1, 2};
    AppendUInt32ArrayLE(buffer, 2, values);
    AppendUInt32ArrayLE(buffer, 0, values);
    EXPECT_EQ((Bytes{1, 0, 0, 0, 2, 0, 0, 0}), buffer);

    const unsigned char raw[] = {9, 8, 7};
    AppendBytes(buffer, 3, raw);
    AppendBytes(buffer, 2, static_cast<const void*>("xy"));
    EXPECT_EQ((Bytes{1, 0, 0, 0, 2, 0, 0, 0, 9, 8, 7, 'x', 'y'}), buffer);
}

TEST(ByteWriter, CopyBytes) {
    Bytes source{1, 2, 3}, target{9, 9, 9, 9, 9};
    CopyBytes(source, target);
    EXPECT_EQ(source, target);
    CopyBytes(source, source);
    EXPECT_EQ((Bytes{1, 2, 3}), source);
}

TEST(ScopedMutexLock, ReleasesOnceWhetherEarlyOrAtScopeEnd) {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    {
        ScopedMutexLock lock(&mutex);
        EXPECT_EQ(EBUSY, pthread_mutex_trylock(&mutex));
        lock.Unlock();
        lock.Unlock();
        // Taken again here; a second release by the lock would drop this hold.
        ASSERT_EQ(0, pthread_mutex_trylock(&mutex));
    }
    EXPECT_EQ(EBUSY, pthread_mutex_trylock(&mutex));
    pthread_mutex_unlock(&mutex);
    { ScopedMutexLock lock(&mutex); }
    EXPECT_EQ(0, pthread_mutex_trylock(&mutex));
    pthread_mutex_unlock(&mutex);
}

class NamedHandler : public KorvaneMIMEEngineCommon::IAuthenticationUIHandler {
public:
    explicit NamedHandler(std::vector<std::string>* calls, const std::string& name) : m_calls(calls), m_name(name) {}
    void Announce() override { m_calls->push_back(m_name); }

private:
    std::vector<std::string>* m_calls;
    std::string m_name;
};

TEST(AuthenticationUIProvider, RegistryAndDefaultHandler) {
    using KorvaneMIMEEngineCommon::AuthenticationUIProvider;
    std::vector<std::string> calls;
    AuthenticationUIProvider provider;
    EXPECT_FALSE(provider.GetHandler("imap"));

    AuthenticationUIProvider::Handler first = boost::make_shared<NamedHandler>(&calls, "first");
    AuthenticationUIProvider::Handler second = boost::make_shared<NamedHandler>(&calls, "second");
    AuthenticationUIProvider::Handler fallback = boost::make_shared<NamedHandler>(&calls, "default");
    EXPECT_EQ(3, provider.RegisterHandler("zeta", first));
    EXPECT_EQ(2, provider.RegisterHandler("zeta", second));
    EXPECT_EQ(3, provider.RegisterHandler("alpha", second));
    EXPECT_EQ(first, provider.GetHandler("zeta"));
    EXPECT_FALSE(provider.GetHandler("imap"));
    EXPECT_EQ(0, provider.SetDefaultHandler(fallback));
    EXPECT_EQ(fallback, provider.GetHandler("imap"));

    provider.EnumerateHandlers();
    EXPECT_EQ((std::vector<std::string>{"second", "first"}), calls);
    EXPECT_EQ(&AuthenticationUIProvider::Instance(), &AuthenticationUIProvider::Instance());
}

class FixedAppInfo : public IAppInfo {
public:
    std::string GetProductName() override { return "Velquist"; }
    std::string GetWebDomain() override { return "example.org"; }
    std::string GetVersion() override { return "1.0"; }
    int GetBuildNumber() override { return 7; }
    std::string GetAppDataFolder() override { return "/tmp"; }
    time_t GetBuildDate() override { return 0; }
    std::string GetSupportEmail() override { return "support@example.org"; }
};

TEST(AppInfoHolder, HoldsWhatTheApplicationInstalls) {
    EXPECT_FALSE(GetAppInfoHolder());
    GetAppInfoHolder() = boost::make_shared<FixedAppInfo>();
    boost::shared_ptr<IAppInfo> copy = GetAppInfoHolder();
    EXPECT_EQ("support@example.org", copy->GetSupportEmail());
    EXPECT_EQ(&GetAppInfoHolder(), &GetAppInfoHolder());
    GetAppInfoHolder().reset();
    EXPECT_EQ(1, copy.use_count());
}

const std::regex kVersion4UUID("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(UUIDs, RandomOnesDifferAndAreVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string uuid = GenerateUUIDString();
        EXPECT_TRUE(std::regex_match(uuid, kVersion4UUID)) << uuid;
        EXPECT_EQ('4', uuid[14]);
        seen.insert(uuid);
    }
    EXPECT_EQ(100u, seen.size());
}

TEST(UUIDs, SeededOnesAreTheSameOnEveryRun) {
    // Output that embeds seeded identifiers must not change between runs or
    // builds: these texts are pinned.
    EXPECT_EQ("66dce15f-b33d-4acb-9c03-62f30e95f52e", GenerateSeededUUIDString(42));
    EXPECT_EQ(GenerateSeededUUIDString(42), GenerateSeededUUIDString(42));
    EXPECT_NE(GenerateSeededUUIDString(42), GenerateSeededUUIDString(43));
    EXPECT_EQ(GenerateSeededUUIDString(-1), GenerateSeededUUIDString(static_cast<int>(0xFFFFFFFFu)));
    for (int seed : {1, 42, -7, 2147483647})
        EXPECT_TRUE(std::regex_match(GenerateSeededUUIDString(seed), kVersion4UUID)) << seed;
}

}  // namespace
