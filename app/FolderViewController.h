#pragma once
// The folder tree: every opened archive as a header row with its folders
// below, each folder with a check box. Five tri-state kind filters select or
// deselect every folder of a kind at once and show whether all, none or some
// are selected; empty folders can be hidden; a Ctrl-click (or Alt-click)
// changes one folder without its subfolders; a header row's close box removes its archive. What
// is ticked is what gets converted. UI thread only.
#include <QObject>
#include <QPixmap>
#include <functional>
#include <memory>
#include <set>

#include <boost/shared_ptr.hpp>

#include "AppStateData.h"
#include "TreeNode.h"
#include "assets/IAssetStore.h"
#include "assets/ICancelable.h"

class FolderTreeModel;
class FolderOutlineView;
class IStoreViewDelegate;

// Tri-state values of the kind filters.
enum KindFilterState {
    KindFilterNoFolders = -2,  // the tree has no folder of the kind
    KindFilterMixed = -1,
    KindFilterNone = 0,
    KindFilterAll = 1,
};

// The kind filters; the numbers are those of the mixed-state reset.
enum KindFilter {
    EmailsFilter = 0,     // folder type 4
    ContactsFilter = 1,   // folder type 2
    CalendarsFilter = 2,  // folder type 1
    TasksFilter = 3,      // folder type 6
    NotesFilter = 4,      // folder type 5
    KindFilterCount = 5,
};
int FolderTypeOfKindFilter(int filter);

// Whether a click (or Space) with these keys held ticks the folder alone,
// without its subfolders: Ctrl, this platform's usual modifier, or Alt where
// the window manager lets an Alt-click through.
bool TicksFolderAlone(Qt::KeyboardModifiers modifiers);

class FolderViewController : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        bool ignoreEmptyFolders READ ignoreEmptyFolders WRITE setIgnoreEmptyFolders NOTIFY ignoreEmptyFoldersChanged)
    Q_PROPERTY(bool showHeaderRows READ showHeaderRows WRITE setShowHeaderRows NOTIFY showHeaderRowsChanged)
    Q_PROPERTY(bool hasOpenedStores READ hasOpenedStores NOTIFY hasOpenedStoresChanged)
    Q_PROPERTY(bool hasSelectedFolders READ hasSelectedFolders NOTIFY hasSelectedFoldersChanged)

public:
    explicit FolderViewController(QObject* parent);
    ~FolderViewController() override;

    // The outlets.
    void setFolderView(FolderOutlineView* view);
    FolderOutlineView* folderView() const { return m_folderView; }
    void setStoreViewDelegate(IStoreViewDelegate* delegate) { m_storeViewDelegate = delegate; }
    IStoreViewDelegate* storeViewDelegate() const { return m_storeViewDelegate; }
    FolderTreeModel* model() const { return m_model; }

    // Null until the first archive is added; its children are the archives'
    // root nodes in loading order.
    TreeNode* rootNode() const { return m_rootNode.get(); }

    // The rows of the store: its root folder's node with a node for every
    // folder below it, each ticked. It asks the engine about every folder and
    // touches nothing of the window, so a loading job makes it on its own
    // thread and the window keeps answering meanwhile. Null when the store
    // has no root folder, or when cancel is set before every folder has its
    // node.
    static std::unique_ptr<TreeNode> makeStoreNode(
        const boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetStore>& store,
        const boost::shared_ptr<KorvaneMIMEEngineCommon::ICancelable>& cancel);
    // Appends the store's folders below a new archive row, every folder
    // ticked and every row expanded.
    void addStoreToFolderView(boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetStore> store);
    // The same with the store's rows made already (makeStoreNode).
    void addStoreNodeToFolderView(std::unique_ptr<TreeNode> storeNode);
    // Drops the store's rows and tells the delegate, which closes the store.
    void removeStoreFromFolderView(boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetStore> store);
    void removeAllStores();

    // Rebuilds the rows from the tree (expanded rows stay expanded) / repaints them.
    void invalidateView() { changeTree(std::function<void()>()); }
    void updateDisplay();

    // Sets the check box of the node (null: the root) when type is 7 (every
    // type) or the node's type, and with includeChildren of every live node below.
    void setSelectedForTreeNode(TreeNode* node, bool value, int folderType, bool includeChildren);
    // The tri-state of the subtree for the folder type (KindFilterState).
    int getSelectedForTreeNode(TreeNode* node, int folderType) const;
    // Recomputes the filters concerned by a change of a folder of that type
    // (7, 8 or 9: all five), their has-folders flags and hasSelectedFolders.
    void updateAllItemStatusForContainerClass(int folderType);
    void updateHasSelectedFolders();

    // The ticked folders' data below node (null: the root), in tree order,
    // never an archive root; with empty folders hidden, none whose count is 0.
    void getSelectedItems(TreeNode* node, SelectedItemList& items) const;

    void updateEmptyFolderStatus(TreeNode* node);
    // Hides what holds nothing: a node stays live when its folder holds
    // items, or has not been counted, or has a live node below it.
    bool markEmptyChidrenForTreeNode(TreeNode* node);
    void unMarkEmptyChidrenForTreeNode(TreeNode* node);

    // The delegate's image for the folder, 24 points for an archive header
    // row and 18 otherwise; null when there is no such image.
    QPixmap getIconRepForFolder(int folderType, int storeType) const;

    // What a click on a row's check box (or close box) asks: value is the new
    // state; with optionHeld only this folder changes, not its subfolders.
    void checkBoxClicked(TreeNode* node, bool value, bool optionHeld);
    bool isHeaderRow(const TreeNode* node) const;
    int rowHeight(const TreeNode* node) const;
    QString toolTipForNode(const TreeNode* node) const;
    // The node's icon, made on first use and kept.
    QPixmap iconForNode(TreeNode* node) const;

    bool ignoreEmptyFolders() const { return m_ignoreEmptyFolders; }
    void setIgnoreEmptyFolders(bool ignore);
    bool showHeaderRows() const { return m_showHeaderRows; }
    void setShowHeaderRows(bool show);
    // The filter's tri-state; setting it applies it to the tree (a mixed
    // value set by the user selects all when none was selected, else none).
    int kindFilter(int filter) const { return m_kindFilters[filter]; }
    void setKindFilter(int filter, int value);
    bool hasFoldersOfKind(int filter) const { return m_hasKindFolders[filter]; }
    bool hasOpenedStores() const { return m_hasOpenedStores; }
    bool hasSelectedFolders() const { return m_hasSelectedFolders; }

Q_SIGNALS:
    void ignoreEmptyFoldersChanged(bool ignore);
    void showHeaderRowsChanged(bool show);
    void kindFilterChanged(int filter, int value);
    void hasFoldersOfKindChanged(int filter, bool has);
    void hasOpenedStoresChanged(bool has);
    void hasSelectedFoldersChanged(bool has);

private:
    // Every change of which rows exist (nodes added, removed, hidden or shown)
    // runs inside this, so the view never sees a half-changed tree.
    void changeTree(const std::function<void()>& change);
    void expandAllRows();
    TreeNode* findStoreNode(const boost::shared_ptr<KorvaneMIMEEngineCommon::IAssetStore>& store) const;
    void showAddedRows();
    void resetCB(int packed);
    void setHasOpenedStores(bool has);
    void setHasKindFolders(int filter, bool has);

    std::unique_ptr<TreeNode> m_rootNode;
    // The expanded rows, kept here because a rebuild of the rows forgets them;
    // only rows with rows below them, as no other row can be expanded.
    std::set<const TreeNode*> m_expandedNodes;
    FolderTreeModel* m_model;
    FolderOutlineView* m_folderView = nullptr;
    IStoreViewDelegate* m_storeViewDelegate = nullptr;
    bool m_isSelfUpdating = false;
    bool m_ignoreEmptyFolders = false;
    bool m_showHeaderRows = false;
    int m_kindFilters[KindFilterCount];
    bool m_hasKindFolders[KindFilterCount];
    bool m_hasOpenedStores = false;
    bool m_hasSelectedFolders = false;
};
