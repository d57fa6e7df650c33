#pragma once
// The skinned application-information window (no window of the client opens
// it). Controls keep their numeric ids (Control(id)).
#include <QDialog>
#include <QImage>

#include <map>

class CVtxButton;

class CApplicationInfoDialog : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 268, IDOK_BUTTON = 1 };
    static constexpr int kWidth = 304, kHeight = 238;

    explicit CApplicationInfoDialog(QWidget* parent = nullptr);
    QWidget* Control(int id) const;
    // The set-up; false when a bitmap cannot be loaded (the rest is skipped).
    bool SetUp();
    const QString& VersionText() const { return m_strVersion; }
    // x, y of the window centred in a work area of that size.
    static QPoint CentreIn(const QRect& workArea);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::map<int, QWidget*> m_controls;
    CVtxButton* m_ok = nullptr;
    QImage m_background, m_logo;
    QString m_strVersion;
};
