/*
 * Implements a property sheet that shows its pages either as a plain stack or, in tree mode, with
 * a tree pane listing the pages, a captioned page frame holding them, a header band and a progress
 * bar. Pages may be added before or after creation; Create runs OnInitDialog, which builds the
 * widgets. Every page switch goes through SetActivePage, which consults the current page's
 * OnKillActive and the new page's OnSetActive. The tree selection and the active page are kept in
 * step under the m_bInSelChanging guard, so neither change re-enters the other. Placement beside
 * the main window uses the frame margins last seen, then runs once more when the window manager
 * reports this window's own frame.
 */
#include "config/tree_prop_sheet.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <functional>

#include "config/property_page.h"
#include "kernel/app_globals.h"

namespace {
constexpr int kTreeId = 0x7EEE;
constexpr int kFrameId = 0xFFFF;
// The page area of the sheet before the tree pane is added (template pixels).
constexpr int kPageWidth = 430;
constexpr int kPageHeight = 340;
constexpr int kMargin = 7;
constexpr int kButtonRow = 30;  // the sheet's own button row (hidden in tree mode)
constexpr int kBottomBand = 80;

// Registered once, on first use, because the static local is initialised a single time. The
// progress callback posts events of this type so that repainting happens on the GUI thread.
QEvent::Type ProgressEventType()
{
    static const int type = QEvent::registerEventType();
    return static_cast<QEvent::Type>(type);
}

// Without the application globals the scale falls back to 1.0, so the template sizes are used
// unscaled.
float UiScale() { return g_lpApp ? g_lpApp->fl_UIScale : 1.0f; }
std::string Model() { return g_lpApp ? g_lpApp->str_ProductID.Get() : std::string(); }
}  // namespace

// ============================================================ SheetPageFrame
QRect SheetPageFrame::clientRect() const
{
    // FrameWindow is not const, hence the cast; without a frame window the rectangle is empty.
    auto* self = const_cast<SheetPageFrame*>(this);
    QWidget* w = self->FrameWindow();
    return w ? w->rect() : QRect();
}

void SheetPageFrame::invalidate(const QRect& area)
{
    if (QWidget* w = FrameWindow()) w->update(area);
}

void SheetPageFrame::EnableCaption(bool enable)
{
    m_captionEnabled = enable;
    invalidate(clientRect());
}

void SheetPageFrame::SetCaptionBandHeight(int height)
{
    // Negative heights are clamped to 0. The whole client area is repainted because both the
    // caption and the message rectangles move with the band.
    m_bandHeight = std::max(0, height);
    invalidate(clientRect());
}

void SheetPageFrame::SetCaptionText(const QString& text, const QImage& icon)
{
    m_captionText = text;
    m_captionIcon = icon;
    // Only the caption band is repainted, since the message area does not depend on the caption
    // text or icon.
    invalidate(CaptionRect());
}

void SheetPageFrame::SetMessage(const QString& text)
{
    m_message = text;
    invalidate(MessageRect());
}

void SheetPageFrame::SetMessageFormat(unsigned format)
{
    m_messageFormat = format;
    invalidate(MessageRect());
}

QRect SheetPageFrame::CaptionRect() const
{
    QRect r = clientRect();
    r.setHeight(m_captionEnabled ? m_bandHeight : 0);
    return r;
}

// Starts one pixel below the band when the caption is enabled, and covers the whole client
// otherwise. Example: a 21-pixel band on a frame whose top is 0 gives a message area starting at
// 22.
QRect SheetPageFrame::MessageRect() const
{
    QRect r = clientRect();
    if (m_captionEnabled) r.setTop(r.top() + m_bandHeight + 1);
    return r;
}

// ============================================================ CaptionPageFrame
CaptionPageFrame::CaptionPageFrame() : QWidget(nullptr) { setWindowTitle(QStringLiteral("Page Frame")); }

bool CaptionPageFrame::CreateFrameWindow(QWidget* parent, const QRect& rect, int id)
{
    setParent(parent);
    setObjectName(QStringLiteral("PageFrame%1").arg(id));
    setGeometry(rect);
    setAutoFillBackground(true);
    show();
    return true;
}

void CaptionPageFrame::SetCaptionText(const QString& text, const QImage& icon)
{
    SheetPageFrame::SetCaptionText(text, icon.isNull() ? QImage() : icon);
}

// The gradient is one vertical line per pixel column, with each channel stepped linearly from
// start to end. Example: a band spanning columns 0 to 429 steps each channel by (end - start) /
// 429, so the last column reaches the end colour. The span is at least 1, so a band one pixel wide
// cannot divide by zero.
void CaptionPageFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (m_captionEnabled && m_bandHeight > 0) {
        const QRect r = CaptionRect();
        // Gradient from the inactive-caption colour to the frame's face colour.
        const QColor start = palette().color(QPalette::Inactive, QPalette::Highlight);
        const QColor end = palette().color(QPalette::Window);
        const int span = std::max(1, r.right() - r.left());
        double cr = start.red(), cg = start.green(), cb = start.blue();
        const double dr = double(end.red() - start.red()) / span;
        const double dg = double(end.green() - start.green()) / span;
        const double db = double(end.blue() - start.blue()) / span;
        for (int x = r.left(); x <= r.right(); ++x) {
            p.setPen(QColor(int(cr), int(cg), int(cb)));
            p.drawLine(x, r.top(), x, r.bottom());
            cr += dr;
            cg += dg;
            cb += db;
        }
        QRect text = r;
        // The icon sits 3 pixels from the left, centred vertically. The text starts after the icon
        // plus 3, then 2 more pixels, and is elided at the right to fit.
        if (!m_captionIcon.isNull()) {
            p.drawImage(QPoint(3, r.top() + (r.height() - m_captionIcon.height()) / 2), m_captionIcon);
            text.setLeft(text.left() + m_captionIcon.width() + 3);
        }
        text.setLeft(text.left() + 2);
        p.setPen(palette().color(QPalette::HighlightedText));
        const QString shown = fontMetrics().elidedText(m_captionText, Qt::ElideRight, text.width());
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
    if (!m_message.isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(MessageRect(), Qt::AlignCenter | Qt::TextSingleLine, m_message);
    }
}

// ============================================================ CTreePropSheet
CTreePropSheet::CTreePropSheet(const QString& caption, QWidget* parent, int firstPage)
    : QDialog(parent), m_firstPage(firstPage)
{
    setWindowTitle(caption);
    setModal(false);
}

// The progress thread is stopped first, so its callback no longer posts events to this sheet. The
// pages are then unparented, so QObject child deletion never deletes them: the sheet holds them
// but does not own them.
CTreePropSheet::~CTreePropSheet()
{
    StopProgressThread();
    DetachAllPages();
}

void CTreePropSheet::DetachAllPages()
{
    for (CPropertyPage* page : m_pages) {
        if (page->parentWidget()) page->setParent(nullptr);
        page->m_sheet = nullptr;
    }
    m_pages.clear();
    m_active = -1;
    if (m_pTree) {
        // Clearing with signals blocked keeps currentItemChanged from reaching onTreeSelection
        // while the page list is already empty.
        const QSignalBlocker block(m_pTree);
        m_pTree->clear();
    }
    m_rowItems.clear();
}

bool CTreePropSheet::StopProgressThread() { return m_progress.Stop(30); }

void CTreePropSheet::AddPage(CPropertyPage* page)
{
    // Null and duplicate pages are ignored. Before creation the page is only queued, and
    // OnInitDialog adds it to the stack. After creation in tree mode the tree is rebuilt and the
    // selection is set again.
    if (!page || GetPageIndex(page) >= 0) return;
    m_pages.push_back(page);
    page->m_sheet = this;
    if (m_pStack) m_pStack->addWidget(page);
    if (m_created && m_bTreeMode) {
        RebuildTree();
        SyncTreeToTab();
    }
}

void CTreePropSheet::RemovePage(CPropertyPage* page)
{
    const int index = GetPageIndex(page);
    if (index < 0) return;
    // Keeps m_active on the same page. Removing the active page leaves none active, and removing
    // an earlier page shifts the index down. Example: with page 3 active, removing page 1 leaves
    // m_active at 2.
    if (index == m_active) {
        page->hide();
        m_active = -1;
    } else if (index < m_active) {
        --m_active;
    }
    m_pages.erase(m_pages.begin() + index);
    if (m_pStack) m_pStack->removeWidget(page);
    page->setParent(nullptr);
    page->m_sheet = nullptr;
    if (m_created && m_bTreeMode) {
        RebuildTree();
        SyncTreeToTab();
    }
}

CPropertyPage* CTreePropSheet::GetPage(int index) const
{
    return (index >= 0 && index < GetPageCount()) ? m_pages[size_t(index)] : nullptr;
}

int CTreePropSheet::GetPageIndex(const CPropertyPage* page) const
{
    auto it = std::find(m_pages.begin(), m_pages.end(), page);
    return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

bool CTreePropSheet::SetActivePage(int index)
{
    CPropertyPage* page = GetPage(index);
    if (!page) return false;
    // Reselecting the active page succeeds without calling either page's hooks.
    if (index == m_active) return true;
    CPropertyPage* current = GetActivePage();
    // Only a page that was shown is asked to let go. If it refuses, the current page stays.
    if (current && current->WasShown() && !current->OnKillActive()) return false;
    // The page's controls are created before OnSetActive runs, so that hook can work on them. If
    // OnSetActive refuses, m_active is left unchanged.
    page->EnsureCreated();
    if (!page->OnSetActive()) return false;
    m_active = index;
    if (m_pStack) m_pStack->setCurrentWidget(page);
    page->show();
    if (m_created && m_bTreeMode) {
        SyncTreeToTab();
        RefreshFrameCaption();
    }
    return true;
}

// Used when a tree item with no page is chosen. The blank widget is shown and m_active becomes -1,
// so RefreshFrameCaption then shows the empty-page message. Succeeds at once when no visible page
// is active.
bool CTreePropSheet::DeactivateCurrentPage()
{
    CPropertyPage* current = GetActivePage();
    if (!current || !current->isVisible()) return true;
    if (current->WasShown() && !current->OnKillActive()) return false;
    if (m_pStack && m_pEmpty) m_pStack->setCurrentWidget(m_pEmpty);
    m_active = -1;
    return true;
}

bool CTreePropSheet::SetTreeMode(bool treeMode, bool pageCaption, bool treeImages)
{
    // The layout is fixed in OnInitDialog, so after creation these settings are refused and false
    // is returned.
    if (m_created) return false;
    m_bTreeMode = treeMode;
    m_bPageCaption = pageCaption;
    m_bTreeImages = treeImages;
    return true;
}

bool CTreePropSheet::SetTreePaneWidth(int width)
{
    if (m_created) return false;
    m_nTreeWidth = width;
    return true;
}

QString CTreePropSheet::MakeEmptyPageText(const QString& pattern, const QString& caption)
{
    // Puts the caption in place of %1 when the pattern has it, and otherwise returns the pattern
    // unchanged. Example: "Select %1" with "Network" gives "Select Network".
    return pattern.contains(QLatin1String("%1")) ? pattern.arg(caption) : pattern;
}

QTreeWidget* CTreePropSheet::CreateTreeObject() { return new QTreeWidget(); }

SheetPageFrame* CTreePropSheet::CreateFrameObject() { return new CaptionPageFrame(); }

// Returns true at once when already created. The sheet is shown only when OnInitDialog succeeds.
bool CTreePropSheet::Create()
{
    if (m_created) return true;
    if (!OnInitDialog()) return false;
    show();
    return true;
}

QRect CTreePropSheet::PageArea() const
{
    // The page area in the sheet's own coordinates: the message rectangle moved by the frame's
    // position. It is empty when there is no CaptionPageFrame, as in plain mode.
    if (auto* frame = dynamic_cast<CaptionPageFrame*>(m_pPageFrame)) {
        QRect r = m_pPageFrame->MessageRect();
        r.translate(frame->pos());
        return r;
    }
    return QRect();
}

bool CTreePropSheet::OnInitDialog()
{
    // Set first, so SetTreeMode and SetTreePaneWidth refuse from here on, and AddPage rebuilds the
    // tree.
    m_created = true;
    const float s = UiScale();
    // The tab rectangle: where the base sheet would show its tabs and pages.
    const QRect tab(kMargin, kMargin, int(kPageWidth * s), int(kPageHeight * s));
    // Example at scale 1.0: the tab is (7, 7, 430, 340), which gives a width of 444 and a height
    // of 384. Tree mode with a 200-pixel pane then grows this to 644 by 464.
    int width = tab.right() + 1 + kMargin;
    int height = tab.bottom() + 1 + kMargin + kButtonRow;

    m_pStack = new QStackedWidget();
    // The blank widget is the stack's first entry, shown whenever no page is active.
    m_pEmpty = new QWidget();
    m_pStack->addWidget(m_pEmpty);
    for (CPropertyPage* page : m_pages) m_pStack->addWidget(page);

    // Plain mode has only the stack in the tab rectangle: no frame, tree, header or progress
    // thread.
    if (!m_bTreeMode) {
        m_pStack->setParent(this);
        m_pStack->setGeometry(tab);
        m_pStack->show();
        resize(width, height);
        // The first page is clamped into range. With no pages this gives 0, and SetActivePage
        // fails without effect.
        SetActivePage(std::clamp(m_firstPage, 0, std::max(0, GetPageCount() - 1)));
        return true;
    }

    // Page frame over the tab rectangle; the pages sit in its message area.
    m_pPageFrame = CreateFrameObject();
    m_pPageFrame->CreateFrameWindow(this, tab, kFrameId);
    m_pPageFrame->EnableCaption(m_bPageCaption);

    // Grow by the tree pane and the bottom band, then place beside the main window.
    width += m_nTreeWidth;
    height += kBottomBand;
    setFixedSize(width, height);
    // Placement happens only when there is a main window to place against.
    if (QWidget* main = parentWidget()) {
        m_rcMain = main->frameGeometry();
        m_rcPlacedIn = WorkAreaOf(main);
        m_rcMainBefore = m_rcMain;
        // The sheet is placed by its whole window: the title bar and the
        // frame's edges count, so that its bottom edge (with EXIT and APPLY
        // above it) stays above a taskbar at the work area's bottom, and its
        // title bar never goes above the work area. A window manager that
        // frames the window only once it is mapped tells the frame then: the
        // sheet is placed with the frame last seen and placed again once its
        // own is known.
        m_bPlacePending = true;
        // On the first sheet of the process s_lastFrameMargins is still empty, so the frame is
        // counted as zero until placeOnceFrameKnown corrects it.
        placeBesideMain(s_lastFrameMargins);
    }
    // Every child moves right by the tree width.
    m_pPageFrame->FrameWindow()->move(tab.left() + m_nTreeWidth, tab.top());
    // Continuing the 200-pixel example, the tree is (7, 7, 195, 368). The progress bar then spans
    // x 217 to 628 and y 362 to 386, 15 pixels clear of the tree, the tab and the right edge. The
    // header spans x 9 to 199 and y 385 to 423, 10 pixels under the tree and 40 above the bottom.
    const QRect tree(tab.left(), tab.top(), m_nTreeWidth - 5, tab.height() + int(28 * s));
    m_rcProgress = QRect(QPoint(tree.right() + 1 + 15, tab.bottom() + 1 + 15), QPoint(width - 15 - 1, tab.bottom() + 40));
    m_rcHeader = QRect(QPoint(tree.left() + 2, tree.bottom() + 1 + 10), QPoint(tree.right() + 1 - 2 - 1, height - 40 - 1));

    // The caption band is as high as one tab would be.
    const int band = QFontMetrics(font()).height() + 8;
    m_pPageFrame->SetCaptionBandHeight(band);

    // The stack lies in the frame's message area, so the pages sit below the caption band.
    m_pStack->setParent(m_pPageFrame->FrameWindow());
    m_pStack->setGeometry(m_pPageFrame->MessageRect());
    m_pStack->show();

    m_pTree = CreateTreeObject();
    m_pTree->setParent(this);
    m_pTree->setObjectName(QStringLiteral("PageTree"));
    m_pTree->setProperty("controlId", kTreeId);
    m_pTree->setHeaderHidden(true);
    m_pTree->setRootIsDecorated(true);
    m_pTree->setIndentation(12);  // room for the longer page names
    // A name longer than the pane is scrolled to, never cut.
    m_pTree->setTextElideMode(Qt::ElideNone);
    m_pTree->header()->setStretchLastSection(false);
    m_pTree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_pTree->setGeometry(tree);
    m_pTree->show();
    // Every change of the tree's current item, by user or code, reaches onTreeSelection.
    connect(m_pTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* cur, QTreeWidgetItem* prev) { onTreeSelection(cur, prev); });

    // These shortcuts exist only in tree mode; keyPressEvent covers the same keys in plain mode.
    auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
    connect(next, &QShortcut::activated, this, [this] { GoNextPage(); });
    auto* prev = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), this);
    connect(prev, &QShortcut::activated, this, [this] { GoPreviousPage(); });

    // The tree is built before the first page is activated, so SyncTreeToTab can find that page's
    // item.
    RebuildTree();
    SetActivePage(std::clamp(m_firstPage, 0, std::max(0, GetPageCount() - 1)));
    SyncTreeToTab();
    RefreshFrameCaption();

    // The progress thread: it only keeps the bar's state; painting happens here.
    m_progress.Start([this](int) { QCoreApplication::postEvent(this, new QEvent(ProgressEventType())); });
    return true;
}

// Signals are blocked so that rebuilding never switches pages.
void CTreePropSheet::RebuildTree()
{
    if (!m_pTree) return;
    const QSignalBlocker block(m_pTree);
    m_pTree->clear();
    m_pTable = PageTreeTableFor(Model(), &m_tableCount);
    m_rowItems.assign(size_t(m_tableCount), nullptr);
    for (int i = 0; i < GetPageCount(); ++i) {
        const std::string caption = m_pages[size_t(i)]->Caption().toStdString();
        // Each page's caption is looked up in the model's table. The first page not found ends the
        // loop, so it and every later page stay out of the tree.
        const int row = FindPageTreeRow(m_pTable, m_tableCount, caption);
        if (row < 0) break;  // this page and the later ones get no item
        QTreeWidgetItem* parent = nullptr;
        // The parent is the item already made for the table row with the parent's name, the last
        // such row winning. A parent with no item yet gives a top-level entry.
        if (const char* parentName = m_pTable[row].parent) {
            for (int r = 0; r < m_tableCount; ++r)
                if (std::string_view(m_pTable[r].name) == parentName) parent = m_rowItems[size_t(r)];
        }
        QTreeWidgetItem* item = InsertPathItem(m_pages[size_t(i)]->Caption(), parent);
        m_rowItems[size_t(row)] = item;
        // The page index is stored on the item, while intermediate path items keep -1.
        if (item) item->setData(0, Qt::UserRole, i);
    }
    m_pTree->expandAll();
}

// Splits off the path's head and reuses a child with the same text, or creates one marked -1, then
// recurses on the rest. Pages that share leading path parts therefore share those items. The
// deepest item is returned.
QTreeWidgetItem* CTreePropSheet::InsertPathItem(const QString& path, QTreeWidgetItem* parent)
{
    auto [head, rest] = TakePathHead(path.toStdString());
    const QString name = QString::fromStdString(head);
    QTreeWidgetItem* found = nullptr;
    const int count = parent ? parent->childCount() : m_pTree->topLevelItemCount();
    for (int i = 0; i < count && !found; ++i) {
        QTreeWidgetItem* c = parent ? parent->child(i) : m_pTree->topLevelItem(i);
        if (c->text(0) == name) found = c;
    }
    if (!found) {
        found = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_pTree);
        found->setText(0, name);
        found->setData(0, Qt::UserRole, -1);
    }
    if (rest.empty()) return found;
    return InsertPathItem(QString::fromStdString(rest), found);
}

QTreeWidgetItem* CTreePropSheet::FindPageItem(int index) const
{
    // Searches every item for the stored index. Out-of-range indices, -1 included, return null
    // before the search, so group items never match.
    if (!m_pTree || index < 0 || index >= GetPageCount()) return nullptr;
    for (QTreeWidgetItemIterator it(m_pTree); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toInt() == index) return *it;
    return nullptr;
}

void CTreePropSheet::selectItem(QTreeWidgetItem* item)
{
    if (m_pTree && item) m_pTree->setCurrentItem(item);
}

void CTreePropSheet::SyncTreeToTab()
{
    if (!m_pTree) return;
    QTreeWidgetItem* item = FindPageItem(m_active);
    if (!item || m_pTree->currentItem() == item) return;
    // The previous guard value is restored rather than cleared, because this can run inside
    // onTreeSelection while the guard is already set. Setting the guard keeps the selection signal
    // from calling SetActivePage again.
    const bool guard = m_bInSelChanging;
    m_bInSelChanging = true;
    m_pTree->setCurrentItem(item);
    m_bInSelChanging = guard;
}

void CTreePropSheet::onTreeSelection(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
    // During a guarded change, or when the tree has no current item, only the caption is
    // refreshed.
    if (m_bInSelChanging || !current) {
        RefreshFrameCaption();
        return;
    }
    m_bInSelChanging = true;
    const int data = current->data(0, Qt::UserRole).toInt();
    bool ok;
    // An item with no page, such as a group marked -1, only deactivates the current page.
    if (data < 0 || data >= GetPageCount()) ok = DeactivateCurrentPage();
    else ok = SetActivePage(data);
    // When the page switch is refused, the previous item is selected again. That change arrives
    // while the guard is still set, so it only refreshes the caption.
    if (!ok && previous) m_pTree->setCurrentItem(previous);  // the selection does not change
    m_bInSelChanging = false;
    RefreshFrameCaption();
}

void CTreePropSheet::RefreshFrameCaption()
{
    if (!m_pTree || !m_pPageFrame) return;
    const bool pageVisible = GetActivePage() != nullptr;
    QTreeWidgetItem* item = m_pTree->currentItem();
    if (!item) return;
    QString caption = item->text(0);
    // The item text is replaced by the caption of the table row this item was built for, when that
    // row has one.
    for (int r = 0; r < m_tableCount; ++r)
        if (m_rowItems[size_t(r)] == item && m_pTable[r].caption) caption = QString::fromUtf8(m_pTable[r].caption);
    if (!pageVisible) m_pPageFrame->SetMessage(MakeEmptyPageText(m_strEmptyText, caption));
    else m_pPageFrame->SetMessage(QString());
    if (m_pPageFrame->IsCaptionEnabled()) m_pPageFrame->SetCaptionText(caption);
}

void CTreePropSheet::GoNextPage()
{
    if (!m_pTree) {
        // Without a tree the pages cycle by index. Example: with 5 pages, page 4 goes to 0, and -1
        // (none active) also goes to 0.
        if (GetPageCount()) SetActivePage((m_active + 1) % GetPageCount());
        return;
    }
    QTreeWidgetItem* cur = m_pTree->currentItem();
    QTreeWidgetItem* next = nullptr;
    // In tree order, each item comes after its parent and before its next sibling. Past the last
    // item the first top-level item follows, and a group item selected this way deactivates the
    // page.
    if (cur) {
        QTreeWidgetItemIterator it(cur);
        ++it;
        next = *it;
    }
    if (!next) next = m_pTree->topLevelItem(0);
    selectItem(next);
}

void CTreePropSheet::GoPreviousPage()
{
    if (!m_pTree) {
        const int n = GetPageCount();
        // Without a tree, no active page or the first page goes to the last page.
        if (n) SetActivePage(m_active <= 0 ? n - 1 : m_active - 1);
        return;
    }
    QTreeWidgetItem* cur = m_pTree->currentItem();
    QTreeWidgetItem* prev = nullptr;
    if (cur) {
        QTreeWidgetItemIterator it(cur);
        --it;
        prev = *it;
    }
    // Before the first item, wraps to the last item in tree order.
    if (!prev) {
        // The deepest last descendant of the last root item.
        QTreeWidgetItem* last = nullptr;
        for (QTreeWidgetItemIterator it(m_pTree); *it; ++it) last = *it;
        prev = last;
    }
    selectItem(prev);
}

QString CTreePropSheet::HeaderText() const
{
    // Without the application globals the header is built as multi-channel.
    return QString::fromUtf8(SheetHeaderText(Model(), !g_lpApp || g_lpApp->b_MultiCh != 0));
}

QString CTreePropSheet::FrameCaption() const { return m_pPageFrame ? m_pPageFrame->CaptionText() : QString(); }

QString CTreePropSheet::SelectedTreeText() const
{
    return (m_pTree && m_pTree->currentItem()) ? m_pTree->currentItem()->text(0) : QString();
}

// Lists only two levels: "Top(child,child)" or just "Top". Grandchildren are left out.
QStringList CTreePropSheet::TreeOutline() const
{
    QStringList out;
    if (!m_pTree) return out;
    for (int i = 0; i < m_pTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = m_pTree->topLevelItem(i);
        QStringList kids;
        for (int c = 0; c < top->childCount(); ++c) kids << top->child(c)->text(0);
        out << (kids.isEmpty() ? top->text(0) : top->text(0) + "(" + kids.join(",") + ")");
    }
    return out;
}

bool CTreePropSheet::event(QEvent* e)
{
    if (e->type() == ProgressEventType()) {
        // Progress events are consumed here. With the bar shown only its rectangle is repainted,
        // otherwise the whole sheet is.
        if (m_progress.Shown()) update(m_rcProgress);
        else update();
        return true;
    }
    // The dialog handles the event first. While placement is still pending, each of these events
    // tries again, since the point at which the window manager frames the window differs between
    // window managers.
    const bool result = QDialog::event(e);
    if (m_bPlacePending) {
        switch (e->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Paint:
        case QEvent::WindowActivate:
        case QEvent::ActivationChange: placeOnceFrameKnown(); break;
        default: break;
        }
    }
    return result;
}

namespace {
std::function<QRect()> g_sheetWorkAreaSource;
}  // namespace

void CTreePropSheet::SetWorkAreaSource(std::function<QRect()> source) { g_sheetWorkAreaSource = std::move(source); }

QRect CTreePropSheet::WorkAreaOf(const QWidget* main)
{
    // A source set through SetWorkAreaSource takes the place of the screen's available area.
    if (g_sheetWorkAreaSource) return g_sheetWorkAreaSource();
    QScreen* screen = main && main->screen() ? main->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
}

// Shared by every sheet: the frame margins last measured, used for the next sheet's first
// placement.
QMargins CTreePropSheet::s_lastFrameMargins;

QMargins CTreePropSheet::KnownFrameMargins() const
{
    // Only once the window exists: asking for it earlier would create the
    // native window, after which a move places the client area, not the frame.
    if (!testAttribute(Qt::WA_WState_Created)) return QMargins();
    // The margins are the difference between the frame and client geometry on each side. Example:
    // a frame at (100, 70) around a client at (104, 100) gives a left of 4 and a top of 30.
    const QRect outer = frameGeometry(), inner = geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
}

void CTreePropSheet::placeBesideMain(const QMargins& frame)
{
    QWidget* main = parentWidget();
    if (!main) return;
    // Works from the main window's rectangle as recorded at creation, so a second placement starts
    // from the same position even after the first one moved the main window.
    const QRect m = m_rcMainBefore, w = m_rcPlacedIn;
    // The sheet's size includes its frame, so the placement keeps the whole window, title bar
    // included, inside the work area.
    const SheetRect S{0, 0, frame.left() + width() + frame.right(), frame.top() + height() + frame.bottom()};
    const SheetRect M{m.left(), m.top(), m.left() + m.width(), m.top() + m.height()};
    const SheetRect W{w.left(), w.top(), w.left() + w.width(), w.top() + w.height()};
    const SheetPlacement p = PlaceSheetBesideMain(S, M, W);
    // The main window moves only when the placement asks and it is not already there.
    if (p.moveMain && main->frameGeometry().topLeft() != QPoint(p.mainLeft, p.mainTop)) main->move(p.mainLeft, p.mainTop);
    // Before the window exists a move places its frame (the window manager
    // puts the frame's corner there); once it exists and its frame is known,
    // a move places the frame too.
    if (!testAttribute(Qt::WA_WState_Created) || frameGeometry().topLeft() != QPoint(p.sheetLeft, p.sheetTop))
        move(p.sheetLeft, p.sheetTop);
    m_rcMain = main->frameGeometry();
    m_rcSheet = QRect(p.sheetLeft, p.sheetTop, S.Width(), S.Height());
}

void CTreePropSheet::placeOnceFrameKnown()
{
    // Acts only while pending and visible, and waits until the frame margins are non-zero.
    if (!m_bPlacePending || !isVisible()) return;
    const QMargins frame = KnownFrameMargins();
    if (frame.isNull()) return;  // not framed yet
    // Placement is corrected once only: the pending flag is cleared, and the margins are kept for
    // the next sheet.
    m_bPlacePending = false;
    s_lastFrameMargins = frame;
    placeBesideMain(frame);
}

void CTreePropSheet::keyPressEvent(QKeyEvent* e)
{
    // Qt reports Shift+Tab as Backtab, so both keys are checked. Other keys go to QDialog.
    if ((e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) && (e->modifiers() & Qt::ControlModifier)) {
        if (e->modifiers() & Qt::ShiftModifier) GoPreviousPage();
        else GoNextPage();
        return;
    }
    QDialog::keyPressEvent(e);
}

void CTreePropSheet::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // Plain mode paints only what QDialog paints.
    if (!m_bTreeMode || !m_created) return;
    QPainter p(this);
    // Header band under the tree.
    if (m_rcHeader.isValid()) {
        p.fillRect(m_rcHeader, QColor(0, 50, 128));
        auto frame3d = [&p](QRect r, QColor topLeft, QColor bottomRight) {
            p.setPen(topLeft);
            p.drawLine(r.topLeft(), r.topRight());
            p.drawLine(r.topLeft(), r.bottomLeft());
            p.setPen(bottomRight);
            p.drawLine(r.bottomLeft(), r.bottomRight());
            p.drawLine(r.topRight(), r.bottomRight());
        };
        frame3d(m_rcHeader, QColor(0, 100, 230), QColor(0, 25, 64));
        frame3d(m_rcHeader.adjusted(1, 1, -1, -1), QColor(0, 100, 230), QColor(0, 25, 64));
        const QString text = HeaderText();
        if (!text.isEmpty()) {
            QFont f(QStringLiteral("Times New Roman"));
            f.setItalic(true);
            f.setStyleHint(QFont::Serif);
            // The font starts at 70% of the band height and shrinks one pixel at a time, down to 6
            // pixels, until the text fits the band width less 8. Example: a 39-pixel header starts
            // the font at 27 pixels.
            f.setPixelSize(std::max(1, m_rcHeader.height() * 7 / 10));
            // The text is never cut: the font shrinks until it fits the band.
            const int room = m_rcHeader.width() - 8;
            while (f.pixelSize() > 6 && QFontMetrics(f).horizontalAdvance(text) > room) f.setPixelSize(f.pixelSize() - 1);
            p.setFont(f);
            p.setPen(QColor(255, 255, 0));
            QRect t(m_rcHeader.left(), m_rcHeader.top() + 3, m_rcHeader.width(), m_rcHeader.height() - 3);
            p.drawText(t, Qt::AlignHCenter | Qt::AlignTop, text);
        }
    }
    if (m_progress.Shown()) paintProgress(p);
}

void CTreePropSheet::paintProgress(QPainter& p)
{
    const QRect r = m_rcProgress;
    auto frame3d = [&p](QRect rc, QColor topLeft, QColor bottomRight) {
        p.setPen(topLeft);
        p.drawLine(rc.topLeft(), rc.topRight());
        p.drawLine(rc.topLeft(), rc.bottomLeft());
        p.setPen(bottomRight);
        p.drawLine(rc.bottomLeft(), rc.bottomRight());
        p.drawLine(rc.topRight(), rc.bottomRight());
    };
    p.fillRect(r, QColor(0, 100, 255));
    frame3d(r, QColor(0, 100, 255), QColor(0, 25, 64));
    frame3d(r.adjusted(1, 1, -1, -1), QColor(0, 100, 255), QColor(0, 25, 64));
    // The bar's fill width, percentage, text position and text colour choice all come from
    // ComputeProgressLook, given the rectangle's width and the progress position and range.
    const ProgressBarLook look = ComputeProgressLook(r.width(), m_progress.Position(), m_progress.Range());
    if (look.fill > 0) {
        // The fill starts 2 pixels inside the left edge and leaves 3 pixels above and below.
        QRect fill(QPoint(r.left() + 2, r.top() + 3), QPoint(r.left() + 2 + look.fill - 1, r.bottom() - 3));
        p.fillRect(fill, QColor(196, 255, 0));
        frame3d(fill, QColor(100, 128, 0), QColor(255, 255, 0));
    }
    p.setPen(look.textInside ? QColor(0, 100, 255) : QColor(196, 255, 0));
    // The percentage is padded to three characters, for example " 42 %".
    const QString text = QString::asprintf("%3u %%", look.percent);
    // In the sheet's own font (not the header's, painted just before), made
    // smaller where it would not fit the bar's height.
    const QRect band(r.left() + look.textX, r.top() + 3, 60, r.height() - 6);
    QFont f = font();
    // A font set in points reports no pixel size, so its metric height seeds the pixel size before
    // shrinking. Example: a 25-pixel bar leaves a 19-pixel text band.
    if (f.pixelSize() <= 0) f.setPixelSize(std::max(1, QFontMetrics(f).height()));
    while (f.pixelSize() > 6 && QFontMetrics(f).height() > band.height()) f.setPixelSize(f.pixelSize() - 1);
    p.setFont(f);
    p.drawText(band, Qt::AlignLeft | Qt::AlignTop, text);
}
