/*
 * Fetches the device's picture colour with a CGI request and runs a skinned, frameless modal
 * dialog that edits brightness, contrast and hue; the file also holds a small about box.
 * RunColourDialog runs FetchDeviceColour through RunWindowRequest, copies the device values into
 * the dialog's public members and runs it. The first show runs OnInitDialog, which turns device
 * values into shown values and writes them into the controls. Slider moves and user typing update
 * the row arrays, then PutValues writes the controls back with m_fPutting set. OK converts back
 * and sends a set-colour request while the dialog stays open.
 */
#include "viewer/colour_dialog.h"

#include <QApplication>
#include <algorithm>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QSlider>
#include <QWindow>
#include <string>

#include "controls/vtx_button.h"
#include "kernel/cgi_client.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "resources/string_table.h"
#include "viewer/marvolen_dlg.h"

namespace {

// Fixed size of the window: OnInitDialog sizes, masks and centres it with these, and the skin
// rectangles in paintEvent span 0..304 by 0..196 to match.
constexpr int kWindowWidth = 304;
constexpr int kWindowHeight = 196;
// Message id shown when the colour reply does not parse.
constexpr int kReceiveDataError = 4059;
// Size of the stack buffer that takes the reply; FetchDeviceColour also passes it as the read
// limit.
constexpr int kColourReplyCapacity = 1024;

// The nine skin pieces, in loading order.
enum SkinPiece { TITLE_LEFT, TITLE_RIGHT, TITLE_BAR, LEFT_SIDE, RIGHT_SIDE, BOTTOM_LEFT, BOTTOM_RIGHT, BOTTOM_BAR, LOGO };
// Indexed by SkinPiece, so the order here must match the enum; loadSkin fills m_skin[i] from entry
// i.
const char* const kSkinFiles[9] = {
    "BMP\\TitleLeft.bmp",   "BMP\\TitleRight.bmp",  "BMP\\TilteBar_ess.bmp",
    "BMP\\LeftSide_ess.bmp", "BMP\\RightSide_ess.bmp", "BMP\\BottomLeft.bmp",
    "BMP\\BottomRight.bmp", "BMP\\Bottom_ess.bmp",  "BMP\\Player_Logo.bmp",
};

// Builds a QRect from edges where right and bottom are exclusive, e.g. Ltrb(125, 160, 213, 185)
// gives x 125, y 160, width 88, height 25.
QRect Ltrb(int l, int t, int r, int b) { return QRect(l, t, r - l, b - t); }

// One dialog row: icon id, bitmap and tooltip, the top y shared by icon, slider and edit, and the
// slider and edit ids.
struct RowSpec {
    int iconId;
    const char* icon;
    const char* tip;
    int y;
    int sliderId;
    int editId;
};
// Rows in member order: brightness, contrast, hue, saturation (hidden, no icon).
const RowSpec kRows[kColourRows] = {
    {IDC_COLOUR_ICON_BRIGHTNESS, "BMP\\Dialog_Brightness.bmp", "Brightness", 47, IDC_SLIDER_BRIGHTNESS,
     IDC_EDIT_BRIGHTNESS},
    {IDC_COLOUR_ICON_CONTRAST, "BMP\\Dialog_Contrast.bmp", "Contrast", 87, IDC_SLIDER_CONTRAST, IDC_EDIT_CONTRAST},
    {IDC_COLOUR_ICON_HUE, "BMP\\Dialog_Hue.bmp", "Hue", 127, IDC_SLIDER_HUE, IDC_EDIT_HUE},
    {0, nullptr, nullptr, 0, IDC_SLIDER_SATURATION, IDC_EDIT_SATURATION},
};

// A skinned push button: id, normal and hover bitmaps, and its fixed rectangle.
struct PushSpec {
    int id;
    const char* normal;
    const char* over;
    QRect rect;
};
// buildControls creates and places these; OnInitDialog loads their bitmaps, passing the hover
// bitmap again as the third one.
const PushSpec kPushButtons[3] = {
    {IDC_COLOUR_OK, "BMP\\Dialog_apply.bmp", "BMP\\Dialog_apply_over.bmp", Ltrb(125, 160, 213, 185)},
    {IDC_COLOUR_CANCEL, "BMP\\Dialog_ok.bmp", "BMP\\Dialog_ok_over.bmp", Ltrb(216, 160, 260, 185)},
    {IDC_COLOUR_DEFAULT, "BMP\\Dialog_default.bmp", "BMP\\Dialog_default_over.bmp", Ltrb(34, 160, 122, 185)},
};

// Loads one skin bitmap and converts it to 32-bit RGB, so every piece draws the same way.
bool LoadSkinPicture(const char* clientPath, QImage& out)
{
    std::string path = plat::ToNativePath(clientPath);
    // A converted path that does not start with '/' is joined to the program folder.
    if (path.empty() || path.front() != '/') path = plat::ProgramFolder() + path;
    QImage img;
    // A failed load or an empty image returns false before out is written.
    if (!img.load(QString::fromStdString(path), "BMP") || img.isNull()) return false;
    out = img.convertToFormat(QImage::Format_RGB32);
    return true;
}

}  // namespace

// ============================================================ fetch and run

bool FetchDeviceColour(DeviceColour& out)
{
    CgiRequest req(CGI_GETCOLOR);
    req.AddCookie();
    char reply[kColourReplyCapacity];
    UINT length = 0;
    // The reply buffer and its size bound the read, and length receives the reply's byte count; a
    // false result shows the send-timeout message and leaves out unchanged.
    if (!OrvixSendCommand(CGI_GETCOLOR, req.GetUrl(), nullptr, 0, nullptr, reply, &length, sizeof reply, 15, 15)) {
        plat::MessageBoxId(res::IDS_SEND_COMMAND_TIMEOUT);
        return false;
    }
    DeviceColour values;
    std::string why;
    // The length is clamped to the buffer size, so the view never reaches past reply even if
    // length reports more. The parser's reason in why is not shown.
    if (!ParseColourReply(std::string_view(reply, std::min<size_t>(length, sizeof reply)), values, &why)) {
        plat::MessageBoxId(kReceiveDataError);
        return false;
    }
    // out is written only after both the send and the parse succeed.
    out = values;
    return true;
}

bool RunColourDialog(QWidget* parent)
{
    DeviceColour values;
    bool fetched = false;
    // A false from RunWindowRequest or a failed fetch ends here with no dialog.
    if (!RunWindowRequest([&] { fetched = FetchDeviceColour(values); }) || !fetched) return false;
    CColorSettingDlg dlg(parent);
    // Only the three device values go in; OnInitDialog maps them to shown values on the first
    // show.
    dlg.m_nBrightness = values.brightness;
    dlg.m_nContrast = values.contrast;
    dlg.m_nHue = values.hue;
    // The result is ignored: OK applies without closing, so exec ends only through OnCancel.
    dlg.exec();
    return true;
}

// ============================================================ colour dialog

CColorSettingDlg::CColorSettingDlg(QWidget* parent) : QDialog(parent)
{
    // No system frame: paintEvent draws title bar and borders, and a press anywhere drags the
    // window.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("Color Setting"));
    // Controls exist from construction, so Control and the handlers can find them; their bitmaps
    // and final places wait for OnInitDialog.
    buildControls();
}

CColorSettingDlg::~CColorSettingDlg() = default;

void CColorSettingDlg::buildControls()
{
    // Tags each new button with its id and registers it in m_controls, which is how Control(id)
    // finds it.
    auto makeVtx = [&](int id) {
        auto* b = new CVtxButton(this);
        b->setProperty("controlId", id);
        m_controls[id] = b;
        return b;
    };
    for (const PushSpec& p : kPushButtons) {
        CVtxButton* b = makeVtx(p.id);
        b->setGeometry(p.rect);
    }
    connect(Button(IDC_COLOUR_OK), &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(Button(IDC_COLOUR_CANCEL), &QAbstractButton::clicked, this, [this] { OnCancel(); });
    connect(Button(IDC_COLOUR_DEFAULT), &QAbstractButton::clicked, this, [this] { OnDefault(); });

    // Each row gets a slider over kColourMin..kColourMax and an edit; the captured row index tells
    // the handlers which array entries to update.
    for (int row = 0; row < kColourRows; ++row) {
        const RowSpec& r = kRows[row];
        auto* slider = new QSlider(Qt::Horizontal, this);
        slider->setProperty("controlId", r.sliderId);
        slider->setRange(kColourMin, kColourMax);
        m_controls[r.sliderId] = slider;
        // valueChanged fires for programmatic setValue as well, which is why PutValues blocks the
        // slider's signals around its own writes.
        connect(slider, &QSlider::valueChanged, this, [this, row](int v) { OnSliderMoved(row, v); });
        auto* edit = new QLineEdit(this);
        edit->setProperty("controlId", r.editId);
        m_controls[r.editId] = edit;
        // Only the user's typing counts as a change; the dialog's own writes
        // into the edit are not handled again.
        connect(edit, &QLineEdit::textEdited, this, [this, row](const QString&) { OnEditChange(row); });
    }
}

// An unknown id gives nullptr; the typed getters below also give nullptr when the control is of
// another type.
QWidget* CColorSettingDlg::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}
CVtxButton* CColorSettingDlg::Button(int id) const { return qobject_cast<CVtxButton*>(Control(id)); }
QSlider* CColorSettingDlg::Slider(int id) const { return qobject_cast<QSlider*>(Control(id)); }
QLineEdit* CColorSettingDlg::Edit(int id) const { return qobject_cast<QLineEdit*>(Control(id)); }

bool CColorSettingDlg::loadSkin()
{
    // Stops at the first failing file; pieces loaded before it stay in m_skin.
    for (size_t i = 0; i < m_skin.size(); ++i)
        if (!LoadSkinPicture(kSkinFiles[i], m_skin[i])) return false;
    return true;
}

bool CColorSettingDlg::OnInitDialog()
{
    // showEvent calls this on every show, so later calls only report whether the first run
    // finished.
    if (m_fInitRun) return m_fSetUpDone;
    m_fInitRun = true;
    setFixedSize(kWindowWidth, kWindowHeight);
    QPainterPath outline;
    // The mask clips the window to a rounded rectangle.
    outline.addRoundedRect(QRectF(0, 0, kWindowWidth, kWindowHeight), 2.5, 2.5);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
    // Fallback area used only when there is no primary screen. E.g. an available area of 1920 x
    // 1040 at 0,0 puts the window at (808, 422).
    QRect work(0, 0, 1024, 768);
    if (QScreen* screen = QGuiApplication::primaryScreen()) work = screen->availableGeometry();
    move(work.left() + (work.width() - kWindowWidth) / 2, work.top() + (work.height() - kWindowHeight) / 2);

    // On failure paintEvent draws only the grey fill, and none of the placement, bitmaps, value
    // conversion or PutValues below runs.
    m_fSkinLoaded = loadSkin();
    if (!m_fSkinLoaded) return false;  // a missing skin file ends the set-up

    for (int row = 0; row < kColourRows; ++row) {
        const RowSpec& r = kRows[row];
        // Slider and edit share the row's y; the hidden saturation row is placed at y 0.
        Control(r.sliderId)->setGeometry(60, r.y, 150, 20);
        Control(r.editId)->setGeometry(240, r.y, 40, 20);
    }
    // Saturation stays in the arrays and is exchanged by PutValues and TakeValues, but is never
    // shown.
    Control(IDC_SLIDER_SATURATION)->hide();
    Control(IDC_EDIT_SATURATION)->hide();

    for (const PushSpec& p : kPushButtons) {
        CVtxButton* b = Button(p.id);
        b->LoadButtonBitmap(p.normal, p.over, p.over, VBS_PUSH);
        b->setGeometry(p.rect);
    }
    // The close button is created only here, so it exists only once set-up has loaded the skin; it
    // closes through OnCancel, as Cancel does.
    CVtxButton* close = new CVtxButton(this);
    close->setProperty("controlId", int(IDC_COLOUR_CLOSE));
    m_controls[IDC_COLOUR_CLOSE] = close;
    close->LoadButtonBitmap("BMP\\Title_Bar_Close.bmp", "BMP\\Title_Bar_Close_a.bmp", "BMP\\Title_Bar_Close.bmp",
                            VBS_HOVER);
    close->setGeometry(Ltrb(280, 8, 293, 21));
    close->show();
    connect(close, &QAbstractButton::clicked, this, [this] { OnCancel(); });

    // Only the three shown rows are set up; blocking signals keeps setRange from calling
    // OnSliderMoved before the values are in place.
    for (int row = 0; row < 3; ++row) {
        auto* s = Slider(kRows[row].sliderId);
        s->blockSignals(true);
        s->setRange(kColourMin, kColourMax);
        s->setPageStep(10);
        s->setSingleStep(1);
        s->setTickInterval(1);
        s->blockSignals(false);
    }

    // Device values map to shown values for the current model group; the saturation value is left
    // as it is.
    const ColourModelGroup group = CurrentColourGroup();
    m_nValue[kRowBrightness] = DeviceToShown(m_nBrightness, kRowBrightness, group);
    m_nValue[kRowContrast] = DeviceToShown(m_nContrast, kRowContrast, group);
    m_nValue[kRowHue] = DeviceToShown(m_nHue, kRowHue, group);
    for (int row = 0; row < kColourRows; ++row) m_nSliderPos[row] = m_nValue[row];

    // Icons are made last, one per shown row, at x 15..35 left of the slider, with tooltips naming
    // the row.
    for (int row = 0; row < 3; ++row) {
        const RowSpec& r = kRows[row];
        CVtxButton* icon = new CVtxButton(this);
        icon->setProperty("controlId", r.iconId);
        m_controls[r.iconId] = icon;
        icon->LoadButtonBitmap(r.icon, VBS_SINGLE);
        icon->setGeometry(Ltrb(15, r.y, 35, r.y + 20));
        icon->setToolTip(QString::fromUtf8(r.tip));
        icon->show();
    }
    PutValues();
    // Set only after the values are in the controls.
    m_fSetUpDone = true;
    return true;
}

void CColorSettingDlg::showEvent(QShowEvent* e)
{
    // Set-up runs on show rather than in the constructor, so a caller can fill the device members
    // between construction and exec.
    OnInitDialog();
    QDialog::showEvent(e);
}

void CColorSettingDlg::PutValues()
{
    // While set, OnSliderMoved and OnEditChange return at once, so these writes are not handled
    // again.
    m_fPutting = true;
    for (int row = 0; row < kColourRows; ++row) {
        const RowSpec& r = kRows[row];
        QSlider* s = Slider(r.sliderId);
        s->blockSignals(true);
        // The slider gets a clamped position, while the edit shows the value unclamped.
        s->setValue(std::clamp(m_nSliderPos[row], kColourMin, kColourMax));
        s->blockSignals(false);
        QLineEdit* e = Edit(r.editId);
        const QString text = QString::number(m_nValue[row]);
        // The text is replaced only when it differs, so an edit the user is typing in keeps its
        // text when it already matches.
        if (e->text() != text) e->setText(text);
    }
    m_fPutting = false;
}

void CColorSettingDlg::TakeValues()
{
    for (int row = 0; row < kColourRows; ++row) {
        const RowSpec& r = kRows[row];
        m_nSliderPos[row] = Slider(r.sliderId)->value();
        // OnOK calls this first, so the edits' text, not only the members, decides what is sent.
        m_nValue[row] = ColourValueFromText(Edit(r.editId)->text().toStdString(), m_nValue[row]);
    }
}

void CColorSettingDlg::OnSliderMoved(int row, int position)
{
    // The clamped position becomes both the slider position and the shown value; PutValues then
    // mirrors it into the edit.
    if (m_fPutting || row < 0 || row >= kColourRows) return;
    const int p = std::clamp(position, kColourMin, kColourMax);
    m_nSliderPos[row] = p;
    m_nValue[row] = p;
    PutValues();
}

void CColorSettingDlg::OnEditChange(int row)
{
    if (m_fPutting || row < 0 || row >= kColourRows) return;
    // The parsed value drives both the value and the slider, and PutValues rewrites the edit only
    // when its text differs from it.
    const int v = ColourValueFromText(Edit(kRows[row].editId)->text().toStdString(), m_nValue[row]);
    m_nValue[row] = v;
    m_nSliderPos[row] = v;
    PutValues();
}

void CColorSettingDlg::OnDefault()
{
    int values[kColourRows];
    // When DefaultColourValues fails the members are kept and PutValues just rewrites the controls
    // with them.
    if (DefaultColourValues(CurrentColourGroup(), values))
        for (int row = 0; row < kColourRows; ++row) {
            m_nValue[row] = values[row];
            m_nSliderPos[row] = values[row];
        }
    PutValues();
}

void CColorSettingDlg::OnOK()
{
    TakeValues();
    const ColourModelGroup group = CurrentColourGroup();
    // Shown values go back to device values for the current group; the members then hold what is
    // sent.
    m_nBrightness = ShownToDevice(m_nValue[kRowBrightness], kRowBrightness, group);
    m_nContrast = ShownToDevice(m_nValue[kRowContrast], kRowContrast, group);
    m_nHue = ShownToDevice(m_nValue[kRowHue], kRowHue, group);
    const std::string url = BuildSetColorUrl({m_nBrightness, m_nContrast, m_nHue});
    // Beside the window's thread; a second OK while it is out is refused.
    RunWindowRequest(
        [&url] {
            // A failed send shows the timeout message; a success shows nothing.
            if (!OrvixSendCommand(CGI_SETCOLOR, url.c_str(), nullptr, 0, nullptr, nullptr, nullptr, 0, 15, 15))
                plat::MessageBoxId(res::IDS_SEND_COMMAND_TIMEOUT);
        },
        this);
    // The dialog stays open either way.
}

// The only path that closes; Enter and Esc reach OnOK and OnCancel through accept and reject.
void CColorSettingDlg::OnCancel() { QDialog::reject(); }

void CColorSettingDlg::accept() { OnOK(); }

void CColorSettingDlg::reject() { OnCancel(); }

void CColorSettingDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor grey(221, 221, 221);
    // Filled first, so with no skin the window is a plain grey rectangle.
    p.fillRect(rect(), grey);
    if (!m_fSkinLoaded) return;
    auto draw = [&](SkinPiece piece, const QRect& to) { p.drawImage(to, m_skin[piece]); };
    // Corners, then bars and sides between them, then the logo; e.g. the title bar spans x 10..294
    // between the two 10-pixel corners.
    draw(TITLE_LEFT, Ltrb(0, 0, 10, 32));
    draw(TITLE_RIGHT, Ltrb(294, 0, 304, 32));
    draw(BOTTOM_LEFT, Ltrb(0, 183, 10, 196));
    draw(BOTTOM_RIGHT, Ltrb(294, 183, 304, 196));
    draw(TITLE_BAR, Ltrb(10, 0, 294, 32));
    draw(LEFT_SIDE, Ltrb(0, 32, 10, 183));
    draw(RIGHT_SIDE, Ltrb(294, 32, 304, 183));
    draw(BOTTOM_BAR, Ltrb(10, 183, 294, 196));
    draw(LOGO, Ltrb(10, 7, 31, 22));
    // The inner area is refilled grey, then '-' and '+' are drawn at each shown row's y, just
    // outside the slider's ends at x 60 and 210.
    p.fillRect(Ltrb(10, 32, 294, 183), grey);
    p.setPen(Qt::black);
    const QFontMetrics fm(p.font());
    for (int y : {47, 87, 127}) {
        p.drawText(QPoint(50, y + fm.ascent()), QStringLiteral("-"));
        p.drawText(QPoint(215, y + fm.ascent()), QStringLiteral("+"));
    }
}

void CColorSettingDlg::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        // The window drags from any point, like a caption.
        m_manualDrag = !(windowHandle() && windowHandle()->startSystemMove());
        m_dragOffset = e->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QDialog::mousePressEvent(e);
}

void CColorSettingDlg::mouseMoveEvent(QMouseEvent* e)
{
    // The top-left follows the cursor minus the press offset: pressed 20,10 from it, a cursor at
    // 500,300 moves it to 480,290.
    if (m_manualDrag && (e->buttons() & Qt::LeftButton)) move(e->globalPosition().toPoint() - m_dragOffset);
    QDialog::mouseMoveEvent(e);
}

void CColorSettingDlg::mouseReleaseEvent(QMouseEvent* e)
{
    // Any release ends a manual drag.
    m_manualDrag = false;
    QDialog::mouseReleaseEvent(e);
}

// ============================================================ about box

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("?? Marvolen"));
    QFont f = font();
    f.setPointSize(9);
    setFont(f);
    setFixedSize(350, 110);
    auto* icon = new QLabel(this);
    icon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    icon->setGeometry(17, 17, 32, 32);
    // Controls are keyed by fixed ids for Control(id): 128 the icon, 0xFFFF the text, 1 the
    // button.
    m_controls[128] = icon;
    auto* text = new QLabel(QStringLiteral("Marvolen Version 1.0"), this);
    text->setGeometry(70, 17, 180, 16);
    m_controls[0xFFFF] = text;
    auto* ok = new QPushButton(QStringLiteral("??"), this);
    ok->setDefault(true);
    ok->setGeometry(270, 12, 64, 22);
    m_controls[1] = ok;
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// nullptr for an id the constructor did not register.
QWidget* CAboutDlg::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}
