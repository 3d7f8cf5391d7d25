/*
 * FuzzContentLines takes the first byte as a piece size and runs the content-line parser twice
 * over the rest: once in those pieces, then whole. ContentLineSink gathers what the callbacks
 * report. The same bytes then go to the vCard and iCalendar converters from memory, and to scratch
 * .vcf and .ics files whose directories are opened as stores and walked.
 */
#pragma once
// Fuzz entry: the bytes as vCard and iCalendar text. The content-line parser
// is fed in pieces whose size the first byte chooses (a line head or a
// base64 group split across feeds must read as if whole), then the vCard and
// iCalendar readers and their stores read the text as a file.
#include <algorithm>
#include <string>

#include <boost/make_shared.hpp>

#include "contacts-calendar/ContentLineParser.h"
#include "contacts-calendar/ICSAssetStore.h"
#include "contacts-calendar/ICSParser.h"
#include "contacts-calendar/VCFAssetStore.h"
#include "contacts-calendar/VCFParser.h"
#include "core/KVDataStream.h"
#include "fuzz-entries/AssetWalk.h"
#include "fuzz-entries/FuzzSupport.h"

namespace velquist_test {

// Shared with the parser through its user-data pointer; value gathers one property's value across
// callbacks until the closing call.
struct ContentLineSink {
    std::size_t properties = 0;
    std::string value;
};

inline void OnFuzzProperty(void* userData, const char* name, const ContentLineParameter* params) {
    ContentLineSink* sink = static_cast<ContentLineSink*>(userData);
    ++sink->properties;
    std::string head(name ? name : "");
    // The parameter list ends at the first entry with a null name.
    for (const ContentLineParameter* p = params; p && p->name; ++p) {
        head += p->name;
        if (p->value) head += p->value;
    }
}

inline void OnFuzzValue(void* userData, const char* data, int length) {
    ContentLineSink* sink = static_cast<ContentLineSink*>(userData);
    // A null data pointer ends a value: the gathered text is unescaped and split, then cleared for
    // the next property.
    if (!data) {
        UnescapeText(sink->value);
        SplitStructuredValue(sink->value);
        sink->value.clear();
        return;
    }
    sink->value.append(data, static_cast<std::size_t>(length));
}

inline void FeedContentLines(const char* text, std::size_t size, std::size_t piece) {
    ContentLineParser* parser = ContentLineParserCreate();
    if (!parser) return;
    ContentLineSink sink;
    ContentLineParserSetUserData(parser, &sink);
    ContentLineParserSetPropertyCallback(parser, &OnFuzzProperty);
    ContentLineParserSetValueCallback(parser, &OnFuzzValue);
    std::size_t offset = 0;
    // Empty text is still fed once with last set, since offset 0 plus length 0 equals size 0; a
    // zero return from the parser stops the feeding.
    do {
        // Size 10 with piece 4 feeds 4, 4 and 2 bytes, and only the 2-byte feed is flagged last.
        std::size_t length = std::min(piece, size - offset);
        bool last = offset + length == size;
        if (!ContentLineParserFeed(parser, text + offset, static_cast<int>(length), last ? 1 : 0)) break;
        offset += length;
    } while (offset < size);
    ContentLineParserFree(parser);
}

template <class Store>
void WalkStore(Store& store) {
    using namespace KorvaneMIMEEngineCommon;
    if (store->Open(boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(),
                    boost::shared_ptr<void>(), StoreOpenExisting, StoreOpenReservedFlagClear, boost::shared_ptr<void>(),
                    boost::shared_ptr<void>()) != 0)
        return;
    WalkFolder(store->GetRootFolder());
}

inline void FuzzContentLines(const std::uint8_t* data, std::size_t size) {
    using namespace KorvaneMIMEEngineCommon;
    if (size == 0) return;
    // A first byte of 200 gives 200 % 97 = 6, so pieces of 7; piece sizes run from 1 to 97.
    std::size_t piece = 1 + data[0] % 97;
    const char* text = reinterpret_cast<const char*>(data) + 1;
    std::size_t length = size - 1;
    FeedContentLines(text, length, piece);
    FeedContentLines(text, length, length ? length : 1);

    auto bytes = boost::make_shared<std::vector<unsigned char>>(data + 1, data + size);
    VCFToContactViewConverter vcard;
    vcard.Parse(MakeMemoryDataStream(bytes));
    vcard.GetContactView();
    ICSToCalendarEventViewConverter calendar;
    calendar.Parse(MakeMemoryDataStream(bytes));
    calendar.GetView();

    // An empty path means the scratch directory could not be made; the stores are given the
    // directory, not the file.
    ScratchInputFile vcf(data + 1, length, ".vcf");
    if (!vcf.Path().empty()) {
        boost::shared_ptr<VCFAssetStore> store(new VCFAssetStore(vcf.Directory(), vcf.Directory(), L"", 0, false, ""));
        WalkStore(store);
    }
    ScratchInputFile ics(data + 1, length, ".ics");
    if (!ics.Path().empty()) {
        boost::shared_ptr<ICSAssetStore> store(
            new ICSAssetStore(ics.Directory(), ics.Directory(), L"", false, "", false));
        WalkStore(store);
    }
}

}  // namespace velquist_test
