#pragma once
// One directory of .ics files, as a source (its iterator yields one asset per
// file) and as a target (one calendar file per item, or in single-file mode
// one calendar per folder holding every item written into it).
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "assets/AssetFolderBase.h"
#include "assets/DirectoryFolderSupport.h"
#include "assets/IAssetIterator.h"
#include "contacts-calendar/ICalSeriesFiles.h"
#include "contacts-calendar/ICalTimeZones.h"

namespace KorvaneMIMEEngineCommon {

class ICSAssetFolder : public AssetFolderBase {
public:
    // path: the directory (UTF-8). The folder holds its store and parent
    // weakly. With seriesFiles (shared by the store's folders), a folder that
    // writes one file per event keeps each moved occurrence in its series'
    // file (ICalSeriesFiles.h); its subfolders share them.
    ICSAssetFolder(const std::string& path, const boost::weak_ptr<IAssetStore>& store,
                   const boost::weak_ptr<IAssetFolderMutable>& parent, bool singleFile, int defaultFolderFlag,
                   bool taskFolder, boost::shared_ptr<ICalSeriesFiles> seriesFiles = {});

    int LoadContents() override;
    boost::shared_ptr<IAssetIterator> CreateAssetIterator(int options, boost::shared_ptr<IProgressPresenter> presenter,
                                                          boost::shared_ptr<ICancelable> cancel,
                                                          boost::shared_ptr<ILogger> logger) override;
    boost::shared_ptr<IAssetFolderMutable> CreateAssetFolder(const std::wstring& name, int folderType,
                                                             const std::string& folderId) override;
    // A child's name is free when no sibling's name would be the same file
    // name on a disk that ignores letter case (MakeUniqueChildFileName).
    std::wstring MakeUniqueSubFolderName(const std::wstring& name) override;
    std::string ChildStoragePath(const std::wstring& name) override;
    bool BeginAddAssets(boost::shared_ptr<IAssetFolder> source, boost::shared_ptr<IProgressPresenter> presenter,
                        boost::shared_ptr<ILogger> logger) override;
    void EndAddAssets(boost::shared_ptr<IAssetFolder> source, boost::shared_ptr<IProgressPresenter> presenter,
                      boost::shared_ptr<ILogger> logger) override;
    AddAssetResult AddAsset(boost::shared_ptr<IAsset> asset, boost::shared_ptr<IProgressPresenter> presenter,
                            boost::shared_ptr<ILogger> logger, boost::shared_ptr<ICancelable> cancel,
                            const std::string& itemName) override;

    // The item file's name: the folder's name in single-file mode, else the
    // asset's name, "_" and the next number.
    virtual std::wstring MapFileName(const boost::shared_ptr<IAsset>& asset);
    // True for an ".ics" extension in any case.
    virtual bool ShouldHandleThisFile(const boost::filesystem::path& path);

    bool IsSingleFile() const { return m_singleFile; }
    bool IsTaskFolder() const { return m_taskFolder; }

protected:
    // A directory entry an iterator or a count takes: accepted, with a visible
    // name, over something that exists (a dangling link has nothing to read).
    bool IsItemFile(const boost::filesystem::path& path);

private:
    std::string ItemPath(const std::wstring& fileName) const;
    // The item in a calendar file of its own; with series files, a moved
    // occurrence goes into its series' file instead, and a series' file takes
    // in the occurrences written before it.
    AddAssetResult AddItemFile(const boost::shared_ptr<IAsset>& asset, const std::string& text,
                               const boost::shared_ptr<ILogger>& logger);
    // The occurrence's event (of the series uid) put where ICalSeriesFiles
    // places it among the copies of its series in this folder (folderDone:
    // once its items are all written): true when it is in a copy's file now,
    // or was left out for one modified after it (the one left out is named in
    // a WARNING line); false when it needs a file of its own.
    bool PlaceOccurrence(const std::string& uid, const ICalSeriesFiles::Occurrence& occurrence,
                         const std::string& event, bool folderDone, const boost::shared_ptr<ILogger>& logger);
    // The events of the occurrences of uid that a new copy of its series,
    // written under fileUid, takes in and that can be read back, under
    // fileUid too; joined lists them.
    std::string TakeWaitingOccurrences(const std::string& uid, const std::string& fileUid,
                                       std::vector<ICalSeriesFiles::WaitingOccurrence>& joined);
    // Places the occurrences still waiting in files of their own beside a
    // copy of their series once the folder's items are written.
    void PlaceWaitingBesideSeries(const boost::shared_ptr<ILogger>& logger);
    // An item as the folder's file holds it.
    struct PlacedItem {
        ICalEventIdentity identity;  // what the item's own text says (none for a task)
        std::string text;            // with the UID it has in the file
        std::string fileUid;         // that UID
        std::wstring note;           // why it is not the item's own, where it is not
    };
    // A copy of a series under the UID the folder gives that copy
    // (ICalFileSeries), and, with placeOccurrences, a moved occurrence under
    // that of the copy it joins.
    PlacedItem PlaceUID(IAsset& asset, const std::string& text, bool placeOccurrences);
    // Where the folder's UIDs are one, as its report lines say it.
    std::wstring UIDPlace() const;
    // The UIDs the archive holds beside an item: none is derived for a copy.
    void NoteHeldUIDs(const boost::shared_ptr<const std::set<std::string>>& uids);
    // A WARNING line for each occurrence written under a UID of its own.
    void WarnOwnUIDs(std::vector<ICalFileSeries::OwnUID>& ownUIDs, const boost::shared_ptr<ILogger>& logger);
    // Once a folder's items are all in the single file at path: its
    // occurrences of one recurrence id beyond its copies of their series
    // settled in the file, and each change, and each occurrence under a UID
    // of its own, named in a WARNING line.
    void SettleSingleFileOccurrences(const std::string& path, const boost::shared_ptr<ILogger>& logger);
    // Once a folder's items are all in files of their own without series
    // files (the Entourage package): its occurrences of one recurrence id
    // beyond its copies of their series settled as in the single file, each
    // change made to the occurrence's own file, and each occurrence left out
    // named in a WARNING line. An occurrence whose file could not be changed
    // keeps its UID, which no later copy then takes.
    void SettleOccurrenceFiles(const std::vector<ICalFileSeries::Change>& changes,
                               const boost::shared_ptr<ILogger>& logger);
    // Opens the single file's calendar for more items (once per add run). The
    // first item that converts does it, not BeginAddAssets, so a run in which
    // nothing converts leaves no empty calendar behind.
    bool PrepareSingleFile();

    bool m_singleFile;
    bool m_taskFolder;
    // Set between the first item written into the single file and the
    // EndAddAssets that closes its calendar.
    bool m_singleFileOpen = false;
    // The zones the single file's events use and those it defines already;
    // each missing VTIMEZONE is written just before the first event naming it.
    ICalZoneUse m_singleFileZones;
    // The UIDs the folder's calendar file (or files, an event a file) gives
    // the copies of each series it holds, and the UIDs the archive holds
    // that were noted last.
    ICalFileSeries m_fileSeries;
    boost::shared_ptr<const std::set<std::string>> m_heldUIDs;
    // Without series files: the file of each moved occurrence the folder's
    // add run wrote, by the UID and recurrence id the file holds it under.
    std::map<std::pair<std::string, std::string>, std::string> m_occurrenceFiles;
    boost::shared_ptr<ICalSeriesFiles> m_seriesFiles;

    friend class ICSAssetFolderIterator;
};

class ICSAssetFolderIterator : public DirectoryItemIterator {
public:
    // Keeps the folder and the three run objects as shared references.
    ICSAssetFolderIterator(boost::shared_ptr<ICSAssetFolder> folder, boost::shared_ptr<IProgressPresenter> presenter,
                           boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<ILogger> logger);

protected:
    bool IsItem(const boost::filesystem::path& path) override { return m_folder->IsItemFile(path); }
    boost::shared_ptr<IAsset> MakeAsset(const std::string& path) override;

private:
    boost::shared_ptr<ICSAssetFolder> m_folder;
};

}  // namespace KorvaneMIMEEngineCommon
