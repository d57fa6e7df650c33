#include "login/search_dialog.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include "controls/busy_face.h"
#include "controls/text_need.h"
#include "kernel/app_globals.h"
#include "kernel/session/app.h"
#include "platform/messages.h"

namespace {

constexpr int kTimerMs = 300;
// The search thread is woken by shutting its socket down, so it ends at once;
// the bound only guards against a thread that does not.
constexpr uint32_t kEndThreadMs = 1000;
constexpr int kMaxCredential = 15;

// Strings 3022-3026 (column titles) and 3028 (title words).
const char* const kColumnTitles[5] = {"IP", "MAC", "PORT", "DEVICE", "PRE USED"};
const int kColumnWidths[5] = {120, 130, 60, 100, 90};
constexpr const char* kTitleSearch = "Search";
constexpr const char* kTitleStopped = "Stop_Search";
constexpr const char* kSendBroadCastWrong = "SendBroadCast is wrong";

// Message ids used here.
constexpr int IDS_APPLY_FAILED = 4004;
constexpr int IDS_APPLY_DONE = 4005;
constexpr int IDS_BIND_FAILED = 4006;
constexpr int IDS_CONNECT_ERROR = 4014;
constexpr int IDS_GET_INDEX_FAILED = 4031;
constexpr int IDS_NO_ITEM_DATA = 4035;
constexpr int IDS_CANNOT_MODIFY = 4036;
constexpr int IDS_SELECT_ITEM = 4044;
constexpr int IDS_PASSWORD_WRONG = 4049;
constexpr int IDS_RECEIVE_ERROR = 4059;
constexpr int IDS_RESET_FAILED = 4061;
constexpr int IDS_RESET_DONE = 4062;
constexpr int IDS_TIMEOUT = 4064;
constexpr int IDS_NOT_CHANGED = 4067;
constexpr int IDS_USERNAME_WRONG = 4080;
constexpr int IDS_USER_OR_PASSWORD = 4081;
constexpr int IDS_NOT_STATIC = 4102;

// The message that tells a set-IP or reset exchange's outcome.
int OutcomeMessage(const AddressExchangeResult& r, int doneId, int failedId)
{
    switch (r.outcome) {
    case AddressExchangeOutcome::BindFailed:
    case AddressExchangeOutcome::WaitFailed: return IDS_CONNECT_ERROR;
    case AddressExchangeOutcome::Timeout: return IDS_TIMEOUT;
    case AddressExchangeOutcome::ReadFailed: return IDS_RECEIVE_ERROR;
    case AddressExchangeOutcome::Replied: break;
    }
    switch (r.result) {
    case QZ_RESULT_DONE: return doneId;
    case QZ_RESULT_WRONG_USER: return IDS_USER_OR_PASSWORD;
    case QZ_RESULT_NOT_STATIC: return IDS_NOT_STATIC;
    default: return failedId;
    }
}

QString portText(uint32_t port)
{
    char t[16];
    std::snprintf(t, sizeof t, "%lu", static_cast<unsigned long>(port));
    return QString::fromLatin1(t);
}

}  // namespace

// The road from the search thread to the window. The window detaches it
// before it goes away or starts another search; posts after that are dropped.
struct SearchLink {
    std::mutex lock;
    CSearchDialog* target = nullptr;
    unsigned generation = 0;
    std::atomic<bool> stop{false};
    std::shared_ptr<DiscoveryReceiver> receiver = std::make_shared<DiscoveryReceiver>();

    void Post(std::function<void(CSearchDialog&)> f)
    {
        std::lock_guard<std::mutex> g(lock);
        if (target == nullptr) return;
        CSearchDialog* t = target;
        // A post of an earlier search that arrives late changes nothing.
        QMetaObject::invokeMethod(
            t, [t, gen = generation, f = std::move(f)] { if (t->m_uSearchGeneration == gen) f(*t); },
            Qt::QueuedConnection);
    }
    static void Reply(CSearchDialog& d, const DiscoveryPacket& p) { d.onReply(p); }
    static void Ended(CSearchDialog& d, bool bindFailed) { d.onSearchEnded(bindFailed); }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            target = nullptr;
        }
        stop = true;
        receiver->Shutdown();
    }
};

namespace {

// One search exchange: the reply socket is bound first, then the request is
// broadcast, then replies are taken until a wait brings none or the total
// time is up.
uint32_t SearchReceiveThread(std::shared_ptr<SearchLink> link, DiscoveryOptions o, std::string localAddress)
{
    DiscoveryReceiver& rx = *link->receiver;
    std::string error;
    if (!rx.Open(o, &error)) {
        const bool bindFailed = error.rfind("Bind", 0) == 0;
        link->Post([bindFailed](CSearchDialog& d) { SearchLink::Ended(d, bindFailed); });
        return 0;
    }
    if (!link->stop.load()) {
        if (SendBroadCast(BuildSearchRequest(localAddress), o) == 0)
            link->Post([](CSearchDialog&) { plat::MessageBoxText(kSendBroadCastWrong); });
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        while (!link->stop.load()) {
            if (Clock::now() - start >= std::chrono::milliseconds(o.searchTotalMs)) break;
            DiscoveryPacket reply;
            const auto r = rx.Receive(o.searchWaitSeconds, QZ_CODE_SEARCH, nullptr, reply);
            if (r == DiscoveryReceiver::Result::Ignored) continue;
            if (r != DiscoveryReceiver::Result::Reply) break;
            link->Post([reply](CSearchDialog& d) { SearchLink::Reply(d, reply); });
        }
    }
    rx.Close();
    link->Post([](CSearchDialog& d) { SearchLink::Ended(d, false); });
    return 0;
}

}  // namespace

// ====================================================================== Confirm Authority

CConfirmAuthorityDialog::CConfirmAuthorityDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Confirm Authority"));
    auto* userLabel = new QLabel(QStringLiteral("User name :"), this);
    auto* user = new QLineEdit(this);
    user->setMaxLength(kMaxCredential);
    auto* passwordLabel = new QLabel(QStringLiteral("Password :"), this);
    auto* password = new QLineEdit(this);
    password->setMaxLength(kMaxCredential);
    password->setEchoMode(QLineEdit::Password);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("CANCEL"), this);

    // Labels, fields and buttons are as large as their text needs at the
    // window's font, never smaller than at the usual font (a label 90 by 22,
    // a field 140 by 22, a button 75 by 24); the window grows with them.
    int labelWidth = 90, editWidth = 140, rowHeight = 22, buttonWidth = 75, buttonHeight = 24;
    for (QLabel* l : {userLabel, passwordLabel}) {
        labelWidth = std::max(labelWidth, l->sizeHint().width());
        rowHeight = std::max(rowHeight, l->sizeHint().height());
    }
    for (QLineEdit* e : {user, password}) {
        // Room for a whole name of average characters; the field's own size
        // hint (17 "x" wide) less its text gives the margins and the frame.
        const QFontMetrics fm(e->font());
        const int frame = e->sizeHint().width() - fm.horizontalAdvance(QLatin1Char('x')) * 17;
        editWidth = std::max(editWidth, fm.averageCharWidth() * kMaxCredential + frame);
        rowHeight = std::max(rowHeight, e->sizeHint().height());
    }
    for (QPushButton* b : {ok, cancel}) {
        const QSize need = ButtonTextNeed(b);
        buttonWidth = std::max(buttonWidth, need.width());
        buttonHeight = std::max(buttonHeight, need.height());
    }
    const int left = 12, gap = 4, rowGap = 10;
    const int width = std::max(260, left + labelWidth + gap + editWidth + 14);
    userLabel->setGeometry(left, 14, labelWidth, rowHeight);
    user->setGeometry(left + labelWidth + gap, 14, editWidth, rowHeight);
    const int second = 14 + rowHeight + rowGap;
    passwordLabel->setGeometry(left, second, labelWidth, rowHeight);
    password->setGeometry(left + labelWidth + gap, second, editWidth, rowHeight);
    const int buttonsTop = second + rowHeight + 16;
    const int buttonsLeft = (width - (2 * buttonWidth + 10)) / 2;
    ok->setGeometry(buttonsLeft, buttonsTop, buttonWidth, buttonHeight);
    cancel->setGeometry(buttonsLeft + buttonWidth + 10, buttonsTop, buttonWidth, buttonHeight);
    setFixedSize(width, std::max(120, buttonsTop + buttonHeight + 12));
    m_controls = {{IDC_AUTH_USERNAME, user}, {IDC_AUTH_PASSWORD, password}, {IDC_AUTH_OK, ok}, {IDC_AUTH_CANCEL, cancel}};
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QWidget* CConfirmAuthorityDialog::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

QLineEdit* CConfirmAuthorityDialog::Edit(int id) const { return qobject_cast<QLineEdit*>(Control(id)); }
std::string CConfirmAuthorityDialog::UserName() const { return Edit(IDC_AUTH_USERNAME)->text().toStdString(); }
std::string CConfirmAuthorityDialog::Password() const { return Edit(IDC_AUTH_PASSWORD)->text().toStdString(); }

// ====================================================================== the search window

CSearchDialog::CSearchDialog(QWidget* parent, std::optional<DiscoveryOptions> options)
    : QDialog(parent), m_options(options ? *options : GetDiscoveryOptions())
{
    setWindowTitle(QStringLiteral("SEARCH"));
    // No close box: OK ends the window.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    buildControls();
    m_timer = new QTimer(this);
    m_timer->setInterval(kTimerMs);
    connect(m_timer, &QTimer::timeout, this, &CSearchDialog::OnTimer);
    // While an exchange is out the window answers and shows that it waits;
    // a second exchange or a search (which needs the same reply port) cannot
    // be started meanwhile.
    m_requests.SetBusyFace(
        BusyFace(this, {Button(IDC_SEARCH_APPLY), Button(IDC_SEARCH_RESET), Button(IDC_SEARCH_AGAIN)}));
    m_authority = [](QWidget* parent, std::string& user, std::string& password) {
        CConfirmAuthorityDialog dlg(parent);
        if (dlg.exec() != QDialog::Accepted) return false;
        user = dlg.UserName();
        password = dlg.Password();
        return true;
    };
}

CSearchDialog::~CSearchDialog()
{
    stopSearchThread();
    m_nodes.clear();
}

namespace {
// Each column takes at least its title's and its longest text's width (a
// device kind's name whole); the room left goes to the columns that have
// less than their usual width, the last one first. A list too narrow for
// all the columns grows, and the window with it.
void fitColumns(QTreeWidget* list)
{
    const QFontMetrics fm(list->font());
    const int margin = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1) + 6;
    std::vector<QString> longest[5] = {{QStringLiteral("255.255.255.255")},
                                       {QStringLiteral("00:00:00:00:00:00")},
                                       {QStringLiteral("65535")},
                                       {},
                                       {QStringLiteral("PREVIOUS")}};
    for (uint8_t t : {uint8_t(83), uint8_t(85), uint8_t(87), uint8_t(113), uint8_t(118), uint8_t(119), uint8_t(128),
                      uint8_t(0)})
        longest[3].push_back(QString::fromLatin1(DeviceKindName(t)));
    int widths[5];
    int total = 0;
    for (int c = 0; c < 5; ++c) {
        int w = list->header()->sectionSizeHint(c);
        for (const QString& t : longest[c]) w = std::max(w, fm.horizontalAdvance(t) + margin);
        widths[c] = w;
        total += w;
    }
    // Room for a vertical scroll bar, so a long list needs no horizontal one.
    const int room = list->width() - 2 * list->frameWidth() -
                     list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    for (int c = 4; c >= 0 && total < room; --c) {
        const int more = std::min(room - total, std::max(0, kColumnWidths[c] - widths[c]));
        widths[c] += more;
        total += more;
    }
    if (total > room) {
        const int extra = total - room;
        QWidget* window = list->window();
        window->setFixedSize(window->width() + extra, window->height());
        list->resize(list->width() + extra, list->height());
    }
    for (int c = 0; c < 5; ++c) list->setColumnWidth(c, widths[c]);
}
}  // namespace

void CSearchDialog::buildControls()
{
    setFixedSize(540, 400);
    auto* list = new QTreeWidget(this);
    list->setGeometry(10, 10, 520, 200);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setColumnCount(5);
    QStringList titles;
    for (const char* t : kColumnTitles) titles << QString::fromLatin1(t);
    list->setHeaderLabels(titles);
    fitColumns(list);
    m_controls[IDC_SEARCH_LIST] = list;
    connect(list, &QTreeWidget::itemSelectionChanged, this, &CSearchDialog::OnItemChanged);

    struct EditRow {
        int id;
        const char* label;
        bool second;  // the right-hand column
        const char* longest;  // its longest text, 'x' for any of `chars`
        const char* chars;
    };
    static const char* const kDigits = "0123456789";
    static const char* const kHex = "0123456789abcdef";
    const EditRow rows[] = {
        {IDC_SEARCH_IP, "Server IP :", false, "xxx.xxx.xxx.xxx", kDigits},
        {IDC_SEARCH_MAC, "Mac Address :", true, "xx:xx:xx:xx:xx:xx", kHex},
        {IDC_SEARCH_PORT, "Web Port :", false, "xxxxx", kDigits},
        {IDC_SEARCH_MASK, "Net Mask :", true, "xxx.xxx.xxx.xxx", kDigits},
        {IDC_SEARCH_GATEWAY, "Gateway :", false, "xxx.xxx.xxx.xxx", kDigits},
        {IDC_SEARCH_DNS, "DNS Server :", true, "xxx.xxx.xxx.xxx", kDigits},
    };
    QLabel* labels[std::size(rows)];
    for (size_t i = 0; i < std::size(rows); ++i) {
        labels[i] = new QLabel(QString::fromLatin1(rows[i].label), this);
        m_controls[rows[i].id] = new QLineEdit(this);
    }
    Edit(IDC_SEARCH_MAC)->setReadOnly(true);
    Edit(IDC_SEARCH_MAC)->setMaxLength(18);
    Edit(IDC_SEARCH_IP)->setMaxLength(16);
    Edit(IDC_SEARCH_PORT)->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), Edit(IDC_SEARCH_PORT)));
    for (int id : {IDC_SEARCH_MASK, IDC_SEARCH_GATEWAY, IDC_SEARCH_DNS}) Edit(id)->setMaxLength(16);

    struct ButtonRow {
        int id;
        const char* caption;
    };
    const ButtonRow buttons[] = {
        {IDC_SEARCH_AGAIN, "SEARCH AGAIN"}, {IDC_SEARCH_APPLY, "APPLY"},
        {IDC_SEARCH_RESET, "RESET DEFAULT"}, {IDC_SEARCH_OK, "OK"},
    };
    constexpr int kButtons = int(std::size(buttons));
    for (const ButtonRow& b : buttons) {
        auto* button = new QPushButton(QString::fromLatin1(b.caption), this);
        button->setAutoDefault(false);
        m_controls[b.id] = button;
    }

    // Every label, field and button is as large as its text needs at the
    // window's font, and never smaller than at the usual font (a label 95 by
    // 22, a field 150 by 22, a button 120 by 28).
    int labelWidth = 95, editWidth = 150, rowHeight = 22, buttonWidth = 120, buttonHeight = 28;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const QSize need = labels[i]->sizeHint();
        labelWidth = std::max(labelWidth, need.width());
        rowHeight = std::max(rowHeight, need.height());
        QLineEdit* edit = Edit(rows[i].id);
        const QFontMetrics fm(edit->font());
        int text = 0;
        for (const char* c = rows[i].chars; *c; ++c) {
            QString t = QString::fromLatin1(rows[i].longest);
            t.replace(QLatin1Char('x'), QLatin1Char(*c));
            text = std::max(text, fm.horizontalAdvance(t));
        }
        // The field's own margin of 2 on either side and the cursor, then the style's frame.
        QStyleOptionFrame opt;
        opt.initFrom(edit);
        opt.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit);
        opt.midLineWidth = 0;
        opt.state |= QStyle::State_Sunken;
        const QSize field = edit->style()->sizeFromContents(QStyle::CT_LineEdit, &opt,
                                                            QSize(text + 1 + 4, fm.height()), edit);
        editWidth = std::max(editWidth, field.width());
        rowHeight = std::max(rowHeight, edit->sizeHint().height());
    }
    for (const ButtonRow& b : buttons) {
        const QSize need = Button(b.id)->sizeHint();
        buttonWidth = std::max(buttonWidth, need.width());
        buttonHeight = std::max(buttonHeight, need.height());
    }

    // The fields and buttons span the window as the list does (it may have
    // grown for the columns): the same margin on either side. Where two
    // columns of fields or the row of buttons need more room than the list
    // has, the window and the list grow.
    const int left = list->x();
    const int fieldWidth = labelWidth + 5 + editWidth;
    const int need = std::max(2 * fieldWidth + 20, kButtons * buttonWidth + (kButtons - 1) * 10);
    if (need > list->width()) {
        const int extra = need - list->width();
        setFixedSize(width() + extra, height());
        list->resize(list->width() + extra, list->height());
    }
    const int right = width() - left;
    // Rows under the list, as far apart as at the usual font (10 between
    // them); the buttons and the window's bottom edge follow.
    const int firstRow = list->y() + list->height() + 12, rowStep = rowHeight + 10;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const int x = rows[i].second ? right - fieldWidth : left;
        const int y = firstRow + int(i / 2) * rowStep;
        labels[i]->setGeometry(x, y, labelWidth, rowHeight);
        Edit(rows[i].id)->setGeometry(x + labelWidth + 5, y, editWidth, rowHeight);
    }
    const int buttonTop = std::max(340, firstRow + 2 * rowStep + rowHeight + 32);
    setFixedSize(width(), std::max(height(), buttonTop + buttonHeight + 32));
    // Evenly spread: the first starts at the left margin, the last ends at the right one.
    const int room = right - left - buttonWidth;
    for (int i = 0; i < kButtons; ++i)
        Button(buttons[i].id)->setGeometry(left + room * i / (kButtons - 1), buttonTop, buttonWidth, buttonHeight);
    connect(Button(IDC_SEARCH_AGAIN), &QPushButton::clicked, this, &CSearchDialog::OnSearchAgain);
    connect(Button(IDC_SEARCH_APPLY), &QPushButton::clicked, this, &CSearchDialog::OnApply);
    connect(Button(IDC_SEARCH_RESET), &QPushButton::clicked, this, &CSearchDialog::OnResetDefault);
    connect(Button(IDC_SEARCH_OK), &QPushButton::clicked, this, &CSearchDialog::OnOK);
}

QWidget* CSearchDialog::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}
QLineEdit* CSearchDialog::Edit(int id) const { return qobject_cast<QLineEdit*>(Control(id)); }
QPushButton* CSearchDialog::Button(int id) const { return qobject_cast<QPushButton*>(Control(id)); }
QTreeWidget* CSearchDialog::List() const { return qobject_cast<QTreeWidget*>(Control(IDC_SEARCH_LIST)); }

const SearchDeviceNode* CSearchDialog::FindNode(int index) const
{
    for (const SearchDeviceNode& n : m_nodes)
        if (int(n.dwIndex) == index) return &n;
    return nullptr;
}

void CSearchDialog::enableDetails(bool on)
{
    for (int id : {IDC_SEARCH_IP, IDC_SEARCH_MAC, IDC_SEARCH_PORT, IDC_SEARCH_MASK, IDC_SEARCH_GATEWAY, IDC_SEARCH_DNS})
        Control(id)->setEnabled(on);
}

void CSearchDialog::setSearchingState(bool searching)
{
    m_fSearching = searching;
    for (int id : {IDC_SEARCH_LIST, IDC_SEARCH_AGAIN, IDC_SEARCH_APPLY, IDC_SEARCH_OK, IDC_SEARCH_RESET})
        Control(id)->setEnabled(!searching);
    if (searching) enableDetails(false);
}

void CSearchDialog::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    if (!m_fStarted) {
        m_fStarted = true;
        if (!StartSearch()) done(0);
    }
}

bool CSearchDialog::StartSearch()
{
    // The PC's own address may have changed since start-up.
    InitLocalAddress();
    setSearchingState(true);
    m_timer->start();
    stopSearchThread();
    m_link = std::make_shared<SearchLink>();
    m_link->target = this;
    m_link->generation = ++m_uSearchGeneration;
    m_hReceiveThread = plat::CreateThread(
        [link = m_link, o = m_options, local = g_strLocalIP] { return SearchReceiveThread(link, o, local); });
    if (!m_hReceiveThread) {
        m_link->Stop();
        m_timer->stop();
        setSearchingState(false);
        return false;
    }
    return true;
}

void CSearchDialog::stopSearchThread()
{
    if (m_link) m_link->Stop();
    plat::EndThreadBounded(m_hReceiveThread, kEndThreadMs);
    m_link.reset();
}

void CSearchDialog::OnTimer()
{
    static const char* const kDots[4] = {".", "..", "...", "...."};
    setWindowTitle(QStringLiteral(" %1 %2").arg(QString::fromLatin1(kTitleSearch), QString::fromLatin1(kDots[m_uTitleCounter % 4])));
    ++m_uTitleCounter;
}

void CSearchDialog::onReply(const DiscoveryPacket& reply)
{
    const SearchDeviceNode shown = MakeSearchDeviceNode(reply, 0);
    Edit(IDC_SEARCH_MAC)->setText(QString::fromLatin1(shown.szMac));
    Edit(IDC_SEARCH_IP)->setText(QString::fromLatin1(shown.szAddress));
    Edit(IDC_SEARCH_MASK)->setText(QString::fromLatin1(shown.szNetMask));
    Edit(IDC_SEARCH_GATEWAY)->setText(QString::fromLatin1(shown.szGateway));
    Edit(IDC_SEARCH_DNS)->setText(QString::fromLatin1(shown.szDns));
    Edit(IDC_SEARCH_PORT)->setText(portText(shown.dwPort));
    AddDeviceRow(reply);
    update();
}

void CSearchDialog::onSearchEnded(bool bindFailed)
{
    m_timer->stop();
    setWindowTitle(QString::fromLatin1(kTitleStopped));
    if (bindFailed) {
        plat::MessageBoxId(IDS_BIND_FAILED);
        m_fSearching = false;
        Control(IDC_SEARCH_OK)->setEnabled(true);
        return;
    }
    setSearchingState(false);
}

void CSearchDialog::AddDeviceRow(const DiscoveryPacket& reply)
{
    const SearchDeviceNode node = MakeSearchDeviceNode(reply, uint32_t(m_nodes.size()));
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromLatin1(node.szAddress));
    item->setText(1, QString::fromLatin1(node.szMac));
    item->setText(2, portText(node.dwPort));
    item->setText(3, QString::fromLatin1(DeviceKindName(node.bDeviceType)));
    uint16_t mac1 = 0, mac2 = 0;
    if (g_lpApp) {
        mac1 = g_lpApp->m_Setting.m_wLastConnectionMAC1;
        mac2 = g_lpApp->m_Setting.m_wLastConnectionMAC2;
    }
    if (IsPreviousDevice(node, mac1, mac2)) item->setText(4, QStringLiteral("PREVIOUS"));
    // The newest reply is the first row.
    QTreeWidget* list = List();
    const QSignalBlocker block(list);
    list->insertTopLevelItem(0, item);
    m_nodes.push_back(node);
}

void CSearchDialog::showNode(const SearchDeviceNode& n)
{
    Edit(IDC_SEARCH_IP)->setText(QString::fromLatin1(n.szAddress));
    Edit(IDC_SEARCH_MAC)->setText(QString::fromLatin1(n.szMac));
    Edit(IDC_SEARCH_PORT)->setText(portText(n.dwPort));
    Edit(IDC_SEARCH_MASK)->setText(QString::fromLatin1(n.szNetMask));
    Edit(IDC_SEARCH_GATEWAY)->setText(QString::fromLatin1(n.szGateway));
    Edit(IDC_SEARCH_DNS)->setText(QString::fromLatin1(n.szDns));
}

void CSearchDialog::readDetails()
{
    m_strAddress = Edit(IDC_SEARCH_IP)->text().toStdString();
    m_strMac = Edit(IDC_SEARCH_MAC)->text().toStdString();
    m_strNetMask = Edit(IDC_SEARCH_MASK)->text().toStdString();
    m_strGateway = Edit(IDC_SEARCH_GATEWAY)->text().toStdString();
    m_strDns = Edit(IDC_SEARCH_DNS)->text().toStdString();
    bool ok = false;
    const unsigned long port = Edit(IDC_SEARCH_PORT)->text().toULong(&ok);
    // The port edit takes digits only; a value past 65535 is kept so that
    // the request refuses it rather than sending a wrapped port.
    m_dwPort = ok ? uint32_t(port > 0xFFFFFFFFul ? 0xFFFFFFFFul : port) : 0;
}

void CSearchDialog::OnItemChanged()
{
    QTreeWidget* list = List();
    const QList<QTreeWidgetItem*> items = list->selectedItems();
    if (items.isEmpty()) return;
    const int row = list->indexOfTopLevelItem(items.first());
    if (row < 0) return;
    m_iSelected = int(m_nodes.size()) - row - 1;
    const SearchDeviceNode* node = FindNode(m_iSelected);
    if (node == nullptr) {
        plat::MessageBoxId(IDS_GET_INDEX_FAILED);
        return;
    }
    m_selected = *node;
    showNode(m_selected);
    readDetails();
    enableDetails(true);
}

void CSearchDialog::OnOK()
{
    readDetails();
    if (m_iSelected >= 0) {
        m_strResultAddress = Edit(IDC_SEARCH_IP)->text();
        m_fResult = 1;
    }
    done(QDialog::Accepted);
}

void CSearchDialog::keyPressEvent(QKeyEvent* e)
{
    // Escape is swallowed: OK ends the window.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void CSearchDialog::reject()
{
    // No close box and no Escape: nothing ends the window but OK.
}

bool CSearchDialog::confirmAuthority()
{
    std::string user, password;
    if (!m_authority || !m_authority(this, user, password)) return false;
    m_strUserName = user;
    m_strPassword = password;
    if (user.empty() || user.size() > size_t(kMaxCredential)) {
        plat::MessageBoxId(IDS_USERNAME_WRONG);
        return false;
    }
    if (password.empty() || password.size() > size_t(kMaxCredential)) {
        plat::MessageBoxId(IDS_PASSWORD_WRONG);
        return false;
    }
    return true;
}

AddressRequestFields CSearchDialog::requestFields() const
{
    AddressRequestFields f;
    f.macText = m_strMac;
    f.userName = m_strUserName;
    f.password = m_strPassword;
    f.address = m_strAddress;
    f.netMask = m_strNetMask;
    f.gateway = m_strGateway;
    f.dns = m_strDns;
    f.port = m_dwPort;
    return f;
}

void CSearchDialog::OnApply()
{
    if (m_iSelected < 0 || m_iSelected >= int(m_nodes.size())) {
        plat::MessageBoxId(IDS_SELECT_ITEM);
        return;
    }
    readDetails();
    const SearchDeviceNode* node = FindNode(m_iSelected);
    if (node == nullptr) {
        plat::MessageBoxId(IDS_NO_ITEM_DATA);
        return;
    }
    if (!DeviceTypeAllowsAddressChange(node->bDeviceType)) {
        plat::MessageBoxId(IDS_CANNOT_MODIFY);
        return;
    }
    if (!confirmAuthority()) return;
    if (m_strAddress == m_selected.szAddress && m_strMac == m_selected.szMac && m_strGateway == m_selected.szGateway &&
        m_strDns == m_selected.szDns && m_strNetMask == m_selected.szNetMask && m_dwPort == m_selected.dwPort) {
        plat::MessageBoxId(IDS_NOT_CHANGED);
        return;
    }
    // Texts that cannot be carried (an address part above 255, a port above
    // 65535, a damaged MAC text) are refused before anything is sent.
    DiscoveryPacket request;
    if (!BuildAddressRequest(QZ_CODE_SET_IP, requestFields(), request)) {
        plat::MessageBoxId(IDS_APPLY_FAILED);
        return;
    }
    m_fResult = 1;
    const QString address = QString::fromStdString(m_strAddress);
    runExchange(request, m_options.setIpWaitSeconds, [this, address](const AddressExchangeResult& r) {
        plat::MessageBoxId(OutcomeMessage(r, IDS_APPLY_DONE, IDS_APPLY_FAILED));
        // Without a reply socket nothing was sent: the result address stays.
        if (r.outcome != AddressExchangeOutcome::BindFailed) m_strResultAddress = address;
    });
}

void CSearchDialog::OnResetDefault()
{
    if (m_iSelected < 0 || m_iSelected >= int(m_nodes.size())) {
        plat::MessageBoxId(IDS_SELECT_ITEM);
        return;
    }
    const SearchDeviceNode* node = FindNode(m_iSelected);
    if (node == nullptr) {
        plat::MessageBoxId(IDS_NO_ITEM_DATA);
        return;
    }
    if (!DeviceTypeAllowsAddressChange(node->bDeviceType)) {
        plat::MessageBoxId(IDS_CANNOT_MODIFY);
        return;
    }
    if (!confirmAuthority()) return;
    DiscoveryPacket request;
    if (!BuildAddressRequest(QZ_CODE_RESET, requestFields(), request)) {
        plat::MessageBoxId(IDS_RESET_FAILED);
        return;
    }
    m_fResult = 1;
    const QString lastAddress = QString::fromStdString(m_strAddress);
    runExchange(request, m_options.resetWaitSeconds, [this, lastAddress](const AddressExchangeResult& r) {
        plat::MessageBoxId(OutcomeMessage(r, IDS_RESET_DONE, IDS_RESET_FAILED));
        // Without an answer the result address is the one last read.
        if (r.outcome != AddressExchangeOutcome::Replied) m_strResultAddress = lastAddress;
    });
}

void CSearchDialog::runExchange(const DiscoveryPacket& request, int waitSeconds,
                                std::function<void(const AddressExchangeResult&)> tell)
{
    auto result = std::make_shared<AddressExchangeResult>();
    m_requests.Start(
        [request, options = m_options, waitSeconds, result] {
            *result = RunAddressExchange(request, options, waitSeconds);
        },
        [result, tell = std::move(tell)](bool whole) {
            if (!whole) return;  // the window ended meanwhile: nothing to tell
            if (result->sendFailed) plat::MessageBoxText(kSendBroadCastWrong);
            tell(*result);
        });
}

void CSearchDialog::OnSearchAgain()
{
    QTreeWidget* list = List();
    {
        const QSignalBlocker block(list);
        list->clear();
    }
    if (!m_nodes.empty()) {
        m_nodes.clear();
        m_iSelected = -1;
        m_uTitleCounter = 0;
    }
    StartSearch();
}
