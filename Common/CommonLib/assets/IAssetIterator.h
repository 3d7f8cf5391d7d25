#pragma once
// How a folder hands out its items: an iterator yields one query result per
// item, holding the asset or the failure to read it.
#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "assets/IAsset.h"

namespace KorvaneMIMEEngineCommon {

class IAssetQueryResult {
public:
    virtual ~IAssetQueryResult() = default;
    // Empty when the item could not be read.
    virtual boost::shared_ptr<IAsset> GetAsset() = 0;
    virtual std::string GetItemName() = 0;
    // How far the progress display advances for this item.
    virtual unsigned long GetProgressUnits() = 0;
    // An AssetFilterStatus.
    virtual int GetFilterStatus() = 0;
    // An AssetQueryStatus.
    virtual int GetStatus() = 0;
    // For an item the source refused by one of its own limits, the report's
    // sentence saying which limit and the item's size; empty otherwise.
    virtual std::wstring GetRefusal() { return std::wstring(); }
    // How many of the source's items a result that holds no asset stands
    // for: one, or all those of a document that could not be read.
    virtual int64_t GetFailedItemCount() { return 1; }
};

class IAssetIterator {
public:
    virtual ~IAssetIterator() = default;
    // The first call loads the item list and moves to the first item; later
    // calls do nothing. 0 on success.
    virtual int Begin() = 0;
    // Reserved: a placeholder that keeps the other operations in their places
    // in the interface, so that it can be filled later without moving them;
    // nothing in the engine calls it.
    virtual int ReservedA() { return 0; }
    // A new query result for the current item, without advancing.
    virtual boost::shared_ptr<IAssetQueryResult> GetCurrent() = 0;
    virtual void Increment() = 0;
    // A current item exists.
    virtual bool IsValid() = 0;
    // Stores the owning folder's item count; 0 on success.
    virtual int GetItemCount(int64_t& count) = 0;
    virtual bool HasNext() { return IsValid(); }
};

}  // namespace KorvaneMIMEEngineCommon
