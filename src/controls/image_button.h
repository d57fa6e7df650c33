#pragma once
// ImageButton: an owner-drawn push button with a picture (an icon or a bitmap
// with a transparent colour) and a caption, colours per state, flat hover
// drawing, a checkbox mode, a tooltip, a popup menu and a web link. The
// second picture of a pair may be generated from the first: a grey copy
// (kGreyCopy) or a darker copy (kDarkCopy).
#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <functional>
#include <string>

class QMenu;

namespace ctl {
// Setter results.
enum ImageButtonResult {
    kIbOk = 0,
    kIbNoPicture = 1,     // a picture cannot be loaded
    kIbNoMask = 2,        // a mask cannot be made
    kIbBadColour = 3,     // colour index above 5
    kIbBadAlign = 4,      // alignment above 3
    kIbBadShift = 5,      // colour shift outside -255..255
    kIbBadPressStyle = 6, // pressed style other than 0 or 1
};
constexpr int kGreyCopy = -2;
constexpr int kDarkCopy = -3;
constexpr int kImageButtonMargin = 3;
constexpr int kMaxWebLink = 260;

// Colour indexes.
enum { kColourBkIn = 0, kColourFgIn = 1, kColourBkOut = 2, kColourFgOut = 3, kColourBkFocus = 4,
       kColourFgFocus = 5 };
// Alignment of picture and text.
enum { kAlignLeft = 0, kAlignAbove = 1, kAlignRight = 2, kAlignOverlap = 3 };

// Grey copy: every pixel but the transparent one gets luminance
// 0.299 R + 0.587 G + 0.114 B. Dark copy: each channel reduced by a quarter
// (the transparent pixel kept so the mask still fits).
QImage GreyCopy(const QImage& source, QRgb transparent);
QImage DarkCopy(const QImage& source, QRgb transparent);
// A colour shifted by `shift` on all three channels, each kept in 0..255.
QColor ShiftedColour(const QColor& colour, int shift);

// Where picture and text go inside `client` (no pressed offset applied).
struct ButtonLayout {
    QRect picture;
    QRect text;
};
ButtonLayout LayoutPictureAndText(const QRect& client, QSize picture, bool hasText, int align);
// The offset of picture and text while pressed: style 0 (1, 1), style 1 (0, 2).
QPoint PressedOffset(int pressedStyle);
// Only web addresses are opened: http, https or mailto, at most 260 characters.
bool IsAcceptableWebLink(const std::string& link);
}  // namespace ctl

class ImageButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ImageButton(QWidget* parent = nullptr);
    ~ImageButton() override;

    // Button type on subclassing: check box, default push button or push button.
    enum class Type { PushButton, DefPushButton, CheckBox };
    void SetType(Type type);
    bool IsCheckBoxMode() const { return m_bIsCheckBox; }
    bool IsDefault() const { return m_bIsDefault; }
    // Check state (checkbox mode only): 1 or 2 checks, 0 clears.
    void SetCheck(int check);
    int GetCheck() const;

    // Pictures. `out` may be a file, empty, or kGreyCopy / kDarkCopy.
    int SetIcon(const std::string& fileIn, const std::string& fileOut = {});
    int SetIcon(const std::string& fileIn, int derived);
    int SetBitmaps(const std::string& fileIn, QRgb transparent, const std::string& fileOut = {});
    int SetBitmaps(const std::string& fileIn, QRgb transparent, int derived);
    QImage PictureIn() const { return m_pictureIn; }
    QImage PictureOut() const { return m_pictureOut; }

    int SetColor(int index, const QColor& colour, bool repaint = true);
    int GetColor(int index, QColor* colour) const;
    int OffsetColor(int index, int shift, bool repaint = true);
    int SetDefaultColors(bool repaint = true);
    int SetAlign(int align, bool repaint = true);
    int SetPressedStyle(int style, bool repaint = true);
    int Align() const { return m_byAlign; }
    int PressedStyle() const { return m_byPressedStyle; }

    void SetFlat(bool flat, bool repaint = true);
    bool IsFlat() const { return m_bIsFlat; }
    void DrawTransparent(bool transparent);
    bool IsTransparent() const { return m_bDrawTransparent; }
    void DrawFlatFocus(bool draw) { m_bDrawFlatFocus = draw; }
    bool IsHovering() const { return m_bMouseOnButton; }

    void SetTooltipText(const QString& text);
    QString TooltipText() const { return toolTip(); }

    // Popup menu: its first submenu is shown under the button; the chosen
    // command (the action's data) is posted to `post`.
    void SetMenu(QMenu* menu, std::function<void(int)> post);
    // Web link: false (link unchanged) for anything but an acceptable address.
    bool SetURL(const std::string& link);
    std::string URL() const { return m_szURL; }

    // Fits the button to its picture.
    void SizeToContent();

    // Tests replace how a menu is run (returns the chosen command, 0 for
    // none) and how a web link is opened.
    static void SetMenuRunner(std::function<int(QMenu*, QPoint)> runner);
    static void SetLinkOpener(std::function<bool(const std::string&)> opener);

    // The click as the button handles it (also for a double click).
    void OnClicked();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int setPictures(QImage in, bool haveIn, const std::string& fileOut, int derived, bool bitmap, QRgb transparent);
    void cancelHover();

    bool m_bMouseOnButton = false;
    bool m_bIsFlat = true;
    bool m_bDrawTransparent = false;
    bool m_bIsCheckBox = false;
    bool m_bIsDefault = false;
    bool m_bDrawFlatFocus = false;
    int m_nCheck = 0;
    QColor m_crColors[6];
    int m_byAlign = ctl::kAlignLeft;
    int m_byPressedStyle = 0;
    QImage m_pictureIn, m_pictureOut;
    bool m_bitmapPictures = false;
    QRgb m_crTransparent = 0;
    QPointer<QMenu> m_menu;
    std::function<void(int)> m_menuPost;
    std::string m_szURL;
};
