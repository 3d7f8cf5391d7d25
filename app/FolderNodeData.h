#pragma once
// The data of one row of the folder tree: the engine folder it stands for,
// its kind, its check-box state, its item count, its icon and its label.
#include <QColor>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <optional>

#include <boost/shared_ptr.hpp>

#include "assets/IAssetFolder.h"

// A row label: the name in the system font, then, when the folder holds
// items, the count text in the count style (CountTextFont, CountTextColor).
struct AttributedLabel {
    QString name;
    QString count;  // "  [5]", or a size text for stores whose counts are bytes; empty for none
};

class ITreeNodeData {
public:
    virtual ~ITreeNodeData() = default;
    virtual boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder> getFolder() const = 0;
    virtual bool isSelected() const = 0;
    virtual void setIsSelected(bool selected) = 0;
    virtual int folderType() const = 0;
    virtual void setFolderType(int folderType) = 0;
    virtual QPixmap iconRep() const = 0;
    virtual void setIconRep(const QPixmap& icon) = 0;
    virtual int64_t contentCount() const = 0;
    virtual void setContentCount(int64_t count) = 0;
    virtual AttributedLabel attributedDescription() const = 0;
    virtual void setAttributedDescription(const AttributedLabel& label) = 0;
};

class FolderNodeData : public ITreeNodeData {
public:
    // Selected at creation; the label and count are taken from the folder now.
    explicit FolderNodeData(boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder> folder);

    boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder> getFolder() const override { return m_assetFolder; }
    bool isSelected() const override { return m_isSelected; }
    void setIsSelected(bool selected) override { m_isSelected = selected; }
    // The folder's type, a generic folder (7) counting as mail (4).
    int folderType() const override { return m_folderType; }
    void setFolderType(int folderType) override { m_folderType = folderType; }
    QPixmap iconRep() const override { return m_iconRep ? *m_iconRep : QPixmap(); }
    void setIconRep(const QPixmap& icon) override { m_iconRep = icon; }
    // The folder's item count; negative while the folder has not been counted.
    int64_t contentCount() const override { return m_contentCount; }
    void setContentCount(int64_t count) override { m_contentCount = count; }
    AttributedLabel attributedDescription() const override { return m_attributedDescription; }
    void setAttributedDescription(const AttributedLabel& label) override { m_attributedDescription = label; }

private:
    boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetFolder> m_assetFolder;
    int m_folderType;
    bool m_isSelected = true;
    int64_t m_contentCount;
    // Made on the UI thread when the row is first shown; none before, as the
    // node itself is made on a loading job's thread, where pixmaps are not.
    std::optional<QPixmap> m_iconRep;
    AttributedLabel m_attributedDescription;
};

// The count part of a row label: bold, a little smaller than the name, steel blue.
QColor CountTextColor();
QFont CountTextFont();

// A byte count as the tree shows it: "0 BYTES", "1 BYTES", "1.0 KB",
// "1.5 KB", "0.5 KB" for 500, "1.0 MB" for 1048576; never beyond "TB".
QString FileSizeToString(double bytes);
