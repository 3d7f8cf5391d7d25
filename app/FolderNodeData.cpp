#include "FolderNodeData.h"

#include <QFont>
#include <QGuiApplication>

#include "assets/AssetKinds.h"
#include "assets/IAssetStore.h"
#include "core/StringUtilities.h"

using namespace KorvaneMIMEEngineCommon;

namespace {

QString WideToQString(const std::wstring& text) { return QString::fromStdWString(text); }

// Stores whose folder counts are sizes in bytes rather than item numbers.
bool CountsBytes(int storeType) {
    return storeType == StoreTypeAppleMailArchive || storeType == StoreTypeEntourageArchive ||
           storeType == StoreTypeMBOX;
}

AttributedLabel MakeLabel(const IAssetFolder& folder, int64_t count) {
    AttributedLabel label;
    boost::shared_ptr<IAssetStore> store = folder.GetStore();
    // Names come from the archive: a right-to-left override in one would
    // turn the row around, a control character would show as nothing.
    if (folder.GetFolderType() == FolderTypeStoreRoot && store)
        label.name = WideToQString(EscapeControlCharacters(store->GetDisplayName(), false));
    else
        label.name = WideToQString(EscapeControlCharacters(folder.GetDisplayName(true), false));
    if (count > 0) {
        const bool bytes = store && CountsBytes(store->GetStoreType());
        label.count = QStringLiteral("  [%1]").arg(bytes ? FileSizeToString(double(count)) : QString::number(count));
    }
    return label;
}

}  // namespace

FolderNodeData::FolderNodeData(boost::shared_ptr<IAssetFolder> folder)
    : m_assetFolder(std::move(folder)),
      m_folderType(m_assetFolder->GetFolderType()),
      m_contentCount(m_assetFolder->GetAssetCount()) {
    if (m_folderType == FolderTypeGeneric) m_folderType = FolderTypeMail;
    m_attributedDescription = MakeLabel(*m_assetFolder, m_contentCount);
}

QColor CountTextColor() { return QColor::fromRgbF(0.22f, 0.48f, 0.74f, 1.0f); }

QFont CountTextFont() {
    // 12 points beside a 13-point system font: kept in that proportion to
    // whatever size the desktop's font has.
    QFont font = QGuiApplication::font();
    font.setBold(true);
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 12.0 / 13.0);
    return font;
}

QString FileSizeToString(double bytes) {
    static const char* const kUnits[] = {"BYTES", "KB", "MB", "GB", "TB"};
    if (!(bytes > 1)) return QStringLiteral("%1 %2").arg(bytes, 0, 'f', 0).arg(QLatin1String(kUnits[0]));
    int unit = 1;
    double value = bytes / 1024;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(kUnits[unit]));
}
