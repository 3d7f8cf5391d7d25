/*
 * Keeps the tree of opened archives and their folders, drives the item model through resets, and
 * keeps the five kind filters in step with the folders' check boxes. Archives enter through
 * makeStoreNode and addStoreNodeToFolderView, whose tree edit runs inside changeTree so the model
 * resets around it and the rows recorded in m_expandedNodes are expanded again. Clicks and filter
 * changes tick folders with setSelectedForTreeNode, then updateAllItemStatusForContainerClass
 * walks the live tree once to recompute the filters, with m_isSelfUpdating keeping those values
 * from being applied back to the tree. Hiding empty folders only flips nodes' live flags, and the
 * model and the selection walks follow live nodes.
 */
#include "FolderViewController.h"

#include "FolderNodeData.h"
#include "FolderOutlineView.h"
#include "FolderTreeModel.h"
#include "IStoreViewDelegate.h"
#include "Images.h"
#include "MainThread.h"
#include "assets/AssetKinds.h"

using namespace KorvaneMIMEEngineCommon;

namespace {

// Folder type 7 selects every type in setSelectedForTreeNode.
const int kEveryFolderType = FolderTypeGeneric;

const char kSubfolderToolTip[] = "Ctrl + click (or Ctrl + Space) to exclude subfolders from selection.";

// Null when the node has no data or no folder, as for the root node, which is made without data.
boost::shared_ptr<IAssetStore> StoreOfNode(const TreeNode* node) {
    if (!node || !node->nodeData()) return boost::shared_ptr<IAssetStore>();
    boost::shared_ptr<IAssetFolder> folder = node->nodeData()->getFolder();
    return folder ? folder->GetStore() : boost::shared_ptr<IAssetStore>();
}

// Pre-order over every child, live or hidden, so callers reach nodes the view does not show.
void ForEachNode(TreeNode* node, const std::function<void(TreeNode*)>& visit) {
    visit(node);
    for (TreeNode* child : node->allchildren()) ForEachNode(child, visit);
}

// Whether a kind's live folders below a node are ticked: all, none, some,
// or there is no such folder. It is what getSelectedForTreeNode answers for
// each kind, whose rule comes down to exactly this.
struct KindTicks {
    bool ticked = false;
    bool unticked = false;
    // Example: one ticked and one unticked mail folder give KindFilterMixed; with no mail folder
    // at all the answer is KindFilterNoFolders.
    int state() const {
        if (ticked && unticked) return KindFilterMixed;
        if (ticked) return KindFilterAll;
        return unticked ? KindFilterNone : KindFilterNoFolders;
    }
};

// Walks only live children, so folders hidden as empty count for no filter; a node whose type
// matches none of the five kinds marks nothing.
void CollectKindTicks(const TreeNode* node, KindTicks ticks[KindFilterCount]) {
    if (!node) return;
    if (const std::shared_ptr<ITreeNodeData>& data = node->nodeData()) {
        for (int filter = 0; filter < KindFilterCount; ++filter) {
            if (data->folderType() != FolderTypeOfKindFilter(filter)) continue;
            (data->isSelected() ? ticks[filter].ticked : ticks[filter].unticked) = true;
        }
    }
    for (const TreeNode* child : node->liveChildren()) CollectKindTicks(child, ticks);
}

// Every folder kind enters the tree, so that nothing an archive holds is
// left out of a conversion without the user seeing it.
std::unique_ptr<TreeNode> MakeFolderNode(const boost::shared_ptr<IAssetFolder>& folder, ICancelable* cancel) {
    // Recurses depth-first; once cancelled, each level stops adding subfolders and a partial tree
    // comes back, which makeStoreNode then throws away.
    std::unique_ptr<TreeNode> node(new TreeNode(std::make_shared<FolderNodeData>(folder)));
    for (const boost::shared_ptr<IAssetFolder>& subfolder : folder->GetSubFolders()) {
        if (cancel && cancel->IsCancelled()) break;
        if (subfolder) node->addChild(MakeFolderNode(subfolder, cancel));
    }
    return node;
}

}  // namespace

int FolderTypeOfKindFilter(int filter) {
    static const int kTypes[KindFilterCount] = {FolderTypeMail, FolderTypeContacts, FolderTypeCalendar, FolderTypeTasks,
                                                FolderTypeNotes};
    // Any index outside 0 to KindFilterCount - 1 gives -1.
    return filter >= 0 && filter < KindFilterCount ? kTypes[filter] : -1;
}

// Either key alone is enough.
bool TicksFolderAlone(Qt::KeyboardModifiers modifiers) { return modifiers & (Qt::ControlModifier | Qt::AltModifier); }

FolderViewController::FolderViewController(QObject* parent) : QObject(parent), m_model(new FolderTreeModel(this)) {
    for (int filter = 0; filter < KindFilterCount; ++filter) {
        // Every filter starts as having no folders, matching the empty tree.
        m_kindFilters[filter] = KindFilterNoFolders;
        m_hasKindFolders[filter] = false;
    }
}

FolderViewController::~FolderViewController() = default;

void FolderViewController::setFolderView(FolderOutlineView* view) {
    m_folderView = view;
    view->setModel(m_model);
    // The view's own expanded and collapsed signals keep m_expandedNodes in step with what the
    // user opens and closes.
    connect(view, &QTreeView::expanded, this,
            [this](const QModelIndex& index) { m_expandedNodes.insert(FolderTreeModel::nodeForIndex(index)); });
    connect(view, &QTreeView::collapsed, this,
            [this](const QModelIndex& index) { m_expandedNodes.erase(FolderTreeModel::nodeForIndex(index)); });
}

void FolderViewController::changeTree(const std::function<void()>& change) {
    m_model->beginChange();
    if (change) change();
    m_model->endChange();
    if (!m_folderView || !m_rootNode) return;
    // The reset collapses every row, so the recorded rows are expanded again; a hidden node gets
    // an invalid index but stays in the set, so it is expanded again once shown.
    for (const TreeNode* node : m_expandedNodes) m_folderView->expand(m_model->indexForNode(node));
    m_folderView->viewport()->update();
}

void FolderViewController::expandAllRows() {
    if (!m_rootNode) return;
    ForEachNode(m_rootNode.get(), [this](TreeNode* node) {
        // Hidden nodes with children are recorded too, so they come back expanded if empty folders
        // are shown again.
        if (node->numberOfAllChildren() > 0) m_expandedNodes.insert(node);
    });
    if (m_folderView) m_folderView->expandAll();
}

void FolderViewController::updateDisplay() {
    if (m_folderView) m_folderView->viewport()->update();
}

std::unique_ptr<TreeNode> FolderViewController::makeStoreNode(const boost::shared_ptr<IAssetStore>& store,
                                                              const boost::shared_ptr<ICancelable>& cancel) {
    boost::shared_ptr<IAssetFolder> root = store ? store->GetRootFolder() : boost::shared_ptr<IAssetFolder>();
    if (!root) return std::unique_ptr<TreeNode>();
    std::unique_ptr<TreeNode> node = MakeFolderNode(root, cancel.get());
    // A cancel seen after the build is still honoured, so a cancelled load adds nothing.
    if (cancel && cancel->IsCancelled()) return std::unique_ptr<TreeNode>();
    return node;
}

void FolderViewController::addStoreToFolderView(boost::shared_ptr<IAssetStore> store) {
    if (!store) return;
    // The rows are built here on the calling thread, with no way to cancel.
    addStoreNodeToFolderView(makeStoreNode(store, boost::shared_ptr<ICancelable>()));
}

void FolderViewController::addStoreNodeToFolderView(std::unique_ptr<TreeNode> storeNode) {
    changeTree([&] {
        // The root is made on first use with no data of its own and never gets a row.
        if (!m_rootNode) m_rootNode.reset(new TreeNode(std::shared_ptr<ITreeNodeData>()));
        if (storeNode) m_rootNode->addChild(std::move(storeNode));
        // The new folders arrive all live, so the empty-folder marks are recomputed for the whole
        // tree.
        updateEmptyFolderStatus(m_rootNode.get());
    });
    // Runs after the reset so the view has the new rows; it expands every row of every archive,
    // not only the new one.
    expandAllRows();
    updateDisplay();
    // FolderTypeStoreRoot recomputes all five filters, as the new archive may bring folders of any
    // kind.
    updateAllItemStatusForContainerClass(FolderTypeStoreRoot);
    setHasOpenedStores(true);
}

TreeNode* FolderViewController::findStoreNode(const boost::shared_ptr<IAssetStore>& store) const {
    if (!m_rootNode || !store) return nullptr;
    // A linear search over the archive rows, hidden ones included.
    for (TreeNode* node : m_rootNode->allchildren())
        if (StoreOfNode(node) == store) return node;
    return nullptr;
}

void FolderViewController::removeStoreFromFolderView(boost::shared_ptr<IAssetStore> store) {
    if (TreeNode* node = findStoreNode(store)) {
        std::unique_ptr<TreeNode> removed;
        changeTree([&] {
            // The subtree's expanded rows are forgotten before its nodes go, so m_expandedNodes
            // never keeps a pointer to a freed node.
            ForEachNode(node, [this](TreeNode* gone) { m_expandedNodes.erase(gone); });
            // Kept in removed until the end of this block, so the nodes are freed only after the
            // reset has ended and the delegate has been told.
            removed = m_rootNode->removeChild(node);
        });
        updateAllItemStatusForContainerClass(FolderTypeStoreRoot);
        if (m_storeViewDelegate) m_storeViewDelegate->removedStoreFromView(store);
    }
    // Runs whether or not the store was found.
    setHasOpenedStores(m_rootNode && m_rootNode->numberOfChildren() > 0);
}

void FolderViewController::removeAllStores() {
    if (!m_rootNode) return;
    for (TreeNode* node : m_rootNode->children()) removeStoreFromFolderView(StoreOfNode(node));
}

void FolderViewController::setSelectedForTreeNode(TreeNode* node, bool value, int folderType, bool includeChildren) {
    // A null node means the whole tree; the root has no data and only passes the call on.
    if (!node) node = m_rootNode.get();
    if (!node) return;
    const std::shared_ptr<ITreeNodeData>& data = node->nodeData();
    if (data && (folderType == kEveryFolderType || data->folderType() == folderType)) data->setIsSelected(value);
    if (!includeChildren) return;
    // Hidden nodes and everything below them keep their check state.
    for (TreeNode* child : node->liveChildren()) setSelectedForTreeNode(child, value, folderType, true);
}

// Example for mail: a ticked mail folder gives All, a mail subfolder that is unticked answers
// None, so the result is Mixed; a contacts subfolder answers NoFolders and is skipped. The first
// Mixed found returns at once.
int FolderViewController::getSelectedForTreeNode(TreeNode* node, int folderType) const {
    if (!node) node = m_rootNode.get();
    if (!node) return KindFilterNoFolders;
    const std::shared_ptr<ITreeNodeData>& data = node->nodeData();
    int value = KindFilterNoFolders;
    if (data && data->folderType() == folderType) value = data->isSelected() ? KindFilterAll : KindFilterNone;
    for (TreeNode* child : node->liveChildren()) {
        const int result = getSelectedForTreeNode(child, folderType);
        if (result == KindFilterMixed) return KindFilterMixed;
        if (result == KindFilterNoFolders) continue;
        if (value == KindFilterNoFolders)
            value = result;
        else if (value != result)
            return KindFilterMixed;
    }
    return value;
}

void FolderViewController::updateAllItemStatusForContainerClass(int folderType) {
    // While set, setKindFilter and the other setters only record and signal values; they do not
    // tick folders or rebuild rows.
    m_isSelfUpdating = true;
    // One walk for all five filters rather than one each: the tree may hold
    // a hundred thousand folders, and every load and click asks.
    KindTicks ticks[KindFilterCount];
    CollectKindTicks(m_rootNode.get(), ticks);
    for (int filter = 0; filter < KindFilterCount; ++filter) {
        const bool concerned = folderType == FolderTypeGeneric || folderType == FolderTypeGroup ||
                               folderType == FolderTypeStoreRoot || folderType == FolderTypeOfKindFilter(filter);
        if (!concerned) continue;
        const int value = ticks[filter].state();
        setKindFilter(filter, value);
        // A filter's flag follows whether any live folder of its kind exists.
        setHasKindFolders(filter, value != KindFilterNoFolders);
    }
    updateHasSelectedFolders();
    m_isSelfUpdating = false;
}

void FolderViewController::updateHasSelectedFolders() {
    bool has = false;
    for (int filter = 0; filter < KindFilterCount; ++filter)
        if (m_hasKindFolders[filter] && m_kindFilters[filter] != KindFilterNone) has = true;
    if (has == m_hasSelectedFolders) return;
    m_hasSelectedFolders = has;
    Q_EMIT hasSelectedFoldersChanged(has);
}

void FolderViewController::getSelectedItems(TreeNode* node, SelectedItemList& items) const {
    if (!node) node = m_rootNode.get();
    if (!node) return;
    const std::shared_ptr<ITreeNodeData>& data = node->nodeData();
    // An archive's root folder is never listed; with empty folders hidden only a count of exactly
    // 0 excludes a folder, so an uncounted one (negative count) is listed.
    if (data && data->isSelected() && data->folderType() != FolderTypeStoreRoot &&
        !(m_ignoreEmptyFolders && data->contentCount() == 0))
        items.append(data);
    for (TreeNode* child : node->liveChildren()) getSelectedItems(child, items);
}

// The argument is not used; the whole tree is always walked from the root.
void FolderViewController::updateEmptyFolderStatus(TreeNode*) {
    if (!m_rootNode) return;
    if (m_ignoreEmptyFolders)
        markEmptyChidrenForTreeNode(m_rootNode.get());
    else
        unMarkEmptyChidrenForTreeNode(m_rootNode.get());
}

// Children are marked before their parent and hidden children are visited too, so a folder that
// now holds items is shown again. Example: a folder counting 0 with one subfolder counting 3 stays
// live; if the subfolder also counts 0, both are hidden.
bool FolderViewController::markEmptyChidrenForTreeNode(TreeNode* node) {
    bool holdsItems = false;
    for (TreeNode* child : node->allchildren())
        if (markEmptyChidrenForTreeNode(child)) holdsItems = true;
    // A folder not counted yet may hold items: it stays, or its items would
    // silently be left out of the conversion.
    const std::shared_ptr<ITreeNodeData>& data = node->nodeData();
    if (data && data->contentCount() != 0) holdsItems = true;
    node->setIsLive(holdsItems);
    return holdsItems;
}

void FolderViewController::unMarkEmptyChidrenForTreeNode(TreeNode* node) {
    node->setIsLive(true);
    for (TreeNode* child : node->allchildren()) unMarkEmptyChidrenForTreeNode(child);
}

QPixmap FolderViewController::getIconRepForFolder(int folderType, int storeType) const {
    if (!m_storeViewDelegate) return QPixmap();
    // The larger size applies only while header rows are shown, and only to an archive's root.
    const int side = folderType == FolderTypeStoreRoot && m_showHeaderRows ? 24 : 18;
    return ImageNamed(m_storeViewDelegate->getFolderIconNameForFolderType(folderType, storeType), QSize(side, side));
}

QPixmap FolderViewController::iconForNode(TreeNode* node) const {
    const std::shared_ptr<ITreeNodeData>& data = node->nodeData();
    if (!data) return QPixmap();
    // The image is made on the first request and kept in the node's data; a null result is asked
    // for again on the next call.
    if (data->iconRep().isNull()) {
        boost::shared_ptr<IAssetStore> store = StoreOfNode(node);
        // A node without a store asks with store type 0.
        data->setIconRep(getIconRepForFolder(data->folderType(), store ? store->GetStoreType() : 0));
    }
    return data->iconRep();
}

bool FolderViewController::isHeaderRow(const TreeNode* node) const {
    return m_showHeaderRows && node && node->nodeData() && node->nodeData()->folderType() == FolderTypeStoreRoot;
}

// Reaches the view through SizeHintRole.
int FolderViewController::rowHeight(const TreeNode* node) const { return isHeaderRow(node) ? 36 : 22; }

QString FolderViewController::toolTipForNode(const TreeNode* node) const {
    if (isHeaderRow(node))
        return m_storeViewDelegate ? m_storeViewDelegate->getTooltipForStore(StoreOfNode(node)) : QString();
    // A row with child rows gets the hint about excluding subfolders.
    if (node && node->numberOfChildren() > 0) return QLatin1String(kSubfolderToolTip);
    return QString();
}

void FolderViewController::checkBoxClicked(TreeNode* node, bool value, bool optionHeld) {
    if (!node || !node->nodeData()) return;
    if (isHeaderRow(node)) {
        // The header row's box is its close box.
        node->nodeData()->setIsSelected(value);
        // Unticking the close box removes the archive, and the removal frees node, so nothing may
        // touch it afterwards.
        if (!value) removeStoreFromFolderView(StoreOfNode(node));
        return;
    }
    // With optionHeld, includeChildren is false and only this node changes.
    setSelectedForTreeNode(node, value, kEveryFolderType, !optionHeld);
    // A click that reaches the subfolders changes folders of every kind below
    // it, so every filter is recomputed, not only the clicked folder's.
    updateAllItemStatusForContainerClass(optionHeld ? node->nodeData()->folderType() : FolderTypeStoreRoot);
    updateDisplay();
}

void FolderViewController::setIgnoreEmptyFolders(bool ignore) {
    if (ignore == m_ignoreEmptyFolders) return;
    m_ignoreEmptyFolders = ignore;
    // The signal goes out even while self-updating; only the rebuild is skipped then.
    Q_EMIT ignoreEmptyFoldersChanged(ignore);
    if (m_isSelfUpdating) return;
    // Nodes appear or vanish, so the change runs inside a reset.
    changeTree([this] { updateEmptyFolderStatus(m_rootNode.get()); });
    updateHasSelectedFolders();
}

void FolderViewController::setShowHeaderRows(bool show) {
    if (show == m_showHeaderRows) return;
    m_showHeaderRows = show;
    Q_EMIT showHeaderRowsChanged(show);
    if (m_isSelfUpdating) return;
    // Row heights and the header role depend on this flag, so the rows are rebuilt for the view to
    // ask again.
    invalidateView();
    updateHasSelectedFolders();
}

void FolderViewController::setKindFilter(int filter, int value) {
    // An out-of-range filter is ignored.
    if (filter < 0 || filter >= KindFilterCount) return;
    const int old = m_kindFilters[filter];
    if (value == old) return;
    m_kindFilters[filter] = value;
    Q_EMIT kindFilterChanged(filter, value);
    if (m_isSelfUpdating) return;
    if (value == KindFilterMixed) {
        // The user clicked the box into the mixed state, which means nothing
        // to apply: once this change is through, select all when none was
        // selected, else none.
        const int packed = (filter << 8) + (old & 255);
        // Deferred to a later turn of the UI thread so the mixed value set now is through before
        // the reset sets a new one.
        PerformOnMainThread(
            this, [this, packed] { resetCB(packed); }, false);
    } else {
        // None unticks every live folder of the kind; any other value ticks them.
        setSelectedForTreeNode(m_rootNode.get(), value != KindFilterNone, FolderTypeOfKindFilter(filter), true);
    }
    invalidateView();
    updateHasSelectedFolders();
}

void FolderViewController::resetCB(int packed) {
    // Example: 512 is filter 2 with old None, so it becomes All; 513 (old All) becomes None. An
    // old NoFolders (-2) leaves 254 in the low byte and also gives None.
    const int filter = (packed >> 8) & 255;
    if (filter >= KindFilterCount) return;
    setKindFilter(filter, (packed & 255) == 0 ? KindFilterAll : KindFilterNone);
}

void FolderViewController::setHasOpenedStores(bool has) {
    if (has == m_hasOpenedStores) return;
    m_hasOpenedStores = has;
    Q_EMIT hasOpenedStoresChanged(has);
}

void FolderViewController::setHasKindFolders(int filter, bool has) {
    // The signal goes out only on a real change.
    if (has == m_hasKindFolders[filter]) return;
    m_hasKindFolders[filter] = has;
    Q_EMIT hasFoldersOfKindChanged(filter, has);
}
