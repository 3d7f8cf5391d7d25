/*
 * FuzzMboxReader writes the bytes to a scratch .mbox file and walks the opened store.
 * FuzzEmlReader parses them in memory, where TakeMessageApart sorts the message into parts, reads
 * each one and recurses into embedded messages. It then reads the bytes again from a scratch .eml
 * file through ConvertAsset.
 */
#pragma once
// Fuzz entries of the mail readers: the bytes as an mbox file opened as an
// mbox store, and as one RFC 822 message read through the GMime bridge and
// taken apart as the writers take it apart.
#include <string>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "assets/AssetKinds.h"
#include "core/KVDataStream.h"
#include "fuzz-entries/AssetWalk.h"
#include "fuzz-entries/FuzzSupport.h"
#include "mail/EMLMessage.h"
#include "mail/GMimeObjectPtr.h"
#include "mail/GMimeStreamKVData.h"
#include "mail/MBOXAssetStore.h"
#include "mail/MIMEPartWalker.h"

namespace velquist_test {

inline void FuzzMboxReader(const std::uint8_t* data, std::size_t size) {
    using namespace KorvaneMIMEEngineCommon;
    ScratchInputFile input(data, size, ".mbox");
    if (input.Path().empty()) return;
    // Called on its own; its result does not decide whether the store is opened.
    IsMBOXFile(input.Path());
    boost::shared_ptr<MBOXAssetStore> store(new MBOXAssetStore(input.Path(), L"", "", StoreTypeMBOX));
    if (store->Open(boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(),
                    boost::shared_ptr<void>(), StoreOpenExisting, StoreOpenReservedFlagClear, boost::shared_ptr<void>(),
                    boost::shared_ptr<void>()) != 0)
        return;
    WalkFolder(store->GetRootFolder());
}

// Reads until a read returns 0 or less, then drops one reference, so callers hand over the stream
// they were given.
inline void DrainStream(GMimeStream* stream) {
    if (!stream) return;
    char buffer[4096];
    while (g_mime_stream_read(stream, buffer, sizeof buffer) > 0) {}
    g_object_unref(stream);
}

inline void TakeMessageApart(GMimeMessage* message, int depth) {
    using namespace KorvaneMIMEEngineCommon;
    if (!message) return;
    BuildDescription(message);
    GMimeMessageParts parts;
    // ClassifyMessagePart fills parts with the body text, alternative body, inline, attachment and
    // embedded-message parts.
    g_mime_message_foreach(message, &ClassifyMessagePart, &parts);
    if (parts.bodyTextPart) GetPartTextUTF8(parts.bodyTextPart.get(), true);
    if (parts.alternativeBodyPart) GetPartTextUTF8(parts.alternativeBodyPart.get(), false);
    for (const auto& part : parts.inlineParts) DrainStream(GetDecodedPartStream(part.get()));
    // Attachments are read both as text and as decoded bytes.
    for (const auto& part : parts.attachmentParts) {
        GetPartTextUTF8(GMIME_OBJECT(part.get()), false);
        DrainStream(GetDecodedPartStream(part.get()));
    }
    // The depth is raised for each level of nesting and passed to GetEmbeddedMessage.
    for (const auto& embedded : parts.embeddedMessages)
        TakeMessageApart(GetEmbeddedMessage(embedded.get(), depth + 1), depth + 1);
}

inline void FuzzEmlReader(const std::uint8_t* data, std::size_t size) {
    using namespace KorvaneMIMEEngineCommon;
    auto bytes = boost::make_shared<std::vector<unsigned char>>(data, data + size);
    boost::shared_ptr<GMimeMessage> message = ParseMessageBytes(bytes);
    TakeMessageApart(message.get(), 0);

    // The same bytes, read as a file-backed message and converted as any other email asset.
    ScratchInputFile input(data, size, ".eml");
    if (input.Path().empty()) return;
    ConvertAsset(boost::shared_ptr<IAsset>(new EMLEmailAsset(input.Path())));
}

}  // namespace velquist_test
