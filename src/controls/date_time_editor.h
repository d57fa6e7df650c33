#pragma once
// CDateTimeEditor: an in-place date (and optionally time) editor. Fields in
// the locale's order, typed digits, letters for month and AM/PM, Up/Down and
// a spin button to step, Left/Right to move, Home/End for the limits. Its
// drop-down button (an ImageButton) does nothing when pressed.
#include <QWidget>
#include <map>
#include <vector>

#include "controls/core/date_fields.h"

class ImageButton;

// The spin button beside the fields: the upper half steps +1, the lower -1.
class CSpinButton : public QWidget {
    Q_OBJECT
public:
    explicit CSpinButton(QWidget* parent = nullptr) : QWidget(parent) {}
signals:
    void Stepped(int delta);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

class CDateTimeEditor : public QWidget {
    Q_OBJECT
public:
    enum { IDC_DROPDOWN = 8585, IDC_SPIN = 8586 };
    static constexpr int kDropDownWidth = 17, kSpinWidth = 15;

    // The user's locale settings.
    static ctl::DateTimeLocale SystemLocale();

    CDateTimeEditor(const ctl::DateTimeLocale& locale, bool showTime, QWidget* parent = nullptr);
    explicit CDateTimeEditor(bool showTime = false, QWidget* parent = nullptr);

    QWidget* Control(int id) const;
    ctl::DateTimeFields& Fields() { return m_fields; }
    const ctl::DateTimeValue& Value() const { return m_fields.Value(); }
    void SetValue(const ctl::DateTimeValue& v);
    const ctl::DateTimeValue& Reference() const { return m_reference; }
    void SetReference(const ctl::DateTimeValue& v) { m_reference = v; }
    // The rectangles of the fields (display order), client coordinates.
    const std::vector<QRect>& FieldRects() const { return m_rects; }
    // A click: the field under the point, or none.
    void ClickAt(QPoint client);
    // Beeps so far (a key the current field does not take).
    int Beeps() const { return m_beeps; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void init();
    void measure();
    void beep();

    ctl::DateTimeFields m_fields;
    ctl::DateTimeValue m_reference;
    bool m_showTime;
    bool m_hasFocus = false;
    int m_beeps = 0;
    std::vector<QRect> m_rects;
    std::map<int, QWidget*> m_controls;
};
