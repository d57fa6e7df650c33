#pragma once
// CTreePropSheet: a property sheet whose pages are picked from a tree of page
// names ("PageTree") on the left instead of a row of tabs. The page area is a
// frame with a caption band; under the tree a header band names the device
// kind; beside it a progress bar is driven by worker threads through the
// sheet's ProgressRequestBlock (see config/core/progress_block.h).
//
// Pages are added with AddPage (not owned); the tree is arranged by the
// page-tree table of the connected model (config/core/page_tree.h). A page's
// controls are built the first time it is shown.
#include <QDialog>
#include <QImage>
#include <QMargins>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "config/core/page_tree.h"
#include "config/core/progress_block.h"

class CPropertyPage;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

// The page frame's interface: caption band and message of an empty page.
class SheetPageFrame {
public:
    virtual ~SheetPageFrame() = default;
    virtual bool CreateFrameWindow(QWidget* parent, const QRect& rect, int id) = 0;
    virtual QWidget* FrameWindow() = 0;
    virtual void EnableCaption(bool enable);
    virtual void SetCaptionBandHeight(int height);
    virtual void SetCaptionText(const QString& text, const QImage& icon = QImage());
    virtual void SetMessage(const QString& text);
    virtual void SetMessageFormat(unsigned format);
    virtual QRect MessageRect() const;
    virtual QRect CaptionRect() const;

    bool IsCaptionEnabled() const { return m_captionEnabled; }
    int CaptionBandHeight() const { return m_bandHeight; }
    QString CaptionText() const { return m_captionText; }
    QString Message() const { return m_message; }
    unsigned MessageFormat() const { return m_messageFormat; }

protected:
    void invalidate(const QRect& area);
    QRect clientRect() const;
    bool m_captionEnabled = false;
    int m_bandHeight = 0;
    QString m_captionText;
    QImage m_captionIcon;
    QString m_message;
    unsigned m_messageFormat = 0x825;  // centred, single line, no prefix
};

// The frame the sheet creates: caption band with a gradient, then the page area.
class CaptionPageFrame : public QWidget, public SheetPageFrame {
    Q_OBJECT
public:
    CaptionPageFrame();
    bool CreateFrameWindow(QWidget* parent, const QRect& rect, int id) override;
    QWidget* FrameWindow() override { return this; }
    void SetCaptionText(const QString& text, const QImage& icon = QImage()) override;

protected:
    void paintEvent(QPaintEvent*) override;
};

class CTreePropSheet : public QDialog {
    Q_OBJECT
public:
    CTreePropSheet(const QString& caption, QWidget* parent, int firstPage);
    ~CTreePropSheet() override;

    // Adds a page (the caller keeps ownership); the tree is rebuilt once the
    // window is set up.
    void AddPage(CPropertyPage* page);
    void RemovePage(CPropertyPage* page);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const;
    int GetPageIndex(const CPropertyPage* page) const;
    CPropertyPage* GetActivePage() const { return GetPage(m_active); }
    int GetActiveIndex() const { return m_active; }
    // Leaves the current page (it may refuse), builds the new one when it is
    // shown for the first time and shows it. False when refused.
    bool SetActivePage(int index);
    bool SetActivePage(CPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }

    // Builds the window once (tree, frame, progress thread) and shows it.
    bool Create();
    bool IsCreated() const { return m_created; }

    // Keyboard navigation (Ctrl+Tab, Ctrl+Shift+Tab).
    void GoNextPage();
    void GoPreviousPage();

    // ---- options (only before Create)
    bool SetTreeMode(bool treeMode, bool pageCaption = false, bool treeImages = false);
    bool SetTreePaneWidth(int width);
    void SetEmptyText(const QString& text) { m_strEmptyText = text; }
    QTreeWidget* GetTree() const { return m_pTree; }

    // ---- progress bar (state as the progress thread left it)
    const std::shared_ptr<ProgressRequestBlock>& ProgressBlock() const { return m_progress.Block(); }
    int ProgressRange() const { return m_progress.Range(); }
    int ProgressPosition() const { return m_progress.Position(); }
    bool ProgressShown() const { return m_progress.Shown(); }
    // Ends the progress thread (also done by the destructor); true when it ended in time.
    bool StopProgressThread();

    // ---- read by tests
    QRect HeaderRect() const { return m_rcHeader; }
    QRect ProgressRect() const { return m_rcProgress; }
    QString HeaderText() const;
    QString FrameCaption() const;
    SheetPageFrame* PageFrame() const { return m_pPageFrame; }
    // The tree as "name(child,child)" lines in depth-first order.
    QStringList TreeOutline() const;
    QString SelectedTreeText() const;
    // The desktop work area the sheet is placed in (the main window's
    // screen's available area); a test sets its own (nullptr: the screen's).
    static void SetWorkAreaSource(std::function<QRect()> source);

protected:
    // The set-up of the window; subclasses run it first.
    virtual bool OnInitDialog();
    virtual QString MakeEmptyPageText(const QString& pattern, const QString& caption);
    virtual QTreeWidget* CreateTreeObject();
    virtual SheetPageFrame* CreateFrameObject();

    void RebuildTree();
    void SyncTreeToTab();
    void RefreshFrameCaption();
    bool DeactivateCurrentPage();
    // The area where the pages sit (client coordinates).
    QRect PageArea() const;
    // Takes every page out of the sheet (a subclass owning its pages as
    // members calls this from its destructor, before they go).
    void DetachAllPages();

    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    QRect m_rcProgress, m_rcHeader, m_rcSheet, m_rcMain;
    bool m_bTreeMode = true;
    QTreeWidget* m_pTree = nullptr;
    SheetPageFrame* m_pPageFrame = nullptr;
    bool m_bInSelChanging = false;
    bool m_bPageCaption = true;
    bool m_bTreeImages = false;
    QString m_strEmptyText;
    int m_nTreeWidth = 150;

private:
    void onTreeSelection(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void paintProgress(class QPainter& p);
    QTreeWidgetItem* InsertPathItem(const QString& path, QTreeWidgetItem* parent);
    QTreeWidgetItem* FindPageItem(int index) const;
    void selectItem(QTreeWidgetItem* item);
    static QRect WorkAreaOf(const QWidget* main);
    // The window frame's edges around the client area once the window
    // system has framed the window (else none).
    QMargins KnownFrameMargins() const;
    // Places the sheet's whole window (its client area grown by `frame`)
    // beside the main window as it stood when the sheet was set up, in the
    // work area of then; the main window moves where the placement says.
    void placeBesideMain(const QMargins& frame);
    // Once the window's own frame is known: placed again with it.
    void placeOnceFrameKnown();

    std::vector<CPropertyPage*> m_pages;
    int m_active = -1;
    int m_firstPage = 0;
    bool m_created = false;
    bool m_bPlacePending = false;  // placed with a frame not yet its own
    QRect m_rcMainBefore, m_rcPlacedIn;  // the main window and work area the sheet was placed by
    // The frame the window system last gave a sheet: the best guess for the
    // next sheet's frame before it is mapped.
    static QMargins s_lastFrameMargins;
    QStackedWidget* m_pStack = nullptr;
    QWidget* m_pEmpty = nullptr;
    const PageTreeEntry* m_pTable = nullptr;
    int m_tableCount = 0;
    std::vector<QTreeWidgetItem*> m_rowItems;  // tree item of each table row
    ProgressBarThread m_progress;
};
