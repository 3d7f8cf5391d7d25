/*
 * Tests the file, memory, string and window streams of core/KVDataStream.h, together with lock
 * handles, the filter base and CopyDataStream. Each test builds a stream over a scratch file or a
 * shared byte vector, calls Seek, Read, Write, Flush and GetSize, and checks both the returned
 * counts and the bytes left behind. ChunkedReadStream and StreamShapes from the support header
 * supply parents whose reads come in pieces, so callers must handle short reads. Their LockDepth
 * and LockCount show whether a lock was taken once and released. CapturedErrorLog collects
 * reported errors so the tests can compare them line for line.
 */
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/KVDataStream.h"
#include "stream_test_support.h"

using namespace velquist_test;

namespace {

// Sizes the string to the request, then shrinks it to the count Read returned, so a short read
// yields only the bytes read; ReadString(stream, 8) on a 3-byte file gives "abc".
std::string ReadString(KVDataStreamIn& stream, std::size_t length) {
    std::string text(length, '\0');
    text.resize(stream.Read(&text[0], length));
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// File stream

TEST(KVFileData, MissingFileReportsEachTryAndReadsOnceItExists) {
    // The stream is built before its file exists, so size is 0. Each Read makes a fresh open
    // attempt and logs its own line, and a failed open is not remembered: once the file is
    // written, the same object reads it.
    ScratchFolder folder;
    boost::filesystem::path path = folder.Path("later.txt");
    KVFileData stream(path.string());
    EXPECT_EQ(0u, stream.GetSize());
    char buffer[8];
    {
        // Scoped so that only the two failing reads are captured, not the successful read at the
        // end.
        CapturedErrorLog log;
        EXPECT_EQ(0u, stream.Read(buffer, sizeof buffer));
        EXPECT_EQ(0u, stream.Read(buffer, sizeof buffer));
        EXPECT_EQ("ERROR: KVFileData - fopen failed to open file - " + path.string() + "\n" +
                      "ERROR: KVFileData - fopen failed to open file - " + path.string() + "\n",
                  log.Text());
    }
    WriteFileBytes(path, "abc");
    EXPECT_EQ("abc", ReadString(stream, 8));
}

TEST(KVFileData, ReadOnlySourceCanBeRead) {
    ScratchFolder folder;
    boost::filesystem::path path = folder.Path("readonly.txt");
    WriteFileBytes(path, "archived mail");
    // Mode 0444 denies writing; the empty log at the end shows that reading needs no write access.
    ASSERT_EQ(0, chmod(path.c_str(), 0444));
    KVFileData stream(path.string());
    CapturedErrorLog log;
    EXPECT_EQ(13u, stream.GetSize());
    EXPECT_EQ("archived mail", ReadString(stream, 100));
    EXPECT_EQ("", log.Text());
}

TEST(KVFileData, WritingCreatesAndReplacesWholeFiles) {
    ScratchFolder folder;
    // A new path is created; a seek beyond the end leaves a hole of zeros.
    boost::filesystem::path fresh = folder.Path("fresh-\xc3\xbc\xe2\x82\xac.bin");  // UTF-8 name
    {
        KVFileData stream(fresh.string());
        // On a new file a seek may go past the end. The one-byte write at 100 gives size 101, and
        // the gap reads back as zeros.
        EXPECT_EQ(100, stream.Seek(100, 0));
        EXPECT_EQ(1u, stream.Write("x", 1));
        EXPECT_EQ(101u, stream.GetSize());
        EXPECT_TRUE(stream.Flush());
    }
    EXPECT_EQ(std::string(100, '\0') + "x", ReadFileBytes(fresh));

    // An existing, longer file is emptied first: no stale tail survives.
    boost::filesystem::path existing = folder.Path("existing.eml");
    WriteFileBytes(existing, "0123456789");
    {
        KVFileData stream(existing.string());
        // Size is 10 before anything is written, but the first write empties the file, so 3 bytes
        // remain rather than "new3456789".
        EXPECT_EQ(10u, stream.GetSize());
        EXPECT_EQ(3u, stream.Write("new", 3));
        EXPECT_EQ(3u, stream.GetSize());
    }
    EXPECT_EQ("new", ReadFileBytes(existing));
}

TEST(KVFileData, WritingAfterReadingUpdatesInPlace) {
    ScratchFolder folder;
    boost::filesystem::path path = folder.Path("update.txt");
    WriteFileBytes(path, "abcdef");
    {
        KVFileData stream(path.string());
        // Unlike the write-first case above, a write after a read overwrites at the current
        // position (2), replacing "cd" without truncating, and reading then continues at 4.
        EXPECT_EQ("ab", ReadString(stream, 2));
        EXPECT_EQ(2u, stream.Write("XY", 2));
        EXPECT_EQ("ef", ReadString(stream, 10));
        EXPECT_EQ(0, stream.Seek(0, 0));
        EXPECT_EQ("abXYef", ReadString(stream, 10));
    }
    EXPECT_EQ("abXYef", ReadFileBytes(path));
}

TEST(KVFileData, ReadsBackWhatItWrote) {
    ScratchFolder folder;
    KVFileData stream(folder.Path("roundtrip.txt").string());
    EXPECT_EQ(5u, stream.Write("hello", 5));
    EXPECT_EQ(6u, stream.Write(" world", 6));
    // After two writes the position is 11; seeking back to 6 lets the next read return the last
    // five bytes.
    EXPECT_EQ(6, stream.Seek(6, 0));
    EXPECT_EQ("world", ReadString(stream, 10));
    // A zero-length read returns 0 and leaves the position at 11, as the Seek(0, 1) query below
    // shows.
    EXPECT_EQ(0u, stream.Read(nullptr, 0));
    EXPECT_EQ(11, stream.Seek(0, 1));
}

// whence 0 is from the start, 1 from the current position and 2 from the end. Negative targets
// give 0, and whence 7 gives 0 here. Example: from 2 with -3 from the end, 10 - 3 = 7; with +5 it
// is 15, past the end, yet the size stays 10.
TEST(KVFileData, SeekRules) {
    ScratchFolder folder;
    boost::filesystem::path path = folder.Path("ten.txt");
    WriteFileBytes(path, "0123456789");
    struct Case {
        std::int64_t start, offset;
        int whence;
        std::int64_t expected;
    } cases[] = {
        {2, -5, 0, 0}, {2, -5, 1, 0}, {2, 0, 7, 0}, {2, 3, 1, 5},
        {2, -3, 2, 7}, {2, 5, 2, 15}, {2, 0, 1, 2}, {0, INT64_MAX, 1, INT64_MAX},
    };
    for (const Case& c : cases) {
        // A fresh stream per case, so no case's position leaks into the next.
        KVFileData stream(path.string());
        stream.Seek(c.start, 0);
        EXPECT_EQ(c.expected, stream.Seek(c.offset, c.whence))
            << "start " << c.start << " offset " << c.offset << " whence " << c.whence;
        EXPECT_EQ(10u, stream.GetSize()) << "a seek never changes the size";
    }
    // Seeking on an open file positions the next read.
    KVFileData stream(path.string());
    EXPECT_EQ("01", ReadString(stream, 2));
    EXPECT_EQ(7, stream.Seek(-3, 2));
    EXPECT_EQ("789", ReadString(stream, 10));
}

TEST(KVFileData, UnwritablePathReportsAndWritesNothing) {
    ScratchFolder folder;
    // The folder does not exist, so opening for writing fails. Across Write, Seek, GetSize and
    // Flush, exactly one error line is expected, Flush still reports true, and the position stays
    // 0.
    boost::filesystem::path path = folder.Path("no-such-folder") / "x.eml";
    KVFileData stream(path.string());
    CapturedErrorLog log;
    EXPECT_EQ(0u, stream.Write("abc", 3));
    EXPECT_EQ(0, stream.Seek(0, 1));
    EXPECT_EQ(0u, stream.GetSize());
    EXPECT_TRUE(stream.Flush());
    EXPECT_EQ("ERROR: KVFileData - fopen failed to open file - " + path.string() + "\n", log.Text());
}

// ---------------------------------------------------------------------------
// Memory and string streams

TEST(KVContainerData, SeekReadAndWriteTable) {
    // Each case starts a new vector of initialSize copies of 'a' at position 0. Unlike a file,
    // seeking past the end grows the vector with zeros: 6 bytes with +2 from the end gives
    // position 8 and size 8.
    struct Case {
        const char* name;
        std::size_t initialSize;
        std::int64_t seekOffset;
        int whence;
        std::int64_t expectedPosition;
        std::size_t expectedSize;
    } cases[] = {
        {"seek past end grows with zeros", 0, 10, 0, 10, 10}, {"unknown whence keeps the position", 6, 0, 7, 0, 6},
        {"negative target becomes 0", 6, -9, 1, 0, 6},        {"from the end", 6, -2, 2, 4, 6},
        {"past the end from the end", 6, 2, 2, 8, 8},
    };
    for (const Case& c : cases) {
        boost::shared_ptr<Bytes> bytes = boost::make_shared<Bytes>(c.initialSize, 'a');
        auto stream = MakeMemoryDataStream(bytes);
        EXPECT_EQ(c.expectedPosition, stream->Seek(c.seekOffset, c.whence)) << c.name;
        EXPECT_EQ(c.expectedSize, bytes->size()) << c.name;
        EXPECT_EQ(c.expectedSize, stream->GetSize()) << c.name;
    }
}

TEST(KVContainerData, WritesGrowTheSharedVector) {
    boost::shared_ptr<Bytes> bytes = boost::make_shared<Bytes>(ToBytes("abcdef"));
    auto stream = MakeMemoryDataStream(bytes);
    // Writing "XYZ" at 5 overwrites 'f' and appends two bytes, so the vector grows from 6 to 8.
    EXPECT_EQ(5, stream->Seek(5, 0));
    EXPECT_EQ(3u, stream->Write("XYZ", 3));
    EXPECT_EQ("abcdeXYZ", ToString(*bytes));
    EXPECT_EQ(8, stream->Seek(0, 1));
    EXPECT_EQ(0u, stream->Read(nullptr, 4)) << "reading at the end";
    EXPECT_EQ(0u, stream->Write("", 0));
    EXPECT_TRUE(stream->Flush());

    // The caller's vector is the stream's: no copy either way.
    bytes->push_back('!');
    // The push_back is made through the caller's pointer, and the stream sees it: size 9, and the
    // read from 2 ends with '!'.
    EXPECT_EQ(9u, stream->GetSize());
    EXPECT_EQ(2, stream->Seek(2, 0));
    EXPECT_EQ("cdeXYZ!", ReadString(*stream, 100));

    // An empty pointer gets a vector of its own instead of a crash.
    auto own = MakeMemoryDataStream(boost::shared_ptr<Bytes>());
    EXPECT_EQ(2u, own->Write("ok", 2));
    EXPECT_EQ("ok", ToString(*own->GetContainer()));
}

TEST(KVStringData, AppendsToTheCallersString) {
    // Writes append after the existing "pre:" rather than replacing it.
    std::string text = "pre:";
    KVStringData stream(&text);
    stream.Lock();
    stream.Lock();  // no lock of its own: locking twice is harmless
    EXPECT_EQ(3u, stream.Write("abc", 3));
    // The length is counted, so the embedded NUL is kept and the result is 9 bytes long.
    EXPECT_EQ(2u, stream.Write("\0z", 2));
    stream.Unlock();
    stream.Unlock();
    EXPECT_TRUE(stream.Flush());
    EXPECT_EQ(std::string("pre:abc\0z", 9), text);
}

// ---------------------------------------------------------------------------
// Windows

namespace {

// Byte i holds i truncated to a byte, so each value read names its offset for counts up to 256.
Bytes Counting(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(i);
    return bytes;
}

}  // namespace

TEST(KVSubDataReadable, ClampsSeeksAndReadsToTheWindow) {
    auto parent = boost::make_shared<ChunkedReadStream>(Counting(100), std::vector<std::size_t>{100});
    // The window covers parent bytes 10 to 14. Seeks are clamped into 0..5: 100 gives 5, -3 gives
    // 0, and -2 from the end gives 3. Whence 9 gives 0 here.
    auto window = boost::make_shared<KVSubDataReadable>(parent, 10, 5);
    EXPECT_EQ(5u, window->GetSize());
    EXPECT_EQ(5, window->Seek(100, 0));
    EXPECT_EQ(0, window->Seek(-3, 0));
    EXPECT_EQ(3, window->Seek(-2, 2));
    EXPECT_EQ(0, window->Seek(0, 9));
    EXPECT_EQ(2, window->Seek(2, 0));
    unsigned char buffer[10];
    // From window position 2, asking for 10 returns 3 bytes (values 12 to 14), and the parent is
    // never asked for more than those 3.
    EXPECT_EQ(3u, window->Read(buffer, 10));
    EXPECT_EQ(3u, parent->LargestRequest()) << "the parent is asked only for the window's rest";
    EXPECT_EQ(12, buffer[0]);
    EXPECT_EQ(14, buffer[2]);
    EXPECT_EQ(0u, window->Read(buffer, 10));

    // Someone else moved the shared parent outside the window: reads stay inside.
    parent->Seek(50, 0);
    // With the parent at 50, past the window, nothing is read. With the parent at 0, before the
    // window, the read starts at the window's first byte, value 10, and returns the full 5.
    EXPECT_EQ(0u, window->Read(buffer, 10));
    parent->Seek(0, 0);
    EXPECT_EQ(5u, window->Read(buffer, 10));
    EXPECT_EQ(10, buffer[0]);

    // Locking a window locks its parent.
    window->Lock();
    EXPECT_EQ(1, parent->LockDepth());
    window->Unlock();
    EXPECT_EQ(0, parent->LockDepth());
}

TEST(KVSubDataReadable, NestedAndOpenEndedWindows) {
    auto parent = MakeMemoryDataStream(boost::make_shared<Bytes>(Counting(100)));
    auto inner = boost::make_shared<KVSubDataReadable>(parent, 10, 5);
    // A window over a window is resolved to the bottom stream, with offset 10 + 2 = 12. Length -1
    // reaches the parent's end, 100 - 12 = 88, not the inner window's end.
    auto outer = boost::make_shared<KVSubDataReadable>(inner, 2, -1);
    EXPECT_EQ(parent, outer->GetParent());
    EXPECT_EQ(12, outer->GetOffset());
    EXPECT_EQ(88, outer->GetLength());
    // Reads 7 bytes at a time, so the last read is short (88 = 12 * 7 + 4); front and back values
    // 12 and 99 confirm the range.
    Bytes all = ReadAll(*outer, 7);
    ASSERT_EQ(88u, all.size());
    EXPECT_EQ(12, all.front());
    EXPECT_EQ(99, all.back());

    // A window that starts beyond the end of its parent is empty.
    auto beyond = boost::make_shared<KVSubDataReadable>(parent, 150, -1);
    EXPECT_EQ(0u, beyond->GetSize());
    EXPECT_EQ(0, beyond->Seek(10, 0));
    unsigned char byte;
    EXPECT_EQ(0u, beyond->Read(&byte, 1));
}

TEST(KVSubDataReadable, WholeWindowOverHostileParents) {
    for (auto& shape : StreamShapes(Counting(64))) {
        // For each shape the window covers bytes 5 to 44. Reading 9 at a time over 40 bytes ends
        // with a 4-byte read, and every byte must equal its offset plus 5.
        KVSubDataReadable window(shape.second, 5, 40);
        window.Seek(0, 0);
        Bytes all = ReadAll(window, 9);
        ASSERT_EQ(40u, all.size()) << shape.first;
        for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(i + 5, all[i]) << shape.first;
    }
}

// ---------------------------------------------------------------------------
// Locks

TEST(KVDataLock, SharedHoldersKeepTheStreamLockedAndAlive) {
    auto stream = boost::make_shared<ChunkedReadStream>(ToBytes("abc"), std::vector<std::size_t>{1});
    boost::weak_ptr<ChunkedReadStream> watch = stream;
    ChunkedReadStream* raw = stream.get();
    {
        // Taking the handle locks the stream once (depth 1).
        KVDataLock<KVDataStreamIn> in = LockStreamIn(stream);
        EXPECT_EQ(1, raw->LockDepth());
        // Dropping the caller's pointer does not free the stream while a handle holds it.
        stream.reset();
        EXPECT_FALSE(watch.expired()) << "a handle keeps its stream alive";
        {
            // Handles built from the same lock view the stream through other interfaces. An
            // interface the stream does not implement yields an empty handle, and LockCount stays
            // 1 because sharing calls Lock no more.
            KVDataLock<KVDataSeekable> seekable(in.GetLock());
            KVDataLock<KVDataStreamOut> notOutput(in.GetLock());
            EXPECT_TRUE(static_cast<bool>(seekable));
            EXPECT_FALSE(static_cast<bool>(notOutput)) << "a ChunkedReadStream is no output";
            EXPECT_EQ(2, seekable->Seek(2, 0));
            EXPECT_EQ(1, raw->LockCount()) << "sharing a lock takes no new lock";
        }
        EXPECT_EQ(1, raw->LockDepth()) << "still held by the first handle";
        char c;
        // The seek through the shared handle moved the position to 2, so the first handle reads
        // 'c'.
        EXPECT_EQ(1u, in->Read(&c, 1));
        EXPECT_EQ('c', c);
    }
    // Once the last handle is gone the stream is unlocked and destroyed.
    EXPECT_TRUE(watch.expired());
}

TEST(KVDataLock, LockExcludesOtherThreads) {
    auto stream = MakeMemoryDataStream(boost::make_shared<Bytes>());
    std::atomic<bool> otherWrote(false);
    std::thread other;
    {
        KVDataLock<KVDataStreamOut> held = LockStreamOut(stream);
        // The other thread's KVLockedWrite has to wait for the held lock. The 50 ms sleep gives it
        // time to write if it could, and "AB" shows that its write came only after the release.
        other = std::thread([&] {
            KVLockedWrite(*stream, "B", 1);
            otherWrote = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(otherWrote.load());
        held->Write("A", 1);
    }
    other.join();
    EXPECT_EQ("AB", ToString(*stream->GetContainer()));
}

namespace {

// Counts Lock and Unlock calls in depth so the test can see whether Unlock ran after Write threw.
class ThrowingOutput : public KVDataStreamOut {
public:
    void Lock() override { ++depth; }
    void Unlock() override { --depth; }
    std::size_t Write(const void*, std::size_t) override { throw std::runtime_error("disk gone"); }
    bool Flush() override { return true; }
    int depth = 0;
};

}  // namespace

TEST(KVLockedWrite, WritesUnderTheLockAndUnlocksWhenWriteThrows) {
    std::string text;
    KVStringData out(&text);
    EXPECT_EQ(4u, KVLockedWrite(out, "data", 4));
    EXPECT_EQ("data", text);

    ThrowingOutput throwing;
    EXPECT_THROW(KVLockedWrite(throwing, "x", 1), std::runtime_error);
    // Depth 0 means KVLockedWrite released its lock while the exception propagated.
    EXPECT_EQ(0, throwing.depth);
}

// ---------------------------------------------------------------------------
// Filter base

TEST(KVDataFilter, ReadsOnlyWhileLockedAndResumesWhereItLeftOff) {
    auto source = boost::make_shared<ChunkedReadStream>(ToBytes("0123456789"), std::vector<std::size_t>{4});
    KVDataFilter filter(source);
    EXPECT_EQ(10u, filter.GetSize());
    char buffer[8];
    {
        CapturedErrorLog log;
        // An unlocked filter refuses to read: it returns 0 and reports one line.
        EXPECT_EQ(0u, filter.Read(buffer, 8));
        EXPECT_EQ(1, log.LineCount());
    }
    filter.Lock();
    EXPECT_EQ(1, source->LockDepth());
    // Locking the filter locks the source. Eight bytes were asked, but the source returns one
    // 4-byte chunk.
    EXPECT_EQ("0123", ReadString(filter, 8));
    filter.Unlock();
    EXPECT_EQ(0, source->LockDepth());

    // The filter keeps its own position (4), so the next locked read gives "4567" rather than
    // starting at the source's 9.
    source->Seek(9, 0);  // someone else used the source in between
    filter.Lock();
    EXPECT_EQ("4567", ReadString(filter, 8));
    filter.Unlock();
}

// ---------------------------------------------------------------------------
// Copy

namespace {

class ShortOutput : public KVDataStreamOut {
public:
    void Lock() override {}
    void Unlock() override {}
    // Accepts half of each write, so a copy sees a short write.
    std::size_t Write(const void*, std::size_t length) override { return length / 2; }
    bool Flush() override { return true; }
};

class UnflushableOutput : public KVDataStreamOut {
public:
    void Lock() override {}
    void Unlock() override {}
    std::size_t Write(const void*, std::size_t length) override { return length; }
    bool Flush() override { return false; }
};

}  // namespace

TEST(CopyDataStream, CopiesWholeStreamsOfEveryShape) {
    Bytes data = Counting(256);
    // Forty appends of the first 256 bytes make 41 * 256 = 10496 bytes, which needs at least three
    // chunks of at most 4096.
    for (int i = 0; i < 40; ++i) data.insert(data.end(), data.begin(), data.begin() + 256);
    for (auto& shape : StreamShapes(data)) {
        std::string text;
        std::size_t chunks = 0;
        // The callback receives each chunk's size; returning false lets the copy go on.
        EXPECT_TRUE(CopyDataStream(shape.second, boost::make_shared<KVStringData>(&text), [&](std::size_t n) {
            EXPECT_LE(n, 4096u);
            ++chunks;
            return false;
        })) << shape.first;
        EXPECT_EQ(ToString(data), text) << shape.first;
        EXPECT_GT(chunks, 0u);
    }
}

TEST(CopyDataStream, FailuresReportFalse) {
    std::string text;
    auto toText = boost::make_shared<KVStringData>(&text);

    // An empty input still copies successfully. A null input, a null output, a short write and a
    // failed Flush each give false.
    EXPECT_TRUE(CopyDataStream(MakeMemoryDataStream(boost::make_shared<Bytes>()), toText, nullptr))
        << "an empty input copies fine";
    EXPECT_FALSE(CopyDataStream(boost::shared_ptr<KVDataStreamIn>(), toText, nullptr));
    EXPECT_FALSE(CopyDataStream(MakeMemoryDataStream(boost::make_shared<Bytes>(3)),
                                boost::shared_ptr<KVDataStreamOut>(), nullptr));
    EXPECT_FALSE(CopyDataStream(MakeMemoryDataStream(boost::make_shared<Bytes>(10)), boost::make_shared<ShortOutput>(),
                                nullptr));
    EXPECT_FALSE(CopyDataStream(MakeMemoryDataStream(boost::make_shared<Bytes>(10)),
                                boost::make_shared<UnflushableOutput>(), nullptr));

    // A callback that asks to stop ends the copy after the first chunk.
    text.clear();
    int calls = 0;
    // The callback returns true on its first call, so the copy stops after one 4096-byte chunk and
    // returns false.
    EXPECT_FALSE(CopyDataStream(MakeMemoryDataStream(boost::make_shared<Bytes>(10000, 'x')), toText,
                                [&](std::size_t) { return ++calls > 0; }));
    EXPECT_EQ(1, calls);
    EXPECT_EQ(4096u, text.size());

    // The copy starts where the input is: a file read from the middle does not
    // reach its size.
    ScratchFolder folder;
    WriteFileBytes(folder.Path("f.txt"), "0123456789");
    auto file = boost::make_shared<KVFileData>(folder.Path("f.txt").string());
    file->Seek(4, 0);
    text.clear();
    // The copy runs from position 4 and delivers all six remaining bytes, yet it reports false
    // because 6 bytes fall short of GetSize's 10.
    EXPECT_FALSE(CopyDataStream(file, toText, nullptr));
    EXPECT_EQ("456789", text);
}

TEST(CopyDataStream, LocksBothStreamsForTheCopy) {
    auto input = boost::make_shared<ChunkedReadStream>(ToBytes("abc"), std::vector<std::size_t>{1});
    std::string text;
    // The input is locked while chunks are handed to the callback. Afterwards its depth is 0 and
    // LockCount is 1: one lock covered the whole copy, not one per chunk.
    EXPECT_TRUE(CopyDataStream(input, boost::make_shared<KVStringData>(&text), [&](std::size_t) {
        EXPECT_EQ(1, input->LockDepth());
        return false;
    }));
    EXPECT_EQ(0, input->LockDepth());
    EXPECT_EQ(1, input->LockCount());
}
