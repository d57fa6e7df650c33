#pragma once
// CVtxButton: the push button of every skinned window. Its faces are bitmap
// files from the "BMP" folder; the owner picks one of eight behaviours with a
// style word. The button paints bitmaps only: no caption, no focus frame, no
// border. Faces are copied one to one from their top-left corner and cut at the
// button's size, never stretched.
#include <QAbstractButton>
#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

#include "controls/core/button_shapes.h"

// Style bits: one per button.
constexpr uint16_t VBS_HOVER = 0x01;        // flat face, hover face while the pointer is over it
constexpr uint16_t VBS_PUSH = 0x02;         // flat face, pressed face while held
constexpr uint16_t VBS_STATE = 0x04;        // the face chosen by SetState (1..3)
constexpr uint16_t VBS_CYCLESTATE = 0x08;   // each press advances flat -> focus -> selected
constexpr uint16_t VBS_CYCLEIMAGES = 0x10;  // face pairs, each press shows the next pair
constexpr uint16_t VBS_PUSHHOVER = 0x20;    // flat, hover and pressed faces
constexpr uint16_t VBS_IMAGES = 0x40;       // face pairs, the owner picks the pair
constexpr uint16_t VBS_SINGLE = 0x80;       // one fixed face

class CVtxButton : public QAbstractButton {
    Q_OBJECT
public:
    // {normal, hover} file names of one face pair.
    struct FacePair {
        std::string normal;
        std::string hover;
    };

    // Which face is on show (for the owner's tests and for painting).
    enum class Face { None, Flat, Focus, Selected, Image, HoverImage };
    struct FaceRef {
        Face face = Face::None;
        int index = 0;  // Image / HoverImage: the entry
        friend bool operator==(const FaceRef&, const FaceRef&) = default;
    };

    explicit CVtxButton(QWidget* parent = nullptr);
    ~CVtxButton() override;

    // One face (VBS_SINGLE). False when the file cannot be loaded (style unchanged).
    bool LoadButtonBitmap(const std::string& file, uint16_t style);
    // `count` face pairs (VBS_IMAGES or VBS_CYCLEIMAGES); the image index is kept.
    // False at the first file that cannot be loaded (later entries stay empty,
    // style unchanged), and for a count outside 1..65535 or beyond `pairs`.
    bool LoadButtonBitmap(int count, const FacePair* pairs, uint16_t style);
    bool LoadButtonBitmap(const std::vector<FacePair>& pairs, uint16_t style);
    // Flat, focus and selected faces (the three-file styles).
    bool LoadButtonBitmap(std::string flat, std::string focus, std::string selected, uint16_t style);

    // -1: the index before the current one (cyclic), nothing painted.
    // Otherwise an index in range becomes current; shows that normal face and
    // returns 1, or returns -1 when there is no image array.
    int SetImageIndex(int index);
    // VBS_STATE: 1, 2, 3 show flat, focus, selected; other values show no face.
    int SetState(int state);
    // The press actions.
    int AdvanceState();
    int NextImage();
    int PrevImage();
    int TogglePush();

    // Window shapes (no window of the client uses them).
    void SetShape(int shape);
    void SetShapeFrom(const ctl::ButtonShape& shape);
    const ctl::ButtonShape& Shape() const { return m_Shape; }

    // Read-only views of the state.
    uint16_t Style() const { return m_wStyle; }
    bool IsHovering() const { return m_bHover; }
    bool IsUp() const { return m_bUp; }
    int ImageIndex() const { return m_wImageIndex; }
    int ImageCount() const { return m_wImageCount; }
    FaceRef CurrentFace() const { return m_face; }
    // The image on show (null image when no face is shown or it failed to load).
    QImage CurrentImage() const { return imageOf(m_face); }
    // The face the style table chooses (what a full repaint by the button's own fields shows).
    FaceRef StyleFace() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    static bool loadFace(const std::string& file, QImage& out);
    // Per pixel (row by row): true where the face shows the body around the
    // button (the corner colour reaching a corner), left as it is when greyed.
    static std::vector<bool> cornerPixels(const QImage& face);
    QImage imageOf(const FaceRef& ref) const;
    void showFace(FaceRef ref);        // paint one face now
    void redrawFromStyle();        // the full repaint by the button's own fields
    bool hasHoverStyle() const;
    void hoverAt(const QPoint& pos);
    void releaseArrays();

    ctl::ButtonShape m_Shape;
    QImage m_hFlatBitmap;
    QImage m_hFocusBitmap;
    QImage m_hSelectedBitmap;
    bool m_bHover = false;
    uint16_t m_wStyle = 0;
    bool m_bUp = true;
    uint16_t m_wImageIndex = 0;
    uint16_t m_wImageCount = 0;
    bool m_fHaveImageArray = false;      // m_phImages exists (also for VBS_SINGLE with count 0)
    std::vector<QImage> m_phImages;
    std::vector<QImage> m_phHoverImages;
    FaceRef m_face;
};
