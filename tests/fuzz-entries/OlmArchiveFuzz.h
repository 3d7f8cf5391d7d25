#pragma once
// Fuzz entry: the bytes as an .olm file, opened as a store, every folder
// walked and every item converted to EML, mbox, vCard and iCalendar.
#include <boost/shared_ptr.hpp>

#include "fuzz-entries/AssetWalk.h"
#include "fuzz-entries/FuzzSupport.h"
#include "olm/OLMArchiveStore.h"

namespace velquist_test {

inline void FuzzOlmArchive(const std::uint8_t* data, std::size_t size) {
    using namespace KorvaneMIMEEngineCommon;
    ScratchInputFile input(data, size, ".olm");
    if (input.Path().empty()) return;
    boost::shared_ptr<OLMArchiveStore> store(new OLMArchiveStore(input.Path(), L"", ""));
    int opened = store->Open(boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(),
                             boost::shared_ptr<void>(), StoreOpenExisting, StoreOpenReservedFlagClear,
                             boost::shared_ptr<void>(), boost::shared_ptr<void>());
    if (opened != 0) return;
    WalkFolder(store->GetRootFolder());
}

}  // namespace velquist_test
